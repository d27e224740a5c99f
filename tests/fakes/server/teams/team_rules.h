// What the teams group's route files share: who may act on a workspace, the family a
// workspace belongs to, and the checks of roles, permissions and addresses.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "teams/teams.h"

namespace zv::standin::teams {

// Owners and admins manage a team; the other roles only take part.
bool manages(const std::string& role);
// The caller's membership of the path's workspace; anybody else is answered 403
// "not_authorized", so a stranger learns nothing about the workspace.
Membership need_member(ServerContext& ctx, const Request& req, const std::string& ws);
Membership need_manager(ServerContext& ctx, const Request& req, const std::string& ws);

std::optional<std::string> parent_of(store::Db& db, const std::string& ws);
std::optional<std::string> name_of_workspace(store::Db& db, const std::string& ws);
// The workspace and every workspace filed below it, the workspace first.
std::vector<std::string> with_subs(store::Db& db, const std::string& ws);
// The workspace's family: its top workspace and everything below that.
std::vector<std::string> family_of(store::Db& db, const std::string& ws);

bool valid_email(const std::string& address);
// The roles a member can be given; the owner's role only moves by a transfer.
bool assignable_role(const std::string& role);
// An object of known access keys, each with a value its key allows.
bool valid_permissions(const Json& permissions);

// The account's address, and its display name when it has set one.
std::string email_of(ServerContext& ctx, const std::string& account_id);
std::optional<std::string> display_name(store::Db& db, const std::string& account_id);

// Takes the account out of the workspace (budget too) and remembers how it left.
void end_membership(ServerContext& ctx, const std::string& ws, const std::string& account_id, const char* kind);
// Open invitations that cover the workspace.
std::int64_t open_invites_covering(store::Db& db, const std::string& ws);

// Stores and mails one invitation from a control-face seed ({workspaceId, invitedBy,
// email, role?, permissions?, message?, workspaceIds?, workspaceName?}); its id, address,
// link token and link.
Json seed_invitation(ServerContext& ctx, const Json& spec);

void register_invites(ServerContext& ctx);
void register_availability(ServerContext& ctx);

}  // namespace zv::standin::teams
