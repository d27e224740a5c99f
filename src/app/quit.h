// Quitting from the main window. Its first close request is held back and the program ends
// in order: the session cookies of the open workspaces are saved, the workspace windows
// (with their torn-off windows and panels) close through their own clean-up, the sync loop
// is stopped (no round overlaps the hooks), the quit hooks run, each within its bound, and
// the main loop ends with exit code 0; the start-up then stops the other background loops. A later close request during that grace is not held.
// Closing any other window never quits.
#pragma once
#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include "commands/app_handle.h"
#include "core/clock.h"
#include "platform/shell.h"
#include "sync/sync_loop.h"

namespace zv::app {

struct QuitPacing {
  // From the held close (and the snapshot it starts) to closing the workspace windows.
  std::chrono::milliseconds before_closing{350};
  // From closing them to the quit hooks: their clean-up runs meanwhile.
  std::chrono::milliseconds after_closing{900};
  // The longest wait, after that, for session snapshots still being written.
  std::chrono::milliseconds snapshot_limit{2000};
  // The two pauses above are timed on this clock and waited with this waiter (tests drive
  // them by hand); a stop (the end of the run) ends either at once.
  const Clock* clock = &RealClock::instance();
  sync::LoopWaiter* waiter = &sync::condition_waiter();
};

class QuitPath {
 public:
  QuitPath(commands::AppHandle& app, QuitPacing pacing) : app_(app), pacing_(pacing) {}
  ~QuitPath() { join(); }
  QuitPath(const QuitPath&) = delete;
  QuitPath& operator=(const QuitPath&) = delete;

  // The "main" window's event handler (main thread): a close request starts the quit; the
  // window coming to the front runs the sync seams' focus hook. Nothing else is acted on.
  void on_main_window_event(platform::Window& main, const platform::WindowEvent& e);
  // The same quit without a close request (a signal, main thread): through the main window
  // when there is one, else the main loop just ends.
  void quit_requested();
  // From the first close request of the main window on; never cleared.
  bool in_progress() const { return in_progress_.load(); }
  // Cuts the grace's waits short and joins the quit thread (at the end of the run).
  void join();

 private:
  void close_requested(platform::Window& main);
  void run(std::stop_token stop);
  // Waits `length`; false when asked to stop first.
  bool pause(std::stop_token& stop, std::chrono::milliseconds length);

  commands::AppHandle& app_;
  QuitPacing pacing_;
  std::atomic<bool> in_progress_{false};
  std::jthread thread_;
};

}  // namespace zv::app
