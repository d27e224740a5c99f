/*
 * Turns provider date and time texts into local times and instants, expands recurrence rules into
 * occurrences, and keeps events in SQL tables where each write takes the next number of a
 * per-provider sequence. Those numbers drive change listings, etags and cursors, while part-read
 * listings are held in memory under page tokens. The control routes look up a calendar or event,
 * let the EventKind callbacks shape the JSON body, and store it through put. An etag is built from
 * newest_seq() + 1 before put assigns that number, so nothing may write between the two steps.
 */
#include "events.h"

#include <sodium.h>

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/html.h"
#include "faces.h"

namespace zv::providers {

using standin::InvalidBody;
using standin::must;
using standin::need_string;
using standin::opt_string;

// ---- times -------------------------------------------------------------------------------

namespace {

// Fails on a short text or a non-digit and writes out only on success. Callers ask for at most six
// digits, which keeps v well within an int.
bool digits_at(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (s.size() < at + n) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Looks at the first ten characters and ignores what follows, so callers must check the length or
// the rest themselves.
std::optional<date::sys_days> ymd_at(std::string_view s) {
  int y, m, d;
  // The size test has to come before s[4] and s[7] are read, since the year check proves only four
  // characters.
  if (!digits_at(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits_at(s, 5, 2, m) || s[7] != '-' ||
      !digits_at(s, 8, 2, d)) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)}, date::day{static_cast<unsigned>(d)}};
  // The digits alone would let through dates such as 2023-02-30; ok() knows month lengths and leap
  // years.
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days{ymd};
}

}  // namespace

std::optional<date::sys_days> parse_date_text(std::string_view text) {
  // Without the exact length, a full timestamp would pass as a date, because ymd_at stops after
  // the tenth character.
  if (text.size() != 10) return std::nullopt;
  return ymd_at(text);
}

// Reads YYYY-MM-DDTHH:MM:SS with an optional fraction and an optional Z or ±HH:MM. The local part
// is filled on success, but instant is set only when the text carries its own offset, so a caller
// needs a zone and instant_of for the rest.
std::optional<TimeText> parse_time_text(std::string_view s) {
  auto day = ymd_at(s);
  int h, mi, se;
  // The length test guards the direct indexing after it, and h, mi and se are compared only once
  // digits_at has filled them. A leap second written as 60 is refused.
  if (!day || s.size() < 19 || s[10] != 'T' || !digits_at(s, 11, 2, h) || s[13] != ':' || !digits_at(s, 14, 2, mi) ||
      s[16] != ':' || !digits_at(s, 17, 2, se) || h > 23 || mi > 59 || se > 59) {
    return std::nullopt;
  }
  // Index 19 is just past the seconds. Fraction digits are checked but dropped, so 14:00:00.75
  // reads as 14:00:00, and a dot with no digit after it is an error.
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == from) return std::nullopt;
  }
  TimeText t;
  t.local = LocalTime{day->time_since_epoch()} + std::chrono::hours(h) + std::chrono::minutes(mi) +
            std::chrono::seconds(se);
  if (i == s.size()) return t;
  if (s[i] == 'Z' && i + 1 == s.size()) {
    t.instant = Instant{t.local.time_since_epoch()};
    return t;
  }
  int oh, om;
  // Requiring exactly six remaining characters makes the index i + 3 valid and refuses trailing
  // text.
  if ((s[i] == '+' || s[i] == '-') && s.size() == i + 6 && digits_at(s, i + 1, 2, oh) && s[i + 3] == ':' &&
      digits_at(s, i + 4, 2, om)) {
    const auto offset = std::chrono::hours(oh) + std::chrono::minutes(om);
    // The offset says how far local time is ahead of UTC, so it is subtracted: 14:00+02:00 becomes
    // 12:00 UTC, and 14:00-05:00 becomes 19:00 UTC.
    t.instant = Instant{t.local.time_since_epoch()} - (s[i] == '+' ? offset : -offset);
    return t;
  }
  return std::nullopt;
}

