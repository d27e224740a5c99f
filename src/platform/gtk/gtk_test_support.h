// Test support for code that needs a real X server and the WebKit engine: an Xvfb of the
// test's own when no display is given, pumping the main context until a condition holds,
// page evaluation, and window screenshots.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "core/test_support.h"
#include "platform/shell.h"

namespace zv::platform::gtk_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline bool can_connect(const std::string& socket_path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// The display every test of this process uses: the caller's, or an Xvfb of our own.
class XServer : public ::testing::Environment {
 public:
  void SetUp() override {
    // ZV_TEST_OWN_DISPLAY: the test runner runs desktop tests side by side, and windows of
    // one test on a shared screen would lie over another's screenshots.
    const char* own = std::getenv("ZV_TEST_OWN_DISPLAY");
    if (const char* display = std::getenv("DISPLAY"); display && *display && !(own && *own == '1')) {
      ready_ = true;
      return;
    }
    // Test processes run side by side: each starts its search elsewhere, and a display
    // taken between the look and the start just moves the search on.
    const int first = 100 + ::getpid() % 400;
    for (int n = first, tries = 0; n < first + 100 && tries < 10; ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      ++tries;
      if (start(n, socket)) {
        ::setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1);
        ready_ = true;
        return;
      }
    }
    if (why_.empty()) why_ = "Xvfb did not start on any free display";
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  static bool ready() { return ready_; }
  static const std::string& why() { return why_; }

 private:
  bool start(int n, const std::string& socket) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // no Xvfb left behind by a crashed test
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      const std::string display = ":" + std::to_string(n);
      // No key repeats ("-r"): xdotool presses and releases each key at once, but a busy
      // machine can hold it back between the two for longer than the repeat delay, and the
      // server would then type the key again and again, as for a key held down.
      ::execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-r",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int waited = 0; waited < 200; ++waited) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127) why_ = "Xvfb is not installed";
        return false;
      }
      // Another test process may have raced us to this display: answer only to our server.
      if (can_connect(socket) && lock_owner(n) == pid) {
        pid_ = pid;
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return false;
  }

  static pid_t lock_owner(int n) {
    std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
    long pid = -1;
    lock >> pid;
    return static_cast<pid_t>(pid);
  }

  pid_t pid_ = -1;
  static inline bool ready_ = false;
  static inline std::string why_;
};


// The bound of a wait for something the engine or the program will do: a busy machine (the
// engine tests run side by side, each with an X server of its own) only delays it, so only
// a real hang reaches this.
inline constexpr std::chrono::seconds kHangLimit{90};

// Runs the main context until `done` holds; false when the bound passes first.
inline bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = kHangLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Removes a test's folder once the engine's processes have let go of it: a profile's
// network process can still be writing its last files as the test ends, and may write
// again later (its context lives on for the process), so it is looked at again at exit.
inline void remove_folder_when_quiet(const std::filesystem::path& dir) {
  zv::testing::remove_again_at_exit(dir);
  std::error_code ec;
  pump_until([&] {
    ec.clear();
    std::filesystem::remove_all(dir, ec);
    return !ec;
  }, std::chrono::seconds(10));
  EXPECT_FALSE(ec) << "could not remove " << dir << ": " << ec.message();
}

// Raises `window` over the others and waits until the X server has it mapped there, so that
// a press sent through the server lands on it rather than on what was below it a moment ago.
inline bool raise_and_wait_mapped(GtkWindow* window) {
  gtk_window_present(window);
  return pump_until([&] {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk || !gdk_window_is_viewable(gdk) || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_WITHDRAWN)) return false;
    gdk_display_sync(gdk_window_get_display(gdk));
    return true;
  });
}

inline Result<Json> evaluate(View& view, const std::string& script) {
  std::optional<Result<Json>> answer;
  if (!view.evaluate_script(script, [&](Result<Json> r) { answer = std::move(r); })) {
    return fail("the view refused the script");
  }
  if (!pump_until([&] { return answer.has_value(); })) return fail("no answer from the page");
  return *answer;
}

// Polls a page value until the page has set it.
inline Json page_value(View& view, const std::string& expression) {
  Json value;
  pump_until([&] {
    auto r = evaluate(view, expression);
    value = r ? *r : Json();
    return !value.is_null();
  });
  return value;
}

inline GtkWindow* toplevel_titled(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
    if (t && title == t) found = GTK_WINDOW(it->data);
  }
  g_list_free(toplevels);
  return found;
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

inline std::optional<Rgb> pixel(GdkPixbuf* shot, int x, int y) {
  if (!shot || x >= gdk_pixbuf_get_width(shot) || y >= gdk_pixbuf_get_height(shot)) return std::nullopt;
  const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
  return Rgb{p[0], p[1], p[2]};
}

inline GdkPixbuf* screenshot(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return nullptr;
  return gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
}

// Registers the X server environment once per test program.
inline const ::testing::Environment* const kXServer = ::testing::AddGlobalTestEnvironment(new XServer);

// The engine's processes right below this one whose name begins with `name` (the kernel
// keeps 15 characters of it); ended ones that wait to be reaped do not count.
// The live child processes of this one whose name starts with `name`, by pid.
inline std::set<int> child_process_ids(std::string_view name) {
  std::set<int> out;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      const auto open = line.find('('), close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      std::istringstream(line.substr(close + 2)) >> state >> ppid;
      if (ppid == ::getpid() && state != 'Z' && line.substr(open + 1, close - open - 1).starts_with(name.substr(0, 15)))
        out.insert(pid);
    }
    closedir(d);
  }
  return out;
}

inline int child_processes(std::string_view name) { return static_cast<int>(child_process_ids(name).size()); }

}  // namespace zv::platform::gtk_test
