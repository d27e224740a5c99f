// Two identities for one account (the vault set up on two devices before either synced):
// adopting the account's identity here, and merging this device's older one later.
#include <sodium.h>

#include <algorithm>
#include <limits>

#include "core/encode.h"
#include "core/log.h"
#include "store/row.h"
#include "store/settings.h"
#include "store/transaction.h"
#include "vault/records.h"
#include "vault/schema.h"
#include "vault/split.h"
#include "vault/vault.h"
#include "vault/vault_sync.h"

namespace zv::vault {

using store::Blob;
using store::SecretBytes;

namespace {

// Folds bad Base64 and a body over kMaxVaultBody into one empty answer, so that the two commands
// below can each give their own text for corrupt data.
std::optional<std::string> bytes_of(std::string_view text) {
  auto r = decode_base64(text, kMaxVaultBody, "too large");
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The user secret key sealed under the key `password` derives with `salt`.
Result<SecretBytes> open_with_password(const SecretBytes& password, std::string_view salt, std::string_view sealed,
                                       const char* refused) {
  // A password of a refused size stops here with the size check's own error, before the key
  // derivation is run; `refused` is kept for a key that does not open.
  ZV_CHECK(check_master_password_size(password.view()));
  auto key = ZV_TRY(store::derive_password_key(password.view(), salt));
  auto opened = store::open_sealed(key.view(), sealed);
  // A wrong password and damaged sealed bytes look the same at this point, so both give the
  // caller's text.
  if (!opened) return fail(refused);
  return key_from_bytes(std::move(*opened));
}

// This device's identity row as the wire writes it; none when there is no readable row.
std::optional<WireIdentity> local_identity(store::Db& db) {
  // A failed query, an absent row and a row with a wrongly stored column all come back as no
  // identity; the caller cannot tell them apart.
  auto st = db.prepare_cached(
      "SELECT kdf_salt, recovery_salt, enc_usk_master, enc_usk_recovery, public_key, enc_private_key, updated_at "
      "FROM vault_identity WHERE user_id = ?1");
  if (!st || !st->bind_all(kLocalUser)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  // Columns 0 to 5 are the six binary fields. One stored as another class rejects the row whole,
  // so no identity is written out with a field missing.
  for (int c = 0; c < 6; ++c)
    if (store::stored_as(*st, c) != store::Stored::Blob) return std::nullopt;
  // The fields are encoded while the statement still stands on its row; the reset after it frees
  // the cached statement for its next use.
  WireIdentity id{encode_base64(st->blob(0)), encode_base64(st->blob(1)), encode_base64(st->blob(2)),
                  encode_base64(st->blob(3)), encode_base64(st->blob(4)), encode_base64(st->blob(5)), st->int64(6)};
  st->reset();
  return id;
}

}  // namespace

Result<commands::RawJson> vault_sync_info(store::DbState& db) {
  auto dbl = ZV_TRY(db.lock("vault: sync info"));
  std::int64_t sealed = 0;
  // Counts live entries whether or not a key here opens them. If the query fails, the count stays
  // 0 and the other fields are still reported.
  if (auto n = dbl->query_value<std::int64_t>("SELECT COUNT(*) FROM vault_entries WHERE deleted = 0"); n && *n)
    sealed = **n;
  const bool merge_pending = vault_sync_state_get(*dbl, "merge_pending") == "1";
  const auto bak = vault_sync_state_get(*dbl, "bak_identity");
  const auto last = vault_sync_state_get(*dbl, "last_sync_ms");
  // An absent stamp and one that does not parse both end as null in the JSON: "12a" gives null,
  // "+1234" gives 1234.
  const auto last_ms = last ? store::parse_setting_int(*last) : std::nullopt;
  commands::RawJson out;
  {
    // The writer appends into out.text, so it gets a scope of its own that ends before `out` is
    // returned.
    JsonTextWriter w(out.text);
    w.raw("{\"mergePending\":");
    w.boolean(merge_pending);
    w.raw(",\"hasBak\":");
    w.boolean(bak && !bak->empty());
    w.raw(",\"lastSyncMs\":");
    if (last_ms) w.integer(*last_ms);
    else w.null();
    w.raw(",\"sealedItems\":");
    // The count is held to the 32-bit unsigned range: 4294967296 would be written as 4294967295.
    w.integer(std::clamp<std::int64_t>(sealed, 0, std::numeric_limits<std::uint32_t>::max()));
    w.raw("}");
  }
  return out;
}

// Passwords and stored fields are proved before the identity row is replaced, so a refusal leaves
// the pending identity for another try. DbState is held throughout; VaultState is taken last, when
// there is a finished session to install.
Result<std::uint32_t> vault_adopt_cloud(store::DbState& db, VaultState& vault, const SecretBytes& account_password,
                                        const std::optional<SecretBytes>& local_password, UnlockRoaming* roaming) {
  auto dbl = ZV_TRY(db.lock("vault: adopt account identity"));
  const auto stored = vault_sync_state_get(*dbl, "pending_cloud_identity");
  if (!stored) return fail("nothing to adopt");
  const auto cloud = ZV_TRY(read_wire_identity(*stored));
  std::string fields[6];
  {
    // This order is a contract with the structured binding below, which names the decoded fields
    // by position; swapping two here would hand a salt to the code that expects a sealed key.
    const std::string* texts[] = {&cloud.kdf_salt,   &cloud.recovery_salt, &cloud.enc_usk_master,
                                  &cloud.enc_usk_recovery, &cloud.public_key,   &cloud.enc_private_key};
    for (int i = 0; i < 6; ++i) {
      auto b = bytes_of(*texts[i]);
      if (!b) return fail("stored account identity is corrupt");
      fields[i] = std::move(*b);
    }
  }
  auto& [kdf_salt, recovery_salt, enc_master, enc_recovery, public_key, enc_private] = fields;
  // The chain runs from password to user secret key to private key: the derived key opens
  // enc_master, and what comes out opens enc_private.
  auto usk = ZV_TRY(open_with_password(account_password, kdf_salt, enc_master, "wrong account master password"));
  auto private_key = ZV_TRY(key_from_bytes(ZV_TRY(store::open_sealed(usk.view(), enc_private))));
  {
    // The private key must be the public key's half, or no later unlock would open.
    unsigned char derived[crypto_scalarmult_BYTES];
    // The length is compared first because sodium_memcmp reads 32 bytes from public_key whatever
    // its real size.
    if (public_key.size() != sizeof derived || crypto_scalarmult_base(derived, private_key.data()) != 0 ||
        sodium_memcmp(derived, public_key.data(), sizeof derived) != 0)
      return fail("open failed (wrong key or corrupt data)");
  }
  // Built as a local value, so the installed session stays as it is until the database work is
  // done.
  VaultSession next;
  next.vault_keys = load_usk_vault_keys(*dbl, usk);
  next.usk = usk;
  next.private_key = std::move(private_key);
  next.account_id = dbl.account_id();
  const Clock& clock = vault.clock();

  std::uint32_t moved = 0;
  if (!local_password) {
    // This device's identity is the only key to its vaults: it is set aside before the
    // row goes, or the adoption does not happen.
    if (auto mine = local_identity(*dbl)) ZV_CHECK(vault_sync_state_set(*dbl, "bak_identity", write_wire_identity(*mine)));
  } else {
    // Both values are copied out so that the cached statement can be reset before the password
    // derivation and the move use the same database.
    std::string salt, sealed;
    {
      auto st = dbl->prepare_cached("SELECT kdf_salt, enc_usk_master FROM vault_identity WHERE user_id = ?1");
      if (!st || !st->bind_all(kLocalUser)) return fail("no local vault");
      auto row = st->step();
      if (!row || !*row || store::stored_as(*st, 0) != store::Stored::Blob ||
          store::stored_as(*st, 1) != store::Stored::Blob)
        return fail("no local vault");
      salt = st->blob(0);
      sealed = st->blob(1);
      st->reset();
    }
    auto older = ZV_TRY(open_with_password(*local_password, salt, sealed, "wrong password for this device's vault"));
    // The older key opens this device's vaults, and `next` stands for the identity that takes
    // their entries in.
    moved = rehome_vaults(*dbl, clock, next, older);
  }
  // The row swap, the end of the pending identity and the cleared merge flag commit together;
  // otherwise a failure halfway could leave no identity row, or offer an adoption already made.
  ZV_CHECK(store::in_transaction(*dbl, [&]() -> Result<void> {
    ZV_CHECK(dbl->execute("DELETE FROM vault_identity WHERE user_id = ?1", kLocalUser));
    // dirty is 0 and updated_at is the account's own stamp, so the row is not queued for the push
    // and the same identity pulled again is not newer. created_at is this device's time.
    ZV_CHECK(dbl->execute(
        "INSERT INTO vault_identity (user_id, kdf_salt, recovery_salt, enc_usk_master, enc_usk_recovery, public_key, "
        "enc_private_key, created_at, updated_at, dirty) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0)",
        kLocalUser, Blob{kdf_salt}, Blob{recovery_salt}, Blob{enc_master}, Blob{enc_recovery}, Blob{public_key},
        Blob{enc_private}, now_unix_ms(clock), cloud.updated_at));
    ZV_CHECK(vault_sync_state_delete(*dbl, "pending_cloud_identity"));
    return vault_sync_state_set(*dbl, "merge_pending", "0");
  }));
  // Done after the commit, so that the device copy is replaced once the new identity row is really
  // stored.
  remember_device_key(*dbl, vault.protector(), usk);
  if (moved > 0) (void)vault_sync_state_set(*dbl, "maintenance_pending", "1");
  // What every unlock runs, with the new session before it is installed.
  auto restored = after_unlock(*dbl, clock, next, roaming ? roaming->seams : nullptr);
  if (roaming) roaming->restored = std::move(restored);
  auto vl = ZV_TRY(vault.lock());
  install_session(vault, vl, std::move(next.usk), std::move(next.private_key), std::move(next.vault_keys),
                  dbl.account_id());
  logf("VAULTSYNC adopted account identity (merged {} entries)", moved);
  return moved;
}

// The gate comes before the saved identity is looked up, so a locked vault answers "vault is
// locked" even when there is nothing to merge.
Result<std::uint32_t> vault_merge_bak(store::DbState& db, VaultState& vault, const SecretBytes& old_password) {
  auto dbl = ZV_TRY(db.lock("vault: merge saved vault"));
  const auto timeout = vault_autolock_secs(*dbl);
  auto vl = ZV_TRY(vault.lock());
  // The pointer leads into the slot guarded by `vl`, so that lock has to be held until the last
  // use of the session below.
  auto* session = ZV_TRY(vault_session(vault, vl, timeout, dbl.account_id()));
  const auto stored = vault_sync_state_get(*dbl, "bak_identity");
  if (!stored) return fail("no saved vault to merge");
  const auto bak = ZV_TRY(read_wire_identity(*stored));
  // The salt and the master-sealed key are enough to recover the older key, so the other four
  // saved fields are not decoded.
  auto salt = bytes_of(bak.kdf_salt);
  auto sealed = bytes_of(bak.enc_usk_master);
  if (!salt || !sealed) return fail("saved vault data is corrupt");
  auto older = ZV_TRY(open_with_password(old_password, *salt, *sealed, "wrong password for the saved vault"));
  const auto moved = rehome_vaults(*dbl, vault.clock(), *session, older);
  (void)vault_sync_state_delete(*dbl, "bak_identity");
  // Has to come before the maintenance call that follows, which does its work when it finds the
  // flag at "1".
  if (moved > 0) (void)vault_sync_state_set(*dbl, "maintenance_pending", "1");
  (void)run_vault_maintenance(*dbl, vault.clock(), *session);
  logf("VAULTSYNC merged saved vault ({} entries)", moved);
  return moved;
}

}  // namespace zv::vault
