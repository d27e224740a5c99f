/*
 * Turns the text of an iCalendar recurrence rule into the recurrence object of Microsoft Graph, a
 * pattern plus a range, and answers nullopt for a rule it cannot express instead of sending an
 * approximation. graph_series_times is the outer step: it settles on a time zone, writes start and
 * end as local times, moves a UTC UNTIL to its local date and passes rule and start date on.
 * graph_recurrence then splits the rule into named parts, reads their values, checks the range and
 * builds the JSON. Nothing is kept between calls, and what a rule leaves out is filled from the
 * start date.
 */
#include "extcal/outlook_recurrence.h"
// date::parse trips g++ 12's flow analysis inside the library (a false alarm).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <sstream>
#include <vector>

#include "extcal/event_body.h"
#include "extcal/fields.h"
#include "extcal/time_text.h"

namespace zv::extcal {

namespace {

// Changes ASCII letters only and keeps the length, so a position found in the result also fits the
// original text; graph_series_times relies on this when it replaces UNTIL.
std::string upper_ascii(std::string t) {
  for (auto& c : t) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return t;
}
// Accepts one leading plus and one to ten digits. Ten digits cannot overflow the 64-bit sum, so
// the 32-bit limit is tested once at the end: 4294967295 passes and 4294967296 is refused.
std::optional<std::uint32_t> read_unsigned(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || t.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 4294967295ULL) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}
// Takes a single sign, so "-1" gives -1 while "-" and "+-1" are refused.
std::optional<std::int32_t> read_signed(std::string_view t) {
  bool negative = false;
  if (t.starts_with('+') || t.starts_with('-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || t.size() > 10) return std::nullopt;
  std::int64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  // Checked after the sign is applied, because -2147483648 fits although its positive counterpart
  // does not.
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}
// The rule's white space, trimmed by hand: the library's character-set search looks the set
// up again for every character, and rules are read for every repeating entry sent.
constexpr bool rule_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
// The result is a view into the caller's text, which must outlive it. Text of white space alone
// gives an empty view.
std::string_view trim_rule_text(std::string_view t) {
  std::size_t a = 0;
  std::size_t b = t.size();
  while (a < b && rule_space(t[a])) ++a;
  while (b > a && rule_space(t[b - 1])) --b;
  return t.substr(a, b - a);
}
// Graph names only these five positions. A fifth or a second-to-last weekday has no name here, and
// relative() then refuses the rule.
std::optional<std::string> index_name(std::int32_t position) {
  switch (position) {
    case 1: return "first";
    case 2: return "second";
    case 3: return "third";
    case 4: return "fourth";
    case -1: return "last";
    default: return std::nullopt;
  }
}

}  // namespace

// Matches capitals only; graph_recurrence raises the values to upper case before they get here.
std::optional<std::string> graph_day_name(std::string_view code) {
  static constexpr std::pair<const char*, const char*> kDays[] = {{"MO", "monday"},   {"TU", "tuesday"},
                                                                  {"WE", "wednesday"}, {"TH", "thursday"},
                                                                  {"FR", "friday"},   {"SA", "saturday"},
                                                                  {"SU", "sunday"}};
  for (const auto& [c, name] : kDays) {
    if (code == c) return name;
  }
  return std::nullopt;
}

// The last two characters are the day and whatever precedes them is the ordinal: "-1FR" gives -1
// and friday, "FR" gives friday without an ordinal. An ordinal such as 9 passes here and is
// refused later by index_name.
std::optional<ByDayItem> parse_byday_item(std::string_view item) {
  const std::string_view t = trim_rule_text(item);
  if (t.size() < 2) return std::nullopt;
  for (unsigned char c : t) {
    if (c >= 0x80) return std::nullopt;
  }
  auto day = graph_day_name(t.substr(t.size() - 2));
  if (!day) return std::nullopt;
  ByDayItem out{std::nullopt, *day};
  if (t.size() > 2) {
    out.ordinal = read_signed(t.substr(0, t.size() - 2));
    if (!out.ordinal) return std::nullopt;
  }
  return out;
}

// A part that is unknown, repeated or unreadable refuses the whole rule, since dropping it would
// describe a different series. For example "FREQ=MONTHLY;BYDAY=2TU" becomes relativeMonthly with
// interval 1, daysOfWeek tuesday, index second and a range of type noEnd.
std::optional<Json> graph_recurrence(std::string_view rule_text, const std::string& start_date) {
  // Read with views and fixed slots: the push converts every repeating entry it sends.
  const auto trim_view = trim_rule_text;
  std::string_view text = trim_view(rule_text);
  // The prefix is recognised in capitals only, whereas the part names below match in either case.
  if (text.size() >= 6 && text.starts_with("RRULE:")) text.remove_prefix(6);
  static constexpr std::array<std::string_view, 9> kNames = {"FREQ",     "INTERVAL", "BYDAY", "BYMONTHDAY", "BYMONTH",
                                                             "BYSETPOS", "WKST",     "COUNT", "UNTIL"};
  // An optional keeps a missing part apart from an empty one: without INTERVAL the interval is 1,
  // but "INTERVAL=" is refused.
  std::array<std::optional<std::string>, kNames.size()> slots;
  bool any = false;
  std::size_t at = 0;
  // The position may equal the size: after a closing semicolon one more empty piece is read and
  // skipped. Only size + 1, set when no semicolon is left, ends the loop.
  while (at <= text.size()) {
    const auto semi = text.find(';', at);
    const std::string_view piece =
        trim_view(text.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at));
    at = semi == std::string_view::npos ? text.size() + 1 : semi + 1;
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view name = trim_view(piece.substr(0, eq));
    std::size_t slot = kNames.size();
    for (std::size_t k = 0; k < kNames.size() && slot == kNames.size(); ++k) {
      if (kNames[k].size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < name.size() && same; ++i) {
        const char c = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
        same = c == kNames[k][i];
      }
      if (same) slot = k;
    }
    if (name.empty() || slot == kNames.size() || slots[slot]) return std::nullopt;
    slots[slot] = upper_ascii(std::string(trim_view(piece.substr(eq + 1))));
    any = true;
  }
  if (!any) return std::nullopt;
  // The values index slots, so their order must stay that of kNames.
  enum Part : std::size_t { FREQ, INTERVAL, BYDAY, BYMONTHDAY, BYMONTH, BYSETPOS, WKST, COUNT, UNTIL };
  // Gives a pointer into slots, or null for a part that was not given; the slots no longer change
  // from here on.
  auto part = [&](Part k) -> const std::string* { return slots[k] ? &*slots[k] : nullptr; };
  std::uint32_t interval = 1;
  if (auto* v = part(INTERVAL)) {
    auto n = read_unsigned(*v);
    if (!n || *n == 0) return std::nullopt;
    interval = *n;
  }
  std::vector<ByDayItem> days;
  if (auto* v = part(BYDAY)) {
    days.reserve(static_cast<std::size_t>(std::count(v->begin(), v->end(), ',')) + 1);
    std::size_t p = 0;
    // An empty item, as in "MO,,WE" or after a closing comma, fails to parse and refuses the rule.
    while (true) {
      const auto comma = v->find(',', p);
      auto item = parse_byday_item(std::string_view(*v).substr(p, comma == std::string::npos ? std::string::npos : comma - p));
      if (!item) return std::nullopt;
      days.push_back(*item);
      if (comma == std::string::npos) break;
      p = comma + 1;
    }
  }
  std::optional<std::int32_t> month_day, month, setpos;
  // Each of the three holds a single number. A list such as BYMONTHDAY=1,15 fails at the comma and
  // refuses the rule.
  for (auto [name, slot] : {std::pair{BYMONTHDAY, &month_day}, std::pair{BYMONTH, &month}, std::pair{BYSETPOS, &setpos}}) {
    if (auto* v = part(name)) {
      *slot = read_signed(*v);
      if (!*slot) return std::nullopt;
    }
  }
  // Monday is also the default of the iCalendar standard. The value is checked for every rule but
  // written to weekly patterns only.
  std::string first_day = "monday";
  if (auto* v = part(WKST)) {
    auto d = graph_day_name(*v);
    if (!d) return std::nullopt;
    first_day = *d;
  }
  // The frequency is named once; the patterns below test the kind, not the text again.
  enum class Kind { Daily, Weekly, Monthly, Yearly };
  const std::string* freq_text = part(FREQ);
  if (!freq_text) return std::nullopt;
  const std::string_view freq_name = *freq_text;
  Kind freq;
  if (freq_name == "DAILY") freq = Kind::Daily;
  else if (freq_name == "WEEKLY") freq = Kind::Weekly;
  else if (freq_name == "MONTHLY") freq = Kind::Monthly;
  else if (freq_name == "YEARLY") freq = Kind::Yearly;
  else return std::nullopt;

  const auto start_day_read = parse_ymd(start_date);
  if (!start_day_read) return std::nullopt;
  const date::sys_days start = *start_day_read;
  const date::year_month_day ymd{start};
  // Begins with sunday because c_encoding() counts from Sunday as 0.
  static constexpr const char* kWeek[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  const std::string start_weekday = kWeek[date::weekday(start).c_encoding()];
  const int start_day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  const int start_month = static_cast<int>(static_cast<unsigned>(ymd.month()));

  // Names each day once, in the order of first mention, and ignores ordinals: "MO,WE,MO" gives
  // monday and wednesday.
  auto day_list = [&] {
    Json list = Json::array();
    list.get_ref<Json::array_t&>().reserve(days.size());
    for (std::size_t i = 0; i < days.size(); ++i) {
      bool seen = false;
      for (std::size_t k = 0; k < i && !seen; ++k) seen = days[k].day == days[i].day;
      if (!seen) list.push_back(days[i].day);
    }
    return list;
  };
  auto any_ordinal = [&] {
    return std::any_of(days.begin(), days.end(), [](const ByDayItem& d) { return d.ordinal.has_value(); });
  };
  // The relative patterns' days and index.
  auto relative = [&](Json& pattern) -> bool {
    // Graph has one index for the whole pattern. It comes either from a single day with its own
    // ordinal ("2TU") or from BYSETPOS over days without ordinals ("MO,TU,WE,TH,FR" with -1 gives
    // last). Other mixes, such as "1MO,3MO", leave it empty and the caller gives up the
    // half-filled pattern.
    std::optional<std::string> index;
    if (!setpos && days.size() == 1 && days[0].ordinal) {
      Json& list = pattern["daysOfWeek"] = Json::array();
      list.push_back(days[0].day);
      index = index_name(*days[0].ordinal);
    } else if (setpos && !any_ordinal()) {
      pattern["daysOfWeek"] = day_list();
      index = index_name(*setpos);
    }
    if (!index) return false;
    pattern["index"] = *index;
    return true;
  };
  // The range is read before any of the answer is built: a refused rule costs no JSON.
  const std::string* count = part(COUNT);
  const std::string* until = part(UNTIL);
  if (count && until) return std::nullopt;
  std::optional<std::uint32_t> occurrences;
  std::optional<date::sys_days> end_day;
  if (count) {
    occurrences = read_unsigned(*count);
    if (!occurrences || *occurrences == 0) return std::nullopt;
  } else if (until) {
    // Only the first eight characters count here, so "20240131T090000" ends on 2024-01-31. An end
    // on the start date itself is accepted.
    if (until->size() < 8) return std::nullopt;
    end_day = parse_ymd(until->substr(0, 4) + "-" + until->substr(4, 2) + "-" + until->substr(6, 2));
    if (!end_day || *end_day < start) return std::nullopt;
  }
  // Built member by member: the list form of the JSON library copies every value twice.
  Json out = Json::object();
  Json& pattern = out["pattern"];
  const bool has_days = part(BYDAY) != nullptr;
  if (freq == Kind::Daily) {
    if (month_day || month || setpos) return std::nullopt;
    if (!has_days) {
      pattern["type"] = "daily";
      pattern["interval"] = interval;
    } else {
      // Daily on named days equals weekly on those days only at interval 1; every second day
      // limited to Mondays has no weekly form.
      if (interval != 1 || any_ordinal()) return std::nullopt;
      pattern["type"] = "weekly";
      pattern["interval"] = 1;
      pattern["daysOfWeek"] = day_list();
      pattern["firstDayOfWeek"] = first_day;
    }
  } else if (freq == Kind::Weekly) {
    if (month_day || month || setpos || any_ordinal()) return std::nullopt;
    pattern["type"] = "weekly";
    pattern["interval"] = interval;
    if (has_days) {
      pattern["daysOfWeek"] = day_list();
    } else {
      // Without BYDAY the series keeps the weekday of its start: 2024-03-15 gives friday.
      Json& list = pattern["daysOfWeek"] = Json::array();
      list.push_back(start_weekday);
    }
    pattern["firstDayOfWeek"] = first_day;
  } else if (freq == Kind::Monthly) {
    if (!has_days) {
      // Days counted from the end of the month, such as -1, are refused. Without BYMONTHDAY the
      // start's day is used, 15 for 2024-03-15.
      if (month || setpos || (month_day && (*month_day < 1 || *month_day > 31))) return std::nullopt;
      pattern["type"] = "absoluteMonthly";
      pattern["interval"] = interval;
      pattern["dayOfMonth"] = month_day.value_or(start_day);
    } else {
      if (month || month_day) return std::nullopt;
      pattern["type"] = "relativeMonthly";
      pattern["interval"] = interval;
      if (!relative(pattern)) return std::nullopt;
    }
  } else {
    // Tested before the split because both yearly forms write the month.
    if (month && (*month < 1 || *month > 12)) return std::nullopt;
    if (!has_days) {
      if (setpos || (month_day && (*month_day < 1 || *month_day > 31))) return std::nullopt;
      pattern["type"] = "absoluteYearly";
      pattern["interval"] = interval;
      pattern["dayOfMonth"] = month_day.value_or(start_day);
      pattern["month"] = month.value_or(start_month);
    } else {
      if (month_day) return std::nullopt;
      pattern["type"] = "relativeYearly";
      pattern["interval"] = interval;
      pattern["month"] = month.value_or(start_month);
      if (!relative(pattern)) return std::nullopt;
    }
  }
  Json& range = out["range"];
  range["startDate"] = start_date;
  if (occurrences) {
    range["type"] = "numbered";
    range["numberOfOccurrences"] = *occurrences;
  } else if (end_day) {
    range["type"] = "endDate";
    range["endDate"] = day_text(*end_day);
  } else {
    range["type"] = "noEnd";
  }
  return out;
}

namespace {

// locate_zone throws for a name it does not know; null lets the caller try its next choice.
const date::time_zone* zone_or_null(const std::string& name) {
  try {
    return date::locate_zone(name);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// Tries the entry's zone, then the machine's, then UTC, so an unknown zone name does not refuse
// the series. The name is changed together with the zone because it is sent beside local times
// computed in that zone.
std::optional<GraphSeriesTimes> graph_series_times(const std::string& rule, std::int64_t start, std::int64_t end,
                                                   bool all_day, const std::optional<std::string>& tz) {
  std::string zone_name = "UTC";
  const date::time_zone* zone = nullptr;
  if (tz && (zone = zone_or_null(*tz))) zone_name = *tz;
  else if (auto m = machine_zone_name(); m && (zone = zone_or_null(*m))) zone_name = *m;
  else zone = zone_or_null("UTC");
  if (!zone) return std::nullopt;
  const date::sys_seconds s{std::chrono::seconds(start)}, e{std::chrono::seconds(end)};
  GraphSeriesTimes out;
  std::string start_date;
  // An all-day entry takes its dates from the shared all-day helpers without the zone chosen
  // above, and its UNTIL is left as written.
  if (all_day) {
    start_date = entry_date_text(start);
    out.start = graph_all_day_time(start);
    out.end = graph_all_day_time(end);
  } else {
    const auto ls = date::zoned_time<std::chrono::seconds>(zone, s).get_local_time();
    const auto le = date::zoned_time<std::chrono::seconds>(zone, e).get_local_time();
    // Start and end each keep their own local day, so an entry from 23:00 to 01:00 ends on the
    // next date. The clock time is what remains after subtracting that day's midnight.
    const auto ls_day = date::floor<date::days>(ls), le_day = date::floor<date::days>(le);
    start_date = day_text(date::sys_days{ls_day.time_since_epoch()});
    out.start = {{"dateTime", clock_text((ls - ls_day).count(), date::sys_days{ls_day.time_since_epoch()})},
                 {"timeZone", zone_name}};
    out.end = {{"dateTime", clock_text((le - le_day).count(), date::sys_days{le_day.time_since_epoch()})},
               {"timeZone", zone_name}};
  }
  // Outlook's range ends on a date of the series' zone: an UNTIL instant in UTC is read
  // there first, or the last date of an evening series in the Americas would be lost.
  std::string text = rule;
  const std::string upper = upper_ascii(text);
  if (auto at = upper.find("UNTIL="); at != std::string::npos && !all_day) {
    const auto v = at + 6;
    const auto stop = upper.find(';', v);
    const std::string value = upper.substr(v, stop == std::string::npos ? std::string::npos : stop - v);
    // Sixteen characters ending in Z is the full UTC form. In New York 20240316T020000Z is 22:00
    // on the 15th, so the rule goes on with 20240315. Dates alone and times without Z stay as they
    // are.
    if (value.size() == 16 && value.back() == 'Z') {
      std::istringstream in(value);
      date::sys_seconds u{};
      in >> date::parse("%Y%m%dT%H%M%SZ", u);
      // If the instant cannot be parsed the rule text is left alone, and graph_recurrence judges
      // its first eight characters.
      if (!in.fail()) {
        const auto local = date::zoned_time<std::chrono::seconds>(zone, u).get_local_time();
        text.replace(v, value.size(), date::format("%Y%m%d", date::floor<date::days>(local)));
      }
    }
  }
  // The start date passed on is the local one, since missing weekdays, month days and months are
  // derived from it; the UTC date could be a day off.
  auto rec = graph_recurrence(text, start_date);
  if (!rec) return std::nullopt;
  out.recurrence = std::move(*rec);
  return out;
}

}  // namespace zv::extcal
