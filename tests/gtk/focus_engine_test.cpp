// The workspace window on the real engine, driven with real keys and pointer (xdotool):
// where the keyboard goes after a new tab and in the find bar, no hint over the open tab
// menu, the ground of a page without one on a light and a dark desktop, and the page a tab
// shows for a load that fails. Screenshots are kept beside the test binary to be looked at.
#include "loopback_app.h"

#include <arpa/inet.h>
#include <gdk/gdkx.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>

#include "app/app.h"
#include "store/db_state.h"
#include "refusing_port.h"

namespace zv::app {
namespace {

using namespace platform::gtk_test;

bool have_xdotool() { return std::system("command -v xdotool >/dev/null 2>&1") == 0; }

// A hint the desktop shows: GTK's tooltip window, mapped.
bool hint_shown() {
  bool shown = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next)
    if (std::string_view(G_OBJECT_TYPE_NAME(it->data)) == "GtkTooltipWindow" && gtk_widget_get_mapped(GTK_WIDGET(it->data)))
      shown = true;
  g_list_free(toplevels);
  return shown;
}

std::string text(const std::optional<Rgb>& c) { return c ? fmt::format("{},{},{}", c->r, c->g, c->b) : "none"; }

// The workspace toolbar over its home page (every window here opens on it): the tab strip,
// the navigation row and the bookmarks bar that the home page shows.
constexpr int kToolbarHeight = 118;

class FocusEngineTest : public testing::LoopbackApp {
 protected:
  void SetUp() override {
    use_folder("zv-focus-engine");
    if (IsSkipped()) return;
    server.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>Plain</title><p>A page that paints no ground of its own.</p>", "text/html");
    });
    server.Get("/cats", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>Cats</title><p>cat one</p><p>cat two</p><p>cat three</p>"
                      "<p>cat four</p><p>cat five</p>",
                      "text/html");
    });
    ASSERT_NO_FATAL_FAILURE(start({.worker_threads = 2}));
  }
  void TearDown() override {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    native_dark() = false;
    LoopbackApp::TearDown();
  }
  static std::string label(std::string prefix, const std::string& id) {
    for (const char c : id) prefix += c == '-' ? '_' : c;
    return prefix;
  }
  // A workspace window of 900 x 640 at (40, 40) showing `first_page`, its toolbar drawn.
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
    toolbar = shell->find_view(label("toolbar_", ws));
    EXPECT_TRUE(toolbar);
    if (toolbar) {
      EXPECT_TRUE(pump_until([&] { return toolbar->bounds().height == kToolbarHeight; }, kHangLimit))
          << "the toolbar is " << toolbar->bounds().height << " high";
    }
    native = native_of(name);
    EXPECT_NE(native, nullptr);
    if (native) {
      gtk_window_present(native);
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(native)), &screen_x, &screen_y);
    }
    return ws;
  }
  std::vector<Json> tabs_of(const std::string& ws) {
    std::vector<Json> out;
    if (auto tabs = call("get_tabs", {{"workspaceId", ws}}); tabs && tabs->is_array())
      for (const auto& t : *tabs) out.push_back(t);
    return out;
  }
  std::shared_ptr<platform::View> active_view(const std::string& ws) {
    for (const auto& t : tabs_of(ws))
      if (t["isActive"].get<bool>()) return shell->find_view(label("tabwv_", t["id"].get<std::string>()));
    return nullptr;
  }
  static GtkWindow* native_of(const std::string& name) {
    GtkWindow* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next) {
      const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
      if (t && std::string_view(t).find(name) != std::string_view::npos) found = GTK_WINDOW(it->data);
    }
    g_list_free(toplevels);
    return found;
  }
  std::optional<platform::Rect> rect_in(platform::View& view, const std::string& selector) {
    auto r = evaluate(view, "(function () { var e = document.querySelector(" + Json(selector).dump() +
                                "); if (!e) return null; var b = e.getBoundingClientRect();"
                                " return [Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)]; })()");
    if (!r || !r->is_array()) return std::nullopt;
    return platform::Rect{(*r)[0].get<int>(), (*r)[1].get<int>(), (*r)[2].get<int>(), (*r)[3].get<int>()};
  }
  // The element of the toolbar's page that has the keyboard, by its accessible name.
  std::string focused_in_toolbar() {
    auto r = evaluate(*toolbar, "(document.hasFocus() ? '' : 'unfocused:') + (document.activeElement && "
                                "(document.activeElement.getAttribute('aria-label') || document.activeElement.tagName))");
    return r && r->is_string() ? r->get<std::string>() : "?";
  }
  std::string toolbar_value(const std::string& selector) {
    auto r = evaluate(*toolbar, "(function () { var e = document.querySelector(" + Json(selector).dump() +
                                    "); return e ? (e.value !== undefined ? e.value : e.textContent) : null; })()");
    return r && r->is_string() ? r->get<std::string>() : "";
  }
  // xdotool with the window's keyboard: no window manager hands it over here.
  void xdo(const std::string& args) {
    const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(native)));
    const std::string cmd = fmt::format("xdotool windowfocus --sync {} {}", xid, args);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // Real pointer moves and clicks at a point of the window.
  void pointer(int x, int y, const std::string& then = "") {
    const std::string cmd = fmt::format("xdotool mousemove {} {} {}", screen_x + x, screen_y + y, then);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void rest(std::chrono::milliseconds ms) {
    const auto end = std::chrono::steady_clock::now() + ms;
    pump_until([&] { return std::chrono::steady_clock::now() >= end; });
  }
  static std::string shot_path(const std::string& name) {
    const char* dir = std::getenv("ZV_SCREENSHOT_DIR");
    return dir && *dir ? (std::filesystem::path(dir) / name).string() : name;
  }
  void save(const std::string& name) {
    if (GdkPixbuf* shot = screenshot(native)) {
      EXPECT_TRUE(gdk_pixbuf_save(shot, shot_path(name).c_str(), "png", nullptr, nullptr));
      g_object_unref(shot);
    }
  }
  std::optional<Rgb> pixel_at(int x, int y) {
    GdkPixbuf* shot = screenshot(native);
    auto p = shot ? pixel(shot, x, y) : std::nullopt;
    if (shot) g_object_unref(shot);
    return p;
  }

  std::shared_ptr<platform::View> toolbar;
  GtkWindow* native = nullptr;
  int screen_x = 0, screen_y = 0;
};

