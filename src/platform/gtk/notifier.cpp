// Desktop alerts through libnotify, with the log as the place of last resort.
#include <libnotify/notify.h>

#include <mutex>

#include "core/bidi.h"
#include "core/log.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/session_bus.h"
#include "platform/notify.h"

namespace zv::platform {
namespace {

class DesktopNotifier final : public Notifier {
 public:
  explicit DesktopNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  bool notify(const std::string& title, const std::string& body) override {
    // libnotify keeps process-wide state without locks of its own.
    std::lock_guard l(mutex_);
    std::string why = "no notification service";
    bool shown = false;
    if (usable()) {
      const std::string text = notification_body_text(body);
      // A title carries names that people and pages gave: shown as they were written.
      NotifyNotification* n = notify_notification_new(plain_name(title).c_str(), text.c_str(), nullptr);
      GError* error = nullptr;
      shown = notify_notification_show(n, &error);
      if (error) {
        why = error->message;
        g_error_free(error);
      }
      g_object_unref(n);
    }
    if (!shown) {
      log_line(fmt::format("notify: {} — {}", title, body));
      if (!reported_) logf("notify: alerts go to the log ({})", why);
      reported_ = true;
    }
    return shown;
  }

 private:
  bool usable() {
    if (!checked_) {
      checked_ = true;
      usable_ = gtk_detail::session_bus_reachable() && (notify_is_initted() || notify_init(app_name_.c_str()));
    }
    return usable_;
  }

  std::mutex mutex_;
  std::string app_name_;
  bool checked_ = false;
  bool usable_ = false;
  bool reported_ = false;
};

}  // namespace

std::unique_ptr<Notifier> make_desktop_notifier(const std::string& app_name) {
  return std::make_unique<DesktopNotifier>(app_name);
}

}  // namespace zv::platform
