#include "vault/schema.h"

#include "store/account_db.h"
#include "store/settings.h"
#include "sync/teams.h"

namespace zv::vault {

namespace {

// The tables in their first shape; the later columns come from the migrations below, so
// a database made by any earlier version ends in the same shape as a new one.
constexpr const char* kFirstBatchHead = R"SQL(
CREATE TABLE IF NOT EXISTS vault_identity (
  user_id TEXT PRIMARY KEY,
  kdf_salt BLOB NOT NULL,
  recovery_salt BLOB NOT NULL,
  enc_usk_master BLOB NOT NULL,
  enc_usk_recovery BLOB NOT NULL,
  public_key BLOB NOT NULL,
  enc_private_key BLOB NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS vaults (
  vault_id TEXT PRIMARY KEY,
  owner_user_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  workspace_id TEXT,
  inherit_parent INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS vault_keys (
  vault_id TEXT NOT NULL,
  recipient_user_id TEXT NOT NULL,
  wrapped_vk BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (vault_id, recipient_user_id)
);
CREATE TABLE IF NOT EXISTS vault_entries (
  entry_id TEXT PRIMARY KEY,
  vault_id TEXT NOT NULL,
  enc_blob BLOB NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS vault_ignored (
  user_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  origin TEXT NOT NULL,
  PRIMARY KEY (user_id, workspace_id, origin)
);
CREATE TABLE IF NOT EXISTS vault_device (
  user_id TEXT PRIMARY KEY,
  protected_usk BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_vault_entries_vault ON vault_entries (vault_id);
CREATE INDEX IF NOT EXISTS idx_vaults_scope ON vaults (owner_user_id, kind, workspace_id);
)SQL";

constexpr const char* kFirstBatchTail = R"SQL(
CREATE TABLE IF NOT EXISTS vault_sync_state (
  k TEXT PRIMARY KEY,
  v TEXT NOT NULL
);
)SQL";

// Tried in this order at every opening; on a database that has the column already the
// ALTER fails ("duplicate column name") and is passed over.
constexpr const char* kMigrations[] = {
    "ALTER TABLE vault_identity ADD COLUMN updated_at INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE vault_identity ADD COLUMN dirty INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE vaults ADD COLUMN updated_at INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE vaults ADD COLUMN dirty INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE vaults ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE vault_keys ADD COLUMN updated_at INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE vault_keys ADD COLUMN dirty INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE vault_keys ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE vault_entries ADD COLUMN dirty INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE vault_entries ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE vault_keys ADD COLUMN wrap_kind TEXT NOT NULL DEFAULT 'usk'",
    "ALTER TABLE vaults ADD COLUMN origin TEXT NOT NULL DEFAULT 'mine'",
    "UPDATE vault_identity SET updated_at = created_at WHERE updated_at = 0",
    "UPDATE vaults SET updated_at = created_at WHERE updated_at = 0",
    "UPDATE vault_keys SET updated_at = created_at WHERE updated_at = 0",
};

constexpr const char* kSecondBatch = R"SQL(
CREATE TABLE IF NOT EXISTS vault_member_pins (
  account_id TEXT PRIMARY KEY,
  public_key BLOB NOT NULL,
  pending_key BLOB,
  label TEXT NOT NULL DEFAULT '',
  pinned_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS pwshare_cards (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  member_label TEXT NOT NULL,
  items_json TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  dismissed INTEGER NOT NULL DEFAULT 0
);
)SQL";

}  // namespace

Result<void> init_vault_schema(store::Db& db) {
  ZV_CHECK(db.exec(kFirstBatchHead));
  // The member counts are written by team-membership sync, which owns their statement.
  ZV_CHECK(sync::create_member_counts_table(db));
  ZV_CHECK(db.exec(kFirstBatchTail));
  for (const char* sql : kMigrations) (void)db.exec(sql);
  ZV_CHECK(db.exec(kSecondBatch));
  // Which re-key and which teammate a card is about, so that putting it away on one computer
  // of the account puts it away on the others; passed over where the columns are there.
  (void)db.exec("ALTER TABLE pwshare_cards ADD COLUMN rekey TEXT NOT NULL DEFAULT ''");
  (void)db.exec("ALTER TABLE pwshare_cards ADD COLUMN member_account TEXT NOT NULL DEFAULT ''");
  // Marks of the passwords the user sent from pages (never the passwords), for the cut of
  // whatever this computer stores in later runs; local to the device. Their key is kept
  // protected for this user.
  ZV_CHECK(db.exec("CREATE TABLE IF NOT EXISTS vault_sent_marks (mark BLOB PRIMARY KEY, bytes INTEGER NOT NULL, "
                   "sent_at INTEGER NOT NULL)"));
  ZV_CHECK(db.exec("CREATE TABLE IF NOT EXISTS vault_sent_mark_key (id INTEGER PRIMARY KEY CHECK (id = 1), "
                   "protected_key BLOB NOT NULL)"));
  return {};
}

void register_vault_schema_step() {
  store::register_schema_step(store::SchemaStep::init_vault_schema, init_vault_schema);
}

std::optional<std::string> vault_sync_state_get(store::Db& db, std::string_view key) {
  auto v = db.query_value<std::string>("SELECT v FROM vault_sync_state WHERE k = ?1", key);
  if (!v) return std::nullopt;
  return *v;
}

Result<void> vault_sync_state_set(store::Db& db, std::string_view key, std::string_view value) {
  return db.execute("INSERT INTO vault_sync_state (k, v) VALUES (?1, ?2) ON CONFLICT(k) DO UPDATE SET v = ?2", key,
                    value);
}

Result<void> vault_sync_state_delete(store::Db& db, std::string_view key) {
  return db.execute("DELETE FROM vault_sync_state WHERE k = ?1", key);
}

std::int64_t read_vault_cursor(store::Db& db, std::string_view key) {
  auto text = vault_sync_state_get(db, key);
  if (!text) return 0;
  return store::parse_setting_int(*text).value_or(0);
}

bool lock_by_default(store::Db& db) { return store::get_app_setting(db, kLockByDefaultKey) == "1"; }

}  // namespace zv::vault
