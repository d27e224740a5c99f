/*
 * Connects the tab code to the rest of the program at start-up. Shared state is put in place
 * first, then the functions the workspace windows call for their tab area, then the sweep loop if
 * wanted, and last the commands of the front end. The workspace side reaches tabs only through the
 * seams filled here, and the commands reach the tab functions through the dispatcher, which turns
 * JSON arguments into the parameters each function takes. At exit stop_tabs_module ends the loop
 * while the shared state still stands.
 */
#include "tabs/commands.h"

#include <algorithm>

#include "commands/command.h"
#include "tabs/hooks.h"
#include "tabs/rows.h"
#include "tabs/tab_ops.h"
#include "tabs/views.h"
#include "workspaces/seams.h"

namespace zv::tabs {

using commands::Application;
using commands::Arg;
using commands::CallingView;
using commands::command;
using commands::IdArg;
using commands::OptWindowIdArg;
using commands::WindowIdArg;
using commands::CommandKind;
using commands::OptArg;
using commands::params;
using OptText = std::optional<std::string>;
using ViewPtr = std::shared_ptr<platform::View>;

namespace {

// The workspace window's tab area: its group is put first (the build needs the window),
// then the active tab is built and shown there. A failed build leaves no group behind.
Result<std::string> build_window_tab_view(commands::AppHandle& app, platform::Window& window,
                                          const std::string& workspace_id, const workspaces::ActiveTab& tab) {
  // Checked before the group is put, so this failure has nothing to undo.
  const auto label = tab_webview_label(tab.id);
  if (!label) return fail("the tab id cannot name a view");
  put_tab_group(app, workspace_id, TabGroup{workspace_id, window.label(), false, std::nullopt});
  if (auto shown = show_tab_in_group(app, workspace_id, tab.id, tab.url); !shown) {
    // The group was put before the view existed, so it has to be taken out again; otherwise the
    // workspace would keep a group with no tab shown in it.
    remove_tab_group(app, workspace_id);
    return fail("tab webview: {}", shown.error().message);
  }
  return *label;
}

// What the workspace windows ask of the tabs: their tab area is the group's active tab.
void fill_window_seams(commands::AppHandle& app) {
  auto& seams = workspaces::workspace_seams(app.states());
  seams.build_tab_view = build_window_tab_view;
  seams.register_workspace_tab_group = register_workspace_group;
  seams.place_active_tab_view = [](commands::AppHandle& a, const std::string& window_id) {
    refit_active_tab(a, window_id);
  };
  seams.active_tab_view = [](commands::AppHandle& a, const std::string& window_id) -> Result<std::string> {
    // Having no active tab is an ordinary state for the tab model but an error for the caller of
    // this seam, so the empty label becomes a failure with a text.
    auto label = active_tab_label(a, window_id);
    if (!label) return fail("no active tab");
    return *label;
  };
  seams.back_to_program_page = back_to_program_page;
  seams.forget_workspace_tab_views = [](commands::AppHandle& a, const std::string& workspace_id) {
    forget_tab_group(a, workspace_id);
  };
  // This seam passes only a window label, so the lambda holds the app by reference instead of
  // receiving it. The app must therefore outlive every call made through the seams.
  seams.forget_window_marks = [&app](const std::string& window_label) { forget_window_fullscreen(app, window_label); };
  seams.tab_view_label = [](std::string_view tab_id) { return tab_webview_label(tab_id); };
  seams.restore_torn_windows = restore_torn_windows;
  seams.torn_windows_of = [](commands::AppHandle& a, const std::string& workspace_id) {
    return torn_labels_of_workspace(a, workspace_id);
  };
  seams.torn_window_entries = [](commands::AppHandle& a, const std::string& workspace_id) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    // The sequence number is signed in the entry and unsigned in the seam. Negative values are
    // raised to 0 first: a plain cast would turn -1 into 18446744073709551615 and make it the
    // largest of all.
    for (const auto& [label, entry] : torn_windows_of_workspace(a, workspace_id))
      out.emplace_back(label, static_cast<std::uint64_t>(std::max<std::int64_t>(entry.seq, 0)));
    return out;
  };
  // A torn-off window closed with its workspace window keeps its rows for the next open;
  // the workspace window's own rows stay anyway.
  seams.mark_window_closing = [](commands::AppHandle& a, const std::string& window_label) {
    if (is_torn_id(window_label)) mark_torn_keep_rows(a, window_label);
  };
}

}  // namespace

