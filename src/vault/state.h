// The unlocked vault: its keys exist in plain form only here, in the one session kept by
// VaultState, and every user of the vault reaches them through the gate below, which
// applies the idle auto-lock at each access. Nothing locks the vault in the background:
// an idle vault is found locked by the first access after its time.
//
// Lock order wherever both are held: DbState first, VaultState second.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/guarded.h"
#include "platform/protect.h"
#include "store/crypto.h"

namespace zv::vault {

// The vault's own rows carry this user id, never the server account id.
inline constexpr const char* kLocalUser = "local";
inline constexpr const char* kVaultLocked = "vault is locked";

// Which saved sign-ins belong to which site, built from the opened entries on first use
// (autofill.cpp); it lives and dies with the session, so a lock frees it.
struct SiteIndex;

struct VaultSession {
  store::SecretBytes usk;          // the user secret key
  store::SecretBytes private_key;  // the account's X25519 secret key
  std::map<std::string, store::SecretBytes> vault_keys;
  // Boot-clock milliseconds of the last access, so that time asleep counts as idle.
  std::int64_t last_use_ms = 0;
  // The account whose database opened it; another account's database never sees it.
  std::string account_id;
  std::shared_ptr<SiteIndex> site_index;
};

// Registered once at start-up, empty (locked). Its clock drives the idle gate and every
// stamp the vault writes; its protector keeps the device copy of the user secret key.
class VaultState {
 public:
  using Slot = Guarded<std::optional<VaultSession>>;
  using Lock = Slot::Lock;

  VaultState(const Clock& clock, platform::Protector* protector) : clock_(clock), protector_(protector) {}
  VaultState(const VaultState&) = delete;
  VaultState& operator=(const VaultState&) = delete;

  // "poisoned lock: another task failed inside" when a task failed while holding it.
  Result<Lock> lock() { return slot_.lock(); }
  const Clock& clock() const { return clock_; }
  platform::Protector* protector() const { return protector_; }

 private:
  const Clock& clock_;
  platform::Protector* protector_;
  Slot slot_;
};

// The text every vault operation gives for a poisoned DbState or VaultState.
Error lock_poisoned_error();

// A 32-byte key from a buffer of exactly 32 bytes, else "bad key length"; the buffer is
// wiped either way.
Result<store::SecretBytes> key_from_bytes(store::SecretBytes bytes);

// Wall-clock milliseconds of the vault's clock; 0 for a clock before 1970.
std::int64_t now_unix_ms(const Clock& clock);

// The gate (also known as vault_unlocked_keys): the open session when it belongs to
// `account_id` and was used at most `timeout_secs` ago, with its last use set to now;
// otherwise the session is wiped and dropped and the call fails with "vault is locked".
Result<VaultSession*> vault_session(const VaultState& state, VaultState::Lock& lock, std::int64_t timeout_secs,
                                    std::string_view account_id);
// The same test for automatic lookups that are not the user's own use: it never renews
// the last use, so a fill offered on a page does not keep an idle vault open.
Result<VaultSession*> vault_session_peek(const VaultState& state, VaultState::Lock& lock, std::int64_t timeout_secs,
                                         std::string_view account_id);

// Replaces the session (the previous one is wiped) with a fresh one used now.
void install_session(const VaultState& state, VaultState::Lock& lock, store::SecretBytes usk,
                     store::SecretBytes private_key, std::map<std::string, store::SecretBytes> keys,
                     std::string account_id);
// Wipes and drops the session, if any.
void wipe_session(VaultState::Lock& lock);

// A copy of the open session's user secret key, through the gate; none when the vault
// is locked, a state is missing or a lock is poisoned. Takes DbState (for the auto-lock
// time and the account) and releases it before taking VaultState: never call it with
// DbState held.
std::optional<store::SecretBytes> vault_session_key(commands::AppHandle& app);
// Whether the gate grants access now (renewing the last use like any access).
bool vault_is_unlocked(commands::AppHandle& app);

}  // namespace zv::vault