// Translates the listed Windows names and passes other names on as time zone database names. An
// empty or unknown name gives nullptr, which instant_of, local_of and expand dereference without a
// test, so callers must check first.
const date::time_zone* zone_named(std::string_view name) {
  static const std::map<std::string_view, std::string_view> kWindows = {
      {"GMT Standard Time", "Europe/London"},         {"Eastern Standard Time", "America/New_York"},
      {"Pacific Standard Time", "America/Los_Angeles"}, {"Central Standard Time", "America/Chicago"},
      {"W. Europe Standard Time", "Europe/Berlin"},   {"Romance Standard Time", "Europe/Paris"},
      {"AUS Eastern Standard Time", "Australia/Sydney"}, {"Tokyo Standard Time", "Asia/Tokyo"},
      {"India Standard Time", "Asia/Kolkata"},        {"Central Europe Standard Time", "Europe/Budapest"},
      {"UTC", "UTC"}};
  if (auto it = kWindows.find(name); it != kWindows.end()) name = it->second;
  if (name.empty()) return nullptr;
  // locate_zone reports an unknown name by throwing; here that becomes an ordinary nullptr result.
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

Instant instant_of(LocalTime local, const date::time_zone* zone) {
  // The offset before a gap or of an overlap's first part: a time in a gap moves forward
  // by the gap, one in an overlap takes its earlier instant.
  const auto info = zone->get_info(local);
  // In New York, 02:30 on 10 March 2024 falls in the gap. The offset before it is -5 hours, so the
  // result is 07:30 UTC, which local_of reads back as 03:30.
  return Instant{local.time_since_epoch()} - info.first.offset;
}

// An instant has exactly one offset in a zone, so this direction has no gap or overlap to settle.
// It undoes instant_of except for local times inside a gap, which come back shifted.
LocalTime local_of(Instant at, const date::time_zone* zone) {
  return LocalTime{at.time_since_epoch()} + zone->get_info(at).offset;
}

namespace {

// Written by hand: date::format goes through a string stream, which a listing of ten
// thousand events pays for several times an event.
std::string civil_text(std::chrono::seconds since_epoch, bool with_time, std::string_view tail) {
  // Flooring, unlike truncation, puts times before 1970 on the right day: one second before the
  // epoch belongs to 31 December 1969, with a time of day of 23:59:59 and not a negative one.
  const auto day = date::floor<date::days>(date::sys_seconds{since_epoch});
  const date::year_month_day ymd{day};
  const date::hh_mm_ss hms{date::sys_seconds{since_epoch} - day};
  if (!with_time) {
    return fmt::format("{:04}-{:02}-{:02}{}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()), tail);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), tail);
}

}  // namespace

// The fraction is appended as given, so the caller supplies its dot as well. No zone is written,
// and the reader must learn it from elsewhere.
std::string wall_text(LocalTime local, std::string_view fraction) {
  return civil_text(local.time_since_epoch(), true, fraction);
}

std::string utc_text(Instant at) { return civil_text(at.time_since_epoch(), true, "Z"); }

std::string date_text(date::sys_days day) {
  return civil_text(std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()), false, "");
}

// ---- the expander ------------------------------------------------------------------------

namespace {

// Indexes run from Sunday = 0 to match date::weekday::c_encoding(), with which expand compares
// them.
std::optional<int> weekday_code(std::string_view two) {
  static constexpr std::string_view kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  for (int i = 0; i < 7; ++i) {
    if (two == kDays[i]) return i;
  }
  return std::nullopt;
}

// Accepts an optional sign and digits, and checks the value against lo and hi inclusive. The
// six-character limit counts the sign and keeps digits_at from overflowing. A caller whose range
// spans zero has to refuse zero itself, as the BYDAY and BYMONTHDAY branches do.
std::optional<int> small_int(std::string_view s, int lo, int hi) {
  if (s.empty() || s.size() > 6) return std::nullopt;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int v = 0;
  if (!digits_at(s, 0, s.size(), v)) return std::nullopt;
  if (neg) v = -v;
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

// Keeps empty pieces: "a;;b" gives three, and an empty text gives one empty piece. parse_rrule
// therefore refuses a doubled or trailing semicolon. The pieces are views into s and must not
// outlive its characters.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (std::size_t from = 0;;) {
    const auto at = s.find(sep, from);
    out.push_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return out;
}

// Turns Sunday = 0 numbering into Monday = 0: Monday 1 becomes 0, and Sunday 0 becomes 6.
int monday_index(int weekday) { return (weekday + 6) % 7; }

}  // namespace

// Refuses a part it cannot expand instead of skipping it, since a rule with a part left out would
// give other dates than the caller asked for.
std::expected<Recurrence, std::string> parse_rrule(std::string_view line) {
  if (line.starts_with("RRULE:")) line.remove_prefix(6);
  Recurrence r;
  // Records that FREQ was present, which r.freq alone cannot tell, as it holds some value either
  // way.
  bool freq = false;
  for (auto part : split(line, ';')) {
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) return std::unexpected(fmt::format("\"{}\" is not NAME=VALUE", part));
    const auto name = part.substr(0, eq);
    const auto value = part.substr(eq + 1);
    if (name == "FREQ") {
      if (value == "DAILY") r.freq = Recurrence::Freq::daily;
      else if (value == "WEEKLY") r.freq = Recurrence::Freq::weekly;
      else if (value == "MONTHLY") r.freq = Recurrence::Freq::monthly;
      else return std::unexpected(fmt::format("FREQ={} is not expanded here", value));
      freq = true;
    } else if (name == "INTERVAL") {
      auto n = small_int(value, 1, 1000);
      if (!n) return std::unexpected("INTERVAL must be 1 to 1000");
      r.interval = *n;
    } else if (name == "COUNT") {
      auto n = small_int(value, 1, 100000);
      if (!n) return std::unexpected("COUNT must be 1 to 100000");
      r.count = *n;
    } else if (name == "UNTIL") {
      // Rewrites the compact 20240317T140000Z as 2024-03-17T14:00:00Z so that parse_time_text can
      // check it. A value of another length becomes an empty text, fails to parse and falls
      // through to the date form below.
      if (auto t = parse_time_text(value.size() == 16 && value.back() == 'Z'
                                       ? fmt::format("{}-{}-{}T{}:{}:{}Z", value.substr(0, 4), value.substr(4, 2),
                                                     value.substr(6, 2), value.substr(9, 2), value.substr(11, 2),
                                                     value.substr(13, 2))
                                       : std::string());
          t && t->instant) {
        r.until = *t->instant;
      } else if (value.size() == 8) {
        auto day = parse_date_text(fmt::format("{}-{}-{}", value.substr(0, 4), value.substr(4, 2), value.substr(6, 2)));
        if (!day) return std::unexpected("UNTIL is not a date or a UTC time");
        // A date without a time is kept as a local day, because expand compares it with the
        // occurrence's own calendar day; a UTC time is compared as an instant.
        r.until_date = date::local_days{day->time_since_epoch()};
      } else {
        return std::unexpected("UNTIL is not a date or a UTC time");
      }
    } else if (name == "BYDAY") {
      for (auto d : split(value, ',')) {
        if (d.size() < 2) return std::unexpected(fmt::format("BYDAY {} is not a day", d));
        // The last two letters are the day and whatever stands before them is the position: "-1FR"
        // gives Friday with ordinal -1, while plain "FR" keeps ordinal 0, meaning no position.
        auto wd = weekday_code(d.substr(d.size() - 2));
        if (!wd) return std::unexpected(fmt::format("BYDAY {} is not a day", d));
        int ordinal = 0;
        if (d.size() > 2) {
          // No weekday falls more than five times in a month, hence the range of -5 to 5.
          auto n = small_int(d.substr(0, d.size() - 2), -5, 5);
          if (!n || *n == 0) return std::unexpected(fmt::format("BYDAY {} has a bad position", d));
          ordinal = *n;
        }
        r.by_day.push_back({*wd, ordinal});
      }
    } else if (name == "BYMONTHDAY") {
      for (auto d : split(value, ',')) {
        // Negative values count back from the month's end, with -1 as its last day; expand
        // resolves them once it knows how long the month is.
        auto n = small_int(d, -31, 31);
        if (!n || *n == 0) return std::unexpected(fmt::format("BYMONTHDAY {} is not a day", d));
        r.by_month_day.push_back(*n);
      }
    } else if (name == "WKST") {
      // expand starts its weeks on Monday. With an interval above 1, another week start could move
      // a Sunday into a different counted week.
      if (value != "MO") return std::unexpected("only WKST=MO is expanded here");
    } else {
      return std::unexpected(fmt::format("{} is not expanded here", name));
    }
  }
  if (!freq) return std::unexpected("FREQ is missing");
  // Tested after the loop because the parts may come in either order.
  if (r.count && (r.until || r.until_date)) return std::unexpected("COUNT and UNTIL together");
  return r;
}

// Steps through calendar days and converts each to an instant on its own, so a 09:00 series stays
// at 09:00 across clock changes while its UTC time shifts. Results are in date order and stop at
// the rule's end, at through, or at most entries.
std::vector<Occurrence> expand(const Recurrence& rule, LocalTime first, const date::time_zone* zone, Instant through,
                               std::size_t most) {
  std::vector<Occurrence> out;
  const auto first_day = date::floor<date::days>(first);
  const auto time_of_day = first - first_day;
  // Excluded dates are matched as exact instants, so one at another time of the same day removes
  // nothing.
  const std::set<Instant> exdates(rule.exdates.begin(), rule.exdates.end());
  // An interval below 1 would never move past the first period, so it is raised to 1.
  const int interval = std::max(1, rule.interval);
  int counted = 0;
  bool done = false;

  // Takes one candidate day of a period, in order; false once the series has ended.
  auto take = [&](date::local_days day) {
    // The first week or month can hold days before the series begins. They are passed over without
    // using up COUNT.
    if (day < first_day) return true;
    const LocalTime local = day + time_of_day;
    const Instant start = instant_of(local, zone);
    if (rule.until && start > *rule.until) return false;
    if (rule.until_date && day > *rule.until_date) return false;
    if (rule.count && counted >= *rule.count) return false;
    // Counting comes before the exclusion test, so an excluded date still uses up one of COUNT:
    // COUNT=3 with one of its dates excluded yields two occurrences.
    ++counted;
    if (start > through) return false;
    if (!exdates.contains(start)) out.push_back({local, start});
    // The occurrence that fills the quota is kept, and only then does the expansion end.
    return out.size() < most;
  };
  auto weekday_of = [](date::local_days d) { return static_cast<int>(date::weekday{d}.c_encoding()); };
  // Serves the daily branch as a filter on the weekday alone; a position such as the 2 in 2MO
  // plays no part here.
  auto has_day = [&](date::local_days d) {
    if (rule.by_day.empty()) return true;
    return std::any_of(rule.by_day.begin(), rule.by_day.end(), [&](const ByDay& b) { return b.weekday == weekday_of(d); });
  };

  // A rule that never matches again (the 30th of every February) ends where its periods
  // pass `through`, or after this many periods.
  constexpr int kMostPeriods = 200000;
  // The extra day is only slack for the loops' stopping test. The exact cut is made in take, which
  // compares instants with through.
  const auto last_day = date::floor<date::days>(local_of(through, zone)) + date::days(1);
  switch (rule.freq) {
    case Recurrence::Freq::daily:
      for (int p = 0; p < kMostPeriods && !done; ++p) {
        // Computed from first_day for each period, with days that fail the weekday filter still
        // counting as steps: an interval of 2 visits days 0, 2, 4 and so on, whatever BYDAY says.
        const auto day = first_day + date::days(static_cast<long>(p) * interval);
        if (day > last_day) break;
        if (has_day(day)) done = !take(day);
      }
      break;
    case Recurrence::Freq::weekly: {
      std::vector<int> days;  // Monday-based indexes within a week
      if (rule.by_day.empty()) days.push_back(monday_index(weekday_of(first_day)));
      for (const auto& b : rule.by_day) days.push_back(monday_index(b.weekday));
      // take ends the whole series at the first day that is too late, so days must reach it in
      // ascending order. A repeated day must go too, or it would be returned and counted twice.
      std::sort(days.begin(), days.end());
      days.erase(std::unique(days.begin(), days.end()), days.end());
      // Periods are anchored on the Monday of the first week. If the series starts on a Wednesday
      // with BYDAY=MO,WE, week0 lies two days earlier, and take drops that first Monday.
      const auto week0 = first_day - date::days(monday_index(weekday_of(first_day)));
      for (int p = 0; p < kMostPeriods && !done; ++p) {
        const auto week = week0 + date::days(static_cast<long>(p) * interval * 7);
        if (week > last_day) break;
        for (int d : days) {
          if (!take(week + date::days(d))) {
            done = true;
            break;
          }
        }
      }
      break;
    }
    case Recurrence::Freq::monthly: {
      const date::year_month_day f{date::sys_days{first_day.time_since_epoch()}};
      const date::year_month ym0{f.year(), f.month()};
      for (int p = 0; p < kMostPeriods && !done; ++p) {
        // Adding to a year and month, with no day attached, cannot produce an invalid date such as
        // 31 February.
        const auto ym = ym0 + date::months(static_cast<long>(p) * interval);
        if (date::local_days{date::sys_days{ym / 1}.time_since_epoch()} > last_day) break;
        const int last = static_cast<int>(static_cast<unsigned>((ym / date::last).day()));
        std::vector<int> days;
        for (int md : rule.by_month_day) {
          // In a 30-day month, -1 becomes 30 + 1 - 1 = 30, while -31 becomes 0 and is dropped by
          // the test below, as a plain 31 is.
          const int d = md > 0 ? md : last + 1 + md;
          if (d >= 1 && d <= last) days.push_back(d);
        }
        for (const auto& b : rule.by_day) {
          // Holds the dates of this weekday in ascending order, so a position can index it. The
          // Fridays of March 2024 are 1, 8, 15, 22 and 29: ordinal 2 picks index 1, the 8th, and
          // -1 picks index 4, the 29th.
          std::vector<int> matching;
          for (int d = 1; d <= last; ++d) {
            const date::local_days ld{date::sys_days{ym / date::day{static_cast<unsigned>(d)}}.time_since_epoch()};
            if (weekday_of(ld) == b.weekday) matching.push_back(d);
          }
          // Ordinal 0 takes all the matches. A position the month does not reach, such as a fifth
          // Friday where there are four, adds nothing.
          if (b.ordinal == 0) days.insert(days.end(), matching.begin(), matching.end());
          else if (b.ordinal > 0 && b.ordinal <= static_cast<int>(matching.size())) days.push_back(matching[b.ordinal - 1]);
          else if (b.ordinal < 0 && -b.ordinal <= static_cast<int>(matching.size()))
            days.push_back(matching[matching.size() + b.ordinal]);
        }
        // With no day named, the series repeats on the day it started. Months too short for that
        // day are skipped: one begun on 31 January has no February date, and the next is 31 March.
        if (rule.by_month_day.empty() && rule.by_day.empty()) {
          const int d = static_cast<int>(static_cast<unsigned>(f.day()));
          if (d <= last) days.push_back(d);
        }
        // Different entries can name the same date, as 31 and -1 do in a 31-day month, and they
        // need not be listed in date order. take relies on ascending days without repeats.
        std::sort(days.begin(), days.end());
        days.erase(std::unique(days.begin(), days.end()), days.end());
        for (int d : days) {
          const date::local_days ld{date::sys_days{ym / date::day{static_cast<unsigned>(d)}}.time_since_epoch()};
          if (!take(ld)) {
            done = true;
            break;
          }
        }
      }
      break;
    }
  }
  return out;
}

// ---- the store ---------------------------------------------------------------------------

namespace {

// Occurrence rows share a table with their series: master_id is empty for an event in its own
// right and names the series for a changed or cancelled date. Deletion sets a flag and keeps the
// row, so change listings can still report it. The sequence is shared by all of a provider's
// calendars, so the numbers within one calendar may have gaps.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS provider_events(
  provider TEXT NOT NULL,
  calendar_id TEXT NOT NULL,
  id TEXT NOT NULL,
  master_id TEXT NOT NULL,
  original_start TEXT NOT NULL,
  body TEXT NOT NULL,
  seq INTEGER NOT NULL,
  deleted INTEGER NOT NULL,
  list_master INTEGER NOT NULL,
  PRIMARY KEY(provider, calendar_id, id));
CREATE INDEX IF NOT EXISTS provider_events_by_seq ON provider_events(provider, calendar_id, seq);
CREATE INDEX IF NOT EXISTS provider_events_by_master ON provider_events(provider, calendar_id, master_id);
CREATE TABLE IF NOT EXISTS provider_event_seq(
  provider TEXT PRIMARY KEY,
  seq INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS provider_cursors(
  provider TEXT NOT NULL,
  token TEXT NOT NULL,
  calendar_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  state TEXT NOT NULL,
  expired INTEGER NOT NULL,
  PRIMARY KEY(provider, token));
)SQL";

// read_row picks columns by position, so the order here and the indexes there must change
// together.
constexpr const char* kColumns = "calendar_id, id, master_id, original_start, body, seq, deleted, list_master";

StoredEvent read_row(store::Stmt& st) {
  StoredEvent e;
  e.calendar_id = st.text(0);
  e.id = st.text(1);
  e.master_id = st.text(2);
  e.original_start = st.text(3);
  // Parsing runs with exceptions off: text that is not JSON gives a discarded value instead of a
  // throw.
  e.body = Json::parse(st.text(4), nullptr, false);
  e.seq = st.int64(5);
  e.deleted = st.int64(6) != 0;
  e.list_master = st.int64(7) != 0;
  return e;
}

}  // namespace

