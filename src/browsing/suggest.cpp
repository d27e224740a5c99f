#include "browsing/suggest.h"

#include <unordered_set>

#include "store/workspaces.h"
#include "store/zoom.h"
#include "tabs/rows.h"

namespace zv::browsing {

using store::kLocalUserId;

void to_json(Json& j, const OmniboxSuggestion& s) {
  j = Json::object();
  j["kind"] = s.kind;
  j["title"] = s.title;
  j["url"] = s.url;
  j["tabId"] = s.tab_id ? Json(*s.tab_id) : Json(nullptr);
  j["windowId"] = s.window_id ? Json(*s.window_id) : Json(nullptr);
}

namespace {

constexpr std::size_t kKept = 8;

struct Collector {
  std::vector<OmniboxSuggestion> out;
  std::unordered_set<std::string> taken;

  // Adds from a prepared, bound statement of (url, title) rows until `cap` were added.
  void take(store::Stmt& stmt, const char* kind, std::size_t cap) {
    std::size_t added = 0;
    while (added < cap) {
      auto more = stmt.step();
      if (!more || !*more) return;
      if (stmt.is_null(0) || stmt.is_null(1)) continue;
      std::string url = stmt.text(0);
      if (!taken.insert(url).second) continue;
      out.push_back({kind, stmt.text(1), std::move(url), std::nullopt, std::nullopt});
      ++added;
    }
  }
};

}  // namespace

std::vector<OmniboxSuggestion> suggest_on(store::Db& db, std::string_view workspace_id, std::string_view query) {
  const std::string_view trimmed = store::trim_white_space(query);
  if (trimmed.empty() || query.size() > kMaxSuggestQueryBytes) return {};
  // "%" and "_" are matched as typed: "my_page" finds ".../my_page", not ".../mypage".
  const std::string pattern = "%" + store::escape_like(trimmed) + "%";
  Collector c;
  if (auto s = db.prepare_cached(
          "SELECT url, title FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 AND (url LIKE ?3 ESCAPE '\\' OR "
          "title LIKE ?3 ESCAPE '\\') ORDER BY position LIMIT 6");
      s && s->bind_all(kLocalUserId, workspace_id, pattern))
    c.take(*s, "bookmark", 4);
  if (auto s = db.prepare_cached(
          "SELECT url, name FROM stickies WHERE workspace_id = ?1 AND (url LIKE ?2 ESCAPE '\\' OR name LIKE ?2 "
          "ESCAPE '\\') ORDER BY position LIMIT 6");
      s && s->bind_all(workspace_id, pattern))
    c.take(*s, "sticky", 4);
  // History: the scope index newest first, each address once with its newest visit's title,
  // stopping at twelve addresses. The same answer as grouping every matching row by address,
  // without reading all of them.
  if (auto s = db.prepare_cached(
          "SELECT url, title FROM browsing_history WHERE user_id = ?1 AND workspace_id = ?2 AND (url LIKE ?3 ESCAPE "
          "'\\' OR title LIKE ?3 ESCAPE '\\') ORDER BY visited_at DESC");
      s && s->bind_all(kLocalUserId, workspace_id, pattern)) {
    std::unordered_set<std::string> addresses;
    std::size_t added = 0;
    while (addresses.size() < 12 && added < 8) {
      auto more = s->step();
      if (!more || !*more) break;
      if (s->is_null(0) || s->is_null(1)) continue;
      std::string url = s->text(0);
      if (!addresses.insert(url).second) continue;
      if (!c.taken.insert(url).second) continue;
      c.out.push_back({"history", s->text(1), std::move(url), std::nullopt, std::nullopt});
      ++added;
    }
    s->reset();
  }
  if (auto tabs = tabs::find_workspace_tabs(db, workspace_id, pattern, 6)) {
    std::size_t added = 0;
    for (auto& t : *tabs) {
      if (added == 4) break;
      if (!c.taken.insert(t.url).second) continue;
      c.out.push_back({"tab", std::move(t.title), std::move(t.url), std::move(t.id), std::move(t.window_id)});
      ++added;
    }
  }
  if (c.out.size() > kKept) c.out.resize(kKept);
  return std::move(c.out);
}

Result<std::vector<OmniboxSuggestion>> omnibox_suggest(store::DbState& state, std::string_view workspace_id,
                                                       std::string_view query) {
  if (store::trim_white_space(query).empty() || query.size() > kMaxSuggestQueryBytes)
    return std::vector<OmniboxSuggestion>{};
  auto db = ZV_TRY(state.lock("suggestions"));
  return suggest_on(*db, workspace_id, query);
}

}  // namespace zv::browsing
