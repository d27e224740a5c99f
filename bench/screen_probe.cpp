// When a colour first reaches the screen, for start-up benchmarks: the engine's "load
// finished" comes before its frame is drawn, by as much as a tenth of a second when it
// composites in software, so only the screen tells when a window's first paint was seen.
// Polls one pixel of the root window every millisecond; once it has shown another colour,
// the first time it shows RRGGBB (each channel within one) prints "on screen HH:MM:SS.mmm",
// the local time of day as the program's log writes it, and exits 0. Exits 1 after the
// timeout, 2 on bad arguments or no display.
// Usage: screen_probe <x> <y> <RRGGBB> [timeout seconds, default 20]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include <sys/time.h>

namespace {

bool close_to(unsigned long pixel, unsigned long want) {
  for (int shift : {16, 8, 0}) {
    const int a = int((pixel >> shift) & 0xff), b = int((want >> shift) & 0xff);
    if (std::abs(a - b) > 1) return false;
  }
  return true;
}

void print_now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  std::printf("on screen %02d:%02d:%02d.%03ld\n", local.tm_hour, local.tm_min, local.tm_sec, long(tv.tv_usec / 1000));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::string(argv[3]).size() != 6) {
    std::fprintf(stderr, "usage: screen_probe <x> <y> <RRGGBB> [timeout seconds]\n");
    return 2;
  }
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  const unsigned long want = std::strtoul(argv[3], nullptr, 16);
  const double timeout = argc > 4 ? std::atof(argv[4]) : 20.0;
  // A display server busy with the launch beside it can refuse a connection now and then.
  Display* display = XOpenDisplay(nullptr);
  for (int attempt = 1; !display && attempt < 10; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    display = XOpenDisplay(nullptr);
  }
  if (!display) {
    std::fprintf(stderr, "screen_probe: no display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  // A colour left on screen from before the launch must not count: it has to arrive.
  bool seen_other = false;
  while (std::chrono::steady_clock::now() < until) {
    XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image) {
      const unsigned long pixel = XGetPixel(image, 0, 0);
      XDestroyImage(image);
      if (!close_to(pixel, want)) {
        seen_other = true;
      } else if (seen_other) {
        print_now();
        XCloseDisplay(display);
        return 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  XCloseDisplay(display);
  return 1;
}
