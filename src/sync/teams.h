// Teams: the user's memberships and the member-count cache, rosters and contacts,
// invitations sent and answered, member administration, sub-workspace sharing, working
// hours and free/busy, job roles and the hand-over of a departing member's work.
//
// Server commands read the session first and answer "Not signed in." without sending
// anything; every id goes into its path as one percent-encoded segment. What this module
// writes locally (counts, the membership cache, a left workspace's removal, an accepted
// workspace's records) is written only while the asking account is still the signed-in
// one.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "sync/memberships.h"
#include "sync/team_records.h"

namespace zv::sync {

inline constexpr const char* kOwnerOrAdminOnly = "Only the workspace owner or an admin can do that.";
inline constexpr const char* kHandOverUnavailable = "Calendar hand-over isn't available.";
inline constexpr const char* kMemberRolesChanged = "member-roles-changed";

// What teams needs of subsystems built elsewhere; filled during start-up, an empty member
// takes the fallback its comment gives.
struct TeamServices {
  // Calendar: hands the departing member's open entries of the workspace (and its subs)
  // to `to_account` (none: the signed-in account), or only counts them on a dry run;
  // {tasks, events, attendeeOnly}. Empty: zero counts while there is no calendar table,
  // else kHandOverUnavailable, so nobody is removed with work left behind.
  std::function<Result<Json>(commands::AppHandle& app, const std::string& workspace_id,
                             const std::string& from_account, const std::optional<std::string>& from_email,
                             const std::optional<std::string>& to_account, bool dry_run)>
      reassign_departing_entries;
  // Workspace windows: closes every window of the workspace. Empty: none are closed.
  std::function<void(commands::AppHandle& app, const std::string& workspace_id)> close_workspace_windows;
};
// The registered services, registering empty ones first when there are none (start-up only).
TeamServices& team_services(commands::StateRegistry& states);

// Puts `ws_member_counts` into the account schema (the vault's tables' place).
void register_team_schema_steps();
Result<void> create_member_counts_table(store::Db& db);

// GET "/v1/teams/memberships", read strictly: the client's texts for transport and status
// failures, its decode text for a body the reader refuses.
Result<std::vector<Membership>> fetch_memberships(const std::string& token);

// The rows of "SELECT workspace_id, member_count FROM ws_member_counts" as a map (a later
// row of an id replacing an earlier one); the first row that is not text and integer
// fails the whole read.
Result<std::map<std::string, std::int64_t>> collect_member_counts(store::Stmt& rows);

// Writes the counts that are new or changed (the later pair of an id counts), in one
// transaction, with `now` as their time; the rows written. Nothing runs for no pairs.
Result<std::uint64_t> cache_member_counts(store::Db& db, const std::vector<std::pair<std::string, std::uint32_t>>& pairs,
                                          std::int64_t now);

// What the round and the pull make of a strictly read membership.
RoundMembership round_membership(const Membership& m);

// Whether a workspace has no local row (a failing look-up counts as missing); the round's
// member backfill takes the memberships' such workspaces from workspaces_missing_locally
// (sync/memberships.h).
bool workspace_row_missing(store::Db& db, std::string_view workspace_id);

// POST "/v1/teams/{parent}/share-sub" {subId}: shares a sub-workspace with its parent's
// team (blocking).
Result<void> team_share_sub(commands::AppHandle& app, const std::string& parent_id, const std::string& sub_id);

// The memberships for the front end; a good reply also fills the membership cache and the
// member counts, unless the account changed meanwhile.
Result<Json> team_memberships(commands::AppHandle& app);

// Registers the 23 team commands and fills the workspace records' team_share_sub.
void register_team_commands(commands::Dispatcher& d, commands::StateRegistry& states);

}  // namespace zv::sync
