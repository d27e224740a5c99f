// When the engine collects in the web process of the program's own pages: the shell sets it,
// and the benchmarks' bare engine sets the same to compare like with like.
#pragma once

#include <webkit2/webkit2.h>

namespace zv::platform {

// The size the engine compares is the process's own memory (shared libraries left out),
// about 40 MiB for the home screen and 40 to 60 more for each workspace window's chrome
// until collected, 15 to 25 after (about 62 with one window open). Above the conservative
// share a check hands the memory the pages' allocator holds free back to the system (a few
// milliseconds, no collection): what a closed window's views, layers and drawing buffers
// held is freed there but stays with the process until then, 60 to 90 MiB after thirty
// windows opened and closed. At 0.38 of the limit that often sat just below the share
// and stayed for the whole day; at 0.30 it is handed back at the next check, while home
// with one window open stays below and costs nothing. Above the strict share it also
// collects and drops compiled code, at every check while it stays above (about 60 ms of the
// page process each time). Each check reads the whole of the process's /proc/self/smaps,
// tens of milliseconds of the page process: at rest that reading was most of what the home
// screen cost, so it comes once a minute.
inline constexpr unsigned kOwnPagesMemoryLimitMb = 256;
inline constexpr double kOwnPagesConservativeShare = 0.30;
inline constexpr double kOwnPagesStrictShare = 0.40;  // about 100 MiB
inline constexpr double kOwnPagesPollSeconds = 60;

// A new settings object with the values above; the caller frees it.
inline WebKitMemoryPressureSettings* new_own_pages_memory_settings() {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kOwnPagesMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, kOwnPagesConservativeShare);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, kOwnPagesStrictShare);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kOwnPagesPollSeconds);
  return pressure;
}

}  // namespace zv::platform
