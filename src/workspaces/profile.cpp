/*
 * Works out where a workspace's profile lies on disk and deletes old engine stores from the
 * profiles. The path functions only compose paths and touch no disk; the variants that take the
 * app handle pass its data folder to profile_paths. The removal goes by the folders found on disk,
 * not by a list of workspace ids.
 */
#include "workspaces/profile.h"

#include "commands/app_handle.h"
#include "core/log.h"
#include "store/paths.h"

namespace zv::workspaces {

namespace fs = std::filesystem;

fs::path ProfilePaths::page_store(const PageStore& store) const {
  return (store.parent == kEngineCacheFolder ? engine_cache_dir : engine_data_dir) / store.name;
}

Result<ProfilePaths> profile_paths(const fs::path& data_dir, std::string_view workspace_id) {
  if (data_dir.empty()) return fail("cannot resolve the data folder");
  // Checked before it is joined, since joining an absolute path would replace the data folder
  // altogether.
  const auto folder = ZV_TRY(store::safe_path_component(workspace_id));
  ProfilePaths p;
  p.profile_dir = data_dir / kWorkspacesFolder / folder;
  p.extensions_dir = p.profile_dir / kExtensionsFolder;
  p.engine_data_dir = p.profile_dir / kEngineFolder / kEngineDataFolder;
  p.engine_cache_dir = p.profile_dir / kEngineFolder / kEngineCacheFolder;
  p.session_marker = p.profile_dir / kSessionMarker;
  p.repair_marker = p.profile_dir / kRepairMarker;
  return p;
}

void remove_old_run_stores(const fs::path& data_dir) {
  std::error_code ec;
  // A missing workspaces folder sets ec, so the loop ends before its first turn.
  for (fs::directory_iterator it(data_dir / kWorkspacesFolder, ec), end; !ec && it != end; it.increment(ec)) {
    for (const auto& old : kOldRunStores) {
      const fs::path store = it->path() / kEngineFolder / old.parent / old.name;
      std::error_code gone;
      // Links are not followed: a dangling link still counts as present, and the link itself is
      // removed, not its target.
      if (fs::symlink_status(store, gone).type() == fs::file_type::not_found) continue;
      fs::remove_all(store, gone);
      if (gone) logf("workspaces: the old engine store {} was not removed - {}", store.string(), gone.message());
    }
  }
}

Result<ProfilePaths> workspace_profile_dir(commands::AppHandle& app, std::string_view workspace_id) {
  return profile_paths(app.data_dir(), workspace_id);
}

Result<fs::path> workspace_extensions_dir(commands::AppHandle& app, std::string_view workspace_id) {
  return ZV_TRY(workspace_profile_dir(app, workspace_id)).extensions_dir;
}

std::string stale_store_name(std::string_view prefix, std::string_view store, std::string_view suffix) {
  std::string name(prefix);
  for (const char c : store) name += c == ' ' ? '_' : c;
  name += suffix;
  return name;
}

}  // namespace zv::workspaces
