// One queue of timed work for the tab views' watches (navigation retries, stall checks,
// commit-wedge checks, unresponsive probes, delayed closes), read on an injectable clock:
// no thread per navigation. With a worker (the running program) due work runs on the
// worker's thread; without one (tests on a manual clock) it runs when run_due() is called.
// Work that touches views posts itself to the main thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/clock.h"

namespace zv::webviews {

class TimerQueue {
 public:
  using TimerId = std::uint64_t;
  // `worker`: start the thread that runs due work by itself.
  TimerQueue(const Clock& clock, bool worker);
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Runs fn once `delay_ms` have passed on the clock's steady time. None once stopped.
  std::optional<TimerId> schedule(std::int64_t delay_ms, std::function<void()> fn);
  // Drops work that has not run yet; true when it was still waiting.
  bool cancel(TimerId id);
  // Runs every piece of work that is due now, in due order (ties: in scheduling order).
  // Returns how many ran.
  int run_due();
  // The steady time of the earliest waiting work.
  std::optional<std::int64_t> next_due() const;
  std::size_t waiting() const;
  // Drops all waiting work and refuses new work; joins the worker.
  void stop();
  const Clock& clock() const { return clock_; }

 private:
  void work(std::stop_token stop);

  const Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  // (due, id) -> work; ids grow, so equal due times keep their order.
  std::map<std::pair<std::int64_t, TimerId>, std::function<void()>> queue_;
  std::map<TimerId, std::int64_t> due_of_;
  TimerId next_id_ = 1;
  bool stopped_ = false;
  std::jthread worker_;
};

}  // namespace zv::webviews
