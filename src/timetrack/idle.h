// What the timer does about time that passes without keyboard or mouse input: when a stretch
// without input begins, when it is over and becomes a question about unattended time, and
// when two hours without input stop the clock. A pure decision, run once per heartbeat; the
// tick gathers the sample and carries the actions out.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zv::timetrack {

inline constexpr std::int64_t kHeartbeatGapSeconds = 91;
inline constexpr std::int64_t kInputReturnSlackSeconds = 5;
inline constexpr std::int64_t kShortestUnattendedSeconds = 60;
inline constexpr std::int64_t kTwoHourStopSeconds = 7200;

struct IdleSample {
  bool has_input = false;
  std::uint64_t input_idle_seconds = 0;
  std::optional<std::string> workspace_id;  // present only while recording
  std::string segment_id;
  std::string category_id;
  std::int64_t now_unix = 0;
  std::uint64_t beat_gap_seconds = 0;  // since the previous heartbeat, on the boot clock
  std::int64_t threshold_seconds = 600;
  bool long_idle_only = false;  // a call, a meeting, sound or capture: only the two-hour rule
  bool hold = false;            // capture: never stop the clock for idleness
};

struct IdleStretch {
  std::string workspace_id;
  std::string segment_id;
  std::string category_id;
  std::int64_t start_unix = 0;  // the last input before it
  std::int64_t last_unix = 0;   // the last heartbeat that found it still without input
  bool clock_stopped = false;
  bool operator==(const IdleStretch&) const = default;
};

struct Unattended {
  std::string workspace_id;
  std::string segment_id;
  std::string category_id;
  std::int64_t from_unix = 0;
  std::int64_t to_unix = 0;
  bool clock_stopped = false;
  bool operator==(const Unattended&) const = default;
};

struct StopClock {
  std::string segment_id;
  std::int64_t from_unix = 0;
  bool operator==(const StopClock&) const = default;
};

using IdleAction = std::variant<Unattended, StopClock>;

// Updates the stretch in place and answers none, one or two actions, in order. A wall clock
// set back never ends a stretch before its start or after its last confirmed heartbeat.
std::vector<IdleAction> decide_idle_action(std::optional<IdleStretch>& stretch, const IdleSample& sample);

// Idle milliseconds from two wrapping 32-bit millisecond counters (now and the last input).
constexpr std::uint32_t wrapped_idle_ms(std::uint32_t now_tick, std::uint32_t last_input_tick) {
  return now_tick - last_input_tick;
}

}  // namespace zv::timetrack
