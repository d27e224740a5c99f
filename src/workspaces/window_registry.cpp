/*
 * Keeps track of which workspaces have a window and which window belongs to which workspace, and
 * answers the window code's questions about theme, clock and focus. The open ids and the start-up
 * settings live in the app's state registry and are looked up at each call, with a fallback for
 * readers when they are not registered. The label-to-workspace pairs live in one process-wide list
 * instead, filled by note_window_workspace and thinned by forget_workspace_windows.
 * foreground_workspace walks the shell's owner chain to a root label and then searches that list.
 */
#include "workspaces/window_registry.h"

#include "commands/app_handle.h"
#include "core/log.h"
#include "store/workspaces.h"

namespace zv::workspaces {

WindowRegistry& window_registry(commands::StateRegistry& states) {
  if (auto* r = states.try_get<WindowRegistry>()) return *r;
  return states.emplace<WindowRegistry>();
}

Result<std::vector<std::string>> open_workspace_ids(commands::AppHandle& app) {
  auto* reg = app.states().try_get<WindowRegistry>();
  if (!reg) return std::vector<std::string>{};
  auto l = ZV_TRY(reg->ids.lock());
  std::vector<std::string> out;
  for (const auto& [id, closing] : *l) out.push_back(id);
  return out;
}

bool registry_contains(commands::AppHandle& app, std::string_view workspace_id) {
  auto* reg = app.states().try_get<WindowRegistry>();
  if (!reg) return false;
  auto l = reg->ids.lock();
  // A poisoned lock reads as "not open", since a bool has no room for the error.
  return l && (*l)->contains(workspace_id);
}

void emit_open_workspaces(commands::AppHandle& app) {
  if (!app.states().try_get<WindowRegistry>()) return;
  auto ids = open_workspace_ids(app);
  app.emit(kOpenWorkspacesChanged, ids ? Json(*ids) : Json::array());
}

WindowsConfig& windows_config(commands::StateRegistry& states) {
  if (auto* c = states.try_get<WindowsConfig>()) return *c;
  return states.emplace<WindowsConfig>();
}

bool dark_theme(commands::AppHandle& app) {
  auto* c = app.states().try_get<WindowsConfig>();
  return c && c->dark_theme && c->dark_theme();
}

void note_recent_action(commands::AppHandle& app, std::string text) {
  auto* c = app.states().try_get<WindowsConfig>();
  if (c && c->note_recent_action) c->note_recent_action(std::move(text));
}

const Clock& windows_clock(commands::AppHandle& app) {
  auto* c = app.states().try_get<WindowsConfig>();
  return c && c->clock ? *c->clock : RealClock::instance();
}

namespace {
Guarded<std::vector<std::pair<std::string, std::string>>>& handle_registry() {
  static Guarded<std::vector<std::pair<std::string, std::string>>> r;
  return r;
}
}  // namespace

void note_window_workspace(std::string_view window_label, std::string_view workspace_id) {
  auto l = handle_registry().lock();
  if (!l) return;
  // Dropping the label's old pair first keeps one pair per label, so a label used again points to
  // its latest workspace.
  std::erase_if(**l, [&](const auto& e) { return e.first == window_label; });
  (*l)->emplace_back(std::string(window_label), std::string(workspace_id));
}

void forget_workspace_windows(std::string_view workspace_id) {
  auto l = handle_registry().lock();
  if (!l) return;
  std::erase_if(**l, [&](const auto& e) { return e.second == workspace_id; });
}

std::optional<std::string> foreground_workspace(commands::AppHandle& app) {
  auto& shell = app.shell();
  std::shared_ptr<platform::Window> active;
  for (auto& w : shell.windows())
    if (w->is_active()) active = w;
  if (!active) return std::nullopt;
  // Panels and popups belong to the workspace window that owns them.
  std::string label = active->label();
  // The bound ends the walk even if owners form a ring; a window without an owner, or one that is
  // gone, ends it earlier.
  for (int depth = 0; depth < 16; ++depth) {
    auto w = shell.find_window(label);
    if (!w || w->owner().empty()) break;
    label = w->owner();
  }
  auto l = handle_registry().lock();
  if (!l) return std::nullopt;
  for (const auto& [window, ws] : **l)
    if (window == label || window == active->label()) return ws;
  return std::nullopt;
}

void reset_window_handle_registry_for_tests() {
  if (auto l = handle_registry().lock()) (*l)->clear();
}

std::string workspace_page_url(std::string_view view, std::string_view workspace_id) {
  return std::string(platform::kAppOrigin) + "/index.html?view=" + store::percent_encode(view) +
         "&ws=" + store::percent_encode(workspace_id);
}

std::string label_of(std::string_view prefix, std::string_view id) {
  std::string label(prefix);
  // With the prefix "ws_" the id "a-b" gives "ws_a_b", and so does "a_b": a label cannot be turned
  // back into its id.
  for (const char c : id) label += c == '-' ? '_' : c;
  return label;
}

}  // namespace zv::workspaces
