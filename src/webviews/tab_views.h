// The tab views of the run: building a tab's browser view in its workspace's profile,
// the handlers of its engine events (navigation, address, title, zoom, audio, keys, full
// screen, find, print, permissions, new windows) and the page-message kinds they own.
// Everything here runs on the main thread unless a function says otherwise.
#pragma once
#include "webviews/favicons.h"
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "core/clock.h"
#include "platform/tab_view.h"
#include "webviews/find_state.h"
#include "webviews/nav_watch.h"
#include "webviews/page_channel.h"
#include "webviews/page_rules.h"
#include "webviews/page_services.h"

namespace zv::webviews {

// How far the current top-level navigation of one view has come (stall watches read it
// from their own threads).
struct NavProgress {
  std::atomic<std::uint64_t> nav_count{0};
  std::atomic<bool> content_seen{false};
  std::atomic<bool> response_seen{false};
  std::string target_host() const;
  void set_target_host(std::string host);

 private:
  mutable std::mutex mutex_;
  std::string target_host_;
};

// The tabs whose page plays sound, in the order they started; not stored.
class AudibleTabs {
 public:
  // True when the list changed.
  bool set(const std::string& tab_id, bool playing);
  std::vector<std::string> copy() const;
  void remove(const std::set<std::string>& ids);
  bool contains(const std::string& tab_id) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> ids_;
};

// One live tab view and what its handlers keep.
struct TabViewEntry {
  commands::AppHandle* app = nullptr;
  std::string tab_id;
  std::string workspace_id;
  std::string label;
  platform::TabViewKind kind = platform::TabViewKind::Web;
  std::weak_ptr<platform::TabView> view;  // what the handlers use
  // The host of a page loaded at an address carrying a password the user sent: the engine's
  // cache of that site is cleared once it has loaded and again when the tab goes on.
  std::string cache_carries_sent;
  std::shared_ptr<platform::TabView> held;  // the registry keeps the view until it closes
  std::shared_ptr<NavProgress> progress = std::make_shared<NavProgress>();
  std::int64_t last_input_ms = INT64_MIN / 2;  // steady clock of the last native press
  // When the guard last refused a navigation the page (or one of its frames) asked for, or
  // let one through that has not become the view's page (a frame's): a page process the
  // engine ends right after is the page's doing (a frame sent to a local file), no damaged
  // profile. A top-level load that starts clears it.
  std::int64_t page_navigation_ms = INT64_MIN / 2;
  std::uint64_t presses = 0;  // native presses so far; the last one is number `presses`
  bool last_press_pointer = false;  // the last press was a mouse button's
  // The press that already opened a window: one press opens one window or tab, however
  // often the page asks within it.
  std::uint64_t press_spent_on_window = 0;
  FindTracker find;
  std::string last_title_key;  // origin + path + "|" + title of the last title taken
  bool titled = false;         // the page committed last has named itself
  std::shared_ptr<NavWatch> nav_watch = std::make_shared<NavWatch>();
  // The crash page shown in the view: its nonce and address; `pending` until its load
  // starts, `showing` until another load starts. `load_failed`: the page shown is the one
  // for a load that failed, which stands in for that load's address.
  struct CrashPage {
    std::string nonce;
    std::string url;
    bool pending = false;
    bool showing = false;
    bool loading = false;
    bool load_failed = false;
  } crash;
  // The address of a load that failed, until the next load starts: the engine then falls
  // back to the old page's address, which is no navigation of the tab.
  std::string failed_url;
  // The history visits the navigation in flight wrote before its page came (at its start
  // and on its redirects): taken back when the navigation brings a file instead.
  std::vector<std::string> navigation_visits;
  std::shared_ptr<PageServiceCells> services = std::make_shared<PageServiceCells>();
  // New windows the page asked for without the user's press, until its next navigation:
  // how many, and the last web address among them (the user may open that one).
  struct BlockedWindows {
    int count = 0;
    std::string host;
    std::string last_url;
  } blocked;
  // A print dialog of the page is open; page prints refused on the current page.
  bool printing = false;
  int prints_refused = 0;
  bool private_tab() const { return kind == platform::TabViewKind::Private; }
};

struct WebviewsState {
  explicit WebviewsState(const Clock& c) : clock(c), channel(c) {}
  const Clock& clock;
  PageChannel channel;
  OwnPreviewMarks marks;
  AudibleTabs audible;

