// The background update check: a second after start, then four hours after the end of each
// check that found nothing or failed, until one check announces an update. It waits on the
// sync loop's wakeable wait, so quitting ends the wait (and a check in flight) at once.
#pragma once
#include <cstdint>
#include <functional>
#include <stop_token>

#include "commands/app_handle.h"
#include "core/clock.h"
#include "core/error.h"
#include "sync/sync_loop.h"

namespace zv::updater {

inline constexpr std::int64_t kFirstCheckMs = 1'000;
inline constexpr std::int64_t kCheckEveryMs = 14'400'000;

struct CheckDeps {
  const Clock* clock = &RealClock::instance();
  sync::LoopWaiter* waiter = &sync::condition_waiter();
  // check_and_announce when empty: true once an update was announced.
  std::function<Result<bool>(commands::AppHandle&)> check;
};

// The thread's body; returns after the first announcement or when `stop` is requested.
void update_check_task(commands::AppHandle& app, std::stop_token stop, CheckDeps deps = {});

// Start-up: "failed to spawn thread: {reason}" stops the start. Once per run.
Result<void> start_update_check_thread(commands::AppHandle& app);
// Stops the wait or the check in flight and joins the thread (exit, tests). Safe when it
// never started.
void stop_update_check_thread(commands::AppHandle& app);

}  // namespace zv::updater
