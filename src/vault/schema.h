// The vault's tables in the account database, its sync bookkeeping and its settings keys.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/db.h"

namespace zv::vault {

// Settings of app_settings.
inline constexpr const char* kLockByDefaultKey = "vault_lock_by_default";
inline constexpr const char* kAutolockMinsKey = "vault_autolock_mins";
inline constexpr const char* kLastUsedKey = "vault_last_used";

// Creates and migrates the vault tables (and the neighbours' tables kept with them):
// the first batch, the later columns tried one by one with their failures ignored, then
// the second batch. The first failing batch's error is the result.
Result<void> init_vault_schema(store::Db& db);

// Puts init_vault_schema into its place of the account schema. Start-up only.
void register_vault_schema_step();

// vault_sync_state, one key at a time. A missing row and a failed read are both none.
std::optional<std::string> vault_sync_state_get(store::Db& db, std::string_view key);
Result<void> vault_sync_state_set(store::Db& db, std::string_view key, std::string_view value);
Result<void> vault_sync_state_delete(store::Db& db, std::string_view key);
// A stored decimal (a pull cursor, say); 0 when absent or not a decimal.
std::int64_t read_vault_cursor(store::Db& db, std::string_view key);

// Whether lock by default is on: the setting is exactly "1".
bool lock_by_default(store::Db& db);

}  // namespace zv::vault
