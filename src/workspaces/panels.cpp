#include "workspaces/panels.h"

#include <atomic>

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

Result<void> build_panel(commands::AppHandle& app, platform::WindowOptions o, const std::string& url) {
  auto& shell = app.shell();
  ZV_TRY(shell.create_window(o));
  platform::ViewOptions v;
  v.label = o.label;
  v.bridge = true;
  v.fill_window = true;
  auto view = shell.create_view(o.label, v);
  if (!view) {
    if (auto w = shell.find_window(o.label)) w->destroy();
    return std::unexpected(view.error());
  }
  (*view)->load_url(url);
  return {};
}

}  // namespace

void open_panel_window(commands::AppHandle& app, PanelKind kind, const std::string& workspace_id) {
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
  const std::string owner_label = workspace_window_label(workspace_id);
  auto owner = app.shell().find_window(owner_label);
  o.position = pw_save_position(owner != nullptr, owner ? owner->geometry() : std::nullopt);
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
