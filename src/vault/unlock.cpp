// The vault's keys loaded at unlock, the password unlock, the lock and the status.
#include <sodium.h>
#include <sqlcipher/sqlite3.h>

#include "store/row.h"
#include "vault/vault.h"

namespace zv::vault {

using store::SecretBytes;

namespace {

// The wrap opens as a sealed box to the account's public key: only for team vaults that
// another member shares (origin "shared", or "" while not yet classified). For this
// account's own vaults a sealed box proves nothing about who made it.
bool may_take_sealed_box(const std::optional<std::string>& origin) {
  // A missing origin is refused like "mine": without a vaults row nothing shows that the vault is
  // someone else's.
  return origin && (*origin == "shared" || origin->empty());
}

}  // namespace

// Fails only when the query itself fails; a row that does not open is skipped, so one bad wrap
// does not cost the other vaults their keys.
Result<void> add_wrapped_keys(store::Db& db, const SecretBytes& usk, const SecretBytes& private_key,
                              std::map<std::string, SecretBytes>& keys) {
  // The LEFT JOIN keeps key rows that have no vaults row. Their origin reads as null, so they can
  // open under the user secret key but never as a sealed box.
  auto st = ZV_TRY(db.prepare_cached(
      "SELECT k.vault_id, k.wrapped_vk, k.wrap_kind, v.origin FROM vault_keys k "
      "LEFT JOIN vaults v ON v.vault_id = k.vault_id WHERE k.recipient_user_id = ?1 AND k.deleted = 0"));
  ZV_CHECK(st.bind_all(kLocalUser));
  std::vector<std::string> relabel;
  while (ZV_TRY(st.step())) {
    // A row that does not read as written is passed over.
    auto id_read = store::column<std::string>(st, 0);
    if (!id_read || store::stored_as(st, 1) != store::Stored::Blob) continue;
    const std::string id = std::move(*id_read);
    // A key already in the map wins and is not opened again.
    if (keys.contains(id)) continue;
    const std::string wrapped = st.blob(1);
    const std::string kind = st.text(2);
    const auto origin = st.opt_text(3);
    // Starts as a failure, so an "x25519" row whose origin forbids a sealed box falls through to
    // the skip below.
    Result<SecretBytes> opened = fail("");
    if (kind == "x25519") {
      if (may_take_sealed_box(origin)) opened = store::open_sealed_box(private_key.view(), wrapped);
    } else {
      // Any label but "x25519" is tried under the user secret key first. A "usk" row of a "shared"
      // vault that holds a sealed box fails here, opens with the private key and is noted for
      // relabelling; the same box on a "mine" vault stays closed and keeps its label.
      opened = store::open_sealed(usk.view(), wrapped);
      if (!opened && may_take_sealed_box(origin)) {
        opened = store::open_sealed_box(private_key.view(), wrapped);
        if (opened) relabel.push_back(id);
      }
    }
    if (!opened) continue;
    auto key = key_from_bytes(std::move(*opened));
    if (key) keys[id] = std::move(*key);
  }
  // Ends the read before the updates write to the table it walks. A failed update is ignored: the
  // old label stays, and the next load finds the key through the fallback again.
  st.reset();
  for (const auto& id : relabel)
    (void)db.execute("UPDATE vault_keys SET wrap_kind = 'x25519' WHERE vault_id = ?1 AND recipient_user_id = ?2", id,
                     kLocalUser);
  return {};
}

// Unlike a bad vault key, a missing identity row or a private key that does not open or match
// fails the whole load.
Result<LoadedKeys> load_vault_keys(store::Db& db, const SecretBytes& usk) {
  LoadedKeys out;
  {
    auto st = ZV_TRY(db.prepare_cached("SELECT enc_private_key, public_key FROM vault_identity WHERE user_id = ?1"));
    ZV_CHECK(st.bind_all(kLocalUser));
    if (!ZV_TRY(st.step())) return fail("vault is not set up");
    auto opened = ZV_TRY(store::open_sealed(usk.view(), st.blob(0)));
    out.private_key = ZV_TRY(key_from_bytes(std::move(opened)));
    // The private key must be the one whose public half the account publishes.
    const std::string stored_public = st.blob(1);
    // The length is checked first because the comparison reads 32 bytes of the stored key. A
    // stored key of 32 zero bytes passes that check and is refused by the comparison.
    unsigned char derived[crypto_scalarmult_BYTES];
    if (stored_public.size() != crypto_scalarmult_BYTES ||
        crypto_scalarmult_base(derived, out.private_key.data()) != 0 ||
        sodium_memcmp(derived, stored_public.data(), sizeof derived) != 0)
      return fail("open failed (wrong key or corrupt data)");
  }
  ZV_CHECK(add_wrapped_keys(db, usk, out.private_key, out.vault_keys));
  return out;
}

// The wrap label is not looked at: a row marked "x25519" but sealed under `key` is returned here,
// though add_wrapped_keys skips it. A failed query or step ends the walk with what was gathered so
// far.
std::map<std::string, SecretBytes> load_usk_vault_keys(store::Db& db, const SecretBytes& key) {
  std::map<std::string, SecretBytes> out;
  auto st = db.prepare_cached("SELECT vault_id, wrapped_vk FROM vault_keys WHERE recipient_user_id = ?1 AND deleted = 0");
  if (!st || !st->bind_all(kLocalUser)) return out;
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;
    auto id = store::column<std::string>(*st, 0);
    if (!id || store::stored_as(*st, 1) != store::Stored::Blob) continue;
    auto opened = store::open_sealed(key.view(), st->blob(1));
    if (!opened) continue;
    if (auto k = key_from_bytes(std::move(*opened))) out[std::move(*id)] = std::move(*k);
  }
  return out;
}

