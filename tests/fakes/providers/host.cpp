/*
 * Brings up a complete host from a data folder: it opens the folder, builds the context and the
 * store on its database, registers the routes, and only then starts the listeners. Each listener
 * passes its requests to the one shared context, which picks handlers by face name. The ports that
 * come back fill the origins that ready_line prints. A failure at any step returns a StartFailure,
 * and the half-built object stops its listeners as it is destroyed.
 */
#include "host.h"

#include <httplib.h>
#include <fmt/format.h>

#include "faces.h"

namespace zv::providers {

using standin::Face;
using standin::FaultPlan;
using standin::kExitDatabase;

std::expected<std::unique_ptr<ProviderFakes>, StartFailure> ProviderFakes::start(const HostOptions& options) {
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<ProviderFakes> s(new ProviderFakes());
  auto db = s->host_.open_folder(options.data_dir, "zorvane-provider-fakes", "other provider fakes");
  if (!db) return std::unexpected(db.error());
  const auto db_path = options.data_dir / "zorvane-provider-fakes.db";
  try {
    s->ctx_ = std::make_unique<ServerContext>(options.data_dir, std::move(*db), /*maker=*/false);
    s->store_ = std::make_unique<ProviderStore>(*s->ctx_);
    if (options.clients) s->store_->set_clients(*options.clients);
    register_google(*s->store_);
    register_microsoft(*s->store_);
    register_control(*s->store_);
    register_google_pages(*s->store_);
  } catch (const std::exception& e) {
    return std::unexpected(
        StartFailure{kExitDatabase, fmt::format("cannot prepare the database {}: {}", db_path.string(), e.what())});
  }

  const char* names[3] = {"google", "microsoft", "control"};
  const int wanted[3] = {options.google_port, options.microsoft_port, options.control_port};
  for (int i = 0; i < 3; ++i) {
    // The handler outlives this loop pass, so it captures the context pointer and its own copy of
    // the name, not references to locals.
    ServerContext* ctx = s->ctx_.get();
    const std::string face = names[i];
    auto dispatch = [ctx, face](const httplib::Request& req, FaultPlan& plan) {
      if (face != "control") return ctx->dispatch(std::string_view(face), req, plan);
      // The root page, the sign-in's echo and the other pages for people trying things by
      // hand (every GET outside /control/): no token.
      if (req.method == "GET" && !req.path.starts_with("/control/"))
        return ctx->dispatch(std::string_view("pages"), req, plan);
      return ctx->dispatch(Face::control, req, plan);
    };
    // With a wanted port of 0 the real number is known only from this result, so the origin is
    // built from it.
    auto port = s->host_.serve(wanted[i], names[i], *ctx, dispatch, {"request_too_large", "invalid_request"},
                               options.keep_alive_seconds);
    if (!port) return std::unexpected(port.error());
    // The index follows the order of names, which google_port, microsoft_port and control_port
    // rely on.
    s->ports_[i] = *port;
    s->store_->set_origin(names[i], fmt::format("http://127.0.0.1:{}", *port));
  }
  s->host_.wait_until_running();
  return s;
}

std::string ProviderFakes::ready_line() const {
  return fmt::format("listening google={} microsoft={} control={} token={}", store_->origin("google"),
                     store_->origin("microsoft"), store_->origin("control"), token());
}

bool ProviderFakes::stop_within(std::chrono::milliseconds limit) { return host_.stop_within(limit); }

void ProviderFakes::stop() { host_.stop(); }

ProviderFakes::~ProviderFakes() { stop(); }

}  // namespace zv::providers
