// The workspace rail on the real engine stays painted when what lay over it or beside it
// goes: after the bookmark star, after a deal dialog of the pipeline tab and its engine
// menu, and where a popup or another window over the rail's top went away (the X server
// leaves that part to the program), the rail's top shows the chrome colour and the
// workspace's badge without a click; a window brought forward again is drawn again whole,
// every view in it. The rail and the page's header are drawn whole after a tab closes,
// after a calendar is linked, across local midnight, and wherever the toolkit asks a view
// to draw only a part of itself. Screenshots of each moment are kept beside the test
// binary to be looked at.
#include "loopback_app.h"

#include "engine_looks.h"
#include "native_press.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "platform/gtk/gtk_platform.h"
#include "extcal/services.h"
#include "store/db_state.h"
#include "workspaces/window_open.h"

namespace zv::app {
namespace {

using namespace platform::gtk_test;
using testing::near;

// The workspace's colour and the rail's chrome colour made from it.
constexpr Rgb kBadge{0x53, 0x4a, 0xb7};
constexpr Rgb kChrome{0x2c, 0x27, 0x63};

std::string text(const std::optional<Rgb>& c) { return c ? fmt::format("{},{},{}", c->r, c->g, c->b) : "none"; }

// Whether a popup window of this process (a menu, a tooltip) is on the screen.
bool popup_shown() {
  bool shown = false;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it; it = it->next)
    if (gtk_window_get_window_type(GTK_WINDOW(it->data)) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(GTK_WIDGET(it->data)))
      shown = true;
  g_list_free(all);
  return shown;
}

class RailPaintEngineTest : public testing::LoopbackApp {
 protected:
  // East of UTC, where the day turns while UTC's is still the old one; the engine's pages
  // read the zone from here when they start.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) zone_before_ = tz;
    ::setenv("TZ", "Asia/Bangkok", 1);
    ::tzset();
    use_folder("zv-rail-paint");
    if (IsSkipped()) return;
    server.Get("/p", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>Plain</title><body style='margin:0;background:#1e8cc8'></body>", "text/html");
    });
    // A page with a header across its top, dark words on white.
    server.Get("/h", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<!doctype html><title>Report " + req.get_param_value("n") +
                          "</title><body style='margin:0;background:#fff'><header style='height:56px;padding:8px 16px;"
                          "font:bold 30px sans-serif;color:#111'>Report " + req.get_param_value("n") + "</header></body>",
                      "text/html");
    });
    ASSERT_NO_FATAL_FAILURE(start({.worker_threads = 2}));
  }
  void TearDown() override {
    testing::LoopbackApp::TearDown();
    if (zone_before_) ::setenv("TZ", zone_before_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  std::optional<std::string> zone_before_;
  static std::string label(std::string prefix, const std::string& id) {
    for (const char c : id) prefix += c == '-' ? '_' : c;
    return prefix;
  }
  // A workspace window of 900 × 640 at (40, 40) on the plain page.
  std::string open_window(const std::string& name) {
    auto made = call("create_workspace",
                     {{"input", {{"name", name}, {"colour", "#534AB7"}, {"homepageUrl", origin() + "/p"}}}});
    EXPECT_TRUE(made) << made.error().message;
    if (!made) return {};
    const std::string ws = (*made)["id"].get<std::string>();
    {
      auto db = app->states().get<store::DbState>().lock("test").value();
      EXPECT_TRUE(db->execute("UPDATE workspaces SET win_x = 40, win_y = 40, win_w = 900, win_h = 640 WHERE id = ?1", ws));
    }
    EXPECT_TRUE(call("open_workspace", {{"id", ws}}));
    return ws;
  }
  std::optional<platform::Rect> rect_in(platform::View& view, const std::string& selector) {
    return box_of(view, "document.querySelector(" + Json(selector).dump() + ")");
  }
  bool run_in(platform::View& view, const std::string& script) { return evaluate(view, script + "; true").has_value(); }
  // The box of the element `expression` names in `view`'s page.
  std::optional<platform::Rect> box_of(platform::View& view, const std::string& expression) {
    auto r = evaluate(view, "(function () { var e = " + expression + "; if (!e) return null; var b = e.getBoundingClientRect();"
                                " return [Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)]; })()");
    if (!r || !r->is_array()) return std::nullopt;
    return platform::Rect{(*r)[0].get<int>(), (*r)[1].get<int>(), (*r)[2].get<int>(), (*r)[3].get<int>()};
  }
  // The user's own press in the middle of that element, through the X server.
  void press(platform::View& view, const std::string& expression) {
    std::optional<platform::Rect> b;
    ASSERT_TRUE(pump_until([&] { return (b = box_of(view, expression)).has_value(); })) << expression;
    const int width = evaluate(view, "innerWidth").value_or(Json(0)).get<int>();
    native_press(view, b->x + b->width / 2, b->y + b->height / 2, 1, width);
  }

  // Until the window shows the rail's top painted: the chrome colour in its corner and the
  // badge's colour at the badge's top edge, at the rail's place now. Saves `shot` either way.
  ::testing::AssertionResult rail_painted(GtkWindow* native, platform::View& rail, const std::string& shot) {
    std::optional<Rgb> corner, badge;
    platform::Rect at{};
    int low = 0;
    const bool seen = pump_until(
        [&] {
          auto b = rect_in(rail, ".rail .badge");
          if (!b) return false;
          at = rail.bounds();
          GdkPixbuf* pic = screenshot(native);
          if (!pic) return false;
          corner = pixel(pic, at.x + 3, at.y + 3);
          badge = pixel(pic, at.x + b->x + b->width / 2, at.y + b->y + 5);
          // Its left edge, top to bottom, where nothing of the rail's lies over its colour.
          for (int y = at.y + 3; y < at.y + at.height - 3 && corner && near(*corner, kChrome, 8); y += 8) {
            corner = pixel(pic, at.x + 2, y);
            low = y - at.y;
          }
          g_object_unref(pic);
          return corner && badge && near(*corner, kChrome, 8) && near(*badge, kBadge, 12);
        },
        std::chrono::seconds(20));
    testing::save_shot(native, shot);
    if (seen) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << shot << ": rail at y " << at.y << ", edge " << text(corner) << " at " << low
                                         << ", badge " << text(badge);
  }

  // Until the window shows the rail painted (as rail_painted) and, in `page`, the element
  // `header` names drawn: its text's ink among its pixels, not one plain colour where the
  // window's ground shows through. Saves `shot` either way.
  ::testing::AssertionResult drawn_whole(GtkWindow* native, platform::View& rail, platform::View& page,
                                         const std::string& header, const std::string& shot) {
    if (auto r = rail_painted(native, rail, shot); !r) return r;
    int spread = 0;
    const bool seen = pump_until(
        [&] {
          auto b = rect_in(page, header);
          if (!b) return false;
          const platform::Rect at = page.bounds();
          GdkPixbuf* pic = screenshot(native);
          if (!pic) return false;
          int lo = 255 * 3, hi = 0;
          for (int y = b->y + 2; y < b->y + b->height - 2; y += 2)
            for (int x = b->x + 2; x < b->x + b->width - 2; x += 2)
              if (auto p = pixel(pic, at.x + x, at.y + y)) {
                lo = std::min(lo, p->r + p->g + p->b);
                hi = std::max(hi, p->r + p->g + p->b);
              }
          g_object_unref(pic);
          spread = hi - lo;
          return spread > 150;
        },
        std::chrono::seconds(20));
    testing::save_shot(native, shot);
    if (seen) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << shot << ": the page's " << header << " shows one colour (spread " << spread << ")";
  }
  // The workspace's tab views, by address.
  std::shared_ptr<platform::View> tab_at(const std::string& ws, const std::string& url_start) {
    std::shared_ptr<platform::View> found;
    pump_until([&] {
      if (auto tabs = call("get_tabs", {{"workspaceId", ws}}); tabs && tabs->is_array())
        for (const auto& t : *tabs)
          if (t.value("url", "").starts_with(url_start)) found = shell->find_view(label("tabwv_", t["id"].get<std::string>()));
      return found != nullptr;
    });
    return found;
  }
};

TEST_F(RailPaintEngineTest, TheRailStaysPaintedAfterTheBookmarkStarAndAfterADealDialog) {
  const std::string ws = open_window("Railed");
  ASSERT_FALSE(ws.empty());
  auto rail = shell->find_view(label("rail_", ws));
  auto toolbar = shell->find_view(label("toolbar_", ws));
  ASSERT_TRUE(rail && toolbar);
  GtkWindow* native = testing::window_titled_with("Railed");
  ASSERT_NE(native, nullptr);
  ASSERT_TRUE(raise_and_wait_mapped(native));
  ASSERT_TRUE(rail_painted(native, *rail, "rail_at_start.png"));

  // The star, pressed as the user presses it.
  ASSERT_TRUE(pump_until([&] { return rect_in(*toolbar, ".address-btn").has_value(); })) << "no star";
  ASSERT_NO_FATAL_FAILURE(press(*toolbar, "document.querySelector('.address-btn')"));
  ASSERT_TRUE(pump_until([&] { return rect_in(*toolbar, ".address-btn.is-starred").has_value(); })) << "not starred";
  EXPECT_TRUE(rail_painted(native, *rail, "rail_after_star.png"));

  // A deal dialog over the pipeline tab, opened and closed.
  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", "zorvane://pipeline"}}));
  std::shared_ptr<platform::View> pipeline;
  ASSERT_TRUE(pump_until([&] {
    if (auto tabs = call("get_tabs", {{"workspaceId", ws}}); tabs && tabs->is_array())
      for (const auto& t : *tabs)
        if (t.value("url", "").starts_with("zorvane://pipeline")) pipeline = shell->find_view(label("tabwv_", t["id"].get<std::string>()));
    return pipeline != nullptr;
  }));
  const std::string new_deal =
      "Array.from(document.querySelectorAll('button')).find(function (b) { return b.textContent.trim() === 'New deal'; })";
  ASSERT_TRUE(pump_until([&] { return page_value(*pipeline, "!!(" + new_deal + ")") == true; })) << pipeline->url();
  EXPECT_TRUE(rail_painted(native, *rail, "rail_with_pipeline.png"));
  ASSERT_NO_FATAL_FAILURE(press(*pipeline, new_deal));
  ASSERT_TRUE(pump_until([&] { return page_value(*pipeline, "!!document.querySelector('[role=dialog]')") == true; }));
  // The engine's own menu of a choice in the dialog: a popup window, closed with Escape.
  ASSERT_NO_FATAL_FAILURE(press(*pipeline, "document.querySelector('[role=dialog] select')"));
  ASSERT_TRUE(pump_until([] { return popup_shown(); })) << "no menu for the choice";
  testing::save_shot(native, "rail_deal_dialog_menu.png");
  ASSERT_EQ(std::system("xdotool key Escape"), 0);
  ASSERT_TRUE(pump_until([] { return !popup_shown(); })) << "the menu stayed";
  EXPECT_TRUE(rail_painted(native, *rail, "rail_after_deal_menu.png"));
  ASSERT_NO_FATAL_FAILURE(press(*pipeline, "document.querySelector('[role=dialog] .dialog-close')"));
  ASSERT_TRUE(pump_until([&] { return page_value(*pipeline, "!document.querySelector('[role=dialog]')") == true; }));
  EXPECT_TRUE(rail_painted(native, *rail, "rail_after_deal_dialog.png"));
}

// Without a compositor, whatever lies over the window hands the part it covered back to
// the program when it goes: a popup (menus, tooltips and popovers are such windows) and a
// window of its own (as dialogs and panels are), each over the rail's top for a moment
// after the rail's page changed a little elsewhere.
TEST_F(RailPaintEngineTest, TheRailIsDrawnAgainWhereAWindowOverItWent) {
  const std::string ws = open_window("Covered");
  ASSERT_FALSE(ws.empty());
  auto rail = shell->find_view(label("rail_", ws));
  ASSERT_TRUE(rail);
  GtkWindow* native = testing::window_titled_with("Covered");
  ASSERT_NE(native, nullptr);
  ASSERT_TRUE(raise_and_wait_mapped(native));
  ASSERT_TRUE(rail_painted(native, *rail, "rail_before_cover.png"));
  const struct {
    GtkWindowType type;
    const char* shot;
  } covers[] = {{GTK_WINDOW_POPUP, "rail_after_popup.png"}, {GTK_WINDOW_TOPLEVEL, "rail_after_window.png"}};
  bool lit = true;
  for (const auto& c : covers) {
    // A small change low in the rail's page first, as its own updates make: the engine then
    // sends a frame of only that part.
    const platform::Rect at = rail->bounds();
    const int cx = at.x + 28, cy = at.y + at.height - 40;
    auto mark = [&] {
      GdkPixbuf* pic = screenshot(native);
      const auto p = pixel(pic, cx, cy);
      if (pic) g_object_unref(pic);
      return p;
    };
    const Rgb want = lit ? Rgb{0xe0, 0xa0, 0x20} : kChrome;
    ASSERT_TRUE(run_in(*rail, fmt::format("var m = document.getElementById('zv-mark') || document.body.appendChild("
                                          "Object.assign(document.createElement('div'), {{id: 'zv-mark'}}));"
                                          "m.style.cssText = 'position:fixed;left:18px;bottom:30px;width:20px;height:20px;"
                                          "background:{}'",
                                          lit ? "#e0a020" : "transparent")));
    ASSERT_TRUE(pump_until([&] { auto now = mark(); return now && near(*now, want, 12); }))
        << "the mark never showed: " << text(mark());
    lit = !lit;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(native)), &ox, &oy);
    GtkWidget* cover = gtk_window_new(c.type);
    gtk_window_set_default_size(GTK_WINDOW(cover), 240, 140);
    gtk_window_move(GTK_WINDOW(cover), ox, oy + rail->bounds().y);
    bool drawn = false;
    g_signal_connect(cover, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
                       *static_cast<bool*>(flag) = true;
                       return FALSE;
                     }),
                     &drawn);
    gtk_widget_show_all(cover);
    ASSERT_TRUE(pump_until([&] { return drawn; })) << "the cover never showed";
    gdk_display_sync(gtk_widget_get_display(cover));
    gtk_widget_destroy(cover);
    EXPECT_TRUE(rail_painted(native, *rail, c.shot));
  }
}

