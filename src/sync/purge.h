// Deleting a workspace for good also asks the server to drop that workspace's time
// segments; nothing changes locally.
#pragma once
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "core/error.h"
#include "core/json.h"
#include "sync/session.h"

namespace zv::sync {

// POST "/v1/sync/purge-segments" {"workspaceIds": ids as given}; null on success, "Not
// signed in." with nothing sent, or the server client's text.
Result<Json> purge_cloud_segments(SyncSession& session, const std::vector<std::string>& workspace_ids);

// Registers purge_cloud_segments.
void register_purge_command(commands::Dispatcher& d);

}  // namespace zv::sync
