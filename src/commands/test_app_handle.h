// A bare application handle over the headless shell, for tests of modules that take an
// AppHandle without the whole start-up: its shared state, a data folder and the events the
// pages would have heard.
#pragma once
#include <chrono>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/app_handle.h"
#include "platform/headless/headless_shell.h"

namespace zv::commands::testing {

class TestApp final : public AppHandle {
 public:
  explicit TestApp(std::filesystem::path dir = std::filesystem::temp_directory_path() / "zv-test-app")
      : dir_(std::move(dir)) {}
  platform::Shell& shell() override { return shell_; }
  StateRegistry& states() override { return states_; }
  const std::filesystem::path& data_dir() const override { return dir_; }

  // Events of one name that reached the pages so far (runs queued main-thread work first).
  std::vector<Json> events(std::string_view name) {
    shell_.pump();
    std::vector<Json> out;
    for (const auto& e : shell_.all_events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  // Waits (pumping the main-thread queue) until `count` events of that name have arrived;
  // the deadline only keeps a broken build from hanging.
  std::vector<Json> wait_events(std::string_view name, std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      auto got = events(name);
      if (got.size() >= count || std::chrono::steady_clock::now() > give_up) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  platform::HeadlessShell shell_;

 private:
  StateRegistry states_;
  std::filesystem::path dir_;
};

}  // namespace zv::commands::testing
