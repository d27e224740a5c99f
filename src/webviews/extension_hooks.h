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

struct ExtensionViewHooks {
  // A page of a tab started to download an extension package, which was cancelled before
  // any downloads row (main thread).
  std::function<void(commands::AppHandle& app, const std::string& workspace_id, const std::string& view_label,
                     const std::string& url)>
      on_store_download_starting;
};

// The registered hooks, registering empty ones first when there are none.
ExtensionViewHooks& extension_view_hooks(commands::StateRegistry& states);

}  // namespace zv::webviews
