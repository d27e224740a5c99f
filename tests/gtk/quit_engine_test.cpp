// Quitting on the real engine, as a person quits: the program (this test binary started
// again as a child, running the real start-up on the desktop layer) has a workspace window
// and a torn-off window open when the close button of its main window is clicked; the
// process ends with 0 within 5 s. The next start finds no unclean shutdown, and the torn
// window's session cookie goes with its first request.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <mutex>

#include "app/app.h"
#include "core/test_support.h"
#include "platform/gtk/gtk_platform.h"
#include "signed_in.h"
#include "sync/api.h"
#include "workspaces/profile.h"
#include "workspaces/seams.h"

// The two tests are the two sides of one run, told apart by the environment: the child's test
// skips when the folder variable is missing, the parent's when it is set. The child builds its
// windows, writes where the close button is on the screen to a ready file, and enters the main
// loop. The parent waits for that file, clicks there, times the exit and reads the log and profile
// left behind. It then opens the same data folder in its own process and compares the requests its
// page server receives with those from before.
extern char** environ;

namespace zv::app {
namespace {

using namespace platform::gtk_test;
using Steady = std::chrono::steady_clock;

constexpr const char* kChildDir = "ZV_QUIT_CHILD_DIR";
constexpr const char* kChildApi = "ZV_QUIT_CHILD_API";
constexpr const char* kChildIdentity = "ZV_QUIT_CHILD_IDENTITY";
constexpr const char* kChildPages = "ZV_QUIT_CHILD_PAGES";

// An unset variable and an empty one both give an empty string; a std::string must not be built
// from the null that getenv returns.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string label(std::string prefix, const std::string& id) {
  for (const char c : id) prefix += c == '-' ? '_' : c;
  return prefix;
}

// The command runs on another thread while this one turns the main loop, so a command that needs
// the main thread can finish. Capturing by reference is fine because get() waits for the task
// before the arguments go.
Result<Json> call(App& app, const std::string& name, Json args) {
  auto f = std::async(std::launch::async, [&] { return app.dispatcher().call(name, args); });
  pump_until([&] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, kHangLimit);
  return f.get();
}

// The first run, in a process of its own: only when the parent test started it.
TEST(QuitEngineChild, RunsUntilItsMainWindowIsClosed) {
  const fs::path dir = env(kChildDir);
  if (dir.empty()) GTEST_SKIP() << "started by QuitEngineTest only";
  ASSERT_TRUE(XServer::ready()) << XServer::why();
  const std::string pages = env(kChildPages);
  auto protector = platform::make_key_protector(std::string(32, 'e'), "test key");
  auto shell = platform::make_gtk_shell();
  auto app = std::make_unique<App>(*shell, AppOptions{.data_dir = dir / "data", .worker_threads = 2,
                                                      .protector = protector.get(), .api_origin = env(kChildApi)});
  ASSERT_TRUE(app->setup());
  sync::set_endpoints({env(kChildApi), env(kChildIdentity), env(kChildApi)});
  auto signed_in = call(*app, "sync_sign_in", {{"email", gtk_test::StandInAccount::kEmail},
                                               {"password", gtk_test::StandInAccount::kPassword},
                                               {"remember", true}});
  ASSERT_TRUE(signed_in) << signed_in.error().message;
  ASSERT_TRUE(app->open_main_window());
  auto main_view = shell->find_view("main");
  ASSERT_TRUE(main_view);
  const char* kButton = "document.querySelector('.titlebar-controls button[aria-label=Close]')";
  // The close button is part of the main window's page, so it exists only once that page has built
  // its title bar. The "!!" turns the element into a boolean that can cross into C++.
  ASSERT_TRUE(pump_until([&] { return page_value(*main_view, std::string("!!") + kButton) == true; }, 90s));

  auto made = call(*app, "create_workspace", {{"input", {{"name", "Q"}, {"homepageUrl", pages + "/page?workspace"}}}});
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = (*made)["id"].get<std::string>();
  ASSERT_TRUE(call(*app, "open_workspace", {{"id", ws}}));
  // The query marks the request: the parent later picks this page out of its list by "torn".
  auto tab = call(*app, "create_tab", {{"workspaceId", ws}, {"url", pages + "/login?torn"}});
  ASSERT_TRUE(tab);
  auto tabs = call(*app, "get_tabs", {{"workspaceId", ws}});
  ASSERT_TRUE(tabs && tabs->size() == 2u);
  const std::string torn_tab = tabs->back().value("id", "");
  auto torn_view = shell->find_view(label("tabwv_", torn_tab));
  // The title shows that the response with the cookie has arrived, so the session has something to
  // save at quit.
  ASSERT_TRUE(torn_view && pump_until([&] { return torn_view->title() == "in"; }, kHangLimit));
  ASSERT_TRUE(call(*app, "tear_out_tab", {{"workspaceId", ws}, {"tabId", torn_tab}}));
  const std::string torn = torn_view->window_label();
  ASSERT_TRUE(torn.starts_with("torn_")) << torn;

  // The windows side by side, none over the main window's title strip, and the main
  // window in front.
  auto main = shell->find_window("main");
  ASSERT_TRUE(main);
  main->unmaximize();
  // The main window takes y 0 to 440 and the others start at 520, with x 0 to 900 and 960 to 1860,
  // so no window covers another.
  main->set_geometry({0, 0, 1200, 440});
  shell->find_window(workspaces::workspace_window_label(ws))->set_geometry({0, 520, 900, 500});
  shell->find_window(torn)->set_geometry({960, 520, 900, 500});
  main->set_focus();
  Json centre;
  // The resize reaches the page some time later. Until the button has a width and the page is at
  // most 1200 wide, the script gives 0, which is not an array, and the poll goes on. A button at
  // left 1160 with width 40 then gives x 1180.
  ASSERT_TRUE(pump_until([&] {
    centre = page_value(*main_view, std::string("(function(){var r=") + kButton +
                                        ".getBoundingClientRect();return r.width>0 && window.innerWidth<=1200"
                                        " ? [Math.round(r.left+r.width/2), Math.round(r.top+r.height/2)] : 0;})()");
    return centre.is_array();
  }, kHangLimit)) << centre.dump();
  const auto at = main->geometry();
  ASSERT_TRUE(at);
  {
    std::ofstream ready(dir / "ready.tmp");
    // The window's place plus the point in its page gives screen coordinates: a window at (0, 0)
    // and a centre of (1180, 20) write "1180 20", followed by the workspace id and the torn
    // window's label.
    ready << at->x + centre[0].get<int>() << " " << at->y + centre[1].get<int>() << " " << ws << " " << torn;
  }
  // The parent polls for this name. Renaming the closed, complete file makes it appear in one
  // step, so a half-written one is never read.
  fs::rename(dir / "ready.tmp", dir / "ready");

  const int status = shell->run(nullptr);
  app->shutdown();
  // std::exit runs no destructors of local variables, so the app and then the shell it refers to
  // are taken down by hand.
  app.reset();
  shell.reset();
  // Leaves with the main loop's own status rather than gtest's verdict, since that status is what
  // the parent checks.
  std::exit(status);
}

struct Child {
  pid_t pid = -1;
  fs::path err;
};

// Starts this binary again with a copy of the environment plus the four variables the child reads.
// The pid is -1 when the start failed.
Child start_child(const fs::path& dir, const std::string& api, const std::string& identity, const std::string& pages) {
  std::vector<std::string> text;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    // The child uses this test's display, not one of its own.
    if (v.starts_with("ZV_TEST_OWN_DISPLAY=")) continue;
    text.emplace_back(v);
  }
  text.push_back(std::string(kChildDir) + "=" + dir.string());
  text.push_back(std::string(kChildApi) + "=" + api);
  text.push_back(std::string(kChildIdentity) + "=" + identity);
  text.push_back(std::string(kChildPages) + "=" + pages);
  std::vector<char*> envp;
  // These pointers lead into the strings of text, so the list is built only after the last
  // push_back; a later one could move the strings.
  for (auto& t : text) envp.push_back(t.data());
  envp.push_back(nullptr);

