// What the tab views hand to the browser-extension module, which sits above them: extension
// packages that pages start to download. Filled at start-up; empty: packages are only
// cancelled and logged.
#pragma once
#include <functional>
#include <string>

namespace zv::commands {
class AppHandle;
class StateRegistry;
}  // namespace zv::commands

namespace zv::webviews {

// An extension package a page of a tab started to download, cancelled before any
// downloads row: where it came from.
struct PackageDownload {
  std::string workspace_id;
  std::string view_label;
  std::string url;
  std::string page_url;       // the page the view showed when the download started
  bool recent_press = false;  // a native press in the view came just before
};

struct ExtensionViewHooks {
  // Main thread.
  std::function<void(commands::AppHandle& app, const PackageDownload& download)> on_store_download_starting;
};

// The registered hooks, registering empty ones first when there are none.
ExtensionViewHooks& extension_view_hooks(commands::StateRegistry& states);

}  // namespace zv::webviews
