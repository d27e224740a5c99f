// Failing pages on the real engine, with loopback fixtures: a page process that is ended
// gets the crash page and its buttons, network failures are retried, a server that never
// answers is waited for and reloaded.
#include "platform/gtk/gtk_test_support.h"

#include <arpa/inet.h>
#include <climits>
#include <fstream>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/app.h"
#include "core/test_support.h"
#include "refusing_port.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/gtk_tab_view.h"
#include "webviews/tab_health.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"

namespace zv::webviews {
namespace {

using namespace platform::gtk_test;

class TabHealthEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServer::ready()) GTEST_SKIP() << "no X server for the GTK shell: " << XServer::why();
    // A folder per test: the engine keeps a profile's context (and its open cookie file)
    // for the whole process, so a later test must not reuse a folder an earlier one removed.
    dir = fs::temp_directory_path() / ("zv-tabhealth-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The second run of a profile test: the parent's data folder and its port (pages'
    // stores belong to the origin, port included).
    int fixed_port = 0;
    if (const char* d = std::getenv(kSecondRunDir); d && *d) {
      dir = d;
      keep_dir = true;
      if (const char* p = std::getenv(kSecondRunPort)) fixed_port = std::atoi(p);
    }
    server.Get("/page", [this](const httplib::Request&, httplib::Response& res) {
      ++page_loads;
      res.set_content("<!doctype html><title>fixture</title><p>fixture page</p>", "text/html");
    });
    server.Get("/never", [this](const httplib::Request&, httplib::Response& res) {
      // Holds the answer back until the test ends.
      std::unique_lock l(hold_mutex);
      hold_cv.wait_for(l, std::chrono::seconds(30), [this] { return released; });
      res.set_content("late", "text/plain");
    });
    // Busy for 15 s once asked (by a key press), then answering again.
    server.Get("/busy", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>busy</title><p>busy page</p><script>"
                      "document.addEventListener('keydown',function(){var end=Date.now()+15000;"
                      "while(Date.now()<end){}},{once:true});</script>",
                      "text/html");
    });
    // A page that leaves a cookie, a Cache API entry and a service worker in its profile.
    server.Get("/stores", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "kept=1; Max-Age=86400; Path=/");
      res.set_content("<!doctype html><title>storing</title><script>(async function(){try{"
                      "var c=await caches.open('fixture');await c.put('/cached',new Response('x'));"
                      "await navigator.serviceWorker.register('/sw.js');await navigator.serviceWorker.ready;"
                      "document.title='stored'}catch(e){document.title='failed: '+e}})()</script>",
                      "text/html");
    });
    server.Get("/sw.js", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("self.addEventListener('install',function(){self.skipWaiting()});"
                      "self.addEventListener('fetch',function(){});",
                      "application/javascript");
    });
    server.Get("/look", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>looking</title><script>(async function(){try{"
                      "var k=await caches.keys();var r=await navigator.serviceWorker.getRegistrations();"
                      "document.title='caches='+k.length+' workers='+r.length+' cookie='+document.cookie"
                      "}catch(e){document.title='failed: '+e}})()</script>",
                      "text/html");
    });
    port = fixed_port ? (server.bind_to_port("127.0.0.1", fixed_port) ? fixed_port : -1)
                      : server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0) << "no loopback port";
    thread = std::thread([this] { server.listen_after_bind(); });
    shell = platform::make_gtk_shell();
    app = std::make_unique<app::App>(*shell, app::AppOptions{.data_dir = dir, .worker_threads = 1});
    ASSERT_TRUE(app->setup());
    auto& s = tab_model_seams(app->states());
    s.tab_row = [this](const std::string& id) -> std::optional<TabRow> {
      auto it = rows.find(id);
      return it == rows.end() ? std::nullopt : std::optional<TabRow>(it->second);
    };
    s.write_navigation = [this](const std::string& id, const std::string& url, const std::optional<std::string>&,
                                bool) { rows[id].url = url; };
    platform::WindowOptions w;
    w.label = "ws_w1";
    w.title = "tab health";
    w.size = {900, 700};
    ASSERT_TRUE(shell->create_window(w));
  }
  void TearDown() override {
    {
      std::lock_guard l(hold_mutex);
      released = true;
    }
    hold_cv.notify_all();
    if (app) app->shutdown();
    app.reset();
    shell.reset();
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    server.stop();
    if (thread.joinable()) thread.join();
    if (!keep_dir) remove_folder_when_quiet(dir);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  std::shared_ptr<platform::TabView> open(const std::string& tab, const std::string& address) {
    rows[tab] = TabRow{"", "", "w1", "w1", true, false, false};
    auto view = build_tab_webview(*app, {"ws_w1", "w1", "w1", tab, address, false, false});
    EXPECT_TRUE(view) << (view ? "" : view.error().message);
    return view ? *view : nullptr;
  }

  static constexpr const char* kSecondRunDir = "ZV_TABHEALTH_SECOND_RUN_DIR";
  static constexpr const char* kSecondRunPort = "ZV_TABHEALTH_SECOND_RUN_PORT";

  fs::path dir;
  bool keep_dir = false;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::atomic<int> page_loads{0};
  std::mutex hold_mutex;
  std::condition_variable hold_cv;
  bool released = false;
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<app::App> app;
  std::map<std::string, TabRow> rows;
};

