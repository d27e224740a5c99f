/*
 * Pins down how the connection, its statements and nested transactions behave against a real
 * in-memory SQLite engine. Values go in through bound parameters and come back through column
 * reads; failures are compared with the exact message text. The later tests cover lifetimes:
 * statements return to a per-connection cache when destroyed, may outlive the connection, and
 * transactions nest so that an inner failure can be undone alone.
 */
#include "store/db.h"
#include "store/transaction.h"

#include <gtest/gtest.h>

#include <set>

namespace zv::store {
namespace {

Db memory_db() {
  auto db = Db::open_memory();
  EXPECT_TRUE(db) << db.error().message;
  return std::move(*db);
}

TEST(DbTest, BindsEachKindAndReadsItBack) {
  Db db = memory_db();
  // The column has no declared type and so no affinity: SQLite keeps each value in the storage
  // class it was bound with. A TEXT column would turn 42 into '42' and hide a wrong bind.
  ASSERT_TRUE(db.exec("CREATE TABLE t (v);"));
  const std::optional<std::int64_t> some = 7;
  const std::optional<std::string> none;
  // The explicit length 3 keeps the leading zero byte, which a C string would end at. The empty
  // Blob must arrive as a zero-length blob, and the empty optional as NULL.
  ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?1), (?2), (?3), (?4), (?5), (?6), (?7), (?8), (?9), (?10)",
                         std::string("text"), std::string_view("view"), "chars", 42, true, 2.5,
                         Blob{std::string_view("\0\x01\xff", 3)}, Blob{""}, some, none));

  auto stmt = db.prepare("SELECT typeof(v), v FROM t ORDER BY rowid").value();
  struct Want {
    const char* type;
    std::string text;
  };
  const Want want[] = {{"text", "text"}, {"text", "view"}, {"text", "chars"},
                       {"integer", "42"}, {"integer", "1"}, {"real", "2.5"},
                       {"blob", std::string("\0\x01\xff", 3)}, {"blob", ""}, {"integer", "7"},
                       {"null", ""}};
  for (const auto& w : want) {
    ASSERT_TRUE(stmt.step().value());
    EXPECT_EQ(stmt.text(0), w.type);
    if (std::string(w.type) == "blob") {
      EXPECT_EQ(stmt.blob(1), w.text);
    } else {
      // A NULL column reads as empty text, so only the typeof column tells it from an empty
      // string.
      EXPECT_EQ(stmt.text(1), w.text);
    }
  }
  EXPECT_FALSE(stmt.step().value());
}

TEST(DbTest, FailuresCarryTheEnginesWords) {
  Db db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (id TEXT PRIMARY KEY);"));
  ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?1)", "a"));

  EXPECT_EQ(db.execute("INSERT INTO t VALUES (?1)", "a").error().message, "UNIQUE constraint failed: t.id");
  EXPECT_EQ(db.prepare("SELEC 1").error().message, "near \"SELEC\": syntax error");
  EXPECT_EQ(db.exec("SELECT * FROM missing;").error().message, "no such table: missing");
  EXPECT_EQ(db.prepare("SELECT 1; DELETE FROM t").error().message,
            "more than one SQL statement given where one was expected");
  // Only white space follows the semicolon, so this still counts as one statement.
  EXPECT_TRUE(db.prepare("SELECT 1;  \n"));
  // The statement has one parameter, so index 2 is out of range; the error comes from bind, not
  // from prepare.
  EXPECT_EQ(db.prepare("SELECT ?1").value().bind(2, 1).error().message, "column index out of range");

  // A failed statement leaves the connection usable.
  EXPECT_EQ(db.query_value<std::int64_t>("SELECT count(*) FROM t").value(), 1);
}

TEST(DbTest, QueryValueGivesNoneForNoRowAndNull) {
  Db db = memory_db();
  // No row and a NULL value give the same answer, so a caller cannot tell them apart through
  // query_value.
  EXPECT_EQ(db.query_value<std::string>("SELECT 'x' WHERE 0").value(), std::nullopt);
  EXPECT_EQ(db.query_value<std::string>("SELECT NULL").value(), std::nullopt);
  EXPECT_EQ(db.query_value<double>("SELECT ?1 * 2", 1.25).value(), 2.5);
}

