// Start-up registration of tab placement: torn-off windows and moving tabs, find in page,
// mute, media capture, site permissions and session cookies. It registers their commands
// and fills the seams of the tab model, the tab views and the workspace windows that wait
// for them. Call once during start-up, after the tabs, workspaces and webviews modules.
#pragma once

#include <chrono>

namespace zv::commands {
class Dispatcher;
class AppHandle;
}  // namespace zv::commands
namespace zv::platform {
class Protector;
}

namespace zv::placement {

struct PlacementOptions {
  // Seals the session-cookie snapshots; none: they are neither saved nor restored.
  platform::Protector* protector = nullptr;
};

void register_placement_module(commands::Dispatcher& d, commands::AppHandle& app, PlacementOptions options = {});
// The start-up step "session-cookie loop": a snapshot of the tracked workspaces every 60 s.
void start_placement_loops(commands::AppHandle& app);
// At quit, on the main thread while its loop runs: starts a snapshot of every tracked
// workspace's session cookies.
void snapshot_sessions_at_quit(commands::AppHandle& app);
// At quit, off the main thread: waits at most `limit` for the snapshots started so far
// (their reading and writing runs on the main thread). False when some are still running.
bool wait_for_snapshots_at_quit(commands::AppHandle& app, std::chrono::milliseconds limit);

}  // namespace zv::placement
