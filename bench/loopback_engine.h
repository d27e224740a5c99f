// The program on the real engine with one workspace window ("ws_bench") and a loopback
// server; a bench adds its routes to `server` and then calls `start`.
#pragma once
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "platform/gtk/gtk_platform.h"
#include "webviews/tab_model_seams.h"

namespace zv::bench {

// Runs the app on the calling thread and the server on a thread of its own. `start` may be called
// once per object, and the destructor undoes its steps, also when `start` never ran.
struct LoopbackEngine {
  void start(const std::string& folder_prefix) {
    dir = std::filesystem::temp_directory_path() / (folder_prefix + "-" + std::to_string(::getpid()));
    // Bound here and not in the thread, so `port` is set before `start` goes on and `address` can
    // be used once it returns.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    shell = platform::make_gtk_shell();
    app = std::make_unique<app::App>(*shell, app::AppOptions{.data_dir = dir, .worker_threads = 1});
    if (!app->setup()) std::abort();
    webviews::tab_model_seams(app->states()).tab_row = [](const std::string&) -> std::optional<webviews::TabRow> {
      return std::nullopt;
    };
    platform::WindowOptions w;
    w.label = "ws_bench";
    w.title = "bench";
    w.size = {1000, 800};
    if (!shell->create_window(w)) std::abort();
  }
  ~LoopbackEngine() {
    // The app was built on `*shell`, so it goes first.
    if (app) app->shutdown();
    app.reset();
    shell.reset();
    // Ends `listen_after_bind`; without it the join would wait forever.
    server.stop();
    if (thread.joinable()) thread.join();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // `path` brings its own leading slash: port 4000 and "/a" end in ":4000/a".
  std::string address(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  std::filesystem::path dir;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<app::App> app;
};

}  // namespace zv::bench
