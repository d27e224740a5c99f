// zorvane-server --data-dir DIR [--api-port N] [--identity-port N] [--control-port N] [--updates-port N]
// A loopback stand-in of the maker's server and identity service, for tests and `make run`.
// Prints "listening api=… identity=… control=… storage=… updates=… token=…" once ready; SIGTERM, SIGINT and
// POST /control/shutdown end it.
#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/standin.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: zorvane-server --data-dir DIR [--api-port N] [--identity-port N] [--control-port N] "
               "[--updates-port N]\n");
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
  zv::standin::StandInOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    int* port = a == "--api-port"        ? &options.api_port
                : a == "--identity-port" ? &options.identity_port
                : a == "--control-port"  ? &options.control_port
                : a == "--updates-port"  ? &options.updates_port
                                         : nullptr;
    if (a == "--data-dir" && i + 1 < argc) {
      options.data_dir = argv[++i];
    } else if (port && i + 1 < argc) {
      if (!parse_port(argv[++i], *port)) {
        std::fprintf(stderr, "zorvane-server: bad port %s\n", argv[i]);
        return zv::standin::kExitUsage;
      }
    } else {
      return usage();
    }
  }
  if (options.data_dir.empty()) return usage();

  // Signals are taken by one thread with sigwait; every other thread has them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto started = zv::standin::StandIn::start(options);
  if (!started) {
    std::fprintf(stderr, "zorvane-server: %s\n", started.error().message.c_str());
    return started.error().exit_status;
  }
  auto& server = **started;
  std::printf("%s\n", server.ready_line().c_str());
  std::fflush(stdout);

  std::thread waiter([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    server.context().request_stop();
  });
  server.context().wait_for_stop();
  pthread_kill(waiter.native_handle(), SIGUSR1);
  waiter.join();
  // Idle kept-alive connections would hold the listeners for their whole time-out; after a
  // short grace the process ends with the database idle (every write is already committed).
  if (!server.stop_within(std::chrono::milliseconds(300))) {
    std::lock_guard idle(server.context().mutex());
    std::fprintf(stderr, "zorvane-server: stopped\n");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  std::fprintf(stderr, "zorvane-server: stopped\n");
  return 0;
}
