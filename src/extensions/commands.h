// The browser-extension commands of a workspace and the module's start-up: the folder
// tidy at each open, the loader and the audit of tab views, extension page windows asked
// for by the tabs, and the store's install requests and page downloads.
//   list_extensions, set_extension_enabled, remove_extension, remove_extension_anywhere,
//   dedupe_extensions, dev_load_unpacked_extension, open_extension_popup,
//   close_extension_popup, open_extension_options, open_extension_page_window,
//   open_extensions_panel, close_extensions_panel, extensions_run_here (asynchronous);
//   list_all_extensions, set_extension_pinned, extension_add_to_workspaces,
//   apply_workspace_template, respond_extension_install (synchronous).
// The engine's status rides in the lists as `running`; where the engine runs no
// extensions they are kept and listed from their folders, and nothing pretends to run them.
#pragma once
#include "commands/app_handle.h"
#include "commands/dispatcher.h"

namespace zv::extensions {

inline constexpr const char* kInvalidExtensionId = "invalid extension id";
inline constexpr const char* kNoPopup = "This extension has no popup";
inline constexpr const char* kNoOptions = "This extension has no options page";
inline constexpr const char* kFilesNotFound = "That extension's files weren't found in the source Workspace.";

void register_extensions_module(commands::Dispatcher& d, commands::AppHandle& app);

}  // namespace zv::extensions
