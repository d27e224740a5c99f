// Find in page: a view's search started, stepped forward or back and stopped (the engine's
// answers come back through the tab view's events).
#include "webviews/tab_views.h"

#include "webviews/tab_model_seams.h"

namespace zv::webviews {

using commands::AppHandle;
using platform::TabView;

void start_page_find(AppHandle& app, const std::string& label, const std::string& term) {
  auto view = find_tab_view(app, label);
  if (!view) return;
  auto& entry = *webviews_state(app.states()).views[label];
  // A blank term stops; any other is searched as typed, spaces and all.
  if (term.find_first_not_of(" \t\r\n") == std::string::npos) {
    view->find_stop();
    return;
  }
  entry.find.started();
  view->find(term);
}

namespace {
std::shared_ptr<TabView> current_view_of(AppHandle& app, const std::string& window_id) {
  auto& f = tab_model_seams(app.states()).current_tab_view;
  if (!f) return nullptr;
  auto label = f(window_id);
  return label ? find_tab_view(app, *label) : nullptr;
}
}  // namespace

void find_step(AppHandle& app, const std::string& window_id, bool forward) {
  auto view = current_view_of(app, window_id);
  if (!view) return;
  // The keyboard stays in the find bar: the engine steps without the page's focus, and a
  // page that took it would get the next Enter instead of the bar.
  webviews_state(app.states()).views[view->label()]->find.stepped(forward);
  if (forward) {
    view->find_next();
  } else {
    view->find_previous();
  }
}

void find_stop(AppHandle& app, const std::string& window_id) {
  if (auto view = current_view_of(app, window_id)) view->find_stop();
}

}  // namespace zv::webviews
