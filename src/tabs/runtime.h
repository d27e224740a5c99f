// The in-memory side of the tab model: which window shows which group of tabs and which
// tab, which tab views are live, hidden, parked, asleep or audible, the torn-off windows
// that are open, and the small guards of new-tab opens. Nothing here is stored.
//
// Everything lives in one shared state object, TabRuntime, each record behind its own
// lock. A lock is held only to copy, insert or remove, never while the shell or the
// database is called, and never two at once. A missing TabRuntime or a poisoned lock reads
// as absent and drops changes: these records never fail a caller.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/clock.h"
#include "core/guarded.h"

namespace zv::commands {
class AppHandle;
class StateRegistry;
}  // namespace zv::commands

namespace zv::tabs {

using commands::AppHandle;

// One open window hosting a group of tabs (the tabs whose window_id is the group id).
struct TabGroup {
  std::string workspace_id;
  std::string window_label;  // "ws_…" of the workspace, or the torn label
  bool is_torn = false;
  std::optional<std::string> active_tab_id;
  bool operator==(const TabGroup&) const = default;
};

struct TornEntry {
  std::string workspace_id;
  std::int64_t seq = 0;
};

// Steps to run on the program's clock after a delay (the refit after a full-screen change,
// the reissued invoice link). Run by the tab loop, or by a test through run_due().
class DelayedSteps {
 public:
  void schedule(std::int64_t due_steady_ms, std::function<void()> step);
  // Runs (outside the lock) every step whose time has come; returns how many ran.
  int run_due(std::int64_t now_steady_ms);
  std::optional<std::int64_t> next_due();
  // Wakes whoever waits for the next step (the tab loop).
  void set_waker(std::function<void()> waker);

 private:
  std::mutex mutex_;
  std::multimap<std::int64_t, std::function<void()>> steps_;
  std::function<void()> waker_;
};

// A tab closed elsewhere and kept open here for what its page's form holds.
struct KeptTypedTab {
  std::string tab_id, workspace_id, title;
};

class TabRuntime {
 public:
  explicit TabRuntime(Clock& clock = RealClock::instance()) : clock_(&clock) {}
  Clock& clock() const { return *clock_; }

  Guarded<std::unordered_map<std::string, TabGroup>> groups;
  Guarded<std::vector<std::string>> fullscreen_windows;         // window labels
  Guarded<std::unordered_set<std::string>> live_tab_webviews;   // tab ids
  Guarded<std::unordered_map<std::string, std::int64_t>> hidden_since;  // tab id → steady ms
  Guarded<std::unordered_set<std::string>> parked_views;
  Guarded<std::unordered_set<std::string>> sleeping_tabs;
  Guarded<std::vector<std::string>> audible_tabs;  // in the order they started playing
  Guarded<std::unordered_map<std::string, TornEntry>> torn_windows;  // open torn-off windows
  Guarded<std::unordered_set<std::string>> torn_keep_rows;

  struct StormState {
    std::vector<std::pair<std::string, std::int64_t>> recent;  // address, steady ms
    std::unordered_map<std::string, std::uint32_t> storms;
    std::unordered_set<std::string> blacklist;
  };
  Guarded<StormState> storm;
  Guarded<std::unordered_map<std::string, std::uint32_t>> auto_opens;
  Guarded<std::vector<std::pair<std::string, std::string>>> follow_through_links;  // tab id, link
  Guarded<std::unordered_set<std::string>> logged_mail_tabs;
  // Tab id → the program page it was opened from: a web address typed on a program page
  // gives the tab a view of its own, without that page in its history, and Back returns here.
  Guarded<std::unordered_map<std::string, std::string>> came_from_page;
  // Tabs whose page's form holds what the user typed and has not sent (the page says so,
  // and says so again once it is gone). Closed elsewhere, such a tab stays open here
  // (`kept_for_typing`), to be told once (`kept_untold`).
  Guarded<std::unordered_set<std::string>> typing_tabs;
  Guarded<std::unordered_set<std::string>> kept_for_typing;
  Guarded<std::vector<KeptTypedTab>> kept_untold;

