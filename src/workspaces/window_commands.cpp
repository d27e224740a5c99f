/*
 * Carries out the window commands: it finds windows and views by label, acts on them on the main
 * thread, and hands back a result, JSON or nothing. The bodies reach the tab model through
 * WorkspaceSeams, whose functions may be absent, so each use checks for them and has a fallback or
 * does nothing. Workspace ids come from the shared WindowRegistry, copied out before windows are
 * touched. register_window_commands ties the bodies to their command names and also fills two
 * seams, through which other code can ask whether a workspace window is open or have it closed.
 */
#include "workspaces/window_commands.h"

#include <algorithm>

#include "commands/command.h"
#include "core/log.h"
#include "store/db_state.h"
#include "workspaces/chrome.h"
#include "workspaces/panels.h"
#include "workspaces/seams.h"
#include "workspaces/web_popup.h"
#include "workspaces/window_chrome.h"
#include "workspaces/window_events.h"
#include "workspaces/window_layout.h"
#include "workspaces/window_open.h"
#include "workspaces/window_registry.h"

namespace zv::workspaces {

using commands::AppHandle;

namespace {

// Null when no seams are registered. Callers test this pointer first and then the std::function
// they want, since either may be empty.
const WorkspaceSeams* seams_of(AppHandle& app) { return app.states().try_get<WorkspaceSeams>(); }

// Runs a body that touches windows on the main thread and passes its answer on.
template <typename T>
Result<T> windows_task(AppHandle& app, std::function<Result<T>()> fn) {
  // Two layers of result come back: the outer one fails when the body could not be run on the main
  // thread, the inner one is the body's own answer. Both end up as one Result<T>, so callers see a
  // single error path.
  auto r = on_main<Result<T>>(app, std::move(fn));
  if (!r) return std::unexpected(r.error());
  return std::move(*r);
}

// Without a tab model that tracks torn-off windows the list is empty, so callers can append it
// without a special case. The callers here run it inside a main-thread body.
std::vector<std::string> torn_labels(AppHandle& app, const std::string& workspace_id) {
  const auto* s = seams_of(app);
  if (s && s->torn_windows_of) return s->torn_windows_of(app, workspace_id);
  return {};
}

// The view label of a tab, from the tab model's one label rule when it is there.
std::optional<std::string> tab_view_label(AppHandle& app, const std::string& tab_id) {
  if (const auto* s = seams_of(app); s && s->tab_view_label) return s->tab_view_label(tab_id);
  // With no seam the label is built from the tab id. The result stays optional, so callers must
  // handle a tab that yields no label.
  return label_of("tabwv_", tab_id);
}

// The window id of a window label: the workspace id of a workspace window, else the label
// itself (a torn-off window's id is its label).
std::string window_id_of_label(AppHandle& app, const std::string& label) {
  // Labels are matched by building each open workspace's label and comparing, so the label format
  // is known in one place only. If the registry cannot be read, the label itself is returned, as
  // for a torn-off window.
  if (auto ids = open_workspace_ids(app)) {
    for (const auto& id : *ids)
      if (workspace_window_label(id) == label) return id;
  }
  return label;
}

}  // namespace

// Returns a copy, so the registry lock ends with this call. Workspaces already marked as closing
// are still listed, because the flag is ignored; they leave when their window is destroyed.
Result<std::vector<std::string>> list_open_workspaces(WindowRegistry& open) {
  auto l = ZV_TRY(open.ids.lock());
  std::vector<std::string> out;
  for (const auto& [id, closing] : *l) out.push_back(id);
  return out;
}

// Builds the array on the main thread in a fixed order: the workspace window if it exists, then
// torn-off windows, then panels. Only the first is marked isMain.
Json list_workspace_windows(AppHandle& app, const std::string& workspace_id) {
  auto r = on_main<Json>(app, [&] {
    Json out = Json::array();
    const std::string main = workspace_window_label(workspace_id);
    if (app.shell().find_window(main)) out.push_back({{"id", main}, {"title", "Main window"}, {"isMain", true}});
    if (const auto* s = seams_of(app); s && s->torn_window_entries) {
      auto entries = s->torn_window_entries(app, workspace_id);
      // Titles number the torn-off windows by rank, not by their stored sequence. Sequences 7 and
      // 3 are sorted to 3, 7 and become "Window 1" and "Window 2", so a closed window leaves no
      // gap, but the later ones are renumbered.
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
      int n = 0;
      for (const auto& [label, seq] : entries)
        out.push_back({{"id", label}, {"title", fmt::format("Window {}", ++n)}, {"isMain", false}});
    }
    for (const auto& [label, title] : workspace_panel_windows(app, workspace_id))
      out.push_back({{"id", label}, {"title", title}, {"isMain", false}});
    return out;
  });
  // The command has no error to give: if the main thread could not run the body, the caller gets
  // an empty array, the same as for a workspace without windows.
  return r ? *r : Json::array();
}

// A label with no window is silently ignored. Lookup and focus happen in the same main-thread
// body, so the window cannot be closed by another main-thread task in between.
void focus_window(AppHandle& app, const std::string& label) {
  (void)on_main<bool>(app, [&] {
    if (auto w = app.shell().find_window(label)) bring_window_forward(*w);
    return true;
  });
}

void focus_workspace_windows(AppHandle& app, const std::string& workspace_id) {
  (void)on_main<bool>(app, [&] {
    // The workspace window is brought forward first, then torn-off windows, then panels, so the
    // later ones are not covered by the main window.
    std::vector<std::string> labels{workspace_window_label(workspace_id)};
    for (auto& l : torn_labels(app, workspace_id)) labels.push_back(l);
    for (auto& [l, title] : workspace_panel_windows(app, workspace_id)) labels.push_back(l);
    for (const auto& l : labels)
      if (auto w = app.shell().find_window(l)) bring_window_forward(*w);
    return true;
  });
}

Result<void> focus_home_window(AppHandle& app) {
  return windows_task<void>(app, [&]() -> Result<void> {
    auto w = app.shell().find_window(kMainWindowLabel);
    // No home window counts as success. Only a window that exists but refuses to show or take
    // focus gives an error; a failed unminimize is let pass, as show and focus are still tried.
    if (!w) return {};
    (void)w->unminimize();
    if (!w->show()) return fail("the home window could not be shown");
    if (!w->set_focus()) return fail("the home window could not be focused");
    return {};
  });
}

void close_window(AppHandle& app, const std::string& label) {
  (void)on_main<bool>(app, [&] {
    if (auto w = app.shell().find_window(label)) (void)w->close();
    return true;
  });
}

Result<void> close_other_workspaces(AppHandle& app, WindowRegistry& open, const std::string& keep) {
  // The ids are copied and the registry lock released before any window closes. The close and
  // destroy handlers of a workspace window take that same lock, so holding it across the
  // main-thread call could block them.
  auto ids = ZV_TRY(list_open_workspaces(open));
  return windows_task<void>(app, [&]() -> Result<void> {
    for (const auto& id : ids) {
      if (id == keep) continue;
      // Closing the workspace window is enough: its destroy handler closes its torn-off windows
      // and panels. The kept window gets focus last, after the others were told to close.
      if (auto w = app.shell().find_window(workspace_window_label(id))) (void)w->close();
    }
    if (auto w = app.shell().find_window(workspace_window_label(keep))) (void)w->set_focus();
    return {};
  });
}

void close_all_workspace_windows(AppHandle& app) {
  std::vector<std::string> ids;
  // An unreadable registry leaves the list empty, and then nothing is closed and no error is
  // reported.
  if (auto r = open_workspace_ids(app)) ids = std::move(*r);
  (void)on_main<bool>(app, [&] {
    for (const auto& id : ids) {
      // The labels of a workspace are gathered before its first window is closed, because that
      // close may lead to the torn-off list being cleared. Each label is then looked up again,
      // since a window may have gone along with an earlier one.
      std::vector<std::string> labels{workspace_window_label(id)};
      for (auto& l : torn_labels(app, id)) labels.push_back(l);
      for (auto& [l, title] : workspace_panel_windows(app, id)) labels.push_back(l);
      for (const auto& l : labels)
        if (auto w = app.shell().find_window(l)) (void)w->close();
    }
    return true;
  });
}

void close_all_workspaces(AppHandle& app) {
  // The closing must come first, so that the home window takes focus after the workspace windows
  // were told to close and not before.
  close_all_workspace_windows(app);
  (void)on_main<bool>(app, [&] {
    if (auto w = app.shell().find_window(kMainWindowLabel)) {
      (void)w->unminimize();
      (void)w->set_focus();
    }
    return true;
  });
}

// Picks the view to step from the tab model when it is there, and otherwise from the fallback
// view. An error from the tab model is returned as it is; the fallback is not tried then.
Result<void> workspace_history_step(AppHandle& app, const std::string& workspace_id, bool back) {
  const bool moved = ZV_TRY(windows_task<bool>(app, [&]() -> Result<bool> {
    std::string label;
    if (const auto* s = seams_of(app); s && s->active_tab_view) {
      label = ZV_TRY(s->active_tab_view(app, workspace_id));
    } else if (auto fb = fallback_tab_view(workspace_id)) {
      label = *fb;
    } else {
      return fail("no active tab");
    }
    auto view = app.shell().find_view(label);
    if (!view) return fail("active tab webview not found");
    // False means there was no history in that direction. This differs from an error: with false,
    // Back goes on to the program page below, while Forward ends quietly.
    return back ? view->go_back() : view->go_forward();
  }));
  // Nothing to go back to is not a failure: the button simply does nothing, unless the tab
  // was opened from a program page, which Back then shows again.
  if (!moved && back)
    if (const auto* s = seams_of(app); s && s->back_to_program_page) ZV_CHECK(s->back_to_program_page(app, workspace_id));
  return {};
}

// The label is worked out on the calling thread and only the view lookup goes to the main thread.
// A tab without a label or without a live view is left alone, with no error.
void stop_loading(AppHandle& app, const std::string& tab_id) {
  const auto label = tab_view_label(app, tab_id);
  if (!label) return;
  (void)on_main<bool>(app, [&] {
    if (auto view = app.shell().find_view(*label)) {
      logf("stop_loading tab={}", tab_id);
      (void)view->stop();
    }
    return true;
  });
}

Result<void> reveal_active_tab(AppHandle& app, const std::string& workspace_id) {
  // Posts the work and does not wait, so success means the task was accepted, not that the tab was
  // placed. The id is captured by value because the caller's string may be gone when the task
  // runs.
  return post_to_main(app, [&app, workspace_id] { place_active_tab_view(app, workspace_id); });
}

Result<void> window_fullscreen_toggle(AppHandle& app, const std::shared_ptr<platform::View>& caller) {
  return windows_task<void>(app, [&]() -> Result<void> {
    // The window is found from the view that sent the command, so it works for workspace and
    // torn-off windows alike. Without a caller there is nothing to toggle, which is an error.
    auto w = caller ? app.shell().find_window(caller->window_label()) : nullptr;
    if (!w) return fail("the calling webview has no window");
    (void)w->set_fullscreen(!w->is_fullscreen());
    // The active tab follows at once; the resize that the change brings places it again.
    place_active_tab_view(app, window_id_of_label(app, w->label()));
    return {};
  });
}

Result<void> open_tab_devtools(AppHandle& app, const std::string& tab_id) {
  const auto named = tab_view_label(app, tab_id);
  if (!named) return fail("tab has no webview");
  const std::string label = *named;
  // This first trip to the main thread waits, so that a tab without a view can be answered with an
  // error. The inspector is then opened by a posted task, which looks the view up again because it
  // may have closed in between.
  auto found = on_main<bool>(app, [&] { return app.shell().find_view(label) != nullptr; });
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail("tab has no webview");
  return post_to_main(app, [&app, label] {
    if (auto view = app.shell().find_view(label)) (void)view->show_inspector();
  });
}

Result<void> tile_workspace_windows(AppHandle& app, const std::string& workspace_id) {
  std::vector<std::string> others;
  if (auto r = open_workspace_ids(app)) others = std::move(*r);
  // The asking workspace is taken out and put back in front, and the rest are sorted so that
  // repeated tiling gives the same order. With c, a and b open and b asking, the order is b, a, c.
  std::erase(others, workspace_id);
  std::sort(others.begin(), others.end());
  std::vector<std::string> ids{workspace_id};
  ids.insert(ids.end(), others.begin(), others.end());
  return windows_task<void>(app, [&]() -> Result<void> {
    auto& shell = app.shell();
    std::vector<std::string> labels;
    for (const auto& id : ids) {
      labels.push_back(workspace_window_label(id));
      for (auto& l : torn_labels(app, id)) labels.push_back(l);
      for (auto& [l, title] : workspace_panel_windows(app, id)) labels.push_back(l);
    }
    // Labels without a window are dropped before the grid is computed, as the grid is sized by the
    // label count and would otherwise have empty cells.
    std::erase_if(labels, [&](const std::string& l) { return !shell.find_window(l); });
    std::string quoted;
    for (const auto& l : labels) quoted += (quoted.empty() ? "\"" : ", \"") + l + "\"";
    logf("tile: ws={} open={} windows=[{}]", workspace_id, ids.size(), quoted);
    if (labels.empty()) return {};
    // The first window left decides the monitor for all of them; normally that is the asking
    // workspace's own. If it reports no monitor, the primary one is used.
    auto reference = shell.find_window(labels.front());
    if (!reference) return fail("window vanished");
    auto monitor = reference->monitor();
    if (!monitor) {
      for (const auto& m : shell.monitors())
        if (m.primary) monitor = m;
    }
    if (!monitor) return fail("no monitor");
    // The work area: panels and docks keep their room.
    const TileGrid g = tile_grid(monitor->work_area, static_cast<int>(labels.size()));
    logf("tile: monitor {} scale={} area=({},{}) {}x{} grid {}x{} cell {:.0f}x{:.0f}", monitor->name, monitor->scale,
         g.left, g.top, g.width, g.height, g.columns, g.rows, g.cell_width, g.cell_height);
    for (int i = 0; i < static_cast<int>(labels.size()); ++i) {
      auto w = shell.find_window(labels[i]);
      if (!w) continue;
      // Minimized and maximized states are undone before moving and sizing, so that the cell
      // applies to a normal window. A step that fails is only logged, and the next steps and
      // windows still run. Cells fill row by row: with 3 columns, window 4 goes to column 1, row
      // 1, counted from 0.
      const bool unminimized = w->unminimize();
      const bool unmaximized = w->unmaximize();
      const bool positioned = w->set_position(g.position(i));
      const bool sized = w->set_size(g.size());
      const bool shown = w->show();
      const bool focused = w->set_focus();
      logf("tile: {} cell ({},{}) unminimize={} unmaximize={} position={} size={} show={} focus={}", labels[i],
           i % g.columns, i / g.columns, unminimized, unmaximized, positioned, sized, shown, focused);
    }
    return {};
  });
}

// Reads the live window of from_id and writes its place to the row of to_id. If that window does
// not exist, the stored place stays as it was.
void inherit_window_geometry(AppHandle& app, const std::string& from_id, const std::string& to_id) {
  if (from_id == to_id) return;
  save_window_geometry_by_label(app, to_id, workspace_window_label(from_id));
}

void register_window_commands(commands::Dispatcher& d, commands::StateRegistry& states) {
  using commands::Application;
  using commands::Arg;
  using commands::CallingView;
  using commands::IdArg;
  using commands::WindowIdArg;
  using commands::command;
  using commands::CommandKind;
  using commands::OptArg;
  using commands::params;
  using commands::State;
  using CK = CommandKind;

  // The registry is put in place before the commands are added, since some of them take
  // WindowRegistry as a state argument.
  window_registry(states);
  windows_config(states);
  auto& seams = workspace_seams(states);
  seams.workspace_window_open = [](AppHandle& app, const std::string& id) { return registry_contains(app, id); };
  // Only the workspace window: its end closes its torn-off windows and panels.
  seams.close_workspace_windows = [](AppHandle& app, const std::string& id) { close_workspace_window(app, id); };

  // The params follow the order of the body's own parameters, and the quoted names are the keys
  // callers send. Renaming a key breaks its callers even though the code still compiles.
  d.add(command("list_open_workspaces", CK::Sync, params(State<WindowRegistry>("open")), list_open_workspaces));
  d.add(command("list_workspace_windows", CK::Sync, params(Application{}, IdArg("workspaceId")),
                list_workspace_windows));
  d.add(command("focus_window", CK::Sync, params(Application{}, Arg<std::string>("label")), focus_window));
  d.add(command("focus_workspace_windows", CK::Sync, params(Application{}, IdArg("workspaceId")),
                focus_workspace_windows));
  d.add(command("focus_home_window", CK::Sync, params(Application{}), focus_home_window));
  d.add(command("close_window", CK::Sync, params(Application{}, Arg<std::string>("label")), close_window));
  d.add(command("close_workspace", CK::Sync, params(Application{}, IdArg("workspaceId")),
                [](AppHandle& app, const std::string& id) { close_workspace_window(app, id); }));
  d.add(command("close_other_workspaces", CK::Sync,
                params(Application{}, State<WindowRegistry>("open"), IdArg("workspaceId")),
                close_other_workspaces));
  d.add(command("close_all_workspaces", CK::Sync, params(Application{}), close_all_workspaces));
  // Back and forward share one body and differ only in the final flag.
  d.add(command("workspace_go_back", CK::Sync, params(Application{}, IdArg("workspaceId")),
                [](AppHandle& app, const std::string& id) { return workspace_history_step(app, id, true); }));
  d.add(command("workspace_go_forward", CK::Sync, params(Application{}, IdArg("workspaceId")),
                [](AppHandle& app, const std::string& id) { return workspace_history_step(app, id, false); }));
  d.add(command("stop_loading", CK::Sync, params(Application{}, IdArg("tabId")), stop_loading));
  d.add(command("reveal_active_tab", CK::Sync, params(Application{}, IdArg("workspaceId")),
                reveal_active_tab));
  d.add(command("window_fullscreen_toggle", CK::Sync, params(Application{}, CallingView{}), window_fullscreen_toggle));
  d.add(command("open_tab_devtools", CK::Sync, params(Application{}, IdArg("tabId")), open_tab_devtools));
  d.add(command("tile_workspace_windows", CK::Sync, params(Application{}, IdArg("workspaceId")),
                tile_workspace_windows));
  d.add(command("inherit_window_geometry", CK::Sync,
                params(Application{}, IdArg("fromId"), IdArg("toId")), inherit_window_geometry));

  d.add(command("set_chrome_height", CK::Sync,
                params(Application{}, IdArg("workspaceId"), Arg<double>("height")), request_chrome_refit));
  d.add(command("set_torn_chrome_height", CK::Sync,
                params(Application{}, WindowIdArg("windowId"), Arg<double>("height")),
                set_torn_window_chrome_height));
  d.add(command("set_toolbar_expanded", CK::Sync,
                params(Application{}, IdArg("workspaceId"), Arg<bool>("expanded"), OptArg<Json>("areas")),
                [](AppHandle& app, const std::string& ws, bool expanded, const std::optional<Json>& areas) {
                  return request_toolbar_expansion(app, ws, expanded, areas);
                }));
  d.add(command("set_torn_toolbar_expanded", CK::Sync,
                params(Application{}, WindowIdArg("windowId"), Arg<bool>("expanded")), expand_torn_toolbar));
  d.add(command("set_rail_expanded", CK::Sync,
                params(Application{}, IdArg("workspaceId"), Arg<bool>("expanded")), request_rail_resize));

  d.add(command("open_workspace", CK::Async,
                params(Application{}, State<store::DbState>("state"), IdArg("id")), open_workspace));
  d.add(command("billing_open_window", CK::Async,
                params(Application{}, Arg<std::string>("url"), Arg<std::string>("title"), OptArg<bool>("wide"),
                       OptArg<std::string>("note")),
                [](AppHandle& app, const std::string& url, const std::string& title, const std::optional<bool>& wide,
                   const std::optional<std::string>& note) {
                  // The argument order changes here: the command takes wide before note, while
                  // open_web_popup wants note before wide. A missing wide means false.
                  return open_web_popup(app, url, title, note, wide.value_or(false));
                }));
  d.add(command("billing_close_window", CK::Async, params(Application{}),
                [](AppHandle& app) { close_billing_windows(app); }));
}

}  // namespace zv::workspaces
