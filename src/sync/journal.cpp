#include "sync/journal.h"

#include <fmt/format.h>

#include "core/log.h"

namespace zv::sync {

namespace {

constexpr const char* kJournalTablesSql = R"sql(
CREATE TABLE IF NOT EXISTS main.sync_state (
  key   TEXT PRIMARY KEY,
  value TEXT
);
CREATE TABLE IF NOT EXISTS main.sync_ctl (
  id       INTEGER PRIMARY KEY CHECK (id = 1),
  applying INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS main.sync_outbox (
  collection   TEXT NOT NULL,
  id           TEXT NOT NULL,
  updated_at   TEXT NOT NULL,
  deleted      INTEGER NOT NULL DEFAULT 0,
  workspace_id TEXT,
  stamp_ms     INTEGER,
  change_seq   INTEGER,
  PRIMARY KEY (collection, id)
);
CREATE TABLE IF NOT EXISTS main.sync_replaced (
  collection  TEXT NOT NULL,
  id          TEXT NOT NULL,
  workspace_id TEXT,
  label       TEXT NOT NULL,
  mine        TEXT NOT NULL,
  theirs      TEXT,
  fields      TEXT NOT NULL,
  replaced_at INTEGER NOT NULL,
  PRIMARY KEY (collection, id)
);
CREATE TABLE IF NOT EXISTS main.sync_base (
  collection TEXT NOT NULL,
  id         TEXT NOT NULL,
  base       TEXT,
  stamp      INTEGER,
  taken      TEXT,
  PRIMARY KEY (collection, id)
);
CREATE TABLE IF NOT EXISTS main.sync_refused (
  collection TEXT NOT NULL,
  id         TEXT NOT NULL,
  change_seq INTEGER,
  stamp_ms   INTEGER,
  reason     TEXT NOT NULL,
  refused_at INTEGER NOT NULL,
  access     TEXT,
  PRIMARY KEY (collection, id)
);
CREATE TABLE IF NOT EXISTS main.sync_set_aside (
  collection   TEXT NOT NULL,
  id           TEXT NOT NULL,
  workspace_id TEXT,
  why          TEXT NOT NULL,
  payload      TEXT NOT NULL,
  set_at       INTEGER NOT NULL,
  told         INTEGER NOT NULL DEFAULT 0,
  stamp        INTEGER,
  PRIMARY KEY (collection, id)
);
CREATE TABLE IF NOT EXISTS main.sync_refused_tried (
  collection TEXT NOT NULL,
  id         TEXT NOT NULL,
  change_seq INTEGER,
  stamp_ms   INTEGER,
  reason     TEXT NOT NULL,
  access     TEXT,
  tried      TEXT,
  PRIMARY KEY (collection, id)
);)sql";

struct LaterColumn {
  const char* table;
  const char* column;
  const char* sql;
};
// Columns an older database lacks; rows from before them read NULL there.
constexpr LaterColumn kLaterColumns[] = {
    {"sync_outbox", "workspace_id", "ALTER TABLE main.sync_outbox ADD COLUMN workspace_id TEXT"},
    {"sync_outbox", "stamp_ms", "ALTER TABLE main.sync_outbox ADD COLUMN stamp_ms INTEGER"},
    {"sync_outbox", "change_seq", "ALTER TABLE main.sync_outbox ADD COLUMN change_seq INTEGER"},
    {"sync_replaced", "stamp", "ALTER TABLE main.sync_replaced ADD COLUMN stamp INTEGER"},
    {"sync_base", "taken", "ALTER TABLE main.sync_base ADD COLUMN taken TEXT"},
    {"sync_set_aside", "stamp", "ALTER TABLE main.sync_set_aside ADD COLUMN stamp INTEGER"},
    {"sync_replaced", "newer_here", "ALTER TABLE main.sync_replaced ADD COLUMN newer_here INTEGER"},
};

// Tables whose triggers journalled no workspace in older builds. Their rows already queued
// take the workspace of the record when it is still here; a deletion queued then has
// nothing left to name one and still goes out in the account.
constexpr std::string_view kWorkspaceNamedLater[] = {"tabs"};

Result<void> name_queued_workspaces(store::Db& db, const SyncedTable& t) {
  for (auto later : kWorkspaceNamedLater) {
    if (later != t.table) continue;
    return db.execute(fmt::format(
        "UPDATE main.sync_outbox SET workspace_id = (SELECT r.workspace_id FROM main.\"{0}\" r WHERE r.\"{1}\" = "
        "sync_outbox.id) WHERE collection = ?1 AND workspace_id IS NULL AND EXISTS (SELECT 1 FROM main.\"{0}\" r "
        "WHERE r.\"{1}\" = sync_outbox.id AND r.workspace_id IS NOT NULL)",
        t.table, t.key), t.collection);
  }
  return {};
}

// The journal's own statements, shared by the triggers and journal_change. Inside a
// trigger of `main`, unqualified names are `main`'s.
constexpr const char* kNowMs = "CAST(ROUND(unixepoch('now', 'subsec') * 1000) AS INTEGER)";
// The record's change number counts its own changes: a new row starts at 1, each later
// change adds one. Only the push removes rows (one run per account at a time), so a number
// it read never comes back for that record while the push still holds it. A counter of
// its own would cost every journalled write one more page.
constexpr const char* kUpsertTail =
    "ON CONFLICT(collection, id) DO UPDATE SET updated_at = excluded.updated_at, deleted = excluded.deleted, "
    "workspace_id = excluded.workspace_id, stamp_ms = excluded.stamp_ms, change_seq = COALESCE(change_seq, 0) + 1";

std::string workspace_expr(std::string_view table, std::string_view prefix, std::string_view schema) {
  // Tables without a `workspace_id` column: their records live in the account. A table
  // that has one journals it, since the push sends a live record in the workspace it names
  // and a deletion where its row was journalled: both must be the same place, or the
  // deletion never reaches the members who read that workspace.
  static constexpr std::string_view kNoWorkspace[] = {"tags",          "invoices",        "invoice_lines",
                                                      "account_prefs", "roaming_secrets", "calendar_invite_answers"};
  for (auto t : kNoWorkspace)
    if (t == table) return "NULL";
  if (table == "workspaces") return fmt::format("{}.id", prefix);
  if (table == "calendar_statuses")
    return fmt::format("(SELECT workspace_id FROM {}calendar_projects WHERE id = {}.project_id)", schema, prefix);
  if (table == "calendar_overrides")
    return fmt::format("(SELECT workspace_id FROM {}calendar_entries WHERE id = {}.master_id)", schema, prefix);
  return fmt::format("{}.workspace_id", prefix);
}

// One journal trigger of a table: its name and its CREATE statement as the database keeps
// it (no schema name, no closing semicolon).
struct JournalTrigger {
  std::string name;
  std::string create;
};

// A column's name inside an SQL string literal.
std::string quoted_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The row `prefix` names as the push reads it (blobs and a calendar entry's provider copy
// left out), as one JSON object. Built in steps: a function takes a bounded number of
// arguments, and a wide table has more columns than one call may name.
std::string row_json_expr(const std::vector<std::string>& columns, std::string_view prefix) {
  constexpr std::size_t kPairsPerCall = 50;
  std::string expr;
  for (std::size_t i = 0; i < columns.size(); i += kPairsPerCall) {
    std::string args;
    for (std::size_t k = i; k < columns.size() && k < i + kPairsPerCall; ++k) {
      const std::string value = fmt::format("CASE typeof({0}.\"{1}\") WHEN 'blob' THEN NULL ELSE {0}.\"{1}\" END",
                                            prefix, columns[k]);
      if (expr.empty()) args += fmt::format("{}{}, {}", args.empty() ? "" : ", ", quoted_literal(columns[k]), value);
      else args += fmt::format(", {}, {}", quoted_literal(fmt::format("$.\"{}\"", columns[k])), value);
    }
    expr = expr.empty() ? fmt::format("json_object({})", args) : fmt::format("json_insert({}{})", expr, args);
  }
  return expr.empty() ? "json_object()" : expr;
}

// The columns the push sends of a table, in the table's order.
std::vector<std::string> pushed_columns(store::Db& db, const SyncedTable& t) {
  std::vector<std::string> out;
  auto st = db.prepare("SELECT name FROM pragma_table_info(?1, 'main') ORDER BY cid");
  if (!st || !st->bind(1, t.table)) return out;
  for (;;) {
    auto more = st->step();
    if (!more || !*more) break;
    std::string name = st->text(0);
    if (t.table == "calendar_entries" && name.starts_with("prov_")) continue;
    // A name the literal or the identifier could not hold is left out of the base.
    if (name.find('"') != std::string::npos) continue;
    out.push_back(std::move(name));
  }
  return out;
}

std::vector<JournalTrigger> journal_triggers(store::Db& db, const SyncedTable& t) {
  const std::string when = "WHEN COALESCE((SELECT applying FROM sync_ctl WHERE id = 1), 0) = 0";
  const auto columns = pushed_columns(db, t);
  std::vector<JournalTrigger> out;
  const struct {
    const char* suffix;
    const char* event;
    const char* row;
    int deleted;
  } kinds[] = {{"ai", "INSERT", "NEW", 0}, {"au", "UPDATE", "NEW", 0}, {"ad", "DELETE", "OLD", 1}};
  for (const auto& k : kinds) {
    std::string name = fmt::format("trg_sync_{}_{}", t.table, k.suffix);
    // The copy a change was made from is kept once, at its record's first change: the row
    // as it stood before (the last copy taken from the server), none for a new record. The
    // merge of a newer copy replaces it; later changes here only move its stamp.
    const bool insert = std::string_view(k.event) == "INSERT";
    const std::string base = insert ? std::string("NULL") : row_json_expr(columns, "OLD");
    std::string create = fmt::format(
        "CREATE TRIGGER {n} AFTER {e} ON \"{t}\"\n"
        "{when}\n"
        "BEGIN\n"
        "  INSERT INTO sync_outbox(collection, id, updated_at, deleted, workspace_id, stamp_ms, change_seq)\n"
        "  VALUES('{c}', {r}.\"{k}\", datetime('now'), {d}, {ws}, {ms}, 1)\n"
        "  {tail};\n"
        "  INSERT INTO sync_base(collection, id, base, stamp) SELECT '{c}', {r}.\"{k}\", {base}, {ms}\n"
        "  WHERE NOT EXISTS (SELECT 1 FROM sync_base WHERE collection = '{c}' AND id = {r}.\"{k}\");\n"
        "  UPDATE sync_base SET stamp = {ms} WHERE collection = '{c}' AND id = {r}.\"{k}\";\n"
        "END",
        fmt::arg("n", name), fmt::arg("t", t.table), fmt::arg("e", k.event), fmt::arg("when", when),
        fmt::arg("c", t.collection), fmt::arg("r", k.row), fmt::arg("k", t.key),
        fmt::arg("d", k.deleted), fmt::arg("ws", workspace_expr(t.table, k.row, "")), fmt::arg("ms", kNowMs),
        fmt::arg("tail", kUpsertTail), fmt::arg("base", base));
    out.push_back({std::move(name), std::move(create)});
  }
  return out;
}

std::string trigger_sql(store::Db& db, const SyncedTable& t) {
  std::string out;
  for (const auto& trigger : journal_triggers(db, t)) {
    // Created in the main database, where the table is: a temporary table of the same name
    // must not take the trigger.
    out += fmt::format("DROP TRIGGER IF EXISTS main.{};\n", trigger.name);
    out += "CREATE TRIGGER main." + trigger.create.substr(std::string_view("CREATE TRIGGER ").size()) + ";\n";
  }
  return out;
}

// Whether the database already holds the table's triggers exactly as this build writes them.
bool triggers_current(store::Db& db, const SyncedTable& t) {
  for (const auto& trigger : journal_triggers(db, t)) {
    auto kept = db.query_value<std::string>(
        "SELECT sql FROM main.sqlite_master WHERE type = 'trigger' AND name = ?1 AND tbl_name = ?2", trigger.name,
        t.table);
    if (!kept || !kept->has_value() || **kept != trigger.create) return false;
  }
  return true;
}

bool has_column(store::Db& db, const char* table, const char* column) {
  auto r = db.query_value<std::int64_t>("SELECT 1 FROM pragma_table_info(?1, 'main') WHERE name = ?2", table, column);
  return r && r->has_value();
}

}  // namespace

std::optional<SyncedTable> synced_table_for_collection(std::string_view collection) {
  for (const auto& t : SYNCED_TABLES)
    if (t.collection == collection) return t;
  if (collection == kPendingWorkspaces.collection) return kPendingWorkspaces;
  return std::nullopt;
}

std::string outbox_workspace_expr(std::string_view table, std::string_view prefix, std::string_view schema) {
  return workspace_expr(table, prefix, schema);
}

bool main_table_exists(store::Db& db, std::string_view table) {
  auto r = db.query_value<std::int64_t>("SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = ?1", table);
  return r && r->has_value();
}

std::optional<std::int64_t> applying_flag(store::Db& db) {
  auto r = db.query_value<std::int64_t>("SELECT applying FROM main.sync_ctl WHERE id = 1");
  if (!r) return std::nullopt;
  return *r;
}

Result<void> ensure_sync_schema(store::Db& db) {
  ZV_CHECK(db.exec(kJournalTablesSql));
  for (const auto& c : kLaterColumns) {
    if (has_column(db, c.table, c.column)) continue;
    if (auto r = db.exec(c.sql); !r) logf("sync: adding {}.{} failed — {}", c.table, c.column, r.error().message);
  }
  ZV_CHECK(db.exec("INSERT OR IGNORE INTO main.sync_ctl (id, applying) VALUES (1, 0)"));
  // Writers of pulled data set the flag inside their own transaction, so a crash undoes it
  // with their writes; a 1 found here comes from an older build or an outside edit, and
  // would silently stop every local edit from reaching the server.
  if (applying_flag(db).value_or(0) != 0) {
    log_line("sync: the applying flag was left at 1 - reset to 0, local edits are journalled again");
    ZV_CHECK(db.execute("UPDATE main.sync_ctl SET applying = 0 WHERE id = 1"));
  }

  std::string missing;
  // Rebuilt only when a trigger is missing or differs from what this build writes (a new
  // build, a table its module has just made): an unchanged database is not rewritten, nor
  // its schema changed, at every start.
  bool current = true;
  for (const auto& t : SYNCED_TABLES) {
    if (!main_table_exists(db, t.table)) {
      missing += missing.empty() ? "" : ", ";
      missing += t.table;
    } else if (current && !triggers_current(db, t)) {
      current = false;
    }
  }
  if (current) {
    if (!missing.empty()) logf("sync: not journalled until their module creates them: {}", missing);
    return {};
  }
  missing.clear();
  auto rebuilt = store::in_transaction(db, [&]() -> Result<void> {
    for (const auto& t : SYNCED_TABLES) {
      if (!main_table_exists(db, t.table)) {
        missing += missing.empty() ? "" : ", ";
        missing += t.table;
        continue;
      }
      if (auto r = db.exec(trigger_sql(db, t)); !r) {
        logf("sync: journal triggers of {} failed — {}; the previous triggers stay", t.table, r.error().message);
        return r;
      }
      // Only when the triggers change: an upgraded database names its queued rows once.
      if (auto r = name_queued_workspaces(db, t); !r)
        logf("sync: naming the workspaces of queued {} rows failed — {}; they go out as before", t.table,
             r.error().message);
    }
    return {};
  });
  if (!missing.empty()) logf("sync: not journalled until their module creates them: {}", missing);
  return rebuilt;
}

Result<void> journal_change(store::Db& db, std::string_view collection, std::string_view id, bool deleted,
                            const std::optional<std::string>& workspace_id) {
  return db.execute(fmt::format("INSERT INTO main.sync_outbox(collection, id, updated_at, deleted, workspace_id, "
                                "stamp_ms, change_seq) VALUES(?1, ?2, datetime('now'), ?3, ?4, {}, 1) {}",
                                kNowMs, kUpsertTail),
                    collection, id, deleted ? 1 : 0, workspace_id);
}

std::uint64_t repair_derived_workspace_rows(store::Db& db) {
  std::uint64_t total = 0;
  for (const auto& t : SYNCED_TABLES) {
    const std::string expr = workspace_expr(t.table, fmt::format("main.\"{}\"", t.table), "main.");
    if (!expr.starts_with("(SELECT")) continue;
    // Nothing to repair in a table its module has not created.
    if (!main_table_exists(db, t.table)) continue;
    std::uint64_t rows = 0;
    auto done = store::in_transaction(db, [&]() -> Result<void> {
      std::vector<std::pair<std::string, std::string>> found;
      {
        auto st = ZV_TRY(db.prepare(
            fmt::format("SELECT \"{}\", {} FROM main.\"{}\" WHERE {} IS NOT NULL", t.key, expr, t.table, expr)));
        while (ZV_TRY(st.step())) found.emplace_back(st.text(0), st.text(1));
      }
      for (auto& [id, ws] : found) ZV_CHECK(journal_change(db, t.collection, id, false, ws));
      rows = found.size();
      return {};
    });
    if (!done) {
      logf("sync: derived-ws repair {} failed — {}", t.table, done.error().message);
      continue;
    }
    total += rows;
  }
  return total;
}

std::optional<std::int64_t> outbox_stamp(store::Db& db, std::string_view collection, std::string_view id) {
  auto at = db.query_value<std::int64_t>(
      "SELECT COALESCE(stamp_ms, CAST(strftime('%s', updated_at) AS INTEGER) * 1000) FROM main.sync_outbox "
      "WHERE collection = ?1 AND id = ?2",
      collection, id);
  return at ? *at : std::nullopt;
}

}  // namespace zv::sync
