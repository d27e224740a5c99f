// The browser profile of a workspace: one folder per workspace in the data folder, used by
// all tab views of that workspace, with its extensions, the engine's data and cache and
// two marker files that carry the profile's health from one run to the next.
//
//   <data>/workspaces/<id>/                 profile folder
//                          extensions/      unpacked browser extensions
//                          webkit/data/     the engine's data (cookies, local storage,
//                                           IndexedDB, service-worker registrations)
//                          webkit/cache/    the engine's caches (HTTP cache, Cache API)
//                          session.open     "open": the profile is in use in this run
//                          repair.pending   "1": the profile must be reset before next use
//
// The engine folders are what the shell's per-profile data manager is given as its data
// and cache folders. A reset moves the page stores below aside and deletes them; cookies,
// local storage and IndexedDB stay, so the user stays signed in.
#pragma once
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zv::commands {
class AppHandle;
}

namespace zv::workspaces {

inline constexpr std::string_view kWorkspacesFolder = "workspaces";
inline constexpr std::string_view kExtensionsFolder = "extensions";
inline constexpr std::string_view kEngineFolder = "webkit";
inline constexpr std::string_view kEngineDataFolder = "data";
inline constexpr std::string_view kEngineCacheFolder = "cache";
inline constexpr std::string_view kSessionMarker = "session.open";
inline constexpr std::string_view kRepairMarker = "repair.pending";
inline constexpr std::string_view kSessionMarkerText = "open";

// Reasons the marker files give for a reset before the first view of a run.
inline constexpr std::string_view kUncleanShutdown = "unclean-shutdown";
inline constexpr std::string_view kDamageFlagged = "damage-flagged";

// One page store of the engine: a folder the engine rebuilds on its own when it is gone.
struct PageStore {
  std::string_view parent;  // kEngineDataFolder or kEngineCacheFolder
  std::string_view name;
};
// Always reset in this order.
inline constexpr std::array<PageStore, 3> kPageStores = {{
    {kEngineCacheFolder, "WebKitCache"},     // HTTP disk cache
    {kEngineCacheFolder, "CacheStorage"},    // Cache API of pages and service workers
    {kEngineDataFolder, "serviceworkers"},   // service-worker registrations and scripts
}};

// What earlier versions let the engine keep in the profile across runs that files whole page
// addresses (a page can put a password the user sent into its address): its icon database
// and its HTTP cache, which now live in the run's own folder. They are removed, never read.
inline constexpr std::array<PageStore, 2> kOldRunStores = {{
    {kEngineDataFolder, "favicons"},
    {kEngineCacheFolder, "WebKitCache"},
}};
// Removes those stores from every workspace's profile below `data_dir`; what cannot be
// removed is logged.
void remove_old_run_stores(const std::filesystem::path& data_dir);

struct ProfilePaths {
  std::filesystem::path profile_dir;
  std::filesystem::path extensions_dir;
  std::filesystem::path engine_data_dir;
  std::filesystem::path engine_cache_dir;
  std::filesystem::path session_marker;
  std::filesystem::path repair_marker;

  std::filesystem::path page_store(const PageStore& store) const;
};

// The paths of a workspace's profile below `data_dir`. Creates nothing. Fails when the
// data folder is unknown (empty) or when the id is not a plain folder name: ids of synced
// workspaces come from the server, and none may climb out of the data folder.
Result<ProfilePaths> profile_paths(const std::filesystem::path& data_dir, std::string_view workspace_id);
Result<ProfilePaths> workspace_profile_dir(commands::AppHandle& app, std::string_view workspace_id);
Result<std::filesystem::path> workspace_extensions_dir(commands::AppHandle& app, std::string_view workspace_id);

// The name a store takes while it is moved aside: prefix + name with every space as "_"
// + suffix ("_stale_" + "Code Cache" + "_0" gives "_stale_Code_Cache_0").
std::string stale_store_name(std::string_view prefix, std::string_view store, std::string_view suffix);

}  // namespace zv::workspaces
