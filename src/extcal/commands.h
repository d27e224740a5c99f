// The bodies of the calendar-link commands (registered by register_extcal_module).
#pragma once
#include <cstdint>
#include <string>

#include "commands/app_handle.h"
#include "core/error.h"
#include "commands/dispatcher.h"
#include "core/json.h"
#include "store/db_state.h"

namespace zv::extcal {

// Answers even for a Workspace that is not on this computer, with a null status, where the
// commands that change a link refuse.
Result<commands::RawJson> extcal_status(commands::AppHandle& app, const std::string& workspace_id);
// Sorted by name; archived Workspaces and those with an unknown status are left out.
Result<commands::RawJson> extcal_connections_all(store::DbState& state);
// JSON null when no other Workspace is remembered for the calendar, the asking one included.
Result<Json> extcal_previous_owner(store::DbState& state, const std::string& workspace_id, const std::string& calendar_id);
Result<void> extcal_select_calendar(commands::AppHandle& app, const std::string& workspace_id,
                                    const std::string& calendar_id, const std::string& calendar_name);
// Returns how many imported entries were rewritten, which is 0 when apply_existing is false.
Result<std::int64_t> extcal_set_blocks_time(commands::AppHandle& app, const std::string& workspace_id, bool blocks,
                                            bool apply_existing);
// The value is matched by exact case: "never" is taken, "Never" is an error.
Result<void> extcal_set_writeback_pref(commands::AppHandle& app, const std::string& workspace_id,
                                       const std::string& pref);
Result<void> extcal_set_export_local(commands::AppHandle& app, const std::string& workspace_id, bool on);
Result<commands::RawJson> extcal_list_calendars(commands::AppHandle& app, const std::string& workspace_id);
Result<void> extcal_disconnect(commands::AppHandle& app, const std::string& workspace_id);

}  // namespace zv::extcal
