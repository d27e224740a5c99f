// The home screen's one search box: workspaces by name, stickies by name or address and
// open tabs by title or address, across the workspaces that are not archived.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "store/db_state.h"

namespace zv::store {

inline constexpr int kHomeSearchWorkspaceLimit = 8;
inline constexpr int kHomeSearchStickyLimit = 8;
inline constexpr int kHomeSearchTabLimit = 10;

struct WorkspaceHit {
  std::string id;
  std::string name;
  std::string colour;
  std::optional<std::string> logo;
  std::optional<std::string> parent_id;
  // None without a parent, or when the parent's row is gone.
  std::optional<std::string> parent_name;
};

struct StickyHit {
  std::string id;
  std::string workspace_id;
  std::string workspace_name;
  std::string name;
  std::string url;
  std::optional<std::string> icon;
};

struct TabHit {
  std::string tab_id;
  std::string workspace_id;
  std::string workspace_name;
  // The label of the window holding the tab: the workspace id, or a "torn_" label.
  std::string group;
  std::string title;
  std::string url;
};

struct HomeSearchResult {
  std::vector<WorkspaceHit> workspaces;
  std::vector<StickyHit> stickies;
  std::vector<TabHit> tabs;
};

void to_json(Json& j, const WorkspaceHit& h);
void to_json(Json& j, const StickyHit& h);
void to_json(Json& j, const TabHit& h);
void to_json(Json& j, const HomeSearchResult& r);

// The LIKE pattern of a query: trimmed, escaped, wrapped in "%"; none for a blank query.
std::optional<std::string> home_search_pattern(std::string_view query);

// Runs the three lookups under one hold of the lock. A blank query answers three empty
// lists without touching the database; any failed statement or column read fails the
// whole search.
Result<HomeSearchResult> home_search(DbState& state, std::string_view query);

}  // namespace zv::store