TEST_F(FocusEngineTest, APageWithoutAGroundOfItsOwnShowsWhiteOnALightAndADarkDesktop) {
  for (const bool dark : {false, true}) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    native_dark() = dark;
    const std::string name = dark ? "Night" : "Day";
    const std::string ws = open_window(name, "/plain");
    ASSERT_FALSE(ws.empty());
    auto page = active_view(ws);
    ASSERT_TRUE(page);
    ASSERT_TRUE(pump_until([&] { return page->title() == "Plain"; }, kHangLimit));
    ASSERT_TRUE(pump_until([&] { return page_value(*toolbar, "matchMedia('(prefers-color-scheme: dark)').matches") == dark; }));
    // The page fills the area below the chrome, and the strip names it.
    ASSERT_TRUE(pump_until([&] { return page->bounds().y == kToolbarHeight && page->bounds().height == 640 - kToolbarHeight; },
                           kHangLimit));
    ASSERT_TRUE(pump_until([&] { return page_value(*toolbar, "document.body.textContent.includes('Plain')") == true; }));
    rest(std::chrono::milliseconds(500));
    std::optional<Rgb> middle, bottom;
    EXPECT_TRUE(pump_until([&] {
      middle = pixel_at(600, 400);
      bottom = pixel_at(600, 630);
      return middle == Rgb{255, 255, 255} && bottom == Rgb{255, 255, 255};
    }, kHangLimit)) << name << ": the page's ground is " << text(middle) << " and " << text(bottom);
    save(dark ? "focus_plain_page_dark.png" : "focus_plain_page_light.png");
    ASSERT_TRUE(call("close_workspace", {{"workspaceId", ws}}));
  }
}

