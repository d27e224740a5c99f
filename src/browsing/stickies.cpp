/*
 * Stores each workspace's stickies as rows ordered by a position number. New and moved rows go to
 * the end of their workspace's list, and a reorder rewrites the positions from 0. Names and
 * addresses pass through the cuts for sent secrets before they are written, and sizes are checked
 * before the database is locked. Update, delete and move return the workspace the row belongs to
 * or came from, so the order of look-up and write matters in each.
 */
#include "browsing/stickies.h"

#include "browsing/history.h"
#include "core/secret_cut.h"
#include "core/uuid.h"
#include "store/transaction.h"

namespace zv::browsing {

namespace {

// sticky_from_row reads these by index and fills Sticky in the order of its fields, so a column
// added or moved here must change there and in the struct as well.
constexpr const char* kColumns = "id, workspace_id, name, url, icon, position";

Sticky sticky_from_row(const store::Stmt& s) {
  return {s.text(0), s.text(1), s.text(2), s.text(3), s.opt_text(4), s.int64(5)};
}

// An unknown id and a failed query both come back as none.
std::optional<std::string> workspace_of_sticky(store::Db& db, std::string_view id) {
  auto ws = db.query_value<std::string>("SELECT workspace_id FROM stickies WHERE id = ?1", id);
  if (!ws) return std::nullopt;
  return *ws;
}

// One past the highest position, not the number of rows: positions 0, 1 and 4 give 5, so gaps left
// by deletions are not filled. An empty workspace gives 0.
std::int64_t next_sticky_position(store::Db& db, std::string_view workspace_id) {
  auto v = db.query_value<std::int64_t>("SELECT COALESCE(MAX(position) + 1, 0) FROM stickies WHERE workspace_id = ?1",
                                        workspace_id);
  return v && *v ? **v : 0;
}

// Limits are in bytes, not characters, and a text of exactly the limit passes. The callers hand in
// the texts as given, before anything is cut from them.
Result<void> check_sizes(std::string_view name, std::string_view url, const std::optional<std::string>& icon) {
  if (name.size() > kMaxStickyNameBytes) return fail("name is longer than {} bytes", kMaxStickyNameBytes);
  if (url.size() > kMaxUrlBytes) return fail("url is longer than {} bytes", kMaxUrlBytes);
  if (icon && icon->size() > kMaxStickyIconBytes) return fail("icon is larger than {} bytes", kMaxStickyIconBytes);
  return {};
}

}  // namespace

void to_json(Json& j, const Sticky& s) {
  j = Json::object();
  j["id"] = s.id;
  j["workspaceId"] = s.workspace_id;
  j["name"] = s.name;
  j["url"] = s.url;
  j["icon"] = s.icon ? Json(*s.icon) : Json(nullptr);
  j["position"] = s.position;
}

Result<std::vector<Sticky>> list_stickies(store::DbState& state, std::string_view workspace_id) {
  auto db = ZV_TRY(state.lock("stickies: list"));
  // Rows can share a position, since a reorder leaves the rows it does not name as they were;
  // created_at then settles their order.
  auto stmt = ZV_TRY(db->prepare_cached(std::string("SELECT ") + kColumns +
                                        " FROM stickies WHERE workspace_id = ?1 ORDER BY position, created_at"));
  ZV_CHECK(stmt.bind_all(workspace_id));
  std::vector<Sticky> out;
  while (ZV_TRY(stmt.step())) out.push_back(sticky_from_row(stmt));
  return out;
}

Result<Sticky> add_sticky(store::DbState& state, std::string_view workspace_id, std::string_view name,
                          std::string_view url, const std::optional<std::string>& icon) {
  ZV_CHECK(check_sizes(name, url, icon));
  auto db = ZV_TRY(state.lock("stickies: add"));
  auto pos = ZV_TRY(db->query_value<std::int64_t>(
      "SELECT COALESCE(MAX(position) + 1, 0) FROM stickies WHERE workspace_id = ?1", workspace_id));
  const std::string id = uuid_v4();
  ZV_CHECK(db->execute("INSERT INTO stickies (id, workspace_id, name, url, icon, position) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                       id, workspace_id, cut_sent_title(name), cut_sent_address(url), icon, pos.value_or(0)));
  // The row is read back rather than built from the arguments, because the cuts may have changed
  // the name and address that were stored.
  auto stmt = ZV_TRY(db->prepare_cached(std::string("SELECT ") + kColumns + " FROM stickies WHERE id = ?1"));
  ZV_CHECK(stmt.bind_all(id));
  if (!ZV_TRY(stmt.step())) return fail("sticky {} vanished after its insert", id);
  return sticky_from_row(stmt);
}

Result<std::optional<std::string>> update_sticky(store::DbState& state, std::string_view id, std::string_view name,
                                                 std::string_view url, const std::optional<std::string>& icon) {
  ZV_CHECK(check_sizes(name, url, icon));
  auto db = ZV_TRY(state.lock("stickies: update"));
  // All three columns are replaced together, so a caller changing only the name must pass the
  // present address and icon too. An unknown id changes no row and is no error; the look-up after
  // it then gives none.
  ZV_CHECK(db->execute("UPDATE stickies SET name = ?2, url = ?3, icon = ?4 WHERE id = ?1", id, cut_sent_title(name),
                       cut_sent_address(url), icon));
  return workspace_of_sticky(*db, id);
}

Result<std::optional<std::string>> delete_sticky(store::DbState& state, std::string_view id) {
  auto db = ZV_TRY(state.lock("stickies: delete"));
  // Read before the delete, since afterwards no row is left to tell the workspace.
  auto ws = workspace_of_sticky(*db, id);
  ZV_CHECK(db->execute("DELETE FROM stickies WHERE id = ?1", id));
  return ws;
}

Result<void> reorder_stickies(store::DbState& state, std::string_view workspace_id,
                              const std::vector<std::string>& ordered_ids) {
  auto db = ZV_TRY(state.lock("stickies: reorder"));
  return store::in_transaction(*db, [&]() -> Result<void> {
    // The index in the list becomes the position: "b", "a" gives b 0 and a 1. An id of another
    // workspace matches no row, and an id given twice keeps its later index. One transaction, so a
    // failure part way leaves no half-made order.
    for (std::size_t k = 0; k < ordered_ids.size(); ++k)
      ZV_CHECK(db->execute("UPDATE stickies SET position = ?2 WHERE id = ?1 AND workspace_id = ?3", ordered_ids[k],
                           static_cast<std::int64_t>(k), workspace_id));
    return {};
  });
}

Result<std::optional<std::string>> move_sticky(store::DbState& state, std::string_view id,
                                               std::string_view target_workspace_id) {
  auto db = ZV_TRY(state.lock("stickies: move"));
  auto exists = ZV_TRY(db->query_value<std::int64_t>("SELECT COUNT(*) FROM workspaces WHERE id = ?1",
                                                      target_workspace_id));
  if (exists.value_or(0) == 0) return fail(kTargetWorkspaceNotFound);
  // Read before the update overwrites it, as callers get the workspace the row left.
  auto old = workspace_of_sticky(*db, id);
  // The row itself counts when the target is its present workspace: with positions 0, 1 and 2,
  // moving the first gives it 3, which puts it last.
  const std::int64_t position = next_sticky_position(*db, target_workspace_id);
  ZV_CHECK(db->execute("UPDATE stickies SET workspace_id = ?2, position = ?3 WHERE id = ?1", id, target_workspace_id,
                       position));
  return old;
}

}  // namespace zv::browsing
