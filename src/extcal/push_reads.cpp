/*
 * Four independent SELECTs over the caller's database handle gather the work of one push round for
 * one workspace. Each query is prepared, bound, stepped row by row and converted into plain
 * structs that own their strings, so the results outlive the statement. Nothing is marked, removed
 * or cached here: a row comes back on the next read until other code changes it. The first three
 * answer an error when preparing or binding fails, while the last answers an empty list.
 */
#include "extcal/push_reads.h"

#include "calendar/all_day.h"

#include "store/db.h"
#include "store/row.h"

namespace zv::extcal {

namespace {

// The rows this program may send: never exported and made by the signed-in account (or by
// nobody recorded, for the owner), or exported from here to the bound calendar without
// guests.
constexpr const char* kAuthoredRow =
    "((external_id IS NULL\n"
    "            AND (created_by = ?2 OR (created_by IS NULL AND ?3 = 1))\n"
    "            AND (made_on IS NULL OR made_on IS (SELECT value FROM app_settings\n"
    "                                                 WHERE key = 'calendar.computer_id')))\n"
    "         OR (external_origin IS 'local' AND external_provider IS ?4\n"
    "            AND external_calendar_id IS ?5\n"
    "            AND (attendee_emails IS NULL OR attendee_emails = '[]')))";

using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;

}  // namespace

Result<std::vector<DirtyEntryRow>> read_dirty_entries(store::Db& db, const std::string& ws,
                                                      const std::optional<std::string>& account_id, bool owner,
                                                      const std::string& provider, const std::string& calendar_id) {
  // Oldest change first: a row that keeps failing never starves newer ones behind it.
  const std::string sql = std::string(
                              "SELECT id, external_id, etag, title, notes, start_unix, end_unix,\n"
                              "                    all_day, tz, recurrence_rule, planned_date,\n"
                              "                    completed_at IS NOT NULL, away, project_id IS NOT NULL,\n"
                              "                    prov_notes, start_date, end_date\n"
                              "             FROM calendar_entries\n"
                              "             WHERE workspace_id = ?1 AND type IN ('event', 'task')\n"
                              "               AND sync_state = 'dirty'\n"
                              "               AND ") +
                          kAuthoredRow + "\n             ORDER BY updated_at, rowid\n             LIMIT 50";
  auto st = db.prepare(sql);
  if (!st) return fail(st.error().message);
  // The argument order fills ?1 to ?5, and kAuthoredRow relies on the same numbers, so a new
  // parameter belongs at the end. With no account, created_by = NULL is never true in SQL; only
  // the owner's unrecorded rows and the earlier exports can then match.
  if (auto b = st->bind_all(ws, account_id, owner ? 1 : 0, provider, calendar_id); !b) return fail(b.error().message);
  std::vector<DirtyEntryRow> out;
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    // The types follow the SELECT list by position, seventeen of each; change both together with
    // the names bound below.
    auto row = store::columns<std::string, OptText, OptText, std::string, OptText, OptInt, OptInt, bool, OptText,
                              OptText, OptText, bool, bool, bool, OptText, OptText, OptText>(*st);
    if (!row) continue;
    auto& [id, external_id, etag, title, notes, start, end, all_day, tz, rule, planned, completed, away, has_project,
           prov_notes, start_date, end_date] = *row;
    // An all-day entry goes out as its dates: placed at this computer's midnights, they
    // read back as those dates below.
    calendar::place_all_day(all_day, start_date, end_date, start, end);
    // The row struct has no place for start_date and end_date, so the instants must be settled
    // before this. An entry dated 2027-01-20 and made in Adelaide holds 1800365400; on a computer
    // in UTC it leaves as 1800403200. The values fill the struct by position, and swapping two
    // neighbours of one type would still compile.
    out.push_back({std::move(id), std::move(external_id), std::move(etag), std::move(title), std::move(notes), start,
                   end, all_day, std::move(tz), std::move(rule), std::move(planned), completed, away, has_project,
                   std::move(prov_notes)});
  }
  return out;
}

