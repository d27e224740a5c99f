// Zooming a window's active tab from its toolbar (keys and the "NN%" reset button): the
// factor is remembered per workspace and site and applied to the live view.
#pragma once
#include <optional>
#include <string>

#include "commands/app_handle.h"

namespace zv::webviews {

// Never fails: without an active tab with a site address nothing changes; without its view
// the factor is still remembered and announced with "zoom-changed-{window id}".
void zoom_active_tab(commands::AppHandle& app, const std::string& workspace_id,
                     const std::optional<std::string>& window_id, const std::string& action);

}  // namespace zv::webviews
