#include "platform/gtk/engine_run_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace zv::platform::gtk_detail {
namespace fs = std::filesystem;

namespace {

// Stable from build to build (std::hash is not promised to be), so a run that ended without
// tidying leaves its folder to the next run of the same data folder.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

bool closed_folder_of_user(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// `parent/name` as a folder of ours closed to others: made so, or found so. A parent that
// must be private is, itself, a folder of ours closed to others.
bool own_folder_in(const fs::path& parent, bool private_parent, const std::string& name, fs::path& out) {
  if (parent.empty() || !parent.is_absolute()) return false;
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (private_parent && !closed_folder_of_user(parent)) return false;
  const fs::path dir = parent / name;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  if (!closed_folder_of_user(dir)) return false;
  out = dir;
  return true;
}

Result<void> empty_folder(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code gone;
    fs::remove_all(it->path(), gone);  // never follows a link
    if (gone) return fail("cannot empty {}: {}", dir.string(), gone.message());
  }
  if (ec) return fail("cannot read {}: {}", dir.string(), ec.message());
  return {};
}

}  // namespace

RunStorePlaces run_store_places() {
  RunStorePlaces places;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) places.runtime_dir = runtime;
  return places;
}

std::string run_store_name(const fs::path& data_dir) {
  auto path = fs::absolute(data_dir).lexically_normal();
  if (path.filename().empty()) path = path.parent_path();  // "a/" is "a"
  return fmt::format("zorvane-{}-{:016x}", ::geteuid(), fnv1a(path.string()));
}

Result<fs::path> open_run_store(const fs::path& data_dir, const RunStorePlaces& places) {
  if (data_dir.empty()) return fail("the engine's run folder needs a data folder");
  const std::string name = run_store_name(data_dir);
  fs::path dir;
  if (!own_folder_in(places.runtime_dir, true, name, dir) && !own_folder_in(places.shared_memory, false, name, dir)) {
    // The data folder is the user's alone; its files outlast a crash, so this is the last resort.
    std::error_code ec;
    dir = fs::absolute(data_dir) / "engine-run";
    fs::create_directories(dir, ec);
    if (::chmod(dir.c_str(), 0700) != 0 || !closed_folder_of_user(dir))
      return fail("no private folder for the engine's run store: {}", dir.string());
  }
  ZV_CHECK(empty_folder(dir));
  return dir;
}

fs::path run_store_profile(const fs::path& run_store, const std::string& profile_data_dir) {
  return run_store / fmt::format("{:016x}", fnv1a(profile_data_dir));
}

}  // namespace zv::platform::gtk_detail
