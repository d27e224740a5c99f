#include "browsing/search_index.h"

#include <fmt/format.h>

#include <vector>

#include "store/transaction.h"

namespace zv::browsing {

namespace {

// Removes the entry of row `{2}.id` (old or new) from the index.
constexpr std::string_view kUnenter = R"sql(
  DELETE FROM {1} WHERE rowid = (SELECT n FROM {1}_keys WHERE row_id = {2}.id);
  DELETE FROM {1}_keys WHERE row_id = {2}.id;)sql";
// Lists row `new` to be entered.
constexpr std::string_view kEnterLater = R"sql(
  INSERT OR IGNORE INTO {1}_pending (row_id) VALUES (new.id);)sql";
constexpr std::string_view kUnlist = R"sql(
  DELETE FROM {1}_pending WHERE row_id = {2}.id;)sql";

std::string part(std::string_view text, const SearchIndex& ix, std::string_view row = "new") {
  return fmt::format(fmt::runtime(text), ix.table, ix.name, row);
}

// A row's entry goes before its new one is made, so a writer replacing a row by its id
// (whose delete fires no trigger) never leaves two entries or a duplicate key.
std::string index_sql(const SearchIndex& ix) {
  const std::string enter = part(kEnterLater, ix);
  const std::string unlist_old = part(kUnlist, ix, "old");
  std::string sql = fmt::format(R"sql(
CREATE TABLE IF NOT EXISTS {1}_keys (
  n INTEGER PRIMARY KEY,
  row_id TEXT NOT NULL UNIQUE
);
CREATE VIRTUAL TABLE IF NOT EXISTS {1}
  USING fts5(url, title, content = '', contentless_delete = 1, tokenize = 'trigram');
)sql",
                                ix.table, ix.name);
  sql += fmt::format("CREATE TABLE IF NOT EXISTS {}_pending (row_id TEXT PRIMARY KEY) WITHOUT ROWID;\n", ix.name);
  // A row replaced under its id keeps its old entry until it is entered again.
  sql += fmt::format("CREATE TRIGGER IF NOT EXISTS {1}_insert AFTER INSERT ON {0} BEGIN{2}\nEND;\n", ix.table,
                     ix.name, enter);
  sql += fmt::format("CREATE TRIGGER IF NOT EXISTS {1}_delete AFTER DELETE ON {0} BEGIN{2}{3}\nEND;\n", ix.table,
                     ix.name, part(kUnenter, ix, "old"), unlist_old);
  sql += fmt::format("CREATE TRIGGER IF NOT EXISTS {1}_update AFTER UPDATE OF id, url, title{2} ON {0} BEGIN{3}{4}{5}{6}\nEND;\n",
                     ix.table, ix.name, ", visited_at", part(kUnenter, ix, "old"), unlist_old,
                     part(kUnenter, ix), enter);
  return sql;
}

bool exists(store::Db& db, const std::string& table) {
  auto n = db.query_value<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", table);
  return n && n->value_or(0) != 0;
}

}  // namespace

Result<void> ensure_search_index(store::Db& db, const SearchIndex& ix) {
  const std::string sql = index_sql(ix);
  if (exists(db, fmt::format("{}_keys", ix.name))) {
    ZV_CHECK(db.exec(sql));
    return flush_search_index(db, ix);
  }
  return store::in_transaction(db, [&]() -> Result<void> {
    ZV_CHECK(db.exec(sql));
    ZV_CHECK(db.exec(fmt::format("INSERT OR IGNORE INTO {1}_pending (row_id) SELECT id FROM {0}", ix.table, ix.name)));
    return flush_search_index(db, ix);
  });
}

Result<void> flush_search_index(store::Db& db, const SearchIndex& ix) {
  struct Row {
    std::string id, url, title;
    std::int64_t visited_at;
  };
  std::vector<Row> rows;
  {
    auto list = ZV_TRY(db.prepare(fmt::format(
        "SELECT p.row_id, t.url, t.title, t.visited_at FROM {1}_pending p CROSS JOIN {0} t ON t.id = p.row_id ORDER BY "
        "t.visited_at, t.rowid",
        ix.table, ix.name)));
    while (ZV_TRY(list.step())) rows.push_back({list.text(0), list.text(1), list.text(2), list.int64(3)});
  }
  return store::in_transaction(db, [&]() -> Result<void> {
    // The millisecond's free key below those taken; none (the next free number) when it is
    // full or the time is out of range.
    auto key = ZV_TRY(db.prepare_cached(fmt::format(
        "SELECT CASE WHEN ?1 BETWEEN 0 AND 1125899906842623 THEN (SELECT CASE WHEN MIN(n) IS NULL THEN ?1 * {1} + {2} "
        "WHEN MIN(n) > ?1 * {1} THEN MIN(n) - 1 END FROM {0}_keys WHERE n BETWEEN ?1 * {1} AND ?1 * {1} + {2}) END",
        ix.name, kKeysPerMs, kKeysPerMs - 1)));
    auto old_key = ZV_TRY(db.prepare_cached(fmt::format("DELETE FROM {0}_keys WHERE row_id = ?1 RETURNING n", ix.name)));
    auto drop_entry = ZV_TRY(db.prepare_cached(fmt::format("DELETE FROM {0} WHERE rowid = ?1", ix.name)));
    auto add_key = ZV_TRY(db.prepare_cached(fmt::format("INSERT INTO {}_keys (n, row_id) VALUES (?1, ?2) RETURNING n", ix.name)));
    auto add_entry = ZV_TRY(db.prepare_cached(fmt::format("INSERT INTO {} (rowid, url, title) VALUES (?1, ?2, ?3)", ix.name)));
    for (const auto& r : rows) {
      // A row replaced under its id still has its old entry.
      ZV_CHECK(old_key.bind_all(r.id));
      std::optional<std::int64_t> old;
      if (ZV_TRY(old_key.step())) old = old_key.int64(0);
      ZV_CHECK(old_key.run());
      old_key.reset();
      if (old) {
        ZV_CHECK(drop_entry.bind_all(*old));
        ZV_CHECK(drop_entry.run());
        drop_entry.reset();
      }
      ZV_CHECK(key.bind_all(r.visited_at));
      if (!ZV_TRY(key.step())) return fail("search index: no key");
      const auto n = key.is_null(0) ? std::nullopt : std::optional<std::int64_t>(key.int64(0));
      key.reset();
      ZV_CHECK(add_key.bind_all(n, r.id));
      if (!ZV_TRY(add_key.step())) return fail("search index: no key");
      const std::int64_t got = add_key.int64(0);
      add_key.reset();
      ZV_CHECK(add_entry.bind_all(got, r.url, r.title));
      ZV_CHECK(add_entry.run());
      add_entry.reset();
    }
    return db.exec(fmt::format("DELETE FROM {}_pending", ix.name));
  });
}

std::int64_t pending_search_rows(store::Db& db, const SearchIndex& ix) {
  auto n = db.query_value<std::int64_t>(fmt::format("SELECT COUNT(*) FROM {}_pending", ix.name));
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
