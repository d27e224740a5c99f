// Workspaces that leave this computer while the program runs: the user lost access, an owner
// removed them from the team, or they left it. Their rows go in the sync engine; what the
// user sees of them (windows, a timer running on them, a word of why) belongs to modules
// above it, which fill the hook at start-up.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "store/db.h"

namespace zv::sync {

struct LostWorkspace {
  std::string id;
  std::string name;               // as this computer knew it
  std::vector<std::string> subs;  // its direct sub-workspaces, which go with it
  // The file its changes not yet sent were kept in (its name, never its folder), when it had any.
  std::optional<std::string> kept_file;
};

// The workspace as this computer has it, read before its rows go; none without a local row
// (nothing of it was here to close or to tell of).
std::optional<LostWorkspace> read_lost_workspace(store::Db& db, std::string_view id);

struct WorkspaceLossHooks {
  // Called once per change with every workspace that went, after their rows are gone and
  // with no lock held. Empty: only the rows go.
  std::function<void(commands::AppHandle& app, const std::vector<LostWorkspace>& lost)> lost;
};
// The registered hooks, registering empty ones first when there are none (start-up only).
WorkspaceLossHooks& workspace_loss_hooks(commands::StateRegistry& states);

// Hands a non-empty list to the hook.
void tell_workspaces_lost(commands::AppHandle& app, const std::vector<LostWorkspace>& lost);

// "You no longer have access to {names}.": one name, or the names joined with ", " and a
// last " and "; then, per workspace whose unsent changes were kept, "This computer's
// changes to {name} that were not yet sent are kept in {file}: Settings, Kept changes, saves
// them to a file of your choice, and puts them back if the workspace returns."
std::string lost_access_text(const std::vector<LostWorkspace>& lost);

}  // namespace zv::sync
