// Workspace windows on the real desktop layer: each workspace's pages live in its own
// profile, the toolbar's height report and a resize move the views, a closed window comes
// back where it was, and the web popup reports the broker's callback on the API origin
// only. Outside pages are served for real over loopback HTTP.
#include "loopback_app.h"

#include <httplib.h>

#include <algorithm>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <tuple>

#include "app/app.h"
#include "core/test_support.h"
#include "platform/gtk/gtk_platform.h"
#include "store/db_state.h"
#include "workspaces/panels.h"
#include "workspaces/window_layout.h"

namespace zv::app {
namespace {

using namespace platform::gtk_test;

class WorkspaceWindowsTest : public testing::LoopbackApp {
 protected:
  void SetUp() override {
    use_folder("zv-ws-windows");
    if (IsSkipped()) return;
    server.Get("/page", [](const httplib::Request& req, httplib::Response& res) {
      const std::string who = req.get_param_value("ws");
      if (!who.empty()) res.set_header("Set-Cookie", "zv=" + who + "; Path=/; Max-Age=3600");
      res.set_content("<!doctype html><title>tab " + who + "</title><body style='background:#00ff00'>tab</body>",
                      "text/html");
    });
    server.Get("/solid", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>solid</title><body style='margin:0;background:#c81e8c'></body>",
                      "text/html");
    });
    server.Get("/start", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/v1/broker/callback/google");
    });
    server.Get("/v1/broker/callback/google", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>connected</title><p>done</p>", "text/html");
    });
    serve();
    ASSERT_NO_FATAL_FAILURE(start_app({.worker_threads = 2, .api_origin = origin()}));
  }
  std::string create(const std::string& name, const std::string& homepage) {
    auto r = app->dispatcher().call("create_workspace", {{"input", {{"name", name}, {"homepageUrl", homepage}}}});
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? (*r)["id"].get<std::string>() : "";
  }
  std::string label(std::string prefix, const std::string& id) {
    for (const char c : id) prefix += c == '-' ? '_' : c;
    return prefix;
  }
  // The view of the workspace window's active tab (named after the tab's row).
  std::string active_tab_view(const std::string& workspace_id) {
    auto tabs = call("get_tabs", {{"workspaceId", workspace_id}});
    if (tabs)
      for (const auto& t : *tabs)
        if (t.value("isActive", false)) return label("tabwv_", t.value("id", ""));
    return label("tabwv_", workspace_id);
  }
  void set_geometry(const std::string& id, int x, int y, int w, int h) {
    auto db = app->states().get<store::DbState>().lock("test").value();
    ASSERT_TRUE(db->execute("UPDATE workspaces SET win_x = ?2, win_y = ?3, win_w = ?4, win_h = ?5 WHERE id = ?1", id,
                            x, y, w, h));
  }
};

TEST_F(WorkspaceWindowsTest, EachWorkspaceKeepsItsCookiesAndItsViewsFollowTheWindow) {
  const std::string a = create("Alpha", origin() + "/page?ws=alpha");
  const std::string b = create("Bravo", origin() + "/page");
  set_geometry(a, 40, 40, 1000, 700);
  ASSERT_TRUE(call("open_workspace", {{"id", a}}));
  ASSERT_TRUE(call("open_workspace", {{"id", b}}));
  auto tab_a = shell->find_view(active_tab_view(a));
  auto tab_b = shell->find_view(active_tab_view(b));
  ASSERT_TRUE(tab_a && tab_b);
  ASSERT_TRUE(pump_until([&] { return tab_a->title() == "tab alpha" && tab_b->title() == "tab"; }))
      << tab_a->url() << " " << tab_a->title() << " / " << tab_b->url() << " " << tab_b->title();
  EXPECT_EQ(page_value(*tab_a, "document.cookie"), "zv=alpha");
  EXPECT_EQ(page_value(*tab_b, "document.cookie"), "");  // same site, other profile
  EXPECT_EQ(page_value(*tab_a, "typeof window.__ZV__"), "undefined");
  EXPECT_EQ(call("list_open_workspaces", Json::object()).value().size(), 2u);

  // The toolbar page reports its height: the rail and the tab area move up under it.
  auto rail = shell->find_view(label("rail_", a));
  ASSERT_TRUE(pump_until([&] { return rail->bounds().y != 156; })) << "the toolbar never reported its height";
  const int top = rail->bounds().y;
  EXPECT_GT(top, 0);
  EXPECT_EQ(tab_a->bounds().y, top);
  EXPECT_EQ(tab_a->bounds().x, 56);

  // A resize: every view follows.
  auto window = shell->find_window(label("ws_", a));
  ASSERT_TRUE(window->set_size({900, 600}));
  ASSERT_TRUE(pump_until([&] { return shell->find_view(label("toolbar_", a))->bounds().width == 900; }));
  // The toolbar may report a new height meanwhile (its bookmarks row comes when the
  // bookmarks are read, late on a busy machine): the views follow whatever it reported last.
  ASSERT_TRUE(pump_until([&] { return tab_a->bounds().y == rail->bounds().y && tab_a->bounds().width == 844; }));
  const int now_top = rail->bounds().y;
  EXPECT_GE(now_top, top);
  EXPECT_EQ(tab_a->bounds(), (platform::Rect{56, now_top, 844, 600 - now_top}));
  EXPECT_EQ(rail->bounds().height, 600 - now_top);

  // Closed and opened again: the same place and size.
  pump_until([] { return false; }, std::chrono::seconds(1));  // past the move throttle
  const auto before = window->geometry();
  ASSERT_TRUE(call("close_workspace", {{"workspaceId", a}}));
  ASSERT_TRUE(pump_until([&] { return !shell->find_window(label("ws_", a)); }));
  ASSERT_TRUE(call("open_workspace", {{"id", a}}));
  auto again = shell->find_window(label("ws_", a));
  ASSERT_TRUE(again);
  ASSERT_TRUE(pump_until([&] { return again->geometry() && again->geometry()->width == 900; }));
  EXPECT_EQ(again->geometry()->height, before->height);
  EXPECT_NEAR(again->geometry()->x, before->x, 2);
  EXPECT_NEAR(again->geometry()->y, before->y, 2);
}

