/*
 * Follows a workspace window from creation to its end and keeps its stored place up to date.
 * watch_workspace_window attaches one watch per call, and the window's events drive it: size and
 * scale changes lay the window out again, moves and resizes save its place at limited intervals,
 * and a close request saves it once more. Destruction then clears what was kept for the window and
 * closes its dependents. Reading a place and storing it are separate steps, so the read can run on
 * the main thread and the database write elsewhere.
 */
#include "workspaces/window_events.h"

#include "commands/app_handle.h"
#include "core/guarded.h"
#include "core/log.h"
#include "store/db_state.h"
#include "workspaces/chrome.h"
#include "workspaces/profile_markers.h"
#include "workspaces/seams.h"
#include "workspaces/window_chrome.h"
#include "workspaces/window_registry.h"

namespace zv::workspaces {

using platform::WindowEvent;
using platform::WindowEventKind;

// Gives nothing for a window that is already gone. Position and size are set together or not at
// all, while the maximized flag is set either way.
std::optional<WindowPlacement> read_window_placement(platform::Window& window) {
  if (!window.alive()) return std::nullopt;
  WindowPlacement p;
  p.maximized = window.is_maximized();
  if (auto g = window.geometry()) {
    p.position = platform::Point{g->x, g->y};
    p.size = platform::Size{g->width, g->height};
  }
  return p;
}

void store_window_placement(commands::AppHandle& app, const std::string& workspace_id, const WindowPlacement& p) {
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return;
  auto db = state->lock("save workspace window geometry");
  if (!db) return;
  Result<void> r;
  // A maximized window keeps the stored width and height, so its normal size is not lost. With
  // 1200x800 stored, maximizing updates the position and the flag but leaves 1200x800 in the row.
  if (p.maximized) {
    r = p.position ? (*db)->execute("UPDATE workspaces SET win_x = ?2, win_y = ?3, win_maximized = 1 WHERE id = ?1",
                                    workspace_id, p.position->x, p.position->y)
                   : (*db)->execute("UPDATE workspaces SET win_maximized = 1 WHERE id = ?1", workspace_id);
  } else if (p.position && p.size) {
    r = (*db)->execute(
        "UPDATE workspaces SET win_x = ?2, win_y = ?3, win_w = ?4, win_h = ?5, win_maximized = 0 WHERE id = ?1",
        workspace_id, p.position->x, p.position->y, p.size->width, p.size->height);
  }
  (void)r;  // a failed save keeps the last stored place
}

void save_workspace_window_geometry(commands::AppHandle& app, const std::string& workspace_id,
                                    platform::Window& window) {
  if (auto p = read_window_placement(window)) store_window_placement(app, workspace_id, *p);
}

void save_window_geometry_by_label(commands::AppHandle& app, const std::string& workspace_id,
                                   const std::string& window_label) {
  // Read on the main thread; the database is written here, never while the main thread waits.
  auto placement = on_main<std::optional<WindowPlacement>>(app, [&]() -> std::optional<WindowPlacement> {
    auto w = app.shell().find_window(window_label);
    return w ? read_window_placement(*w) : std::nullopt;
  });
  // Two checks are needed: the first for the main-thread call itself, the second for a window that
  // was missing or no longer alive.
  if (placement && *placement) store_window_placement(app, workspace_id, **placement);
}

// Touches the shell directly, so it must be called on the main thread. Panels that are not open
// are skipped.
void close_workspace_panels(commands::AppHandle& app, const std::string& workspace_id) {
  for (const char* prefix : {"hist_", "dl_", "catmgr_", "extmgr_", "extpop_"}) {
    if (auto w = app.shell().find_window(label_of(prefix, workspace_id))) w->close();
  }
}

namespace {

// One time mark shared by all workspace windows, so resizing two at once still gives one log line
// per interval. Empty until the first line is written.
Guarded<std::optional<std::int64_t>>& refit_log_last() {
  static Guarded<std::optional<std::int64_t>> last;
  return last;
}

class WorkspaceWindowWatch : public std::enable_shared_from_this<WorkspaceWindowWatch> {
 public:
  WorkspaceWindowWatch(commands::AppHandle& app, std::shared_ptr<platform::Window> window, std::string workspace_id)
      : app_(app),
        window_(window),
        workspace_id_(std::move(workspace_id)),
        label_(workspace_window_label(workspace_id_)),
        last_geometry_save_(windows_clock(app).steady_ms()) {}

  // Handles one event at a time on behalf of a single window; everything it needs beyond the event
  // was fixed at construction.
  void on_event(const WindowEvent& e) {
    switch (e.kind) {
      case WindowEventKind::Resized: return resized(e.size);
      case WindowEventKind::Moved: return moved();
      case WindowEventKind::ScaleChanged: return relayout_workspace_window(app_, workspace_id_);
      case WindowEventKind::CloseRequested: return close_requested();
      case WindowEventKind::Destroyed: return destroyed();
      case WindowEventKind::Focus: return focus(e.focused);
    }
  }

 private:
  const WorkspaceSeams* seams() const { return app_.states().try_get<WorkspaceSeams>(); }

