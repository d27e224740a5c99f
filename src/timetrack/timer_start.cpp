#include "timetrack/timer_start.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "core/log.h"
#include "notices/alerts.h"
#include "placement/media.h"
#include "platform/input.h"
#include "store/db_state.h"
#include "store/private_files.h"
#include "sync/pull.h"
#include "sync/round.h"
#include "sync/session.h"
#include "sync/sync_loop.h"
#include "tabs/runtime.h"
#include "timetrack/categories.h"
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

std::string kept_time_text(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(0, seconds);
  if (seconds < 60) return fmt::format("{}s", seconds);
  const std::int64_t minutes = (seconds + 30) / 60;
  if (minutes < 60) return fmt::format("{}m", minutes);
  return fmt::format("{}h {}m", minutes / 60, minutes % 60);
}

std::optional<StartNotice> crash_recovery_notice(const std::vector<KeptEntry>& kept) {
  std::vector<std::string> parts;
  for (const auto& k : kept) {
    if (k.seconds <= 0) continue;
    std::string part = kept_time_text(k.seconds);
    if (!k.task.empty()) part += " on " + k.task;
    if (k.workspace && !k.workspace->empty()) part += " in " + *k.workspace;
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return std::nullopt;
  StartNotice n;
  n.title = "Timer recovered";
  n.body = "Zorvane ended unexpectedly while the timer was running. ";
  if (parts.size() == 1) {
    n.body += parts.front() + " was kept, up to its last save, and is marked Recovered in the timesheet.";
  } else {
    n.body += "Kept up to their last save and marked Recovered in the timesheet: ";
    for (std::size_t i = 0; i < parts.size(); ++i) n.body += (i ? "; " : "") + parts[i];
    n.body += ".";
  }
  return n;
}

namespace {

// Names come from the account database, which start-up opened before the journal.
void tell_kept_time(commands::AppHandle& app, const std::vector<TimeSegment>& recovered) {
  std::map<std::string, CategoryInfo> tasks;
  if (auto* db = app.states().try_get<store::DbState>())
    if (auto l = db->lock("timer: recovered entries' tasks")) tasks = category_lookup(**l);
  std::vector<KeptEntry> kept;
  for (const auto& s : recovered) {
    const auto task = tasks.find(s.category_id);
    // A workspace's own task is unknown until its account opens (an account not remembered
    // opens at sign-in): then the time is told without it rather than under a wrong name.
    kept.push_back(KeptEntry{s.duration_seconds, task != tasks.end() ? task->second.name : "",
                             notices::workspace_name_by_id(app, s.workspace_id)});
  }
  if (auto notice = crash_recovery_notice(kept)) notices::tell_in_program(app, notice->title, notice->body);
}

}  // namespace

Result<void> start_timer(commands::AppHandle& app, TimeStore journal, TimerEnv env) {
  std::vector<TimeSegment> recovered;
  if (auto closed = recover_open_segments(journal); !closed) {
    logf("timer: entries left open could not be closed - {}", closed.error().message);
  } else if (!closed->empty()) {
    logf("timer: {} entries left open by the last run closed as crash-recovered", closed->size());
    recovered = std::move(*closed);
  }
  app.states().emplace<TimerState>(std::move(journal), std::move(env));
  if (!recovered.empty()) tell_kept_time(app, recovered);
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

void close_timer_at_exit(commands::AppHandle& app) {
  auto* s = app.states().try_get<TimerState>();
  if (!s) return;
  auto m = lock_timer(*s);
  close_open_entry(*s, *m, CloseReason::user);
}

}  // namespace zv::timetrack
