// Tab views on the real engine, with outside pages served over loopback HTTP: profiles
// per workspace, private views that leave nothing behind, the page handlers a hostile
// page can and cannot reach, links that become tabs, and find.
#include "platform/gtk/gtk_test_support.h"

#include <httplib.h>

#include "app/app.h"
#include "core/test_support.h"
#include "platform/gtk/gtk_platform.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"

#include "native_press.h"
#include "tab_rows.h"

namespace zv::webviews {
namespace {

using namespace platform::gtk_test;
using Steady = std::chrono::steady_clock;

class TabViewsEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServer::ready()) GTEST_SKIP() << "no X server for the GTK shell: " << XServer::why();
    dir = fs::temp_directory_path() / ("zv-tabviews-" + std::to_string(::getpid()));
    server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>outside</title><p>apple, Apple and APPLE</p>"
                      "<a id=blank target=_BLANK href=\"/other\">other</a>",
                      "text/html");
    });
    server.Get("/titled", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>titled</title><body style='margin:0'>"
                      "<button id=b title=More style='width:120px;height:40px'>More</button>"
                      "<div id=m hidden style='position:absolute;top:50px;width:300px;height:200px'>Open</div>"
                      "<button id=d title='Connect calendar' style='position:absolute;left:300px;top:0;width:160px;height:40px'>Connect</button>"
                      "<script>b.onclick = () => { m.hidden = false; };"
                      // A modal opens as the program's dialogs do: the page below stops taking
                      // the pointer and a veil covers it.
                      "d.onclick = () => { document.body.style.pointerEvents = 'none'; const o = document.createElement('div');"
                      " o.id = 'veil'; o.style.cssText = 'position:fixed;inset:0;background:rgba(0,0,0,.3);pointer-events:auto';"
                      " document.body.appendChild(o); };</script>",
                      "text/html");
    });
    // A toolbar's menu, open: its first item titled.
    server.Get("/menu", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>menu</title><body style='margin:0'>"
                      "<div id=item title='Open in a new window' style='width:200px;height:60px'>Open</div>",
                      "text/html");
    });
    // A page whose document is parsed well before its image arrives, in a frame that has a
    // document of its own.
    server.Get("/slow-image", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      res.set_content("GIF89a", "image/gif");
    });
    server.Get("/framed", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>framed</title><img src=/slow-image><iframe src=\"http://127.0.0.1:" +
                          std::to_string(frame_port) + "/plain\"></iframe>",
                      "text/html");
    });
    server.Get("/untitled", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><p>no title here</p>", "text/html");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // A second origin: a frame that asks its top window to print for it.
    frames.Get("/frame", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>frame</title><p>framed</p><script>print()</script>", "text/html");
    });
    frames.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>plain</title><p>inside</p>", "text/html");
    });
    frame_port = frames.bind_to_any_port("127.0.0.1");
    frame_thread = std::thread([this] { frames.listen_after_bind(); });
    shell = platform::make_gtk_shell();
    app = std::make_unique<app::App>(*shell, app::AppOptions{.data_dir = dir, .worker_threads = 1});
    ASSERT_TRUE(app->setup());
    ASSERT_TRUE(app->open_main_window());
    install_fake_tab_rows(app->states(), rows, opened);
    platform::WindowOptions w;
    w.label = "ws_w1";
    w.size = {900, 700};
    ASSERT_TRUE(shell->create_window(w));
  }
  void TearDown() override {
    if (app) app->shutdown();
    app.reset();
    shell.reset();
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    server.stop();
    frames.stop();
    if (thread.joinable()) thread.join();
    if (frame_thread.joinable()) frame_thread.join();
    remove_folder_when_quiet(dir);
  }
  std::string page() const { return "http://127.0.0.1:" + std::to_string(port) + "/page"; }

  std::shared_ptr<platform::TabView> open(const std::string& tab, const std::string& workspace, bool is_private) {
    rows[tab] = TabRow{"", "", workspace, "w1", true, is_private, false};
    auto view = build_tab_webview(*app, {"ws_w1", "w1", workspace, tab, page(), is_private, false});
    EXPECT_TRUE(view) << (view ? "" : view.error().message);
    if (!view) return nullptr;
    EXPECT_TRUE(pump_until([&] { return (*view)->title() == "outside"; })) << "page did not load";
    return *view;
  }
  Json isolated(platform::TabView& view, const std::string& script) {
    std::optional<Result<Json>> answer;
    view.evaluate_isolated(script, [&](Result<Json> r) { answer = std::move(r); });
    pump_until([&] { return answer.has_value(); });
    return answer && *answer ? **answer : Json("no answer");
  }

  fs::path dir;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  httplib::Server frames;
  int frame_port = 0;
  std::thread frame_thread;
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<app::App> app;
  std::map<std::string, TabRow> rows;
  std::vector<std::string> opened;
};

