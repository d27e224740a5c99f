// The two key-value stores of the account database: `app_settings` (this installation's
// settings and other subsystems' markers; stays on the device) and `account_prefs` (the
// account's preferences; synced). Settings on the roaming list live in both: the account
// copy under "set." + name is read first. Reads never fail: a missing row, an engine error
// or an unparsable text gives the caller's default.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "store/db.h"

namespace zv::store {

std::optional<std::string> get_app_setting(Db& db, std::string_view key);
Result<void> set_app_setting(Db& db, std::string_view key, std::string_view value);
bool delete_app_setting(Db& db, std::string_view key);

// The account copy ("set." + name) of a roaming setting.
std::optional<std::string> read_account_pref(Db& db, std::string_view name);

// Writes app_settings, and for a roaming name also its account copy.
Result<void> write_setting(Db& db, std::string_view name, std::string_view value);
std::string read_setting(Db& db, std::string_view name, std::string_view fallback);
bool read_bool_setting(Db& db, std::string_view name, bool fallback);
std::int64_t read_int_setting(Db& db, std::string_view name, std::int64_t fallback);

// The names whose values roam with the account.
const std::vector<std::string_view>& roaming_setting_names();
bool is_roaming_setting(std::string_view name);

// Copies this device's roaming settings into the account when the account lacks them.
void seed_roaming_settings(Db& db);

// ---- additions ------------------------------------------------------------------------

// The page a new workspace opens on when the user set none (a build setting).
inline constexpr std::string_view kDefaultHomepage = "https://www.google.com/";

// The prefix of a roaming setting's account copy.
inline constexpr std::string_view kRoamingPrefix = "set.";

// An account_prefs row by its key exactly as given (no prefix added). No row, a non-text
// value and an engine error give none.
std::optional<std::string> account_pref_value(Db& db, std::string_view key);

// The account's default workspace, the preference org_workspace_id, stored either as the
// plain id or as a JSON string; none when unset or empty.
std::optional<std::string> org_workspace_id(Db& db);

// Writes (or, with none, deletes) the account_prefs row of the key exactly as given.
// Every writer of account_prefs goes through here or stamps with account_pref_stamp_ms:
// the column is synced, and a conflict between devices can only be ordered when every
// row carries the same unit.
Result<void> put_account_pref(Db& db, std::string_view key, std::optional<std::string_view> value);

// The `updated_at` stamp of an account_prefs write: wall-clock milliseconds since the
// Unix epoch, 0 for a clock set before it.
std::int64_t account_pref_stamp_ms();

// The settings text rules, for readers that query a store directly.
// Boolean: "0" and "false" in any letter case are false; every other text is true.
bool setting_text_is_true(std::string_view text);
// Integer: an optional single "+" or "-", then one or more ASCII digits, nothing else,
// within the signed 64-bit range; anything else is none.
std::optional<std::int64_t> parse_setting_int(std::string_view text);

// Puts seed_roaming_settings into its place of the account schema sequence. Called once
// at start-up, before the first account database is opened.
void register_settings_schema_steps();

}  // namespace zv::store
