// Google Calendar's events as another client leaves them: per calendar, every event with a
// change number and a new etag on each change, deletions kept as "cancelled" for sync
// tokens, changed and cancelled occurrences as items of their own ("recurringEventId",
// "originalStartTime"), and series expanded into instances by a small expander of this
// fake's own (DAILY, WEEKLY, MONTHLY; INTERVAL, BYDAY, BYMONTHDAY, COUNT, UNTIL, EXDATE) in
// the event's zone. A listing's pages read one snapshot taken at its first page, so a
// change made while a client pages arrives with the next sync token. The events, the
// calendars' change numbers and the id counter are kept in the host's folder, so a fake
// restarted on it goes on where it stopped; listings in flight are memory only.
// date::parse's internals trip g++ 12's flow analysis (a false alarm inside the library).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "core/html.h"
#include "faces.h"

namespace zv::providers {

namespace {

using standin::InvalidBody;
using standin::need_string;
using standin::must;

// One event in its latest state. The body stays complete after a deletion; listed() cuts it down
// when it is shown. The number in seq is the calendar's change number at the event's last write,
// which is what sync tokens are compared with.
struct StoredEvent {
  Json body;
  std::int64_t seq = 0;
  bool cancelled = false;
};

struct GoogleEvents;

// A calendar's events and its change counter. The counter goes up by one with each put_event and
// each forced expiry, and it never goes back while the calendar lives, so a higher number means a
// later change.
struct GoogleCalendarData {
  std::string id;
  GoogleEvents* owner = nullptr;  // where a change is written through
  std::map<std::string, StoredEvent> events;  // by id
  std::int64_t seq = 0;
  std::int64_t tokens_valid_from = 0;  // sync tokens below this change number are expired
};

// The state that the routes and control calls share through one shared_ptr. Memory is what they
// read; events, calendar counters, the id counter and the read-only set are also written to the
// database at each change, and load() brings them back. Listings and the page size limit live in
// memory only.
struct GoogleEvents {
  std::map<std::string, GoogleCalendarData> calendars;
  // Pinned listings: the page token's key to the items of that listing.
  std::map<std::string, std::vector<Json>> listings;
  // The sync token an incremental listing started from (a later page of it is refused once
  // that token expired, as Google does).
  std::map<std::string, std::int64_t> listing_from;
  // Listing keys, oldest first, so the listing route knows which one to drop.
  std::vector<std::string> listing_order;
  // Part of the listing key, so two listings taken at the same change number still get keys of
  // their own.
  std::int64_t next_listing = 1;
  // Shared by the "gw", "evt" and "seed" ids.
  std::int64_t next_id = 1;
  // Counts listings started, by sync token or in full; asking for a further page adds nothing.
  std::int64_t listings_taken = 0;
  // Largest instances page, whatever a client asks (0: as asked).
  std::int64_t instances_page = 0;
  // Calendars whose writes this account is refused, as a reader-only share answers them.
  std::set<std::string> read_only;
  ServerContext* ctx = nullptr;  // none: memory only

  // Creates the calendar on first use and ties it to this object, so that put_event can write
  // through. The reference stays valid while other calendars are added, because a std::map does
  // not move its nodes.
  GoogleCalendarData& calendar(const std::string& calendar_id) {
    auto& c = calendars[calendar_id];
    if (c.owner == nullptr) {
      c.id = calendar_id;
      c.owner = this;
    }
    return c;
  }
  // The next number of the ids this fake makes up, kept at once.
  std::int64_t take_id() {
    // The counter is saved before the number is handed out, so a fake restarted on the same folder
    // does not give the same id twice.
    const std::int64_t n = next_id++;
    save_counters();
    return n;
  }

