// The tab views and the tab model meet here: the model's view builder is
// build_tab_webview, and the views' row readers and writers are the model's.
#pragma once
#include "commands/app_handle.h"

namespace zv::webviews {

// Fills tabs::TabViewHooks::build_tab_view and every TabModelSeams member the tab model
// answers. Call once at start-up, after the tab model has registered.
void connect_tab_model(commands::AppHandle& app);

}  // namespace zv::webviews
