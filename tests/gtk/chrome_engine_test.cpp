// The workspace window's chrome on the real engine with three loopback tabs: the strip in
// the chrome colour with each page's own favicon, the active page right below the reported
// height, the tab menu over a page that stays visible around it, and a notification request
// answered in the permission card. Screenshots of the strip and the find bar, light and
// dark, are kept beside the test binary to be looked at.
#include "loopback_app.h"

#include "engine_looks.h"
#include "refusing_port.h"

#include <httplib.h>
#include <webkit2/webkit2.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>

#include "app/app.h"
#include "core/test_support.h"
#include "platform/gtk/gtk_platform.h"
#include "store/db_state.h"
#include "webviews/tab_views.h"

namespace zv::app {
namespace {

using namespace platform::gtk_test;

struct PageLook {
  const char* title;
  Rgb background;
  Rgb icon;
};
// Three pages that tell apart on a screenshot: background and favicon colours differ.
constexpr PageLook kPages[] = {
    {"Alpha", {0xc8, 0x1e, 0x8c}, {0xe0, 0x20, 0x20}},
    {"Beta", {0x1e, 0x8c, 0xc8}, {0x20, 0xc0, 0x20}},
    {"Gamma", {0x8c, 0xc8, 0x1e}, {0x20, 0x20, 0xe0}},
};

std::string hex(const Rgb& c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

std::string png_of(const Rgb& c) { return testing::solid_png(c); }
using testing::near;
std::string text(const std::optional<Rgb>& c) { return c ? fmt::format("{},{},{}", c->r, c->g, c->b) : "none"; }

// The toolbar over a workspace's home page: the tab strip, the navigation row and the
// bookmarks bar that the home page shows (40 + 46 + 2 + 30).
constexpr int kToolbarOnHome = 118;

class ChromeEngineTest : public testing::LoopbackApp {
 protected:
  void SetUp() override {
    use_folder("zv-chrome-engine");
    if (IsSkipped()) return;
    for (int i = 0; i < 3; ++i) {
      icons[i] = png_of(kPages[i].icon);
      server.Get("/p/" + std::to_string(i), [i](const httplib::Request&, httplib::Response& res) {
        res.set_content(fmt::format("<!doctype html><title>{}</title><link rel=icon href=/icon/{}.png>"
                                    "<body style='margin:0;background:{}'></body>",
                                    kPages[i].title, i, hex(kPages[i].background)),
                        "text/html");
      });
      server.Get("/icon/" + std::to_string(i) + ".png", [this, i](const httplib::Request&, httplib::Response& res) {
        res.set_content(icons[i], "image/png");
      });
    }
    // The engine lets a page ask for notifications only from a click (a user gesture); the
    // page shows the permission it started with until then.
    server.Get("/notify", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>asking</title><body style='margin:0;background:#c81e8c'><script>"
                      "document.title = 'at start ' + Notification.permission;"
                      "document.addEventListener('click', function () {"
                      "  Notification.requestPermission().then(function (r) { document.title = r; }); });"
                      "</script></body>",
                      "text/html");
    });
    ASSERT_NO_FATAL_FAILURE(start({.worker_threads = 2}));
  }
  void TearDown() override {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    LoopbackApp::TearDown();
  }
  static std::string label(std::string prefix, const std::string& id) {
    for (const char c : id) prefix += c == '-' ? '_' : c;
    return prefix;
  }
  // A workspace window of 900 × 640 at (40, 40) showing `first_page`.
  std::string open_window(const std::string& name, const std::string& first_page) {
    auto made = call("create_workspace",
                     {{"input", {{"name", name}, {"colour", "#534AB7"}, {"homepageUrl", origin() + first_page}}}});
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
  std::vector<std::string> tab_ids(const std::string& ws) {
    std::vector<std::string> ids;
    if (auto tabs = call("get_tabs", {{"workspaceId", ws}}); tabs && tabs->is_array())
      for (const auto& t : *tabs) ids.push_back(t["id"].get<std::string>());
    return ids;
  }
  GtkWindow* native_of(const std::string& name) {
    GtkWindow* native = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next) {
      const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
      if (t && std::string_view(t).find(name) != std::string_view::npos) native = GTK_WINDOW(it->data);
    }
    g_list_free(toplevels);
    return native;
  }
  // A left click in the page of the engine view showing `url`, as the pointer gives it.
  static bool click_page(const std::string& url) {
    WebKitWebView* found = nullptr;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
      if (WEBKIT_IS_WEB_VIEW(w) && gtk_widget_get_mapped(w)) {
        const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(w));
        if (uri && url == uri) found = WEBKIT_WEB_VIEW(w);
      }
      if (GTK_IS_CONTAINER(w))
        gtk_container_forall(GTK_CONTAINER(w), [](GtkWidget* c, gpointer f) { (*static_cast<decltype(walk)*>(f))(c); }, &walk);
    };
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next) walk(GTK_WIDGET(it->data));
    g_list_free(toplevels);
    if (!found) return false;
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(found));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
    for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* e = gdk_event_new(type);
      e->button.window = GDK_WINDOW(g_object_ref(window));
      e->button.time = GDK_CURRENT_TIME;
      e->button.x = 40;
      e->button.y = 40;
      e->button.button = 1;
      gdk_event_set_device(e, pointer);
      gtk_main_do_event(e);
      gdk_event_free(e);
    }
    return true;
  }
  // The rectangle of the first element matching `selector` in the toolbar page, as x, y, w, h.
  std::optional<platform::Rect> rect_in(platform::View& view, const std::string& selector) {
    auto r = evaluate(view, "(function () { var e = document.querySelector(" + Json(selector).dump() +
                                "); if (!e) return null; var b = e.getBoundingClientRect();"
                                " return [Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)]; })()");
    if (!r || !r->is_array()) return std::nullopt;
    return platform::Rect{(*r)[0].get<int>(), (*r)[1].get<int>(), (*r)[2].get<int>(), (*r)[3].get<int>()};
  }

  std::string icons[3];
};

