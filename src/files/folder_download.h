// A stored folder copied into a new local folder tree. The whole tree is listed first
// (folders of depth 0 to 32; depth 33 made but not listed), then each file is fetched. The
// root takes the first free name of "name", "name (2)" … "name (99)"; every folder and
// file below it is made through directory handles that refuse links, so nothing lands
// outside the new root, and names that collide once made safe get " (2)", " (3)" ….
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"
#include "core/json.h"

namespace zv::files {

struct FolderDownloadResult {
  std::string path;
  std::uint64_t files = 0;
  std::vector<std::string> failed;
};
Json to_json(const FolderDownloadResult& r);

Result<FolderDownloadResult> folder_download(commands::AppHandle* app, const std::string& token,
                                             const std::string& workspace_id, const std::string& folder_id,
                                             const std::string& folder_name, const std::filesystem::path& dir,
                                             const std::string& progress_id);

}  // namespace zv::files
