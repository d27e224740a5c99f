// What every loopback host of fakes shares: the data folder it alone holds, its database,
// and listeners on 127.0.0.1, each on its own thread until the host stops. The maker's
// stand-in and the providers' fakes differ only in their routes and faces.
#pragma once
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/context.h"
#include "store/db.h"

namespace zv::standin {

struct StartFailure {
  int exit_status;
  std::string message;
};

inline constexpr int kExitUsage = 2;
inline constexpr int kExitLocked = 3;
inline constexpr int kExitDatabase = 4;
inline constexpr int kExitListen = 5;

// The error codes a listener answers for replies the dispatcher never saw.
struct ListenerErrors {
  const char* too_large;
  const char* other;
};

class HostListeners {
 public:
  HostListeners() = default;
  ~HostListeners();
  HostListeners(const HostListeners&) = delete;
  HostListeners& operator=(const HostListeners&) = delete;

  // Makes `dir` the user's own folder, takes "<name>.lock" in it (refused while another
  // host holds it: `holder` says who) and opens "<name>.db".
  std::expected<store::Db, StartFailure> open_folder(const std::filesystem::path& dir, std::string_view name,
                                                     std::string_view holder);
  // A listener whose every request goes to `dispatch`; `what` names it in a failure.
  std::expected<int, StartFailure> serve(int port, std::string_view what, const ServerContext& ctx,
                                         std::function<Reply(const httplib::Request&, FaultPlan&)> dispatch,
                                         ListenerErrors errors, int keep_alive_seconds);
  // A listener the caller fills with routes of its own.
  std::expected<int, StartFailure> serve_with(int port, std::string_view what,
                                              const std::function<void(httplib::Server&)>& routes,
                                              int keep_alive_seconds);
  void wait_until_running();
  // Stops the listeners and waits at most `limit` for connections clients keep open.
  bool stop_within(std::chrono::milliseconds limit);
  void stop();

 private:
  struct Listener {
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> finished{false};
  };
  std::expected<int, StartFailure> bind_and_run(std::unique_ptr<Listener> l, int port, std::string_view what,
                                                int keep_alive_seconds);
  int lock_fd_ = -1;
  std::vector<std::unique_ptr<Listener>> listeners_;
};

// The process around a host: --data-dir and the named port flags, the signals taken by one
// thread, the ready line on stdout, and an end that does not wait out idle kept-alive
// connections. `start()` answers the host (ready_line(), context(), stop_within()) or why
// it could not start.
struct PortFlag {
  const char* flag;
  int* port;
};
// The exit status for arguments that do not read, or none.
std::optional<int> read_host_args(const char* program, const char* usage, int argc, char** argv,
                                  std::filesystem::path& data_dir, std::initializer_list<PortFlag> ports);
// Blocks the ending signals in this thread and every thread it starts after.
void block_host_signals();
int serve_until_stopped(const char* program, const std::string& ready_line, ServerContext& ctx,
                        const std::function<bool(std::chrono::milliseconds)>& stop_within);

template <typename Start>
int run_host_process(const char* program, const char* usage, int argc, char** argv, std::filesystem::path& data_dir,
                     std::initializer_list<PortFlag> ports, Start start) {
  if (auto bad = read_host_args(program, usage, argc, argv, data_dir, ports)) return *bad;
  block_host_signals();
  auto started = start();
  if (!started) {
    std::fprintf(stderr, "%s: %s\n", program, started.error().message.c_str());
    return started.error().exit_status;
  }
  auto& host = **started;
  return serve_until_stopped(program, host.ready_line(), host.context(),
                             [&](std::chrono::milliseconds limit) { return host.stop_within(limit); });
}

}  // namespace zv::standin
