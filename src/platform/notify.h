// Desktop alerts. When no notification service answers, the alert is written to the log
// so nothing is lost silently.
#pragma once
#include <string>
#include <string_view>

namespace zv::platform {

// The body as notification services read it: some take markup, so "&", "<" and ">" of a
// teammate's title are written as entities and always show as the characters they are; its
// direction controls show as "_" (see core/bidi.h).
std::string notification_body_text(std::string_view body);

class Notifier {
 public:
  virtual ~Notifier() = default;
  // True when the desktop showed it; false when it fell back to the log.
  virtual bool notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace zv::platform
