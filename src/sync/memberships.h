// The user's team memberships as the sync engine reads them, and what they mean for the
// local copy: workspaces lost, areas not granted, money a plain member must not keep.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "sync/narrowing.h"
#include "sync/recovery.h"
#include "sync/workspace_loss.h"

namespace zv::sync {

struct RoundMembership {
  std::string workspace_id;
  std::string role = "member";  // as sent; "member" when the reply names none
  bool contacts = false;        // grants: true only when sent as true
  bool funnel = false;
  bool emails = false;
  std::optional<std::string> calendar;  // levels as sent, when sent as text
  std::optional<std::string> projects;
};

// The form of a workspace id as the server hands it back: 1 to 64 ASCII letters, digits,
// "-" and "_" (a UUID is one).
inline constexpr std::size_t kMembershipIdMax = 64;
bool is_membership_id(std::string_view id);

// A memberships reply as read: the entries that could be read, and why each other one
// could not. A read that set any entry aside is incomplete: its readable entries are
// applied (grants, new workspaces), but it counts as no read for any narrowing, since the
// workspace of an unreadable entry would otherwise look absent and be removed with its
// unsent edits.
struct MembershipsReply {
  std::vector<RoundMembership> memberships;  // in reply order
  std::vector<std::string> unreadable;       // "entry 3: \"workspaceId\" is not an id"
  ReadGaps gaps;                             // the workspaces of the entries set aside
  bool complete() const { return unreadable.empty(); }
};

// Reads a memberships reply. It fails only when it holds no "memberships" list. An entry is
// set aside when it cannot be read: not an object, no text "workspaceId", a "workspaceId"
// that is not an id (empty included), a "role" that is not a text, "permissions" that is not
// an object, a grant ("contacts", "funnel", "emails") that is not a boolean, or a level
// ("calendar", "projects") that is neither a text nor a boolean (a boolean level reads as
// none given). Absent members take their defaults. Each entry set aside is logged the first
// time this process meets it (only its position and field, never the server's text).
Result<MembershipsReply> read_memberships_reply(const Json& reply);

class MembershipCache;
// Fills the cache from a reply, if `generation` is still current (see `MembershipCache`).
// An incomplete reply changes the workspaces it read and keeps the others as they were.
bool fill_membership_cache(MembershipCache& cache, std::uint64_t generation, const MembershipsReply& reply);

// GET "/v1/teams/memberships": the client's texts for transport and status failures, the
// reader's for the body.
Result<MembershipsReply> fetch_round_memberships(const std::string& token);
// The reply itself, for callers that also keep it whole.
Result<Json> fetch_memberships_reply(const std::string& token);

// A workspace whose contacts or funnel area is granted but not yet complete here.
struct CrmBackfillNeed {
  std::string workspace_id;
  bool contacts = false;
  bool funnel = false;
};

// In every workspace where the user is neither owner nor admin: an area not granted loses
// its rows by the narrowing rule of `read` (marker "crm_bf:{area}:{ws}" = "0" once they
// went); a granted one whose marker is not "1" is reported. Nothing is journalled.
std::vector<CrmBackfillNeed> enforce_crm_access(store::Db& db, const std::vector<RoundMembership>& memberships,
                                                MembershipRead& read);

// The money a plain member must not hold in one workspace: figures cleared, other people's
// rates, expenses and deals deleted (the user's own and the 'local' rates stay). `failed`,
// when given, is set when a statement failed (each is logged).
Narrowing financial_narrowing(std::string workspace_id, std::string account_id, bool* failed = nullptr);

// The financial narrowing of every workspace where the role is "member", by the rule of
// `read`; returns the rows touched. `incomplete`, when given, is set when a workspace is
// not done yet: a statement failed, or the rule keeps it for a later read.
std::uint64_t scrub_member_financials(const std::vector<RoundMembership>& memberships, std::string_view account_id,
                                      MembershipRead& read, bool* incomplete = nullptr);

// The memberships' workspaces that have no local `workspaces` row, in reply order, each
// once; a failed lookup counts as no row.
std::vector<std::string> workspaces_missing_locally(store::Db& db, const std::vector<RoundMembership>& memberships);

// The pull's check, once the memberships are in: workspaces missing from the reply leave,
// and "none" areas lose their rows, both by the narrowing rule (one reply alone removes
// nothing; an incomplete read of `rules` nothing at all); the cursor back to "0" on a new
// workspace or a re-grant. One transaction;
// returns the removals plus the purges that deleted rows. `lost`, when given, gets each
// removed workspace that had a local row; `narrowed`, everything that went.
Result<std::uint64_t> apply_membership_check(store::Db& db, const std::vector<RoundMembership>& memberships,
                                             const NarrowingRules& rules, std::vector<LostWorkspace>* lost = nullptr,
                                             std::vector<Narrowed>* narrowed = nullptr);

}  // namespace zv::sync
