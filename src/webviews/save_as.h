// "Save Link As…" and "Save Image As…" of the page menu: a name from the address, the
// shell's save dialog with filters, then the file fetched (or decoded from a data address)
// outside the engine. Streamed to a temporary file beside the target and renamed on
// success, so a failed save leaves nothing behind; failures reach the user as a notice.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "platform/shell.h"

namespace zv::webviews {

inline constexpr std::string_view kSaveUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.6367.91 "
    "Safari/537.36";

// The extension of a media type ("image/png; q=1" → "png"); none for types not in the table.
std::optional<std::string> extension_for_media_type(std::string_view media_type);
// The extension of a file name when it is 1 to 5 ASCII letters or digits, not all digits
// (lower-cased).
std::optional<std::string> name_extension(std::string_view name);
// The suggested name for an address: its last path segment (before "?" or "#"), "download"
// when empty; for a data address "image." and the type's extension ("bin" when unknown).
std::string save_name_for(std::string_view url);

struct SaveLimits {
  std::int64_t max_bytes = std::int64_t{2} << 30;  // beyond this the fetch is aborted
  std::int64_t max_data_url_bytes = std::int64_t{64} << 20;
  long connect_timeout_s = 15;
  long idle_timeout_s = 30;  // aborted after this long without data
  long head_timeout_ms = 2000;
};

struct SaveJob {
  std::string name;
  std::string url;
  std::optional<std::string> referer;
  SaveLimits limits;
  // Where the dialog starts; empty: the shell's choice (its download folder).
  std::filesystem::path folder = {};
};

// What a save needs of the desktop: the save dialog (an empty answer: cancelled) and the
// notice that tells the user of a failure.
struct SaveDesktop {
  std::function<std::optional<std::string>(const platform::FileDialogOptions&)> choose;
  std::function<void(const std::string& title, const std::string& body)> notice;
};

// Runs one save to its end on the calling thread. Returns the written path, or the reason
// it failed (also given to the notice; a cancelled dialog is no failure: empty path).
Result<std::filesystem::path> save_url_to_file(const SaveJob& job, const SaveDesktop& desktop,
                                               std::stop_token stop = {});

// The page menu's save: http, https and data addresses only; runs in the background with
// the shell's dialog and the program's notices.
void start_save_as(commands::AppHandle& app, const std::string& view_label, const std::string& url,
                   const std::optional<std::string>& referer);

}  // namespace zv::webviews
