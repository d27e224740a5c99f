// The unrecorded-time audit: every few seconds it compares what the user is doing (a
// workspace window in front and in use) with what the timer records, and collects stretches
// that ought to have been recorded and were not. A pure decision on state the integrity
// watcher owns; the pass gathers the observation and turns findings into integrity events.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::timetrack {

struct Foreground {
  enum Kind { workspace, main_window, elsewhere } kind = elsewhere;
  std::string workspace_id;  // workspace only
};

struct AuditObservation {
  bool has_input = false;
  std::uint64_t input_idle_seconds = 0;
  bool beat_known = false;
  std::uint64_t since_beat_seconds = 0;
  enum Progress { none, known, busy } progress = none;
  std::uint64_t since_progress_seconds = 0;
  std::optional<std::string> timer_workspace_id;
  std::optional<std::string> start_failure;
  std::optional<std::string> tick_failure;
  bool paused = false;
  Foreground foreground;
  std::uint64_t monotonic_seconds = 0;  // counts suspend
  std::int64_t now_unix = 0;
};

struct SuspectRun {
  std::string workspace_id;
  std::string cause;
  std::int64_t started_unix = 0;
  std::uint64_t started_seconds = 0;
  std::uint64_t seconds = 0;
};

struct UnrecordedGap {
  std::string workspace_id;
  std::string cause;
  std::int64_t from_unix = 0;
  std::int64_t to_unix = 0;
  std::uint64_t seconds = 0;
  std::uint64_t last_seconds = 0;
  bool ongoing_reported = false;
};

struct AuditState {
  bool seen = false;
  std::uint64_t last_pass_seconds = 0;
  std::optional<SuspectRun> run;
  std::optional<UnrecordedGap> gap;
};

struct GapFinding {
  std::string cause;
  std::string workspace_id;
  std::string kind;  // "unrecorded" or "unrecorded-ongoing"
  std::int64_t from_unix = 0;
  std::int64_t to_unix = 0;
  std::uint64_t seconds = 0;
  bool ask = false;
  bool operator==(const GapFinding&) const = default;
};

// At most one finding per pass. Cannot fail.
std::vector<GapFinding> audit_recording_gaps(AuditState& state, const AuditObservation& observation);

// Ends a gap: a finding when it lasted a minute or more, at `end` or its own end.
void push_unrecorded_finding(UnrecordedGap gap, std::optional<std::int64_t> end, std::vector<GapFinding>& findings);

}  // namespace zv::timetrack
