// zorvane-provider-fakes --data-dir DIR [--google-port N] [--microsoft-port N] [--control-port N]
// Loopback fakes of Google's and Microsoft's sign-in and calendar hosts, for tests and
// `make run`. Prints "listening google=… microsoft=… control=… token=…" once ready;
// SIGTERM, SIGINT and POST /control/shutdown end it.
#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "host.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: zorvane-provider-fakes --data-dir DIR [--google-port N] [--microsoft-port N] "
               "[--control-port N]\n");
  return zv::standin::kExitUsage;
}

bool parse_port(const char* text, int& out) {
  char* end = nullptr;
  const long p = std::strtol(text, &end, 10);
  if (!end || *end || end == text || p < 0 || p > 65535) return false;
  out = static_cast<int>(p);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zv::providers::HostOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    int* port = a == "--google-port"      ? &options.google_port
                : a == "--microsoft-port" ? &options.microsoft_port
                : a == "--control-port"   ? &options.control_port
                                          : nullptr;
    if (a == "--data-dir" && i + 1 < argc) {
      options.data_dir = argv[++i];
    } else if (port && i + 1 < argc) {
      if (!parse_port(argv[++i], *port)) {
        std::fprintf(stderr, "zorvane-provider-fakes: bad port %s\n", argv[i]);
        return zv::standin::kExitUsage;
      }
    } else {
      return usage();
    }
  }
  if (options.data_dir.empty()) return usage();

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto started = zv::providers::ProviderFakes::start(options);
  if (!started) {
    std::fprintf(stderr, "zorvane-provider-fakes: %s\n", started.error().message.c_str());
    return started.error().exit_status;
  }
  auto& fakes = **started;
  std::printf("%s\n", fakes.ready_line().c_str());
  std::fflush(stdout);

  std::thread waiter([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    fakes.context().request_stop();
  });
  fakes.context().wait_for_stop();
  pthread_kill(waiter.native_handle(), SIGUSR1);
  waiter.join();
  if (!fakes.stop_within(std::chrono::milliseconds(300))) {
    std::lock_guard idle(fakes.context().mutex());
    std::fprintf(stderr, "zorvane-provider-fakes: stopped\n");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  std::fprintf(stderr, "zorvane-provider-fakes: stopped\n");
  return 0;
}
