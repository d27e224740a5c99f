#include "timetrack/audit.h"

#include <gtest/gtest.h>

namespace zv::timetrack {
namespace {

constexpr std::int64_t T = 1'709'546'400;

// Passes every 5 s on one timeline; each pass starts from `base` and may be adjusted.
class Audit {
 public:
  AuditObservation base() const {
    AuditObservation o;
    o.has_input = true;
    o.input_idle_seconds = 2;
    o.foreground = {Foreground::workspace, "A"};
    o.progress = AuditObservation::none;
    o.monotonic_seconds = t_;
    o.now_unix = T + static_cast<std::int64_t>(t_);
    return o;
  }
  std::vector<GapFinding> pass(const AuditObservation& o) { return audit_recording_gaps(state, o); }
  // Runs passes 5 s apart until `seconds` later, all with `make()`; returns every finding.
  template <typename Make>
  std::vector<GapFinding> for_seconds(std::uint64_t seconds, Make make) {
    std::vector<GapFinding> all;
    for (std::uint64_t end = t_ + seconds; t_ <= end; t_ += 5) {
      auto f = pass(make(base()));
      EXPECT_LE(f.size(), 1u);
      all.insert(all.end(), f.begin(), f.end());
    }
    t_ -= 5;
    return all;
  }
  void skip(std::uint64_t seconds) { t_ += seconds; }
  std::uint64_t t_ = 1000;
  AuditState state;
};

AuditObservation not_recording(AuditObservation o) { return o; }
AuditObservation recording(AuditObservation o, const char* ws = "A") {
  o.timer_workspace_id = ws;
  o.progress = AuditObservation::known;
  o.since_progress_seconds = 3;
  return o;
}

TEST(UnrecordedAudit, ANotRecordedWorkspaceBecomesAGapAndEndsWhenRecordingStarts) {
  Audit a;
  const std::int64_t started = a.base().now_unix;
  EXPECT_TRUE(a.for_seconds(25, not_recording).empty());
  EXPECT_TRUE(a.state.run);
  EXPECT_TRUE(a.for_seconds(50, not_recording).empty());
  ASSERT_TRUE(a.state.gap);
  EXPECT_EQ(a.state.gap->cause, "not-recording");
  a.skip(5);
  const auto f = a.pass(recording(a.base()));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], (GapFinding{"not-recording", "A", "unrecorded", started, a.base().now_unix, 75, true}));
  EXPECT_FALSE(a.state.gap);
}

TEST(UnrecordedAudit, CausesAndWhoIsAsked) {
  struct Case {
    const char* name;
    AuditObservation (*make)(AuditObservation);
    const char* cause;
    bool ask;
  } cases[] = {
      {"another workspace recorded", [](AuditObservation o) { return recording(o, "B"); }, "wrong-workspace:B", false},
      {"a failed start",
       [](AuditObservation o) {
         o.start_failure = "no category";
         return o;
       },
       "start-failed: no category", true},
      {"a stalled heartbeat",
       [](AuditObservation o) {
         o.beat_known = true;
         o.since_beat_seconds = 46;
         return o;
       },
       "heartbeat-stalled", true},
      {"the lock held", [](AuditObservation o) {
         o.progress = AuditObservation::busy;
         return o;
       },
       "lock-held", true},
      {"recording without progress",
       [](AuditObservation o) {
         o = recording(o);
         o.since_progress_seconds = 46;
         return o;
       },
       "no-progress", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Audit a;
    EXPECT_TRUE(a.for_seconds(90, c.make).empty());
    ASSERT_TRUE(a.state.gap);
    a.skip(5);
    auto front = a.base();
    front.foreground = {Foreground::main_window, {}};
    const auto f = a.pass(front);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].cause, c.cause);
    EXPECT_EQ(f[0].ask, c.ask);
    EXPECT_EQ(f[0].seconds, 90u);
  }
}

