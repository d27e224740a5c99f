// A workspace's engine context on the real engine: it goes with the workspace's last window,
// and its network process with it; opened again, the workspace has its session cookie and
// the notification answer it remembered.
#include "loopback_app.h"

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <mutex>
#include <sstream>

#include "core/test_support.h"
#include "placement/permissions.h"
#include "platform/protect.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "workspaces/seams.h"

namespace zv::app {
namespace {

using namespace platform::gtk_test;

int network_processes() { return child_processes("WebKitNetworkProcess"); }

class EngineContextsTest : public testing::LoopbackApp {
 protected:
  void SetUp() override {
    use_folder("zv-contexts");
    if (IsSkipped()) return;
    server.Get("/login", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      res.set_header("Set-Cookie", "sid=abc123; Path=/; HttpOnly");
      res.set_content("<!doctype html><title>in</title>", "text/html");
    });
    // A file that comes in a first part at once and then holds until the test ends.
    server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"big.bin\"");
      res.set_content_provider(
          kSlowSize, "application/octet-stream", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset == 0) {
              const std::string part(kSlowFirstPart, 'x');
              sink.write(part.data(), part.size());
              sent_first_part = true;
              return true;
            }
            while (!released && sink.is_writable()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return false;
          });
    });
    protector = platform::make_key_protector(std::string(32, 'c'), "test key");
    ASSERT_NO_FATAL_FAILURE(start({.worker_threads = 2, .protector = protector.get()}));
  }
  void TearDown() override {
    released = true;
    LoopbackApp::TearDown();
  }
  void note(const httplib::Request& req) {
    std::lock_guard l(mutex);
    cookies.push_back(req.get_header_value("Cookie"));
  }
  std::shared_ptr<platform::View> active_view(const std::string& ws) {
    auto tabs = call("get_tabs", {{"workspaceId", ws}});
    if (tabs)
      for (const auto& t : *tabs)
        if (t.value("isActive", false)) {
          std::string label = "tabwv_";
          for (char c : t.value("id", "")) label += c == '-' ? '_' : c;
          return shell->find_view(label);
        }
    return nullptr;
  }
  // The page asks to show notifications and the user allows it for good.
  void allow_notifications_remembered(platform::View& view) {
    ASSERT_TRUE(evaluate(view, "window.__asked = 'waiting'; Notification.requestPermission()"
                               ".then(p => { window.__asked = p; }); 1"));
    ASSERT_TRUE(pump_until([&] { return !pending_ids().empty(); })) << page_value(view, "window.__asked");
    ASSERT_TRUE(call("respond_permission", {{"id", pending_ids().front()}, {"allow", true}, {"remember", true}}));
    ASSERT_TRUE(pump_until([&] { return page_value(view, "window.__asked") == "granted"; }));
  }
  std::vector<std::uint64_t> pending_ids() {
    std::vector<std::uint64_t> out;
    if (auto l = placement::perm_state(app->states()).pending.lock())
      for (const auto& [id, p] : **l) out.push_back(id);
    return out;
  }

  static constexpr std::size_t kSlowSize = 64 << 20, kSlowFirstPart = 256 << 10;
  std::mutex mutex;
  std::vector<std::string> cookies;
  std::unique_ptr<platform::Protector> protector;
  std::atomic<bool> sent_first_part{false}, released{false};
};

TEST_F(EngineContextsTest, AClosedWorkspaceEndsItsNetworkProcessAndComesBackWhole) {
  zv::testing::LogCapture log;
  auto made = app->dispatcher().call("create_workspace", {{"input", {{"name", "W"}, {"homepageUrl", origin() + "/login"}}}});
  ASSERT_TRUE(made);
  const std::string ws = (*made)["id"].get<std::string>();
  // The program's own pages have their network processes before any workspace opens.
  pump_until([] { return false; }, std::chrono::seconds(1));
  const int before = network_processes();

  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  auto view = active_view(ws);
  ASSERT_TRUE(view && pump_until([&] { return view->title() == "in"; }));
  EXPECT_TRUE(pump_until([&] { return network_processes() == before + 1; }))
      << "the workspace has no network process of its own: " << network_processes() << " after " << before;

  // The page asks to show notifications; the answer is remembered.
  ASSERT_NO_FATAL_FAILURE(allow_notifications_remembered(*view));

  ASSERT_TRUE(call("close_workspace", {{"workspaceId", ws}}));
  ASSERT_TRUE(pump_until([&] { return !shell->find_window(workspaces::workspace_window_label(ws)); }));
  EXPECT_TRUE(pump_until([&] { return log.contains("engine: profile of ws=" + ws + " released"); }));
  EXPECT_TRUE(pump_until([&] { return network_processes() == before; }, kHangLimit))
      << "the closed workspace's network process is still running: " << network_processes() << " after " << before;

  // Opened again: a fresh context with the saved session cookie before the first request,
  // and the remembered answer for the page.
  std::size_t seen = 0;
  {
    std::lock_guard l(mutex);
    seen = cookies.size();
  }
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  view = active_view(ws);
  ASSERT_TRUE(view && pump_until([&] { return view->title() == "in"; }));
  {
    std::lock_guard l(mutex);
    ASSERT_GT(cookies.size(), seen);
    EXPECT_EQ(cookies[seen], "sid=abc123") << "the session cookie did not come back before the first request";
  }
  EXPECT_EQ(page_value(*view, "Notification.permission"), "granted");
  EXPECT_TRUE(pump_until([&] { return network_processes() == before + 1; }));
}