// Every address a page fetched, its own included: only loopback and the program's pages.
constexpr const char* kFetched =
    "JSON.stringify([location.href].concat(performance.getEntriesByType('resource').map(function (e) { return e.name; })))";
bool local(const std::string& url) {
  return url.starts_with("http://127.0.0.1:") || url.starts_with("zorvane://") || url.starts_with("zorvane-app://") || url.starts_with("data:") ||
         url.starts_with("blob:") || url.starts_with("about:");
}

TEST_F(ChromeEngineTest, ThreeTabsShowTheirFaviconsInTheChromeColourLightAndDark) {
  const Rgb chrome{0x2c, 0x27, 0x63};
  for (const bool dark : {false, true}) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    const std::string name = dark ? "Night" : "Day";
    const std::string ws = open_window(name, "/p/0");
    ASSERT_FALSE(ws.empty());
    ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", origin() + "/p/1"}}));
    ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", origin() + "/p/2"}}));
    const auto ids = tab_ids(ws);
    ASSERT_EQ(ids.size(), 3u);
    auto toolbar = shell->find_view(label("toolbar_", ws));
    ASSERT_TRUE(toolbar);
    std::vector<std::shared_ptr<platform::View>> tabs;
    for (const auto& id : ids) tabs.push_back(shell->find_view(label("tabwv_", id)));
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(tabs[i]);
      ASSERT_TRUE(pump_until([&] { return tabs[i]->title() == kPages[i].title; }, kHangLimit))
          << tabs[i]->url();
      ASSERT_TRUE(pump_until([&] { return webviews::tab_favicon(app->states(), ids[i]).has_value(); },
                             kHangLimit))
          << "no favicon from the engine for " << kPages[i].title;
    }
    const std::string query = "matchMedia('(prefers-color-scheme: dark)').matches";
    ASSERT_TRUE(pump_until([&] { return page_value(*toolbar, query) == dark; }, kHangLimit));
    // The last tab made is the active one; its page starts at the reported height.
    auto active = tabs[2];
    ASSERT_TRUE(pump_until([&] { return active->bounds().y == 88; }, kHangLimit))
        << "the page starts at " << active->bounds().y;
    GtkWindow* native = native_of(name);
    ASSERT_NE(native, nullptr);

    // Each tab's cell shows its own page's favicon, as the engine loaded it.
    std::vector<platform::Rect> cells;
    ASSERT_TRUE(pump_until([&] {
      cells.clear();
      for (const auto& id : ids)
        if (auto r = rect_in(*toolbar, "[data-tab-id=\"" + id + "\"] .tab-favicon")) cells.push_back(*r);
      return cells.size() == 3;
    })) << "the strip shows " << cells.size() << " favicons";
    std::optional<Rgb> strip, below, icon[3];
    const bool drawn = pump_until(
        [&] {
          GdkPixbuf* shot = screenshot(native);
          if (!shot) return false;
          strip = pixel(shot, 860, 4);
          below = pixel(shot, 400, 92);
          bool icons_ok = true;
          for (int i = 0; i < 3; ++i) {
            icon[i] = pixel(shot, cells[i].x + cells[i].width / 2, cells[i].y + cells[i].height / 2);
            icons_ok = icons_ok && icon[i] && near(*icon[i], kPages[i].icon, 12);
          }
          g_object_unref(shot);
          return strip && below && near(*strip, chrome, 3) && near(*below, kPages[2].background) && icons_ok;
        },
        kHangLimit);
    testing::save_shot(native, dark ? "chrome_strip_dark.png" : "chrome_strip_light.png");
    EXPECT_TRUE(drawn) << name << ": strip " << text(strip) << " below " << text(below) << " icons " << text(icon[0])
                       << " / " << text(icon[1]) << " / " << text(icon[2]);

    // The find bar inside the chrome, for the pictures.
    ASSERT_TRUE(call("open_find", {{"workspaceId", ws}}));
    if (pump_until([&] { return rect_in(*toolbar, ".find-bar").has_value(); }, kHangLimit)) {
      pump_until([] { return false; }, std::chrono::seconds(1));
      testing::save_shot(native, dark ? "chrome_find_dark.png" : "chrome_find_light.png");
    } else {
      ADD_FAILURE() << "no find bar in " << name;
    }

    // Nothing any of these pages fetched left the machine.
    std::vector<std::shared_ptr<platform::View>> views = tabs;
    views.push_back(toolbar);
    views.push_back(shell->find_view(label("rail_", ws)));
    for (auto& v : views) {
      ASSERT_TRUE(v);
      auto fetched = evaluate(*v, kFetched);
      ASSERT_TRUE(fetched && fetched->is_string());
      for (const auto& url : Json::parse(fetched->get<std::string>()))
        EXPECT_TRUE(local(url.get<std::string>())) << v->label() << " fetched " << url;
    }
    ASSERT_TRUE(call("close_workspace", {{"workspaceId", ws}}));
  }
}