// The engine view of the window's only tab view (the overlay's last child).
GtkWidget* engine_view_of(GtkWindow* window) {
  GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(window));
  GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
  GtkWidget* last = nullptr;
  for (GList* it = children; it; it = it->next) last = GTK_WIDGET(it->data);
  g_list_free(children);
  return last;
}

TEST(LoadErrors, EachReachableEngineErrorHasItsWebErrorStatus) {
  using platform::gtk_detail::web_error_status;
  struct Case {
    GQuark domain;
    int code;
    int status;
  };
  const Case cases[] = {
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, 13},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, 13},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_INTERNAL, 0},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, 13},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, 12},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, 7},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, 10},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, 6},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, 6},
      {G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, 11},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, 0},
      {G_IO_ERROR, G_IO_ERROR_FAILED, 0},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, 0},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, 0},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, 0},
      {WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK, 0},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(web_error_status(c.domain, c.code), c.status) << g_quark_to_string(c.domain) << " " << c.code;
}

TEST_F(TabHealthEngineTest, AnEndedPageProcessShowsTheCrashPageWhoseButtonsWork) {
  zv::testing::LogCapture log;
  auto view = open("t-1", url("/page"));
  ASSERT_TRUE(view);
  view->set_bounds({0, 0, 900, 700});
  ASSERT_TRUE(pump_until([&] { return view->title() == "fixture"; }));
  GtkWindow* gw = toplevel_titled("tab health");
  ASSERT_TRUE(gw);
  GtkWidget* web = engine_view_of(gw);
  ASSERT_TRUE(web && gtk_widget_get_window(web));
  const auto drawing = [&] { return webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(web))); };
  const auto page_drawing = drawing();
  ASSERT_TRUE(view->terminate());
  ASSERT_TRUE(pump_until([&] { return page_value(*view, "document.querySelector('h1') ? 1 : 0") == Json(1); }));
  EXPECT_EQ(page_value(*view, "document.querySelector('.host').textContent"), Json("127.0.0.1:" + std::to_string(port)));
  EXPECT_EQ(page_value(*view, "document.querySelectorAll('button').length"), Json(1));
  EXPECT_EQ(view->url(), url("/page")) << "the page stands in for the tab's address";
  EXPECT_TRUE(log.contains("PROCESS_FAILED tab=t-1 kind=1 exit=-1 (0xFFFFFFFF) reason=2:terminated"));
  EXPECT_TRUE(log.contains("PROCESS_FAILED tab=t-1 -> crash page (host=127.0.0.1:"));
  // The page's own ground (#f6f7fb) shows once it has painted.
  if (GtkWindow* top = toplevel_titled("tab health")) {
    gtk_window_set_keep_above(top, TRUE);
    gtk_window_present(top);
    GdkPixbuf* shot = nullptr;
    const bool painted = pump_until([&] {
      if (shot) g_object_unref(shot);
      shot = screenshot(top);
      auto ground = shot ? pixel(shot, 10, 10) : std::nullopt;
      return ground && *ground == Rgb{246, 247, 251};
    }, kHangLimit);
    EXPECT_TRUE(painted);
    gtk_window_set_keep_above(top, FALSE);  // other tests' windows may share the display
    if (shot) {
      gdk_pixbuf_save(shot, (fs::path(::testing::TempDir()) / "crash-page.png").c_str(), "png", nullptr, nullptr);
      g_object_unref(shot);
    }
  }

  // A page script's click on the button, or its own post, changes nothing: only a press the
  // user makes counts.
  evaluate(*view,
           "try{window.webkit.messageHandlers.zvpage.postMessage(JSON.stringify({t:'crashreload',n:'0123'}))}"
           "catch(e){}; document.getElementById('r').click(); 1");
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_FALSE(log.contains("crash reload"));

  // Enter on the page reloads the fixture.
  const int before = page_loads.load();
  gtk_widget_grab_focus(web);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* key = gdk_event_new(type);
    key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(web)));
    key->key.keyval = GDK_KEY_Return;
    key->key.hardware_keycode = 36;
    gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(web, key);
    gdk_event_free(key);
  }
  EXPECT_TRUE(pump_until([&] { return page_loads.load() > before && view->title() == "fixture"; }));
  EXPECT_TRUE(log.contains("crash reload tab=t-1 -> http://127.0.0.1:"));
  // The page the user goes back to draws the way it did before the crash, and shows.
  EXPECT_EQ(drawing(), page_drawing);
  gtk_window_set_keep_above(gw, TRUE);
  gtk_window_present(gw);
  EXPECT_TRUE(pump_until([&] {
    GdkPixbuf* shot = screenshot(gw);
    auto ground = shot ? pixel(shot, 10, 10) : std::nullopt;
    if (shot) g_object_unref(shot);
    return ground && *ground != Rgb{246, 247, 251};
  }, kHangLimit)) << "the reloaded page paints";
  gtk_window_set_keep_above(gw, FALSE);

  // A second end within ten minutes: the repair offer, but no marker without the user's
  // press; a page's own click at the repair changes nothing.
  ASSERT_TRUE(view->terminate());
  ASSERT_TRUE(pump_until([&] { return page_value(*view, "document.querySelectorAll('button').length") == Json(2); }));
  EXPECT_FALSE(fs::exists(dir / "workspaces/w1/repair.pending"));
  evaluate(*view, "document.querySelectorAll('button')[1].click(); 1");
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_FALSE(log.contains("crash repair requested"));
}

