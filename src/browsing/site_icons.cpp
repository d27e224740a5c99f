/*
 * Keeps one PNG per workspace and host in a table and hands it back on request. A write passes the
 * refusals, then a comparison with the stored bytes, then an upsert, and last a trim of that
 * workspace to its cap. The table must be made first, since the reads and writes name it.
 */
#include "browsing/site_icons.h"

#include "core/secret_cut.h"

namespace zv::browsing {

Result<void> ensure_site_icons_schema(store::Db& db) {
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS site_icons (
  workspace_id TEXT NOT NULL,
  host TEXT NOT NULL,
  png BLOB NOT NULL,
  seen_at INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, host)
);
CREATE INDEX IF NOT EXISTS idx_site_icons_seen ON site_icons (workspace_id, seen_at);)sql");
}

Result<bool> remember_site_icon(store::Db& db, std::string_view workspace_id, std::string_view host,
                                std::string_view png, std::int64_t seen_at) {
  if (workspace_id.empty() || host.empty() || png.empty() || png.size() > kMaxSiteIconBytes) return false;
  // A host is a page's to choose too: one that carries a sent password is no key to keep.
  if (cut_sent_text(host) != host) return false;
  {
    // No row and different bytes both go on to the upsert. Equal bytes end here with seen_at
    // untouched, so the trim ranks a host by the time given with its last written image.
    auto same = ZV_TRY(db.prepare_cached("SELECT png = ?3 FROM site_icons WHERE workspace_id = ?1 AND host = ?2"));
    ZV_CHECK(same.bind_all(workspace_id, host, store::Blob{png}));
    if (ZV_TRY(same.step()) && same.int64(0) == 1) return false;
  }
  ZV_CHECK(db.execute("INSERT INTO site_icons (workspace_id, host, png, seen_at) VALUES (?1, ?2, ?3, ?4) "
                      "ON CONFLICT (workspace_id, host) DO UPDATE SET png = excluded.png, seen_at = excluded.seen_at",
                      workspace_id, host, store::Blob{png}, seen_at));
  // Runs after the upsert so that the new row counts: at 501 rows the one with the lowest seen_at
  // goes, and among equal times the one with the lowest rowid.
  ZV_CHECK(db.execute("DELETE FROM site_icons WHERE workspace_id = ?1 AND host NOT IN (SELECT host FROM site_icons "
                      "WHERE workspace_id = ?1 ORDER BY seen_at DESC, rowid DESC LIMIT ?2)",
                      workspace_id, kMaxSiteIconsPerWorkspace));
  return true;
}

Result<std::optional<std::string>> stored_site_icon(store::Db& db, std::string_view workspace_id,
                                                    std::string_view host) {
  auto st = ZV_TRY(db.prepare_cached("SELECT png FROM site_icons WHERE workspace_id = ?1 AND host = ?2"));
  ZV_CHECK(st.bind_all(workspace_id, host));
  if (!ZV_TRY(st.step())) return std::optional<std::string>();
  return std::optional<std::string>(st.blob(0));
}

}  // namespace zv::browsing
