// Tab views on the real engine under an X server: hidden pages keep running, parked pages
// are hidden to the page, a tab put to sleep loads its address again when woken, typed
// addresses reach the page intact, and a shown tab covers exactly its tab area. A small
// builder stands in for the tab views: a plain engine view at the tab's address.
#include "platform/gtk/gtk_test_support.h"

#include <httplib.h>

#include <atomic>
#include <future>

#include "commands/app_handle.h"
#include "core/test_support.h"
#include "platform/gtk/gtk_platform.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/workspaces.h"
#include "tabs/hooks.h"
#include "tabs/rows.h"
#include "tabs/runtime.h"
#include "tabs/tab_ops.h"
#include "tabs/views.h"
#include "workspaces/chrome.h"

namespace zv::tabs {
namespace {

using namespace platform::gtk_test;
namespace fs = std::filesystem;

// Holds the shell by reference and owns only the state registry and the directory path, so the
// shell has to outlive it.
class GtkApp final : public commands::AppHandle {
 public:
  GtkApp(platform::Shell& shell, fs::path dir) : shell_(shell), dir_(std::move(dir)) {}
  platform::Shell& shell() override { return shell_; }
  commands::StateRegistry& states() override { return states_; }
  const fs::path& data_dir() const override { return dir_; }

 private:
  platform::Shell& shell_;
  commands::StateRegistry states_;
  fs::path dir_;
};

// Two sides run at once: the HTTP server answers on its own threads, while GTK and the engine run
// on the test thread and advance only when that thread pumps the main loop. Waiting is therefore
// done through pump_until, and what the handlers write is atomic or locked.
class TabsEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServer::ready()) GTEST_SKIP() << "no X server for the GTK shell: " << XServer::why();
    // Each hit is counted, so a test can tell a fresh load from a page that was already there. The
    // script's counter rises about every 50 ms for as long as the page's timers run.
    server.Get("/page", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      const std::string colour = req.has_param("colour") ? req.get_param_value("colour") : "white";
      res.set_content("<!doctype html><title>tab</title><style>html,body{margin:0;height:100%;background:" + colour +
                          "}</style><script>window.ticks=0;setInterval(function(){window.ticks++},50);</script>",
                      "text/html");
    });
    server.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard l(mutex);
        echoed = req.get_param_value("q");
      }
      res.set_content("<!doctype html><title>echo</title>", "text/html");
    });
    // Binding comes before the thread starts, so the port is known when the first address is
    // built. listen_after_bind blocks until the server stops, hence its own thread.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });

    shell = platform::make_gtk_shell();
    app = std::make_unique<GtkApp>(*shell, dir.path);
    store::register_workspace_schema_steps();
    register_tabs_schema_step();
    auto db = store::open_account_db(dir.path, "acc", store::DbKey::from_hex(std::string(64, 'd')).value());
    ASSERT_TRUE(db) << db.error().message;
    app->states().emplace<store::DbState>(std::move(*db));
    app->states().emplace<TabRuntime>(clock);
    // The view starts at kHiddenViewY, so being built does not put it on show. Its label must come
    // from tab_webview_label, because shown() finds it by that name. A failed load_url is dropped
    // here and surfaces as the title wait timing out in shown().
    tab_view_hooks(app->states()).build_tab_view = [](commands::AppHandle& a, const BuildTabViewArgs& args)
        -> Result<std::shared_ptr<platform::View>> {
      platform::ViewOptions o;
      o.label = *tab_webview_label(args.tab_id);
      o.bounds = {0, kHiddenViewY, 400, 300};
      auto v = a.shell().create_view(args.window_label, o);
      if (v) (void)(*v)->load_url(args.url);
      return v;
    };
    workspaces::reset_chrome_state_for_tests();
    platform::WindowOptions w;
    // The label has to equal the window label in the TabGroup below. The title is what
    // toplevel_titled searches for, and the pixel positions in the full screen test assume this
    // size.
    w.label = "ws_w";
    w.title = "tabs engine test";
    w.size = {1280, 720};
    ASSERT_TRUE(shell->create_window(w));
    put_tab_group(*app, "w", TabGroup{"w", "ws_w", false, std::nullopt});
  }
  // The app goes before the shell it refers to. Up to 100 non-blocking loop turns then let pending
  // GTK work finish, ending early once nothing is dispatched. This also runs after a skipped
  // SetUp, when the thread was never started, hence the joinable check.
  void TearDown() override {
    app.reset();
    shell.reset();
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    server.stop();
    if (thread.joinable()) thread.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // Stores the row only; the view is built when the tab is shown. The database lock ends with this
  // function.
  void add_tab(const std::string& id, const std::string& address, int position) {
    auto l = app->states().get<store::DbState>().lock("test").value();
    ASSERT_TRUE(insert_tab(*l, NewTab{id, "w", "w", address, std::nullopt, position, false, false}));
  }
  // Waits for a title that the two handlers serve. A view that is already loaded passes at once,
  // so a return from here does not by itself prove a new request.
  std::shared_ptr<platform::View> shown(const std::string& id, const std::string& address) {
    show_tab_in_group(*app, "w", id, address);
    auto v = shell->find_view(*tab_webview_label(id));
    EXPECT_TRUE(v);
    if (v) {
      EXPECT_TRUE(pump_until([&] { return v->title() == "tab" || v->title() == "echo"; })) << "page did not load";
    }
    return v;
  }
  // Keeps the main loop turning while fn runs on another thread. Calling get() straight away would
  // block the loop, and work that waits for the loop to answer could not finish.
  template <typename F>
  auto on_worker(F&& fn) -> decltype(fn()) {
    auto fut = std::async(std::launch::async, std::forward<F>(fn));
    pump_until([&] { return fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return fut.get();
  }

  zv::testing::TempDir dir{"zv-tabs-engine"};
  ManualClock clock;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::atomic<int> requests = 0;
  std::mutex mutex;
  std::string echoed;
  // Declared before app, so that it is destroyed after it if TearDown does not get to reset them.
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<GtkApp> app;
};

TEST_F(TabsEngineTest, AHiddenPageKeepsRunningAndAParkedOneIsHiddenToThePage) {
  add_tab("a", url("/page"), 0);
  add_tab("b", url("/page"), 1);
  auto a = shown("a", url("/page"));
  shown("b", url("/page"));
  ASSERT_EQ(a->bounds().y, kHiddenViewY);
  // Read after tab b has taken over, so only ticks made while hidden count. From 12, the wait ends
  // at 18 or more, roughly 300 ms later. A failed evaluation counts as 0 and is tried again.
  const auto before = page_value(*a, "window.ticks").get<int>();
  EXPECT_TRUE(pump_until([&] { return evaluate(*a, "window.ticks").value_or(0).get<int>() > before + 5; }))
      << "the hidden page's timer stopped";
  EXPECT_EQ(evaluate(*a, "document.visibilityState").value(), "visible");
  park_tab_view(*app, "a", true);
  EXPECT_TRUE(pump_until([&] { return evaluate(*a, "document.visibilityState").value_or("") == "hidden"; }));
}

TEST_F(TabsEngineTest, AWokenTabLoadsItsAddressAgain) {
  add_tab("a", url("/page"), 0);
  add_tab("b", url("/page"), 1);
  shown("a", url("/page"));
  shown("b", url("/page"));
  // Both pages have loaded by now, so with one request each this is 2, and waking the tab must
  // make it exactly 3.
  const int loads = requests;
  sleep_tabs(*app, {"a"});
  EXPECT_FALSE(shell->find_view("tabwv_a"));
  EXPECT_TRUE(is_tab_asleep(*app, "a"));
  auto woken = shown("a", url("/page"));
  ASSERT_TRUE(woken);
  EXPECT_EQ(requests, loads + 1);
  EXPECT_FALSE(is_tab_asleep(*app, "a"));
}

TEST_F(TabsEngineTest, AQuoteAndABackslashReachThePageIntact) {
  add_tab("a", url("/page"), 0);
  shown("a", url("/page"));
  {
    auto l = app->states().get<store::DbState>().lock("test").value();
    // navigate_workspace is given a workspace and no tab, so the active tab is set first. The
    // block releases the database lock before the worker starts.
    ASSERT_TRUE(set_only_active(*l, "w", "a"));
  }
  const std::string typed = url("/echo?q=a\"b\\c");
  ASSERT_TRUE(on_worker([&] { return navigate_workspace(*app, "w", typed, nullptr); }));
  // The lock is taken afresh on each poll, which leaves the handler free to write between polls.
  EXPECT_TRUE(pump_until([&] {
    std::lock_guard l(mutex);
    return !echoed.empty();
  }));
  std::lock_guard l(mutex);
  EXPECT_EQ(echoed, "a\"b\\c");
}

TEST_F(TabsEngineTest, AShownTabCoversItsTabAreaAndTheWholeWindowInFullScreen) {
  add_tab("a", url("/page?colour=rgb(255,0,0)"), 0);
  shown("a", url("/page?colour=rgb(255,0,0)"));
  auto window = toplevel_titled("tabs engine test");
  ASSERT_TRUE(window);
  // Takes a new screenshot on every call, so polling sees later frames. White fails here because
  // its green and blue are 255, while the page's rgb(255,0,0) passes.
  auto red = [&](int x, int y) {
    GdkPixbuf* shot = screenshot(window);
    auto p = pixel(shot, x, y);
    if (shot) g_object_unref(shot);
    return p && p->r > 200 && p->g < 50 && p->b < 50;
  };
  // Waiting for red here gives the two negative checks below their meaning: before the page is
  // painted they would pass anyway.
  EXPECT_TRUE(pump_until([&] { return red(600, 400); })) << "the tab area does not show the page";
  EXPECT_FALSE(red(20, 400));   // the rail
  EXPECT_FALSE(red(600, 100));  // the toolbar
  set_group_fullscreen(*app, "w", true);
  const auto b = shell->find_view("tabwv_a")->bounds();
  EXPECT_EQ(b.x, 0);
  EXPECT_EQ(b.y, 0);
  // This point has the rail's x of 20 and the toolbar's y of 100, so red here means the page
  // covers both strips.
  EXPECT_TRUE(pump_until([&] { return red(20, 100); })) << "in full screen the tab covers the window";
}

}  // namespace
}  // namespace zv::tabs
