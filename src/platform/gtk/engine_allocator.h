// How the engine's processes use glibc's allocator: the shell sets it before the first one
// starts, and they read it then.
#pragma once

#include <string>
#include <string_view>

namespace zv::platform {

// The engine's processes allocate on threads that end with a window (each page's compositor
// and painters). glibc gives such threads arenas of their own and hands an arena's free top
// back only when a large block is freed into it, so the arena of an ended thread keeps what it
// held: 10 to 14 MiB each, 25 to 35 MiB in the program pages' process after thirty windows,
// and the engine's memory check trims the main arena alone. One arena puts every thread's
// blocks where that check reaches them; fixed thresholds stop glibc from raising them with
// each large block freed (up to a 64 MiB top kept).
inline constexpr std::string_view kEngineAllocatorTunables =
    "glibc.malloc.arena_max=1:glibc.malloc.mmap_threshold=262144:glibc.malloc.trim_threshold=2097152";

// The GLIBC_TUNABLES to start the engine's processes with, given the present value (null when
// unset): ours after the others, or the present value as it is when it already says anything
// of the allocator, which is the user's.
inline std::string engine_allocator_tunables(const char* present) {
  const std::string_view now = present ? present : "";
  if (now.find("glibc.malloc.") != std::string_view::npos) return std::string(now);
  if (now.empty()) return std::string(kEngineAllocatorTunables);
  return std::string(now) + ":" + std::string(kEngineAllocatorTunables);
}

}  // namespace zv::platform
