#include "browsing/search_index.h"

#include <fmt/format.h>

#include <vector>

#include "store/transaction.h"

namespace zv::browsing {

namespace {

// `{at}`'s millisecond as the keys read it (the flush reads CAST({at} AS INTEGER) too, so
// a time stored as text or a fraction is looked for where it was entered), NULL when its
// keys would leave the 64-bit range.
std::string keyed_ms(std::string_view at) {
  return fmt::format("(CASE WHEN CAST({0} AS INTEGER) BETWEEN {1} AND {2} THEN CAST({0} AS INTEGER) END)", at,
                     kFirstKeyedMs, kLastKeyedMs);
}

// The keys of row `id` visited at `at` (SQL expressions): the ones of its millisecond that
// name it, and a spilled one. A range of the integer key and a primary-key look-up: a
// delete never reads the whole index.
std::string keys_of(const SearchIndex& ix, std::string_view id, std::string_view at) {
  const std::string ms = keyed_ms(at);
  return fmt::format(
      "SELECT n FROM {0}_keys WHERE n BETWEEN {1} * {2} AND {1} * {2} + {3} AND row_id = {4} UNION ALL SELECT n FROM "
      "{0}_spill WHERE row_id = {4}",
      ix.name, ms, kKeysPerMs, kKeysPerMs - 1, id);
}

// Removes the entry of row `id` visited at `at`, wherever it was keyed.
std::string unenter(const SearchIndex& ix, std::string_view id, std::string_view at) {
  const std::string keys = keys_of(ix, id, at);
  return fmt::format(R"sql(
  DELETE FROM {0} WHERE rowid IN ({1});
  DELETE FROM {0}_keys WHERE n IN ({1});
  DELETE FROM {0}_spill WHERE row_id = {2};)sql",
                     ix.name, keys, id);
}

std::string list_later(const SearchIndex& ix, std::string_view id) {
  return fmt::format("\n  INSERT INTO {}_queue (row_id) VALUES ({});", ix.name, id);
}

std::string tables_sql(const SearchIndex& ix) {
  return fmt::format(R"sql(
CREATE TABLE IF NOT EXISTS {0}_keys (
  n INTEGER PRIMARY KEY,
  row_id TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS {0}_spill (
  row_id TEXT PRIMARY KEY,
  n INTEGER NOT NULL
) WITHOUT ROWID;
CREATE VIRTUAL TABLE IF NOT EXISTS {0}
  USING fts5(url, title, content = '', contentless_delete = 1, tokenize = 'trigram');
CREATE TABLE IF NOT EXISTS {0}_queue (
  n INTEGER PRIMARY KEY,
  row_id TEXT NOT NULL
);
)sql",
                     ix.name);
}

// An entry is found through its row's time, so every way a row's id or time can change
// drops the entry first. A writer replacing a row under its id (whose delete fires no
// trigger) is met before the insert, while the old row can still be read; the row it
// keeps or gets is listed again either way, since an ignored insert keeps the old one.
std::string triggers_sql(const SearchIndex& ix) {
  const std::string held = fmt::format("(SELECT visited_at FROM {} WHERE id = new.id)", ix.table);
  const std::string drop_held = unenter(ix, "new.id", held) + list_later(ix, "new.id");
  std::string sql;
  sql += fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {1}_before_insert BEFORE INSERT ON {0} WHEN EXISTS (SELECT 1 FROM {0} WHERE id = "
      "new.id) BEGIN{2}\nEND;\n",
      ix.table, ix.name, drop_held);
  sql += fmt::format("CREATE TRIGGER IF NOT EXISTS {1}_after_insert AFTER INSERT ON {0} BEGIN{2}\nEND;\n", ix.table,
                     ix.name, list_later(ix, "new.id"));
  sql += fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {1}_before_update BEFORE UPDATE OF id ON {0} WHEN new.id IS NOT old.id AND EXISTS "
      "(SELECT 1 FROM {0} WHERE id = new.id) BEGIN{2}\nEND;\n",
      ix.table, ix.name, drop_held);
  sql += fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {1}_after_update AFTER UPDATE OF id, url, title, visited_at ON {0} BEGIN{2}{3}\nEND;\n",
      ix.table, ix.name, unenter(ix, "old.id", "old.visited_at"), list_later(ix, "new.id"));
  sql += fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {1}_after_delete AFTER DELETE ON {0} BEGIN{2}\nEND;\n",
      ix.table, ix.name, unenter(ix, "old.id", "old.visited_at"));
  return sql;
}

// The triggers of the earlier layouts, which read the keys by row id; nothing when gone.
std::string retired_triggers_sql(const SearchIndex& ix) {
  return fmt::format(
      "DROP TRIGGER IF EXISTS {0}_insert; DROP TRIGGER IF EXISTS {0}_delete; DROP TRIGGER IF EXISTS {0}_update; DROP "
      "TRIGGER IF EXISTS {0}_replace;\n",
      ix.name);
}

bool exists(store::Db& db, const std::string& table) {
  auto n = db.query_value<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", table);
  return n && n->value_or(0) != 0;
}

