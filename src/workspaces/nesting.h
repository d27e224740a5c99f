// Filing a workspace under another as its sub-workspace, and taking it out again.
// Nesting is one level deep. A newly nested workspace takes its parent's search engine
// and gets copies of the parent's unpacked extensions with the parent's pins.
#pragma once
#include <optional>
#include <string>

#include "core/error.h"
#include "store/db_state.h"
#include "store/workspaces.h"

namespace zv::commands {
class AppHandle;
}

namespace zv::workspaces {

using store::kWorkspacesChangedEvent;
inline constexpr const char* kCannotContainItself = "A workspace can't contain itself.";
inline constexpr const char* kDefaultStaysTopLevel = "Your Default Workspace stays top-level.";
inline constexpr const char* kParentIsSub = "Sub-workspaces can't hold their own subs - nesting is one level deep.";
inline constexpr const char* kHasOwnSubs = "This workspace has sub-workspaces of its own - nesting is one level deep.";
inline constexpr const char* kOnlyOwnerFilesAway =
    "Only this team's owner can file it away - it would move for everyone on the team.";
inline constexpr const char* kNestIntoOwnOnly =
    "You can only nest into a Workspace you own - filing it inside someone else's team isn't supported.";
inline constexpr const char* kUnnestOwnerOrAdmin = "Only the workspace owner or an admin can do that.";

// Sets (or with none clears) the workspace's parent and sends "workspaces-changed".
// A team moves for every member: with a parent, a workspace whose known team role is not
// "owner" and a parent whose known role is not "owner" are refused; without one, a known
// role other than "owner" or "admin". A workspace of no known team is not held back.
// With a parent: refuses the workspace itself, the account's default workspace, a parent
// that is a sub-workspace and a workspace with live sub-workspaces; then copies the
// search engine, the extension folders (with their metadata) and the pins. Copy failures
// are not failures of the command; database failures are, with the database's text.
Result<void> nest_workspace(commands::AppHandle& app, store::DbState& state, const std::string& workspace_id,
                            const std::optional<std::string>& parent_id);

}  // namespace zv::workspaces
