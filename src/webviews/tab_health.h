// What happens when a tab's page fails: the one failure handler of the tab views (a crash
// page for an exited page process, a watch for an unresponsive one, a reload for a
// crashed frame, the workspace's recovery for a dead browser process), the bookkeeping
// that turns single failures into decisions about a workspace, and the recovery itself.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/app_handle.h"
#include "core/clock.h"
#include "core/guarded.h"
#include "platform/tab_view.h"
#include "webviews/crash_page.h"
#include "webviews/timer_queue.h"

namespace zv::webviews {

struct TabViewEntry;
class PageChannel;

// The rounds of the unresponsive watch and the waits of the recovery.
struct HealthTimings {
  std::int64_t probe_round_ms = 5000;
  int probe_rounds = 60;
  std::chrono::milliseconds recovery_pause{150};
  // How long the recovery waits for the workspace to leave the window registry.
  std::chrono::milliseconds recovery_wait{10000};
  std::chrono::milliseconds recovery_poll{50};
};

// A stalled navigation that was reloaded, by view label.
struct StallRecord {
  std::string url;
  std::int64_t stalled_at_ms = 0;  // steady clock
  int fuse = 7;
};

struct TabHealthState {
  // `worker`: the timer queue runs due work on its own thread (the program); without it
  // tests drive the queue on a manual clock.
  TabHealthState(const Clock& clock, bool worker);
  ~TabHealthState();

  const Clock& clock;
  TimerQueue timers;
  RendererExits exits;
  HealthTimings timings;

  // Tabs whose unresponsive watch runs.
  Guarded<std::set<std::string>> watched;
  // Failures of the last minute per workspace, oldest first: (monotonic seconds, reason).
  Guarded<std::map<std::string, std::deque<std::pair<std::int64_t, std::string>>>> bursts;
  Guarded<std::vector<std::pair<std::string, std::int64_t>>> burst_emissions;
  // Workspace -> monotonic ms of its last handled browser exit.
  Guarded<std::map<std::string, std::int64_t>> browser_crashes;
  std::mutex suspicion_mutex;
  std::vector<std::pair<std::string, std::uint32_t>> suspicions;
  Guarded<std::map<std::string, StallRecord>> stalled_navigations;
  std::atomic<std::uint64_t> defib_counter{0};

  // Starts a recovery thread; false when none could be started. Tests replace it.
  std::function<bool(std::function<void()>)> start_thread;
  void join_threads();
  // Set at exit: a recovery still waiting opens nothing.
  std::atomic<bool> stopping{false};

 private:
  std::mutex threads_mutex_;
  std::vector<std::jthread> threads_;
};

// The registered state, registering one on the real clock with a worker when there is none.
TabHealthState& tab_health_state(commands::StateRegistry& states);

// The reason names of failure reports: 0 "unexpected", 1 "unresponsive", 2 "terminated",
// 3 "crashed", 4 "launch-failed", 5 "OUT-OF-MEMORY", 6 "profile-deleted", else "?".
std::string process_reason_name(int reason);

// The failure handler of a tab view (main thread).
void on_tab_process_failed(commands::AppHandle& app, TabViewEntry& entry, const platform::ProcessFailure& failure);

// --- The crash page ----------------------------------------------------------------
// Shows the crash page in the view for the tab's stored address (main thread).
void show_crash_page(commands::AppHandle& app, TabViewEntry& entry, bool repeated);
// Shows the page of a failed load in the view in place of `url` (main thread): the host,
// what failed, the engine's words and "Try again", which loads `url` once more.
void show_load_failed_page(TabViewEntry& entry, const std::string& url, int web_error,
                           const std::string& engine_error);
// Whether this load event belongs to the crash page being shown (and so is no navigation
// of the tab); keeps the entry's record of the page up to date.
bool crash_page_load(TabViewEntry& entry, const platform::LoadEvent& load);
// "crashreload" and "crashrepair" on the page channel, and the failed load's "loadretry".
void register_crash_page_kinds(commands::AppHandle& app, PageChannel& channel);
// A native press within this time makes a repair the user's.
inline constexpr std::int64_t kRepairGestureMs = 1000;
// A page process that ends this soon after a navigation of the page's own (refused, or a
// frame's) ended for it.
inline constexpr std::int64_t kPageNavigationCrashMs = 5000;

// --- Unresponsive watch --------------------------------------------------------------
// Starts the watch of a tab unless one runs. False when it could not start (nothing is
// left behind).
bool watch_unresponsive_tab(commands::AppHandle& app, const std::string& tab_id);
// Asks the page to run "1" in the isolated world; the answer sets the flag (main thread).
void send_tab_probe(commands::AppHandle& app, const std::string& label, std::shared_ptr<std::atomic<bool>> answered);
// "tab-health-{window id}" {tabId, responsive}; a torn window's toolbar is also called.
void probe_tab_health(commands::AppHandle& app, const std::string& tab_id, bool responsive);

// --- Bookkeeping and recovery (any thread) -------------------------------------------
void note_renderer_failure(commands::AppHandle& app, const std::string& tab_id, const std::string& reason);
void note_browser_crash(commands::AppHandle& app, const std::string& workspace_id);
// The recovery thread's body: closes the workspace's windows, reopens it when allowed
// (once it has left the window registry) and tells the user.
void recover_crashed_workspace(commands::AppHandle& app, const std::string& workspace_id, bool reopen);
// Main thread: asks every window of the workspace to close: "ws_", "extpop_", its torn-off
// windows, its history and downloads panels.
void close_crashed_workspace_windows(commands::AppHandle& app, const std::string& workspace_id);
// The workspace's name, "A Workspace" when it cannot be read.
std::string workspace_display_name(commands::AppHandle& app, const std::string& workspace_id);
void note_extension_suspicion(commands::AppHandle& app, const std::string& workspace_id);

// --- Password-save panels -------------------------------------------------------------
// Any thread: closes every window labelled "pwsave_" + id ("-" as "_") + "_".
void close_pw_save_panels_now(commands::AppHandle& app, const std::string& id);
// A panel window's listener: the panel closes when it loses the focus.
platform::WindowEventHandler close_panel_on_blur(std::weak_ptr<platform::Window> window);

// Registers the state and fills the seams of this part (start-up).
void register_tab_health(commands::AppHandle& app);
// At exit: drops the waiting timers, stops the worker and joins any recovery.
void stop_tab_health(commands::StateRegistry& states);

}  // namespace zv::webviews
