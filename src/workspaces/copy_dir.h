// Recursive folder copy for extension folders that move between workspace profiles.
#pragma once
#include <filesystem>

#include "core/error.h"

namespace zv::workspaces {

// Copies the folder `from` with everything in it to `to` (created with its parents);
// existing files of the same name are replaced. Stops at the first failure and returns
// the file system's text; what was copied stays.
//
// Only folders and regular files are copied. A symbolic link is followed only when it
// resolves inside `from` (a link to a file copies that file's content, a link to a folder
// copies that folder unless it is one of the folders being copied, which would loop);
// links that leave the tree, dangling links, sockets, pipes and devices are skipped. A
// destination inside the source is refused.
Result<void> copy_dir_all(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zv::workspaces
