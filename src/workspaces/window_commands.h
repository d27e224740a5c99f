// The commands of workspace windows: listing, focusing and closing them, the active tab's
// back, forward, stop and developer tools, fullscreen, tiling and geometry inheritance,
// the chrome commands, opening a workspace and the web popup. Bodies are plain functions;
// register_window_commands files them with the dispatcher.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "platform/shell.h"

namespace zv::commands {
class AppHandle;
class Dispatcher;
class StateRegistry;
}  // namespace zv::commands

namespace zv::workspaces {

struct WindowRegistry;

Result<std::vector<std::string>> list_open_workspaces(WindowRegistry& open);
Json list_workspace_windows(commands::AppHandle& app, const std::string& workspace_id);
void focus_window(commands::AppHandle& app, const std::string& label);
void focus_workspace_windows(commands::AppHandle& app, const std::string& workspace_id);
Result<void> focus_home_window(commands::AppHandle& app);
void close_window(commands::AppHandle& app, const std::string& label);
Result<void> close_other_workspaces(commands::AppHandle& app, WindowRegistry& open, const std::string& keep);
void close_all_workspace_windows(commands::AppHandle& app);
void close_all_workspaces(commands::AppHandle& app);
Result<void> workspace_history_step(commands::AppHandle& app, const std::string& workspace_id, bool back);
void stop_loading(commands::AppHandle& app, const std::string& tab_id);
Result<void> reveal_active_tab(commands::AppHandle& app, const std::string& workspace_id);
Result<void> window_fullscreen_toggle(commands::AppHandle& app, const std::shared_ptr<platform::View>& caller);
Result<void> open_tab_devtools(commands::AppHandle& app, const std::string& tab_id);
Result<void> tile_workspace_windows(commands::AppHandle& app, const std::string& workspace_id);
void inherit_window_geometry(commands::AppHandle& app, const std::string& from_id, const std::string& to_id);

// Registers every command above, the registry and the seams this module fills.
void register_window_commands(commands::Dispatcher& d, commands::StateRegistry& states);

}  // namespace zv::workspaces
