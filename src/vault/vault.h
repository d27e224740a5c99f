// The password vault's keys: the account's vault identity (set-up, recovery key, master
// password), the vaults and their keys, unlock by password, recovery key or device key,
// the auto-lock settings and the reset.
//
// Every secret argument arrives as SecretBytes and every key lives in SecretBytes; no
// log line, event, error text or setting carries one.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "commands/state_registry.h"
#include "core/clock.h"
#include "core/error.h"
#include "platform/protect.h"
#include "store/crypto.h"
#include "store/db.h"
#include "store/db_state.h"
#include "vault/roaming.h"
#include "vault/state.h"

namespace zv::vault {

// ---- identity and vault keys ------------------------------------------------------------

// The recovery key as the derivation takes it: ASCII letters (upper-cased) and digits in
// their order, everything else dropped. Nothing is mapped: "O" stays "O".
store::SecretBytes keep_alnum_upper(std::string_view text);

// The rule for a new master password: at least 10 characters once white space is cut from
// both ends (the derivation still takes the whole text), at most 1,024.
Result<void> check_new_master_password(std::string_view password);
// Every master password given to a command: at most 1,024 characters ("master password is
// too long"), checked before any derivation.
Result<void> check_master_password_size(std::string_view password);

struct UnlockRoaming;

// vault_setup: the identity, the device copy (unless lock by default), the open session;
// the grouped 39-character recovery key. The VaultState lock is taken before the row is
// written, so a poisoned lock writes nothing and a written identity always returns its key.
// The new session is the vault's first unlock: a calendar linked while there was no vault
// is sealed for the account's other computers now, not at some later unlock.
Result<std::string> create_vault_identity(store::DbState& db, VaultState& vault, const store::SecretBytes& password,
                                          UnlockRoaming* roaming = nullptr);

// The live vault of this kind (and workspace) owned by "local", or a new one with its key
// sealed under the session's user secret key, both rows in one transaction; the new key
// joins the session's map. Runs under the caller's DbState and VaultState locks. A vault
// being emptied into its scope's vault names itself as `except`, so it is never the answer.
Result<std::string> create_vault_with_keys(store::Db& db, const Clock& clock, VaultSession& session,
                                           std::string_view kind, const std::optional<std::string>& workspace_id,
                                           std::string_view except = {});

// An unlock path's part in roaming: the seams its sweep uses, and the workspaces whose
// calendar link the sweep restored, for the events the caller sends once the locks are gone.
struct UnlockRoaming {
  const RoamingSeams* seams = nullptr;
  std::vector<std::string> restored;
};

Result<void> vault_unlock_with_recovery(store::DbState& db, VaultState& vault, const store::SecretBytes& recovery_key,
                                        const store::SecretBytes& new_password, UnlockRoaming* roaming = nullptr);
Result<void> vault_change_master(store::DbState& db, VaultState& vault, const store::SecretBytes& old_password,
                                 const store::SecretBytes& new_password);
Result<std::string> regenerate_recovery_key(store::DbState& db, VaultState& vault, const store::SecretBytes& password);

// ---- session, unlock, lock --------------------------------------------------------------

struct LoadedKeys {
  store::SecretBytes private_key;
  std::map<std::string, store::SecretBytes> vault_keys;
};

// The account's private key (checked against the stored public key) and every vault key
// wrapped for "local" that opens. The vaults of this account ('mine') take only wraps
// sealed under the user secret key; a sealed box, which anyone holding the public key
// can make, is accepted only for team vaults shared by others.
Result<LoadedKeys> load_vault_keys(store::Db& db, const store::SecretBytes& usk);
// The vault keys wrapped for "local" that open as sealed blobs under `key`; never fails.
std::map<std::string, store::SecretBytes> load_usk_vault_keys(store::Db& db, const store::SecretBytes& key);

// Adds to `keys` the vault keys wrapped for "local" that it lacks and that open, by the
// same rule as load_vault_keys (a sealed box only for team vaults shared by others).
Result<void> add_wrapped_keys(store::Db& db, const store::SecretBytes& usk, const store::SecretBytes& private_key,
                              std::map<std::string, store::SecretBytes>& keys);

// What every unlock path runs last, with both locks held: the maintenance, then the roaming
// sweep with the session's key. The workspaces whose calendar link the sweep restored.
std::vector<std::string> after_unlock(store::Db& db, const Clock& clock, VaultSession& session,
                                      const RoamingSeams* seams = nullptr);

// ---- maintenance --------------------------------------------------------------------------

// Moves the entries of every live 'mine' vault that `older_usk` opens and the session does
// not into the session's vault of the same scope; an old vault is tombstoned only once all
// its live entries moved. The number of entries moved.
std::uint32_t rehome_vaults(store::Db& db, const Clock& clock, VaultSession& session,
                            const store::SecretBytes& older_usk);
// When "maintenance_pending" is "1": folds later 'mine' vaults of a scope into the first,
// then tombstones entries repeating an earlier one's site, username and password within a
// vault; ends by writing "maintenance_pending" "0". The result of that write.
Result<void> run_vault_maintenance(store::Db& db, const Clock& clock, VaultSession& session);

// "unset", "locked" or "unlocked".
Result<std::string> vault_status(store::DbState& db, VaultState& vault);
Result<void> vault_unlock(store::DbState& db, VaultState& vault, const store::SecretBytes& password,
                          UnlockRoaming* roaming = nullptr);
Result<void> vault_lock(VaultState& vault);

// ---- device unlock and auto-lock ---------------------------------------------------------

// The idle time of the session gate: 3650 days unless lock by default is on, then the
// stored minutes (absent 15, unreadable 15) within 1..1440, times 60.
std::int64_t vault_autolock_secs(store::Db& db);
// Protects the user secret key for this OS user and stores it for "local"; silent on failure.
void store_device_key(store::Db& db, platform::Protector* protector, const store::SecretBytes& usk);
// store_device_key unless lock by default is on (also known as save_device_unlock).
void remember_device_key(store::Db& db, platform::Protector* protector, const store::SecretBytes& usk);
// Opens the vault with the device copy at start and after sign-in, unless lock by
// default is on or the last attempt is more than 7 days old. Reports nothing.
void vault_device_unlock(commands::AppHandle& app);

// {"lockByDefault", "autolockMins", "deviceUnlock"}, in that order, as JSON text.
Result<commands::RawJson> get_vault_settings(store::DbState& db);
Result<void> set_autolock(store::DbState& db, std::int64_t mins);
// Turning lock by default off needs the open session (its key becomes the device copy);
// on a locked vault nothing is written and the call fails with "unlock the vault first".
Result<void> set_lock_by_default(store::DbState& db, VaultState& vault, bool enabled);

// ---- reset ------------------------------------------------------------------------------

// Gives up the vault: this account's vaults, keys and entries become dirty tombstones for
// the push; copies of team vaults shared by others are dropped here only (never pushed as
// deletions); identity and device copy deleted; split-identity state cleared; session wiped.
Result<void> vault_reset(store::DbState& db, VaultState& vault);

// ---- registration -----------------------------------------------------------------------

struct VaultOptions {
  // Keeps the device copy; none: the vault never opens by itself.
  platform::Protector* protector = nullptr;
  // None: the system clock.
  const Clock* clock = nullptr;
};

// The commands and the sign-in hooks (device unlock after an adoption,
// lock at sign-out).
void register_vault_module(commands::Dispatcher& dispatcher, commands::StateRegistry& states);
// The empty (locked) VaultState; logs once where the device copy is protected.
VaultState& register_vault_state(commands::StateRegistry& states, const VaultOptions& options);

}  // namespace zv::vault
