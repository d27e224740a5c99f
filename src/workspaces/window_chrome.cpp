/*
 * Lays out the toolbar, rail, extension panel and tab view of workspace and torn-off windows, and
 * keeps the expansion flags and fallback tab labels this depends on. Requests record the new
 * height or flag first and then post the layout to the main thread, where the posted work looks
 * the window and views up again because they may have closed meanwhile. The recorded state is
 * guarded by locks, while views are moved in the posted work. Page content is measured as if
 * toolbar and rail were collapsed, so expanding them covers the page instead of resizing it.
 */
#include "workspaces/window_chrome.h"

#include <cmath>
#include <map>
#include <set>

#include "commands/app_handle.h"
#include "core/guarded.h"
#include "core/log.h"
#include "workspaces/chrome.h"
#include "workspaces/seams.h"
#include "workspaces/window_layout.h"
#include "workspaces/window_registry.h"

namespace zv::workspaces {

using platform::Rect;
using platform::Size;

namespace {
// Labels of windows whose rail is expanded; a label that is not in the set means collapsed.
Guarded<std::set<std::string, std::less<>>>& rails() {
  static Guarded<std::set<std::string, std::less<>>> s;
  return s;
}
// Workspace id to the label of its tab view, used when no seam supplies the active tab.
Guarded<std::map<std::string, std::string, std::less<>>>& fallbacks() {
  static Guarded<std::map<std::string, std::string, std::less<>>> m;
  return m;
}
// Null when no seams are registered. A registered set may still leave single functions empty, so
// callers test both.
const WorkspaceSeams* seams_of(commands::AppHandle& app) { return app.states().try_get<WorkspaceSeams>(); }
std::string no_decimals(double v) { return fmt::format("{:.0f}", v); }
}  // namespace

void set_rail_expanded_flag(const std::string& label, bool expanded) {
  auto l = rails().lock();
  // Without the lock the flag stays as it was; the reader below reports a collapsed rail in the
  // same case.
  if (!l) return;
  if (expanded) {
    (*l)->insert(label);
  } else {
    (*l)->erase(label);
  }
}
bool is_rail_expanded(const std::string& label) {
  auto l = rails().lock();
  return l && (*l)->contains(label);
}

// Window labels are derived from workspace ids and so come back when a workspace is reopened;
// clearing both flags makes the next window of that label start collapsed.
void forget_window_chrome(const std::string& window_label) {
  set_toolbar_expanded_flag(window_label, false);
  set_rail_expanded_flag(window_label, false);
}

void remember_fallback_tab_view(const std::string& workspace_id, const std::string& view_label) {
  // One label per workspace: a later call replaces the earlier one.
  if (auto l = fallbacks().lock()) (**l)[workspace_id] = view_label;
}
std::optional<std::string> fallback_tab_view(const std::string& workspace_id) {
  auto l = fallbacks().lock();
  if (!l) return std::nullopt;
  auto it = (*l)->find(workspace_id);
  if (it == (*l)->end()) return std::nullopt;
  // Returned as a copy, since the lock ends with this function and the entry may then be changed
  // or erased.
  return it->second;
}
void forget_fallback_tab_view(const std::string& workspace_id) {
  if (auto l = fallbacks().lock()) (*l)->erase(workspace_id);
}

// Success means the work is queued, not that it has run; anything it captures must stay valid
// until then.
Result<void> post_to_main(commands::AppHandle& app, std::function<void()> fn) {
  if (!app.shell().post(std::move(fn))) return fail("the main loop is not running");
  return {};
}

// None when the window gives no geometry; the relayout functions then leave the views where they
// are.
std::optional<Size> window_inner_size(platform::Window& window) {
  auto g = window.geometry();
  if (!g) return std::nullopt;
  return Size{g->width, g->height};
}

Rect workspace_content_bounds(platform::Window& window) {
  const double chrome = chrome_height_of(window.label()).value_or(kWorkspaceChromeHeight);
  // The two false arguments stand for a collapsed toolbar and rail, whatever the flags say at the
  // moment.
  return workspace_layout(window_inner_size(window), chrome, false, false).content;
}

Rect torn_window_bounds(platform::Window& window) {
  const double chrome = chrome_height_of(window.label()).value_or(kTornChromeHeight);
  return torn_layout(window_inner_size(window), chrome, false).content;
}

// A registered seam takes over placement entirely; the remembered fallback view is used only
// without one.
void place_active_tab_view(commands::AppHandle& app, const std::string& window_id) {
  if (const auto* s = seams_of(app); s && s->place_active_tab_view) {
    s->place_active_tab_view(app, window_id);
    return;
  }
  auto label = fallback_tab_view(window_id);
  if (!label) return;
  auto window = app.shell().find_window(workspace_window_label(window_id));
  auto view = app.shell().find_view(*label);
  if (!window || !view) return;
  // Bounds are set before the view is shown, so it does not appear at its old place first.
  view->set_bounds(workspace_content_bounds(*window));
  if (!view->visible()) view->set_visible(true);
}

void relayout_workspace_window(commands::AppHandle& app, const std::string& workspace_id) {
  auto& shell = app.shell();
  const std::string label = workspace_window_label(workspace_id);
  auto window = shell.find_window(label);
  if (!window) return;
  auto size = window_inner_size(*window);
  if (!size) return;
  const double chrome = chrome_height_of(label).value_or(kWorkspaceChromeHeight);
  const auto l = workspace_layout(size, chrome, is_toolbar_expanded(label), is_rail_expanded(label));
  // Each view is looked up on its own and skipped when absent, so a window that is still being
  // built gets a layout for the views it already has.
  if (auto v = shell.find_view(label_of("toolbar_", workspace_id))) v->set_bounds(l.toolbar);
  if (auto v = shell.find_view(label_of("rail_", workspace_id))) v->set_bounds(l.rail);
  if (auto v = shell.find_view(label_of("ext_panel_", workspace_id))) v->set_bounds(l.ext_panel);
  place_active_tab_view(app, workspace_id);
}

// A torn-off window's id is also its label and its key for height and flag, whereas a workspace's
// label has to be derived from the id.
void relayout_torn_window(commands::AppHandle& app, const std::string& window_id) {
  auto window = app.shell().find_window(window_id);
  if (!window) return;
  auto size = window_inner_size(*window);
  if (!size) return;
  const double chrome = chrome_height_of(window_id).value_or(kTornChromeHeight);
  const auto l = torn_layout(size, chrome, is_toolbar_expanded(window_id));
  if (auto v = app.shell().find_view("torntoolbar_" + window_id)) v->set_bounds(l.toolbar);
  place_active_tab_view(app, window_id);
}

void raise_chrome_views(commands::AppHandle& app, const std::string& window_label) {
  auto window = app.shell().find_window(window_label);
  if (!window) return;
  // Stable order, toolbars last so a toolbar ends on top.
  std::vector<std::shared_ptr<platform::View>> others;
  std::vector<std::shared_ptr<platform::View>> toolbars;
  // Views with other labels, such as tab views, land in neither list and so stay beneath the
  // raised chrome.
  for (auto& v : window->views()) {
    const auto& name = v->label();
    if (name.starts_with("toolbar_") || name.starts_with("torntoolbar_")) {
      toolbars.push_back(v);
    } else if (name.starts_with("rail_") || name.starts_with("ext_panel_")) {
      others.push_back(v);
    }
  }
  int raised = 0;
  // Each raise puts a view above those before it, so the toolbars must follow in the second loop.
  // The count shows in the log when a view refused.
  for (auto& v : others) raised += v->bring_to_front() ? 1 : 0;
  for (auto& v : toolbars) raised += v->bring_to_front() ? 1 : 0;
  logf("raise chrome {}: {} of {} views raised", window_label, raised, others.size() + toolbars.size());
}

// Sets no address, so the page is started separately; callers may change the options before
// creating the view, as chrome made ahead does to hide it.
platform::ViewOptions chrome_view_options(std::string label, platform::Rect bounds) {
  platform::ViewOptions v;
  v.label = std::move(label);
  v.bridge = true;
  v.transparent = true;
  v.bounds = bounds;
  return v;
}

namespace {

void start_chrome_page(commands::AppHandle& app, const char* prefix, const char* view, const std::string& workspace_id) {
  // An empty address means no page was started yet. This makes repeated calls harmless: every
  // toolbar height report asks for the rail again without reloading it.
  if (auto v = app.shell().find_view(label_of(prefix, workspace_id)); v && v->url().empty())
    (void)v->load_url(workspace_page_url(view, workspace_id));
}

}  // namespace

void start_toolbar_page(commands::AppHandle& app, const std::string& workspace_id) {
  start_chrome_page(app, "toolbar_", "toolbar", workspace_id);
}

void start_rail_page(commands::AppHandle& app, const std::string& workspace_id) {
  // The view's label begins with "rail_", but the page it loads is named "stickies".
  start_chrome_page(app, "rail_", "stickies", workspace_id);
}

Result<void> request_chrome_refit(commands::AppHandle& app, const std::string& workspace_id, double height) {
  const std::string label = workspace_window_label(workspace_id);
  const double current = chrome_height_of(label).value_or(kWorkspaceChromeHeight);
  // Compared with the remembered height, not the last report, so small steps add up: from 40, a
  // report of 40.3 is ignored and one of 40.6 then refits.
  const bool refit = std::fabs(current - height) >= 0.5;
  if (refit) {
    // Remembered before posting, because the posted relayout reads the height back from there.
    remember_chrome_height(label, height);
    logf("chrome height {}: {} -> {} (toolbar refit)", label, no_decimals(current), no_decimals(height));
  }
  // The toolbar has laid out: its window's rail may start.
  return post_to_main(app, [&app, workspace_id, refit] {
    start_rail_page(app, workspace_id);
    if (refit) relayout_workspace_window(app, workspace_id);
  });
}

Result<void> set_torn_window_chrome_height(commands::AppHandle& app, const std::string& window_id, double height) {
  const double current = chrome_height_of(window_id).value_or(kTornChromeHeight);
  // Unlike the workspace version, nothing is posted for an unchanged height, as no rail waits for
  // this report.
  if (std::fabs(current - height) < 0.5) return {};
  remember_chrome_height(window_id, height);
  return post_to_main(app, [&app, window_id] { relayout_torn_window(app, window_id); });
}

namespace {

// Diagnostic report after an expansion: the active tab's engine state and the toolbar's
// background. Both are read at once: nothing here waits on the main thread.
void log_expand_state(commands::AppHandle& app, const std::string& window_label, const std::string& workspace_id,
                      const std::string& toolbar_label) {
  auto& shell = app.shell();
  const auto* s = seams_of(app);
  // Starts as a failure, so having neither seam nor fallback is logged as no active tab. When the
  // seam exists its answer stands, even an error, and the fallback is not asked.
  Result<std::string> active = fail("no active tab");
  if (s && s->active_tab_view) {
    active = s->active_tab_view(app, workspace_id);
  } else if (auto fb = fallback_tab_view(workspace_id)) {
    active = *fb;
  }
  if (!active) {
    logf("expand state {}: no active tab", window_label);
  } else if (!shell.find_view(*active)) {
    logf("expand state {}: active {} has NO webview", window_label, *active);
  } else {
    std::string text = s && s->describe_view_native_state ? s->describe_view_native_state(app, *active) : "no answer";
    logf("expand state {}: active {} {}", window_label, *active, text);
  }
  if (auto toolbar = shell.find_view(toolbar_label)) {
    auto c = toolbar->background_color();
    std::string text = c ? fmt::format("bg A={} R={} G={} B={}", c->a, c->r, c->g, c->b) : "no answer";
    logf("expand state {}: toolbar {}", window_label, text);
  }
}

// Main-thread half of the toolbar request. It uses the expansion value of its own request for the
// toolbar, but reads the rail's flag at the time it runs.
void apply_toolbar_expansion(commands::AppHandle& app, const std::string& workspace_id, bool expanded,
                             const std::vector<platform::Rect>& areas) {
  auto& shell = app.shell();
  const std::string label = workspace_window_label(workspace_id);
  const std::string toolbar = label_of("toolbar_", workspace_id);
  auto window = shell.find_window(label);
  if (!window) return;
  auto size = window_inner_size(*window);
  if (!size) return;
  const double chrome = chrome_height_of(label).value_or(kWorkspaceChromeHeight);
  const auto l = workspace_layout(size, chrome, expanded, is_rail_expanded(label));
  auto view = shell.find_view(toolbar);
  if (!view) {
    // Nothing to lift above the tab: raising the rest alone would only cover the page.
    logf("toolbar expand {}: webview {} MISSING", label, toolbar);
    return;
  }
  // False means the view has gone; the result is only logged and the remaining steps still run.
  const bool sized = view->set_bounds(l.toolbar);
  // A collapsed toolbar takes the pointer all over its rows.
  (void)view->set_input_areas(expanded ? areas : std::vector<platform::Rect>{});
  logf("toolbar expand {}: expanded={} h={} set_size={}", label, expanded, l.toolbar.height,
       sized ? "Ok(())" : "Err(the view is gone)");
  // A collapsing toolbar needs no change in stacking, so raising and the diagnostic report are for
  // expansion only.
  if (!expanded) return;
  raise_chrome_views(app, label);
  log_expand_state(app, label, workspace_id, toolbar);
}

}  // namespace

// Absent, null and an empty list all give no areas. One bad entry refuses the whole list, so a
// caller never gets part of it.
Result<std::vector<platform::Rect>> read_input_areas(const std::optional<Json>& raw) {
  std::vector<platform::Rect> out;
  if (!raw || raw->is_null()) return out;
  constexpr const char* kWhy = "areas must be a list of places, each of finite numbers x, y, width and height";
  if (!raw->is_array()) return fail(kWhy);
  for (const auto& a : *raw) {
    if (!a.is_object()) return fail(kWhy);
    double v[4];
    const char* names[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
      auto it = a.find(names[i]);
      if (it == a.end() || !it->is_number()) return fail(kWhy);
      v[i] = it->get<double>();
      // NaN is false in every comparison and would slip past the limits, hence the separate finite
      // check. Indexes 2 and 3 are width and height: x = -5 passes, width = -5 does not.
      if (!std::isfinite(v[i]) || v[i] < -100000 || v[i] > 100000 || (i >= 2 && v[i] < 0)) return fail(kWhy);
    }
    out.push_back({to_px(v[0]), to_px(v[1]), to_px(v[2]), to_px(v[3])});
  }
  return out;
}

Result<void> request_toolbar_expansion(commands::AppHandle& app, const std::string& workspace_id, bool expanded,
                                       const std::optional<Json>& areas) {
  // Read before the flag is set, so a malformed list returns its error with nothing changed.
  auto places = ZV_TRY(read_input_areas(areas));
  set_toolbar_expanded_flag(workspace_window_label(workspace_id), expanded);
  return post_to_main(app, [&app, workspace_id, expanded, places = std::move(places)] {
    apply_toolbar_expansion(app, workspace_id, expanded, places);
  });
}

Result<void> expand_torn_toolbar(commands::AppHandle& app, const std::string& window_id, bool expanded) {
  // Set before posting, because the relayout takes the expansion from the flag and not from an
  // argument.
  set_toolbar_expanded_flag(window_id, expanded);
  return post_to_main(app, [&app, window_id, expanded] {
    relayout_torn_window(app, window_id);
    // Raised after the relayout, when the toolbar already has its expanded size.
    if (expanded) raise_chrome_views(app, window_id);
  });
}

Result<void> request_rail_resize(commands::AppHandle& app, const std::string& workspace_id, bool expanded) {
  set_rail_expanded_flag(workspace_window_label(workspace_id), expanded);
  // The flag is read when this runs, not captured: if an expand and a collapse are both requested
  // before the main thread gets here, both runs lay the rail out collapsed.
  return post_to_main(app, [&app, workspace_id] {
    auto& shell = app.shell();
    const std::string label = workspace_window_label(workspace_id);
    auto window = shell.find_window(label);
    if (!window) return;
    auto size = window_inner_size(*window);
    if (!size) return;
    const double chrome = chrome_height_of(label).value_or(kWorkspaceChromeHeight);
    const auto l = workspace_layout(size, chrome, is_toolbar_expanded(label), is_rail_expanded(label));
    // Only the rail moves; the toolbar, panel and tab view keep their places.
    if (auto rail = shell.find_view(label_of("rail_", workspace_id))) rail->set_bounds(l.rail);
  });
}

}  // namespace zv::workspaces
