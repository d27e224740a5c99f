/*
 * Escapes an alert body in one pass over what plain_name returns, so the "&" of an entity just
 * written is not escaped again.
 */
#include "platform/notify.h"

#include "core/bidi.h"

namespace zv::platform {

std::string notification_body_text(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (char c : plain_name(body)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace zv::platform