// The expanded toolbar covers the whole window above the tab, yet its page is clear below
// its own strip: what shows there must be the tab page, not a blank sheet.
TEST_F(WorkspaceWindowsTest, ExpandedToolbarShowsTheTabPageThroughIt) {
  const std::string a = create("Seethrough", origin() + "/solid");
  set_geometry(a, 40, 40, 900, 640);
  zv::testing::LogCapture log;
  ASSERT_TRUE(call("open_workspace", {{"id", a}}));
  auto tab = shell->find_view(active_tab_view(a));
  auto toolbar = shell->find_view(label("toolbar_", a));
  ASSERT_TRUE(tab && toolbar);
  ASSERT_TRUE(pump_until([&] { return tab->title() == "solid"; }, kHangLimit)) << tab->url();
  // The toolbar page is up once it has reported its own height (the rail moves under it).
  auto rail = shell->find_view(label("rail_", a));
  ASSERT_TRUE(rail);
  ASSERT_TRUE(pump_until([&] { return rail->bounds().y != 156; }, kHangLimit))
      << "the toolbar never reported its height";
  const int strip = toolbar->bounds().height;
  // The page starts by saying it is collapsed; on a busy machine that can come after its
  // height, and it would fold up a toolbar expanded before it.
  ASSERT_TRUE(pump_until([&] { return log.contains("toolbar expand " + label("ws_", a) + ": expanded=false"); },
                         kHangLimit));

  // The toolbar page folds the toolbar up again when a card of its own (the timer's toast)
  // goes away; if that happened while the point was read, expand again and read again.
  GtkWindow* native = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
    if (t && std::string_view(t).find("Seethrough") != std::string_view::npos) native = GTK_WINDOW(it->data);
  }
  g_list_free(toplevels);
  ASSERT_NE(native, nullptr);
  platform::Rect over;
  int x = 0;
  int y = 0;
  std::optional<Rgb> seen;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The page's own fold (a card of its own going away) can also land while the expand is on
    // its way; ask again after each one.
    const std::string folded = "toolbar expand " + label("ws_", a) + ": expanded=false";
    const auto is_expanded = [&] {
      return toolbar->bounds().height > strip && toolbar->bounds().height > tab->bounds().y;
    };
    bool expanded = false;
    for (int ask = 0; ask < 5 && !expanded; ++ask) {
      const int folds = log.count(folded);
      ASSERT_TRUE(call("set_toolbar_expanded", {{"workspaceId", a}, {"expanded", true}}));
      if (!pump_until([&] { return is_expanded() || log.count(folded) != folds; }, kHangLimit)) break;
      expanded = is_expanded() && log.count(folded) == folds;
    }
    if (!expanded) {
      for (const auto& line : log.lines())
        if (line.find("toolbar") != std::string::npos || line.find("chrome height") != std::string::npos)
          std::cerr << line << "\n";
    }
    ASSERT_TRUE(expanded) << "toolbar " << toolbar->bounds().y << "+" << toolbar->bounds().height << ", tab at "
                          << tab->bounds().y << ", strip " << strip;
    over = toolbar->bounds();
    const platform::Rect page = tab->bounds();
    // A point of the tab area well below the toolbar's strip, and inside the toolbar view.
    x = page.x + page.width / 2;
    y = page.y + page.height * 2 / 3;
    ASSERT_GT(y, strip);
    ASSERT_LT(y, over.y + over.height);
    ASSERT_LT(x, over.x + over.width);

    // The engine paints a moment after the layout moves: wait until the toolbar's strip shows
    // its page (several colours there), then read the point below it.
    seen.reset();
    const bool painted = pump_until(
        [&] {
          GdkPixbuf* shot = screenshot(native);
          if (!shot) return false;
          std::set<std::tuple<int, int, int>> colours;
          for (int py = 2; py < strip; py += 2)
            for (int px = 2; px < over.width; px += 5)
              if (auto p = pixel(shot, px, py)) colours.insert({p->r, p->g, p->b});
          seen = pixel(shot, x, y);
          g_object_unref(shot);
          return colours.size() >= 3;
        },
        kHangLimit);
    ASSERT_TRUE(painted) << "the toolbar's strip never showed its page";
    // A few more frames: the toolbar page has had every chance to cover the point.
    pump_until([] { return false; }, std::chrono::seconds(1));
    if (GdkPixbuf* shot = screenshot(native)) {
      seen = pixel(shot, x, y);
      g_object_unref(shot);
    }
    if (toolbar->bounds() == over) break;
  }
  ASSERT_TRUE(seen);
  const Rgb tab_colour{0xc8, 0x1e, 0x8c};
  const auto shows_tab = [&] {
    return seen && std::abs(seen->r - tab_colour.r) <= 2 && std::abs(seen->g - tab_colour.g) <= 2 &&
           std::abs(seen->b - tab_colour.b) <= 2;
  };
  EXPECT_TRUE(shows_tab())
      << "pixel " << x << "," << y << " is " << fmt::format("#{:02x}{:02x}{:02x}", seen->r, seen->g, seen->b);
  // Still expanded when the tab showed through: the toolbar was over it the whole time.
  EXPECT_EQ(toolbar->bounds(), over);

  // The rail stretched over the tab (its menus do that) is as clear beyond its strip.
  ASSERT_TRUE(call("set_toolbar_expanded", {{"workspaceId", a}, {"expanded", false}}));
  ASSERT_TRUE(call("set_rail_expanded", {{"workspaceId", a}, {"expanded", true}}));
  ASSERT_TRUE(pump_until([&] { return rail->bounds().width > x; }, kHangLimit));
  // Read until the stretched rail's frames are out; a rail that covers the tab never lets go.
  EXPECT_TRUE(pump_until([&] {
    seen.reset();
    if (GdkPixbuf* shot = screenshot(native)) {
      seen = pixel(shot, x, y);
      g_object_unref(shot);
    }
    return shows_tab();
  }, kHangLimit))
      << "under the rail, pixel " << x << "," << y << " is "
      << (seen ? fmt::format("#{:02x}{:02x}{:02x}", seen->r, seen->g, seen->b) : std::string("unread"));
}