TEST_F(TabHealthEngineTest, NetworkFailuresAreRetriedAndAnUnansweredPageIsReloaded) {
  zv::testing::LogCapture log;
  // A port nobody listens on: refused, retried twice, then given up.
  const zv::testing::RefusingPort closed;
  ASSERT_NE(closed.port(), 0);
  auto view = open("t-1", "http://127.0.0.1:" + std::to_string(closed.port()) + "/x");
  ASSERT_TRUE(view);
  EXPECT_TRUE(pump_until([&] { return log.contains("NAVRETRY t-1 giving up"); }, kHangLimit)) << [&] {
    std::string seen;
    for (const auto& line : log.lines())
      if (line.find(" t-1 ") != std::string::npos) seen += line + "\n";
    return seen;
  }();
  EXPECT_TRUE(log.contains("NAVRETRY t-1 err=12 retry #1 in 1200ms"));
  EXPECT_TRUE(log.contains("NAVRETRY t-1 err=12 retry #2 in 4000ms"));
  EXPECT_TRUE(log.contains("NAVRETRY t-1 giving up err=12 after 2 tries"));

  // An unknown name.
  auto named = open("t-2", "http://no-such-host.invalid/");
  EXPECT_TRUE(pump_until([&] { return log.contains("NAVRETRY t-2 err=13 retry #1"); }, kHangLimit));

  // A server that never answers: the wait note, then the reload.
  auto slow = open("t-3", url("/never"));
  EXPECT_TRUE(pump_until([&] { return log.contains("NAVSTALL t-3 quiet 5s - wait note shown"); },
                         kHangLimit));
  EXPECT_TRUE(pump_until([&] { return log.contains("NAVSTALL t-3 recovery: navigate issued"); },
                         kHangLimit));
  EXPECT_TRUE(log.contains("NAVSTALL t-3 no response in 7s (total silence) - reloading"));
}

}  // namespace
}  // namespace zv::webviews

namespace zv::webviews {
namespace {

void send_key(GtkWidget* web, guint keyval) {
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* key = gdk_event_new(type);
    key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(web)));
    key->key.keyval = keyval;
    key->key.hardware_keycode = 38;
    gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(web, key);
    gdk_event_free(key);
  }
}

