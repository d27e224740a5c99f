/*
 * Keeps one process-wide thread record behind a mutex and runs the registered body on that thread.
 * Spawning copies the body, the app pointer and a stop token into a heap block that the new thread
 * frees. The app must outlive the thread, which is told to stop through the token.
 */
#include "sync/loop.h"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "core/log.h"

namespace zv::sync {

namespace {

struct LoopThread {
  std::mutex mutex;
  SyncLoopBody body;
  // Stays true when the body returns by itself; only the join clears it.
  bool started = false;
  pthread_t thread{};
  std::stop_source stop;
};

LoopThread& loop() {
  static LoopThread l;
  return l;
}

struct Start {
  SyncLoopBody body;
  commands::AppHandle* app;
  std::stop_token stop;
};

void* run(void* arg) {
  std::unique_ptr<Start> s(static_cast<Start*>(arg));
  s->body(*s->app, s->stop);
  return nullptr;
}

}  // namespace

void set_sync_loop_body(SyncLoopBody body) {
  std::lock_guard l(loop().mutex);
  loop().body = std::move(body);
}

Result<void> spawn_sync_loop_thread(commands::AppHandle& app) {
  auto& l = loop();
  std::lock_guard g(l.mutex);
  if (l.started) return {};
  if (!l.body) {
    log_line("sync: no sync round is built in - the sync thread is not started");
    return {};
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 2u << 20);
  // A stop request cannot be withdrawn, so a restart after a join needs a fresh source.
  l.stop = std::stop_source();
  auto* start = new Start{l.body, &app, l.stop.get_token()};
  const int rc = pthread_create(&l.thread, &attr, &run, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread took over the block, so it is freed here.
    delete start;
    return fail("failed to spawn thread: {}", std::strerror(rc));
  }
  // Named, so that the thread shows as such in /proc (its idle cost is measured there).
  (void)pthread_setname_np(l.thread, "zv-sync");
  l.started = true;
  return {};
}

void request_sync_loop_stop() {
  auto& l = loop();
  std::lock_guard g(l.mutex);
  if (l.started) l.stop.request_stop();
}

bool sync_loop_running() {
  auto& l = loop();
  std::lock_guard g(l.mutex);
  return l.started;
}

void stop_sync_loop_thread() {
  auto& l = loop();
  std::lock_guard g(l.mutex);
  if (!l.started) return;
  l.stop.request_stop();
  // The mutex stays held until the body returns, so a concurrent spawn waits here.
  pthread_join(l.thread, nullptr);
  l.started = false;
}

}  // namespace zv::sync
