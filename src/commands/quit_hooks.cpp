/*
 * Keeps a locked list of hooks and runs it a single time, giving each hook a fresh thread that is
 * joined before the next one starts. The calling thread waits on a condition variable up to the
 * hook's bound, then requests a stop and joins however long that takes. Failures and overruns go
 * into the outcomes and do not end the loop.
 */
#include "commands/quit_hooks.h"

#include <condition_variable>
#include <exception>
#include <thread>

#include "core/log.h"

namespace zv::commands {

using Steady = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

void QuitHooks::add(std::string name, milliseconds bound, QuitHookBody body) {
  std::lock_guard l(mutex_);
  hooks_.push_back({std::move(name), bound, std::move(body)});
}

std::vector<std::string> QuitHooks::names() const {
  std::lock_guard l(mutex_);
  std::vector<std::string> out;
  for (const auto& h : hooks_) out.push_back(h.name);
  return out;
}

std::vector<QuitHookOutcome> QuitHooks::run_all() {
  std::vector<Hook> hooks;
  {
    std::lock_guard l(mutex_);
    if (ran_) return {};
    ran_ = true;
    // Hooks run from a copy with the lock released, so a hook may call names() or add(); one added
    // now is never run.
    hooks = hooks_;
  }
  std::vector<QuitHookOutcome> outcomes;
  for (const auto& hook : hooks) {
    QuitHookOutcome outcome{hook.name, false, milliseconds(0), std::nullopt};
    std::mutex m;
    std::condition_variable returned;
    bool done = false;
    const auto start = Steady::now();
    {
      std::jthread runner([&](std::stop_token stop) {
        // An exception leaving a thread function would terminate the program, so it is kept as
        // text here.
        try {
          if (hook.body) hook.body(stop);
        } catch (const std::exception& e) {
          std::lock_guard l(m);
          outcome.failure = e.what();
        } catch (...) {
          std::lock_guard l(m);
          outcome.failure = "unknown exception";
        }
        {
          std::lock_guard l(m);
          done = true;
        }
        returned.notify_all();
      });
      std::unique_lock l(m);
      // A bound of -5 ms is clamped to 0, which checks done once and does not wait. The predicate
      // also covers a hook that finished before the wait began.
      if (!returned.wait_for(l, std::max(hook.bound, milliseconds(0)), [&] { return done; })) {
        outcome.overran = true;
        // The runner needs this mutex to set done, so joining with it held would deadlock.
        l.unlock();
        logf("quit: {} ran past its {} ms - asked to stop", hook.name, hook.bound.count());
        runner.request_stop();
        const auto asked = Steady::now();
        runner.join();
        logf("quit: {} stopped {} ms after it was asked", hook.name,
             duration_cast<milliseconds>(Steady::now() - asked).count());
      }
    }  // joined here when it returned in time
    outcome.took = duration_cast<milliseconds>(Steady::now() - start);
    if (outcome.failure) logf("quit: {} failed - {}", hook.name, *outcome.failure);
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

QuitHooks& quit_hooks(StateRegistry& states) {
  // Makes lookup and registration one step; otherwise two threads could both find nothing, and the
  // second emplace() would abort.
  static std::mutex once;
  std::lock_guard l(once);
  if (auto* h = states.try_get<QuitHooks>()) return *h;
  return states.emplace<QuitHooks>();
}

}  // namespace zv::commands
