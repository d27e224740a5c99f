// Panel windows of a workspace: small windows with one program page each, owned by the
// workspace window (they stay above it and close with it). The commands that open them
// belong to the tools' subsystems; they hand these openers to the main thread.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace zv::commands {
class AppHandle;
}

namespace zv::workspaces {

enum class PanelKind { Categories, Extensions, History, Downloads };

// Main thread. Focuses the panel when it is open; otherwise builds it, owned by the
// workspace window when that is open. Failures go to the log only.
void open_panel_window(commands::AppHandle& app, PanelKind kind, const std::string& workspace_id);
// Main thread. Replaces the workspace's save-password panel with a new one at the owner's
// top right.
void open_pw_save_panel_window(commands::AppHandle& app, const std::string& workspace_id);
// Main thread. Asks every window whose label begins with "pwsave_" + id + "_" to close.
void close_labelled_windows(commands::AppHandle& app, const std::string& workspace_id);

// The open History and Downloads panels of a workspace: (label, title), in that order.
std::vector<std::pair<std::string, std::string>> workspace_panel_windows(commands::AppHandle& app,
                                                                         const std::string& workspace_id);

}  // namespace zv::workspaces
