#include "host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <httplib.h>

#include "core/log.h"
#include "core/reply_writer.h"
#include "faces.h"
#include "store/private_files.h"

namespace zv::providers {

using standin::Face;
using standin::FaultPlan;
using standin::kExitDatabase;
using standin::kExitListen;
using standin::kExitLocked;

namespace {

thread_local bool tl_dispatched = false;

}  // namespace

struct ProviderFakes::Listener {
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> finished{false};
};

std::expected<std::unique_ptr<ProviderFakes>, StartFailure> ProviderFakes::start(const HostOptions& options) {
  std::unique_ptr<ProviderFakes> s(new ProviderFakes());
  // Its database holds the grants' tokens (hashed) and codes: the folder is the user's alone.
  auto folder = store::make_private_folder(options.data_dir);
  if (!folder) return std::unexpected(StartFailure{kExitDatabase, folder.error().message});
  if (*folder) log_line(**folder);
  const auto lock_path = options.data_dir / "zorvane-provider-fakes.lock";
  s->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (s->lock_fd_ < 0) {
    return std::unexpected(
        StartFailure{kExitLocked, fmt::format("cannot open the lock {}: {}", lock_path.string(), std::strerror(errno))});
  }
  if (::flock(s->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    return std::unexpected(StartFailure{
        kExitLocked, fmt::format("the data folder {} is in use by other provider fakes", options.data_dir.string())});
  }
  const auto db_path = options.data_dir / "zorvane-provider-fakes.db";
  auto db = store::Db::open(db_path);
  Result<void> ready = db ? db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=2000;")
                          : Result<void>(std::unexpected(db.error()));
  if (ready) ready = db->exec("SELECT count(*) FROM sqlite_master");
  if (!ready) {
    return std::unexpected(StartFailure{
        kExitDatabase, fmt::format("cannot open the database {}: {}", db_path.string(), ready.error().message)});
  }
  try {
    s->ctx_ = std::make_unique<ServerContext>(options.data_dir, std::move(*db), /*maker=*/false);
    s->store_ = std::make_unique<ProviderStore>(*s->ctx_);
    if (options.clients) s->store_->set_clients(*options.clients);
    register_google(*s->store_);
    register_microsoft(*s->store_);
    register_control(*s->store_);
  } catch (const std::exception& e) {
    return std::unexpected(
        StartFailure{kExitDatabase, fmt::format("cannot prepare the database {}: {}", db_path.string(), e.what())});
  }

  const char* names[3] = {"google", "microsoft", "control"};
  const int wanted[3] = {options.google_port, options.microsoft_port, options.control_port};
  for (int i = 0; i < 3; ++i) {
    auto l = std::make_unique<Listener>();
    ServerContext* ctx = s->ctx_.get();
    const std::string face = names[i];
    auto handler = [ctx, face](const httplib::Request& req, httplib::Response& res) {
      FaultPlan plan;
      Reply reply;
      if (face != "control") {
        reply = ctx->dispatch(std::string_view(face), req, plan);
      } else if (req.method == "GET" && (req.path == "/" || req.path == "/echo")) {
        // The root page and the sign-in's echo, for people trying things by hand: no token.
        reply = ctx->dispatch(std::string_view("pages"), req, plan);
      } else {
        reply = ctx->dispatch(Face::control, req, plan);
      }
      tl_dispatched = true;
      standin::write_reply(res, std::move(reply), plan.fault && plan.fault->cut);
    };
    l->server.Get(".*", handler);
    l->server.Post(".*", handler);
    l->server.Put(".*", handler);
    l->server.Patch(".*", handler);
    l->server.Delete(".*", handler);
    // A request without Content-Length or Transfer-Encoding has no body; answered at once.
    l->server.set_pre_routing_handler([handler](const httplib::Request& req, httplib::Response& res) {
      tl_dispatched = false;
      const bool may_have_body =
          req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
      if (may_have_body && !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
        handler(req, res);
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    l->server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
          if (tl_dispatched) return httplib::Server::HandlerResponse::Unhandled;
          const char* code = res.status == 413 ? "request_too_large" : res.status == 404 ? "not_found" : "invalid_request";
          res.set_content(Json{{"error", code}}.dump(), "application/json");
          return httplib::Server::HandlerResponse::Handled;
        }));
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
      return std::unexpected(
          StartFailure{kExitListen, fmt::format("cannot listen for {} on 127.0.0.1:{}", names[i], wanted[i])});
    }
    s->ports_[i] = port;
    s->store_->set_origin(names[i], fmt::format("http://127.0.0.1:{}", port));
    l->thread = std::thread([l = l.get()] {
      l->server.listen_after_bind();
      l->finished = true;
    });
    s->listeners_.push_back(std::move(l));
  }
  for (auto& l : s->listeners_) {
    while (!l->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return s;
}

std::string ProviderFakes::ready_line() const {
  return fmt::format("listening google={} microsoft={} control={} token={}", store_->origin("google"),
                     store_->origin("microsoft"), store_->origin("control"), token());
}

bool ProviderFakes::stop_within(std::chrono::milliseconds limit) {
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

void ProviderFakes::stop() {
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

ProviderFakes::~ProviderFakes() { stop(); }

}  // namespace zv::providers
