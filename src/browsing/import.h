// Bookmarks imported from the user's Chromium-family browsers (Chrome, Chromium, Edge): the
// profiles found in their "Local State", and one profile's "Bookmarks" file copied into a
// workspace's tree. Only reads the browsers' files, never writes them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "store/db_state.h"

namespace zv::browsing {

inline constexpr std::uint64_t kMaxLocalStateBytes = 8ull << 20;
inline constexpr std::uint64_t kMaxBookmarksFileBytes = 32ull << 20;
inline constexpr int kMaxImportNesting = 128;

struct BrowserDataDir {
  std::string key;    // "chrome", "chromium" or "edge"
  std::string label;  // "Chrome", "Chromium" or "Edge"
  std::filesystem::path dir;
};
// The browsers whose user-data folder exists, in that order: the first candidate folder of
// each that holds a "Local State". XDG_CONFIG_HOME counts only when absolute.
std::vector<BrowserDataDir> browser_user_data_dirs();

struct BrowserProfile {
  std::string browser;
  std::string dir;
  std::string name;
};
void to_json(Json& j, const BrowserProfile& p);

struct BookmarkImportResult {
  std::int64_t folders = 0;
  std::int64_t bookmarks = 0;
};
void to_json(Json& j, const BookmarkImportResult& r);

std::vector<BrowserProfile> list_browser_profiles();

// Reads a regular file without following a link, refusing one larger than `max_bytes` or
// not valid UTF-8.
Result<std::string> read_profile_file(const std::filesystem::path& path, std::uint64_t max_bytes);
// JSON text that nests arrays and objects deeper than `limit` (strings skipped).
bool nests_deeper_than(std::string_view text, int limit);
// "Imported from {label} · {profile} ({dd Mon yyyy})", the date local, months in English.
std::string import_folder_title(std::string_view label, std::string_view profile, std::int64_t now_ms);

// The whole import, all or nothing; the event is the caller's.
Result<BookmarkImportResult> import_browser_bookmarks(store::DbState& state, const Clock& clock,
                                                      std::string_view workspace_id, std::string_view browser,
                                                      std::string_view dir);

}  // namespace zv::browsing
