// Where the views of a window go, and where a window itself goes: pure functions of sizes,
// chrome heights and monitors, so every rule here is tested without a display. All values
// are logical pixels; results are clamped into the shell's integer range.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "workspaces/open_prep.h"

namespace zv::workspaces {

inline constexpr int kRailWidth = 56;
inline constexpr platform::Size kDefaultWindowSize{1280, 840};
inline constexpr platform::Size kMinWindowSize{700, 500};
// A window whose size cannot be read lays its tab out as if it were this big.
inline constexpr platform::Size kFallbackTornSize{1000, 750};

// A double as a pixel count: rounded half away from zero, NaN as 0, limited to the int range.
int to_px(double v);

// The views of a workspace window.
struct WorkspaceLayout {
  platform::Rect toolbar;
  platform::Rect rail;
  platform::Rect ext_panel;
  platform::Rect content;
  bool operator==(const WorkspaceLayout&) const = default;
};
// `window`: the logical inner size, none when it cannot be read (the content then takes the
// fallback 1224 wide, 840 − chrome high; toolbar, rail and panel get 0 × 0 as nothing is
// placed for them then).
WorkspaceLayout workspace_layout(std::optional<platform::Size> window, double chrome, bool toolbar_expanded,
                                 bool rail_expanded);

// A torn-off window: its toolbar view and its tab.
struct TornLayout {
  platform::Rect toolbar;
  platform::Rect content;
  bool operator==(const TornLayout&) const = default;
};
TornLayout torn_layout(std::optional<platform::Size> window, double chrome, bool toolbar_expanded);

// How a workspace window is created from its stored geometry and the monitors.
struct WindowPlan {
  platform::Size size;
  bool maximized = false;
  std::optional<platform::Point> position;
  bool center = false;
  // Remembered maximised on a secondary monitor: created normal at its place, then moved
  // there again and maximised.
  bool move_then_maximize = false;
  bool operator==(const WindowPlan&) const = default;
};
// The stored position is kept when it lies on a monitor by the 8 / 80 / 40 rule; stored
// sizes below the minimum fall back to the default, and sizes beyond every monitor are
// limited to the largest work area (the desktop refuses windows bigger than that).
WindowPlan plan_workspace_window(const StoredWindowGeometry& g, const std::vector<platform::Monitor>& monitors);
bool position_on_any_monitor(int x, int y, const std::vector<platform::Monitor>& monitors);
bool position_on_primary_monitor(int x, int y, const std::vector<platform::Monitor>& monitors);

// Tiling: n windows in a grid on one monitor's work area.
struct TileGrid {
  double left = 0, top = 0, width = 0, height = 0;
  int columns = 0, rows = 0;
  double cell_width = 0, cell_height = 0;
  // The window of index i: its position and its inner size.
  platform::Point position(int i) const;
  platform::Size size() const;
};
TileGrid tile_grid(const platform::Rect& work_area, int n);

// A panel window beside the button that opened it (`button`: its place on the screen),
// kept inside `area` (the work area of the button's screen): under the button with its
// left edge at the button's, or its right edge at the button's when it would pass the
// area's right; above the button when it fits there and not under it; then moved in so
// that all of it shows. A panel bigger than the area is made as big as the area, never
// below `min`.
struct PanelPlace {
  platform::Point position;
  platform::Size size;
  bool operator==(const PanelPlace&) const = default;
};
inline constexpr int kPanelGap = 4;
PanelPlace panel_beside_button(const platform::Rect& button, platform::Size size, platform::Size min,
                               const platform::Rect& area);
// Without a button (a shortcut): at the owner window's top right, as the save-password
// panel goes, then kept inside `area` in the same way.
PanelPlace panel_at_owner(const platform::Rect& owner, platform::Size size, platform::Size min,
                          const platform::Rect& area);

// The save-password panel at its owner's top right. `owner`: the owner's outer place and
// size when it can be read; without an owner window the panel goes to (240, 140).
platform::Point pw_save_position(bool has_owner, std::optional<platform::Rect> owner);

}  // namespace zv::workspaces
