// The vault's own exchange with the maker's server: the push of locally changed rows and
// the paged pull, applied by the newer stamp, that also notices a second identity made on
// another device. The round's two vault slots run them.
//
// Every function that takes a Db expects the caller to hold the DbState lock.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/state_registry.h"
#include "core/clock.h"
#include "core/error.h"
#include "store/db.h"
#include "sync/round.h"
#include "vault/records.h"
#include "vault/kept_versions.h"
#include "vault/state.h"

namespace zv::vault {

// Byte values larger than this refuse; a pull body is no larger either.
inline constexpr std::uint64_t kMaxVaultBody = 16u * 1024 * 1024;
// Longer Base64 entry blobs stay out of a push.
inline constexpr std::size_t kMaxPushedBlobChars = 16384;
inline constexpr int kMaxPullPages = 5;
inline constexpr const char* kVaultChangedEvent = "vault-changed";

// What one page brings, for the store: the account it was pulled for decides which wraps
// count as this account's own, and the vault state (when given and open) checks an
// identity re-wrap against the session's keys.
struct PullApplyContext {
  const Clock& clock;
  std::string account_id;
  VaultState* vault = nullptr;
  // Where the versions of sign-ins changed here and replaced by a pulled change are told
  // (kept_versions.h); none: they are kept all the same.
  std::vector<KeptVersion>* kept = nullptr;
};

// One page, identity first, then vaults, keys, entries; the changes counted. A failing
// statement is the error (the caller rolls the page back); records the store cannot use
// (an unusable id, Base64 that is not canonical) are skipped.
Result<std::uint64_t> apply_pulled_identity(store::Db& db, const VaultPullResp& page, const PullApplyContext& ctx);
Result<void> save_vault_cursors(store::Db& db, const VaultCursors& cursors);
// Adds to the open session the vault keys it lacks (also known as upgrade_vault_key_wraps).
// Takes the VaultState lock inside the caller's DbState lock.
void load_new_vault_keys(store::Db& db, VaultState& vault);

// What one push sends, and the row versions it acknowledges.
struct VaultPush {
  std::optional<std::int64_t> identity_stamp;
  VaultPushBody body;
  std::vector<std::pair<std::string, std::int64_t>> vault_acks;
  struct KeyAck {
    std::string vault_id;
    std::string recipient;
    std::int64_t updated_at;
  };
  std::vector<KeyAck> key_acks;
  std::vector<std::pair<std::string, std::int64_t>> entry_acks;
};

inline constexpr std::size_t kMaxPushRows = 500;

// None when nothing is to be sent. Never fails: a failed read means fewer rows.
std::optional<VaultPush> collect_vault_push(store::Db& db);
// Clears `dirty` of exactly the versions sent; a row written again since keeps it.
void clear_vault_dirty(store::Db& db, const VaultPush& push);

// The push as the round and the sharing reconcile run it: collect, POST, clear. Each lock
// span goes through `lock` (none: the push ends there); the HTTP call runs without a lock.
// True when a push was accepted.
using RoundLock = std::function<std::optional<store::DbState::Lock>(const char* holder)>;
bool sync_vault_step(const RoundLock& lock, const std::string& token);
// The round's pull: up to five pages. An error when the pull ended early (it logged why).
Result<std::uint64_t> pull_vault_changes(sync::RoundContext& ctx);

// Fills the round's vault push and vault records slots.
void register_vault_round_steps(commands::StateRegistry& states);

}  // namespace zv::vault
