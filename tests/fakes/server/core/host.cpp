/*
 * Runs a host process from its command line to its exit. It claims a data folder with a lock file,
 * opens the SQLite database in it, serves HTTP on loopback ports with one thread per listener, and
 * waits for a signal or a control request to stop. Signals have to be blocked before the first
 * thread starts, because threads inherit the mask. The listener list and the lock descriptor are
 * shared state that `stop()` gives back together, so a failed bind releases the folder as well.
 */
#include "core/host.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "core/log.h"
#include "core/reply_writer.h"
#include "store/private_files.h"

namespace zv::standin {

namespace {

// Marks replies written by the dispatcher, so the error handler leaves their bodies alone
// (a scripted empty 5xx stays empty); the handler and the write run on the same thread.
thread_local bool tl_dispatched = false;

// Takes the whole text or nothing: "8080x" fails at the x, an empty text because no digit was
// read. 0 passes and later means any free port. `out` is untouched on failure.
bool parse_port(const char* text, int& out) {
  char* end = nullptr;
  const long p = std::strtol(text, &end, 10);
  if (!end || *end || end == text || p < 0 || p > 65535) return false;
  out = static_cast<int>(p);
  return true;
}

// SIGUSR1 is in the set so that the process can wake its own waiting thread; blocking and waiting
// must use the same set.
sigset_t ending_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  return signals;
}

}  // namespace

// The lock is taken before the database is opened, so a second host on the folder fails without
// touching the data. The descriptor stays open in `lock_fd_` because closing it ends the lock.
std::expected<store::Db, StartFailure> HostListeners::open_folder(const std::filesystem::path& dir,
                                                                  std::string_view name, std::string_view holder) {
  // Its database holds tokens, keys and sessions: the folder is the user's alone.
  auto folder = store::make_private_folder(dir);
  if (!folder) return std::unexpected(StartFailure{kExitDatabase, folder.error().message});
  if (*folder) log_line(**folder);
  const auto lock_path = dir / fmt::format("{}.lock", name);
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) {
    return std::unexpected(
        StartFailure{kExitLocked, fmt::format("cannot open the lock {}: {}", lock_path.string(), std::strerror(errno))});
  }
  // LOCK_NB makes a held lock fail at once instead of waiting for the other host to end.
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    return std::unexpected(
        StartFailure{kExitLocked, fmt::format("the data folder {} is in use by {}", dir.string(), holder)});
  }
  const auto db_path = dir / fmt::format("{}.db", name);
  auto db = store::Db::open(db_path);
  Result<void> ready = db ? db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=2000;")
                          : Result<void>(std::unexpected(db.error()));
  // SQLite opens files lazily; reading the schema brings an unreadable or foreign file to light
  // here rather than in a request.
  if (ready) ready = db->exec("SELECT count(*) FROM sqlite_master");
  if (!ready) {
    return std::unexpected(StartFailure{
        kExitDatabase, fmt::format("cannot open the database {}: {}", db_path.string(), ready.error().message)});
  }
  // `ready` carries the open error when `db` has none to give, so `db` holds a value here.
  return std::move(*db);
}

