#include "timetrack/time_entries.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "core/encode.h"
#include "core/log.h"
#include "store/transaction.h"
#include "sync/session.h"
#include "timetrack/categories.h"
#include "timetrack/journal.h"
#include "timetrack/text.h"
#include "timetrack/timer.h"
#include "timetrack/timer_services.h"

namespace zv::timetrack {

namespace {

std::optional<std::string> signed_in(TimerState& s) { return s.env.account ? s.env.account() : std::nullopt; }

bool manages_workspace(commands::AppHandle& app, const std::string& workspace_id) {
  auto* cache = app.states().try_get<sync::MembershipCache>();
  if (!cache) return false;
  const auto role = sync::cached_workspace_role(*cache, workspace_id);
  return role == "owner" || role == "admin";
}

// The entry's person: its own account, else whoever is signed in (none when nobody is).
std::optional<std::string> person_of(const TimeSegment& e, const std::optional<std::string>& me) {
  return e.account ? e.account : me;
}

std::string trimmed(const std::string& text) { return std::string(trim_white_space(text)); }

}  // namespace

Result<std::string> timer_add_entry(commands::AppHandle& app, const std::string& workspace_id,
                                    const std::string& category_id, std::int64_t started_at_unix,
                                    std::int64_t duration_seconds, const std::optional<std::string>& note,
                                    const std::optional<std::string>& account,
                                    const std::optional<std::string>& project_id) {
  auto& s = timer_state(app);
  // Time logged in another member's name goes to the whole team as theirs.
  if (account && *account != signed_in(s) && !manages_workspace(app, workspace_id)) return fail(kLogForSomeoneElse);
  auto m = lock_timer(s);
  auto id = ZV_TRY(insert_manual_segment(m->journal, workspace_id, category_id, started_at_unix, duration_seconds, note,
                                         account, project_id));
  emit_time_today(app, s, *m, workspace_id);
  return id;
}

Result<void> timer_update_entry(commands::AppHandle& app, const std::string& workspace_id, const std::string& id,
                                const std::string& category_id, std::int64_t started_at_unix,
                                std::int64_t duration_seconds, const std::optional<std::string>& note,
                                const std::optional<std::string>& project_id) {
  auto& s = timer_state(app);
  auto m = lock_timer(s);
  ZV_CHECK(update_segment(m->journal, id, category_id, started_at_unix, duration_seconds, note, project_id));
  if (m->current_segment && m->current_segment->id == id) {
    restart_live_clock(m->journal, *m->current_segment, duration_seconds);
    m->current_start_unix = started_at_unix;
  }
  emit_time_today(app, s, *m, workspace_id);
  return {};
}

Result<std::string> timer_merge_entries(commands::AppHandle& app, const std::string& workspace_id,
                                        const std::vector<std::string>& given) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto& id : given)
    if (seen.insert(id).second) ids.push_back(id);
  if (ids.size() < 2) return fail("Pick at least two entries to merge.");
  auto& s = timer_state(app);
  const auto me = signed_in(s);
  auto m = lock_timer(s);
  std::vector<TimeSegment> entries;
  for (const auto& id : ids) {
    auto found = ZV_TRY(read_segment(m->journal, id));
    if (!found) return fail("One of those entries no longer exists.");
    entries.push_back(std::move(*found));
  }
  const auto any = [&](auto pred) { return std::any_of(entries.begin(), entries.end(), pred); };
  const TimeSegment& first = entries.front();
  if (any([](const TimeSegment& e) { return !e.closed; })) return fail("One of those entries is still running.");
  if (any([](const TimeSegment& e) { return e.invoice_id.has_value(); }))
    return fail("One of those entries is already on an invoice.");
  if (any([&](const TimeSegment& e) { return e.workspace_id != workspace_id; }))
    return fail("Those entries belong to different Workspaces.");
  if (any([&](const TimeSegment& e) { return e.category_id != first.category_id; }))
    return fail("Those entries have different categories.");
  if (any([&](const TimeSegment& e) { return person_of(e, me) != person_of(first, me); }))
    return fail("Those entries were logged by different people.");
  if (any([&](const TimeSegment& e) { return e.project_id != first.project_id; }))
    return fail("Those entries are on different projects.");

  const TimeSegment* keep = &first;
  std::int64_t total = 0;
  std::vector<std::string> notes;
  for (const auto& e : entries) {
    if (e.started_at_unix < keep->started_at_unix) keep = &e;
    if (__builtin_add_overflow(total, e.duration_seconds, &total)) return fail("Those entries are too long to merge.");
    if (!e.note) continue;
    std::string note = trimmed(*e.note);
    if (!note.empty() && std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
  }
  std::optional<std::string> joined;
  for (const auto& n : notes) joined = joined ? *joined + " \u00b7 " + n : n;
  std::vector<std::string> gone;
  for (const auto& e : entries)
    if (e.id != keep->id) gone.push_back(e.id);
  // Together: a merge cut short would count the remaining entry's new total and the
  // entries it absorbed twice.
  ZV_CHECK(store::in_transaction(m->journal.db, [&]() -> Result<void> {
    ZV_CHECK(update_segment(m->journal, keep->id, keep->category_id, keep->started_at_unix, total, joined,
                            keep->project_id));
    return delete_segment_with_tombstone(m->journal, gone);
  }));
  emit_time_today(app, s, *m, workspace_id);
  logf("timesheet: merged {} entries into one ({} s)", ids.size(), total);
  return keep->id;
}