// Files indexed before entries were found through their row's time keep a unique index of
// the rows' ids beside the keys, and triggers that read it.
Result<bool> keys_indexed_by_row(store::Db& db, const SearchIndex& ix) {
  auto n = ZV_TRY(db.query_value<std::int64_t>(
      fmt::format("SELECT COUNT(*) FROM pragma_index_list('{}_keys') WHERE \"unique\" = 1", ix.name)));
  return n.value_or(0) != 0;
}

// The keys move into a table without that index; the entries stay as they are. Dropped
// first, while the old index can still find them: the entries of rows listed to be entered
// again (replaced under their id), of rows that are gone, and those keyed outside their
// row's millisecond (which that layout gave the next free number), whose rows are listed
// to be entered again.
Result<void> rekey_by_time(store::Db& db, const SearchIndex& ix) {
  return db.exec(fmt::format(R"sql(
CREATE TABLE IF NOT EXISTS {1}_pending (row_id TEXT PRIMARY KEY) WITHOUT ROWID;
DELETE FROM {1} WHERE rowid IN (SELECT k.n FROM {1}_pending p CROSS JOIN {1}_keys k ON k.row_id = p.row_id);
DELETE FROM {1}_keys WHERE row_id IN (SELECT row_id FROM {1}_pending);
DROP TABLE IF EXISTS temp.zv_search_rekey;
CREATE TEMP TABLE zv_search_rekey AS SELECT k.n, k.row_id, t.id IS NOT NULL AS kept FROM {1}_keys k LEFT JOIN {0} t
  ON t.id = k.row_id WHERE t.id IS NULL OR {2} IS NULL OR k.n NOT BETWEEN {2} * {3} AND {2} * {3} + {4};
DELETE FROM {1} WHERE rowid IN (SELECT n FROM temp.zv_search_rekey);
DELETE FROM {1}_keys WHERE n IN (SELECT n FROM temp.zv_search_rekey);
INSERT INTO {1}_queue (row_id) SELECT row_id FROM temp.zv_search_rekey WHERE kept;
DROP TABLE temp.zv_search_rekey;
DROP TABLE IF EXISTS {1}_keys_by_time;
CREATE TABLE {1}_keys_by_time (
  n INTEGER PRIMARY KEY,
  row_id TEXT NOT NULL
);
INSERT INTO {1}_keys_by_time (n, row_id) SELECT n, row_id FROM {1}_keys ORDER BY n;
DROP TABLE {1}_keys;
ALTER TABLE {1}_keys_by_time RENAME TO {1}_keys;
)sql",
                                ix.table, ix.name, keyed_ms("t.visited_at"), kKeysPerMs, kKeysPerMs - 1));
}

}  // namespace

Result<void> ensure_search_index(store::Db& db, const SearchIndex& ix) {
  const bool fresh = !exists(db, fmt::format("{}_keys", ix.name));
  const bool by_row = !fresh && ZV_TRY(keys_indexed_by_row(db, ix));
  // The earlier list of rows to enter, one row each under a unique key.
  const bool unique_list = !fresh && exists(db, fmt::format("{}_pending", ix.name));
  const bool reshaped = fresh || by_row || unique_list;
  auto shape = [&]() -> Result<void> {
    // The earlier triggers go first: a table renamed under triggers that name a missing one fails.
    ZV_CHECK(db.exec(retired_triggers_sql(ix) + tables_sql(ix)));
    if (fresh) ZV_CHECK(db.exec(fmt::format("INSERT INTO {1}_queue (row_id) SELECT id FROM {0}", ix.table, ix.name)));
    // Rekeying reads the earlier list (and makes an empty one where there was none), so the
    // list is moved over after it.
    if (by_row) ZV_CHECK(rekey_by_time(db, ix));
    if (unique_list || by_row)
      ZV_CHECK(db.exec(fmt::format(
          "INSERT INTO {0}_queue (row_id) SELECT row_id FROM {0}_pending; DROP TABLE {0}_pending;", ix.name)));
    return db.exec(triggers_sql(ix));
  };
  if (!reshaped) {
    ZV_CHECK(shape());
    return flush_search_index(db, ix);
  }
  return store::in_transaction(db, [&]() -> Result<void> {
    ZV_CHECK(shape());
    return flush_search_index(db, ix);
  });
}

