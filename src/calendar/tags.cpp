/*
 * Stores the tags and their links to entries, and tells the pages when either changes. Each
 * function takes the database lock under its own label, and the writers let go of it before they
 * emit, so event handling never runs under the lock. Tag edits are announced to every page, while
 * a new set of links is announced for the entry's workspace.
 */
#include "calendar/tags.h"

#include "calendar/commands.h"
#include "calendar/entry.h"
#include "core/uuid.h"
#include "store/transaction.h"
#include "sync/session.h"

namespace zv::calendar {

Json serialize_tag(const Tag& t) { return Json{{"id", t.id}, {"name", t.name}, {"colour", t.colour}}; }

Result<Json> list_tags(store::DbState& state) {
  auto lock = ZV_TRY(state.lock("tags list"));
  auto stmt =
      ZV_TRY(lock->prepare_cached("SELECT id, name, colour FROM tags WHERE user_id = ?1 ORDER BY name COLLATE NOCASE"));
  ZV_CHECK(stmt.bind(1, kLocalUser));
  Json out = Json::array();
  while (ZV_TRY(stmt.step())) {
    Tag t;
    t.id = ZV_TRY(col_text(stmt, 0));
    t.name = ZV_TRY(col_text(stmt, 1));
    t.colour = ZV_TRY(col_text(stmt, 2));
    out.push_back(serialize_tag(t));
  }
  return out;
}

Result<Json> create_tag(store::DbState& state, commands::AppHandle& app, const std::string& name,
                        const std::string& colour) {
  Tag t{uuid_v4(), sync::trim_text(name), colour};
  // Tested after trimming, so a name made only of blanks is refused too, before the lock is taken.
  if (t.name.empty()) return fail(kTagNameRequired);
  {
    auto lock = ZV_TRY(state.lock("tags create"));
    ZV_CHECK(lock->execute("INSERT INTO tags (id, user_id, name, colour) VALUES (?1, ?2, ?3, ?4)", t.id, kLocalUser,
                           t.name, t.colour));
  }
  app.emit("calendar-tags-changed", nullptr);
  return serialize_tag(t);
}

Result<void> update_tag(store::DbState& state, commands::AppHandle& app, const std::string& id,
                        const std::string& name, const std::string& colour) {
  {
    auto lock = ZV_TRY(state.lock("tags change"));
    ZV_CHECK(lock->execute("UPDATE tags SET name = ?2, colour = ?3 WHERE id = ?1 AND user_id = ?4", id,
                           sync::trim_text(name), colour, kLocalUser));
  }
  app.emit("calendar-tags-changed", nullptr);
  // Tags appear on entries, so a new name or colour affects calendar views as well as the tag
  // list.
  app.emit("calendar-changed", nullptr);
  return {};
}

Result<void> delete_tag(store::DbState& state, commands::AppHandle& app, const std::string& id) {
  {
    auto lock = ZV_TRY(state.lock("tags delete"));
    ZV_CHECK(lock->execute("DELETE FROM tags WHERE id = ?1 AND user_id = ?2", id, kLocalUser));
    (void)lock->execute("DELETE FROM entry_tags WHERE tag_id = ?1", id);
  }
  app.emit("calendar-tags-changed", nullptr);
  app.emit("calendar-changed", nullptr);
  return {};
}

Result<void> set_entry_tags(store::DbState& state, commands::AppHandle& app, const std::string& entry_id,
                            const std::vector<std::string>& tag_ids) {
  // Declared outside the locked block because the event after it still needs the value.
  OptText workspace;
  {
    auto lock = ZV_TRY(state.lock("tags set entry tags"));
    auto& db = *lock;
    workspace = entry_workspace_id(db, entry_id);
    // Runs before the first delete, so a refused write leaves the links untouched.
    ZV_CHECK(check_calendar_write(db, workspace));
    ZV_CHECK(store::in_transaction(db, [&]() -> Result<void> {
      ZV_CHECK(db.execute("DELETE FROM entry_tags WHERE entry_id = ?1", entry_id));
      // A repeated tag id breaks no save where the link is unique, as OR IGNORE skips the second
      // row. An empty list just clears the entry's tags.
      for (const auto& tag : tag_ids)
        ZV_CHECK(db.execute("INSERT OR IGNORE INTO entry_tags (entry_id, tag_id) VALUES (?1, ?2)", entry_id, tag));
      return {};
    }));
  }
  emit_calendar_changed_event(app, workspace);
  return {};
}

}  // namespace zv::calendar
