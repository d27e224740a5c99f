// A card the pointer rests on starts its workspace's engine processes, but only for a
// workspace that may open now and whose processes may start: one that is there, not
// archived, not open already, and whose profile waits for no repair (the open resets a
// flagged profile's stores before any of its processes may hold them).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "app/test_support.h"
#include "workspaces/profile.h"
#include "workspaces/seams.h"

namespace zv::app {
namespace {

class OpenAheadTest : public testing::HeadlessAppTest {
 protected:
  std::string create_workspace(const std::string& name) {
    auto r = call("create_workspace", {{"input", {{"name", name}, {"homepageUrl", "https://home.example/"}}}});
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? (*r)["id"].get<std::string>() : "";
  }
  void touch(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
};

TEST_F(OpenAheadTest, OnlyAWorkspaceThatMayOpenNowStartsItsEngineProcesses) {
  struct Case {
    const char* name;
    std::function<std::string()> workspace;
    bool starts;
  };
  const Case cases[] = {
      {"a closed workspace", [this] { return create_workspace("Closed"); }, true},
      {"an archived workspace",
       [this] {
         const std::string id = create_workspace("Archived");
         EXPECT_TRUE(call("archive_workspace", {{"id", id}}));
         return id;
       },
       false},
      {"a workspace not on this computer", [] { return std::string("9b2f6c1e-0000-4000-8000-000000000001"); },
       false},
      {"a workspace whose window is open",
       [this] {
         const std::string id = create_workspace("Open");
         EXPECT_TRUE(call("open_workspace", {{"id", id}}));
         return id;
       },
       false},
      {"a profile flagged for repair",
       [this] {
         const std::string id = create_workspace("Flagged");
         touch(workspaces::profile_paths(dir.path, id)->repair_marker);
         return id;
       },
       false},
      {"a profile left in use by a run that ended badly",
       [this] {
         const std::string id = create_workspace("Unclean");
         touch(workspaces::profile_paths(dir.path, id)->session_marker);
         return id;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.workspace();
    const std::size_t before = shell.prepared_profiles().size();
    const auto answer = call("prepare_workspace_open", {{"id", id}});
    EXPECT_TRUE(answer) << answer.error().message;
    shell.pump();
    const auto& prepared = shell.prepared_profiles();
    if (!c.starts) {
      EXPECT_EQ(prepared.size(), before);
      continue;
    }
    ASSERT_EQ(prepared.size(), before + 1);
    const auto paths = workspaces::profile_paths(dir.path, id);
    ASSERT_TRUE(paths);
    EXPECT_EQ(prepared.back().key, id);
    EXPECT_EQ(prepared.back().data_dir, paths->engine_data_dir.string());
    EXPECT_EQ(prepared.back().cache_dir, paths->engine_cache_dir.string());
    // Its page process reads the notification answers as it starts: they are given first.
    EXPECT_TRUE(shell.notification_permissions(id).has_value());
    // Nothing of the open happens ahead of the click: no window, and the profile is not
    // marked as in use (a run ending now has used nothing of it).
    EXPECT_FALSE(shell.find_window(workspaces::workspace_window_label(id)));
    EXPECT_FALSE(std::filesystem::exists(paths->session_marker));
  }
}

}  // namespace
}  // namespace zv::app