Result<void> timer_delete_entries(commands::AppHandle& app, const std::string& workspace_id,
                                  const std::vector<std::string>& ids) {
  auto& s = timer_state(app);
  auto m = lock_timer(s);
  ZV_CHECK(delete_segment_with_tombstone(m->journal, ids));
  if (m->current_segment && std::find(ids.begin(), ids.end(), m->current_segment->id) != ids.end()) {
    m->current_segment.reset();
    m->last_write_at.reset();
    open_entry(s, *m);
  }
  emit_time_today(app, s, *m, workspace_id);
  return {};
}

// A year's reply is some 300,000 keys: each is put in the keys' own order with the end as
// its hint, so the object never compares keys to place them, and the row's texts are moved
// in rather than copied.
Json time_entry_row_json(TimeEntryRow&& r) {
  const auto opt = [](std::optional<std::string>& v) { return v ? Json(std::move(*v)) : Json(nullptr); };
  Json out(Json::value_t::object);
  auto& o = out.get_ref<Json::object_t&>();
  const auto put = [&o](const char* key, Json value) { o.emplace_hint(o.end(), key, std::move(value)); };
  put("account", opt(r.account));
  put("categoryId", std::move(r.category_id));
  put("categoryName", std::move(r.category_name));
  put("chargeable", r.chargeable);
  put("closed", r.closed);
  put("crashRecovered", r.crash_recovered);
  put("durationSeconds", r.duration_seconds);
  put("id", std::move(r.id));
  put("invoiceId", opt(r.invoice_id));
  put("note", opt(r.note));
  put("projectId", opt(r.project_id));
  put("startedAtUnix", r.started_at_unix);
  return out;
}

Json time_entry_row_json(const TimeEntryRow& r) { return time_entry_row_json(TimeEntryRow(r)); }

Json time_entry_rows_json(std::vector<TimeEntryRow>&& rows) {
  Json out(Json::value_t::array);
  auto& a = out.get_ref<Json::array_t&>();
  a.reserve(rows.size());
  for (auto& r : rows) a.push_back(time_entry_row_json(std::move(r)));
  rows.clear();
  return out;
}

Json time_entry_rows_json(const std::vector<TimeEntryRow>& rows) { return time_entry_rows_json(std::vector<TimeEntryRow>(rows)); }

std::string time_entry_rows_text(const std::vector<TimeEntryRow>& rows) {
  std::string out;
  // A row of ids, a name and a short note is some 250 bytes: one block for all of them, with
  // room for longer notes, rather than a doubling copy of megabytes on the way.
  out.reserve(2 + rows.size() * 300);
  JsonTextWriter w(out);
  const auto opt = [&w](const std::optional<std::string>& v) { v ? w.string(*v) : w.null(); };
  w.raw("[");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TimeEntryRow& r = rows[i];
    w.raw(i == 0 ? R"({"account":)" : R"(,{"account":)");
    opt(r.account);
    w.raw(R"(,"categoryId":)");
    w.string(r.category_id);
    w.raw(R"(,"categoryName":)");
    w.string(r.category_name);
    w.raw(R"(,"chargeable":)");
    w.boolean(r.chargeable);
    w.raw(R"(,"closed":)");
    w.boolean(r.closed);
    w.raw(R"(,"crashRecovered":)");
    w.boolean(r.crash_recovered);
    w.raw(R"(,"durationSeconds":)");
    w.integer(r.duration_seconds);
    w.raw(R"(,"id":)");
    w.string(r.id);
    w.raw(R"(,"invoiceId":)");
    opt(r.invoice_id);
    w.raw(R"(,"note":)");
    opt(r.note);
    w.raw(R"(,"projectId":)");
    opt(r.project_id);
    w.raw(R"(,"startedAtUnix":)");
    w.integer(r.started_at_unix);
    w.raw("}");
  }
  w.raw("]");
  return out;
}

