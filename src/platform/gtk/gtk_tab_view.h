// Between the desktop shell and its tab views: what the shell lends the tab-view layer
// (its own engine context and a place for a ready-made engine view among its views).
#pragma once
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

#include "platform/tab_view.h"

namespace zv::platform::gtk_detail {

class TabViewHost {
 public:
  virtual ~TabViewHost() = default;
  // The program's own context, where its scheme is served.
  virtual WebKitWebContext* own_context() = 0;
  // Places `web` in the window as one of the shell's views (bridge when options ask).
  // Takes a reference to `web` and `content`.
  virtual Result<std::shared_ptr<View>> adopt_view(std::string_view window_label, const ViewOptions& options,
                                                   WebKitWebView* web, WebKitUserContentManager* content) = 0;
  // A plain top-level window of the shell (popups and print windows live in one).
  virtual Result<void> open_plain_window(const WindowOptions& options) = 0;
};

// A failed load's error as a web error status (LoadEvent::web_error): the network errors
// worth another try get their number; cancelled loads, downloads, certificate errors and
// everything else give 0.
int web_error_status(GQuark domain, int code);

// Whether the machine offers a GPU render node; without one, the engine's GL drawing is
// emulated by the processor.
bool has_gpu_render_node();

// Prints the page of `web` as a tab view prints: the print dialog, or straight to a PDF
// file in the folder ZORVANE_PRINT_PDF_DIR names (tests). `ended` runs once it is over.
void print_web_view(WebKitWebView* web, std::function<void(const std::string& outcome)> ended);

Result<std::shared_ptr<TabView>> create_desktop_tab_view(TabViewHost& host, std::string_view window_label,
                                                         const TabViewOptions& options, TabViewEvents events);

// The session cookies of a web profile, and cookies added to one (Shell's twins).
void read_profile_session_cookies(const WebProfile& profile,
                                  std::function<void(Result<std::vector<SessionCookie>>)> done);
void add_profile_session_cookies(const WebProfile& profile, std::vector<SessionCookie> cookies,
                                 std::function<void(int added)> done);

// Shell::release_profile's twin: the profile's contexts go once their views and downloads
// have let them go.
void release_profile_context(const std::string& profile_key);
// Shell::prepare_profile's twin.
void prepare_profile_context(const WebProfile& profile);
// The shell's tear-down, in order: first downloads still running are cancelled without
// telling their owner; once the windows are gone, every profile's context is let go.
void end_running_downloads();
void release_engine_contexts();
// The data manager of a web profile's context (the folders may be empty: the engine's own
// places), with its HTTP cache in the run folder: none while no run folder is open.
WebKitWebsiteDataManager* new_profile_data_manager(const std::string& data_dir, const std::string& cache_dir);
std::optional<std::filesystem::path> run_disk_cache(const std::string& profile_data_dir);
// Shell::open_engine_run_store's twin, and its end (the folder removed) at the shell's end.
void open_engine_run_store(const std::string& data_dir);
void close_engine_run_store();
// Shell::clear_profile_site_cache's twin: only a live context of the profile is cleared.
void clear_profile_site_cache(const std::string& profile_key, const std::string& host);
// Shell::lookup_site_icon's twin: only a live context of the profile is asked.
void lookup_profile_favicon(const std::string& profile_key, const std::string& page_url,
                            std::function<void(std::optional<std::string>)> done);

// A profile's notification answers for the page processes its contexts start later.
void set_profile_notification_permissions(const std::string& profile_key, std::vector<std::string> allowed,
                                          std::vector<std::string> denied);

}  // namespace zv::platform::gtk_detail
