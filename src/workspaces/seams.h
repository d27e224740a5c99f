// What the workspace operations built here need of parts built elsewhere: the workspace
// window, the tabs, the browser extensions and the session cookies. Their modules fill
// these members during start-up; an empty member falls back to the behaviour written
// beside it, so the profile work stands without windows.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "store/db.h"

namespace zv::commands {
class AppHandle;
class StateRegistry;
}  // namespace zv::commands
namespace zv::platform {
class Window;
}

namespace zv::workspaces {

// The tab a workspace window shows first.
struct ActiveTab {
  std::string id;
  std::string url;
  bool operator==(const ActiveTab&) const = default;
};

struct WorkspaceSeams {
  // Windows: asks every window that holds the workspace's profile to close. Empty: the
  // workspace window ("ws_" label) is sent a close request on the main thread.
  std::function<void(commands::AppHandle& app, const std::string& workspace_id)> close_workspace_windows;
  // Windows: whether the workspace has an open workspace window. Empty: whether the shell
  // has a window with its "ws_" label.
  std::function<bool(commands::AppHandle& app, const std::string& workspace_id)> workspace_window_open;
  // Tabs: makes sure the workspace window has tabs and one active tab, creating one on
  // `fallback_url` when it has none. Runs under the DbState lock the caller holds. Empty:
  // the window is prepared without an active tab.
  std::function<Result<ActiveTab>(store::Db& db, const std::string& workspace_id, const std::string& fallback_url)>
      ensure_workspace_tabs;
  // Extensions: removes extension folders marked for deletion and the installs made
  // before extension ids came from keys. Empty: nothing is tidied.
  std::function<void(const std::filesystem::path& extensions_dir)> tidy_extension_installs;
  // Extensions: display lines of the workspace's extensions for the repair notice. Empty:
  // no lines.
  std::function<std::vector<std::string>(commands::AppHandle& app, const std::string& workspace_id)>
      workspace_extension_names;
  // Cookies: drops the workspace from the list of session cookies to restore. Empty:
  // nothing to drop.
  std::function<void(commands::AppHandle& app, const std::string& workspace_id)> forget_session_cookies;

  // ---- Tabs (main thread unless said otherwise) ----
  // Builds the active tab's view in the workspace window and gives its label. Empty:
  // build_plain_tab_view shows the tab's address.
  std::function<Result<std::string>(commands::AppHandle& app, platform::Window& window,
                                    const std::string& workspace_id, const ActiveTab& tab)>
      build_tab_view;
  // Records that the workspace's tab group lives in its window with that tab active.
  std::function<void(commands::AppHandle& app, const std::string& workspace_id, const std::string& tab_id)>
      register_workspace_tab_group;
  // Places (and shows) the active tab's view of a window (a workspace id or a torn-off
  // window's label) in its tab area. Empty: the fallback view is placed.
  std::function<void(commands::AppHandle& app, const std::string& window_id)> place_active_tab_view;
  // The label of the active tab's view of a window; "no active tab" when it has none.
  std::function<Result<std::string>(commands::AppHandle& app, const std::string& window_id)> active_tab_view;
  // Back with no page before in the active tab's own history: shows the program page the
  // tab was opened from, if it was (false when not). Called off the main thread.
  std::function<Result<bool>(commands::AppHandle& app, const std::string& window_id)> back_to_program_page;
  // Drops the workspace's tabs and tab group from the tab maps (any thread).
  std::function<void(commands::AppHandle& app, const std::string& workspace_id)> forget_workspace_tab_views;
  // Drops the per-window marks the tab code keeps for a window label (any thread).
  std::function<void(const std::string& window_label)> forget_window_marks;
  // The label of a tab's view; none for an id that cannot name one. Empty: "tabwv_" and
  // the id with "-" replaced by "_".
  std::function<std::optional<std::string>(std::string_view tab_id)> tab_view_label;
  // One line describing a tab view's engine state, for the toolbar expansion report.
  std::function<std::string(commands::AppHandle& app, const std::string& view_label)> describe_view_native_state;

  // ---- Torn-off windows, cookies, media ----
  std::function<void(commands::AppHandle& app, const std::string& workspace_id)> restore_torn_windows;
  // Labels of the workspace's torn-off windows, in the tab maps' order.
  std::function<std::vector<std::string>(commands::AppHandle& app, const std::string& workspace_id)> torn_windows_of;
  // (label, sequence number) of the workspace's torn-off windows, ascending by number.
  std::function<std::vector<std::pair<std::string, std::uint64_t>>(commands::AppHandle& app,
                                                                   const std::string& workspace_id)>
      torn_window_entries;
  std::function<void(commands::AppHandle& app, const std::string& window_label)> mark_window_closing;
  std::function<void(commands::AppHandle& app, const std::string& workspace_id)> capture_session_cookies;
  std::function<void(commands::AppHandle& app)> notify_media_capture;
  // The workspace window is gone: the workspace's engine profile may go once nothing else
  // of the workspace uses it (main thread). Empty: it stays for the run.
  std::function<void(commands::AppHandle& app, const std::string& workspace_id)> release_workspace_profile;

  // ---- Teams ----
  // The user's role in the workspace's team as last read from the server; none when it is
  // not known (not a team, or not read yet). Empty: never known.
  std::function<std::optional<std::string>(commands::AppHandle& app, const std::string& workspace_id)> team_role;

  // ---- Time tracking ----
  std::function<void(commands::AppHandle& app, const std::string& workspace_id)> timer_close_for_workspace;
  std::function<void(commands::AppHandle& app, const std::string& workspace_id)> timer_follow_workspace_focus;
};

// The registered seams, registering empty ones first when there are none (start-up only:
// registration is not meant to race).
WorkspaceSeams& workspace_seams(commands::StateRegistry& states);

// "ws_" followed by the workspace id with every "-" replaced by "_".
std::string workspace_window_label(std::string_view workspace_id);

// The fallbacks of the two window seams, usable by whoever fills them.
void close_workspace_window(commands::AppHandle& app, const std::string& workspace_id);
bool workspace_window_is_open(commands::AppHandle& app, const std::string& workspace_id);

// The seams' behaviour with the fallbacks applied.
void close_workspace_windows(commands::AppHandle& app, const std::string& workspace_id);
bool workspace_window_open(commands::AppHandle& app, const std::string& workspace_id);

}  // namespace zv::workspaces
