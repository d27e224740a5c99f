// The ends of workspaces and of the program on the headless shell, with the whole start-up:
// quitting from the main window with a workspace window and a torn-off window open, and a
// workspace's engine profile released once nothing of the workspace uses it.
#include "app/quit.h"

#include <fstream>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "app/app.h"
#include "commands/quit_hooks.h"
#include "core/test_support.h"
#include "platform/headless/headless_shell.h"
#include "platform/headless/headless_tab_view.h"
#include "platform/protect.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "sync/loop.h"
#include "sync/round.h"
#include "sync/session.h"
#include "sync/sync_loop.h"
#include "sync/api.h"
#include "sync/account.h"
#include "sync/transfer.h"
#include "webviews/tab_views.h"
#include "workspaces/profile.h"
#include "workspaces/seams.h"

namespace zv::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const platform::SessionCookie kSid{"sid", "abc123", "127.0.0.1", "/", false, true, 2};

// The grace's pauses on a manual clock: each wait moves the clock to its deadline at once
// and is noted as (from, to) in steady milliseconds.
class PauseRecorder final : public sync::LoopWaiter {
 public:
  explicit PauseRecorder(ManualClock& clock) : clock_(clock) {}
  void wait_until(const Clock&, std::int64_t deadline, std::stop_token, std::uint64_t) override {
    std::lock_guard l(mutex_);
    waits_.emplace_back(clock_.steady_ms(), deadline);
    clock_.advance_ms(deadline - clock_.steady_ms());
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> waits() const {
    std::lock_guard l(mutex_);
    return waits_;
  }

 private:
  ManualClock& clock_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::int64_t, std::int64_t>> waits_;
};

// The threads of this process.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Their names, to say which one a run left behind.
std::string thread_names() {
  std::string names;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names += name + " ";
  }
  return names;
}

class QuitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    threads_before = thread_count();
    app = std::make_unique<App>(shell, AppOptions{.data_dir = dir.path,
                                                  .worker_threads = 2,
                                                  .protector = protector.get(),
                                                  .quit_pacing = {350ms, 900ms, 2s, &clock, &pauses}});
    ASSERT_TRUE(app->setup());
    // After the start-up, which installs the debug log's own sink.
    log = std::make_unique<zv::testing::LogCapture>();
    ASSERT_TRUE(app->open_main_window());
  }
  void TearDown() override {
    if (app) app->shutdown();
    app.reset();
  }

  // A command answered on another thread while this one plays the main loop.
  Result<Json> call(const std::string& name, Json args) {
    auto f = std::async(std::launch::async, [&] { return app->dispatcher().call(name, args); });
    while (f.wait_for(1ms) != std::future_status::ready) shell.pump();
    shell.pump();
    return f.get();
  }
  // A workspace open in its window with a session cookie in its profile.
  std::string open_workspace() {
    auto made = call("create_workspace", {{"input", {{"name", "W"}, {"homepageUrl", "https://example.test/a"}}}});
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    const std::string id = made ? (*made)["id"].get<std::string>() : "";
    shell.set_profile_cookies(id, {{kSid, true}});
    auto opened = call("open_workspace", {{"id", id}});
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    return id;
  }
  // A second tab of the workspace torn off into a window of its own; its label.
  std::string tear_off(const std::string& ws) {
    EXPECT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", "https://example.test/b"}}));
    auto tabs = call("get_tabs", {{"workspaceId", ws}});
    EXPECT_TRUE(tabs && !tabs->empty());
    const std::string tab = tabs && !tabs->empty() ? tabs->back().value("id", "") : "";
    EXPECT_TRUE(call("tear_out_tab", {{"workspaceId", ws}, {"tabId", tab}}));
    auto view = shell.view(webviews::tab_webview_label(tab));
    return view ? view->window_label() : "";
  }
  fs::path session_marker(const std::string& ws) { return workspaces::profile_paths(dir.path, ws)->session_marker; }
  fs::path snapshot(const std::string& ws) {
    return workspaces::profile_paths(dir.path, ws)->profile_dir / "session_cookies.bin";
  }
  std::vector<std::string> quit_lines() {
    std::vector<std::string> out;
    for (const auto& l : log->lines())
      if (l.starts_with("quit:") || l.starts_with("SESSSNAP") || l.starts_with("hook:")) out.push_back(l);
    return out;
  }

  // The grace as it runs: 350 ms to the windows' close, 900 ms more to the hooks.
  static constexpr std::pair<std::int64_t, std::int64_t> kGrace[] = {{0, 350}, {350, 1250}};
  std::vector<std::pair<std::int64_t, std::int64_t>> grace() const { return {std::begin(kGrace), std::end(kGrace)}; }

  std::size_t threads_before = 0;
  ManualClock clock{0};
  PauseRecorder pauses{clock};
  std::unique_ptr<zv::testing::LogCapture> log;
  platform::HeadlessShell shell;
  zv::testing::TempDir dir{"zv-quit"};
  std::unique_ptr<platform::Protector> protector = platform::make_key_protector(std::string(32, 'q'), "test key");
  std::unique_ptr<App> app;
};