Result<std::vector<TombstoneRow>> read_tombstones(store::Db& db, const std::string& ws, const std::string& provider,
                                                  const std::string& calendar_id) {
  // The IS test gives 0 or 1 even when origin is null, so the flag always reads as a bool. Deletes
  // of both origins come back together, without limit or promised order, and from_provider tells
  // them apart.
  auto st = db.prepare(
      "SELECT external_id, origin IS 'provider' FROM extcal_tombstones\n"
      "                     WHERE provider = ?2 AND workspace_id = ?1 AND calendar_id IS ?3");
  if (!st) return fail(st.error().message);
  if (auto b = st->bind_all(ws, provider, calendar_id); !b) return fail(b.error().message);
  std::vector<TombstoneRow> out;
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    auto row = store::columns<std::string, bool>(*st);
    if (!row) continue;
    out.push_back({std::move(std::get<0>(*row)), std::get<1>(*row)});
  }
  return out;
}

Result<std::vector<WritebackRow>> read_consented_writebacks(store::Db& db, const std::string& ws,
                                                            const std::string& provider, const std::string& calendar_id) {
  auto st = db.prepare(
      "SELECT entry_id, external_id, etag, fields, title, start_unix, end_unix,\n"
      "                            all_day, tz, base_title, base_start, base_end, base_all_day\n"
      "                     FROM extcal_writeback\n"
      "                     WHERE workspace_id = ?1 AND provider = ?2 AND calendar_id IS ?3\n"
      "                       AND start_unix IS NOT NULL AND end_unix IS NOT NULL\n"
      "                     ORDER BY queued_at\n"
      "                     LIMIT 50");
  if (!st) return fail(st.error().message);
  if (auto b = st->bind_all(ws, provider, calendar_id); !b) return fail(b.error().message);
  std::vector<WritebackRow> out;
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    // Both times can be read as plain integers because the query leaves out rows where either is
    // null.
    auto row = store::columns<std::string, std::string, OptText, std::string, OptText, std::int64_t, std::int64_t, bool,
                              OptText, OptText, OptInt, OptInt, std::optional<bool>>(*st);
    if (!row) continue;
    auto& [entry_id, external_id, etag, list, title, start, end, all_day, tz, base_title, base_start, base_end,
           base_all_day] = *row;
    WritebackRow w;
    w.entry_id = std::move(entry_id);
    w.external_id = std::move(external_id);
    w.etag = std::move(etag);
    std::size_t at = 0;
    // Splits the stored list at its commas and keeps only the four known names, without trimming
    // or removing repeats. "title,,end" gives "title", an empty piece that is dropped, then "end".
    // After a trailing comma the position equals the length, which substr allows, and the last
    // piece is empty.
    while (true) {
      const auto comma = list.find(',', at);
      const std::string piece = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      if (piece == "title" || piece == "start" || piece == "end" || piece == "all_day") w.fields.push_back(piece);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    // A null title becomes empty text here, whereas the base values below are handed on with their
    // nulls.
    w.title = title.value_or("");
    w.start_unix = start;
    w.end_unix = end;
    w.all_day = all_day;
    w.tz = std::move(tz);
    w.base.title = std::move(base_title);
    w.base.start = base_start;
    w.base.end = base_end;
    w.base.all_day = base_all_day;
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<ExportedIdRow> read_unconfirmed_exports(store::Db& db, const std::string& ws, const std::string& provider,
                                                    const std::set<std::string>& skip, std::size_t limit) {
  std::vector<ExportedIdRow> out;
  auto st = db.prepare(
      "SELECT id, external_id FROM calendar_entries\n          WHERE workspace_id = ?1 AND external_id IS NOT NULL\n"
      "            AND external_origin IS 'local' AND external_calendar_id IS NULL\n"
      "            AND external_provider IS ?2");
  // An empty answer can therefore mean a failed query as well as no matching rows.
  if (!st || !st->bind_all(ws, provider)) return out;
  // The limit counts rows kept, not rows read, which is why it isn't in the SQL. With a limit of 1
  // and a skipped row first, the loop goes on to the second row, where LIMIT 1 would have returned
  // nothing. A limit of 0 reads no row.
  while (out.size() < limit) {
    auto more = st->step();
    if (!more || !*more) break;
    auto ids = store::columns<std::string, std::string>(*st);
    if (!ids) continue;
    ExportedIdRow r{std::move(std::get<0>(*ids)), std::move(std::get<1>(*ids))};
    if (skip.contains(r.external_id)) continue;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace zv::extcal
