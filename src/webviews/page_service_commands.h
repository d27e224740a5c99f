// The page services' commands ("clear_site_data", "mail_unread_tabs",
// "mail_unread_workspaces"), the page kinds they own and the tab views' seams they fill.
#pragma once
#include <string>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/json.h"

namespace zv::webviews {

// The reload after clearing waits for the engine, and at least this long.
inline constexpr std::int64_t kClearReloadDelayMs = 400;

// Clears the stored data of the site a tab shows (its canonical origin) and reloads the tab
// once the engine is through. Errors: "tab not found", "this page has no clearable site
// data", "tab has no webview".
Result<Json> clear_site_data(commands::AppHandle& app, const std::string& tab_id);

void register_page_services_module(commands::Dispatcher& d, commands::AppHandle& app);

}  // namespace zv::webviews
