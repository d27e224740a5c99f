// The three update commands through the dispatcher, against the update host stand-in,
// with an installed copy in a temp folder and a restarter that records.
#include <gtest/gtest.h>

#include <future>

#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "updater/check_thread.h"
#include "updater/commands.h"
#include "updater/install.h"
#include "sync/test_server.h"
#include "updater/host_fixture.h"
#include "workspaces/profile_markers.h"

namespace zv::updater {
namespace {

namespace fs = std::filesystem;
using testing::picture;
using zv::testing::read_file;

constexpr const char* kNoUpdate = "No update available any more - it may already be installed.";

// Sets up an app whose overrides point the updater at the test host and a temp install folder,
// then calls the commands by name as the program would. Tests steer the next command by changing
// the live overrides, the host's faults or refuse_restart, and read the outcome from the folder,
// the events, the log and the recorded restarts.
class UpdateCommandsTest : public testing::UpdateHostTest {
 protected:
  void SetUp() override {
    UpdateHostTest::SetUp();
    app.states().emplace<UpdaterOverrides>(overrides());
    app.states().emplace<UpdateRestarter>().restart = [this](const fs::path& exe, const std::vector<std::string>& argv) -> Result<void> {
      // The restarter runs inside an asynchronous command while the test body may read the list,
      // so both sides take this mutex.
      std::lock_guard l(restarts_mutex);
      restarts.emplace_back(exe, argv);
      // The call is recorded before it is refused, so restarts also holds attempts that failed.
      if (refuse_restart) return fail("no restart here");
      return {};
    };
    register_updater_module(dispatcher, app.states());
    // One armed workspace profile, as a running program has.
    marker = home.path / "session.open";
    zv::testing::write_file(marker, "open");
    auto armed = workspaces::armed_profiles(app.states()).entries.lock();
    (*armed)->push_back({"ws-1", marker});
  }
  void TearDown() override {
    // The dispatcher stops first, before the base fixture takes down what running commands still
    // use.
    dispatcher.shutdown();
    UpdateHostTest::TearDown();
  }

  // Changes made through this reference reach the next command, because the updater's settings are
  // built anew for each check and install.
  UpdaterOverrides& live_overrides() { return app.states().get<UpdaterOverrides>(); }
  Result<Json> call(const char* name) { return dispatcher.call(name); }
  // Returns all progress events since the test began; nothing resets them between calls, so a test
  // with several installs must skip the earlier ones itself.
  std::vector<Json> progress() { return app.events(kUpdateProgressEvent); }
  // Needs both halves: the marker on disk and exactly one listed profile. Arming the same profile
  // twice would give a size of 2 and fail here.
  bool sentinels_armed() {
    auto armed = workspaces::armed_profiles(app.states()).entries.lock();
    return fs::exists(marker) && (*armed)->size() == 1;
  }
  // What every refused install leaves: the folder as it was, no staging, the sentinel armed,
  // no restart.
  void expect_untouched(const testing::TreePicture& before) {
    EXPECT_EQ(picture(install()), before);
    EXPECT_EQ(staging_count(), 0u);
    EXPECT_TRUE(sentinels_armed());
    std::lock_guard l(restarts_mutex);
    EXPECT_TRUE(restarts.empty());
  }

