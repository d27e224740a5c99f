// The workspace rail on the real engine stays painted when what lay over it or beside it
// goes: after the bookmark star, after a deal dialog of the pipeline tab and its engine
// menu, and where a popup or another window over the rail's top went away (the X server
// leaves that part to the program), the rail's top shows the chrome colour and the
// workspace's badge without a click; a window brought forward again is drawn again whole,
// every view in it. Screenshots of each moment are kept beside the test
// binary to be looked at.
#include "loopback_app.h"

#include "engine_looks.h"
#include "native_press.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "platform/gtk/gtk_platform.h"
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
  void SetUp() override {
    use_folder("zv-rail-paint");
    if (IsSkipped()) return;
    server.Get("/p", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>Plain</title><body style='margin:0;background:#1e8cc8'></body>", "text/html");
    });
    ASSERT_NO_FATAL_FAILURE(start({.worker_threads = 2}));
  }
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
    const bool seen = pump_until(
        [&] {
          auto b = rect_in(rail, ".rail .badge");
          if (!b) return false;
          at = rail.bounds();
          GdkPixbuf* pic = screenshot(native);
          if (!pic) return false;
          corner = pixel(pic, at.x + 3, at.y + 3);
          badge = pixel(pic, at.x + b->x + b->width / 2, at.y + b->y + 5);
          g_object_unref(pic);
          return corner && badge && near(*corner, kChrome, 8) && near(*badge, kBadge, 12);
        },
        std::chrono::seconds(20));
    testing::save_shot(native, shot);
    if (seen) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << shot << ": rail at y " << at.y << ", corner " << text(corner) << ", badge "
                                         << text(badge);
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

}  // namespace
}  // namespace zv::app
