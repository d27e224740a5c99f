// Commands of a split vault identity: what the Passwords screen shows about the sync, the
// adoption of the account's identity on this device, and the merge of an older one.
#pragma once
#include <cstdint>
#include <optional>

#include "commands/dispatcher.h"
#include "core/error.h"
#include "store/crypto.h"
#include "store/db_state.h"
#include "vault/state.h"
#include "vault/vault.h"

namespace zv::vault {

// {"mergePending", "hasBak", "lastSyncMs", "sealedItems"}, in that order. Needs no unlock.
Result<commands::RawJson> vault_sync_info(store::DbState& db);
// Uses the account's identity (proved by its master password) from now on and opens the
// vault with it. With this device's master password, this device's passwords move into
// the account's vaults at once; without it this device's identity is set aside. The
// number of entries moved.
Result<std::uint32_t> vault_adopt_cloud(store::DbState& db, VaultState& vault, const store::SecretBytes& account_password,
                                        const std::optional<store::SecretBytes>& local_password,
                                        UnlockRoaming* roaming = nullptr);
// Moves the passwords of the identity set aside into the open vault.
Result<std::uint32_t> vault_merge_bak(store::DbState& db, VaultState& vault, const store::SecretBytes& old_password);

}  // namespace zv::vault
