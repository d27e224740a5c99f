#include "core/clock.h"

namespace zv {

std::int64_t RealClock::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t RealClock::steady_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

RealClock& RealClock::instance() {
  static RealClock clock;
  return clock;
}

}  // namespace zv