// The toolbar made while the pointer rested on the card is the one the window shows, drawn
// on screen with the window's tab and page as if the window had made it.
TEST_F(ChromeEngineTest, AToolbarMadeWhileThePointerRestedIsDrawnInTheWindowTheClickOpens) {
  auto made = call("create_workspace", {{"input", {{"name", "Ahead"}, {"colour", "#534AB7"}, {"homepageUrl", origin() + "/p/1"}}}});
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = (*made)["id"].get<std::string>();
  {
    auto db = app->states().get<store::DbState>().lock("test").value();
    ASSERT_TRUE(db->execute("UPDATE workspaces SET win_x = 40, win_y = 40, win_w = 900, win_h = 640 WHERE id = ?1", ws));
  }
  ASSERT_TRUE(call("prepare_workspace_open", {{"id", ws}}));
  std::shared_ptr<platform::View> toolbar;
  ASSERT_TRUE(pump_until([&] { return (toolbar = shell->find_view(label("toolbar_", ws))) != nullptr; }, kHangLimit));
  ASSERT_TRUE(pump_until([&] { return page_value(*toolbar, "document.readyState === 'complete'") == true; }, kHangLimit));
  EXPECT_EQ(page_value(*toolbar, "document.visibilityState"), "hidden");

  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  EXPECT_EQ(shell->find_view(label("toolbar_", ws)), toolbar);
  EXPECT_EQ(toolbar->window_label(), label("ws_", ws));
  ASSERT_TRUE(pump_until([&] { return page_value(*toolbar, "document.visibilityState") == "visible"; }, kHangLimit));
  const auto ids = tab_ids(ws);
  ASSERT_EQ(ids.size(), 1u);
  auto tab = shell->find_view(label("tabwv_", ids[0]));
  ASSERT_TRUE(tab);
  ASSERT_TRUE(pump_until([&] { return tab->title() == kPages[1].title; }, kHangLimit));
  // The tab shows the workspace's home page: the bookmarks bar is there too.
  ASSERT_TRUE(pump_until([&] { return tab->bounds().y == kToolbarOnHome; }, kHangLimit))
      << "the page starts at " << tab->bounds().y;
  std::optional<platform::Rect> cell;
  ASSERT_TRUE(pump_until([&] { return (cell = rect_in(*toolbar, "[data-tab-id=\"" + ids[0] + "\"]")).has_value(); }, kHangLimit))
      << "the strip shows no cell for the window's tab";
  // The rail made ahead with it shows the workspace's badge.
  auto rail_view = shell->find_view(label("rail_", ws));
  ASSERT_TRUE(rail_view);
  EXPECT_EQ(rail_view->window_label(), label("ws_", ws));
  std::optional<platform::Rect> badge;
  ASSERT_TRUE(pump_until([&] { return (badge = rect_in(*rail_view, ".rail .badge")).has_value(); }, kHangLimit))
      << "the rail shows no badge";
  GtkWindow* native = native_of("Ahead");
  ASSERT_NE(native, nullptr);
  const Rgb chrome{0x2c, 0x27, 0x63};
  const Rgb colour{0x53, 0x4a, 0xb7};
  std::optional<Rgb> strip, rail, mark, below;
  const bool drawn = pump_until(
      [&] {
        GdkPixbuf* shot = screenshot(native);
        if (!shot) return false;
        strip = pixel(shot, 860, 4);
        rail = pixel(shot, 28, 400);
        mark = pixel(shot, badge->x + 4, kToolbarOnHome + badge->y + badge->height / 2);
        below = pixel(shot, 400, kToolbarOnHome + 4);
        g_object_unref(shot);
        return strip && rail && mark && below && near(*strip, chrome, 3) && near(*rail, chrome, 3) &&
               near(*mark, colour, 12) && near(*below, kPages[1].background);
      },
      kHangLimit);
  testing::save_shot(native, "chrome_made_ahead.png");
  EXPECT_TRUE(drawn) << "strip " << text(strip) << " rail " << text(rail) << " badge " << text(mark) << " below "
                     << text(below);
  ASSERT_TRUE(call("close_workspace", {{"workspaceId", ws}}));
}

