/*
 * Moves tabs between a workspace's windows and keeps views, database rows and window state in
 * step. A command takes the TabOps lock, reads the tab's row for its real address and window, then
 * runs one step on the main thread and waits for it. The step moves the view first and writes the
 * rows second, so a failed write is undone by moving the view back; active tabs and titles are
 * settled after the write. A torn window's event handler saves its geometry as it changes and
 * clears its rows and runtime state when it is destroyed.
 */
#include "placement/torn.h"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "core/encode.h"
#include "core/log.h"
#include "core/uuid.h"
#include "placement/media.h"
#include "placement/permissions.h"
#include "placement/placement_common.h"
#include "placement/profile_release.h"
#include "store/transaction.h"
#include "tabs/rows.h"
#include "tabs/rules.h"
#include "tabs/tab_ops.h"
#include "tabs/views.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"
#include "workspaces/chrome.h"
#include "workspaces/seams.h"
#include "workspaces/window_chrome.h"
#include "workspaces/window_registry.h"

namespace zv::placement {

using commands::AppHandle;
using platform::Rect;
using placement::with_db;

namespace {

// Limit on the wait for a tear-out or move step; the full-screen toggle leaves run_on_main at its
// default instead.
constexpr auto kMainStepWait = std::chrono::minutes(5);

// The first caller creates the TabOps state. The lock is returned by move, so a command must keep
// it in a local until it returns to hold off other commands that take it.
std::unique_lock<std::mutex> lock_ops(AppHandle& app) {
  auto* ops = app.states().try_get<tabs::TabOps>();
  if (!ops) ops = &app.states().emplace<tabs::TabOps>();
  return std::unique_lock(ops->mutex);
}

Rect to_rect(const tabs::TabArea& a) {
  return Rect{static_cast<int>(std::lround(a.x)), static_cast<int>(std::lround(a.y)),
              static_cast<int>(std::lround(a.width)), static_cast<int>(std::lround(a.height))};
}

// Quotes text for the log. The replace handler turns invalid UTF-8 into the replacement character,
// where the default handler would throw.
std::string json_quoted(std::string_view text) { return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace); }

// A level of 0 or less leaves the stacking alone. The hook gets the level when one is installed;
// the fallback raises the chrome views without it.
void raise_chrome(AppHandle& app, const std::string& window_label, int level) {
  if (level <= 0) return;
  auto* h = app.states().try_get<tabs::TabViewHooks>();
  if (h && h->raise_window_chrome) {
    h->raise_window_chrome(app, window_label, level);
  } else {
    workspaces::raise_chrome_views(app, window_label);
  }
}

// The tab's address and window from its row; the database's text on failure.
struct TabPlace {
  std::string url, workspace_id, window_id;
};
// The database lock ends when this returns, so it is not held while the command waits for the main
// thread, where the step takes it again.
Result<TabPlace> read_place(AppHandle& app, const std::string& tab_id) {
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return fail(kPoisonedText);
  auto l = ZV_TRY(state->lock("tabs: place"));
  auto row = ZV_TRY(tabs::read_tab_row(*l, tab_id));
  // A row without a window belongs to the workspace's own window, whose window id is the workspace
  // id. Callers can therefore compare window_id directly with a target.
  std::string window = row.window_id.value_or("");
  if (window.empty()) window = row.tab.workspace_id;
  return TabPlace{row.tab.url, row.tab.workspace_id, window};
}

// One transaction for the tab's row (and a torn window's row); the database's text when
// it fails or the database is missing or poisoned.
template <typename F>
Result<void> write_rows(AppHandle& app, const char* holder, F&& fn) {
  // The lock covers the whole transaction, and fn works on the Db handed to it. An error returned
  // by fn is the error the caller gets.
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return fail(kPoisonedText);
  auto l = ZV_TRY(state->lock(holder));
  return store::in_transaction(*l, [&]() -> Result<void> { return fn(*l); });
}

// The view goes back to the window it came from, where it is shown again when it was
// that window's active tab.
void move_back(AppHandle& app, const std::string& tab_id, const std::string& source, const std::string& url,
               bool was_active) {
  (void)move_tab_webview(app, tab_id, source, url, tabs::is_torn_id(source) ? 0 : 1);
  // A reparented view ends up visible, so a background tab has to be hidden again or it would
  // cover the tab that is active in the source window.
  if (was_active) {
    tabs::show_tab_view(app, source, tab_id);
  } else {
    tabs::hide_tab_view(app, tab_id);
  }
}

// Handles one torn window's events. The handler is stored in the window it serves, so it holds
// that window weakly; a shared pointer would be a cycle that keeps the window alive. The app
// reference must outlive the handler.
class TornWindowHandler {
 public:
  TornWindowHandler(AppHandle& app, std::weak_ptr<platform::Window> window, std::string workspace_id, std::string label)
      : app_(app), window_(std::move(window)), workspace_id_(std::move(workspace_id)), label_(std::move(label)) {}

