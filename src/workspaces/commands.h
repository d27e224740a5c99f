// Start-up registration of the workspaces module.
#pragma once
#include "workspaces/profile_repair.h"
#include "workspaces/window_registry.h"

namespace zv::commands {
class Dispatcher;
class StateRegistry;
}  // namespace zv::commands

namespace zv::workspaces {

struct WorkspacesModuleOptions {
  RepairOptions repair;
  // The theme flag, the recent-action list, the clock and the API origin of the windows.
  WindowsConfig windows;
};

// Registers the command `nest_workspace`, the workspace window commands, the module's
// shared state (WorkspaceSeams, ArmedProfiles, WindowRegistry, WindowsConfig) and fills store::WorkspaceServices::request_workspace_repair, so that
// `repair_workspace_now` resets the profile on the dispatcher's pool. Call once during
// start-up, after store::register_workspace_commands and before the first command runs.
void register_workspaces_module(commands::Dispatcher& d, commands::StateRegistry& states,
                                WorkspacesModuleOptions options = {});

}  // namespace zv::workspaces
