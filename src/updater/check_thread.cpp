/*
 * Runs one background thread per app, its handle kept in the app's state store so that start and
 * stop find the same one. The thread alternates between waiting and checking, and a stop request
 * ends either step.
 */
#include "updater/check_thread.h"

#include <system_error>
#include <thread>

#include "core/cancel.h"
#include "core/log.h"
#include "sync/http.h"
#include "updater/commands.h"

namespace zv::updater {

namespace {

struct UpdateCheckThread {
  std::jthread thread;
};

}  // namespace

void update_check_task(commands::AppHandle& app, std::stop_token stop, CheckDeps deps) {
  if (!deps.check) deps.check = &check_and_announce;
  // The check's request gives up as soon as the program quits.
  sync::ScopedRequestCancel cancel{CancelToken(stop)};
  std::int64_t next = deps.clock->steady_ms() + kFirstCheckMs;
  for (;;) {
    sync::wait_on_clock(*deps.waiter, *deps.clock, next, stop);
    if (stop.stop_requested()) return;
    auto found = deps.check(app);
    // A quit during the check can surface as an error; leaving here keeps it out of the failure
    // log.
    if (stop.stop_requested()) return;
    if (found && *found) return;
    if (!found) logf("updater: check failed - {}", found.error().message);
    // Counted from the check's end: one finishing at 5,000 ms sets 14,405,000.
    next = deps.clock->steady_ms() + kCheckEveryMs;
  }
}

Result<void> start_update_check_thread(commands::AppHandle& app) {
  auto* existing = app.states().try_get<UpdateCheckThread>();
  auto& state = existing ? *existing : app.states().emplace<UpdateCheckThread>();
  // Still joinable after the task returns, so a repeated start does nothing until stop has joined
  // it.
  if (state.thread.joinable()) return {};
  try {
    // The thread holds a reference to app, which must outlive the join.
    state.thread = std::jthread([&app](std::stop_token stop) { update_check_task(app, std::move(stop)); });
  } catch (const std::system_error& e) {
    return fail("failed to spawn thread: {}", e.what());
  }
  return {};
}

void stop_update_check_thread(commands::AppHandle& app) {
  auto* state = app.states().try_get<UpdateCheckThread>();
  if (!state || !state->thread.joinable()) return;
  state->thread.request_stop();
  state->thread.join();
}

}  // namespace zv::updater