  void operator()(const platform::WindowEvent& e) {
    using K = platform::WindowEventKind;
    switch (e.kind) {
      case K::Resized:
        // The toolbar and the tab's view are fitted to the new size before the geometry goes to
        // the database.
        workspaces::relayout_torn_window(app_, label_);
        save();
        break;
      case K::Moved:
        save();
        break;
      case K::Focus:
        // Losing focus changes nothing; gaining it records this workspace for the window and tells
        // the timer seam, if one is set.
        if (!e.focused) break;
        workspaces::note_window_workspace(label_, workspace_id_);
        if (auto* s = app_.states().try_get<workspaces::WorkspaceSeams>(); s && s->timer_follow_workspace_focus)
          s->timer_follow_workspace_focus(app_, workspace_id_);
        break;
      case K::Destroyed:
        destroyed();
        break;
      default:
        break;
    }
  }

 private:
  // Does nothing once the window object is gone.
  void save() {
    if (auto w = window_.lock()) save_torn_window_geometry(app_, label_, *w);
  }

  // Clears what is kept for the window, in an order that matters: tab ids are read before their
  // rows go, and the group and registry entry go before the remaining windows are retitled.
  void destroyed() {
    workspaces::forget_window_chrome(label_);
    tabs::forget_window_fullscreen(app_, label_);
    // A window marked through mark_torn_keep_rows before it closes keeps its tab rows and its
    // torn_windows row. Runtime state is dropped in both cases.
    const bool kept = tabs::take_torn_keep_rows(app_, label_);
    std::vector<std::string> ids;
    (void)with_db(app_, "torn window destroyed", [&](store::Db& db) {
      // The ids are collected now because after the delete below no row would name this window.
      // When the list can't be read, ids stays empty and the per-tab cleanup has nothing to do.
      if (auto rows = tabs::list_window_rows(db, label_))
        for (const auto& t : *rows) ids.push_back(t.id);
      return true;
    });
    for (const auto& id : ids) {
      tabs::forget_tab_runtime(app_, id);
      // Its views went with the window: their captures and prompts end here.
      emit_media_capture_changed(app_, id);
    }
    withdraw_window_permissions(app_, label_);
    // A tab that was moved out earlier is not caught by this delete, since its row already names
    // another window.
    if (!kept) {
      (void)with_db(app_, "torn window destroyed", [&](store::Db& db) {
        (void)tabs::execute_on_both(db, "DELETE FROM {T} WHERE window_id = ?1", label_);
        return db.execute("DELETE FROM torn_windows WHERE label = ?1", label_);
      });
    }
    // With the entry gone, retitling numbers the windows that remain: after the first of two
    // closes, the second becomes "Window 1".
    tabs::remove_tab_group(app_, label_);
    tabs::remove_torn_window(app_, label_);
    tabs::retitle_torn_windows(app_, workspace_id_);
    notify_media_capture(app_);
    // The workspace window went first and took this one along: the profile may go now.
    release_profile_if_unused(app_, workspace_id_);
  }

  AppHandle& app_;
  std::weak_ptr<platform::Window> window_;
  std::string workspace_id_;
  std::string label_;
};

}  // namespace

// Both ends of each range count. On a 1920×1080 monitor at the origin, x may run from -8 to 1840
// and y from -8 to 1040, which leaves at least 80×40 pixels of the monitor right of and below the
// corner. No monitors gives false.
bool point_on_a_monitor(const std::vector<platform::Monitor>& monitors, int x, int y) {
  for (const auto& m : monitors) {
    const auto& g = m.geometry;
    if (g.x - 8 <= x && x <= g.x + g.width - 80 && g.y - 8 <= y && y <= g.y + g.height - 40) return true;
  }
  return false;
}

