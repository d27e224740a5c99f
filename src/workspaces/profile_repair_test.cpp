/*
 * Exercises the repair on two levels, over real folders in a temporary directory:
 * reset_page_stores directly, and the "repair_workspace_now" command through a dispatcher. The
 * command's reset runs in the background, so those tests wait for the reopen event before they
 * look at the disk or the log. A store that cannot move is staged with block, which occupies the
 * stale name of one given attempt. Beside the stores that must go, the tests check what has to
 * stay: cookies, databases, extensions and anything outside the profile.
 */
#include "workspaces/profile_repair.h"

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "store/workspace_commands.h"
#include "workspaces/commands.h"
#include "workspaces/seams.h"
#include "workspaces/test_support.h"

namespace zv::workspaces {
namespace {

using namespace testing;

// The files and contents written here are the ones expect_user_data_kept compares, so the two
// change together. The store entries sit a folder deeper, so a reset has to take a whole tree.
void fill_profile(const ProfilePaths& p) {
  for (const auto& store : kPageStores) write_file(p.page_store(store) / "nested" / "entry.bin", "cached");
  write_file(p.engine_data_dir / "cookies.sqlite", "session cookies");
  write_file(p.engine_data_dir / "databases" / "indexeddb" / "db", "kept");
  write_file(p.extensions_dir / "store_1" / "manifest.json", "{}");
}

void expect_user_data_kept(const ProfilePaths& p) {
  EXPECT_EQ(read_file(p.engine_data_dir / "cookies.sqlite"), "session cookies");
  EXPECT_EQ(read_file(p.engine_data_dir / "databases" / "indexeddb" / "db"), "kept");
  EXPECT_TRUE(fs::exists(p.extensions_dir / "store_1" / "manifest.json"));
}

// A stale name the move cannot take: a non-empty folder already has it.
void block(const ProfilePaths& p, const PageStore& store, int attempt) {
  // The file inside matters: a rename may replace an empty folder, but not one that holds
  // something. For "CacheStorage" and attempt 0 the blocked name is "_stale_CacheStorage_0".
  write_file(p.page_store(store).parent_path() / stale_store_name("_stale_", store.name, "_" + std::to_string(attempt)) /
                 "held",
             "x");
}

TEST(ResetPageStoresTest, MovesStoresAsideAndKeepsUserData) {
  TempDir dir;
  const auto p = profile_paths(dir.path, "ws-1").value();

  // No store at all: the attempt is good at once.
  fs::create_directories(p.profile_dir);
  EXPECT_TRUE(reset_page_stores(p, 0));

  fill_profile(p);
  block(p, kPageStores[1], 0);
  // One failure must not stop the rest: the stores before and after the blocked one are gone
  // although the attempt as a whole reports false.
  EXPECT_FALSE(reset_page_stores(p, 0)) << "one store could not move";
  EXPECT_FALSE(fs::exists(p.page_store(kPageStores[0])));
  EXPECT_TRUE(fs::exists(p.page_store(kPageStores[1]) / "nested" / "entry.bin")) << "left untouched";
  EXPECT_FALSE(fs::exists(p.page_store(kPageStores[2])));
  // The attempt number is part of the stale name, so attempt 1 is not hindered by the folder that
  // blocked attempt 0. The two stores already gone do not count as failures.
  EXPECT_TRUE(reset_page_stores(p, 1));
  for (const auto& store : kPageStores) EXPECT_FALSE(fs::exists(p.page_store(store))) << store.name;
  expect_user_data_kept(p);
  // Only the blocking leftover remains among the stale names.
  std::vector<std::string> stale;
  // The page stores are spread over the cache and the data folder, and each is renamed within its
  // own, so both are searched.
  for (const auto& parent : {p.engine_cache_dir, p.engine_data_dir})
    for (const auto& e : fs::directory_iterator(parent))
      if (e.path().filename().string().starts_with("_stale_")) stale.push_back(e.path().filename().string());
  EXPECT_EQ(stale, std::vector<std::string>{"_stale_CacheStorage_0"});
}

const std::string kOne = "11111111-1111-4111-8111-111111111111";
const std::string kNeverOpened = "22222222-2222-4222-8222-222222222222";
const std::string kHeld = "33333333-3333-4333-8333-333333333333";
const std::string kStuck = "44444444-4444-4444-8444-444444444444";
const std::string kOk = "55555555-5555-4555-8555-555555555555";

// The members are built in the order they are declared and destroyed in reverse: the dispatcher
// points at the app, which works in the temporary folder.
class RepairRequestTest : public ::testing::Test {
 protected:
  RepairRequestTest() : app_(dir_.path), dispatcher_(2, &app_) {
    store::register_workspace_commands(dispatcher_);
    // With a pause of 1 ms a repair that fails all ten attempts waits about 10 ms, where the
    // default of 500 ms would make it 5 seconds.
    register_workspaces_module(dispatcher_, app_.states(),
                               {.repair = {.pause = std::chrono::milliseconds(1), .attempts = 10}});
  }
  // Runs before any member is destroyed, so the dispatcher stops while the app and the folder
  // still exist.
  ~RepairRequestTest() override { dispatcher_.shutdown(); }

