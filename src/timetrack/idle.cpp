/*
 * Turns one heartbeat's sample into at most two actions and updates the caller's stretch, the only
 * state kept between calls. A held stretch is looked at first: a long gap between beats, returned
 * input or a timer that moved on ends it, and otherwise its last beat is moved forward. Only when
 * none was held, or a gap has just ended it, does the code go on to see whether a new one begins.
 */
#include "timetrack/idle.h"

#include <algorithm>

namespace zv::timetrack {

namespace {

// Takes the stretch out and reports it, when long enough to be worth asking about.
void finish(std::optional<IdleStretch>& stretch, std::int64_t end, bool clock_stopped, std::vector<IdleAction>& out) {
  const IdleStretch s = std::move(*stretch);
  stretch.reset();
  if (end - s.start_unix >= kShortestUnattendedSeconds)
    out.push_back(Unattended{s.workspace_id, s.segment_id, s.category_id, s.start_unix, end, clock_stopped});
}

}  // namespace

std::vector<IdleAction> decide_idle_action(std::optional<IdleStretch>& stretch, const IdleSample& sample) {
  std::vector<IdleAction> out;
  // The cap keeps the cast and the subtraction below in range. Without a reading idle is 0, which
  // begins nothing.
  const std::int64_t idle = sample.has_input ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                   sample.input_idle_seconds, std::uint64_t{1} << 40))
                                             : 0;
  const std::int64_t last_input = sample.now_unix - idle;

  if (sample.beat_gap_seconds >= static_cast<std::uint64_t>(kHeartbeatGapSeconds)) {
    if (stretch) finish(stretch, std::max(stretch->last_unix, stretch->start_unix), stretch->clock_stopped, out);
  } else if (stretch) {
    const bool same = sample.workspace_id && sample.segment_id == stretch->segment_id;
    if (last_input > stretch->start_unix + kInputReturnSlackSeconds) {
      // Between the last confirmed heartbeat and now; never before the start, and never past
      // the last confirmed heartbeat's side when the wall clock went back.
      std::int64_t end = std::max(last_input, stretch->last_unix);
      end = std::min(end, std::max(sample.now_unix, stretch->last_unix));
      end = std::max(end, stretch->start_unix);
      finish(stretch, end, stretch->clock_stopped, out);
      return out;
    }
    // Once the clock is stopped the timer no longer records the segment, so a changed segment must
    // not end the stretch; only input or a gap does.
    if (same || stretch->clock_stopped) {
      stretch->last_unix = std::max(stretch->last_unix, sample.now_unix);
      if (sample.now_unix - stretch->start_unix >= kTwoHourStopSeconds && !stretch->clock_stopped && !sample.hold) {
        stretch->clock_stopped = true;
        out.push_back(StopClock{stretch->segment_id, stretch->start_unix});
      }
      return out;
    }
    finish(stretch, std::max(stretch->last_unix, stretch->start_unix), false, out);
    return out;
  }

  // Beginning: only while recording.
  if (!sample.workspace_id) return out;
  bool begins;
  if (sample.threshold_seconds > 0 && !sample.long_idle_only)
    begins = idle >= sample.threshold_seconds;
  else
    begins = idle >= kTwoHourStopSeconds && !sample.hold;
  if (!begins) return out;
  // The start is set back to the last input: 600 idle seconds at 5000 give a start of 4400.
  stretch = IdleStretch{*sample.workspace_id, sample.segment_id, sample.category_id, last_input, sample.now_unix, false};
  if (idle >= kTwoHourStopSeconds && !sample.hold) {
    stretch->clock_stopped = true;
    out.push_back(StopClock{stretch->segment_id, stretch->start_unix});
  }
  return out;
}

}  // namespace zv::timetrack
