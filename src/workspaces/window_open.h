// Opening a workspace: either its window is brought forward, or a new workspace window is
// built on the main thread with its tab area, rail and toolbar. The database and file work
// runs on the caller's thread; the window work is one task on the main thread, awaited.
//
// Two opens of one workspace at once build one window: the second waits for the first's
// outcome and returns it. A window whose close has been asked for is waited out (up to
// 5 s) and then built anew. A build that fails leaves nothing behind.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/shell.h"
#include "store/db_state.h"
#include "workspaces/open_prep.h"

namespace zv::commands {
class AppHandle;
}

namespace zv::workspaces {

enum class OpenOutcome { Opened, Focused, Archived };

// The whole open, in order: recent action, archived check, last_opened and the row, the
// focus path, the guard, the window families, the profile, the build.
Result<OpenOutcome> open_workspace_core(commands::AppHandle& app, const std::string& workspace_id,
                                        store::DbState& state);
// The command's body: null for every outcome, else the error text.
Result<void> open_workspace(commands::AppHandle& app, store::DbState& state, const std::string& workspace_id);
// For ordinary threads (crash recovery): true when the workspace is on screen after the
// call (opened or focused). False on the main thread at once, for an archived workspace
// and for any failure.
bool open_workspace_blocking(commands::AppHandle& app, const std::string& workspace_id);

// The window-family rules: closes the windows of other families in single mode, and in
// same-window mode lists the open family members the new window replaces (the family's
// root first), copying the first one's geometry to the opening workspace.
Result<std::vector<std::string>> apply_window_families(commands::AppHandle& app, store::DbState& state,
                                                       const std::string& workspace_id,
                                                       const std::optional<std::string>& parent_id);

// What the main thread needs to build one workspace window.
struct WorkspaceWindowRequest {
  std::string label;
  std::string title;
  std::string workspace_id;
  ProfilePaths paths;
  std::optional<ActiveTab> active_tab;
  std::string homepage_url;
  std::vector<std::string> family_windows;
  StoredWindowGeometry geometry;
};
// Main thread. Builds the window and its views; on failure undoes everything it did.
Result<void> build_workspace_window(commands::AppHandle& app, const WorkspaceWindowRequest& request);

// Main thread. The tab area while no tab views are built: a view without the bridge in
// the workspace's profile (made after the profile's health check), at `bounds`, loading
// the address. Used by the window when the tab seam is empty and by the tab model when
// its view builder is.
Result<std::shared_ptr<platform::View>> build_plain_tab_view(commands::AppHandle& app, const std::string& window_label,
                                                             const std::string& workspace_id,
                                                             const std::string& view_label, const std::string& url,
                                                             platform::Rect bounds);

// Main thread: unminimise, show, focus; each failure ignored.
void bring_window_forward(platform::Window& window);

// Any thread. Every open workspace window's title follows its workspace's name as stored
// now (a rename here or on another computer); set on the main thread.
void retitle_workspace_windows(commands::AppHandle& app);

}  // namespace zv::workspaces