TEST_F(FocusEngineTest, ANewTabFromThePlusButtonOrCtrlTTakesWhatIsTypedNext) {
  if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
  const std::string ws = open_window("Keys", "/plain");
  ASSERT_FALSE(ws.empty());
  auto page = active_view(ws);
  ASSERT_TRUE(page && pump_until([&] { return page->title() == "Plain"; }, kHangLimit));
  const std::string address = "input[aria-label=\"Search or enter address\"]";

  // The + button, clicked.
  auto plus = rect_in(*toolbar, "button[aria-label=\"New tab\"]");
  ASSERT_TRUE(plus);
  // The toolbar counts the presses that land on the button, so a press the X server never
  // delivered, or one that met the strip while it was still being laid out (a busy machine),
  // is told apart from a press the program ignored: only the first kind is tried again.
  (void)evaluate(*toolbar,
                 "window.__presses = 0; addEventListener('pointerdown', function (e) {"
                 " if (e.target.closest('button[aria-label=\\\"New tab\\\"]')) window.__presses++; }, true); 0");
  for (int attempt = 0; attempt < 3 && page_value(*toolbar, "window.__presses") == 0; ++attempt) {
    plus = rect_in(*toolbar, "button[aria-label=\"New tab\"]");
    ASSERT_TRUE(plus);
    xdo("");
    // The pointer comes in from beside the button, as a hand does: on a display of the
    // test's own, a press that jumped straight onto the button was not taken as a click.
    pointer(plus->x + plus->width / 2 - 12, plus->y + plus->height / 2 + 12);
    rest(std::chrono::milliseconds(100));
    pointer(plus->x + plus->width / 2, plus->y + plus->height / 2, "click 1");
    pump_until([&] { return page_value(*toolbar, "window.__presses") != 0; }, kHangLimit);
  }
  ASSERT_EQ(page_value(*toolbar, "window.__presses"), 1) << "the press never reached the + button";
  ASSERT_TRUE(pump_until([&] { return tabs_of(ws).size() == 2; }, kHangLimit));
  ASSERT_TRUE(pump_until([&] { return focused_in_toolbar() == "Search or enter address"; }))
      << "after +, the keys go to " << focused_in_toolbar();
  xdo("type --delay 30 'typed after plus'");
  EXPECT_TRUE(pump_until([&] { return toolbar_value(address) == "typed after plus"; }))
      << "the address field holds '" << toolbar_value(address) << "'";
  xdo("key Escape");

  // Ctrl+T while the page has the keys: a click into the page first gives them to it.
  ASSERT_TRUE(call("switch_tab", {{"workspaceId", ws}, {"tabId", tabs_of(ws)[0]["id"]}}));
  ASSERT_TRUE(pump_until([&] { return active_view(ws) == page && page->bounds().y == kToolbarHeight; }));
  rest(std::chrono::milliseconds(300));
  pointer(450, 400, "click 1");
  ASSERT_TRUE(pump_until([&] { return focused_in_toolbar().starts_with("unfocused:"); }))
      << "the page did not take the keys: " << focused_in_toolbar();
  xdo("key ctrl+t");
  ASSERT_TRUE(pump_until([&] { return tabs_of(ws).size() == 3; }, kHangLimit));
  ASSERT_TRUE(pump_until([&] { return focused_in_toolbar() == "Search or enter address"; }))
      << "after the page's Ctrl+T, the keys go to " << focused_in_toolbar();
  xdo("type --delay 30 'typed after ctrl t'");
  EXPECT_TRUE(pump_until([&] { return toolbar_value(address) == "typed after ctrl t"; }))
      << "the address field holds '" << toolbar_value(address) << "'";
  save("focus_new_tab_typed.png");
}

