#include "workspaces/window_ahead.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "commands/app_handle.h"
#include "core/log.h"
#include "workspaces/chrome.h"
#include "workspaces/window_chrome.h"
#include "workspaces/window_layout.h"
#include "workspaces/window_registry.h"

namespace zv::workspaces {
namespace {

constexpr const char* kChromePrefixes[] = {"rail_", "toolbar_"};

// The workspace whose chrome waits out of sight, and which making of it the pending
// expiry belongs to. Main thread only.
struct Ahead {
  std::string workspace_id;
  std::uint64_t made = 0;
};
std::optional<Ahead>& ahead() {
  static std::optional<Ahead> a;
  return a;
}
std::uint64_t next_making() {
  static std::uint64_t n = 0;
  return ++n;
}

// The workspace's chrome views still waiting in the main window go.
void drop_chrome_ahead(platform::Shell& shell, const std::string& workspace_id) {
  for (const char* prefix : kChromePrefixes)
    if (auto v = shell.find_view(label_of(prefix, workspace_id)); v && v->window_label() == kMainWindowLabel)
      (void)v->close();
}

}  // namespace

void make_chrome_ahead(commands::AppHandle& app, const std::string& workspace_id) {
  auto& shell = app.shell();
  auto main = shell.find_window(kMainWindowLabel);
  const std::string window_label = workspace_window_label(workspace_id);
  if (!main || shell.find_window(window_label)) return;
  if (ahead() && ahead()->workspace_id != workspace_id) drop_chrome_ahead(shell, ahead()->workspace_id);
  ahead().reset();
  const auto layout = workspace_layout(window_inner_size(*main),
                                       chrome_height_of(window_label).value_or(kWorkspaceChromeHeight), false, false);
  for (const char* prefix : kChromePrefixes) {
    const std::string label = label_of(prefix, workspace_id);
    if (auto v = shell.find_view(label)) {
      // Views of a window still closing keep their labels: nothing is made beside them.
      if (v->window_label() != kMainWindowLabel) return;
      continue;
    }
    auto v = chrome_view_options(label, std::string_view(prefix) == "rail_" ? layout.rail : layout.toolbar);
    v.visible = false;
    if (auto view = shell.create_view(kMainWindowLabel, v); !view) {
      logf("workspace chrome ahead {}: {}", workspace_id, view.error().message);
      drop_chrome_ahead(shell, workspace_id);
      return;
    }
  }
  // The rail's page starts once the toolbar has laid out, as in a window.
  start_toolbar_page(app, workspace_id);
  const std::uint64_t made = next_making();
  ahead() = Ahead{workspace_id, made};
  (void)shell.post_after(kChromeAheadLimit, [&app, workspace_id, made] {
    if (!ahead() || ahead()->made != made) return;
    ahead().reset();
    drop_chrome_ahead(app.shell(), workspace_id);
  });
}

std::shared_ptr<platform::View> adopt_chrome_made_ahead(commands::AppHandle& app, const std::string& view_label,
                                                        const std::string& window_label, const platform::Rect& bounds) {
  auto& shell = app.shell();
  auto view = shell.find_view(view_label);
  if (!view || view->window_label() != kMainWindowLabel || !shell.reparent_view(view_label, window_label)) return nullptr;
  (void)view->set_bounds(bounds);
  (void)view->set_visible(true);
  // Its expiry no longer concerns it.
  if (ahead() && label_of("toolbar_", ahead()->workspace_id) == view_label) ahead().reset();
  return view;
}

}  // namespace zv::workspaces
