/*
 * Keeps the name of the running start-up step and logs it from a separate thread while setup takes
 * too long. Setup code stores names in the shared record and raises the done flag at the end; the
 * monitor thread wakes at intervals, reads both and writes a line when one is due. The
 * process-wide record, flag and monitor at the end are created on first use and stay until the
 * process ends.
 */
#include "app/startup_stages.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/log.h"

namespace zv::app {

// With a poisoned lock the new name is dropped without an error, since naming a step must not stop
// setup.
void StartupStages::set(const char* stage) {
  auto l = stage_.lock();
  if (l) **l = stage;
}

std::string StartupStages::current() {
  auto l = stage_.lock();
  if (!l) return "(poisoned)";
  return **l;
}

// `now_ms()` reads `clock_` during initialization, so `clock_` must stay declared before
// `start_ms_`. The clock, record and flag are held by reference and must outlive the monitor.
StallMonitor::StallMonitor(const Clock& clock, StartupStages& stages, const std::atomic<bool>& setup_done,
                           LogFn log)
    : clock_(clock), stages_(stages), setup_done_(setup_done), log_(std::move(log)), start_ms_(now_ms()) {}

// The thread works on this object's members, so it has to be joined before they go.
StallMonitor::~StallMonitor() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

std::int64_t StallMonitor::now_ms() const { return std::max<std::int64_t>(0, clock_.now_ms()); }

bool StallMonitor::tick() {
  if (setup_done_.load()) return false;
  const std::int64_t now = now_ms();
  // A wall clock set back makes this small or negative: reporting pauses until it catches up.
  const std::int64_t elapsed = now - start_ms_;
  // The limit itself is not yet a stall: with checks every 500 ms the first line comes at 5500 ms
  // and reads "after 5s".
  if (elapsed <= kStallReportAfterMs) return true;
  if (now - last_report_ms_ < kStallReportEveryMs) return true;
  last_report_ms_ = now;
  log_(fmt::format("STARTUP STALL: still in '{}' after {}s", stages_.current(), elapsed / 1000));
  return true;
}

Result<void> StallMonitor::start() {
  try {
    thread_ = std::jthread([this](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      while (!stop.stop_requested() && !setup_done_.load()) {
        {
          std::unique_lock l(m);
          if (cv.wait_for(l, stop, std::chrono::milliseconds(kStallCheckIntervalMs), [] { return false; }))
            break;
        }
        // The wait returns false on a timeout and on a stop request alike, so the token is asked
        // again before a check is made.
        if (stop.stop_requested() || !tick()) break;
      }
    });
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  return {};
}

StartupStages& startup_stages() {
  static StartupStages* const s = new StartupStages();
  return *s;
}

void set_startup_stage(const char* stage) { startup_stages().set(stage); }
std::string current_startup_stage() { return startup_stages().current(); }

std::atomic<bool>& setup_done() {
  static std::atomic<bool> done{false};
  return done;
}

Result<void> start_startup_stall_monitor() {
  static std::mutex m;
  // Never destroyed: the monitor keeps reporting a failed setup until the process ends.
  static StallMonitor* monitor = nullptr;
  std::lock_guard l(m);
  if (monitor) return {};
  // Ownership passes to the static pointer only after the thread has started.
  auto fresh = std::make_unique<StallMonitor>(RealClock::instance(), startup_stages(), setup_done(),
                                              [](std::string_view line) { zv::log_line(line); });
  ZV_CHECK(fresh->start());
  monitor = fresh.release();
  return {};
}

}  // namespace zv::app