TEST(DbTest, CachedStatementsAreReusedButNeverShared) {
  Db db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
  constexpr const char* kSql = "SELECT n FROM t WHERE n >= ?1 ORDER BY n";

  std::set<sqlite3_stmt*> compiled;
  {
    auto outer = db.prepare_cached(kSql).value();
    // Bound to 2, the outer cursor covers rows 2 and 3; the inner one, bound to 1, starts at row
    // 1. The different bounds would expose a shared cursor or binding.
    ASSERT_TRUE(outer.bind(1, 2));
    compiled.insert(outer.raw());
    ASSERT_TRUE(outer.step().value());
    EXPECT_EQ(outer.int64(0), 2);
    // The same text while the first is mid-way: a separate statement with its own cursor.
    auto inner = db.prepare_cached(kSql).value();
    EXPECT_NE(inner.raw(), outer.raw());
    compiled.insert(inner.raw());
    ASSERT_TRUE(inner.bind(1, 1));
    ASSERT_TRUE(inner.step().value());
    EXPECT_EQ(inner.int64(0), 1);
    // The outer cursor moves on to 3, undisturbed by the inner statement's bind and step.
    ASSERT_TRUE(outer.step().value());
    EXPECT_EQ(outer.int64(0), 3);
  }
  // Back from the cache with the cursor reset and the old binding gone (NULL matches nothing).
  auto again = db.prepare_cached(kSql).value();
  // Either of the two compiled statements may be handed out again; the test only requires that no
  // third one was compiled.
  EXPECT_EQ(compiled.count(again.raw()), 1u);
  EXPECT_FALSE(again.step().value());
}

TEST(DbTest, StatementMayOutliveItsConnection) {
  // Declared outside the block so that it is still alive after the connection object is destroyed.
  Stmt survivor;
  {
    Db db = memory_db();
    survivor = db.prepare_cached("SELECT 1").value();
    db.close();
    EXPECT_FALSE(db.is_open());
    EXPECT_EQ(db.exec("SELECT 1").error().message, "database connection is closed");
  }
  // The engine keeps a closed connection as a zombie until its last statement goes; the
  // statement is finalised, not handed back to the cache that died with the connection.
  survivor = Stmt();
  EXPECT_EQ(survivor.raw(), nullptr);
}

TEST(DbTest, AChangeInsideAnotherUndoesOnlyItsOwnPart) {
  auto db = Db::open_memory().value();
  ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER); CREATE TEMP TABLE p (v INTEGER);"));
  auto outer = in_transaction(db, [&]() -> Result<void> {
    ZV_CHECK(db.exec("INSERT INTO t VALUES (1)"));
    auto inner = in_transaction(db, [&]() -> Result<void> {
      // Writes to a main table and a temp table, since undoing the inner change has to cover both.
      ZV_CHECK(db.exec("INSERT INTO t VALUES (2); INSERT INTO p VALUES (2);"));
      return fail("inner refused");
    });
    // The outer change looks at the inner failure and carries on instead of returning it, so row 1
    // stays and row 3 is still added: "1,3".
    EXPECT_EQ(inner.error().message, "inner refused");
    return db.exec("INSERT INTO p VALUES (3)");
  });
  ASSERT_TRUE(outer);
  EXPECT_EQ(db.query_value<std::string>("SELECT group_concat(v) FROM (SELECT v FROM t UNION ALL SELECT v FROM p)")
                .value(),
            "1,3");
  // A failing outer change takes its finished inner one with it.
  auto failed = in_transaction(db, [&]() -> Result<void> {
    ZV_CHECK(in_transaction(db, [&]() -> Result<void> { return db.exec("INSERT INTO t VALUES (4)"); }));
    return fail("outer refused");
  });
  ASSERT_FALSE(failed);
  // Row 4 was written by an inner change that succeeded, yet the count is still 1, the row left by
  // the first outer change.
  EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM t").value(), 1);
}

}  // namespace
}  // namespace zv::store
