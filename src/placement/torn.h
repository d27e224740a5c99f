// Torn-off windows and moving tabs between a workspace's windows. A live tab view moves
// (hidden while it moves) and keeps its page; a tab without one gets a fresh view in the
// target. The tab's rows change in one transaction only after the view has moved; when
// that fails the view goes back, a new torn window closes, and the database's text is the
// answer. Window and view work runs on the main thread; the commands wait for it on the
// worker that runs them, holding TabOps.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"
#include "core/json.h"
#include "platform/shell.h"
#include "tabs/hooks.h"

namespace zv::placement {

inline constexpr int kTornMinWidth = 500;
inline constexpr int kTornMinHeight = 360;
inline constexpr int kTornDefaultWidth = 1000;
inline constexpr int kTornDefaultHeight = 750;
inline constexpr int kTornDefaultX = 140;
inline constexpr int kTornDefaultY = 100;
inline constexpr int kTornMaxSide = 16384;  // a stored side beyond this is not a window's
inline constexpr std::int64_t kRefitFirstDelayMs = 220;
inline constexpr std::int64_t kRefitSecondDelayMs = 70;

// Where a torn window opens, from its stored geometry (logical pixels).
struct TornPlacement {
  platform::Size size;
  std::optional<platform::Point> position;  // none: centred
  bool operator==(const TornPlacement&) const = default;
};
// True when (x, y) lies near the top-left part of one of the monitors (logical pixels).
bool point_on_a_monitor(const std::vector<platform::Monitor>& monitors, int x, int y);
TornPlacement torn_window_placement(const std::optional<platform::Rect>& stored,
                                    const std::vector<platform::Monitor>& monitors);

// Main thread. Builds the window with its torn toolbar, its tab group, registry entry and
// event handler; null when the window could not be made (logged).
std::shared_ptr<platform::Window> build_torn_window(commands::AppHandle& app, const tabs::OpenTornWindowArgs& args);
// Stores the window's position and inner size (logical pixels) in its row.
void save_torn_window_geometry(commands::AppHandle& app, const std::string& label, platform::Window& window);

// Main thread. Moves the tab's live view into the target window's tab area, or builds one
// there; false when the target has no group or window, or the live view could not move.
bool move_tab_webview(commands::AppHandle& app, const std::string& tab_id, const std::string& target_window_id,
                      const std::string& url, int raise_level);
Result<void> reparent_tab_webview(commands::AppHandle& app, const std::string& view_label, platform::Window& window,
                                  const platform::Rect& bounds, int raise_level);

// Main thread. Places the window's active tab again; with `nudge`, 2 pixels shorter (never
// under 1).
void refit_tab_view(commands::AppHandle& app, const std::string& window_id, bool nudge);
// The two-pass refit after a move, on the runtime's clock: 220 ms (nudged), then 70 ms
// later at full size, made visible again when the engine lost it.
void schedule_tab_view_refit(commands::AppHandle& app, const std::string& window_id);

// Commands.
Result<Json> tear_out_tab(commands::AppHandle& app, const std::string& workspace_id,
                          const std::optional<std::string>& window_id, const std::string& tab_id);
Result<Json> move_tab(commands::AppHandle& app, const std::string& workspace_id, const std::string& tab_id,
                      const std::optional<std::string>& from_window, const std::optional<std::string>& to_window);
Result<Json> tab_group_fullscreen_toggle(commands::AppHandle& app, const std::string& group);

// Main thread. A shortcut pressed while a tab's page has the keys, carried to the tab's
// window: find, print and full screen act here; any other goes to the window's toolbar.
// The toolbar takes the keyboard for the shortcuts whose next keys are its own (the address
// field, a new tab's address field, the find bar). A tab without a row does nothing.
void forward_shortcut(commands::AppHandle& app, const std::string& tab_id, const std::string& action);

}  // namespace zv::placement