TEST(UnrecordedAudit, AStrongCauseStaysUntilAnotherStrongOneComes) {
  Audit a;
  const auto tick_failed = [](AuditObservation o) {
    o = recording(o);
    o.since_progress_seconds = 50;
    o.tick_failure = "disk I/O error";
    return o;
  };
  a.for_seconds(40, tick_failed);
  ASSERT_TRUE(a.state.gap);
  a.skip(5);
  a.for_seconds(20, [](AuditObservation o) {
    o = recording(o);
    o.since_progress_seconds = 50;
    return o;
  });
  EXPECT_EQ(a.state.gap->cause, "tick-failed: disk I/O error");
  a.skip(5);
  a.for_seconds(5, [](AuditObservation o) {
    o = recording(o);
    o.since_progress_seconds = 50;
    o.beat_known = true;
    o.since_beat_seconds = 50;
    return o;
  });
  EXPECT_EQ(a.state.gap->cause, "heartbeat-stalled");
}

TEST(UnrecordedAudit, OneOngoingReportThenTheFinalOne) {
  Audit a;
  const auto all = a.for_seconds(400, not_recording);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].kind, "unrecorded-ongoing");
  EXPECT_FALSE(all[0].ask);
  EXPECT_EQ(all[0].seconds, 300u);
  a.skip(5);
  const auto end = a.pass(recording(a.base()));
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].kind, "unrecorded");
  EXPECT_EQ(end[0].seconds, 400u);
}

TEST(UnrecordedAudit, AwaySpellsStallsAndTheMainWindow) {
  const auto elsewhere = [](AuditObservation o) {
    o.foreground = {Foreground::elsewhere, {}};
    return o;
  };
  // Another program for 4 minutes keeps the gap; the same problem afterwards extends it.
  Audit a;
  a.for_seconds(60, not_recording);
  ASSERT_TRUE(a.state.gap);
  a.skip(5);
  EXPECT_TRUE(a.for_seconds(240, elsewhere).empty());
  ASSERT_TRUE(a.state.gap);
  a.skip(5);
  a.for_seconds(10, not_recording);
  EXPECT_EQ(a.state.gap->seconds, 75u);  // the away passes add nothing
  // 300 s without a verdict ends it at the last pass that extended it.
  const std::int64_t last = a.state.gap->to_unix;
  a.skip(5);
  const auto ended = a.for_seconds(300, elsewhere);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].to_unix, last);
  EXPECT_FALSE(a.state.gap);

  // Away from the keyboard: no verdict even with the window in front.
  Audit away;
  EXPECT_TRUE(away.for_seconds(60, [](AuditObservation o) {
                    o.input_idle_seconds = 121;
                    return o;
                  }).empty());
  EXPECT_FALSE(away.state.run);
  EXPECT_FALSE(away.state.gap);

  // Passes 31 s apart: the run goes, the gap ends at its own end, the stall is not counted.
  Audit stalled;
  stalled.for_seconds(90, not_recording);
  const std::int64_t own_end = stalled.state.gap->to_unix;
  stalled.skip(31);
  const auto f = stalled.pass(not_recording(stalled.base()));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].to_unix, own_end);
  EXPECT_EQ(f[0].seconds, 90u);  // the 31 s of the stall are not added
  EXPECT_TRUE(stalled.state.run);  // this pass starts a fresh suspicion

  // Pausing with the workspace in front ends it at once; with another program in front it waits.
  Audit paused;
  paused.for_seconds(90, not_recording);
  paused.skip(5);
  auto o = elsewhere(paused.base());
  o.paused = true;
  EXPECT_TRUE(paused.pass(o).empty());
  EXPECT_TRUE(paused.state.gap);
  paused.skip(5);
  o = paused.base();
  o.paused = true;
  EXPECT_EQ(paused.pass(o).size(), 1u);
}

TEST(UnrecordedAudit, AShortGapEndsWithoutAFindingAndAnotherWorkspaceStartsAfresh) {
  Audit a;
  a.for_seconds(40, not_recording);
  ASSERT_TRUE(a.state.gap);
  a.skip(5);
  auto b = a.base();
  b.foreground = {Foreground::workspace, "B"};
  EXPECT_TRUE(a.pass(b).empty());  // 10 s of gap: nothing to report
  EXPECT_FALSE(a.state.gap);
  ASSERT_TRUE(a.state.run);
  EXPECT_EQ(a.state.run->workspace_id, "B");
}

}  // namespace
}  // namespace zv::timetrack