  void resized(platform::Size size) {
    // The layout runs on every resize, while the log line and the save below are limited in time.
    relayout_workspace_window(app_, workspace_id_);
    if (auto l = refit_log_last().lock()) {
      const std::int64_t now = windows_clock(app_).steady_ms();
      if (!**l || now - ***l >= kRefitLogIntervalMs) {
        const bool expanded = is_toolbar_expanded(label_);
        const double chrome = chrome_height_of(label_).value_or(kWorkspaceChromeHeight);
        // An expanded toolbar covers the full window height. In a window 900 high with a stored
        // chrome height of 88, the log shows 900 when expanded and 88 otherwise.
        const double toolbar = expanded ? size.height : chrome;
        logf("refit {}: toolbar -> {:.0f} on resize ({}x{}) expanded={}", label_, toolbar, size.width, size.height,
             expanded);
        **l = now;
      }
    }
    // A resize changes the stored place too, so it shares the save interval with moves.
    moved();
  }

  void moved() {
    const std::int64_t now = windows_clock(app_).steady_ms();
    // The interval starts at construction, so the events of a window being set up are not saved.
    // The last moves of a drag may be skipped as well; the save on the close request, which has no
    // limit, picks them up.
    if (now - last_geometry_save_ < kGeometrySaveIntervalMs) return;
    last_geometry_save_ = now;
    if (auto w = window_.lock()) save_workspace_window_geometry(app_, workspace_id_, *w);
  }

  void close_requested() {
    if (auto w = window_.lock()) save_workspace_window_geometry(app_, workspace_id_, *w);
    // An open arriving now waits for the window's end instead of focusing it.
    if (auto* reg = app_.states().try_get<WindowRegistry>()) {
      // The entry is checked first because operator[] would add a missing workspace and list it as
      // open.
      if (auto l = reg->ids.lock(); l && (*l)->contains(workspace_id_)) (**l)[workspace_id_] = true;
    }
    const auto* s = seams();
    if (s && s->mark_window_closing) s->mark_window_closing(app_, label_);
    if (s && s->capture_session_cookies) s->capture_session_cookies(app_, workspace_id_);
  }

  void destroyed() {
    auto& shell = app_.shell();
    const auto* s = seams();
    // Cleanup that uses the torn-off list comes early, and each of those windows is marked as
    // closing before it is told to close. The workspace leaves the registry before
    // emit_open_workspaces, so a list read from the registry then no longer has it. The profile is
    // released last, after the dependents were closed and the tab views forgotten.
    forget_window_chrome(label_);
    if (auto w = window_.lock()) save_workspace_window_geometry(app_, workspace_id_, *w);  // gone: writes nothing
    if (s && s->torn_windows_of) {
      for (const auto& torn : s->torn_windows_of(app_, workspace_id_)) {
        if (s->mark_window_closing) s->mark_window_closing(app_, torn);
        if (auto w = shell.find_window(torn)) w->close();
      }
    }
    close_workspace_panels(app_, workspace_id_);
    forget_workspace_windows(workspace_id_);
    if (s && s->timer_close_for_workspace) s->timer_close_for_workspace(app_, workspace_id_);
    if (auto* reg = app_.states().try_get<WindowRegistry>()) {
      if (auto l = reg->ids.lock()) (*l)->erase(workspace_id_);
    }
    if (s && s->forget_workspace_tab_views) s->forget_workspace_tab_views(app_, workspace_id_);
    forget_fallback_tab_view(workspace_id_);
    release_workspace_sentinels(app_, workspace_id_);
    if (s && s->forget_window_marks) s->forget_window_marks(label_);
    if (s && s->notify_media_capture) s->notify_media_capture(app_);
    emit_open_workspaces(app_);
    if (s && s->release_workspace_profile) s->release_workspace_profile(app_, workspace_id_);
  }

  void focus(bool gained) {
    // Losing focus changes nothing, so the workspace focused last stays the current one until
    // another gains focus.
    if (!gained) return;
    note_window_workspace(label_, workspace_id_);
    const auto* s = seams();
    if (s && s->timer_follow_workspace_focus) s->timer_follow_workspace_focus(app_, workspace_id_);
  }

  commands::AppHandle& app_;
  // Held weakly because the window's event handler owns this watch; a strong pointer would form a
  // cycle and keep both alive.
  std::weak_ptr<platform::Window> window_;
  std::string workspace_id_;
  std::string label_;
  std::int64_t last_geometry_save_;
};

}  // namespace

void watch_workspace_window(commands::AppHandle& app, platform::Window& window, const std::string& workspace_id) {
  // The shared pointer is fetched by label, as the caller passes only a reference. A window the
  // shell does not know gets no watch. The handler's copy of the pointer keeps the watch alive.
  auto self = app.shell().find_window(window.label());
  if (!self) return;
  auto watch = std::make_shared<WorkspaceWindowWatch>(app, self, workspace_id);
  window.add_event_handler([watch](const WindowEvent& e) { watch->on_event(e); });
}

void reset_refit_log_for_tests() {
  if (auto l = refit_log_last().lock()) **l = std::nullopt;
}

}  // namespace zv::workspaces
