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
// At quit: snapshots the tracked workspaces and waits for them, at most `limit`.
void finish_placement(commands::AppHandle& app, std::chrono::milliseconds limit);

}  // namespace zv::placement
