// The navigation timeline of each tab view in the log (NAVDIAG lines, in the engine's order,
// with the time since the navigation started) and, when ZORVANE_NETLOG_DIR names a folder,
// each profile's resource loads as JSON lines in "netlog-{name}.json" there: address
// (redacted), status and time, never headers, cookies or bodies.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "platform/tab_view.h"

namespace zv::webviews {

struct TabViewEntry;

inline constexpr std::uint32_t kDocumentResponseBudget = 60;

// The folder of the network log: the variable's value (trailing "/" removed) unless it is
// unset, blank or holds a double quote.
std::optional<std::string> netlog_dir_from(const char* value);
// The log's name for a profile: the data folder's last name (its parent's when that name is
// "EBWebView"), "default" without one; every character but letters, digits and "-" as "_".
std::string netlog_name(std::optional<std::string_view> data_dir);

// Adds the timeline and network-log handlers to a tab view's events.
void attach_navigation_diagnostics(commands::AppHandle& app, const std::shared_ptr<TabViewEntry>& entry,
                                   platform::TabViewEvents& events, std::optional<std::string> data_dir);

}  // namespace zv::webviews
