// The browsing-data commands (history, suggestions, panels, bookmarks and their import,
// downloads, pinned sites), the bookmarks schema step and the tab views' history seams.
#pragma once
#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/clock.h"

namespace zv::browsing {

struct BrowsingOptions {
  // Visit and creation times; the real clock when none.
  const Clock* clock = nullptr;
};

// Fills the bookmarks place of the account schema; before the first database opens.
void register_browsing_schema_step();
// Registers the commands and fills the history seams of the tab views.
void register_browsing_module(commands::Dispatcher& d, commands::AppHandle& app, BrowsingOptions options = {});

}  // namespace zv::browsing