// The result of the maintenance is dropped, so its failure neither stops the sweep nor undoes the
// unlock.
std::vector<std::string> after_unlock(store::Db& db, const Clock& clock, VaultSession& session,
                                      const RoamingSeams* seams) {
  (void)run_vault_maintenance(db, clock, session);
  return restore_roaming_secrets(db, clock, session.usk, seams ? *seams : RoamingSeams{});
}

// Asking counts as use: with a one-minute timeout, a call after 59 seconds restarts the idle time,
// and one after 60,001 ms of idleness finds the vault locked. The database lock is taken before
// the vault lock, as in vault_unlock; keep that order to avoid a deadlock.
Result<std::string> vault_status(store::DbState& db, VaultState& vault) {
  auto dbl = ZV_TRY(db.lock("vault: status"));
  auto count = dbl->query_value<std::int64_t>("SELECT COUNT(*) FROM vault_identity WHERE user_id = ?1", kLocalUser);
  if (!count || !*count || **count == 0) return std::string("unset");
  const auto timeout = vault_autolock_secs(*dbl);
  auto vl = ZV_TRY(vault.lock());
  return std::string(vault_session(vault, vl, timeout, dbl.account_id()) ? "unlocked" : "locked");
}

// Every step that can fail comes before install_session, so a refused unlock leaves the session as
// it was.
Result<void> vault_unlock(store::DbState& db, VaultState& vault, const SecretBytes& password,
                          UnlockRoaming* roaming) {
  ZV_CHECK(check_master_password_size(password.view()));
  auto dbl = ZV_TRY(db.lock("vault: unlock"));
  std::string salt, sealed;
  {
    auto st = dbl->prepare_cached("SELECT kdf_salt, enc_usk_master FROM vault_identity WHERE user_id = ?1");
    if (!st || !st->bind_all(kLocalUser)) return fail("vault is not set up");
    auto row = st->step();
    if (!row || !*row || store::stored_as(*st, 0) != store::Stored::Blob ||
        store::stored_as(*st, 1) != store::Stored::Blob)
      return fail("vault is not set up");
    salt = st->blob(0);
    sealed = st->blob(1);
  }
  if (salt.size() != store::kSaltBytes) return fail("vault is not set up");
  auto key = ZV_TRY(store::derive_password_key(password.view(), salt));
  auto opened = store::open_sealed(key.view(), sealed);
  // No password hash is stored; that the seal opens is the proof of the password.
  if (!opened) return fail("wrong password");
  auto usk = ZV_TRY(key_from_bytes(std::move(*opened)));
  auto loaded = ZV_TRY(load_vault_keys(*dbl, usk));
  // Runs only after the load has shown that this key opens the account's private key, and before
  // the key is moved into the session.
  remember_device_key(*dbl, vault.protector(), usk);
  auto vl = ZV_TRY(vault.lock());
  install_session(vault, vl, std::move(usk), std::move(loaded.private_key), std::move(loaded.vault_keys),
                  dbl.account_id());
  auto restored = after_unlock(*dbl, vault.clock(), **vl, roaming ? roaming->seams : nullptr);
  if (roaming) roaming->restored = std::move(restored);
  return {};
}

Result<void> vault_lock(VaultState& vault) {
  auto vl = ZV_TRY(vault.lock());
  wipe_session(vl);
  return {};
}

}  // namespace zv::vault
