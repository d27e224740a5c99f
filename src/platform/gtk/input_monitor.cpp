// Idle time and whether one of our windows is active. Idle time comes from the desktop's
// own idle monitor on the session bus when one answers (Wayland sessions have no other),
// else from the X screen-saver extension. The X questions read GDK's own X connection,
// which belongs to the main thread, so they hop there; a busy main thread yields "unknown"
// instead of a stalled caller.
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/log.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/session_bus.h"

namespace zv::platform {
namespace {

constexpr auto kMainThreadWait = std::chrono::milliseconds(500);

class X11InputMonitor final : public InputMonitor {
 public:
  explicit X11InputMonitor(Shell& shell) : shell_(shell) {}

  std::optional<std::int64_t> idle_seconds() override {
    if (!mutter_absent_.load()) {
      if (auto ms = mutter_idle_ms()) {
        note_source("timer: idle time from the desktop's idle monitor (org.gnome.Mutter.IdleMonitor)");
        return *ms / 1000;
      }
      mutter_absent_ = true;
    }
    auto answer = std::make_shared<std::atomic<std::int64_t>>(-1);
    auto asked = shell_.run_on_main([answer] { answer->store(query_idle_ms()); }, kMainThreadWait);
    if (!asked || answer->load() < 0) {
      note_source("timer: no idle monitor answers - idle time is not measured");
      return std::nullopt;
    }
    note_source("timer: idle time from the X screen-saver extension (libXss)");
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
  void note_source(const char* line) {
    std::call_once(source_logged_, [line] { log_line(line); });
  }

  // Asked from the calling thread; never starts a bus, never starts the service.
  static std::optional<std::int64_t> mutter_idle_ms() {
    if (!gtk_detail::session_bus_reachable()) return std::nullopt;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      g_clear_error(&error);
      return std::nullopt;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
        "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
      g_clear_error(&error);
      return std::nullopt;
    }
    guint64 ms = 0;
    g_variant_get(reply, "(t)", &ms);
    g_variant_unref(reply);
    return static_cast<std::int64_t>(std::min<guint64>(ms, guint64{1} << 52));
  }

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
  std::atomic<bool> mutter_absent_{false};
  std::once_flag source_logged_;
};

}  // namespace

std::unique_ptr<InputMonitor> make_x11_input_monitor(Shell& shell) {
  return std::make_unique<X11InputMonitor>(shell);
}

}  // namespace zv::platform
