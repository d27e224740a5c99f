// The downloads list of each workspace: the rows the tab views write while a download
// runs (one statement each; the caller holds DbState), and what the downloads panel reads
// and prunes. Removing rows never touches a file.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "store/db_state.h"

namespace zv::browsing {

// A new "in_progress" row with nothing received yet, started now (Unix ms).
Result<void> insert_download(store::Db& db, std::string_view id, std::string_view workspace_id, std::string_view url,
                             std::string_view filename, std::string_view path, std::int64_t total_bytes,
                             std::int64_t now_ms);
// Counts of a running download; a row that already ended keeps its final counts, and the
// stored total only grows.
Result<void> record_download_progress(store::Db& db, std::string_view id, std::int64_t received,
                                      std::int64_t total);
// The end of a download: "completed" or "interrupted", with its last count and path.
Result<void> finish_download(store::Db& db, std::string_view id, std::string_view state, std::int64_t received,
                             std::string_view path);

// When a progress report is worth a write: 512 KiB since the last one, or the whole file.
inline constexpr std::int64_t kProgressStep = 524288;
inline bool progress_due(std::int64_t last_written, std::int64_t received, std::int64_t total) {
  return received - last_written >= kProgressStep || (total > 0 && received >= total);
}

struct DownloadRecord {
  std::string id;
  std::string url;
  std::string filename;
  std::string path;
  std::int64_t total_bytes = 0;
  std::int64_t received_bytes = 0;
  std::string state;
  std::int64_t started_at = 0;
};
void to_json(Json& j, const DownloadRecord& r);

// The newest 500 rows of the workspace, newest first.
Result<std::vector<DownloadRecord>> list_downloads(store::DbState& state, std::string_view workspace_id);
Result<void> delete_download(store::DbState& state, std::string_view id);
Result<void> clear_downloads(store::DbState& state, std::string_view workspace_id);

inline constexpr const char* kNotFinishedDownload = "not a finished download";
// Whether some "completed" row has exactly this path: open and reveal act on nothing else.
Result<bool> is_finished_download(store::DbState& state, std::string_view path);

}  // namespace zv::browsing