  // The base class is constructed before these members, so home is ready here. The dispatcher
  // keeps a pointer to app and is declared after it, so it is also destroyed first.
  commands::testing::TestApp app{home.path / "data"};
  commands::Dispatcher dispatcher{2, &app};
  fs::path marker;
  std::mutex restarts_mutex;
  std::vector<std::pair<fs::path, std::vector<std::string>>> restarts;
  bool refuse_restart = false;
};

// One slot is followed through finds, empty checks and a failure: it changes only when a check
// finds something, so a later null from updater_check_now doesn't mean a null status.
TEST_F(UpdateCommandsTest, StatusAndCheckNowFollowTheManifest) {
  zv::testing::LogCapture log;
  EXPECT_EQ(call("updater_status"), Json(nullptr));
  EXPECT_EQ(call("updater_check_now"), Json(nullptr));  // nothing published: 204

  // A listener that asks for the status when the event arrives finds the update stored.
  std::vector<Json> seen_by_listener;
  // Calls updater_status directly from inside the event. Had the slot been filled after the event,
  // this would record null instead of the update.
  app.shell_.set_event_observer([&](const platform::RecordedEvent& e) {
    if (e.name == kUpdateAvailableEvent) seen_by_listener.push_back(*updater_status(app.states().get<PendingUpdate>()));
  });
  publish({{"version", "2.1.5"}, {"notes", "Faster\nSafer"}});
  const Json found = {{"version", "2.1.5"}, {"notes", "Faster\nSafer"}};
  EXPECT_EQ(call("updater_check_now"), found);
  EXPECT_EQ(call("updater_status"), found);
  EXPECT_EQ(app.wait_events(kUpdateAvailableEvent, 1), std::vector<Json>{found});
  EXPECT_EQ(seen_by_listener, std::vector<Json>{found});
  // The whole log is compared, so the first check, which found nothing, is also shown to have
  // written no line.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"updater: 2.1.5 available (running 2.1.4)"});

  // Withdrawn: the check finds nothing, the status keeps what was found.
  control("DELETE", "/control/updates");
  // check_and_announce returns false before it touches the slot, which is why the two answers
  // differ here.
  EXPECT_EQ(call("updater_check_now"), Json(nullptr));
  EXPECT_EQ(call("updater_status"), found);
  // An equal version is no update either.
  publish({{"version", "2.1.4"}});
  EXPECT_EQ(call("updater_check_now"), Json(nullptr));
  EXPECT_EQ(call("updater_status"), found);

  // A newer one replaces it; no notes give "".
  publish({{"version", "2.1.6"}, {"versionKey", "name"}, {"layout", "top"}});
  const Json newer = {{"version", "2.1.6"}, {"notes", ""}};
  EXPECT_EQ(call("updater_check_now"), newer);
  EXPECT_EQ(call("updater_status"), newer);

  // Unreachable: the error unchanged, the status kept, nothing logged.
  live_overrides().origin = "http://127.0.0.1:" + std::to_string(sync::testing::unused_port());
  auto unreachable = call("updater_check_now");
  ASSERT_FALSE(unreachable);
  // Only the start is compared, since the text goes on with an address whose port differs from run
  // to run.
  EXPECT_TRUE(unreachable.error().message.starts_with("error sending request for url (")) << unreachable.error().message;
  EXPECT_EQ(call("updater_status"), newer);
  // The two lines are those for 2.1.5 and 2.1.6; the failed check added none.
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(app.wait_events(kUpdateAvailableEvent, 2).size(), 2u);
}

// "Update ready" is offered only for a package that would install: one its signature
// refuses, or that cannot be fetched, is announced nowhere and stored nowhere.
TEST_F(UpdateCommandsTest, AnUpdateIsOfferedOnlyOnceItsPackageVerifies) {
  // The errors carry no "couldn't be installed" prefix, because a check hands on the verification
  // error as it is; apply_update is what adds the prefix.
  struct Case {
    std::string what;
    Json published;
    std::string error;
    // Marks the case whose release is sound but whose download the host answers with 404.
    bool package_fails = false;
  } cases[] = {
      {"tampered", {{"version", "2.1.5"}, {"tamper", true}}, "the package's signature doesn't match"},
      {"signed for an older version", {{"version", "2.1.5"}, {"signedVersion", "2.1.3"}},
       "the package is signed for version 2.1.3, not 2.1.5"},
      {"unreadable signature", {{"version", "2.1.5"}, {"signature", "%%%"}}, "the package's signature can't be read"},
      {"package missing", {{"version", "2.1.5"}}, "`Download request failed with status: 404 Not Found`", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Faults and host state are cleared before each round, so a refusal can only come from what
    // this round publishes.
    control("DELETE", "/control/faults");
    control("POST", "/control/reset");
    publish(c.published);
    if (c.package_fails) control("POST", "/control/faults", {{"route", "GET /packages/{name}"}, {"status", 404}});
    zv::testing::LogCapture log;
    auto r = call("updater_check_now");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    // Shows that the package itself was asked for, so the refusal didn't come from the manifest
    // alone.
    EXPECT_GT(requests_to("GET /packages/{name}"), 0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(call("updater_status"), Json(nullptr));
    // Events add up over the test, so this also covers the rounds before.
    EXPECT_TRUE(app.events(kUpdateAvailableEvent).empty());
  }
  // The background check says why it offered nothing, and tries again later.
  {
    // The release published by the last round is still there; only its package is answered with an
    // error.
    control("POST", "/control/faults", {{"route", "GET /packages/{name}"}, {"status", 404}});
    zv::testing::LogCapture log;
    ManualClock clock;
    // Stands in for real waiting. The first wait returns with the clock at its deadline, so one
    // check runs; the second asks for a stop, which ends the task after that single check.
    class Once final : public sync::LoopWaiter {
     public:
      explicit Once(ManualClock& c) : clock(c) {}
      void wait_until(const Clock&, std::int64_t deadline, std::stop_token stop, std::uint64_t) override {
        if (++waits == 2) stopper.request_stop();
        // Moves the clock by just the time left: with a deadline of 10000 and a clock at 4000 it
        // advances 6000, so the loop finds its deadline reached.
        clock.advance_ms(deadline - clock.steady_ms());
        (void)stop;
      }
      ManualClock& clock;
      int waits = 0;
      std::stop_source stopper;
    } waiter(clock);
    // Runs on the test's own thread and returns once the loop sees the stop that the waiter
    // requested through its own source.
    update_check_task(app, waiter.stopper.get_token(), CheckDeps{.clock = &clock, .waiter = &waiter});
    // Exactly one line, so the failure was logged once and the second wait ended the loop before
    // another check.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"updater: check failed - `Download request failed with status: 404 Not Found`"});
    EXPECT_TRUE(app.events(kUpdateAvailableEvent).empty());
  }
  // The same release with a sound package is offered.
  control("DELETE", "/control/faults");
  publish({{"version", "2.1.5"}});
  // The earlier refusals left nothing behind that would hold back a good package of the same
  // version.
  EXPECT_EQ(call("updater_check_now"), (Json{{"version", "2.1.5"}, {"notes", ""}}));
  EXPECT_EQ(app.wait_events(kUpdateAvailableEvent, 1).size(), 1u);
}

// With the slot poisoned, check_and_announce skips the store but still logs and emits.
// updater_check_now then reads the slot back and returns the lock's error, although the check
// itself found an update.
TEST_F(UpdateCommandsTest, APoisonedSlotIsReportedButTheAnnouncementStillGoesOut) {
  publish({{"version", "2.1.5"}});
  {
    // The inner scope gives the lock back before the commands below try to take it.
    auto slot = app.states().get<PendingUpdate>().slot.lock();
    slot->poison();
  }
  zv::testing::LogCapture log;
  auto status = call("updater_status");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "poisoned lock: another task failed inside");
  auto check = call("updater_check_now");
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().message, "poisoned lock: another task failed inside");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"updater: 2.1.5 available (running 2.1.4)"});
  EXPECT_EQ(app.wait_events(kUpdateAvailableEvent, 1).size(), 1u);
}

