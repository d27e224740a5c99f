#include "core/standin.h"
#include "files/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <httplib.h>

#include "core/log.h"
#include "core/reply_writer.h"
#include "store/private_files.h"

namespace zv::standin {

namespace {

// Marks replies written by the dispatcher, so the error handler leaves their bodies alone
// (a scripted empty 5xx stays empty); the handler and the write run on the same thread.
thread_local bool tl_dispatched = false;

}  // namespace

struct StandIn::Listener {
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> finished{false};
};

std::expected<std::unique_ptr<StandIn>, StartFailure> StandIn::start(const StandInOptions& options) {
  std::unique_ptr<StandIn> s(new StandIn());
  // Its database holds every account's sessions and keys: the folder is the user's alone.
  auto folder = store::make_private_folder(options.data_dir);
  if (!folder) return std::unexpected(StartFailure{kExitDatabase, folder.error().message});
  if (*folder) log_line(**folder);
  const auto lock_path = options.data_dir / "zorvane-server.lock";
  s->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (s->lock_fd_ < 0) {
    return std::unexpected(
        StartFailure{kExitLocked, fmt::format("cannot open the lock {}: {}", lock_path.string(), std::strerror(errno))});
  }
  if (::flock(s->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    return std::unexpected(StartFailure{
        kExitLocked, fmt::format("the data folder {} is in use by another stand-in", options.data_dir.string())});
  }
  const auto db_path = options.data_dir / "zorvane-server.db";
  auto db = store::Db::open(db_path);
  Result<void> ready = db ? db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=2000;")
                          : Result<void>(std::unexpected(db.error()));
  if (ready) ready = db->exec("SELECT count(*) FROM sqlite_master");
  if (!ready) {
    return std::unexpected(StartFailure{
        kExitDatabase, fmt::format("cannot open the database {}: {}", db_path.string(), ready.error().message)});
  }
  try {
    s->ctx_ = std::make_unique<ServerContext>(options.data_dir, std::move(*db));
    register_identity(*s->ctx_);
    register_account(*s->ctx_);
    register_broker(*s->ctx_);
    register_booking(*s->ctx_);
    register_updates(*s->ctx_);
    // Sync first: its account-deletion hook still finds the memberships teams then removes.
    register_sync(*s->ctx_);
    // Files before teams too: deleting an account empties the workspaces it owned.
    register_files(*s->ctx_);
    register_teams(*s->ctx_);
    register_chat(*s->ctx_);
    register_mail(*s->ctx_);
  } catch (const std::exception& e) {
    return std::unexpected(
        StartFailure{kExitDatabase, fmt::format("cannot prepare the database {}: {}", db_path.string(), e.what())});
  }

  const Face faces[4] = {Face::api, Face::identity, Face::control, Face::updates};
  const int wanted[4] = {options.api_port, options.identity_port, options.control_port, options.updates_port};
  const char* names[4] = {"api", "identity", "control", "update host"};
  for (int i = 0; i < 4; ++i) {
    auto l = std::make_unique<Listener>();
    ServerContext* ctx = s->ctx_.get();
    const Face face = faces[i];
    auto handler = [ctx, face](const httplib::Request& req, httplib::Response& res) {
      FaultPlan plan;
      Reply reply = ctx->dispatch(face, req, plan);
      tl_dispatched = true;
      write_reply(res, std::move(reply), plan.fault && plan.fault->cut);
    };
    for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
      const std::string method = m;
      if (method == "GET") l->server.Get(".*", handler);
      if (method == "POST") l->server.Post(".*", handler);
      if (method == "PUT") l->server.Put(".*", handler);
      if (method == "PATCH") l->server.Patch(".*", handler);
      if (method == "DELETE") l->server.Delete(".*", handler);
    }
    // A request without Content-Length or Transfer-Encoding has no body (RFC 9112); the
    // listener would otherwise wait for one, so such requests are answered here at once.
    l->server.set_pre_routing_handler([handler](const httplib::Request& req, httplib::Response& res) {
      tl_dispatched = false;
      const bool may_have_body = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
                                 req.method == "DELETE";
      if (may_have_body && !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
        handler(req, res);
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Replies the dispatcher never saw (too large a body, a method it has no route for).
    l->server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      if (tl_dispatched) return httplib::Server::HandlerResponse::Unhandled;
      const char* code = res.status == 413 ? "payload_too_large" : res.status == 404 ? "not_found" : "bad_request";
      res.set_content(Json{{"error", code}}.dump(), "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }));
    // Each route checks its own limit; the listener only refuses what no route would read.
    l->server.set_payload_max_length(s->ctx_->max_body_limit());
    l->server.set_keep_alive_max_count(100000);
    l->server.set_keep_alive_timeout(options.keep_alive_seconds);
    l->server.set_tcp_nodelay(true);
    int port = wanted[i];
    if (port == 0) {
      port = l->server.bind_to_any_port("127.0.0.1");
      if (port <= 0) port = -1;
    } else if (!l->server.bind_to_port("127.0.0.1", port)) {
      port = -1;
    }
    if (port < 0) {
      s->stop();
      return std::unexpected(StartFailure{
          kExitListen, fmt::format("cannot listen for the {} on 127.0.0.1:{}", names[i], wanted[i])});
    }
    s->ports_[i] = port;
    l->thread = std::thread([l = l.get()] {
      l->server.listen_after_bind();
      l->finished = true;
    });
    s->listeners_.push_back(std::move(l));
  }
  // The storage host: file bytes streamed in and out, beside the dispatcher.
  {
    auto l = std::make_unique<Listener>();
    files::serve_storage(l->server, *s->ctx_);
    l->server.set_keep_alive_max_count(100000);
    l->server.set_keep_alive_timeout(options.keep_alive_seconds);
    l->server.set_tcp_nodelay(true);
    int port = options.storage_port;
    if (port == 0) {
      port = l->server.bind_to_any_port("127.0.0.1");
      if (port <= 0) port = -1;
    } else if (!l->server.bind_to_port("127.0.0.1", port)) {
      port = -1;
    }
    if (port < 0) {
      s->stop();
      return std::unexpected(
          StartFailure{kExitListen, fmt::format("cannot listen for the storage host on 127.0.0.1:{}", options.storage_port)});
    }
    s->ports_[4] = port;
    l->thread = std::thread([l = l.get()] {
      l->server.listen_after_bind();
      l->finished = true;
    });
    s->listeners_.push_back(std::move(l));
  }
  s->ctx_->set_origins({fmt::format("http://127.0.0.1:{}", s->ports_[0]),
                        fmt::format("http://127.0.0.1:{}", s->ports_[1]),
                        fmt::format("http://127.0.0.1:{}", s->ports_[2]),
                        fmt::format("http://127.0.0.1:{}", s->ports_[3]),
                        fmt::format("http://127.0.0.1:{}", s->ports_[4])});
  for (auto& l : s->listeners_) {
    while (!l->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return s;
}

std::string StandIn::ready_line() const {
  const auto& o = ctx_->origins();
  return fmt::format("listening api={} identity={} control={} storage={} updates={} token={}", o.api, o.identity,
                     o.control, o.storage, o.updates, token());
}

bool StandIn::stop_within(std::chrono::milliseconds limit) {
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

void StandIn::stop() {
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

StandIn::~StandIn() { stop(); }

}  // namespace zv::standin