  Result<Json> repair(const std::string& id) { return dispatcher_.call("repair_workspace_now", {{"workspaceId", id}}); }

  TempDir dir_;
  TestApp app_;
  commands::Dispatcher dispatcher_;
};

TEST_F(RepairRequestTest, SettingsRepairClosesResetsAndReopens) {
  LogCapture log;
  const auto p = profile_paths(dir_.path, kOne).value();
  fill_profile(p);
  write_file(p.repair_marker, "1");
  write_file(p.session_marker, "open");
  const auto label = workspace_window_label(kOne);
  ASSERT_TRUE(app_.shell_.create_window({.label = label}));
  // A second window with an unrelated label shows that the close request goes to the workspace's
  // window alone.
  ASSERT_TRUE(app_.shell_.create_window({.label = "torn_other"}));
  // The profile's engine context is let go (with processes a pointer at rest on the card
  // started), so that the reopen does not build on it.
  std::vector<std::string> released;
  workspace_seams(app_.states()).release_workspace_profile = [&](commands::AppHandle&, const std::string& id) {
    released.push_back(id);
  };

  EXPECT_EQ(repair(kOne).value(), nullptr);
  // The event is sent after the stores and the marker have been dealt with, which is what makes
  // the checks below free of races.
  const auto events = app_.wait_events(kRepairReopenEvent, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], kOne);
  EXPECT_EQ(released, std::vector<std::string>{kOne});
  EXPECT_FALSE(app_.shell_.find_window(label)) << "the workspace window was asked to close";
  EXPECT_TRUE(app_.shell_.find_window("torn_other"));
  for (const auto& store : kPageStores) EXPECT_FALSE(fs::exists(p.page_store(store))) << store.name;
  expect_user_data_kept(p);
  EXPECT_FALSE(fs::exists(p.repair_marker));
  EXPECT_TRUE(fs::exists(p.session_marker)) << "the session marker is the window clean-up's";
  EXPECT_EQ(log.count("repair requested from settings ws=" + kOne), 1);
  EXPECT_EQ(log.count("crash repair ws=" + kOne + ": stores reset (attempt 0)"), 1);

