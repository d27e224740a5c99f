// The active match of a page find. The engine counts matches but does not say which one is
// selected: a new search selects the first, each step moves one on (wrapping), and a
// search without matches has none (-1).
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
  void started() { pending_ = Pending::New; }
  void stepped(bool forward) { pending_ = forward ? Pending::Next : Pending::Previous; }
  // The engine's report; the state to send.
  State report(const platform::FindReport& report);

 private:
  enum class Pending { None, New, Next, Previous };
  Pending pending_ = Pending::None;
  State state_;
};

}  // namespace zv::webviews
