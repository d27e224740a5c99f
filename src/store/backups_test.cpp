/*
 * Runs the snapshot against temporary data folders with one fixed instant, so the folder name is
 * known in advance. Each test writes its input files, calls the snapshot and then checks what is
 * on disk, in three cases together with the captured log lines.
 */
#include "store/backups.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "core/test_support.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/chrono.h>

#include "core/log.h"

namespace zv::store {
namespace {

using zv::testing::LogCapture;
using zv::testing::TempDir;
using zv::testing::read_file;
using zv::testing::write_file;
namespace fs = std::filesystem;
using std::chrono::system_clock;

// Names without their paths, sorted by the set, so a whole folder can be compared with an expected
// list in one step.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// 2031-02-03 04:05:06 local time.
system_clock::time_point fixed_instant() {
  // std::tm counts years from 1900 and months from 0, so 131 is 2031 and 1 is February.
  std::tm tm{};
  tm.tm_year = 131;
  tm.tm_mon = 1;
  tm.tm_mday = 3;
  tm.tm_hour = 4;
  tm.tm_min = 5;
  tm.tm_sec = 6;
  // A negative value lets mktime work out whether daylight saving applies, so the local hour stays
  // 4 in whichever zone the test runs.
  tm.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&tm));
}

TEST(BackupSnapshotTest, NothingToCopyMeansNoFolderAndNoLine) {
  TempDir dir;
  write_file(dir.path / "zorvane-acc-1.db", "account databases are not part of a snapshot");
  LogCapture log;
  take_backup_snapshot(dir.path, fixed_instant());
  EXPECT_FALSE(fs::exists(dir.path / "backups"));
  EXPECT_TRUE(log.lines().empty());
}

TEST(BackupSnapshotTest, CopiesTheTwoDatabasesWithTheirSideFiles) {
  struct Case {
    const char* name;
    std::set<std::string> present;
  };
  const Case cases[] = {
      {"everything", {"zorvane.db", "zorvane.db-wal", "zorvane.db-shm", "timer-journal.db",
                      "timer-journal.db-wal", "timer-journal.db-shm"}},
      {"only the time journal", {"timer-journal.db", "timer-journal.db-wal"}},
      {"only a side file's database", {"zorvane.db", "zorvane.db-shm"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& name : c.present) write_file(dir.path / name, "content of " + name);
    write_file(dir.path / "zorvane-acc-1.db", "not copied");
    // Created anew for each case, so the check below sees the one line of this run.
    LogCapture log;
    take_backup_snapshot(dir.path, fixed_instant());

    const fs::path snapshot = dir.path / "backups" / "20310203-040506";
    ASSERT_TRUE(fs::is_directory(snapshot)) << c.name;
    EXPECT_EQ(entries(snapshot), c.present) << c.name;
    for (const auto& name : c.present) EXPECT_EQ(read_file(snapshot / name), "content of " + name);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"backup: snapshot -> " + snapshot.string()}) << c.name;
  }
}

// The folder name has a resolution of one second, so the same instant gives the same folder, and
// the second copy has to overwrite the first.
TEST(BackupSnapshotTest, TwoStartsInOneSecondShareTheFolder) {
  TempDir dir;
  write_file(dir.path / "zorvane.db", "first");
  take_backup_snapshot(dir.path, fixed_instant());
  write_file(dir.path / "zorvane.db", "second");
  take_backup_snapshot(dir.path, fixed_instant());
  EXPECT_EQ(entries(dir.path / "backups"), std::set<std::string>{"20310203-040506"});
  EXPECT_EQ(read_file(dir.path / "backups" / "20310203-040506" / "zorvane.db"), "second");
}

// Twelve folders and a new snapshot: the three that sort first go, whatever their names;
// loose files are neither counted nor removed.
TEST(BackupSnapshotTest, KeepsTheTenFoldersThatSortLast) {
  TempDir dir;
  write_file(dir.path / "zorvane.db", "db");
  const fs::path backups = dir.path / "backups";
  std::set<std::string> old = {"0-sorts-first", "zzz-sorts-last"};
  // Gives 20250101-120000 to 20250110-120000, which sort between the two odd names.
  for (int day = 1; day <= 10; ++day) old.insert(fmt::format("202501{:02}-120000", day));
  for (const auto& name : old) {
    fs::create_directories(backups / name);
    write_file(backups / name / "zorvane.db", "old");
  }
  write_file(backups / "notes.txt", "a loose file");

  take_backup_snapshot(dir.path, fixed_instant());

  std::set<std::string> want = old;
  for (const char* gone : {"0-sorts-first", "20250101-120000", "20250102-120000"}) want.erase(gone);
  want.insert("20310203-040506");
  want.insert("notes.txt");
  // Twelve old folders less three, plus the new snapshot and the loose file, make 11 entries.
  EXPECT_EQ(want.size(), 11u);
  EXPECT_EQ(entries(backups), want);
}

TEST(BackupSnapshotTest, AFailureIsOneLineAndStartUpGoesOn) {
  TempDir dir;
  write_file(dir.path / "timer-journal.db", "db");
  // A regular file at this path makes creating the backup folder fail, before any copying starts.
  write_file(dir.path / "backups", "a file where the folder should be");
  LogCapture log;
  take_backup_snapshot(dir.path, fixed_instant());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // A prefix check, since the reason after it is the system's own error text.
  EXPECT_EQ(lines[0].rfind("backup: skipped — ", 0), 0u) << lines[0];
  EXPECT_EQ(read_file(dir.path / "backups"), "a file where the folder should be");
}

}  // namespace
}  // namespace zv::store