TEST_F(TabViewsEngineTest, CookiesStayInTheirWorkspaceAndPrivateOnesLeaveNothing) {
  auto a = open("t-a", "w1", false);
  evaluate(*a, "document.cookie = 'shared=1; max-age=3600'; 1");
  auto b = open("t-b", "w1", false);
  EXPECT_EQ(evaluate(*b, "document.cookie").value(), "shared=1");
  auto other = open("t-c", "w2", false);
  EXPECT_EQ(evaluate(*other, "document.cookie").value(), "");

  auto p = open("t-p", "w1", true);
  EXPECT_EQ(evaluate(*p, "document.cookie").value(), "") << "private views start empty";
  evaluate(*p, "document.cookie = 'secret=1; max-age=3600'; localStorage.setItem('secret', 'x'); 1");
  p->close();
  p.reset();
  for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  auto again = open("t-q", "w1", true);
  EXPECT_EQ(evaluate(*again, "document.cookie + '|' + localStorage.getItem('secret')").value(), "|null");
  again->close();
  pump_until([] { return false; }, std::chrono::seconds(1));
  // Nothing of the private page reached the workspace's folders.
  for (const auto& entry : fs::recursive_directory_iterator(dir / "workspaces")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes.find("secret"), std::string::npos) << entry.path();
  }
}

// The engine gives no event for a parsed document: the top frame's own script tells, once
// per document, between the commit and the end of the load; frames tell nothing.
TEST_F(TabViewsEngineTest, TheNavigationLogHasTheParsedDocumentBetweenCommitAndEnd) {
  zv::testing::LogCapture log;
  rows["t-d"] = TabRow{"", "", "w1", "w1", true, false, false};
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/framed";
  auto view = build_tab_webview(*app, {"ws_w1", "w1", "w1", "t-d", url, false, false});
  ASSERT_TRUE(view) << view.error().message;
  ASSERT_TRUE(pump_until([&] { return log.contains("NAVDIAG t-d nav-completed"); }));
  std::vector<std::string> phases;
  for (const auto& l : log.lines())
    for (const char* p : {"content-loading", "dom-content-loaded", "nav-completed"})
      if (l.starts_with(std::string("NAVDIAG t-d ") + p + " ")) phases.push_back(p);
  std::string all;
  for (const auto& l : log.lines())
    if (l.starts_with("NAVDIAG t-d ")) all += l + "\n";
  EXPECT_EQ(phases, (std::vector<std::string>{"content-loading", "dom-content-loaded", "nav-completed"})) << all;
}

// The engine names a page after it commits: a page without a title shows its host, never
// the title of the page before it on the same site, and a titled page keeps its own.
TEST_F(TabViewsEngineTest, APageWithoutATitleShowsItsHost) {
  auto view = open("t-a", "w1", false);
  ASSERT_TRUE(view);
  ASSERT_TRUE(pump_until([&] { return rows["t-a"].title == "outside"; }));
  ASSERT_TRUE(view->load_url("http://127.0.0.1:" + std::to_string(port) + "/untitled"));
  EXPECT_TRUE(pump_until([&] { return rows["t-a"].title == "127.0.0.1"; })) << rows["t-a"].title;
  ASSERT_TRUE(view->load_url(page()));
  EXPECT_TRUE(pump_until([&] { return rows["t-a"].title == "outside"; })) << rows["t-a"].title;
  EXPECT_TRUE(pump_until([&] {
    auto state = evaluate(*view, "document.readyState");
    return state && *state == "complete";
  }));
  EXPECT_EQ(rows["t-a"].title, "outside") << "the host took the place of the page's own title";
}