TEST_F(UpdateCommandsTest, AnInstallDownloadsVerifiesSwapsAndRestarts) {
  // The padding makes the package large enough to arrive in several pieces, which the progress
  // checks below rely on.
  publish({{"version", "2.1.5"}, {"notes", "n"}, {"padBytes", 700'000}});
  ASSERT_EQ(call("updater_check_now"), (Json{{"version", "2.1.5"}, {"notes", "n"}}));
  auto r = call("apply_update");
  ASSERT_TRUE(r) << r.error().message;
  // A success without a value comes through the dispatcher as null. The command returns at all
  // because this restarter only records the call.
  EXPECT_EQ(*r, Json(nullptr));

  EXPECT_EQ(Json::parse(read_file(install() / "install.json"))["version"], "2.1.5");
  EXPECT_EQ(read_file(install() / "zorvane"), "#!/bin/sh\necho zorvane 2.1.5\n");
  EXPECT_EQ(fs::status(install() / "zorvane").permissions(), fs::perms(0755));
  EXPECT_FALSE(fs::exists(install() / "share"));
  EXPECT_EQ(staging_count(), 0u);
  {
    std::lock_guard l(restarts_mutex);
    // Exactly one restart, aimed at the executable inside the swapped install folder.
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0].first, install() / "zorvane");
  }
  // The sentinels went right before the swap, for the known-clean exit.
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(workspaces::armed_profiles(app.states()).entries.get()->empty());

  const auto events = progress();
  ASSERT_GE(events.size(), 3u);
  // Starting from 0 with a strict comparison means that the first event must already report some
  // bytes, and that no count is repeated or falls.
  std::uint64_t last = 0;
  for (const auto& e : events) {
    // The two fields are downloaded and total; a third would be a change to what listeners
    // receive.
    EXPECT_EQ(e.size(), 2u);
    EXPECT_GT(e["downloaded"].get<std::uint64_t>(), last);
    last = e["downloaded"].get<std::uint64_t>();
  }
  EXPECT_EQ(events.back()["downloaded"], events.back()["total"]);
  // The slot is neither read nor cleared by an install.
  EXPECT_EQ(call("updater_status"), (Json{{"version", "2.1.5"}, {"notes", "n"}}));
}

TEST_F(UpdateCommandsTest, WithoutContentLengthTheTotalIsNull) {
  const auto published = publish({{"version", "2.1.5"}, {"contentLength", "none"}, {"padBytes", 300'000}});
  // No check has run before this, so the slot is empty: an install does its own check and doesn't
  // depend on an earlier announcement.
  auto r = call("apply_update");
  ASSERT_TRUE(r) << r.error().message;
  const auto events = progress();
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) EXPECT_TRUE(e["total"].is_null());
  // The final count still matches the package's real size, even though the host never announced
  // it.
  EXPECT_EQ(events.back()["downloaded"], published["size"]);
}

TEST_F(UpdateCommandsTest, RefusedInstallsLeaveEverythingAsItWas) {
  // Taken once for all cases, since each must leave the folder just as it found it; a leftover
  // from one would also show up in the next.
  const auto before = picture(install());
  const std::string prefix = "The update couldn't be installed: ";
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string error;
    // Whether the host should see a request for the package. It is false where the refusal comes
    // before the download.
    bool fetches_package;
    // True where install_update itself failed. Errors from the check before it are returned
    // without a log line and without the prefix.
    bool logged;
  } cases[] = {
      {"withdrawn", [&] { control("DELETE", "/control/updates"); }, kNoUpdate, false, false},
      {"signed downgrade offered", [&] { publish({{"version", "2.1.3"}}); }, kNoUpdate, false, false},
      {"404", [&] {
         publish({{"version", "2.1.5"}});
         control("POST", "/control/faults", {{"route", "GET /packages/{name}"}, {"status", 404}});
       },
       prefix + "`Download request failed with status: 404 Not Found`", true, true},
      {"500", [&] {
         publish({{"version", "2.1.5"}});
         control("POST", "/control/faults", {{"route", "GET /packages/{name}"}, {"status", 500}});
       },
       prefix + "`Download request failed with status: 500 Internal Server Error`", true, true},
      {"tampered", [&] { publish({{"version", "2.1.5"}, {"tamper", true}, {"padBytes", 300'000}}); },
       prefix + "the package's signature doesn't match", true, true},
      {"signed for an older version", [&] { publish({{"version", "2.1.5"}, {"signedVersion", "2.1.3"}}); },
       prefix + "the package is signed for version 2.1.3, not 2.1.5", true, true},
      {"not Base64 signature", [&] { publish({{"version", "2.1.5"}, {"signature", "%%%"}}); },
       prefix + "the package's signature can't be read", true, true},
      {"over the cap by Content-Length", [&] {
         // The cap is 1 << 20 = 1048576 bytes, so padding of 1200000 exceeds it, and the announced
         // length alone shows that.
         live_overrides().package_cap = 1u << 20;
         publish({{"version", "2.1.5"}, {"padBytes", 1'200'000}});
       },
       prefix + "the package is larger than 1 MiB", true, true},
      {"over the cap while reading", [&] {
         // The same sizes, but with no length announced, so the excess shows only once the bytes
         // are counted as they come in.
         live_overrides().package_cap = 1u << 20;
         publish({{"version", "2.1.5"}, {"padBytes", 1'200'000}, {"contentLength", "none"}});
       },
       prefix + "the package is larger than 1 MiB", true, true},
      {"plain http package", [&] { publish({{"version", "2.1.5"}, {"url", "http://example.invalid/p.zip"}}); },
       "the update manifest's package address isn't https", false, false},
      {"no marker", [&] {
         // Moved out of the install folder, not deleted, so the loop can put it back after the
         // call. The refusal comes before any download.
         publish({{"version", "2.1.5"}});
         fs::rename(install() / "install.json", home.path / "marker.json");
       },
       prefix +
           "this copy of Zorvane wasn't installed from a Zorvane package, so it can't replace itself - download the "
           "latest version from the Zorvane team",
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    control("DELETE", "/control/faults");
    // The reset also brings the host's request counts back to zero; without it the cases that
    // expect no package request would see those of earlier rounds.
    control("POST", "/control/reset");
    // Lifts the 1 MiB limit of the two cap cases, so it can't decide the rounds after them.
    live_overrides().package_cap.reset();
    const auto progress_before = progress().size();
    c.arrange();
    // Capturing starts after arrange, so the log holds just what apply_update writes.
    zv::testing::LogCapture log;
    auto r = call("apply_update");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    if (c.logged) {
      // The log line carries the bare error while the command's result has the prefix, so the
      // prefix is cut off before comparing.
      EXPECT_EQ(log.lines(), std::vector<std::string>{"updater: install failed - " + c.error.substr(prefix.size())});
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_EQ(requests_to("GET /packages/{name}") > 0, c.fetches_package);
    // The marker goes back before the folder is compared; its absence was the case's own doing and
    // would otherwise count as a change.
    if (fs::exists(home.path / "marker.json")) fs::rename(home.path / "marker.json", install() / "install.json");
    expect_untouched(before);
    if (c.what == "tampered") {
      // Downloaded in full, every chunk reported, then refused.
      auto events = progress();
      // Drops the events of earlier rounds: if 7 existed before this call, the first 7 are erased
      // and the rest belong to it.
      events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(progress_before));
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back()["downloaded"], events.back()["total"]);
    }
  }
}

TEST_F(UpdateCommandsTest, ACutDownloadEndsEarlyWithItsCounts) {
  const auto before = picture(install());
  const auto published = publish({{"version", "2.1.5"}, {"padBytes", 400'000}});
  const auto size = published["size"].get<std::uint64_t>();
  // The connection is cut after half the package, rounded down: 400601 bytes would give "200300 of
  // 400601".
  control("POST", "/control/faults", {{"route", "GET /packages/{name}"}, {"cut", true}});
  auto r = call("apply_update");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            fmt::format("The update couldn't be installed: the download ended early ({} of {} bytes)", size / 2, size));
  expect_untouched(before);

  // A Content-Length that promises more than comes.
  const auto shorter = publish({{"version", "2.1.5"}, {"contentLength", "short"}})["size"].get<std::uint64_t>();
  // Here the whole body arrives, but the announced length is 4096 bytes higher. The count is held
  // against that length, so the download still ends early.
  auto cut = call("apply_update");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, fmt::format("The update couldn't be installed: the download ended early ({} of {} bytes)",
                                             shorter, shorter + 4096));
  expect_untouched(before);
}

TEST_F(UpdateCommandsTest, OneInstallAtATime) {
  // A slow package keeps the first install busy while the second call arrives.
  publish({{"version", "2.1.5"}, {"padBytes", 600'000}, {"rateBytesPerSecond", 1'500'000}});
  // call waits for the command's result, so the first install needs a thread of its own. At
  // 1500000 bytes a second, 600000 bytes of padding last about 0.4 s, which is the time the second
  // call has.
  auto first = std::async(std::launch::async, [&] { return call("apply_update"); });
  while (progress().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The first progress event has been seen, and the gate is taken before any download, so this
  // call is sure to find it busy.
  auto second = call("apply_update");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "An update is already being installed.");
  // The gate is released as apply_update returns, so once this result is here the next call can't
  // be refused as busy.
  auto done = first.get();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(Json::parse(read_file(install() / "install.json"))["version"], "2.1.5");
  // Once it is over, a new call runs (and finds nothing newer than what it sees offered).
  control("DELETE", "/control/updates");
  // The running version is still 2.1.4, because it comes from the program and not from
  // install.json. The release had to be withdrawn, or it would be installed again.
  EXPECT_EQ(call("apply_update").error().message, kNoUpdate);
}

TEST_F(UpdateCommandsTest, ARestartThatFailsKeepsTheInstallAndSaysSo) {
  // The refusal comes after the swap, so the new version stays on disk while the old program runs
  // on.
  refuse_restart = true;
  publish({{"version", "2.1.5"}});
  zv::testing::LogCapture log;
  auto r = call("apply_update");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Zorvane 2.1.5 is installed - close and reopen Zorvane to finish.");
  EXPECT_EQ(Json::parse(read_file(install() / "install.json"))["version"], "2.1.5");
  EXPECT_EQ(staging_count(), 0u);
  // The program keeps running, so its sentinels are armed again.
  EXPECT_TRUE(sentinels_armed());
  // The marker was removed for the swap, so this text is what disarm read earlier and rearm wrote
  // back.
  EXPECT_EQ(read_file(marker), "open");
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "updater: restart failed - no restart here"), lines.end());
}

// Quitting while the background check waits on a stalled update host ends the check at
// once: the thread's stop reaches the manifest request, which has no token of its own.
TEST_F(UpdateCommandsTest, AQuitDuringTheBackgroundCheckEndsItsRequest) {
  publish({{"version", "2.1.5"}});
  // Raised to 120 s so that the idle limit can't be what ends the request within the time measured
  // below.
  live_overrides().idle = std::chrono::milliseconds(120'000);
  control("POST", "/control/faults", {{"route", "GET /latest.json"}, {"delayMs", 6'000}});
  // The first check comes at once: the wait only moves the manual clock.
  class Jump final : public sync::LoopWaiter {
   public:
    explicit Jump(ManualClock& c) : clock(c) {}
    void wait_until(const Clock&, std::int64_t deadline, std::stop_token, std::uint64_t) override {
      clock.advance_ms(deadline - clock.steady_ms());
    }
    ManualClock& clock;
  };
  ManualClock clock;
  Jump waiter(clock);
  // Set on the task's thread after update_check_task returns, and read here, hence atomic.
  std::atomic<bool> ended{false};
  std::jthread task([&](std::stop_token stop) {
    update_check_task(app, stop, CheckDeps{.clock = &clock, .waiter = &waiter});
    ended = true;
  });
  while (requests_to("GET /latest.json") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The clock starts only when the host has received the request, so the stop below arrives while
  // the answer is still held back.
  const auto asked = std::chrono::steady_clock::now();
  task.request_stop();
  task.join();
  EXPECT_TRUE(ended.load());
  // Well before the host's answer (6 s), let alone the idle limit (120 s); the stand-in
  // still holds its delayed answer until then, which the fixture's end waits for.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
  // Although 2.1.5 was published, the interrupted check stored and announced nothing.
  EXPECT_EQ(call("updater_status"), Json(nullptr));
  EXPECT_TRUE(app.events(kUpdateAvailableEvent).empty());
}

TEST_F(UpdateCommandsTest, TheStartSweepNeedsOnlyTheFolder) {
  // Named with a trailing separator, and beside an origin the updater refuses: the folder
  // alone decides what the sweep at start removes.
  live_overrides().install_dir = install() / "";
  live_overrides().origin = "ftp://updates.example";
  // Confirms that no settings can be built with this origin. The address passed here is ignored
  // because the override takes its place.
  ASSERT_FALSE(build_updater_for("https://updates.invalid", &live_overrides()));
  // A leftover is named after the install folder: a dot, "zorvane-app", then ".update-" and a
  // suffix. It lies beside that folder, not inside it.
  fs::create_directories(home.path / ".zorvane-app.update-1111" / "tree");
  fs::create_directories(home.path / ".other.update-2222");
  sweep_staging_at_start(app);
  EXPECT_EQ(staging_count(), 0u);
  // Belongs to a folder with another name, so the sweep must leave it alone.
  EXPECT_TRUE(fs::exists(home.path / ".other.update-2222"));
  EXPECT_TRUE(fs::exists(install() / "zorvane"));
}

}  // namespace
}  // namespace zv::updater