EventStore::EventStore(ServerContext& ctx, std::string provider) : ctx_(ctx), provider_(std::move(provider)) {
  ctx.schema(kSchema, {"provider_events", "provider_event_seq", "provider_cursors"});
  // Held listings live in memory, where changes to the tables cannot reach them, so they are
  // cleared by hand. The callback captures this, so the store must stay alive for as long as ctx
  // may run it.
  ctx.on_reset([this] {
    held_.clear();
    held_order_.clear();
  });
}

// Gives 0 before the first write, which makes the first stored event number 1.
std::int64_t EventStore::newest_seq() {
  return must(ctx_.db().query_value<std::int64_t>("SELECT seq FROM provider_event_seq WHERE provider = ?1", provider_))
      .value_or(0);
}

// Overwrites whatever seq the caller set and writes the complete row, so a caller changing one
// field must first load the others with find. Replacing a row gives it a new rowid, which moves a
// changed event to the end of the order events() uses.
void EventStore::put(StoredEvent& e) {
  e.seq = newest_seq() + 1;
  auto& db = ctx_.db();
  must(db.execute("INSERT OR REPLACE INTO provider_event_seq(provider, seq) VALUES(?1, ?2)", provider_, e.seq));
  must(db.execute("INSERT OR REPLACE INTO provider_events(provider, calendar_id, id, master_id, original_start, body, "
                  "seq, deleted, list_master) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                  provider_, e.calendar_id, e.id, e.master_id, e.original_start, e.body.dump(), e.seq, e.deleted,
                  e.list_master));
}

