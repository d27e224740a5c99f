// The stand-in server in this process for the benchmarks that talk to it, with the program's
// client pointed at its loopback ports.
#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/standin.h"
#include "sync/api.h"

namespace zv::bench {

inline auto start_standin_for_client(const std::filesystem::path& dir) {
  auto server = standin::StandIn::start({.data_dir = dir});
  if (!server) return server;
  sync::Endpoints e;
  e.api = "http://127.0.0.1:" + std::to_string((*server)->api_port());
  e.identity = "http://127.0.0.1:" + std::to_string((*server)->identity_port());
  sync::set_endpoints(e);
  return server;
}

// A verified account made straight in the stand-in, with a session: {account id, token}.
struct BenchAccount {
  std::string id, token;
};
inline BenchAccount make_bench_account(standin::StandIn& server, const std::string& email) {
  auto& ctx = server.context();
  std::lock_guard l(ctx.mutex());
  BenchAccount a;
  a.id = ctx.create_identity(email, "password1", true, Json::object()).value();
  a.token = ctx.create_session(a.id);
  return a;
}

}  // namespace zv::bench
