#include "timetrack/timer_start.h"

#include <memory>
#include <mutex>

#include "core/log.h"
#include "placement/media.h"
#include "platform/input.h"
#include "store/private_files.h"
#include "sync/pull.h"
#include "sync/round.h"
#include "sync/session.h"
#include "sync/sync_loop.h"
#include "tabs/runtime.h"
#include "timetrack/timer_services.h"
#include "webviews/page_services.h"
#include "workspaces/seams.h"
#include "workspaces/window_registry.h"

namespace zv::timetrack {

namespace {

constexpr auto kMainThreadBound = std::chrono::milliseconds(500);
constexpr const char* kMainWindowLabel = "main";

// Main thread: the workspace whose window is in front, else whether the main window (or a
// window it owns) is.
Foreground front_on_main(commands::AppHandle& app) {
  if (auto ws = workspaces::foreground_workspace(app)) return Foreground{Foreground::workspace, *ws};
  auto& shell = app.shell();
  for (const auto& w : shell.windows()) {
    if (!w->is_active()) continue;
    std::string label = w->label();
    for (int depth = 0; depth < 16 && label != kMainWindowLabel; ++depth) {
      auto owner = shell.find_window(label);
      if (!owner || owner->owner().empty()) break;
      label = owner->owner();
    }
    if (label == kMainWindowLabel) return Foreground{Foreground::main_window, {}};
  }
  return Foreground{};
}

}  // namespace

Result<TimeStore> open_timer_journal(const std::filesystem::path& data_dir, const store::DbKey* key,
                                     const std::optional<std::string>& key_failure, const Clock& clock) {
  if (key_failure) return fail("the database key cannot be opened ({}); the journal is kept unchanged", *key_failure);
  const auto path = data_dir / kJournalFile;
  // A plain journal the start-up's conversion missed is converted here; one that cannot be
  // is never opened with the key (that would fail with the engine's bare words) or in plain.
  if (key && store::is_plain_sqlite_file(path)) {
    auto converted = store::encrypt_plaintext_db(path, *key);
    if (!converted || store::is_plain_sqlite_file(path))
      return fail("the journal on disk is not encrypted and could not be encrypted ({}); it is kept unchanged",
                  converted ? "the conversion left it plain" : converted.error().message);
  }
  // The journal and the side files SQLite gives its mode are the user's alone from the start.
  if (key) store::create_private_file(path);
  auto journal = ZV_TRY(open_time_store(path, key, clock));
  if (key)
    for (const char* side : {"-wal", "-shm"}) store::make_private_file(path.string() + side);
  return journal;
}

TimerEnv program_timer_env(commands::AppHandle& app) {
  TimerEnv env;
  env.idle_seconds = [&app]() -> std::optional<std::int64_t> {
    auto* input = app.states().try_get<platform::InputMonitor>();
    if (!input) return std::nullopt;
    return input->idle_seconds();
  };
  // A question that missed its bound still waits in the main loop's queue; when it runs
  // after the program has let the timer go, it finds no program to ask.
  struct Asker {
    std::mutex mutex;
    commands::AppHandle* app = nullptr;
  };
  auto asker = std::make_shared<Asker>();
  asker->app = &app;
  env.lifetime = std::shared_ptr<void>(nullptr, [asker](void*) {
    std::lock_guard l(asker->mutex);
    asker->app = nullptr;
  });
  env.foreground = [&app, asker]() -> Foreground {
    auto& shell = app.shell();
    if (shell.is_main_thread()) return front_on_main(app);
    auto answer = std::make_shared<Foreground>();
    // No answer within the bound reads as "other": the timer must never wait on a busy window loop.
    auto asked = shell.run_on_main(
        [asker, answer] {
          std::lock_guard l(asker->mutex);
          if (asker->app) *answer = front_on_main(*asker->app);
        },
        kMainThreadBound);
    if (!asked) return Foreground{};
    return *answer;
  };
  // A closed entry goes to the user's other computers at the next round, not the one after.
  env.sync_soon = [] { sync::set_sync_soon(); };
  env.any_tab_audible = [&app] { return tabs::any_tab_audible(app); };
  env.any_media_capture = [&app] { return placement::any_media_capture(app); };
  env.account = [&app]() -> std::optional<std::string> {
    auto* session = app.states().try_get<sync::SyncSession>();
    if (!session) return std::nullopt;
    return sync::current_account_id(*session);
  };
  return env;
}

Result<void> start_timer(commands::AppHandle& app, TimeStore journal, TimerEnv env) {
  if (auto recovered = recover_open_segments(journal); !recovered) {
    logf("timer: entries left open could not be closed - {}", recovered.error().message);
  } else if (!recovered->empty()) {
    logf("timer: {} entries left open by the last run closed as crash-recovered", recovered->size());
  }
  app.states().emplace<TimerState>(std::move(journal), std::move(env));
  auto& seams = workspaces::workspace_seams(app.states());
  seams.timer_close_for_workspace = [](commands::AppHandle& a, const std::string& ws) { timer_close_for_workspace(a, ws); };
  seams.timer_follow_workspace_focus = [](commands::AppHandle& a, const std::string& ws) {
    timer_follow_workspace_focus(a, ws);
  };
  webviews::page_service_seams(app.states()).timer_append_note = [&app](const std::string& ws,
                                                                        const std::string& text) -> Result<void> {
    if (!timer_append_note(app, ws, text)) return fail("no time entry of the workspace takes the note");
    return {};
  };
  // The main window in front means no workspace is: the entry running ends there.
  sync::sync_seams(app.states()).main_window_focus = [](commands::AppHandle& a) { timer_close_current(a); };
  // The pull hands these on after its page is applied and its lock let go.
  sync::pull_hooks(app.states()).live = [](commands::AppHandle& a, const sync::LiveRecord& record) {
    timer_take_live_record(a, record.payload, record.id);
  };
  return {};
}

void flush_timer_at_exit(commands::AppHandle& app) {
  auto* s = app.states().try_get<TimerState>();
  if (!s) return;
  auto m = lock_timer(*s);
  flush_open_entry(*s, *m);
}

}  // namespace zv::timetrack
