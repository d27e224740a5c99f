// Panel windows of a workspace: small windows with one program page each, owned by the
// workspace window (they stay above it and close with it). The commands that open them
// belong to the tools' subsystems; they hand these openers to the main thread.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "platform/shell.h"

namespace zv::commands {
class AppHandle;
}

namespace zv::workspaces {

enum class PanelKind { Categories, Extensions, History, Downloads };

// The button a panel was opened from: the view it is drawn in and its place in that view's
// page (the page's own pixels, which are logical pixels: the program's pages never zoom).
struct PanelAnchor {
  std::string view_label;
  platform::Rect rect;
};
// The "anchor" argument of the panel commands, in the calling view: none when absent or
// null, or when no view called (nothing to place it by); an object of four finite numbers
// "x", "y", "width" and "height" (sizes not negative), else an error.
Result<std::optional<PanelAnchor>> read_panel_anchor(const std::shared_ptr<platform::View>& caller,
                                                     const std::optional<Json>& anchor);

// Main thread. Focuses the panel when it is open; otherwise builds it, owned by the
// workspace window when that is open, beside the button it was opened from (at the
// workspace window's top right without one), inside that screen's work area. Failures go
// to the log only.
void open_panel_window(commands::AppHandle& app, PanelKind kind, const std::string& workspace_id,
                       std::optional<PanelAnchor> anchor = std::nullopt);
// Main thread. Replaces the workspace's save-password panel with a new one at the owner's
// top right.
void open_pw_save_panel_window(commands::AppHandle& app, const std::string& workspace_id);
// Main thread. Asks every window whose label begins with "pwsave_" + id + "_" to close.
void close_labelled_windows(commands::AppHandle& app, const std::string& workspace_id);

// The open History and Downloads panels of a workspace: (label, title), in that order.
std::vector<std::pair<std::string, std::string>> workspace_panel_windows(commands::AppHandle& app,
                                                                         const std::string& workspace_id);

}  // namespace zv::workspaces
