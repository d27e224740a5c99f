// Pinned sites ("stickies"): a short ordered list of name, address and optional icon per
// workspace, shown on the rail and the new-tab page. Synced; the table has no user column.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "store/db_state.h"

namespace zv::browsing {

inline constexpr std::size_t kMaxStickyNameBytes = 1024;
inline constexpr std::size_t kMaxStickyIconBytes = 256 * 1024;
inline constexpr const char* kTargetWorkspaceNotFound = "target workspace not found";

struct Sticky {
  std::string id;
  std::string workspace_id;
  std::string name;
  std::string url;
  std::optional<std::string> icon;
  std::int64_t position = 0;
};
void to_json(Json& j, const Sticky& s);

Result<std::vector<Sticky>> list_stickies(store::DbState& state, std::string_view workspace_id);
Result<Sticky> add_sticky(store::DbState& state, std::string_view workspace_id, std::string_view name,
                          std::string_view url, const std::optional<std::string>& icon);
// The workspace the row was in (the one to announce), none when no row had the id.
Result<std::optional<std::string>> update_sticky(store::DbState& state, std::string_view id, std::string_view name,
                                                 std::string_view url, const std::optional<std::string>& icon);
Result<std::optional<std::string>> delete_sticky(store::DbState& state, std::string_view id);
Result<void> reorder_stickies(store::DbState& state, std::string_view workspace_id,
                              const std::vector<std::string>& ordered_ids);
// The row's old workspace, none when no row had the id. Refuses a target that names no
// workspace.
Result<std::optional<std::string>> move_sticky(store::DbState& state, std::string_view id,
                                               std::string_view target_workspace_id);

}  // namespace zv::browsing
