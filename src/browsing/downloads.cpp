/*
 * Each download is one row that moves from insert_download through record_download_progress to
 * finish_download. These three run on a connection the caller already holds, while the list,
 * delete, clear and path lookups take the lock on DbState themselves and keep it until they
 * return. The state column ties both halves together: it decides whether a progress report still
 * counts and whether a path passes as finished.
 */
#include "browsing/downloads.h"

#include "core/secret_cut.h"
#include "store/zoom.h"

namespace zv::browsing {

Result<void> insert_download(store::Db& db, std::string_view id, std::string_view workspace_id, std::string_view url,
                             std::string_view filename, std::string_view path, std::int64_t total_bytes,
                             std::int64_t now_ms) {
  // The address and filename are cut before they are stored, but the path goes in as given because
  // is_finished_download later compares it for equality. A negative clock becomes 0, so -5 is
  // stored as 0.
  return db.execute(
      "INSERT INTO downloads (id, user_id, workspace_id, url, filename, path, total_bytes, received_bytes, state, "
      "started_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 'in_progress', ?8)",
      id, store::kLocalUserId, workspace_id, cut_sent_address(url), cut_sent_text(filename), path, total_bytes,
      now_ms < 0 ? 0 : now_ms);
}

Result<void> record_download_progress(store::Db& db, std::string_view id, std::int64_t received,
                                      std::int64_t total) {
  // A late report matches no row once the state has changed, and that is still a success. Only the
  // total is guarded by MAX: a stored -1 followed by 10485760 and then 5 stays 10485760, while the
  // received count is simply replaced.
  return db.execute(
      "UPDATE downloads SET received_bytes = ?2, total_bytes = MAX(total_bytes, ?3) WHERE id = ?1 AND state = "
      "'in_progress'",
      id, received, total);
}

Result<void> finish_download(store::Db& db, std::string_view id, std::string_view state, std::int64_t received,
                             std::string_view path) {
  // There is no state condition here, so the last final report wins over an earlier one. The total
  // is left as it was.
  return db.execute("UPDATE downloads SET state = ?2, received_bytes = ?3, path = ?4 WHERE id = ?1", id, state,
                    received, path);
}

void to_json(Json& j, const DownloadRecord& r) {
  j = Json::object();
  j["id"] = r.id;
  j["url"] = r.url;
  j["filename"] = r.filename;
  j["path"] = r.path;
  j["totalBytes"] = r.total_bytes;
  j["receivedBytes"] = r.received_bytes;
  j["state"] = r.state;
  j["startedAt"] = r.started_at;
}

Result<std::vector<DownloadRecord>> list_downloads(store::DbState& state, std::string_view workspace_id) {
  auto db = ZV_TRY(state.lock("downloads: list"));
  // The column order must match the member order of DownloadRecord, since the rows below are
  // filled by position.
  auto stmt = ZV_TRY(db->prepare_cached(
      "SELECT id, url, filename, path, total_bytes, received_bytes, state, started_at FROM downloads "
      "WHERE user_id = ?1 AND workspace_id = ?2 ORDER BY started_at DESC LIMIT 500"));
  ZV_CHECK(stmt.bind_all(store::kLocalUserId, workspace_id));
  std::vector<DownloadRecord> out;
  while (ZV_TRY(stmt.step()))
    out.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.int64(4), stmt.int64(5), stmt.text(6),
                   stmt.int64(7)});
  return out;
}

Result<void> delete_download(store::DbState& state, std::string_view id) {
  auto db = ZV_TRY(state.lock("downloads: delete"));
  return db->execute("DELETE FROM downloads WHERE id = ?1 AND user_id = ?2", id, store::kLocalUserId);
}

Result<void> clear_downloads(store::DbState& state, std::string_view workspace_id) {
  auto db = ZV_TRY(state.lock("downloads: clear"));
  return db->execute("DELETE FROM downloads WHERE user_id = ?1 AND workspace_id = ?2", store::kLocalUserId,
                     workspace_id);
}

Result<bool> is_finished_download(store::DbState& state, std::string_view path) {
  auto db = ZV_TRY(state.lock("downloads: finished path"));
  // Several rows may share a path, and one completed row is enough. Once that row is deleted or
  // cleared, the path no longer counts.
  auto n = ZV_TRY(db->query_value<std::int64_t>(
      "SELECT COUNT(*) FROM downloads WHERE user_id = ?1 AND path = ?2 AND state = 'completed'", store::kLocalUserId,
      path));
  return n.value_or(0) > 0;
}

}  // namespace zv::browsing