// A window the program brings forward again (a calendar's sign-in in the browser done) is
// drawn again whole, every view in it, without a pointer passing over them: after it was
// hidden, after another window had the focus, and when it was in front already (a browser
// of another program over it, which this desktop's window manager does not tell of).
TEST_F(RailPaintEngineTest, EveryViewIsDrawnAgainWhenTheWindowIsBroughtForward) {
  const std::string ws = open_window("Returning");
  ASSERT_FALSE(ws.empty());
  auto rail = shell->find_view(label("rail_", ws));
  ASSERT_TRUE(rail);
  GtkWindow* native = testing::window_titled_with("Returning");
  ASSERT_NE(native, nullptr);
  ASSERT_TRUE(raise_and_wait_mapped(native));
  ASSERT_TRUE(rail_painted(native, *rail, "rail_before_away.png"));
  auto window = shell->find_window(rail->window_label());
  ASSERT_TRUE(window);
  std::vector<std::pair<GtkWidget*, int>> views;
  std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
    if (WEBKIT_IS_WEB_VIEW(w)) views.push_back({w, 0});
    if (!GTK_IS_CONTAINER(w)) return;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* k = kids; k; k = k->next) walk(GTK_WIDGET(k->data));
    g_list_free(kids);
  };
  walk(GTK_WIDGET(native));
  ASSERT_GE(views.size(), 3u) << "toolbar, rail and the tab";
  for (auto& v : views)
    g_signal_connect(v.first, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer n) -> gboolean {
                       ++*static_cast<int*>(n);
                       return FALSE;
                     }),
                     &v.second);
  const auto all_drawn = [&] {
    return std::all_of(views.begin(), views.end(), [](const auto& v) { return v.second > 0; });
  };
  // Draws still due from what the window went through first are over.
  const auto settle = [&] {
    for (int quiet = 0; quiet < 3;) {
      int before = 0;
      for (auto& v : views) before += std::exchange(v.second, 0);
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      pump_until([&] { return std::chrono::steady_clock::now() >= until; }, std::chrono::seconds(5));
      quiet = before == 0 ? quiet + 1 : 0;
    }
    for (auto& v : views) v.second = 0;
  };

  struct Case {
    const char* name;
    std::function<void()> away;
    const char* shot;
  } cases[] = {
      {"hidden",
       [&] {
         ASSERT_TRUE(window->hide());
         ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(native)); }));
       },
       "rail_back_from_hidden.png"},
      {"another window had the focus",
       [&] {
         GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
         gtk_window_set_default_size(GTK_WINDOW(other), 300, 200);
         gtk_widget_show_all(other);
         gtk_window_present(GTK_WINDOW(other));
         const bool left = pump_until([&] { return !gtk_window_is_active(native); });
         gtk_widget_destroy(other);
         ASSERT_TRUE(left) << "the window kept the focus";
       },
       "rail_back_from_behind.png"},
      {"in front already", [] {}, "rail_brought_forward.png"},
  };
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(c.away()) << c.name;
    settle();
    workspaces::bring_window_forward(*window);
    EXPECT_TRUE(pump_until(all_drawn, std::chrono::seconds(10))) << c.name;
    EXPECT_TRUE(rail_painted(native, *rail, c.shot)) << c.name;
  }
}

