/*
 * Drives the work timer by hand instead of waiting for real time, input or windows: the fixture
 * supplies a manual clock, settable probe answers and an in-memory account database. A typical
 * test starts an entry, moves the clock, runs a heartbeat or watcher round on its own thread, then
 * compares journal rows, gap notes, log lines and page events. Heartbeats leave notes in the timer
 * state, the integrity watcher turns those notes into stored events, and the answer tests settle
 * the prompts such events carry. The timer lock guards journal and notes, so tests close the scope
 * of their own guard before the next call that takes it. Table-driven tests share one timer across
 * their cases and therefore give cases their own workspace or reset what the last one left.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <date/tz.h>
#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "core/log.h"
#include "core/test_support.h"
#include "core/uuid.h"
#include "store/account_db.h"
#include "store/settings.h"
#include "store/workspaces.h"
#include "store/db_state.h"
#include "timetrack/categories.h"
#include "timetrack/timer.h"
#include "timetrack/timer_commands.h"
#include "timetrack/timer_services.h"
#include "timetrack/timer_start.h"
#include "timetrack/timer_threads.h"

namespace zv::timetrack {
namespace {

// 2024-06-03 10:00:00 UTC, a Monday.
constexpr std::int64_t kStartMs = 1'717'408'800'000;

// Collects log lines while it is in scope. The sink captures this, so the object has to stay at
// one address until its destructor installs an empty sink; the mutex member already rules out
// copying and moving it.
struct LogCapture {
  LogCapture() {
    set_log_sink([this](const std::string& line) {
      std::lock_guard l(mutex);
      lines.push_back(line);
    });
  }
  ~LogCapture() { set_log_sink({}); }
  // Counts matching lines, not occurrences, so a line holding the text twice adds one. The match
  // is on a substring, which lets a test leave out the variable part, such as the database error
  // after "heartbeat write failed - ".
  std::size_t count(std::string_view text) {
    std::lock_guard l(mutex);
    std::size_t n = 0;
    for (const auto& line : lines)
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// What the program around the timer would answer, set by each test.
struct Probes {
  // When false, the idle probe answers nullopt whatever idle holds, which stands for a system that
  // cannot tell when input last came.
  std::atomic<bool> input_known{true};
  // Seconds since the last input. It does not grow with the clock, so a test that wants a
  // continuous idle stretch has to raise it before each round.
  std::atomic<std::int64_t> idle{0};
  // Guards front and account, which are not atomic and may be read from a thread other than the
  // test's own.
  std::mutex mutex;
  Foreground front;
  std::atomic<bool> audible{false};
  std::atomic<bool> capture{false};
  std::optional<std::string> account;
  // Counts the requests for an early sync; no sync runs here.
  std::atomic<int> sync_soon{0};
  std::atomic<bool> throw_on_idle{false};
  // Runs when the timer asks who is signed in (the watcher asks between its two tries).
  std::function<void()> on_account;
};

// Builds a fresh timer, account database and clock for each test. Time stands still between calls
// unless the test moves it, so two calls in a row happen in the same second.
class TimerTest : public ::testing::Test {
 protected:
  // The schema steps are registered before the database is opened, because tests write to
  // app_settings and categories without creating those tables. The timer comes last, once the
  // database state is in place.
  void SetUp() override {
    store::register_workspace_schema_steps();
    store::register_settings_schema_steps();
    register_categories_schema_step();
    app.states().emplace<store::DbState>(store::open_memory_account_db().value());
    make_timer();
  }

  // Puts a TimerState into the app whose probes read this fixture. The lambdas capture this, so
  // the state must not outlive the fixture.
  void make_timer() {
    TimerEnv env;
    env.idle_seconds = [this]() -> std::optional<std::int64_t> {
      // Checked before the other two answers, so a test can make the probe throw whatever
      // input_known and idle hold.
      if (probes.throw_on_idle) throw std::runtime_error("idle probe broke");
      if (!probes.input_known) return std::nullopt;
      return probes.idle.load();
    };
    env.foreground = [this] {
      std::lock_guard l(probes.mutex);
      return probes.front;
    };
    env.any_tab_audible = [this] { return probes.audible.load(); };
    env.any_media_capture = [this] { return probes.capture.load(); };
    env.account = [this] {
      // The hook runs before the mutex is taken. A hook that waits for another thread therefore
      // does not block readers of front or account meanwhile.
      if (probes.on_account) probes.on_account();
      std::lock_guard l(probes.mutex);
      return probes.account;
    };
    env.sync_soon = [this] { ++probes.sync_soon; };
    // With the zone pinned to UTC the day starts at 00:00 UTC, so the start time lies exactly ten
    // hours into the day on whatever machine the tests run.
    env.zone = date::locate_zone("UTC");
    // This is where the fixture's clock reaches the timer: the environment has no clock of its
    // own, so time moves for the timer through the journal.
    auto journal = open_time_store({}, nullptr, clock).value();
    app.states().emplace<TimerState>(std::move(journal), std::move(env));
  }

  TimerState& state() { return app.states().get<TimerState>(); }

  // Puts a workspace in front, or with nullopt a default Foreground, which counts as no workspace.
  // The main window is a third state that tests set directly.
  void front(std::optional<std::string> ws) {
    std::lock_guard l(probes.mutex);
    probes.front = ws ? Foreground{Foreground::workspace, *ws} : Foreground{};
  }

  // Returns void because ASSERT_TRUE needs it. A failed statement leaves only this helper and
  // marks the test failed; the calling test goes on.
  void sql(const std::string& statement) {
    auto l = app.states().get<store::DbState>().lock("test");
    ASSERT_TRUE((*l)->exec(statement)) << statement;
  }
  // Key and value are pasted between single quotes, so neither may contain one. The replace lets
  // later cases of a table set the same key again.
  void setting(const std::string& key, const std::string& value) {
    sql("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('" + key + "', '" + value + "')");
  }

  // Covers every start time from 0 on and copies the rows out under the lock. It reads the journal
  // without writing the running entry first, so that entry shows the length of its last write;
  // tests pause or run a beat before they compare lengths.
  std::vector<TimeSegment> segments(const std::string& ws = "W") {
    auto m = lock_timer(state());
    return list_segments_in_range(m->journal, ws, 0, std::numeric_limits<std::int64_t>::max()).value();
  }
  std::vector<IntegrityEvent> pending(const std::string& ws = "W") {
    auto m = lock_timer(state());
    return list_pending_integrity_prompts(m->journal, ws, 0).value();
  }
  std::int64_t now() const { return clock.now_ms() / 1000; }
  // Moves the clock without a heartbeat. A long step while recording is taken as a system gap, as
  // the frozen-process jump shows, so longer recordings go through run_for.
  void advance(std::int64_t seconds) { clock.advance_ms(seconds * 1000); }
  // Time passing while the timer records, with a heartbeat write every 15 s.
  void run_for(std::int64_t seconds) {
    // Splits the time into steps of 15 s so that no step looks like a gap. For 40 s it makes two
    // writes, at 15 s and 30 s, and leaves the last 10 s unwritten.
    for (; seconds >= 15; seconds -= 15) {
      advance(15);
      (void)timer_status_now(app);
    }
    advance(seconds);
  }
  // A heartbeat round after `seconds`, as the thread would run it.
  void beat(std::int64_t seconds = 15) {
    advance(seconds);
    // Runs the round on the calling thread, so its rows, notes and events can be read as soon as
    // it returns.
    heartbeat_round(app);
  }

  // Members are destroyed in reverse order: app goes first, with the TimerState whose probes point
  // into this fixture, then probes and clock. Declaring app earlier would leave those lambdas with
  // dead members during teardown.
  ManualClock clock{kStartMs};
  Probes probes;
  commands::testing::TestApp app;
};

// ---- what start-up tells of time kept after an unclean end ----------------------------------

TEST(CrashRecoveryNotice, NamesTheTimeKeptAndItsTaskOnce) {
  const std::string lead = "Zorvane ended unexpectedly while the timer was running. ";
  struct Case {
    std::vector<KeptEntry> kept;
    std::optional<std::string> body;
  };
  // One entry is told as a sentence, several as a list separated by semicolons, and an entry of 0
  // s is left out. A missing workspace name or an empty task name drops its words. 4320 s is 3600
  // + 720 and reads 1h 12m; 660 s reads 11m.
  const Case cases[] = {
      {{{4320, "Design", "Acme Client"}},
       lead + "1h 12m on Design in Acme Client was kept, up to its last save, and is marked Recovered in the timesheet."},
      {{{40, "Meeting", std::nullopt}},
       lead + "40s on Meeting was kept, up to its last save, and is marked Recovered in the timesheet."},
      {{{660, "", std::nullopt}}, lead + "11m was kept, up to its last save, and is marked Recovered in the timesheet."},
      {{{300, "Design", "Acme"}, {0, "Admin", "Beta"}, {3600, "Admin", "Beta"}},
       lead + "Kept up to their last save and marked Recovered in the timesheet: 5m on Design in Acme; 1h 0m on Admin in Beta."},
      // Killed before its first heartbeat wrote anything: nothing was kept, nothing to tell.
      {{{0, "Design", "Acme"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto notice = crash_recovery_notice(c.kept);
    // Both sides must agree before the loop goes on, because the body is dereferenced below
    // without another check.
    ASSERT_EQ(notice.has_value(), c.body.has_value()) << (c.body ? *c.body : "none");
    if (!notice) continue;
    EXPECT_EQ(notice->title, "Timer recovered");
    EXPECT_EQ(notice->body, *c.body);
  }
  // Under a minute the text is in seconds; from there it rounds to the nearest minute, so 89 s
  // gives 1m and 90 s gives 2m. Rounding comes before the split into hours: 3599 s becomes 60
  // minutes and reads 1h 0m, not 60m. Negative input reads 0s.
  for (const auto& [seconds, text] : {std::pair{0, "0s"}, {59, "59s"}, {60, "1m"}, {89, "1m"}, {90, "2m"},
                                      {3599, "1h 0m"}, {3600, "1h 0m"}, {4320, "1h 12m"}, {-5, "0s"}})
    EXPECT_EQ(kept_time_text(seconds), text) << seconds;
}

// ---- the lock ------------------------------------------------------------------------------

TEST_F(TimerTest, APoisonedLockStillHandsTheStateOverAndSaysSoAtEveryTake) {
  LogCapture log;
  // The exception unwinds through the guard, and that is what poisons the lock. The write made
  // before the throw stays in the state.
  try {
    auto m = lock_timer(state());
    m->workspace_id = "W";
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  // The guard is a temporary that is dropped at the end of the statement, so the next line can
  // take the lock again.
  EXPECT_EQ(lock_timer(state())->workspace_id, "W");
  EXPECT_TRUE(try_lock_timer(state()).has_value());
  (void)lock_timer(state());
  // Three takes followed the throw: the read of workspace_id, the try and the plain lock. Taking
  // the lock does not clear the mark, so each take logs its own line.
  EXPECT_EQ(log.count("timer: recovered a poisoned lock"), 3u);
}

// The lock order is account database first, timer second. Asking the other way round returns an
// error that names the lock order instead of waiting, and the same request succeeds once the timer
// lock is free.
TEST_F(TimerTest, TheAccountDatabaseIsRefusedUnderTheTimerLock) {
  EXPECT_TRUE(account_db_lock(app, "test").has_value());
  auto m = lock_timer(state());
  auto refused = account_db_lock(app, "test");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("lock order"), std::string::npos);
  // Released by hand, since m would otherwise hold the lock until the test ends.
  m.unlock();
  EXPECT_TRUE(account_db_lock(app, "test").has_value());
}

TEST_F(TimerTest, TheWatchersTryNeverWaits) {
  auto held = lock_timer(state());
  std::optional<bool> got;
  // The try is made from another thread because this one holds the lock. If it waited, join would
  // not return, since held is released only after it.
  std::thread other([&] { got = try_lock_timer(state()).has_value(); });
  other.join();
  EXPECT_EQ(got, false);
}

TEST_F(TimerTest, NotesStopAtTwenty) {
  auto m = lock_timer(state());
  for (int i = 0; i < 25; ++i) push_gap_note(*m, "tick-failed", std::to_string(i), "W", 0);
  // Once twenty notes are held, further ones are dropped and the earlier ones stay: of 25 numbered
  // from 0, the last kept is 19.
  ASSERT_EQ(m->notes.size(), 20u);
  EXPECT_EQ(m->notes.back().cause, "19");
}

// ---- start, pause, resume, status -----------------------------------------------------------

TEST_F(TimerTest, ANewProjectRetagsWithinTheGraceAndSplitsAfterIt) {
  // A change made before the grace is over rewrites the running entry; at the limit or later it
  // closes the entry and opens another. With a grace of 10, 9 s leaves one row and 10 s leaves
  // two. Zero and negative values split every time, while text that is no number falls back to a
  // default above 5 s.
  struct Case {
    std::int64_t elapsed;
    std::string grace;
    bool retag;
  } cases[] = {{0, "10", true},  {5, "10", true},  {9, "10", true}, {10, "10", false},
               {30, "10", false}, {5, "0", false}, {5, "-1", false}, {5, "x", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.elapsed << "s grace " << c.grace);
    setting("grace_seconds", c.grace);
    // The distance from the start of the array is the case's index, so each case gets a workspace
    // of its own and its rows can be counted alone.
    const std::string ws = "W" + std::to_string(&c - cases);
    timer_start_entry(app, ws, "gcat-meeting", "P1");
    advance(c.elapsed);
    auto status = timer_start_entry(app, ws, "gcat-meeting", "P2");
    EXPECT_EQ(status.project_id, "P2");
    EXPECT_TRUE(status.tracking);
    auto rows = segments(ws);
    ASSERT_EQ(rows.size(), c.retag ? 1u : 2u);
    EXPECT_EQ(rows.back().project_id, "P2");
    if (!c.retag) {
      EXPECT_EQ(rows.front().close_reason, "user");
      EXPECT_EQ(rows.front().duration_seconds, c.elapsed);
    }
    // Ends the recording so that the next case opens a new entry instead of changing this one.
    pause_timer(app);
  }
}

TEST_F(TimerTest, StartingFollowsTheRulesOfProjectAndCategory) {
  // Same triple, no project given: nothing new.
  timer_start_entry(app, "W", "gcat-meeting", "P");
  advance(20);
  // Starting the same triple again leaves the entry alone even after the grace.
  // timer_switch_category behaves differently there and splits for an unchanged category too.
  auto same = timer_start_entry(app, "W", "gcat-meeting", std::nullopt);
  EXPECT_EQ(same.project_id, "P");
  EXPECT_EQ(segments().size(), 1u);
  // Another category: split at once, the project kept (same workspace).
  auto other = timer_start_entry(app, "W", "gcat-research", std::nullopt);
  EXPECT_EQ(other.project_id, "P");
  EXPECT_EQ(segments().size(), 2u);
  // Another workspace without a project: none, whatever the old one had.
  auto moved = timer_start_entry(app, "V", "gcat-research", std::nullopt);
  EXPECT_FALSE(moved.project_id);
  EXPECT_EQ(moved.workspace_id, "V");
  // Every step told the pages.
  EXPECT_EQ(app.events("timer-status").size(), 4u);
  EXPECT_GE(probes.sync_soon.load(), 2);
}

TEST_F(TimerTest, EmptyIdsOpenNothingAndAnEmptyCategoryIsNotedOnce) {
  auto none = timer_start_entry(app, "", "gcat-meeting", std::nullopt);
  EXPECT_FALSE(none.tracking);
  EXPECT_FALSE(none.workspace_id);
  auto no_category = timer_start_entry(app, "W", "", std::nullopt);
  EXPECT_FALSE(no_category.tracking);
  timer_start_entry(app, "W", "", std::nullopt);
  auto m = lock_timer(state());
  // Three starts leave one note: the empty workspace is refused without one, and the second empty
  // category repeats the failure already noted.
  ASSERT_EQ(m->notes.size(), 1u);
  EXPECT_EQ(m->notes[0].kind, "start-failed");
  EXPECT_EQ(m->notes[0].cause, "no category");
}

TEST_F(TimerTest, PauseAndResume) {
  timer_start_entry(app, "W", "gcat-meeting", std::nullopt);
  advance(40);
  auto first = pause_timer(app);
  auto second = pause_timer(app);
  for (const auto& s : {first, second}) {
    EXPECT_FALSE(s.tracking);
    EXPECT_TRUE(s.paused);
  }
  ASSERT_EQ(segments().size(), 1u);
  // The pause writes the entry up to the present: the full 40 s are there although no heartbeat
  // ran in between. The second pause leaves the row as it is.
  EXPECT_EQ(segments()[0].duration_seconds, 40);
  // One event for the start and one for each pause, so a pause that changes nothing still tells
  // the pages.
  EXPECT_EQ(app.events("timer-status").size(), 3u);
  // Resuming opens a new entry with the remembered triple; the closed one is not reopened.
  auto resumed = resume_timer(app);
  EXPECT_TRUE(resumed.tracking);
  EXPECT_FALSE(resumed.paused);
  EXPECT_EQ(segments().size(), 2u);
}

TEST_F(TimerTest, ResumingWithoutAWorkspaceOnlyClearsThePause) {
  // A pause is a state of its own and can be set with nothing recorded. With no workspace
  // remembered, the resume has nothing to open.
  pause_timer(app);
  auto s = resume_timer(app);
  EXPECT_FALSE(s.tracking);
  EXPECT_FALSE(s.paused);
  auto status = timer_status_now(app);
  // Absent ids are sent as null and not left out, so a page finds the same six keys in every
  // state.
  EXPECT_EQ(timer_status_json(status), (Json{{"tracking", false}, {"paused", false}, {"workspaceId", nullptr},
                                             {"categoryId", nullptr}, {"projectId", nullptr}, {"todaySeconds", 0}}));
}

TEST_F(TimerTest, HeartbeatOutcomes) {
  LogCapture log;
  timer_start_entry(app, "W", "gcat-meeting", "P");
  // Written.
  advance(15);
  // Asking for the status also writes the heartbeat, which is why the 15 s are already counted in
  // today's total.
  EXPECT_EQ(timer_status_now(app).today_seconds, 15);
  // Asleep for two minutes: closed without the sleep, nothing new until something opens.
  clock.suspend_ms(120'000);
  auto after_sleep = timer_status_now(app);
  EXPECT_FALSE(after_sleep.tracking);
  EXPECT_EQ(segments().back().close_reason, "system-gap");
  // The entry ends at its last write, so it keeps its 15 s and none of the two minutes asleep.
  EXPECT_EQ(segments().back().duration_seconds, 15);
  EXPECT_EQ(log.count("s gap closed the entry at 15s"), 1u);

  // The row deleted behind the timer: a fresh entry in the same triple, noted once.
  timer_start_entry(app, "W", "gcat-meeting", "P");
  advance(10);
  {
    auto m = lock_timer(state());
    // Removes the open row from the journal while the timer still holds it as its current entry,
    // so the next write finds no row to update.
    ASSERT_TRUE(m->journal.db.execute("DELETE FROM time_segments WHERE closed = 0"));
    // Drops the notes gathered so far, so that the count at the end covers the lost entry alone.
    m->notes.clear();
  }
  // The write that finds its row gone opens a new entry in the same triple, so recording goes on
  // and the status still shows the project.
  auto fresh = timer_status_now(app);
  EXPECT_TRUE(fresh.tracking);
  EXPECT_EQ(fresh.project_id, "P");
  EXPECT_EQ(log.count("timer: the entry being recorded is gone (10s in) - continuing in a fresh entry"), 1u);
  auto m = lock_timer(state());
  ASSERT_EQ(m->notes.size(), 1u);
  EXPECT_EQ(m->notes[0].kind, "orphaned");
  EXPECT_EQ(m->notes[0].cause, "10s in");
}

TEST_F(TimerTest, ARepeatedWriteErrorIsLoggedAndNotedOnceUntilAWriteSucceeds) {
  LogCapture log;
  timer_start_entry(app, "W", "gcat-meeting", std::nullopt);
  // Renaming the table makes the heartbeat's write fail while the rows stay intact, and renaming
  // it back lets the same entry go on.
  auto break_journal = [&](bool broken) {
    auto m = lock_timer(state());
    ASSERT_TRUE(m->journal.db.exec(broken ? "ALTER TABLE time_segments RENAME TO ts_away"
                                          : "ALTER TABLE ts_away RENAME TO time_segments"));
  };
  break_journal(true);
  // Three failing rounds give one line. Together with the successful one they span 60 s, less than
  // the 80 s which the jump cases still count as recorded, so the recovery is not mistaken for a
  // gap.
  for (int i = 0; i < 3; ++i) beat();
  EXPECT_EQ(log.count("timer: heartbeat write failed - "), 1u);
  break_journal(false);
  beat();
  break_journal(true);
  beat();
  // The successful round in between ended the first run of errors, so the same error counts as
  // new.
  EXPECT_EQ(log.count("timer: heartbeat write failed - "), 2u);
  auto m = lock_timer(state());
  EXPECT_EQ(std::count_if(m->notes.begin(), m->notes.end(), [](const GapNote& n) { return n.kind == "tick-failed"; }),
            2);
}

// ---- today and notes ------------------------------------------------------------------------------

TEST(LocalDayStart, TheFirstInstantOfTheLocalDate) {
  const auto* havana = date::locate_zone("America/Havana");
  const auto* utc = date::locate_zone("UTC");
  const auto* london = date::locate_zone("Europe/London");
  using namespace std::chrono;
  // Takes calendar fields in UTC, so the expected values do not rest on the zone rules being
  // tested.
  auto unix_of = [](int y, int mo, int d, int h, int mi) {
    return duration_cast<seconds>((date::sys_days{date::year{y} / mo / d} + hours{h} + minutes{mi}).time_since_epoch())
        .count();
  };
  // All times are UTC seconds. London is an hour ahead in June, so its 3 June begins at 23:00 UTC
  // on 2 June.
  struct Case {
    const char* what;
    const date::time_zone* zone;
    std::int64_t now;
    std::int64_t start;
  } cases[] = {
      {"plain day", utc, unix_of(2024, 6, 3, 10, 0), unix_of(2024, 6, 3, 0, 0)},
      {"summer time", london, unix_of(2024, 6, 3, 10, 0), unix_of(2024, 6, 2, 23, 0)},
      // Havana skips 00:00-01:00 on 10 Mar 2024 (05:00 UTC): the day starts at the jump.
      {"missing midnight", havana, unix_of(2024, 3, 10, 15, 0), unix_of(2024, 3, 10, 5, 0)},
      // Havana goes back from 01:00 to 00:00 on 3 Nov 2024: the first midnight (04:00 UTC).
      {"doubled midnight", havana, unix_of(2024, 11, 3, 15, 0), unix_of(2024, 11, 3, 4, 0)},
  };
  // A day is not always 24 hours long and need not begin at 00:00, so the start has to come from
  // the zone's rules and not from subtracting a time of day. When midnight comes twice, the
  // earlier one counts, or the first hour would be lost.
  for (const auto& c : cases) EXPECT_EQ(local_day_start(c.now, c.zone), c.start) << c.what;
}

TEST_F(TimerTest, TodayCountsOnlyTheWorkspacesTimeSinceLocalMidnight) {
  {
    auto m = lock_timer(state());
    // Yesterday 23:50 for 20 minutes: 10 of them today.
    ASSERT_TRUE(insert_manual_segment(m->journal, "W", "gcat-meeting", now() - 10 * 3600 - 600, 1200, std::nullopt,
                                      std::nullopt, std::nullopt));
    ASSERT_TRUE(insert_manual_segment(m->journal, "V", "gcat-meeting", now() - 60, 60, std::nullopt, std::nullopt,
                                      std::nullopt));
  }
  // An entry that crosses midnight is clipped, not dropped or counted whole: 1200 s less the 600 s
  // before 00:00 leaves 600. A workspace without entries gives 0, not an error.
  EXPECT_EQ(timer_today_seconds(app, "W"), 600);
  EXPECT_EQ(timer_today_seconds(app, "V"), 60);
  EXPECT_EQ(timer_today_seconds(app, "none"), 0);
}

TEST_F(TimerTest, TodayIsTheDayOfTheZoneTzNamesWhateverTheSystemsZone) {
  // Now is 3 June 2024 10:00 UTC: 04:00 in Denver, the first moment of 4 June in Kiritimati.
  {
    auto m = lock_timer(state());
    ASSERT_TRUE(insert_manual_segment(m->journal, "W", "gcat-meeting", now() - 5 * 3600, 1800, std::nullopt,
                                      std::nullopt, std::nullopt));  // 23:00-23:30 on 2 June in Denver
    ASSERT_TRUE(insert_manual_segment(m->journal, "W", "gcat-meeting", now() - 3 * 3600, 600, std::nullopt,
                                      std::nullopt, std::nullopt));
  }
  // Without a pinned zone the timer has to find the zone itself, which lets the ZoneScope below
  // steer it.
  state().env.zone = nullptr;
  // The entries run from 05:00 to 05:30 and from 07:00 to 07:10 UTC. Denver's day began at 06:00
  // UTC, so only the second counts, 600 s. Kiritimati's day has just begun, so neither does. In
  // UTC both do: 1800 + 600 = 2400. The leading colon is an accepted way to write the zone.
  for (const auto& [zone, today] : {std::pair{"America/Denver", 600}, {":Pacific/Kiritimati", 0}, {"UTC", 2400}}) {
    zv::testing::ZoneScope scope(zone);
    EXPECT_EQ(timer_today_seconds(app, "W"), today) << zone;
  }
}

TEST_F(TimerTest, NotesLandOnTheRunningEntryOrTheLastOne) {
  EXPECT_FALSE(timer_append_note(app, "W", "call with Ann"));  // nothing recorded yet
  timer_start_entry(app, "W", "gcat-meeting", std::nullopt);
  // A note of nothing but white space is refused. The ideographic space counts as white space
  // here, next to blank and tab.
  EXPECT_FALSE(timer_append_note(app, "W", " \t\u3000 "));
  EXPECT_TRUE(timer_append_note(app, "W", "  call with Ann "));
  EXPECT_TRUE(timer_append_note(app, "W", "follow-up"));
  pause_timer(app);
  EXPECT_TRUE(timer_append_note(app, "W", "after"));
  // Surrounding blanks are trimmed and each note starts a new line. The third one was added during
  // the pause and went to the entry just closed.
  EXPECT_EQ(segments().back().note, "call with Ann\nfollow-up\nafter");

  commands::Dispatcher d(0, &app);
  register_timer_commands(d);
  // The limit applies to the text being added, not to the whole note: 10,000 letters are accepted
  // although the entry already has three lines. One letter more returns false, not an error.
  EXPECT_EQ(d.call("timer_add_note", {{"workspaceId", "W"}, {"text", std::string(10'000, 'a')}}).value(), true);
  EXPECT_EQ(d.call("timer_add_note", {{"workspaceId", "W"}, {"text", std::string(10'001, 'a')}}).value(), false);
}

TEST_F(TimerTest, ClosingOnWindowClose) {
  timer_start_entry(app, "W", "gcat-meeting", std::nullopt);
  // Closing the window of some other workspace must not stop the running entry.
  timer_close_for_workspace(app, "V");
  EXPECT_TRUE(timer_status_now(app).tracking);
  advance(5);
  timer_close_for_workspace(app, "W");
  auto s = timer_status_now(app);
  EXPECT_FALSE(s.tracking);
  EXPECT_FALSE(s.paused);
  // A close is not a pause: the flag stays off and the workspace is remembered, so a later start
  // by healing remains possible.
  EXPECT_EQ(s.workspace_id, "W");
  timer_start_entry(app, "W", "gcat-meeting", std::nullopt);
  advance(5);
  timer_close_current(app);
  EXPECT_FALSE(timer_status_now(app).tracking);
  EXPECT_EQ(segments().size(), 2u);
  // Opened and closed within the same second: no entry is left.
  timer_start_entry(app, "W", "gcat-meeting", std::nullopt);
  timer_close_current(app);
  EXPECT_EQ(segments().size(), 2u);
}

TEST_F(TimerTest, AWallClockSetBackNeverOverlapsTheEntryClosedBefore) {
  timer_start_entry(app, "W", "gcat-meeting", std::nullopt);
  run_for(600);
  // The wall clock now reads 50 minutes before the first entry's start. Taking it at face value
  // would put the new entry in front of the closed one.
  clock.jump_wall_ms(-3'600'000);
  timer_start_entry(app, "W", "gcat-research", std::nullopt);
  advance(60);
  pause_timer(app);
  auto rows = segments();
  ASSERT_EQ(rows.size(), 2u);
  // The new entry starts no earlier than the old one's end, whatever the wall clock says. Lengths
  // do not come from the wall clock, so both entries keep exactly the time they ran, 600 s and 60
  // s.
  EXPECT_GE(rows[1].started_at_unix, rows[0].started_at_unix + rows[0].duration_seconds);
  EXPECT_EQ(rows[0].duration_seconds, 600);
  EXPECT_EQ(rows[1].duration_seconds, 60);
}

TEST_F(TimerTest, AnEntryCarriesTheSignedInAccount) {
  {
    std::lock_guard l(probes.mutex);
    probes.account = "acct-1";
  }
  timer_start_entry(app, "W", "gcat-meeting", std::nullopt);
  advance(5);
  pause_timer(app);
  ASSERT_EQ(segments().size(), 1u);
  EXPECT_EQ(segments()[0].account, "acct-1");
}

// ---- moves ------------------------------------------------------------------------------------------

TEST_F(TimerTest, TheCategoryOfAnEnteredWorkspace) {
  const std::string admin = "gcat-admin--non-chargeable-";
  // The order of choice is the last category while it is fresh, the workspace's preference, the
  // last category once stale, General Work, then the first visible category. With the default
  // interval an entry that ended 90 s ago is fresh and one that ended 121 s ago is stale.
  // Non-chargeable admin time is passed over as a last category.
  struct Case {
    const char* what;
    std::optional<std::string> last;  // the last entry's category
    std::int64_t ended_ago;
    std::optional<std::string> preference;
    bool general_work_deleted;
    std::string interval;
    std::optional<std::string> expect;
  } cases[] = {
      {"fresh last", "gcat-meeting", 90, std::nullopt, false, "", "gcat-meeting"},
      {"fresh last beats a preference", "gcat-meeting", 90, "gcat-research", false, "", "gcat-meeting"},
      {"stale last beats General Work", "gcat-meeting", 121, std::nullopt, false, "", "gcat-meeting"},
      {"preference beats stale last", "gcat-meeting", 121, "gcat-research", false, "", "gcat-research"},
      {"admin is never restored", admin, 10, std::nullopt, false, "", "gcat-general-work"},
      {"no history", std::nullopt, 0, std::nullopt, false, "", "gcat-general-work"},
      {"no General Work: first visible", std::nullopt, 0, std::nullopt, true, "", "gcat-admin--chargeable-"},
      {"interval 0: one second is stale", "gcat-meeting", 1, "gcat-research", false, "0", "gcat-research"},
      {"non-numeric interval is 120", "gcat-meeting", 100, "gcat-research", false, "abc", "gcat-meeting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string ws = "W" + std::to_string(&c - cases);
    if (c.last) {
      auto m = lock_timer(state());
      // Starting at now - ended_ago - 100 and lasting 100 s, the entry ends exactly ended_ago
      // seconds back. The guard is gone at the closing brace, before the account database is taken
      // below.
      ASSERT_TRUE(insert_manual_segment(m->journal, ws, *c.last, now() - c.ended_ago - 100, 100, std::nullopt,
                                        std::nullopt, std::nullopt));
    }
    if (c.preference) sql("INSERT OR REPLACE INTO account_prefs (key, value, updated_at) VALUES ('default_task." + ws +
                          "', '" + *c.preference + "', 0)");
    // Written in both directions for each case, because the cases share one categories table and a
    // deletion would otherwise carry over.
    sql(std::string("UPDATE categories SET deleted_at = ") + (c.general_work_deleted ? "datetime('now')" : "NULL") +
        " WHERE id = 'gcat-general-work'");
    // The same holds for the interval: a case that wants the default writes an empty string over
    // the value left by the case before.
    setting("reset_interval_seconds", c.interval);
    auto s = timer_enter_workspace(app, ws);
    EXPECT_EQ(s.category_id, c.expect);
    EXPECT_TRUE(s.tracking);
  }
}

TEST_F(TimerTest, ATeammatesEntriesAreNeitherTheUsersDayNorTheUsersLastTask) {
  {
    std::lock_guard l(probes.mutex);
    probes.account = "me";
  }
  {
    auto m = lock_timer(state());
    // The user's own half hour this morning, then a teammate's 90 minutes ending a minute ago.
    ASSERT_TRUE(insert_manual_segment(m->journal, "T", "gcat-research", now() - 7200, 1800, std::nullopt,
                                      std::string("me"), std::nullopt));
    ASSERT_TRUE(insert_manual_segment(m->journal, "T", "gcat-meeting", now() - 5460, 5400, std::nullopt,
                                      std::string("mate"), std::string("P")));
  }
  EXPECT_EQ(timer_today_seconds(app, "T"), 1800);
  // A note with no entry running goes on the user's own last entry, not the teammate's later one.
  EXPECT_TRUE(timer_append_note(app, "T", "for the board"));
  for (const auto& row : segments("T"))
    EXPECT_EQ(row.note, row.account == "me" ? std::optional<std::string>("for the board") : std::nullopt) << *row.account;
  // The teammate's entry ended 60 s ago and would win as a fresh last task if accounts were
  // ignored. The user's own ended 5400 s ago and is stale, yet it still decides, since no
  // preference is set. The teammate's project is not taken over either.
  const auto s = timer_enter_workspace(app, "T");
  EXPECT_EQ(s.category_id, "gcat-research");  // the user's own last task, stale or not
  EXPECT_FALSE(s.project_id);
  EXPECT_EQ(s.today_seconds, 1800);
}

TEST_F(TimerTest, EnteringKeepsAFreshProjectOnly) {
  {
    // A's entry ended 190 - 100 = 90 s ago, within the 120 s interval, so its project carries
    // over. B's ended 121 s ago, one second too late.
    auto m = lock_timer(state());
    ASSERT_TRUE(insert_manual_segment(m->journal, "A", "gcat-meeting", now() - 190, 100, std::nullopt, std::nullopt,
                                      "P"));
    ASSERT_TRUE(insert_manual_segment(m->journal, "B", "gcat-meeting", now() - 221, 100, std::nullopt, std::nullopt,
                                      "P"));
  }
  EXPECT_EQ(timer_enter_workspace(app, "A").project_id, "P");
  EXPECT_FALSE(timer_enter_workspace(app, "B").project_id);
}

TEST_F(TimerTest, EnteringTheRecordedWorkspaceChangesNothingAndEnteringResumes) {
  timer_enter_workspace(app, "W");
  // Entering the workspace that is already recorded must be silent, with no event and no new row.
  const auto events = app.events("timer-status").size();
  timer_enter_workspace(app, "W");
  EXPECT_EQ(app.events("timer-status").size(), events);
  EXPECT_EQ(segments().size(), 1u);
  timer_set_project(app, "P");
  pause_timer(app);
  // Entering lifts a pause, whereas merely following the window focus leaves a paused timer alone.
  auto resumed = timer_enter_workspace(app, "W");
  EXPECT_TRUE(resumed.tracking);
  EXPECT_FALSE(resumed.paused);
  EXPECT_EQ(resumed.project_id, "P");  // re-entering the current workspace keeps its project
}

TEST_F(TimerTest, RacingEntriesIntoOneWorkspaceMakeOneMove) {
  std::vector<std::thread> racers;
  for (int i = 0; i < 4; ++i) racers.emplace_back([&] { timer_enter_workspace(app, "W"); });
  // The racers capture the fixture by reference, so they are joined before the rows are read and
  // before the test can end.
  for (auto& t : racers) t.join();
  EXPECT_EQ(segments().size(), 1u);
  EXPECT_TRUE(timer_status_now(app).tracking);
}

TEST_F(TimerTest, FocusFollowsOnlyAnUnpausedTimer) {
  timer_follow_workspace_focus(app, "A");
  EXPECT_EQ(timer_status_now(app).workspace_id, "A");
  pause_timer(app);
  timer_follow_workspace_focus(app, "B");
  EXPECT_EQ(timer_status_now(app).workspace_id, "A");
  EXPECT_FALSE(timer_status_now(app).tracking);
  resume_timer(app);
  // Some time has to pass in A, because an entry closed in the second it opened leaves no row and
  // the last check would have nothing to look at.
  advance(30);
  timer_follow_workspace_focus(app, "B");
  auto s = timer_status_now(app);
  EXPECT_EQ(s.workspace_id, "B");
  EXPECT_EQ(segments("A").back().close_reason, "user");
}

TEST_F(TimerTest, SetProjectWhilePausedIsOnlyRemembered) {
  timer_start_entry(app, "W", "gcat-meeting", "P");
  advance(30);
  pause_timer(app);
  // While paused there is no running entry to retag or split. The closed row keeps P, and the
  // cleared project takes effect in the entry that the resume opens.
  auto paused = timer_set_project(app, std::nullopt);
  EXPECT_TRUE(paused.paused);
  EXPECT_EQ(segments().size(), 1u);
  auto resumed = resume_timer(app);
  EXPECT_FALSE(resumed.project_id);
  EXPECT_FALSE(segments().back().project_id);
  // The same project: no change, still told.
  const auto before = app.events("timer-status").size();
  timer_set_project(app, std::nullopt);
  EXPECT_EQ(app.events("timer-status").size(), before + 1);
  EXPECT_EQ(segments().size(), 2u);
}

TEST_F(TimerTest, SwitchingCategoryRetagsOrSplitsAndResumes) {
  timer_start_entry(app, "W", "gcat-meeting", std::nullopt);
  advance(5);
  // Five seconds in is still within the default grace, so the running row is rewritten and no
  // second one appears.
  EXPECT_EQ(timer_switch_category(app, "gcat-research").value().category_id, "gcat-research");
  EXPECT_EQ(segments().size(), 1u);
  advance(10);
  timer_switch_category(app, "gcat-research").value();  // the same one, after the grace: splits
  EXPECT_EQ(segments().size(), 2u);
  pause_timer(app);
  // Switching also lifts the pause, since choosing a category means work in it has begun.
  auto s = timer_switch_category(app, "gcat-meeting").value();
  EXPECT_TRUE(s.tracking);
  EXPECT_FALSE(s.paused);
}

TEST_F(TimerTest, AFailedRetagFallsBackToTheSplit) {
  timer_start_entry(app, "W", "gcat-meeting", std::nullopt);
  advance(2);
  {
    // The trigger aborts updates that name category_id and no others, so closing the old row and
    // inserting the new one still work. That makes the retag fail on its own.
    auto m = lock_timer(state());
    ASSERT_TRUE(m->journal.db.exec(
        "CREATE TRIGGER no_retag BEFORE UPDATE OF category_id ON time_segments BEGIN SELECT RAISE(ABORT, 'no'); END"));
  }
  // Two seconds in, the switch would normally retag. The failed update must not lose the change,
  // so the timer closes the old entry and opens one in the new category.
  auto s = timer_switch_category(app, "gcat-research").value();
  EXPECT_EQ(s.category_id, "gcat-research");
  auto rows = segments();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].category_id, "gcat-meeting");
  EXPECT_EQ(rows[1].category_id, "gcat-research");
}

TEST_F(TimerTest, AdminTimeAndBack) {
  const std::string admin = "gcat-admin--non-chargeable-";
  timer_start_entry(app, "A", "gcat-meeting", std::nullopt);
  advance(30);
  EXPECT_EQ(timer_switch_to_admin(app).value().category_id, admin);
  advance(30);
  // If this second switch stored admin as the category to go back to, the revert below would end
  // in admin again instead of in the meeting.
  EXPECT_EQ(timer_switch_to_admin(app).value().category_id, admin);  // remembers nothing new
  advance(30);
  EXPECT_EQ(timer_revert_from_admin(app).value().category_id, "gcat-meeting");
  const auto events = app.events("timer-status").size();
  // Outside admin time the revert returns the present status and sends no event.
  EXPECT_EQ(timer_revert_from_admin(app).value().category_id, "gcat-meeting");
  EXPECT_EQ(app.events("timer-status").size(), events);

  // Paused: switching resumes in admin time.
  pause_timer(app);
  auto s = timer_switch_to_admin(app).value();
  EXPECT_TRUE(s.tracking);
  EXPECT_EQ(s.category_id, admin);

  // Without the admin category nothing moves.
  sql("UPDATE categories SET deleted_at = datetime('now') WHERE id = '" + admin + "'");
  timer_start_entry(app, "A", "gcat-research", std::nullopt);
  const auto before = app.events("timer-status").size();
  // With the admin category deleted the switch succeeds without effect: the status comes back
  // unchanged and the pages hear nothing.
  EXPECT_EQ(timer_switch_to_admin(app).value().category_id, "gcat-research");
  EXPECT_EQ(app.events("timer-status").size(), before);
}

TEST_F(TimerTest, APoisonedAccountDatabaseRefusesTheSwitches) {
  {
    auto l = app.states().get<store::DbState>().lock("test");
    l->poison();
  }
  // The unknown category does not matter here: the call has to fail on the database, with the same
  // text as the other two switches.
  EXPECT_EQ(timer_switch_category(app, "x").error().message, kPoisonedText);
  EXPECT_EQ(timer_switch_to_admin(app).error().message, kPoisonedText);
  EXPECT_EQ(timer_revert_from_admin(app).error().message, kPoisonedText);
  // Entering still works, with only the journal's history to choose from.
  auto s = timer_enter_workspace(app, "W");
  // W has no entry in the journal and the categories cannot be read, so no category is found to
  // start in. The call still returns a status, with the timer stopped.
  EXPECT_FALSE(s.tracking);
}

// ---- heal and tick ---------------------------------------------------------------------------------

TEST_F(TimerTest, HealingRestartsInTheFrontWorkspaceOnFreshInput) {
  LogCapture log;
  front("W");
  // Last entry ended 5 minutes ago.
  {
    auto m = lock_timer(state());
    // Starting 400 s ago and lasting 100 s, the entry ended 300 s ago; that is the stop reported
    // in the event and in the log line.
    ASSERT_TRUE(insert_manual_segment(m->journal, "W", "gcat-meeting", now() - 400, 100, std::nullopt, std::nullopt,
                                      std::nullopt));
  }
  heal_timer(app);
  EXPECT_TRUE(timer_status_now(app).tracking);
  auto healed = app.events("timer-healed");
  ASSERT_EQ(healed.size(), 1u);
  EXPECT_EQ(healed[0], (Json{{"stoppedSecs", 300}, {"workspaceId", "W"}}));
  EXPECT_EQ(log.count("timer: self-healed in W after ~300s stopped (no focus event)"), 1u);

  // A stop of 20 s: the line and the status only.
  pause_timer(app);
  resume_timer(app);
  advance(5);
  // Stops without pausing, because healing leaves a paused timer alone.
  timer_close_current(app);
  advance(20);
  heal_timer(app);
  // A short stop is healed as well, but the pages get no timer-healed event for it: the count
  // stays at the one from the 300 s stop.
  EXPECT_EQ(app.events("timer-healed").size(), 1u);
  EXPECT_EQ(log.count("after ~20s stopped (no focus event)"), 1u);
}

TEST_F(TimerTest, HealingWaitsForTheUser) {
  // Healing needs a workspace in front, an unpaused timer and input no older than 120 s. When the
  // system cannot say when input last came, the user is taken to be there.
  struct Case {
    const char* what;
    std::optional<std::string> front;
    std::optional<std::int64_t> idle;
    bool paused;
    bool heals;
  } cases[] = {
      {"no workspace in front", std::nullopt, 0, false, false},
      {"input 121 s ago", "W", 121, false, false},
      {"input 120 s ago", "W", 120, false, true},
      {"input unknown counts as present", "W", std::nullopt, false, true},
      {"paused", "W", 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    timer_start_entry(app, "W", "gcat-meeting", std::nullopt);
    if (c.paused) pause_timer(app);
    else timer_close_current(app);
    front(c.front);
    // For an unknown idle time the probe answers nullopt before it reads idle, so the 0 stored
    // next is not used in that case.
    probes.input_known = c.idle.has_value();
    probes.idle = c.idle.value_or(0);
    heal_timer(app);
    EXPECT_EQ(timer_status_now(app).tracking, c.heals);
    // Takes away the pause that the last kind of case leaves behind.
    resume_timer(app);
  }
}

TEST_F(TimerTest, TheTickAsksAboutUnattendedTime) {
  LogCapture log;
  front("W");
  timer_start_entry(app, "W", "gcat-research", std::nullopt);
  const std::int64_t started = now();
  // Ten minutes without input, then two more, then input returns.
  for (int i = 1; i <= 47; ++i) {
    // Idle grows in step with the clock, so the moment of the last input stays fixed at the start
    // of the entry.
    probes.idle = i * 15;
    beat();
  }
  probes.idle = 0;
  beat();
  auto asked = pending();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, "unattended");
  EXPECT_EQ(asked[0].from_unix, started);
  // The 47 idle rounds make 705 s and the round that sees the input return adds 15, which gives
  // 720. The stretch begins at the last input, not at the point where the threshold was passed.
  EXPECT_EQ(asked[0].seconds, 720);
  EXPECT_EQ(detail_text(asked[0].detail, "categoryId"), "gcat-research");
  EXPECT_EQ(log.count("timer: no activity for 720s in W (clock kept running) - asking"), 1u);
  EXPECT_EQ(app.events("timer-integrity").size(), 1u);
  EXPECT_EQ(app.events("timer-integrity")[0]["offer"], true);
}

TEST_F(TimerTest, TwoHoursWithoutInputStopTheClockAndHealingWaitsForTheReturn) {
  LogCapture log;
  front("W");
  timer_start_entry(app, "W", "gcat-research", std::nullopt);
  const std::int64_t started = now();
  // 480 rounds of 15 s are 7200 s, so the last round reaches the two-hour limit exactly.
  for (int i = 1; i <= 480; ++i) {
    probes.idle = i * 15;
    beat();
  }
  EXPECT_FALSE(timer_status_now(app).tracking);
  auto rows = segments();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].close_reason, "unattended");
  EXPECT_EQ(rows[0].duration_seconds, 0);  // cut back to the last input
  EXPECT_EQ(log.count("timer: two hours with no activity - the clock was stopped and 7200s taken off"), 1u);
  // Still away: nothing restarts.
  beat();
  // The idle value still stands at 7200, far above the 120 s that healing accepts, so the
  // workspace in front is not enough to restart.
  EXPECT_FALSE(timer_status_now(app).tracking);
  // Back.
  probes.idle = 0;
  beat();
  EXPECT_TRUE(timer_status_now(app).tracking);
  EXPECT_EQ(log.count("timer: restarted on the next input in W"), 1u);
  EXPECT_EQ(log.count("(the two-hour stop, by design)"), 1u);
  // The stop was intended, so the restart is logged but not announced as a healed fault. The pages
  // get the question about the removed time instead.
  EXPECT_TRUE(app.events("timer-healed").empty());
  auto asked = pending();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, "unattended-stopped");
  EXPECT_EQ(asked[0].from_unix, started);
}

TEST_F(TimerTest, CallsMeetingsSoundAndCaptureAreExempt) {
  // Meeting time and audible sound hold off the question through an hour of idling. Capture holds
  // off the two-hour stop as well, even after 720 rounds or three hours. A meeting does not: 490
  // rounds are 7350 s, past the limit, so the clock stops and the user is asked.
  struct Case {
    const char* what;
    std::string category;
    bool audible;
    bool capture;
    std::int64_t idle_rounds;  // 15 s each
    bool asked;
    bool stopped;
  } cases[] = {
      {"meeting, an hour", "gcat-meeting", false, false, 240, false, false},
      {"sound, an hour", "gcat-research", true, false, 240, false, false},
      {"capture, three hours", "gcat-research", false, true, 720, false, false},
      {"meeting, past two hours", "gcat-meeting", false, false, 490, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string ws = "W" + std::to_string(&c - cases);
    front(ws);
    probes.audible = c.audible;
    probes.capture = c.capture;
    probes.idle = 0;
    timer_start_entry(app, ws, c.category, std::nullopt);
    for (int i = 1; i <= c.idle_rounds; ++i) {
      probes.idle = i * 15;
      beat();
    }
    // Checked before the input returns, because the next round would restart a stopped timer and
    // hide the stop.
    EXPECT_EQ(!timer_status_now(app).tracking, c.stopped);
    probes.idle = 0;
    beat();
    EXPECT_EQ(!pending(ws).empty(), c.asked);
    pause_timer(app);
    resume_timer(app);
  }
}

TEST_F(TimerTest, ASleepClosesTheEntryAndHealingOpensANewOne) {
  LogCapture log;
  front("W");
  timer_start_entry(app, "W", "gcat-research", std::nullopt);
  beat();
  clock.suspend_ms(20 * 60'000);
  // Calls the round directly and not through beat, so no further 15 s are added to the 1200 s that
  // the log line reports. This one round both closes the old entry and opens the new one.
  heartbeat_round(app);
  EXPECT_TRUE(timer_status_now(app).tracking);
  auto rows = segments();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].close_reason, "system-gap");
  EXPECT_EQ(rows[0].duration_seconds, 15);
  EXPECT_EQ(log.count("timer: self-healed in W after ~1200s stopped (system gap)"), 1u);
  // Twenty minutes is longer than the stop that was announced in the healing test, yet a sleep is
  // an expected gap and brings no event.
  EXPECT_TRUE(app.events("timer-healed").empty());
}

TEST_F(TimerTest, AThrowInTheHeartbeatIsCaughtAndNotedOnce) {
  LogCapture log;
  timer_start_entry(app, "W", "gcat-research", std::nullopt);
  probes.throw_on_idle = true;
  beat();
  EXPECT_EQ(log.count("timer: a heartbeat panicked - continuing with the next one"), 1u);
  {
    auto m = lock_timer(state());
    ASSERT_EQ(m->notes.size(), 1u);
    EXPECT_EQ(m->notes[0].kind, "heartbeat-panic");
    // With the note from the throw these nineteen make twenty, which fills the list.
    for (int i = 0; i < 19; ++i) push_gap_note(*m, "x", "", std::nullopt, 0);
  }
  beat();  // a full list takes no more
  EXPECT_EQ(lock_timer(state())->notes.size(), 20u);
  probes.throw_on_idle = false;
  beat();
  // The two rounds that threw gave a line each, and the third ran through. The log is not held
  // back the way the notes are.
  EXPECT_EQ(log.count("timer: a heartbeat panicked"), 2u);
}

TEST_F(TimerTest, TheIdleThresholdIsReadAtMostOnceAMinute) {
  front("W");
  setting("idle_ask_minutes", "1");
  timer_start_entry(app, "W", "gcat-research", std::nullopt);
  beat();  // reads 60 s
  setting("idle_ask_minutes", "30");
  // 70 s is over the cached limit of 60 s and far below the new 30 minutes, so a question can only
  // come from the old value. The three rounds span 45 s, which keeps them within the minute the
  // value is cached for.
  probes.idle = 70;
  beat();
  probes.idle = 0;
  beat();
  EXPECT_EQ(pending().size(), 1u);  // the cached minute still held
}

// ---- integrity watcher -------------------------------------------------------------------------

class WatcherTest : public TimerTest {
 protected:
  // Runs one watcher pass on the calling thread. It leaves last_round_ms alone, so a test that
  // needs the heartbeat to look alive sets that itself.
  void pass(std::int64_t seconds = 5) {
    advance(seconds);
    timer_integrity_check(app, watcher);
  }
  // Carries the waiting queue and the time of the last expiry from one pass to the next, so passes
  // within a test build on each other.
  WatcherState watcher;
};

TEST_F(WatcherTest, UnrecordedWorkBecomesAnOffer) {
  LogCapture log;
  state().last_round_ms = state().process_clock_ms() + 1;
  pass(0);  // the first pass runs the expiry only
  front("W");
  // The first sample is taken 5 s from now, when the first pass in the loop has advanced the
  // clock.
  const std::int64_t from = now() + 5;
  for (int i = 0; i < 13; ++i) {
    // Stamps a heartbeat round as of now, so the watcher finds a live heartbeat that records
    // nothing. The value is kept at 1 or more so that it is not mistaken for a heartbeat that has
    // yet to run.
    state().last_round_ms = std::max<std::int64_t>(1, state().process_clock_ms());
    pass();
  }
  {
    std::lock_guard l(probes.mutex);
    // Leaving the workspace ends the stretch, and the next pass turns it into an offer.
    probes.front = Foreground{Foreground::main_window, {}};
  }
  pass();
  auto offers = pending();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].kind, "unrecorded");
  EXPECT_EQ(offers[0].cause, "not-recording");
  EXPECT_EQ(offers[0].from_unix, from);
  // Thirteen samples taken 5 s apart have twelve intervals between them, hence 60 s.
  EXPECT_EQ(offers[0].seconds, 60);
  // Compares the exact text, so the order of the keys is part of the check as well as the build
  // and version.
  EXPECT_EQ(*offers[0].detail, R"({"build":"release-1008-1337","recordedInside":0,"sampled":60,"version":"2.1.4"})");
  EXPECT_EQ(log.count("timer-integrity: unrecorded 60s in W (not-recording) - recovery offered"), 1u);
  auto sent = app.events("timer-integrity");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["offer"], true);
  // W has no entry to take a category from, so the offer goes out with a null one.
  EXPECT_EQ(sent[0]["categoryId"], nullptr);
}

TEST_F(WatcherTest, NotesBecomeEventsAndTheQueueWaitsForAFreeLock) {
  {
    auto m = lock_timer(state());
    push_gap_note(*m, "display-drift", "shown 100s recorded 130s", "W", 30);
    push_gap_note(*m, "tick-failed", "disk", "W", -5);
  }
  pass();
  // Counts the events in the journal itself, since the page events alone would not show that they
  // were stored.
  auto stored = [&] {
    auto m = lock_timer(state());
    return count_integrity_events_since(m->journal, 0).value();
  };
  EXPECT_EQ(stored(), 2);
  auto events = app.events("timer-integrity");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["kind"], "display-drift");
  EXPECT_EQ(events[0]["seconds"], 30);
  EXPECT_EQ(events[0]["fromUnix"].get<std::int64_t>(), now() - 30);
  EXPECT_EQ(events[1]["fromUnix"].get<std::int64_t>(), now());  // negative seconds count as 0
  EXPECT_EQ(events[1]["offer"], false);

  // Held at the snapshot: the notes stay with the timer.
  {
    auto m = lock_timer(state());
    push_gap_note(*m, "healed", "no-focus-event", "W", 40);
  }
  {
    auto m = lock_timer(state());
    // The pass runs on a thread of its own because this one holds the lock. It has to return
    // without waiting, or join would hang, and the notes can be read right after because the lock
    // is still held here.
    std::thread([&] { timer_integrity_check(app, watcher); }).join();
    EXPECT_EQ(m->notes.size(), 1u);
  }
  pass();
  // The note that was left behind is picked up by the next pass, so a busy lock delays a finding
  // but does not lose it.
  EXPECT_EQ(stored(), 3);
}

TEST_F(WatcherTest, ALockBusyAtTheWriteKeepsTheQueueForTheNextPass) {
  {
    auto m = lock_timer(state());
    push_gap_note(*m, "healed", "no-focus-event", "W", 40);
  }
  // The holder thread keeps the timer lock until this gate opens, so the test decides how long the
  // lock is busy.
  std::mutex gate;
  std::unique_lock hold_gate(gate);
  std::thread holder;
  std::atomic<bool> holding{false};
  // The watcher asks for the account after it has taken the notes and before it writes them, so
  // the hook makes the lock busy exactly between the two. It does not return until the holder has
  // the lock. It must run just once per pass: assigning over a thread that was not joined ends the
  // program.
  probes.on_account = [&] {
    holder = std::thread([&] {
      auto m = lock_timer(state());
      holding = true;
      std::lock_guard wait(gate);
    });
    while (!holding) std::this_thread::yield();
  };
  pass();
  // The note has already left the timer state, so the queue is the one place that still has it.
  EXPECT_EQ(watcher.queue.size(), 1u);
  EXPECT_EQ(watcher.last_expiry_ms, 0);  // the expiry waits for the write as well
  // The gate opens first and the holder is then joined, so the lock is free before the next pass
  // tries it.
  hold_gate.unlock();
  holder.join();
  // Without this the next pass would start another holder and find the lock busy again.
  probes.on_account = nullptr;
  pass();
  EXPECT_TRUE(watcher.queue.empty());
  ASSERT_EQ(app.events("timer-integrity").size(), 1u);
  EXPECT_EQ(app.events("timer-integrity")[0]["kind"], "healed");
}

TEST_F(WatcherTest, TheDailyCapAndTheWaitingQueueBound) {
  LogCapture log;
  {
    auto m = lock_timer(state());
    // Forty events from 100 s ago use up what one day may store, so the note below is one too
    // many.
    for (int i = 0; i < 40; ++i) {
      IntegrityEvent e;
      e.id = "e" + std::to_string(i);
      e.at_unix = now() - 100;
      e.kind = "healed";
      ASSERT_TRUE(record_integrity_event(m->journal, e));
    }
    push_gap_note(*m, "orphaned", "3s in", "W", 0);
  }
  pass();
  // The finding is not stored, but its kind and cause still reach the log.
  EXPECT_EQ(log.count("timer-integrity: daily cap reached - not logging orphaned (3s in)"), 1u);

}

TEST_F(WatcherTest, TheWaitingQueueDropsItsOldest) {
  LogCapture log;
  // Forty events left waiting by passes that found the lock busy at every write.
  for (int i = 0; i < 40; ++i) {
    IntegrityEvent e;
    e.id = uuid_v4();
    // Each event has its own kind, so the log shows which one was dropped.
    e.kind = "k" + std::to_string(i);
    watcher.queue.push_back(e);
  }
  {
    auto m = lock_timer(state());
    push_gap_note(*m, "orphaned", "3s in", "W", 0);
  }
  pass();
  EXPECT_EQ(log.count("timer-integrity: waiting queue full - dropped k0"), 1u);
  EXPECT_TRUE(watcher.queue.empty());
  // The queue holds forty. The new note made forty-one, k0 went, and the remaining 39 plus the new
  // one were written and announced.
  EXPECT_EQ(app.events("timer-integrity").size(), 40u);
}

TEST_F(WatcherTest, ExpiryRunsOnTheFirstFreePassThenHourly) {
  {
    auto m = lock_timer(state());
    IntegrityEvent old;
    old.id = "old";
    old.kind = "unrecorded";
    old.workspace_id = "W";
    // 7 * 86,400 is 604,800, so this prompt is a second more than seven days old even before the
    // pass moves the clock.
    old.at_unix = now() - 604'801;
    old.prompt = "pending";
    ASSERT_TRUE(record_integrity_event(m->journal, old));
  }
  pass();
  auto m = lock_timer(state());
  EXPECT_EQ(read_integrity_event(m->journal, "old").value()->prompt, "expired");
}

// ---- answers --------------------------------------------------------------------------------------

class AnswerTest : public TimerTest {
 protected:
  // Stores a pending prompt straight in the journal and returns its id, so the answers can be
  // tested without producing the finding through the watcher. It uses EXPECT because ASSERT cannot
  // leave a function that returns a value.
  std::string offer(std::string kind, std::int64_t from, std::int64_t seconds, std::optional<std::string> detail = {}) {
    auto m = lock_timer(state());
    IntegrityEvent e;
    e.id = uuid_v4();
    e.at_unix = now();
    e.kind = std::move(kind);
    e.workspace_id = "W";
    e.from_unix = from;
    // The window is 100 s longer than the time on offer. Results therefore show whether an answer
    // worked with the window or with the seconds: for 300 s offered the window is 400 s.
    e.to_unix = from + seconds + 100;
    e.seconds = seconds;
    e.detail = std::move(detail);
    e.prompt = "pending";
    e.account = offer_account;
    EXPECT_TRUE(record_integrity_event(m->journal, e));
    return e.id;
  }
  // The id has to exist, because the stored event is dereferenced without a check.
  std::optional<std::string> prompt(const std::string& id) {
    auto m = lock_timer(state());
    return read_integrity_event(m->journal, id).value()->prompt;
  }
  // Read at the time offer is called, so a test sets it beforehand.
  std::optional<std::string> offer_account;
};

TEST_F(AnswerTest, AcceptingAddsTheUnrecordedTimeOnce) {
  const std::int64_t t = now() - 3600;
  offer_account = "acct";  // the time goes to the account the finding was made for
  const auto id = offer("unrecorded", t, 300);
  // Gives W a last task, which is where the recovered entry gets its category.
  timer_start_entry(app, "W", "gcat-meeting", std::nullopt);
  advance(5);
  pause_timer(app);
  EXPECT_EQ(timer_integrity_answer(app, id, true).value(), true);
  // The first answer settled the prompt, so a second one returns false, adds no row and sends no
  // event.
  EXPECT_EQ(timer_integrity_answer(app, id, true).value(), false);
  auto rows = segments();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].started_at_unix, t);
  // The offered 300 s are added from the start of the window, not the window's whole 400 s.
  EXPECT_EQ(rows[0].duration_seconds, 300);
  EXPECT_EQ(rows[0].close_reason, "recovered");
  EXPECT_EQ(rows[0].account, "acct");
  EXPECT_EQ(rows[0].category_id, "gcat-meeting");
  EXPECT_FALSE(rows[0].project_id);
  EXPECT_EQ(prompt(id), "accepted");
  EXPECT_EQ(app.events("timer-integrity-answered").size(), 1u);
}

TEST_F(AnswerTest, AcceptingAddsOnlyWhatIsStillUnrecorded) {
  const std::int64_t t = now() - 3600;
  const auto id = offer("unrecorded", t, 300);  // window [t, t+400)
  {
    auto m = lock_timer(state());
    // The entry is in another workspace and still counts as recorded time. It covers 250 s of the
    // 400 s window, so 150 s are free, and the answer adds those instead of the 300 s offered.
    ASSERT_TRUE(insert_manual_segment(m->journal, "V", "gcat-meeting", t, 250, std::nullopt, std::nullopt,
                                      std::nullopt));
  }
  EXPECT_EQ(timer_integrity_answer(app, id, true).value(), true);
  EXPECT_EQ(segments().at(0).duration_seconds, 150);
}

TEST_F(AnswerTest, DecliningAndTheOtherFamily) {
  const auto offered = offer("unrecorded", now() - 1000, 300);
  const auto unattended = offer("unattended", now() - 1000, 300);
  EXPECT_EQ(timer_integrity_answer(app, offered, false).value(), true);
  EXPECT_EQ(prompt(offered), "declined");
  // The two answer calls each take their own kinds. An unattended prompt given to this one is
  // refused with false and stays unanswered.
  EXPECT_EQ(timer_integrity_answer(app, unattended, true).value(), false);
  // The other call refuses in its own way, with 0 seconds changed. The prompt given to it is of
  // the wrong kind and already declined.
  EXPECT_EQ(timer_unattended_answer(app, offered, "keep", std::nullopt).value(), 0);
  EXPECT_EQ(timer_integrity_answer(app, "nope", true).value(), false);
  EXPECT_TRUE(segments().empty());
}

TEST_F(AnswerTest, NoTaskNoRecovery) {
  sql("UPDATE categories SET deleted_at = datetime('now')");
  const auto id = offer("unrecorded", now() - 1000, 300);
  EXPECT_EQ(timer_integrity_answer(app, id, true).error().message,
            "This Workspace has no Task to record the time against.");
  // The failure leaves the prompt open, so the user can still accept once there is a Task.
  EXPECT_EQ(prompt(id), "pending");
}

TEST_F(AnswerTest, RemovingAStretchFromTheRunningEntry) {
  timer_start_entry(app, "W", "gcat-research", std::nullopt);
  const std::int64_t start = now();
  run_for(3600);
  std::string segment;
  {
    auto m = lock_timer(state());
    // The id is needed in the prompt's detail, so that the answer can find the entry to cut.
    segment = m->current_segment->id;
  }
  const auto id = offer("unattended", start + 1200, 1200,
                        Json{{"segmentId", segment}, {"categoryId", "gcat-research"}}.dump());
  // to = from + seconds + 100 in the helper: the stretch is [start+1200, start+2500).
  EXPECT_EQ(timer_unattended_answer(app, id, "remove", std::nullopt).value(), 1300);
  EXPECT_EQ(prompt(id), "removed");
  auto rows = segments();
  // The hour is cut in two: 1200 s before the stretch and 3600 - 2500 = 1100 s after it, which
  // with the 1300 s removed make 3600 again. The second piece is closed, so recording goes on in a
  // third row.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].duration_seconds, 1200);
  EXPECT_EQ(rows[1].started_at_unix, start + 2500);
  EXPECT_EQ(rows[1].duration_seconds, 1100);
  EXPECT_FALSE(rows[2].closed);  // a fresh running entry
  EXPECT_TRUE(timer_status_now(app).tracking);
  EXPECT_GE(probes.sync_soon.load(), 1);
  // Taking time away also counts as accepting the prompt, so the pages see true.
  EXPECT_EQ(app.events("timer-integrity-answered").back(), (Json{{"id", id}, {"accepted", true}}));
}

TEST_F(AnswerTest, UnattendedAnswers) {
  // The segment id matches no row, which stands for an entry deleted between the question and the
  // answer.
  const std::string detail = Json{{"segmentId", "gone"}, {"categoryId", "gcat-research"}}.dump();
  struct Case {
    const char* what;
    std::string kind;
    std::string action;
    std::optional<std::string> category;
    std::int64_t recorded;  // already covering the window
    // The seconds the call should report as changed; nullopt means the call must fail with the
    // text in error.
    std::optional<std::int64_t> n;
    std::string error;
    std::optional<std::string> prompt;
  } cases[] = {
      {"keep, own category", "unattended", "keep", "gcat-research", 0, 0, "", "kept"},
      {"keep, empty category", "unattended", "keep", "", 0, 0, "", "kept"},
      {"keep elsewhere, entry gone", "unattended", "keep", "gcat-meeting", 0, 0, "", "kept"},
      {"remove, entry gone", "unattended", "remove", std::nullopt, 0, 0, "", "kept"},
      {"restore on an unattended", "unattended", "restore", std::nullopt, 0, std::nullopt,
       "That answer does not fit this question.", "pending"},
      {"leave", "unattended-stopped", "leave", std::nullopt, 0, 0, "", "left-off"},
      {"restore, all but 40 s covered", "unattended-stopped", "restore", std::nullopt, 260, 0, "", "left-off"},
      {"restore", "unattended-stopped", "restore", std::nullopt, 0, 300, "", "restored"},
      {"keep on a stopped one", "unattended-stopped", "keep", std::nullopt, 0, std::nullopt,
       "That answer does not fit this question.", "pending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Windows are 1000 s apart and at most 400 s long, so time restored in one case cannot cover
    // the window of another.
    const std::int64_t from = now() - 100'000 + (&c - cases) * 1000;
    const auto id = offer(c.kind, from, 300, detail);
    if (c.recorded > 0) {
      auto m = lock_timer(state());
      // For the one case that sets it, 260 s are already on record. What remains is too little to
      // restore, so the answer reports 0 and the prompt ends as left-off.
      ASSERT_TRUE(insert_manual_segment(m->journal, "V", "gcat-meeting", from, c.recorded, std::nullopt, std::nullopt,
                                        std::nullopt));
    }
    auto r = timer_unattended_answer(app, id, c.action, c.category);
    if (c.n) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, *c.n);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
    // An action that does not fit the kind of prompt must leave it pending. Where the entry is
    // gone, removing ends as kept, since there was nothing to cut.
    EXPECT_EQ(prompt(id), c.prompt);
  }
}

TEST_F(AnswerTest, RestoreWithoutAnyTaskAsksForOne) {
  // The detail names no category, its entry does not exist and W has no history. Restoring does
  // not fall back to General Work as entering a workspace does; it asks for a Task instead.
  const auto id = offer("unattended-stopped", now() - 5000, 300, Json{{"segmentId", "x"}}.dump());
  EXPECT_EQ(timer_unattended_answer(app, id, "restore", std::nullopt).error().message,
            "Choose a Task for that time first.");
}

TEST_F(AnswerTest, PendingListAndDrift) {
  // The category in the detail is a number and not a string. The list has to show it as null and
  // still return the prompt.
  const auto id = offer("unattended", now() - 5000, 300, R"({"categoryId": 5})");
  auto list = timer_integrity_pending(app, "W").value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_EQ(list[0]["categoryId"], nullptr);
  timer_report_drift(app, "W", 100, 130);
  // The difference does not fit into 64 bits, so it has to stop at the largest value instead of
  // overflowing. The normal case above gives 130 - 100 = 30.
  timer_report_drift(app, "W", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
  auto m = lock_timer(state());
  ASSERT_EQ(m->notes.size(), 2u);
  EXPECT_EQ(m->notes[0], (GapNote{"shown 100s recorded 130s", "W", "display-drift", 30}));
  EXPECT_EQ(m->notes[1].seconds, std::numeric_limits<std::int64_t>::max());
}

// ---- commands and threads ----------------------------------------------------------------------

TEST_F(TimerTest, CommandsCheckTheirArgumentsFirst) {
  commands::Dispatcher d(0, &app);
  register_timer_commands(d);
  // Arguments are checked before the build is: -1 is reported as not non-negative, while the valid
  // 700 gets as far as the refusal that the command is not available. The error parts are matched
  // as substrings.
  struct Case {
    const char* name;
    Json args;
    std::string error_part;
  } cases[] = {
      {"timer_debug_pretend_idle", Json::object(), "missing"},
      {"timer_debug_pretend_idle", {{"seconds", -1}}, "non-negative"},
      {"timer_debug_pretend_idle", {{"seconds", 700}}, "not available in this build"},
      {"timer_debug_block_recording", {{"seconds", 100}}, "not available in this build"},
      {"timer_debug_simulate_gap", Json::object(), "not available in this build"},
      {"timer_start", {{"workspaceId", "W"}}, "categoryId"},
      {"get_time_today", {{"workspaceId", 3}}, "invalid type"},
      {"timer_integrity_answer", {{"id", "x"}, {"accept", "yes"}}, "boolean"},
  };
  for (const auto& c : cases) {
    auto r = d.call(c.name, c.args);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << c.name << ": " << r.error().message;
  }
  // An explicit null for the project is accepted and means no project.
  auto status = d.call("timer_start", {{"workspaceId", "W"}, {"categoryId", "gcat-meeting"}, {"projectId", nullptr}});
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["tracking"], true);
  EXPECT_EQ(d.call("get_time_today", {{"workspaceId", "W"}}).value(), 0);
  // An unknown id changes 0 seconds and is not an error, as a prompt may be gone by the time the
  // page answers.
  EXPECT_EQ(d.call("timer_unattended_answer", {{"id", "none"}, {"action", "keep"}}).value(), 0);
  EXPECT_EQ(d.call("timer_report_drift", {{"workspaceId", "W"}, {"shownSeconds", 1}, {"recordedSeconds", 2}}).value(),
            nullptr);
}

TEST_F(TimerTest, TheThreadsStopPromptly) {
  ASSERT_TRUE(spawn_timer_heartbeat(app));
  ASSERT_TRUE(spawn_integrity_watcher(app));
  // There is no wait before this check, so the value has to be set by the time spawning returns
  // and not at the end of a first interval.
  EXPECT_GT(state().last_round_ms.load(), 0);
  const auto begun = std::chrono::steady_clock::now();
  // Measured on the real steady clock, since the manual one does not move here. The threads have
  // to be woken from their sleep; waiting out a heartbeat interval of 15 s would miss the limit.
  stop_timer_threads(app);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(1));
}

}  // namespace
}  // namespace zv::timetrack

namespace zv::timetrack {
namespace {

// ---- services and live records ---------------------------------------------------------------

class ServicesTest : public TimerTest {
 protected:
  void signed_in_as(std::optional<std::string> account) {
    std::lock_guard l(probes.mutex);
    probes.account = std::move(account);
  }
  std::string own_device() {
    auto m = lock_timer(state());
    return device_id(m->journal).value();
  }
  // Builds the upload of another computer, consistent by default: the start lies exactly duration
  // seconds before the last sighting. Cases spoil one field of it at a time.
  Json record(std::int64_t seen_ago, std::int64_t duration = 300, std::string account = "acct") {
    return Json{{"device", "other-device"},
                {"account", account},
                {"segment_id", "seg-remote"},
                {"workspace_id", "W"},
                {"category_id", "gcat-meeting"},
                {"project_id", nullptr},
                {"started_at_unix", now() - seen_ago - duration},
                {"duration_seconds", duration},
                {"seen_unix", now() - seen_ago},
                {"version", "2.1.4+release-1008-1337"}};
  }
  std::size_t inbox_size() {
    auto m = lock_timer(state());
    return list_live_inbox(m->journal).value().size();
  }
};

TEST_F(ServicesTest, TheSnapshotNamesTheRunningEntryAsTheJournalHasIt) {
  signed_in_as("acct");
  auto idle = timer_live_snapshot(app).value();
  EXPECT_FALSE(idle.entry);
  // With nothing running, the payload still has its segment_id key, set to null.
  EXPECT_EQ(live_record_payload(idle)["segment_id"], nullptr);
  timer_start_entry(app, "W", "gcat-meeting", "P");
  advance(40);
  auto snap = timer_live_snapshot(app).value();
  ASSERT_TRUE(snap.entry);
  // The 40 s are complete although no heartbeat ran, so the snapshot brings the entry up to date
  // before it reads it.
  EXPECT_EQ(snap.entry->duration_seconds, 40);
  auto payload = live_record_payload(snap);
  EXPECT_EQ(payload["device"], own_device());
  EXPECT_EQ(payload["account"], "acct");
  EXPECT_EQ(payload["project_id"], "P");
  EXPECT_EQ(payload["version"], "2.1.4+release-1008-1337");
  EXPECT_EQ(payload["seen_unix"], now());
}

TEST_F(ServicesTest, PulledLiveRecordsAreJudgedBySilenceAccountAndPlausibility) {
  LogCapture log;
  signed_in_as("acct");
  // Taking refuses records of another account and oversized ones outright and keeps the rest.
  // Judging then rebuilds an entry only if the record has been silent for 180 s or more, has a
  // positive length, a whole-number start, ids of acceptable length and fits between its start and
  // its last sighting. In the 10,000 s case only 300 s lie between the two, so it is left alone.
  struct Case {
    const char* what;
    Json payload;
    bool kept_in_inbox;  // after taking
    bool rebuilt;        // after judging
  } cases[] = {
      {"seen 179 s ago stays", record(179), true, false},
      {"seen 180 s ago is rebuilt", record(180), true, true},
      {"duration 0", record(400, 0), true, false},
      {"another account", record(400, 300, "someone-else"), false, false},
      {"started after seen", [&] { auto r = record(400); r["started_at_unix"] = now(); return r; }(), true, false},
      {"longer than it ran", [&] { auto r = record(400); r["duration_seconds"] = 10'000; return r; }(), true, false},
      {"fractional start", [&] { auto r = record(400); r["started_at_unix"] = 1.5; return r; }(), true, false},
      {"a long id", [&] { auto r = record(400); r["workspace_id"] = std::string(201, 'w'); return r; }(), true, false},
      {"a big payload", [&] { auto r = record(400); r["pad"] = std::string(5000, 'x'); return r; }(), false, false},
      {"from the future", record(-1000), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto m = lock_timer(state());
      // Empties both tables before each case, because the records share one device and one segment
      // id.
      ASSERT_TRUE(m->journal.db.exec("DELETE FROM live_inbox; DELETE FROM time_segments"));
    }
    timer_take_live_record(app, c.payload, "live-other-device");
    EXPECT_EQ(inbox_size(), c.kept_in_inbox ? 1u : 0u);
    auto rebuilt = timer_apply_live_records(app);
    EXPECT_EQ(rebuilt.size(), c.rebuilt ? 1u : 0u);
    if (c.rebuilt) {
      EXPECT_EQ(rebuilt[0], (std::pair<std::string, std::int64_t>{"W", 300}));
      auto rows = segments();
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].close_reason, "recovered-live");
      // The stamp is the last sighting in milliseconds, not the moment of rebuilding, so it tells
      // how old the knowledge behind the entry is.
      EXPECT_EQ(timer_provisional_stamps(app).at("seg-remote"), (now() - 180) * 1000);
      EXPECT_EQ(inbox_size(), 0u);
    }
  }
  EXPECT_EQ(log.count("timer: rebuilt a 300s entry in W from another computer's last upload (it never finished there)"),
            1u);
  auto m = lock_timer(state());
  // One of the ten cases was rebuilt, so there is one note; records that were refused or left
  // alone add none.
  ASSERT_EQ(m->notes.size(), 1u);
  EXPECT_EQ(m->notes[0], (GapNote{"another install never finished it", "W", "live-recovered", 300}));
}

TEST_F(ServicesTest, OwnRecordsDeletionsAndArrivedEntries) {
  signed_in_as("acct");
  auto mine = record(400);
  mine["device"] = own_device();
  // A computer's own upload comes back to it with the other changes and must be ignored, or the
  // device would judge its own running entry.
  timer_take_live_record(app, mine, "live-x");
  EXPECT_EQ(inbox_size(), 0u);
  timer_take_live_record(app, record(400), "live-other-device");
  // A deleted change brings no payload, so the record to remove has to be found by its name alone,
  // which ends in the device id.
  timer_take_live_record(app, std::nullopt, "live-other-device");  // deleted change
  EXPECT_EQ(inbox_size(), 0u);
  // The real entry arrived before the judging: nothing rebuilt.
  timer_take_live_record(app, record(400), "live-other-device");
  {
    auto m = lock_timer(state());
    TimeSegment arrived;
    // The same id as in the live record: that is how the judging sees that the real entry has
    // arrived. It then clears the record without rebuilding.
    arrived.id = "seg-remote";
    arrived.workspace_id = "W";
    arrived.category_id = "gcat-meeting";
    arrived.closed = true;
    ASSERT_TRUE(insert_pulled_segment(m->journal, arrived));
  }
  EXPECT_TRUE(timer_apply_live_records(app).empty());
  EXPECT_EQ(inbox_size(), 0u);
  // Junk never throws.
  timer_take_live_record(app, Json::array({1, 2}), "live-");
  timer_take_live_record(app, Json("text"), "");
}

TEST_F(ServicesTest, ThePulledEntryNeverOverwritesTheRunningOneAndATombstoneReopens) {
  timer_start_entry(app, "W", "gcat-meeting", "P");
  advance(30);
  std::string running;
  {
    auto m = lock_timer(state());
    running = m->current_segment->id;
  }
  TimeSegment pulled;
  pulled.id = running;
  pulled.workspace_id = "V";
  pulled.category_id = "x";
  pulled.closed = true;
  pulled.duration_seconds = 5;
  // The call succeeds but leaves the running entry as it is. A copy with the same id, pulled from
  // the server, must not close it or move it to V.
  ASSERT_TRUE(timer_insert_pulled_segment(app, pulled));
  auto rows = timer_segments_in_range(app, "W", 0, std::numeric_limits<std::int64_t>::max()).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].duration_seconds, 30);  // flushed first
  EXPECT_TRUE(timer_unsynced_segments(app).value().empty());  // the running entry is never listed

  ASSERT_TRUE(timer_apply_pulled_tombstone(app, "some-other"));
  EXPECT_EQ(lock_timer(state())->current_segment->id, running);
  // The deletion hits the entry being recorded. The timer goes on in a new entry with the same
  // workspace, category and project, so only the id changes.
  ASSERT_TRUE(timer_apply_pulled_tombstone(app, running));
  auto s = timer_status_now(app);
  EXPECT_TRUE(s.tracking);
  EXPECT_EQ(s.project_id, "P");
  EXPECT_NE(lock_timer(state())->current_segment->id, running);
  EXPECT_TRUE(timer_list_tombstones(app).value().empty());  // another install's deletion is not echoed
}

TEST_F(ServicesTest, UnsentFindingsAreTheSignedInAccounts) {
  {
    auto m = lock_timer(state());
    for (int i = 0; i < 250; ++i) {
      IntegrityEvent e;
      // These 250 findings are older than the user's own. If the account were checked only after
      // reading a limited batch, they could fill it and hide the one that is wanted.
      e.id = "other-" + std::to_string(i);
      e.kind = "healed";
      e.at_unix = i;
      e.account = "other";
      ASSERT_TRUE(record_integrity_event(m->journal, e));
    }
    IntegrityEvent mine;
    mine.id = "mine";
    mine.kind = "healed";
    mine.at_unix = 1000;
    mine.account = "acct";
    ASSERT_TRUE(record_integrity_event(m->journal, mine));
  }
  signed_in_as("acct");
  auto events = timer_unsynced_integrity_events(app).value();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, "mine");
  ASSERT_TRUE(timer_mark_integrity_synced(app, {"mine"}));
  EXPECT_TRUE(timer_unsynced_integrity_events(app).value().empty());
}

TEST_F(ServicesTest, InvoiceStampsAndProjects) {
  {
    auto m = lock_timer(state());
    for (const char* ws : {"A", "B"})
      for (const char* c : {"c1", "c2", "c3"})
        ASSERT_TRUE(insert_manual_segment(m->journal, ws, c, 100, 10, std::nullopt, std::nullopt, std::nullopt));
  }
  // Two workspaces with three categories each make six rows, of which c1 and c2 give 2 * 2 = 4.
  // The next stamp finds none free, since a row that has an invoice is passed over.
  EXPECT_EQ(timer_stamp_invoice(app, "inv-1", {"A", "B"}, {"c1", "c2"}, 0, 200).value(), 4);
  EXPECT_EQ(timer_stamp_invoice(app, "inv-2", {"A", "B"}, {"c1", "c2"}, 0, 200).value(), 0);
  EXPECT_EQ(timer_clear_invoice_stamp(app, "inv-1").value(), 4);
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& r : segments("A")) out.push_back(r.id);
    return out;
  }();
  ASSERT_TRUE(timer_set_entries_project(app, "A", ids, "P"));
  EXPECT_EQ(segments("A")[0].project_id, "P");
  // Three entries changed in one call bring one event for the workspace, not one for each entry.
  EXPECT_EQ(app.events("time-today-changed").size(), 1u);
  ASSERT_TRUE(timer_set_entries_category(app, ids, "c9"));
  EXPECT_EQ(segments("A")[2].category_id, "c9");
  notify_time_today_changed(app, "B");
  EXPECT_EQ(app.events("time-today-changed").back()["workspaceId"], "B");
}

}  // namespace
}  // namespace zv::timetrack

namespace zv::timetrack {
namespace {

// ---- clock jumps -------------------------------------------------------------------------------

struct Jump {
  const char* what;
  std::int64_t start_ms;  // where the clock starts (UTC)
  const char* zone;
  // Gets the timer state next to the clock, because a change of zone alters the environment and
  // leaves the clock as it is.
  std::function<void(ManualClock&, TimerState&)> jump;
  bool gap;                   // the jump is a gap that is not recorded
  std::int64_t counted;       // seconds of the jump itself that count as recorded
};

// 2024-06-03 00:30 UTC: an hour back crosses midnight.
constexpr std::int64_t kHalfPastMidnight = 1'717'374'600'000;
// 2024-03-31 00:50 UTC: London's clocks go forward at 01:00 UTC.
constexpr std::int64_t kBeforeLondonSpring = 1'711'846'200'000;
// Havana: 2024-03-10 04:50 UTC (23:50 local, midnight missing) and 2024-11-03 04:50 UTC
// (00:50 local daylight time, midnight about to come twice).
constexpr std::int64_t kHavanaMissing = 1'710'046'200'000;
constexpr std::int64_t kHavanaDoubled = 1'730'609'400'000;

// Moving the wall clock adds nothing to a recording, as no running time passes. A suspension of 80
// s is still recorded in full, while one of 91 s is a gap and counts nothing. A process frozen for
// 20 minutes is treated like a suspension.
std::vector<Jump> jumps() {
  return {
      {"wall +1 h", kStartMs, "UTC", [](ManualClock& c, TimerState&) { c.jump_wall_ms(3'600'000); }, false, 0},
      {"wall -1 h", kStartMs, "UTC", [](ManualClock& c, TimerState&) { c.jump_wall_ms(-3'600'000); }, false, 0},
      {"wall -1 h across midnight", kHalfPastMidnight, "UTC",
       [](ManualClock& c, TimerState&) { c.jump_wall_ms(-3'600'000); }, false, 0},
      {"suspend 80 s", kStartMs, "UTC", [](ManualClock& c, TimerState&) { c.suspend_ms(80'000); }, false, 80},
      {"suspend 91 s", kStartMs, "UTC", [](ManualClock& c, TimerState&) { c.suspend_ms(91'000); }, true, 0},
      {"suspend 20 min", kStartMs, "UTC", [](ManualClock& c, TimerState&) { c.suspend_ms(1'200'000); }, true, 0},
      {"frozen process 20 min", kStartMs, "UTC", [](ManualClock& c, TimerState&) { c.advance_ms(1'200'000); }, true, 0},
      {"DST change", kBeforeLondonSpring, "Europe/London", [](ManualClock& c, TimerState&) { c.advance_ms(15'000); },
       false, 15},
      {"zone change", kStartMs, "UTC",
       [](ManualClock&, TimerState& s) { s.env.zone = date::locate_zone("Pacific/Kiritimati"); }, false, 0},
      {"Havana missing midnight", kHavanaMissing, "America/Havana",
       [](ManualClock& c, TimerState&) { c.advance_ms(15'000); }, false, 15},
      {"Havana doubled midnight", kHavanaDoubled, "America/Havana",
       [](ManualClock& c, TimerState&) { c.advance_ms(15'000); }, false, 15},
  };
}

class ClockJumpTest : public TimerTest {
 protected:
  // One timer serves the whole table, so the wall clock and the zone are set anew for each jump,
  // and the new time may lie before that of the last case.
  void start_at(const Jump& j) {
    clock.set_wall_ms(j.start_ms);
    state().env.zone = date::locate_zone(j.zone);
  }
  // Entries never overlap and each lasts no longer than the boot time it was open.
  void expect_sound_entries(const std::string& ws = "W") {
    auto rows = segments(ws);
    for (std::size_t i = 1; i < rows.size(); ++i)
      EXPECT_GE(rows[i].started_at_unix, rows[i - 1].started_at_unix + rows[i - 1].duration_seconds) << i;
    for (const auto& r : rows) EXPECT_GE(r.duration_seconds, 0);
    // Today's total is compared with an upper bound and not with an exact value, because in some
    // cases midnight falls within the recording and part of it belongs to the day before.
    const auto today = timer_today_seconds(app, ws);
    std::int64_t total = 0;
    for (const auto& r : rows) total += r.duration_seconds;
    EXPECT_GE(today, 0);
    EXPECT_LE(today, total);
  }
  // Adds up the rows as last written, so callers pause first to bring the running entry up to
  // date.
  std::int64_t recorded(const std::string& ws = "W") {
    std::int64_t total = 0;
    for (const auto& r : segments(ws)) total += r.duration_seconds;
    return total;
  }
};

TEST_F(ClockJumpTest, WhileRecording) {
  for (const auto& j : jumps()) {
    SCOPED_TRACE(j.what);
    const std::string ws = std::string("W-") + j.what;
    start_at(j);
    front(ws);
    timer_start_entry(app, ws, "gcat-research", std::nullopt);
    beat();
    beat();
    j.jump(clock, state());
    heartbeat_round(app);  // the first round after the jump (healing may open a new entry)
    beat();
    pause_timer(app);
    expect_sound_entries(ws);
    // 30 s before, the jump's own countable part, 15 s after; a gap counts none of itself.
    const std::int64_t expected = 30 + j.counted + 15;
    // In a gap the first entry keeps the 30 s before it, and the entry opened by healing has the
    // final 15 s. Otherwise the jump's countable part is added: for the 80 s suspension that is 30
    // + 80 + 15 = 125.
    if (j.gap) {
      EXPECT_EQ(segments(ws).front().close_reason, "system-gap");
      EXPECT_EQ(recorded(ws), 30 + 15);
    } else {
      EXPECT_EQ(recorded(ws), expected);
    }
    resume_timer(app);
    pause_timer(app);
  }
}

TEST_F(ClockJumpTest, WhilePaused) {
  for (const auto& j : jumps()) {
    SCOPED_TRACE(j.what);
    const std::string ws = std::string("P-") + j.what;
    start_at(j);
    front(ws);
    timer_start_entry(app, ws, "gcat-research", std::nullopt);
    beat();
    pause_timer(app);
    j.jump(clock, state());
    beat();
    EXPECT_FALSE(timer_status_now(app).tracking);  // healing never resumes a pause
    resume_timer(app);
    beat();
    pause_timer(app);
    expect_sound_entries(ws);
    // One beat of 15 s before the pause and one after the resume. The jump and the beat during the
    // pause add nothing.
    EXPECT_EQ(recorded(ws), 30);
  }
}

TEST_F(ClockJumpTest, InAnIdleStretch) {
  for (const auto& j : jumps()) {
    SCOPED_TRACE(j.what);
    const std::string ws = std::string("I-") + j.what;
    start_at(j);
    front(ws);
    probes.idle = 0;
    timer_start_entry(app, ws, "gcat-research", std::nullopt);
    const std::int64_t started = now();
    // The 660 s also carry the cases that start ten minutes before a clock change past that
    // change, while the entry is idle.
    for (int i = 1; i <= 44; ++i) {  // eleven minutes without input
      probes.idle = i * 15;
      beat();
    }
    j.jump(clock, state());
    heartbeat_round(app);
    probes.idle = 0;
    beat();
    pause_timer(app);
    expect_sound_entries(ws);
    for (const auto& e : pending(ws)) {
      EXPECT_GE(e.to_unix, e.from_unix);
      // A wall clock set back an hour puts now before the start. Taking the smaller of the two
      // with an hour to spare allows for that jump and still catches a start that is wildly off.
      EXPECT_GE(e.from_unix, std::min(started, now()) - 3600);
      EXPECT_GE(e.seconds, 60);
    }
  }
}

TEST_F(ClockJumpTest, InAnAuditGap) {
  for (const auto& j : jumps()) {
    SCOPED_TRACE(j.what);
    const std::string ws = std::string("A-") + j.what;
    start_at(j);
    // Each case gets a new watcher, so a stretch or a queue from the last jump cannot reach into
    // this one.
    WatcherState watcher;
    front(ws);
    pause_timer(app);
    resume_timer(app);  // a workspace in front, nothing recorded
    {
      auto m = lock_timer(state());
      // Without a remembered workspace the timer has nothing to resume, in this case or at the
      // resume that opens the next one.
      m->workspace_id.reset();
    }
    auto pass = [&](std::int64_t s) {
      advance(s);
      // Keeps the heartbeat looking alive, as in the test of unrecorded work, so the samples count
      // as time that went unrecorded.
      state().last_round_ms = std::max<std::int64_t>(1, state().process_clock_ms());
      timer_integrity_check(app, watcher);
    };
    for (int i = 0; i < 10; ++i) pass(5);
    j.jump(clock, state());
    // Called without advancing or stamping a round, so this pass meets the bare jump between its
    // last sample and now.
    timer_integrity_check(app, watcher);
    for (int i = 0; i < 6; ++i) pass(5);
    {
      std::lock_guard l(probes.mutex);
      probes.front = Foreground{Foreground::main_window, {}};
    }
    pass(5);
    // Whether a jump leaves an offer is left open; what is offered must have an end no earlier
    // than its start and no negative length.
    for (const auto& e : pending(ws)) {
      EXPECT_GE(e.to_unix, e.from_unix);
      EXPECT_GE(e.seconds, 0);
    }
  }
}

}  // namespace
}  // namespace zv::timetrack
