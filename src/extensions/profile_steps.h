// The extension work that runs against a workspace's engine profile on the main thread,
// each answering through a continuation, and the wait a command's worker does for it.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"
#include "core/guarded.h"
#include "core/json.h"
#include "platform/extension_profile.h"

namespace zv::extensions {

inline constexpr const char* kWaitTimedOut = "timed out waiting on channel";
inline constexpr const char* kWaitClosed = "channel is empty and sending half is closed";
inline constexpr const char* kNoActiveTab = "no active tab";
inline constexpr const char* kActiveTabViewNotFound = "active tab webview not found";
inline constexpr const char* kNoExtensionReturned = "AddBrowserExtension did not return an extension";

// The module's settings: how long a command waits for the main thread (shorter in tests).
struct ExtensionsSettings {
  std::chrono::milliseconds wait{15000};
};
ExtensionsSettings& extensions_settings(commands::StateRegistry& states);

// What the module remembers during a run.
struct ExtensionsRuntime {
  // Workspaces whose kept-not-run line was written.
  Guarded<std::set<std::string>> engine_noted;
};
ExtensionsRuntime& extensions_runtime(commands::StateRegistry& states);

// One row of a workspace's list.
struct ExtensionInfo {
  std::string id;
  std::string name;
  bool enabled = false;
  bool pinned = false;
  bool has_popup = false;
  std::optional<std::string> icon_url;
  std::optional<std::string> popup_url;
  std::optional<std::string> options_url;
  std::optional<std::string> last_page_url;
  bool running = false;
};
Json to_json(const ExtensionInfo& info);

template <typename T>
using Reply = std::function<void(Result<T>)>;

// Posts `step` to the main thread and waits (at most the settings' wait) for its one
// reply. A reply dropped unsent gives kWaitClosed, no reply in time kWaitTimedOut.
template <typename T>
Result<T> wait_for_main(commands::AppHandle& app, std::function<void(Reply<T>)> step);

// The engine profile of a workspace (main thread).
std::shared_ptr<platform::ExtensionProfile> workspace_extension_profile(commands::AppHandle& app,
                                                                        const std::string& workspace_id);
// Whether the workspace's engine runs extensions (any thread; asks the main thread).
Result<bool> engine_runs_extensions(commands::AppHandle& app, const std::string& workspace_id);
// The label of the workspace's active tab view, which must exist (main thread).
Result<std::string> active_tab_view_label(commands::AppHandle& app, const std::string& workspace_id);

// Registers a new install folder `folder` of `extensions_dir` with the profile (main
// thread). An install of the same id that the profile already holds keeps its folder and
// the new one goes; an install whose id the profile does not know is replaced. A failed
// registration removes the new folder; an engine without extensions keeps it and answers
// the folder's id.
void install_extension_into_workspace(std::shared_ptr<platform::ExtensionProfile> profile,
                                      const std::filesystem::path& folder,
                                      const std::filesystem::path& extensions_dir, Reply<std::string> done);

// The profile's extensions that belong to the folder, in the profile's order, with their
// metadata; foreign ones are switched off, the PDF viewer kept on (main thread). A folder
// that cannot be read fails the list and switches nothing.
void list_profile_extensions(std::shared_ptr<platform::ExtensionProfile> profile,
                             const std::filesystem::path& extensions_dir, Reply<std::vector<ExtensionInfo>> done);

// The list where the engine runs no extensions: one row per id of the store folders, from
// the folders alone, sorted by name; `enabled` and `running` false.
std::vector<ExtensionInfo> list_kept_extensions(const std::filesystem::path& extensions_dir);

}  // namespace zv::extensions
