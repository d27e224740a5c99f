// Team memberships: one table of (workspace, account, role, permissions) that every group
// asks about access. A workspace is known once it has a member; its first pusher becomes
// its owner.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "store/db.h"

namespace zv::standin::teams {

struct Membership {
  std::string workspace_id;
  std::string account_id;
  std::string role;  // "owner", "admin", "member", "reporting_only"
  Json permissions;  // an object, or null when none were given
};

// The account's membership of the workspace, none when it has none.
std::optional<Membership> access(store::Db& db, const std::string& account_id, const std::string& workspace_id);
// Whether anybody is a member of the workspace.
bool workspace_known(store::Db& db, const std::string& workspace_id);
// Adds or replaces a membership.
void put_member(store::Db& db, const Membership& m);
// Workspaces the account owns.
std::vector<std::string> owned_workspaces(store::Db& db, const std::string& account_id);

}  // namespace zv::standin::teams
