// The program's allocations counted while a measure is on: every byte asked for, the bytes
// held (as the allocator sized them) and the most held at once. It replaces the global
// operator new and delete, so one file of a benchmark program includes it, and only one.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace zv::bench {

inline std::atomic<long> g_allocated_bytes{0};
inline std::atomic<long> g_live_bytes{0};
inline std::atomic<long> g_peak_bytes{0};
inline std::atomic<bool> g_counting{false};

}  // namespace zv::bench

void* operator new(std::size_t n) {
  using namespace zv::bench;
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  if (g_counting.load(std::memory_order_relaxed)) {
    const auto held = static_cast<long>(malloc_usable_size(p));
    g_allocated_bytes.fetch_add(static_cast<long>(n));
    const long live = g_live_bytes.fetch_add(held) + held;
    long peak = g_peak_bytes.load();
    while (live > peak && !g_peak_bytes.compare_exchange_weak(peak, live)) {
    }
  }
  return p;
}
void operator delete(void* p) noexcept {
  using namespace zv::bench;
  if (p && g_counting.load(std::memory_order_relaxed)) g_live_bytes.fetch_sub(static_cast<long>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
