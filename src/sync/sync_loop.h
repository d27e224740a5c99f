// The background sync loop: while someone is signed in, a round every 8 s (3 s after
// another part asks for one early), slower while the server cannot be reached, with the
// reactions to a round's outcome (outage lines and telemetry, the first round of an
// account, a newer build required, a rejected session signed out), the one-time data jobs
// before the round, the change events after it and the external-calendar pass.
//
// The wait is a condition variable that the stop and `set_sync_soon` wake, never a poll;
// a stop also cancels the request in flight (every request of the loop's thread carries
// the stop token).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

#include "commands/app_handle.h"
#include "core/clock.h"
#include "sync/round.h"

namespace zv::sync {

// Sent after every round the loop runs, failed or not.
inline constexpr const char* kRoundEndedEvent = "sync-round-ended";

// Asks for an early round (any thread). Only the loop clears it.
void set_sync_soon();
bool sync_soon_set();

struct LoopPacing {
  std::chrono::milliseconds longest{8000};  // the wait between rounds
  std::chrono::milliseconds floor{3000};    // from here on, a set sync_soon ends the wait
};
// The pace of the loop started at start-up; `longest` N gives the floor 3N/8 (tests and the
// harness shorten it).
void set_sync_wait(std::chrono::milliseconds longest);
LoopPacing sync_loop_pacing();

// How the loop waits. wait_until returns by `steady_deadline_ms` on `clock`'s steady time,
// or earlier when the stop is requested or `set_sync_soon` has been called since its wake
// count was `wakes_seen`.
class LoopWaiter {
 public:
  virtual ~LoopWaiter() = default;
  virtual void wait_until(const Clock& clock, std::int64_t steady_deadline_ms, std::stop_token stop,
                          std::uint64_t wakes_seen) = 0;
};
// Calls of set_sync_soon so far.
std::uint64_t sync_soon_wakes();
// The real one: a condition variable on the real steady clock.
LoopWaiter& condition_waiter();
// Waits on `waiter` until `steady_deadline_ms` on `clock`'s steady time or the stop; a wake
// of `set_sync_soon` only waits again (the other long waits of background work: the update
// check, the quit's grace).
void wait_on_clock(LoopWaiter& waiter, const Clock& clock, std::int64_t steady_deadline_ms,
                   const std::stop_token& stop);

struct LoopDeps {
  const Clock* clock = &RealClock::instance();
  LoopWaiter* waiter = &condition_waiter();
  // run_sync_round when empty.
  std::function<RoundOutcome(RoundContext&)> round;
  LoopPacing pacing = sync_loop_pacing();
};

// The loop's body (its own thread); returns when `stop` is requested.
void sync_loop(commands::AppHandle& app, std::stop_token stop);
void sync_loop(commands::AppHandle& app, std::stop_token stop, LoopDeps deps);

}  // namespace zv::sync