// Deleted rows and occurrence rows are found as well; callers test deleted and master_id where it
// matters.
std::optional<StoredEvent> EventStore::find(const std::string& calendar_id, const std::string& id) {
  auto st = must(ctx_.db().prepare_cached(
      fmt::format("SELECT {} FROM provider_events WHERE provider = ?1 AND calendar_id = ?2 AND id = ?3", kColumns)));
  must(st.bind_all(provider_, calendar_id, id));
  if (!must(st.step())) return std::nullopt;
  return read_row(st);
}

// An id is unique only within a calendar, so with duplicates the first calendar in the given order
// wins.
std::optional<StoredEvent> EventStore::find_any(const std::vector<std::string>& calendars, const std::string& id) {
  for (const auto& c : calendars) {
    if (auto e = find(c, id)) return e;
  }
  return std::nullopt;
}

// Returns only rows without a master, ordered by when they were last written; occurrence_rows
// gives the changed dates of a series.
std::vector<StoredEvent> EventStore::events(const std::string& calendar_id, bool with_deleted) {
  auto st = must(ctx_.db().prepare_cached(
      fmt::format("SELECT {} FROM provider_events WHERE provider = ?1 AND calendar_id = ?2 AND master_id = '' "
                  "AND (?3 OR deleted = 0) ORDER BY rowid",
                  kColumns)));
  must(st.bind_all(provider_, calendar_id, with_deleted));
  std::vector<StoredEvent> out;
  while (must(st.step())) out.push_back(read_row(st));
  return out;
}

