/*
 * Wires the workspaces module into the dispatcher and the state registry at start-up: shared state
 * first, then the window commands, the callbacks the store module calls back through, and
 * `nest_workspace`.
 */
#include "workspaces/commands.h"

#include "commands/command.h"
#include "store/workspaces.h"
#include "workspaces/nesting.h"
#include "workspaces/profile_markers.h"
#include "workspaces/seams.h"
#include "workspaces/window_commands.h"
#include "workspaces/window_open.h"

namespace zv::workspaces {

using commands::AppHandle;
using commands::Application;
using commands::Arg;
using commands::command;
using commands::CommandKind;
using commands::OptArg;
using commands::params;
using commands::State;

void register_workspaces_module(commands::Dispatcher& d, commands::StateRegistry& states, WorkspacesModuleOptions options) {
  // The results of these two calls are dropped; they are made so that the shared state is
  // registered before any command asks for it.
  workspace_seams(states);
  armed_profiles(states);
  register_window_commands(d, states);
  windows_config(states) = std::move(options.windows);
  store::workspace_services(states).names_changed = [](AppHandle& app) { retitle_workspace_windows(app); };
  // The callback keeps its own copy of the repair options but only a reference to the dispatcher,
  // which must therefore outlive every use of the callback. The pool is asked for at the time of
  // the call.
  store::workspace_services(states).request_workspace_repair =
      [&d, repair = options.repair](AppHandle& app, const std::string& workspace_id) {
        request_workspace_repair(app, d.pool(), workspace_id, repair);
      };
  d.add(command("nest_workspace", CommandKind::Sync,
                params(Application{}, State<store::DbState>("state"), Arg<std::string>("id"),
                       OptArg<std::string>("parentId")),
                [](AppHandle& app, store::DbState& state, const std::string& id,
                   const std::optional<std::string>& parent_id) { return nest_workspace(app, state, id, parent_id); }));
}

}  // namespace zv::workspaces
