/*
 * Gives access to the registered seams and supplies the fallbacks for the two window questions,
 * closing and being open. Callers use the functions that look for a filled seam first, and these
 * turn to the shell by window label when there is none.
 */
#include "workspaces/seams.h"

#include "commands/app_handle.h"

namespace zv::workspaces {

WorkspaceSeams& workspace_seams(commands::StateRegistry& states) {
  if (auto* s = states.try_get<WorkspaceSeams>()) return *s;
  return states.emplace<WorkspaceSeams>();
}

std::string workspace_window_label(std::string_view workspace_id) {
  std::string label = "ws_";
  for (const char c : workspace_id) label += c == '-' ? '_' : c;
  return label;
}

void close_workspace_window(commands::AppHandle& app, const std::string& workspace_id) {
  auto& shell = app.shell();
  // Holds its own copy of the label because, when posted, it runs after this function has
  // returned.
  auto close = [&shell, label = workspace_window_label(workspace_id)] {
    // A failed request changes nothing the caller could act on.
    if (auto w = shell.find_window(label)) (void)w->close();
  };
  // Windows belong to the main thread.
  if (shell.is_main_thread()) {
    // Here the request is made before returning; from another thread it is only queued, so the
    // window may still be open afterwards.
    close();
  } else {
    (void)shell.post(std::move(close));
  }
}

bool workspace_window_is_open(commands::AppHandle& app, const std::string& workspace_id) {
  auto w = app.shell().find_window(workspace_window_label(workspace_id));
  return w && w->alive();
}

void close_workspace_windows(commands::AppHandle& app, const std::string& workspace_id) {
  // try_get registers nothing, so absent seams and an empty member both lead to the fallback.
  const auto* seams = app.states().try_get<WorkspaceSeams>();
  if (seams && seams->close_workspace_windows) {
    seams->close_workspace_windows(app, workspace_id);
  } else {
    close_workspace_window(app, workspace_id);
  }
}

bool workspace_window_open(commands::AppHandle& app, const std::string& workspace_id) {
  const auto* seams = app.states().try_get<WorkspaceSeams>();
  if (seams && seams->workspace_window_open) return seams->workspace_window_open(app, workspace_id);
  return workspace_window_is_open(app, workspace_id);
}

}  // namespace zv::workspaces
