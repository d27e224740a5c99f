// The active match of a page find. The engine counts matches but does not say which one is
// selected: a new search selects the first, each step moves one on (wrapping), and a
// search without matches has none (-1). On a large page the total is counted after the
// first match is shown; until then the count is the matches reached so far.
#pragma once
#include "platform/tab_view.h"

namespace zv::webviews {

class FindTracker {
 public:
  struct State {
    int count = 0;
    int active = 0;
    bool operator==(const State&) const = default;
  };
  void started() {
    pending_ = Pending::New;
    counted_ = false;
    state_ = {};
  }
  void stepped(bool forward) { pending_ = forward ? Pending::Next : Pending::Previous; }
  // The engine's report; the state to send.
  State report(const platform::FindReport& report);

 private:
  enum class Pending { None, New, Next, Previous };
  Pending pending_ = Pending::None;
  bool counted_ = false;  // state_.count is the page's total
  State state_;
};

}  // namespace zv::webviews
