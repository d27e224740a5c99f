/*
 * Stores bookmarks and bookmark folders for the local user in two SQL tables, each row tied to a
 * workspace. A row names its parent by id, and bookmarks and folders under one parent share a
 * single run of positions, so both tables are read when a place is worked out. The schema step has
 * to run first, as the rest relies on the parent_id column it adds. Functions taking a DbState
 * lock the database themselves, while those taking a Db work on one their caller has already
 * obtained.
 */
#include "browsing/bookmarks.h"

#include <algorithm>
#include <unordered_set>

#include "browsing/history.h"
#include "core/secret_cut.h"
#include "core/uuid.h"
#include "store/transaction.h"
#include "store/workspaces.h"
#include "store/zoom.h"

namespace zv::browsing {

using store::kLocalUserId;

void to_json(Json& j, const BookmarkEntry& e) {
  j = Json::object();
  j["id"] = e.id;
  j["url"] = e.url;
  j["title"] = e.title;
}

void to_json(Json& j, const BookmarkNode& n) {
  j = Json::object();
  j["id"] = n.id;
  j["kind"] = n.kind;
  j["parentId"] = n.parent_id;
  j["title"] = n.title;
  j["url"] = n.url ? Json(*n.url) : Json(nullptr);
  j["position"] = n.position;
}

// Can be run again on a database that already has the schema. The order matters: tables, then the
// parent_id column, then the index and the update that name that column.
Result<void> ensure_bookmarks_schema(store::Db& db) {
  ZV_CHECK(db.exec(R"sql(
CREATE TABLE IF NOT EXISTS bookmarks (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  url TEXT NOT NULL,
  title TEXT NOT NULL,
  position INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_bookmarks_scope ON bookmarks (user_id, workspace_id, position);
CREATE TABLE IF NOT EXISTS bookmark_folders (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  parent_id TEXT NOT NULL DEFAULT 'other',
  title TEXT NOT NULL,
  position INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_bookmark_folders_scope ON bookmark_folders (user_id, workspace_id, parent_id, position);)sql"));
  // The column came after the table: added only when missing, so any other failure is real.
  auto has = ZV_TRY(db.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM pragma_table_info('bookmarks') WHERE name = 'parent_id'"));
  // A new database takes this path too, since the CREATE TABLE above leaves parent_id out.
  // Existing rows get null, which the UPDATE below turns into bar; the lists read a null parent
  // the same way.
  if (has.value_or(0) == 0) ZV_CHECK(db.exec("ALTER TABLE bookmarks ADD COLUMN parent_id TEXT"));
  // A folder's next position is asked for every node an import adds.
  ZV_CHECK(db.exec("CREATE INDEX IF NOT EXISTS idx_bookmarks_parent ON bookmarks (user_id, workspace_id, parent_id, position)"));
  // Rows from before folders, or from a writer that left the parent empty, go on the bar.
  (void)db.exec("UPDATE bookmarks SET parent_id = 'bar' WHERE parent_id IS NULL OR parent_id = ''");
  return {};
}

// Gives one past the highest position among folders and bookmarks together: 0, 1 and 4 give 5, and
// an empty parent gives 0. Using the count instead would give 3 here and, with other gaps, a
// position already taken.
std::int64_t next_bookmark_position(store::Db& db, std::string_view workspace_id, std::string_view parent_id) {
  auto v = db.query_value<std::int64_t>(
      "SELECT COALESCE(MAX(position) + 1, 0) FROM ( SELECT position FROM bookmark_folders WHERE user_id = ?1 AND "
      "workspace_id = ?2 AND parent_id = ?3 UNION ALL SELECT position FROM bookmarks WHERE user_id = ?1 AND "
      "workspace_id = ?2 AND parent_id = ?3 )",
      kLocalUserId, workspace_id, parent_id);
  if (!v || !*v) return 0;
  return **v;
}

// Writes the row as given. Checking the parent and settling a blank or long title are the caller's
// part, as in create_bookmark_folder.
Result<std::string> insert_bookmark_folder(store::Db& db, const Clock& clock, std::string_view workspace_id,
                                           std::string_view parent_id, std::string_view title,
                                           std::int64_t position) {
  std::string id = uuid_v4();
  ZV_CHECK(db.execute(
      "INSERT INTO bookmark_folders (id, user_id, workspace_id, parent_id, title, position, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      id, kLocalUserId, workspace_id, parent_id, title, position, std::max<std::int64_t>(clock.now_ms(), 0)));
  return id;
}

// Root ids need no row. Any other parent must be a folder of the same user and workspace, so a
// folder from another workspace gives false, not an error.
Result<bool> is_valid_parent(store::Db& db, std::string_view workspace_id, std::string_view parent_id) {
  if (is_root_id(parent_id)) return true;
  auto n = ZV_TRY(db.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM bookmark_folders WHERE id = ?1 AND user_id = ?2 AND workspace_id = ?3", parent_id,
      kLocalUserId, workspace_id));
  return n.value_or(0) > 0;
}

// Returns just the bookmarks directly on the bar, not its folders or what is in them. Equal
// positions fall back to creation time.
Result<std::vector<BookmarkEntry>> list_bookmarks(store::DbState& state, std::string_view workspace_id) {
  auto db = ZV_TRY(state.lock("bookmarks: list bar"));
  auto stmt = ZV_TRY(db->prepare_cached(
      "SELECT id, url, title FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 AND "
      "COALESCE(parent_id, 'bar') = 'bar' ORDER BY position, created_at"));
  ZV_CHECK(stmt.bind_all(kLocalUserId, workspace_id));
  std::vector<BookmarkEntry> out;
  while (ZV_TRY(stmt.step())) out.push_back({stmt.text(0), stmt.text(1), stmt.text(2)});
  return out;
}

// Returns a flat list, folders first and then bookmarks, with no set order within either. The
// caller has to build the tree from each node's parent id and position.
Result<std::vector<BookmarkNode>> list_bookmark_tree(store::DbState& state, std::string_view workspace_id) {
  auto db = ZV_TRY(state.lock("bookmarks: list tree"));
  std::vector<BookmarkNode> out;
  {
    auto stmt = ZV_TRY(db->prepare_cached(
        "SELECT id, COALESCE(parent_id, 'other'), title, position FROM bookmark_folders WHERE user_id = ?1 AND "
        "workspace_id = ?2"));
    ZV_CHECK(stmt.bind_all(kLocalUserId, workspace_id));
    while (ZV_TRY(stmt.step()))
      out.push_back({stmt.text(0), "folder", stmt.text(1), stmt.text(2), std::nullopt, stmt.int64(3)});
  }
  // A missing parent is read as bar for a bookmark but as other for a folder, matching what the
  // schema step fills in.
  auto stmt = ZV_TRY(db->prepare_cached(
      "SELECT id, COALESCE(parent_id, 'bar'), title, url, position FROM bookmarks WHERE user_id = ?1 AND "
      "workspace_id = ?2"));
  ZV_CHECK(stmt.bind_all(kLocalUserId, workspace_id));
  while (ZV_TRY(stmt.step()))
    out.push_back({stmt.text(0), "bookmark", stmt.text(1), stmt.text(2), stmt.text(3), stmt.int64(4)});
  return out;
}

namespace {

// Compares the address exactly, so url must already have been through cut_sent_address, the form
// in which toggle_bookmark stores it.
Result<std::int64_t> count_url(store::Db& db, std::string_view workspace_id, std::string_view url) {
  auto n = ZV_TRY(db.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 AND url = ?3", kLocalUserId,
      workspace_id, url));
  return n.value_or(0);
}

}  // namespace

Result<bool> is_bookmarked(store::DbState& state, std::string_view workspace_id, std::string_view url) {
  auto db = ZV_TRY(state.lock("bookmarks: is bookmarked"));
  return ZV_TRY(count_url(*db, workspace_id, cut_sent_address(url))) > 0;
}

// Removes the address if the workspace has it, or else adds it at the end of the bar. The lock is
// held from the count to the change.
Result<ToggleOutcome> toggle_bookmark(store::DbState& state, const Clock& clock, std::string_view workspace_id,
                                      std::string_view url, std::string_view title) {
  if (!is_web_address(url)) return ToggleOutcome{};
  // The page chose the address and the title: either may carry a password the user sent.
  const std::string address = cut_sent_address(url);
  auto db = ZV_TRY(state.lock("bookmarks: toggle"));
  const std::int64_t count = count_url(*db, workspace_id, address).value_or(0);
  if (count > 0) {
    // There is no filter on the parent, so every copy of the address in this workspace goes,
    // whichever folder it is in.
    ZV_CHECK(db->execute("DELETE FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 AND url = ?3", kLocalUserId,
                         workspace_id, address));
    return ToggleOutcome{false, true};
  }
  const std::int64_t position = next_bookmark_position(*db, workspace_id, kBarRoot);
  const std::string shown = cut_sent_title(title);
  // Blankness is tested after the cut, so a title with nothing left falls back to the address.
  const std::string stored = store::is_blank(shown) ? address : cut_at_char(shown, kMaxTitleBytes);
  // The position was worked out under kBarRoot, so the literal bar in this statement has to name
  // the same root.
  ZV_CHECK(db->execute(
      "INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 'bar', ?6, ?7)",
      uuid_v4(), kLocalUserId, workspace_id, address, stored, position, std::max<std::int64_t>(clock.now_ms(), 0)));
  return ToggleOutcome{true, true};
}

Result<void> rename_bookmark(store::DbState& state, std::string_view workspace_id, std::string_view id,
                             std::string_view title) {
  auto db = ZV_TRY(state.lock("bookmarks: rename"));
  // Arguments go to the numbered marks, not by their order in the text: ?3 is the title and ?4 the
  // workspace. An id that matches no row changes nothing and is no error.
  return db->execute("UPDATE bookmarks SET title = ?3 WHERE id = ?1 AND user_id = ?2 AND workspace_id = ?4", id,
                     kLocalUserId, cut_at_char(cut_sent_title(title), kMaxTitleBytes), workspace_id);
}

Result<void> delete_bookmark(store::DbState& state, std::string_view workspace_id, std::string_view id) {
  auto db = ZV_TRY(state.lock("bookmarks: delete"));
  // Leaves a gap in the parent's positions, which sorting ignores and the next move into that
  // parent closes.
  return db->execute("DELETE FROM bookmarks WHERE id = ?1 AND user_id = ?2 AND workspace_id = ?3", id, kLocalUserId,
                     workspace_id);
}

Result<void> rename_folder(store::DbState& state, std::string_view workspace_id, std::string_view id,
                           std::string_view title) {
  auto db = ZV_TRY(state.lock("bookmarks: rename folder"));
  return db->execute("UPDATE bookmark_folders SET title = ?3 WHERE id = ?1 AND user_id = ?2 AND workspace_id = ?4", id,
                     kLocalUserId, cut_at_char(title, kMaxTitleBytes), workspace_id);
}

Result<void> delete_folder(store::DbState& state, std::string_view workspace_id, std::string_view id) {
  auto db = ZV_TRY(state.lock("bookmarks: delete folder"));
  // Parent links are not guaranteed to form a tree (synced rows): each folder is visited once.
  std::vector<std::string> order{std::string(id)};
  // Starts with the folder itself, so links that lead back to it, such as A to B to A, end the
  // walk instead of going round.
  std::unordered_set<std::string> seen{std::string(id)};
  std::vector<std::string> stack{std::string(id)};
  while (!stack.empty()) {
    const std::string at = std::move(stack.back());
    stack.pop_back();
    // Finds the direct children of one folder per turn. With B and C read from A, and D in C,
    // order becomes A, B, C, D; nothing is deleted until the whole list is known.
    auto stmt = ZV_TRY(db->prepare_cached(
        "SELECT id FROM bookmark_folders WHERE user_id = ?1 AND workspace_id = ?2 AND parent_id = ?3"));
    ZV_CHECK(stmt.bind_all(kLocalUserId, workspace_id, at));
    while (ZV_TRY(stmt.step())) {
      std::string child = stmt.text(0);
      if (!seen.insert(child).second) continue;
      order.push_back(child);
      stack.push_back(std::move(child));
    }
  }
  // All deletes share one transaction and the first failure ends it, as a folder gone without its
  // subfolders would leave rows no root leads to.
  return store::in_transaction(*db, [&]() -> Result<void> {
    for (const auto& folder : order) {
      ZV_CHECK(db->execute("DELETE FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 AND parent_id = ?3",
                           kLocalUserId, workspace_id, folder));
      ZV_CHECK(db->execute("DELETE FROM bookmark_folders WHERE id = ?1 AND user_id = ?2 AND workspace_id = ?3", folder,
                           kLocalUserId, workspace_id));
    }
    return {};
  });
}

Result<BookmarkNode> create_bookmark_folder(store::DbState& state, const Clock& clock, std::string_view workspace_id,
                                            std::string_view parent_id, std::string_view title) {
  const std::string stored = store::is_blank(title) ? std::string("New folder") : cut_at_char(title, kMaxTitleBytes);
  auto db = ZV_TRY(state.lock("bookmarks: create folder"));
  // Checked under the same lock as the insert, so no other holder of the lock can remove the
  // parent in between.
  if (!ZV_TRY(is_valid_parent(*db, workspace_id, parent_id))) return fail(kParentNotFound);
  const std::int64_t position = next_bookmark_position(*db, workspace_id, parent_id);
  auto id = ZV_TRY(insert_bookmark_folder(*db, clock, workspace_id, parent_id, stored, position));
  return BookmarkNode{std::move(id), "folder", std::string(parent_id), stored, std::nullopt, position};
}

namespace {

// Whether `folder` is `target` or lies above it on target's chain of parents.
Result<bool> is_self_or_ancestor(store::Db& db, std::string_view workspace_id, std::string_view folder,
                                 std::string_view target) {
  // Climbs from target towards a root. With C in B and B in A, moving A into C visits C, B, A and
  // gives true; moving C into A visits only A, reaches the root and gives false.
  std::unordered_set<std::string> seen;
  std::string at(target);
  while (!is_root_id(at)) {
    if (at == folder) return true;
    if (!seen.insert(at).second) return false;  // a loop that does not pass the folder
    auto parent = ZV_TRY(db.query_value<std::string>(
        "SELECT parent_id FROM bookmark_folders WHERE id = ?1 AND user_id = ?2 AND workspace_id = ?3", at,
        kLocalUserId, workspace_id));
    if (!parent) return false;
    at = std::move(*parent);
  }
  return false;
}

}  // namespace

// index is the place among the new parent's children with the moved node left out. Both checks
// come before the transaction, so a refused move changes nothing.
Result<void> move_node(store::DbState& state, std::string_view workspace_id, std::string_view id,
                       std::string_view kind, std::string_view parent_id, std::int64_t index) {
  // Only these two fixed names are joined into the SQL below; any kind other than folder is
  // handled as a bookmark.
  const std::string table = kind == "folder" ? "bookmark_folders" : "bookmarks";
  auto db = ZV_TRY(state.lock("bookmarks: move node"));
  if (!ZV_TRY(is_valid_parent(*db, workspace_id, parent_id))) return fail(kParentNotFound);
  // A folder placed inside its own subtree would be cut off from every root. A bookmark has no
  // children, so it needs no check.
  if (kind == "folder" && ZV_TRY(is_self_or_ancestor(*db, workspace_id, id, parent_id))) return fail(kFolderIntoItself);
  return store::in_transaction(*db, [&]() -> Result<void> {
    ZV_CHECK(db->execute("UPDATE " + table + " SET parent_id = ?3 WHERE id = ?1 AND user_id = ?2 AND workspace_id = ?4",
                         id, kLocalUserId, parent_id, workspace_id));
    std::vector<std::pair<std::string, std::string>> siblings;
    // Column t records which table each child came from, as the rewrite below must update the
    // right one.
    auto stmt = ZV_TRY(db->prepare_cached(
        "SELECT id, 'bookmark_folders' AS t, position FROM bookmark_folders WHERE user_id = ?1 AND workspace_id = ?2 "
        "AND parent_id = ?3 UNION ALL SELECT id, 'bookmarks' AS t, position FROM bookmarks WHERE user_id = ?1 AND "
        "workspace_id = ?2 AND parent_id = ?3 ORDER BY position"));
    ZV_CHECK(stmt.bind_all(kLocalUserId, workspace_id, parent_id));
    while (ZV_TRY(stmt.step())) {
      // The UPDATE above has already put the node under this parent with its old position, so it
      // is left out here and inserted once at its new place.
      if (stmt.text(0) != id) siblings.emplace_back(stmt.text(0), stmt.text(1));
    }
    const auto n = static_cast<std::int64_t>(siblings.size());
    // With A and C there, index 1 gives A, X, C for a moved X; index 9 is clamped to 2 and
    // appends, and a negative index puts the node first.
    const std::int64_t k = std::clamp<std::int64_t>(index, 0, n);
    siblings.insert(siblings.begin() + k, {std::string(id), table});
    // Numbers all children from 0 again, so gaps and equal positions disappear. A different former
    // parent is not renumbered and keeps its gap.
    for (std::size_t p = 0; p < siblings.size(); ++p) {
      ZV_CHECK(db->execute(
          "UPDATE " + siblings[p].second + " SET position = ?2 WHERE id = ?1 AND user_id = ?3 AND workspace_id = ?4",
          siblings[p].first, static_cast<std::int64_t>(p), kLocalUserId, workspace_id));
    }
    return {};
  });
}

}  // namespace zv::browsing
