#include "webviews/find_state.h"

namespace zv::webviews {

FindTracker::State FindTracker::report(const platform::FindReport& r) {
  using platform::FindOutcome;
  if (r.outcome == FindOutcome::NotFound) {
    state_ = {0, -1};
    pending_ = Pending::None;
    return state_;
  }
  const int count = static_cast<int>(r.count);
  if (r.outcome == FindOutcome::Counted) {
    state_.count = count;
    if (count == 0) state_.active = -1;
    else if (state_.active > count) state_.active = count;
    return state_;
  }
  state_.count = count;
  switch (pending_) {
    case Pending::New: state_.active = count > 0 ? 1 : -1; break;
    case Pending::Next: state_.active = state_.active >= count || state_.active < 1 ? 1 : state_.active + 1; break;
    case Pending::Previous: state_.active = state_.active <= 1 ? count : state_.active - 1; break;
    case Pending::None: if (state_.active < 1 && count > 0) state_.active = 1; break;
  }
  pending_ = Pending::None;
  return state_;
}

}  // namespace zv::webviews
