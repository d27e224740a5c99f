#include "workspaces/window_open.h"

#include <algorithm>
#include <future>
#include <map>
#include <thread>

#include "commands/app_handle.h"
#include "core/guarded.h"
#include "core/log.h"
#include "store/settings_records.h"
#include "store/workspaces.h"
#include "workspaces/chrome.h"
#include "workspaces/profile_markers.h"
#include "workspaces/seams.h"
#include "workspaces/window_ahead.h"
#include "workspaces/window_chrome.h"
#include "workspaces/window_events.h"
#include "workspaces/window_layout.h"
#include "workspaces/window_registry.h"

namespace zv::workspaces {

using OpenResult = Result<OpenOutcome>;

void bring_window_forward(platform::Window& window) {
  (void)window.unminimize();
  (void)window.show();
  (void)window.set_focus();
}

namespace {

constexpr std::chrono::milliseconds kClosingWait{5000};
constexpr std::chrono::milliseconds kClosingPoll{20};

// The opens in flight: each id with the outcome its waiters share.
Guarded<std::map<std::string, std::shared_future<OpenResult>, std::less<>>>& opening_workspaces() {
  static Guarded<std::map<std::string, std::shared_future<OpenResult>, std::less<>>> m;
  return m;
}

// Owns one id's place in opening_workspaces: settles the waiters' outcome and leaves on
// every way out.
class OpeningGuard {
 public:
  OpeningGuard(std::string id, std::promise<OpenResult> promise) : id_(std::move(id)), promise_(std::move(promise)) {}
  OpeningGuard(const OpeningGuard&) = delete;
  OpeningGuard& operator=(const OpeningGuard&) = delete;
  ~OpeningGuard() {
    if (!settled_) promise_.set_value(fail("the open of workspace {} ended without an outcome", id_));
    if (auto l = opening_workspaces().lock()) (*l)->erase(id_);
  }
  OpenResult settle(OpenResult r) {
    // Leave first: a waiter woken by the outcome must not find the id still in flight.
    if (auto l = opening_workspaces().lock()) (*l)->erase(id_);
    settled_ = true;
    promise_.set_value(r);
    return r;
  }

