/*
 * Copies a folder tree by recursion after checking that source and destination do not overlap in a
 * way that would feed the copy to itself. All decisions about links rest on canonical paths,
 * compared with the canonical source root and with the folders currently being copied.
 */
#include "workspaces/copy_dir.h"

#include <algorithm>
#include <vector>

#include "core/log.h"

namespace zv::workspaces {
namespace {

namespace fs = std::filesystem;

auto fs_error(const fs::path& p, const std::error_code& ec) {
  return fail("{}: {}", p.string(), ec.message());
}

// Both paths canonical: whether `p` is `root` or lies below it.
bool within(const fs::path& p, const fs::path& root) {
  // Compares whole path components, not characters: "/a/src2" is not within "/a/src", while
  // "/a/src" is within itself.
  return std::mismatch(root.begin(), root.end(), p.begin(), p.end()).first == root.end();
}

// `open_folders` is the chain of canonical folders from the root down to `dir`, not a list of
// everything visited. Two links to one folder therefore both get a copy, and only a link back to a
// folder in the chain is skipped.
Result<void> copy_tree(const fs::path& root, const fs::path& dir, const fs::path& to,
                       std::vector<fs::path>& open_folders) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fs_error(to, ec);
  fs::directory_iterator it(dir, ec);
  if (ec) return fs_error(dir, ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fs_error(dir, ec);
    const fs::path entry = it->path();
    const fs::path target = to / entry.filename();
    auto status = it->symlink_status(ec);
    if (ec) return fs_error(entry, ec);
    fs::path source = entry;
    if (fs::is_symlink(status)) {
      std::error_code resolve_ec;
      source = fs::canonical(entry, resolve_ec);
      if (resolve_ec || !within(source, root)) {
        logf("copy_dir_all: skipped {} - link leads nowhere or out of {}", entry.string(), root.string());
        continue;
      }
      // From here on the link is treated as what it points to, so the branches below see a folder
      // or a file.
      status = fs::status(source, ec);
      if (ec) return fs_error(source, ec);
    }
    if (fs::is_directory(status)) {
      const fs::path real = fs::canonical(source, ec);
      if (ec) return fs_error(source, ec);
      if (std::find(open_folders.begin(), open_folders.end(), real) != open_folders.end()) {
        logf("copy_dir_all: skipped {} - link loops back into its own folder", entry.string());
        continue;
      }
      open_folders.push_back(real);
      // Reads from the resolved folder but writes under the entry's own name, so a linked folder
      // arrives as a real one.
      auto copied = copy_tree(root, real, target, open_folders);
      open_folders.pop_back();
      if (!copied) return copied;
    } else if (fs::is_regular_file(status)) {
      // Never write through a link planted at the destination.
      if (fs::is_symlink(fs::symlink_status(target, ec))) return fail("{}: is a link", target.string());
      fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
      if (ec) return fs_error(target, ec);
    }
    // Sockets, pipes and devices are no part of an extension; reading a pipe would block.
  }
  return {};
}

}  // namespace

Result<void> copy_dir_all(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const fs::path root = fs::canonical(from, ec);
  if (ec) return fs_error(from, ec);
  if (!fs::is_directory(root, ec)) return fail("{}: not a folder", from.string());
  const fs::path absolute_to = fs::absolute(to, ec);
  if (ec) return fs_error(to, ec);
  // The destination may not exist yet, so only its existing part can be resolved. It is made
  // absolute first, because an unresolved relative path could not be compared with the root.
  const fs::path dest = fs::weakly_canonical(absolute_to, ec);
  if (ec) return fs_error(to, ec);
  if (within(dest, root)) return fail("{}: lies inside {}", to.string(), from.string());
  // The root opens the chain, so a link straight back to it is caught as a loop.
  std::vector<fs::path> open_folders{root};
  return copy_tree(root, root, to, open_folders);
}

}  // namespace zv::workspaces
