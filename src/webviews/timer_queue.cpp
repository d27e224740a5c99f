/*
 * Keeps timed jobs in a map ordered by due time and id, with a second map from id to due time so
 * that a job can be cancelled by id alone. Both maps change together under one mutex. run_due(),
 * called by the worker or by hand, takes jobs out one at a time and runs them.
 */
#include "webviews/timer_queue.h"

#include <chrono>
#include <vector>

namespace zv::webviews {

TimerQueue::TimerQueue(const Clock& clock, bool worker) : clock_(clock) {
  if (worker) worker_ = std::jthread([this](std::stop_token stop) { work(stop); });
}

TimerQueue::~TimerQueue() { stop(); }

std::optional<TimerQueue::TimerId> TimerQueue::schedule(std::int64_t delay_ms, std::function<void()> fn) {
  std::lock_guard l(mutex_);
  if (stopped_) return std::nullopt;
  const TimerId id = next_id_++;
  // A negative delay counts as zero, so the work is due at once.
  const std::int64_t due = clock_.steady_ms() + std::max<std::int64_t>(0, delay_ms);
  queue_.emplace(std::make_pair(due, id), std::move(fn));
  due_of_[id] = due;
  wake_.notify_all();
  return id;
}

bool TimerQueue::cancel(TimerId id) {
  std::lock_guard l(mutex_);
  auto it = due_of_.find(id);
  // run_due() forgets an id before it runs the work, so work that has already started cannot be
  // cancelled.
  if (it == due_of_.end()) return false;
  queue_.erase({it->second, id});
  due_of_.erase(it);
  return true;
}

int TimerQueue::run_due() {
  int ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard l(mutex_);
      // The clock is read again each round, so work that falls due while earlier work runs is also
      // run in this call.
      if (queue_.empty() || queue_.begin()->first.first > clock_.steady_ms()) return ran;
      auto it = queue_.begin();
      due_of_.erase(it->first.second);
      fn = std::move(it->second);
      queue_.erase(it);
    }
    fn();  // outside the lock: work may schedule more work
    ++ran;
  }
}

std::optional<std::int64_t> TimerQueue::next_due() const {
  std::lock_guard l(mutex_);
  if (queue_.empty()) return std::nullopt;
  return queue_.begin()->first.first;
}

std::size_t TimerQueue::waiting() const {
  std::lock_guard l(mutex_);
  return queue_.size();
}

void TimerQueue::stop() {
  {
    std::lock_guard l(mutex_);
    stopped_ = true;
    queue_.clear();
    due_of_.clear();
  }
  if (worker_.joinable()) {
    worker_.request_stop();
    wake_.notify_all();
    // Waits for a job in progress, so stop() must not be called from a job on the worker.
    // Afterwards the thread is no longer joinable, and the destructor's own stop() passes over
    // this block.
    worker_.join();
  }
}

void TimerQueue::work(std::stop_token stop) {
  while (!stop.stop_requested()) {
    run_due();
    std::unique_lock l(mutex_);
    if (stop.stop_requested()) return;
    if (queue_.empty()) {
      wake_.wait(l, stop, [&] { return !queue_.empty(); });
      continue;
    }
    const std::int64_t wait = queue_.begin()->first.first - clock_.steady_ms();
    if (wait > 0) {
      // Woken early by new, earlier work; the loop then looks again.
      const auto first = queue_.begin()->first;
      wake_.wait_for(l, stop, std::chrono::milliseconds(wait),
                     [&] { return queue_.empty() || queue_.begin()->first < first; });
    }
  }
}

}  // namespace zv::webviews
