// One running stand-in: the folder lock, the database, the groups and the three loopback
// listeners. `main` runs one until a signal or POST /control/shutdown; C++ tests run one
// in-process.
#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/host.h"

namespace zv::standin {

struct StandInOptions {
  std::filesystem::path data_dir;
  int api_port = 0;  // 0: the OS picks
  int identity_port = 0;
  int control_port = 0;
  int updates_port = 0;
  int storage_port = 0;
  int accounting_port = 0;
  // How long an idle kept-alive connection is held open; tests shorten it.
  int keep_alive_seconds = 5;
};

class StandIn {
 public:
  static std::expected<std::unique_ptr<StandIn>, StartFailure> start(const StandInOptions& options);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Stops the listeners and waits for their threads; the folder lock is released.
  void stop();
  // Stops the listeners and waits at most `limit` for connections that clients keep open;
  // false when some are still held (the caller may then end the process).
  bool stop_within(std::chrono::milliseconds limit);
  ServerContext& context() { return *ctx_; }
  int api_port() const { return ports_[0]; }
  int identity_port() const { return ports_[1]; }
  int control_port() const { return ports_[2]; }
  int updates_port() const { return ports_[3]; }
  int storage_port() const { return ports_[4]; }
  int accounting_port() const { return ports_[5]; }
  const std::string& token() const { return ctx_->control_token(); }
  // "listening api=http://127.0.0.1:P1 identity=… control=… storage=… updates=… accounting=… token=…"
  std::string ready_line() const;

 private:
  StandIn() = default;
  std::unique_ptr<ServerContext> ctx_;
  // After the context: the listeners' handlers use it, so they stop first.
  HostListeners host_;
  int ports_[6] = {0, 0, 0, 0, 0, 0};
};

// The endpoint groups.
void register_identity(ServerContext& ctx);
void register_account(ServerContext& ctx);
void register_broker(ServerContext& ctx);
void register_booking(ServerContext& ctx);
void register_updates(ServerContext& ctx);
void register_sync(ServerContext& ctx);
void register_teams(ServerContext& ctx);
void register_files(ServerContext& ctx);
void register_chat(ServerContext& ctx);
void register_mail(ServerContext& ctx);
void register_vault(ServerContext& ctx);
// The accounting services' fakes, on their own face.
void register_accounting(ServerContext& ctx);

}  // namespace zv::standin
