// The file commands against the in-process stand-in: what the client sends is what the
// store takes, end to end (upload, listing, download, copy, locks, folder download, a
// cancelled upload leaving no record).
#include <future>

#include "core/standin.h"
#include "core/test_support.h"
#include "files/test_world.h"

namespace zv::files::testing {
namespace {

namespace fs = std::filesystem;
using zv::testing::read_file;
using zv::testing::write_file;

// Runs the file commands against a live in-process server. The session that FilesWorld signs in
// with is replaced by one the server itself created, so the client's token is accepted there, and
// root holds the id of workspace W's root folder for the tests.
class StandInFlow : public FilesWorld {
 protected:
  std::unique_ptr<standin::StandIn> server;
  std::string root;
  void SetUp() override {
    // The base goes first: it makes the app and the session state that the steps below overwrite.
    FilesWorld::SetUp();
    auto s = standin::StandIn::start({.data_dir = data.path / "server", .keep_alive_seconds = 1});
    ASSERT_TRUE(s) << s.error().message;
    server = std::move(*s);
    auto& ctx = server->context();
    std::string token;
    {
      // Held only while the identity and session are made, and released before the client sends
      // the server its first request.
      std::lock_guard l(ctx.mutex());
      token = ctx.create_session(*ctx.create_identity("flow@files.test", "password1", true, Json::object()));
    }
    {
      auto slot = app->states().get<sync::SyncSession>().slot.lock();
      **slot = sync::ServerSession{token, "acc", "flow@files.test"};
    }
    // Only the API address changes; the other endpoints stay as they were, and the base TearDown
    // resets them all.
    sync::Endpoints e = sync::endpoints();
    e.api = "http://127.0.0.1:" + std::to_string(server->api_port());
    sync::set_endpoints(e);
    root = (*call("cfm_ensure_root", {{"workspaceId", "W"}, {"name", "Acme"}}))["folder"]["id"];
  }
  void TearDown() override {
    // The base shuts the dispatcher down before the server goes away, so no command is left
    // talking to a stopped server.
    FilesWorld::TearDown();
    server.reset();
  }
};

TEST_F(StandInFlow, UploadListDownloadCopyAndFolderDownload) {
  const fs::path local = data.path / "report.pdf";
  write_file(local, std::string(600'000, 'r'));
  // The path has to be handed out by the picker first, since file commands read only paths chosen
  // in this run.
  choose_files({local.string()});
  auto up = call("cfm_upload", {{"workspaceId", "W"}, {"folderId", root}, {"localPath", local.string()}, {"progressId", "u"}});
  ASSERT_TRUE(up) << up.error().message;
  const std::string id = (*up)["id"];
  auto listed = call("cfm_list", {{"workspaceId", "W"}, {"parentId", root}});
  ASSERT_EQ((*listed)["files"].size(), 1u);
  EXPECT_EQ((*listed)["files"][0]["size"], 600'000);
  EXPECT_EQ((*call("cfm_usage"))["bytesStored"], 600'000);

  const fs::path out = data.path / "out";
  fs::create_directories(out);
  choose_folder(out.string());
  ASSERT_TRUE(call("cfm_download_into", {{"fileId", id}, {"dir", out.string()}, {"name", "report.pdf"}, {"progressId", "d"}}));
  EXPECT_EQ(read_file(out / "report.pdf"), std::string(600'000, 'r'));

  // Locks carry this installation's holder; another holder's unlock is refused.
  ASSERT_TRUE(call("cfm_lock", {{"fileId", id}}));
  const auto holder = (*call("cfm_holder")).get<std::string>();
  EXPECT_EQ((*call("cfm_list", {{"workspaceId", "W"}, {"parentId", root}}))["files"][0]["lockOwner"], holder);
  ASSERT_TRUE(call("cfm_unlock", {{"fileId", id}}));

  // A copy into another workspace moves the bytes through the storage host.
  const std::string root2 = (*call("cfm_ensure_root", {{"workspaceId", "W2"}, {"name", "Other"}}))["folder"]["id"];
  auto copied = call("cfm_copy_file", {{"fileId", id}, {"workspaceId", "W2"}, {"folderId", root2}});
  ASSERT_TRUE(copied) << copied.error().message;
  ASSERT_TRUE(call("cfm_download_into", {{"fileId", (*copied)["id"]}, {"dir", out.string()}, {"name", "copy.pdf"}, {"progressId", "c"}}));
  EXPECT_EQ(fs::file_size(out / "copy.pdf"), 600'000u);

  // A folder with a subfolder comes down as a tree.
  const std::string sub = (*call("cfm_create_folder", {{"workspaceId", "W"}, {"parentId", root}, {"name", "Sub"}}))["folder"]["id"];
  // This puts a second, 2-byte file into the workspace, one level below the root.
  ASSERT_TRUE(call("cfm_upload_bytes", {{"workspaceId", "W"}, {"folderId", sub}, {"name", "n.txt"}, {"dataBase64", "aGk="}}));
  auto tree = call("cfm_folder_download", {{"workspaceId", "W"}, {"folderId", root}, {"folderName", "Acme"},
                                           {"dir", out.string()}, {"progressId", "t"}});
  ASSERT_TRUE(tree) << tree.error().message;
  // The two files are report.pdf in the root and n.txt in Sub. The copy made above lives in W2 and
  // does not count.
  EXPECT_EQ((*tree)["files"], 2);
  EXPECT_EQ(read_file(out / "Acme" / "Sub" / "n.txt"), "hi");
  // 600,000 bytes and 2 bytes make 600,002. Sub is the one folder counted; the root itself is not.
  EXPECT_EQ((*call("cfm_folder_size", {{"workspaceId", "W"}, {"folderId", root}})),
            Json({{"bytes", 600'002}, {"files", 2}, {"folders", 1}}));
}

TEST_F(StandInFlow, ACancelledUploadLeavesNoRecord) {
  const fs::path local = data.path / "slow.bin";
  write_file(local, std::string(4 * 1024 * 1024, 's'));
  choose_files({local.string()});
  httplib::Client control("127.0.0.1", server->control_port());
  // At 2,000,000 bytes a second the 4,194,304 bytes take about two seconds, which leaves time for
  // the cancel to arrive in mid-transfer.
  control.Put("/control/files/settings", {{"X-Control-Token", server->token()}}, R"({"bytesPerSecond":2000000})",
              "application/json");
  // Calls the dispatcher from its own thread instead of using call(), which would not return until
  // the upload had ended.
  auto running = std::async(std::launch::async, [&] {
    return dispatcher->call("cfm_upload", {{"workspaceId", "W"}, {"folderId", root}, {"localPath", local.string()},
                                           {"progressId", "slow"}});
  });
  // The first progress event is sent when the upload asks for its first piece, so from here on the
  // record exists and the transfer has begun.
  ASSERT_FALSE(app->wait_events(kUploadProgressEvent, 1).empty());
  ASSERT_TRUE(dispatcher->call("cfm_cancel_upload", {{"progressId", "slow"}}));
  while (running.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) app->shell_.pump();
  auto r = running.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "upload cancelled");
  // Asks the server's control port rather than cfm_list, so the check does not depend on the
  // client code under test.
  auto tree = control.Get("/control/files/tree?workspaceId=W", {{"X-Control-Token", server->token()}});
  EXPECT_TRUE(Json::parse(tree->body)["files"].empty()) << tree->body;
}

}  // namespace
}  // namespace zv::files::testing
