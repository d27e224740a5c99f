// The process-wide records of workspace windows: which workspaces have a window open (and
// whether it is closing), which window belongs to which workspace for the time tracker,
// and what the window code takes from the start-up (theme, recent-action list, clock,
// the API origin). Readers copy under the lock and touch no window while holding it.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/guarded.h"
#include "core/json.h"

namespace zv::commands {
class AppHandle;
class StateRegistry;
}  // namespace zv::commands

namespace zv::workspaces {

inline constexpr const char* kOpenWorkspacesChanged = "open-workspaces-changed";

// The workspaces that have a workspace window, registered at start-up. The value says
// whether the window's close has been asked for (it is about to go).
struct WindowRegistry {
  Guarded<std::map<std::string, bool, std::less<>>> ids;
};
WindowRegistry& window_registry(commands::StateRegistry& states);

// The ids, in the set's order; an error when the lock is poisoned.
Result<std::vector<std::string>> open_workspace_ids(commands::AppHandle& app);
bool registry_contains(commands::AppHandle& app, std::string_view workspace_id);
// Emits "open-workspaces-changed" with the open ids (an empty array when poisoned).
void emit_open_workspaces(commands::AppHandle& app);

// What the window code takes from the start-up.
struct WindowsConfig {
  std::function<bool()> dark_theme;                     // the native dark flag
  std::function<void(std::string)> note_recent_action;  // the watchdog's recent-event list
  const Clock* clock = &RealClock::instance();
  // Scheme, host and port of the maker's server: only its callback page ends a sign-in.
  std::string api_origin;
  // Whether this run has said how the save-password panel is placed.
  std::shared_ptr<std::atomic<bool>> pw_save_placement_logged = std::make_shared<std::atomic<bool>>(false);
};
WindowsConfig& windows_config(commands::StateRegistry& states);
bool dark_theme(commands::AppHandle& app);
void note_recent_action(commands::AppHandle& app, std::string text);
const Clock& windows_clock(commands::AppHandle& app);

// Which workspace each window belongs to, keyed by window label; the focus handling adds
// its window, the close of a workspace drops its entries.
void note_window_workspace(std::string_view window_label, std::string_view workspace_id);
void forget_workspace_windows(std::string_view workspace_id);
// The workspace of the focused window of this program (its owner chain followed to the
// root); none when no window of ours has the focus. Main thread.
std::optional<std::string> foreground_workspace(commands::AppHandle& app);
void reset_window_handle_registry_for_tests();

// Runs fn on the main thread and gives its value (at once when already there).
template <typename T>
Result<T> on_main(commands::AppHandle& app, std::function<T()> fn);

// The program's main window.
inline constexpr const char* kMainWindowLabel = "main";

// The address of one of the program's pages for a workspace:
// "<app origin>/index.html?view=<view>&ws=<encoded id>".
std::string workspace_page_url(std::string_view view, std::string_view workspace_id);
// The label of a view or window formed from an id: prefix + id with every "-" as "_".
std::string label_of(std::string_view prefix, std::string_view id);

}  // namespace zv::workspaces

#include "commands/app_handle.h"

namespace zv::workspaces {
template <typename T>
Result<T> on_main(commands::AppHandle& app, std::function<T()> fn) {
  std::optional<T> out;
  auto r = app.shell().run_on_main([&] { out.emplace(fn()); });
  if (!r) return std::unexpected(r.error());
  if (!out) return fail("the main thread did not run the task");
  return std::move(*out);
}
}  // namespace zv::workspaces
