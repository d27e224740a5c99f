#include "app/workspace_loss.h"

#include "commands/app_handle.h"
#include "notices/alerts.h"
#include "store/workspaces.h"
#include "sync/workspace_loss.h"
#include "timetrack/timer.h"
#include "workspaces/seams.h"

namespace zv::app {

void connect_workspace_loss(commands::StateRegistry& states) {
  sync::workspace_loss_hooks(states).lost = [](commands::AppHandle& app, const std::vector<sync::LostWorkspace>& lost) {
    std::string names;
    for (const auto& w : lost) {
      std::vector<std::string> family{w.id};
      family.insert(family.end(), w.subs.begin(), w.subs.end());
      for (const auto& id : family) {
        // The timer first: a timer whose workspace has no window open stops too, and the
        // entry is closed with the time it ran, not dropped.
        timetrack::timer_close_for_workspace(app, id);
        workspaces::close_workspace_windows(app, id);
      }
      names += (names.empty() ? "" : ", ") + w.name;
    }
    app.emit(store::kWorkspacesChangedEvent, Json(nullptr));
    notices::alert_or_hold(app, std::nullopt, names, sync::lost_access_text(lost), "alert");
  };
}

}  // namespace zv::app
