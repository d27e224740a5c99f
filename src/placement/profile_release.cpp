#include "placement/profile_release.h"

#include "core/log.h"
#include "placement/session_cookies.h"
#include "tabs/runtime.h"
#include "webviews/page_services.h"
#include "workspaces/seams.h"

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

}  // namespace zv::placement
