// Which start-up step is running, and a small thread that reports a start-up that hangs.
// Setup blocks the window event loop, so a step stuck on the disk, the key store or a database
// would otherwise leave nothing but a blank screen; the monitor writes the name of the step to
// the debug log every five seconds once setup has taken more than five.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/clock.h"
#include "core/error.h"
#include "core/guarded.h"

namespace zv::app {

inline constexpr const char* kInitialStage = "(entry)";
inline constexpr std::int64_t kStallCheckIntervalMs = 500;
inline constexpr std::int64_t kStallReportAfterMs = 5000;
inline constexpr std::int64_t kStallReportEveryMs = 5000;

// The current stage: a pointer to a fixed text (a string literal), never a copy, so naming a
// stage costs one store.
class StartupStages {
 public:
  void set(const char* stage);
  // The current name, or "(poisoned)" when the record's lock is poisoned.
  std::string current();

 private:
  Guarded<const char*> stage_{kInitialStage};
};

class StallMonitor {
 public:
  using LogFn = std::function<void(std::string_view)>;
  // The start time is taken now; the monitor measures setup from here.
  StallMonitor(const Clock& clock, StartupStages& stages, const std::atomic<bool>& setup_done, LogFn log);
  ~StallMonitor();
  StallMonitor(const StallMonitor&) = delete;
  StallMonitor& operator=(const StallMonitor&) = delete;

  // One check, as the thread makes every 500 ms: writes the stall line when one is due.
  // Returns false once setup is done (the thread then ends).
  bool tick();

  // Runs tick() every 500 ms on a thread of its own until setup is done or the monitor is
  // destroyed. Fails with "failed to spawn thread" when the thread cannot be created.
  Result<void> start();

 private:
  std::int64_t now_ms() const;

  const Clock& clock_;
  StartupStages& stages_;
  const std::atomic<bool>& setup_done_;
  LogFn log_;
  std::int64_t start_ms_;
  std::int64_t last_report_ms_ = 0;
  std::jthread thread_;
};

// The process-wide record, the flag setup sets when it has finished, and the monitor.
StartupStages& startup_stages();
void set_startup_stage(const char* stage);
std::string current_startup_stage();
std::atomic<bool>& setup_done();
// Starts the process-wide monitor over the real clock and zv::log_line; a second call does
// nothing. The caller ends the process on failure, as for any thread setup cannot create.
Result<void> start_startup_stall_monitor();

}  // namespace zv::app
