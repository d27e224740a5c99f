/*
 * Follows a profile across runs: how its paths come from the id, how two marker files carry the
 * end of one run into the next, and which page stores are reset as a result. A run is played by a
 * TestApp over a temporary folder, so a second TestApp on the same folder stands for a restart.
 * profile_health_check arms a profile by writing "session.open"; releasing or disarming it removes
 * the file, and one still there in the next run means an unclean end. "repair.pending" flags
 * damage and wins when both are present. The fixture adds an account database, which supplies
 * names and parent workspaces.
 */
#include "workspaces/profile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "workspaces/profile_markers.h"
#include "store/db_state.h"
#include "workspaces/seams.h"
#include "workspaces/test_support.h"

namespace zv::workspaces {
namespace {

using namespace testing;

TEST(ProfileTest, LayoutKeepsEveryWorkspaceInsideTheDataFolder) {
  TempDir dir;
  const auto p = profile_paths(dir.path, "ab-12-cd").value();
  const auto root = dir.path / "workspaces" / "ab-12-cd";
  EXPECT_EQ(p.profile_dir, root);  // the id is used unchanged, "-" included
  EXPECT_EQ(p.extensions_dir, root / "extensions");
  EXPECT_EQ(p.engine_data_dir, root / "webkit" / "data");
  EXPECT_EQ(p.engine_cache_dir, root / "webkit" / "cache");
  EXPECT_EQ(p.session_marker, root / "session.open");
  EXPECT_EQ(p.repair_marker, root / "repair.pending");
  EXPECT_EQ(p.page_store(kPageStores[0]), root / "webkit" / "cache" / "WebKitCache");
  EXPECT_EQ(p.page_store(kPageStores[2]), root / "webkit" / "data" / "serviceworkers");
  EXPECT_FALSE(fs::exists(root)) << "building paths creates nothing";

  // The id becomes a single folder name, so whatever could lead to another folder is refused. The
  // space and the line break show that the check goes beyond separators and dots.
  for (const char* hostile : {"", ".", "..", "../outside", "a/b", "a\\b", "a b", "/abs", "x\ny"}) {
    EXPECT_FALSE(profile_paths(dir.path, hostile)) << hostile;
  }
  EXPECT_EQ(profile_paths({}, "ws-1").error().message, "cannot resolve the data folder");
  // Only the store's name is altered, its space becoming "_"; prefix and suffix are added around
  // it.
  EXPECT_EQ(stale_store_name("_stale_", "Code Cache", "_0"), "_stale_Code_Cache_0");
  // The window label replaces "-", whereas the folder name above keeps it, so one cannot stand in
  // for the other.
  EXPECT_EQ(workspace_window_label("a-b-c"), "ws_a_b_c");
}

// Each store an earlier version kept across runs that files whole page addresses: the icon
// database and the HTTP cache.
TEST(ProfileTest, TheRunStoresOfEarlierVersionsGoFromEveryProfileAndNothingElseDoes) {
  // The parent is a pointer to a member of ProfilePaths, so the same steps run for a store in the
  // data folder and for one in the cache folder, and for each of two profiles.
  struct Case {
    fs::path ProfilePaths::*parent;
    const char* name;
    const char* file;
  };
  for (const auto& c : {Case{&ProfilePaths::engine_data_dir, "favicons", "WebpageIcons.db"},
                        Case{&ProfilePaths::engine_cache_dir, "WebKitCache", "Version 16/Records/x/Resource/y"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto a = profile_paths(dir.path, "ws-a").value();
    const auto b = profile_paths(dir.path, "ws-b").value();
    // The file may lie several folders down, as "Version 16/Records/x/Resource/y" does, so its own
    // parent is created rather than just the store.
    fs::create_directories((a.*c.parent / c.name / c.file).parent_path());
    std::ofstream(a.*c.parent / c.name / c.file) << "https://x.test/landing/pw";
    fs::create_directories(a.engine_data_dir);
    std::ofstream(a.engine_data_dir / "cookies.sqlite") << "c";
    fs::create_directories(a.engine_cache_dir / "CacheStorage");
    // Only the parent is made for the second profile, because the store's place must be free for
    // the link.
    fs::create_directories(b.*c.parent);
    // A link in its place goes as a link; what it points at stays.
    fs::create_directories(dir.path / "elsewhere");
    std::ofstream(dir.path / "elsewhere" / "keep") << "k";
    fs::create_directory_symlink(dir.path / "elsewhere", b.*c.parent / c.name);
    fs::create_directories(dir.path / "workspaces" / "ws-c");  // a profile the engine never used
    remove_old_run_stores(dir.path);
    EXPECT_FALSE(fs::exists(a.*c.parent / c.name));
    // symlink_status looks at the link itself. A plain exists would follow it and could not tell a
    // removed link from one whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(b.*c.parent / c.name)));
    EXPECT_TRUE(fs::exists(a.engine_data_dir / "cookies.sqlite"));
    EXPECT_TRUE(fs::exists(a.engine_cache_dir / "CacheStorage"));
    EXPECT_TRUE(fs::exists(dir.path / "elsewhere" / "keep"));
  }
  TempDir empty;
  // Passes by returning normally; an exception for the absent folder would fail the test.
  remove_old_run_stores(empty.path);  // no workspaces folder: nothing to do
}

TEST(ProfileTest, TheOneMarkerWriterWritesWhereTheCheckReads) {
  TempDir dir;
  LogCapture log;
  const auto p = profile_paths(dir.path, "ws-1").value();
  // No profile folder yet: no marker, and no folder made for it.
  EXPECT_FALSE(store::write_repair_sentinel(dir.path, "ws-1"));
  EXPECT_FALSE(fs::exists(p.profile_dir));
  fs::create_directories(p.profile_dir);
  EXPECT_TRUE(store::write_repair_sentinel(dir.path, "ws-1"));
  EXPECT_EQ(read_file(p.repair_marker), "1");
  // marker_reason is the reading side, so this ties the path and content the store module writes
  // to what the profile check understands.
  EXPECT_EQ(marker_reason(p), kDamageFlagged);
  // One line for two calls: the refused first call must not claim to have written anything.
  EXPECT_EQ(log.count("sentinel ws=ws-1: repair.pending written"), 1);
}

// A profile with page stores and user data, as the engine leaves it.
void fill_profile(const ProfilePaths& p) {
  // Every page store gets an entry, so a full reset moves three. The user data below is compared
  // by content in expect_user_data_kept, and the two must agree.
  for (const auto& store : kPageStores) write_file(p.page_store(store) / "entry.bin", "cached");
  write_file(p.engine_data_dir / "cookies.sqlite", "session cookies");
  write_file(p.engine_data_dir / "localstorage" / "https_site_0.localstorage", "kept");
  write_file(p.extensions_dir / "store_1" / "manifest.json", "{}");
}

void expect_user_data_kept(const ProfilePaths& p) {
  EXPECT_EQ(read_file(p.engine_data_dir / "cookies.sqlite"), "session cookies");
  EXPECT_EQ(read_file(p.engine_data_dir / "localstorage" / "https_site_0.localstorage"), "kept");
  EXPECT_TRUE(fs::exists(p.extensions_dir / "store_1" / "manifest.json"));
}

// Five profiles start out alike and differ only in how the first run ends for them. The second run
// must reset exactly the two that ended badly, and tell why.
TEST(ProfileTest, MarkersCarryCleanAndUncleanEndsIntoTheNextRun) {
  TempDir dir;
  LogCapture log;
  const std::vector<std::string> ids = {"ws-closed", "ws-updated", "ws-crashed", "ws-flagged", "ws-unused"};
  for (const auto& id : ids) fill_profile(profile_paths(dir.path, id).value());

  {  // Run 1.
    TestApp run(dir.path);
    // "ws-unused" is left out: it is never viewed in this run, so it gets no session marker and
    // must look clean in the next.
    for (const auto& id : {"ws-closed", "ws-updated", "ws-crashed", "ws-flagged"}) {
      const auto check = profile_health_check(run, id);
      EXPECT_TRUE(check.checked) << id;
      EXPECT_FALSE(check.reason) << id;
      EXPECT_EQ(read_file(profile_paths(dir.path, id)->session_marker), "open");
    }
    // "ws-closed" ends cleanly through its window's clean-up; "ws-updated" through the
    // disarming before an update install (given a list that holds only it, so that the
    // two crashed profiles below keep their markers as a crash would leave them).
    release_workspace_sentinels(run, "ws-closed");
    EXPECT_FALSE(fs::exists(profile_paths(dir.path, "ws-closed")->session_marker));
    ArmedProfiles update_exit;
    // Each entry pairs an id with its session marker's path, and the disarming works from the list
    // it is given. The run's own list still holds the other profiles, which therefore stay armed.
    update_exit.entries.lock().value()->push_back({"ws-updated", profile_paths(dir.path, "ws-updated")->session_marker});
    EXPECT_EQ(disarm_profile_sentinels(update_exit), 1u);
    EXPECT_EQ(log.count("sentinel: disarmed 1 profile(s) for a known-clean exit"), 1);
    // The tab views flag one profile as damaged; then the process ends without clean-up.
    EXPECT_TRUE(store::write_repair_sentinel(dir.path, "ws-flagged"));
  }

  // A new app over the same folder begins with nothing armed, so each profile is checked afresh
  // and only the files on disk tell what happened before.
  TestApp next(dir.path);
  // "ws-flagged" was also armed and never released, so it carries both markers. The expected
  // reason is the damage, not the unclean end.
  const std::pair<const char*, std::optional<std::string_view>> expected[] = {
      {"ws-closed", std::nullopt},
      {"ws-updated", std::nullopt},
      {"ws-crashed", kUncleanShutdown},
      {"ws-flagged", kDamageFlagged},
      {"ws-unused", std::nullopt},
  };
  for (const auto& [id, reason] : expected) {
    const auto p = profile_paths(dir.path, id).value();
    const auto check = profile_health_check(next, id);
    EXPECT_TRUE(check.checked) << id;
    EXPECT_EQ(check.reason, reason) << id;
    // All or nothing here, as every store was filled: 3 moved with a reason, 0 without one.
    EXPECT_EQ(check.stores_moved, reason ? 3 : 0) << id;
    for (const auto& store : kPageStores) EXPECT_EQ(fs::exists(p.page_store(store)), !reason) << id << store.name;
    expect_user_data_kept(p);
    EXPECT_FALSE(fs::exists(p.repair_marker)) << id;
    // After the check, repaired or not, the profile is armed for the current run, so a crash from
    // here on would be noticed in its turn.
    EXPECT_EQ(read_file(p.session_marker), "open") << id;
  }
  EXPECT_EQ(log.count("sentinel ws=ws-crashed: unclean-shutdown - reset 3 stores before first webview"), 1);
  EXPECT_EQ(log.count("sentinel ws=ws-flagged: damage-flagged - reset 3 stores before first webview"), 1);
  const auto events = next.events(kAutorepairedEvent);
  // Only the two repaired profiles are announced, in the order in which the loop checked them.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["workspaceId"], "ws-crashed");
  EXPECT_EQ(events[0]["why"], "unclean-shutdown");
  EXPECT_EQ(events[1]["why"], "damage-flagged");
}

// Gives "ws-1" a row in the account database, from which the repair event takes the name "Acme".
// The tests decide themselves which folders and markers exist.
class HealthCheckTest : public ::testing::Test {
 protected:
  HealthCheckTest() : app_(dir_.path), paths_(profile_paths(dir_.path, "ws-1").value()) {
    app_.states().emplace<store::DbState>(account_db());
    exec(app_.states().get<store::DbState>(), "INSERT INTO workspaces (id, name) VALUES ('ws-1', 'Acme')");
  }
  TempDir dir_;
  TestApp app_;
  ProfilePaths paths_;
};

TEST_F(HealthCheckTest, BothMarkersMeanDamageAndOnlyPresentStoresMove) {
  LogCapture log;
  // The second page store is left out on purpose, so the number of moved stores must come to 2
  // rather than 3.
  write_file(paths_.page_store(kPageStores[0]) / "a", "x");
  write_file(paths_.page_store(kPageStores[2]) / "b", "x");
  // A leftover of an earlier reset is removed before the store takes its name.
  const auto leftover = paths_.engine_cache_dir / "_stale_boot_WebKitCache";
  // The leftover holds a file, so the store could not be renamed onto it; the reset has to delete
  // it first.
  write_file(leftover / "old", "x");
  write_file(paths_.session_marker, "open");
  write_file(paths_.repair_marker, "1");
  workspace_seams(app_.states()).workspace_extension_names = [](commands::AppHandle&, const std::string&) {
    return std::vector<std::string>{"Grammar 1.0 [store_1]"};
  };

  const auto check = profile_health_check(app_, "ws-1");
  EXPECT_EQ(check.reason, "damage-flagged");
  EXPECT_EQ(check.stores_moved, 2);
  // This is also the name the moved store took, so its absence proves both deletions.
  EXPECT_FALSE(fs::exists(leftover)) << "moved stores are deleted";
  EXPECT_FALSE(fs::exists(paths_.page_store(kPageStores[0])));
  EXPECT_FALSE(fs::exists(paths_.repair_marker));
  EXPECT_EQ(read_file(paths_.session_marker), "open");
  EXPECT_EQ(log.count("sentinel ws=ws-1: damage-flagged - reset 2 stores before first webview"), 1);
  const auto events = app_.events(kAutorepairedEvent);
  ASSERT_EQ(events.size(), 1u);
  // The whole object is compared, so a missing or an additional field fails the test too.
  EXPECT_EQ(events[0], (Json{{"workspaceId", "ws-1"}, {"name", "Acme"}, {"why", "damage-flagged"},
                             {"extNames", {"Grammar 1.0 [store_1]"}}}));

  // Later views of the same run do nothing, even with a fresh repair marker.
  write_file(paths_.repair_marker, "1");
  // The profile is armed by now, so the check returns before reading any marker. The new repair
  // marker stays on disk for a later check.
  EXPECT_FALSE(profile_health_check(app_, "ws-1").checked);
  EXPECT_TRUE(fs::exists(paths_.repair_marker));
  EXPECT_EQ(app_.events(kAutorepairedEvent).size(), 1u);
}

TEST_F(HealthCheckTest, NoMarkerArmsQuietlyAndAPoisonedListChecksNothing) {
  LogCapture log;
  fs::create_directories(paths_.profile_dir);
  EXPECT_TRUE(profile_health_check(app_, "ws-1").checked);
  EXPECT_EQ(log.count("sentinel ws="), 0);
  EXPECT_TRUE(app_.events(kAutorepairedEvent).empty());
  EXPECT_EQ(read_file(paths_.session_marker), "open");
  {
    // The lock lives only in this block. It must be released before the calls below, which need
    // the same list.
    auto l = armed_profiles(app_.states()).entries.lock().value();
    EXPECT_EQ(l->size(), 1u);
    l.poison();
  }
  // Without a usable list the profile must not be armed: the disarming goes by the list, would
  // miss the marker, and the next run would take a clean exit for a crash.
  EXPECT_FALSE(profile_health_check(app_, "ws-2").checked);
  EXPECT_FALSE(fs::exists(profile_paths(dir_.path, "ws-2")->session_marker));
  // Disarming has to cope with the poisoned list as well: it reports 0 and logs nothing, rather
  // than failing during exit.
  EXPECT_EQ(disarm_profile_sentinels(armed_profiles(app_.states())), 0u);
  EXPECT_EQ(log.count("disarmed"), 0);
}

// Closing a parent's window also ends the use of its sub-workspaces, except those that still have
// a window of their own. "other" has no parent and shows that unrelated profiles are left alone.
TEST_F(HealthCheckTest, ClosingAWindowReleasesTheWorkspaceAndItsWindowlessSubs) {
  auto& state = app_.states().get<store::DbState>();
  exec(state,
       "INSERT INTO workspaces (id, name, parent_id) VALUES ('sub-open', 'S1', 'ws-1'), ('sub-shut', 'S2', 'ws-1');"
       "INSERT INTO workspaces (id, name) VALUES ('other', 'O')");
  for (const auto& id : {"ws-1", "sub-open", "sub-shut", "other"}) {
    fs::create_directories(profile_paths(dir_.path, id)->profile_dir);
    profile_health_check(app_, id);
  }
  // Only this sub-workspace gets a window, which is what keeps it armed below.
  ASSERT_TRUE(app_.shell_.create_window({.label = workspace_window_label("sub-open")}));
  std::vector<std::string> cookies_forgotten;
  workspace_seams(app_.states()).forget_session_cookies = [&](commands::AppHandle&, const std::string& id) {
    cookies_forgotten.push_back(id);
  };

  release_workspace_sentinels(app_, "ws-1");
  for (const auto& [id, armed] : {std::pair{"ws-1", false}, {"sub-shut", false}, {"sub-open", true}, {"other", true}}) {
    EXPECT_EQ(fs::exists(profile_paths(dir_.path, id)->session_marker), armed) << id;
  }
  // The order is part of the check: the closed workspace first, then its sub-workspace.
  EXPECT_EQ(cookies_forgotten, (std::vector<std::string>{"ws-1", "sub-shut"}));
  // Released profiles are checked (and armed) again by their next view in the same run.
  EXPECT_TRUE(profile_health_check(app_, "ws-1").checked);
  // The three are "ws-1", armed again just above, and "sub-open" and "other", which were never
  // released.
  EXPECT_EQ(disarm_profile_sentinels(armed_profiles(app_.states())), 3u);
  EXPECT_FALSE(fs::exists(paths_.session_marker));
}

// The start right after an unclean end repairs every flagged profile of the account before
// any view, so the repair is told then, not whenever the workspace is next opened.
TEST_F(HealthCheckTest, TheStartAfterAnUncleanEndRepairsFlaggedProfilesBeforeAnyView) {
  LogCapture log;
  exec(app_.states().get<store::DbState>(),
       "INSERT INTO workspaces (id, name) VALUES ('ws-2', 'Beta'), ('ws-3', 'Clean'), ('ws-4', 'Bare')");
  fill_profile(paths_);
  write_file(paths_.session_marker, "open");
  const auto beta = profile_paths(dir_.path, "ws-2").value();
  fill_profile(beta);
  ASSERT_TRUE(store::write_repair_sentinel(dir_.path, "ws-2"));
  // "ws-3" has page stores but no marker. It must neither be reported nor lose its stores.
  fill_profile(profile_paths(dir_.path, "ws-3").value());
  const auto bare = profile_paths(dir_.path, "ws-4").value();
  write_file(bare.session_marker, "open");  // used, but the engine had kept nothing yet

  const auto repairs = repair_profiles_left_unclean(app_);
  ASSERT_EQ(repairs.size(), 3u);
  // The stores are listed by name in the order of kPageStores.
  const std::vector<std::string_view> all = {"WebKitCache", "CacheStorage", "serviceworkers"};
  EXPECT_EQ(repairs[0].workspace_id, "ws-1");
  EXPECT_EQ(repairs[0].name, "Acme");
  EXPECT_EQ(repairs[0].reason, "unclean-shutdown");
  EXPECT_EQ(repairs[0].stores, all);
  EXPECT_EQ(repairs[1].reason, "damage-flagged");
  EXPECT_EQ(repairs[2].workspace_id, "ws-4");
  // An unclean profile without stores is still reported, with an empty list, for which
  // repair_notice gives no text.
  EXPECT_TRUE(repairs[2].stores.empty());
  EXPECT_EQ(log.count("sentinel ws=ws-1: unclean-shutdown - reset 3 stores before first webview"), 1);
  EXPECT_EQ(log.count("sentinel ws=ws-4: unclean-shutdown - reset 0 stores before first webview"), 1);
  for (const auto& p : {paths_, beta}) {
    for (const auto& store : kPageStores) EXPECT_FALSE(fs::exists(p.page_store(store))) << store.name;
    EXPECT_FALSE(fs::exists(p.page_store(kPageStores[0]).parent_path() / "_stale_boot_WebKitCache"));
    expect_user_data_kept(p);
    // Here the session marker is removed and not rewritten, unlike after profile_health_check: no
    // view exists yet, so the profile is not in use.
    EXPECT_FALSE(fs::exists(p.session_marker));
    EXPECT_FALSE(fs::exists(p.repair_marker));
  }
  EXPECT_TRUE(fs::exists(profile_paths(dir_.path, "ws-3")->page_store(kPageStores[0])));
  // Had the repair armed these profiles, the first view would skip its check.
  EXPECT_TRUE(armed_profiles(app_.states()).entries.lock().value()->empty());

  // The first view then finds the profile clean: it arms it and tells nothing more.
  const auto check = profile_health_check(app_, "ws-1");
  EXPECT_TRUE(check.checked);
  EXPECT_FALSE(check.reason);
  // The repairs were handed back to the caller, so announcing them by event as well would tell the
  // user twice.
  EXPECT_TRUE(app_.events(kAutorepairedEvent).empty());
  // "ws-1" has its session marker again, written by the view above. A profile armed in this run
  // must not be mistaken for one left over from the last.
  EXPECT_TRUE(repair_profiles_left_unclean(app_).empty());
}

TEST(RepairNotice, SaysWhatWasClearedAndWhatWasNot) {
  const std::string kept = " Sites fill them again as you visit. Saved passwords, bookmarks, cookies and sign-ins, "
                           "and your own data were not touched.";
  // An empty `told` means that no notice is expected at all, as when no store was cleared.
  struct Case {
    StartRepair repair;
    std::optional<std::pair<std::string, std::string>> told;
  };
  // The cases vary the name, the reason and the number of stores: two are joined by "and", three
  // by a comma and "and". With an empty name the title does without it.
  const Case cases[] = {
      {{"ws-1", "Acme Client", "unclean-shutdown", {"WebKitCache", "serviceworkers"}},
       std::pair{"Repaired Acme Client's browser storage",
                 "Zorvane was not closed properly last time while Acme Client was open, so it cleared the page cache "
                 "(saved copies that make pages load faster) and the sites' background helpers (service workers)." +
                     kept}},
      {{"ws-2", "", "damage-flagged", {"WebKitCache", "CacheStorage", "serviceworkers"}},
       std::pair{"Repaired browser storage",
                 "Pages in a workspace stopped working last time, so Zorvane cleared the page cache (saved copies "
                 "that make pages load faster), what sites stored to work offline and the sites' background helpers "
                 "(service workers)." +
                     kept}},
      {{"ws-3", "Bare", "unclean-shutdown", {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto told = repair_notice(c.repair);
    // Stops the test on a mismatch, so neither optional is read below while empty.
    ASSERT_EQ(told.has_value(), c.told.has_value()) << c.repair.workspace_id;
    if (!told) continue;
    EXPECT_EQ(told->title, c.told->first);
    EXPECT_EQ(told->body, c.told->second);
  }
}

}  // namespace
}  // namespace zv::workspaces
