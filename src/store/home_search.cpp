/*
 * Turns a search text into one LIKE pattern and runs it against workspaces, stickies and open
 * tabs, then gives the hits their JSON form. The entry point builds the pattern first, takes the
 * database lock once and calls three helpers in turn. Each helper binds the pattern to a cached
 * statement and copies the rows into structs by column index, so a SELECT list and its reads must
 * change together. The first error leaves through ZV_TRY or ZV_CHECK and drops what was gathered
 * so far.
 */
#include "store/home_search.h"

#include "store/row.h"
#include "store/workspaces.h"

namespace zv::store {
namespace {

// Writes a missing value as JSON null, so the key is present in every hit.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The LEFT JOIN keeps a workspace whose parent row is gone. "parent_id IS NOT NULL" is 0 for
// top-level workspaces, which puts them before children whatever their names. The LIMIT is a
// literal that repeats kHomeSearchWorkspaceLimit, so the two change together.
constexpr std::string_view kWorkspaceHitsSql = R"sql(SELECT w.id, w.name, w.colour, w.logo, w.parent_id, p.name
  FROM workspaces w LEFT JOIN workspaces p ON p.id = w.parent_id
 WHERE w.archived_at IS NULL AND w.name LIKE ?1 ESCAPE '\'
 ORDER BY w.parent_id IS NOT NULL, w.name LIMIT 8)sql";

// The parentheses matter: AND binds tighter than OR, so without them an address match would let in
// stickies of archived workspaces.
constexpr std::string_view kStickyHitsSql = R"sql(SELECT s.id, s.workspace_id, w.name, s.name, s.url, s.icon
  FROM stickies s JOIN workspaces w ON w.id = s.workspace_id
 WHERE w.archived_at IS NULL
   AND (s.name LIKE ?1 ESCAPE '\' OR s.url LIKE ?1 ESCAPE '\')
 ORDER BY s.name LIMIT 8)sql";

// COALESCE lets an untitled tab be read as a plain string. In the WHERE clause a NULL title simply
// fails to match, leaving the address to decide.
constexpr std::string_view kTabHitsSql = R"sql(SELECT t.id, t.workspace_id, w.name, t.window_id, COALESCE(t.title, ''), t.url
             FROM tabs t JOIN workspaces w ON w.id = t.workspace_id
             WHERE w.archived_at IS NULL
               AND t.url NOT LIKE 'zorvane://%'
               AND (t.title LIKE ?1 ESCAPE '\' OR t.url LIKE ?1 ESCAPE '\')
             ORDER BY w.name, t.position LIMIT 10)sql";

Result<std::vector<WorkspaceHit>> workspace_hits(Db& db, const std::string& pattern) {
  auto stmt = ZV_TRY(db.prepare_cached(kWorkspaceHitsSql));
  ZV_CHECK(stmt.bind(1, pattern));
  std::vector<WorkspaceHit> out;
  while (ZV_TRY(stmt.step())) {
    WorkspaceHit h;
    h.id = ZV_TRY(column<std::string>(stmt, 0));
    h.name = ZV_TRY(column<std::string>(stmt, 1));
    h.colour = ZV_TRY(column<std::string>(stmt, 2));
    // Nullable columns are read as optionals.
    h.logo = ZV_TRY(column<std::optional<std::string>>(stmt, 3));
    h.parent_id = ZV_TRY(column<std::optional<std::string>>(stmt, 4));
    h.parent_name = ZV_TRY(column<std::optional<std::string>>(stmt, 5));
    out.push_back(std::move(h));
  }
  return out;
}

Result<std::vector<StickyHit>> sticky_hits(Db& db, const std::string& pattern) {
  auto stmt = ZV_TRY(db.prepare_cached(kStickyHitsSql));
  ZV_CHECK(stmt.bind(1, pattern));
  std::vector<StickyHit> out;
  while (ZV_TRY(stmt.step())) {
    StickyHit h;
    h.id = ZV_TRY(column<std::string>(stmt, 0));
    h.workspace_id = ZV_TRY(column<std::string>(stmt, 1));
    h.workspace_name = ZV_TRY(column<std::string>(stmt, 2));
    h.name = ZV_TRY(column<std::string>(stmt, 3));
    h.url = ZV_TRY(column<std::string>(stmt, 4));
    h.icon = ZV_TRY(column<std::optional<std::string>>(stmt, 5));
    out.push_back(std::move(h));
  }
  return out;
}

Result<std::vector<TabHit>> tab_hits(Db& db, const std::string& pattern) {
  // The tab table belongs to the tabs subsystem; an account without it has no open tabs.
  const auto has_tabs = ZV_TRY(db.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'tabs'"));
  if (!has_tabs || *has_tabs == 0) return std::vector<TabHit>{};
  // Prepared only after the check, because preparing against a missing table is an error and would
  // fail the whole search.
  auto stmt = ZV_TRY(db.prepare_cached(kTabHitsSql));
  ZV_CHECK(stmt.bind(1, pattern));
  std::vector<TabHit> out;
  while (ZV_TRY(stmt.step())) {
    TabHit h;
    h.tab_id = ZV_TRY(column<std::string>(stmt, 0));
    h.workspace_id = ZV_TRY(column<std::string>(stmt, 1));
    h.workspace_name = ZV_TRY(column<std::string>(stmt, 2));
    h.group = ZV_TRY(column<std::string>(stmt, 3));
    h.title = ZV_TRY(column<std::string>(stmt, 4));
    h.url = ZV_TRY(column<std::string>(stmt, 5));
    out.push_back(std::move(h));
  }
  return out;
}

}  // namespace

void to_json(Json& j, const WorkspaceHit& h) {
  j = Json{{"id", h.id},
           {"name", h.name},
           {"colour", h.colour},
           {"logo", opt(h.logo)},
           {"parentId", opt(h.parent_id)},
           {"parentName", opt(h.parent_name)}};
}

void to_json(Json& j, const StickyHit& h) {
  j = Json{{"id", h.id},     {"workspaceId", h.workspace_id}, {"workspaceName", h.workspace_name},
           {"name", h.name}, {"url", h.url},                  {"icon", opt(h.icon)}};
}

void to_json(Json& j, const TabHit& h) {
  j = Json{{"tabId", h.tab_id}, {"workspaceId", h.workspace_id}, {"workspaceName", h.workspace_name},
           {"group", h.group},  {"title", h.title},              {"url", h.url}};
}

// The vectors are converted through the overloads above; an empty one becomes [], not null.
void to_json(Json& j, const HomeSearchResult& r) {
  j = Json{{"workspaces", r.workspaces}, {"stickies", r.stickies}, {"tabs", r.tabs}};
}

std::optional<std::string> home_search_pattern(std::string_view query) {
  const std::string_view trimmed = trim_white_space(query);
  // Without this a blank query would become "%%", which matches every name.
  if (trimmed.empty()) return std::nullopt;
  // Escaping comes before wrapping, so only the outer "%" signs act as wildcards: "50%" becomes
  // "%50\%%".
  return "%" + escape_like(trimmed) + "%";
}

Result<HomeSearchResult> home_search(DbState& state, std::string_view query) {
  const auto pattern = home_search_pattern(query);
  if (!pattern) return HomeSearchResult{};
  // Held until the return, so no other taker of the lock can change rows between the three
  // lookups.
  auto lock = ZV_TRY(state.lock("home search"));
  Db& db = *lock;
  HomeSearchResult r;
  r.workspaces = ZV_TRY(workspace_hits(db, *pattern));
  r.stickies = ZV_TRY(sticky_hits(db, *pattern));
  r.tabs = ZV_TRY(tab_hits(db, *pattern));
  return r;
}

}  // namespace zv::store