// Stored geometry is judged in two stages: a bad size discards everything, while a bad position
// discards just the position and lets the window be centred at its stored size.
TornPlacement torn_window_placement(const std::optional<Rect>& stored, const std::vector<platform::Monitor>& monitors) {
  // Both sides must lie in 1 to kTornMaxSide. A missing rectangle, a width of -5 or a height of
  // 99999 gives the default size and position.
  const bool sane = stored && stored->width > 0 && stored->height > 0 && stored->width <= kTornMaxSide &&
                    stored->height <= kTornMaxSide;
  if (!sane) return {{kTornDefaultWidth, kTornDefaultHeight}, platform::Point{kTornDefaultX, kTornDefaultY}};
  // Small stored sizes are raised, so 200×100 becomes 300×240. The position starts out empty and
  // is filled in below if a monitor holds it.
  TornPlacement p{{std::max(stored->width, 300), std::max(stored->height, 240)}, std::nullopt};
  if (point_on_a_monitor(monitors, stored->x, stored->y)) p.position = platform::Point{stored->x, stored->y};
  return p;
}

// The group and registry entry made here must exist before a view can move in. The tab's own view
// is not touched: tear_out moves it afterwards.
std::shared_ptr<platform::Window> build_torn_window(AppHandle& app, const tabs::OpenTornWindowArgs& args) {
  auto& shell = app.shell();
  const auto placement = torn_window_placement(args.geometry, shell.monitors());
  platform::WindowOptions o;
  o.label = args.label;
  o.title = "Zorvane";
  o.size = placement.size;
  o.min_size = {kTornMinWidth, kTornMinHeight};
  o.dark_background = workspaces::dark_theme(app);
  o.position = placement.position;
  // A placement without a position means centred, so exactly one of the two options is in effect.
  o.center = !placement.position;
  auto window = shell.create_window(o);
  if (!window) {
    logf("torn window build {}: {}", args.label, window.error().message);
    return nullptr;
  }
  // The height recorded for this window label wins over the default for torn windows.
  const double chrome = workspaces::chrome_height_of(args.label).value_or(workspaces::kTornChromeHeight);
  const auto inner = (*window)->geometry();
  platform::ViewOptions v;
  v.label = "torntoolbar_" + args.label;
  v.bridge = true;
  v.transparent = true;  // the tab page shows through where the toolbar draws nothing
  v.bounds = {0, 0, inner ? inner->width : kTornDefaultWidth, static_cast<int>(std::lround(chrome))};
  // The values are form-encoded so that the tab's own "&" and "=" can't split the query:
  // "?q=1&r=2" travels as "%3Fq%3D1%26r%3D2" inside the url parameter.
  if (auto toolbar = shell.create_view(args.label, v)) {
    (void)(*toolbar)->load_url(std::string(platform::kAppOrigin) + "/index.html?view=torn&ws=" +
                               form_encode(args.workspace_id) + "&win=" + form_encode(args.label) +
                               "&url=" + form_encode(args.url));
  }
  // move_tab_webview looks the target up by this group and gives up without it. The torn tab is
  // entered as active before its view arrives.
  tabs::put_tab_group(app, args.label, tabs::TabGroup{args.workspace_id, args.label, true, args.tab_id});
  tabs::put_torn_window(app, args.label, tabs::TornEntry{args.workspace_id, args.seq});
  (*window)->add_event_handler(TornWindowHandler(app, *window, args.workspace_id, args.label));
  return *window;
}

// This is an UPDATE, so it stores nothing while the window has no row. Events that arrive during a
// tear-out are lost for that reason, and tear_out saves once more after its insert.
void save_torn_window_geometry(AppHandle& app, const std::string& label, platform::Window& window) {
  auto g = window.geometry();
  if (!g) return;
  (void)with_db(app, "save_torn_window_geometry", [&](store::Db& db) {
    return db.execute("UPDATE torn_windows SET win_x = ?2, win_y = ?3, win_w = ?4, win_h = ?5 WHERE label = ?1", label,
                      static_cast<std::int64_t>(g->x), static_cast<std::int64_t>(g->y),
                      static_cast<std::int64_t>(g->width), static_cast<std::int64_t>(g->height));
  });
}

