/*
 * Keeps one CalendarServices per state registry, created on first request, and one process-wide
 * clock that the module's time readings go through.
 */
#include "calendar/services.h"

#include <atomic>

namespace zv::calendar {

namespace {
// Borrowed, not owned: a clock set here must outlive its use.
std::atomic<const Clock*> g_clock{nullptr};
}

CalendarServices& calendar_services(commands::StateRegistry& states) {
  if (auto* s = states.try_get<CalendarServices>()) return *s;
  return states.emplace<CalendarServices>();
}

const Clock& calendar_clock() {
  const Clock* c = g_clock.load();
  return c ? *c : RealClock::instance();
}

void set_calendar_clock(const Clock* clock) { g_clock.store(clock); }

std::int64_t now_seconds() {
  const auto s = calendar_clock().now_seconds();
  return s < 0 ? 0 : s;
}

}  // namespace zv::calendar
