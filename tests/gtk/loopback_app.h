// A whole program on the real desktop layer beside a loopback HTTP server that plays the
// outside sites: the shared base of the engine tests. A test adds its routes to `server`,
// then starts both with start().
#pragma once
#include <httplib.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/gtk_test_support.h"

namespace zv::app::testing {

namespace fs = std::filesystem;

class LoopbackApp : public ::testing::Test {
 protected:
  // Skips the test without an X server; `name` names its data folder.
  void use_folder(const std::string& name) {
    if (!platform::gtk_test::XServer::ready())
      GTEST_SKIP() << "no X server for the GTK shell: " << platform::gtk_test::XServer::why();
    dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  }

  // Serves the routes added so far on a loopback port (origin() is known from here on).
  void serve() {
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }

  // Sets up the program over `dir` (options.data_dir is filled in) and opens its main window.
  void start_app(AppOptions options) {
    options.data_dir = dir;
    shell = platform::make_gtk_shell();
    app = std::make_unique<App>(*shell, options);
    ASSERT_TRUE(app->setup());
    auto opened = app->open_main_window();
    ASSERT_TRUE(opened) << opened.error().message;
  }

  void start(AppOptions options = {.worker_threads = 2}) {
    serve();
    start_app(std::move(options));
  }

  void TearDown() override {
    if (app) app->shutdown();
    app.reset();
    shell.reset();
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    server.stop();
    if (thread.joinable()) thread.join();
    if (!dir.empty()) platform::gtk_test::remove_folder_when_quiet(dir);  // the engine may still be writing its caches there
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  // A command answered on a worker while this thread runs the main loop for it.
  Result<Json> call(const std::string& name, Json args) {
    auto f = std::async(std::launch::async, [&] { return app->dispatcher().call(name, args); });
    platform::gtk_test::pump_until(
        [&] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    return f.get();
  }

  fs::path dir;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<App> app;
};

}  // namespace zv::app::testing
