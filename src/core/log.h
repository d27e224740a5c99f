// The one call every module uses to write a line to the debug log. Each line goes through
// the registered cut of sent secrets (core/secret_cut.h) before it is stamped. The log
// itself (file, generations, in-memory buffer) belongs to the application; until it
// installs its sink, lines go to standard error with the same time stamp.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zv {

void log_line(std::string_view text);

template <typename... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
  log_line(fmt::format(f, std::forward<Args>(args)...));
}

// "%H:%M:%S.mmm" of the local time of day, as every log line starts.
std::string log_time_prefix();
// The zone those times are in, as the log names it once: "MST (UTC-07:00)".
std::string log_time_zone();

// Installs the function that receives every line (already stamped, without newline).
// Passing an empty function restores the standard-error fallback.
using LogSink = std::function<void(const std::string& stamped_line)>;
void set_log_sink(LogSink sink);

}  // namespace zv