  // Without a marker or a profile the repair is no error either.
  EXPECT_EQ(repair(kNeverOpened).value(), nullptr);
  // The count includes the events already received, so 2 means one more than above.
  EXPECT_EQ(app_.wait_events(kRepairReopenEvent, 2).back(), kNeverOpened);
  EXPECT_FALSE(fs::exists(dir_.path / "workspaces" / kNeverOpened));
}

TEST_F(RepairRequestTest, HeldStoresAreRetriedAndTheWorkspaceReopensEvenWhenAllFail) {
  LogCapture log;
  const auto held_twice = profile_paths(dir_.path, kHeld).value();
  fill_profile(held_twice);
  // Attempts 0 and 1 find their names taken and attempt 2 does not, hence "(attempt 2)" in the
  // log.
  block(held_twice, kPageStores[2], 0);
  block(held_twice, kPageStores[2], 1);
  ASSERT_TRUE(repair(kHeld));
  ASSERT_EQ(app_.wait_events(kRepairReopenEvent, 1).size(), 1u);
  EXPECT_EQ(log.count("crash repair ws=" + kHeld + ": stores reset (attempt 2)"), 1);
  for (const auto& store : kPageStores) EXPECT_FALSE(fs::exists(held_twice.page_store(store)));

  const auto stuck = profile_paths(dir_.path, kStuck).value();
  fill_profile(stuck);
  write_file(stuck.repair_marker, "1");
  // Covers attempts 0 to 9, the whole limit set in the fixture. With a higher limit, attempt 10
  // would find a free name and succeed.
  for (int a = 0; a < 10; ++a) block(stuck, kPageStores[0], a);
  ASSERT_TRUE(repair(kStuck));
  const auto events = app_.wait_events(kRepairReopenEvent, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], kStuck);
  // The text stops before the attempt number, so a success at any attempt would be counted.
  EXPECT_EQ(log.count("crash repair ws=" + kStuck + ": stores reset"), 0);
  EXPECT_EQ(log.count("crash repair ws=" + kStuck + ": page stores still held after 10 attempts"), 1);
  EXPECT_TRUE(fs::exists(stuck.page_store(kPageStores[0]) / "nested" / "entry.bin"));
  EXPECT_EQ(read_file(stuck.repair_marker), "1") << "left for the check at the next first view";
}

TEST_F(RepairRequestTest, ACraftedIdNeverReachesOutsideTheDataFolder) {
  LogCapture log;
  const auto outside = dir_.path / "outside";
  // Joined to the "workspaces" folder, "../outside" leads here, and the tree is laid out like a
  // profile, so a reset that followed the id would delete this file.
  write_file(outside / "webkit" / "cache" / "WebKitCache" / "victim", "precious");
  write_file(outside / "repair.pending", "1");
  std::vector<std::string> closed;
  workspace_seams(app_.states()).close_workspace_windows = [&](commands::AppHandle&, const std::string& id) {
    closed.push_back(id);
  };
  // Refused as no id, before any window is asked to close.
  for (const char* id : {"../outside", "../../outside", "", ".."}) {
    auto r = repair(id);
    ASSERT_FALSE(r) << id;
    EXPECT_NE(r.error().message.find("not an id"), std::string::npos) << r.error().message;
  }
  EXPECT_TRUE(closed.empty());
  // Below the command, the profile's path check refuses them as well.
  for (const char* id : {"../outside", "../../outside", "", ".."}) store::repair_workspace_from_settings(app_, id);
  EXPECT_EQ(log.count("crash repair refused: unsafe name for a file"), 4);
  // The crafted requests start no task: after a good one has reopened, it is the only event.
  ASSERT_TRUE(repair(kOk));
  ASSERT_EQ(app_.wait_events(kRepairReopenEvent, 1).size(), 1u);
  EXPECT_EQ(app_.events(kRepairReopenEvent).back(), kOk);
  EXPECT_EQ(read_file(outside / "webkit" / "cache" / "WebKitCache" / "victim"), "precious");
  EXPECT_TRUE(fs::exists(outside / "repair.pending"));
  // Four direct calls and the one good command make five. The four ids the command refused never
  // got as far as the seam.
  EXPECT_EQ(closed.size(), 5u) << "the window seam is asked first, as for any request";
}

}  // namespace
}  // namespace zv::workspaces