// Closing a tab puts the one beside it in its place and shortens the toolbar's row of tabs:
// after each close the rail and the header of the page now shown are drawn whole, with no
// click.
TEST_F(RailPaintEngineTest, TheRailAndThePageAreDrawnWholeAfterATabCloses) {
  const std::string ws = open_window("Closing");
  ASSERT_FALSE(ws.empty());
  auto rail = shell->find_view(label("rail_", ws));
  ASSERT_TRUE(rail);
  GtkWindow* native = testing::window_titled_with("Closing");
  ASSERT_NE(native, nullptr);
  ASSERT_TRUE(raise_and_wait_mapped(native));
  ASSERT_TRUE(rail_painted(native, *rail, "rail_before_closes.png"));
  for (int n = 1; n <= 3; ++n)
    ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", fmt::format("{}/h?n={}", origin(), n)}}));
  auto shown = tab_at(ws, origin() + "/h?n=3");
  ASSERT_TRUE(shown);
  ASSERT_TRUE(drawn_whole(native, *rail, *shown, "header", "rail_with_three_tabs.png"));
  for (int n = 3; n >= 2; --n) {
    std::string id;
    if (auto tabs = call("get_tabs", {{"workspaceId", ws}}); tabs && tabs->is_array())
      for (const auto& t : *tabs)
        if (t.value("url", "") == fmt::format("{}/h?n={}", origin(), n)) id = t["id"].get<std::string>();
    ASSERT_FALSE(id.empty()) << n;
    ASSERT_TRUE(call("close_tab", {{"workspaceId", ws}, {"tabId", id}}));
    ASSERT_TRUE(pump_until([&] { return !shell->find_view(label("tabwv_", id)); })) << "tab " << n << " stayed";
    std::shared_ptr<platform::View> next;
    ASSERT_TRUE(pump_until([&] {
      if (auto tabs = call("get_tabs", {{"workspaceId", ws}}); tabs && tabs->is_array())
        for (const auto& t : *tabs)
          if (t.value("isActive", false)) next = shell->find_view(label("tabwv_", t["id"].get<std::string>()));
      return next && next->visible() && next->url().find("/h?n=") != std::string::npos;
    })) << "no page shown after tab " << n;
    EXPECT_TRUE(drawn_whole(native, *rail, *next, "header", fmt::format("rail_after_close_{}.png", n)));
  }
}

