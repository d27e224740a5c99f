/*
 * Stores and reads tabs in two tables with the same columns: main.tabs on disk and
 * temp.private_tabs in memory for private tabs. Callers name a tab by id alone, so reads join both
 * tables with UNION ALL and writes run once on each; an insert picks its table by the incognito
 * flag. create_tabs_table has to run on a connection before anything else here, since the private
 * table exists only on the connection that made it. Addresses and titles are cut before they are
 * stored.
 */
#include "tabs/rows.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/secret_cut.h"
#include "store/account_db.h"
#include "store/row.h"

namespace zv::tabs {

using store::Db;

namespace {

// Shared by both tables. The columns that came later are not in it: window_id, is_muted and
// is_incognito are added to the stored table by ALTER TABLE and spelled out for the private one,
// so a new column of that kind needs both places.
constexpr const char* kColumns =
    "id TEXT PRIMARY KEY,\n"
    "  workspace_id TEXT NOT NULL,\n"
    "  url TEXT NOT NULL DEFAULT 'https://www.google.com/',\n"
    "  title TEXT,\n"
    "  position INTEGER NOT NULL DEFAULT 0,\n"
    "  is_active INTEGER NOT NULL DEFAULT 0,\n"
    "  is_pinned INTEGER NOT NULL DEFAULT 0,\n"
    "  is_focused INTEGER NOT NULL DEFAULT 0,\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now'))";

// The ten record columns, in the order read_record expects them.
constexpr const char* kRecordColumns =
    "id, workspace_id, url, title, position, is_active, is_pinned, is_focused, is_muted, is_incognito";

Result<bool> has_column(Db& db, std::string_view schema, std::string_view column) {
  auto n = ZV_TRY(db.query_value<std::int64_t>(
      fmt::format("SELECT COUNT(*) FROM pragma_table_info('tabs', '{}') WHERE name = ?1", schema), column));
  return n.value_or(0) > 0;
}

// SQLite has no "ADD COLUMN IF NOT EXISTS", and adding a column twice is an error, so the table is
// asked first. This makes the step repeatable on every opening.
Result<void> add_column_if_missing(Db& db, std::string_view column, std::string_view definition) {
  if (ZV_TRY(has_column(db, "main", column))) return {};
  return db.exec(fmt::format("ALTER TABLE tabs ADD COLUMN {} {}", column, definition));
}

// Reads the ten record columns strictly: the three texts must be text, the title text or
// NULL, the rest integers.
Result<TabRecord> read_record(const store::Stmt& s) {
  auto row = store::columns<std::string, std::string, std::string, std::optional<std::string>, std::int64_t, bool, bool,
                            bool, bool, bool>(s);
  if (!row) return std::unexpected(row.error());
  auto& [id, workspace_id, url, title, position, active, pinned, focused, muted, incognito] = *row;
  // is_audible and is_asleep have no column: they keep their defaults here, and whoever needs them
  // sets them afterwards.
  TabRecord t;
  t.id = std::move(id);
  t.workspace_id = std::move(workspace_id);
  t.url = std::move(url);
  t.title = std::move(title);
  t.position = position;
  t.is_active = active;
  t.is_pinned = pinned;
  t.is_focused = focused;
  t.is_muted = muted;
  t.is_incognito = incognito;
  return t;
}

// One row by id from either table, through the given column list.
Result<store::Stmt> row_by_id(Db& db, std::string_view columns, std::string_view tab_id) {
  // The same column list goes into both halves, as UNION ALL needs equal column counts. The list
  // becomes part of the SQL text, so it must come from code; only the id is bound.
  auto stmt = ZV_TRY(db.prepare_cached(fmt::format(
      "SELECT {0} FROM main.tabs WHERE id = ?1 UNION ALL SELECT {0} FROM temp.private_tabs WHERE id = ?1 LIMIT 1",
      columns)));
  ZV_CHECK(stmt.bind_all(tab_id));
  // The statement is returned already standing on its row, so callers read columns at once and
  // must not step it first.
  if (!ZV_TRY(stmt.step())) return fail(std::string(kNoRowText));
  return stmt;
}

// Runs the update on both tables, because the caller does not know which one holds the tab. The
// SQL must use ?1 for the id and ?2 for the value.
Result<void> update_by_id(Db& db, std::string_view sql_with_table, std::string_view tab_id, auto value) {
  std::int64_t changed = 0;
  for (auto table : {kStoredTable, kPrivateTable}) {
    ZV_CHECK(db.execute(for_table(sql_with_table, table), tab_id, value));
    // Read right after its own statement, as the next one replaces the count. A stored tab gives 1
    // + 0; a sum of 0 means neither table knows the id, which is reported as an error.
    changed += db.changes();
  }
  if (changed == 0) return fail(std::string(kNoRowText));
  return {};
}

}  // namespace

std::string for_table(std::string_view sql, std::string_view table) {
  std::string out;
  out.reserve(sql.size() + 16);
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql.compare(i, 3, "{T}") == 0) {
      out += table;
      // With the loop's own step this skips the three characters of the mark: "DELETE FROM {T}
      // WHERE" and the table "main.tabs" give "DELETE FROM main.tabs WHERE". Other braces are
      // copied as they are.
      i += 2;
    } else {
      out += sql[i];
    }
  }
  return out;
}

