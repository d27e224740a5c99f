/*
 * Posts the given workspace ids to the server under the session's token, and wraps that call as an
 * async command.
 */
#include "sync/purge.h"

#include "commands/command.h"
#include "sync/api.h"

namespace zv::sync {

// An empty list is not special-cased: it still goes out, as an empty array.
Result<Json> purge_cloud_segments(SyncSession& session, const std::vector<std::string>& workspace_ids) {
  const auto token = current_session_token(session);
  if (!token) return fail(kNotSignedIn);
  // The server decides per id whether this account may purge it.
  ZV_CHECK(api_post(endpoints().api + "/v1/sync/purge-segments", *token, Json{{"workspaceIds", workspace_ids}}));
  // The reply's content is dropped, so null means only that the request as a whole succeeded.
  return Json(nullptr);
}

void register_purge_command(commands::Dispatcher& d) {
  using commands::Arg;
  using commands::State;
  // The handler's parameters follow the order of this params list; change both together.
  d.add(commands::command("purge_cloud_segments", commands::CommandKind::Async,
                          commands::params(State<SyncSession>("session"), Arg<std::vector<std::string>>("workspaceIds")),
                          [](SyncSession& s, std::vector<std::string> ids) -> Result<Json> {
                            return purge_cloud_segments(s, ids);
                          }));
}

}  // namespace zv::sync
