/*
 * Three threads meet here over two shared objects, an atomic heartbeat and a pump counter. The
 * pinger asks the main thread to stamp the heartbeat, and the watcher compares that stamp with the
 * clock in tick(). Each tick tests for a clock jump, then a freeze, then a storm, and returns at
 * the first it finds. While an episode lasts it is logged at intervals and a report is saved; the
 * tick that sees it end sends that report once. Writing a report drains the pump's tallies, so the
 * next one covers only later messages.
 */
#include "app/watchdog.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/log.h"

namespace zv::app {

namespace {

constexpr std::size_t kKindCount = 65536;
constexpr std::size_t kTopCount = 4;

// Waits `ms` unless a stop is requested first; true when stopped.
bool sleep_or_stop(std::stop_token stop, std::int64_t ms) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock l(m);
  // Nothing notifies this variable and the predicate stays false, so only the timeout or the stop
  // token ends the wait. wait_for returns false in both cases, and stop_requested() tells them
  // apart.
  return cv.wait_for(l, stop, std::chrono::milliseconds(ms), [] { return false; }) || stop.stop_requested();
}

bool sample_worthy(std::uint32_t id) { return id == 1 || id == 6 || id == 129 || id >= 1024; }

}  // namespace

std::string message_name(std::uint32_t id) {
  switch (id) {
    case 0: return "WM_NULL";
    case 1: return "WM_CREATE";
    case 6: return "WM_ACTIVATE";
    case 15: return "WM_PAINT";
    case 20: return "WM_ERASEBKGND";
    case 70:
    case 71: return "WM_WINDOWPOS";
    case 129: return "WM_NCCREATE";
    case 132: return "WM_NCHITTEST";
    case 275: return "WM_TIMER";
    case 512: return "WM_MOUSEMOVE";
    case 1024: return "WM_USER";
    default: break;
  }
  if (id > 1024 && id <= 32767) return fmt::format("WM_USER+{}", id - 1024);
  if (id >= 32768 && id <= 49151) return fmt::format("WM_APP+{}", id - 32768);
  if (id >= 49152 && id <= 65535) return fmt::format("registered{:#06x}", id);
  return fmt::format("msg{:#06x}", id);
}

PumpCounter::PumpCounter() : kinds_(new std::atomic<std::uint64_t>[kKindCount]) {
  for (std::size_t i = 0; i < kKindCount; ++i) kinds_[i].store(0, std::memory_order_relaxed);
}

void PumpCounter::on_message(std::uint32_t id, const std::function<std::string()>& target_class) {
  total_.fetch_add(1, std::memory_order_relaxed);
  kinds_[id & 0xFFFF].fetch_add(1, std::memory_order_relaxed);
  // One sample counter serves all these kinds together, so one in eight is taken from their whole
  // stream, not from each kind. Kinds turned away here do not move it.
  if (!sample_worthy(id)) return;
  // Sampling one in eight keeps the class lookup off most messages; each sample stands for 8.
  if (samples_.fetch_add(1, std::memory_order_relaxed) % kSampleEvery != 0) return;
  // The lookup runs before the tally is locked, so a slow target_class cannot keep a report
  // waiting.
  std::string cls = target_class ? target_class() : std::string();
  std::string key = fmt::format("{}:{}", message_name(id), cls.empty() ? std::string("?") : cls);
  auto l = classes_.try_lock();
  if (!l) return;
  for (auto& [k, count] : **l) {
    if (k == key) {
      count += kSampleEvery;
      return;
    }
  }
  if ((*l)->size() < kSampledClassLimit) (*l)->emplace_back(std::move(key), kSampleEvery);
}

std::string PumpCounter::top_message_kinds() {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> seen;
  for (std::size_t i = 0; i < kKindCount; ++i) {
    // Reading and clearing in one exchange means a message counted during the scan lands in this
    // report or the next and is not lost.
    if (const auto n = kinds_[i].exchange(0, std::memory_order_relaxed); n != 0)
      seen.emplace_back(static_cast<std::uint32_t>(i), n);
  }
  std::stable_sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string out;
  for (std::size_t i = 0; i < seen.size() && i < kTopCount; ++i) {
    if (!out.empty()) out.push_back(' ');
    out += fmt::format("{}x{}", message_name(seen[i].first), seen[i].second);
  }
  return out;
}

std::string PumpCounter::top_window_classes() {
  std::vector<std::pair<std::string, std::uint64_t>> taken;
  {
    auto l = classes_.lock();
    if (!l) return {};
    // Only the swap needs the lock. on_message drops its sample when the lock is busy, so sorting
    // and formatting wait until it is released.
    taken.swap(**l);
  }
  std::stable_sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string out;
  for (std::size_t i = 0; i < taken.size() && i < kTopCount; ++i) {
    if (!out.empty()) out.push_back(' ');
    out += fmt::format("{} ~{}", taken[i].first, taken[i].second);
  }
  return out;
}

