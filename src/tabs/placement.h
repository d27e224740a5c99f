// Start-up registration of tab placement: torn-off windows and moving tabs, find in page,
// mute, media capture, site permissions and session cookies. It registers their commands
// and fills the seams of the tab model, the tab views and the workspace windows that wait
// for them. Call once during start-up, after the tabs, workspaces and webviews modules.
#pragma once

namespace zv::commands {
class Dispatcher;
class AppHandle;
}  // namespace zv::commands

namespace zv::tabs {

struct PlacementOptions {
  // Runs the 60 s session-cookie snapshot loop (the program does; tests drive it).
  bool start_cookie_loop = true;
};

void register_placement_module(commands::Dispatcher& d, commands::AppHandle& app, PlacementOptions options = {});

}  // namespace zv::tabs
