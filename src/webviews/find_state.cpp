#include "webviews/find_state.h"

namespace zv::webviews {

FindTracker::State FindTracker::report(const platform::FindReport& r) {
  using platform::FindOutcome;
  if (r.outcome == FindOutcome::NotFound) {
    state_ = {0, -1};
    counted_ = true;
    pending_ = Pending::None;
    return state_;
  }
  const int count = static_cast<int>(r.count);
  if (r.outcome == FindOutcome::Counted) {
    state_.count = count;
    counted_ = true;
    if (count == 0) state_.active = -1;
    else if (state_.active > count) state_.active = count;
    return state_;
  }
  if (count > 0) {
    state_.count = count;
    counted_ = true;
  }
  switch (pending_) {
    case Pending::New: state_.active = 1; break;
    case Pending::Next:
      // Wrapping is known only once the total is.
      state_.active = state_.active < 1 || (counted_ && state_.active >= state_.count) ? 1 : state_.active + 1;
      break;
    case Pending::Previous: state_.active = state_.active <= 1 ? state_.count : state_.active - 1; break;
    case Pending::None: if (state_.active < 1) state_.active = 1; break;
  }
  // Until the total arrives, the matches reached so far are the least it can be.
  if (!counted_ && state_.count < state_.active) state_.count = state_.active;
  pending_ = Pending::None;
  return state_;
}

}  // namespace zv::webviews