namespace {

// An entry that started this long before a listing's first moment may still run into it.
constexpr std::int64_t kOverlapLookbackSeconds = 86'400;

// What counted_spans reads of a row's entry.
TimeSegment span_of(const TimeEntryRow& row, bool by_hand) {
  TimeSegment e;
  if (by_hand) e.close_reason = "manual";
  e.id = row.id;
  e.started_at_unix = row.started_at_unix;
  e.duration_seconds = row.duration_seconds;
  e.account = row.account;
  return e;
}

// Each row shows the part of its entry that counts (see counted_spans): where one person's
// entries overlap, as when two computers of the account both recorded the same minutes,
// the later row starts where the earlier ends, and one wholly inside another counts nothing,
// whichever computer recorded either.
// Every total, export and invoice read from the rows then counts a person's minute once.
Result<void> count_each_minute_once(commands::AppHandle& app, const std::string& workspace_id, std::int64_t start_unix,
                                    std::vector<TimeEntryRow>& rows,
                                    const std::vector<bool>& by_hand) {
  if (rows.empty()) return {};
  std::vector<TimeSegment> before;
  std::int64_t from;
  if (__builtin_sub_overflow(start_unix, kOverlapLookbackSeconds, &from)) from = std::numeric_limits<std::int64_t>::min();
  ZV_CHECK(timer_for_each_segment_in_range(
      app, workspace_id, from, start_unix, [&](std::size_t n) { before.reserve(n); },
      [&](TimeSegment&& e) { before.push_back(std::move(e)); }));
  std::vector<TimeSegment> listed;
  listed.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    listed.push_back(span_of(rows[i], by_hand[i]));
  // One rule on every computer: which computer recorded an entry says nothing of where its
  // minutes count, so one person's timesheet reads alike on each once they have synced.
  const auto counted = counted_spans(listed, signed_in_account(timer_state(app)), before);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].started_at_unix = counted[i].start;
    rows[i].duration_seconds = counted[i].seconds;
  }
  return {};
}

}  // namespace

namespace {

// Each entry goes straight into its row: a year read into whole entries first would be a
// second list of some ten megabytes, written once and thrown away. Only the timer lock.
Result<std::vector<TimeEntryRow>> counted_rows(commands::AppHandle& app, const std::string& workspace_id,
                                               std::int64_t start_unix, std::int64_t end_unix) {
  std::vector<TimeEntryRow> rows;
  std::vector<bool> by_hand;
  ZV_CHECK(timer_for_each_segment_in_range(
      app, workspace_id, start_unix, end_unix, [&](std::size_t n) { rows.reserve(n); },
      [&](TimeSegment&& e) {
        by_hand.push_back(typed_by_hand(e));
        rows.push_back(TimeEntryRow{std::move(e.id), std::move(e.category_id), {}, false, e.started_at_unix,
                                    e.duration_seconds, e.closed, std::move(e.note), std::move(e.account),
                                    std::move(e.invoice_id), std::move(e.project_id),
                                    e.close_reason == close_reason_text(CloseReason::crash_recovered)});
      }));
  ZV_CHECK(count_each_minute_once(app, workspace_id, start_unix, rows, by_hand));
  return rows;
}

}  // namespace

Result<std::map<std::string, std::int64_t>> counted_seconds_in_range(commands::AppHandle& app,
                                                                     const std::string& workspace_id,
                                                                     std::int64_t start_unix, std::int64_t end_unix) {
  std::map<std::string, std::int64_t> out;
  if (end_unix <= start_unix) return out;
  for (auto& r : ZV_TRY(counted_rows(app, workspace_id, start_unix, end_unix)))
    out.emplace(std::move(r.id), r.duration_seconds);
  return out;
}

Result<std::vector<TimeEntryRow>> list_time_entries_rows(commands::AppHandle& app, const std::string& workspace_id,
                                                         std::int64_t start_unix, std::int64_t end_unix) {
  if (end_unix <= start_unix) return std::vector<TimeEntryRow>{};
  auto rows = ZV_TRY(counted_rows(app, workspace_id, start_unix, end_unix));
  std::map<std::string, CategoryInfo> lookup;
  {
    auto db = ZV_TRY(account_db_lock(app, "timesheet: category names"));
    lookup = ZV_TRY(read_category_lookup(*db));
  }
  // Hashed: a year's entries look their category up tens of thousands of times.
  std::unordered_map<std::string_view, const CategoryInfo*> by_id;
  by_id.reserve(lookup.size());
  for (const auto& [id, info] : lookup) by_id.emplace(id, &info);
  static const CategoryInfo kNone{"Uncategorised", false};
  for (auto& r : rows) {
    const auto hit = by_id.find(r.category_id);
    const CategoryInfo& c = hit != by_id.end() ? *hit->second : kNone;
    r.category_name = c.name;
    r.chargeable = c.chargeable;
  }
  return rows;
}

}  // namespace zv::timetrack