GtkWindow* toplevel_containing(std::string_view part) {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
    if (t && std::string_view(t).find(part) != std::string_view::npos) found = GTK_WINDOW(it->data);
  }
  g_list_free(toplevels);
  return found;
}

// Saves a picture of the window once it has settled; the file's path.
fs::path save_screenshot(GtkWindow* native, const std::string& name) {
  pump_until([] { return false; }, std::chrono::seconds(1));
  const char* out = std::getenv("ZV_SCREENSHOT_DIR");
  const fs::path file = fs::path(out && *out ? out : ".") / name;
  if (GdkPixbuf* shot = screenshot(native)) {
    EXPECT_TRUE(gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr));
    g_object_unref(shot);
  }
  return file;
}

double brightness(GtkWindow* native, platform::Rect r) {
  GdkPixbuf* shot = screenshot(native);
  if (!shot) return -1;
  double sum = 0;
  int n = 0;
  for (int y = r.y + 1; y < r.y + r.height; y += 3)
    for (int x = r.x + 1; x < r.x + r.width; x += 7)
      if (auto p = pixel(shot, x, y)) {
        sum += (p->r + p->g + p->b) / 3.0;
        ++n;
      }
  g_object_unref(shot);
  return n ? sum / n : -1;
}

// Pictures to look at: the window on a light and on a dark desktop, and the popup's
// loading view while its page cannot load.
TEST_F(WorkspaceWindowsTest, ScreenshotsOfTheWindowLightAndDarkAndOfThePopupLoadingView) {
  std::map<bool, double> toolbar_brightness;
  for (const bool dark : {false, true}) {
    GtkSettings* settings = gtk_settings_get_default();
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    auto main = shell->find_view("main");
    const std::string query = "matchMedia('(prefers-color-scheme: dark)').matches";
    ASSERT_TRUE(pump_until([&] { return page_value(*main, query) == dark; }, kHangLimit));
    pump_until([] { return false; }, std::chrono::seconds(1));  // the page reports its theme
    const std::string name = dark ? "Night" : "Day";
    const std::string id = create(name, origin() + "/page?ws=" + name);
    set_geometry(id, 40, 40, 900, 640);
    ASSERT_TRUE(call("open_workspace", {{"id", id}}));
    auto rail = shell->find_view(label("rail_", id));
    auto toolbar = shell->find_view(label("toolbar_", id));
    ASSERT_TRUE(rail && toolbar);
    ASSERT_TRUE(pump_until([&] { return rail->bounds().y != 156; }, kHangLimit))
        << "the toolbar never reported its height";
    auto tab = shell->find_view(active_tab_view(id));
    ASSERT_TRUE(tab);
    ASSERT_TRUE(pump_until([&] { return tab->title() == "tab " + name; }, kHangLimit));
    GtkWindow* native = toplevel_containing(name);
    ASSERT_NE(native, nullptr);
    // On a loaded machine the toolbar page may still be drawing its first frames; a toolbar
    // that stays light on the light desktop fails below all the same.
    auto next_look = std::chrono::steady_clock::now();
    pump_until([&] {
      if (std::chrono::steady_clock::now() < next_look) return false;
      next_look += std::chrono::milliseconds(100);
      const double b = brightness(native, toolbar->bounds());
      return b >= 0 && b < 128;
    }, kHangLimit);
    const auto file = save_screenshot(native, dark ? "workspace_window_dark.png" : "workspace_window_light.png");
    EXPECT_GT(fs::file_size(file), 0u);
    toolbar_brightness[dark] = brightness(native, toolbar->bounds());
    ASSERT_TRUE(call("close_workspace", {{"workspaceId", id}}));
  }
  // The toolbar wears its workspace's chrome colour on either desktop.
  EXPECT_GE(toolbar_brightness[false], 0);
  EXPECT_NEAR(toolbar_brightness[true], toolbar_brightness[false], 12)
      << "dark " << toolbar_brightness[true] << ", light " << toolbar_brightness[false];
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);

  // Nothing listens on the discard port: the page never loads and the loading view stays.
  ASSERT_TRUE(call("billing_open_window", {{"url", "http://127.0.0.1:9/checkout"},
                                           {"title", "Billing"},
                                           {"note", "the billing page"}}));
  std::shared_ptr<platform::Window> popup;
  pump_until([&] {
    for (auto& w : shell->windows())
      if (w->label().starts_with("billing_")) popup = w;
    return popup != nullptr;
  });
  ASSERT_TRUE(popup);
  auto loading = shell->find_view(popup->label());
  ASSERT_TRUE(loading);
  ASSERT_TRUE(pump_until([&] { return page_value(*loading, "document.querySelector('.billingload-detail') ? 1 : null") == 1; }));
  GtkWindow* native = toplevel_containing("Billing");
  ASSERT_NE(native, nullptr);
  const auto file = save_screenshot(native, "popup_loading.png");
  EXPECT_GT(fs::file_size(file), 0u);
  EXPECT_TRUE(loading->alive()) << "a page that fails to load keeps the loading view";
  ASSERT_TRUE(call("billing_close_window", Json::object()));
}

