// When the engine collects in the web process of the program's own pages: the shell sets it,
// and the benchmarks' bare engine sets the same to compare like with like.
#pragma once

#include <webkit2/webkit2.h>

namespace zv::platform {

// The size the engine compares is the process's own memory (shared libraries left out).
// Above the conservative share a check hands the memory the pages' allocator holds free back
// to the system (1 to 20 ms of the page process, no collection): what a closed window's
// views, layers and drawing buffers held is freed there but stays with the process until
// then, 25 to 35 MiB after thirty windows opened and closed with one left open. That is no
// more than one window's own share, so no share tells leftovers from a window still open:
// the share sits above home alone, which costs nothing, and below home with a window open,
// where each check hands back at most a minute's leftovers. Above the strict share it also
// collects and drops compiled code, at every check while it stays above (about 60 ms of the
// page process each time). Each check reads the whole of the process's /proc/self/smaps,
// tens of milliseconds of the page process: at rest that reading was most of what the home
// screen cost, so it comes once a minute.
inline constexpr unsigned kOwnPagesMemoryLimitMb = 256;
inline constexpr double kOwnPagesConservativeShare = 0.18;  // about 46 MiB
inline constexpr double kOwnPagesStrictShare = 0.40;  // about 100 MiB
inline constexpr double kOwnPagesPollSeconds = 60;

// The engine reads its script options from the environment as each of its processes starts.
// The program pages' process starts without the script compiler's optimising tiers: the same
// few hundred functions of the toolbar run on every tab and window change, so over a day those
// tiers compile most of them, and what they made stays until the process is under pressure
// (15 to 40 MiB of the process after 200 tabs opened and closed in one window; 9 to 14 MiB
// with the top tier alone off, 5 to 6 MiB with both). The pages' work comes in short bursts
// that the baseline compiler serves. Every other process starts with the engine's default.
inline constexpr const char* kOptimisingTiersOption = "JSC_useDFGJIT";
inline constexpr const char* kOptimisingTiersOwnPages = "false";
inline constexpr const char* kOptimisingTiersDefault = "true";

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
