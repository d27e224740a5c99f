/*
 * Reads the system's wall, steady and boot clocks as whole milliseconds, holding no state between
 * calls.
 */
#include "core/clock.h"

#include <time.h>

namespace zv {

std::int64_t RealClock::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t RealClock::steady_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t RealClock::boot_ms() const {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  // Seconds and the nanosecond remainder are joined, the fraction dropped: 2 s and 345,678,901 ns
  // give 2345.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

RealClock& RealClock::instance() {
  static RealClock clock;
  return clock;
}

}  // namespace zv
