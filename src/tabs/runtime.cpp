/*
 * Keeps the in-memory records of the tab model and runs delayed steps. Nearly all accessors go
 * through one helper, with(), which finds the shared TabRuntime, locks a single record, runs a
 * short function on it and returns the result by value. When the runtime is absent or the lock is
 * poisoned, reads give an empty or false answer and changes are dropped. Work that touches several
 * records locks them one after another, so the records do not change as one unit. DelayedSteps has
 * its own mutex and calls foreign code after releasing it.
 */
#include "tabs/runtime.h"

#include <algorithm>

#include "commands/app_handle.h"
#include "store/db_state.h"
#include "tabs/rows.h"
#include "workspaces/seams.h"

namespace zv::tabs {

// The waker is copied under the mutex and called after it is released, because the woken side may
// call next_due() or run_due() at once and std::mutex cannot be locked twice by one thread. Steps
// with the same due time keep the order in which they were scheduled.
void DelayedSteps::schedule(std::int64_t due, std::function<void()> step) {
  std::function<void()> waker;
  {
    std::lock_guard l(mutex_);
    steps_.emplace(due, std::move(step));
    waker = waker_;
  }
  if (waker) waker();
}

// Due steps are moved out and erased under the mutex, then run without it, so a step may itself
// call schedule(). A step added that way waits for the next run_due(), even if it is already due.
int DelayedSteps::run_due(std::int64_t now) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard l(mutex_);
    // upper_bound finds the first step later than now, so a step due at exactly now is included:
    // with steps due at 100, 400 and 401, run_due(400) runs the first two.
    auto end = steps_.upper_bound(now);
    for (auto it = steps_.begin(); it != end; ++it) due.push_back(std::move(it->second));
    steps_.erase(steps_.begin(), end);
  }
  for (auto& step : due) step();
  return static_cast<int>(due.size());
}

std::optional<std::int64_t> DelayedSteps::next_due() {
  std::lock_guard l(mutex_);
  if (steps_.empty()) return std::nullopt;
  return steps_.begin()->first;
}

// A schedule() that has already copied the previous waker may still call it after this returns, so
// whatever that waker refers to must outlive such a call.
void DelayedSteps::set_waker(std::function<void()> waker) {
  std::lock_guard l(mutex_);
  waker_ = std::move(waker);
}

TabRuntime& tab_runtime(commands::StateRegistry& states) {
  if (auto* r = states.try_get<TabRuntime>()) return *r;
  // The runtime made here uses the real clock. One that needs another clock must be registered
  // before the first call, since an existing runtime is returned as it is.
  return states.emplace<TabRuntime>();
}

// Unlike tab_runtime(), this creates nothing, so the accessors below have no effect until a
// runtime has been registered.
TabRuntime* find_runtime(AppHandle& app) { return app.states().try_get<TabRuntime>(); }

namespace {

// Names the type X inside a Guarded<X>, which with() needs to state its return type. The general
// form has no body, so using with() on a member that is not Guarded fails to compile.
template <typename G>
struct guarded_value;
template <typename X>
struct guarded_value<Guarded<X>> {
  using type = X;
};

// Runs fn on the record's value when the runtime exists and the lock is sound.
template <typename Member, typename F>
auto with(AppHandle& app, Member TabRuntime::*member, F&& fn)
    -> std::optional<std::invoke_result_t<F&, typename guarded_value<Member>::type&>> {
  // fn runs while the lock is held, so it must be brief and must not call another accessor from
  // here. It must also return a value, because std::optional<void> does not exist; functions with
  // nothing to report return 0. An empty result means that fn did not run.
  auto* rt = find_runtime(app);
  if (!rt) return std::nullopt;
  auto l = (rt->*member).lock();
  if (!l) return std::nullopt;
  return fn(**l);
}

std::string label_of(std::string_view prefix, std::string_view id) {
  std::string out(prefix);
  for (const char c : id) out += c == '-' ? '_' : c;
  return out;
}

}  // namespace

