// The marker files of a workspace profile across runs. The first web tab view of a
// workspace in a run checks its profile: a "repair.pending" left by the tab views' failure
// handling ("damage-flagged") or a "session.open" left by a run that did not end cleanly
// ("unclean-shutdown") has the page stores reset first; then "session.open" is written
// and the profile counts as armed for the rest of the run. Closing the workspace's last
// window and a known-clean exit remove "session.open" again, so only a crash, a forced
// end or a power loss leaves it behind.
//
// The repair marker itself is written by store::write_repair_sentinel (one writer).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.h"
#include "workspaces/profile.h"

namespace asio {
class thread_pool;
}
namespace zv::commands {
class AppHandle;
class StateRegistry;
}  // namespace zv::commands

namespace zv::workspaces {

inline constexpr const char* kAutorepairedEvent = "workspace-autorepaired";

struct ArmedProfile {
  std::string workspace_id;
  std::filesystem::path session_marker;
};

// The profiles armed in this run, in the order they were armed.
struct ArmedProfiles {
  Guarded<std::vector<ArmedProfile>> entries;
};
// The registered list, registering an empty one first when there is none.
ArmedProfiles& armed_profiles(commands::StateRegistry& states);

// The reason the markers of a profile give for a reset, or none.
std::optional<std::string_view> marker_reason(const ProfilePaths& paths);

// What one check did, for its callers' logs and for tests.
struct HealthCheck {
  bool checked = false;  // false: already armed, unknown data folder, unsafe id or poisoned list
  std::optional<std::string> reason;
  int stores_moved = 0;
};

// The check before the first web tab view of a workspace in a run (private tabs and
// built-in pages never call it). With a reason it moves the page stores to
// "_stale_boot_<name>", deletes "repair.pending", logs
// "sentinel ws={id}: {reason} - reset {n} stores before first webview" and sends
// "workspace-autorepaired"; then it writes "session.open" and arms the profile. The moved
// stores are deleted on `pool` when one is given, else before it returns. Never fails.
HealthCheck profile_health_check(commands::AppHandle& app, const std::string& workspace_id,
                                 asio::thread_pool* pool = nullptr);

// A profile repaired at start-up, before any view of the run uses it.
struct StartRepair {
  std::string workspace_id;
  std::string name;
  std::string reason;
  std::vector<std::string_view> stores;  // the page stores moved aside, by name
};
// At start-up, before any window: every workspace profile that a marker flags (a run that
// did not end cleanly, or damage) has its page stores reset as the first view's check would,
// and its markers removed, so that the repair is told at the start right after the unclean
// end rather than whenever the workspace is next opened. Cookies, local storage and
// IndexedDB stay. Names come from the account database opened at start ("" when it does not
// know the workspace). Never fails; by folder name.
std::vector<StartRepair> repair_profiles_left_unclean(commands::AppHandle& app);

// What the user is told of a repair, in plain words: what was cleared and what was not.
// None when nothing was cleared.
struct RepairNotice {
  std::string title;
  std::string body;
};
std::optional<RepairNotice> repair_notice(const StartRepair& repair);

// Part of the clean-up when a workspace window is destroyed: disarms the workspace and
// those of its sub-workspaces that have no open window, deleting their "session.open".
void release_workspace_sentinels(commands::AppHandle& app, const std::string& workspace_id);

// Before a known-clean exit that skips the windows' own clean-up (an update install):
// disarms every profile. Logs "sentinel: disarmed {n} profile(s) for a known-clean exit"
// when there were any. Returns how many.
std::size_t disarm_profile_sentinels(ArmedProfiles& armed);

}  // namespace zv::workspaces