PumpCounter& pump_counter() {
  static PumpCounter* const p = new PumpCounter();
  return *p;
}

std::atomic<std::int64_t>& main_thread_heartbeat_ms() {
  static std::atomic<std::int64_t> beat{0};
  return beat;
}

void stamp_heartbeat(std::atomic<std::int64_t>& heartbeat, const Clock& clock) {
  heartbeat.store(std::max<std::int64_t>(0, clock.now_ms()), std::memory_order_relaxed);
}

void stamp_heartbeat() { stamp_heartbeat(main_thread_heartbeat_ms(), RealClock::instance()); }

// now_ms() reads deps_, so deps_ has to stay declared before previous_tick_ms_. The fresh
// heartbeat keeps the first tick from measuring a gap back to 0.
Watchdog::Watchdog(WatchdogDeps deps) : deps_(std::move(deps)), previous_tick_ms_(now_ms()) {
  deps_.heartbeat->store(previous_tick_ms_, std::memory_order_relaxed);
}

Watchdog::~Watchdog() {
  // jthread members request stop and join; both sleeps wake on the stop request.
  pinger_ = {};
  watcher_ = {};
}

std::int64_t Watchdog::now_ms() const { return std::max<std::int64_t>(0, deps_.clock->now_ms()); }

void Watchdog::log(std::string_view line) {
  if (deps_.log)
    deps_.log(line);
  else
    zv::log_line(line);
}

// `seconds` is the length of the finished episode and is sent in place of r.seconds, the age when
// the report was saved: 12 against 10, for example.
void Watchdog::emit(const SavedReport& r, const char* kind, std::int64_t seconds, bool db_held) {
  if (!deps_.emit) return;
  const Json payload = {{"kind", kind},          {"seconds", seconds}, {"pumpRate", r.pump_rate},
                        {"messages", r.messages}, {"dbHeld", db_held},  {"trail", r.trail}};
  try {
    deps_.emit(kWatchdogTelemetryEvent, payload);
  } catch (...) {
    // A front end that cannot be reached loses the event, nothing more.
  }
}

DbLockReport Watchdog::db_lock_text() {
  if (!deps_.db_lock_busy || !deps_.db_lock_busy()) return {false, "free"};
  const std::optional<DbLockHolder> holder = deps_.db_lock_holder ? deps_.db_lock_holder() : std::nullopt;
  if (!holder) return {true, "HELD (holder not recorded)"};
  return {true, fmt::format("HELD by {}:{} on {} for {}s", holder->file, holder->line, holder->thread,
                            (now_ms() - holder->since_ms) / 1000)};
}

void Watchdog::ping() {
  if (!deps_.post_to_main) return;
  // The task captures these two pointers and not `this`, because it can run long after ping()
  // returns, even after the watchdog is gone. Heartbeat and clock must outlive the queue.
  auto* heartbeat = deps_.heartbeat;
  const Clock* clock = deps_.clock;
  if (deps_.main_loop_waiting && deps_.main_loop_waiting()) {
    stamp_heartbeat(*heartbeat, *clock);
    return;
  }
  // An exception leaving the pinger thread would end the process, so a throwing post is treated
  // like a refused one.
  try {
    (void)deps_.post_to_main([heartbeat, clock] { stamp_heartbeat(*heartbeat, *clock); });
  } catch (...) {
  }
}

