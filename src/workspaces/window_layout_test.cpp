/*
 * Runs the layout functions on hand-worked inputs and compares the results with the expected
 * rectangles, plans and cells. The table tests stream the row's label or count into the failure
 * message, because the assertion alone would not tell which row broke. Expected pixels are written
 * as numbers rather than derived from the layout constants, so changing a width, margin or gap
 * means working them out again here.
 */
#include "workspaces/window_layout.h"

#include <gtest/gtest.h>

#include <limits>

namespace zv::workspaces {
namespace {

using platform::Monitor;
using platform::Point;
using platform::Rect;
using platform::Size;

TEST(WorkspaceLayout, FollowsTheWindowAndTheChromeHeight) {
  struct Case {
    const char* name;
    std::optional<Size> window;
    double chrome;
    bool toolbar_expanded, rail_expanded;
    // Filled in the order toolbar, rail, ext_panel, content, each as x, y, width, height.
    WorkspaceLayout want;
  };
  // In the normal row the content is 1000 - 56 = 944 wide and 700 - 120 = 580 high. Where the
  // window is lower than the chrome, the toolbar stops at 100 while the other views still start at
  // 156 with no height left. A 30-wide window would leave the content -26 wide, which is held at
  // 1.
  const Case cases[] = {
      {"normal", Size{1000, 700}, 120, false, false,
       {{0, 0, 1000, 120}, {0, 120, 56, 580}, {0, 120, 1000, 580}, {56, 120, 944, 580}}},
      {"toolbar expanded", Size{1000, 700}, 120, true, false,
       {{0, 0, 1000, 700}, {0, 120, 56, 580}, {0, 120, 1000, 580}, {56, 120, 944, 580}}},
      // The rail keeps its expanded width through every relayout.
      {"rail expanded", Size{1000, 700}, 120, false, true,
       {{0, 0, 1000, 120}, {0, 120, 1000, 580}, {0, 120, 1000, 580}, {56, 120, 944, 580}}},
      {"window lower than the chrome", Size{800, 100}, 156, false, false,
       {{0, 0, 800, 100}, {0, 156, 56, 0}, {0, 156, 800, 0}, {56, 156, 744, 0}}},
      {"narrower than the rail", Size{30, 400}, 156, false, false,
       {{0, 0, 30, 156}, {0, 156, 56, 244}, {0, 156, 30, 244}, {56, 156, 1, 244}}},
      {"size unreadable", std::nullopt, 156, false, false, {{}, {}, {}, {56, 156, 1224, 684}}},
      {"chrome reported as 0", Size{1000, 700}, 0, false, false,
       {{0, 0, 1000, 0}, {0, 0, 56, 700}, {0, 0, 1000, 700}, {56, 0, 944, 700}}},
      {"absurd chrome height", Size{1000, 700}, 1e300, false, false,
       {{0, 0, 1000, 700}, {0, std::numeric_limits<int>::max(), 56, 0},
        {0, std::numeric_limits<int>::max(), 1000, 0}, {56, std::numeric_limits<int>::max(), 944, 0}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workspace_layout(c.window, c.chrome, c.toolbar_expanded, c.rail_expanded), c.want) << c.name;
  }
}

// The layout knows nothing of scale, so the test hands it logical sizes and multiplies the results
// back up.
TEST(WorkspaceLayout, ScaleChangeGivesTheSameDevicePixelsAsTheDirectRule) {
  // 1800 x 1200 device pixels at scale 1.5 with chrome 156: toolbar 1800 x 234, rail at
  // (0, 234) 84 x 966 in device pixels.
  const auto l = workspace_layout(Size{1200, 800}, 156, false, false);
  // 156 * 1.5 = 234, 56 * 1.5 = 84 and (800 - 156) * 1.5 = 966.
  EXPECT_EQ(to_px(l.toolbar.height * 1.5), 234);
  EXPECT_EQ(to_px(l.rail.width * 1.5), 84);
  EXPECT_EQ(to_px(l.rail.height * 1.5), 966);
  // 1000 x 700 at 1.25 with chrome 120 is 800 x 560 logical: toolbar 800 x 120, rail 56 x 440.
  const auto r = workspace_layout(Size{800, 560}, 120, false, false);
  EXPECT_EQ(r.toolbar, (Rect{0, 0, 800, 120}));
  EXPECT_EQ(r.rail, (Rect{0, 120, 56, 440}));
}

// There is no rail here, so the content starts at x 0 and takes the full width.
TEST(TornLayout, UsesItsOwnDefaultsAndFallbackSize) {
  EXPECT_EQ(torn_layout(Size{1000, 700}, 90, false), (TornLayout{{0, 0, 1000, 90}, {0, 90, 1000, 610}}));
  EXPECT_EQ(torn_layout(Size{1000, 700}, 116, true), (TornLayout{{0, 0, 1000, 700}, {0, 116, 1000, 584}}));
  // Without a size the 1000 x 750 fallback applies: 750 - 116 = 634.
  EXPECT_EQ(torn_layout(std::nullopt, 116, false), (TornLayout{{0, 0, 1000, 116}, {0, 116, 1000, 634}}));
}

Monitor monitor(Rect geometry, bool primary, Rect work_area = {}) {
  Monitor m;
  m.geometry = geometry;
  // A work area left out, or given without width, becomes the whole geometry, so rows that do not
  // depend on it can skip it.
  m.work_area = work_area.width ? work_area : geometry;
  m.primary = primary;
  return m;
}

TEST(WindowPlan, StoredGeometryAgainstTheMonitors) {
  const std::vector<Monitor> one{monitor({0, 0, 1920, 1080}, true)};
  // The second monitor begins at x 1920, where the first ends.
  const std::vector<Monitor> two{monitor({0, 0, 1920, 1080}, true), monitor({1920, 0, 1920, 1080}, false)};
  using G = StoredWindowGeometry;
  struct Case {
    const char* name;
    G stored;
    std::vector<Monitor> monitors;
    // Filled in the order size, maximized, position, center, move_then_maximize.
    WindowPlan want;
  };
  // On the single 1920-wide monitor the last x that passes is 1920 - 80 = 1840, so 1850 fails
  // although 70 pixels would still show. Maximised at 2000 lies past the primary's right edge,
  // hence a normal start with move_then_maximize. With no monitors no position can pass, so the
  // window is centred, and nothing caps 9000 x 7000.
  const Case cases[] = {
      {"never saved: maximised, default size, no position", G{}, one, {{1280, 840}, true, std::nullopt, false, false}},
      {"stored normal place", G{100, 80, 1000, 700, false}, one, {{1000, 700}, false, Point{100, 80}, false, false}},
      {"sizes below the minimum", G{100, 80, 600, 450, false}, one, {{1280, 840}, false, Point{100, 80}, false, false}},
      {"minimum sizes kept", G{100, 80, 700, 500, false}, one, {{700, 500}, false, Point{100, 80}, false, false}},
      {"detached monitor: centred", G{5000, 80, 1000, 700, false}, one, {{1000, 700}, false, std::nullopt, true, false}},
      {"detached and maximised: no position", G{5000, 80, 1000, 700, true}, one,
       {{1000, 700}, true, std::nullopt, false, false}},
      {"70 from the right edge fails", G{1850, 80, 1000, 700, false}, one,
       {{1000, 700}, false, std::nullopt, true, false}},
      {"8 left of the left edge passes", G{-8, 80, 1000, 700, false}, one,
       {{1000, 700}, false, Point{-8, 80}, false, false}},
      {"maximised on the secondary", G{2000, 100, 1000, 700, true}, two,
       {{1000, 700}, false, Point{2000, 100}, false, true}},
      {"maximised on the primary", G{100, 100, 1000, 700, true}, two, {{1000, 700}, true, Point{100, 100}, false, false}},
      {"bigger than every monitor", G{0, 0, 9000, 7000, false}, one, {{1920, 1080}, false, Point{0, 0}, false, false}},
      {"no monitors known: size as stored", G{0, 0, 9000, 7000, false}, {}, {{9000, 7000}, false, std::nullopt, true, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_workspace_window(c.stored, c.monitors), c.want) << c.name;
}

TEST(TileGrid, GridsAndCells) {
  struct Case {
    int n, columns, rows;
  };
  // Ten windows need ceil(sqrt(10)) = 4 columns and (10 + 3) / 4 = 3 rows, which leaves two cells
  // empty.
  for (const Case c : {Case{1, 1, 1}, Case{2, 2, 1}, Case{3, 2, 2}, Case{5, 3, 2}, Case{10, 4, 3}}) {
    const auto g = tile_grid({0, 0, 1920, 1080}, c.n);
    EXPECT_EQ(g.columns, c.columns) << c.n;
    EXPECT_EQ(g.rows, c.rows) << c.n;
  }
  // 800 x 600 device pixels at (-800, 0), scale 2: (-400, 0) 400 x 300 logical.
  const auto g = tile_grid({-400, 0, 400, 300}, 1);
  // The left edge is -400 + 8 = -392; the size is 400 - 16 - 8 = 376 by 300 - 60 - 8 = 232.
  EXPECT_EQ(g.position(0), (Point{-392, 8}));
  EXPECT_EQ(g.size(), (Size{376, 232}));
  // A work area without a 40-pixel panel at the bottom keeps the panel free.
  const auto w = tile_grid({0, 0, 1920, 1040}, 2);
  // Two cells share 1920 - 16 = 1904, so each is 952 wide: the second starts at 8 + 952 = 960 and
  // its window is 8 narrower.
  EXPECT_EQ(w.position(1), (Point{960, 8}));
  EXPECT_EQ(w.size(), (Size{944, 972}));
}

TEST(PwSavePanel, SitsAtTheOwnersTopRight) {
  // x is 100 + 1200 - 460 - 18 = 822 and y is 50 + 88 = 138.
  EXPECT_EQ(pw_save_position(true, Rect{100, 50, 1200, 800}), (Point{822, 138}));
  // 300 - 478 would be negative, so x is held at 0.
  EXPECT_EQ(pw_save_position(true, Rect{0, 0, 300, 800}), (Point{0, 88}));
  EXPECT_EQ(pw_save_position(true, std::nullopt), (Point{922, 168}));
  EXPECT_EQ(pw_save_position(false, std::nullopt), (Point{240, 140}));
}

TEST(PanelPlace, OpensBesideItsButtonAndStaysOnTheScreen) {
  const Size panel{760, 680};
  const Size min{440, 420};
  const Rect screen{0, 0, 1920, 1040};  // a 40-pixel panel at the bottom
  // At the bottom left the panel goes to y 1000 - 4 - 680 = 316. A button at x 1860 puts it at
  // 1860 + 32 - 760 = 1132. At mid-height, 524 + 680 passes 1040 and 500 - 684 is above the top,
  // so it is pushed up to 1040 - 680 = 360.
  struct Case {
    const char* what;
    Rect button;
    Rect area;
    Point at;
    Size size;
  } cases[] = {
      {"top left: under it, left edges together", {60, 40, 32, 32}, screen, {60, 76}, panel},
      {"top right: under it, right edges together", {1860, 40, 32, 32}, screen, {1132, 76}, panel},
      {"bottom left: above it", {60, 1000, 32, 32}, screen, {60, 316}, panel},
      {"bottom right: above it, right edges together", {1860, 1000, 32, 32}, screen, {1132, 316}, panel},
      {"sticking out at the right, mid-height: neither under nor above fits", {1900, 500, 40, 20}, screen, {1160, 360}, panel},
      {"a button half off the left edge", {-50, 40, 32, 32}, screen, {0, 76}, panel},
      {"a small screen: as high as the area", {980, 30, 32, 32}, {0, 0, 1024, 600}, {252, 0}, {760, 600}},
      {"a tiny screen: never below the least size", {10, 10, 20, 20}, {0, 0, 400, 300}, {0, 0}, {440, 420}},
      {"the second screen", {3150, 20, 30, 30}, {1920, 0, 1280, 984}, {2420, 54}, panel},
      {"no screen known: under the button as it is", {5000, 5000, 10, 10}, {}, {5000, 5014}, panel},
  };
  for (const auto& c : cases) {
    const auto place = panel_beside_button(c.button, panel, min, c.area);
    EXPECT_EQ(place.position, c.at) << c.what;
    EXPECT_EQ(place.size, c.size) << c.what;
    // The panel can lie wholly inside only where the area takes the least size, so the 400 x 300
    // screen and the unknown one skip these checks.
    if (c.area.width >= min.width && c.area.height >= min.height) {
      EXPECT_GE(place.position.x, c.area.x) << c.what;
      EXPECT_GE(place.position.y, c.area.y) << c.what;
      EXPECT_LE(place.position.x + place.size.width, c.area.x + c.area.width) << c.what;
      EXPECT_LE(place.position.y + place.size.height, c.area.y + c.area.height) << c.what;
    }
  }
  // Without a button: at the owner's top right, on the screen.
  EXPECT_EQ(panel_at_owner({100, 50, 1200, 800}, panel, min, screen), (PanelPlace{{522, 138}, panel}));
  // 1500 + 1200 - 760 - 18 = 1922 is off the screen, so x is pulled back to 1920 - 760 = 1160; y
  // needs no move.
  EXPECT_EQ(panel_at_owner({1500, 50, 1200, 800}, panel, min, screen), (PanelPlace{{1160, 138}, panel}));
}

}  // namespace
}  // namespace zv::workspaces