// The pointer rests on a closed workspace's card: its network and page processes start
// before the click, and the open's tab takes that page process over instead of starting
// one, with what a cold open has (the session cookie before the first request, the
// remembered notification answer). Not opened, the processes go again by themselves.
TEST_F(EngineContextsTest, AWorkspaceStartedAheadOpensOnTheProcessesStartedForIt) {
  auto made = app->dispatcher().call("create_workspace", {{"input", {{"name", "W"}, {"homepageUrl", origin() + "/login"}}}});
  ASSERT_TRUE(made);
  const std::string ws = (*made)["id"].get<std::string>();
  pump_until([] { return false; }, std::chrono::seconds(1));
  const int networks = network_processes();
  const auto pages = child_process_ids("WebKitWebProcess");
  auto started_ahead = [&] {
    EXPECT_TRUE(call("prepare_workspace_open", {{"id", ws}}));
    EXPECT_TRUE(pump_until([&] {
      return network_processes() == networks + 1 && child_process_ids("WebKitWebProcess").size() == pages.size() + 1;
    })) << network_processes() << " network and " << child_process_ids("WebKitWebProcess").size() << " page processes";
    return child_process_ids("WebKitWebProcess");
  };
  // Every page process now running was running before the open.
  auto no_page_process_but = [](const std::set<int>& ahead) {
    for (const int pid : child_process_ids("WebKitWebProcess"))
      if (!ahead.contains(pid)) return ::testing::AssertionFailure() << "the open started page process " << pid;
    return ::testing::AssertionSuccess();
  };

  auto ahead = started_ahead();
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  auto view = active_view(ws);
  ASSERT_TRUE(view && pump_until([&] { return view->title() == "in"; }));
  EXPECT_TRUE(no_page_process_but(ahead));
  ASSERT_NO_FATAL_FAILURE(allow_notifications_remembered(*view));
  ASSERT_TRUE(call("close_workspace", {{"workspaceId", ws}}));
  ASSERT_TRUE(pump_until([&] { return network_processes() == networks; }, kHangLimit));

  std::size_t seen = 0;
  {
    std::lock_guard l(mutex);
    seen = cookies.size();
  }
  ahead = started_ahead();
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  view = active_view(ws);
  ASSERT_TRUE(view && pump_until([&] { return view->title() == "in"; }));
  EXPECT_TRUE(no_page_process_but(ahead));
  {
    std::lock_guard l(mutex);
    ASSERT_GT(cookies.size(), seen);
    EXPECT_EQ(cookies[seen], "sid=abc123") << "the session cookie did not come back before the first request";
  }
  EXPECT_EQ(page_value(*view, "Notification.permission"), "granted");
  ASSERT_TRUE(call("close_workspace", {{"workspaceId", ws}}));
  ASSERT_TRUE(pump_until([&] { return network_processes() == networks; }, kHangLimit));

  // The pointer went on without a click.
  (void)started_ahead();
  EXPECT_TRUE(pump_until([&] { return network_processes() == networks && child_process_ids("WebKitWebProcess") == pages; },
                         kHangLimit))
      << network_processes() << " network processes against " << networks << " before";
}

