#include <set>

#include "store/transaction.h"
#include "sync/teams.h"
#include "vault/test_world.h"

namespace zv::vault::testing {
namespace {

// SQLite lists its automatic primary-key indexes here too, so callers ask with contains() rather
// than compare whole sets.
std::set<std::string> names(store::Db& db, const char* type) {
  std::set<std::string> out;
  auto st = db.prepare("SELECT name FROM sqlite_master WHERE type = ?1");
  EXPECT_TRUE(st && st->bind_all(type));
  while (st && *st->step()) out.insert(st->text(0));
  return out;
}

std::string column_default(store::Db& db, const std::string& table, const std::string& column) {
  return db.query_value<std::string>("SELECT dflt_value FROM pragma_table_info(?1) WHERE name = ?2", table, column)
      ->value_or("<none>");
}

TEST(VaultSchemaTest, AFreshDatabaseEndsInTheFinalShape) {
  auto db = store::Db::open_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT)"));
  ASSERT_TRUE(init_vault_schema(*db));
  const auto tables = names(*db, "table");
  for (const char* t : {"vault_identity", "vaults", "vault_keys", "vault_entries", "vault_ignored", "vault_device",
                        "ws_member_counts", "vault_sync_state", "vault_member_pins", "pwshare_cards"})
    EXPECT_TRUE(tables.contains(t)) << t;
  const auto indexes = names(*db, "index");
  EXPECT_TRUE(indexes.contains("idx_vault_entries_vault"));
  EXPECT_TRUE(indexes.contains("idx_vaults_scope"));
  // These two columns come only from kMigrations; a mistyped ALTER there would pass unnoticed but
  // for checks like these.
  EXPECT_EQ(column_default(*db, "vault_keys", "wrap_kind"), "'usk'");
  EXPECT_EQ(column_default(*db, "vaults", "origin"), "'mine'");
  for (const char* t : {"vault_identity", "vaults", "vault_keys", "vault_entries"})
    EXPECT_EQ(column_default(*db, t, "dirty"), "1") << t;
  // vault_identity is not in this list because it gets no deleted column.
  for (const char* t : {"vaults", "vault_keys", "vault_entries"}) EXPECT_EQ(column_default(*db, t, "deleted"), "0") << t;

  // Again: every ALTER fails and is passed over, nothing changes.
  const auto before = *db->query_value<std::int64_t>("PRAGMA schema_version");
  ASSERT_TRUE(init_vault_schema(*db));
  // SQLite raises schema_version on every schema change, so an equal number means that no CREATE
  // or ALTER took effect. The UPDATEs of kMigrations change rows only and would not show here.
  EXPECT_EQ(*db->query_value<std::int64_t>("PRAGMA schema_version"), before);

  // The teams' writer still finds its table.
  auto written = sync::cache_member_counts(*db, {{"ws-1", 3}}, 1234);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, 1u);
  EXPECT_EQ(db->query_value<std::int64_t>("SELECT member_count FROM ws_member_counts WHERE workspace_id = 'ws-1'")->value(),
            3);
}