Result<void> create_tabs_table(Db& db) {
  // On an existing table this changes nothing, whatever columns it has, so the steps below bring
  // old and new tables to the same shape.
  ZV_CHECK(db.exec(fmt::format("CREATE TABLE IF NOT EXISTS tabs (\n  {}\n)", kColumns)));
  // Columns that came later are added only when missing; any other failure is real and
  // stops the schema rather than leaving a table the tab code cannot use.
  ZV_CHECK(add_column_if_missing(db, "window_id", "TEXT"));
  // Rows from before window ids belong to their workspace's own window.
  if (auto r = db.exec("UPDATE tabs SET window_id = workspace_id WHERE window_id IS NULL OR window_id = ''"); !r)
    logf("tabs: window id back-fill failed — {}", r.error().message);
  ZV_CHECK(add_column_if_missing(db, "is_muted", "INTEGER NOT NULL DEFAULT 0"));
  // Has to come before the delete below, which filters on this column and would fail on a table
  // without it.
  ZV_CHECK(add_column_if_missing(db, "is_incognito", "INTEGER NOT NULL DEFAULT 0"));
  // Private rows of older builds were stored; they never outlive the opening.
  if (auto r = db.exec("DELETE FROM tabs WHERE is_incognito = 1"); !r)
    logf("tabs: removing stored private tabs failed — {}", r.error().message);
  // Built only now because an older table has no window_id until the step above has added it.
  ZV_CHECK(db.exec("CREATE INDEX IF NOT EXISTS idx_tabs_window_position ON tabs (window_id, position)"));
  // Private tabs: memory only, on this connection.
  ZV_CHECK(db.exec("PRAGMA temp_store = MEMORY"));
  // Created after temp_store is set, since changing that setting makes SQLite drop the temporary
  // tables that exist. Here is_incognito defaults to 1, while in the stored table it is 0.
  ZV_CHECK(db.exec(fmt::format(
      "CREATE TEMP TABLE IF NOT EXISTS private_tabs (\n  {},\n  window_id TEXT,\n"
      "  is_muted INTEGER NOT NULL DEFAULT 0,\n  is_incognito INTEGER NOT NULL DEFAULT 1\n);\n"
      "CREATE INDEX IF NOT EXISTS temp.idx_private_tabs_window ON private_tabs (window_id, position);",
      kColumns)));
  return {};
}

void register_tabs_schema_step() { store::register_schema_step(store::SchemaStep::create_tabs_table, create_tabs_table); }

