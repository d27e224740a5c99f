// Where the print dialog's "Print to File" proposes to write: the page's title as the file's
// name and the user's documents folder (else the downloads folder, else the home folder),
// never the folder the program was started in.
#pragma once
#include <filesystem>
#include <functional>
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

// A file a print wrote for the user ("Print to File") is handed to what gives it the user's
// own modes (the program makes its files private); set once at start-up, empty in tests that
// do not ask for it. Main thread.
void set_print_file_written(std::function<void(const std::filesystem::path&)> handed_over);
void print_file_written(const std::filesystem::path& file);

}  // namespace zv::platform