void register_tabs_module(commands::Dispatcher& d, commands::AppHandle& app, TabsModuleOptions options) {
  auto& states = app.states();
  // A TabRuntime that is already registered is kept, and the clock in the options is then not
  // used; it counts only when the runtime is created here.
  if (!states.try_get<TabRuntime>()) {
    if (options.clock) {
      states.emplace<TabRuntime>(*options.clock);
    } else {
      states.emplace<TabRuntime>();
    }
  }
  if (!states.try_get<TabOps>()) states.emplace<TabOps>();
  // Called for its side effect: it registers empty hooks when there are none, so the modules that
  // fill them and the code that reads them share one object.
  tab_view_hooks(states);
  // This only registers the step; create_tabs_table itself runs later, when a database's schema is
  // set up.
  register_tabs_schema_step();
  workspaces::workspace_seams(states).ensure_workspace_tabs = ensure_workspace_tabs;
  fill_window_seams(app);
  // Started once the runtime, the hooks and the seams are in place, since the loop works on them
  // from then on. The check keeps a second loop from being created beside a running one.
  if (options.start_loop && !states.try_get<TabLoop>()) states.emplace<TabLoop>(app).start();

  constexpr auto Sync = CommandKind::Sync;
  constexpr auto Async = CommandKind::Async;
  // The entries of params stand in the order of the handler's parameters. Those with a quoted name
  // are read from the JSON arguments under that key; Application and CallingView have no key, as
  // they do not come from the front end's arguments.
  d.add(command("get_tabs", Sync, params(Application{}, Arg<std::string>("workspaceId"), OptArg<std::string>("windowId")),
                get_tabs));
  d.add(command("create_tab", Async,
                params(Application{}, IdArg("workspaceId"), OptWindowIdArg("windowId"),
                       OptArg<std::string>("url"), OptArg<bool>("incognito")),
                create_tab_core));
  d.add(command("switch_tab", Async,
                params(Application{}, IdArg("workspaceId"), IdArg("tabId"),
                       OptWindowIdArg("windowId")),
                activate_tab));
  // The lambda returns nothing, so the command answers null, also for a source tab that does not
  // exist.
  d.add(command("open_in_new_tab", Async,
                params(Application{}, Arg<std::string>("sourceTabId"), Arg<std::string>("url")),
                [](commands::AppHandle& a, const std::string& source, const std::string& url) {
                  // Asked for by the user in the toolbar: a gesture.
                  open_in_new_tab_core(a, source, url, true, true);
                }));
  d.add(command("open_private_tab_from", Async,
                params(Application{}, Arg<std::string>("sourceTabId"), Arg<std::string>("url")), open_private_tab_from));
  d.add(command("close_tab", Async,
                params(Application{}, IdArg("workspaceId"), IdArg("tabId"),
                       OptWindowIdArg("windowId")),
                close_tab));
  d.add(command("reopen_closed_tab", Async,
                params(Application{}, IdArg("workspaceId"), OptWindowIdArg("windowId")),
                reopen_closed_tab));
  d.add(command("send_tab_to_workspace", Sync,
                params(Application{}, Arg<std::string>("tabId"), IdArg("targetWorkspaceId")),
                send_tab_to_workspace));
  d.add(command("navigate_workspace", Async,
                params(Application{}, IdArg("workspaceId"), Arg<std::string>("url"), CallingView{}),
                navigate_workspace));
  d.add(command("torn_navigate", Async,
                params(Application{}, WindowIdArg("windowId"), Arg<std::string>("url"), CallingView{}),
                torn_navigate));
  d.add(command("open_url_here", Async,
                params(Application{}, IdArg("workspaceId"), Arg<std::string>("url"),
                       OptWindowIdArg("windowId"), CallingView{}),
                open_url_here));
  // The ids must come as a JSON array of texts; a single text such as "t1" is refused and no order
  // changes.
  d.add(command("reorder_tabs", Sync, params(Application{}, Arg<std::vector<std::string>>("tabIds")), reorder_tabs));
  d.add(command("set_tab_pinned", Sync, params(Application{}, Arg<std::string>("tabId"), Arg<bool>("pinned")),
                set_tab_pinned));
  d.add(command("set_tab_focused", Sync, params(Application{}, Arg<std::string>("tabId"), Arg<bool>("focused")),
                set_tab_focused));
  d.add(command("active_tab_snapshot", Sync,
                params(Application{}, Arg<std::string>("workspaceId"), OptArg<std::string>("windowId")),
                active_tab_snapshot));
  d.add(command("workspace_reload", Async, params(Application{}, IdArg("workspaceId")), workspace_reload));
  d.add(command("torn_go_back", Sync, params(Application{}, WindowIdArg("windowId")), history_back_in_tab));
  d.add(command("torn_go_forward", Sync, params(Application{}, WindowIdArg("windowId")), history_forward_in_tab));
  // A malformed id such as "torn_x" is refused as an argument. A well-formed id with no window
  // behind it reaches the handler, which answers "no active tab".
  d.add(command("torn_reload", Sync, params(Application{}, WindowIdArg("windowId")), reload_active_tab));
  d.add(command("reveal_torn_tab", Sync, params(Application{}, WindowIdArg("windowId")), reveal_group_active_tab));
  d.add(command("list_torn_windows", Sync, params(Application{}, Arg<std::string>("workspaceId")), list_torn_windows));
}

void stop_tabs_module(commands::StateRegistry& states) {
  // Does nothing when no loop was registered, as after a start with start_loop false.
  if (auto* loop = states.try_get<TabLoop>()) loop->stop();
}

}  // namespace zv::tabs