// What the user sees: one click on the main window's close button, and the program ends
// with 0 after saving the session, closing the workspace and torn windows through their own
// clean-up (their profile markers removed) and running the quit hooks, one of which
// overruns and is stopped.
TEST_F(QuitTest, ClosingTheMainWindowEndsTheProgramInOrder) {
  const std::string ws = open_workspace();
  const std::string torn = tear_off(ws);
  ASSERT_TRUE(torn.starts_with("torn_")) << torn;
  ASSERT_TRUE(fs::exists(session_marker(ws)));
  const std::string ws_label = workspaces::workspace_window_label(ws);

  struct Seen {
    bool main = false, workspace = true, torn = true, marker = true, snapshot = false;
    std::int64_t at = -1;
  } seen;
  std::atomic<bool> overran_ended{false};
  auto& hooks = commands::quit_hooks(app->states());
  hooks.add("look", 1s, [&](std::stop_token) {
    log_line("hook: look");
    seen.at = clock.steady_ms();
    // Hooks run off the main thread, whose loop still turns for them.
    (void)app->shell().run_on_main([&] {
      seen.main = shell.find_window("main") != nullptr;
      seen.workspace = shell.find_window(ws_label) != nullptr;
      seen.torn = shell.find_window(torn) != nullptr;
    });
    seen.marker = fs::exists(session_marker(ws));
    seen.snapshot = fs::exists(snapshot(ws));
  });
  hooks.add("slow", 30ms, [&](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock l(m);
    cv.wait_for(l, stop, 60s, [] { return false; });
    overran_ended = true;
  });

  bool held = false;
  const int status = shell.run([&] {
    shell.user_closes("main");
    held = shell.find_window("main") && !shell.window("main")->close_queued();
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(held) << "the main window's first close request was not held";
  EXPECT_TRUE(app->quitting());
  EXPECT_TRUE(seen.main) << "the held main window stays until the end";
  EXPECT_FALSE(seen.workspace) << "the workspace window was still open when the hooks ran";
  EXPECT_FALSE(seen.torn) << "the torn window was still open when the hooks ran";
  EXPECT_FALSE(seen.marker) << "the next start would find an unclean shutdown";
  EXPECT_TRUE(seen.snapshot);
  EXPECT_TRUE(overran_ended.load()) << "the overrunning hook was not joined";
  // The windows' close was posted at 350 ms; the hooks ran at 1250 ms, with them gone.
  EXPECT_EQ(pauses.waits(), grace());
  EXPECT_EQ(seen.at, 1250);

  const auto lines = quit_lines();
  auto at = [&](std::string_view text) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].starts_with(text)) return static_cast<int>(i);
    return -1;
  };
  const int grace = at("quit: grace - snapshotting sessions, then closing workspace windows");
  const int saved = at("SESSSNAP ws=" + ws + ": 1 session cookies");
  const int look = at("hook: look");
  const int cancelled = at("quit: slow ran past its 30 ms - asked to stop");
  const int joined = at("quit: slow stopped ");
  const int exiting = at("quit: grace elapsed - exiting");
  EXPECT_TRUE(grace >= 0 && grace < saved && saved < look && look < cancelled && cancelled < joined &&
              joined < exiting)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(log->count("quit: grace - snapshotting sessions"), 1);

  // The torn window comes back with the workspace at the next open.
  auto db = app->states().get<store::DbState>().lock("test");
  ASSERT_TRUE(db);
  auto rows = (*db)->query_value<std::int64_t>("SELECT count(*) FROM torn_windows WHERE label = ?1", torn);
  ASSERT_TRUE(rows && *rows);
  EXPECT_EQ(**rows, 1);
}