// Includes deleted rows and single occurrences, so a reader learns of removals. seq itself is
// excluded, which lets a reader pass the last number it saw. A row carries only its latest number,
// so an event changed twice since then appears once.
std::vector<StoredEvent> EventStore::changed_since(const std::string& calendar_id, std::int64_t seq) {
  auto st = must(ctx_.db().prepare_cached(fmt::format(
      "SELECT {} FROM provider_events WHERE provider = ?1 AND calendar_id = ?2 AND seq > ?3 ORDER BY seq", kColumns)));
  must(st.bind_all(provider_, calendar_id, seq));
  std::vector<StoredEvent> out;
  while (must(st.step())) out.push_back(read_row(st));
  return out;
}

// Cancelled dates come back too, with deleted set, so that a caller can tell a cancelled date from
// an unchanged one. The order is that of the text in original_start.
std::vector<StoredEvent> EventStore::occurrence_rows(const std::string& calendar_id, const std::string& master_id) {
  auto st = must(ctx_.db().prepare_cached(fmt::format(
      "SELECT {} FROM provider_events WHERE provider = ?1 AND calendar_id = ?2 AND master_id = ?3 ORDER BY "
      "original_start",
      kColumns)));
  must(st.bind_all(provider_, calendar_id, master_id));
  std::vector<StoredEvent> out;
  while (must(st.step())) out.push_back(read_row(st));
  return out;
}

std::string EventStore::put_cursor(const std::string& calendar_id, std::int64_t seq, const Json& state) {
  const std::string token = random_id(40);
  must(ctx_.db().execute("INSERT INTO provider_cursors(provider, token, calendar_id, seq, state, expired) "
                         "VALUES(?1, ?2, ?3, ?4, ?5, 0)",
                         provider_, token, calendar_id, seq, state.dump()));
  return token;
}

// An empty result means the token is unknown. An expired cursor is still returned with its flag
// set, so the caller can answer the two cases differently.
std::optional<EventStore::Cursor> EventStore::cursor(const std::string& token) {
  auto st = must(ctx_.db().prepare_cached(
      "SELECT calendar_id, seq, state, expired FROM provider_cursors WHERE provider = ?1 AND token = ?2"));
  must(st.bind_all(provider_, token));
  if (!must(st.step())) return std::nullopt;
  return Cursor{st.text(0), st.int64(1), Json::parse(st.text(2), nullptr, false), st.int64(3) != 0};
}

// Marks stored cursors instead of deleting them, and drops the calendar's held listings so that
// their page tokens stop working as well.
void EventStore::expire_cursors(const std::string& calendar_id) {
  must(ctx_.db().execute("UPDATE provider_cursors SET expired = 1 WHERE provider = ?1 AND calendar_id = ?2", provider_,
                         calendar_id));
  // The tokens stay in held_order_ and count toward hold's limit until they reach the front, where
  // erasing an absent key from held_ does nothing.
  for (auto it = held_.begin(); it != held_.end();) it = it->second.calendar_id == calendar_id ? held_.erase(it) : std::next(it);
}

std::string EventStore::hold(HeldListing listing) {
  constexpr std::size_t kMostHeld = 64;
  // Room is made before inserting, so at most 64 listings are held. The oldest goes first, and its
  // page token is then unknown to take.
  while (held_order_.size() >= kMostHeld) {
    held_.erase(held_order_.front());
    held_order_.pop_front();
  }
  std::string token = random_id(40);
  held_.emplace(token, std::move(listing));
  held_order_.push_back(token);
  return token;
}

