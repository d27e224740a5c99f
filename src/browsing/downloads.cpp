#include "browsing/downloads.h"

#include "store/zoom.h"

namespace zv::browsing {

Result<void> insert_download(store::Db& db, std::string_view id, std::string_view workspace_id, std::string_view url,
                             std::string_view filename, std::string_view path, std::int64_t total_bytes,
                             std::int64_t now_ms) {
  return db.execute(
      "INSERT INTO downloads (id, user_id, workspace_id, url, filename, path, total_bytes, received_bytes, state, "
      "started_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 'in_progress', ?8)",
      id, store::kLocalUserId, workspace_id, url, filename, path, total_bytes, now_ms < 0 ? 0 : now_ms);
}

Result<void> record_download_progress(store::Db& db, std::string_view id, std::int64_t received,
                                      std::int64_t total) {
  return db.execute(
      "UPDATE downloads SET received_bytes = ?2, total_bytes = MAX(total_bytes, ?3) WHERE id = ?1 AND state = "
      "'in_progress'",
      id, received, total);
}

Result<void> finish_download(store::Db& db, std::string_view id, std::string_view state, std::int64_t received,
                             std::string_view path) {
  return db.execute("UPDATE downloads SET state = ?2, received_bytes = ?3, path = ?4 WHERE id = ?1", id, state,
                    received, path);
}

}  // namespace zv::browsing
