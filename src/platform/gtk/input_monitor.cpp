// Idle time from the X screen-saver extension and whether one of our windows is active.
// Both read GDK's own X connection, which belongs to the main thread, so every question
// hops there; a busy main thread yields "unknown" instead of a stalled caller.
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>

#include "platform/gtk/gtk_platform.h"

namespace zv::platform {
namespace {

constexpr auto kMainThreadWait = std::chrono::milliseconds(500);

class X11InputMonitor final : public InputMonitor {
 public:
  explicit X11InputMonitor(Shell& shell) : shell_(shell) {}

  std::optional<std::int64_t> idle_seconds() override {
    auto answer = std::make_shared<std::atomic<std::int64_t>>(-1);
    auto asked = shell_.run_on_main([answer] { answer->store(query_idle_ms()); }, kMainThreadWait);
    if (!asked || answer->load() < 0) return std::nullopt;
    return answer->load() / 1000;
  }

  bool own_window_in_front() override {
    auto active = std::make_shared<std::atomic<bool>>(false);
    auto asked = shell_.run_on_main(
        [active] {
          GList* toplevels = gtk_window_list_toplevels();
          for (GList* it = toplevels; it; it = it->next) {
            if (gtk_window_is_active(GTK_WINDOW(it->data))) active->store(true);
          }
          g_list_free(toplevels);
        },
        kMainThreadWait);
    return asked && active->load();
  }

 private:
  // Milliseconds since the last input, or -1 when this display cannot tell.
  static std::int64_t query_idle_ms() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return -1;
    Display* x = gdk_x11_display_get_xdisplay(display);
    int event_base = 0;
    int error_base = 0;
    if (!XScreenSaverQueryExtension(x, &event_base, &error_base)) return -1;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return -1;
    std::int64_t idle = -1;
    if (XScreenSaverQueryInfo(x, DefaultRootWindow(x), info)) idle = static_cast<std::int64_t>(info->idle);
    XFree(info);
    return idle;
  }

  Shell& shell_;
};

}  // namespace

std::unique_ptr<InputMonitor> make_x11_input_monitor(Shell& shell) {
  return std::make_unique<X11InputMonitor>(shell);
}

}  // namespace zv::platform