TEST_F(TabViewsEngineTest, AHostilePageReachesOnlyTheCheckedHandler) {
  auto view = open("t-1", "w1", false);
  // The isolated handler is invisible to the page, visible to our own scripts.
  EXPECT_EQ(evaluate(*view, "typeof (window.webkit && window.webkit.messageHandlers.zviso)").value(), "undefined");
  EXPECT_EQ(isolated(*view, "typeof window.webkit.messageHandlers.zviso"), "object");
  EXPECT_EQ(evaluate(*view, "typeof window.chrome").value(), "undefined");
  // The page's own world has no handler at all.
  EXPECT_EQ(evaluate(*view, "typeof (window.webkit && window.webkit.messageHandlers.zvpage)").value(), "undefined");

  // A script's click on a link with a blank target opens nothing: no press of the user's.
  const auto windows = shell->windows().size();
  evaluate(*view, "document.getElementById('blank').click(); 1");
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(shell->windows().size(), windows);
  EXPECT_EQ(view->url(), page());

  // The program's scheme and the browser's internal pages stay out of reach.
  evaluate(*view, "location.href = 'zorvane-app://localhost/index.html'; 1");
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(view->url(), page());
}

TEST_F(TabViewsEngineTest, FindCountsTheMatchesOfAPage) {
  auto view = open("t-1", "w1", false);
  auto main = shell->find_view("main");
  ASSERT_TRUE(main);
  // The program's page may still be starting when the tab's page has loaded.
  ASSERT_TRUE(pump_until([&] { return page_value(*main, "typeof window.__ZV__") == "object"; }));
  ASSERT_TRUE(evaluate(*main, "window.__found = []; window.__ZV__.listen('find-state', function(e){ window.__found.push(e.payload) }); 1"));
  pump_until([] { return false; }, std::chrono::seconds(1));
  Json found;
  auto asked = Steady::time_point();
  pump_until([&] {
    // Asked again now and then: the listener may have been registered after a search.
    if (Steady::now() - asked > std::chrono::seconds(3)) {
      start_page_find(*app, view->label(), "apple");
      asked = Steady::now();
    }
    found = page_value(*main, "window.__found");
    for (const auto& f : found)
      if (f["count"] == 3 && f["active"] == 1) return true;
    return false;
  }, kHangLimit);  // a loaded machine runs the engine's find slowly
  bool seen = false;
  for (const auto& f : found) seen = seen || (f["tabId"] == "t-1" && f["count"] == 3 && f["active"] == 1);
  EXPECT_TRUE(seen) << found.dump();
}

TEST_F(TabViewsEngineTest, APageOpensAndPrintsNothingOnItsOwn) {
  auto view = open("t-1", "w1", false);
  // window.open without the user's press: no window and no tab opens.
  evaluate(*view, "window.open('next/page?x=1'); window.open(''); 1");
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(shell->windows().size(), 2u) << "no window was opened";

  // A frame of another origin that prints prints nothing.
  {
    testing::LogCapture log;
    evaluate(*view, "var f = document.createElement('iframe'); f.src = 'http://127.0.0.1:" +
                        std::to_string(frame_port) + "/frame'; document.body.appendChild(f); 1");
    EXPECT_TRUE(pump_until([&] { return log.contains("print: tab=t-1 page print refused - no user gesture"); }));
    EXPECT_FALSE(log.contains("dialog requested"));
  }

  // Browser-internal pages stay out of reach of a page.
  evaluate(*view, "location.href = 'webkit://gpu'; 1");
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(view->url(), page());
}

// Whether the toolkit shows a tooltip window: what the user would see.
bool tooltip_showing() {
  bool shown = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next)
    if (gtk_window_get_type_hint(GTK_WINDOW(it->data)) == GDK_WINDOW_TYPE_HINT_TOOLTIP &&
        gtk_widget_get_mapped(GTK_WIDGET(it->data)))
      shown = true;
  g_list_free(toplevels);
  return shown;
}

