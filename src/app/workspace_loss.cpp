#include "app/workspace_loss.h"

#include <fmt/format.h>

#include "commands/app_handle.h"
#include "notices/alerts.h"
#include "store/workspaces.h"
#include "sync/workspace_loss.h"
#include "timetrack/timer.h"
#include "timetrack/timer_services.h"
#include "workspaces/seams.h"

namespace zv::app {

std::string left_time_text(std::string_view workspace) {
  return fmt::format(
      "Your own time in {0} stays on this computer: the Timesheet and the Business Overview list it under "
      "\"{0} (no longer in this workspace)\".",
      workspace);
}

void connect_workspace_loss(commands::StateRegistry& states) {
  sync::workspace_loss_hooks(states).lost = [](commands::AppHandle& app, const std::vector<sync::LostWorkspace>& lost) {
    std::string names;
    std::vector<std::string> kept_time;
    for (const auto& w : lost) {
      std::vector<std::string> family{w.id};
      family.insert(family.end(), w.subs.begin(), w.subs.end());
      std::int64_t own = 0;
      for (const auto& id : family) {
        // The timer first: a timer whose workspace has no window open stops too, and the
        // entry is closed with the time it ran, not dropped.
        timetrack::timer_close_for_workspace(app, id);
        workspaces::close_workspace_windows(app, id);
        // The user's own entries there stay theirs, on this computer, under the name they knew.
        own += timetrack::timer_keep_left_workspace(app, id, w.name);
      }
      if (own > 0) kept_time.push_back(w.name);
      names += (names.empty() ? "" : ", ") + w.name;
    }
    app.emit(store::kWorkspacesChangedEvent, Json(nullptr));
    std::string text = sync::lost_access_text(lost);
    for (const auto& name : kept_time) text += " " + left_time_text(name);
    std::vector<std::string> files;
    for (const auto& w : lost)
      if (w.kept_file) files.push_back(*w.kept_file);
    notices::alert_or_hold(app, std::nullopt, names, text, "alert", std::move(files));
  };
}

}  // namespace zv::app
