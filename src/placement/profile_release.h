// A workspace's engine profile ends when nothing of the workspace uses it any more: no
// workspace window, no torn-off window and no running download. Once the session cookies
// being saved for it are written, the shell lets its engine context go, and with it the
// processes it started; the next open builds a fresh context, as a first open does, with
// the cookies the engine keeps on disk and the saved session cookies put back.
#pragma once
#include <string>

#include "commands/app_handle.h"

namespace zv::placement {

// Main thread. Whether a window or a running download of the workspace holds its profile.
bool workspace_profile_in_use(commands::AppHandle& app, const std::string& workspace_id);

// Main thread. Releases the workspace's profile when nothing uses it, after its snapshots
// end, unless it was taken up again by then. Logs "engine: profile of ws={id} released".
void release_profile_if_unused(commands::AppHandle& app, const std::string& workspace_id);

// The pointer rests on a workspace that may open in a moment: its engine processes start
// now (Shell::prepare_profile) and its window's chrome loads out of sight
// (make_chrome_ahead), unless a window of it has them already, the workspace is gone or
// archived, or its profile waits for a repair (which runs before any process of it may).
// From any thread; the work is queued for the main thread.
void prepare_workspace_open(commands::AppHandle& app, const std::string& workspace_id);

}  // namespace zv::placement
