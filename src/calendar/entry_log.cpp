/*
 * Lists an entry's log lines as JSON and adds the user's own notes. Both calls take the database
 * lock; adding a note finds the entry's workspace, checks that it may be written, appends the
 * line, and sends the change event once the lock is released.
 */
#include "calendar/entry_log.h"

#include "calendar/commands.h"
#include "calendar/services.h"
#include "sync/session.h"

namespace zv::calendar {

Result<EntryLogItem> read_entry_log_row(const store::Stmt& row) {
  EntryLogItem item;
  item.id = ZV_TRY(col_text(row, 0));
  item.entry_id = ZV_TRY(col_text(row, 1));
  item.at_unix = ZV_TRY(col_int(row, 2));
  item.author = ZV_TRY(col_opt_text(row, 3));
  item.kind = ZV_TRY(col_text(row, 4));
  item.text = ZV_TRY(col_text(row, 5));
  return item;
}

Json serialize_entry_log_item(const EntryLogItem& item) {
  return Json{{"id", item.id},
              {"entryId", item.entry_id},
              {"atUnix", item.at_unix},
              {"author", item.author ? Json(*item.author) : Json(nullptr)},
              {"kind", item.kind},
              {"text", item.text}};
}

Result<Json> list_entry_log(store::DbState& state, const std::string& entry_id) {
  auto lock = ZV_TRY(state.lock("entry log list"));
  auto stmt = ZV_TRY(lock->prepare_cached(
      "SELECT id, entry_id, at_unix, author, kind, text FROM calendar_entry_log "
      "WHERE entry_id = ?1 ORDER BY at_unix DESC, id"));
  ZV_CHECK(stmt.bind(1, entry_id));
  Json out = Json::array();
  while (ZV_TRY(stmt.step())) out.push_back(serialize_entry_log_item(ZV_TRY(read_entry_log_row(stmt))));
  return out;
}

Result<void> add_entry_log(store::DbState& state, commands::AppHandle& app, const std::string& entry_id,
                           const std::string& text) {
  // Trimming comes first, so a note of blanks alone is refused before the lock is taken.
  const std::string note = sync::trim_text(text);
  if (note.empty()) return fail(kNoteEmpty);
  // Declared outside the locked block because the event after it still needs the value.
  OptText workspace;
  {
    auto lock = ZV_TRY(state.lock("entry log add note"));
    auto& db = *lock;
    workspace = entry_workspace_id(db, entry_id);
    // Must stand before the append: a refusal returns here, with nothing written and no event
    // sent.
    ZV_CHECK(check_calendar_write(db, workspace));
    ZV_CHECK(append_entry_log(db, entry_id, "note", note, now_seconds()));
  }
  emit_calendar_changed_event(app, workspace);
  return {};
}

}  // namespace zv::calendar
