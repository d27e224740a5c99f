// Whether a D-Bus session bus can be reached without starting one. Both the secret service
// and the notification service live on it; when there is none, asking GLib would try to
// autolaunch a bus over X11, which can stall a headless start for many seconds.
#pragma once
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace zv::platform::gtk_detail {

inline bool session_bus_reachable() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace zv::platform::gtk_detail
