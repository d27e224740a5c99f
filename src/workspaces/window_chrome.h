// The chrome of workspace and torn-off windows after they exist: the one relayout that
// places toolbar, rail, extensions panel and the active tab from the window's size and the
// stored chrome height and expansion marks, and the command bodies that change those.
// The bodies store first and then post one relayout, so the task reads the new values.
#pragma once
#include <optional>
#include <string>

#include "core/error.h"
#include "platform/shell.h"

namespace zv::commands {
class AppHandle;
}

namespace zv::workspaces {

// The workspace window's logical inner size, or none when it cannot be read.
std::optional<platform::Size> window_inner_size(platform::Window& window);
// The content rectangle of a workspace window (where its active tab goes).
platform::Rect workspace_content_bounds(platform::Window& window);
// The tab rectangle of a torn-off window.
platform::Rect torn_window_bounds(platform::Window& window);

// Main thread. Places every chrome view of the workspace's window, then its active tab.
void relayout_workspace_window(commands::AppHandle& app, const std::string& workspace_id);
void relayout_torn_window(commands::AppHandle& app, const std::string& window_id);
// Places the active tab's view of a window (seam, else the fallback view).
void place_active_tab_view(commands::AppHandle& app, const std::string& window_id);
// Brings the window's chrome views above its tab views, a toolbar last (on top).
void raise_chrome_views(commands::AppHandle& app, const std::string& window_label);
// What a workspace window's toolbar or rail view is made with (its label and place given):
// a program page with the bridge, see-through where it draws nothing.
platform::ViewOptions chrome_view_options(std::string label, platform::Rect bounds);
// Main thread. Starts the page of the workspace's toolbar, or of its rail, unless it has
// started.
void start_toolbar_page(commands::AppHandle& app, const std::string& workspace_id);
void start_rail_page(commands::AppHandle& app, const std::string& workspace_id);
// How long a new window's rail waits for its toolbar to lay out before it starts anyway.
inline constexpr std::chrono::milliseconds kRailWaitLimit{500};

// Command bodies (any thread).
Result<void> request_chrome_refit(commands::AppHandle& app, const std::string& workspace_id, double height);
Result<void> set_torn_window_chrome_height(commands::AppHandle& app, const std::string& window_id, double height);
// The places of an expanded toolbar that take the pointer (the rest of it leaves the page
// beneath to the pointer); none or null: the whole of it.
Result<std::vector<platform::Rect>> read_input_areas(const std::optional<Json>& raw);
Result<void> request_toolbar_expansion(commands::AppHandle& app, const std::string& workspace_id, bool expanded,
                                       const std::optional<Json>& areas = std::nullopt);
Result<void> expand_torn_toolbar(commands::AppHandle& app, const std::string& window_id, bool expanded);
Result<void> request_rail_resize(commands::AppHandle& app, const std::string& workspace_id, bool expanded);

// The window's chrome marks leave with it (expanded toolbar, expanded rail).
void forget_window_chrome(const std::string& window_label);

// The rail's expanded state per window label: kept by every relayout.
void set_rail_expanded_flag(const std::string& window_label, bool expanded);
bool is_rail_expanded(const std::string& window_label);

// Hands fn to the main thread; the shell's refusal becomes the error.
Result<void> post_to_main(commands::AppHandle& app, std::function<void()> fn);

// The fallback tab view of each workspace (while no tab model builds one).
void remember_fallback_tab_view(const std::string& workspace_id, const std::string& view_label);
std::optional<std::string> fallback_tab_view(const std::string& workspace_id);
void forget_fallback_tab_view(const std::string& workspace_id);

}  // namespace zv::workspaces