TEST_F(TabHealthEngineTest, AHungPageRaisesTheBannerAndClearsItWhenItAnswers) {
  zv::testing::LogCapture log;
  auto view = open("t-1", url("/busy"));
  ASSERT_TRUE(view);
  view->set_bounds({0, 0, 900, 700});
  ASSERT_TRUE(pump_until([&] { return view->title() == "busy"; }));
  GtkWindow* gw = toplevel_titled("tab health");
  ASSERT_TRUE(gw);
  GtkWidget* web = engine_view_of(gw);
  ASSERT_TRUE(web && gtk_widget_get_window(web));
  gtk_widget_grab_focus(web);
  send_key(web, GDK_KEY_a);  // starts the loop
  // Input the page cannot take: the engine notices that it does not answer.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(14);
  while (std::chrono::steady_clock::now() < until && !log.contains("UNRESP tab=t-1 confirmed hung")) {
    send_key(web, GDK_KEY_b);
    pump_until([] { return false; }, std::chrono::seconds(1));
  }
  EXPECT_TRUE(log.contains("PROCESS_FAILED tab=t-1 kind=2 exit=-1 (0xFFFFFFFF) reason=1:unresponsive"));
  EXPECT_TRUE(pump_until([&] { return log.contains("UNRESP tab=t-1 confirmed hung - raising banner"); },
                         kHangLimit));
  EXPECT_TRUE(pump_until([&] { return log.contains("UNRESP tab=t-1 recovered (round"); }, kHangLimit));
}

}  // namespace
}  // namespace zv::webviews

namespace zv::webviews {
namespace {

// Lists a folder tree below `root` (for a failure's message).
std::string tree_of(const fs::path& root) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it.depth() < 4) out += fs::relative(it->path(), root).string() + "\n";
  }
  return out;
}

// The engine's contexts live as long as the process, so the run after the unclean end is
// this program again, started on the same data folder and port with only the test below.
TEST_F(TabHealthEngineTest, AProfileLeftOpenHasItsPageStoresResetAndKeepsItsCookie) {
  if (keep_dir) GTEST_SKIP() << "this is the second run";
  auto view = open("t-1", url("/stores"));
  ASSERT_TRUE(view);
  ASSERT_TRUE(pump_until([&] { return view->title() == "stored" || view->title().starts_with("failed"); },
                         kHangLimit))
      << view->title();
  ASSERT_EQ(view->title(), "stored");
  const fs::path profile = dir / "workspaces" / "w1";
  EXPECT_TRUE(fs::exists(profile / "session.open")) << "the first view armed the profile";
  // The engine writes its stores on its own time.
  pump_until([&] { return false; }, std::chrono::seconds(2));
  view->close();
  view.reset();
  app->shutdown();
  app.reset();
  server.stop();
  thread.join();
  // What a run that ended without its clean-up leaves behind.
  ASSERT_TRUE(fs::exists(profile / "session.open")) << tree_of(profile);

  std::string self(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  ASSERT_GT(n, 0);
  self.resize(static_cast<std::size_t>(n));
  const std::string filter =
      "--gtest_filter=TabHealthEngineTest.TheSecondRunOfAProfileLeftOpen";
  gchar* argv[] = {self.data(), const_cast<gchar*>(filter.c_str()), nullptr};
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, kSecondRunDir, dir.c_str(), TRUE);
  env = g_environ_setenv(env, kSecondRunPort, std::to_string(port).c_str(), TRUE);
  env = g_environ_setenv(env, "ZV_TEST_OWN_DISPLAY", "0", TRUE);  // this process's display
  gchar* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, argv, env, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out, nullptr,
                                    &status, &error);
  g_strfreev(env);
  const std::string output = out ? out : "";
  g_free(out);
  ASSERT_TRUE(ran) << (error ? error->message : "");
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output << "\nprofile:\n" << tree_of(profile);
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST_F(TabHealthEngineTest, TheSecondRunOfAProfileLeftOpen) {
  if (!keep_dir) GTEST_SKIP() << "started by the test above, in a process of its own";
  // Profiles left open by a run that ended badly are repaired at start, before any view, so
  // the line is in the start's own log.
  std::ifstream start_log(dir / "zorvane-debug.log");
  const std::string started((std::istreambuf_iterator<char>(start_log)), std::istreambuf_iterator<char>());
  EXPECT_NE(started.find("sentinel ws=w1: unclean-shutdown - reset "), std::string::npos) << started;
  auto view = open("t-2", url("/look"));
  ASSERT_TRUE(view);
  ASSERT_TRUE(pump_until([&] { return view->title().starts_with("caches=") || view->title().starts_with("failed"); },
                         kHangLimit))
      << view->title();
  EXPECT_EQ(view->title(), "caches=0 workers=0 cookie=kept=1");
  EXPECT_TRUE(fs::exists(dir / "workspaces" / "w1" / "session.open")) << "armed again for this run";
}

}  // namespace
}  // namespace zv::webviews
