// The work on a workspace's profile and stored pages before its window is built: the
// profile folders exist, the extension installs are tidied, browser-internal tabs are
// dropped, stored tab and pinned-site addresses lose their volatile sign-in parameters,
// the window has a tab to show, and the stored window geometry is read. Runs on the
// opening operation's thread, never on the main thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/db.h"
#include "store/db_state.h"
#include "workspaces/profile.h"
#include "workspaces/seams.h"

namespace zv::commands {
class AppHandle;
}

namespace zv::workspaces {

// The window place and size kept in the workspace row, in logical pixels.
struct StoredWindowGeometry {
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::int32_t> w;
  std::optional<std::int32_t> h;
  bool maximized = false;
  bool operator==(const StoredWindowGeometry&) const = default;
};

// Reads win_x, win_y, win_w, win_h and win_maximized; any failure (no row, a value
// outside 32 bits, a value that is not an integer) gives no geometry at all.
StoredWindowGeometry read_workspace_window_geometry(store::Db& db, std::string_view workspace_id);

// Deletes the workspace's tabs on browser-internal pages ("chrome-search://", "chrome://",
// "edge://") and rewrites stored tab and pinned-site addresses without the volatile
// sign-in parameters, logging "open {id}: stripped volatile auth params from {table} row
// {row id}" for each rewrite. Statement failures are skipped. The tab statements run only
// when the tabs subsystem's table exists. Returns how many rows were rewritten.
int clean_stored_pages(store::Db& db, std::string_view workspace_id);

struct PreparedWorkspace {
  ProfilePaths paths;
  // None while no tabs subsystem answers for the window's tabs.
  std::optional<ActiveTab> active_tab;
  StoredWindowGeometry geometry;
};

// Creates the profile and extensions folders (a file in the way fails the open with the
// file system's text), tidies the extension installs, then under one DbState lock cleans
// the stored pages, makes sure of the window's tabs (`homepage_url` for a first tab) and
// reads the geometry.
Result<PreparedWorkspace> prepare_workspace_profile(commands::AppHandle& app, store::DbState& state,
                                                    const std::string& workspace_id,
                                                    const std::string& homepage_url);

}  // namespace zv::workspaces
