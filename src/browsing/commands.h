// The browsing-data commands (history, suggestions, panels, bookmarks and their import,
// downloads, pinned sites), the bookmarks schema step and the tab views' history seams.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/clock.h"

namespace zv::browsing {

struct BrowsingOptions {
  // Visit and creation times; the real clock when none.
  const Clock* clock = nullptr;
};

// What "/favicon/site?ws={id}&url={address}" or "&domain={host}" asks for; none for any
// other path, a workspace id that is not one, or an address that is not http(s).
struct SiteIconAsk {
  std::string workspace_id;
  std::string url;     // may be empty when a domain is given
  std::string domain;  // the url's host when a url is given
};
std::optional<SiteIconAsk> parse_site_icon_path(const std::string& path_and_query);
// Answers a site-icon path from the engine's icons of the workspace's live profile: the
// address's icon, else the icon of the host's newest visited address; not found else.
// False for any other path.
bool serve_site_icon(commands::AppHandle& app, const std::string& path_and_query,
                     std::function<void(std::optional<platform::Asset>)> answer);

// Fills the bookmarks place of the account schema; before the first database opens.
void register_browsing_schema_step();
// Registers the commands and fills the history seams of the tab views.
void register_browsing_module(commands::Dispatcher& d, commands::AppHandle& app, BrowsingOptions options = {});

}  // namespace zv::browsing
