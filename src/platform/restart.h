// Replacing the running program with another executable in the same process, as a restart
// after an update does. The caller has already stopped its work (main loop, workers,
// databases); this only hands over.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace zv::platform {

// Marks every descriptor above 2 close-on-exec, so the new program inherits only standard
// input, output and error, then execv()s `exe` with `argv` (argv[0] first) and the current
// environment; no shell is involved. Returns only when that fails: "can't start {exe}:
// {reason}".
Result<void> exec_in_place(const std::filesystem::path& exe, const std::vector<std::string>& argv);

}  // namespace zv::platform
