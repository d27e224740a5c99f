// The background sync thread: one thread with a 2 MiB stack running the loop body the
// sync round registers, stoppable and joined at exit. Without a registered body nothing
// starts (the log says so).
#pragma once
#include <functional>
#include <stop_token>

#include "commands/app_handle.h"
#include "core/error.h"

namespace zv::sync {

using SyncLoopBody = std::function<void(commands::AppHandle& app, std::stop_token stop)>;
// The sync round registers its loop here before start-up reaches the thread's step.
void set_sync_loop_body(SyncLoopBody body);

// Starts the thread once per run; "failed to spawn thread: {reason}" stops the start-up.
Result<void> spawn_sync_loop_thread(commands::AppHandle& app);
// Asks the loop to stop and waits for it (exit, tests). Safe when it never started.
void stop_sync_loop_thread();
// Asks the loop to stop without waiting (the main thread at quit); the round in flight ends
// within moments and no other begins.
void request_sync_loop_stop();
// Started and not yet joined.
bool sync_loop_running();

}  // namespace zv::sync