// Moves one view and logs how long it took. On refusal the bounds are left alone and the view is
// made visible again. A torn target has its toolbar raised even at raise_level 0, which is lifted
// to 1 for the call.
Result<void> reparent_tab_webview(AppHandle& app, const std::string& view_label, platform::Window& window,
                                  const Rect& bounds, int raise_level) {
  auto& shell = app.shell();
  auto view = shell.find_view(view_label);
  if (!view) return fail("webview not found");
  const auto start = std::chrono::steady_clock::now();
  // Hidden while it moves, so it never paints at a stale place.
  (void)view->set_visible(false);
  Result<void> out;
  if (!shell.reparent_view(view_label, window.label())) {
    out = fail("reparent: the window system refused the move");
  } else {
    (void)view->set_bounds(bounds);
  }
  (void)view->set_visible(true);
  // A torn window's toolbar goes back on top too: it covers the page while it is expanded.
  if (out && (raise_level > 0 || tabs::is_torn_id(window.label()))) raise_chrome(app, window.label(), std::max(raise_level, 1));
  // The bounds are read back so that the log shows where the view landed beside what was asked
  // for.
  const Rect b = view->bounds();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  logf("reparent {} -> {} native took {}ms result={} asked=({},{} {}x{}) landed=({},{} {}x{})", view_label, window.label(), ms,
       out ? std::string("ok") : "err " + json_quoted(out.error().message), bounds.x, bounds.y, bounds.width, bounds.height,
       b.x, b.y, b.width, b.height);
  return out;
}

// Both lookups go by the target's group, which also tells whether the torn or the workspace layout
// gives the tab area. Rows are left to the caller, which writes them only after true.
bool move_tab_webview(AppHandle& app, const std::string& tab_id, const std::string& target, const std::string& url,
                      int raise_level) {
  auto group = tabs::get_tab_group(app, target);
  if (!group) {
    logf("move_tab_webview: no target group {}", target);
    return false;
  }
  auto window = app.shell().find_window(group->window_label);
  if (!window) {
    logf("move_tab_webview: no target window {}", group->window_label);
    return false;
  }
  const auto label = tabs::tab_webview_label(tab_id);
  // All three must hold: the tab has a view label, it is marked live, and the shell still finds
  // that view. Otherwise the tab is treated as having no page to keep and a view is built.
  const bool live = label && tabs::is_tab_marked_live(app, tab_id) && app.shell().find_view(*label);
  logf("move_tab_webview tab={} -> {} live={} chrome={}", tab_id, target, live, raise_level);
  if (live) {
    auto moved = reparent_tab_webview(app, *label, *window, to_rect(tabs::tab_bounds(app, *window, group->is_torn)), raise_level);
    if (!moved) {
      logf("move reparent FAILED tab={}: {}", tab_id, moved.error().message);
      return false;
    }
    tabs::register_tab_key(app, tab_id);
    return true;
  }
  if (auto built = tabs::ensure_tab_webview(app, target, tab_id, url); built) {
    logf("move build-fresh tab={} on {} ok", tab_id, group->window_label);
  } else {
    // Nothing live was lost: the row still moves.
    logf("move build-fresh tab={} FAILED: {}", tab_id, built.error().message);
  }
  return true;
}

// Runs from a timer, so the window, its active tab or the view may be gone by now; each of these
// cases ends quietly. The active tab is looked up at this moment, not when the refit was
// scheduled.
void refit_tab_view(AppHandle& app, const std::string& window_id, bool nudge) {
  auto group = tabs::get_tab_group(app, window_id);
  if (!group || !group->active_tab_id) return;
  auto window = app.shell().find_window(group->window_label);
  if (!window) return;
  auto label = tabs::tab_webview_label(*group->active_tab_id);
  auto view = label ? app.shell().find_view(*label) : nullptr;
  if (!view) return;
  Rect r = to_rect(tabs::tab_bounds(app, *window, group->is_torn));
  // A height of 484 becomes 482 here and 484 again in the second pass, so that pass is a real
  // change of size. The floor keeps a tiny view at 1.
  if (nudge) r.height = std::max(r.height - 2, 1);
  (void)view->set_bounds(r);
  if (!nudge) webviews::revive_if_hidden(app, *label);
}

