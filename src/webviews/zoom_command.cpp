/*
 * Works out the next zoom factor for a window's active tab, applies it to the live view, saves it
 * for the workspace and site, and announces it. The database is locked separately for finding the
 * tab, reading and saving, so no lock is held while the view is touched.
 */
#include "webviews/zoom_command.h"

#include "store/db_state.h"
#include "store/zoom.h"
#include "webviews/tab_views.h"

namespace zv::webviews {
namespace {

// Gives nothing when the state is absent or its lock fails. `fn` must return a value, since an
// optional of void does not compile; this is why the save step returns true.
template <typename Fn>
auto with_db(commands::AppHandle& app, const char* holder, Fn fn) -> std::optional<decltype(fn(std::declval<store::Db&>()))> {
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return std::nullopt;
  auto lock = state->lock(holder);
  if (!lock) return std::nullopt;
  return fn(**lock);
}

// The window's active tab: id and address. Private tabs live in their own table.
std::optional<std::pair<std::string, std::string>> active_tab(store::Db& db, const std::string& window_id) {
  auto s = db.prepare_cached(
      "SELECT id, url FROM main.tabs WHERE window_id = ?1 AND is_active = 1 UNION ALL "
      "SELECT id, url FROM temp.private_tabs WHERE window_id = ?1 AND is_active = 1 LIMIT 1");
  if (!s || !s->bind_all(window_id)) return std::nullopt;
  auto row = s->step();
  if (!row || !*row) return std::nullopt;
  return std::pair(s->text(0), s->text(1));
}

}  // namespace

void zoom_active_tab(commands::AppHandle& app, const std::string& workspace_id,
                     const std::optional<std::string>& window_arg, const std::string& action) {
  const std::string window_id = window_arg.value_or(workspace_id);
  auto tab = with_db(app, "zoom_active_tab: active tab", [&](store::Db& db) { return active_tab(db, window_id); });
  // The outer optional is empty when the database could not be reached, the inner one when the
  // window has no active tab.
  if (!tab || !*tab) return;
  const auto& [tab_id, url] = **tab;
  const auto origin = store::url_origin(url);
  if (!origin) return;
  const double current =
      with_db(app, "zoom_active_tab: read", [&](store::Db& db) { return store::read_zoom_level(db, workspace_id, *origin); })
          .value_or(1.0);
  const double next = store::next_zoom_factor(current, action);
  const std::string label = tab_webview_label(tab_id);
  // `label` and `next` are captured by value because a posted call may run after this function has
  // returned. The view is looked up only then, so a tab closed meanwhile is skipped.
  auto apply = [&app, label, next] {
    if (auto view = find_tab_view(app, label)) view->set_zoom(next);
  };
  if (app.shell().is_main_thread()) {
    apply();
  } else {
    app.shell().post(apply);
  }
  with_db(app, "zoom_active_tab: save", [&](store::Db& db) {
    store::save_zoom_level(db, workspace_id, *origin, next);
    return true;
  });
  app.emit("zoom-changed-" + window_id, next);
}

}  // namespace zv::webviews