void Watchdog::tick() {
  const std::int64_t tick_now = now_ms();
  const std::int64_t step = tick_now - previous_tick_ms_;
  // A backwards step is as suspect as a big forward one: the machine slept or someone set
  // the time, and the heartbeat gap says nothing about the main thread.
  if (step < 0 || step >= kClockJumpMs) {
    log(fmt::format("WATCHDOG: wall clock moved {}s in a 1s tick - machine sleep or time change, not a stall",
                    step / 1000));
    // Without this beat the jump could read as a heartbeat gap on the next tick, and an hour's
    // sleep would be logged as a freeze.
    deps_.heartbeat->store(tick_now, std::memory_order_relaxed);
    in_storm_ = false;
    in_freeze_ = false;
    last_freeze_report_ms_ = 0;
    last_storm_report_ms_ = 0;
    pump_snapshot_ = deps_.pump->total();
    previous_tick_ms_ = tick_now;
    return;
  }
  previous_tick_ms_ = tick_now;

  const std::int64_t now = now_ms();
  const std::int64_t gap = now - deps_.heartbeat->load(std::memory_order_relaxed);
  const std::uint64_t total = deps_.pump->total();
  // Ticks are about a second apart, so the difference serves as a rate per second. The comparison
  // keeps the unsigned subtraction from wrapping.
  const std::uint64_t rate = total >= pump_snapshot_ ? total - pump_snapshot_ : 0;

  if (gap > kFreezeGapMs) {
    // The freeze began at the last beat, not at the tick that noticed it. A beat at 1.0 s and a
    // tick at 6.5 s give a gap of 5500 and a start of 1.0 s.
    if (!in_freeze_) freeze_start_ms_ = now - gap;
    if (now - last_freeze_report_ms_ >= kWatchdogReportEveryMs) {
      last_freeze_report_ms_ = now;
      const DbLockReport db = db_lock_text();
      const std::string kinds = deps_.pump->top_message_kinds();
      const std::string classes = deps_.pump->top_window_classes();
      const std::string recent = deps_.records->recent_events_summary();
      const std::int64_t gap_s = gap / 1000;
      log(fmt::format("WATCHDOG: main thread unresponsive for {}s (since {}ms) - db mutex {} - pump {}/s [{}] "
                      "classes [{}] - recent: [{}]",
                      gap_s, freeze_start_ms_, db.text, rate, kinds, classes, recent));
      // Keep the report of the longest stretch seen: that is the one worth sending.
      if (!freeze_record_ || gap_s >= freeze_record_->seconds)
        freeze_record_ = SavedReport{fmt::format("{} | classes {} | db {}", kinds, classes, db.text), gap_s, rate,
                                     recent};
      db_held_ = db.held;
    }
    // A freeze returns before the storm test, so a storm already open is neither logged nor closed
    // until the main thread beats again.
    in_freeze_ = true;
    pump_snapshot_ = total;
    return;
  }

  if (in_freeze_) {
    const std::int64_t seconds = (now - freeze_start_ms_) / 1000;
    log(fmt::format("WATCHDOG: main thread recovered after {}s", seconds));
    if (freeze_record_) {
      emit(*freeze_record_, "freeze", seconds, db_held_);
      // Reset even when the send failed, or a long old report would outrank those of the next
      // freeze.
      freeze_record_.reset();
    }
    last_freeze_report_ms_ = 0;
    in_freeze_ = false;
  }

  std::optional<std::string> hung;
  if (deps_.find_hung_window) {
    hung = deps_.find_hung_window();
    if (hung && hung->empty()) hung.reset();
  }
  // A hung window counts at any pump rate, even 0, because the main thread may still beat while a
  // window does not respond.
  if (hung || rate >= kStormPumpRate) {
    if (!in_storm_) storm_start_ms_ = now;
    if (now - last_storm_report_ms_ >= kWatchdogReportEveryMs) {
      last_storm_report_ms_ = now;
      const std::int64_t storm_s = (now - storm_start_ms_) / 1000;
      const std::string window = hung ? *hung : std::string("responding");
      const std::string kinds = deps_.pump->top_message_kinds();
      const std::string classes = deps_.pump->top_window_classes();
      log(fmt::format("WATCHDOG: message storm {}s - pump {}/s [{}] classes [{}] - window {} - recent: [{}]",
                      storm_s, rate, kinds, classes, window, deps_.records->recent_events_summary()));
      if (!storm_record_ || storm_s >= storm_record_->seconds)
        storm_record_ = SavedReport{fmt::format("{} | classes {}", kinds, classes), storm_s, rate, window};
    }
    in_storm_ = true;
    pump_snapshot_ = total;
    return;
  }

  if (in_storm_) {
    const std::int64_t seconds = (now - storm_start_ms_) / 1000;
    log(fmt::format("WATCHDOG: storm over after {}s", seconds));
    if (storm_record_) {
      emit(*storm_record_, "storm", seconds, false);
      storm_record_.reset();
    }
    in_storm_ = false;
    last_storm_report_ms_ = 0;
  }
  pump_snapshot_ = total;
}

Result<void> Watchdog::start() {
  try {
    // The pinger pings before its first sleep and the watcher sleeps before its first tick, which
    // gives the main thread about a second to beat. Of these two threads only the watcher calls
    // tick(), so the episode fields need no lock.
    pinger_ = std::jthread([this](std::stop_token stop) {
      do {
        ping();
      } while (!sleep_or_stop(stop, kWatchdogTickMs));
    });
    watcher_ = std::jthread([this](std::stop_token stop) {
      while (!sleep_or_stop(stop, kWatchdogTickMs)) tick();
    });
  } catch (const std::system_error&) {
    // The watcher may have failed with the pinger already running; the assignment stops and joins
    // it.
    pinger_ = {};
    return fail("failed to spawn thread");
  }
  return {};
}

Result<void> start_watchdog(WatchdogDeps deps) {
  static std::mutex m;
  // Never destroyed: the watchdog lives until the process ends.
  static Watchdog* watchdog = nullptr;
  std::lock_guard l(m);
  if (watchdog) return {};
  auto fresh = std::make_unique<Watchdog>(std::move(deps));
  ZV_CHECK(fresh->start());
  // Releasing keeps the object at the same address, which the running threads hold as `this`.
  watchdog = fresh.release();
  return {};
}

}  // namespace zv::app
