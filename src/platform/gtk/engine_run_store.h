// The folder where the engine keeps what must not outlast a run: its icon database, which
// files every page address that showed an icon, and its HTTP cache, which keeps each page
// with its whole address (a page can put a password the user sent into its address). It
// lives in memory when the desktop offers a private place there, one folder per data folder
// with a folder per web profile; emptied when opened (before any engine context uses it)
// and removed when the shell goes, once the engine's network process has ended.
#pragma once
#include <filesystem>
#include <string>

#include "core/error.h"

namespace zv::platform::gtk_detail {

struct RunStorePlaces {
  // The user's runtime folder ($XDG_RUNTIME_DIR); used only when it is a folder of this
  // user closed to everyone else. Empty: none.
  std::string runtime_dir;
  // Memory shared by every user: a folder of ours is made there, and one of that name that
  // is not ours and closed to others is refused.
  std::string shared_memory = "/dev/shm";
};
RunStorePlaces run_store_places();

// The folder's name for a data folder: the same in every run, another for another folder.
std::string run_store_name(const std::filesystem::path& data_dir);

// The run folder of `data_dir`, made (mode 0700) and emptied: in the runtime folder, else
// in shared memory, else (only when neither will do) in the data folder itself.
Result<std::filesystem::path> open_run_store(const std::filesystem::path& data_dir, const RunStorePlaces& places);

// The folder of one web profile (by its data folder) inside a run folder.
std::filesystem::path run_store_profile(const std::filesystem::path& run_store, const std::string& profile_data_dir);

}  // namespace zv::platform::gtk_detail
