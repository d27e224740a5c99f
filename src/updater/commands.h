// The update commands and the found-update slot:
//   updater_status     (synchronous)  null or {"version", "notes"} from the slot;
//   updater_check_now  (asynchronous) check_and_announce, then the slot read back;
//   apply_update       (asynchronous) check again, install, restart.
// Only one install runs at a time; the slot is neither read nor cleared by an install.
#pragma once
#include <atomic>
#include <optional>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/guarded.h"
#include "core/json.h"
#include "updater/manifest.h"

namespace zv::updater {

// The update the latest check to find one announced in this run; empty at start.
struct PendingUpdate {
  Guarded<std::optional<UpdateInfo>> slot;
};

// Set while an install runs.
struct InstallGate {
  std::atomic<bool> busy{false};
};

inline constexpr const char* kUpdateAvailableEvent = "update-available";
inline constexpr const char* kUpdateProgressEvent = "update-progress";

// Builds the updater and checks; on an offer fetches its package and verifies it (nothing
// kept), and only then logs "updater: {v} available (running {r})", stores it in the slot
// (not when the slot is poisoned) and emits "update-available", in that order. True when it
// found one; a package that fails its check is that error, with nothing announced.
Result<bool> check_and_announce(commands::AppHandle& app);

Result<Json> updater_status(PendingUpdate& pending);
Result<Json> updater_check_now(commands::AppHandle& app);
// Returns only when the install or the restart failed: "An update is already being
// installed.", "No update available any more - it may already be installed.", "The update
// couldn't be installed: {E}", "Zorvane {v} is installed - close and reopen Zorvane to
// finish.", or the check's own error.
Result<void> apply_update(commands::AppHandle& app);

// Registers the slot, the install gate and the three commands.
void register_updater_module(commands::Dispatcher& d, commands::StateRegistry& states);

// At start: removes what an interrupted install left beside this run's install folder.
void sweep_staging_at_start(commands::AppHandle& app);

}  // namespace zv::updater
