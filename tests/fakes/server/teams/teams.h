// Team memberships: one table of (workspace, account, role, permissions) that every group
// asks about access. A workspace is known once it has a member; its first pusher becomes
// its owner. The sync group also asks here whether a pushed workspace record may move or
// go, and tells the group each workspace record it stores (its name and parent).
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

// Why a push of the workspace's own record by member `m` is refused, none when it may be
// stored: only the owner deletes a workspace or files it under a parent (one it owns);
// an admin may also take it out of its parent.
std::optional<std::string> workspace_record_refusal(store::Db& db, const Membership& m, const Json& payload,
                                                    bool deleted);
// Remembers the name and parent of a stored workspace record.
void note_workspace_record(store::Db& db, const std::string& workspace_id, const Json& payload);

}  // namespace zv::standin::teams