TEST_F(FocusEngineTest, EnterAndShiftEnterInTheFindBarStepEveryTime) {
  if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
  const std::string ws = open_window("Finder", "/cats");
  ASSERT_FALSE(ws.empty());
  auto page = active_view(ws);
  ASSERT_TRUE(page && pump_until([&] { return page->title() == "Cats"; }, kHangLimit));
  ASSERT_TRUE(pump_until([&] { return page->bounds().y == kToolbarHeight; }));
  xdo("");
  pointer(450, 400, "click 1");
  ASSERT_TRUE(pump_until([&] { return focused_in_toolbar().starts_with("unfocused:"); }));
  xdo("key ctrl+f");
  ASSERT_TRUE(pump_until([&] { return focused_in_toolbar() == "Find on page"; }))
      << "the find bar did not get the keys: " << focused_in_toolbar();
  xdo("type --delay 30 cat");
  const std::string count = "[data-testid=\"find-count\"]";
  ASSERT_TRUE(pump_until([&] { return toolbar_value(count) == "1/5"; }, kHangLimit))
      << "the bar counts " << toolbar_value(count);
  const std::pair<const char*, const char*> steps[] = {
      {"Return", "2/5"}, {"Return", "3/5"}, {"Return", "4/5"}, {"shift+Return", "3/5"}, {"shift+Return", "2/5"}};
  for (const auto& [key, shown] : steps) {
    xdo(std::string("key ") + key);
    EXPECT_TRUE(pump_until([&] { return toolbar_value(count) == shown; }, kHangLimit))
        << key << ": the bar shows " << toolbar_value(count) << ", not " << shown;
    EXPECT_EQ(focused_in_toolbar(), "Find on page") << "after " << key;
  }
  save("focus_find_steps.png");
}

TEST_F(FocusEngineTest, FullScreenEnteredFromTheToolbarIsLeftWithF11AndWithEscape) {
  if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
  const std::string ws = open_window("Wide", "/plain");
  ASSERT_FALSE(ws.empty());
  auto page = active_view(ws);
  ASSERT_TRUE(page && pump_until([&] { return page->title() == "Plain"; }, kHangLimit));
  ASSERT_TRUE(pump_until([&] { return page->bounds().y == kToolbarHeight; }));
  xdo("");
  pointer(450, 400, "click 1");
  ASSERT_TRUE(pump_until([&] { return focused_in_toolbar().starts_with("unfocused:"); }));
  // Each way out, from a toolbar that has the keys when F11 is pressed.
  for (const char* leave : {"F11", "Escape"}) {
    xdo("key ctrl+l");
    ASSERT_TRUE(pump_until([&] { return focused_in_toolbar() == "Search or enter address"; }))
        << "the address field did not get the keys: " << focused_in_toolbar();
    xdo("key F11");
    ASSERT_TRUE(pump_until([&] { return !toolbar->visible() && page->bounds().y == 0; }, kHangLimit))
        << "F11 in the toolbar did not enter full screen";
    xdo(std::string("key ") + leave);
    EXPECT_TRUE(pump_until([&] { return toolbar->visible() && page->bounds().y == kToolbarHeight; }, kHangLimit))
        << leave << " did not leave full screen";
    if (!toolbar->visible()) return;
  }
}

TEST_F(FocusEngineTest, NoHintCoversTheOpenTabMenu) {
  if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
  const std::string ws = open_window("Hints", "/plain");
  ASSERT_FALSE(ws.empty());
  auto page = active_view(ws);
  ASSERT_TRUE(page && pump_until([&] { return page->title() == "Plain"; }, kHangLimit));
  const auto id = tabs_of(ws)[0]["id"].get<std::string>();
  std::optional<platform::Rect> cell;
  ASSERT_TRUE(pump_until([&] { return (cell = rect_in(*toolbar, "[data-tab-id=\"" + id + "\"]")).has_value(); }));
  // The pointer rests on the tab: its hint shows, as hints do.
  xdo("");
  pointer(cell->x + cell->width / 2 - 10, cell->y + cell->height / 2);
  pointer(cell->x + cell->width / 2, cell->y + cell->height / 2);
  ASSERT_TRUE(pump_until([&] { return hint_shown(); }, kHangLimit)) << "no hint over the tab at all";
  // A right click where it rests opens the menu; no hint comes over it while it stays.
  pointer(cell->x + cell->width / 2, cell->y + cell->height / 2, "click 3");
  ASSERT_TRUE(pump_until([&] { return rect_in(*toolbar, ".tab-menu").has_value(); })) << "no tab menu";
  // The hint that showed before the click goes with the menu's opening; on a busy machine
  // that can take a few frames after the menu is there.
  ASSERT_TRUE(pump_until([&] { return !hint_shown(); })) << "the tab's hint stayed over the open menu";
  // The hand that rests on the mouse moves it a little.
  rest(std::chrono::milliseconds(200));
  pointer(cell->x + cell->width / 2 + 3, cell->y + cell->height / 2 + 2);
  bool covered = false;
  pump_until([&] {
    covered = covered || hint_shown();
    return false;
  }, std::chrono::seconds(3));
  EXPECT_FALSE(covered) << "a hint was drawn over the open menu";
  save("focus_tab_menu_no_hint.png");
}

