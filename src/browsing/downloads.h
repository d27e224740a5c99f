// The downloads list of each workspace: the rows the tab views write while a download
// runs. One statement each; the caller holds DbState. The list commands and the panel
// that reads these rows come later.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/db.h"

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

}  // namespace zv::browsing
