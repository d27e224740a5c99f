#include "placement/profile_release.h"

#include "core/log.h"
#include "placement/permissions.h"
#include "placement/session_cookies.h"
#include "store/db_state.h"
#include "tabs/runtime.h"
#include "webviews/page_services.h"
#include "workspaces/profile_markers.h"
#include "workspaces/seams.h"
#include "workspaces/window_ahead.h"

namespace zv::placement {

bool workspace_profile_in_use(commands::AppHandle& app, const std::string& workspace_id) {
  return workspaces::workspace_window_open(app, workspace_id) ||
         !tabs::torn_labels_of_workspace(app, workspace_id).empty() ||
         webviews::running_downloads(app, workspace_id) > 0;
}

void release_profile_if_unused(commands::AppHandle& app, const std::string& workspace_id) {
  if (workspace_id.empty() || workspace_profile_in_use(app, workspace_id)) return;
  // The snapshot the closing window started reads the cookies through this very context.
  after_session_snapshots(app, workspace_id, [&app, workspace_id] {
    if (workspace_profile_in_use(app, workspace_id)) return;
    app.shell().release_profile(workspace_id);
    logf("engine: profile of ws={} released", workspace_id);
  });
}

void prepare_workspace_open(commands::AppHandle& app, const std::string& workspace_id) {
  (void)app.shell().post([&app, workspace_id] {
    if (workspace_profile_in_use(app, workspace_id)) return;
    auto* state = app.states().try_get<store::DbState>();
    if (!state) return;
    {
      auto db = state->lock("engine: prepare profile");
      if (!db) return;
      auto live = (*db)->query_value<std::int64_t>("SELECT archived_at IS NULL FROM workspaces WHERE id = ?1",
                                                   workspace_id);
      if (!live || !*live || **live != 1) return;  // no such workspace, or archived
    }
    auto paths = workspaces::workspace_profile_dir(app, workspace_id);
    // The open resets a flagged profile's stores before any of its processes may hold them.
    if (!paths || workspaces::marker_reason(*paths)) return;
    // The page process reads the notification answers as it starts.
    tell_notification_permissions_once(app, workspace_id);
    app.shell().prepare_profile(
        {workspace_id, paths->engine_data_dir.string(), paths->engine_cache_dir.string()});
    workspaces::make_chrome_ahead(app, workspace_id);
  });
}

}  // namespace zv::placement