// Without a runtime there is no clock and no refit. The window id is copied into the callbacks
// because they run after the caller has returned; app is held by reference and must outlive them.
void schedule_tab_view_refit(AppHandle& app, const std::string& window_id) {
  auto* rt = tabs::find_runtime(app);
  if (!rt) return;
  const std::int64_t now = rt->clock().steady_ms();
  // The timer callback only posts: view work belongs to the main thread.
  rt->delayed.schedule(now + kRefitFirstDelayMs,
                       [&app, window_id] { (void)app.shell().post([&app, window_id] { refit_tab_view(app, window_id, true); }); });
  // Both times are counted from the same start, so this pass is due at 220 + 70 = 290 ms and does
  // not wait for the first to finish.
  rt->delayed.schedule(now + kRefitFirstDelayMs + kRefitSecondDelayMs, [&app, window_id] {
    (void)app.shell().post([&app, window_id] { refit_tab_view(app, window_id, false); });
  });
}

namespace {

// The main-thread step of tear_out_tab. If the window can't be built or the view won't move, no
// row has changed and the result is still a success, so the caller gets null; a failed write
// returns its error.
Result<void> tear_out(AppHandle& app, const std::string& workspace_id, const std::string& source,
                      const std::string& tab_id, const std::string& url) {
  const auto source_group = tabs::get_tab_group(app, source);
  // Read before anything moves, because the rollback and the choice of the source's next tab both
  // depend on it.
  const bool src_active = source_group && source_group->active_tab_id == tab_id;
  // The prefix marks the id as a torn window's. With a 36-character UUID the label has 41
  // characters.
  const std::string label = "torn_" + uuid_v4();
  auto seq = with_db(app, "tear_out: seq", [&](store::Db& db) { return tabs::next_torn_seq(db, workspace_id); });
  if (!seq) return fail(kPoisonedText);
  logf("tear_out START tab={} src={} src_active={} -> {}", tab_id, source, src_active, label);
  // No stored geometry is passed, so a fresh torn window opens at the default size and position.
  auto window = build_torn_window(app, tabs::OpenTornWindowArgs{workspace_id, label, tab_id, url, std::nullopt, *seq});
  if (!window) return {};
  if (!move_tab_webview(app, tab_id, label, url, 0)) {
    (void)window->destroy();
    return {};
  }
  auto written = write_rows(app, "tear_out: rows", [&](store::Db& db) -> Result<void> {
    // Position 0 and active, since the tab is alone in its new window. The insert below shares the
    // transaction, so a tab never names a torn window whose row failed to be written.
    ZV_CHECK(tabs::execute_on_both(db, "UPDATE {T} SET window_id = ?1, is_active = 1, position = 0 WHERE id = ?2", label, tab_id));
    return db.execute("INSERT OR REPLACE INTO torn_windows (label, workspace_id, seq) VALUES (?1, ?2, ?3)", label,
                      workspace_id, *seq);
  });
  if (!written) {
    logf("tear_out ROLLBACK tab={}: {}", tab_id, written.error().message);
    // The view must leave before the window is destroyed, because a window takes its views with
    // it.
    move_back(app, tab_id, source, url, src_active);
    (void)window->destroy();
    return written;
  }
  tabs::show_tab_view(app, label, tab_id);
  // The torn_windows row exists from here on, so this is the first save that stores the opening
  // geometry.
  save_torn_window_geometry(app, label, *window);
  tabs::retitle_torn_windows(app, workspace_id);
  // If the torn tab was the one shown, the source's active tab is cleared before another is
  // picked. A workspace window left without tabs gets a new first tab this way.
  if (src_active) {
    tabs::set_group_active_tab(app, source, std::nullopt);
    tabs::activate_last_tab(app, source);
  } else {
    (void)tabs::tabs_for_app(app, source);
  }
  (void)window->set_focus();
  schedule_tab_view_refit(app, label);
  logf("tear_out DONE tab={} -> {}", tab_id, label);
  return {};
}

// The main-thread step of move_tab. It differs from a tear-out in that the target already has
// tabs: the moved tab is appended after them and becomes active in place of the current one. The
// source is then refilled, refreshed or closed.
Result<void> move_tab_step(AppHandle& app, const std::string& from, const std::string& tab_id, const std::string& to,
                           const std::string& url) {
  const auto source_group = tabs::get_tab_group(app, from);
  const bool src_active = source_group && source_group->active_tab_id == tab_id;
  logf("move_tab START tab={} {} -> {} src_active={}", tab_id, from, to, src_active);
  const bool to_torn = tabs::is_torn_id(to);
  if (!move_tab_webview(app, tab_id, to, url, to_torn ? 0 : 1)) {
    logf("move_tab ABORT tab={} (move_tab_webview failed)", tab_id);
    return {};
  }
  auto written = write_rows(app, "move_tab: rows", [&](store::Db& db) -> Result<void> {
    // The moved tab goes last: with positions 0, 1 and 5 in the target it gets 6.
    const auto position = ZV_TRY(tabs::next_tab_position(db, to));
    // The flag is cleared for the whole target first, so that the moved tab is the one active row
    // there afterwards.
    ZV_CHECK(tabs::execute_on_both(db, "UPDATE {T} SET is_active = 0 WHERE window_id = ?1", to));
    return tabs::execute_on_both(db, "UPDATE {T} SET window_id = ?1, is_active = 1, position = ?2 WHERE id = ?3", to, position,
                           tab_id);
  });
  if (!written) {
    logf("move_tab ROLLBACK tab={}: {}", tab_id, written.error().message);
    move_back(app, tab_id, from, url, src_active);
    return written;
  }
  // The target's previous active tab steps aside for the moved one.
  if (auto g = tabs::get_tab_group(app, to); g && g->active_tab_id && *g->active_tab_id != tab_id) tabs::hide_tab_view(app, *g->active_tab_id);
  // Shown before the group records it as active; the check above needed the group's old active tab
  // to know which view to hide.
  tabs::show_tab_view(app, to, tab_id);
  tabs::set_group_active_tab(app, to, tab_id);

  // Read after the write, so the moved tab is no longer counted in its old window.
  auto left = with_db(app, "move_tab: source", [&](store::Db& db) { return tabs::list_window_rows(db, from); });
  // The lock or the query can fail separately. An unreadable list is not taken as empty for a torn
  // window, which would close it.
  const bool unreadable = !left || !*left;
  const bool source_empty = !unreadable && (*left)->empty();
  if (source_empty && tabs::is_torn_id(from)) {
    // Closing leads to the handler's cleanup, which removes the window's row. The moved tab
    // survives it because its row already names the target.
    if (auto w = app.shell().find_window(from)) (void)w->close();
  } else if (((source_empty || unreadable) && !tabs::is_torn_id(from)) || src_active) {
    // Reached by a workspace window that is empty or can't be read, and by any source that lost
    // its active tab.
    tabs::set_group_active_tab(app, from, std::nullopt);
    tabs::activate_last_tab(app, from);
  } else {
    (void)tabs::tabs_for_app(app, from);
  }
  (void)tabs::tabs_for_app(app, to);
  app.emit(fmt::format("url-changed-{}", to), url);
  schedule_tab_view_refit(app, to);
  if (to_torn) {
    // Only a torn target is brought to the front; docking into the workspace window leaves the
    // focus as it is.
    if (auto g = tabs::get_tab_group(app, to)) tabs::focus_window_by_label(app, g->window_label);
  }
  logf("move_tab DONE tab={} -> {}", tab_id, to);
  return {};
}

// Two failures can come back: run_on_main's own, such as a wait that ran out, and the step's.
// Success is JSON null.
Result<Json> on_main_step(AppHandle& app, std::function<Result<void>()> step) {
  Result<void> out;
  ZV_CHECK(app.shell().run_on_main([&] { out = step(); }, kMainStepWait));
  if (!out) return std::unexpected(out.error());
  return Json(nullptr);
}

}  // namespace

