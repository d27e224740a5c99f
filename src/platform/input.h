// What the user is doing: seconds since the last keyboard or pointer input, and whether one
// of the program's own windows is in front.
#pragma once
#include <cstdint>
#include <optional>

namespace zv::platform {

class InputMonitor {
 public:
  virtual ~InputMonitor() = default;
  // None when the platform cannot tell (no X server, say).
  virtual std::optional<std::int64_t> idle_seconds() = 0;
  virtual bool own_window_in_front() = 0;
};

}  // namespace zv::platform
