/*
 * Holds one process-wide flag for server reachability, reports its changes to the log and the
 * views, and answers a command from it.
 */
#include "sync/offline.h"

#include <atomic>

#include "commands/command.h"
#include "core/log.h"
#include "sync/session.h"

namespace zv::sync {

namespace {
std::atomic<bool>& flag() {
  // Starts as false, so a first report of "online" is no change and emits nothing.
  static std::atomic<bool> offline{false};
  return offline;
}
}  // namespace

bool sync_offline() { return flag().load(); }

void set_sync_offline(commands::AppHandle& app, bool offline) {
  // The swap returns the old value in one atomic step, so when two threads report the same change
  // only one logs and emits it.
  if (flag().exchange(offline) == offline) return;
  log_line(offline ? "sync: the server cannot be reached - showing offline" : "sync: the server answers again");
  app.emit(kOfflineEvent, Json{{"offline", offline}});
}

void register_offline_command(commands::Dispatcher& d) {
  using commands::State;
  d.add(commands::command("sync_offline", commands::CommandKind::Sync, commands::params(State<SyncSession>("session")),
                          [](SyncSession& s) -> Result<Json> {
                            // sync_offline() alone ignores the session, so the signed-out case is
                            // settled here.
                            return Json(sync_offline() && current_server_session(s).has_value());
                          }));
}

}  // namespace zv::sync
