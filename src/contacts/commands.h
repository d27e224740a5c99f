// The address book's, the profile's and the pipeline's commands, the export of a CSV file
// and the opening of mail and phone links with the desktop.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "store/db.h"

namespace zv::contacts {

inline constexpr const char* kContactsOptIn = "Contacts are opt-in here.";
inline constexpr const char* kFunnelOptIn = "The Funnel is opt-in here.";

enum class Area { contacts, funnel };

// Whether the signed-in member may use the area in the workspace: owners and admins always;
// others only with the area's grant. Before the membership cache's first fill, the round's
// marker "crm_bf:{area}:{ws}" = "0" (a grant withdrawn) refuses. A workspace the cache does
// not list is the user's own. Runs under the caller's database lock.
Result<void> check_area(commands::AppHandle& app, store::Db& db, std::string_view workspace_id, Area area);

// The text without Unicode white space at either end.
std::string trim_space(std::string_view text);

// Writes `bytes` to a temporary file beside `target` and renames it over the target, so a
// failed write leaves the old file as it was.
Result<void> replace_file(const std::string& target, std::string_view bytes);

// Registers the twelve commands once (a second call adds nothing).
void register_contacts_module(commands::Dispatcher& d, commands::StateRegistry& states);

}  // namespace zv::contacts