// A press opens what it opens (here a menu under the button) with no tooltip of the
// button on its way over it; pointing at another element and back brings tooltips back.
TEST_F(TabViewsEngineTest, APressHushesTheTooltipUntilThePointerGoesElsewhere) {
  ASSERT_EQ(std::system("command -v xdotool >/dev/null 2>&1"), 0) << "xdotool is not installed";
  rows["t-1"] = TabRow{"", "", "w1", "w1", true, false, false};
  auto view = build_tab_webview(*app, {"ws_w1", "w1", "w1", "t-1", "http://127.0.0.1:" + std::to_string(port) + "/titled", false, false});
  ASSERT_TRUE(view) << view.error().message;
  ASSERT_TRUE(pump_until([&] { return (*view)->title() == "titled"; }));
  (*view)->set_bounds({0, 0, 600, 400});
  GtkWidget* web = nullptr;
  ASSERT_TRUE(pump_until([&] { return (web = engine_widget(**view)) && gtk_widget_get_window(web); }));
  GtkWidget* top = gtk_widget_get_toplevel(web);
  gtk_window_set_keep_above(GTK_WINDOW(top), TRUE);
  ASSERT_TRUE(raise_and_wait_mapped(GTK_WINDOW(top)));
  int ox = 0, oy = -1;
  ASSERT_TRUE(pump_until([&] {
    gdk_window_get_origin(gtk_widget_get_window(web), &ox, &oy);
    return oy >= 0 && evaluate(**view, "innerWidth").value_or(Json(0)) == 600;
  })) << "the view never took its place";
  auto point = [&](int x, int y) {
    const std::string move = "xdotool mousemove " + std::to_string(ox + x) + " " + std::to_string(oy + y);
    ASSERT_EQ(std::system(move.c_str()), 0);
  };
  point(40, 20);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_has_tooltip(web); })) << "the engine never took the title";
  ASSERT_EQ(std::system("xdotool click 1"), 0);
  ASSERT_TRUE(pump_until([&] { return evaluate(**view, "!m.hidden").value_or(Json(false)) == true; }));
  EXPECT_FALSE(gtk_widget_get_has_tooltip(web)) << "the button's tooltip could still show over its menu";
  point(400, 20);
  ASSERT_TRUE(pump_until([&] { return evaluate(**view, "b.matches(':hover')").value_or(Json(true)) == false; }));
  point(40, 20);
  EXPECT_TRUE(pump_until([&] { return gtk_widget_get_has_tooltip(web); })) << "tooltips never came back";

  // A tooltip already shown by hovering, then a key in the page that the program answers
  // with a menu of another view of the window, the view growing over the page under the
  // pointer (as the toolbar's does for its menus), the menu's item titled too: no tooltip
  // over the menu while the pointer stays where it was.
  platform::ViewOptions bar;
  bar.label = "bar";
  bar.bounds = {620, 0, 260, 60};
  auto menu = shell->create_view("ws_w1", bar);
  ASSERT_TRUE(menu) << menu.error().message;
  ASSERT_TRUE((*menu)->load_url("http://127.0.0.1:" + std::to_string(port) + "/menu"));
  ASSERT_TRUE(pump_until([&] {
    return engine_widget(**menu) && evaluate(**menu, "document.readyState").value_or(Json("")) == "complete";
  }));
  ASSERT_TRUE(evaluate(**view, "window.__keys = 0; addEventListener('keydown', function () { window.__keys++; }); 1"));
  gtk_window_present(GTK_WINDOW(top));
  gtk_widget_grab_focus(web);
  point(44, 22);  // a hand at rest on the button still stirs
  ASSERT_TRUE(pump_until(tooltip_showing)) << "hovering never showed the button's tooltip";
  ASSERT_EQ(std::system("xdotool key Return"), 0);
  ASSERT_TRUE(pump_until([&] { return evaluate(**view, "window.__keys").value_or(Json(0)) != 0; }))
      << "the key never reached the page";
  (*menu)->set_bounds({0, 0, 300, 200});
  ASSERT_TRUE(pump_until([&] { return evaluate(**menu, "item.matches(':hover')").value_or(Json(false)) == true; }))
      << "the menu never came under the pointer";
  // Longer than the toolkit's tooltip delay: a tooltip coming back would have shown.
  EXPECT_FALSE(pump_until(tooltip_showing, std::chrono::seconds(2)))
      << "a tooltip showed over the menu the key opened";
  (*menu)->close();

  // Pointed at and pressed at once, as a quick hand does: the engine's word on the title
  // under the pointer arrives after the press, and must not bring a tooltip over the modal
  // the press opened.
  point(400, 300);
  ASSERT_TRUE(pump_until([&] { return evaluate(**view, "d.matches(':hover')").value_or(Json(true)) == false; }));
  const std::string quick = "xdotool mousemove " + std::to_string(ox + 380) + " " + std::to_string(oy + 20) + " click 1";
  ASSERT_EQ(std::system(quick.c_str()), 0);
  ASSERT_TRUE(pump_until([&] { return evaluate(**view, "!!document.getElementById('veil')").value_or(Json(false)) == true; }));
  // Longer than the toolkit's tooltip delay: a tooltip on its way would have shown.
  EXPECT_FALSE(pump_until(tooltip_showing, std::chrono::seconds(2)))
      << "the button's tooltip came back over the modal it opened";
}

