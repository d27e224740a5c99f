/*
 * Opens run stores in throwaway directory trees and checks which folder was chosen, its mode and
 * its contents. Both candidate places are passed in explicitly, so the choice depends neither on
 * the environment nor on the real /dev/shm. The first test runs a table of arrangements through
 * one body; the second opens the same store twice to see what survives.
 */
#include "platform/gtk/engine_run_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "core/test_support.h"

namespace zv::platform::gtk_detail {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link reports its own mode and not its target's. A failed call gives 0, which
// can't pass for the expected 0700, and the 07777 mask lets set-id and sticky bits show too.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A runtime folder, a shared memory (open to all, as /dev/shm is) and a data folder, each
// case setting them up in its own way; the folder chosen is where it says.
TEST(EngineRunStoreTest, TheRunFolderIsAPrivateFolderInTheRuntimeFolderElseSharedMemoryElseTheDataFolder) {
  enum class Where { Runtime, SharedMemory, DataFolder };
  struct Case {
    const char* what;
    // Runs after the default folders are made and before the store is opened. It gets the store's
    // name so that a case can plant something at the exact path open_run_store will try.
    std::function<void(const fs::path& runtime, const fs::path& shm, const std::string& name)> arrange;
    // When false an empty string is passed although the runtime folder exists and is private, so
    // the setting alone rules it out.
    bool runtime_set;
    Where where;
  };
  const std::vector<Case> cases = {
      {"a private runtime folder", [](auto&, auto&, auto&) {}, true, Where::Runtime},
      {"no runtime folder", [](auto&, auto&, auto&) {}, false, Where::SharedMemory},
      {"a runtime folder others may read", [](auto& rt, auto&, auto&) { fs::permissions(rt, fs::perms(0755)); }, true,
       Where::SharedMemory},
      {"a runtime folder of another user",
       [](auto& rt, auto&, auto&) { ASSERT_EQ(::chown(rt.c_str(), ::geteuid() + 4242, -1), 0); }, true,
       Where::SharedMemory},
      {"a runtime folder that is a link to a private one",
       [](auto& rt, auto&, auto&) {
         // The real folder keeps its 0700 mode, so the link is the one thing wrong: stat on the
         // parent follows it, but the lstat in closed_folder_of_user sees no directory.
         fs::rename(rt, rt.string() + "-real");
         fs::create_directory_symlink(rt.string() + "-real", rt);
       },
       true, Where::SharedMemory},
      {"a runtime folder that is not there", [](auto& rt, auto&, auto&) { fs::remove(rt); }, true,
       Where::SharedMemory},
      {"our folder in shared memory, left by an earlier run",
       [](auto&, auto& shm, auto& name) { fs::create_directory(shm / name); fs::permissions(shm / name, fs::perms(0700)); },
       false, Where::SharedMemory},
      {"a folder of that name in shared memory that others may enter",
       [](auto&, auto& shm, auto& name) { fs::create_directory(shm / name); fs::permissions(shm / name, fs::perms(0711)); },
       false, Where::DataFolder},
      {"a folder of that name in shared memory of another user",
       [](auto&, auto& shm, auto& name) {
         fs::create_directory(shm / name);
         // With the mode right, only the owner can cause the refusal.
         fs::permissions(shm / name, fs::perms(0700));
         // Giving a folder away takes root or CAP_CHOWN; -1 leaves the group as it is.
         ASSERT_EQ(::chown((shm / name).c_str(), ::geteuid() + 4242, -1), 0);
       },
       false, Where::DataFolder},
      {"a link of that name in shared memory",
       [](auto&, auto& shm, auto& name) { fs::create_directory_symlink("/tmp", shm / name); }, false,
       Where::DataFolder},
      {"a file of that name in shared memory", [](auto&, auto& shm, auto& name) { std::ofstream(shm / name) << "x"; },
       false, Where::DataFolder},
      {"no shared memory", [](auto&, auto& shm, auto&) { fs::remove(shm); }, false, Where::DataFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zv::testing::TempDir root;
    const fs::path runtime = root.path / "runtime", shm = root.path / "shm", data = root.path / "data";
    fs::create_directories(runtime);
    // Set explicitly because creation obeys the umask: a usual 0755 gives 0755 & 077 = 055, not
    // zero, and the folder would be refused.
    fs::permissions(runtime, fs::perms(0700));
    fs::create_directories(shm);
    fs::permissions(shm, fs::perms(01777));
    fs::create_directories(data);
    const std::string name = run_store_name(data);
    c.arrange(runtime, shm, name);
    auto dir = open_run_store(data, {c.runtime_set ? runtime.string() : std::string(), shm.string()});
    // A refused place passes the choice on to the next, so every case must still end with a
    // folder.
    ASSERT_TRUE(dir) << dir.error().message;
    const fs::path expected = c.where == Where::Runtime        ? runtime / name
                              : c.where == Where::SharedMemory ? shm / name
                                                               : data / "engine-run";
    EXPECT_EQ(*dir, expected);
    EXPECT_EQ(mode_of(*dir), 0700u);
    // symlink_status doesn't follow links, so a link to a directory would fail here.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(*dir)));
  }
}

TEST(EngineRunStoreTest, TheFolderIsEmptiedWhenOpenedAndNamedForItsDataFolder) {
  zv::testing::TempDir root;
  const fs::path shm = root.path / "shm", a = root.path / "a", b = root.path / "b";
  for (const auto& d : {shm, a, b}) fs::create_directories(d);
  fs::permissions(shm, fs::perms(01777));
  // Normalizing keeps the trailing slash as an empty file name, which run_store_name strips before
  // hashing.
  EXPECT_EQ(run_store_name(a), run_store_name(a.string() + "/"));
  EXPECT_NE(run_store_name(a), run_store_name(b));
  auto first = open_run_store(a, {"", shm.string()}).value();
  const auto profile = run_store_profile(first, (a / "workspaces/w1/webkit/data").string());
  EXPECT_EQ(profile.parent_path(), first);
  EXPECT_NE(profile, run_store_profile(first, (a / "workspaces/w2/webkit/data").string()));
  fs::create_directories(profile);
  // Lies a level below the store, so emptying has to be recursive.
  std::ofstream(profile / "WebpageIcons.db") << "https://x.test/landing/pw";
  // A link left inside goes as a link: what it points at stays.
  std::ofstream(root.path / "outside") << "keep";
  fs::create_symlink(root.path / "outside", first / "link");
  // mkdir now reports EEXIST; the folder is accepted by its owner and mode, then emptied.
  auto again = open_run_store(a, {"", shm.string()}).value();
  EXPECT_EQ(again, first);
  EXPECT_TRUE(fs::is_empty(again));
  EXPECT_TRUE(fs::exists(root.path / "outside"));
  EXPECT_NE(open_run_store(b, {"", shm.string()}).value(), first);
  // An empty data folder is refused before any place is tried.
  EXPECT_FALSE(open_run_store({}, {"", shm.string()}));
}

}  // namespace
}  // namespace zv::platform::gtk_detail