TEST_F(ChromeEngineTest, TheTabMenuLeavesThePageVisibleAndTheToolbarShrinksBackAfter) {
  const std::string ws = open_window("Menu", "/p/0");
  ASSERT_FALSE(ws.empty());
  const auto ids = tab_ids(ws);
  ASSERT_EQ(ids.size(), 1u);
  auto toolbar = shell->find_view(label("toolbar_", ws));
  auto tab = shell->find_view(label("tabwv_", ids[0]));
  ASSERT_TRUE(toolbar && tab);
  ASSERT_TRUE(pump_until([&] { return tab->title() == "Alpha"; }, kHangLimit));
  ASSERT_TRUE(pump_until([&] { return toolbar->bounds().height == kToolbarOnHome; }, kHangLimit))
      << toolbar->bounds().height;
  GtkWindow* native = native_of("Menu");
  ASSERT_NE(native, nullptr);
  const int window_h = gdk_window_get_height(gtk_widget_get_window(GTK_WIDGET(native)));

  // Right click on the tab: the toolbar covers the window while its menu is open.
  std::optional<platform::Rect> cell;
  ASSERT_TRUE(pump_until([&] { return (cell = rect_in(*toolbar, "[data-tab-id=\"" + ids[0] + "\"]")).has_value(); }));
  const std::string open_menu = fmt::format(
      "document.querySelector('[data-tab-id=\"{}\"]').dispatchEvent(new MouseEvent('contextmenu', "
      "{{bubbles: true, cancelable: true, button: 2, clientX: {}, clientY: {}}})); true",
      ids[0], cell->x + cell->width / 2, cell->y + cell->height / 2);
  ASSERT_TRUE(evaluate(*toolbar, open_menu));
  ASSERT_TRUE(pump_until([&] { return rect_in(*toolbar, ".tab-menu").has_value(); })) << "no tab menu";
  EXPECT_TRUE(pump_until([&] { return toolbar->bounds().height == window_h; }))
      << "open menu: toolbar " << toolbar->bounds().height << " of " << window_h;
  pump_until([] { return false; }, std::chrono::seconds(2));  // the engine paints the grown view
  const auto menu = *rect_in(*toolbar, ".tab-menu");
  // A point of the page well right of and below the menu shows the page through the toolbar.
  const int px = std::min(menu.x + menu.width + 80, 880), py = std::min(menu.y + menu.height + 40, window_h - 20);
  // The strip stays drawn in the chrome colour and the menu over the page.
  const Rgb chrome{0x2c, 0x27, 0x63};
  std::optional<Rgb> around, inside, strip;
  const bool seen = pump_until(
      [&] {
        GdkPixbuf* shot = screenshot(native);
        if (!shot) return false;
        around = pixel(shot, px, py);
        inside = pixel(shot, menu.x + menu.width / 2, menu.y + menu.height / 2);
        strip = pixel(shot, 700, 4);
        const bool ok = around && inside && strip && near(*around, kPages[0].background, 40) &&
                        !near(*inside, kPages[0].background, 40) && near(*strip, chrome, 6);
        gdk_pixbuf_save(shot, testing::shot_path("chrome_tab_menu.png").c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
        return ok;
      },
      kHangLimit);
  EXPECT_TRUE(seen) << fmt::format("menu at {},{} {}x{}: ", menu.x, menu.y, menu.width, menu.height) << "around the menu " << text(around) << ", in it " << text(inside) << ", strip " << text(strip);

  // A press beside the menu closes it and the toolbar goes back to its own rows.
  ASSERT_TRUE(evaluate(*toolbar, "document.querySelector('.chrome-menu-layer').dispatchEvent("
                                 "new MouseEvent('mousedown', {bubbles: true, button: 0})); true"));
  EXPECT_TRUE(pump_until([&] { return !rect_in(*toolbar, ".tab-menu").has_value(); })) << "the menu stayed open";
  EXPECT_TRUE(pump_until([&] { return toolbar->bounds().height == kToolbarOnHome; }))
      << "closed menu: toolbar " << toolbar->bounds().height;

  // The command the toolbar calls, straight: all the window, then its rows again.
  ASSERT_TRUE(call("set_toolbar_expanded", {{"workspaceId", ws}, {"expanded", true}}));
  EXPECT_TRUE(pump_until([&] { return toolbar->bounds().height == window_h; })) << toolbar->bounds().height;
  EXPECT_EQ(tab->bounds().y, kToolbarOnHome) << "the page stays where it was under the expanded toolbar";
  ASSERT_TRUE(call("set_toolbar_expanded", {{"workspaceId", ws}, {"expanded", false}}));
  EXPECT_TRUE(pump_until([&] { return toolbar->bounds().height == kToolbarOnHome; })) << toolbar->bounds().height;
  EXPECT_EQ(tab->bounds().y, kToolbarOnHome);
}

// The engine passes a page's notification request on only from a user gesture: the page
// asks on a click. Allowed in the card, the answer is remembered: a new tab of the site is
// answered without a card, and a workspace's page starts with the permission it was given.
TEST_F(ChromeEngineTest, ANotificationRequestAllowedInTheCardIsGrantedAndRemembered) {
  const std::string page = origin() + "/notify";
  const std::string ws = open_window("Asks", "/notify");
  ASSERT_FALSE(ws.empty());
  const auto ids = tab_ids(ws);
  ASSERT_EQ(ids.size(), 1u);
  auto toolbar = shell->find_view(label("toolbar_", ws));
  auto tab = shell->find_view(label("tabwv_", ids[0]));
  ASSERT_TRUE(toolbar && tab);
  ASSERT_TRUE(pump_until([&] { return tab->title() == "at start default"; }, kHangLimit)) << tab->title();
  ASSERT_TRUE(pump_until([&] { return tab->bounds().y == kToolbarOnHome; }, kHangLimit)) << tab->bounds().y;
  ASSERT_TRUE(click_page(page));
  ASSERT_TRUE(pump_until([&] { return rect_in(*toolbar, ".perm-card").has_value(); }, kHangLimit))
      << "no permission card; the page says " << tab->title();
  // The card, light and dark, for the pictures.
  if (GtkWindow* native = native_of("Asks")) {
    for (const bool dark : {false, true}) {
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
      EXPECT_TRUE(pump_until([&] { return page_value(*toolbar, "matchMedia('(prefers-color-scheme: dark)').matches") == dark; },
                 kHangLimit)) << "toolbar did not follow dark=" << dark;
      EXPECT_TRUE(pump_until([&] { return page_value(*tab, "matchMedia('(prefers-color-scheme: dark)').matches") == dark; },
                 kHangLimit)) << "tab did not follow dark=" << dark;
      pump_until([] { return false; }, std::chrono::seconds(1));
      testing::save_shot(native, dark ? "chrome_permission_card_dark.png" : "chrome_permission_card_light.png");
    }
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  }
  EXPECT_EQ(page_value(*toolbar, "document.querySelector('.perm-card').textContent.includes('127.0.0.1') || null"), true);
  ASSERT_TRUE(evaluate(*toolbar, "Array.from(document.querySelectorAll('.perm-card button'))"
                                 ".find(function (b) { return b.textContent === 'Allow'; }).click(); true"));
  EXPECT_TRUE(pump_until([&] { return tab->title() == "granted"; }, kHangLimit)) << tab->title();
  EXPECT_TRUE(pump_until([&] { return !rect_in(*toolbar, ".perm-card").has_value(); }));
  {
    auto db = app->states().get<store::DbState>().lock("test").value();
    auto allowed = db->query_value<std::int64_t>(
        "SELECT allow FROM site_permissions WHERE workspace_id = ?1 AND origin = ?2 AND kind = 4", ws, origin());
    ASSERT_TRUE(allowed && *allowed) << "no remembered answer";
    EXPECT_EQ(**allowed, 1);
  }

  // Asked again from a new tab of the same site: answered from memory, no card.
  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", page}}));
  const auto again = tab_ids(ws);
  ASSERT_EQ(again.size(), 2u);
  auto second = shell->find_view(label("tabwv_", again[1] == ids[0] ? again[0] : again[1]));
  ASSERT_TRUE(second);
  ASSERT_TRUE(pump_until([&] { return second->title() == "at start granted"; }, kHangLimit))
      << second->title();
  ASSERT_TRUE(pump_until([&] { return second->bounds().y == kToolbarOnHome; }, kHangLimit));
  ASSERT_TRUE(click_page(page));
  bool carded = false;
  EXPECT_TRUE(pump_until(
      [&] {
        carded = carded || rect_in(*toolbar, ".perm-card").has_value();
        return second->title() == "granted";
      },
      kHangLimit))
      << second->title();
  EXPECT_FALSE(carded) << "the remembered answer was asked again";
  ASSERT_TRUE(call("close_workspace", {{"workspaceId", ws}}));
}

// Remembered answers reach the engine before a workspace's first page: an allowed site
// reads "granted" at once, a blocked one is never prompted and its request is denied.
TEST_F(ChromeEngineTest, RememberedNotificationAnswersAreWhatTheWorkspacesPagesStartWith) {
  const std::string page = origin() + "/notify";
  for (const bool allow : {true, false}) {
    const std::string name = allow ? "Allowed" : "Blocked";
    auto made = call("create_workspace", {{"input", {{"name", name}, {"colour", "#534AB7"}, {"homepageUrl", page}}}});
    ASSERT_TRUE(made) << made.error().message;
    const std::string ws = (*made)["id"].get<std::string>();
    {
      auto db = app->states().get<store::DbState>().lock("test").value();
      ASSERT_TRUE(db->execute("INSERT INTO site_permissions (user_id, workspace_id, origin, kind, allow) "
                              "VALUES ('local', ?1, ?2, 4, ?3)",
                              ws, origin(), allow ? 1 : 0));
    }
    ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
    const auto ids = tab_ids(ws);
    ASSERT_EQ(ids.size(), 1u);
    auto toolbar = shell->find_view(label("toolbar_", ws));
    auto tab = shell->find_view(label("tabwv_", ids[0]));
    ASSERT_TRUE(toolbar && tab);
    // A blocked site reads "default" until it asks (the engine hides a denial till then).
    const std::string start = allow ? "at start granted" : "at start default";
    ASSERT_TRUE(pump_until([&] { return tab->title() == start; }, kHangLimit)) << name << ": " << tab->title();
    ASSERT_TRUE(pump_until([&] { return tab->bounds().y == kToolbarOnHome; }, kHangLimit));
    ASSERT_TRUE(click_page(page));
    bool carded = false;
    const std::string answer = allow ? "granted" : "denied";
    EXPECT_TRUE(pump_until(
        [&] {
          carded = carded || rect_in(*toolbar, ".perm-card").has_value();
          return tab->title() == answer;
        },
        kHangLimit))
        << name << ": " << tab->title();
    EXPECT_FALSE(carded) << name;
    ASSERT_TRUE(call("close_workspace", {{"workspaceId", ws}}));
  }
}

// A new workspace whose first page cannot be reached: while the program tries it again the
// tab shows that it is loading, instead of a blank page that says nothing, and once the
// tries are over the program's own page says what failed and the loading ends.
TEST_F(ChromeEngineTest, AFirstPageThatCannotBeReachedShowsLoadingUntilTheProgramsPageSaysWhy) {
  zv::testing::LogCapture log;
  const zv::testing::RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const int closed = refusing.port();
  auto made = call("create_workspace", {{"input", {{"name", "Down"}, {"colour", "#534AB7"},
                                                   {"homepageUrl", "http://127.0.0.1:" + std::to_string(closed) + "/"}}}});
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = (*made)["id"].get<std::string>();
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  const auto ids = tab_ids(ws);
  ASSERT_EQ(ids.size(), 1u);
  auto toolbar = shell->find_view(label("toolbar_", ws));
  auto tab = shell->find_view(label("tabwv_", ids[0]));
  ASSERT_TRUE(toolbar && tab);
  const std::string spinner = "!!document.querySelector('[data-tab-id=\"" + ids[0] + "\"] .tab-spinner')";
  // The toolbar may draw the tab only after the tries are over on a busy machine: what
  // holds either way is that the tab shows it is loading, and that it stops once the
  // program's page has said why.
  const auto tab_lines = [&] {
    std::string seen;
    for (const auto& l : log.lines())
      if (l.find(ids[0]) != std::string::npos) seen += l + "\n";
    return seen;
  };
  ASSERT_TRUE(pump_until([&] { return page_value(*toolbar, spinner) == true; }, kHangLimit))
      << "loading shows while the address is tried again\n" << tab_lines();
  ASSERT_TRUE(pump_until([&] { return log.contains("LOADFAIL tab=" + ids[0]); }, kHangLimit)) << tab_lines();
  EXPECT_TRUE(log.contains("NAVRETRY " + ids[0] + " giving up"));
  EXPECT_TRUE(pump_until([&] { return page_value(*toolbar, spinner) == false; }, kHangLimit));
  EXPECT_TRUE(pump_until([&] { return page_value(*tab, "document.body.innerText.includes('127.0.0.1')") == true; }, kHangLimit))
      << "the program's page names the host";
}

}  // namespace
}  // namespace zv::app