// A page token works once, because a successful call removes the listing. One presented for
// another calendar gets nothing and leaves the listing in place.
std::optional<EventStore::HeldListing> EventStore::take(const std::string& page_token, const std::string& calendar_id) {
  auto it = held_.find(page_token);
  if (it == held_.end() || it->second.calendar_id != calendar_id) return std::nullopt;
  HeldListing out = std::move(it->second);
  held_.erase(it);
  std::erase(held_order_, page_token);
  return out;
}

std::string EventStore::random_id(std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(n, 'A');
  // The size less one leaves out the array's terminating NUL. randombytes_uniform picks evenly
  // among the 62 characters, which a plain remainder of a random number would not.
  for (auto& c : out) c = kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  return out;
}

// Pads the number to ten digits: 42 gives W/"zv0000000042". As put numbers each write anew, a
// changed event gets a different etag.
std::string EventStore::etag_of(std::int64_t seq) { return fmt::format("W/\"zv{:010}\"", seq); }

// ---- control -----------------------------------------------------------------------------

namespace {

bool calendar_known(ServerContext& ctx, const std::string& provider, const std::string& calendar_id) {
  return must(ctx.db().query_value<std::int64_t>(
             "SELECT 1 FROM provider_calendars WHERE provider = ?1 AND id = ?2 LIMIT 1", provider, calendar_id))
      .has_value();
}

// Leaves by throwing a finished 404 reply, so handlers can use the returned id without another
// check.
std::string need_calendar(ServerContext& ctx, const std::string& provider, const Json& body) {
  const std::string cal = need_string(body, "calendarId");
  if (!calendar_known(ctx, provider, cal)) throw standin::ReplyNow{Reply::error(404, "no_such_calendar")};
  return cal;
}

Json row_json(const StoredEvent& e) {
  Json out = {{"calendarId", e.calendar_id}, {"id", e.id}, {"deleted", e.deleted}, {"event", e.body}};
  if (!e.master_id.empty()) {
    out["masterId"] = e.master_id;
    out["originalStart"] = e.original_start;
  }
  if (e.list_master) out["listMaster"] = true;
  return out;
}

// Fills the page's forms from the buttons and sends them to the control routes.
constexpr const char* kEventsScript = R"JS(
const send = async (method, path, body) => {
  const reply = await fetch(path, {
    method,
    headers: { 'Content-Type': 'application/json', 'X-Control-Token': TOKEN },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!reply.ok) { alert(await reply.text()); return; }
  location.reload();
};
const form = document.querySelector('form.event');
for (const button of document.querySelectorAll('button.edit')) {
  button.addEventListener('click', () => {
    form.calendarId.value = button.dataset.calendar;
    form.event.value = JSON.stringify(JSON.parse(button.dataset.event), null, 2);
    form.scrollIntoView();
  });
}
for (const button of document.querySelectorAll('button.delete')) {
  button.addEventListener('click', () => send('DELETE',
    `/control/${PROVIDER}/events/${encodeURIComponent(button.dataset.calendar)}/${encodeURIComponent(button.dataset.id)}`));
}
form.addEventListener('submit', (event) => {
  event.preventDefault();
  let body;
  try { body = JSON.parse(form.event.value); } catch (e) { alert(e); return; }
  send('POST', `/control/${PROVIDER}/events`, { calendarId: form.calendarId.value, event: body });
});
const occurrence = document.querySelector('form.occurrence');
occurrence.addEventListener('submit', (event) => {
  event.preventDefault();
  const body = { originalStart: occurrence.originalStart.value.trim() };
  if (occurrence.cancel.checked) body.cancel = true;
  else { try { body.change = JSON.parse(occurrence.change.value); } catch (e) { alert(e); return; } }
  send('POST', `/control/${PROVIDER}/events/${encodeURIComponent(occurrence.calendarId.value)}/` +
    `${encodeURIComponent(occurrence.series.value.trim())}/occurrence`, body);
});
)JS";

// The calendars of a provider with their events, for people trying things by hand: add an
// event, change one (its JSON with the same id: a move), delete one, change or cancel one
// date of a series.
std::string events_page(EventStore& ev, const EventKind& kind) {
  // Nothing is cached: the calendars and their events are read again for each view, which is why
  // the script only has to reload the page after a change.
  auto& ctx = ev.ctx();
  std::vector<std::pair<std::string, std::string>> calendars;  // id, "name (account)"
  {
    auto st = must(ctx.db().prepare_cached(
        "SELECT id, name, email FROM provider_calendars WHERE provider = ?1 ORDER BY email, position"));
    must(st.bind_all(ev.provider()));
    while (must(st.step())) calendars.emplace_back(st.text(0), fmt::format("{} ({})", st.text(1), st.text(2)));
  }
  using zv::escape_html;
  std::string sections, options;
  for (const auto& [id, label] : calendars) {
    options += fmt::format("<option value=\"{}\">{}</option>", escape_html(id), escape_html(label));
    std::string rows;
    for (const auto& e : ev.events(id, false)) {
      const Json& b = e.body;
      // Event bodies name their title either subject or summary, depending on the provider; a body
      // with neither shows an empty title.
      const std::string title = b.contains("subject") ? b.value("subject", "") : b.value("summary", "");
      // One arm is a reference and the other a new object, so the result is a temporary copy whose
      // life is extended by binding it to start.
      const Json& start = b.contains("start") ? b["start"] : Json::object();
      // A timed event has dateTime and an all-day one has date. A start that is not an object
      // shows as blank.
      const std::string when = start.is_object() ? start.value("dateTime", start.value("date", "")) : "";
      const std::string zone = start.is_object() ? start.value("timeZone", "") : "";
      std::string dates;
      for (const auto& o : ev.occurrence_rows(id, e.id)) {
        dates += fmt::format("<br><small>{} {}</small>", escape_html(o.original_start), o.deleted ? "cancelled" : "changed");
      }
      // The Edit button carries the full event as JSON in an attribute, hence the escaping of the
      // dumped text; the script parses it back into the form.
      rows += fmt::format(
          "<tr><td>{}{}</td><td>{} <small>{}</small></td><td><code>{}</code></td><td>"
          "<button class=\"edit\" data-calendar=\"{}\" data-event=\"{}\">Edit</button>"
          "<button class=\"delete\" data-calendar=\"{}\" data-id=\"{}\">Delete</button></td></tr>",
          escape_html(title), dates, escape_html(when), escape_html(zone), escape_html(e.id), escape_html(id),
          escape_html(b.dump()), escape_html(id), escape_html(e.id));
    }
    if (rows.empty()) rows = "<tr><td colspan=\"4\">No events.</td></tr>";
    sections += fmt::format("<h2>{}</h2><table><tr><th>Title</th><th>Start</th><th>Id</th><th></th></tr>{}</table>",
                            escape_html(label), rows);
  }
  if (calendars.empty()) sections = "<p>No calendars yet: add an account on the <a href=\"/\">first page</a>.</p>";
  const std::string sample = kind.seed ? kind.seed(0, false, ctx.now_ms()).dump(2) : "{}";
  // The script is passed as an argument, so its braces are not read as format fields, while a
  // literal {} in the template itself has to be doubled. TOKEN and PROVIDER are defined just ahead
  // of the script, which uses both.
  return page(fmt::format("{} events", ev.provider()),
              fmt::format("<h1>{0} events</h1><p><a href=\"/\">Back to the fakes</a></p>{1}"
                          "<h2>Add or change an event</h2><form class=\"event\"><p><select name=\"calendarId\">{2}</select>"
                          "</p><p><textarea name=\"event\" rows=\"14\" cols=\"60\">{3}</textarea></p>"
                          "<p><small>The same \"id\" as a stored event changes it.</small></p>"
                          "<p><button type=\"submit\">Save</button></p></form>"
                          "<h2>Change or cancel one date of a series</h2><form class=\"occurrence\">"
                          "<p><select name=\"calendarId\">{2}</select> series id <input name=\"series\" size=\"30\"></p>"
                          "<p>original start <input name=\"originalStart\" placeholder=\"2024-03-17T14:00:00Z\"> "
                          "<label><input type=\"checkbox\" name=\"cancel\"> cancel it</label></p>"
                          "<p><textarea name=\"change\" rows=\"5\" cols=\"60\">{{}}</textarea></p>"
                          "<p><button type=\"submit\">Apply</button></p></form>"
                          "<script>const TOKEN = '{4}'; const PROVIDER = '{0}';{5}</script>",
                          escape_html(ev.provider()), sections, options, escape_html(sample), ctx.control_token(),
                          kEventsScript));
}

}  // namespace

