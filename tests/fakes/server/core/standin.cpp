#include "core/standin.h"
#include "files/files.h"

#include <httplib.h>
#include <fmt/format.h>

namespace zv::standin {

std::expected<std::unique_ptr<StandIn>, StartFailure> StandIn::start(const StandInOptions& options) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<StandIn> s(new StandIn());
  auto db = s->host_.open_folder(options.data_dir, "zorvane-server", "another stand-in");
  if (!db) return std::unexpected(db.error());
  const auto db_path = options.data_dir / "zorvane-server.db";
  // Opening the context and registering the groups report trouble by throwing; the catch turns
  // that into the database exit status.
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
    register_vault(*s->ctx_);
    register_accounting(*s->ctx_);
  } catch (const std::exception& e) {
    return std::unexpected(
        StartFailure{kExitDatabase, fmt::format("cannot prepare the database {}: {}", db_path.string(), e.what())});
  }

  // The three arrays run in parallel, and their index is also the index into ports_ that the port
  // accessors read: 0 api, 1 identity, 2 control, 3 updates. Storage and accounting take 4 and 5
  // below.
  const Face faces[4] = {Face::api, Face::identity, Face::control, Face::updates};
  const int wanted[4] = {options.api_port, options.identity_port, options.control_port, options.updates_port};
  const char* names[4] = {"the api", "the identity", "the control", "the update host"};
  for (int i = 0; i < 4; ++i) {
    ServerContext* ctx = s->ctx_.get();
    const Face face = faces[i];
    auto port = s->host_.serve(
        wanted[i], names[i], *ctx, [ctx, face](const httplib::Request& req, FaultPlan& plan) { return ctx->dispatch(face, req, plan); },
        {"payload_too_large", "bad_request"}, options.keep_alive_seconds);
    if (!port) return std::unexpected(port.error());
    s->ports_[i] = *port;
  }
  // The storage host: file bytes streamed in and out, beside the dispatcher.
  auto storage = s->host_.serve_with(
      options.storage_port, "the storage host", [&](httplib::Server& server) { files::serve_storage(server, *s->ctx_); },
      options.keep_alive_seconds);
  if (!storage) return std::unexpected(storage.error());
  s->ports_[4] = *storage;
  {
    ServerContext* ctx = s->ctx_.get();
    auto port = s->host_.serve(
        options.accounting_port, "the accounting services", *ctx,
        [ctx](const httplib::Request& req, FaultPlan& plan) { return ctx->dispatch("accounting", req, plan); },
        {"payload_too_large", "bad_request"}, options.keep_alive_seconds);
    if (!port) return std::unexpected(port.error());
    s->ports_[5] = *port;
  }
  // Built from the ports really bound, because a wanted port of 0 lets the OS pick. The file group
  // makes its upload and download addresses from the storage origin, and ready_line() prints them
  // all.
  s->ctx_->set_origins({fmt::format("http://127.0.0.1:{}", s->ports_[0]),
                        fmt::format("http://127.0.0.1:{}", s->ports_[1]),
                        fmt::format("http://127.0.0.1:{}", s->ports_[2]),
                        fmt::format("http://127.0.0.1:{}", s->ports_[3]),
                        fmt::format("http://127.0.0.1:{}", s->ports_[4]),
                        fmt::format("http://127.0.0.1:{}", s->ports_[5])});
  s->host_.wait_until_running();
  return s;
}

std::string StandIn::ready_line() const {
  const auto& o = ctx_->origins();
  return fmt::format("listening api={} identity={} control={} storage={} updates={} accounting={} token={}", o.api,
                     o.identity, o.control, o.storage, o.updates, o.accounting, token());
}

bool StandIn::stop_within(std::chrono::milliseconds limit) { return host_.stop_within(limit); }

void StandIn::stop() { host_.stop(); }

StandIn::~StandIn() { stop(); }

}  // namespace zv::standin