TEST_F(WorkspaceWindowsTest, ThreeWindowsAreTiledOnTheMonitor) {
  std::vector<std::string> ids;
  for (const char* name : {"One", "Two", "Three"}) {
    ids.push_back(create(name, origin() + "/page"));
    set_geometry(ids.back(), 50, 50, 800, 600);
    ASSERT_TRUE(call("open_workspace", {{"id", ids.back()}}));
  }
  ASSERT_TRUE(call("tile_workspace_windows", {{"workspaceId", ids[0]}}));
  auto monitors = shell->monitors();
  ASSERT_FALSE(monitors.empty());
  const auto area = monitors[0].work_area;
  const int cell_w = (area.width - 16) / 2;
  const int cell_h = (area.height - 60) / 2;
  auto first = shell->find_window(label("ws_", ids[0]));
  ASSERT_TRUE(first) << "no window " << label("ws_", ids[0]);
  ASSERT_TRUE(pump_until([&] { return first->geometry() && first->geometry()->width == cell_w - 8; }))
      << (first->geometry() ? first->geometry()->width : -1);
  EXPECT_EQ(first->geometry()->height, cell_h - 8);
  EXPECT_NEAR(first->geometry()->x, area.x + 8, 2);
  // The other two follow row by row, in the order of their ids.
  std::vector<std::string> rest{ids[1], ids[2]};
  std::sort(rest.begin(), rest.end());
  auto second = shell->find_window(label("ws_", rest[0]));
  auto third = shell->find_window(label("ws_", rest[1]));
  ASSERT_TRUE(second && third) << "no window " << label("ws_", rest[0]) << " or " << label("ws_", rest[1]);
  ASSERT_TRUE(pump_until([&] { return third->geometry() && third->geometry()->y > area.y + cell_h; }));
  EXPECT_NEAR(second->geometry()->x, area.x + 8 + cell_w, 2);
  EXPECT_NEAR(third->geometry()->x, area.x + 8, 2);
}

