// The file store's local side: walking folders picked or dropped for upload, the paths the
// user chose in this run (the only ones file commands read or write), this installation's
// lock-holder id, and the private folder of opened copies.
#pragma once
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace zv::files {

struct FolderEntry {
  std::string rel;
  std::string parent;
  std::string name;
  bool is_dir = false;
  std::string local_path;  // files only
};
Json to_json(const FolderEntry& e);

struct PickedFolder {
  std::string name;
  std::vector<FolderEntry> entries;
};
Json to_json(const PickedFolder& f);

// Text of a file-system name or path: ill-formed UTF-8 becomes U+FFFD.
std::string lossy_text(std::string_view bytes);

// Appends every entry below `dir` in pre-order, names sorted by their bytes. Links to
// folders are followed, but a folder already walked (same device and inode) is listed and
// not entered again, so a link loop ends. The first folder that cannot be listed ends the
// walk with the system's text.
Result<void> walk_folder(const std::filesystem::path& dir, const std::string& prefix, std::vector<FolderEntry>& out);
// The folder's last name component ("Folder" for "/") and its walk.
Result<PickedFolder> pick_folder_record(const std::filesystem::path& dir);

// The paths handed out in this run (pickers, walks, drops), by their text.
struct ChosenPaths {
  std::mutex mutex;
  std::set<std::string> files;    // may be read for upload
  std::set<std::string> folders;  // may be written into (downloads), and walked (drops)
};
void remember_file(ChosenPaths& c, const std::string& path);
void remember_folder(ChosenPaths& c, const std::string& path);
void remember_walk(ChosenPaths& c, const PickedFolder& folder);
bool file_chosen(ChosenPaths& c, const std::string& path);
bool folder_chosen(ChosenPaths& c, const std::string& path);
inline constexpr std::string_view kChooseFileFirst = "Choose the file in Zorvane first.";
inline constexpr std::string_view kChooseFolderFirst = "Choose the folder in Zorvane first.";

// The lock-holder id kept in "cfm-holder" in the data folder: read (trimmed) or made once,
// under a lock, so two first callers agree.
inline constexpr std::string_view kHolderFile = "cfm-holder";
Result<std::string> lock_holder_id(const std::filesystem::path& data_dir);

// "cfm-open" in the local cache: "$ZORVANE_DATA_DIR/cache" when that is set, else
// "$XDG_CACHE_HOME/zorvane" ("~/.cache/zorvane"). Made 0700.
Result<std::filesystem::path> open_copies_dir();

}  // namespace zv::files
