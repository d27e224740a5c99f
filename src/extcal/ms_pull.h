// The Microsoft branch of a pull: the calendar-view delta of a window around today.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "extcal/pull.h"

namespace zv::extcal {

Result<std::uint64_t> extcal_pull_ms(PullScope& scope, const std::optional<std::string>& cursor);

}  // namespace zv::extcal