TEST_F(FocusEngineTest, ALoadThatFailsShowsTheProgramsPageAndKeepsItsAddressLightAndDark) {
  const std::string ws = open_window("Unreachable", "/plain");
  ASSERT_FALSE(ws.empty());
  auto page = active_view(ws);
  ASSERT_TRUE(page && pump_until([&] { return page->title() == "Plain"; }, kHangLimit));
  const zv::testing::RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const std::string target = fmt::format("localhost:{}/search?q=cats", refusing.port());
  const std::string failed = "http://" + target;
  ASSERT_TRUE(call("navigate_workspace", {{"workspaceId", ws}, {"url", target}}));
  // Refused, tried twice more, then the page (about 5 s); the tab never goes back to the
  // page it came from on the way.
  ASSERT_TRUE(pump_until([&] { return tabs_of(ws)[0]["url"] == failed; }));
  std::set<std::string> addresses;
  ASSERT_TRUE(pump_until([&] {
    addresses.insert(tabs_of(ws)[0]["url"].get<std::string>());
    return page_value(*page, "document.querySelector('h1') ? document.querySelector('h1').textContent : ''") ==
           "This page can’t be reached";
  }, kHangLimit));
  EXPECT_EQ(addresses, std::set<std::string>{failed});
  EXPECT_EQ(page_value(*page, "document.querySelector('.host').textContent"), Json(target.substr(0, target.find('/'))));
  EXPECT_EQ(page_value(*page, "document.querySelector('button').textContent"), Json("Try again"));
  EXPECT_EQ(page->url(), failed);
  // The tab and the address field keep the address that failed.
  const std::string address = "input[aria-label=\"Search or enter address\"]";
  EXPECT_TRUE(pump_until([&] { return toolbar_value(address) == failed; })) << toolbar_value(address);
  auto tab = tabs_of(ws)[0];
  EXPECT_EQ(tab["url"], failed);
  EXPECT_NE(tab["title"], "127.0.0.1");

  for (const bool dark : {false, true}) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    ASSERT_TRUE(pump_until([&] { return page_value(*page, "matchMedia('(prefers-color-scheme: dark)').matches") == dark; }));
    const Rgb expected = dark ? Rgb{18, 17, 40} : Rgb{246, 247, 251};
    std::optional<Rgb> ground;
    EXPECT_TRUE(pump_until([&] { return (ground = pixel_at(600, 600)) == expected; }, kHangLimit))
        << (dark ? "dark" : "light") << ": the page's ground is " << text(ground);
    save(dark ? "focus_load_failed_dark.png" : "focus_load_failed_light.png");
  }
}

