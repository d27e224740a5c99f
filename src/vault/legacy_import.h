// Bringing the passwords of the product's first version across: the maker's server keeps
// that list for the signed-in account and hands it over once asked; each item is filed into
// the vault of the workspace that owned it, here on this device.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "vault/credentials.h"

namespace zv::vault {

inline constexpr const char* kLegacySwitchedOff = "Zorvane 1 import isn't switched on for this server yet.";
// The largest answer read; a longer one is refused as undecodable.
inline constexpr std::size_t kMaxLegacyBody = 16 * 1024 * 1024;

struct LegacyItem {
  std::string workspace_id;
  std::string origin;
  std::string username;
  std::string password;
  std::string name;
  void wipe();
};
struct LegacyList {
  std::vector<LegacyItem> items;
  std::uint32_t unmatched = 0;  // `unusable` when it has a value, else `skipped`
  bool needs_migration = false;
  void wipe();
};
// Strict: a known key twice, a wrong type or a missing required field refuses the whole
// answer with the decode text. The body's texts are wiped as they are read.
Result<LegacyList> read_legacy_list(std::string& body);

struct LegacyImportResult {
  std::uint32_t imported = 0;
  std::uint32_t duplicates = 0;
  std::uint32_t unmatched = 0;
  std::uint32_t rehomed = 0;
  bool rehomed_to_personal = false;
  bool needs_migration = false;
};
// Files a fetched list with both locks held (after the server call): workspace groups in
// the order of their ids, the group without a workspace last, to the default workspace
// when it is live, else to the personal vault.
Result<LegacyImportResult> import_legacy_list(store::DbState& db, VaultState& vault, LegacyList list);

// The whole command: the server call first, no lock held meanwhile.
Result<LegacyImportResult> import_v1_passwords(commands::AppHandle& app);
commands::RawJson legacy_result_json(const LegacyImportResult& r);

void register_legacy_import_command(commands::Dispatcher& dispatcher);

}  // namespace zv::vault
