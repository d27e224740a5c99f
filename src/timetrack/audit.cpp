/*
 * Each pass turns one observation into a verdict (recording, no verdict, or a cause) and moves the
 * caller's state along: a cause opens a suspect run, a run that lasts becomes a gap, and a gap
 * ends as a finding. Run and gap are never both held after a pass. Durations are summed from the
 * monotonic clock, while the wall clock only supplies the start and end stamps of findings.
 */
#include "timetrack/audit.h"

#include <algorithm>

namespace zv::timetrack {

namespace {

// Limits are inclusive: 121 idle seconds count as away, 120 do not.
constexpr std::uint64_t kStalledPassSeconds = 31;
constexpr std::uint64_t kAwaySeconds = 121;
constexpr std::uint64_t kStaleSeconds = 46;
constexpr std::uint64_t kPromoteSeconds = 30;
constexpr std::uint64_t kShortestGapSeconds = 60;
constexpr std::uint64_t kOngoingSeconds = 300;
constexpr std::uint64_t kQuietEndSeconds = 300;

// Clamped at zero, as the unsigned subtraction would otherwise wrap to a huge duration if the
// clock read lower.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

bool weak(const std::string& cause) { return cause == "no-progress" || cause == "not-recording"; }

// A strong explanation found once stays; a later strong one replaces it.
void merge_cause(std::string& held, const std::string& fresh) {
  if (weak(fresh) && !weak(held)) return;
  held = fresh;
}

enum class Close { at_once, later };
struct Verdict {
  bool fine = false;
  std::optional<Close> none;  // no verdict, and how a gap is closed
  std::string cause;
};

// The order decides. A busy lock is tested before the pause, so it yields a cause even when paused
// is set; both come after the checks that the user is at a workspace window.
Verdict judge(const AuditObservation& o) {
  if (o.foreground.kind == Foreground::main_window) return {false, Close::at_once, {}};
  if (o.foreground.kind == Foreground::elsewhere) return {false, Close::later, {}};
  if (o.has_input && o.input_idle_seconds >= kAwaySeconds) return {false, Close::later, {}};
  if (o.progress == AuditObservation::busy) return {false, std::nullopt, "lock-held"};
  if (o.paused) return {false, Close::at_once, {}};
  const std::string& w = o.foreground.workspace_id;
  const bool stale = o.beat_known && o.since_beat_seconds >= kStaleSeconds;
  if (o.timer_workspace_id == w) {
    if (o.progress == AuditObservation::known && o.since_progress_seconds < kStaleSeconds) return {true, {}, {}};
    if (stale) return {false, std::nullopt, "heartbeat-stalled"};
    if (o.tick_failure) return {false, std::nullopt, "tick-failed: " + *o.tick_failure};
    return {false, std::nullopt, "no-progress"};
  }
  if (o.timer_workspace_id) return {false, std::nullopt, "wrong-workspace:" + *o.timer_workspace_id};
  if (o.start_failure) return {false, std::nullopt, "start-failed: " + *o.start_failure};
  if (stale) return {false, std::nullopt, "heartbeat-stalled"};
  return {false, std::nullopt, "not-recording"};
}

void end_gap(AuditState& state, std::optional<std::int64_t> end, std::vector<GapFinding>& out) {
  if (!state.gap) return;
  UnrecordedGap gap = std::move(*state.gap);
  state.gap.reset();
  push_unrecorded_finding(std::move(gap), end, out);
}

}  // namespace

void push_unrecorded_finding(UnrecordedGap gap, std::optional<std::int64_t> end, std::vector<GapFinding>& findings) {
  if (gap.seconds < kShortestGapSeconds) return;
  // The wall clock may be set back during a gap, so the end is kept from falling before the start.
  const std::int64_t to = std::max(end.value_or(gap.to_unix), gap.from_unix);
  findings.push_back(GapFinding{gap.cause, gap.workspace_id, "unrecorded", gap.from_unix, to, gap.seconds,
                                !gap.cause.starts_with("wrong-workspace")});
}

std::vector<GapFinding> audit_recording_gaps(AuditState& state, const AuditObservation& o) {
  std::vector<GapFinding> out;
  std::uint64_t dt = 0;
  if (!state.seen) {
    state.seen = true;
    state.last_pass_seconds = o.monotonic_seconds;
  } else {
    dt = since(o.monotonic_seconds, state.last_pass_seconds);
    state.last_pass_seconds = o.monotonic_seconds;
    // After a stall nobody knows what happened in between. The gap closes at its last extension,
    // and with dt zeroed the rest of the pass starts afresh and cannot emit a second finding.
    if (dt >= kStalledPassSeconds) {
      state.run.reset();
      end_gap(state, std::nullopt, out);
      dt = 0;
    }
  }

  const Verdict v = judge(o);
  if (v.none) {
    state.run.reset();
    if (state.gap && (*v.none == Close::at_once || since(o.monotonic_seconds, state.gap->last_seconds) >= kQuietEndSeconds))
      end_gap(state, std::nullopt, out);
    return out;
  }
  const std::string& w = o.foreground.workspace_id;
  if (v.fine) {
    state.run.reset();
    // Recording in the same workspace ends the gap now, but seconds stay as summed: passes at 0 to
    // 75 s, then recording at 80 s, give an 80 s span with 75 seconds.
    if (state.gap) end_gap(state, state.gap->workspace_id == w ? std::optional(o.now_unix) : std::nullopt, out);
    return out;
  }

  if (state.gap && state.gap->workspace_id == w) {
    auto& gap = *state.gap;
    // dt runs from the previous pass, even one without a verdict, so an away spell adds nothing
    // beyond the last interval.
    gap.seconds += dt;
    gap.to_unix = o.now_unix;
    gap.last_seconds = o.monotonic_seconds;
    merge_cause(gap.cause, v.cause);
    if (!gap.ongoing_reported && gap.seconds >= kOngoingSeconds) {
      gap.ongoing_reported = true;
      out.push_back(GapFinding{gap.cause, gap.workspace_id, "unrecorded-ongoing", gap.from_unix, gap.to_unix,
                               gap.seconds, false});
    }
    return out;
  }
  if (state.gap) end_gap(state, std::nullopt, out);

  if (state.run && state.run->workspace_id == w) {
    state.run->seconds += dt;
    merge_cause(state.run->cause, v.cause);
  } else {
    state.run = SuspectRun{w, v.cause, o.now_unix, o.monotonic_seconds, 0};
  }
  // The gap is backdated to the run's start: with passes 5 s apart, the seventh opens it with 30
  // seconds already counted.
  if (since(o.monotonic_seconds, state.run->started_seconds) >= kPromoteSeconds) {
    const SuspectRun run = std::move(*state.run);
    state.run.reset();
    state.gap = UnrecordedGap{run.workspace_id, run.cause, run.started_unix, o.now_unix, run.seconds,
                              o.monotonic_seconds, false};
  }
  return out;
}

}  // namespace zv::timetrack