Json serialize_tab(const TabRecord& t) {
  // Built member by member: an initializer list copies every value once more, and the
  // strip is re-sent on every tab change.
  Json j(Json::value_t::object);
  auto& o = j.get_ref<Json::object_t&>();
  o.emplace("id", t.id);
  o.emplace("workspaceId", t.workspace_id);
  o.emplace("url", t.url);
  // A tab without a title is sent with null, so the key is present either way.
  o.emplace("title", t.title ? Json(*t.title) : Json(nullptr));
  o.emplace("position", t.position);
  o.emplace("isActive", t.is_active);
  o.emplace("isPinned", t.is_pinned);
  o.emplace("isFocused", t.is_focused);
  o.emplace("isMuted", t.is_muted);
  o.emplace("isIncognito", t.is_incognito);
  o.emplace("isAudible", t.is_audible);
  o.emplace("isAsleep", t.is_asleep);
  return j;
}

Json serialize_tab_list(const std::vector<TabRecord>& tabs) {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(tabs.size());
  for (const auto& t : tabs) list.push_back(serialize_tab(t));
  return list;
}

Json serialize_tab_list_payload(const std::vector<TabRecord>& tabs) { return Json{{"tabs", serialize_tab_list(tabs)}}; }

Result<std::vector<TabRecord>> list_window_rows(Db& db, std::string_view window_id) {
  std::vector<TabRecord> out;
  {
    // The sort is by column number: 5 is the position and 11 the added 0 or 1, so at equal
    // positions a stored tab comes before a private one. The block ends the read before the repair
    // below writes to the same tables.
    auto stmt = ZV_TRY(db.prepare_cached(fmt::format(
        "SELECT {0}, 0 FROM main.tabs WHERE window_id = ?1 UNION ALL "
        "SELECT {0}, 1 FROM temp.private_tabs WHERE window_id = ?1 ORDER BY 5, 11",
        kRecordColumns)));
    ZV_CHECK(stmt.bind_all(window_id));
    while (ZV_TRY(stmt.step())) out.push_back(ZV_TRY(read_record(stmt)));
  }
  const TabRecord* kept = nullptr;
  bool healed = false;
  // At most one tab of a window may be active. The first in strip order wins: if those at
  // positions 1 and 3 are both marked, 1 stays and 3 is cleared.
  for (auto& t : out) {
    if (!t.is_active) continue;
    if (!kept) {
      kept = &t;
    } else {
      t.is_active = false;
      healed = true;
    }
  }
  // The list is already right at this point, so a failed write does not fail the read; the repair
  // is then tried again on the next read. kept points into the list, which must not grow before
  // this use.
  if (healed) {
    (void)execute_on_both(db, "UPDATE {T} SET is_active = 0 WHERE window_id = ?1 AND is_active = 1 AND id != ?2",
                          window_id, kept->id);
    logf("tabs_for: healed multiple active rows in {} (kept {})", window_id, kept->id);
  }
  return out;
}

Result<TabRow> read_tab_row(Db& db, std::string_view tab_id) {
  auto stmt = ZV_TRY(row_by_id(db, fmt::format("{}, window_id", kRecordColumns), tab_id));
  TabRow row;
  row.tab = ZV_TRY(read_record(stmt));
  // Columns count from 0, so 10 is the window_id appended after the ten record columns; it may be
  // NULL here.
  row.window_id = stmt.opt_text(10);
  return row;
}

Result<std::string> tab_url(Db& db, std::string_view tab_id) {
  auto stmt = ZV_TRY(row_by_id(db, "url", tab_id));
  return stmt.text(0);
}

Result<std::string> tab_window_id(Db& db, std::string_view tab_id) {
  auto stmt = ZV_TRY(row_by_id(db, "window_id", tab_id));
  return stmt.text(0);
}

Result<std::pair<std::string, bool>> tab_window_and_active(Db& db, std::string_view tab_id) {
  auto stmt = ZV_TRY(row_by_id(db, "window_id, is_active", tab_id));
  return std::pair<std::string, bool>(stmt.text(0), stmt.int64(1) != 0);
}

