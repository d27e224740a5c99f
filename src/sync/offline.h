// Whether the maker's server answers, as the latest round of the background sync found it:
// the one flag the round sets and every window reads (the main window's title bar, every
// workspace toolbar, the sync chip, Sync now). Signed out, nobody is offline.
#pragma once
#include "commands/app_handle.h"
#include "commands/dispatcher.h"

namespace zv::sync {

inline constexpr const char* kOfflineEvent = "sync-offline";
inline constexpr const char* kOfflineText = "Offline - your changes are kept and sent when the connection is back";

bool sync_offline();
// From a round's outcome. On a change, kOfflineEvent {"offline": bool} goes to every view.
void set_sync_offline(commands::AppHandle& app, bool offline);

// "sync_offline": the flag, false while signed out.
void register_offline_command(commands::Dispatcher& d);

}  // namespace zv::sync