TEST_F(TabViewsEngineTest, ScreenshotOfAWorkspaceWindowOnALoopbackPage) {
  auto view = open("t-1", "w1", false);
  view->set_bounds({56, 156, 800, 500});
  auto window = shell->find_window("ws_w1");
  ASSERT_TRUE(window);
  window->set_title("tab view screenshot");
  GtkWindow* gw = nullptr;
  GdkPixbuf* shot = nullptr;
  // The page paints white where the tab area is; the view's own ground shows until it does.
  // Other tests' windows may share the display: this one stays on top while it is read.
  if (GtkWindow* top = toplevel_titled("tab view screenshot")) {
    gtk_window_set_keep_above(top, TRUE);
    gtk_window_present(top);
  }
  const bool painted = pump_until([&] {
    if (shot) g_object_unref(shot);
    shot = nullptr;
    gw = toplevel_titled("tab view screenshot");
    shot = gw ? screenshot(gw) : nullptr;
    auto inside = shot ? pixel(shot, 300, 400) : std::nullopt;
    return inside && *inside == Rgb{255, 255, 255};
  }, kHangLimit);  // a busy machine paints late
  ASSERT_TRUE(shot);
  EXPECT_TRUE(painted);
  const fs::path out = fs::path(::testing::TempDir()) / "tab-view-loopback.png";
  EXPECT_TRUE(gdk_pixbuf_save(shot, out.c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);
}

// The engine view of the window's only tab view (the overlay's last child).
GtkWidget* engine_view_of(GtkWindow* window) {
  GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(window));
  GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
  GtkWidget* last = nullptr;
  for (GList* it = children; it; it = it->next) last = GTK_WIDGET(it->data);
  g_list_free(children);
  return last;
}

TEST_F(TabViewsEngineTest, CtrlWheelZoomsInStepsAndShortcutsLeaveThePage) {
  std::vector<std::string> forwarded;
  auto& s = tab_model_seams(app->states());
  s.shortcut_action = [](int key, bool ctrl, bool, bool) -> std::optional<std::string> {
    if (ctrl && key == 'T') return "new-tab";
    return std::nullopt;
  };
  s.forward_shortcut = [&](const std::string&, const std::string& action) { forwarded.push_back(action); };
  auto view = open("t-1", "w1", false);
  view->set_bounds({56, 156, 600, 400});
  auto window = shell->find_window("ws_w1");
  window->set_title("zoom keys");
  pump_until([] { return false; }, std::chrono::seconds(1));
  GtkWindow* gw = toplevel_titled("zoom keys");
  ASSERT_TRUE(gw);
  GtkWidget* web = engine_view_of(gw);
  ASSERT_TRUE(web);
  ASSERT_TRUE(gtk_widget_get_window(web));

  GdkEvent* scroll = gdk_event_new(GDK_SCROLL);
  scroll->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(web)));
  scroll->scroll.direction = GDK_SCROLL_UP;
  scroll->scroll.state = GDK_CONTROL_MASK;
  gdk_event_set_device(scroll, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(web, scroll);
  gtk_widget_event(web, scroll);
  gdk_event_free(scroll);
  EXPECT_DOUBLE_EQ(view->zoom(), 1.25);

  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(web)));
  key->key.keyval = GDK_KEY_t;
  key->key.state = GDK_CONTROL_MASK;
  gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  EXPECT_TRUE(gtk_widget_event(web, key));
  key->key.keyval = GDK_KEY_F12;
  key->key.state = GdkModifierType(0);
  gtk_widget_event(web, key);  // the page's key: the engine takes it, nothing is forwarded
  gdk_event_free(key);
  EXPECT_EQ(forwarded, std::vector<std::string>{"new-tab"});
}

}  // namespace
}  // namespace zv::webviews