// Linking a calendar: the dialog of the calendar tab sends the user to the provider's
// sign-in in the browser, whose window comes over the program's; the sign-in's end brings
// the program's window forward and the dialog lists the calendars; the browser goes; the
// dialog is closed. The rail and the calendar's header are drawn whole after each.
TEST_F(RailPaintEngineTest, TheRailAndThePageAreDrawnWholeAfterLinkingACalendar) {
  const std::string ws = open_window("Linking");
  ASSERT_FALSE(ws.empty());
  auto rail = shell->find_view(label("rail_", ws));
  ASSERT_TRUE(rail);
  GtkWindow* native = testing::window_titled_with("Linking");
  ASSERT_NE(native, nullptr);
  auto window = shell->find_window(rail->window_label());
  ASSERT_TRUE(window);
  // The browser: a window of another program, over the rail and the page's top, focused.
  GtkWidget* browser = nullptr;
  extcal::extcal_services(app->states()).open_browser = [&](commands::AppHandle& a, const std::string&) -> Result<void> {
    (void)a.shell().post([&] {
      int ox = 0, oy = 0;
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(native)), &ox, &oy);
      browser = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_title(GTK_WINDOW(browser), "Sign in - Browser");
      gtk_window_set_default_size(GTK_WINDOW(browser), 600, 400);
      gtk_window_move(GTK_WINDOW(browser), ox, oy);
      gtk_widget_show_all(browser);
      gtk_window_present(GTK_WINDOW(browser));
    });
    return {};
  };
  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", "zorvane://calendar"}}));
  auto cal = tab_at(ws, "zorvane://calendar");
  ASSERT_TRUE(cal);
  ASSERT_TRUE(raise_and_wait_mapped(native));
  ASSERT_TRUE(pump_until([&] { return rect_in(*cal, "[data-testid=extcal-connect]").has_value(); }))
      << page_value(*cal, "document.body.innerText").dump();
  ASSERT_TRUE(drawn_whole(native, *rail, *cal, ".cal-toolbar", "link_before.png"));
  ASSERT_NO_FATAL_FAILURE(press(*cal, "document.querySelector('[data-testid=extcal-connect]')"));
  const std::string google =
      "Array.from(document.querySelectorAll('[data-testid=extcal-dialog] button')).find(function (b) {"
      " return b.textContent.trim() === 'Google Calendar'; })";
  ASSERT_TRUE(pump_until([&] { return page_value(*cal, "!!(" + google + ")") == true; }));
  ASSERT_NO_FATAL_FAILURE(press(*cal, google));
  ASSERT_TRUE(pump_until([&] { return browser && gtk_window_is_active(GTK_WINDOW(browser)); })) << "no browser came";
  gdk_display_sync(gtk_widget_get_display(browser));
  testing::save_shot(native, "link_browser_over.png");
  // The sign-in's end as the program meets it: the window forward, the page told.
  workspaces::bring_window_forward(*window);
  app->emit("extcal-connected-" + ws, nullptr);
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(native); })) << "the window did not come forward";
  ASSERT_TRUE(pump_until([&] { return page_value(*cal, "!document.querySelector('[data-testid=extcal-dialog] .spinner')") == true; }));
  EXPECT_TRUE(drawn_whole(native, *rail, *cal, ".cal-toolbar", "link_after_signin.png"));
  gtk_widget_destroy(browser);
  browser = nullptr;
  EXPECT_TRUE(drawn_whole(native, *rail, *cal, ".cal-toolbar", "link_after_browser.png"));
  const std::string close =
      "Array.from(document.querySelectorAll('[data-testid=extcal-dialog] button')).find(function (b) {"
      " return b.textContent.trim() === 'Close'; })";
  ASSERT_NO_FATAL_FAILURE(press(*cal, close));
  ASSERT_TRUE(pump_until([&] { return page_value(*cal, "!document.querySelector('[data-testid=extcal-dialog]')") == true; }));
  EXPECT_TRUE(drawn_whole(native, *rail, *cal, ".cal-toolbar", "link_after_dialog.png"));
}

