// A card the pointer rests on starts its workspace's engine processes, but only for a
// workspace that may open now and whose processes may start: one that is there, not
// archived, not open already, and whose profile waits for no repair (the open resets a
// flagged profile's stores before any of its processes may hold them).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "app/test_support.h"
#include "platform/headless/headless_shell.h"
#include "workspaces/profile.h"
#include "workspaces/seams.h"
#include "workspaces/window_registry.h"

namespace zv::app {
namespace {

class OpenAheadTest : public testing::HeadlessAppTest {
 protected:
  std::string create_workspace(const std::string& name) {
    auto r = call("create_workspace", {{"input", {{"name", name}, {"homepageUrl", "https://home.example/"}}}});
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? (*r)["id"].get<std::string>() : "";
  }
  std::shared_ptr<platform::HeadlessView> chrome(const char* prefix, const std::string& id) {
    return std::dynamic_pointer_cast<platform::HeadlessView>(shell.find_view(workspaces::label_of(prefix, id)));
  }
  void rest_on(const std::string& id) {
    ASSERT_TRUE(call("prepare_workspace_open", {{"id", id}}));
    shell.pump();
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

// The toolbar's page loads out of sight while the pointer rests, so the window the click
// builds shows a toolbar already drawn; one workspace's at a time, gone if no click comes.
TEST_F(OpenAheadTest, TheChromeMadeAheadBecomesTheWindowsOrGoesWhenNoClickComes) {
  const auto stickies = [](const std::string& id) { return workspaces::workspace_page_url("stickies", id); };
  shell.hold_delayed();
  const std::string opened = create_workspace("Opened");
  rest_on(opened);
  auto toolbar = chrome("toolbar_", opened);
  auto rail = chrome("rail_", opened);
  ASSERT_TRUE(toolbar && rail);
  for (const auto& v : {toolbar, rail}) {
    EXPECT_EQ(v->window_label(), "main");
    EXPECT_FALSE(v->visible());
  }
  EXPECT_EQ(toolbar->url(), workspaces::workspace_page_url("toolbar", opened));
  // The rail waits for the toolbar to lay out, as in a window; the height it reports is the
  // one the window is built with.
  EXPECT_EQ(rail->url(), "");
  ASSERT_TRUE(call("set_chrome_height", {{"workspaceId", opened}, {"height", 118}}));
  shell.pump();
  EXPECT_EQ(rail->url(), stickies(opened));
  // Resting again neither makes nor loads anything again.
  rest_on(opened);
  EXPECT_EQ(chrome("toolbar_", opened), toolbar);

  ASSERT_TRUE(call("open_workspace", {{"id", opened}}));
  const std::string window = workspaces::workspace_window_label(opened);
  ASSERT_TRUE(shell.find_window(window));
  EXPECT_EQ(chrome("toolbar_", opened), toolbar);
  EXPECT_EQ(chrome("rail_", opened), rail);
  for (const auto& v : {toolbar, rail}) {
    EXPECT_EQ(v->window_label(), window);
    EXPECT_TRUE(v->visible());
    EXPECT_EQ(v->navigations().size(), 1u);
  }
  EXPECT_EQ(toolbar->bounds().height, 118);
  EXPECT_EQ(rail->bounds().y, 118);

  // Resting on another card lets the first one's chrome go; the last one's goes once the
  // wait is up, and nothing of the window taken over goes with it.
  const std::string passed = create_workspace("Passed over");
  const std::string last = create_workspace("Rested on");
  rest_on(passed);
  ASSERT_TRUE(chrome("toolbar_", passed));
  rest_on(last);
  EXPECT_FALSE(chrome("toolbar_", passed));
  EXPECT_FALSE(chrome("rail_", passed));
  ASSERT_TRUE(chrome("toolbar_", last));
  EXPECT_GT(shell.release_delayed(), 0u);
  shell.pump();
  EXPECT_FALSE(chrome("toolbar_", last));
  EXPECT_FALSE(chrome("rail_", last));
  EXPECT_FALSE(shell.find_window(workspaces::workspace_window_label(last)));
  EXPECT_EQ(chrome("toolbar_", opened), toolbar);
  EXPECT_EQ(toolbar->window_label(), window);

  // A workspace whose window is open makes nothing ahead.
  rest_on(opened);
  EXPECT_EQ(shell.find_window("main")->views().size(), 1u);
}

}  // namespace
}  // namespace zv::app