// The program ends while a tab's download is still coming in: the download ends as a
// cancel does (its partial file goes) and, once the shell is gone, no engine process of
// the program is left, so nothing writes into its data folder any more.
TEST_F(EngineContextsTest, AnEndWithADownloadComingInLeavesNoEngineProcessAndNoPartialFile) {
  zv::testing::LogCapture log;
  const fs::path downloads = dir / "dl";
  fs::create_directories(downloads);
  {
    auto db = app->states().get<store::DbState>().lock("test");
    ASSERT_TRUE(db);
    ASSERT_TRUE(store::write_setting(**db, "download_dir", downloads.string()));
  }
  auto made = app->dispatcher().call("create_workspace", {{"input", {{"name", "W"}, {"homepageUrl", origin() + "/login"}}}});
  ASSERT_TRUE(made);
  const std::string ws = (*made)["id"].get<std::string>();
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  auto view = active_view(ws);
  ASSERT_TRUE(view && pump_until([&] { return view->title() == "in"; }));
  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", origin() + "/slow"}}));
  auto partial = [&] {
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(downloads, ec))
      if (e.is_regular_file()) bytes += e.file_size(ec);
    return bytes;
  };
  ASSERT_TRUE(pump_until([&] { return sent_first_part && partial() > 0; }))
      << "the download never wrote its first part: " << partial() << " bytes";
  ASSERT_FALSE(log.contains("DOWNLOAD interrupted"));

  app->shutdown();
  app.reset();
  shell.reset();
  EXPECT_TRUE(log.contains("DOWNLOAD interrupted")) << "the running download was not ended as a cancel";
  EXPECT_TRUE(pump_until([] { return child_processes("WebKit") == 0; }, kHangLimit))
      << child_processes("WebKitWebProcess") << " page and " << network_processes()
      << " network processes are left after the shell went";
  EXPECT_TRUE(fs::is_empty(downloads)) << "a partial file stayed: " << partial() << " bytes";
  std::error_code ec;
  fs::remove_all(dir, ec);
  EXPECT_FALSE(ec) << ec.message();
}

// Every engine context the program makes keeps its data under the data folder: with the
// desktop's data and cache folders pointed at empty folders of the test, a workspace with a
// built-in tab page, its toolbars and a web tab leave nothing there.
class EngineFoldersTest : public testing::LoopbackApp {
 protected:
  void SetUp() override {
    use_folder("zv-engine-home");
    if (IsSkipped()) return;
    home = dir.string() + "-home";
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      const char* old = std::getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    fs::create_directories(home / "data");
    fs::create_directories(home / "cache");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    // GLib reads these once: a process that asked before this test cannot be redirected.
    if (fs::path(g_get_user_data_dir()) != home / "data" || fs::path(g_get_user_cache_dir()) != home / "cache")
      GTEST_SKIP() << "the desktop folders were read before this test; run it on its own";
    server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>web</title><script>localStorage.setItem('k', 'v')</script>", "text/html");
    });
    ASSERT_NO_FATAL_FAILURE(start());
  }
  void TearDown() override {
    LoopbackApp::TearDown();
    for (const auto& [name, value] : saved) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    if (!home.empty()) platform::gtk_test::remove_folder_when_quiet(home);
  }
  // What landed in the test's desktop data and cache folders, but for what the desktop's
  // own libraries keep there (settings, fonts, shaders).
  std::vector<std::string> landed() const {
    std::vector<std::string> out;
    for (const char* top : {"data", "cache"}) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(home / top, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        const auto rel = fs::relative(it->path(), home).string();
        if (rel.starts_with("cache/dconf") || rel.starts_with("cache/fontconfig") ||
            rel.starts_with("cache/mesa_shader_cache"))
          continue;
        if (!it->is_directory() || fs::is_empty(it->path())) out.push_back(rel);
      }
    }
    return out;
  }

  fs::path home;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(EngineFoldersTest, BuiltInPagesToolbarsAndWebTabsKeepTheirDataInTheDataFolder) {
  auto made = app->dispatcher().call("create_workspace", {{"input", {{"name", "W"}, {"homepageUrl", "zorvane://newtab"}}}});
  ASSERT_TRUE(made);
  const std::string ws = (*made)["id"].get<std::string>();
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  std::shared_ptr<platform::View> builtin;
  ASSERT_TRUE(pump_until([&] {
    auto tabs = call("get_tabs", {{"workspaceId", ws}});
    if (!tabs || tabs->empty()) return false;
    std::string label = "tabwv_";
    for (char c : (*tabs)[0].value("id", "")) label += c == '-' ? '_' : c;
    builtin = shell->find_view(label);
    return builtin && builtin->url().find("view=newtab") != std::string::npos;
  }));
  ASSERT_TRUE(pump_until([&] { return page_value(*builtin, "document.readyState") == "complete"; }));

  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", origin() + "/page"}}));
  ASSERT_TRUE(pump_until([&] {
    auto tabs = call("get_tabs", {{"workspaceId", ws}});
    if (tabs)
      for (const auto& t : *tabs)
        if (t.contains("title") && t["title"] == "web") return true;
    return false;
  }, std::chrono::seconds(30)));

  // The program's end writes what the engine held back.
  app->shutdown();
  app.reset();
  shell.reset();
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  EXPECT_EQ(landed(), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_directory(dir / "program-pages")) << "the shared context keeps nothing in the data folder";
}

}  // namespace
}  // namespace zv::app
