// Printing a tab or one of the program's own views: one print dialog at a time, marked as
// the program's own.
#include "webviews/tab_views.h"

#include "core/log.h"

namespace zv::webviews {

using commands::AppHandle;
using platform::TabView;

void show_print_dialog(AppHandle& app, TabView& view, const std::string& key,
                       std::function<void(const std::string&)> ended) {
  auto& state = webviews_state(app.states());
  state.marks.mark(key, state.clock.steady_ms());
  if (view.print(std::move(ended))) {
    logf("print: browser dialog requested ok tab={}", key);
  } else {
    logf("print: browser dialog FAILED the view is closed tab={}", key);
  }
}

void give_print_road(AppHandle& app, const std::shared_ptr<platform::View>& view) {
  auto printing = std::make_shared<bool>(false);
  std::weak_ptr<platform::View> weak = view;
  view->on_print([&app, weak, printing] {
    auto v = weak.lock();
    if (!v) return;
    // The program's own page: no gesture asked of it, but never a second dialog.
    if (*printing) {
      logf("print: view={} page print refused - a print is open", v->label());
      return;
    }
    *printing = true;
    // After the page's print() has returned: the engine holds the page until then.
    app.shell().post([weak, printing] {
      auto v = weak.lock();
      const bool opened = v && v->alive() && v->print([printing](const std::string&) { *printing = false; });
      if (!opened) *printing = false;
      logf("print: view={} dialog {}", v ? v->label() : std::string("(closed)"), opened ? "requested ok" : "FAILED the view is closed");
    });
  });
}

void print_tab(AppHandle& app, const std::string& tab_id, bool system) {
  auto view = find_tab_view(app, tab_webview_label(tab_id));
  if (!view) return;
  logf("print: shortcut tab={} system={}", tab_id, system);
  // One dialog serves both kinds on this desktop.
  show_print_dialog(app, *view, tab_id);
}

}  // namespace zv::webviews
