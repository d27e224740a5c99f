// A bench's own clock and resident size: wall time of one call, and the process's resident
// set now and at its highest since the peak was last reset.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

namespace zv::bench {

inline double ms_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Resident size now and at its highest since the last reset_peak(), in bytes, of this
// process or of another by its id (zeros when it cannot be read).
inline std::pair<std::uint64_t, std::uint64_t> resident_of(const std::string& process) {
  std::ifstream in("/proc/" + process + "/status");
  std::string line;
  std::uint64_t rss = 0, hwm = 0;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) rss = std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    if (line.starts_with("VmHWM:")) hwm = std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return {rss, hwm};
}
inline std::pair<std::uint64_t, std::uint64_t> resident() { return resident_of("self"); }

inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace zv::bench
