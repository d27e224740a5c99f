#include "workspaces/panels.h"

#include <atomic>
#include <cmath>

#include "commands/app_handle.h"
#include "core/log.h"
#include "workspaces/seams.h"
#include "workspaces/window_layout.h"
#include "workspaces/window_registry.h"

namespace zv::workspaces {

namespace {

struct PanelSpec {
  const char* prefix;
  const char* view;
  const char* title;
  platform::Size size;
  platform::Size min_size;
};

const PanelSpec& spec_of(PanelKind kind) {
  static const PanelSpec specs[] = {
      {"catmgr_", "categories", "Categories", {480, 640}, {380, 420}},
      {"extmgr_", "extensions", "Extensions", {580, 720}, {420, 480}},
      {"hist_", "history", "History", {760, 680}, {440, 420}},
      {"dl_", "downloads", "Downloads", {760, 680}, {440, 420}},
  };
  return specs[static_cast<int>(kind)];
}

std::atomic<std::uint64_t>& pw_save_sequence() {
  static std::atomic<std::uint64_t> n{0};
  return n;
}

// Set in a see-through panel's page when its window could not be see-through (a screen
// without a compositor): the page then draws its card over the whole window instead of
// floating it on a clear ground, which would show as the window's plain grey.
constexpr const char* kSolidWindowScript = "window.__zvSolidWindow = true;";

Result<void> build_panel(commands::AppHandle& app, platform::WindowOptions o, const std::string& url) {
  auto& shell = app.shell();
  if (o.transparent) o.dark_background = dark_theme(app);
  auto window = shell.create_window(o);
  if (!window) return std::unexpected(window.error());
  platform::ViewOptions v;
  v.label = o.label;
  v.bridge = true;
  v.fill_window = true;
  v.transparent = o.transparent && (*window)->see_through();
  if (o.transparent && !v.transparent) {
    // The card's own ground, light or dark, until the page paints.
    v.background = o.dark_background ? platform::Color{29, 28, 37, 255} : platform::Color{255, 255, 255, 255};
    v.user_scripts.push_back(kSolidWindowScript);
  }
  auto view = shell.create_view(o.label, v);
  if (!view) {
    if (auto w = shell.find_window(o.label)) w->destroy();
    return std::unexpected(view.error());
  }
  (*view)->load_url(url);
  // The page takes the keys at once (its search field, Escape), not after a first click.
  (*view)->focus();
  return {};
}

// The work area of the screen that holds `r`'s middle, else of the window's screen, else
// of the first screen; none when the desktop names none.
std::optional<platform::Rect> work_area_for(commands::AppHandle& app, const platform::Rect& r,
                                            const std::shared_ptr<platform::Window>& window) {
  const int cx = r.x + r.width / 2;
  const int cy = r.y + r.height / 2;
  const auto monitors = app.shell().monitors();
  for (const auto& m : monitors) {
    const auto& g = m.geometry;
    if (cx >= g.x && cx < g.x + g.width && cy >= g.y && cy < g.y + g.height) return m.work_area;
  }
  if (window) {
    if (auto m = window->monitor()) return m->work_area;
  }
  if (!monitors.empty()) return monitors.front().work_area;
  return std::nullopt;
}

// The button's place on the screen: its window's place, the view's place in the window and
// the button's in the view.
std::optional<platform::Rect> anchor_on_screen(commands::AppHandle& app, const PanelAnchor& anchor,
                                               std::shared_ptr<platform::Window>& window) {
  auto view = app.shell().find_view(anchor.view_label);
  if (!view) return std::nullopt;
  window = app.shell().find_window(view->window_label());
  auto g = window ? window->geometry() : std::nullopt;
  if (!g) return std::nullopt;
  const platform::Rect in_window = view->bounds();
  return platform::Rect{g->x + in_window.x + anchor.rect.x, g->y + in_window.y + anchor.rect.y, anchor.rect.width,
                        anchor.rect.height};
}

void place_panel(commands::AppHandle& app, platform::WindowOptions& o, const std::optional<PanelAnchor>& anchor) {
  std::shared_ptr<platform::Window> window;
  if (anchor) {
    if (auto button = anchor_on_screen(app, *anchor, window)) {
      const auto area = work_area_for(app, *button, window).value_or(platform::Rect{});
      const auto place = panel_beside_button(*button, o.size, o.min_size, area);
      o.position = place.position;
      o.size = place.size;
      return;
    }
  }
  window = o.owner.empty() ? nullptr : app.shell().find_window(o.owner);
  auto g = window ? window->geometry() : std::nullopt;
  if (!g) return;  // the desktop places it
  const auto area = work_area_for(app, *g, window).value_or(platform::Rect{});
  const auto place = panel_at_owner(*g, o.size, o.min_size, area);
  o.position = place.position;
  o.size = place.size;
}

}  // namespace

Result<std::optional<PanelAnchor>> read_panel_anchor(const std::shared_ptr<platform::View>& caller,
                                                     const std::optional<Json>& anchor) {
  if (!anchor || anchor->is_null()) return std::optional<PanelAnchor>();
  constexpr const char* kWhy = "invalid args `anchor`: an object of the numbers x, y, width and height";
  if (!anchor->is_object()) return fail(kWhy);
  int v[4] = {};
  const char* keys[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    auto it = anchor->find(keys[i]);
    if (it == anchor->end() || !it->is_number()) return fail(kWhy);
    const double d = it->get<double>();
    // A button lies within some screen: far beyond any is no place at all.
    if (!std::isfinite(d) || d < -100000 || d > 100000 || (i >= 2 && d < 0)) return fail(kWhy);
    v[i] = to_px(d);
  }
  if (!caller) return std::optional<PanelAnchor>();
  return std::optional<PanelAnchor>(PanelAnchor{caller->label(), platform::Rect{v[0], v[1], v[2], v[3]}});
}

void open_panel_window(commands::AppHandle& app, PanelKind kind, const std::string& workspace_id,
                       std::optional<PanelAnchor> anchor) {
  const PanelSpec& s = spec_of(kind);
  const std::string label = label_of(s.prefix, workspace_id);
  if (auto w = app.shell().find_window(label)) {
    (void)w->set_focus();
    return;
  }
  platform::WindowOptions o;
  o.label = label;
  o.title = s.title;
  o.size = s.size;
  o.min_size = s.min_size;
  const std::string owner = workspace_window_label(workspace_id);
  if (app.shell().find_window(owner)) o.owner = owner;
  place_panel(app, o, anchor);
  auto r = build_panel(app, o, workspace_page_url(s.view, workspace_id));
  if (r) return;
  switch (kind) {
    case PanelKind::Categories: return logf("open_category_manager: {}", r.error().message);
    case PanelKind::Extensions: return logf("open_extensions_panel failed: {}", r.error().message);
    default: return logf("open_aux_window({}): {}", label, r.error().message);
  }
}

void close_labelled_windows(commands::AppHandle& app, const std::string& workspace_id) {
  const std::string prefix = label_of("pwsave_", workspace_id) + "_";
  for (auto& w : app.shell().windows())
    if (w->label().starts_with(prefix)) (void)w->close();
}

void open_pw_save_panel_window(commands::AppHandle& app, const std::string& workspace_id) {
  close_labelled_windows(app, workspace_id);
  platform::WindowOptions o;
  o.label = label_of("pwsave_", workspace_id) + "_" + std::to_string(pw_save_sequence().fetch_add(1));
  o.title = "Save password";
  o.size = {460, 620};
  // A frameless card of fixed size over its owner; the page draws its own rounded ground.
  o.resizable = false;
  o.decorations = false;
  o.focus = true;
  o.keep_above = true;
  o.transparent = true;
  const std::string owner_label = workspace_window_label(workspace_id);
  auto owner = app.shell().find_window(owner_label);
  const bool placed = app.shell().places_windows_where_asked();
  // A Wayland desktop puts a client's new window where it likes; asking for a place there
  // would only look like it did something. Said once a run, for whoever wonders why.
  if (auto& logged = windows_config(app.states()).pw_save_placement_logged; logged && !logged->exchange(true))
    logf("open_pw_save_panel placement: {}",
         placed ? "x11, at its workspace window's top-right corner"
                : "wayland, where the desktop puts it (a client cannot place its windows there)");
  if (placed) o.position = pw_save_position(owner != nullptr, owner ? owner->geometry() : std::nullopt);
  if (owner) o.owner = owner_label;
  auto r = build_panel(app, o, workspace_page_url("pwsave", workspace_id));
  if (!r) logf("open_pw_save_panel failed: {}", r.error().message);
}

std::vector<std::pair<std::string, std::string>> workspace_panel_windows(commands::AppHandle& app,
                                                                         const std::string& workspace_id) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [prefix, title] : {std::pair{"hist_", "History"}, std::pair{"dl_", "Downloads"}}) {
    const std::string label = label_of(prefix, workspace_id);
    if (app.shell().find_window(label)) out.emplace_back(label, title);
  }
  return out;
}

}  // namespace zv::workspaces
