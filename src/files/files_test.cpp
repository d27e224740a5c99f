// The file store's requests: each command's method, raw path and body; argument and reply
// errors; lenient listings and the folder-size walk; the lock-holder id.
#include <fstream>

#include "core/test_support.h"
#include "files/client.h"
#include "files/local.h"
#include "files/test_world.h"

namespace zv::files::testing {
namespace {

using zv::testing::read_file;
using zv::testing::write_file;

struct RequestCase {
  std::string command;
  Json args;
  std::string method;
  std::string target;               // raw path and query
  std::optional<Json> body;         // none: no body at all
};

class FilesRequests : public FilesWorld {};

TEST_F(FilesRequests, EachCommandSendsItsMethodPathAndBody) {
  std::mutex mutex;
  std::vector<std::string> targets;  // raw, as sent
  TestServer api([&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard l(mutex);
      targets.push_back(req.target);
    }
    res.set_content(R"({"ok":1})", "application/json");
  });
  use_api(api);
  const std::vector<RequestCase> cases = {
      {"cfm_list", {}, "GET", "/v1/cfm/list", std::nullopt},
      {"cfm_list", {{"parentId", "p 1"}}, "GET", "/v1/cfm/list?parentId=p%201", std::nullopt},
      {"cfm_list", {{"workspaceId", "a b/c"}, {"parentId", "\xC3\xA9~-._"}}, "GET",
       "/v1/cfm/list?workspaceId=a%20b%2Fc&parentId=%C3%A9~-._", std::nullopt},
      {"cfm_list", {{"workspaceId", nullptr}}, "GET", "/v1/cfm/list", std::nullopt},
      {"cfm_list", {{"workspaceId", ""}}, "GET", "/v1/cfm/list?workspaceId=", std::nullopt},
      {"cfm_starred", {{"workspaceId", "w"}}, "GET", "/v1/cfm/starred?workspaceId=w", std::nullopt},
      {"cfm_trash", {}, "GET", "/v1/cfm/trash", std::nullopt},
      {"cfm_recent", {{"workspaceId", "a b/c"}}, "GET", "/v1/cfm/recent?workspaceId=a%20b%2Fc", std::nullopt},
      {"cfm_recent", {{"workspaceId", nullptr}}, "GET", "/v1/cfm/recent", std::nullopt},
      {"cfm_usage", {}, "GET", "/v1/cfm/usage", std::nullopt},
      {"cfm_ensure_root", {{"workspaceId", "w"}, {"name", " Acme "}}, "POST", "/v1/cfm/folders/ensure-root",
       Json{{"workspaceId", "w"}, {"name", " Acme "}}},
      {"cfm_create_folder", {{"workspaceId", "w"}, {"name", "New"}}, "POST", "/v1/cfm/folders",
       Json{{"workspaceId", "w"}, {"parentId", nullptr}, {"name", "New"}}},
      {"cfm_create_folder", {{"workspaceId", "w"}, {"parentId", "p"}, {"name", ""}}, "POST", "/v1/cfm/folders",
       Json{{"workspaceId", "w"}, {"parentId", "p"}, {"name", ""}}},
      {"cfm_rename_folder", {{"id", "f1"}, {"name", "B"}}, "PATCH", "/v1/cfm/folders/f1", Json{{"name", "B"}}},
      {"cfm_move_folder", {{"folderId", "f1"}, {"parentId", "p2"}}, "PATCH", "/v1/cfm/folders/f1",
       Json{{"parentId", "p2"}}},
      {"cfm_delete_folder", {{"id", "f1"}}, "DELETE", "/v1/cfm/folders/f1", std::nullopt},
      {"cfm_restore_folder", {{"folderId", "f1"}}, "POST", "/v1/cfm/folders/f1/restore", std::nullopt},
      {"cfm_purge_folder", {{"folderId", "f1"}}, "DELETE", "/v1/cfm/folders/f1/purge", std::nullopt},
      {"cfm_rename_file", {{"id", "x"}, {"name", "n.txt"}}, "PATCH", "/v1/cfm/files/x", Json{{"name", "n.txt"}}},
      {"cfm_move_file", {{"fileId", "x"}, {"folderId", "f2"}}, "PATCH", "/v1/cfm/files/x", Json{{"folderId", "f2"}}},
      {"cfm_delete_file", {{"id", "a/b c"}}, "DELETE", "/v1/cfm/files/a%2Fb%20c", std::nullopt},
      {"cfm_purge_file", {{"fileId", "x"}}, "DELETE", "/v1/cfm/files/x/purge", std::nullopt},
      {"cfm_star", {{"fileId", "x"}, {"starred", false}}, "PATCH", "/v1/cfm/files/x/star", Json{{"starred", false}}},
      {"cfm_restore_file", {{"fileId", "x"}}, "POST", "/v1/cfm/files/x/restore", std::nullopt},
      {"set_my_avatar", {{"avatar", ""}}, "POST", "/v1/me/avatar", Json{{"avatar", ""}}},
      {"set_my_avatar", {}, "POST", "/v1/me/avatar", Json{{"avatar", nullptr}}},
  };
  for (const auto& c : cases) {
    api.clear();
    {
      std::lock_guard l(mutex);
      targets.clear();
    }
    auto r = call(c.command, c.args);
    ASSERT_TRUE(r) << c.command << ": " << r.error().message;
    if (c.command == "set_my_avatar") {
      EXPECT_TRUE(r->is_null());
    } else {
      EXPECT_EQ(*r, Json({{"ok", 1}})) << c.command;
    }
    const auto seen = api.seen();
    ASSERT_EQ(seen.size(), 1u) << c.command;
    const auto& s = seen[0];
    EXPECT_EQ(s.method, c.method) << c.command;
    {
      std::lock_guard l(mutex);
      ASSERT_EQ(targets.size(), 1u);
      EXPECT_EQ(targets[0], c.target) << c.command << " " << c.args.dump();
    }
    EXPECT_EQ(s.header("X-Session-Token"), "tok-1");
    EXPECT_FALSE(s.has_header("x-zorvane-run") && s.header("x-zorvane-run").empty());
    if (c.body) {
      EXPECT_EQ(Json::parse(s.body), *c.body) << c.command;
      EXPECT_EQ(s.header("Content-Type"), "application/json");
    } else {
      EXPECT_TRUE(s.body.empty()) << c.command;
      EXPECT_FALSE(s.has_header("Content-Type")) << c.command;
    }
  }
}

TEST_F(FilesRequests, LockAndUnlockSendTheHolderMadeOnce) {
  TestServer api([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  use_api(api);
  ASSERT_TRUE(call("cfm_lock", {{"fileId", "x"}}));
  ASSERT_TRUE(call("cfm_unlock", {{"fileId", "x"}}));
  const auto holder = read_file(data.path / "cfm-holder");
  EXPECT_EQ(holder.size(), 36u);
  const auto seen = api.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/v1/cfm/files/x/lock");
  EXPECT_EQ(seen[1].path, "/v1/cfm/files/x/unlock");
  for (const auto& s : seen) EXPECT_EQ(Json::parse(s.body), Json({{"holder", holder}}));
  EXPECT_EQ(*call("cfm_holder"), Json(holder));
}

TEST_F(FilesRequests, BadArgumentsSignedOutAndUnsafeIdsSendNothing) {
  TestServer api([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  use_api(api);
  const std::vector<std::pair<std::pair<std::string, Json>, std::string>> refused = {
      {{"cfm_ensure_root", {{"workspaceId", "w"}}}, "invalid args `name` for command `cfm_ensure_root`: command cfm_ensure_root missing required key name"},
      {{"cfm_list", {{"workspaceId", 5}}},
       "invalid args `workspaceId` for command `cfm_list`: invalid type: integer `5`, expected a string"},
      {{"cfm_star", {{"fileId", "x"}, {"starred", "true"}}},
       "invalid args `starred` for command `cfm_star`: invalid type: string \"true\", expected a boolean"},
      {{"cfm_move_folder", {{"folderId", "f"}, {"parentId", nullptr}}},
       "invalid args `parentId` for command `cfm_move_folder`: invalid type: null, expected a string"},
      {{"cfm_folder_size", {{"workspaceId", "w"}}}, "invalid args `folderId` for command `cfm_folder_size`: command cfm_folder_size missing required key folderId"},
      {{"set_my_avatar", {{"avatar", 3}}},
       "invalid args `avatar` for command `set_my_avatar`: invalid type: integer `3`, expected a string"},
      {{"cfm_delete_file", {{"id", ".."}}}, ""},
      {{"cfm_rename_folder", {{"id", "."}, {"name", "n"}}}, ""},
      {{"cfm_restore_file", {{"fileId", ""}}}, ""},
  };
  for (const auto& [c, text] : refused) {
    auto r = call(c.first, c.second);
    ASSERT_FALSE(r) << c.first;
    if (!text.empty()) {
      EXPECT_EQ(r.error().message, text) << c.first;
    }
  }
  sign_out();
  for (const char* name : {"cfm_list", "cfm_usage", "cfm_trash", "cfm_recent", "set_my_avatar"}) {
    auto r = call(name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "not signed in") << name;
  }
  for (const char* name : {"cfm_lock", "cfm_unlock", "cfm_restore_file", "cfm_purge_file"}) {
    auto r = call(name, {{"fileId", "x"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "not signed in") << name;
  }
  EXPECT_TRUE(api.seen().empty());
  EXPECT_FALSE(std::filesystem::exists(data.path / "cfm-holder"));
}

TEST_F(FilesRequests, RepliesBecomeOneErrorText) {
  struct ReplyCase {
    int status;
    std::string body;
    std::string content_type;
    Result<Json> expected;
  };
  const std::vector<ReplyCase> cases = {
      {403, R"({"error":"no_files_access"})", "application/json", fail("no_files_access")},
      {403, "<html>nope</html>", "text/html", fail("HTTP 403")},
      {403, "", "application/json", fail("HTTP 403")},
      {500, R"({"error":""})", "application/json", fail("HTTP 500")},
      {400, R"({"error":{"code":1}})", "application/json", fail("HTTP 400")},
      {200, "", "application/json", fail("error decoding response body")},
      {200, "not json", "text/plain", fail("error decoding response body")},
      {200, "{}", "application/json", Json::object()},
      {200, "[1,2]", "application/json", Json::array({1, 2})},
  };
  for (const auto& c : cases) {
    TestServer api([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, c.content_type);
    });
    use_api(api);
    auto r = call("cfm_usage");
    if (c.expected) {
      ASSERT_TRUE(r) << c.body;
      EXPECT_EQ(*r, *c.expected);
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().message, c.expected.error().message) << c.status << " " << c.body;
    }
  }
}

TEST(FilesClient, QueryEncodingAndLenientListings) {
  EXPECT_EQ(cfm_query_encode("a b/c~\xC3\xA9+"), "a%20b%2Fc~%C3%A9%2B");
  const auto listing = read_listing(Json::parse(R"({
      "folders": [{"id":"f1","name":"A"}, {"id":7,"name":"B"}, "x", {"id":"f2"}],
      "files": [{"id":"a","name":"a.txt","size":-5}, {"id":"b","name":"b","size":12},
                {"id":"c","name":"c","size":1.5}, {"id":"d","name":"d","size":"9"}, {"name":"e"}]})"));
  ASSERT_EQ(listing.folders.size(), 1u);
  EXPECT_EQ(listing.folders[0].id, "f1");
  ASSERT_EQ(listing.files.size(), 4u);
  EXPECT_EQ(listing.files[0].size, 0u);
  EXPECT_EQ(listing.files[1].size, 12u);
  EXPECT_EQ(listing.files[2].size, 0u);
  EXPECT_EQ(listing.files[3].size, 0u);
  EXPECT_TRUE(read_listing(Json::parse(R"({"folders":[]})")).files.empty());
  EXPECT_TRUE(read_listing(Json::array()).folders.empty());
}

// A server tree: folder id → its listing reply.
class FolderSizeTest : public FilesWorld {
 protected:
  std::map<std::string, Json> tree;
  std::set<std::string> failing;
  TestServer api{[this](const httplib::Request& req, httplib::Response& res) {
    const auto parent = req.get_param_value("parentId");
    if (failing.contains(parent)) {
      res.status = 500;
      res.set_content(R"({"error":"boom"})", "application/json");
      return;
    }
    auto it = tree.find(parent);
    res.set_content(it == tree.end() ? "{}" : it->second.dump(), "application/json");
  }};
  void SetUp() override {
    FilesWorld::SetUp();
    use_api(api);
  }
  Result<Json> size_of(const std::string& id) { return call("cfm_folder_size", {{"workspaceId", "w s"}, {"folderId", id}}); }
};

TEST_F(FolderSizeTest, WalksTheTreeToDepth32) {
  EXPECT_EQ(*size_of("empty"), Json({{"bytes", 0}, {"files", 0}, {"folders", 0}}));
  ASSERT_EQ(api.seen().size(), 1u);
  EXPECT_EQ(api.seen()[0].query, "workspaceId=w%20s&parentId=empty");

  tree["top"] = Json::parse(R"({"files":[{"id":"a","name":"a","size":10},{"id":"b","name":"b","size":20}],
                                "folders":[{"id":"sub","name":"s"}]})");
  api.clear();
  EXPECT_EQ(*size_of("top"), Json({{"bytes", 30}, {"files", 2}, {"folders", 1}}));
  EXPECT_EQ(api.seen().size(), 2u);

  for (int i = 0; i < 40; ++i)
    tree["d" + std::to_string(i)] = Json{{"folders", {{{"id", "d" + std::to_string(i + 1)}, {"name", "n"}}}},
                                          {"files", {{{"id", "f"}, {"name", "f"}, {"size", 1}}}}};
  api.clear();
  EXPECT_EQ(*size_of("d0"), Json({{"bytes", 33}, {"files", 33}, {"folders", 33}}));
  EXPECT_EQ(api.seen().size(), 33u);

  failing.insert("d5");
  auto r = size_of("d0");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "boom");
}

TEST(FilesHolder, ReadTrimmedOrMadeOnce) {
  zv::testing::TempDir dir("zv-holder");
  const auto file = dir.path / "cfm-holder";
  write_file(file, "  abc \n");
  EXPECT_EQ(*lock_holder_id(dir.path), "abc");
  EXPECT_EQ(read_file(file), "  abc \n");
  write_file(file, "\n");
  const auto made = *lock_holder_id(dir.path);
  EXPECT_EQ(made.size(), 36u);
  EXPECT_EQ(read_file(file), made);
  EXPECT_EQ(*lock_holder_id(dir.path), made);
  EXPECT_EQ(lock_holder_id("").error().message, "unknown path");
  // Two first callers at once agree on one id.
  std::filesystem::remove(file);
  std::string a, b;
  std::thread t1([&] { a = *lock_holder_id(dir.path); });
  std::thread t2([&] { b = *lock_holder_id(dir.path); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(read_file(file), a);
}

}  // namespace
}  // namespace zv::files::testing
