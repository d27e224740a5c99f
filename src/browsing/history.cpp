/*
 * Records page visits per workspace and keeps their titles current, then serves them to the
 * history panel and to lookups by host. A visit is filtered, checked against the workspace's
 * newest row, inserted, and may then trigger a flush of the search index. The recorder, the title
 * updater and the host lookup use the caller's connection and swallow database errors; the list
 * and delete functions lock DbState and return theirs.
 */
#include "browsing/history.h"

#include "browsing/search_index.h"
#include "core/log.h"
#include "core/secret_cut.h"
#include "core/uuid.h"
#include "store/workspaces.h"
#include "store/zoom.h"

namespace zv::browsing {

using store::kLocalUserId;

namespace {
// Number of pending search rows at which a visit also pays for a flush; with 255 waiting, nothing
// is flushed.
constexpr std::int64_t kSearchBatch = 256;
}  // namespace

bool is_web_address(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

// The byte tested is the first one that would be dropped. For "aé" (61 C3 A9) with max 2, that
// byte is A9, a continuation, so the end moves back to 1 and only "a" is kept.
std::string cut_at_char(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t end = max;
  // Back off continuation bytes so the cut never splits a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

void to_json(Json& j, const HistoryEntry& e) {
  j = Json::object();
  j["id"] = e.id;
  j["url"] = e.url;
  j["title"] = e.title;
  j["visitedAt"] = e.visited_at;
}

std::optional<std::string> record_history_visit(store::Db& db, const Clock& clock, std::string_view workspace_id,
                                                std::string_view url, std::string_view title) {
  // The length test comes first and applies to the address as received, so an overlong one is
  // dropped whole, never shortened.
  if (!is_web_address(url) || url.size() > kMaxUrlBytes) return std::nullopt;
  const std::int64_t now = std::max<std::int64_t>(clock.now_ms(), 0);
  // Only the newest row is compared, so visiting A, B and A again within ten seconds records three
  // visits. With a last visit at 5000 ms, a repeat at 14999 is skipped and one at 15000 is
  // recorded. If this lookup fails, the visit is inserted anyway.
  if (auto stmt = db.prepare_cached(
          "SELECT url, visited_at FROM browsing_history WHERE user_id = ?1 AND workspace_id = ?2 "
          "ORDER BY visited_at DESC LIMIT 1");
      stmt && stmt->bind_all(kLocalUserId, workspace_id)) {
    if (auto row = stmt->step(); row && *row) {
      // Signed: a clock set back makes the difference negative, which still counts as a repeat.
      if (stmt->text(0) == url && now - stmt->int64(1) < kRepeatVisitMs) return std::nullopt;
    }
  }
  std::string id = uuid_v4();
  // The outcome is kept aside because the index check below runs whether or not the insert worked.
  const bool written = db.execute("INSERT INTO browsing_history (id, user_id, workspace_id, url, title, visited_at) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                  id, kLocalUserId, workspace_id, cut_sent_address(url),
                                  cut_at_char(cut_sent_title(title), kMaxTitleBytes), now)
                           .has_value();
  // The address bar's index takes the latest visits a few hundred at a time: the newest ones
  // are read in order anyway.
  if (pending_search_rows(db, kHistorySearch) >= kSearchBatch) {
    // A failed flush is only logged; the visit stays recorded and its id is still returned.
    if (auto flushed = flush_search_index(db, kHistorySearch); !flushed)
      logf("history: the address bar's index was not brought up to date: {}", flushed.error().message);
  }
  if (!written) return std::nullopt;
  return id;
}

void update_history_title(store::Db& db, std::string_view workspace_id, std::string_view url, std::string_view title) {
  // A blank title leaves the existing one in place, and an overlong address has no row because the
  // recorder refused it.
  if (store::is_blank(title) || url.size() > kMaxUrlBytes) return;
  (void)db.execute(
      "UPDATE browsing_history SET title = ?4 WHERE id = ( SELECT id FROM browsing_history WHERE user_id = ?1 AND "
      "workspace_id = ?2 AND url = ?3 ORDER BY visited_at DESC LIMIT 1 )",
      kLocalUserId, workspace_id, cut_sent_address(url), cut_at_char(cut_sent_title(title), kMaxTitleBytes));
}

std::optional<std::string> newest_address_on_host(store::Db& db, std::string_view workspace_id, std::string_view host) {
  // These characters would carry the match beyond the host: "a.test/x" would turn it into a path
  // prefix.
  if (host.empty() || host.find_first_of("/?#@") != std::string_view::npos) return std::nullopt;
  // Escaping keeps % and _ literal in the LIKE patterns; otherwise "a_b.test" would also match
  // "axb.test". The equality tests use the unescaped host.
  const std::string h = store::escape_like(host);
  auto url = db.query_value<std::string>(
      "SELECT url FROM browsing_history WHERE user_id = ?1 AND workspace_id = ?2 AND (url = ?3 OR url = ?4 OR url "
      "LIKE ?5 ESCAPE '\\' OR url LIKE ?6 ESCAPE '\\') ORDER BY visited_at DESC LIMIT 1",
      kLocalUserId, workspace_id, "http://" + std::string(host), "https://" + std::string(host), "http://" + h + "/%",
      "https://" + h + "/%");
  if (!url || !*url) return std::nullopt;
  return **url;
}

Result<std::vector<HistoryEntry>> list_history(store::DbState& state, std::string_view workspace_id) {
  auto db = ZV_TRY(state.lock("history: list"));
  // Keep this column order in step with HistoryEntry, which is filled by position.
  auto stmt = ZV_TRY(db->prepare_cached(
      "SELECT id, url, title, visited_at FROM browsing_history WHERE user_id = ?1 AND workspace_id = ?2 "
      "ORDER BY visited_at DESC LIMIT 2000"));
  ZV_CHECK(stmt.bind_all(kLocalUserId, workspace_id));
  std::vector<HistoryEntry> out;
  while (ZV_TRY(stmt.step())) out.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.int64(3)});
  return out;
}

Result<void> delete_history_entry(store::DbState& state, std::string_view id) {
  auto db = ZV_TRY(state.lock("history: delete entry"));
  // An id that matches no row deletes nothing and is not an error.
  return db->execute("DELETE FROM browsing_history WHERE id = ?1 AND user_id = ?2", id, kLocalUserId);
}

Result<void> clear_history(store::DbState& state, std::string_view workspace_id) {
  auto db = ZV_TRY(state.lock("history: clear"));
  return db->execute("DELETE FROM browsing_history WHERE user_id = ?1 AND workspace_id = ?2", kLocalUserId,
                     workspace_id);
}

}  // namespace zv::browsing
