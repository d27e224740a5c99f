// The file store tests' world: a bare application over a temp data folder with a signed-in
// session, the file commands on a dispatcher, and a loopback server that answers the API and
// the storage addresses as each test says, recording what arrived.
#pragma once
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "core/test_support.h"
#include "files/commands.h"
#include "files/transfers.h"
#include "sync/api.h"
#include "sync/session.h"
#include "sync/test_server.h"

namespace zv::files::testing {

using sync::testing::SeenRequest;
using sync::testing::TestServer;

class FilesWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<commands::testing::TestApp>(data.path);
    app->states().emplace<sync::SyncSession>();
    sign_in();
    dispatcher = std::make_unique<commands::Dispatcher>(2, app.get());
    register_files_module(*dispatcher, app->states());
    app->shell_.set_download_dir((data.path / "Downloads").string());
    sync::TransferLimits limits;
    limits.connect = std::chrono::milliseconds(5000);
    limits.idle = std::chrono::milliseconds(10000);
    set_storage_limits(limits);
  }
  void TearDown() override {
    dispatcher->shutdown();
    dispatcher.reset();
    sync::reset_endpoints();
    set_storage_limits({});
  }

  void sign_in() {
    auto slot = app->states().get<sync::SyncSession>().slot.lock();
    **slot = sync::ServerSession{"tok-1", "acc-1", "a@zorvane.test"};
  }
  void sign_out() {
    auto slot = app->states().get<sync::SyncSession>().slot.lock();
    **slot = std::nullopt;
  }
  void use_api(const TestServer& server) {
    sync::Endpoints e = sync::endpoints();
    e.api = server.origin();
    sync::set_endpoints(e);
  }

  // Calls a command as the front end would, keeping the main loop turning so work it posts
  // there (dialogs, the opener, tabs) runs.
  Result<Json> call(std::string_view name, Json args = Json::object()) {
    auto done = std::async(std::launch::async, [&, n = std::string(name)] { return dispatcher->call(n, args); });
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) app->shell_.pump();
    return done.get();
  }

  // Hands paths out through the file picker, as the user would.
  void choose_files(const std::vector<std::string>& paths) {
    app->shell_.set_file_dialog_answer(paths);
    ASSERT_TRUE(call("cfm_pick_files"));
    app->shell_.set_file_dialog_answer({});
  }
  void choose_folder(const std::string& path) {
    app->shell_.set_file_dialog_answer({path});
    ASSERT_TRUE(call("cfm_pick_dir"));
    app->shell_.set_file_dialog_answer({});
  }

  zv::testing::TempDir data{"zv-files"};
  std::unique_ptr<commands::testing::TestApp> app;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

inline std::vector<SeenRequest> api_requests(const TestServer& s) {
  std::vector<SeenRequest> out;
  for (auto& r : s.seen())
    if (r.path.starts_with("/v1/")) out.push_back(r);
  return out;
}

}  // namespace zv::files::testing
