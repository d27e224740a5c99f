// The application's start-up on the headless shell over a temp data folder, with its main
// window open: what tests of the command road start from.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/app.h"
#include "core/test_support.h"
#include "platform/headless/headless_shell.h"

namespace zv::app::testing {

class HeadlessAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<App>(shell, AppOptions{.data_dir = dir.path, .worker_threads = 1});
    ASSERT_TRUE(app->setup());
    ASSERT_TRUE(app->open_main_window());
  }
  void TearDown() override { app.reset(); }

  // A page of `view` posts the message; the answer once the main loop has run.
  Json post(const std::string& view, Json body) {
    Json answer;
    const bool delivered =
        shell.post_bridge_message(view, std::move(body), [&](Json a) { answer = std::move(a); });
    shell.pump();
    return delivered ? answer : Json("not delivered");
  }
  // The main window's page calls a command.
  Json invoke(const std::string& name, Json args = Json::object()) {
    return post("main", Json{{"name", name}, {"args", std::move(args)}});
  }
  // Calls a command as the bridge does and plays the main loop until it is answered, for
  // commands whose answer waits on work off the main thread.
  Result<Json> call(const std::string& name, Json args) {
    auto done = std::make_shared<std::optional<Result<Json>>>();
    commands::CommandCall c{name, std::move(args), nullptr,
                            commands::AnswerChannel([done](Result<Json> r) { *done = std::move(r); })};
    c.app = app.get();
    if (!app->dispatcher().dispatch(std::move(c))) return fail("no command {}", name);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!*done && std::chrono::steady_clock::now() < give_up) {
      shell.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    shell.pump();
    return done->value_or(fail("no answer"));
  }

  platform::HeadlessShell shell;
  zv::testing::TempDir dir{"zv-app"};
  std::unique_ptr<App> app;
};

}  // namespace zv::app::testing