// A second close request during the grace is not held back: the main window goes, the one
// quit goes on and ends the program with 0.
TEST_F(QuitTest, ASecondCloseRequestIsNotHeld) {
  bool first_held = false, second_closes = false;
  const int status = shell.run([&] {
    shell.user_closes("main");
    first_held = !shell.window("main")->close_queued();
    shell.user_closes("main");
    second_closes = shell.window("main")->close_queued();
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(first_held);
  EXPECT_TRUE(second_closes);
  EXPECT_FALSE(shell.find_window("main"));
  EXPECT_EQ(log->count("quit: grace - snapshotting sessions"), 1);
  EXPECT_EQ(log->count("quit: grace elapsed - exiting"), 1);
  // The program is ending: a second start brings no new main window up.
  app->on_second_instance();
  EXPECT_FALSE(shell.find_window("main"));
}

// A server that takes every connection and never answers: the request waits for a reply
// that never comes, until it is cancelled or times out.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(at);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      ADD_FAILURE() << "no silent server: " << std::strerror(errno);
    port_ = ntohs(at.sin_port);
    taker_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int c = ::accept(fd_, nullptr, nullptr);
        std::lock_guard l(mutex_);
        if (c >= 0) held_.push_back(c);
      }
    });
  }
  ~SilentServer() {
    taker_.request_stop();
    taker_.join();
    for (int c : held_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::size_t connections() {
    std::lock_guard l(mutex_);
    return held_.size();
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<int> held_;
  std::jthread taker_;
};

struct DiscardSink final : sync::DownloadSink {
  Result<void> write(std::span<const char>) override { return {}; }
};

// Quitting never waits on the network: with the server silent, the requests the program's
// own workers have in flight (one inside a pull, without a token of its own; one file
// download with one) end when the grace does, each is logged, and the program is gone long
// before any of them would have timed out. The main window left the screen at the click,
// and the next start finds the workspace closed cleanly.
TEST_F(QuitTest, QuittingNeverWaitsOnAServerThatDoesNotAnswer) {
  const std::string ws = open_workspace();
  SilentServer silent;
  sync::set_endpoints({silent.origin(), silent.origin(), silent.origin()});
  auto& work = app->states().get<sync::BackgroundWork>();
  std::atomic<int> cancelled{0};
  work.run([&] {
    auto r = sync::direct({"GET", "/v1/sync/pull?since=0&limit=1000", std::nullopt, std::string("token"), {}});
    if (!r && r.error().message.find("operation was cancelled") != std::string::npos) ++cancelled;
  });
  CancelSource own;
  work.run([&] {
    DiscardSink sink;
    auto r = sync::download({.url = silent.origin() + "/v1/files/f1/content?sig=secret", .cancel = own.token()}, sink);
    if (!r && r.error().kind == sync::TransferFailure::cancelled) ++cancelled;
  });
  const auto waiting_since = std::chrono::steady_clock::now();
  while (silent.connections() < 2 && std::chrono::steady_clock::now() - waiting_since < 30s) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(silent.connections(), 2u) << "both requests wait on the server";

  const auto closed = std::chrono::steady_clock::now();
  bool hidden = false;
  const int status = shell.run([&] {
    shell.user_closes("main");
    hidden = shell.find_window("main") && !shell.window("main")->is_visible();
  });
  app->shutdown();
  app.reset();  // joins the workers
  const auto took = std::chrono::steady_clock::now() - closed;
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(hidden) << "the main window stayed on screen through the grace";
  EXPECT_EQ(cancelled.load(), 2);
  // The requests would have waited 90 s and 60 s for their limits.
  EXPECT_LT(took, 20s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(log->contains("quit: cancelled GET " + silent.origin() + "/v1/sync/pull"))
      << ::testing::PrintToString(log->lines());
  EXPECT_TRUE(log->contains("quit: cancelled GET " + silent.origin() + "/v1/files/f1/content"));
  EXPECT_FALSE(log->contains("sig=secret")) << "no query text in the log";
  EXPECT_EQ(log->count("quit: cancelled"), 2);

  // The next start on the same folder.
  EXPECT_FALSE(fs::exists(session_marker(ws))) << "the next start would find an unclean shutdown";
  platform::HeadlessShell again_shell;
  App again(again_shell, AppOptions{.data_dir = dir.path, .worker_threads = 2, .protector = protector.get()});
  ASSERT_TRUE(again.setup());
  {
    auto db = again.states().get<store::DbState>().lock("test");
    ASSERT_TRUE(db);
    EXPECT_EQ((*db)->query_value<std::string>("PRAGMA integrity_check").value().value_or(""), "ok");
  }
  again.shutdown();
}

// The sync loop stops before the quit hooks run, whatever the hooks do: one that ends in
// time, one that hangs past its bound (asked to stop and joined), or none at all.
enum class Hook { ok, hanging, none };
class QuitHookTest : public QuitTest, public ::testing::WithParamInterface<Hook> {};

TEST_P(QuitHookTest, TheSyncLoopStopsBeforeTheQuitHooks) {
  ASSERT_TRUE(sync::sync_loop_running());
  const Hook which = GetParam();
  std::atomic<bool> loop_running_in_hook{true};
  std::atomic<bool> hanging_ended{false};
  std::atomic<std::int64_t> hook_at{-1};
  auto& hooks = commands::quit_hooks(app->states());
  if (which == Hook::ok)
    hooks.add("upload", 1s, [&](std::stop_token) {
      hook_at = clock.steady_ms();
      loop_running_in_hook = sync::sync_loop_running();
    });
  if (which == Hook::hanging)
    hooks.add("upload", 20ms, [&](std::stop_token stop) {
      hook_at = clock.steady_ms();
      loop_running_in_hook = sync::sync_loop_running();
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock l(m);
      cv.wait_for(l, stop, 60s, [] { return false; });
      hanging_ended = true;
    });
  const int status = shell.run([&] { shell.user_closes("main"); });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(sync::sync_loop_running());
  if (which != Hook::none) {
    EXPECT_FALSE(loop_running_in_hook.load());
  }
  if (which == Hook::hanging) {
    EXPECT_TRUE(hanging_ended.load());
    EXPECT_EQ(log->count("quit: upload ran past its 20 ms - asked to stop"), 1);
  }
  EXPECT_EQ(log->count("quit: grace elapsed - exiting"), 1);
  EXPECT_EQ(pauses.waits(), grace());
  if (which != Hook::none) {
    EXPECT_EQ(hook_at.load(), 1250);
  }
  // Every thread of the run is joined at its end: the loop, the quit thread, the hooks.
  app->shutdown();
  app.reset();
  // A name lookup that a stopped request left running (the loop's first round asks for the
  // reserved .invalid hosts) is ended by libcurl on its own thread a moment later, not joined.
  for (int i = 0; i < 500 && thread_count() != threads_before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(thread_count(), threads_before) << thread_names();
}
INSTANTIATE_TEST_SUITE_P(Hooks, QuitHookTest, ::testing::Values(Hook::ok, Hook::hanging, Hook::none));

// No round begins in the grace: the loop, which ran a round every few tens of milliseconds
// before the close, runs none between the grace's first line and its last (on the real clock:
// 1.25 s, long enough for several more).
TEST_F(QuitTest, NoRoundBeginsInTheGrace) {
  shell.window("main")->destroy();
  app.reset();
  log.reset();
  sync::set_sync_wait(40ms);
  struct Restore {
    ~Restore() {
      sync::set_sync_wait(8000ms);
      sync::reset_endpoints();
    }
  } restore;
  app = std::make_unique<App>(shell, AppOptions{.data_dir = dir.path,
                                                .worker_threads = 2,
                                                .protector = protector.get(),
                                                .quit_pacing = {350ms, 900ms, 2s}});
  ASSERT_TRUE(app->setup());
  // Refused at once: every round fails fast and says so in its pull line (the push of an
  // empty outbox asks nothing).
  sync::set_endpoints({"http://127.0.0.1:1", "http://127.0.0.1:1", "http://127.0.0.1:1"});
  log = std::make_unique<zv::testing::LogCapture>();
  ASSERT_TRUE(app->open_main_window());
  // A session of the program's own database (its account is the empty one).
  {
    auto slot = app->states().get<sync::SyncSession>().slot.lock();
    ASSERT_TRUE(slot);
    **slot = sync::ServerSession{"grace-token", "", ""};
  }
  const auto rounds = [&] { return log->count("sync: pull failed"); };
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (rounds() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_GE(rounds(), 3) << "the loop ran no rounds";

  const int status = shell.run([&] { shell.user_closes("main"); });
  EXPECT_EQ(status, 0);
  const auto lines = log->lines();
  const auto grace = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("quit: grace - snapshotting sessions");
  });
  ASSERT_NE(grace, lines.end());
  const auto in_grace = std::count_if(grace, lines.end(), [](const std::string& l) {
    return l.starts_with("sync: pull failed");
  });
  EXPECT_EQ(in_grace, 0) << ::testing::PrintToString(std::vector<std::string>(grace, lines.end()));
  EXPECT_EQ(log->count("quit: grace elapsed - exiting"), 1);
}

TEST_F(QuitTest, FocusOnTheMainWindowRunsTheFocusHook) {
  int runs = 0;
  sync::sync_seams(app->states()).main_window_focus = [&](commands::AppHandle&) { ++runs; };
  shell.window("main")->focus_changes(false);
  EXPECT_EQ(runs, 0);
  shell.window("main")->focus_changes(true);
  EXPECT_EQ(runs, 1);
  shell.window("main")->focus_changes(false);
  EXPECT_EQ(runs, 1);
}

// A signal takes the same road as the close button; a second one ends the process at once.
TEST_F(QuitTest, ASignalQuitsAsTheMainWindowDoesAndASecondAtOnce) {
  int status = -1;
  std::vector<int> at_once;
  // A new application with its own way of ending at once, on a desktop without the old one's window.
  shell.window("main")->destroy();
  app.reset();
  log.reset();
  AppOptions options{.data_dir = dir.path, .worker_threads = 2, .protector = protector.get(), .quit_pacing = {1ms, 1ms, 2s}};
  options.exit_at_once = [&](int signal) { at_once.push_back(signal); };
  app = std::make_unique<App>(shell, options);
  ASSERT_TRUE(app->setup());
  log = std::make_unique<zv::testing::LogCapture>();
  ASSERT_TRUE(app->open_main_window());
  status = shell.run([&] {
    app->on_quit_signal(15);
    EXPECT_TRUE(app->quitting());
    EXPECT_TRUE(at_once.empty());
    app->on_quit_signal(2);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(at_once, std::vector<int>{2});
  EXPECT_EQ(log->count("quit: grace - snapshotting sessions"), 1);
  EXPECT_EQ(log->count("quit: grace elapsed - exiting"), 1);
}

TEST_F(QuitTest, ClosingAWorkspaceWindowNeverQuits) {
  const std::string ws = open_workspace();
  shell.user_closes(workspaces::workspace_window_label(ws));
  shell.pump();
  EXPECT_FALSE(shell.find_window(workspaces::workspace_window_label(ws)));
  EXPECT_TRUE(shell.find_window("main"));
  EXPECT_FALSE(app->quitting());
  EXPECT_FALSE(log->contains("quit:"));
  EXPECT_FALSE(fs::exists(session_marker(ws)));
}

// A second start always brings a window forward: the main window, opened again when it
// was lost, but none while the program quits.
TEST_F(QuitTest, ASecondStartBringsTheMainWindowForward) {
  auto main = shell.window("main");
  main->minimize();
  app->on_second_instance();
  EXPECT_FALSE(main->is_minimized());
  EXPECT_TRUE(main->focused());

  main->destroy();
  ASSERT_FALSE(shell.find_window("main"));
  app->on_second_instance();
  ASSERT_TRUE(shell.find_window("main")) << "a second start found no window to show";
  EXPECT_TRUE(shell.view("main"));
}

using ProfileReleaseTest = QuitTest;

// The torn window outlives the workspace window for a moment: the profile goes with the
// last of them, after the snapshot its session cookie is in, and comes back with it.
TEST_F(ProfileReleaseTest, TheProfileGoesWithTheLastWindowOfItsWorkspace) {
  const std::string ws = open_workspace();
  const std::string torn = tear_off(ws);
  ASSERT_TRUE(torn.starts_with("torn_"));
  const std::string ws_label = workspaces::workspace_window_label(ws);

  shell.user_closes(ws_label);
  while (shell.find_window(ws_label)) ASSERT_TRUE(shell.pump_one());
  EXPECT_TRUE(shell.find_window(torn));
  EXPECT_TRUE(shell.released_profiles().empty()) << "released while the torn window is open";
  shell.pump();
  EXPECT_FALSE(shell.find_window(torn));
  EXPECT_EQ(shell.released_profiles(), std::vector<std::string>{ws});
  EXPECT_TRUE(log->contains("engine: profile of ws=" + ws + " released"));
  EXPECT_TRUE(fs::exists(snapshot(ws)));
  EXPECT_TRUE(shell.profile_cookies(ws).empty()) << "the engine keeps no session cookie of a released profile";

  // The next open builds the profile again with the saved cookie.
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  ASSERT_EQ(shell.profile_cookies(ws).size(), 1u);
  EXPECT_EQ(shell.profile_cookies(ws)[0].cookie, kSid);
  EXPECT_EQ(shell.released_profiles().size(), 1u);
}

TEST_F(ProfileReleaseTest, ARunningDownloadKeepsTheProfileUntilItEnds) {
  const fs::path folder = dir.path / "downloads";
  fs::create_directories(folder);
  {
    auto db = app->states().get<store::DbState>().lock("test");
    ASSERT_TRUE(db);
    ASSERT_TRUE(store::write_setting(**db, "download_dir", folder.string()));
  }
  const std::string ws = open_workspace();
  auto tabs = call("get_tabs", {{"workspaceId", ws}});
  ASSERT_TRUE(tabs && tabs->size() == 1u);
  auto page = shell.tab_view(webviews::tab_webview_label((*tabs)[0].value("id", "")));
  ASSERT_TRUE(page);
  auto download = page->page_downloads("https://example.test/big.zip", "big.zip", 2048);
  ASSERT_FALSE(download->destination().empty());

  shell.user_closes(workspaces::workspace_window_label(ws));
  shell.pump();
  EXPECT_FALSE(shell.find_window(workspaces::workspace_window_label(ws)));
  EXPECT_TRUE(shell.released_profiles().empty()) << "released under a running download";
  download->receive(2048);
  download->finish();
  shell.pump();
  EXPECT_EQ(shell.released_profiles(), std::vector<std::string>{ws});
  EXPECT_EQ(zv::testing::read_file(download->destination()).size(), 2048u);
}

// A shutdown in the middle of the grace (a signal, the end of a test) cuts the waits short
// and joins the quit thread; nothing is left running.
TEST(QuitPathTest, AShutdownDuringTheGraceJoinsTheQuitThread) {
  platform::HeadlessShell shell;
  zv::testing::TempDir dir{"zv-quit-cut"};
  auto app = std::make_unique<App>(shell, AppOptions{.data_dir = dir.path, .worker_threads = 1,
                                                     .quit_pacing = {60s, 60s, 2s}});
  ASSERT_TRUE(app->setup());
  ASSERT_TRUE(app->open_main_window());
  shell.user_closes("main");
  EXPECT_TRUE(app->quitting());
  const auto start = std::chrono::steady_clock::now();
  app->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
}  // namespace zv::app