Result<void> flush_search_index(store::Db& db, const SearchIndex& ix) {
  struct Row {
    std::string id, url, title;
    std::int64_t ms;
  };
  // Read and cleared in one transaction: a row listed meanwhile by another connection is
  // never cleared unentered. The triggers drop a row's entry before they list it, so a
  // listed row has none.
  return store::in_transaction(db, [&]() -> Result<void> {
    std::vector<Row> rows;
    {
      auto list = ZV_TRY(db.prepare(fmt::format(
          "SELECT t.id, t.url, t.title, CAST(t.visited_at AS INTEGER) FROM (SELECT DISTINCT row_id FROM {1}_queue) q "
          "CROSS JOIN {0} t ON t.id = q.row_id ORDER BY t.visited_at, t.rowid",
          ix.table, ix.name)));
      while (ZV_TRY(list.step())) rows.push_back({list.text(0), list.text(1), list.text(2), list.int64(3)});
    }
    if (rows.empty()) return db.exec(fmt::format("DELETE FROM {}_queue", ix.name));
    auto lowest_of_ms = ZV_TRY(db.prepare_cached(fmt::format(
        "SELECT MIN(n) FROM {0}_keys WHERE n BETWEEN ?1 * {1} AND ?1 * {1} + {2}", ix.name, kKeysPerMs, kKeysPerMs - 1)));
    auto below = ZV_TRY(db.prepare_cached(fmt::format("SELECT n FROM {0}_keys WHERE n < ?1 ORDER BY n DESC", ix.name)));
    auto ends = ZV_TRY(db.prepare_cached(fmt::format("SELECT MIN(n), MAX(n) FROM {0}_keys", ix.name)));
    // No RETURNING here: each run of one would build and drop a temporary table for its rows.
    auto add_key = ZV_TRY(db.prepare_cached(fmt::format("INSERT INTO {}_keys (n, row_id) VALUES (?1, ?2)", ix.name)));
    auto spill = ZV_TRY(db.prepare_cached(fmt::format("INSERT INTO {}_spill (row_id, n) VALUES (?1, ?2)", ix.name)));
    auto add_entry = ZV_TRY(db.prepare_cached(fmt::format("INSERT INTO {} (rowid, url, title) VALUES (?1, ?2, ?3)", ix.name)));
    for (const auto& r : rows) {
      // The millisecond's free key below those taken (keys of one millisecond are handed out
      // downwards). A full one spills to the nearest free key below it, so the row still
      // sorts by its time; a time out of range, past every key in its direction.
      std::int64_t key = 0;
      bool spills = true;  // keyed outside its millisecond
      if (r.ms >= kFirstKeyedMs && r.ms <= kLastKeyedMs) {
        const std::int64_t base = r.ms * kKeysPerMs;
        ZV_CHECK(lowest_of_ms.bind_all(r.ms));
        if (!ZV_TRY(lowest_of_ms.step())) return fail("search index: no key");
        const std::optional<std::int64_t> lowest =
            lowest_of_ms.is_null(0) ? std::nullopt : std::optional<std::int64_t>(lowest_of_ms.int64(0));
        lowest_of_ms.reset();
        if (!lowest || *lowest > base) {
          key = lowest ? *lowest - 1 : base + kKeysPerMs - 1;
          spills = false;
        } else {
          key = base - 1;
          ZV_CHECK(below.bind_all(base));
          while (ZV_TRY(below.step()) && below.int64(0) == key) --key;
          below.reset();
        }
      } else {
        if (!ZV_TRY(ends.step())) return fail("search index: no key range");
        if ((!ends.is_null(0) && ends.int64(0) == INT64_MIN) || (!ends.is_null(1) && ends.int64(1) == INT64_MAX))
          return fail("search index: no key left");
        constexpr std::int64_t kFirst = kFirstKeyedMs * kKeysPerMs;
        constexpr std::int64_t kLast = kLastKeyedMs * kKeysPerMs + kKeysPerMs - 1;
        key = r.ms < kFirstKeyedMs ? std::min(ends.is_null(0) ? kFirst : ends.int64(0), kFirst) - 1
                                   : std::max(ends.is_null(1) ? kLast : ends.int64(1), kLast) + 1;
        ends.reset();
      }
      ZV_CHECK(add_key.bind_all(key, r.id));
      ZV_CHECK(add_key.run());
      add_key.reset();
      if (spills) {
        ZV_CHECK(spill.bind_all(r.id, key));
        ZV_CHECK(spill.run());
        spill.reset();
      }
      ZV_CHECK(add_entry.bind_all(key, r.url, r.title));
      ZV_CHECK(add_entry.run());
      add_entry.reset();
    }
    return db.exec(fmt::format("DELETE FROM {}_queue", ix.name));
  });
}

std::int64_t pending_search_rows(store::Db& db, const SearchIndex& ix) {
  auto n = db.query_value<std::int64_t>(fmt::format("SELECT COUNT(*) FROM {}_queue", ix.name));
  return n && *n ? **n : -1;
}

std::optional<std::string> search_phrase(std::string_view text) {
  std::size_t chars = 0;
  for (unsigned char ch : text) chars += (ch & 0xC0) != 0x80;
  if (chars < 3) return std::nullopt;
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + '"';
}

std::string search_index_from(const SearchIndex& ix, std::string_view phrase_param) {
  // CROSS JOIN keeps this order: left to itself the planner walks the table and asks the
  // index once per row.
  return fmt::format(
      "FROM {1} CROSS JOIN {1}_keys k ON k.n = {1}.rowid CROSS JOIN {0} t ON t.id = k.row_id WHERE {1} MATCH {2}",
      ix.table, ix.name, phrase_param);
}

}  // namespace zv::browsing