// The user comes back to the computer and types the title of a new calendar entry; the first
// key ends the stretch without input, and the question about it opens over the page while
// the typing goes on. Every key lands in the title.
TEST_F(FocusEngineTest, AQuestionOpeningWhileATitleIsTypedLeavesTheKeysInTheTitle) {
  if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
  const std::string ws = open_window("Typing", "/plain");
  ASSERT_FALSE(ws.empty());
  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", "zorvane://calendar"}}));
  std::shared_ptr<platform::View> page;
  ASSERT_TRUE(pump_until([&] {
    page = active_view(ws);
    return page && page->url().find("view=calendar") != std::string::npos && page->bounds().y > 0 &&
           page->bounds().y == toolbar->bounds().height &&
           page_value(*page, "!!document.querySelector('[data-testid=calendar-screen]')") == true;
  }, kHangLimit)) << (page ? page->url() + " at " + std::to_string(page->bounds().y) + " under " +
                                      std::to_string(toolbar->bounds().height) + ": " +
                                      page_value(*page, "document.body.innerText").dump()
                                : "no active page");
  // The rows over the calendar (it shows no bookmarks bar).
  const int rows = toolbar->bounds().height;
  (void)evaluate(*page, "Array.from(document.querySelectorAll('.cal-toolbar button'))"
                        ".find(function (b) { return b.textContent.trim() === 'New'; }).click(); 0");
  const std::string title = "[data-testid=entry-editor] input[aria-label=Title]";
  std::optional<platform::Rect> field;
  ASSERT_TRUE(pump_until([&] { return (field = rect_in(*page, title)).has_value() && field->width > 0; }, kHangLimit))
      << "no new-entry editor";
  // A real click in the title gives the page the keys, as a hand does.
  xdo("");
  const int fx = page->bounds().x + field->x + field->width / 2, fy = page->bounds().y + field->y + field->height / 2;
  pointer(fx - 10, fy + 6);
  rest(std::chrono::milliseconds(100));
  pointer(fx, fy, "click 1");
  ASSERT_TRUE(pump_until([&] { return focused_in_toolbar().starts_with("unfocused:"); }))
      << "the page did not take the keys: " << focused_in_toolbar();
  const std::string value = "(document.querySelector('" + title + "') || {}).value";
  xdo("type --delay 40 'Send pro'");
  ASSERT_TRUE(pump_until([&] { return page_value(*page, value) == "Send pro"; }))
      << "the title holds " << page_value(*page, value).dump();

  // The question, as the heartbeat sends it when input comes back after a stretch without.
  const auto now = static_cast<std::int64_t>(::time(nullptr));
  app->emit("timer-integrity", Json{{"id", "idle-q"}, {"kind", "unattended"}, {"offer", true}, {"workspaceId", ws},
                                    {"fromUnix", now - 1200}, {"toUnix", now - 5}, {"seconds", 1195},
                                    {"categoryId", nullptr}, {"cause", "idle"}});
  ASSERT_TRUE(pump_until([&] { return rect_in(*toolbar, "[data-testid=unattended-card]").has_value(); }, kHangLimit))
      << "the question never showed";
  ASSERT_TRUE(pump_until([&] { return toolbar->bounds().height > rows; }, kHangLimit));
  rest(std::chrono::milliseconds(300));
  xdo("type --delay 40 'posal'");
  EXPECT_TRUE(pump_until([&] { return page_value(*page, value) == "Send proposal"; }))
      << "the title holds " << page_value(*page, value).dump() << "; the keys go to " << focused_in_toolbar();
  EXPECT_EQ(page_value(*page, "document.activeElement && document.activeElement.getAttribute('aria-label')"), "Title");
  // A click back into the title while the question waits: the title keeps the keys.
  pointer(fx + 30, fy, "click 1");
  rest(std::chrono::milliseconds(300));
  xdo("type --delay 40 ' now'");
  EXPECT_TRUE(pump_until([&] { return page_value(*page, value) == "Send proposal now"; }))
      << "the title holds " << page_value(*page, value).dump() << "; the keys go to " << focused_in_toolbar();
  // The question itself still takes the pointer.
  (void)evaluate(*toolbar, "window.__cardPresses = 0; addEventListener('pointerdown', function (e) {"
                           " if (e.target.closest('[data-testid=unattended-card]')) window.__cardPresses++; }, true); 0");
  auto card = rect_in(*toolbar, "[data-testid=unattended-card] p");
  ASSERT_TRUE(card);
  for (int attempt = 0; attempt < 3 && page_value(*toolbar, "window.__cardPresses") == 0; ++attempt) {
    pointer(card->x + 8, card->y + card->height / 2 + 4);
    rest(std::chrono::milliseconds(100));
    pointer(card->x + 20, card->y + card->height / 2, "click 1");
    pump_until([&] { return page_value(*toolbar, "window.__cardPresses") != 0; }, kHangLimit);
  }
  EXPECT_NE(page_value(*toolbar, "window.__cardPresses"), 0) << "a press on the question did not reach it; the page has "
                                                             << page_value(*page, value).dump();
  save("focus_question_over_typing.png");
}
}  // namespace
}  // namespace zv::app
