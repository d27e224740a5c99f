// The browsing-data commands (history, suggestions, panels, bookmarks and their import,
// downloads, pinned sites), the bookmarks schema step and the history the tab views write.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
// Answers a site-icon path from the workspace's stored icon of the host, else from the
// engine's icons of the workspace's live profile: the address's icon, else the icon of the
// host's newest visited address; not found else.
// False for any other path.
bool serve_site_icon(commands::AppHandle& app, const std::string& path_and_query,
                     std::function<void(std::optional<platform::Asset>)> answer);

// What the commands ask of the tab views, which sit above them; the start-up fills it.
struct BrowsingSeams {
  // The address the engine loaded in the workspace for a stored one (it keeps a page's icon
  // under that one). Empty: the stored address is the engine's.
  std::function<std::string(std::string_view workspace_id, const std::string& stored)> engine_address;
};
// The registered seams, registering empty ones first when there are none (start-up only).
BrowsingSeams& browsing_seams(commands::StateRegistry& states);

// What the tab views write of the history: a visit (its row's id; none when nothing was
// written), a visit taken back, the latest visit's title. The start-up hands them on.
struct HistoryWriters {
  std::function<std::optional<std::string>(const std::string& workspace_id, const std::string& url,
                                           const std::string& title)>
      record_visit;
  std::function<void(const std::string& visit_id)> forget_visit;
  std::function<void(const std::string& workspace_id, const std::string& url, const std::string& title)>
      update_title;
};
// Visits are timed by `options.clock`.
HistoryWriters history_writers(commands::AppHandle& app, BrowsingOptions options = {});

// Fills the bookmarks place of the account schema; before the first database opens.
void register_browsing_schema_step();
// Registers the commands.
void register_browsing_module(commands::Dispatcher& d, commands::AppHandle& app, BrowsingOptions options = {});

}  // namespace zv::browsing