// The handlers share one EventKind, which ctx also keeps, but hold the store by plain pointer, so
// events must outlive the routes registered here.
void register_calendar_control(ProviderStore& store, EventStore& events, EventKind kind) {
  ServerContext& ctx = store.ctx();
  const std::string p = events.provider();
  auto shared = std::make_shared<EventKind>(std::move(kind));
  ctx.keep(shared);
  EventStore* ev = &events;

  ctx.control("POST /control/" + p + "/events", [ev, shared](Request& req) {
    const Json body = req.object();
    const std::string cal = need_calendar(ev->ctx(), ev->provider(), body);
    auto event = body.find("event");
    if (event == body.end() || !event->is_object()) throw InvalidBody{"\"event\" must be an object"};
    std::string id = EventStore::random_id(24);
    if (auto given = event->find("id"); given != event->end()) {
      if (!given->is_string() || given->get<std::string>().empty()) throw InvalidBody{"\"id\" must be a non-empty text"};
      id = given->get<std::string>();
    }
    // Storing over an occurrence's id would cut that row loose from its series, so it is refused.
    // Any other existing row, even a deleted one, is handed to normalise as the previous version.
    auto previous = ev->find(cal, id);
    if (previous && !previous->master_id.empty()) throw InvalidBody{"\"id\" names an occurrence; change it by date"};
    StoredEvent e;
    e.calendar_id = cal;
    e.id = id;
    e.list_master = body.contains("listMaster") && standin::need_bool(body, "listMaster");
    // The body has to contain its etag before it is stored, so the number put will assign is
    // worked out in advance.
    const std::int64_t seq = ev->newest_seq() + 1;
    e.body = shared->normalise(*event, id, EventStore::etag_of(seq), ev->ctx().now_ms(), previous);
    ev->put(e);
    return Reply::json(200, {{"event", e.body}});
  });

  ctx.control("DELETE /control/" + p + "/events/{cal}/{id}", [ev](Request& req) {
    auto e = ev->find(req.params.at("cal"), req.params.at("id"));
    // Deleting twice gives 404, and so does naming an occurrence, which is cancelled through its
    // series instead.
    if (!e || e->deleted || !e->master_id.empty()) return Reply::error(404, "no_such_event");
    e->deleted = true;
    // Stores the row again with its old body and a new number, which is what makes the deletion
    // show up in changed_since.
    ev->put(*e);
    return Reply::json(200, {{"ok", true}});
  });

  ctx.control("POST /control/" + p + "/events/{cal}/{id}/occurrence", [ev, shared](Request& req) {
    const Json body = req.object();
    auto master = ev->find(req.params.at("cal"), req.params.at("id"));
    if (!master || master->deleted || !master->master_id.empty()) return Reply::error(404, "no_such_event");
    const std::string original = need_string(body, "originalStart");
    // Yields the occurrence's id and the form of its start to store, or nothing when the series
    // has no such date. The id goes through find below, so it has to be the same for a date each
    // time.
    auto occ = shared->occurrence(master->body, original);
    if (!occ) return Reply::error(404, "no_such_occurrence");
    const bool cancel = body.contains("cancel") && standin::need_bool(body, "cancel");
    auto change = body.find("change");
    // Exactly one of the two must be given. With both, or with neither, the two sides are equal
    // and the request is refused.
    if (cancel == (change != body.end())) throw InvalidBody{"give either \"change\" or \"cancel\": true"};
    if (!cancel && !change->is_object()) throw InvalidBody{"\"change\" must be an object"};
    auto previous = ev->find(master->calendar_id, occ->first);
    StoredEvent e;
    e.calendar_id = master->calendar_id;
    e.id = occ->first;
    e.master_id = master->id;
    e.original_start = occ->second;
    const std::int64_t seq = ev->newest_seq() + 1;
    if (cancel) {
      e.deleted = true;
      // A cancelled date keeps the body of an earlier change if there was one; otherwise it has no
      // content of its own.
      e.body = previous ? previous->body : Json::object();
    } else {
      // A second change of the same date goes over the first.
      const Json& base = previous && !previous->deleted ? previous->body : master->body;
      // After a cancellation the base is the series' body again, so fields from a change made
      // before it do not return.
      e.body = shared->change_occurrence(base, *change, occ->first, occ->second, EventStore::etag_of(seq),
                                         ev->ctx().now_ms());
    }
    ev->put(e);
    return Reply::json(200, row_json(e));
  });

  ctx.control("POST /control/" + p + "/sync/expire", [ev](Request& req) {
    const Json body = req.object();
    ev->expire_cursors(need_calendar(ev->ctx(), ev->provider(), body));
    return Reply::json(200, {{"ok", true}});
  });

  ctx.control("POST /control/" + p + "/seed", [ev, shared](Request& req) {
    const Json body = req.object();
    const std::string cal = need_calendar(ev->ctx(), ev->provider(), body);
    const std::int64_t count = standin::need_int(body, "count");
    const std::int64_t recurring = body.contains("recurring") ? standin::need_int(body, "recurring") : 0;
    if (count < 1 || count > 100000) throw InvalidBody{"\"count\" must be 1 to 100000"};
    if (recurring < 0 || recurring > count) throw InvalidBody{"\"recurring\" must be 0 to \"count\""};
    auto& db = ev->ctx().db();
    // Makes the seeding all or nothing, and spares the database a separate commit for each of up
    // to 100000 events.
    must(db.exec("SAVEPOINT seed"));
    try {
      // With count 10 and recurring 3, the quotient i * 3 / 10 steps up after i = 3, 6 and 9, so
      // those three repeat.
      for (std::int64_t i = 0; i < count; ++i) {
        // Exactly `recurring` of them repeat, spread evenly through the seed.
        const bool repeats = (i + 1) * recurring / count > i * recurring / count;
        StoredEvent e;
        e.calendar_id = cal;
        // The padded index keeps the ids readable, for example seed000007 plus eight random
        // characters, and the random tail keeps a second seeding from replacing the rows of the
        // first.
        e.id = fmt::format("seed{:06}{}", i, EventStore::random_id(8));
        const std::int64_t seq = ev->newest_seq() + 1;
        e.body = shared->normalise(shared->seed(i, repeats, ev->ctx().now_ms()), e.id, EventStore::etag_of(seq),
                                   ev->ctx().now_ms(), std::nullopt);
        ev->put(e);
      }
    } catch (...) {
      (void)db.exec("ROLLBACK TO seed; RELEASE seed");
      // The rollback's own result is ignored so that the first error is the one passed on.
      // ROLLBACK TO leaves the savepoint open, which is why a RELEASE goes with it.
      throw;
    }
    must(db.exec("RELEASE seed"));
    return Reply::json(200, {{"created", count}, {"recurring", recurring}});
  });

  // The page for people, beside the root page (no token: it is served on loopback only,
  // as the root page is, and carries the token for its own requests).
  // The control face names the pages face's errors too (the same plain page); this face
  // may be registered first.
  ctx.add_face("pages", [](std::string_view, int status, std::string_view detail) {
    return Reply::html(status, page("Provider fakes", fmt::format("<p>{}</p>", zv::escape_html(detail))));
  });
  ctx.route("pages", "GET /events/" + p, [ev, shared](Request&) { return Reply::html(200, events_page(*ev, *shared)); });

  ctx.control("GET /control/" + p + "/events", [ev](Request& req) {
    std::vector<std::string> calendars;
    // A calendar named in the query is not looked up, so an unknown one gives an empty list and
    // not a 404. Without one, the calendars are those that have event rows, deleted ones included.
    if (auto c = req.query("calendarId")) {
      calendars.push_back(*c);
    } else {
      auto st = must(ev->ctx().db().prepare_cached(
          "SELECT DISTINCT calendar_id FROM provider_events WHERE provider = ?1 ORDER BY calendar_id"));
      must(st.bind_all(ev->provider()));
      while (must(st.step())) calendars.push_back(st.text(0));
    }
    Json list = Json::array();
    for (const auto& cal : calendars) {
      // Deleted events are listed too, marked by their flag, and the changed or cancelled dates of
      // a series follow directly after it.
      for (const auto& e : ev->events(cal, true)) {
        list.push_back(row_json(e));
        for (const auto& o : ev->occurrence_rows(cal, e.id)) list.push_back(row_json(o));
      }
    }
    return Reply::json(200, {{"events", list}});
  });
}

}  // namespace zv::providers
