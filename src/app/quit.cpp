#include "app/quit.h"

#include <system_error>

#include "commands/quit_hooks.h"
#include "core/log.h"
#include "placement/placement.h"
#include "sync/http.h"
#include "sync/loop.h"
#include "sync/round.h"
#include "workspaces/window_commands.h"

namespace zv::app {

void QuitPath::on_main_window_event(platform::Window& main, const platform::WindowEvent& e) {
  if (e.kind == platform::WindowEventKind::CloseRequested) close_requested(main);
  if (e.kind == platform::WindowEventKind::Focus && e.focused) {
    // No window handle is kept: whoever needs the foreground asks the input monitor.
    if (const auto& hook = sync::sync_seams(app_.states()).main_window_focus) {
      try {
        hook(app_);
      } catch (const std::exception& ex) {
        logf("main window focus hook failed - {}", ex.what());
      }
    }
  }
}

void QuitPath::quit_requested() {
  if (auto main = app_.shell().find_window("main")) {
    close_requested(*main);
    return;
  }
  if (in_progress_.exchange(true)) return;
  log_line("quit: no main window - exiting");
  sync::cancel_all_requests();
  app_.shell().quit(0);
}

void QuitPath::close_requested(platform::Window& main) {
  // One quit per run, however many requests come: a later one closes the window.
  if (in_progress_.exchange(true)) return;
  (void)main.hold_close();
  // Gone for the user at once; the grace's work needs no window on screen.
  (void)main.hide();
  log_line("quit: grace - snapshotting sessions, then closing workspace windows");
  // No round begins in the grace; the one in flight ends within moments.
  sync::request_sync_loop_stop();
  placement::snapshot_sessions_at_quit(app_);
  try {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  } catch (const std::system_error& e) {
    // Without a thread to pace it, the windows still close through their own clean-up (their
    // ends are queued before the loop's), and the program ends after them; no hook runs.
    logf("quit: no quit thread ({}) - closing the windows and exiting without the quit hooks", e.what());
    workspaces::close_all_workspace_windows(app_);
    sync::cancel_all_requests();
    auto& shell = app_.shell();
    if (!shell.post([&shell] { shell.quit(0); })) shell.quit(0);
  }
}

bool QuitPath::pause(std::stop_token& stop, std::chrono::milliseconds length) {
  const Clock& clock = *pacing_.clock;
  sync::wait_on_clock(*pacing_.waiter, clock, clock.steady_ms() + length.count(), stop);
  return !stop.stop_requested();
}

void QuitPath::run(std::stop_token stop) {
  if (!pause(stop, pacing_.before_closing)) return;
  // The sessions as they were at the close request are saved before their windows go.
  if (!placement::wait_for_snapshots_at_quit(app_, pacing_.snapshot_limit))
    log_line("quit: session snapshots still running - not waiting longer");
  // Not waited for: the windows' clean-up runs on the main thread while this one paces.
  (void)app_.shell().post([&app = app_] { workspaces::close_all_workspace_windows(app); });
  if (!pause(stop, pacing_.after_closing)) return;
  // The windows' ends are queued on the main thread behind the close: two turns of it
  // later they have run, however busy it was meanwhile.
  for (int turn = 0; turn < 2; ++turn)
    if (!app_.shell().run_on_main([] {}, pacing_.snapshot_limit)) break;
  // The windows' close requests took snapshots of their own; none is cut off halfway.
  if (!placement::wait_for_snapshots_at_quit(app_, pacing_.snapshot_limit))
    log_line("quit: session snapshots still running - not waiting longer");
  // The hooks' last uploads never overlap a round's.
  sync::stop_sync_loop_thread();
  commands::quit_hooks(app_.states()).run_all();
  // The hooks were the last work that needed the network: what is still in flight (a
  // command's request, a download) ends now, so the exit never waits on a server.
  sync::cancel_all_requests();
  log_line("quit: grace elapsed - exiting");
  app_.shell().quit(0);
}

void QuitPath::join() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace zv::app
