// The tab views and the tab model meet here: the model's view builder is
// build_tab_webview, and the views' row readers and writers are the model's.
#pragma once
#include "commands/app_handle.h"

namespace asio {
class thread_pool;
}

namespace zv::webviews {

// Fills tabs::TabViewHooks::build_tab_view and every TabModelSeams member the tab model
// answers. Call once at start-up, after the tab model has registered. Tab changes asked
// for by a page's engine event run on `workers`: they take the tab-change lock, which a
// worker may hold while it waits for the main thread. Without workers (tests that drive
// one change at a time) they run where the event arrives.
void connect_tab_model(commands::AppHandle& app, asio::thread_pool* workers = nullptr);

}  // namespace zv::webviews
