/*
 * Takes the X clipboard over a private connection and answers paste requests for one fixed text
 * from a thread. The constructor finishes its Xlib calls before that thread starts, and the
 * destructor joins the thread before it touches the display again, so the two never use the
 * connection at once. A pipe lets the destructor end a wait that no X event would end.
 */
#include "platform/gtk/other_program_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace zv::platform::gtk_detail {

// A connection of its own to the X server: to the program's toolkit its window is foreign.
struct OtherProgramClipboard::Impl {
  Display* display = nullptr;
  Window window = 0;
  Atom clipboard = 0, targets = 0, utf8 = 0, text_atom = 0;
  std::string text;
  bool took = false;
  int wake[2] = {-1, -1};
  std::atomic<bool> stop = false;
  std::thread serving;

  void answer(const XSelectionRequestEvent& r) {
    XSelectionEvent ev{};
    ev.type = SelectionNotify;
    ev.display = r.display;
    ev.requestor = r.requestor;
    ev.selection = r.selection;
    ev.target = r.target;
    ev.time = r.time;
    // Older requestors may name no property; by the ICCCM the target atom then serves as the
    // property's name.
    ev.property = r.property != None ? r.property : r.target;
    if (r.target == targets) {
      // For format 32 Xlib reads an array of C longs, which Atom matches even where a long has 64
      // bits.
      Atom list[] = {targets, utf8, XA_STRING, text_atom};
      XChangeProperty(display, r.requestor, ev.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list), 4);
    } else if (r.target == utf8 || r.target == XA_STRING || r.target == text_atom) {
      XChangeProperty(display, r.requestor, ev.property, r.target == utf8 ? utf8 : XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    } else {
      ev.property = None;
    }
    XSendEvent(display, r.requestor, False, 0, reinterpret_cast<XEvent*>(&ev));
    XFlush(display);
  }

  void serve() {
    while (!stop) {
      // The queue is emptied before each poll: events Xlib has already read no longer make the
      // socket readable, so poll could sleep on them.
      while (XPending(display)) {
        XEvent e;
        XNextEvent(display, &e);
        if (e.type == SelectionRequest) answer(e.xselectionrequest);
      }
      pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
    }
  }
};

OtherProgramClipboard::OtherProgramClipboard(std::string text) : impl_(std::make_unique<Impl>()) {
  auto& i = *impl_;
  i.text = std::move(text);
  i.display = XOpenDisplay(nullptr);
  if (!i.display || ::pipe(i.wake) != 0) return;
  i.window = XCreateSimpleWindow(i.display, DefaultRootWindow(i.display), 0, 0, 1, 1, 0, 0, 0);
  i.clipboard = XInternAtom(i.display, "CLIPBOARD", False);
  i.targets = XInternAtom(i.display, "TARGETS", False);
  i.utf8 = XInternAtom(i.display, "UTF8_STRING", False);
  i.text_atom = XInternAtom(i.display, "TEXT", False);
  XSetSelectionOwner(i.display, i.clipboard, i.window, CurrentTime);
  // XSetSelectionOwner reports no outcome, so the server is asked who owns the clipboard now.
  i.took = XGetSelectionOwner(i.display, i.clipboard) == i.window;
  XFlush(i.display);
  i.serving = std::thread([&i] { i.serve(); });
}

OtherProgramClipboard::~OtherProgramClipboard() {
  auto& i = *impl_;
  // Set before the byte is written, so the woken thread finds it true and leaves its loop.
  i.stop = true;
  if (i.wake[1] >= 0) (void)!::write(i.wake[1], "x", 1);
  if (i.serving.joinable()) i.serving.join();
  if (i.display) {
    if (i.window) XDestroyWindow(i.display, i.window);
    XCloseDisplay(i.display);
  }
  for (int fd : i.wake)
    if (fd >= 0) ::close(fd);
}

bool OtherProgramClipboard::holding() const { return impl_->took; }

}  // namespace zv::platform::gtk_detail