// Local midnight with nobody at the computer: every page of the window reads the new day as
// its own clock tells it (moved here to just past the zone's next midnight), and the
// calendar marks the new day. The rail and the calendar's header are drawn whole after.
TEST_F(RailPaintEngineTest, TheRailAndThePageAreDrawnWholeAcrossMidnight) {
  const std::string ws = open_window("Midnight");
  ASSERT_FALSE(ws.empty());
  auto rail = shell->find_view(label("rail_", ws));
  ASSERT_TRUE(rail);
  GtkWindow* native = testing::window_titled_with("Midnight");
  ASSERT_NE(native, nullptr);
  auto window = shell->find_window(rail->window_label());
  ASSERT_TRUE(window);
  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", "zorvane://calendar"}}));
  auto cal = tab_at(ws, "zorvane://calendar");
  ASSERT_TRUE(cal);
  ASSERT_TRUE(raise_and_wait_mapped(native));
  ASSERT_TRUE(pump_until([&] { return rect_in(*cal, ".cal-toolbar").has_value(); }));
  ASSERT_EQ(page_value(*cal, "Intl.DateTimeFormat().resolvedOptions().timeZone"), "Asia/Bangkok");
  ASSERT_TRUE(drawn_whole(native, *rail, *cal, ".cal-toolbar", "midnight_before.png"));
  // Each page's clock just past its next local midnight; the page's own check of the day
  // runs as its timer would run it.
  const std::string past_midnight = R"JS(
    (function () {
      var R = window.__realDate || Date;
      window.__realDate = R;
      var n = new R();
      var shift = new R(n.getFullYear(), n.getMonth(), n.getDate() + 1, 0, 0, 1).getTime() - n.getTime();
      class D extends R {
        constructor(...a) { if (a.length) super(...a); else super(R.now() + shift); }
        static now() { return R.now() + shift; }
      }
      window.Date = D;
      window.dispatchEvent(new Event('focus'));
      var d = new D();
      return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
    })())JS";
  std::string day;
  for (const auto& v : window->views()) {
    auto r = evaluate(*v, past_midnight);
    ASSERT_TRUE(r && r->is_string()) << v->label();
    if (v == cal) day = r->get<std::string>();
  }
  ASSERT_FALSE(day.empty());
  ASSERT_TRUE(pump_until([&] {
    return page_value(*cal, "(document.querySelector('[data-testid=calendar-screen] .is-today') || {dataset: {}}).dataset.day || ''") ==
           day;
  })) << "the calendar did not mark " << day;
  EXPECT_TRUE(drawn_whole(native, *rail, *cal, ".cal-toolbar", "midnight_after.png"));
}

