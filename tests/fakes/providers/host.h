// One running host of the providers' fakes: the folder lock, the database and three
// loopback listeners (Google, Microsoft, control). `zorvane-provider-fakes` runs one until
// a signal or POST /control/shutdown; C++ tests run one in-process.
#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/standin.h"
#include "oauth.h"

namespace zv::providers {

struct HostOptions {
  std::filesystem::path data_dir;
  int google_port = 0;  // 0: the OS picks
  int microsoft_port = 0;
  int control_port = 0;
  int keep_alive_seconds = 5;
  // The clients the fakes accept; the build's when not set.
  std::optional<Clients> clients;
};

using standin::StartFailure;

class ProviderFakes {
 public:
  static std::expected<std::unique_ptr<ProviderFakes>, StartFailure> start(const HostOptions& options);
  ~ProviderFakes();
  ProviderFakes(const ProviderFakes&) = delete;
  ProviderFakes& operator=(const ProviderFakes&) = delete;

  void stop();
  // Stops the listeners and waits at most `limit` for connections clients keep open.
  bool stop_within(std::chrono::milliseconds limit);
  ServerContext& context() { return *ctx_; }
  ProviderStore& store() { return *store_; }
  int google_port() const { return ports_[0]; }
  int microsoft_port() const { return ports_[1]; }
  int control_port() const { return ports_[2]; }
  const std::string& token() const { return ctx_->control_token(); }
  // "listening google=http://127.0.0.1:P microsoft=http://127.0.0.1:Q control=http://127.0.0.1:R token=T"
  std::string ready_line() const;

 private:
  ProviderFakes() = default;
  std::unique_ptr<ServerContext> ctx_;
  std::unique_ptr<ProviderStore> store_;
  // Last: the listeners' handlers use the context and the store, so they stop first.
  standin::HostListeners host_;
  int ports_[3] = {0, 0, 0};
};

}  // namespace zv::providers