  // The event must already be in the map, as at() throws otherwise; put_event stores it first and
  // then calls this.
  void save_event(const GoogleCalendarData& cal, const std::string& event_id) {
    if (!ctx) return;
    const StoredEvent& e = cal.events.at(event_id);
    must(ctx->db().execute(
        "INSERT OR REPLACE INTO google_events(calendar_id, id, body, seq, cancelled) VALUES(?1, ?2, ?3, ?4, ?5)",
        cal.id, event_id, e.body.dump(), e.seq, e.cancelled ? 1 : 0));
    // The event's change number came from the calendar's counter, so both rows are written
    // together. With an old counter in the folder, a restarted fake would give the same numbers
    // again, and sync tokens would miss those changes.
    save_calendar(cal);
  }
  void save_calendar(const GoogleCalendarData& cal) {
    if (!ctx) return;
    must(ctx->db().execute(
        "INSERT OR REPLACE INTO google_calendars(calendar_id, seq, tokens_valid_from) VALUES(?1, ?2, ?3)", cal.id,
        cal.seq, cal.tokens_valid_from));
  }
  // Writes both counter rows at once, whichever of them changed. The read-only set goes in as the
  // text of a JSON array.
  void save_counters() {
    if (!ctx) return;
    Json ro = Json::array();
    for (const auto& c : read_only) ro.push_back(c);
    must(ctx->db().execute("INSERT OR REPLACE INTO google_counters(name, value) VALUES('next_id', ?1), ('read_only', ?2)",
                           std::to_string(next_id), ro.dump()));
  }
  // What the folder holds from an earlier run.
  void load() {
    if (!ctx) return;
    auto& db = ctx->db();
    {
      // The order of the two reads does not matter, since calendar() creates whatever entry is not
      // there yet.
      auto st = must(db.prepare("SELECT calendar_id, seq, tokens_valid_from FROM google_calendars"));
      while (must(st.step())) {
        auto& c = calendar(st.text(0));
        c.seq = st.int64(1);
        c.tokens_valid_from = st.int64(2);
      }
    }
    {
      auto st = must(db.prepare("SELECT calendar_id, id, body, seq, cancelled FROM google_events"));
      while (must(st.step())) {
        // Filled in directly and not through put_event, which would give the event a new change
        // number and etag and so make every client's sync token report it as changed.
        auto& e = calendar(st.text(0)).events[st.text(1)];
        e.body = Json::parse(st.text(2), nullptr, false);
        e.seq = st.int64(3);
        e.cancelled = st.int64(4) != 0;
      }
    }
    auto st = must(db.prepare("SELECT name, value FROM google_counters"));
    while (must(st.step())) {
      // Text that is not a number reads as 0 and is lifted to 1, the first id.
      if (st.text(0) == "next_id") next_id = std::max<std::int64_t>(1, std::atoll(st.text(1).c_str()));
      if (st.text(0) == "read_only") {
        // Parsing without exceptions gives a discarded value for broken text. That is not an
        // array, so the loop runs over an empty one and no calendar becomes read-only.
        const Json ro = Json::parse(st.text(1), nullptr, false);
        for (const auto& c : ro.is_array() ? ro : Json::array()) {
          if (c.is_string()) read_only.insert(c.get<std::string>());
        }
      }
    }
  }
};

// An event is keyed by calendar and id together, so two calendars may hold the same id. The
// counters' value column is text because it holds a number in one row and a JSON array in the
// other.
constexpr const char* kGoogleSchema = R"SQL(
CREATE TABLE IF NOT EXISTS google_events(
  calendar_id TEXT NOT NULL,
  id TEXT NOT NULL,
  body TEXT NOT NULL,
  seq INTEGER NOT NULL,
  cancelled INTEGER NOT NULL,
  PRIMARY KEY(calendar_id, id));
CREATE TABLE IF NOT EXISTS google_calendars(
  calendar_id TEXT PRIMARY KEY,
  seq INTEGER NOT NULL,
  tokens_valid_from INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS google_counters(
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL);
)SQL";

// Builds Google's error envelope. The status serves as both the HTTP status and the "code" in the
// body; the reason is the finer word a client can tell errors apart by, such as "fullSyncRequired"
// on a 410.
Reply g_error(int status, std::string_view message, std::string_view reason, std::string_view rpc) {
  return Reply::json(status, {{"error",
                               {{"code", status},
                                {"message", message},
                                {"errors", Json::array({{{"message", message}, {"domain", "global"}, {"reason", reason}}})},
                                {"status", rpc}}}});
}
Reply not_found() { return g_error(404, "Not Found", "notFound", "NOT_FOUND"); }

// ---- times ---------------------------------------------------------------------------------

struct Moment {
  // Seconds since 1970. For an all-day value this is midnight UTC of the date, whatever zone the
  // event names.
  std::int64_t utc = 0;
  bool all_day = false;
};

// Reads a dateTime that ends in Z or carries an offset; a bare wall-clock time fails and gives
// nullopt. The offset is taken off while parsing, so "2024-03-10T09:00:00-05:00" becomes 14:00
// UTC.
std::optional<std::int64_t> parse_instant(const std::string& text) {
  std::istringstream in(text);
  date::sys_seconds at{};
  if (text.ends_with("Z") || text.ends_with("z")) {
    in >> date::parse("%Y-%m-%dT%H:%M:%S", at);
  } else {
    std::chrono::minutes offset{0};
    in >> date::parse("%Y-%m-%dT%H:%M:%S%Ez", at, offset);
  }
  if (in.fail()) return std::nullopt;
  return at.time_since_epoch().count();
}

// Gives midnight UTC of the day: "2024-03-10" becomes 1710028800.
std::optional<std::int64_t> parse_day(const std::string& text) {
  std::istringstream in(text);
  date::sys_days d{};
  in >> date::parse("%Y-%m-%d", d);
  if (in.fail()) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(d.time_since_epoch()).count();
}

// Reads a "start" or "end" object. A dateTime wins over a date, and one that does not parse gives
// nullopt without trying the date. Callers pass a null value for a field that is not there, which
// ends in nullopt too.
std::optional<Moment> moment_of(const Json& t) {
  if (!t.is_object()) return std::nullopt;
  if (t.contains("dateTime") && t["dateTime"].is_string()) {
    auto u = parse_instant(t["dateTime"].get<std::string>());
    if (!u) return std::nullopt;
    return Moment{*u, false};
  }
  if (t.contains("date") && t["date"].is_string()) {
    auto u = parse_day(t["date"].get<std::string>());
    if (!u) return std::nullopt;
    return Moment{*u, true};
  }
  return std::nullopt;
}

// The library throws on a name it does not know; here that becomes null, as does an empty name.
// Callers go on in UTC when they get null.
const date::time_zone* zone_named(const std::string& name) {
  try {
    return name.empty() ? nullptr : date::locate_zone(name);
  } catch (...) {
    return nullptr;
  }
}

// The event's time as Google writes it: the wall-clock time and offset of its zone.
Json time_json(std::int64_t utc, bool all_day, const date::time_zone* zone, const std::string& zone_name) {
  if (all_day) {
    // Formatted in UTC because parse_day put the date at UTC midnight; a shift into a zone west of
    // it would write the day before.
    return {{"date", date::format("%Y-%m-%d", date::sys_seconds{std::chrono::seconds(utc)})}};
  }
  const date::sys_seconds at{std::chrono::seconds(utc)};
  std::string text;
  if (zone) {
    // The offset is the one in force at this very instant, so a series changes it over the year:
    // in New York 14:00 UTC is written 09:00:00-05:00 in January and 10:00:00-04:00 in July.
    const auto info = zone->get_info(at);
    const auto local = date::local_seconds{(at + info.offset).time_since_epoch()};
    // The sign is written on its own and the digits come from the absolute value: -210 minutes
    // gives "-03:30".
    const auto off = std::chrono::duration_cast<std::chrono::minutes>(info.offset).count();
    text = date::format("%Y-%m-%dT%H:%M:%S", local) +
           fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', std::abs(off) / 60, std::abs(off) % 60);
  } else {
    text = date::format("%Y-%m-%dT%H:%M:%SZ", at);
  }
  Json out = {{"dateTime", text}};
  // The name is passed on even when the zone was not found; the time itself is then written in UTC
  // with a Z.
  if (!zone_name.empty()) out["timeZone"] = zone_name;
  return out;
}

std::string utc_text(std::int64_t utc) {
  return date::format("%Y-%m-%dT%H:%M:%SZ", date::sys_seconds{std::chrono::seconds(utc)});
}

// ---- the expander --------------------------------------------------------------------------

struct Rule {
  std::string freq;
  // At least 1, as parse_rule lifts 0 or unreadable text to it. With 0 the steps in expand would
  // stay on the same day, week or month.
  int interval = 1;
  std::optional<int> count;
  std::optional<std::int64_t> until;  // utc
  // The numbers match the library's weekday encoding, so expand can add them to a week's Sunday.
  // The weekly branch reads this list, the monthly one reads by_month_day.
  std::vector<int> by_day;            // 0 = Sunday
  std::vector<int> by_month_day;
};

// Splits the rule at semicolons and each part at its equals sign; unknown keys are passed over.
// "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE" gives interval 2 and days 1 and 3. A frequency other than
// the three supported ones, or none, gives nullopt, which check_times turns into a 400.
std::optional<Rule> parse_rule(const std::string& text) {
  Rule r;
  std::size_t at = 0;
  // The equals sign in the condition lets an empty last part through after a trailing semicolon;
  // it has no key and ends the loop.
  while (at <= text.size()) {
    const auto semi = text.find(';', at);
    const std::string part = text.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
    const auto eq = part.find('=');
    if (eq != std::string::npos) {
      const std::string k = part.substr(0, eq), v = part.substr(eq + 1);
      if (k == "FREQ") r.freq = v;
      else if (k == "INTERVAL") r.interval = std::max(1, std::atoi(v.c_str()));
      else if (k == "COUNT") r.count = std::atoi(v.c_str());
      else if (k == "UNTIL") {
        std::string u = v;
        // An UNTIL that is only a date holds through the end of that day in UTC, so 20240310 still
        // admits an occurrence at 18:00 UTC on 10 March.
        if (u.size() == 8) u += "T235959Z";
        std::istringstream in(u);
        date::sys_seconds s{};
        in >> date::parse("%Y%m%dT%H%M%S", s);
        // An UNTIL that cannot be read leaves the rule without that limit.
        if (!in.fail()) r.until = s.time_since_epoch().count();
      } else if (k == "BYDAY") {
        static const char* names[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
        std::size_t p = 0;
        while (p < v.size()) {
          const auto c = v.find(',', p);
          const std::string d = v.substr(p, c == std::string::npos ? std::string::npos : c - p);
          for (int i = 0; i < 7; ++i) {
            // Comparing the end of the text accepts a weekday with a number in front: "2MO" is
            // read as Monday.
            if (d.ends_with(names[i])) r.by_day.push_back(i);
          }
          if (c == std::string::npos) break;
          p = c + 1;
        }
      } else if (k == "BYMONTHDAY") {
        r.by_month_day.push_back(std::atoi(v.c_str()));
      }
    }
    if (semi == std::string::npos) break;
    at = semi + 1;
  }
  if (r.freq != "DAILY" && r.freq != "WEEKLY" && r.freq != "MONTHLY") return std::nullopt;
  return r;
}

// Occurrence starts (UTC) of the series up to `until_utc`, in order.
std::vector<std::int64_t> expand(const Json& master, std::int64_t until_utc) {
  std::vector<std::int64_t> out;
  auto start = moment_of(master.value("start", Json()));
  // Without a readable start or a recurrence list there is nothing to step from, and the result is
  // empty.
  if (!start || !master.contains("recurrence") || !master["recurrence"].is_array()) return out;
  std::optional<Rule> rule;
  std::vector<std::int64_t> exdates;
  const std::string zone_name = master["start"].value("timeZone", "");
  // An all-day series gets no zone: its occurrences are dates, held as UTC midnights, and a clock
  // change must not move them.
  const date::time_zone* zone = start->all_day ? nullptr : zone_named(zone_name);
  for (const auto& line : master["recurrence"]) {
    if (!line.is_string()) continue;
    const std::string l = line.get<std::string>();
    // If there are several RRULE lines, the last one counts.
    if (l.starts_with("RRULE:")) rule = parse_rule(l.substr(6));
    if (l.starts_with("EXDATE")) {
      const auto colon = l.find(':');
      if (colon == std::string::npos) continue;
      std::string tzid;
      // The TZID is a parameter and so must stand before the colon, as in
      // "EXDATE;TZID=America/New_York:20240311T090000".
      if (auto t = l.find("TZID="); t != std::string::npos && t < colon) tzid = l.substr(t + 5, colon - t - 5);
      std::size_t p = colon + 1;
      while (p < l.size()) {
        const auto c = l.find(',', p);
        std::string v = l.substr(p, c == std::string::npos ? std::string::npos : c - p);
        std::istringstream in(v);
        date::local_seconds ls{};
        if (v.size() == 8) {
          date::local_days d{};
          in >> date::parse("%Y%m%d", d);
          ls = date::local_seconds{d};
        } else {
          in >> date::parse("%Y%m%dT%H%M%S", ls);
        }
        if (!in.fail()) {
          std::int64_t u = ls.time_since_epoch().count();
          // A value ending in Z is already UTC. Others are wall-clock times in the line's own TZID
          // or, without one, in the zone of the event's start.
          if (!v.ends_with("Z")) {
            if (const auto* z = zone_named(tzid.empty() ? zone_name : tzid)) {
              // Choosing the earliest instant settles a wall-clock time that occurs twice or not
              // at all at a clock change; without a choice the library throws.
              u = date::zoned_time<std::chrono::seconds>(z, ls, date::choose::earliest).get_sys_time().time_since_epoch().count();
            }
          }
          // Kept as UTC seconds, since take() compares them for equality with the occurrence's own
          // UTC start.
          exdates.push_back(u);
        }
        if (c == std::string::npos) break;
        p = c + 1;
      }
    }
  }
  if (!rule) return out;
  // Steps in the zone's wall-clock time, so 09:00 stays 09:00 across a clock change.
  const std::int64_t offset0 = zone ? zone->get_info(date::sys_seconds{std::chrono::seconds(start->utc)}).offset.count() : 0;
  const date::local_seconds local0{std::chrono::seconds(start->utc + offset0)};
  // The start is split into a local day and a time of day, and the steps below move the day alone.
  // A New York series from 8 March 2024 at 09:00 starts at 14:00 UTC that day and at 13:00 UTC on
  // 11 March, after the clocks have gone forward.
  const auto day0 = date::floor<date::days>(local0);
  const auto tod = local0 - day0;
  auto to_utc = [&](date::local_days d) -> std::int64_t {
    const date::local_seconds ls = d + tod;
    if (!zone) return ls.time_since_epoch().count();
    // A time that occurs twice takes its first instant, and one that the clock skips takes the
    // moment of the change: 02:30 on 10 March 2024 in New York becomes 07:00 UTC.
    return date::zoned_time<std::chrono::seconds>(zone, ls, date::choose::earliest).get_sys_time().time_since_epoch().count();
  };
  // Counts what the rule yields, including dates that EXDATE then removes. COUNT=3 with one
  // excluded date therefore leaves two occurrences.
  int produced = 0;
  auto take = [&](date::local_days d) -> bool {  // false: the series ended
    const std::int64_t u = to_utc(d);
    // A weekly or monthly step can land before the start within the first period. Such a day is
    // skipped without being counted, and the series goes on.
    if (u < start->utc) return true;
    // Both limits are inclusive: an occurrence exactly at UNTIL or at until_utc is still taken.
    if (rule->until && u > *rule->until) return false;
    if (u > until_utc) return false;
    if (rule->count && produced >= *rule->count) return false;
    ++produced;
    if (std::find(exdates.begin(), exdates.end(), u) == exdates.end()) out.push_back(u);
    return true;
  };
  const date::year_month_day ymd0{day0};
  // Bounds a rule that has neither COUNT nor UNTIL when the caller gives no real end. A daily rule
  // then stops after 20000 days, about 54 years.
  for (int step = 0; step < 20000; ++step) {
    if (rule->freq == "DAILY") {
      if (!take(day0 + date::days(step * rule->interval))) break;
    } else if (rule->freq == "WEEKLY") {
      // Weeks run from Sunday and are counted from the week of the start. For a start on Wednesday
      // 13 March 2024 with BYDAY=MO,WE the week begins on 10 March; Monday the 11th lies before
      // the start and is skipped, and the 13th is the first occurrence.
      const auto week_start = day0 - (date::weekday(day0) - date::Sunday);
      const auto week = week_start + date::days(7 * step * rule->interval);
      std::vector<int> days = rule->by_day;
      // Without BYDAY the series keeps the weekday of its start.
      if (days.empty()) days.push_back(static_cast<int>(date::weekday(day0).c_encoding()));
      // The days must come in ascending order: the first refusal by take() ends the series, which
      // is right only if no earlier day is still to come.
      std::sort(days.begin(), days.end());
      bool going = true;
      for (int d : days) going = going && take(week + date::days(d));
      if (!going) break;
    } else {
      // Steps whole months and sets the day afterwards, so a short month in between does not shift
      // the days that follow.
      const auto ym = date::year_month(ymd0.year(), ymd0.month()) + date::months(step * rule->interval);
      std::vector<int> mdays = rule->by_month_day;
      if (mdays.empty()) mdays.push_back(static_cast<int>(static_cast<unsigned>(ymd0.day())));
      bool going = true;
      for (int md : mdays) {
        const date::year_month_day ymd{ym.year(), ym.month(), date::day(static_cast<unsigned>(md))};
        // A day the month does not have is left out and does not count towards COUNT: a series
        // from 31 January goes on to 31 March.
        if (ymd.ok()) going = going && take(date::local_days{date::sys_days{ymd}.time_since_epoch()});
      }
      if (!going) break;
    }
  }
  return out;
}

std::string instance_suffix(std::int64_t utc, bool all_day) {
  // The suffix comes from the original start, so an occurrence keeps its id after it is moved. The
  // same instant must give the same text in the instances listing and in the occurrence call, or a
  // change would not find its occurrence.
  const date::sys_seconds at{std::chrono::seconds(utc)};
  return all_day ? date::format("%Y%m%d", at) : date::format("%Y%m%dT%H%M%SZ", at);
}

// A partial reply: only the top-level fields named ("status,organizer,attendees"); a
// nested selection ("attendees(email)") keeps the whole field.
Json partial(const Json& body, const std::string& fields) {
  Json out = Json::object();
  std::size_t at = 0;
  int depth = 0;
  std::string name;
  auto take = [&] {
    // Cuts a nested selection off the name; a name without one is used whole. A field the event
    // does not have is left out of the reply.
    const auto paren = name.find('(');
    const std::string key = name.substr(0, paren);
    if (body.contains(key)) out[key] = body[key];
    name.clear();
  };
  for (; at < fields.size(); ++at) {
    const char c = fields[at];
    if (c == '(') ++depth;
    if (c == ')') --depth;
    // A comma inside parentheses belongs to the nested selection. "status,attendees(email,self)"
    // is thus two names, and the reply holds "status" and the whole "attendees".
    if (c == ',' && depth == 0) take();
    else if (c != ' ') name += c;
  }
  // No comma follows the last name, so it is taken here.
  if (!name.empty()) take();
  return out;
}

// ---- the store -----------------------------------------------------------------------------

std::string new_etag(std::int64_t seq) { return fmt::format("\"{}\"", 3'000'000'000LL + seq); }

// The provider routes and control calls change events through here, so that each change gets a new
// change number, etag and "updated" time and reaches the database. The event needs a text "id". It
// is taken by value because callers pass the body stored under that same id, which is replaced
// below.
void put_event(GoogleCalendarData& cal, Json event, bool cancelled, std::int64_t now_ms) {
  const std::string id = event["id"].get<std::string>();
  auto& stored = cal.events[id];
  // Raised before use, so the first change has number 1 and a token of 0 reports everything.
  stored.seq = ++cal.seq;
  stored.cancelled = cancelled;
  event["kind"] = "calendar#event";
  // The etag follows from the change number: 5 gives "3000000005", with the quotes as part of the
  // value. A later write can therefore not repeat an etag that If-Match still names.
  event["etag"] = new_etag(stored.seq);
  event["status"] = cancelled ? "cancelled" : event.value("status", "confirmed");
  if (cancelled) event["status"] = "cancelled";
  event["updated"] = standin::iso_time(now_ms);
  stored.body = std::move(event);
  // Last, because save_event reads the event back from the map.
  if (cal.owner) cal.owner->save_event(cal, id);
}

// The item a listing shows: a deletion shrinks to what Google keeps of it.
Json listed(const StoredEvent& e) {
  if (!e.cancelled) return e.body;
  // The etag and id come from the full body that is still stored.
  Json out = {{"kind", "calendar#event"}, {"etag", e.body["etag"]}, {"id", e.body["id"]}, {"status", "cancelled"}};
  // With these two a client can tell which occurrence of which series was cancelled; a deleted
  // single event has neither.
  for (const char* k : {"recurringEventId", "originalStartTime"}) {
    if (e.body.contains(k)) out[k] = e.body[k];
  }
  return out;
}

// The events of each running host, for its pages (registered once the pages face exists).
std::map<ProviderStore*, std::weak_ptr<GoogleEvents>>& events_of_store() {
  // Holds weak pointers, so an entry here does not keep the events alive once the routes that own
  // them are gone.
  static std::map<ProviderStore*, std::weak_ptr<GoogleEvents>> map;
  return map;
}

}  // namespace

void register_google_events(ProviderStore& store) {
  ServerContext& ctx = store.ctx();
  auto data = std::make_shared<GoogleEvents>();
  // The tables must exist before load() reads them.
  ctx.schema(kGoogleSchema, {"google_events", "google_calendars", "google_counters"});
  data->ctx = &ctx;
  data->load();
  // The handlers hold this same object, so a reset gives it a fresh value in place and does not
  // swap the pointer. The context has to be set again, since without it later changes would stay
  // in memory only.
  ctx.on_reset([data, &ctx] {
    *data = GoogleEvents{};
    data->ctx = &ctx;
  });

  // The calendar when the bearer's account holds it.
  auto calendar_of = [&store, data](Request& req) -> GoogleCalendarData& {
    // Authentication comes first (401), then the check that the account lists the calendar (404).
    // Only then is the calendar looked up, because that lookup creates it. Refusals leave by
    // exception, so handlers can use the result directly.
    auto email = store.bearer_account("google", req.header("Authorization"));
    if (!email) {
      throw standin::ReplyNow{g_error(401, "Request had invalid authentication credentials.", "authError",
                                      "UNAUTHENTICATED")};
    }
    const std::string& cal = req.params.at("cal");
    const auto account = store.account("google", *email);
    bool known = false;
    for (const auto& c : account ? account->calendars : std::vector<Calendar>{}) known = known || c.id == cal;
    if (!known) throw standin::ReplyNow{not_found()};
    return data->calendar(cal);
  };

  // Serves three kinds of request: a full listing, an incremental one from a sync token, and a
  // further page of either. The first two collect their items once and pin them under a key; all
  // three then cut a page out of the pinned items.
  ctx.route("google", "GET /calendar/v3/calendars/{cal}/events", [data, calendar_of](Request& req) {
    GoogleCalendarData& cal = calendar_of(req);
    std::int64_t page_size = 250;
    if (auto m = req.query("maxResults")) {
      auto n = parse_count(*m, 2500);
      if (!n) return g_error(400, "Invalid value for maxResults", "invalid", "INVALID_ARGUMENT");
      page_size = *n;
    }
    std::string key;
    std::size_t offset = 0;
    std::int64_t snapshot = 0;
    if (auto t = req.query("pageToken")) {
      // A page token is the listing's key, a dot and the next offset: "L3x42.250" goes on at item
      // 250 of the third listing, taken at change number 42. A listing that was dropped, or lost
      // in a restart, answers 400.
      const auto dot = t->find('.');
      key = t->substr(0, dot);
      if (dot == std::string::npos || !data->listings.contains(key)) {
        return g_error(400, "Invalid page token value.", "invalid", "INVALID_ARGUMENT");
      }
      offset = std::stoull(t->substr(dot + 1));
      // Full listings have no entry here and can be paged to their end even after tokens were
      // expired.
      if (auto f = data->listing_from.find(key); f != data->listing_from.end() && f->second < cal.tokens_valid_from) {
        return g_error(410, "Sync token is no longer valid, a full sync is required.", "fullSyncRequired", "GONE");
      }
    } else {
      std::optional<std::int64_t> started_from;
      std::vector<Json> items;
      if (auto token = req.query("syncToken")) {
        // Stays -1 for a token that cannot be read, which then gets the same 410 as an expired
        // one.
        std::int64_t from = -1;
        if (token->starts_with("g")) {
          try {
            from = std::stoll(token->substr(1));
          } catch (...) {
          }
        }
        // A number above the calendar's counter was not handed out in its present state, for
        // instance one kept from before a reset.
        if (from < 0 || from < cal.tokens_valid_from || from > cal.seq) {
          return g_error(410, "Sync token is no longer valid, a full sync is required.", "fullSyncRequired", "GONE");
        }
        for (const auto& [id, e] : cal.events) {
          // Strictly later changes only: token g42 reports numbers from 43 on. An event changed
          // several times appears once, in its latest state.
          if (e.seq > from) items.push_back(listed(e));
        }
        started_from = from;
      } else {
        std::optional<std::int64_t> time_min;
        // A timeMin that cannot be read leaves the listing unfiltered.
        if (auto tm = req.query("timeMin")) time_min = parse_instant(*tm);
        for (const auto& [id, e] : cal.events) {
          // Cancelled occurrences of a live series are listed even without showDeleted, as
          // Google does when singleEvents is false too.
          if (e.cancelled) {
            const std::string parent = e.body.value("recurringEventId", "");
            // A cancelled event without a series, or whose series is deleted too, is left out of a
            // full listing; a sync token still reports it.
            auto p = parent.empty() ? cal.events.end() : cal.events.find(parent);
            if (p != cal.events.end() && !p->second.cancelled) items.push_back(listed(e));
            continue;
          }
          // The time limit applies to single events. A series may have occurrences after its first
          // end, so it is listed whatever its dates, and so are its changed occurrences.
          if (time_min && !e.body.contains("recurrence") && !e.body.contains("recurringEventId")) {
            auto end = moment_of(e.body.value("end", Json()));
            if (end && end->utc < *time_min) continue;
          }
          items.push_back(e.body);
        }
      }
      snapshot = cal.seq;
      // The key carries the change number of the snapshot, to be read back when the last page is
      // reached.
      key = fmt::format("L{}x{}", data->next_listing++, snapshot);
      data->listings[key] = std::move(items);
      if (started_from) data->listing_from[key] = *started_from;
      ++data->listings_taken;
      data->listing_order.push_back(key);
      // Sixteen listings are kept. The new one was added at the back, so it is not the one
      // dropped.
      if (data->listing_order.size() > 16) {
        data->listings.erase(data->listing_order.front());
        data->listing_from.erase(data->listing_order.front());
        data->listing_order.erase(data->listing_order.begin());
      }
    }
    const auto& items = data->listings[key];
    // Taken from the key and not from the calendar, which may have changed between pages. For
    // "L3x42" the final sync token is g42, so a change numbered 43 made meanwhile arrives with the
    // next sync.
    snapshot = std::stoll(key.substr(key.find('x') + 1));
    Json page = Json::array();
    for (std::size_t i = offset; i < items.size() && static_cast<std::int64_t>(page.size()) < page_size; ++i) {
      page.push_back(items[i]);
    }
    Json out = {{"kind", "calendar#events"}, {"summary", req.params.at("cal")}, {"items", page}};
    const std::size_t next = offset + page.size();
    // A reply has either a next page or a sync token, so a client gets the token only after
    // reading the whole listing.
    if (next < items.size()) out["nextPageToken"] = fmt::format("{}.{}", key, next);
    else out["nextSyncToken"] = fmt::format("g{}", snapshot);
    return Reply::json(200, out);
  });

  // Expands a live series, lets stored changes replace the generated occurrences, and cuts a page
  // from the result. An unknown, deleted or non-recurring event answers 404.
  ctx.route("google", "GET /calendar/v3/calendars/{cal}/events/{id}/instances", [data, calendar_of](Request& req) {
    GoogleCalendarData& cal = calendar_of(req);
    auto it = cal.events.find(req.params.at("id"));
    if (it == cal.events.end() || it->second.cancelled || !it->second.body.contains("recurrence")) return not_found();
    const Json& master = it->second.body;
    std::int64_t page_size = 250;
    if (auto m = req.query("maxResults")) page_size = parse_count(*m, 2500).value_or(250);
    // The limit set through the paging control can make a page smaller than asked, not larger.
    if (data->instances_page > 0) page_size = std::min(page_size, data->instances_page);
    std::optional<std::int64_t> time_min, time_max;
    if (auto t = req.query("timeMin")) time_min = parse_instant(*t);
    if (auto t = req.query("timeMax")) time_max = parse_instant(*t);
    const bool show_deleted = req.query("showDeleted") == "true";
    auto start = moment_of(master.value("start", Json()));
    auto end = moment_of(master.value("end", Json()));
    // The occurrences share the length of the series' first event; an hour stands in when its
    // times cannot be read.
    const std::int64_t length = start && end ? end->utc - start->utc : 3600;
    const bool all_day = start && start->all_day;
    const std::string zone_name = master["start"].value("timeZone", "");
    const auto* zone = zone_named(zone_name);
    const std::string master_id = master["id"].get<std::string>();
    std::vector<Json> items;
    // Without timeMax the rule's own end or the step limit in expand() ends the list.
    for (std::int64_t at : expand(master, time_max.value_or(INT64_MAX / 2))) {
      // An occurrence that ends exactly at timeMin is out. With an hour's length and timeMin
      // 10:00, the one at 09:00 is dropped and one at 09:30 stays.
      if (time_min && at + length <= *time_min) continue;
      const std::string id = master_id + "_" + instance_suffix(at, all_day);
      Json item = master;
      item.erase("recurrence");
      item["id"] = id;
      item["recurringEventId"] = master_id;
      item["originalStartTime"] = time_json(at, all_day, zone, zone_name);
      item["start"] = time_json(at, all_day, zone, zone_name);
      item["end"] = time_json(at + length, all_day, zone, zone_name);
      // A changed or cancelled occurrence is stored under the id generated here, and its stored
      // form replaces the generated one whole. Cancelled ones are shown, in their short form, only
      // when the client asks for deleted items.
      if (auto ex = cal.events.find(id); ex != cal.events.end()) {
        if (ex->second.cancelled && !show_deleted) continue;
        item = ex->second.cancelled ? listed(ex->second) : ex->second.body;
      }
      items.push_back(std::move(item));
    }
    std::size_t offset = 0;
    // The token is "i" and an offset, as in "i250". Nothing is pinned here: each page expands the
    // series anew, so a change between two pages shows in the second.
    if (auto t = req.query("pageToken")) offset = t->starts_with("i") ? std::stoull(t->substr(1)) : 0;
    Json page = Json::array();
    for (std::size_t i = offset; i < items.size() && static_cast<std::int64_t>(page.size()) < page_size; ++i) {
      page.push_back(items[i]);
    }
    Json out = {{"kind", "calendar#events"}, {"items", page}};
    if (offset + page.size() < items.size()) out["nextPageToken"] = fmt::format("i{}", offset + page.size());
    return Reply::json(200, out);
  });

  ctx.route("google", "GET /calendar/v3/calendars/{cal}/events/{id}", [calendar_of](Request& req) {
    GoogleCalendarData& cal = calendar_of(req);
    auto it = cal.events.find(req.params.at("id"));
    if (it == cal.events.end()) return not_found();
    // A deleted event is still found and answers 200 in its short form with status "cancelled".
    Json body = it->second.cancelled ? listed(it->second) : it->second.body;
    if (auto f = req.query("fields")) body = partial(body, *f);
    return Reply::json(200, body);
  });

  // ---- writes: what the program's push sends ----

  // A calendar the bearer may write to: a read-only one answers as Google does.
  auto writable = [data, calendar_of](Request& req) -> GoogleCalendarData& {
    // The account and calendar checks come first, so a calendar the bearer does not hold answers
    // 404 and not 403.
    GoogleCalendarData& cal = calendar_of(req);
    if (data->read_only.contains(req.params.at("cal"))) {
      throw standin::ReplyNow{g_error(403, "You need to have writer access to this calendar.", "requiredAccessLevel",
                                      "PERMISSION_DENIED")};
    }
    return cal;
  };
  auto event_body = [](Request& req) -> Json {
    // Broken JSON gives a discarded value, which is not an object either, so both cases end in the
    // same 400.
    Json body = Json::parse(req.body(), nullptr, false);
    if (!body.is_object()) throw standin::ReplyNow{g_error(400, "Parse Error", "parseError", "INVALID_ARGUMENT")};
    return body;
  };
  // Returns the refusal to send, or nullopt when the event may be stored. The insert and patch
  // routes call it before they write anything.
  auto check_times = [](const Json& event) -> std::optional<Reply> {
    auto start = moment_of(event.value("start", Json()));
    auto end = moment_of(event.value("end", Json()));
    if (!start || !end) return g_error(400, "Missing time.", "required", "INVALID_ARGUMENT");
    // An all-day end is the day after the last one, so an event on 10 March ends on 11 March and
    // equal dates would cover no day. A timed event may have equal start and end.
    if (end->utc < start->utc || (start->all_day && end->utc == start->utc)) {
      return g_error(400, "The specified time range is empty.", "timeRangeEmpty", "INVALID_ARGUMENT");
    }
    if (event.contains("recurrence")) {
      if (!event["recurrence"].is_array()) return g_error(400, "Invalid recurrence rule.", "invalid", "INVALID_ARGUMENT");
      for (const auto& line : event["recurrence"]) {
        if (!line.is_string()) return g_error(400, "Invalid recurrence rule.", "invalid", "INVALID_ARGUMENT");
        const auto l = line.get<std::string>();
        // Only RRULE lines are parsed here; other lines, such as EXDATE, are stored as they come.
        if (l.starts_with("RRULE:") && !parse_rule(l.substr(6))) {
          return g_error(400, "Invalid recurrence rule.", "invalid", "INVALID_ARGUMENT");
        }
      }
    }
    return std::nullopt;
  };

  ctx.route("google", "POST /calendar/v3/calendars/{cal}/events", [data, writable, event_body, check_times, &ctx](Request& req) {
    GoogleCalendarData& cal = writable(req);
    Json event = event_body(req);
    if (auto bad = check_times(event)) return *bad;
    // The server decides these fields, so the client's values are dropped; put_event and the lines
    // below set those that a new event has.
    for (const char* k : {"etag", "kind", "recurringEventId", "originalStartTime", "updated", "created"}) event.erase(k);
    if (!event.contains("id")) event["id"] = fmt::format("gw{:06}", data->take_id());
    // A deleted event stays in the map, so its id remains taken and answers 409. An id that is not
    // text gets the same answer.
    if (!event["id"].is_string() || cal.events.contains(event["id"].get<std::string>())) {
      return g_error(409, "The requested identifier already exists.", "duplicate", "ALREADY_EXISTS");
    }
    event["organizer"] = {{"email", req.params.at("cal")}, {"self", true}};
    event["created"] = standin::iso_time(ctx.now_ms());
    put_event(cal, event, false, ctx.now_ms());
    // The reply is read back from the store, as put_event worked on a copy and this one lacks the
    // new etag.
    return Reply::json(200, cal.events[event["id"].get<std::string>()].body);
  });

  // The stored event a write names, checked against If-Match.
  auto current = [](GoogleCalendarData& cal, Request& req) -> StoredEvent& {
    // The checks run in order: unknown id 404, deleted event 410, stale etag 412. Without
    // If-Match, or with "*", the write goes ahead whatever the stored etag.
    auto it = cal.events.find(req.params.at("id"));
    if (it == cal.events.end()) throw standin::ReplyNow{not_found()};
    if (it->second.cancelled) throw standin::ReplyNow{g_error(410, "Resource has been deleted", "deleted", "GONE")};
    if (req.has_header("If-Match")) {
      const std::string want = req.header("If-Match");
      if (want != "*" && want != it->second.body.value("etag", "")) {
        throw standin::ReplyNow{g_error(412, "Precondition Failed", "conditionNotMet", "FAILED_PRECONDITION")};
      }
    }
    return it->second;
  };

  // Fields given replace the stored ones; a null removes one.
  ctx.route("google", "PATCH /calendar/v3/calendars/{cal}/events/{id}", [writable, event_body, check_times, current, &ctx](Request& req) {
    GoogleCalendarData& cal = writable(req);
    StoredEvent& stored = current(cal, req);
    const Json change = event_body(req);
    // The changes are made on a copy, so a patch that check_times refuses leaves the stored event
    // as it was.
    Json event = stored.body;
    for (const auto& [k, v] : change.items()) {
      // The server's own fields are passed over silently, so a client may send back a whole event
      // it has read.
      if (k == "id" || k == "etag" || k == "kind" || k == "updated" || k == "organizer") continue;
      // Works on top-level fields: a given "start" or "attendees" replaces the old one entirely,
      // and nothing is merged inside it.
      if (v.is_null()) event.erase(k);
      else event[k] = v;
    }
    if (auto bad = check_times(event)) return *bad;
    put_event(cal, event, false, ctx.now_ms());
    // The reference points into the map, so it shows the body that put_event has just stored.
    return Reply::json(200, stored.body);
  });

  ctx.route("google", "DELETE /calendar/v3/calendars/{cal}/events/{id}", [writable, current, &ctx](Request& req) {
    GoogleCalendarData& cal = writable(req);
    StoredEvent& stored = current(cal, req);
    const std::string id = req.params.at("id");
    put_event(cal, stored.body, true, ctx.now_ms());
    // Deleting a series cancels its changed occurrences too. Their ids are collected first, so the
    // map is not written while it is walked. Each gets a change number of its own: with the series
    // at 10 and two exceptions at 11 and 12, token g9 reports all three.
    std::vector<std::string> exceptions;
    for (const auto& [eid, e] : cal.events) {
      if (!e.cancelled && e.body.value("recurringEventId", "") == id) exceptions.push_back(eid);
    }
    for (const auto& eid : exceptions) put_event(cal, cal.events[eid].body, true, ctx.now_ms());
    return Reply{204, "", "", {}};
  });

  // ---- control: changes as another client makes them ----

  auto control_cal = [data](const std::string& id) -> GoogleCalendarData& {
    // Control calls carry no account, so a calendar that no account lists is created as well; the
    // provider routes answer 404 for it until one does.
    if (id.empty()) throw InvalidBody{"\"calendarId\" must not be empty"};
    return data->calendar(id);
  };

  // Adds an event or, when the id exists, replaces it whole; this is how an event is moved. Using
  // a deleted event's id makes it live again under a new change number.
  ctx.control("POST /control/google/events", [data, control_cal, &ctx](Request& req) {
    const Json body = req.object();
    GoogleCalendarData& cal = control_cal(need_string(body, "calendarId"));
    auto ev = body.find("event");
    if (ev == body.end() || !ev->is_object()) throw InvalidBody{"\"event\" must be an object"};
    Json event = *ev;
    if (!event.contains("id")) event["id"] = fmt::format("evt{:06}", data->take_id());
    if (!event["id"].is_string() || event["id"].get<std::string>().empty()) throw InvalidBody{"\"id\" must be text"};
    // The times must be readable here, because the occurrence call later takes the value of both
    // without checking.
    if (!moment_of(event.value("start", Json())) || !moment_of(event.value("end", Json()))) {
      throw InvalidBody{"\"start\" and \"end\" need a dateTime with an offset or a date"};
    }
    put_event(cal, event, false, ctx.now_ms());
    return Reply::json(200, cal.events[event["id"].get<std::string>()].body);
  });

  ctx.control("DELETE /control/google/events/{cal}/{id}", [control_cal, &ctx](Request& req) {
    GoogleCalendarData& cal = control_cal(req.params.at("cal"));
    const std::string id = req.params.at("id");
    auto it = cal.events.find(id);
    if (it == cal.events.end() || it->second.cancelled) return Reply::error(404, "no_such_event");
    put_event(cal, it->second.body, true, ctx.now_ms());
    // A deleted series takes its changed occurrences with it.
    std::vector<std::string> exceptions;
    for (const auto& [eid, e] : cal.events) {
      if (!e.cancelled && e.body.value("recurringEventId", "") == id) exceptions.push_back(eid);
    }
    for (const auto& eid : exceptions) put_event(cal, cal.events[eid].body, true, ctx.now_ms());
    return Reply::json(200, {{"ok", true}});
  });

  ctx.control("POST /control/google/events/{cal}/{id}/occurrence", [control_cal, &ctx](Request& req) {
    GoogleCalendarData& cal = control_cal(req.params.at("cal"));
    const std::string master_id = req.params.at("id");
    auto it = cal.events.find(master_id);
    if (it == cal.events.end() || it->second.cancelled || !it->second.body.contains("recurrence")) {
      return Reply::error(404, "no_such_series");
    }
    const Json body = req.object();
    const Json master = it->second.body;
    const std::string original = need_string(body, "originalStart");
    // The series decides how originalStart is read: as a date when it is all-day, otherwise as a
    // dateTime with an offset.
    const bool all_day = moment_of(master["start"]).value().all_day;
    const auto at = all_day ? parse_day(original) : parse_instant(original);
    if (!at) throw InvalidBody{"\"originalStart\" must be a dateTime with an offset (or a date)"};
    const std::string zone_name = master["start"].value("timeZone", "");
    const auto* zone = zone_named(zone_name);
    const auto length = moment_of(master["end"]).value().utc - moment_of(master["start"]).value().utc;
    // The same id as the instances listing generates, which is how the change finds its place. The
    // time must therefore be one the rule yields; the instances listing shows no others.
    const std::string id = master_id + "_" + instance_suffix(*at, all_day);
    Json event = master;
    event.erase("recurrence");
    event["id"] = id;
    event["recurringEventId"] = master_id;
    event["originalStartTime"] = time_json(*at, all_day, zone, zone_name);
    event["start"] = time_json(*at, all_day, zone, zone_name);
    event["end"] = time_json(*at + length, all_day, zone, zone_name);
    const bool cancel = body.contains("cancel") && body["cancel"] == true;
    if (auto change = body.find("change"); change != body.end() && change->is_object()) {
      // Laid over the defaults field by field, so a change that names only "summary" keeps the
      // original times. "originalStartTime" keeps the old start when "start" is changed.
      for (auto& [k, v] : change->items()) event[k] = v;
    }
    put_event(cal, event, cancel, ctx.now_ms());
    return Reply::json(200, cal.events[id].body);
  });

  ctx.control("POST /control/google/sync/expire", [data, control_cal](Request& req) {
    GoogleCalendarData& cal = control_cal(need_string(req.object(), "calendarId"));
    // Every token handed out so far names a change number up to seq; the listing that
    // follows names the next one, so its token is good again.
    cal.seq += 1;
    // With seq at 42 this gives 43: token g42 is now refused with 410, and the full listing that
    // follows ends with g43, which is accepted.
    cal.tokens_valid_from = cal.seq;
    // No event changes here, so put_event does not save the calendar; without this the old tokens
    // would be good again after a restart.
    data->save_calendar(cal);
    return Reply::json(200, {{"ok", true}});
  });

  ctx.control("POST /control/google/seed", [data, control_cal, &ctx](Request& req) {
    const Json body = req.object();
    GoogleCalendarData& cal = control_cal(need_string(body, "calendarId"));
    const std::int64_t count = standin::need_int(body, "count");
    const std::int64_t recurring = body.contains("recurring") ? standin::need_int(body, "recurring") : 0;
    if (count < 0 || count > 200000 || recurring < 0 || recurring > count) {
      throw InvalidBody{"\"count\" is 0..200000 and \"recurring\" at most \"count\""};
    }
    // The current time in seconds, rounded down to the full hour.
    const std::int64_t base = ctx.now_ms() / 1000 / 3600 * 3600;
    // One write for the whole seed.
    must(ctx.db().exec("SAVEPOINT google_seed"));
    // Undoes the database writes if an exception leaves the handler before the seed is complete;
    // otherwise the savepoint would stay open.
    struct Release {
      ServerContext& ctx;
      bool done = false;
      ~Release() {
        if (!done) (void)ctx.db().exec("ROLLBACK TO google_seed; RELEASE google_seed");
      }
    } release{ctx};
    for (std::int64_t i = 0; i < count; ++i) {
      // Starts are spread hourly over 2000 hours, beginning 30 days back: event 0 lies 30 days
      // before the base hour, event 720 on it, and event 2000 shares its start with event 0.
      const std::int64_t start = base + (i % 2000) * 3600 - 30 * 86400;
      // Takes the number directly and not through take_id(), which would write the counters for
      // each event; they are saved once after the loop.
      Json event = {{"id", fmt::format("seed{:07}", data->next_id++)},
                    {"summary", fmt::format("Seeded event {}", i)},
                    {"start", {{"dateTime", utc_text(start)}, {"timeZone", "UTC"}}},
                    {"end", {{"dateTime", utc_text(start + 1800)}, {"timeZone", "UTC"}}},
                    {"organizer", {{"email", "someone@example.com"}}},
                    {"attendees", Json::array({{{"email", "guest@example.com"}}})}};
      // The first events of the seed are the series, weekly with ten occurrences.
      if (i < recurring) event["recurrence"] = Json::array({"RRULE:FREQ=WEEKLY;COUNT=10"});
      put_event(cal, event, false, ctx.now_ms());
    }
    data->save_counters();
    must(ctx.db().exec("RELEASE google_seed"));
    // Set only after the release went through, so a failure there still rolls back.
    release.done = true;
    return Reply::json(200, {{"ok", true}, {"seeded", count}});
  });

  // Shows the store as it is: deleted events come with their full body and a flag, unlike in the
  // provider's listings. The count of listings lets a test see how often a client started one.
  ctx.control("GET /control/google/events", [data](Request& req) {
    Json out = Json::array();
    for (const auto& [cal_id, cal] : data->calendars) {
      if (auto want = req.query("calendarId"); want && *want != cal_id) continue;
      for (const auto& [id, e] : cal.events) {
        out.push_back({{"calendarId", cal_id}, {"event", e.body}, {"cancelled", e.cancelled}});
      }
    }
    return Reply::json(200, {{"events", out}, {"listingsTaken", data->listings_taken}});
  });

  // {readOnly?: bool}: the account may no longer write to the calendar (true when left out).
  ctx.control("POST /control/google/calendars/{cal}/read-only", [data](Request& req) {
    const Json body = req.object();
    const bool on = !body.contains("readOnly") || standin::need_bool(body, "readOnly");
    if (on) data->read_only.insert(req.params.at("cal"));
    else data->read_only.erase(req.params.at("cal"));
    // Saved with the id counter, so the calendar is still read-only after a restart.
    data->save_counters();
    return Reply::json(200, {{"ok", true}});
  });

  // {attendees: [...]}: the event's guest list as another client leaves it.
  ctx.control("POST /control/google/events/{cal}/{id}/guests", [control_cal, &ctx](Request& req) {
    GoogleCalendarData& cal = control_cal(req.params.at("cal"));
    auto it = cal.events.find(req.params.at("id"));
    if (it == cal.events.end() || it->second.cancelled) return Reply::error(404, "no_such_event");
    const Json body = req.object();
    auto a = body.find("attendees");
    if (a == body.end() || !a->is_array()) throw InvalidBody{"\"attendees\" must be an array"};
    Json event = it->second.body;
    // The list replaces the old one whole and the other fields stay. The write gives a new etag,
    // so a client's If-Match from before now fails with 412.
    event["attendees"] = *a;
    put_event(cal, event, false, ctx.now_ms());
    return Reply::json(200, cal.events[req.params.at("id")].body);
  });

  // {self: bool}: whether the calendar's account organises the event.
  ctx.control("POST /control/google/events/{cal}/{id}/organizer", [control_cal, &ctx](Request& req) {
    GoogleCalendarData& cal = control_cal(req.params.at("cal"));
    auto it = cal.events.find(req.params.at("id"));
    if (it == cal.events.end() || it->second.cancelled) return Reply::error(404, "no_such_event");
    const bool self = standin::need_bool(req.object(), "self");
    Json event = it->second.body;
    // The "self" flag is left out entirely for another organiser, not set to false.
    event["organizer"] = self ? Json{{"email", req.params.at("cal")}, {"self", true}}
                              : Json{{"email", "someone@example.com"}};
    put_event(cal, event, false, ctx.now_ms());
    return Reply::json(200, cal.events[req.params.at("id")].body);
  });

  // Smaller instance pages, so that a client's page limit can be reached with few events.
  ctx.control("POST /control/google/paging", [data](Request& req) {
    // Zero lifts the limit. The value is kept in memory only, so a restart or reset lifts it too.
    data->instances_page = standin::need_int(req.object(), "instances");
    return Reply::json(200, {{"ok", true}});
  });
  // Last step of the registration; register_google_pages finds the events through this entry.
  events_of_store()[&store] = data;
}

void register_google_pages(ProviderStore& store) {
  // Must run after register_google_events for the same store. Otherwise the pointer is empty and
  // no page is registered.
  auto data = events_of_store()[&store].lock();
  if (!data) return;
  // A page for people trying things by hand: each calendar's events, with a form to add or
  // move one (same id: moved) and a button to delete one.
  store.ctx().route("pages", "GET /google/events", [data, &store](Request&) {
    std::string body = "<h1>Google events</h1><p><a href=\"/\">Back to the fakes</a></p>";
    for (const auto& a : store.accounts("google")) {
      for (const auto& c : a.calendars) {
        std::string rows;
        // Uses find and not calendar(), so looking at the page creates nothing. A calendar without
        // events still gets its heading and form.
        auto it = data->calendars.find(c.id);
        if (it != data->calendars.end()) {
          for (const auto& [id, e] : it->second.events) {
            if (e.cancelled) continue;
            const Json& b = e.body;
            const Json start = b.value("start", Json::object());
            // Ids and texts come from clients, so they are escaped before they go into the markup
            // and its attributes.
            rows += fmt::format(
                "<tr><td><code>{}</code></td><td>{}</td><td>{}</td><td>{}</td><td><button class=\"del\" "
                "data-cal=\"{}\" data-id=\"{}\">Delete</button></td></tr>",
                zv::escape_html(id), zv::escape_html(b.value("summary", "")),
                zv::escape_html(start.value("dateTime", start.value("date", ""))),
                zv::escape_html(b.contains("recurrence") ? b["recurrence"].dump() : ""), zv::escape_html(c.id),
                zv::escape_html(id));
          }
        }
        body += fmt::format(
            "<section><h2>{} <small><code>{}</code></small></h2><table><tr><th>id</th><th>summary</th><th>start</th>"
            "<th>recurrence</th><th></th></tr>{}</table>"
            "<form class=\"put\" data-cal=\"{}\"><input name=\"id\" placeholder=\"id (blank: new)\"> "
            "<input name=\"summary\" placeholder=\"summary\" required> "
            "<input name=\"start\" placeholder=\"2024-03-10T09:00:00-05:00\" required> "
            "<input name=\"end\" placeholder=\"2024-03-10T10:00:00-05:00\" required> "
            "<input name=\"zone\" placeholder=\"America/New_York\"> "
            "<input name=\"rule\" placeholder=\"RRULE:FREQ=WEEKLY\"> <button>Add or move</button></form></section>",
            zv::escape_html(c.name), zv::escape_html(c.id), rows, zv::escape_html(c.id));
      }
    }
    // The page carries the control token so that its script can call the control endpoints. The
    // script is passed as an argument and not as part of the format string, so its braces are not
    // read as placeholders.
    body += fmt::format("<script>const TOKEN = '{}';{}</script>", store.ctx().control_token(), R"JS(
const headers = { 'Content-Type': 'application/json', 'X-Control-Token': TOKEN };
for (const form of document.querySelectorAll('form.put')) {
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const zone = form.zone.value.trim() || 'UTC';
    const e = { summary: form.summary.value, start: { dateTime: form.start.value.trim(), timeZone: zone },
                end: { dateTime: form.end.value.trim(), timeZone: zone } };
    if (form.id.value.trim()) e.id = form.id.value.trim();
    if (form.rule.value.trim()) e.recurrence = [form.rule.value.trim()];
    const r = await fetch('/control/google/events', { method: 'POST', headers,
      body: JSON.stringify({ calendarId: form.dataset.cal, event: e }) });
    if (!r.ok) { alert(await r.text()); return; }
    location.reload();
  });
}
for (const b of document.querySelectorAll('button.del')) {
  b.addEventListener('click', async () => {
    const r = await fetch(`/control/google/events/${encodeURIComponent(b.dataset.cal)}/${encodeURIComponent(b.dataset.id)}`,
      { method: 'DELETE', headers });
    if (!r.ok) { alert(await r.text()); return; }
    location.reload();
  });
}
)JS");
    return Reply::html(200, page("Google events", body));
  });
}

}  // namespace zv::providers
