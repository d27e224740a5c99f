// Saved sign-ins: the scopes a credential lives in and the vault of each, which vaults a
// workspace sees, sealing and opening entries, the reveal rule, and the commands that
// save, list, reveal, edit, move, delete, rate and import them.
//
// Every operation that takes a Db and a VaultSession runs inside the credential prologue
// (DbState locked, then VaultState, the session taken through the gate) and takes no lock
// of its own. Passwords never reach a log line, an event or an error text.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/state_registry.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "store/db_state.h"
#include "vault/entry_blob.h"
#include "vault/state.h"

namespace zv::vault {

// The five vault kinds, which are also the scope words of every credential command.
inline constexpr std::array<const char*, 5> kCredentialScopes = {"workspace", "team", "tree", "personal_xteam",
                                                                 "personal"};

inline constexpr const char* kScopeNeedsWorkspace = "This scope needs a workspace.";
inline constexpr const char* kMissingVaultKey = "missing vault key";
inline constexpr const char* kNotFound = "not found";
inline constexpr const char* kSharedNotShown = "Shared passwords fill for you but are not shown.";
inline constexpr const char* kNoKeyForEntry = "vault locked";
inline constexpr const char* kUseShare = "Use Share with the team for that.";
inline constexpr const char* kTreeNeedsTopLevel = "Only a top-level Workspace has sub-workspaces.";
inline constexpr const char* kEntryTooLong = "That entry is too long to sync.";
inline constexpr const char* kBadOrigin = "That site address isn't valid.";
inline constexpr const char* kTooManyRows = "That file has more than 5,000 rows - split it up first.";
inline constexpr const char* kFolderNeedsWorkspace = "A folder mapping needs a workspace.";
inline constexpr const char* kTooManyIds = "That is more than 5,000 sign-ins at once.";
inline constexpr std::size_t kMaxImportRows = 5000;
inline constexpr std::size_t kMaxMoveIds = 5000;
inline constexpr std::size_t kMaxOriginChars = 2048;

// "Unknown credential scope '<scope>'."
Error unknown_scope(std::string_view scope);

// The user's cached role in a workspace ("owner", "admin", "member", …), none when unknown.
using RoleLookup = std::function<std::optional<std::string>(std::string_view workspace_id)>;

struct VaultRow {
  std::string vault_id;
  std::string kind;
  std::optional<std::string> workspace_id;
};
// Columns 0..2 of a statement: vault_id, kind, workspace_id (NULL allowed); none when the
// row does not read as such.
std::optional<VaultRow> read_vault_row(const store::Stmt& st);

// A destination: the kind and, for the workspace kinds, the workspace.
struct Destination {
  std::string kind;
  std::optional<std::string> workspace_id;
  bool operator==(const Destination&) const = default;
};
// The scope check every command makes before it takes a lock. `allow_team`: "team" is a
// destination (saving) or refused as unknown (imports); moves refuse it with their own text
// before calling this.
Result<Destination> destination_of(std::string_view scope, const std::optional<std::string>& workspace_id,
                                   bool allow_team, const char* needs_workspace = kScopeNeedsWorkspace);

// An origin as the user or a page gave it: at most 2,048 characters, no control characters.
Result<void> check_origin(std::string_view origin);

// ---- the store ----------------------------------------------------------------------------

// The live vault of owner "local" with this kind (and workspace); the first row wins.
std::optional<std::string> lookup_vault_id(store::Db& db, std::string_view kind,
                                           const std::optional<std::string>& workspace_id);
// Member count of 2 or more in ws_member_counts; no row or a failing read: false.
bool workspace_has_team(store::Db& db, std::string_view workspace_id);
// The vaults whose credentials a workspace sees, in order of precedence: its workspace,
// team and tree vaults, its parent's tree vault, the cross-team personal vault unless the
// workspace is a team one, the personal vault.
std::vector<std::string> visible_vault_ids(store::Db& db, const std::string& workspace_id);

// Seals a new entry into the vault of the kind (created when missing). The new entry id.
Result<std::string> insert_entry(store::Db& db, const Clock& clock, VaultSession& session, std::string_view kind,
                                 const std::optional<std::string>& workspace_id, const EntryBlob& blob);
// Refuses a plaintext whose sealed form would not fit one synced entry.
Result<void> check_sealed_fits(std::size_t plaintext_bytes);

// The entry to use for an origin in a workspace: an exact origin anywhere in the visible
// vaults before a site match; then vault precedence; within a vault the newest edit.
std::optional<EntryBlob> find_entry_for_origin(store::Db& db, VaultSession& session, const std::string& workspace_id,
                                               std::string_view origin);

// Whether a vault's passwords may be shown rather than only filled: every vault but a team
// vault another member shared, which only its workspace's owners and admins may see. A
// vault row that is missing or unreadable is not shown.
bool vault_allows_reveal(store::Db& db, std::string_view vault_id, const RoleLookup& role);

// 0..4: under 10 characters 0; else 1, plus one each for a case pair, an ASCII digit and a
// character that is neither a letter nor a digit of any script.
std::uint8_t password_strength(std::string_view password);
// Unicode scalar values of UTF-8 text.
std::uint32_t utf8_length(std::string_view text);

// Moves one entry into another vault under a new id, tombstoning the old row, in one
// transaction. False (nothing written) when a key is missing or the blob does not open.
Result<bool> move_entry_to_vault(store::Db& db, const Clock& clock, VaultSession& session, const std::string& entry_id,
                                 const std::string& target_vault_id);

// ---- imports ------------------------------------------------------------------------------

struct ImportItem {
  std::string origin;
  std::string username;
  std::string password;
  std::string notes;
  std::optional<std::string> scope;
  std::optional<std::string> workspace_id;
  void wipe();
};
void from_json(const Json& j, ImportItem& item);

struct ImportCounts {
  std::uint32_t imported = 0;
  std::uint32_t skipped = 0;
};
// Files rows into one destination vault: rows without an origin or a password, rows the
// vault holds already (same site, user name and password) and rows repeating an earlier
// one are skipped; an entry too long to sync is skipped too.
Result<ImportCounts> import_into_vault(store::Db& db, const Clock& clock, VaultSession& session,
                                       const Destination& to, const std::vector<ImportItem>& rows);

// ---- commands -----------------------------------------------------------------------------

struct MoveResult {
  std::uint32_t moved = 0;
  std::uint32_t skipped = 0;
};

Result<void> save_credential(store::DbState& db, VaultState& vault, const std::string& scope,
                             const std::optional<std::string>& workspace_id, EntryBlob blob);
Result<commands::RawJson> list_credentials(store::DbState& db, VaultState& vault, const std::string& workspace_id);
Result<void> delete_credential(store::DbState& db, VaultState& vault, const std::string& id, const RoleLookup& role);
Result<std::string> reveal_credential(store::DbState& db, VaultState& vault, const std::string& id,
                                      const RoleLookup& role);
// The notes of a sign-in, under the same rule as its password.
Result<std::string> reveal_credential_notes(store::DbState& db, VaultState& vault, const std::string& id,
                                            const RoleLookup& role);
Result<void> update_credential(store::DbState& db, VaultState& vault, const std::string& id, std::string username,
                               std::string password, std::optional<std::string> notes, const RoleLookup& role);
Result<MoveResult> move_credentials(store::DbState& db, VaultState& vault, const std::vector<std::string>& ids,
                                    const std::string& scope, const std::optional<std::string>& workspace_id);
Result<commands::RawJson> list_all_credentials(store::DbState& db, VaultState& vault, const RoleLookup& role);
Result<std::uint32_t> personal_fill_count(store::DbState& db, const std::string& workspace_id);
Result<ImportCounts> import_credentials(store::DbState& db, VaultState& vault, const std::string& scope,
                                        const std::optional<std::string>& workspace_id,
                                        std::vector<ImportItem> items);

// The role lookup of the running program (the memberships cache, when there is one).
RoleLookup cached_role_lookup(commands::StateRegistry& states);

void register_credential_commands(commands::Dispatcher& dispatcher);

}  // namespace zv::vault