// The desktop puts a panel where the program asks: beside its button, on the screen.
TEST_F(WorkspaceWindowsTest, TheDownloadsPanelOpensBesideItsToolbarButton) {
  const auto id = create("Panels", origin() + "/page");
  set_geometry(id, 1000, 300, 900, 700);
  ASSERT_TRUE(call("open_workspace", {{"id", id}}));
  auto window = shell->find_window(label("ws_", id));
  ASSERT_TRUE(window);
  ASSERT_TRUE(pump_until([&] { return window->geometry() && window->geometry()->x == 1000; }));
  auto toolbar = shell->find_view(label("toolbar_", id));
  ASSERT_TRUE(toolbar);
  const platform::Rect in_page{850, 12, 32, 32};  // the downloads button at the toolbar's right end
  workspaces::open_panel_window(*app, workspaces::PanelKind::Downloads, id,
                                workspaces::PanelAnchor{toolbar->label(), in_page});
  auto panel = shell->find_window(label("dl_", id));
  ASSERT_TRUE(panel);
  const auto g = *window->geometry();
  const platform::Rect button{g.x + toolbar->bounds().x + in_page.x, g.y + toolbar->bounds().y + in_page.y, 32, 32};
  const auto monitor = window->monitor();
  ASSERT_TRUE(monitor);
  const auto want = workspaces::panel_beside_button(button, {760, 680}, {440, 420}, monitor->work_area);
  EXPECT_LE(want.position.x + want.size.width, monitor->work_area.x + monitor->work_area.width);
  EXPECT_EQ(want.position.x + want.size.width, button.x + button.width) << "right edges together";
  ASSERT_TRUE(pump_until([&] {
    auto p = panel->geometry();
    return p && std::abs(p->x - want.position.x) <= 2 && std::abs(p->y - want.position.y) <= 2;
  })) << panel->geometry()->x << "," << panel->geometry()->y << " wanted " << want.position.x << ","
      << want.position.y;
}

TEST_F(WorkspaceWindowsTest, PopupReportsTheBrokerCallbackOfTheApiOriginAndKeepsTheBridgeAway) {
  auto main = shell->find_view("main");
  ASSERT_TRUE(pump_until([&] { return page_value(*main, "typeof window.__ZV__") == "object"; }));
  evaluate(*main, "window.__got = []; window.__ZV__.listen('broker-callback-landed', function (e) {"
                  " window.__got.push(e.payload); }); true");
  pump_until([] { return false; }, std::chrono::seconds(1));
  ASSERT_TRUE(call("billing_open_window",
                   {{"url", origin() + "/start"}, {"title", "Connect Google"}, {"note", "Google's sign-in"}}));
  ASSERT_TRUE(pump_until([&] { return page_value(*main, "window.__got.length") == 1; }))
      << "no broker-callback-landed event";
  EXPECT_EQ(page_value(*main, "window.__got[0]"), "google");
  std::shared_ptr<platform::View> page;
  for (auto& w : shell->windows())
    if (w->label().starts_with("billing_")) page = shell->find_view(w->label() + "_page");
  ASSERT_TRUE(page);
  ASSERT_TRUE(pump_until([&] { return page->title() == "connected"; }));
  EXPECT_EQ(page_value(*page, "typeof window.__ZV__"), "undefined");
  ASSERT_TRUE(call("billing_close_window", Json::object()));
  EXPECT_TRUE(pump_until([&] {
    for (auto& w : shell->windows())
      if (w->label().starts_with("billing_")) return false;
    return true;
  }));
}

}  // namespace
}  // namespace zv::app
