// Whether a file would run as a program if handed to the desktop to open. Opening stored or
// downloaded files "in place" must never launch them: the caller shows the file in its
// folder, or asks the user to save and run it themselves.
#pragma once
#include <filesystem>
#include <string_view>

namespace zv::platform {

// By name only: the text after the last "." (the whole name without one), ASCII-lower-cased,
// is one of the Windows program and script keys or one of the Linux launcher, package and
// interpreter keys. Cannot fail.
bool looks_executable(std::string_view name);

// By name, then by the file itself: an execute bit, or content starting as an ELF program
// ("\x7fELF") or a script ("#!"). A file that can't be read counts by its name and mode alone.
// Links are followed, since opening follows them too.
bool file_looks_executable(const std::filesystem::path& path);

}  // namespace zv::platform
