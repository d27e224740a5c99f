/*
 * Computes where views and windows go from plain numbers: sizes, chrome heights, stored geometry
 * and monitor rectangles come in, rectangles and plans go out, and no state is kept between calls.
 * Fractional results reach whole pixels through to_px. The window plan relies on the two monitor
 * tests, and both panel functions share fit_into, which settles the size before the position
 * because the position depends on it.
 */
#include "workspaces/window_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zv::workspaces {

using platform::Point;
using platform::Rect;
using platform::Size;

int to_px(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The limits are checked before the cast because converting a double outside int's range is
  // undefined; 1e300 comes out as the largest int.
  if (r <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (r >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(r);
}

namespace {
// Below the chrome: never negative, whatever the reported height.
double below(double height, double chrome) { return std::max(height - chrome, 0.0); }
}  // namespace

WorkspaceLayout workspace_layout(std::optional<Size> window, double chrome, bool toolbar_expanded,
                                 bool rail_expanded) {
  WorkspaceLayout l;
  const int top = std::max(to_px(chrome), 0);
  if (!window) {
    // 1224 is the default width less the rail, 1280 - 56, so it has to follow a change to either.
    l.content = {kRailWidth, top, 1224, to_px(below(kDefaultWindowSize.height, chrome))};
    return l;
  }
  const double w = window->width;
  const double h = window->height;
  const int rest = to_px(below(h, chrome));
  // A toolbar never reaches past the window's bottom: an absurd report (1e300) must not
  // ask the engine for a view of that height.
  l.toolbar = {0, 0, to_px(w), toolbar_expanded ? to_px(h) : std::min(top, to_px(h))};
  // An expanded rail overlaps the content, whose bounds are the same in both states.
  l.rail = {0, top, rail_expanded ? to_px(w) : kRailWidth, rest};
  l.ext_panel = {0, top, to_px(w), rest};
  l.content = {kRailWidth, top, to_px(std::max(w - kRailWidth, 1.0)), rest};
  return l;
}

TornLayout torn_layout(std::optional<Size> window, double chrome, bool toolbar_expanded) {
  const Size s = window.value_or(kFallbackTornSize);
  const int top = std::max(to_px(chrome), 0);
  TornLayout l;
  l.toolbar = {0, 0, s.width, toolbar_expanded ? s.height : std::min(top, s.height)};
  l.content = {0, top, std::max(s.width, 1), to_px(below(s.height, chrome))};
  return l;
}

bool position_on_any_monitor(int x, int y, const std::vector<platform::Monitor>& monitors) {
  for (const auto& m : monitors) {
    const Rect& g = m.geometry;
    // Doubles keep l + w and t + h from overflowing int. With a 1920 x 1080 monitor at the origin,
    // x may run from -8 to 1840 and y from -8 to 1040.
    const double l = g.x, t = g.y, w = g.width, h = g.height;
    if (l - 8 <= x && x <= l + w - 80 && t - 8 <= y && y <= t + h - 40) return true;
  }
  return false;
}

bool position_on_primary_monitor(int x, int y, const std::vector<platform::Monitor>& monitors) {
  for (const auto& m : monitors) {
    if (!m.primary) continue;
    const Rect& g = m.geometry;
    const double l = g.x, t = g.y, w = g.width, h = g.height;
    // Looser than the any-monitor test, with no 80 or 40 held back; the first primary found
    // decides alone.
    return l - 8 <= x && x <= l + w && t - 8 <= y && y <= t + h;
  }
  return true;  // no primary known: counts as on it
}

WindowPlan plan_workspace_window(const StoredWindowGeometry& g, const std::vector<platform::Monitor>& monitors) {
  WindowPlan p;
  // Nothing stored for x, w and h counts as never saved and starts maximised; y is not consulted.
  const bool start_maximised = g.maximized || (!g.x && !g.w && !g.h);
  bool visible = false;
  bool off_primary = false;
  if (g.x && g.y) {
    visible = position_on_any_monitor(*g.x, *g.y, monitors);
    // Set only for a visible position, so move_then_maximize always comes with a position to move
    // to.
    if (visible && start_maximised) off_primary = !position_on_primary_monitor(*g.x, *g.y, monitors);
  }
  // Width and height are judged separately: a stored 600 x 700 becomes 1280 x 700.
  p.size.width = g.w && *g.w > 699 ? *g.w : kDefaultWindowSize.width;
  p.size.height = g.h && *g.h > 499 ? *g.h : kDefaultWindowSize.height;
  // The desktop cannot show a window larger than its biggest work area.
  int max_w = 0;
  int max_h = 0;
  for (const auto& m : monitors) {
    max_w = std::max(max_w, m.work_area.width);
    max_h = std::max(max_h, m.work_area.height);
  }
  // The cap never goes under the minimum size, and without a known work area there is none.
  if (max_w > 0) p.size.width = std::min(p.size.width, std::max(max_w, kMinWindowSize.width));
  if (max_h > 0) p.size.height = std::min(p.size.height, std::max(max_h, kMinWindowSize.height));
  p.maximized = start_maximised && !off_primary;
  if (visible) {
    p.position = Point{*g.x, *g.y};
  } else if (!start_maximised) {
    p.center = true;
  }
  p.move_then_maximize = off_primary;
  return p;
}

TileGrid tile_grid(const Rect& area, int n) {
  TileGrid g;
  g.left = area.x + 8.0;
  g.top = area.y + 8.0;
  g.width = area.width - 16.0;
  g.height = area.height - 60.0;
  if (n <= 0) return g;
  // Nearly square, with rows rounded up: n = 5 gives 3 columns and (5 + 2) / 3 = 2 rows.
  g.columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  g.rows = (n + g.columns - 1) / g.columns;
  g.cell_width = g.width / g.columns;
  g.cell_height = g.height / g.rows;
  return g;
}

Point TileGrid::position(int i) const {
  // A grid for n <= 0 has no columns, and this check keeps it from dividing by zero.
  const int column = columns > 0 ? i % columns : 0;
  const int row = columns > 0 ? i / columns : 0;
  return {to_px(left + column * cell_width), to_px(top + row * cell_height)};
}

Size TileGrid::size() const { return {to_px(cell_width - 8), to_px(cell_height - 8)}; }

namespace {

// One axis: `start` moved so that [start, start + length) lies in [lo, lo + span).
int keep_inside(int start, int length, int lo, int span) { return std::max(lo, std::min(start, lo + span - length)); }

// An area side of 0 means unknown and leaves that axis alone. When min exceeds the area,
// keep_inside lets the near edge win, so the panel overhangs at the right or bottom.
PanelPlace fit_into(Point at, Size size, Size min, const Rect& area) {
  if (area.width > 0) size.width = std::max(std::min(size.width, area.width), min.width);
  if (area.height > 0) size.height = std::max(std::min(size.height, area.height), min.height);
  if (area.width > 0) at.x = keep_inside(at.x, size.width, area.x, area.width);
  if (area.height > 0) at.y = keep_inside(at.y, size.height, area.y, area.height);
  return {at, size};
}

}  // namespace

PanelPlace panel_beside_button(const Rect& button, Size size, Size min, const Rect& area) {
  const PanelPlace fitted = fit_into({}, size, min, area);
  const Size s = fitted.size;
  Point at{button.x, button.y + button.height + kPanelGap};
  if (area.width > 0 && at.x + s.width > area.x + area.width) at.x = button.x + button.width - s.width;
  if (area.height > 0 && at.y + s.height > area.y + area.height) {
    // When there is no room above either, the panel stays under the button and the last fit_into
    // pushes it up.
    const int above = button.y - kPanelGap - s.height;
    if (above >= area.y) at.y = above;
  }
  return fit_into(at, s, min, area);
}

PanelPlace panel_at_owner(const Rect& owner, Size size, Size min, const Rect& area) {
  const Size s = fit_into({}, size, min, area).size;
  return fit_into({owner.x + owner.width - s.width - 18, owner.y + 88}, s, min, area);
}

Point pw_save_position(bool has_owner, std::optional<Rect> owner) {
  if (!has_owner) return {240, 140};
  // An owner whose place cannot be read counts as standing at 120 and 1280 wide.
  const Rect o = owner.value_or(Rect{120, 80, 1280, 0});
  // An unreadable owner gives x = 120 + 1280 - 478 = 922 and y = 80 + 88 = 168.
  return {std::max(o.x + o.width - 460 - 18, 0), std::max(o.y + 88, 0)};
}

}  // namespace zv::workspaces
