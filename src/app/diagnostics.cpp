/*
 * Keeps two records: a name per thread in thread-local storage, and a short list of recent events
 * behind a lock. Events are stamped on the way in and turned into ages when the summary is read,
 * so both ends must use the same clock.
 */
#include "app/diagnostics.h"

#include <pthread.h>

#include <algorithm>

#include <fmt/format.h>

namespace zv::app {

namespace {
thread_local std::string t_thread_name;
}

void set_current_thread_name(std::string_view name) {
  t_thread_name = std::string(name);
  // The kernel keeps at most 15 bytes; the full name stays in our own record.
  const std::string short_name(name.substr(0, 15));
  pthread_setname_np(pthread_self(), short_name.c_str());
}

std::string current_thread_name() { return t_thread_name.empty() ? std::string("unnamed thread") : t_thread_name; }

std::int64_t Diagnostics::now_ms() const { return std::max<std::int64_t>(0, clock_.now_ms()); }

void Diagnostics::note_recent_event(std::string text) {
  // Read before the lock is taken, so time spent waiting for it does not make the event look
  // younger.
  const std::int64_t now = now_ms();
  auto l = recent_.lock();
  if (!l) return;
  // Dropping before adding holds the list at eight: a ninth event pushes out the first.
  if ((*l)->size() >= kRecentEventLimit) (*l)->pop_front();
  (*l)->push_back({now, std::move(text)});
}

std::string Diagnostics::recent_events_summary() {
  const std::int64_t now = now_ms();
  auto l = recent_.lock();
  if (!l) return {};
  std::string out;
  for (const auto& e : **l) {
    if (!out.empty()) out += " | ";
    // Integer division cuts the age down: 2999 ms reads as 2s.
    out += fmt::format("{} ({}s ago)", e.text, (now - e.at_ms) / 1000);
  }
  return out;
}

Diagnostics& diagnostics() {
  // Never destroyed: background threads may still note events while the process exits.
  static Diagnostics* const d = new Diagnostics(RealClock::instance());
  return *d;
}

void note_recent_event(std::string text) { diagnostics().note_recent_event(std::move(text)); }
std::string recent_events_summary() { return diagnostics().recent_events_summary(); }

}  // namespace zv::app