 private:
  std::string id_;
  std::promise<OpenResult> promise_;
  bool settled_ = false;
};

// The builder's one reply. A task dropped unrun (a refused post, a loop that ended)
// answers with an error instead of leaving the opener waiting.
struct BuildReply {
  explicit BuildReply(std::promise<Result<void>> p) : promise(std::move(p)) {}
  BuildReply(const BuildReply&) = delete;
  BuildReply& operator=(const BuildReply&) = delete;
  ~BuildReply() {
    if (!sent) promise.set_value(fail("the window builder ended without an answer"));
  }
  void send(Result<void> r) {
    if (sent) return;
    sent = true;
    promise.set_value(std::move(r));
  }
  std::promise<Result<void>> promise;
  bool sent = false;
};

enum class Existing { None, Focused, Closing, Collision };

// Main thread: the window under the label, if any, brought forward.
Existing focus_existing(commands::AppHandle& app, const std::string& workspace_id, const std::string& label,
                        std::string* other) {
  auto w = app.shell().find_window(label);
  if (!w) return Existing::None;
  if (auto* reg = app.states().try_get<WindowRegistry>()) {
    if (auto l = reg->ids.lock()) {
      auto it = (*l)->find(workspace_id);
      if (it == (*l)->end()) {
        // The label is another workspace's: "a-b" and "a_b" share "ws_a_b".
        for (const auto& [id, closing] : **l) {
          if (workspace_window_label(id) == label) {
            *other = id;
            return Existing::Collision;
          }
        }
      } else if (it->second) {
        return Existing::Closing;
      }
    }
  }
  bring_window_forward(*w);
  return Existing::Focused;
}

bool profile_is_armed(commands::AppHandle& app, const std::string& workspace_id) {
  auto l = armed_profiles(app.states()).entries.lock();
  return l && std::any_of((*l)->begin(), (*l)->end(), [&](const ArmedProfile& e) { return e.workspace_id == workspace_id; });
}

std::optional<std::shared_future<OpenResult>> open_in_flight(const std::string& workspace_id) {
  auto l = opening_workspaces().lock();
  if (!l) return std::nullopt;
  auto it = (*l)->find(workspace_id);
  if (it == (*l)->end()) return std::nullopt;
  return it->second;
}

OpenResult open_locked_out(const std::string& workspace_id, std::shared_future<OpenResult> pending) {
  logf("open_workspace: {} is already being opened - waiting for it", workspace_id);
  return pending.get();
}

OpenResult open_new_window(commands::AppHandle& app, store::DbState& state, const store::Workspace& row,
                           const std::string& label) {
  auto family = ZV_TRY(apply_window_families(app, state, row.id, row.parent_id));
  auto prepared = ZV_TRY(prepare_workspace_profile(app, state, row.id, row.homepage_url));
  WorkspaceWindowRequest request{label,           row.name,         row.id,
                                 prepared.paths,  prepared.active_tab, row.homepage_url,
                                 std::move(family), prepared.geometry};
  std::promise<Result<void>> promise;
  auto reply = promise.get_future();
  auto holder = std::make_shared<BuildReply>(std::move(promise));
  const bool posted = app.shell().post([&app, request = std::move(request), holder]() mutable {
    holder->send(build_workspace_window(app, request));
  });
  holder.reset();
  if (!posted) return fail("the main loop is not running");
  ZV_CHECK(reply.get());
  return OpenOutcome::Opened;
}

}  // namespace

OpenResult open_workspace_core(commands::AppHandle& app, const std::string& workspace_id, store::DbState& state) {
  note_recent_action(app, "open workspace " + workspace_id);
  {
    auto db = ZV_TRY(state.lock("open workspace: archived check"));
    auto archived = db->query_value<std::string>("SELECT archived_at FROM workspaces WHERE id = ?1", workspace_id);
    if (archived && *archived) {
      logf("open workspace {}: archived - ignored", workspace_id);
      return OpenOutcome::Archived;
    }
  }
  store::Workspace row;
  {
    auto db = ZV_TRY(state.lock("open workspace: last opened"));
    ZV_CHECK(db->execute("UPDATE workspaces SET last_opened = datetime('now') WHERE id = ?1", workspace_id));
    row = ZV_TRY(store::read_workspace_row(*db, workspace_id));
  }
  const std::string label = workspace_window_label(workspace_id);
  // A window being built already exists: an open arriving meanwhile shares the build's
  // outcome instead of focusing a window that may yet be undone.
  if (auto pending = open_in_flight(workspace_id)) return open_locked_out(workspace_id, std::move(*pending));
  // Windows belong to the main thread: the lookup and the focus are one task there.
  const auto give_up = std::chrono::steady_clock::now() + kClosingWait;
  for (;;) {
    std::string other;
    auto existing = ZV_TRY(on_main<Existing>(app, [&] { return focus_existing(app, workspace_id, label, &other); }));
    if (existing == Existing::Focused) {
      logf("open_workspace: focused existing {}", label);
      return OpenOutcome::Focused;
    }
    if (existing == Existing::Collision) {
      return fail("workspace {} cannot open: its window label {} belongs to the open workspace {}", workspace_id,
                  label, other);
    }
    if (existing == Existing::None) break;
    // Closing: building now would race the window's end; focusing it would show a window
    // about to vanish.
    if (std::chrono::steady_clock::now() > give_up) {
      return fail("the window of workspace {} is still closing; try again", workspace_id);
    }
    std::this_thread::sleep_for(kClosingPoll);
  }

  std::promise<OpenResult> promise;
  std::optional<std::shared_future<OpenResult>> pending;
  {
    auto l = opening_workspaces().lock();
    if (l) {
      if (auto it = (*l)->find(workspace_id); it != (*l)->end()) {
        pending = it->second;
      } else {
        (**l)[workspace_id] = promise.get_future().share();
      }
    }
  }
  // Never waited on while holding the set's lock.
  if (pending) return open_locked_out(workspace_id, std::move(*pending));
  OpeningGuard guard(workspace_id, std::move(promise));
  // An open that finished between the lookup above and the guard has built the window.
  std::string other;
  auto again = on_main<Existing>(app, [&] { return focus_existing(app, workspace_id, label, &other); });
  if (again && *again == Existing::Focused) {
    logf("open_workspace: focused existing {}", label);
    return guard.settle(OpenOutcome::Focused);
  }
  return guard.settle(open_new_window(app, state, row, label));
}

Result<void> open_workspace(commands::AppHandle& app, store::DbState& state, const std::string& workspace_id) {
  ZV_TRY(open_workspace_core(app, workspace_id, state));
  return {};
}

bool open_workspace_blocking(commands::AppHandle& app, const std::string& workspace_id) {
  if (app.shell().is_main_thread()) {
    logf("open_workspace_blocking: {} refused on the main thread (the build runs there)", workspace_id);
    return false;
  }
  auto& state = app.states().get<store::DbState>();
  auto r = open_workspace_core(app, workspace_id, state);
  return r && *r != OpenOutcome::Archived;
}

Result<std::vector<std::string>> apply_window_families(commands::AppHandle& app, store::DbState& state,
                                                       const std::string& workspace_id,
                                                       const std::optional<std::string>& parent_id) {
  const std::string root = parent_id.value_or(workspace_id);
  std::vector<std::string> close_list;
  std::vector<std::string> family;
  {
    auto db = ZV_TRY(state.lock("open workspace: window families"));
    const bool single = store::workspace_open_mode(*db) == "single";
    const bool same_window = store::sub_open_mode(*db) == "same_window";
    if (single || same_window) {
      std::vector<std::string> open;
      if (auto ids = open_workspace_ids(app)) open = std::move(*ids);
      for (const auto& id : open) {
        if (id == workspace_id) continue;
        auto r = db->query_value<std::string>("SELECT COALESCE(parent_id, id) FROM workspaces WHERE id = ?1", id);
        const std::string other_root = r && *r ? **r : id;
        if (other_root != root && single) close_list.push_back(id);
        if (other_root == root && same_window) family.push_back(id);
      }
    }
  }
  if (!close_list.empty()) {
    (void)post_to_main(app, [&app, close_list] {
      for (const auto& id : close_list)
        if (auto w = app.shell().find_window(workspace_window_label(id))) w->close();
    });
  }
  std::stable_partition(family.begin(), family.end(), [&](const std::string& id) { return id == root; });
  if (!family.empty()) save_window_geometry_by_label(app, workspace_id, workspace_window_label(family.front()));
  return family;
}

Result<std::shared_ptr<platform::View>> build_plain_tab_view(commands::AppHandle& app, const std::string& window_label,
                                                             const std::string& workspace_id,
                                                             const std::string& view_label, const std::string& url,
                                                             platform::Rect bounds) {
  auto paths = ZV_TRY(workspace_profile_dir(app, workspace_id));
  (void)profile_health_check(app, workspace_id);
  platform::ViewOptions v;
  v.label = view_label;
  v.bridge = false;
  v.data_dir = paths.engine_data_dir.string();
  v.cache_dir = paths.engine_cache_dir.string();
  v.bounds = bounds;
  auto view = ZV_TRY(app.shell().create_view(window_label, v));
  (void)view->load_url(url);
  return view;
}

Result<void> build_workspace_window(commands::AppHandle& app, const WorkspaceWindowRequest& r) {
  auto& shell = app.shell();
  const bool dark = dark_theme(app);
  logf("workspace window: theme dark={}", dark);
  const WindowPlan plan = plan_workspace_window(r.geometry, shell.monitors());

  std::shared_ptr<platform::Window> window;
  bool registered = false;
  bool grouped = false;
  bool armed = false;
  auto undo = [&](std::string text) -> Result<void> {
    logf("open_workspace failed: {}", text);
    // Nothing half-built stays: a retry builds anew.
    if (registered) {
      if (auto* reg = app.states().try_get<WindowRegistry>())
        if (auto l = reg->ids.lock()) (*l)->erase(r.workspace_id);
      emit_open_workspaces(app);
    }
    const auto* seams = app.states().try_get<WorkspaceSeams>();
    if (grouped && seams && seams->forget_workspace_tab_views) seams->forget_workspace_tab_views(app, r.workspace_id);
    forget_fallback_tab_view(r.workspace_id);
    if (armed) release_workspace_sentinels(app, r.workspace_id);
    if (window) window->destroy();
    return fail(std::move(text));
  };

  platform::WindowOptions o;
  o.label = r.label;
  o.title = r.title;
  o.size = plan.size;
  o.min_size = kMinWindowSize;
  o.maximized = plan.maximized;
  o.decorations = false;
  o.dark_background = dark;
  o.position = plan.position;
  o.center = plan.center;
  auto created = shell.create_window(o);
  if (!created) return undo("create window: " + created.error().message);
  window = *created;
  note_recent_action(app, "open ws " + r.workspace_id + ": window built");
  logf("native ground: class brush set dark={}", dark);
  if (plan.move_then_maximize && plan.position) {
    (void)window->set_position(*plan.position);
    (void)window->maximize();
  }
  if (auto* reg = app.states().try_get<WindowRegistry>()) {
    if (auto l = reg->ids.lock()) {
      (**l)[r.workspace_id] = false;
      registered = true;
    }
  }
  emit_open_workspaces(app);

  const double chrome = chrome_height_of(r.label).value_or(kWorkspaceChromeHeight);
  const auto layout = workspace_layout(window_inner_size(*window).value_or(plan.size), chrome, false, false);
  struct Chrome {
    const char* prefix;
    const char* name;
    platform::Rect bounds;
  };
  // The chrome's views are made first (the tab's view then goes below them), and the
  // toolbar's page starts before the tab's view is made: it runs in the program pages'
  // process, which is already there, and the tab's page, once its own process runs (often
  // started while the pointer rested on the card), sends that process a burst of events that
  // would otherwise come before the toolbar's start.
  std::vector<std::shared_ptr<platform::View>> chrome_views;
  for (const Chrome& c : {Chrome{"rail_", "rail", layout.rail}, Chrome{"toolbar_", "toolbar", layout.toolbar}}) {
    const std::string label = label_of(c.prefix, r.workspace_id);
    if (auto made_ahead = adopt_chrome_made_ahead(app, label, r.label, c.bounds)) {
      chrome_views.push_back(std::move(made_ahead));
      continue;
    }
    auto view = shell.create_view(r.label, chrome_view_options(label, c.bounds));
    if (!view) return undo(fmt::format("{} webview: {}", c.name, view.error().message));
    chrome_views.push_back(*view);
  }

  // The toolbar, the first thing the user looks for, starts first. The rail's page starts
  // once the toolbar has laid out (its first height report): both run in the one process of
  // the program's pages, and the rail's start beside the toolbar's held the toolbar back by
  // about 50 ms. A toolbar that never reports holds the rail back no longer than the limit.
  start_toolbar_page(app, r.workspace_id);
  (void)shell.post_after(kRailWaitLimit, [&app, id = r.workspace_id] { start_rail_page(app, id); });
  const ActiveTab tab = r.active_tab.value_or(ActiveTab{"", r.homepage_url});
  const auto* seams = app.states().try_get<WorkspaceSeams>();
  // Whoever builds the tab view arms the profile; a failed build must disarm it again.
  const bool was_armed = profile_is_armed(app, r.workspace_id);
  if (seams && seams->build_tab_view) {
    auto built = seams->build_tab_view(app, *window, r.workspace_id, tab);
    armed = !was_armed && profile_is_armed(app, r.workspace_id);
    if (!built) return undo(built.error().message);
  } else {
    // No tab model: the tab area is one plain view of the active tab's address.
    const std::string view_label = label_of("tabwv_", tab.id.empty() ? r.workspace_id : tab.id);
    auto view = build_plain_tab_view(app, r.label, r.workspace_id, view_label, tab.url,
                                     workspace_content_bounds(*window));
    armed = !was_armed && profile_is_armed(app, r.workspace_id);
    if (!view) return undo("tab webview: " + view.error().message);
    remember_fallback_tab_view(r.workspace_id, view_label);
  }
  if (seams && seams->register_workspace_tab_group && !tab.id.empty()) {
    seams->register_workspace_tab_group(app, r.workspace_id, tab.id);
    grouped = true;
  }
  note_recent_action(app, "open ws " + r.workspace_id + ": active tab built");
  // Made after the chrome, the tab view starts on top: the rail and then the toolbar go back
  // above it.
  for (const auto& v : chrome_views) (void)v->bring_to_front();

  watch_workspace_window(app, *window, r.workspace_id);
  if (seams && seams->restore_torn_windows) seams->restore_torn_windows(app, r.workspace_id);
  for (const auto& id : r.family_windows)
    if (auto w = shell.find_window(workspace_window_label(id))) w->close();
  // One relayout now, so the tab area is placed without waiting for a resize.
  relayout_workspace_window(app, r.workspace_id);
  return {};
}

void retitle_workspace_windows(commands::AppHandle& app) {
  auto* state = app.states().try_get<store::DbState>();
  const auto ids = open_workspace_ids(app);
  if (!state || !ids) return;
  std::vector<std::pair<std::string, std::string>> titles;
  for (const auto& id : *ids)
    if (auto row = store::get_workspace(*state, id)) titles.emplace_back(workspace_window_label(id), row->name);
  if (titles.empty()) return;
  (void)app.shell().post([&app, titles = std::move(titles)] {
    for (const auto& [label, name] : titles)
      if (auto w = app.shell().find_window(label)) (void)w->set_title(name);
  });
}

}  // namespace zv::workspaces
