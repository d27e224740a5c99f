/*
 * Checks decide_idle_action with made-up clock values, so nothing waits and no real input is read.
 * One helper builds the sample of a running timer, the other a stretch already under way; the
 * tests change what matters to their case, then look at the actions and at what is left of the
 * stretch. Times are offsets from T, so a stretch from T to T + 610 lasted 610 seconds. The last
 * test covers the tick counters on their own.
 */
#include "timetrack/idle.h"

#include <gtest/gtest.h>

namespace zv::timetrack {
namespace {

constexpr std::int64_t T = 1'709'546'400;

// The 15-second beat gap lies below kHeartbeatGapSeconds, so a held stretch is not ended by a gap
// unless a test raises it.
IdleSample recording(std::int64_t now, std::uint64_t idle, std::int64_t threshold = 600) {
  IdleSample s;
  s.has_input = true;
  s.input_idle_seconds = idle;
  s.workspace_id = "W";
  s.segment_id = "S";
  s.category_id = "C";
  s.now_unix = now;
  s.beat_gap_seconds = 15;
  s.threshold_seconds = threshold;
  return s;
}

IdleStretch held(std::int64_t start, std::int64_t last, bool stopped = false) {
  return IdleStretch{"W", "S", "C", start, last, stopped};
}

// The rows sit on both sides of each limit, 599 and 600, 7199 and 7200. A stretch that begins has
// its start set back by the idle time, hence the expected T - idle.
TEST(IdleDecision, BeginsAtTheThresholdOrAtTwoHours) {
  struct Case {
    const char* name;
    std::uint64_t idle;
    std::int64_t threshold;
    bool long_only, hold;
    bool begins, stops;
  } cases[] = {
      {"599 s", 599, 600, false, false, false, false},
      {"600 s", 600, 600, false, false, true, false},
      {"sound or a call: 600 s", 600, 600, true, false, false, false},
      {"sound or a call: 7200 s", 7200, 600, true, false, true, true},
      {"capture: 7200 s", 7200, 600, true, true, false, false},
      {"threshold 0: 7199 s", 7199, 0, false, false, false, false},
      {"threshold 0: 7200 s", 7200, 0, false, false, true, true},
      {"threshold reached at two hours", 7200, 600, false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = recording(T, c.idle, c.threshold);
    s.long_idle_only = c.long_only;
    s.hold = c.hold;
    std::optional<IdleStretch> stretch;
    const auto actions = decide_idle_action(stretch, s);
    EXPECT_EQ(stretch.has_value(), c.begins);
    if (c.begins) {
      EXPECT_EQ(*stretch, held(T - static_cast<std::int64_t>(c.idle), T, c.stops));
    }
    EXPECT_EQ(actions.size(), c.stops ? 1u : 0u);
    if (c.stops) {
      EXPECT_EQ(std::get<StopClock>(actions[0]), (StopClock{"S", T - 7200}));
    }
  }
  // Not recording, or no reading: nothing begins.
  std::optional<IdleStretch> none;
  auto paused = recording(T, 9000);
  paused.workspace_id.reset();
  EXPECT_TRUE(decide_idle_action(none, paused).empty());
  auto unread = recording(T, 9000);
  unread.has_input = false;
  EXPECT_TRUE(decide_idle_action(none, unread).empty());
  EXPECT_FALSE(none);
}

// Input returned at now minus idle. For recording(T + 15, 10) that is T + 5, inside the slack of 5
// seconds, so the stretch goes on; with 9 it is T + 6 and the stretch ends, too short to be
// reported.
TEST(IdleDecision, EndsAStretchWhenInputReturnsTheTimerMovesOrTheMachineSlept) {
  struct Case {
    const char* name;
    IdleStretch before;
    IdleSample sample;
    std::optional<Unattended> reported;
    bool still_held;
  };
  // Now minus idle is T, the stretch's own start, so no input has returned and only the changed
  // segment can end it.
  auto moved = recording(T + 900, 900);
  moved.segment_id = "S2";
  auto paused = recording(T + 900, 900);
  paused.workspace_id.reset();
  // An idle of 0 would put the return at T + 5000, but the gap is looked at first and ends the
  // stretch at its last beat, T + 600.
  auto slept = recording(T + 5000, 0);
  slept.beat_gap_seconds = 91;
  auto beat90 = recording(T + 700, 700);
  beat90.beat_gap_seconds = 90;
  const Case cases[] = {
      {"input 5 s after the start does not end it", held(T, T), recording(T + 15, 10), std::nullopt, true},
      {"input 6 s after does", held(T, T), recording(T + 15, 9), std::nullopt, false},
      {"input after ten minutes", held(T, T + 600), recording(T + 615, 5), Unattended{"W", "S", "C", T, T + 610, false}, false},
      {"59 s is not worth asking", held(T, T + 50), recording(T + 70, 11), std::nullopt, false},
      {"60 s is", held(T, T + 50), recording(T + 70, 10), Unattended{"W", "S", "C", T, T + 60, false}, false},
      {"the timer moved on", held(T, T + 600), moved, Unattended{"W", "S", "C", T, T + 600, false}, false},
      {"the timer paused", held(T, T + 600), paused, Unattended{"W", "S", "C", T, T + 600, false}, false},
      {"a 90 s beat is ordinary", held(T, T + 600), beat90, std::nullopt, true},
      {"a 91 s gap ends it at the last beat", held(T, T + 600), slept, Unattended{"W", "S", "C", T, T + 600, false}, false},
      {"a stopped stretch outlives the timer moving", held(T, T + 7300, true), moved, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<IdleStretch> stretch = c.before;
    const auto actions = decide_idle_action(stretch, c.sample);
    EXPECT_EQ(stretch.has_value(), c.still_held);
    if (c.reported) {
      ASSERT_EQ(actions.size(), 1u);
      EXPECT_EQ(std::get<Unattended>(actions[0]), *c.reported);
    } else {
      EXPECT_TRUE(actions.empty());
    }
  }
}

TEST(IdleDecision, TwoHoursStopTheClockOnceAndTheReturnCoversTheWholeAbsence) {
  std::optional<IdleStretch> stretch;
  ASSERT_TRUE(decide_idle_action(stretch, recording(T + 600, 600)).empty());
  auto actions = decide_idle_action(stretch, recording(T + 7200, 7200));
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(std::get<StopClock>(actions[0]), (StopClock{"S", T}));
  // The timer no longer records that segment; the stretch keeps being confirmed.
  auto stopped = recording(T + 9000, 9000);
  stopped.workspace_id.reset();
  EXPECT_TRUE(decide_idle_action(stretch, stopped).empty());
  // A reading of 3 puts the return at T + 9097. The report runs from T, so it includes the time
  // after the clock stopped.
  actions = decide_idle_action(stretch, recording(T + 9100, 3));
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(std::get<Unattended>(actions[0]), (Unattended{"W", "S", "C", T, T + 9097, true}));
  EXPECT_FALSE(stretch);

  // After a sleep with the reading past two hours: the old stretch is reported, a new one stops.
  stretch = held(T, T + 600);
  // The last input was at T + 9000 - 8000 = T + 1000, so the same call that reports the old
  // stretch begins one already past two hours.
  auto woke = recording(T + 9000, 8000);
  woke.beat_gap_seconds = 8000;
  actions = decide_idle_action(stretch, woke);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(std::get<Unattended>(actions[0]), (Unattended{"W", "S", "C", T, T + 600, false}));
  EXPECT_EQ(std::get<StopClock>(actions[1]), (StopClock{"S", T + 1000}));
  EXPECT_EQ(stretch->start_unix, T + 1000);
}

TEST(IdleDecision, AWallClockSetBackNeverEndsAStretchBeforeItsStart) {
  // The clock goes back an hour while the stretch runs, then input returns.
  std::optional<IdleStretch> stretch = held(T, T + 900);
  // The last input now reads as T - 2700, before the start, and last_unix must not follow the
  // clock back.
  auto back = recording(T + 900 - 3600, 0);
  const auto actions = decide_idle_action(stretch, back);
  // Input "before" the start is not a return; the stretch goes on.
  EXPECT_TRUE(actions.empty());
  ASSERT_TRUE(stretch);
  EXPECT_EQ(stretch->last_unix, T + 900);
  // Input after the start while now still reads before the last beat: ends at the last beat.
  const auto ended = decide_idle_action(stretch, recording(T + 300, 0));
  ASSERT_EQ(ended.size(), 1u);
  const auto& u = std::get<Unattended>(ended[0]);
  EXPECT_GE(u.to_unix, u.from_unix);
  EXPECT_EQ(u.to_unix, T + 900);
}

TEST(IdleDecision, IdleReadingsSurviveTheTickCounterWrapping) {
  // The last input came 1000 ticks before the wrap and now is 5000 after it; unsigned subtraction
  // gives 6000.
  EXPECT_EQ(wrapped_idle_ms(5'000, 0xFFFF'FFFFu - 999), 6'000u);
  EXPECT_EQ(wrapped_idle_ms(70'000, 10'000), 60'000u);
}

}  // namespace
}  // namespace zv::timetrack
