/*
 * Guards the one optional session. Callers lock VaultState and pass that lock to the gate, which
 * hands back a pointer into the locked slot, good only while the lock is held. A refusal leaves
 * the slot empty, so later accesses are refused too until install_session fills it again. The two
 * functions that take the app handle first read the auto-lock time and the account under DbState,
 * let it go, then lock VaultState; they answer a missing state or a failed lock like a locked
 * vault.
 */
#include "vault/state.h"

#include "store/db_state.h"
#include "vault/vault.h"

namespace zv::vault {

Error lock_poisoned_error() { return Error(kPoisonedText); }

Result<store::SecretBytes> key_from_bytes(store::SecretBytes bytes) {
  if (bytes.size() != store::kKeyBytes) return fail("bad key length");
  return bytes;
}

std::int64_t now_unix_ms(const Clock& clock) {
  const auto ms = clock.now_ms();
  return ms < 0 ? 0 : ms;
}

namespace {

Result<VaultSession*> gate(const VaultState& state, VaultState::Lock& lock, std::int64_t timeout_secs,
                           std::string_view account_id, bool renew) {
  auto& slot = *lock;
  if (!slot) return fail(kVaultLocked);
  const auto now = state.clock().boot_ms();
  const auto idle = now - slot->last_use_ms;
  // The limit itself still passes: with 300 seconds, 300000 ms idle is fresh and 300001 ms is not.
  const bool fresh = idle <= timeout_secs * 1000;
  if (!fresh || slot->account_id != account_id) {
    slot.reset();  // every key wipes itself as it goes
    return fail(kVaultLocked);
  }
  // Reached after both tests have passed, so a refused access cannot prolong a session.
  if (renew) slot->last_use_ms = now;
  return &*slot;
}

}  // namespace

Result<VaultSession*> vault_session(const VaultState& state, VaultState::Lock& lock, std::int64_t timeout_secs,
                                    std::string_view account_id) {
  return gate(state, lock, timeout_secs, account_id, true);
}

Result<VaultSession*> vault_session_peek(const VaultState& state, VaultState::Lock& lock, std::int64_t timeout_secs,
                                         std::string_view account_id) {
  return gate(state, lock, timeout_secs, account_id, false);
}

void install_session(const VaultState& state, VaultState::Lock& lock, store::SecretBytes usk,
                     store::SecretBytes private_key, std::map<std::string, store::SecretBytes> keys,
                     std::string account_id) {
  auto& slot = *lock;
  // Emptying the slot first drops the old session whole, its site index included, so nothing built
  // from the former entries carries over.
  slot.reset();
  slot.emplace();
  slot->usk = std::move(usk);
  slot->private_key = std::move(private_key);
  slot->vault_keys = std::move(keys);
  slot->last_use_ms = state.clock().boot_ms();
  slot->account_id = std::move(account_id);
}

void wipe_session(VaultState::Lock& lock) { (*lock).reset(); }

namespace {

// The auto-lock time and the account, read under DbState and released before the caller
// takes VaultState.
std::optional<std::pair<std::int64_t, std::string>> gate_inputs(commands::AppHandle& app) {
  auto* db = app.states().try_get<store::DbState>();
  if (!db) return std::nullopt;
  auto l = db->lock("vault: session key");
  if (!l) return std::nullopt;
  // Both values are copies, and the lock ends with this function.
  return std::pair{vault_autolock_secs(**l), l->account_id()};
}

}  // namespace

std::optional<store::SecretBytes> vault_session_key(commands::AppHandle& app) {
  auto* vault = app.states().try_get<VaultState>();
  if (!vault) return std::nullopt;
  auto inputs = gate_inputs(app);
  if (!inputs) return std::nullopt;
  auto l = vault->lock();
  if (!l) return std::nullopt;
  auto session = vault_session(*vault, *l, inputs->first, inputs->second);
  if (!session) return std::nullopt;
  // A copy made under the lock; it stays usable after the session is wiped, and its lifetime is
  // the caller's matter.
  return (*session)->usk;
}

bool vault_is_unlocked(commands::AppHandle& app) {
  auto* vault = app.states().try_get<VaultState>();
  if (!vault) return false;
  auto inputs = gate_inputs(app);
  if (!inputs) return false;
  auto l = vault->lock();
  if (!l) return false;
  return vault_session(*vault, *l, inputs->first, inputs->second).has_value();
}

}  // namespace zv::vault
