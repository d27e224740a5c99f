// Each workspace's bookmark tree: bookmarks and folders under the two fixed roots "bar" (the
// bookmarks bar) and "other". Folders and bookmarks under one parent share one sequence of
// positions. The tables are synced, so rows may arrive from other devices in any shape: the
// readers here stay finite whatever the parent links say.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "store/db_state.h"

namespace zv::browsing {

inline constexpr std::string_view kBarRoot = "bar";
inline constexpr std::string_view kOtherRoot = "other";
inline constexpr const char* kParentNotFound = "parent folder not found";
inline constexpr const char* kFolderIntoItself = "a folder can't be moved into itself or one of its own folders";

inline bool is_root_id(std::string_view id) { return id == kBarRoot || id == kOtherRoot; }

struct BookmarkEntry {
  std::string id;
  std::string url;
  std::string title;
};
void to_json(Json& j, const BookmarkEntry& e);

struct BookmarkNode {
  std::string id;
  std::string kind;  // "folder" or "bookmark"
  std::string parent_id;
  std::string title;
  std::optional<std::string> url;
  std::int64_t position = 0;
};
void to_json(Json& j, const BookmarkNode& n);

// Creates both tables and their indexes, adds `parent_id` to an older `bookmarks` that lacks
// it and files bookmarks without a parent on the bar. Safe to repeat.
Result<void> ensure_bookmarks_schema(store::Db& db);
// One past the greatest position among the parent's folders and bookmarks; 0 on any failure.
std::int64_t next_bookmark_position(store::Db& db, std::string_view workspace_id, std::string_view parent_id);
// Inserts one folder at `position` and gives its id (creation and import share it).
Result<std::string> insert_bookmark_folder(store::Db& db, const Clock& clock, std::string_view workspace_id,
                                           std::string_view parent_id, std::string_view title,
                                           std::int64_t position);
// Whether the parent is a root or a folder of the workspace.
Result<bool> is_valid_parent(store::Db& db, std::string_view workspace_id, std::string_view parent_id);

Result<std::vector<BookmarkEntry>> list_bookmarks(store::DbState& state, std::string_view workspace_id);
Result<std::vector<BookmarkNode>> list_bookmark_tree(store::DbState& state, std::string_view workspace_id);
Result<bool> is_bookmarked(store::DbState& state, std::string_view workspace_id, std::string_view url);

struct ToggleOutcome {
  bool bookmarked = false;
  bool changed = false;  // false when the address was refused: no event then
};
Result<ToggleOutcome> toggle_bookmark(store::DbState& state, const Clock& clock, std::string_view workspace_id,
                                      std::string_view url, std::string_view title);
Result<void> rename_bookmark(store::DbState& state, std::string_view workspace_id, std::string_view id,
                             std::string_view title);
Result<void> delete_bookmark(store::DbState& state, std::string_view workspace_id, std::string_view id);
Result<void> rename_folder(store::DbState& state, std::string_view workspace_id, std::string_view id,
                           std::string_view title);
// The folder, every folder below it and their bookmarks, all or nothing.
Result<void> delete_folder(store::DbState& state, std::string_view workspace_id, std::string_view id);
Result<BookmarkNode> create_bookmark_folder(store::DbState& state, const Clock& clock, std::string_view workspace_id,
                                            std::string_view parent_id, std::string_view title);
// Re-parents the node and numbers the target parent's children 0..n with the node at the
// clamped index, all or nothing.
Result<void> move_node(store::DbState& state, std::string_view workspace_id, std::string_view id,
                       std::string_view kind, std::string_view parent_id, std::int64_t index);

}  // namespace zv::browsing
