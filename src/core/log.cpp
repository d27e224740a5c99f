/*
 * Stamps each line with the local time and passes it to the installed sink, or to standard error
 * while there is none. The sink sits behind a shared mutex that set_log_sink takes alone. Loggers
 * hold it shared and may run the sink at the same time, so a sink needs its own locking.
 */
#include "core/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include "core/secret_cut.h"

namespace zv {
namespace {
std::shared_mutex& sink_mutex() {
  static std::shared_mutex m;
  return m;
}
LogSink& sink() {
  static LogSink s;
  return s;
}
}  // namespace

std::string log_time_prefix() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

std::string log_time_zone() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  const long offset = tm.tm_gmtoff;
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  // An offset of -12600 gives 210 minutes, hence UTC-03:30; with the sign left on, % would make
  // the minutes negative too.
  const std::string utc = fmt::format("UTC{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  if (!tm.tm_zone || !*tm.tm_zone) return utc;
  return fmt::format("{} ({})", tm.tm_zone, utc);
}

void log_line(std::string_view text) {
  std::string line = log_time_prefix();
  line.push_back(' ');
  // Every line passes the cut of sent secrets: a line that carries a page's address, title
  // or file name may carry one.
  line.append(cut_sent_text(text));
  std::shared_lock l(sink_mutex());
  if (sink()) {
    sink()(line);
    return;
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void set_log_sink(LogSink s) {
  // Waits for running sink calls to end, so the old sink is idle once this returns; a sink must
  // not call this itself.
  std::unique_lock l(sink_mutex());
  sink() = std::move(s);
}

}  // namespace zv
