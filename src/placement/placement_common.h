// Small pieces shared by the placement files: the account database for one statement,
// the registered runtime's clock, and window-id checks for labels and event names.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "core/clock.h"
#include "store/db.h"
#include "store/db_state.h"
#include "tabs/runtime.h"

namespace zv::placement {

// Runs fn with the connection held; none when DbState is missing or poisoned.
template <typename F>
auto with_db(commands::AppHandle& app, const char* holder, F&& fn) -> std::optional<decltype(fn(std::declval<store::Db&>()))> {
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return std::nullopt;
  auto l = state->lock(holder);
  if (!l) return std::nullopt;
  return fn(**l);
}

inline const Clock& clock_of(commands::AppHandle& app) {
  auto* rt = tabs::find_runtime(app);
  return rt ? rt->clock() : RealClock::instance();
}

// A window id that may name a label or an event: a label-safe workspace id, or a torn-off
// window's id as the id check takes it.
bool is_valid_window_id(std::string_view window_id);

// The window id of a tab's row (workspace id or torn label); none without a row.
std::optional<std::string> window_of_tab(commands::AppHandle& app, const std::string& tab_id);

}  // namespace zv::placement
