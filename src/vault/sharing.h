// Password sharing: a workspace's passwords live in a team vault whose key is sealed to
// every member with password access. The server publishes the members' public keys; this
// device trusts a member's key the first time it sees it (a pin) and seals nothing to a
// different key until its user confirms the change, so a server handing out a false key
// learns nothing. A member who loses access is cut off by drawing a new vault key, and the
// owner gets a card naming the sites worth changing.
//
// Lock order as everywhere in the vault: DbState first, VaultState second; no lock is
// held across a server call.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "store/db_state.h"
#include "sync/round.h"
#include "sync/team_records.h"
#include "vault/state.h"

namespace zv::vault {

inline constexpr const char* kRemovedMember = "a removed member";
inline constexpr const char* kCardNotFound = "card not found";
// The synced preference a card put away leaves for the account's other computers: this
// prefix, the card's re-key mark, "." and the teammate's account id (empty: unnamed).
inline constexpr std::string_view kCardDonePrefix = "pwshare_done.";
inline constexpr const char* kNothingPending = "nothing pending for that member";
inline constexpr const char* kOnlyWorkspaceShared = "Only a Workspace's passwords can be shared.";
inline constexpr const char* kOwnerOrAdminShares = "Only the Workspace's owner or an admin can change what is shared.";
inline constexpr const char* kConsentFirst = "Accept the risks of sharing passwords first.";
inline constexpr const char* kCannotMove =
    "That password can't be moved: its vault key is missing or the entry is damaged.";

// ---- server calls ---------------------------------------------------------------------------

// One published key; the text is kept as the server sent it and checked by its users.
struct TeamMemberKey {
  std::string account_id;
  std::optional<std::string> public_key;
};
// {"members": [{accountId, publicKey?}]}, strictly: a missing "members" or "accountId", a
// key given twice or trailing text refuses.
Result<std::vector<TeamMemberKey>> parse_team_members_keys_reply(std::string_view body);

// The server's refusal of the member keys (HTTP 403): the workspace is somebody else's.
struct MemberKeysReply {
  bool refused = false;
  std::vector<TeamMemberKey> members;
};

// GET "/v1/vault/team-members/{ws}": the list, the refusal on 403, else
// "team-members http {code} {reason}" or the client's text.
Result<MemberKeysReply> fetch_team_member_keys(const std::string& token, std::string_view workspace_id);
// GET "/v1/teams/{ws}/roster" with the landed roster reader: "roster http {code} {reason}"
// for any status outside 2xx, 403 included.
Result<sync::Roster> fetch_team_roster(const std::string& token, std::string_view workspace_id);

// ---- who may share, and their keys --------------------------------------------------------

// Role exactly "owner", or permissions an object whose "shareCreds" is the JSON value true.
bool can_share_creds(std::string_view role, const std::optional<Json>& permissions);

// The 32 key bytes when `text` is canonical padded base64 of exactly 32 bytes that X25519
// accepts (a low-order point, which would make every box to it readable, does not).
std::optional<std::string> valid_member_key(const std::optional<std::string>& text);

struct SharingMember {
  std::string account_id;
  std::string label;
  std::optional<std::string> public_key;  // none: absent or not a valid key
};
// The members of a team who may share, in the order of the server's keys, without the user.
std::vector<SharingMember> sharing_members(const std::vector<TeamMemberKey>& keys, const sync::Roster& roster,
                                           std::string_view own_account);

// ---- pins -----------------------------------------------------------------------------------

enum class PinResult { first_sight, equal, held_back, unreadable };
// Pins a valid key at first sight, clears a held-back key that came back to the pin, holds a
// different key back in `pending_key`; the label is kept current. A pin that cannot be read
// is left alone.
PinResult pin_member_key(store::Db& db, std::string_view account_id, std::string_view key, std::string_view label,
                         std::int64_t now);

// ---- plans and rotation -------------------------------------------------------------------

struct MemberKey {
  std::string account_id;
  std::string public_key;  // 32 bytes, as pinned
};
struct TeamVaultPlan {
  std::string vault_id;
  std::vector<MemberKey> add;
  std::vector<std::string> revoke;
  std::vector<MemberKey> members;
  bool rotate = false;
};
struct CardItem {
  std::string site;
  std::string username;
  bool operator==(const CardItem&) const = default;
};
struct RevokeCard {
  std::string workspace_id;
  std::string account_id;
  std::vector<CardItem> items;
  // The re-key the card comes from, as every computer of the account knows it (the vault
  // and the stamp of the owner's new wrap, rekey_mark): a card put away on one of them goes
  // on the others too. Empty: known here only.
  std::string rekey = {};
};
struct RotationOutcome {
  std::vector<RevokeCard> cards;
  std::uint32_t wrapped = 0;
  std::uint32_t rotated = 0;
};

// What one vault needs: pins written on the way, the members counted as waiting (no valid
// key) and blocked (a held-back key), and the plan when someone is to be added or revoked.
struct VaultPlanning {
  std::optional<TeamVaultPlan> plan;
  std::uint32_t waiting = 0;
  std::uint32_t blocked = 0;
};
VaultPlanning plan_team_vault(store::Db& db, std::string_view vault_id, const std::vector<SharingMember>& members,
                              std::int64_t now);

// Carries the plans out: wraps of the current key for added members, or for a vault losing
// a member a new key with every live entry re-sealed, the owner's and members' wraps
// rewritten and the revoked wraps tombstoned, all in one transaction per vault; the session
// takes the new key only after the commit, and a failure keeps the old key and returns its
// text. "vault is locked" or the lock text when no session is open.
Result<RotationOutcome> rotate_team_vault(store::DbState& db, VaultState& vault, const std::vector<TeamVaultPlan>& plans);

// ---- moving a workspace's passwords into its team vault ----------------------------------

struct MigrationItem {
  std::string workspace_id;
  bool create_team_vault = false;
};
struct MigrationOutcome {
  std::uint32_t migrated = 0;
  std::uint32_t already_there = 0;
  std::uint32_t skipped = 0;
};
Result<MigrationOutcome> migrate_workspace_vault_to_team(store::DbState& db, VaultState& vault,
                                                          const std::vector<MigrationItem>& items);

// ---- cards ----------------------------------------------------------------------------------

// The card items as stored: a compact array of {"site", "username"}.
std::string write_card_items(const std::vector<CardItem>& items);
// Strict: both keys required, a key twice refuses, other keys ignored.
Result<std::vector<CardItem>> read_card_items(std::string_view text);
// The mark of a re-key: the vault and the stamp of the owner's wrap of its new key.
std::string rekey_mark(std::string_view vault_id, std::int64_t wrap_stamp);
// One row per card, labelled from the member's pin or "a removed member".
void store_revoke_cards(store::Db& db, const std::vector<RevokeCard>& cards, std::int64_t now);
// "Site,Username" and a line per item, CRLF, formula-looking cells guarded.
std::string card_csv(const std::vector<CardItem>& items);

// ---- the pass and the commands -------------------------------------------------------------

struct ReconcileSummary {
  std::uint32_t wrapped = 0;
  std::uint32_t rotated = 0;
  std::uint32_t waiting = 0;
  std::uint32_t blocked = 0;
  std::uint32_t migrated = 0;
};
Json to_json(const ReconcileSummary& s);
// The next round's sharing pass is due whenever the last one ran (a sign-in was shared or
// taken back, or landed in a workspace's own vault, which a workspace sharing all its
// passwords takes into the team's).
void want_sharing_pass(store::Db& db);

// One pass: the workspaces to move into team vaults, then per team vault of this user the
// member keys and roster, pins, plans and the rotation, the cards and "last_reconcile_ms",
// then "pwshare-cards-changed", "pwshare-status-changed" and "vault-changed". Signed out:
// zeros, nothing touched. Passes never overlap: a caller finding one running waits for it.
Result<ReconcileSummary> pwshare_reconcile(commands::AppHandle& app);
// Unlocked, and more than 600,000 ms since "last_reconcile_ms" (absent or unreadable: due;
// a stamp in the future: not due).
bool pwshare_reconcile_due(commands::AppHandle& app);

// Accepts a held-back key: the pin takes it, the member's wraps are tombstoned (so the
// server learns of it), then one pass wraps afresh.
Result<ReconcileSummary> pwshare_confirm_member_key(commands::AppHandle& app, const std::string& account_id);

// The status of a workspace's sharing for the team screen.
Result<Json> pwshare_status(commands::AppHandle& app, const std::string& workspace_id);

// Moves one of the user's workspace passwords into the workspace's team vault or back.
// Sharing needs the consent and the cached role owner or admin; taking a password out of a
// team vault follows the reveal rule.
Result<void> set_credential_shared(store::DbState& db, VaultState& vault, const std::string& id, bool shared,
                                   const std::function<std::optional<std::string>(std::string_view)>& role);
// Site and username of every password of the workspace's own vault, by site bytes, stable.
Result<Json> pwshare_shared_preview(store::DbState& db, VaultState& vault, const std::string& workspace_id);

Result<Json> list_share_cards(store::DbState& db);
Result<void> dismiss_share_card(store::DbState& db, const std::string& id);
Result<std::string> share_card_csv(store::DbState& db, const std::string& id);

// ---- the round's team vault phases ---------------------------------------------------------

// Team vaults whose origin is not settled: (vault id, workspace id or "").
std::vector<std::pair<std::string, std::string>> read_unresolved_team_vaults(store::Db& db);
// The vaults marked "backfill_" + id = "1", in key order.
std::vector<std::string> pwshare_backfill_keys(store::Db& db);
// After the vault pull: team vaults with an empty origin are settled by the member keys
// call (a list: 'mine', 403: 'shared', a failure: next round), then the first three
// vaults waiting for a backfill are filled page by page from since 0. A page is taken only
// when its header and every entry name the vault asked for; a vault of origin 'mine' is
// never written by it; a repeated `nextSince` or 200 pages stop that vault for the round.
void run_team_vault_phases(sync::RoundContext& ctx);

void register_sharing_commands(commands::Dispatcher& d);
// Fills the round's password sharing slot.
void register_sharing_round_step(commands::StateRegistry& states);

}  // namespace zv::vault
