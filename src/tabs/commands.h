// Start-up registration of the tabs module.
#pragma once
#include "core/clock.h"

namespace zv::commands {
class Dispatcher;
class StateRegistry;
class AppHandle;
}  // namespace zv::commands

namespace zv::tabs {

struct TabsModuleOptions {
  // The clock of the sweep and the delayed steps.
  Clock* clock = nullptr;
  // Runs the sweep loop (the program does; tests drive the sweep themselves).
  bool start_loop = true;
};

// Registers the tab commands, the module's shared state (TabRuntime, TabOps,
// TabViewHooks), the `create_tabs_table` schema step and fills the workspace windows'
// tab seams: their tab area is the tab group's active tab, built through TabViewHooks,
// placed by every relayout and forgotten with the window; torn-off windows are listed
// and restored from here. Call once during start-up, after the workspaces
// module and before the first account database opens.
void register_tabs_module(commands::Dispatcher& d, commands::AppHandle& app, TabsModuleOptions options = {});
// Stops the sweep loop (at exit, before the shared state goes away).
void stop_tabs_module(commands::StateRegistry& states);

}  // namespace zv::tabs
