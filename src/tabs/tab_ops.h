// The tab operations behind the tab commands: create, switch, open from a page, close,
// reopen, send, navigate, reorder, pin, focus, snapshot, reload, history, torn-off window
// listing and restore.
//
// Create, activate, the open-here swap and close hold TabOps from start to end, so they
// never interleave; each holds DbState only around its statements (one transaction per
// change) and releases it before it asks the main thread to show or close views. The
// main-thread steps never take TabOps. Commands that run on the worker pool call these;
// views are touched only on the main thread.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "platform/shell.h"
#include "store/db.h"
#include "tabs/runtime.h"
#include "workspaces/seams.h"

namespace zv::tabs {

// Serialises the tab-changing operations.
struct TabOps {
  std::mutex mutex;
};

inline constexpr std::string_view kOpenWorkspaceFirst = "Open the Workspace first.";

Result<void> create_tab_core(AppHandle& app, const std::string& workspace_id, const std::optional<std::string>& window_id,
                             const std::optional<std::string>& url, std::optional<bool> is_private);
// The window is the tab's own: a window id that names another window is not followed.
Result<void> activate_tab(AppHandle& app, const std::string& workspace_id, const std::string& tab_id,
                          const std::optional<std::string>& window_id);
Result<Json> get_tabs(AppHandle& app, const std::string& workspace_id, const std::optional<std::string>& window_id);

// Opens a link from a source tab. Mail and telephone links reach the system handler only
// with a user gesture. Failures end the open quietly.
void open_in_new_tab_core(AppHandle& app, const std::string& source_tab_id, const std::string& url, bool foreground,
                          bool user_gesture);
void add_background_tab(AppHandle& app, const std::string& workspace_id, const std::string& window_id,
                        const std::string& url, bool is_private);
void open_private_tab_from(AppHandle& app, const std::string& source_tab_id, const std::string& url);
void view_page_source(AppHandle& app, const std::string& tab_id);

Result<void> close_tab(AppHandle& app, const std::string& workspace_id, const std::string& tab_id,
                       const std::optional<std::string>& window_id);
Result<void> reopen_closed_tab(AppHandle& app, const std::string& workspace_id, const std::optional<std::string>& window_id);
// Closes every tab at `address` (itself, or it followed by a path, query or fragment) and
// leaves none of them to reopen; the number closed.
std::size_t close_tabs_at_address(AppHandle& app, const std::string& address);
// After pulled changes: the views of tabs whose rows went (closed on another computer of the
// account or by a teammate) close, and a window that showed one shows the tab its rows mark
// active, else its last tab (or a new start page). The number of views closed. Any thread
// but the main one.
//
// A tab whose form holds the user's typing is not closed under it: a pulled deletion of its
// row keeps it here (keep_tab_holding_typing) until the user closes it or its page goes
// (its form sent, or left); the round after that, it closes as the other side asked.
std::size_t settle_removed_tabs(AppHandle& app);
// The page of a tab says whether a form of it holds what the user typed and has not sent.
void note_form_typing(AppHandle& app, const std::string& tab_id, bool typing);
// A pulled deletion of the tab's row, inside the pull's write (no journal): a live tab
// whose form holds typing keeps its row on this computer only (never sent again) and stays
// open, to be told. True when kept so; the deletion is then not written.
Result<bool> keep_tab_holding_typing(TabRuntime& rt, store::Db& db, const std::string& tab_id);
// The tabs kept so since the last call, each told once.
std::vector<KeptTypedTab> take_tabs_kept_for_typing(AppHandle& app);
// "Design review was closed on another computer or by a teammate. It stays open here, since
// a form in it holds what you typed: send the form or close the tab when you are done."
std::string kept_for_typing_text(const KeptTypedTab& tab);
Result<void> send_tab_to_workspace(AppHandle& app, const std::string& tab_id, const std::string& target_workspace_id);

Result<void> navigate_workspace(AppHandle& app, const std::string& workspace_id, const std::string& url,
                                std::shared_ptr<platform::View> sender);
Result<void> torn_navigate(AppHandle& app, const std::string& window_id, const std::string& url,
                           std::shared_ptr<platform::View> sender);
// The current tab goes to the address: a built-in page's tab is swapped at its place, a web
// page navigated. A program page's address changes only the new tab page, which it takes
// the place of (or, shown in another tab already, that tab is shown).
Result<void> open_url_here(AppHandle& app, const std::string& workspace_id, const std::string& url,
                           const std::optional<std::string>& window_id, std::shared_ptr<platform::View> sender);
// A web tab that asked for the browser's own new-tab page gets ours instead: a new tab at
// its place (the open-here swap the other way). Takes TabOps: never on the main thread.
Result<void> swap_to_newtab(AppHandle& app, const std::string& tab_id);
// Back from the first page of a tab opened from a program page: the window's active tab
// shows that program page again. False when the active tab came from none.
Result<bool> back_to_program_page(AppHandle& app, const std::string& window_id);
// "window.location.href = <the address as a JSON string>;"
std::string navigation_script(std::string_view url);

Result<void> reorder_tabs(AppHandle& app, const std::vector<std::string>& tab_ids);
Result<void> set_tab_pinned(AppHandle& app, const std::string& tab_id, bool pinned);
Result<void> set_tab_focused(AppHandle& app, const std::string& tab_id, bool focused);
Json active_tab_snapshot(AppHandle& app, const std::string& workspace_id, const std::optional<std::string>& window_id);

Result<void> workspace_reload(AppHandle& app, const std::string& workspace_id);
// Back and Forward through the engine's back list of the group's active tab, Back from the
// first page of a tab opened from a program page showing that page again (takes TabOps:
// never on the main thread); reload by a script. Errors: "no active tab", "active tab
// webview not found".
Result<void> history_back_in_tab(AppHandle& app, const std::string& group_id);
Result<void> history_forward_in_tab(AppHandle& app, const std::string& group_id);
Result<void> reload_active_tab(AppHandle& app, const std::string& group_id);
// Posts refit_active_tab for the group and returns.
Result<void> reveal_group_active_tab(AppHandle& app, const std::string& group_id);

// Torn-off windows.
std::int64_t next_torn_seq(store::Db& db, std::string_view workspace_id);
Json list_torn_windows(AppHandle& app, const std::string& workspace_id);
void retitle_torn_windows(AppHandle& app, const std::string& workspace_id);
// Main thread: reopens the workspace's torn-off windows in seq order.
void restore_torn_windows(AppHandle& app, const std::string& workspace_id);

// The workspace window's tabs when it opens (DbState held by the caller; one savepoint).
Result<workspaces::ActiveTab> ensure_workspace_tabs(store::Db& db, const std::string& workspace_id,
                                                    const std::string& start_url);

}  // namespace zv::tabs
