// A workspace window's chrome made ahead: while the pointer rests on a workspace's card,
// its toolbar's page (and then its rail's) loads out of sight in the main window, so that
// the window the click builds shows a toolbar already drawn instead of starting one.
// One workspace at a time; what no click takes goes again after a while.
#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "platform/shell.h"

namespace zv::commands {
class AppHandle;
}

namespace zv::workspaces {

// Long enough for the click that follows a pointer at rest on a card, short enough that a
// card passed over holds nothing for long (as the engine processes started for it).
inline constexpr std::chrono::seconds kChromeAheadLimit{10};

// Main thread. Makes the workspace's toolbar and rail views, hidden, in the main window and
// starts the toolbar's page, unless its window is open or its views exist; the chrome
// made ahead for another workspace goes. Again for the same workspace, the wait starts over.
void make_chrome_ahead(commands::AppHandle& app, const std::string& workspace_id);

// Main thread. The view of that label made ahead, moved into the window, placed at
// `bounds` and shown; null when there is none (the caller makes the view itself).
std::shared_ptr<platform::View> adopt_chrome_made_ahead(commands::AppHandle& app, const std::string& view_label,
                                                        const std::string& window_label, const platform::Rect& bounds);

}  // namespace zv::workspaces
