// The part of libnotify's interface the program calls, loaded with the first alert rather
// than at launch (see core/lazy_library.h). Each function has libnotify's own signature.
#include <libnotify/notify.h>

#include "core/lazy_library.h"

#define ZV_NOTIFY(name) ZV_LAZY("libnotify.so.4", name)

extern "C" {

gboolean notify_init(const char* app_name) {
  ZV_NOTIFY(notify_init);
  return real(app_name);
}

gboolean notify_is_initted(void) {
  ZV_NOTIFY(notify_is_initted);
  return real();
}

NotifyNotification* notify_notification_new(const char* summary, const char* body, const char* icon) {
  ZV_NOTIFY(notify_notification_new);
  return real(summary, body, icon);
}

gboolean notify_notification_show(NotifyNotification* notification, GError** error) {
  ZV_NOTIFY(notify_notification_show);
  return real(notification, error);
}

}  // extern "C"
