// Mute of a tab, find in page through the tab views' find, and the page eyedropper.
#pragma once
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "core/error.h"
#include "core/json.h"

namespace zv::placement {

inline constexpr std::size_t kMaxFindTermBytes = 1000;

// set_tab_muted {tabId, muted}: the row, the live view, the window's tab list and the
// audible workspaces.
Result<Json> set_tab_muted(commands::AppHandle& app, const std::string& tab_id, bool muted);
// The live view takes the mute (main thread, at once or posted); without a view the build
// applies the row's flag.
void apply_tab_mute(commands::AppHandle& app, const std::string& tab_id, bool muted);

// "find-open-{window}" with null.
Json open_find(commands::AppHandle& app, const std::string& workspace_id, const std::optional<std::string>& window_id);
// Starts (or, for a blank term, stops) the find in the window's active tab; the term is cut
// at 1,000 bytes (never inside a character).
Json find_start(commands::AppHandle& app, const std::string& workspace_id, const std::optional<std::string>& window_id,
                const std::string& term);
std::string cut_find_term(const std::string& term);

// Picks a colour in the workspace window's active tab page (the page tells the user when
// its engine has no colour picker).
Result<Json> run_page_eyedropper(commands::AppHandle& app, const std::string& workspace_id);
extern const char* const kEyedropperScript;

}  // namespace zv::placement
