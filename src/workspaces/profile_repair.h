// Repair of a workspace's browser profile on request (the settings' repair button, the
// crash page's repair button): the workspace's windows are asked to close, the page
// stores are moved aside and deleted once the engine has let go of them, the repair
// marker is removed, and the front end is told to open the workspace again.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "workspaces/profile.h"

namespace asio {
class thread_pool;
}
namespace zv::commands {
class AppHandle;
}

namespace zv::workspaces {

inline constexpr const char* kRepairReopenEvent = "workspace-repair-reopen";

struct RepairOptions {
  // Wait before each attempt: the closing window's engine processes need time to let go.
  std::chrono::milliseconds pause{500};
  std::uint32_t attempts = 10;
};

// One reset attempt: every page store that exists is renamed to
// "_stale_<name>_<attempt>" in its own folder, then deleted under that name (a failed
// deletion leaves the stale folder behind). True when no existing store failed to move;
// a store that could not be moved stays untouched for the next attempt.
bool reset_page_stores(const ProfilePaths& paths, std::uint32_t attempt);

// Asks the workspace's windows to close and starts the reset on the pool; returns at once.
// Up to `attempts` attempts, `pause` apart: after a good one "repair.pending" is deleted
// and "crash repair ws={id}: stores reset (attempt {a})" logged; then, or after the last
// failed one, "workspace-repair-reopen" goes to every page with the id. Nothing happens
// beyond the close request when the data folder is unknown or the id is not a plain
// folder name.
void request_workspace_repair(commands::AppHandle& app, asio::thread_pool& pool, const std::string& workspace_id,
                              RepairOptions options = {});

}  // namespace zv::workspaces
