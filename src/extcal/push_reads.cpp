#include "extcal/push_reads.h"

#include "store/db.h"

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

bool is_int(const store::Stmt& st, int col) { return sqlite3_column_type(st.raw(), col) == SQLITE_INTEGER; }
bool is_text(const store::Stmt& st, int col) { return sqlite3_column_type(st.raw(), col) == SQLITE_TEXT; }
std::optional<std::int64_t> opt_int(const store::Stmt& st, int col) {
  if (st.is_null(col)) return std::nullopt;
  return st.int64(col);
}

}  // namespace

Result<std::vector<DirtyEntryRow>> read_dirty_entries(store::Db& db, const std::string& ws,
                                                      const std::optional<std::string>& account_id, bool owner,
                                                      const std::string& provider, const std::string& calendar_id) {
  // Oldest change first: a row that keeps failing never starves newer ones behind it.
  const std::string sql = std::string(
                              "SELECT id, external_id, etag, title, notes, start_unix, end_unix,\n"
                              "                    all_day, tz, recurrence_rule, planned_date,\n"
                              "                    completed_at IS NOT NULL, away, project_id IS NOT NULL,\n"
                              "                    prov_notes\n"
                              "             FROM calendar_entries\n"
                              "             WHERE workspace_id = ?1 AND type IN ('event', 'task')\n"
                              "               AND sync_state = 'dirty'\n"
                              "               AND ") +
                          kAuthoredRow + "\n             ORDER BY updated_at, rowid\n             LIMIT 50";
  auto st = db.prepare(sql);
  if (!st) return fail(st.error().message);
  if (auto b = st->bind_all(ws, account_id, owner ? 1 : 0, provider, calendar_id); !b) return fail(b.error().message);
  std::vector<DirtyEntryRow> out;
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    if (!is_text(*st, 0) || !is_text(*st, 3) || !is_int(*st, 7) || !is_int(*st, 11) || !is_int(*st, 12) ||
        !is_int(*st, 13)) {
      continue;
    }
    DirtyEntryRow r;
    r.id = st->text(0);
    r.external_id = st->opt_text(1);
    r.etag = st->opt_text(2);
    r.title = st->text(3);
    r.notes = st->opt_text(4);
    r.start_unix = opt_int(*st, 5);
    r.end_unix = opt_int(*st, 6);
    r.all_day = st->int64(7) != 0;
    r.tz = st->opt_text(8);
    r.recurrence_rule = st->opt_text(9);
    r.planned_date = st->opt_text(10);
    r.completed = st->int64(11) != 0;
    r.away = st->int64(12) != 0;
    r.has_project = st->int64(13) != 0;
    r.prov_notes = st->opt_text(14);
    out.push_back(std::move(r));
  }
  return out;
}

Result<std::vector<TombstoneRow>> read_tombstones(store::Db& db, const std::string& ws, const std::string& provider,
                                                  const std::string& calendar_id) {
  auto st = db.prepare(
      "SELECT external_id, origin IS 'provider' FROM extcal_tombstones\n"
      "                     WHERE provider = ?2 AND workspace_id = ?1 AND calendar_id IS ?3");
  if (!st) return fail(st.error().message);
  if (auto b = st->bind_all(ws, provider, calendar_id); !b) return fail(b.error().message);
  std::vector<TombstoneRow> out;
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    if (!is_text(*st, 0)) continue;
    out.push_back({st->text(0), st->int64(1) != 0});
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
    if (!is_text(*st, 0) || !is_text(*st, 1) || !is_text(*st, 3) || !is_int(*st, 5) || !is_int(*st, 6) ||
        !is_int(*st, 7)) {
      continue;
    }
    WritebackRow w;
    w.entry_id = st->text(0);
    w.external_id = st->text(1);
    w.etag = st->opt_text(2);
    const std::string list = st->text(3);
    std::size_t at = 0;
    while (true) {
      const auto comma = list.find(',', at);
      const std::string piece = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      if (piece == "title" || piece == "start" || piece == "end" || piece == "all_day") w.fields.push_back(piece);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    w.title = st->opt_text(4).value_or("");
    w.start_unix = st->int64(5);
    w.end_unix = st->int64(6);
    w.all_day = st->int64(7) != 0;
    w.tz = st->opt_text(8);
    w.base.title = st->opt_text(9);
    w.base.start = opt_int(*st, 10);
    w.base.end = opt_int(*st, 11);
    if (!st->is_null(12)) w.base.all_day = st->int64(12) != 0;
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
  if (!st || !st->bind_all(ws, provider)) return out;
  while (out.size() < limit) {
    auto more = st->step();
    if (!more || !*more) break;
    if (!is_text(*st, 0) || !is_text(*st, 1)) continue;
    ExportedIdRow r{st->text(0), st->text(1)};
    if (skip.contains(r.external_id)) continue;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace zv::extcal
