/*
 * Turns calendar_entries rows into CalendarEntry values and those into JSON for the front end.
 * Callers run a query that selects ENTRY_COLUMNS; collect_entries or load_entry steps it and
 * passes the rows to read_calendar_entry, which picks columns by position and brings the days and
 * instants of all-day entries into line. Time columns go through a lenient parser, while required
 * texts and integers are read strictly and fail the row. Of the two, load_entry alone adds the
 * tags; collect_entries leaves tag_ids empty. The remaining functions send change events and
 * answer small questions about an entry.
 */
#include "calendar/entry.h"

#include "calendar/all_day.h"

#include <date/date.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/log.h"
#include "store/row.h"
#include "store/workspaces.h"

namespace zv::calendar {

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Rounds to a whole number and clamps to the 64-bit range, because casting a double outside that
// range is undefined. kMax itself has no exact double, so the test is against 2^63 with >=: 1e19
// gives kMax, -2.5 gives -3, and NaN gives 0.
std::int64_t round_clamped(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  if (r >= 9.2233720368547758e18) return kMax;
  if (r <= -9.2233720368547758e18) return kMin;
  return static_cast<std::int64_t>(r);
}

std::string_view trim(std::string_view s) {
  const auto ws = " \t\r\n\f\v";
  const auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// Reads exactly n decimal digits from position at, checking the length itself; out is meaningful
// only when it returns true. For "2024-03", at 5 and n 2 give 3.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "YYYY-MM-DD?HH:MM:SS" at the start; sep is the set of accepted separators.
std::optional<std::int64_t> date_time_prefix(std::string_view s, std::string_view seps, std::size_t& used) {
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || seps.find(s[10]) == std::string_view::npos || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                                 date::day{static_cast<unsigned>(d)}};
  // Second 60 is let through as a leap second and counts on into the next minute: 23:59:60 equals
  // the following midnight. ymd.ok() refuses days such as 30 February.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  used = 19;
  return std::chrono::duration_cast<std::chrono::seconds>(date::sys_days{ymd}.time_since_epoch()).count() +
         h * 3600 + mi * 60 + se;
}

// Tries the forms in turn: integer, floating-point number, then a date with time. An integer too
// large for 64 bits falls to the second form and is clamped, so "9223372036854775808" gives kMax,
// and "1e3" gives 1000. A blank text gives none.
std::optional<std::int64_t> parse_time_text(std::string_view raw) {
  const auto s = trim(raw);
  if (s.empty()) return std::nullopt;
  {  // an integer, with an optional sign
    std::string_view body = s;
    if (body.front() == '+') body.remove_prefix(1);
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ec == std::errc() && p == body.data() + body.size() && !body.empty() && body.front() != '+') return v;
  }
  {  // a floating-point number
    std::string text(s);
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() + text.size() && end != text.c_str()) {
      if (std::isinf(v)) return v > 0 ? kMax : kMin;
      return round_clamped(v);
    }
  }
  std::size_t used = 0;
  // Without a zone, only the form with a space and nothing after the seconds is taken, as UTC.
  // "2024-03-12T10:00:00" goes on to the code below, which wants Z or an offset, and ends as none.
  if (auto t = date_time_prefix(s, " ", used); t && used == s.size()) return t;
  auto base = date_time_prefix(s, "Tt ", used);
  if (!base) return std::nullopt;
  std::size_t at = used;
  if (at < s.size() && s[at] == '.') {
    ++at;
    const auto start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return std::nullopt;
  }
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z') && at + 1 == s.size()) return *base;
  int oh, om;
  if (at + 6 == s.size() && (s[at] == '+' || s[at] == '-') && digits(s, at + 1, 2, oh) && s[at + 3] == ':' &&
      digits(s, at + 4, 2, om) && oh < 24 && om < 60) {
    // An offset ahead of UTC is subtracted: 10:00:00+02:00 is 7200 seconds less, 08:00:00 UTC.
    const std::int64_t offset = (oh * 3600 + om * 60) * (s[at] == '+' ? 1 : -1);
    return *base - offset;
  }
  return std::nullopt;
}

