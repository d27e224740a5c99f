// Microsoft Graph's calendar reads over the fakes' event store: the calendar view delta
// (occurrences and changed dates of the window, pages by Prefer odata.maxpagesize, next
// links pinned to the listing's snapshot, delta links that hand back only what changed,
// "@removed" for what went, 410 syncStateNotFound for an expired link), a series' instances,
// single events with $select and the text body, and $batch. Series are expanded by the
// fakes' own expander in the event's zone; times come in UTC when the client asks with
// Prefer outlook.timezone, else in the event's own zone; all-day events sit at 00:00.
#include <fmt/format.h>
#include <httplib.h>

#include <map>
#include <set>
#include <variant>

#include "core/uuid.h"
#include "events.h"
#include "faces.h"

namespace zv::providers {

namespace {

using standin::InvalidBody;
using standin::must;

constexpr const char* kProvider = "microsoft";
constexpr std::int64_t kDefaultPage = 100;
constexpr std::size_t kMostBatch = 20;

// Builds the error envelope the refusals here share: a code, a message and a fresh request id
// under "innerError". The id differs on each call, so a test can compare the code and status but
// not the whole body.
Reply graph_error(int status, std::string_view code, std::string_view message) {
  return Reply::json(status, {{"error", {{"code", code}, {"message", message}, {"innerError", {{"request-id", uuid_v4()}}}}}});
}

Reply unauthenticated() {
  return graph_error(401, "InvalidAuthenticationToken", "Access token validation failure. Invalid audience.");
}

Reply not_found() {
  return graph_error(404, "ErrorItemNotFound", "The specified object was not found in the store.");
}

// The answer for a $skiptoken or $deltatoken that cannot be honoured: unknown, expired, or made
// for another calendar. The client has to drop its token and start again with a full window read.
Reply sync_state_gone() {
  return graph_error(410, "syncStateNotFound", "The sync state generation is not found. Please resync.");
}

// ---- request options -----------------------------------------------------------------------

struct Prefs {
  // Used as it stands when no readable odata.maxpagesize came. It bounds one page of a delta
  // listing and one page of instances alike.
  std::int64_t page = kDefaultPage;
  bool page_asked = false;
  // Set by read_prefs after zone_named has found the name, so out_zone can look the name up again
  // and rely on getting a zone.
  std::optional<std::string> zone;  // outlook.timezone
  bool text_body = false;           // outlook.body-content-type="text"
  // The preferences that were honoured, in the order read; with_prefs echoes them back in
  // Preference-Applied.
  std::vector<std::string> applied;
};

// Trims blanks first and then takes off one pair of double quotes, so blanks inside the quotes
// stay. A lone quote mark is left alone because the size must be at least two.
std::string unquote(std::string_view v) {
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// Reads the Prefer headers as one list: several headers and one header with commas give the same
// result, and a later item overrides an earlier one. Unknown names, unreadable page sizes and
// unknown zones are passed over without an error and are not put in `applied`, so the client can
// tell from the reply that they had no effect.
Prefs read_prefs(const std::vector<std::string>& headers) {
  Prefs p;
  for (const auto& h : headers) {
    std::string_view rest = h;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      // With no comma left the remainder becomes empty, which ends the loop after this item.
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      const auto eq = item.find('=');
      const std::string_view name = item.substr(0, eq);
      const std::string value = eq == std::string_view::npos ? std::string() : unquote(item.substr(eq + 1));
      if (name == "odata.maxpagesize") {
        if (auto n = parse_count(value, 1000)) {
          p.page = *n;
          p.page_asked = true;
          p.applied.push_back(fmt::format("odata.maxpagesize={}", *n));
        }
      } else if (name == "outlook.timezone" && zone_named(value)) {
        p.zone = value;
        p.applied.push_back(fmt::format("outlook.timezone=\"{}\"", value));
      } else if (name == "outlook.body-content-type") {
        // Another value, such as "html", turns text bodies off again and is still reported as
        // applied.
        p.text_body = value == "text";
        p.applied.push_back(fmt::format("outlook.body-content-type=\"{}\"", value));
      }
    }
  }
  return p;
}

std::vector<std::string> prefer_headers(const Request& req) {
  std::vector<std::string> out;
  // Without an underlying HTTP request there are no headers to read, and the defaults of Prefs
  // apply.
  if (!req.raw) return out;
  const auto n = req.raw->get_header_value_count("Prefer");
  for (std::size_t i = 0; i < n; ++i) out.push_back(req.raw->get_header_value("Prefer", i));
  return out;
}

Reply with_prefs(Reply r, const Prefs& p) {
  // The header is left off when nothing was honoured. Two honoured items come out joined, as in:
  // odata.maxpagesize=50, outlook.timezone="UTC".
  if (!p.applied.empty()) {
    std::string joined;
    for (const auto& a : p.applied) joined += (joined.empty() ? "" : ", ") + a;
    r.headers.emplace_back("Preference-Applied", joined);
  }
  return r;
}

using QueryFn = std::function<std::optional<std::string>(std::string_view)>;

// ---- event timing --------------------------------------------------------------------------

struct Timing {
  // For an all-day event `start` and `end` are the written dates taken as UTC midnights, not real
  // moments in the event's zone. side_json and series expansion rely on that.
  bool all_day = false;
  const date::time_zone* zone = nullptr;  // UTC for all-day events, whose dates float
  // The zone name as the event's start gave it, kept even for all-day events, where `zone` is UTC.
  // Times are written back under this name when the reader asks for no other.
  std::string zone_name;
  LocalTime local_start;
  Instant start, end;
};

// Reads "start" or "end" into a wall time and its zone name, and hands the zone back through
// `zone`. A missing timeZone means UTC; one that is not text or is not known fails the whole side.
// The caller should use `zone` only when a value came back, since it may already be set when the
// time text fails to parse.
std::optional<std::pair<LocalTime, std::string>> read_side(const Json& e, const char* key, const date::time_zone*& zone) {
  auto side = e.find(key);
  if (side == e.end() || !side->is_object()) return std::nullopt;
  auto dt = side->find("dateTime");
  if (dt == side->end() || !dt->is_string()) return std::nullopt;
  std::string zone_name = "UTC";
  if (auto z = side->find("timeZone"); z != side->end()) {
    if (!z->is_string()) return std::nullopt;
    zone_name = z->get<std::string>();
  }
  zone = zone_named(zone_name);
  if (!zone) return std::nullopt;
  auto t = parse_time_text(dt->get<std::string>());
  if (!t) return std::nullopt;
  // A text that carries its own offset or Z is a moment, so it is turned into wall time in the
  // named zone. "2024-01-15T14:00:00Z" with America/New_York becomes 09:00; the same text without
  // the Z stays 14:00 there.
  return std::pair{t->instant ? local_of(*t->instant, zone) : t->local, zone_name};
}

bool is_all_day(const Json& e) {
  auto a = e.find("isAllDay");
  return a != e.end() && a->is_boolean() && a->get<bool>();
}

// The one reader of an event's times. Writes use it to validate, window checks use it to compare,
// and series_of builds on it, so what it refuses is refused or left out in those places too. It
// does not check that the end follows the start; normalise_graph and graph_change do.
std::optional<Timing> timing_of(const Json& e) {
  if (!e.is_object()) return std::nullopt;
  const date::time_zone *sz = nullptr, *ez = nullptr;
  auto s = read_side(e, "start", sz);
  auto en = read_side(e, "end", ez);
  if (!s || !en) return std::nullopt;
  Timing t;
  t.all_day = is_all_day(e);
  // The start's zone name stands for the whole event. An end given in another zone keeps its
  // moment but is later written in the start's zone.
  t.zone_name = s->second;
  t.local_start = s->first;
  if (t.all_day) {
    t.zone = date::locate_zone("UTC");
    // The wall date is relabelled as UTC, not converted. Midnight on 2024-03-03 in New York
    // becomes 2024-03-03T00:00Z, so the date cannot slip by a day when it is written out again.
    t.start = Instant{s->first.time_since_epoch()};
    t.end = Instant{en->first.time_since_epoch()};
  } else {
    t.zone = sz;
    t.start = instant_of(s->first, sz);
    // The end is resolved in its own zone, which may differ from the start's. A start at 09:00 in
    // New York and an end at 16:00 in London, in January, make a two-hour event.
    t.end = instant_of(en->first, ez);
  }
  return t;
}

struct OutZone {
  const date::time_zone* zone = nullptr;
  std::string name;
};

std::optional<OutZone> out_zone(const Prefs& p) {
  // No value means that each event is shown in its own zone. The callers pass the result on
  // unchanged, so one request uses one rule for all its events.
  if (!p.zone) return std::nullopt;
  return OutZone{zone_named(*p.zone), *p.zone};
}

Json side_json(const Timing& t, Instant at, const std::optional<OutZone>& out) {
  const std::string name = out ? out->name : t.zone_name;
  if (t.all_day) {
    // The date is taken straight from the UTC instant and only the zone's name changes for the
    // reader. Converting it like a timed event would move midnight UTC to the evening before for a
    // reader in New York.
    return {{"dateTime", date_text(date::floor<date::days>(at)) + "T00:00:00.0000000"}, {"timeZone", name}};
  }
  // The zone is looked up from the name that is printed beside the time, so the two agree. This
  // also puts an end that came in another zone into the start's zone: 16:00 London is written as
  // 11:00 New York in January.
  const date::time_zone* z = out ? out->zone : zone_named(t.zone_name);
  return {{"dateTime", wall_text(local_of(at, z), ".0000000")}, {"timeZone", name}};
}

// An event's times written for the reader.
Json present(Json e, const Timing& t, const std::optional<OutZone>& out) {
  e["start"] = side_json(t, t.start, out);
  e["end"] = side_json(t, t.end, out);
  return e;
}

// ---- bodies --------------------------------------------------------------------------------

// The text of an HTML body as the fakes show it: tags dropped, a few references decoded,
// white space runs made one space. (The program's own converter is never used here.)
std::string plain_text(std::string_view html, bool tags = true) {
  std::string out;
  bool space = false;
  for (std::size_t i = 0; i < html.size(); ++i) {
    char c = html[i];
    // Tags are tested before references are decoded, so a "<" that came from "&lt;" is kept as
    // text and does not open a tag.
    if (tags && c == '<') {
      const auto close = html.find('>', i);
      // A "<" with no ">" after it ends the text there: "a < b" gives "a".
      if (close == std::string_view::npos) break;
      i = close;
      // A tag counts as white space, so words in neighbouring paragraphs do not run together.
      space = true;
      continue;
    }
    if (tags && c == '&') {
      static const std::pair<std::string_view, char> kRefs[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&nbsp;", ' '}};
      for (const auto& [ref, ch] : kRefs) {
        if (html.substr(i, ref.size()) == ref) {
          c = ch;
          // Steps to the last character of the reference; the loop's own step then passes it. The
          // result is not read again, so "&amp;lt;" gives "&lt;" and not "<".
          i += ref.size() - 1;
          break;
        }
      }
    }
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      space = true;
      continue;
    }
    // A space is written just before the next visible character, and not at the very start, so the
    // result has no blanks at either end. "<p>Hi&nbsp;<b>you</b></p>" gives "Hi you".
    if (space && !out.empty()) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// Works out bodyPreview from the body. Tags are dropped for an html body alone; in other bodies
// "<" and "&" are ordinary text and just the white space is folded. A body without text content
// gives an empty preview.
std::string preview_of(const Json& body) {
  std::string text;
  if (body.is_object() && body.contains("content") && body["content"].is_string()) {
    const std::string content = body["content"].get<std::string>();
    const bool html = body.contains("contentType") && body["contentType"] == "html";
    text = plain_text(content, html);
  }
  if (text.size() > 255) {
    // The limit is 255 bytes, not characters. text[cut] is the first byte dropped, so while it is
    // a UTF-8 continuation byte the cut moves back: a two-byte character at 254 and 255 is dropped
    // whole and 254 bytes stay. Half a character would make the JSON invalid to write.
    std::size_t cut = 255;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

// Works on its own copy, so the stored body keeps its HTML. A body that is already text, or has no
// text content, is passed through.
Json as_text_body(Json e) {
  auto b = e.find("body");
  if (b != e.end() && b->is_object() && (*b)["contentType"] == "html" && (*b)["content"].is_string()) {
    (*b)["content"] = plain_text((*b)["content"].get<std::string>());
    (*b)["contentType"] = "text";
  }
  return e;
}

Json selected(const Json& e, const std::optional<std::string>& select) {
  if (!select) return e;
  Json out = Json::object();
  // The id and the etag are returned whatever $select names, so a client can still match and
  // update a trimmed event. The set also folds repeated names, and names the event does not have
  // are left out of the result.
  std::set<std::string> keys = {"id", "@odata.etag"};
  std::string_view rest = *select;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    keys.insert(std::string(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  for (const auto& k : keys) {
    if (e.contains(k)) out[k] = e[k];
  }
  return out;
}

// ---- series --------------------------------------------------------------------------------

std::optional<int> weekday_named(const std::string& name) {
  // Numbers the days from 0 for Sunday to 6 for Saturday, the same as date's c_encoding, which
  // graph_seed uses the other way round. Names must be in lower case.
  static constexpr std::string_view kDays[] = {"sunday", "monday", "tuesday", "wednesday",
                                               "thursday", "friday", "saturday"};
  for (int i = 0; i < 7; ++i) {
    if (name == kDays[i]) return i;
  }
  return std::nullopt;
}

struct Series {
  Recurrence rule;
  // The wall time the expansion starts from. It can differ from the master's own start when the
  // range names another startDate.
  LocalTime first;
  Timing timing;  // the master's own times
  // Elapsed time from the master's start to its end. occurrence_json adds it to each date's start.
  std::chrono::seconds length{0};
};

// The series of a Graph recurrence, or the reason it is refused.
std::expected<Series, std::string> series_of(const Json& master) {
  // This function both validates and reads. normalise_graph runs it before a series is stored, and
  // later readers run it again on the stored body instead of keeping a parsed rule, so a rule
  // accepted here must stay readable here.
  auto t = timing_of(master);
  if (!t) return std::unexpected("\"start\" and \"end\" must be dateTime and a known timeZone");
  auto rec = master.find("recurrence");
  if (rec == master.end() || !rec->is_object()) return std::unexpected("no recurrence");
  const Json pattern = rec->value("pattern", Json::object());
  const Json range = rec->value("range", Json::object());
  if (!pattern.is_object() || !range.is_object()) return std::unexpected("\"pattern\" and \"range\" must be objects");
  Series s;
  s.timing = *t;
  s.length = std::chrono::duration_cast<std::chrono::seconds>(t->end - t->start);
  const std::string type = pattern.value("type", "");
  if (type == "daily") s.rule.freq = Recurrence::Freq::daily;
  else if (type == "weekly") s.rule.freq = Recurrence::Freq::weekly;
  else if (type == "absoluteMonthly" || type == "relativeMonthly") s.rule.freq = Recurrence::Freq::monthly;
  else return std::unexpected(fmt::format("pattern type \"{}\" is not expanded here", type));
  if (pattern.contains("interval")) {
    if (!pattern["interval"].is_number_integer() || pattern["interval"].get<int>() < 1)
      return std::unexpected("\"interval\" must be a whole number from 1");
    s.rule.interval = pattern["interval"].get<int>();
  }
  // Stays 0 for weekly patterns, where a day has no place in the month. For relativeMonthly it is
  // 1 to 4, or -1 for the last; a missing index counts as first.
  int ordinal = 0;
  if (type == "relativeMonthly") {
    static const std::map<std::string, int> kIndex = {{"first", 1}, {"second", 2}, {"third", 3}, {"fourth", 4}, {"last", -1}};
    auto it = kIndex.find(pattern.value("index", "first"));
    if (it == kIndex.end()) return std::unexpected("\"index\" is first, second, third, fourth or last");
    ordinal = it->second;
  }
  if (type != "daily" && type != "absoluteMonthly") {
    auto days = pattern.find("daysOfWeek");
    if (days == pattern.end() || !days->is_array() || days->empty()) return std::unexpected("\"daysOfWeek\" is needed");
    for (const auto& d : *days) {
      auto wd = d.is_string() ? weekday_named(d.get<std::string>()) : std::nullopt;
      if (!wd) return std::unexpected("\"daysOfWeek\" holds day names");
      // Every named day gets the same ordinal: relativeMonthly with index "second" and days
      // tuesday and thursday gives two entries, {2, 2} and {4, 2}.
      s.rule.by_day.push_back({*wd, ordinal});
    }
  }
  if (type == "absoluteMonthly") {
    if (!pattern.contains("dayOfMonth") || !pattern["dayOfMonth"].is_number_integer()) {
      return std::unexpected("\"dayOfMonth\" is needed");
    }
    const int d = pattern["dayOfMonth"].get<int>();
    if (d < 1 || d > 31) return std::unexpected("\"dayOfMonth\" is 1 to 31");
    s.rule.by_month_day.push_back(d);
  }
  // The first date of the range at the master's time of day.
  const auto time_of_day = t->local_start - date::floor<date::days>(t->local_start);
  s.first = t->local_start;
  if (range.contains("startDate")) {
    auto day = range["startDate"].is_string() ? parse_date_text(range["startDate"].get<std::string>()) : std::nullopt;
    if (!day) return std::unexpected("\"startDate\" must be a date");
    // The date comes from the range and the time of day from the master. A master at 14:00 with
    // startDate 2024-03-04 starts the series at 2024-03-04 14:00, whatever date the master itself
    // carries.
    s.first = LocalTime{day->time_since_epoch()} + time_of_day;
  }
  const std::string range_type = range.value("type", "noEnd");
  if (range_type == "endDate") {
    auto day = range.contains("endDate") && range["endDate"].is_string()
                   ? parse_date_text(range["endDate"].get<std::string>())
                   : std::nullopt;
    if (!day) return std::unexpected("\"endDate\" must be a date");
    // Kept as a local date with no time or zone, since the range ends on a calendar day as the
    // series' own zone sees it.
    s.rule.until_date = date::local_days{day->time_since_epoch()};
  } else if (range_type == "numbered") {
    if (!range.contains("numberOfOccurrences") || !range["numberOfOccurrences"].is_number_integer() ||
        range["numberOfOccurrences"].get<int>() < 1) {
      return std::unexpected("\"numberOfOccurrences\" must be a whole number from 1");
    }
    s.rule.count = range["numberOfOccurrences"].get<int>();
  } else if (range_type != "noEnd") {
    return std::unexpected("range type is endDate, noEnd or numbered");
  }
  return s;
}

// Makes the id from the date's original start in UTC, to the second. The same date therefore gets
// the same id on every expansion without being stored, and split_occurrence_id can turn it back.
// The id stays with the original start when the date is later moved.
std::string occurrence_id(const std::string& master_id, Instant start) {
  std::string t = utc_text(start);  // "2024-03-03T14:00:00Z" to "20240303T140000Z"
  std::erase(t, '-');
  std::erase(t, ':');
  return master_id + "_" + t;
}

// The master's id and the start of an occurrence id.
std::optional<std::pair<std::string, Instant>> split_occurrence_id(const std::string& id) {
  // Searches from the right, so a master id may hold underscores itself.
  const auto at = id.rfind('_');
  // The tail has a fixed size: the underscore and sixteen characters, as in "_20240303T140000Z".
  // The check also keeps the substr calls and s[8] below within bounds. Ids of another shape are
  // simply not occurrence ids.
  if (at == std::string::npos || id.size() - at != 17) return std::nullopt;
  const std::string s = id.substr(at + 1);
  auto t = parse_time_text(fmt::format("{}-{}-{}T{}:{}:{}Z", s.substr(0, 4), s.substr(4, 2), s.substr(6, 2),
                                       s.substr(9, 2), s.substr(11, 2), s.substr(13, 2)));
  if (!t || !t->instant || s[8] != 'T' || s.back() != 'Z') return std::nullopt;
  return std::pair{id.substr(0, at), *t->instant};
}

// The occurrence of the series at `start` as Graph shows it, before any change of its own.
Json occurrence_json(const StoredEvent& master, const Series& s, Instant start) {
  // Starts from the whole master body, so the subject, the guests and the etag are the master's.
  // An If-Match on a date that has no row of its own is therefore compared with the master's etag.
  Json e = master.body;
  e["id"] = occurrence_id(master.id, start);
  e["type"] = "occurrence";
  e["seriesMasterId"] = master.id;
  e["recurrence"] = nullptr;
  e["originalStart"] = utc_text(start);
  Timing t = s.timing;
  t.start = start;
  // The end follows from elapsed length, so a one-hour meeting stays one hour on a day when the
  // clocks change. All-day dates are reckoned in UTC and keep whole days.
  t.end = start + s.length;
  t.local_start = local_of(start, t.zone);
  e["start"] = side_json(t, t.start, std::nullopt);
  e["end"] = side_json(t, t.end, std::nullopt);
  return e;
}

bool overlaps(const Timing& t, Instant from, Instant to) {
  // The window holds its start but not its end. An event that ends exactly at `from` or starts
  // exactly at `to` is out. An event of no length at `from` would fail the first test on its end,
  // so it is let in by the second: 10:00 to 10:00 belongs to a window of 10:00 to 11:00.
  return t.start < to && (t.end > from || (t.end == t.start && t.start >= from));
}

class GraphEvents {
 public:
  explicit GraphEvents(ProviderStore& store) : store_(store), events_(store.ctx(), kProvider) {}
  EventStore& events() { return events_; }
  ProviderStore& store() { return store_; }
  // Calendars this account may read but not change (memory only).
  std::set<std::string> read_only;

  // An account that is not found has no calendars, so the lookups that follow find nothing and
  // answer 404.
  std::vector<std::string> calendars_of(const std::string& email) {
    std::vector<std::string> out;
    if (auto a = store_.account(kProvider, email)) {
      for (const auto& c : a->calendars) out.push_back(c.id);
    }
    return out;
  }

  // The occurrences and changed dates of a series whose times meet the window, in order.
  void series_items(const StoredEvent& master, Instant from, Instant to, const std::optional<OutZone>& out,
                    std::vector<Json>& items, std::vector<std::string>& ids) {
    auto s = series_of(master.body);
    // A series that cannot be read shows nothing instead of failing the whole listing.
    if (!s) return;
    std::map<std::string, StoredEvent> rows;
    for (auto& r : events_.occurrence_rows(master.calendar_id, master.id)) rows.emplace(r.id, std::move(r));
    // The ids the expansion produced up to the window's end, whether shown or not. The second loop
    // skips them, so a changed date is not listed twice.
    std::set<std::string> done;
    auto take = [&](const Json& e) {
      auto t = timing_of(e);
      // The test uses the item's present times, not its original start, so a changed date that was
      // moved out of the window drops out here.
      if (!t || !overlaps(*t, from, to)) return;
      ids.push_back(e["id"].get<std::string>());
      items.push_back(present(e, *t, out));
    };
    // Expansion runs from the start of the series to the window's end, not from the window's
    // start. A date that began before the window and reaches into it is found that way, and so is
    // an early date that was moved later into it.
    for (const auto& occ : expand(s->rule, s->first, s->timing.zone, to)) {
      const std::string id = occurrence_id(master.id, occ.start);
      done.insert(id);
      auto row = rows.find(id);
      if (row == rows.end()) {
        take(occurrence_json(master, *s, occ.start));
      } else if (!row->second.deleted) {
        // A row replaces the plain date. A deleted row takes neither branch, which is how a
        // cancelled date leaves a gap.
        take(row->second.body);
      }
    }
    // A date moved into the window from beyond its end. A changed date that the series no
    // longer has (its rule was changed since) is not shown.
    for (const auto& [id, row] : rows) {
      if (done.contains(id) || row.deleted) continue;
      auto original = parse_time_text(row.original_start);
      // Original starts up to `to` were within reach of the loop above. One that was not met there
      // is no longer a date of the series, so it is left out. Just rows from beyond the window's
      // end need the further check.
      if (!original || !original->instant || *original->instant <= to) continue;
      const auto starts = expand(s->rule, s->first, s->timing.zone, *original->instant);
      // Expanding up to the original start must end exactly on it, or the rule no longer has that
      // date. With a weekly rule changed from Monday to Tuesday, a row kept for a Monday fails
      // here and is not shown.
      if (!starts.empty() && starts.back().start == *original->instant) take(row.body);
    }
  }

  // What a top-level event (a single one or a series) shows in a window.
  void group_items(const StoredEvent& top, Instant from, Instant to, const std::optional<OutZone>& out,
                   std::vector<Json>& items, std::vector<std::string>& ids) {
    if (top.deleted) return;
    auto t = timing_of(top.body);
    if (!t) return;
    if (top.body.value("type", "") == "seriesMaster") {
      // When the flag is set the master is listed beside its dates, and without a window test, as
      // its own times may lie long before the window.
      if (top.list_master) {
        ids.push_back(top.id);
        items.push_back(present(top.body, *t, out));
      }
      series_items(top, from, to, out, items, ids);
    } else if (overlaps(*t, from, to)) {
      ids.push_back(top.id);
      items.push_back(present(top.body, *t, out));
    }
  }

  // An event by id as Graph finds it: a single event, a master, a changed or a plain
  // occurrence; none when gone.
  std::optional<Json> event_by_id(const std::vector<std::string>& calendars, const std::string& id,
                                  const std::optional<OutZone>& out) {
    if (auto e = events_.find_any(calendars, id)) {
      // Stops here for a deleted row. Going on to the id's own date would expand the series again
      // and bring a cancelled date back.
      if (e->deleted) return std::nullopt;
      if (!e->master_id.empty()) {
        auto master = events_.find(e->calendar_id, e->master_id);
        // A changed date has no life apart from its series: with the master gone, its row is not
        // served even if it is still there.
        if (!master || master->deleted) return std::nullopt;
      }
      auto t = timing_of(e->body);
      if (!t) return std::nullopt;
      return present(e->body, *t, out);
    }
    auto parts = split_occurrence_id(id);
    if (!parts) return std::nullopt;
    auto master = events_.find_any(calendars, parts->first);
    // The front part must name a live top-level event. A changed date cannot be the master of
    // another.
    if (!master || master->deleted || !master->master_id.empty()) return std::nullopt;
    auto s = series_of(master->body);
    if (!s) return std::nullopt;
    const auto starts = expand(s->rule, s->first, s->timing.zone, parts->second);
    // An id can be well formed and still name a date the series does not have. For a weekly Monday
    // series and an id on a Tuesday, the last start found is the Monday, so the answer is none.
    if (starts.empty() || starts.back().start != parts->second) return std::nullopt;
    Json e = occurrence_json(*master, *s, parts->second);
    auto t = timing_of(e);
    return present(e, *t, out);
  }

  Reply get_event(const std::string& email, const std::optional<std::string>& calendar, const std::string& id,
                  const QueryFn& query, const Prefs& prefs) {
    auto calendars = calendars_of(email);
    if (calendar) {
      // A calendar the account does not have is answered like a missing event. When the calendar
      // is given, the search is then narrowed to it, so an event in another calendar is not found
      // through this path.
      if (std::find(calendars.begin(), calendars.end(), *calendar) == calendars.end()) return not_found();
      calendars = {*calendar};
    }
    auto e = event_by_id(calendars, id, out_zone(prefs));
    if (!e) return not_found();
    Json body = prefs.text_body ? as_text_body(std::move(*e)) : std::move(*e);
    // The text conversion comes before $select, and the context is added after it, so the context
    // is present whatever fields were chosen.
    body = selected(body, query("$select"));
    body["@odata.context"] = store_.origin(kProvider) + "/v1.0/$metadata#users('" + email + "')/events/$entity";
    return with_prefs(Reply::json(200, body), prefs);
  }

  Reply get_instances(const std::string& email, const std::optional<std::string>& calendar, const std::string& id,
                      const QueryFn& query, const Prefs& prefs, const std::string& path) {
    auto calendars = calendars_of(email);
    if (calendar) {
      if (std::find(calendars.begin(), calendars.end(), *calendar) == calendars.end()) return not_found();
      calendars = {*calendar};
    }
    const auto from_text = query("startDateTime"), to_text = query("endDateTime");
    auto from = from_text ? parse_time_text(*from_text) : std::nullopt;
    auto to = to_text ? parse_time_text(*to_text) : std::nullopt;
    if (!from || !to) {
      return graph_error(400, "ErrorInvalidParameter",
                         "This request requires a time window specified by the query string parameters "
                         "StartDateTime and EndDateTime.");
    }
    auto master = events_.find_any(calendars, id);
    if (!master || master->deleted || !master->master_id.empty()) return not_found();
    if (master->body.value("type", "") != "seriesMaster") {
      return graph_error(400, "ErrorInvalidRequest", "The specified event is not a recurring series master.");
    }
    // A time without an offset is read as UTC here. The delta listing is stricter and refuses such
    // a window.
    const Instant f = from->instant.value_or(Instant{from->local.time_since_epoch()});
    const Instant t = to->instant.value_or(Instant{to->local.time_since_epoch()});
    std::vector<Json> items;
    std::vector<std::string> ids;
    series_items(*master, f, t, out_zone(prefs), items, ids);
    // The list is worked out anew for each page, and $skip is just a position in it. A write
    // between two pages can therefore shift what the next page holds, unlike the delta listing,
    // whose items are held.
    std::int64_t skip = 0;
    if (auto s = query("$skip")) skip = *s == "0" ? 0 : parse_count(*s, INT32_MAX).value_or(0);
    Json value = Json::array();
    const auto select = query("$select");
    for (std::size_t i = static_cast<std::size_t>(skip); i < items.size() && static_cast<std::int64_t>(value.size()) < prefs.page;
         ++i) {
      value.push_back(selected(prefs.text_body ? as_text_body(items[i]) : items[i], select));
    }
    Json out = {{"value", value}};
    // A link is given while items remain past this page. With 250 items and a page of 100, the
    // pages start at 0, 100 and 200, and the third has no link. The page size is not in the link,
    // so the client must send its Prefer header again.
    if (skip + prefs.page < static_cast<std::int64_t>(items.size())) {
      std::vector<std::pair<std::string, std::string>> q = {{"startDateTime", *from_text}, {"endDateTime", *to_text}};
      if (select) q.emplace_back("$select", *select);
      q.emplace_back("$skip", std::to_string(skip + prefs.page));
      out["@odata.nextLink"] = with_query(store_.origin(kProvider) + path, q);
    }
    return with_prefs(Reply::json(200, out), prefs);
  }

  Reply delta(const std::string& email, const std::string& calendar, const QueryFn& query, const Prefs& prefs) {
    auto calendars = calendars_of(email);
    if (std::find(calendars.begin(), calendars.end(), calendar) == calendars.end()) return not_found();
    const std::string base =
        store_.origin(kProvider) + "/v1.0/me/calendars/" + url_encode(calendar) + "/calendarView/delta";
    // A next link is handled before the other parameters are looked at, because the held listing
    // already has its items, its place and its final cursor. Zone and window stay as the first
    // request set them; page size and text of Preference-Applied come from the present request.
    if (auto skip = query("$skiptoken")) {
      auto held = events_.take(*skip, calendar);
      if (!held) return sync_state_gone();
      return page_of(std::move(*held), base, prefs);
    }
    const auto out = out_zone(prefs);
    EventStore::HeldListing p;
    p.calendar_id = calendar;
    if (auto token = query("$deltatoken")) {
      auto c = events_.cursor(*token);
      // A cursor is bound to the calendar it was made for, so a token used on another calendar's
      // address is refused like an expired one.
      if (!c || c->expired || c->calendar_id != calendar || !c->state.is_object()) return sync_state_gone();
      Json state = c->state;
      const Instant from{std::chrono::seconds(state["from"].get<std::int64_t>())};
      const Instant to{std::chrono::seconds(state["to"].get<std::int64_t>())};
      // For each top-level event, the ids it showed the client at the last sync. A change row
      // alone does not say what the client had seen, so removals are found by comparing with these
      // lists.
      Json& groups = state["groups"];
      std::vector<std::string> keys;
      std::set<std::string> seen_keys;
      for (const auto& row : events_.changed_since(calendar, c->seq)) {
        // A change to one date of a series is filed under its master, so the series is worked out
        // again once, however many of its rows changed.
        const std::string key = row.master_id.empty() ? row.id : row.master_id;
        if (seen_keys.insert(key).second) keys.push_back(key);
      }
      for (const auto& key : keys) {
        std::vector<std::string> ids;
        // A deleted or missing event leaves `ids` empty, and everything the client had from it is
        // then reported as removed.
        if (auto top = events_.find(calendar, key)) group_items(*top, from, to, out, p.items, ids);
        const std::set<std::string> now_ids(ids.begin(), ids.end());
        if (groups.contains(key)) {
          for (const auto& old : groups[key]) {
            // Suppose a series showed dates A and B and B was cancelled. The group now gives A
            // alone, so A is sent again and B goes out as "@removed". An event that was not shown
            // before and is not shown now adds nothing.
            if (!now_ids.contains(old.get<std::string>())) p.items.push_back(removed(old.get<std::string>()));
          }
        }
        // An empty group is dropped, so a later change to the same event does not report its ids
        // as removed a second time.
        if (ids.empty()) groups.erase(key);
        else groups[key] = ids;
      }
      // The new cursor keeps the old window together with the updated groups. It is made before
      // paging starts, so writes that happen while the client walks the pages fall after it and
      // come with the next delta.
      p.cursor = events_.put_cursor(calendar, events_.newest_seq(), state);
      return page_of(std::move(p), base, prefs);
    }
    const auto from_text = query("startDateTime"), to_text = query("endDateTime");
    auto from = from_text ? parse_time_text(*from_text) : std::nullopt;
    auto to = to_text ? parse_time_text(*to_text) : std::nullopt;
    // Both ends must carry an offset or Z, since the window is stored as plain seconds and reused
    // by every later delta link.
    if (!from || !to || !from->instant || !to->instant) {
      return graph_error(400, "ErrorInvalidParameter",
                         "This request requires a time window specified by the query string parameters "
                         "StartDateTime and EndDateTime.");
    }
    Json groups = Json::object();
    for (const auto& top : events_.events(calendar, false)) {
      std::vector<std::string> ids;
      group_items(top, *from->instant, *to->instant, out, p.items, ids);
      // Only events that show something are recorded. One that enters the window later has no
      // group yet and arrives as an ordinary item.
      if (!ids.empty()) groups[top.id] = ids;
    }
    // The state a delta link stands for: the window in seconds since the epoch and the ids shown.
    // The delta branch reads the same three keys back, so the two must change together.
    const Json state = {{"from", from->instant->time_since_epoch().count()},
                        {"to", to->instant->time_since_epoch().count()},
                        {"groups", groups}};
    p.cursor = events_.put_cursor(calendar, events_.newest_seq(), state);
    return page_of(std::move(p), base, prefs);
  }

  Reply batch(const std::string& email, const Json& body);

 private:
  static Json removed(const std::string& id) {
    return {{"@odata.type", "#microsoft.graph.event"}, {"id", id}, {"@removed", {{"reason", "deleted"}}}};
  }

  // Cuts one page from a listing. While items remain it puts the listing back with events_.hold
  // and gives a next link; on the last page, or when the listing is empty, it gives the delta link
  // for the cursor made at the start. A reply has one of the two links, not both.
  Reply page_of(EventStore::HeldListing p, const std::string& base, const Prefs& prefs) {
    Json value = Json::array();
    const std::size_t end = std::min(p.items.size(), p.at + static_cast<std::size_t>(prefs.page));
    // Items are moved out but their slots stay in the list, so `at` keeps counting from the same
    // beginning.
    for (std::size_t i = p.at; i < end; ++i) value.push_back(std::move(p.items[i]));
    Json out = {{"@odata.context", store_.origin(kProvider) + "/v1.0/$metadata#Collection(event)"}, {"value", value}};
    if (end < p.items.size()) {
      // The new place must be set before the listing is moved into the store, as `p` may not be
      // used after that.
      p.at = end;
      out["@odata.nextLink"] = base + "?$skiptoken=" + events_.hold(std::move(p));
    } else {
      out["@odata.deltaLink"] = base + "?$deltatoken=" + p.cursor;
    }
    return with_prefs(Reply::json(200, out), prefs);
  }

  ProviderStore& store_;
  EventStore events_;
};

// ---- $batch --------------------------------------------------------------------------------

// A sub-request's address, relative to the version root ("/me/events/{id}?$select=id").
struct SubTarget {
  // Decoded values. An id put back into an address must go through url_encode again, as batch does
  // for its next links.
  std::vector<std::string> segments;  // percent-decoded
  std::map<std::string, std::string> query;
};

std::optional<SubTarget> read_sub_url(std::string url, const std::string& origin) {
  // Accepts a full address on this server, a path with the version, or a bare path, and brings
  // them to one form with a leading slash. Removing five characters of "/v1.0/" leaves its last
  // slash in place.
  if (url.starts_with(origin)) url = url.substr(origin.size());
  if (url.starts_with("/v1.0/")) url = url.substr(5);
  if (!url.starts_with("/")) url = "/" + url;
  SubTarget t;
  const auto q = url.find('?');
  std::string path = url.substr(0, q);
  if (q != std::string::npos) {
    std::string_view rest = std::string_view(url).substr(q + 1);
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      const auto eq = pair.find('=');
      // Splitting comes before decoding, so an encoded "&" or "=" stays inside its value. A name
      // without "=" gets an empty value, and a repeated name keeps the last one.
      t.query[standin::percent_decode(pair.substr(0, eq))] =
          eq == std::string_view::npos ? std::string() : standin::percent_decode(pair.substr(eq + 1));
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
  }
  for (std::size_t from = 1; from <= path.size();) {
    auto slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    // Decoded after the split on slashes: "/me/events/a%2Fb" gives three segments, the last being
    // "a/b". A slash at the end adds an empty segment, which batch then fails to match by count.
    t.segments.push_back(standin::percent_decode(path.substr(from, slash - from)));
    from = slash + 1;
  }
  return t;
}

Reply GraphEvents::batch(const std::string& email, const Json& body) {
  auto list = body.find("requests");
  if (list == body.end() || !list->is_array() || list->empty()) {
    return graph_error(400, "BadRequest", "Invalid batch payload format.");
  }
  if (list->size() > kMostBatch) {
    return graph_error(400, "BadRequest", fmt::format("Number of batch request steps exceeds the maximum of {}.", kMostBatch));
  }
  // The payload is checked as a whole before any step runs. One malformed or repeated id refuses
  // the batch, while a step that fails later puts its error in its own entry and leaves the others
  // alone.
  std::set<std::string> ids;
  for (const auto& r : *list) {
    if (!r.is_object() || !r.contains("id") || !r["id"].is_string() || !r.contains("method") ||
        !r["method"].is_string() || !r.contains("url") || !r["url"].is_string()) {
      return graph_error(400, "BadRequest", "Each batch request step needs an id, a method and a url.");
    }
    if (!ids.insert(r["id"].get<std::string>()).second) {
      return graph_error(400, "BadRequest", "Batch request step ids must be unique.");
    }
  }
  Json responses = Json::array();
  for (const auto& r : *list) {
    // Preferences belong to the step, so one batch can ask for different zones or body types.
    // Those on the outer request are not passed down.
    std::vector<std::string> prefer;
    if (auto h = r.find("headers"); h != r.end() && h->is_object()) {
      for (const auto& [name, value] : h->items()) {
        if (value.is_string() && (name == "Prefer" || name == "prefer")) prefer.push_back(value.get<std::string>());
      }
    }
    const Prefs prefs = read_prefs(prefer);
    auto target = read_sub_url(r["url"].get<std::string>(), store_.origin(kProvider));
    Reply sub = graph_error(400, "BadRequest", "Invalid request URL.");
    if (r["method"] != "GET") {
      sub = graph_error(405, "Request_BadRequest", "Only GET steps are served here.");
    } else if (target) {
      const auto& s = target->segments;
      // The function holds references to this step's target, so it must be used within this turn
      // of the loop. get_event and get_instances use it before they return.
      QueryFn query = [&](std::string_view name) -> std::optional<std::string> {
        auto it = target->query.find(std::string(name));
        if (it == target->query.end()) return std::nullopt;
        return it->second;
      };
      if (s.size() == 3 && s[0] == "me" && s[1] == "events") {
        sub = get_event(email, std::nullopt, s[2], query, prefs);
      } else if (s.size() == 5 && s[0] == "me" && s[1] == "calendars" && s[3] == "events") {
        sub = get_event(email, s[2], s[4], query, prefs);
      } else if (s.size() == 4 && s[0] == "me" && s[1] == "events" && s[3] == "instances") {
        // The path given here is used to build the next link. It is made afresh from the decoded
        // id, so the link works as an ordinary request outside the batch.
        sub = get_instances(email, std::nullopt, s[2], query, prefs, "/v1.0/me/events/" + url_encode(s[2]) + "/instances");
      } else if (s.size() == 6 && s[0] == "me" && s[1] == "calendars" && s[3] == "events" && s[5] == "instances") {
        sub = get_instances(email, s[2], s[4], query, prefs,
                            "/v1.0/me/calendars/" + url_encode(s[2]) + "/events/" + url_encode(s[4]) + "/instances");
      } else {
        sub = graph_error(404, "BadRequest", "Resource not found for the segment.");
      }
    }
    Json headers = {{"Content-Type", "application/json"}};
    // Carries over headers such as Preference-Applied, which would otherwise be lost inside the
    // outer reply.
    for (const auto& [name, value] : sub.headers) headers[name] = value;
    responses.push_back({{"id", r["id"]},
                         {"status", sub.status},
                         {"headers", headers},
                         {"body", Json::parse(sub.body, nullptr, false)}});
  }
  return Reply::json(200, {{"responses", responses}});
}

// ---- the Microsoft event kind ---------------------------------------------------------------

std::string graph_stamp(std::int64_t ms) {
  // Cuts to whole seconds and writes seven zeros for the fraction: 1709474400123 becomes
  // "2024-03-03T14:00:00.0000000Z".
  return date::format("%Y-%m-%dT%H:%M:%S", date::floor<std::chrono::seconds>(std::chrono::sys_time<std::chrono::milliseconds>(
                                              std::chrono::milliseconds(ms)))) +
         ".0000000Z";
}

// Turns what a client sent, or a stored body merged with a PATCH, into the full stored form of a
// single event or a master. Bad input is thrown as InvalidBody, which create_event and patch_event
// turn into a 400. Changed dates of a series go through graph_change instead.
Json normalise_graph(const Json& event, const std::string& id, const std::string& etag, std::int64_t now_ms,
                     const std::optional<StoredEvent>& previous) {
  Json e = event;
  // These fields are derived or belong to the server. They are taken out first, so values sent by
  // a client, or left from the stored body in a PATCH, cannot survive; type, etag and preview are
  // worked out again below.
  for (const char* k : {"@odata.etag", "@odata.context", "type", "seriesMasterId", "originalStart", "bodyPreview"}) {
    e.erase(k);
  }
  if (e.contains("isAllDay") && !e["isAllDay"].is_boolean()) throw InvalidBody{"\"isAllDay\" must be true or false"};
  auto t = timing_of(e);
  if (!t) throw InvalidBody{"\"start\" and \"end\" need a \"dateTime\" and a known \"timeZone\""};
  if (t->end < t->start) throw InvalidBody{"\"end\" must not be before \"start\""};
  // All-day times are UTC midnights by now, so a remainder by 24 hours shows a time of day. The
  // end is the day after the last one: March 3 to March 4 is one day. Equal ends are refused here,
  // though a timed event may have no length.
  if (t->all_day && (t->start.time_since_epoch() % std::chrono::hours(24) != std::chrono::seconds(0) ||
                     t->end.time_since_epoch() % std::chrono::hours(24) != std::chrono::seconds(0) || t->end == t->start)) {
    throw InvalidBody{"an all-day event starts and ends at midnight, at least a day apart"};
  }
  // The stored times are the event's own wall times.
  e["start"] = side_json(*t, t->start, std::nullopt);
  // Both sides are now in the start's zone, so reading the stored body again gives the same
  // moments.
  e["end"] = side_json(*t, t->end, std::nullopt);
  const bool series = e.contains("recurrence") && !e["recurrence"].is_null();
  if (series) {
    // Parsed just to refuse a bad rule at the time of writing. Otherwise series_items would later
    // skip the series without a word.
    auto s = series_of(e);
    if (!s) throw InvalidBody{s.error()};
  } else {
    e["recurrence"] = nullptr;
  }
  e["type"] = series ? "seriesMaster" : "singleInstance";
  e["id"] = id;
  e["@odata.etag"] = etag;
  // Takes off the first three characters and the last one: an etag W/"abc" has seven, and
  // substr(3, 3) leaves abc.
  e["changeKey"] = etag.substr(3, etag.size() - 4);
  if (!e.contains("subject")) e["subject"] = "";
  if (!e.contains("body") || !e["body"].is_object()) e["body"] = {{"contentType", "text"}, {"content", ""}};
  e["bodyPreview"] = preview_of(e["body"]);
  if (!e.contains("showAs")) e["showAs"] = "busy";
  if (!e.contains("isAllDay")) e["isAllDay"] = false;
  if (!e.contains("isCancelled")) e["isCancelled"] = false;
  if (!e.contains("isOrganizer")) e["isOrganizer"] = true;
  if (!e.contains("attendees")) e["attendees"] = Json::array();
  if (!e.contains("responseStatus")) {
    // Depends on isOrganizer, which has been filled in just above, so the order of these defaults
    // matters.
    e["responseStatus"] = {{"response", e["isOrganizer"] == true ? "organizer" : "notResponded"},
                           {"time", "0001-01-01T00:00:00Z"}};
  }
  // The creation time is carried over from the earlier body on a PATCH, while the modified time
  // moves with every write.
  e["createdDateTime"] = previous ? previous->body.value("createdDateTime", graph_stamp(now_ms)) : graph_stamp(now_ms);
  e["lastModifiedDateTime"] = graph_stamp(now_ms);
  // Made from the id alone, so it stays the same through every later change of the event.
  e["iCalUId"] = "040000008200E00074C5B7101A82E008" + standin::sha256_hex(id).substr(0, 32);
  return e;
}

// Finds the date of a series that `original` names and gives its id and its start in UTC. A text
// with an offset or Z names a moment; a bare date is taken for all-day series alone, whose dates
// are UTC midnights. A date the rule does not have gives none.
std::optional<std::pair<std::string, std::string>> graph_occurrence(const Json& master, std::string_view original) {
  auto s = series_of(master);
  if (!s) return std::nullopt;
  std::optional<Instant> at;
  if (auto t = parse_time_text(original); t && t->instant) {
    at = *t->instant;
  } else if (auto d = parse_date_text(original); d && s->timing.all_day) {
    at = Instant{d->time_since_epoch()};
  }
  if (!at) return std::nullopt;
  const auto starts = expand(s->rule, s->first, s->timing.zone, *at);
  if (starts.empty() || starts.back().start != *at) return std::nullopt;
  return std::pair{occurrence_id(master.value("id", ""), *at), utc_text(*at)};
}

// Makes the body of a changed date. On the first change `base` is the master and the plain date is
// worked out from it; after that `base` is the date's own stored body, so earlier changes are kept
// and the new ones are laid over them.
Json graph_change(const Json& base, const Json& change, const std::string& id, const std::string& original,
                  const std::string& etag, std::int64_t now_ms) {
  Json e;
  if (base.value("type", "") == "seriesMaster") {
    auto s = series_of(base);
    auto t = parse_time_text(original);
    if (!s || !t || !t->instant) throw InvalidBody{"the series cannot be read"};
    StoredEvent m;
    m.id = base.value("id", "");
    m.body = base;
    e = occurrence_json(m, *s, *t->instant);
  } else {
    e = base;
  }
  for (const auto& [k, v] : change.items()) {
    // A date keeps its identity and its tie to the series: it cannot get a rule of its own or move
    // to another master.
    if (k == "id" || k == "recurrence" || k == "type" || k == "seriesMasterId") continue;
    e[k] = v;
  }
  auto t = timing_of(e);
  if (!t) throw InvalidBody{"\"start\" and \"end\" need a \"dateTime\" and a known \"timeZone\""};
  // Start and end are merged separately, so a change that sends just a later start can end up
  // after the old end and is refused here.
  if (t->end < t->start) throw InvalidBody{"\"end\" must not be before \"start\""};
  e["start"] = side_json(*t, t->start, std::nullopt);
  e["end"] = side_json(*t, t->end, std::nullopt);
  e["type"] = "exception";
  e["id"] = id;
  // The original start is kept apart from the present one. When a date moves from Monday to
  // Wednesday, its id and this field still name the Monday, which is how series_items matches the
  // row to the rule.
  e["originalStart"] = original;
  e["@odata.etag"] = etag;
  e["changeKey"] = etag.substr(3, etag.size() - 4);
  e["bodyPreview"] = preview_of(e.value("body", Json::object()));
  e["lastModifiedDateTime"] = graph_stamp(now_ms);
  return e;
}

Json graph_seed(std::int64_t i, bool recurring, std::int64_t now_ms) {
  // One an hour from sixty days back, half an hour long; a repeating one comes weekly, five times.
  const auto now = date::floor<std::chrono::hours>(Instant{std::chrono::seconds(now_ms / 1000)});
  // Event 0 lies sixty days back, event 1440 falls on the present hour, and higher numbers lie
  // ahead.
  const Instant start = now - std::chrono::hours(24 * 60) + std::chrono::hours(i);
  Json e = {{"subject", fmt::format("Seeded event {}", i)},
            {"body", {{"contentType", "html"}, {"content", fmt::format("<p>Seeded event <b>{}</b></p>", i)}}},
            {"start", {{"dateTime", wall_text(LocalTime{start.time_since_epoch()})}, {"timeZone", "UTC"}}},
            {"end", {{"dateTime", wall_text(LocalTime{(start + std::chrono::minutes(30)).time_since_epoch()})},
                     {"timeZone", "UTC"}}},
            {"showAs", i % 7 == 3 ? "free" : "busy"}};
  if (recurring) {
    static constexpr const char* kDays[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
    // The day in the rule is taken from the start itself, so the first of the five dates falls on
    // the event's own start.
    const date::weekday wd{date::floor<date::days>(start)};
    e["recurrence"] = {{"pattern", {{"type", "weekly"}, {"interval", 1}, {"daysOfWeek", {kDays[wd.c_encoding()]}}}},
                       {"range", {{"type", "numbered"},
                                  {"startDate", date_text(date::floor<date::days>(start))},
                                  {"numberOfOccurrences", 5}}}};
  }
  return e;
}

// ---- writes ----------------------------------------------------------------------------------

Reply read_only_refusal() {
  return graph_error(400, "ErrorInvalidRequest", "Cannot create, change or delete items in a read-only calendar.");
}

// Parses without throwing; text that is not JSON, or is not an object, leaves the handler through
// ReplyNow with a 400. The write handlers call this after their 404 and read-only checks, so those
// answers come first.
Json write_body(Request& req) {
  Json body = Json::parse(req.body(), nullptr, false);
  if (!body.is_object()) {
    throw standin::ReplyNow{graph_error(400, "BadRequest", "Empty Payload. JSON content expected.")};
  }
  return body;
}

// The reply to a write, in the event's own zone. It works on a copy, so the context line does not
// get into the stored body.
Json written(GraphEvents& g, Json e) {
  auto t = timing_of(e);
  if (!t) return e;
  e = present(std::move(e), *t, std::nullopt);
  e["@odata.context"] = g.store().origin(kProvider) + "/v1.0/$metadata#users('me')/events/$entity";
  return e;
}

Reply create_event(GraphEvents& g, const std::string& email, const std::string& calendar, Request& req,
                   std::int64_t now_ms) {
  auto calendars = g.calendars_of(email);
  if (std::find(calendars.begin(), calendars.end(), calendar) == calendars.end()) return not_found();
  if (g.read_only.contains(calendar)) return read_only_refusal();
  Json event = write_body(req);
  // The server picks the id, whatever the client sent.
  event.erase("id");
  const std::string id = EventStore::random_id(24);
  StoredEvent e;
  e.calendar_id = calendar;
  e.id = id;
  // The etag must be inside the body before the row is stored, so it is worked out from the number
  // the coming put is expected to take. Another write between this line and the put would leave
  // the two out of step.
  const std::int64_t seq = g.events().newest_seq() + 1;
  try {
    e.body = normalise_graph(event, id, EventStore::etag_of(seq), now_ms, std::nullopt);
  } catch (const InvalidBody& bad) {
    return graph_error(400, "ErrorInvalidRequest", bad.detail);
  }
  g.events().put(e);
  return Reply::json(201, written(g, e.body));
}

// The stored row a PATCH or DELETE names: a single event, a master, a changed occurrence,
// or (`occurrence` set) a plain occurrence that has no row yet.
struct WriteTarget {
  StoredEvent row;
  bool occurrence_only = false;  // no row yet: a date of the series as the expander gives it
  Json shown;                    // the event as it stands, for If-Match
};

std::variant<WriteTarget, Reply> write_target(GraphEvents& g, const std::string& email,
                                              const std::optional<std::string>& calendar, const std::string& id) {
  auto calendars = g.calendars_of(email);
  if (calendar) {
    if (std::find(calendars.begin(), calendars.end(), *calendar) == calendars.end()) return not_found();
    calendars = {*calendar};
  }
  // A deleted row is passed over here and falls through to the occurrence path, where it is looked
  // for again.
  if (auto e = g.events().find_any(calendars, id); e && !e->deleted) {
    if (!e->master_id.empty()) {
      auto master = g.events().find(e->calendar_id, e->master_id);
      if (!master || master->deleted) return not_found();
    }
    WriteTarget t;
    t.shown = e->body;
    t.row = std::move(*e);
    return t;
  }
  auto parts = split_occurrence_id(id);
  if (!parts) return not_found();
  auto master = g.events().find_any(calendars, parts->first);
  if (!master || master->deleted || !master->master_id.empty()) return not_found();
  auto s = series_of(master->body);
  if (!s) return not_found();
  const auto starts = expand(s->rule, s->first, s->timing.zone, parts->second);
  if (starts.empty() || starts.back().start != parts->second) return not_found();
  // The rule still has a cancelled date, so the expansion above finds it. Without this check a
  // PATCH on a cancelled date would bring it back.
  if (auto row = g.events().find(master->calendar_id, id); row && row->deleted) return not_found();
  WriteTarget t;
  t.occurrence_only = true;
  t.shown = occurrence_json(*master, *s, parts->second);
  t.row.calendar_id = master->calendar_id;
  t.row.id = id;
  t.row.master_id = master->id;
  t.row.original_start = utc_text(parts->second);
  // The row starts with the master's body, type "seriesMaster" included. That type tells
  // graph_change to work out the plain date first. What the client sees as the present event is in
  // `shown`.
  t.row.body = master->body;
  return t;
}

// The read-only check comes before If-Match. A missing If-Match lets the write through, and "*"
// matches whatever the etag is. The etag is compared as text, quotes and all.
std::optional<Reply> refuse_write(GraphEvents& g, const WriteTarget& t, Request& req) {
  if (g.read_only.contains(t.row.calendar_id)) return read_only_refusal();
  if (req.has_header("If-Match")) {
    const std::string want = req.header("If-Match");
    if (want != "*" && want != t.shown.value("@odata.etag", "")) {
      return graph_error(412, "ErrorIrresolvableConflict",
                         "The change key passed in the request does not match the current change key for the item.");
    }
  }
  return std::nullopt;
}

// A PATCH: on a master it changes the series for all its dates (changed dates take the
// fields that are not times); on a date of a series it makes or changes that date's row.
Reply patch_event(GraphEvents& g, const std::string& email, const std::optional<std::string>& calendar,
                  const std::string& id, Request& req, std::int64_t now_ms) {
  auto found = write_target(g, email, calendar, id);
  if (auto* r = std::get_if<Reply>(&found)) return *r;
  WriteTarget& t = std::get<WriteTarget>(found);
  if (auto refused = refuse_write(g, t, req)) return *refused;
  const Json change = write_body(req);
  const std::int64_t seq = g.events().newest_seq() + 1;
  StoredEvent e = t.row;
  try {
    // A row with a master is one date of a series, whether stored before or just made up by
    // write_target. The others are single events or masters and go through normalise_graph again,
    // so a merged body obeys the same rules as a new one.
    if (!e.master_id.empty()) {
      e.body = graph_change(t.row.body, change, e.id, e.original_start, EventStore::etag_of(seq), now_ms);
    } else {
      Json merged = t.row.body;
      for (const auto& [k, v] : change.items()) {
        if (k == "id" || k == "type" || k == "@odata.etag" || k == "changeKey") continue;
        merged[k] = v;
      }
      // The present row is passed as the earlier state, which keeps createdDateTime.
      e.body = normalise_graph(merged, e.id, EventStore::etag_of(seq), now_ms, t.row);
    }
  } catch (const InvalidBody& bad) {
    return graph_error(400, "ErrorInvalidRequest", bad.detail);
  }
  g.events().put(e);
  if (e.body.value("type", "") == "seriesMaster") {
    // Changed dates have full bodies of their own and do not read from the master, so a new
    // subject, for example, has to be copied into each live row.
    for (auto row : g.events().occurrence_rows(e.calendar_id, e.id)) {
      if (row.deleted) continue;
      for (const auto& [k, v] : change.items()) {
        // Times and rule stay with the master, so a date that was moved keeps its place. If a new
        // rule no longer has the date, series_items leaves the row out.
        if (k == "start" || k == "end" || k == "recurrence" || k == "id" || k == "type" || k == "isAllDay") continue;
        row.body[k] = v;
      }
      g.events().put(row);
    }
  }
  return Reply::json(200, written(g, e.body));
}

// A DELETE: a master goes with all its dates; a date of a series is cancelled.
Reply delete_event(GraphEvents& g, const std::string& email, const std::optional<std::string>& calendar,
                   const std::string& id, Request& req) {
  auto found = write_target(g, email, calendar, id);
  if (auto* r = std::get_if<Reply>(&found)) return *r;
  WriteTarget& t = std::get<WriteTarget>(found);
  if (auto refused = refuse_write(g, t, req)) return *refused;
  StoredEvent e = t.row;
  // Deleting marks the row and keeps it, so a later delta can still learn of the change and report
  // the removal. For a plain date this stores its first row, whose mark makes series_items leave
  // the gap.
  e.deleted = true;
  g.events().put(e);
  // An empty master_id means a single event or a master. The rows of a master are marked too, and
  // a single event has none to mark.
  if (e.master_id.empty()) {
    for (auto row : g.events().occurrence_rows(e.calendar_id, e.id)) {
      if (row.deleted) continue;
      row.deleted = true;
      g.events().put(row);
    }
  }
  return Reply::empty(204);
}

}  // namespace

void register_microsoft_events(ProviderStore& store) {
  ServerContext& ctx = store.ctx();
  // One GraphEvents serves all the routes below, so the read-only set and the held listings are
  // shared between requests. The handlers capture the bare pointer, and ctx.keep holds the object
  // for them.
  auto graph = std::make_shared<GraphEvents>(store);
  ctx.keep(graph);
  GraphEvents* g = graph.get();

  // Gives the account's email, or none, in which case the handler answers 401 before it looks at
  // anything else.
  auto authed = [&store](Request& req) -> std::optional<std::string> {
    return store.bearer_account(kProvider, req.header("Authorization"));
  };
  auto query_of = [](Request& req) -> QueryFn {
    // The function refers to the request it was made for and must not be kept after the handler
    // returns.
    return [&req](std::string_view name) { return req.query(name); };
  };

  ctx.route(kProvider, "GET /v1.0/me/calendars/{cal}/calendarView/delta", [=](Request& req) {
    auto email = authed(req);
    if (!email) return unauthenticated();
    return g->delta(*email, req.params.at("cal"), query_of(req), read_prefs(prefer_headers(req)));
  });
  ctx.route(kProvider, "GET /v1.0/me/events/{id}", [=](Request& req) {
    auto email = authed(req);
    if (!email) return unauthenticated();
    return g->get_event(*email, std::nullopt, req.params.at("id"), query_of(req), read_prefs(prefer_headers(req)));
  });
  ctx.route(kProvider, "GET /v1.0/me/calendars/{cal}/events/{id}", [=](Request& req) {
    auto email = authed(req);
    if (!email) return unauthenticated();
    return g->get_event(*email, req.params.at("cal"), req.params.at("id"), query_of(req),
                        read_prefs(prefer_headers(req)));
  });
  ctx.route(kProvider, "GET /v1.0/me/events/{id}/instances", [=](Request& req) {
    auto email = authed(req);
    if (!email) return unauthenticated();
    const auto& id = req.params.at("id");
    return g->get_instances(*email, std::nullopt, id, query_of(req), read_prefs(prefer_headers(req)),
                            "/v1.0/me/events/" + url_encode(id) + "/instances");
  });
  ctx.route(kProvider, "GET /v1.0/me/calendars/{cal}/events/{id}/instances", [=](Request& req) {
    auto email = authed(req);
    if (!email) return unauthenticated();
    const auto &cal = req.params.at("cal"), &id = req.params.at("id");
    return g->get_instances(*email, cal, id, query_of(req), read_prefs(prefer_headers(req)),
                            "/v1.0/me/calendars/" + url_encode(cal) + "/events/" + url_encode(id) + "/instances");
  });
  ctx.route(kProvider, "POST /v1.0/$batch", [=](Request& req) {
    auto email = authed(req);
    if (!email) return unauthenticated();
    const Json body = Json::parse(req.body(), nullptr, false);
    if (!body.is_object()) return graph_error(400, "BadRequest", "Invalid batch payload format.");
    return g->batch(*email, body);
  });

  auto now = [&ctx] { return ctx.now_ms(); };
  ctx.route(kProvider, "POST /v1.0/me/events", [=, &store](Request& req) {
    auto email = authed(req);
    if (!email) return unauthenticated();
    auto account = store.account(kProvider, *email);
    std::string primary;
    for (const auto& c : account ? account->calendars : std::vector<Calendar>{}) {
      if (c.primary) primary = c.id;
      // Takes the first calendar as a fallback, and a calendar marked primary replaces it wherever
      // it stands in the list. With no calendars at all the id stays empty and create_event
      // answers 404.
      if (primary.empty() && !c.primary) primary = c.id;
    }
    return create_event(*g, *email, primary, req, now());
  });
  ctx.route(kProvider, "POST /v1.0/me/calendars/{cal}/events", [=](Request& req) {
    auto email = authed(req);
    if (!email) return unauthenticated();
    return create_event(*g, *email, req.params.at("cal"), req, now());
  });
  ctx.route(kProvider, "PATCH /v1.0/me/events/{id}", [=](Request& req) {
    auto email = authed(req);
    if (!email) return unauthenticated();
    return patch_event(*g, *email, std::nullopt, req.params.at("id"), req, now());
  });
  ctx.route(kProvider, "PATCH /v1.0/me/calendars/{cal}/events/{id}", [=](Request& req) {
    auto email = authed(req);
    if (!email) return unauthenticated();
    return patch_event(*g, *email, req.params.at("cal"), req.params.at("id"), req, now());
  });
  ctx.route(kProvider, "DELETE /v1.0/me/events/{id}", [=](Request& req) {
    auto email = authed(req);
    if (!email) return unauthenticated();
    return delete_event(*g, *email, std::nullopt, req.params.at("id"), req);
  });
  ctx.route(kProvider, "DELETE /v1.0/me/calendars/{cal}/events/{id}", [=](Request& req) {
    auto email = authed(req);
    if (!email) return unauthenticated();
    return delete_event(*g, *email, req.params.at("cal"), req.params.at("id"), req);
  });

  // {readOnly?: bool}: the account may no longer change the calendar (true when left out).
  ctx.control("POST /control/microsoft/calendars/{cal}/read-only", [g](Request& req) {
    const Json body = req.object();
    const bool on = !body.contains("readOnly") || standin::need_bool(body, "readOnly");
    if (on) g->read_only.insert(req.params.at("cal"));
    else g->read_only.erase(req.params.at("cal"));
    return Reply::json(200, {{"ok", true}});
  });
  // {attendees: [...]} and {self: bool}: the guest list and the organiser as another
  // client leaves them.
  auto control_change = [g](Request& req, const std::function<void(Json&)>& change) {
    // Looks for a stored row, so a plain date of a series, which has none, gives 404 here. The
    // calendar's read-only mark is not consulted, since the change stands for one made by somebody
    // else.
    auto e = g->events().find(req.params.at("cal"), req.params.at("id"));
    if (!e || e->deleted) return Reply::error(404, "no_such_event");
    change(e->body);
    // The change gets a new etag and a new row number like a client's write, so it shows in the
    // next delta and an If-Match with the old etag is refused. The body does not go through
    // normalise_graph, and lastModifiedDateTime stays as it was.
    const std::int64_t seq = g->events().newest_seq() + 1;
    e->body["@odata.etag"] = EventStore::etag_of(seq);
    e->body["changeKey"] = EventStore::etag_of(seq).substr(3, EventStore::etag_of(seq).size() - 4);
    g->events().put(*e);
    return Reply::json(200, {{"event", e->body}});
  };
  ctx.control("POST /control/microsoft/events/{cal}/{id}/guests", [control_change](Request& req) {
    const Json body = req.object();
    auto a = body.find("attendees");
    if (a == body.end() || !a->is_array()) throw InvalidBody{"\"attendees\" must be an array"};
    const Json attendees = *a;
    return control_change(req, [&](Json& e) { e["attendees"] = attendees; });
  });
  ctx.control("POST /control/microsoft/events/{cal}/{id}/organizer", [control_change](Request& req) {
    const bool self = standin::need_bool(req.object(), "self");
    return control_change(req, [&](Json& e) {
      e["isOrganizer"] = self;
      if (!self) e["organizer"] = {{"emailAddress", {{"name", "Someone"}, {"address", "someone@example.com"}}}};
      else e.erase("organizer");
    });
  });

  // Hands the calendar control the four functions that know the Graph form of an event: making a
  // stored body, finding a date of a series, changing one, and seeding. Changes to their arguments
  // or results have to suit EventKind.
  register_calendar_control(store, g->events(),
                            EventKind{normalise_graph, graph_occurrence, graph_change, graph_seed});
}

}  // namespace zv::providers