// Compares bytes with plain ASCII ranges, so the locale has no influence and the bytes of a
// non-ASCII UTF-8 character are refused. An empty id is refused too, as its label would be the
// bare prefix.
bool is_label_safe_id(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

std::optional<std::string> tab_webview_label(std::string_view tab_id) {
  if (!is_label_safe_id(tab_id)) return std::nullopt;
  return label_of("tabwv_", tab_id);
}

std::string toolbar_label(std::string_view workspace_id) { return label_of("toolbar_", workspace_id); }
std::string rail_label(std::string_view workspace_id) { return label_of("rail_", workspace_id); }
// Looks at the prefix alone: "torn_1" passes whether or not such a window is open.
bool is_torn_id(std::string_view window_id) { return window_id.starts_with("torn_"); }

std::optional<TabGroup> get_tab_group(AppHandle& app, std::string_view group_id) {
  auto r = with(app, &TabRuntime::groups, [&](auto& m) -> std::optional<TabGroup> {
    auto it = m.find(std::string(group_id));
    if (it == m.end()) return std::nullopt;
    return it->second;
  });
  // The outer optional tells whether the record could be read, the inner one whether the group
  // exists; callers get one "none" for both. The group is a copy, so changing it does not change
  // the record.
  return r ? *r : std::nullopt;
}

// Replaces a group of the same id as a whole, including its active tab. To change just that tab,
// use set_group_active_tab().
void put_tab_group(AppHandle& app, std::string_view group_id, TabGroup group) {
  with(app, &TabRuntime::groups, [&](auto& m) {
    m[std::string(group_id)] = std::move(group);
    return 0;
  });
}

void set_group_active_tab(AppHandle& app, std::string_view group_id, std::optional<std::string> tab_id) {
  with(app, &TabRuntime::groups, [&](auto& m) {
    // An unknown group is left out rather than created, so a late call cannot bring back a removed
    // group. Passing no tab id clears the active tab.
    if (auto it = m.find(std::string(group_id)); it != m.end()) it->second.active_tab_id = std::move(tab_id);
    return 0;
  });
}

void remove_tab_group(AppHandle& app, std::string_view group_id) {
  with(app, &TabRuntime::groups, [&](auto& m) { return m.erase(std::string(group_id)); });
}

void register_workspace_group(AppHandle& app, const std::string& workspace_id, const std::string& tab_id) {
  // A workspace's own window uses the workspace id as its group id, so the id serves both as the
  // key and as the workspace field.
  put_tab_group(app, workspace_id, TabGroup{workspace_id, workspaces::workspace_window_label(workspace_id), false, tab_id});
  register_tab_key(app, tab_id);
}

void forget_tab_group(AppHandle& app, std::string_view group_id) {
  // The rows are collected first so that the database lock is gone before the runtime records are
  // locked in the loop below. If the rows cannot be read, the list stays empty: no tab is
  // unmarked, but the group is still removed.
  std::vector<TabRecord> tabs;
  if (auto* state = app.states().try_get<store::DbState>()) {
    if (auto l = state->lock("forget_tab_group")) {
      if (auto listed = list_window_rows(**l, group_id)) tabs = std::move(*listed);
    }
  }
  for (const auto& t : tabs) forget_tab_runtime(app, t.id);
  remove_tab_group(app, group_id);
}

std::optional<std::string> active_tab_label(AppHandle& app, std::string_view group_id) {
  auto g = get_tab_group(app, group_id);
  if (!g || !g->active_tab_id) return std::nullopt;
  return tab_webview_label(*g->active_tab_id);
}

void register_tab_key(AppHandle& app, const std::string& tab_id) {
  with(app, &TabRuntime::live_tab_webviews, [&](auto& s) { return s.insert(tab_id).second; });
}

bool is_tab_marked_live(AppHandle& app, std::string_view tab_id) {
  return with(app, &TabRuntime::live_tab_webviews, [&](auto& s) { return s.contains(std::string(tab_id)); })
      .value_or(false);
}

// Each record is locked and released separately, and erasing a tab that is not in one does
// nothing, so repeated calls do no harm. The group's active tab is not cleared here, and the
// counters of new-tab opens stay because they are keyed by address rather than by tab.
void forget_tab_runtime(AppHandle& app, const std::string& tab_id) {
  with(app, &TabRuntime::hidden_since, [&](auto& m) { return m.erase(tab_id); });
  with(app, &TabRuntime::sleeping_tabs, [&](auto& s) { return s.erase(tab_id); });
  with(app, &TabRuntime::parked_views, [&](auto& s) { return s.erase(tab_id); });
  with(app, &TabRuntime::live_tab_webviews, [&](auto& s) { return s.erase(tab_id); });
  // The view goes with these: a closed view says no more that it stopped playing, and a
  // tab left as playing kept the time tracker from ever seeing the user away.
  with(app, &TabRuntime::audible_tabs, [&](auto& v) { return std::erase(v, tab_id); });
  with(app, &TabRuntime::logged_mail_tabs, [&](auto& s) { return s.erase(tab_id); });
  with(app, &TabRuntime::came_from_page, [&](auto& m) { return m.erase(tab_id); });
  // The links are a list of pairs, not a map, so every entry of this tab is removed rather than
  // the first match.
  with(app, &TabRuntime::follow_through_links, [&](auto& v) {
    return std::erase_if(v, [&](const auto& e) { return e.first == tab_id; });
  });
}

void note_came_from_page(AppHandle& app, const std::string& tab_id, const std::string& page) {
  // A later page replaces the earlier one, so the last noted page is what came_from_page()
  // returns.
  with(app, &TabRuntime::came_from_page, [&](auto& m) { return m.insert_or_assign(tab_id, page).second; });
}

std::optional<std::string> came_from_page(AppHandle& app, std::string_view tab_id) {
  auto found = with(app, &TabRuntime::came_from_page, [&](auto& m) -> std::optional<std::string> {
    auto it = m.find(std::string(tab_id));
    return it == m.end() ? std::nullopt : std::optional(it->second);
  });
  return found ? *found : std::nullopt;
}

bool is_tab_asleep(AppHandle& app, std::string_view tab_id) {
  return with(app, &TabRuntime::sleeping_tabs, [&](auto& s) { return s.contains(std::string(tab_id)); })
      .value_or(false);
}

bool is_tab_audible(AppHandle& app, std::string_view tab_id) {
  return with(app, &TabRuntime::audible_tabs,
              [&](auto& v) { return std::find(v.begin(), v.end(), tab_id) != v.end(); })
      .value_or(false);
}

bool any_tab_audible(AppHandle& app) {
  return with(app, &TabRuntime::audible_tabs, [](auto& v) { return !v.empty(); }).value_or(false);
}

void note_tab_audible(AppHandle& app, const std::string& tab_id, bool audible) {
  with(app, &TabRuntime::audible_tabs, [&](auto& v) {
    // Searching first makes repeated reports harmless and keeps the playing order: in [a, b],
    // another "a is audible" changes nothing, while a stopping and starting again gives [b, a].
    auto it = std::find(v.begin(), v.end(), tab_id);
    if (audible && it == v.end()) v.push_back(tab_id);
    if (!audible && it != v.end()) v.erase(it);
    return 0;
  });
}

bool is_window_fullscreen(AppHandle& app, std::string_view label) {
  return with(app, &TabRuntime::fullscreen_windows,
              [&](auto& v) { return std::find(v.begin(), v.end(), label) != v.end(); })
      .value_or(false);
}

void forget_window_fullscreen(AppHandle& app, std::string_view label) {
  with(app, &TabRuntime::fullscreen_windows, [&](auto& v) { return std::erase(v, std::string(label)); });
}

void put_torn_window(AppHandle& app, const std::string& label, TornEntry entry) {
  with(app, &TabRuntime::torn_windows, [&](auto& m) {
    m[label] = std::move(entry);
    return 0;
  });
}

void remove_torn_window(AppHandle& app, std::string_view label) {
  with(app, &TabRuntime::torn_windows, [&](auto& m) { return m.erase(std::string(label)); });
}

std::vector<std::pair<std::string, TornEntry>> torn_windows_of_workspace(AppHandle& app, std::string_view workspace_id) {
  // Matching entries are copied out under the lock and sorted after it is released. The map has no
  // fixed order, so the order of the result comes from the two sorts below.
  auto out = with(app, &TabRuntime::torn_windows, [&](auto& m) {
               std::vector<std::pair<std::string, TornEntry>> v;
               for (const auto& [label, e] : m)
                 if (e.workspace_id == workspace_id) v.emplace_back(label, e);
               return v;
             }).value_or(std::vector<std::pair<std::string, TornEntry>>{});
  // Labels first so that equal seqs still come out the same way every time.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // This sort must be stable to keep the label order among equal seqs: c with seq 1 and a and b
  // with seq 2 come out as c, a, b.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second.seq < b.second.seq; });
  return out;
}

std::vector<std::string> torn_labels_of_workspace(AppHandle& app, std::string_view workspace_id) {
  std::vector<std::string> labels;
  for (auto& [label, e] : torn_windows_of_workspace(app, workspace_id)) labels.push_back(label);
  return labels;
}

void mark_torn_keep_rows(AppHandle& app, const std::string& label) {
  with(app, &TabRuntime::torn_keep_rows, [&](auto& s) { return s.insert(label).second; });
}

// Reads and removes the mark in one locked step, so one caller gets true and a second call gives
// false until the label is marked again. Marking a label twice still counts as one mark.
bool take_torn_keep_rows(AppHandle& app, std::string_view label) {
  return with(app, &TabRuntime::torn_keep_rows, [&](auto& s) { return s.erase(std::string(label)) > 0; })
      .value_or(false);
}

}  // namespace zv::tabs
