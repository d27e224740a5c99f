// Where the print dialog's "Print to File" proposes to write: the page's title as the file's
// name and the user's documents folder (else the downloads folder, else the home folder),
// never the folder the program was started in.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::platform {

// The title as a file name without its extension: path separators and control characters
// become "-", blanks at both ends go; empty when nothing usable is left (the dialog's own
// name stands then).
std::string print_file_base(std::string_view title);

// The first of the two special folders that exists as a folder, else home.
std::filesystem::path print_file_folder(const std::optional<std::filesystem::path>& documents,
                                        const std::optional<std::filesystem::path>& downloads,
                                        const std::filesystem::path& home);

}  // namespace zv::platform
