// What the tab views need of the tab model: the tab's row, its writers and the window
// services around a tab. The tab model fills these at start-up; an empty member falls back
// to the behaviour written beside it, so the views stand (and are tested) on their own.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "core/json.h"
#include "platform/tab_view.h"

namespace zv::webviews {

// The columns of a tab's row the views read.
struct TabRow {
  std::string url;
  std::string title;
  std::string workspace_id;
  std::string window_id;
  bool is_active = false;
  bool is_private = false;
  bool is_muted = false;
};

struct TabModelSeams {
  // The tab's row; none when it is gone. Empty: no tab has a row (nothing is recorded).
  std::function<std::optional<TabRow>(const std::string& tab_id)> tab_row;
  // The row takes a navigation: `url` (sign-in parameters already removed) and, unless
  // the host stayed the same and the title is not empty, `host` as a provisional title.
  // Private tabs keep their address in memory only. Empty: nothing is written.
  std::function<void(const std::string& tab_id, const std::string& url, const std::optional<std::string>& host,
                     bool same_host)>
      write_navigation;
  // The row takes the page's title (never a built-in page's); true when it changed.
  std::function<bool(const std::string& tab_id, const std::string& title)> write_title;
  // History of a workspace: one visit (its row's id; none when nothing was written); the
  // latest visit of an address takes its title.
  std::function<std::optional<std::string>(const std::string& workspace_id, const std::string& url,
                                           const std::string& title)>
      record_history_visit;
  // Takes back the visit with this id (a navigation that brought a file, not a page).
  std::function<void(const std::string& visit_id)> forget_history_visit;
  std::function<void(const std::string& workspace_id, const std::string& url, const std::string& title)>
      update_history_title;
  // The icon a tab of the workspace showed for a host (PNG), kept past the run; never of a
  // private tab. Called on the main thread, which it must not hold up. Empty: not kept.
  std::function<void(const std::string& workspace_id, const std::string& host, const std::string& png)>
      remember_site_icon;
  // "tabs-changed-{window id}" with the window's tabs (and a torn toolbar's refresh).
  std::function<void(const std::string& window_id)> tabs_for_app;
  // A new tab from `source_tab` on `url` (reusing one that shows the page).
  std::function<void(const std::string& source_tab, const std::string& url)> open_in_new_tab;
  // The new-tab guard for opens no user asked for; false refuses. Empty: refused.
  std::function<bool(const std::string& url)> auto_open_new_tab;
  // A tab's page asked for the program's new-tab page: the tab becomes a
  // "zorvane://newtab" tab in place.
  std::function<void(const std::string& tab_id)> swap_to_newtab;
  // The shortcut a key is (Windows virtual key code and modifiers); none: the page's key.
  std::function<std::optional<std::string>(int key, bool ctrl, bool shift, bool alt)> shortcut_action;
  std::function<void(const std::string& tab_id, const std::string& action)> forward_shortcut;
  // Ctrl+F stays with online office documents, which open their own find box.
  std::function<bool(const std::string& tab_id)> is_office_document_tab;
  std::function<void(const std::string& window_id, bool on)> set_group_fullscreen;
  // Leaves the window's full screen; false when it was not in full screen.
  std::function<bool(const std::string& window_id)> leave_group_fullscreen;
  // The tab model's own mark of a tab that plays sound (isAudible of its records).
  std::function<void(const std::string& tab_id, bool playing)> note_audible;
  // A hidden tab's hidden-since instant restarts (the end of its sound).
  std::function<void(const std::string& tab_id)> refresh_hidden_since;
  // The label of the live view of the current tab of a window; none without one.
  std::function<std::optional<std::string>(const std::string& window_id)> current_tab_view;
  // Windows: whether the dark theme is on (new views take its ground). Empty: light.
  std::function<bool()> dark_theme;
  // Seams of later issues, filled by their modules.
  std::function<void(const std::string& tab_id, const std::string& url)> invoice_follow_through;
  std::function<void(const std::string& tab_id, const std::string& workspace_id, const std::string& url,
                     const std::string& title)>
      mail_title_changed;
  std::function<Result<void>(const std::string& tab_id, const platform::NewWindowRequest& request, int width,
                             int height, bool blank)>
      open_signin_popup;
  std::function<void(const std::string& tab_id)> relay_popup_print;
  // A frame's print request (its "html", "base" and "title").
  std::function<void(const std::string& tab_id, const Json& message)> print_frame_document;
  // The workspace's saved session cookies go into its profile before the first load:
  // `load` runs once they are in (or the restore gave up). Empty: the page loads at once.
  std::function<void(const std::string& workspace_id, const std::string& view_label, std::function<void()> load)>
      start_session_cookie_restore;
  std::function<void(const std::string& tab_id, std::shared_ptr<void> request, const std::string& kind)>
      on_permission;
  // The engine's capture states of a tab's view changed.
  std::function<void(const std::string& tab_id, const std::string& view_label, const platform::CaptureStates& states)>
      on_capture;
};

// The registered seams, registering empty ones first when there are none.
TabModelSeams& tab_model_seams(commands::StateRegistry& states);

}  // namespace zv::webviews