  Child c;
  c.err = dir / "child.stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The child's error output goes to a file, which the parent prints when an expectation about the
  // child fails.
  posix_spawn_file_actions_addopen(&actions, 2, c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The link names the running binary itself, whatever the working directory or the name it was
  // started by.
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=QuitEngineChild.*";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  if (posix_spawn(&c.pid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return c;
}

// Polls every 10 ms without blocking and collects the process when it has ended. The result is its
// exit code, or 128 plus the signal that ended it (137 for SIGKILL), or nothing when the limit
// passes first.
std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit) {
  const auto end = Steady::now() + limit;
  while (Steady::now() < end) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST(QuitEngineTest, ClickingTheMainWindowsCloseButtonEndsTheProgramCleanly) {
  if (!env(kChildDir).empty()) GTEST_SKIP() << "the child runs only its own part";
  if (!XServer::ready()) GTEST_SKIP() << "no X server: " << XServer::why();
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  zv::testing::TempDir dir{"zv-quit-engine"};
  gtk_test::StandInAccount world;
  ASSERT_TRUE(world.start(dir.path / "server"));

  httplib::Server pages;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> requests;  // query, Cookie header
  auto note = [&](const httplib::Request& req) {
    std::lock_guard l(mutex);
    // Keeps what follows the question mark: in "/login?torn" it stands at 6, so the rest from 7 is
    // "torn". Without one, the cut starts at the end and gives an empty string.
    requests.emplace_back(req.target.substr(req.target.find('?') == std::string::npos ? req.target.size()
                                                                                       : req.target.find('?') + 1),
                          req.get_header_value("Cookie"));
  };
  pages.Get("/login", [&](const httplib::Request& req, httplib::Response& res) {
    note(req);
    res.set_header("Set-Cookie", "sid=abc123; Path=/; HttpOnly");
    res.set_content("<!doctype html><title>in</title>", "text/html");
  });
  pages.Get("/page", [&](const httplib::Request& req, httplib::Response& res) {
    note(req);
    res.set_content("<!doctype html><title>page</title>", "text/html");
  });
  // Binding before the thread starts makes the port known for the addresses given to the child.
  const int port = pages.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { pages.listen_after_bind(); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  // Ends the server on every way out of the test, failed assertions included. Declared after the
  // thread, it is destroyed first; a std::thread that is still joinable when destroyed would
  // terminate the program.
  struct Stop {
    httplib::Server& s;
    std::thread& t;
    ~Stop() {
      s.stop();
      if (t.joinable()) t.join();
    }
  } stop{pages, serving};

  Child child = start_child(dir.path, world.api(), world.identity(), origin);
  ASSERT_GT(child.pid, 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      // waitpid gives 0 only while the child still runs. It is then killed and collected, so an
      // early return leaves no process behind.
      if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reap{child.pid};
  const bool ready = [&] {
    // Up to 3600 rounds of 50 ms, about 180 s. A child that ends before it is ready stops the wait
    // at once.
    for (int i = 0; i < 3600; ++i) {
      if (fs::exists(dir.path / "ready")) return true;
      if (::waitpid(child.pid, nullptr, WNOHANG) == child.pid) return false;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }();
  ASSERT_TRUE(ready) << zv::testing::read_file(child.err);
  int x = 0, y = 0;
  std::string ws, torn;
  // Reads the four values in the order the child wrote them, separated by spaces.
  std::istringstream(zv::testing::read_file(dir.path / "ready")) >> x >> y >> ws >> torn;
  const fs::path profile = dir.path / "data" / "workspaces" / ws;
  // The marker lies in the profile while it is in use and must be gone after a clean quit, as
  // checked below.
  ASSERT_TRUE(fs::exists(profile / "session.open")) << "the workspace's profile was never armed";

  const std::string click = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
  // Taken before xdotool starts, so the measured time includes the click itself.
  const auto clicked = Steady::now();
  ASSERT_EQ(std::system(click.c_str()), 0);
  // Waits well beyond the 5 s allowed, so that a slow quit is reported with its real time and told
  // apart from one that hangs.
  const auto status = wait_exit(child.pid, 30s);
  const auto took = Steady::now() - clicked;
  reap.pid = -1;
  ASSERT_TRUE(status) << "the program still runs 30 s after its main window was closed";
  EXPECT_EQ(*status, 0) << zv::testing::read_file(child.err);
  EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  const std::string first_log = zv::testing::read_file(dir.path / "data" / "zorvane-debug.log");
  // The grace's two lines, once each and in order.
  const auto grace = first_log.find("quit: grace - snapshotting sessions, then closing workspace windows");
  const auto elapsed = first_log.find("quit: grace elapsed - exiting");
  ASSERT_NE(grace, std::string::npos);
  ASSERT_NE(elapsed, std::string::npos);
  EXPECT_LT(grace, elapsed);
  // Searching from one past the first find can meet only a second copy.
  EXPECT_EQ(first_log.find("quit: grace - snapshotting sessions", grace + 1), std::string::npos);
  EXPECT_EQ(first_log.find("quit: grace elapsed - exiting", elapsed + 1), std::string::npos);
  EXPECT_FALSE(fs::exists(profile / "session.open")) << "the workspace's profile was left armed";
  EXPECT_TRUE(fs::exists(profile / "session_cookies.bin"));

  // The next start: the workspace opens with its torn window, without a repair, and the
  // torn window's first request carries the session cookie saved at quit.
  std::size_t before = 0;
  {
    std::lock_guard l(mutex);
    // Requests below this index belong to the first run, whose own "torn" request came before any
    // cookie was set.
    before = requests.size();
  }
  {
    auto shell = platform::make_gtk_shell();
    auto app = std::make_unique<App>(*shell, world.options(dir.path / "data"));
    ASSERT_TRUE(app->setup());
    world.point(*app);
    // Starts before the workspace opens, so that the messages of the opening are caught.
    zv::testing::LogCapture log;
    ASSERT_TRUE(call(*app, "open_workspace", {{"id", ws}}));
    // Only the workspace was asked for; the torn window has to return by itself, under the label
    // it had before.
    EXPECT_TRUE(pump_until([&] { return shell->find_window(torn) != nullptr; }, kHangLimit)) << "the torn window did not come back";
    const bool torn_loaded = pump_until([&] {
      std::lock_guard l(mutex);
      for (std::size_t i = before; i < requests.size(); ++i)
        if (requests[i].first == "torn") return true;
      return false;
    }, kHangLimit);
    EXPECT_TRUE(torn_loaded) << "the torn window's page was never asked for";
    {
      std::lock_guard l(mutex);
      for (std::size_t i = before; i < requests.size(); ++i)
        if (requests[i].first == "torn") {
          EXPECT_EQ(requests[i].second, "sid=abc123");
        }
    }
    EXPECT_FALSE(log.contains("unclean-shutdown")) << "the next start found an unclean shutdown";
    // One cookie was saved and one put back.
    EXPECT_TRUE(log.contains("SESSREST ws=" + ws + ": 1/1 session cookies restored"));
    app->shutdown();
    app.reset();
    shell.reset();
    // Handles what the teardown left in the main loop, without blocking: it stops as soon as
    // nothing is due, and after 100 rounds at the latest.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }
  world.stop();
}

}  // namespace
}  // namespace zv::app