Result<Json> tear_out_tab(AppHandle& app, const std::string& workspace_id, const std::optional<std::string>& window_id,
                          const std::string& tab_id) {
  // Held until the step has finished, so another command that takes TabOps can't move the tab
  // between reading its row and acting on it.
  auto ops = lock_ops(app);
  const auto place = ZV_TRY(read_place(app, tab_id));
  // Built-in pages stay where they are, and the answer is null rather than an error.
  if (tabs::is_builtin_address(place.url)) return Json(nullptr);
  // The tab leaves the window its row names, whatever window the caller named.
  if (window_id && *window_id != place.window_id)
    logf("tear_out: windowId {} is stale, the tab is in {}", *window_id, place.window_id);
  (void)workspace_id;
  return on_main_step(app, [&] { return tear_out(app, place.workspace_id, place.window_id, tab_id, place.url); });
}

Result<Json> move_tab(AppHandle& app, const std::string& workspace_id, const std::string& tab_id,
                      const std::optional<std::string>& from_window, const std::optional<std::string>& to_window) {
  auto ops = lock_ops(app);
  // A missing window on either side means the workspace's own window. Equal sides end here without
  // reading the database.
  const std::string to = to_window.value_or(workspace_id);
  if (from_window.value_or(workspace_id) == to) return Json(nullptr);
  const auto place = ZV_TRY(read_place(app, tab_id));
  if (from_window.value_or(workspace_id) != place.window_id)
    logf("move_tab: fromWindow {} is stale, the tab is in {}", from_window.value_or(workspace_id), place.window_id);
  // Asked again with the window from the row, since the caller's fromWindow may be stale: the tab
  // can already be in the target.
  if (place.window_id == to) return Json(nullptr);
  if (tabs::is_builtin_address(place.url)) return Json(nullptr);
  // Only the tab's own workspace window and its torn windows take it.
  bool known = to == place.workspace_id;
  // A torn id counts only if it is registered for the tab's own workspace; a window of another
  // workspace is refused even if it is open.
  if (!known && tabs::is_torn_id(to)) {
    for (const auto& label : tabs::torn_labels_of_workspace(app, place.workspace_id)) known = known || label == to;
  }
  if (!known) return fail("target window not found");
  return on_main_step(app, [&] { return move_tab_step(app, place.window_id, tab_id, to, place.url); });
}