Result<void> set_tab_url(Db& db, std::string_view tab_id, std::string_view url) {
  // The cut also happens in insert_tab. Any new way of writing an address has to do the same, or
  // uncut ones would reach the table.
  return update_by_id(db, "UPDATE {T} SET url = ?2 WHERE id = ?1", tab_id, cut_sent_address(url));
}

Result<void> set_tab_title(Db& db, std::string_view tab_id, const std::optional<std::string>& title) {
  return update_by_id(db, "UPDATE {T} SET title = ?2 WHERE id = ?1", tab_id, cut_sent_title(title));
}

Result<void> set_tab_muted_flag(Db& db, std::string_view tab_id, bool muted) {
  return update_by_id(db, "UPDATE {T} SET is_muted = ?2 WHERE id = ?1", tab_id, muted);
}

Result<void> insert_tab(Db& db, const NewTab& t) {
  // Pinned, focused, muted and the creation time are not given, so they take the column defaults:
  // a new tab starts with the three switches off.
  return db.execute(
      for_table("INSERT INTO {T} (id, workspace_id, window_id, url, title, position, is_active, is_incognito)\n"
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                t.incognito ? kPrivateTable : kStoredTable),
      t.id, t.workspace_id, t.window_id, cut_sent_address(t.url), cut_sent_title(t.title), t.position, t.active,
      t.incognito);
}

Result<std::int64_t> next_tab_position(Db& db, std::string_view window_id) {
  // One past the highest position in either table, without filling gaps: 0 and 1 stored plus 4
  // private give 5. In an empty window MAX is NULL, and so is NULL + 1, which COALESCE turns into
  // 0.
  auto v = ZV_TRY(db.query_value<std::int64_t>(
      "SELECT COALESCE(MAX(p) + 1, 0) FROM (SELECT position AS p FROM main.tabs WHERE window_id = ?1 "
      "UNION ALL SELECT position FROM temp.private_tabs WHERE window_id = ?1)",
      window_id));
  return v.value_or(0);
}

Result<void> set_only_active(Db& db, std::string_view window_id, std::string_view tab_id) {
  // The comparison gives 1 for the named tab and 0 for the others, so one statement per table sets
  // the new one and clears the old. An id that is not in the window leaves it with no active tab.
  return execute_on_both(db, "UPDATE {T} SET is_active = (id = ?2) WHERE window_id = ?1", window_id, tab_id);
}

Result<bool> delete_tab_row(Db& db, std::string_view tab_id) {
  std::int64_t changed = 0;
  for (auto table : {kStoredTable, kPrivateTable}) {
    ZV_CHECK(db.execute(for_table("DELETE FROM {T} WHERE id = ?1", table), tab_id));
    changed += db.changes();
  }
  // Unlike the updates, an unknown id is no error here: the answer is false.
  return changed > 0;
}

Result<std::vector<MatchingTab>> find_workspace_tabs(store::Db& db, std::string_view workspace_id,
                                                     std::string_view like_pattern, int limit) {
  // Only stored tabs are searched, so a private tab is never found. The pattern is used as given,
  // and the caller must put a backslash before a literal % or _. A row with a NULL title is left
  // out even when its address matches, and without an ORDER BY the limit does not promise which
  // matches are kept.
  auto stmt = ZV_TRY(db.prepare_cached(
      "SELECT id, url, title, window_id FROM main.tabs WHERE workspace_id = ?1 AND (url LIKE ?2 ESCAPE '\\' OR "
      "title LIKE ?2 ESCAPE '\\') AND url IS NOT NULL AND title IS NOT NULL AND window_id IS NOT NULL LIMIT ?3"));
  ZV_CHECK(stmt.bind_all(workspace_id, like_pattern, limit));
  std::vector<MatchingTab> out;
  while (ZV_TRY(stmt.step())) out.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3)});
  return out;
}

}  // namespace zv::tabs
