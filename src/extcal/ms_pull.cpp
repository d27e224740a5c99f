#include "extcal/ms_pull.h"

namespace zv::extcal {

Result<std::uint64_t> extcal_pull_ms(PullScope& scope, const std::optional<std::string>&) {
  (void)scope;
  return fail("Outlook pull is not available in this build");
}

}  // namespace zv::extcal
