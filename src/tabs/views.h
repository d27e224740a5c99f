// Showing, hiding, parking and putting tab views to sleep, waking them, the tab area of a
// window and full screen of a group window. Everything here that touches a view runs on
// the main thread; the sweep runs on the tab loop and posts its view work there.
//
// On this engine a hidden view is moved out of sight (0, 100000) and keeps running; a
// parked view is also made invisible, so the engine throttles it as a hidden page (there
// is no per-view memory target); a sleeping tab's view is closed and the next show
// rebuilds it at the stored address.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"
#include "platform/shell.h"
#include "store/db.h"
#include "tabs/rows.h"
#include "tabs/runtime.h"

namespace zv::tabs {

inline constexpr std::int64_t kParkAfterSeconds = 90;
inline constexpr std::int64_t kSleepAfterSeconds = 1800;
inline constexpr std::int64_t kSweepIntervalMs = 30'000;
inline constexpr std::int64_t kFullscreenRefitDelayMs = 180;
inline constexpr std::int64_t kInvoiceReissueDelayMs = 400;
inline constexpr int kHiddenViewY = 100000;
inline constexpr double kRailWidth = 56.0;

// ---- listings and the change notice -----------------------------------------------

// The window's tab records with isAudible and isAsleep filled in (DbState held by the
// caller).
Result<std::vector<TabRecord>> tabs_for(AppHandle& app, store::Db& db, std::string_view window_id);
// Lists the window's tabs and sends "tabs-changed-{window}"; for a torn window also asks
// its toolbar to refresh. Takes DbState itself: the caller must not hold it.
Result<void> tabs_for_app(AppHandle& app, std::string_view window_id);

// An address as log lines may carry it: scheme, host and path, without user info, query,
// fragment or token-like path segments.
std::string redact_url_for_log(std::string_view url);

// ---- the tab area -------------------------------------------------------------------

struct TabArea {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const TabArea&) const = default;
};
struct TabAreaPx {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const TabAreaPx&) const = default;
};
struct WindowMetrics {
  std::optional<std::pair<double, double>> inner_physical;  // width, height
  double scale = 1.0;        // not positive and finite counts as 1.0
  bool fullscreen = false;   // the label is in the full-screen list
  std::optional<double> chrome;  // the recorded chrome height
};
TabArea compute_tab_bounds(const WindowMetrics& m, bool is_torn);
TabAreaPx compute_tab_bounds_px(const WindowMetrics& m, bool is_torn);
// The window's metrics as the shell and the chrome store report them.
WindowMetrics window_metrics(AppHandle& app, platform::Window& window);
TabArea tab_bounds(AppHandle& app, platform::Window& window, bool is_torn);
TabAreaPx tab_bounds_px(AppHandle& app, platform::Window& window, bool is_torn);

// ---- lookups ------------------------------------------------------------------------

// The live view of the group's active tab: "no active tab" or "active tab webview not found".
Result<std::shared_ptr<platform::View>> active_tab_webview(AppHandle& app, std::string_view group_id);
// True when the tab's stored address is a built-in page ("zorvane://…").
bool is_builtin_page_tab(AppHandle& app, std::string_view tab_id);
void focus_window_by_label(AppHandle& app, std::string_view label);

// ---- main thread --------------------------------------------------------------------

void hide_tab_view(AppHandle& app, const std::string& tab_id);
// Places the tab's view in its group's window at the tab area and makes it visible.
void show_tab_view(AppHandle& app, std::string_view group_id, const std::string& tab_id);
// Makes the view invisible to the engine (park) or visible again; a capturing or
// audible tab is never made invisible.
void park_tab_view(AppHandle& app, const std::string& tab_id, bool park);
// Builds the tab's view when it has no live one (first show, after sleep, a vanished
// view); logs the build and wake lines. Without the tab views' builder a public tab gets
// the plain view of the workspace windows and a private one none. The error says why no
// view was built; callers that only show tabs may pass over it (it is logged).
Result<void> ensure_tab_webview(AppHandle& app, std::string_view group_id, const std::string& tab_id,
                                const std::string& url);
// Hides the group's shown tab, builds this one when needed, shows it and makes it the
// group's active tab; the build's outcome is the answer.
Result<void> show_tab_in_group(AppHandle& app, std::string_view group_id, const std::string& tab_id,
                               const std::string& url);
void switch_shown_tab(AppHandle& app, std::string_view group_id, const std::string& tab_id);
void refit_active_tab(AppHandle& app, std::string_view group_id);
// After the window's active tab went elsewhere: its last tab (or a new default tab)
// becomes active and is shown.
void activate_last_tab(AppHandle& app, const std::string& window_id);
// Puts the tabs to sleep; never the active, audible, capturing or built-in-page tab.
void sleep_tabs(AppHandle& app, const std::vector<std::string>& tab_ids);
// Full screen of the group's window; refits now and again after 180 ms.
void set_group_fullscreen(AppHandle& app, std::string_view group_id, bool enter);
// Closes the tab's view (if any), telling the tab views.
void close_tab_view(AppHandle& app, const std::string& tab_id);

// ---- any thread ---------------------------------------------------------------------

// One pass: parks views hidden 90 s, posts sleep for tabs hidden 1800 s.
void sweep_hidden_tabs(AppHandle& app);
// Drops the web-mail tabs from a list of tabs chosen for sleeping.
std::vector<std::string> keep_mail_tabs_awake(AppHandle& app, const std::vector<std::string>& tab_ids);

// The tab module's one background loop: the sweep every 30 s and the delayed steps, on
// the runtime's clock. Stops and joins when destroyed or stopped.
class TabLoop {
 public:
  explicit TabLoop(AppHandle& app);
  ~TabLoop();
  void start();
  void stop();

 private:
  void run(std::stop_token stop);
  AppHandle& app_;
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool wake_ = false;
  std::jthread thread_;
};

}  // namespace zv::tabs
