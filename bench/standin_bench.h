// The stand-in server in this process for the benchmarks that talk to it, with the program's
// client pointed at its loopback ports.
#pragma once
#include <filesystem>
#include <memory>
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

}  // namespace zv::bench
