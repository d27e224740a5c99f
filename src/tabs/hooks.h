// What the tab model needs of the modules that own the tab views and the torn-off
// windows. They fill these members during start-up; an empty member behaves as written
// beside it, so the tab model stands (and is tested) without them.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/shell.h"
#include "store/db.h"

namespace zv::commands {
class AppHandle;
class StateRegistry;
}  // namespace zv::commands

namespace zv::tabs {

struct BuildTabViewArgs {
  std::string window_label;
  std::string window_id;
  std::string workspace_id;
  std::string tab_id;
  std::string url;  // the tab's address; built-in pages are mapped with new_tab_url
  bool is_private = false;
  bool is_muted = false;
};

struct OpenTornWindowArgs {
  std::string workspace_id;
  std::string label;
  std::string tab_id;
  std::string url;
  std::optional<platform::Rect> geometry;
  std::int64_t seq = 0;
};

struct TabViewHooks {
  // Main thread. Creates the view labelled tab_webview_label(tab_id) in the window, out of
  // sight, loading the address. Empty: fails with "tab views are not available".
  std::function<Result<std::shared_ptr<platform::View>>(commands::AppHandle&, const BuildTabViewArgs&)> build_tab_view;
  // Whether the tab's page uses the camera or microphone. Empty: false.
  std::function<bool(commands::AppHandle&, const std::string& tab_id)> is_tab_capturing;
  // Whether the address is a web-mail page. Empty: false.
  std::function<bool(std::string_view url)> is_webmail;
  // Marks the tab's unread mail as seen (DbState held); true when the count changed.
  // Empty: false.
  std::function<bool(commands::AppHandle&, store::Db&, const std::string& tab_id)> acknowledge_mail_unread;
  // Called for every tab view closed here (close, swap, sleep). Empty: nothing.
  std::function<void(commands::AppHandle&, const std::string& tab_id)> tab_view_closed;
  // Raises the window's chrome views above the tab views (level 2 for a workspace
  // window, 0 for a torn-off one). Empty: the toolbar and rail views are brought to the
  // front.
  std::function<void(commands::AppHandle&, const std::string& window_label, int level)> raise_window_chrome;
  // Opens a torn-off window with its toolbar, puts its group and registry entry; true when
  // the window was created. Empty: false (restore keeps the rows).
  std::function<bool(commands::AppHandle&, const OpenTornWindowArgs&)> open_torn_window;
  // Opens an extension page in its own window. Empty: logged and dropped.
  std::function<void(commands::AppHandle&, const std::string& workspace_id, const std::string& url)>
      open_extension_page_window;
};

// The registered hooks, registering empty ones first when there are none.
TabViewHooks& tab_view_hooks(commands::StateRegistry& states);

}  // namespace zv::tabs
