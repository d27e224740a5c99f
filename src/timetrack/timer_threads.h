// The timer's two background threads and what they run: the heartbeat (every 15 s: heal,
// then the idle tick) and the integrity watcher (every 5 s: the unrecorded-time audit and
// the notes the timer queued), with the user's answers to the questions they raise.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "core/error.h"
#include "timetrack/audit.h"
#include "timetrack/timer.h"

namespace zv::timetrack {

inline constexpr std::int64_t kHeartbeatMs = 15'000;
inline constexpr std::int64_t kWatchMs = 5'000;
inline constexpr std::size_t kDailyEventCap = 40;
inline constexpr std::size_t kWaitingQueueCap = 40;
inline constexpr std::int64_t kOfferLifetimeSeconds = 604'800;

// ---- heartbeat -------------------------------------------------------------------------------

std::int64_t seconds_since_end(const TimerManager& m, std::int64_t end_unix);
void heal_timer(commands::AppHandle& app);
void timer_tick(commands::AppHandle& app, std::int64_t round_gap_seconds);
// One round: the gap since the previous one, heal, tick; a throw is caught, logged and
// noted, and the next round runs.
void heartbeat_round(commands::AppHandle& app);

// ---- integrity watcher ------------------------------------------------------------------------

struct WatcherState {
  AuditState audit;
  std::deque<IntegrityEvent> queue;
  std::int64_t last_expiry_ms = 0;
};
void timer_integrity_check(commands::AppHandle& app, WatcherState& state);
// A pass, with a throw caught and logged.
void integrity_pass(commands::AppHandle& app, WatcherState& state);

// The detail JSON as an object; none when absent, unreadable or not an object.
std::optional<Json> parse_detail_json(const std::optional<std::string>& detail);
// A text member of the detail; none when absent or not a text.
std::optional<std::string> detail_text(const std::optional<std::string>& detail, const char* key);
Json integrity_event_payload(const IntegrityEvent& event);

// ---- threads ------------------------------------------------------------------------------------

// Both start once; a thread that cannot start fails the call. Joined by stop_timer_threads.
Result<void> spawn_timer_heartbeat(commands::AppHandle& app);
Result<void> spawn_integrity_watcher(commands::AppHandle& app);
void stop_timer_threads(commands::AppHandle& app);

// ---- answers ----------------------------------------------------------------------------------------

Result<Json> timer_integrity_pending(commands::AppHandle& app, const std::string& workspace_id);
Result<bool> timer_integrity_answer(commands::AppHandle& app, const std::string& id, bool accept);
Result<std::int64_t> timer_unattended_answer(commands::AppHandle& app, const std::string& id, const std::string& action,
                                            const std::optional<std::string>& category_id);
void timer_report_drift(commands::AppHandle& app, const std::string& workspace_id, std::int64_t shown,
                        std::int64_t recorded);
// Under the timer lock: cuts [from, to) out of an entry (closing it first when it runs).
std::int64_t cut_unattended_stretch(TimerState& s, TimerManager& m, const std::string& entry_id, std::int64_t from,
                                    std::int64_t to, const std::optional<std::string>& category_id);

}  // namespace zv::timetrack