// Returns the port really bound. The body limit is read from `ctx` once, during this call, so
// routes with larger limits must be registered before it.
std::expected<int, StartFailure> HostListeners::serve(int port, std::string_view what, const ServerContext& ctx,
                                                      std::function<Reply(const httplib::Request&, FaultPlan&)> dispatch,
                                                      ListenerErrors errors, int keep_alive_seconds) {
  auto l = std::make_unique<Listener>();
  auto handler = [dispatch = std::move(dispatch)](const httplib::Request& req, httplib::Response& res) {
    FaultPlan plan;
    Reply reply = dispatch(req, plan);
    tl_dispatched = true;
    write_reply(res, std::move(reply), plan.fault && plan.fault->cut);
  };
  l->server.Get(".*", handler);
  l->server.Post(".*", handler);
  l->server.Put(".*", handler);
  l->server.Patch(".*", handler);
  l->server.Delete(".*", handler);
  // A request without Content-Length or Transfer-Encoding has no body (RFC 9112); the
  // listener would otherwise wait for one, so such requests are answered here at once.
  l->server.set_pre_routing_handler([handler](const httplib::Request& req, httplib::Response& res) {
    // A worker thread serves many requests. Left true by an earlier reply, the flag would make the
    // error handler send a later 413 without its JSON body.
    tl_dispatched = false;
    const bool may_have_body =
        req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
    if (may_have_body && !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      handler(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Replies the dispatcher never saw (too large a body, a method it has no route for).
  l->server.set_error_handler(
      httplib::Server::HandlerWithResponse([errors](const httplib::Request&, httplib::Response& res) {
        if (tl_dispatched) return httplib::Server::HandlerResponse::Unhandled;
        const char* code = res.status == 413 ? errors.too_large : res.status == 404 ? "not_found" : errors.other;
        res.set_content(Json{{"error", code}}.dump(), "application/json");
        return httplib::Server::HandlerResponse::Handled;
      }));
  // Each route checks its own limit; the listener only refuses what no route would read.
  l->server.set_payload_max_length(ctx.max_body_limit());
  return bind_and_run(std::move(l), port, what, keep_alive_seconds);
}

std::expected<int, StartFailure> HostListeners::serve_with(int port, std::string_view what,
                                                           const std::function<void(httplib::Server&)>& routes,
                                                           int keep_alive_seconds) {
  auto l = std::make_unique<Listener>();
  routes(l->server);
  return bind_and_run(std::move(l), port, what, keep_alive_seconds);
}

// Binding happens on the caller's thread, so a port in use is reported as a start failure and the
// chosen port is known before the thread runs.
std::expected<int, StartFailure> HostListeners::bind_and_run(std::unique_ptr<Listener> l, int wanted,
                                                             std::string_view what, int keep_alive_seconds) {
  l->server.set_keep_alive_max_count(100000);
  l->server.set_keep_alive_timeout(keep_alive_seconds);
  l->server.set_tcp_nodelay(true);
  int port = wanted;
  if (port == 0) {
    port = l->server.bind_to_any_port("127.0.0.1");
    if (port <= 0) port = -1;
  } else if (!l->server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port < 0) {
    // Ends the listeners already started too: a host runs with all its ports or none.
    stop();
    return std::unexpected(StartFailure{kExitListen, fmt::format("cannot listen for {} on 127.0.0.1:{}", what, wanted)});
  }
  // The raw pointer stays valid when the `unique_ptr` moves into the list, and `stop()` joins the
  // thread before clearing that list.
  l->thread = std::thread([l = l.get()] {
    l->server.listen_after_bind();
    l->finished = true;
  });
  listeners_.push_back(std::move(l));
  return port;
}

void HostListeners::wait_until_running() {
  for (auto& l : listeners_) {
    while (!l->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// One deadline covers all listeners together. On false the threads are still running and unjoined,
// and a later `stop()` would wait for them without limit.
bool HostListeners::stop_within(std::chrono::milliseconds limit) {
  for (auto& l : listeners_) l->server.stop();
  const auto until = std::chrono::steady_clock::now() + limit;
  for (auto& l : listeners_) {
    while (!l->finished) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  stop();
  return true;
}

// Tells every listener to stop before joining the first, so they wind down side by side. A second
// call finds an empty list and -1, and does nothing.
void HostListeners::stop() {
  for (auto& l : listeners_) l->server.stop();
  for (auto& l : listeners_) {
    if (l->thread.joinable()) l->thread.join();
  }
  listeners_.clear();
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

HostListeners::~HostListeners() { stop(); }

// An empty result means go on; a number is the exit code. A flag without a value after it is
// refused like an unknown one, and a repeated flag keeps its last value.
std::optional<int> read_host_args(const char* program, const char* usage, int argc, char** argv,
                                  std::filesystem::path& data_dir, std::initializer_list<PortFlag> ports) {
  auto refuse = [&] {
    std::fprintf(stderr, "usage: %s %s\n", program, usage);
    return kExitUsage;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    int* port = nullptr;
    for (const auto& f : ports)
      if (a == f.flag) port = f.port;
    if (a == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (port && i + 1 < argc) {
      if (!parse_port(argv[++i], *port)) {
        std::fprintf(stderr, "%s: bad port %s\n", program, argv[i]);
        return kExitUsage;
      }
    } else {
      return refuse();
    }
  }
  if (data_dir.empty()) return refuse();
  return std::nullopt;
}

void block_host_signals() {
  // Signals are taken by one thread with sigwait; every other thread has them blocked.
  const sigset_t signals = ending_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection the client has closed then returns an error instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
}

int serve_until_stopped(const char* program, const std::string& ready_line, ServerContext& ctx,
                        const std::function<bool(std::chrono::milliseconds)>& stop_within) {
  std::printf("%s\n", ready_line.c_str());
  // Standard output is buffered when it is a pipe; without the flush a parent process could wait
  // for the ready line forever.
  std::fflush(stdout);
  const sigset_t signals = ending_signals();
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    ctx.request_stop();
  });
  ctx.wait_for_stop();
  // After a stop through the control route no signal has arrived, and the join would hang without
  // this one.
  pthread_kill(waiter.native_handle(), SIGUSR1);
  waiter.join();
  // Idle kept-alive connections would hold the listeners for their whole time-out; after a
  // short grace the process ends with the database idle (every write is already committed).
  if (!stop_within(std::chrono::milliseconds(300))) {
    // Handlers run under this mutex, so holding it to the end means none is halfway through its
    // database work.
    std::lock_guard idle(ctx.mutex());
    std::fprintf(stderr, "%s: stopped\n", program);
    std::fflush(nullptr);
    // Skips destructors, which would join the threads still busy; hence the explicit flush before
    // it.
    std::_Exit(0);
  }
  std::fprintf(stderr, "%s: stopped\n", program);
  return 0;
}

}  // namespace zv::standin
