// Downloads of tab pages: where the file goes (a free name in the download folder, reserved
// by exclusive create so nothing is ever overwritten), the row in the workspace's downloads
// list, the tab put back when a link left it on the file's address, and the rule for
// downloads no user asked for.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "core/error.h"
#include "platform/tab_view.h"

namespace zv::webviews {

struct TabViewEntry;

// Any thread: the steady-clock instant (ms) of the last download start in the view with
// this label; none when it never started one. Stall watches read it to leave downloads be.
std::optional<std::int64_t> recent_downloads(std::string_view view_label);
void note_recent_download(std::string_view view_label, std::int64_t steady_ms);

// A proposed name as one safe file name: "/", "\", NUL, control characters and direction
// controls (U+202A to U+202E, U+2066 to U+2069) become "_", leading dots go, "." and ".."
// and an empty name give "download", and a name over 200 bytes is cut (whole UTF-8
// sequences) keeping its extension. Every name a download writes goes through it.
std::string safe_download_name(std::string_view suggested);
// "stem" and ".ext" of a name ("archive.tar" and ".gz"; ".ext" empty without one).
std::pair<std::string, std::string> split_extension(std::string_view name);
// Creates an empty file for `name` in `dir`, or "stem (n).ext" with the first free n from 2:
// the download then owns a name nobody else can take. Never overwrites.
Result<std::filesystem::path> reserve_download_path(const std::filesystem::path& dir, std::string_view name);
// The folder downloads go to: the "download_dir" setting when it names an existing folder
// (surrounding white space ignored), else the desktop's download folder. Never created.
std::filesystem::path download_folder(commands::AppHandle& app);
// The same folder, made (with its parents) when it is missing; the error says why it
// cannot be, in words for the user.
Result<std::filesystem::path> ready_download_folder(commands::AppHandle& app);
// What the user is told of a download that could not start or failed: the file and why.
inline constexpr std::string_view kDownloadFailedTitle = "Download failed";
void notify_download_failed(commands::AppHandle& app, const std::string& workspace_id, const std::string& file,
                            const std::string& reason);
// Extension packages, which a page download never installs: a ".crx" path, the update
// service's package address, a store package address ("prod=chromiumcrx"), or the package
// media type "application/x-chrome-extension" (any case).
bool is_extension_package(std::string_view url, std::string_view mime = {});

// A tab whose stored address is the file's (sign-in parameters aside) goes back to the
// page it showed before ("zorvane://newtab" when none is known).
void restore_tab_after_download(commands::AppHandle& app, const std::string& tab_id, const std::string& url);

// Ends every download still running (main thread, at shutdown, before the program's
// states go): each is cancelled as the user would cancel it, and none started later runs.
void stop_tab_downloads(commands::AppHandle& app);

// The tab view's download handler.
platform::DownloadEvents start_tab_download(commands::AppHandle& app, const std::shared_ptr<TabViewEntry>& entry,
                                            std::shared_ptr<platform::Download> download);

}  // namespace zv::webviews
