/*
 * Wires the tab views into the program at start-up: page-message kinds and tab health first, then
 * the seam through which workspaces describe a view, then the commands. The find commands queue
 * their work on the shell and answer null at once, so their caller learns nothing of the outcome.
 * Zoom and the audio query do their work inside the call.
 */
#include "webviews/commands.h"

#include "commands/command.h"
#include "webviews/tab_health.h"
#include "webviews/tab_views.h"
#include "webviews/zoom_command.h"
#include "workspaces/seams.h"

namespace zv::webviews {

using commands::AppHandle;
using commands::Application;
using commands::Arg;
using commands::command;
using commands::IdArg;
using commands::OptWindowIdArg;
using commands::CommandKind;
using commands::OptArg;
using commands::params;

void register_webviews_module(commands::Dispatcher& d, AppHandle& app) {
  auto& state = webviews_state(app.states());
  register_page_kinds(app, state.channel);
  register_tab_health(app);
  // The view is looked up by its label at each call, so the seam itself keeps no view alive.
  workspaces::workspace_seams(app.states()).describe_view_native_state = [](AppHandle& a, const std::string& label) {
    return describe_view_native_state(a.shell().find_view(label).get());
  };
  // Find acts on the current tab of the window asked for: a torn-off window by its id,
  // else the workspace's own window.
  d.add(command("find_step", CommandKind::Sync,
                params(Application{}, IdArg("workspaceId"), OptWindowIdArg("windowId"),
                       Arg<bool>("forward")),
                [](AppHandle& a, const std::string& ws, const std::optional<std::string>& window, bool forward) {
                  // The id becomes a string of its own because the posted task can run after this
                  // call's arguments are gone.
                  const std::string target = window.value_or(ws);
                  auto& shell = a.shell();
                  // The task holds the app by reference, so the app must outlive whatever is still
                  // queued on the shell.
                  shell.post([&a, target, forward] { find_step(a, target, forward); });
                  return Result<Json>(Json(nullptr));
                }));
  d.add(command("find_stop", CommandKind::Sync,
                params(Application{}, IdArg("workspaceId"), OptWindowIdArg("windowId")),
                [](AppHandle& a, const std::string& ws, const std::optional<std::string>& window) {
                  const std::string target = window.value_or(ws);
                  a.shell().post([&a, target] { find_stop(a, target); });
                  return Result<Json>(Json(nullptr));
                }));
  d.add(command("zoom_active_tab", CommandKind::Sync,
                params(Application{}, IdArg("workspaceId"), OptWindowIdArg("windowId"),
                       Arg<std::string>("action")),
                [](AppHandle& a, const std::string& ws, const std::optional<std::string>& window, const std::string& action) {
                  // The answer is null whatever the action text was.
                  zoom_active_tab(a, ws, window, action);
                  return Result<Json>(Json(nullptr));
                }));
  d.add(command("audio_state", CommandKind::Sync, params(Application{}),
                [](AppHandle& a) { return Result<Json>(Json(audible_workspaces(a))); }));
}

}  // namespace zv::webviews
