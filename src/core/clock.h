// Time as the program sees it. Code with long waits or time rules takes a Clock so tests
// can drive it with ManualClock instead of sleeping.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

namespace zv {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock milliseconds since the Unix epoch (can jump when the user changes the time).
  virtual std::int64_t now_ms() const = 0;
  // Monotonic milliseconds from an arbitrary origin; never goes back. On Linux it stops
  // while the machine sleeps.
  virtual std::int64_t steady_ms() const = 0;
  // Monotonic milliseconds that keep counting through suspend, so that time asleep shows
  // as a gap instead of passing unseen.
  virtual std::int64_t boot_ms() const = 0;
  std::int64_t now_seconds() const { return now_ms() / 1000; }
};

class RealClock final : public Clock {
 public:
  std::int64_t now_ms() const override;
  std::int64_t steady_ms() const override;
  std::int64_t boot_ms() const override;
  static RealClock& instance();
};

// Starts at the given instant and moves only when told to.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t start_ms = 1'700'000'000'000) : wall_(start_ms), steady_(0), boot_(0) {}
  std::int64_t now_ms() const override { return wall_.load(); }
  std::int64_t steady_ms() const override { return steady_.load(); }
  std::int64_t boot_ms() const override { return boot_.load(); }
  // Moves every clock forward together, as time passing does.
  void advance_ms(std::int64_t ms) {
    wall_ += ms;
    steady_ += ms;
    boot_ += ms;
  }
  // The machine sleeping: the wall and boot clocks move, the steady clock does not.
  void suspend_ms(std::int64_t ms) {
    wall_ += ms;
    boot_ += ms;
  }
  // Moves only the wall clock, as a user changing the system time does.
  void jump_wall_ms(std::int64_t ms) { wall_ += ms; }
  void set_wall_ms(std::int64_t ms) { wall_ = ms; }

 private:
  std::atomic<std::int64_t> wall_;
  std::atomic<std::int64_t> steady_;
  std::atomic<std::int64_t> boot_;
};

}  // namespace zv
