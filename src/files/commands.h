// The file store's commands: browsing, changes, transfers, opening, pickers and the holder.
#pragma once
#include "commands/app_handle.h"
#include "commands/dispatcher.h"

namespace zv::files {

// Registers the commands and their shared state (`UploadCancels`, `ChosenPaths`).
void register_files_module(commands::Dispatcher& d, commands::StateRegistry& states);

// Paths dropped on one of the program's own views: they may be walked and uploaded.
void remember_dropped_paths(commands::AppHandle& app, const std::vector<std::string>& paths);

inline constexpr std::string_view kRefusedTail =
    " looks like an executable or script - for safety it can't be opened in place. Use Download to save it, then "
    "run it yourself if you trust it.";

}  // namespace zv::files
