// The application's start-up on the headless shell over a temp data folder, with its main
// window open: what tests of the command road start from.
#pragma once
#include <gtest/gtest.h>

#include <memory>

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

  platform::HeadlessShell shell;
  zv::testing::TempDir dir{"zv-app"};
  std::unique_ptr<App> app;
};

}  // namespace zv::app::testing
