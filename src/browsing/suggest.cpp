#include "browsing/suggest.h"

#include <cstdint>
#include <unordered_set>

#include <fmt/format.h>

#include "browsing/search_index.h"
#include "core/log.h"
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

// One source's picks from its matching rows in order. History counts each address once
// (its newest matching visit gives the title) and stops at twelve addresses; bookmarks
// count rows and stop at six. An address an earlier source gave counts but is not kept.
struct Pick {
  const char* kind;
  bool per_address;
  std::size_t max_rows;
  std::size_t max_kept;
  const std::unordered_set<std::string>& taken;
  std::unordered_set<std::string> seen;
  std::size_t rows = 0;
  std::vector<OmniboxSuggestion> kept;

  bool done() const { return rows >= max_rows || kept.size() >= max_kept; }
  void add(std::string url, std::string title) {
    if (per_address && !seen.insert(url).second) return;
    ++rows;
    if (taken.contains(url) || (!per_address && !seen.insert(url).second)) return;
    kept.push_back({kind, std::move(title), std::move(url), std::nullopt, std::nullopt});
  }
  // Reads (url, title, matches[, order]) rows until done; how many rows it read. `last`
  // gets the order column of the last row read.
  std::size_t read(store::Stmt& stmt, std::int64_t* last = nullptr) {
    std::size_t read = 0;
    while (!done()) {
      auto more = stmt.step();
      if (!more || !*more) break;
      ++read;
      if (last) *last = stmt.int64(3);
      if (stmt.is_null(0) || stmt.is_null(1) || stmt.int64(2) == 0) continue;
      add(stmt.text(0), stmt.text(1));
    }
    stmt.reset();
    return read;
  }
};

constexpr std::string_view kMatches = "({0}url LIKE ?3 ESCAPE '\\' OR {0}title LIKE ?3 ESCAPE '\\')";

std::string matches(std::string_view alias = "") { return fmt::format(fmt::runtime(kMatches), alias); }

// The first six matching bookmarks by position.
std::vector<OmniboxSuggestion> bookmark_picks(store::Db& db, std::string_view workspace_id, const std::string& pattern,
                                              const std::unordered_set<std::string>& taken) {
  Pick pick{"bookmark", false, 6, 4, taken};
  if (auto s = db.prepare_cached(fmt::format("SELECT url, title, 1 FROM bookmarks WHERE user_id = ?1 AND workspace_id = "
                                             "?2 AND {} ORDER BY position, rowid LIMIT 6",
                                             matches()));
      s && s->bind_all(kLocalUserId, workspace_id, pattern))
    pick.read(*s);
  return std::move(pick.kept);
}

// History: the scope index newest first, each address once, the same answer as grouping
// every matching visit by address. Past the newest two thousand visits, the older ones
// come from the index, which hands them out newest first too; a text without a trigram
// reads on in the scope index.
std::vector<OmniboxSuggestion> history_picks(store::Db& db, std::string_view workspace_id, std::string_view text,
                                             const std::string& pattern, const std::unordered_set<std::string>& taken) {
  constexpr std::size_t kWalked = 2000;
  Pick pick{"history", true, 12, 8, taken};
  std::int64_t last = 0;
  {
    auto s = db.prepare_cached(fmt::format("SELECT url, title, {}, visited_at FROM browsing_history WHERE user_id = ?1 "
                                           "AND workspace_id = ?2 ORDER BY visited_at DESC LIMIT {}",
                                           matches(), kWalked));
    if (!s || !s->bind_all(kLocalUserId, workspace_id, pattern)) return {};
    if (pick.read(*s, &last) < kWalked || pick.done()) return std::move(pick.kept);
  }
  // Visits of the last one's millisecond are read again: an address seen counts once.
  auto phrase = search_phrase(text);
  if (phrase && last >= kFirstKeyedMs && last <= kLastKeyedMs) {
    // A visit not entered yet, at or before that time (the clock went back, or a title
    // changed), is entered first.
    auto behind = db.query_value<std::int64_t>(
        fmt::format("SELECT EXISTS (SELECT 1 FROM {0}_queue q CROSS JOIN browsing_history t ON t.id = q.row_id WHERE "
                    "t.visited_at <= ?1)",
                    kHistorySearch.name),
        last);
    if (behind && behind->value_or(0) != 0) {
      if (auto flushed = flush_search_index(db, kHistorySearch); !flushed)
        logf("suggestions: the index {} cannot be read: {}", kHistorySearch.name, flushed.error().message);
    }
    auto s = db.prepare_cached(fmt::format("SELECT t.url, t.title, 1 {} AND {}.rowid <= ?5 AND t.user_id = ?1 AND "
                                           "t.workspace_id = ?2 AND {} ORDER BY {}.rowid DESC",
                                           search_index_from(kHistorySearch, "?4"), kHistorySearch.name,
                                           matches("t."), kHistorySearch.name));
    if (!s) logf("suggestions: the index {} cannot be read: {}", kHistorySearch.name, s.error().message);
    if (s && s->bind_all(kLocalUserId, workspace_id, pattern, *phrase, last * kKeysPerMs + kKeysPerMs - 1)) {
      pick.read(*s);
      return std::move(pick.kept);
    }
  }
  if (auto s = db.prepare_cached(fmt::format("SELECT url, title, {} FROM browsing_history WHERE user_id = ?1 AND "
                                             "workspace_id = ?2 AND visited_at <= ?4 ORDER BY visited_at DESC",
                                             matches()));
      s && s->bind_all(kLocalUserId, workspace_id, pattern, last))
    pick.read(*s);
  return std::move(pick.kept);
}

}  // namespace

std::vector<OmniboxSuggestion> suggest_on(store::Db& db, std::string_view workspace_id, std::string_view query) {
  const std::string_view trimmed = store::trim_white_space(query);
  if (trimmed.empty() || query.size() > kMaxSuggestQueryBytes) return {};
  // "%" and "_" are matched as typed: "my_page" finds ".../my_page", not ".../mypage".
  const std::string pattern = "%" + store::escape_like(trimmed) + "%";
  Collector c;
  auto add = [&c](std::vector<OmniboxSuggestion> picked) {
    for (auto& p : picked) {
      c.taken.insert(p.url);
      c.out.push_back(std::move(p));
    }
  };
  add(bookmark_picks(db, workspace_id, pattern, c.taken));
  if (auto s = db.prepare_cached(
          "SELECT url, name FROM stickies WHERE workspace_id = ?1 AND (url LIKE ?2 ESCAPE '\\' OR name LIKE ?2 "
          "ESCAPE '\\') ORDER BY position LIMIT 6");
      s && s->bind_all(workspace_id, pattern))
    c.take(*s, "sticky", 4);
  add(history_picks(db, workspace_id, trimmed, pattern, c.taken));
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
