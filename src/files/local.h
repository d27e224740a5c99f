// The file store's local side: walking folders picked or dropped for upload, the paths the
// user chose in this run (the only ones file commands read or write), this installation's
// lock-holder id, and the private folder of opened copies.
#pragma once
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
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
  std::string real_path;   // the path's own bytes (kept, never sent)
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

// The paths handed out in this run (pickers, walks, drops), by the text the front end got,
// each with the path's own bytes: a name that is not UTF-8 comes back to the same file.
struct ChosenPaths {
  std::mutex mutex;
  std::map<std::string, std::filesystem::path> files;    // may be read for upload
  std::map<std::string, std::filesystem::path> folders;  // may be written into, and walked (drops)
};
// Both return the text handed out.
std::string remember_file(ChosenPaths& c, const std::filesystem::path& real);
std::string remember_folder(ChosenPaths& c, const std::filesystem::path& real);
void remember_walk(ChosenPaths& c, const PickedFolder& folder);
std::optional<std::filesystem::path> file_chosen(ChosenPaths& c, const std::string& text);
std::optional<std::filesystem::path> folder_chosen(ChosenPaths& c, const std::string& text);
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