// Whatever the road (a view beside or over them moved, grew, shrank, went or came; a part
// of the window handed back), the toolkit may ask the views to draw only a part of what
// they show, and an engine's view draws nothing into such a part: the window's white
// ground showed there, over the rail and the page's header, until something in the page
// changed. Each view is drawn whole after any such part, and a quiet window then stays
// quiet: no view keeps asking to be drawn.
TEST_F(RailPaintEngineTest, TheRailAndThePageAreDrawnWholeAfterADrawOfPartOfThem) {
  const std::string ws = open_window("Parted");
  ASSERT_FALSE(ws.empty());
  auto rail = shell->find_view(label("rail_", ws));
  ASSERT_TRUE(rail);
  GtkWindow* native = testing::window_titled_with("Parted");
  ASSERT_NE(native, nullptr);
  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", origin() + "/h?n=1"}}));
  auto page = tab_at(ws, origin() + "/h?n=1");
  ASSERT_TRUE(page);
  ASSERT_TRUE(raise_and_wait_mapped(native));
  ASSERT_TRUE(drawn_whole(native, *rail, *page, "header", "part_before.png"));
  // The engine's views of the window, by their place in it.
  std::vector<GtkWidget*> views;
  std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
    if (WEBKIT_IS_WEB_VIEW(w) && gtk_widget_get_mapped(w)) views.push_back(w);
    if (!GTK_IS_CONTAINER(w)) return;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* k = kids; k; k = k->next) walk(GTK_WIDGET(k->data));
    g_list_free(kids);
  };
  walk(GTK_WIDGET(native));
  const auto view_at = [&](const platform::Rect& b) -> GtkWidget* {
    for (GtkWidget* w : views) {
      int x = 0, y = 0;
      if (gtk_widget_translate_coordinates(w, GTK_WIDGET(native), 0, 0, &x, &y) && x == b.x && y == b.y &&
          gtk_widget_get_allocated_width(w) == b.width)
        return w;
    }
    return nullptr;
  };
  GtkWidget* rail_widget = view_at(rail->bounds());
  GtkWidget* page_widget = view_at(page->bounds());
  ASSERT_TRUE(rail_widget && page_widget);
  const platform::Rect r = rail->bounds(), p = page->bounds();
  const struct {
    const char* shot;
    GtkWidget* widget;
    platform::Rect part;  // in the widget
    std::vector<GtkWidget*> under;  // the views it lies over
  } parts[] = {
      {"part_window.png", GTK_WIDGET(native), {0, r.y, p.x + 300, 160}, {rail_widget, page_widget}},
      {"part_rail.png", rail_widget, {0, 0, r.width - 8, 200}, {rail_widget}},
      {"part_page.png", page_widget, {0, 0, 300, 40}, {page_widget}},
  };
  std::vector<int> draws(views.size(), 0);
  const auto drew = [&](GtkWidget* w) {
    for (std::size_t i = 0; i < views.size(); ++i)
      if (views[i] == w) return draws[i] > 0;
    return false;
  };
  for (std::size_t i = 0; i < views.size(); ++i)
    g_signal_connect(views[i], "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer n) -> gboolean {
                       ++*static_cast<int*>(n);
                       return FALSE;
                     }),
                     &draws[i]);
  for (const auto& c : parts) {
    std::fill(draws.begin(), draws.end(), 0);
    gtk_widget_queue_draw_area(c.widget, c.part.x, c.part.y, c.part.width, c.part.height);
    ASSERT_TRUE(pump_until([&] { return std::all_of(c.under.begin(), c.under.end(), drew); })) << c.shot << ": not drawn";
    EXPECT_TRUE(drawn_whole(native, *rail, *page, "header", c.shot)) << c.shot;
  }
  // Left alone, the window draws nothing more once what was due is drawn.
  bool quiet = false;
  for (int round = 0; round < 20 && !quiet; ++round) {
    std::fill(draws.begin(), draws.end(), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    pump_until([&] { return std::chrono::steady_clock::now() >= until; }, std::chrono::seconds(5));
    quiet = std::all_of(draws.begin(), draws.end(), [](int n) { return n == 0; });
  }
  EXPECT_TRUE(quiet) << "a view kept drawing";
  for (std::size_t i = 0; i < views.size(); ++i) g_signal_handlers_disconnect_by_data(views[i], &draws[i]);
}

}  // namespace
}  // namespace zv::app