// SQLite leaves the result of reading a column outside the row undefined, so the index is checked
// first and becomes an ordinary error.
Result<void> in_row(const store::Stmt& row, int col) {
  if (col < 0 || col >= row.column_count()) return fail("column index {} out of range", col);
  return {};
}

Json opt(const OptText& v) { return v ? Json(*v) : Json(nullptr); }
Json opt(const OptInt& v) { return v ? Json(*v) : Json(nullptr); }
Json opt(const std::optional<std::vector<std::string>>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Result<std::string> col_text(const store::Stmt& row, int col) { return store::column<std::string>(row, col); }
Result<OptText> col_opt_text(const store::Stmt& row, int col) { return store::column<OptText>(row, col); }
Result<std::int64_t> col_int(const store::Stmt& row, int col) { return store::column<std::int64_t>(row, col); }
Result<OptInt> col_opt_int(const store::Stmt& row, int col) {
  ZV_CHECK(in_row(row, col));
  return store::column<OptInt>(row, col);
}

Result<OptInt> read_unix_column(const store::Stmt& row, int col) {
  ZV_CHECK(in_row(row, col));
  switch (store::stored_as(row, col)) {
    case store::Stored::Integer: return OptInt(row.int64(col));
    case store::Stored::Real: {
      const double v = row.real(col);
      if (!std::isfinite(v)) return OptInt();
      return OptInt(round_clamped(v));
    }
    case store::Stored::Text: return OptInt(parse_time_text(row.text(col)));
    default: return OptInt();
  }
}

// The parser is told not to throw and gives a discarded value for malformed text. One element that
// is not a string refuses the whole list, so ["a", 1] gives none, whereas [] gives an empty list.
std::optional<std::vector<std::string>> parse_string_list(std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : j) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The numbers are positions in ENTRY_COLUMNS, so the two must change together; a column inserted
// in the middle of that list shifts all the later ones. The first ZV_TRY that fails gives up the
// row, while an unreadable time only leaves its field empty.
Result<CalendarEntry> read_calendar_entry(const store::Stmt& row) {
  CalendarEntry e;
  auto flag = [&](int col) -> Result<bool> { return ZV_TRY(col_int(row, col)) != 0; };
  e.id = ZV_TRY(col_text(row, 0));
  e.workspace_id = ZV_TRY(col_opt_text(row, 1));
  e.type = ZV_TRY(col_text(row, 2));
  e.title = ZV_TRY(col_text(row, 3));
  e.notes = ZV_TRY(col_opt_text(row, 4));
  e.category_id = ZV_TRY(col_opt_text(row, 5));
  e.project_id = ZV_TRY(col_opt_text(row, 6));
  e.status_id = ZV_TRY(col_opt_text(row, 7));
  e.assignee_user_id = ZV_TRY(col_opt_text(row, 8));
  e.start_unix = ZV_TRY(read_unix_column(row, 9));
  e.end_unix = ZV_TRY(read_unix_column(row, 10));
  e.all_day = ZV_TRY(flag(11));
  e.estimate_minutes = ZV_TRY(col_opt_int(row, 12));
  e.planned_date = ZV_TRY(col_opt_text(row, 13));
  e.due_unix = ZV_TRY(read_unix_column(row, 14));
  e.remind_offset_minutes = ZV_TRY(col_opt_int(row, 15));
  e.completed_at = ZV_TRY(read_unix_column(row, 16));
  ZV_CHECK(in_row(row, 17));
  e.sort_order = ZV_TRY(store::column<double>(row, 17));
  e.tz = ZV_TRY(col_opt_text(row, 18));
  e.recurrence_rule = ZV_TRY(col_opt_text(row, 19));
  e.priority = ZV_TRY(col_int(row, 20));
  e.first_planned_date = ZV_TRY(col_opt_text(row, 21));
  e.defer_count = ZV_TRY(col_int(row, 22));
  e.is_milestone = ZV_TRY(flag(23));
  e.away = ZV_TRY(flag(24));
  e.colour = ZV_TRY(col_opt_text(row, 25));
  e.created_by = ZV_TRY(col_opt_text(row, 26));
  if (auto a = ZV_TRY(col_opt_text(row, 27))) e.attendees = parse_string_list(*a);
  e.deal_id = ZV_TRY(col_opt_text(row, 28));
  if (auto a = ZV_TRY(col_opt_text(row, 29))) e.attendee_emails = parse_string_list(*a);
  e.started_at_unix = ZV_TRY(read_unix_column(row, 30));
  e.buffer_before_minutes = ZV_TRY(col_opt_int(row, 31));
  e.buffer_after_minutes = ZV_TRY(col_opt_int(row, 32));
  e.today_bite_minutes = ZV_TRY(col_opt_int(row, 33));
  e.done_minutes = ZV_TRY(col_opt_int(row, 34));
  e.attachments = ZV_TRY(col_opt_text(row, 35));
  e.external_origin = ZV_TRY(col_opt_text(row, 36));
  e.external_provider = ZV_TRY(col_opt_text(row, 37));
  // A read error in this column or the next leaves the field unset instead of failing the row.
  // NULL stays unset too, which is different from a stored 0, meaning false.
  if (auto o = col_opt_int(row, 38); o && *o) e.is_organizer = **o != 0;
  if (auto s = col_opt_text(row, 39); s) e.series_master = *s;
  e.start_date = ZV_TRY(col_opt_text(row, 40));
  e.end_date = ZV_TRY(col_opt_text(row, 41));
  if (e.all_day) {
    // Its days by the rule: a row without its dates yet (pulled from an older peer), or with
    // dates its instants left behind, reads as its instants name them; the next opening
    // stores the missing ones.
    if (auto dates = all_day_days(e.start_unix, e.end_unix, e.start_date, e.end_date)) {
      e.start_date = dates->start;
      e.end_date = dates->end;
    }
    // Comes after the dates are settled, since it is handed them together with the instants; it
    // runs even when all_day_days gave nothing.
    place_all_day(true, e.start_date, e.end_date, e.start_unix, e.end_unix);
  }
  return e;
}

std::vector<CalendarEntry> collect_entries(store::Stmt& stmt) {
  std::vector<CalendarEntry> out;
  for (;;) {
    auto more = stmt.step();
    // A failed step ends the list, and the rows read so far are returned. A row that steps but
    // cannot be read is passed over below and the loop goes on.
    if (!more) {
      log_line("calendar row skipped: " + more.error().message);
      break;
    }
    if (!*more) break;
    auto e = read_calendar_entry(stmt);
    if (!e) {
      log_line("calendar row skipped: " + e.error().message);
      continue;
    }
    out.push_back(std::move(*e));
  }
  return out;
}

std::vector<std::string> entry_tag_ids(store::Db& db, std::string_view entry_id) {
  auto stmt = db.prepare_cached("SELECT tag_id FROM entry_tags WHERE entry_id = ?1");
  if (!stmt || !stmt->bind(1, entry_id)) return {};
  std::vector<std::string> out;
  for (;;) {
    auto more = stmt->step();
    // Ids already read are dropped on a failure, so a partial list is never returned as if it were
    // whole.
    if (!more) return {};
    if (!*more) break;
    auto t = col_text(*stmt, 0);
    if (!t) return {};
    out.push_back(std::move(*t));
  }
  return out;
}

Result<CalendarEntry> load_entry(store::Db& db, std::string_view id) {
  auto stmt = ZV_TRY(db.prepare_cached(fmt::format("SELECT {} FROM calendar_entries WHERE id = ?1", ENTRY_COLUMNS)));
  ZV_CHECK(stmt.bind(1, id));
  if (!ZV_TRY(stmt.step())) return fail(store::kNoRowsText);
  auto e = ZV_TRY(read_calendar_entry(stmt));
  e.tag_ids = entry_tag_ids(db, e.id);
  return e;
}

Json entry_json(const CalendarEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["workspaceId"] = opt(e.workspace_id);
  j["type"] = e.type;
  j["title"] = e.title;
  j["notes"] = opt(e.notes);
  j["categoryId"] = opt(e.category_id);
  j["projectId"] = opt(e.project_id);
  j["statusId"] = opt(e.status_id);
  j["assigneeUserId"] = opt(e.assignee_user_id);
  j["startUnix"] = opt(e.start_unix);
  j["endUnix"] = opt(e.end_unix);
  j["allDay"] = e.all_day;
  // Dates go out only for all-day entries; a timed entry sends null even if its row holds dates.
  j["startDate"] = e.all_day ? opt(e.start_date) : Json();
  j["endDate"] = e.all_day ? opt(e.end_date) : Json();
  j["away"] = e.away;
  j["bufferBeforeMinutes"] = opt(e.buffer_before_minutes);
  j["bufferAfterMinutes"] = opt(e.buffer_after_minutes);
  j["todayBiteMinutes"] = opt(e.today_bite_minutes);
  j["doneMinutes"] = opt(e.done_minutes);
  j["attachments"] = opt(e.attachments);
  j["colour"] = opt(e.colour);
  j["createdBy"] = opt(e.created_by);
  j["attendees"] = opt(e.attendees);
  j["dealId"] = opt(e.deal_id);
  j["attendeeEmails"] = opt(e.attendee_emails);
  j["estimateMinutes"] = opt(e.estimate_minutes);
  j["plannedDate"] = opt(e.planned_date);
  j["dueUnix"] = opt(e.due_unix);
  j["remindOffsetMinutes"] = opt(e.remind_offset_minutes);
  j["completedAt"] = opt(e.completed_at);
  j["startedAtUnix"] = opt(e.started_at_unix);
  j["sortOrder"] = e.sort_order;
  j["tz"] = opt(e.tz);
  j["recurrenceRule"] = opt(e.recurrence_rule);
  j["priority"] = e.priority;
  j["firstPlannedDate"] = opt(e.first_planned_date);
  j["deferCount"] = e.defer_count;
  j["isMilestone"] = e.is_milestone;
  j["masterId"] = opt(e.master_id);
  j["occurrenceUnix"] = opt(e.occurrence_unix);
  j["tagIds"] = e.tag_ids;  // an array even when empty
  if (e.tag_ids.empty()) j["tagIds"] = Json::array();
  j["externalOrigin"] = opt(e.external_origin);
  j["externalProvider"] = opt(e.external_provider);
  // Written out by hand, since opt has no overload for an optional bool; unset goes out as null,
  // distinct from false.
  j["isOrganizer"] = e.is_organizer ? Json(*e.is_organizer) : Json(nullptr);
  j["seriesMaster"] = opt(e.series_master);
  return j;
}

Json entries_json(const std::vector<CalendarEntry>& entries) {
  // Starting from an array makes an empty input [] instead of null.
  Json out = Json::array();
  for (const auto& e : entries) out.push_back(entry_json(e));
  return out;
}

Json entry_brief_json(const EntryBrief& b) {
  return Json{{"id", b.id},          {"title", b.title},
              {"startUnix", opt(b.start_unix)}, {"allDay", b.all_day},
              {"away", b.away},      {"workspaceId", opt(b.workspace_id)},
              {"createdBy", opt(b.created_by)}};
}

Json due_count_json(const DueCountRow& row) { return Json{{"workspaceId", opt(row.workspace_id)}, {"count", row.count}}; }

void emit_calendar_changed_event(commands::AppHandle& app, const OptText& workspace_id) {
  // Neither event has a payload: a listener learns that something changed, not what.
  app.emit("calendar-changed", nullptr);
  if (workspace_id) app.emit("calendar-changed-" + *workspace_id, nullptr);
}

OptText entry_workspace_id(store::Db& db, std::string_view entry_id) {
  auto v = db.query_value<std::string>("SELECT workspace_id FROM calendar_entries WHERE id = ?1", entry_id);
  return v ? *v : OptText();
}

// The row must have an external_id. A NULL external_origin counts as 'provider' and is enough;
// with another origin the entry counts only if attendee_emails holds something other than the text
// '[]'. No row and a failed query both give false, so a caller cannot tell them from an entry made
// here.
bool is_imported_event(store::Db& db, std::string_view entry_id) {
  auto v = db.query_value<std::int64_t>(
      "SELECT 1 FROM calendar_entries WHERE id = ?1 AND external_id IS NOT NULL AND"
      " (COALESCE(external_origin, 'provider') = 'provider' OR"
      " (attendee_emails IS NOT NULL AND attendee_emails <> '[]'))",
      entry_id);
  return v && *v;
}

}  // namespace zv::calendar
