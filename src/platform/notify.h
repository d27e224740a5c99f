// Desktop alerts. When no notification service answers, the alert is written to the log
// so nothing is lost silently.
#pragma once
#include <string>

namespace zv::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // True when the desktop showed it; false when it fell back to the log.
  virtual bool notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace zv::platform