  std::mutex mutex;
  // A tab's address before its latest navigation (downloads put it back).
  std::map<std::string, std::string> previous_tab_urls;
  // Per workspace, the address the engine loaded for a stored one that lost its sign-in
  // parameters: the engine keeps a page's icon under the address it loaded. Memory only,
  // never stored or logged; the oldest goes first past a bound.
  struct EngineAddresses {
    std::map<std::string, std::string> by_stored;
    std::deque<std::string> order;
  };
  std::map<std::string, EngineAddresses, std::less<>> engine_addresses;
  // Workspaces whose first web view of the run has been built.
  std::set<std::string> started_workspaces;
  // Live views by label (main thread).
  std::map<std::string, std::shared_ptr<TabViewEntry>> views;
  // The engine favicons of the tabs, for the program's pages (any thread).
  Favicons favicons;
};

// The registered state, registering one on the real clock first when there is none.
WebviewsState& webviews_state(commands::StateRegistry& states);

// "tabwv_" + the tab id with every "-" as "_"; "" for an id that cannot name a view.
std::string tab_webview_label(std::string_view tab_id);
// The program page a built-in address shows ("zorvane://newtab/" and the like) in the
// workspace, as a full address of the program's scheme; none for other addresses.
std::optional<std::string> new_tab_url(std::string_view address, std::string_view workspace_id);
// Remembers that the engine loaded `loaded` for the stored address `stored`.
void remember_engine_address(commands::StateRegistry& states, const std::string& workspace_id,
                             const std::string& stored, const std::string& loaded);
// The address the engine last loaded in the workspace for `stored` (an address whose sign-in
// parameters were removed), else `stored` itself (any thread).
std::string engine_address(commands::StateRegistry& states, std::string_view workspace_id, const std::string& stored);
// The address of the tab as it is stored (its row, the history, what is synced and what a
// closed tab leaves): without volatile sign-in parameters and without a password the user
// sent when it carries one. `carried`: it did.
std::string stored_address(commands::AppHandle& app, const std::string& tab_id, const std::string& raw,
                           bool* carried = nullptr);
// The same as the debug log writes it.
std::string logged_address(commands::AppHandle& app, const std::string& tab_id, const std::string& raw);
// `raw` without a password the user sent, and nothing else changed
// (an address a page of the tab asks to open).
std::string without_sent_password(commands::AppHandle& app, const std::string& tab_id, const std::string& raw);
// A page's title as it is stored (the tab's row, the history, what is synced) and logged:
// without a password the user sent when it carries one, the host of the
// page's address `url` (or the address) when nothing else is left.
std::string stored_title(commands::AppHandle& app, const std::string& tab_id, const std::string& raw,
                         const std::string& url);
// The tabs whose pages' titles carry a password just sent take them again without it (a
// page may have written it into its title before it sent the form).
void retake_titles_carrying_sent_password(commands::AppHandle& app);
// The engine favicon of a tab as PNG bytes, for the program's own pages; none when the
// engine reported none (any thread).
std::optional<std::string> tab_favicon(commands::StateRegistry& states, std::string_view tab_id);

struct TabAreaBounds {
  int left = 56;
  int top = 156;
  int width = 1224;
  int height = 0;
};
// The tab area of a host window: right of the rail, below its chrome.
TabAreaBounds tab_view_bounds(platform::Shell& shell, std::string_view window_label);

// What building a tab's view needs to know of the tab.
struct TabViewBuild {
  std::string window_label;
  std::string window_id;
  std::string workspace_id;
  std::string tab_id;
  std::string url;
  bool is_private = false;
  bool is_muted = false;
};

// Builds the tab's view in its window, out of sight until placed. Errors: the profile's
// ("…"), the extensions folder's, or "tab webview: " + the shell's.
Result<std::shared_ptr<platform::TabView>> build_tab_webview(commands::AppHandle& app, const TabViewBuild& build);

// The live tab view of a label; null without one.
std::shared_ptr<platform::TabView> find_tab_view(commands::AppHandle& app, std::string_view label);

// Registers the page-message kinds of the tab views on the channel (once, at start-up).
void register_page_kinds(commands::AppHandle& app, PageChannel& channel);

// --- Services of other callers ---------------------------------------------------------
// Any thread: the workspaces that have a tab playing sound and not muted, in order.
std::vector<std::string> audible_workspaces(commands::AppHandle& app);
void set_tab_playing_audio(commands::AppHandle& app, const std::string& tab_id, bool playing);
// Starts or stops the page find of a view, sending "find-state".
void start_page_find(commands::AppHandle& app, const std::string& label, const std::string& term);
void find_step(commands::AppHandle& app, const std::string& window_id, bool forward);
void find_stop(commands::AppHandle& app, const std::string& window_id);
void print_tab(commands::AppHandle& app, const std::string& tab_id, bool system);
// Opens the one print dialog for a view and marks it as our own.
void show_print_dialog(commands::AppHandle& app, platform::TabView& view, const std::string& key,
                       std::function<void(const std::string& outcome)> ended = {});
// The print road of one of the program's own views (the main window's): the page's print()
// opens the print dialog once the call has returned, one dialog at a time.
void give_print_road(commands::AppHandle& app, const std::shared_ptr<platform::View>& view);
// The site-permission handling of a view: its requests go to the permission owner, and
// are denied while there is none. Logs when the view is gone.
void request_permission_hook(commands::AppHandle& app, const std::string& label, const std::string& workspace_id,
                             const std::string& tab_id);
// The user's answer to a pending request (a request is answered once).
void apply_permission_answer(platform::PermissionRequest& request, bool allow);
void apply_origin_zoom(commands::AppHandle& app, const std::string& label, const std::string& workspace_id,
                       const std::string& url);
std::string describe_view_native_state(const platform::View* view);
// Switches an extension of the view's engine profile on or off; `done` hears the outcome on
// the main thread ("Extension not found" for a view without a profile or an id the profile
// does not hold, "unsupported" where the engine runs no extensions).
void set_view_extension_enabled(commands::AppHandle& app, const std::string& view_label,
                                const std::string& extension_id, bool enabled, std::function<void(Result<void>)> done);
void revive_if_hidden(commands::AppHandle& app, const std::string& label);
void finish_reparent_in_view(platform::View* view, const std::function<void()>& reply);
void navigate_view_directly(platform::View& view, const std::string& url);
void reissue_link(platform::View& view, const std::string& url);
void close_view_by_label(commands::AppHandle& app, const std::string& label);
void load_extension_page(commands::AppHandle& app, const std::string& label, const std::string& url,
                         const std::optional<std::string>& start_script);

}  // namespace zv::webviews