// CREATE TABLE IF NOT EXISTS leaves these old tables as they are, so the later columns can only
// come from the ALTERs. Each stamp differs, so a value copied from the wrong row or table would
// show.
TEST(VaultSchemaTest, TheFirstShapeWithRowsMigrates) {
  auto db = store::Db::open_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec(R"SQL(
    CREATE TABLE vault_identity (user_id TEXT PRIMARY KEY, kdf_salt BLOB NOT NULL, recovery_salt BLOB NOT NULL,
      enc_usk_master BLOB NOT NULL, enc_usk_recovery BLOB NOT NULL, public_key BLOB NOT NULL,
      enc_private_key BLOB NOT NULL, created_at INTEGER NOT NULL);
    CREATE TABLE vaults (vault_id TEXT PRIMARY KEY, owner_user_id TEXT NOT NULL, kind TEXT NOT NULL,
      workspace_id TEXT, inherit_parent INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);
    CREATE TABLE vault_keys (vault_id TEXT NOT NULL, recipient_user_id TEXT NOT NULL, wrapped_vk BLOB NOT NULL,
      created_at INTEGER NOT NULL, PRIMARY KEY (vault_id, recipient_user_id));
    CREATE TABLE vault_entries (entry_id TEXT PRIMARY KEY, vault_id TEXT NOT NULL, enc_blob BLOB NOT NULL,
      updated_at INTEGER NOT NULL);
    INSERT INTO vault_identity VALUES ('local', x'00', x'00', x'00', x'00', x'00', x'00', 111);
    INSERT INTO vaults VALUES ('v1', 'local', 'personal', NULL, 0, 222), ('v2', 'local', 'workspace', 'w', 0, 333);
    INSERT INTO vault_keys VALUES ('v1', 'local', x'01', 444), ('v2', 'local', x'02', 555);
    INSERT INTO vault_entries VALUES ('e1', 'v1', x'03', 0), ('e2', 'v2', x'04', 777);
  )SQL"));
  ASSERT_TRUE(init_vault_schema(*db));
  // No row gives -1, a value none of the checks expects.
  auto one = [&](const char* sql) { return db->query_value<std::int64_t>(sql)->value_or(-1); };
  EXPECT_EQ(one("SELECT updated_at FROM vault_identity"), 111);
  EXPECT_EQ(one("SELECT dirty FROM vault_identity"), 1);
  // All conditions sit in one WHERE, so a single wrong column in either row lowers the count below
  // 2. The new updated_at starts at 0 and the UPDATE then copies created_at: 222 for v1, 333 for
  // v2.
  EXPECT_EQ(one("SELECT COUNT(*) FROM vaults WHERE dirty = 1 AND deleted = 0 AND origin = 'mine' AND updated_at = created_at"), 2);
  EXPECT_EQ(one("SELECT COUNT(*) FROM vault_keys WHERE dirty = 1 AND deleted = 0 AND wrap_kind = 'usk' AND updated_at = created_at"), 2);
  EXPECT_EQ(one("SELECT COUNT(*) FROM vault_entries WHERE dirty = 1 AND deleted = 0"), 2);
  // Entries had their stamp already, even a zero one.
  EXPECT_EQ(one("SELECT updated_at FROM vault_entries WHERE entry_id = 'e1'"), 0);
  EXPECT_EQ(one("SELECT updated_at FROM vault_entries WHERE entry_id = 'e2'"), 777);

  // Reopening: a row whose stamp is 0 again takes its creation time; nothing else moves.
  ASSERT_TRUE(db->exec("UPDATE vaults SET updated_at = 0 WHERE vault_id = 'v2'; UPDATE vaults SET updated_at = 999 WHERE vault_id = 'v1'"));
  // The ALTERs fail this time, but the loop goes on past them and the UPDATEs run again.
  ASSERT_TRUE(init_vault_schema(*db));
  EXPECT_EQ(one("SELECT updated_at FROM vaults WHERE vault_id = 'v2'"), 333);
  EXPECT_EQ(one("SELECT updated_at FROM vaults WHERE vault_id = 'v1'"), 999);
}

TEST(VaultSchemaTest, AFailingFirstBatchStopsTheStep) {
  auto db = store::Db::open_memory();
  ASSERT_TRUE(db);
  // A view under a vault table's name: the batch cannot index it.
  ASSERT_TRUE(db->exec("CREATE VIEW vaults AS SELECT 1 AS x"));
  auto r = init_vault_schema(*db);
  ASSERT_FALSE(r);
  // CREATE TABLE IF NOT EXISTS passes over the view quietly; the error comes at idx_vaults_scope.
  // This table belongs to the second batch, so its absence shows that the step returned early.
  EXPECT_FALSE(names(*db, "table").contains("vault_member_pins"));
}

TEST_F(VaultWorld, TheSyncStateStoreAndCursors) {
  auto l = db_state().lock("test");
  store::Db& db = **l;
  EXPECT_EQ(vault_sync_state_get(db, "cur_keys"), std::nullopt);
  EXPECT_EQ(read_vault_cursor(db, "cur_keys"), 0);
  ASSERT_TRUE(vault_sync_state_set(db, "cur_keys", "42"));
  // The second write to a key takes the ON CONFLICT branch and replaces the value.
  ASSERT_TRUE(vault_sync_state_set(db, "cur_keys", "43"));
  EXPECT_EQ(vault_sync_state_get(db, "cur_keys"), "43");
  EXPECT_EQ(read_vault_cursor(db, "cur_keys"), 43);
  ASSERT_TRUE(vault_sync_state_set(db, "cur_vaults", "4x"));
  // The text must be a decimal as a whole: "4x" reads as 0, not 4, just like a missing key.
  EXPECT_EQ(read_vault_cursor(db, "cur_vaults"), 0);
  ASSERT_TRUE(vault_sync_state_delete(db, "cur_keys"));
  EXPECT_EQ(vault_sync_state_get(db, "cur_keys"), std::nullopt);
}

// EXPECT_DEATH runs the block in a child process, so neither registration stays behind for other
// tests.
TEST(VaultSchemaDeathTest, TheTeamsStepCannotReplaceTheVaultStep) {
  EXPECT_DEATH(
      {
        register_vault_schema_step();
        sync::register_team_schema_steps();
      },
      "schema step init_vault_schema is registered twice");
}

}  // namespace
}  // namespace zv::vault::testing