// The state is read and flipped in one main-thread call. An unknown group changes nothing and
// still answers null.
Result<Json> tab_group_fullscreen_toggle(AppHandle& app, const std::string& group) {
  ZV_CHECK(app.shell().run_on_main([&] {
    auto g = tabs::get_tab_group(app, group);
    if (!g) return;
    tabs::set_group_fullscreen(app, group, !tabs::is_window_fullscreen(app, g->window_label));
  }));
  return Json(nullptr);
}

// Works from the tab's current row, so a shortcut follows the tab into whichever window holds it.
// Each early return handles the shortcut here; what falls through is sent on as an event.
void forward_shortcut(AppHandle& app, const std::string& tab_id, const std::string& action) {
  auto& seams = webviews::tab_model_seams(app.states());
  auto row = seams.tab_row ? seams.tab_row(tab_id) : std::nullopt;
  if (!row || row->window_id.empty()) return;
  const std::string& window_id = row->window_id;
  logf("shortcut {} group={}", action, window_id);
  const bool torn = tabs::is_torn_id(window_id);
  // The two kinds of window name their toolbar views differently.
  const std::string toolbar = torn ? "torntoolbar_" + window_id : workspaces::label_of("toolbar_", window_id);
  auto take_keys = [&] {
    if (auto view = app.shell().find_view(toolbar)) (void)view->focus();
  };
  if (action == "find") {
    take_keys();
    app.emit(fmt::format("find-open-{}", window_id), nullptr);
    return;
  }
  if (action == "print" || action == "print-system") {
    webviews::print_tab(app, tab_id, action == "print-system");
    return;
  }
  if (action == "fullscreen") {
    if (auto group = tabs::get_tab_group(app, window_id))
      tabs::set_group_fullscreen(app, window_id, !tabs::is_window_fullscreen(app, group->window_label));
    return;
  }
  // The keyboard moves before the event is sent, so the toolbar already has it when it opens the
  // field to type in.
  if (action == "focus-address" || action == "new-tab") take_keys();
  app.emit(fmt::format("shortcut-{}", window_id), action);
  // A torn toolbar is also called by script, besides the event. The guard makes the call a no-op
  // until the page has defined the function, and dumping the action as JSON quotes it as a string
  // literal.
  if (torn) {
    if (auto view = app.shell().find_view(toolbar))
      view->evaluate_script("window.__zorvaneShortcut&&window.__zorvaneShortcut(" + Json(action).dump() + ")");
  }
}

}  // namespace zv::placement
