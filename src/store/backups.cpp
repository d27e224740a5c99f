/*
 * Copies the database files from the data folder into a folder named after the given time, then
 * deletes the folders that sort first beyond the limit. Pruning runs last, so the new snapshot
 * counts towards the limit, and a failed copy returns before any old folder is removed. The file
 * system calls report through error codes, so a failed copy or listing ends the run with one log
 * line.
 */
#include "store/backups.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/chrono.h>

#include "core/log.h"

namespace zv::store {
namespace fs = std::filesystem;

namespace {

constexpr const char* kSources[] = {"zorvane.db", "timer-journal.db"};
constexpr const char* kSideSuffixes[] = {"", "-wal", "-shm"};

// An error during the check reads as absent, because the result is then false.
bool exists_quietly(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

void skipped(const std::string& reason) { logf("backup: skipped — {}", reason); }

}  // namespace

void take_backup_snapshot(const fs::path& data_dir, std::chrono::system_clock::time_point now) {
  if (std::none_of(std::begin(kSources), std::end(kSources),
                   [&](const char* name) { return exists_quietly(data_dir / name); })) {
    return;
  }

  const fs::path backups = data_dir / "backups";
  std::error_code ec;
  fs::create_directories(backups, ec);
  if (ec) return skipped(ec.message());

  const fs::path snapshot =
      backups / fmt::format("{:%Y%m%d-%H%M%S}", fmt::localtime(std::chrono::system_clock::to_time_t(now)));
  fs::create_directories(snapshot, ec);  // a second start in the same second reuses it
  if (ec) return skipped(ec.message());

  for (const char* source : kSources) {
    for (const char* suffix : kSideSuffixes) {
      const std::string name = std::string(source) + suffix;
      const fs::path from = data_dir / name;
      if (!exists_quietly(from)) continue;
      fs::copy_file(from, snapshot / name, fs::copy_options::overwrite_existing, ec);
      if (ec) return skipped(ec.message());
    }
  }

  std::vector<fs::path> folders;
  for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) folders.push_back(it->path());
  }
  if (ec) return skipped(ec.message());
  std::sort(folders.begin(), folders.end());
  // The sum avoids subtracting the limit from an unsigned size, which would wrap below ten
  // folders. With 13 folders, i takes 0, 1 and 2 and the last ten stay.
  for (std::size_t i = 0; i + kBackupsKept < folders.size(); ++i) {
    std::error_code ignored;  // a folder that cannot be removed still counts as gone
    fs::remove_all(folders[i], ignored);
  }

  logf("backup: snapshot -> {}", snapshot.string());
}

}  // namespace zv::store
