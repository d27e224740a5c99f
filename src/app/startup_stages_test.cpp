/*
 * Checks the stage record and the stall monitor, mostly without real time: a manual clock is moved
 * in 500 ms steps and `tick()` is called by hand, so the exact log lines can be compared. The last
 * test starts real threads, but only to see that they end.
 */
#include "app/startup_stages.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"

namespace zv::app {
namespace {

TEST(StartupStagesTest, RecordStartsAtEntryAndKeepsTheLastName) {
  StartupStages stages;
  EXPECT_EQ(stages.current(), "(entry)");
  stages.set("backup snapshot");
  stages.set("db key (DPAPI)");
  EXPECT_EQ(stages.current(), "db key (DPAPI)");

  // This changes the process-wide record for later tests too, which is why the initial name is
  // checked on a local one.
  set_startup_stage("open account DB");
  EXPECT_EQ(current_startup_stage(), "open account DB");
}

// A start-up driven in 500 ms checks, as the monitor thread makes them.
struct Scenario {
  std::string name;
  const char* hanging_stage;  // named at 1 s
  // Empty when setup never finishes, as after a failure.
  std::optional<std::int64_t> done_at_ms;
  std::optional<std::pair<std::int64_t, std::int64_t>> wall_jump;  // at, by
  std::int64_t run_until_ms;
  std::vector<std::string> expected;
};

// Lines fall on the first check past each limit: 5500, 10500 and 15500 ms, with the seconds
// rounded down. In the set-back case the clock runs 10 s behind from 3 s on, so those lines come
// at 15500 and 20500 ms of the run.
TEST(StallMonitorTest, ReportsTheHangingStepEveryFiveSecondsAfterFive) {
  const std::vector<Scenario> scenarios = {
      {"setup done in 4 s", "db key (DPAPI)", 4000, std::nullopt, 20000, {}},
      {"step hangs from 1 s to 17 s",
       "db key (DPAPI)",
       17000,
       std::nullopt,
       30000,
       {"STARTUP STALL: still in 'db key (DPAPI)' after 5s", "STARTUP STALL: still in 'db key (DPAPI)' after 10s",
        "STARTUP STALL: still in 'db key (DPAPI)' after 15s"}},
      {"failed setup keeps reporting",
       "open account DB",
       std::nullopt,
       std::nullopt,
       26000,
       {"STARTUP STALL: still in 'open account DB' after 5s", "STARTUP STALL: still in 'open account DB' after 10s",
        "STARTUP STALL: still in 'open account DB' after 15s", "STARTUP STALL: still in 'open account DB' after 20s",
        "STARTUP STALL: still in 'open account DB' after 25s"}},
      // Ten seconds set back at 3 s: reporting waits until the wall clock again shows 5 s.
      {"wall clock set back",
       "restore session",
       std::nullopt,
       std::make_pair<std::int64_t, std::int64_t>(3000, -10000),
       21000,
       {"STARTUP STALL: still in 'restore session' after 5s",
        "STARTUP STALL: still in 'restore session' after 10s"}},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    ManualClock clock;
    StartupStages stages;
    std::atomic<bool> done{false};
    std::vector<std::string> lines;
    // Built before the clock moves, so `t` equals the elapsed time until a wall jump.
    StallMonitor monitor(clock, stages, done, [&](std::string_view l) { lines.emplace_back(l); });
    for (std::int64_t t = 500; t <= s.run_until_ms; t += 500) {
      clock.advance_ms(500);
      // The stage, jump and done flag are applied before the check, so a change at `t` is already
      // seen by the tick at `t`.
      if (t == 1000) stages.set(s.hanging_stage);
      if (s.wall_jump && t == s.wall_jump->first) clock.jump_wall_ms(s.wall_jump->second);
      if (s.done_at_ms && t == *s.done_at_ms) done = true;
      if (!monitor.tick()) break;
    }
    EXPECT_EQ(lines, s.expected);
  }
}

// The manual clock stands still, so no stall can come due. Both monitors are destroyed, and their
// threads joined, before `lines` is read, so the read needs no lock.
TEST(StallMonitorTest, ThreadEndsWhenSetupIsDoneOrTheMonitorGoes) {
  ManualClock clock;
  StartupStages stages;
  std::vector<std::string> lines;
  {
    // The flag is declared before the monitor so that it outlives the thread reading it. Already
    // true, it ends the loop before a first wait.
    std::atomic<bool> done{true};
    StallMonitor monitor(clock, stages, done, [&](std::string_view l) { lines.emplace_back(l); });
    ASSERT_TRUE(monitor.start());
  }
  {
    std::atomic<bool> done{false};
    StallMonitor monitor(clock, stages, done, [&](std::string_view l) { lines.emplace_back(l); });
    ASSERT_TRUE(monitor.start());
  }  // destruction stops the 500 ms wait at once
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace zv::app