  DelayedSteps delayed;

 private:
  Clock* clock_;
};

// The registered runtime, registering one on the real clock when there is none.
TabRuntime& tab_runtime(commands::StateRegistry& states);
// The registered runtime or null.
TabRuntime* find_runtime(AppHandle& app);

// ---- labels -------------------------------------------------------------------------

// Whether an id may become part of a label: only [0-9A-Za-z-], so that two ids can never
// give one label ("a-b" and "a_b" would).
bool is_label_safe_id(std::string_view id);
// "tabwv_" + the id with "-" → "_"; none for an id that is not label-safe.
std::optional<std::string> tab_webview_label(std::string_view tab_id);
// "ws_" / "toolbar_" / "rail_" + the workspace id with "-" → "_" (no check: workspace ids
// are made by the program).
std::string toolbar_label(std::string_view workspace_id);
std::string rail_label(std::string_view workspace_id);
// The window label of a group id: the torn label itself, or "ws_…" of the workspace.
bool is_torn_id(std::string_view window_id);

// ---- tab groups ---------------------------------------------------------------------

std::optional<TabGroup> get_tab_group(AppHandle& app, std::string_view group_id);
void put_tab_group(AppHandle& app, std::string_view group_id, TabGroup group);
void set_group_active_tab(AppHandle& app, std::string_view group_id, std::optional<std::string> tab_id);
void remove_tab_group(AppHandle& app, std::string_view group_id);
// The workspace's own window shows `tab_id`: its group is put and the tab marked live.
void register_workspace_group(AppHandle& app, const std::string& workspace_id, const std::string& tab_id);
// Unmarks every tab of the group (rows read under DbState, released first) and removes it.
void forget_tab_group(AppHandle& app, std::string_view group_id);
// "tabwv_" label of the group's active tab; none without a group, an active tab or a
// label-safe id.
std::optional<std::string> active_tab_label(AppHandle& app, std::string_view group_id);

// ---- runtime records ----------------------------------------------------------------

void register_tab_key(AppHandle& app, const std::string& tab_id);
bool is_tab_marked_live(AppHandle& app, std::string_view tab_id);
// Drops the tab from hidden_since, sleeping_tabs, parked_views and live_tab_webviews.
void forget_tab_runtime(AppHandle& app, const std::string& tab_id);
bool is_tab_asleep(AppHandle& app, std::string_view tab_id);
// The program page a tab's view was opened from, when it was (see came_from_page).
void note_came_from_page(AppHandle& app, const std::string& tab_id, const std::string& page);
std::optional<std::string> came_from_page(AppHandle& app, std::string_view tab_id);
bool is_tab_audible(AppHandle& app, std::string_view tab_id);
// Whether any tab plays sound now.
bool any_tab_audible(AppHandle& app);
// Kept by the tab views' audio handling.
void note_tab_audible(AppHandle& app, const std::string& tab_id, bool audible);
bool is_window_fullscreen(AppHandle& app, std::string_view window_label);
// Removes a closed window's label from the full-screen list.
void forget_window_fullscreen(AppHandle& app, std::string_view window_label);

// ---- torn-off windows ---------------------------------------------------------------

void put_torn_window(AppHandle& app, const std::string& label, TornEntry entry);
void remove_torn_window(AppHandle& app, std::string_view label);
std::vector<std::string> torn_labels_of_workspace(AppHandle& app, std::string_view workspace_id);
// The workspace's open torn-off windows, ascending seq (stable).
std::vector<std::pair<std::string, TornEntry>> torn_windows_of_workspace(AppHandle& app, std::string_view workspace_id);
void mark_torn_keep_rows(AppHandle& app, const std::string& label);
bool take_torn_keep_rows(AppHandle& app, std::string_view label);

}  // namespace zv::tabs
