// Filing a workspace under another as its sub-workspace, and taking it out again.
// Nesting is one level deep. A newly nested workspace takes its parent's search engine
// and gets copies of the parent's unpacked extensions with the parent's pins.
#pragma once
#include <optional>
#include <string>

#include "core/error.h"
#include "store/db_state.h"

namespace zv::commands {
class AppHandle;
}

namespace zv::workspaces {

inline constexpr const char* kWorkspacesChangedEvent = "workspaces-changed";
inline constexpr const char* kCannotContainItself = "A workspace can't contain itself.";
inline constexpr const char* kDefaultStaysTopLevel = "Your Default Workspace stays top-level.";
inline constexpr const char* kParentIsSub = "Sub-workspaces can't hold their own subs - nesting is one level deep.";
inline constexpr const char* kHasOwnSubs = "This workspace has sub-workspaces of its own - nesting is one level deep.";

// Sets (or with none clears) the workspace's parent and sends "workspaces-changed".
// With a parent: refuses the workspace itself, the account's default workspace, a parent
// that is a sub-workspace and a workspace with live sub-workspaces; then copies the
// search engine, the extension folders (with their metadata) and the pins. Copy failures
// are not failures of the command; database failures are, with the database's text.
Result<void> nest_workspace(commands::AppHandle& app, store::DbState& state, const std::string& workspace_id,
                            const std::optional<std::string>& parent_id);

}  // namespace zv::workspaces
