// The way out for a user who lost both the master password and the recovery key.
#include "core/log.h"
#include "vault/schema.h"
#include "vault/vault.h"

namespace zv::vault {

namespace {

// This account's vaults: only their rows go to the server as deletions. Copies of team
// vaults that another member shares are dropped on this device alone (not dirty), so a
// reset never deletes a teammate's vault for the whole team.
constexpr const char* kMine = "SELECT vault_id FROM vaults WHERE origin = 'mine'";

}  // namespace

Result<void> vault_reset(store::DbState& db, VaultState& vault) {
  auto dbl = ZV_TRY(db.lock("vault: reset"));
  const std::int64_t now = now_unix_ms(vault.clock());
  const std::string mine = std::string("vault_id IN (") + kMine + ")";
  const std::string others = std::string("vault_id NOT IN (") + kMine + ")";
  // Each statement stands by itself: one that fails is passed over and the rest still run.
  (void)dbl->execute("UPDATE vault_entries SET deleted = 1, dirty = 1, updated_at = ?1 WHERE deleted = 0 AND " + mine,
                     now);
  (void)dbl->execute("UPDATE vault_entries SET deleted = 1, dirty = 0 WHERE deleted = 0 AND " + others);
  (void)dbl->execute("UPDATE vaults SET deleted = 1, dirty = 1, updated_at = ?1 WHERE deleted = 0 AND origin = 'mine'",
                     now);
  (void)dbl->execute("UPDATE vaults SET deleted = 1, dirty = 0 WHERE deleted = 0 AND origin <> 'mine'");
  (void)dbl->execute("UPDATE vault_keys SET deleted = 1, dirty = 1, updated_at = ?1 WHERE deleted = 0 AND " + mine,
                     now);
  (void)dbl->execute("UPDATE vault_keys SET deleted = 1, dirty = 0 WHERE deleted = 0 AND " + others);
  (void)dbl->execute("DELETE FROM vault_identity WHERE user_id = ?1", kLocalUser);
  (void)dbl->execute("DELETE FROM vault_device WHERE user_id = ?1", kLocalUser);
  (void)vault_sync_state_delete(*dbl, "pending_cloud_identity");
  (void)vault_sync_state_delete(*dbl, "bak_identity");
  (void)vault_sync_state_set(*dbl, "merge_pending", "0");
  auto vl = ZV_TRY(vault.lock());
  wipe_session(vl);
  log_line("VAULTSYNC vault RESET by user");
  return {};
}

}  // namespace zv::vault
