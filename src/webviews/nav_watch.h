// The navigation watch of a tab view: network failures of a top-level load are retried,
// a load that neither answers nor shows anything is reloaded once and then reported, and
// a load whose response arrived but never commits gets a short-lived second view of the
// same site (a "defib" view) to release it. Handlers run on the main thread; every wait
// is a timer on the tab views' one timer queue.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "platform/tab_view.h"

namespace zv::webviews {

struct TabViewEntry;

struct NavWatch {
  std::atomic<std::uint64_t> generation{0};
  std::mutex mutex;
  std::string url;             // the target of the last navigation that started
  std::uint32_t retries = 0;   // automatic retries of that address
  std::atomic<bool> content_seen{true};
  std::atomic<bool> response_seen{true};
  std::atomic<std::uint64_t> stall_reloads{0};
  std::atomic<std::uint64_t> pending_timer{0};  // the watchdog's next check, 0: none
};

// Set by the page services: whether a download started in the view of that label lately.
// Empty: never.
struct DownloadSeam {
  std::function<bool(std::string_view tab_label)> recently_downloaded;
};
DownloadSeam& download_seam(commands::StateRegistry& states);

// The web error statuses worth another try: 6, 7, 9 to 13.
bool retryable_web_error(int status);

struct TelemetryLocation {
  std::string origin;
  std::string path;  // "/" and at most the first two path segments
};
TelemetryLocation telemetry_location(std::string_view url);

// An address for the watch's log lines: scheme, host and path, cut at 120 characters.
std::string watch_log_url(std::string_view url);

// The engine's events of a tab view (main thread).
void nav_watch_starting(commands::AppHandle& app, TabViewEntry& entry, const std::string& url);
// The page's process ended: nothing of the watch reloads or retries the load it ended in.
void nav_watch_process_ended(commands::AppHandle& app, TabViewEntry& entry);
void nav_watch_response(commands::AppHandle& app, TabViewEntry& entry);
void nav_watch_content_loading(commands::AppHandle& app, TabViewEntry& entry);
// True when the failed load is to be tried again: the tab is still loading.
bool nav_watch_completed(commands::AppHandle& app, TabViewEntry& entry, const platform::LoadEvent& load);

// The commit-wedge watch, on the main resource's response: one per navigation, none once
// content was seen.
void start_commit_wedge_watch(commands::AppHandle& app, TabViewEntry& entry);
// Main thread: the hidden 320x240 view "defib_{number}" in the tab's window and profile,
// loading `url`, closed again 2.5 s later.
void build_defib_view(commands::AppHandle& app, const std::string& tab_id, const std::string& workspace_id,
                      const std::string& url, std::uint64_t number);

}  // namespace zv::webviews
