// The part of the X screen saver extension's interface the program calls, loaded with the
// first reading of the user's idle time rather than at launch (see core/lazy_library.h).
// Each function has the library's own signature.
#include <X11/extensions/scrnsaver.h>

#include "core/lazy_library.h"

#define ZV_XSS(name) ZV_LAZY("libXss.so.1", name)

extern "C" {

Bool XScreenSaverQueryExtension(Display* display, int* event_base, int* error_base) {
  ZV_XSS(XScreenSaverQueryExtension);
  return real(display, event_base, error_base);
}

XScreenSaverInfo* XScreenSaverAllocInfo(void) {
  ZV_XSS(XScreenSaverAllocInfo);
  return real();
}

Status XScreenSaverQueryInfo(Display* display, Drawable drawable, XScreenSaverInfo* info) {
  ZV_XSS(XScreenSaverQueryInfo);
  return real(display, drawable, info);
}

}  // extern "C"
