/*
 * Connects the placement features to the rest of the program, as commands and as hooks for the
 * tabs, web views and workspaces. register_placement_module sets up the shared states, fills the
 * seams and then adds the commands to the dispatcher. Some hooks wrap the one found in their
 * place, so a hook that is to be kept must be installed before this registration. The remaining
 * functions start the session cookie loop and take or await snapshots at quit, and those for quit
 * have nothing to do when the session cookie state does not exist.
 */
#include "placement/placement.h"

#include "commands/command.h"
#include "core/log.h"
#include "tabs/hooks.h"
#include "placement/media.h"
#include "placement/mute_find.h"
#include "placement/permissions.h"
#include "placement/profile_release.h"
#include "placement/session_cookies.h"
#include "placement/torn.h"
#include "tabs/views.h"
#include "webviews/page_services.h"
#include "webviews/tab_model_seams.h"
#include "workspaces/seams.h"

namespace zv::placement {

using commands::AppHandle;
using commands::Application;
using commands::Arg;
using commands::command;
using commands::IdArg;
using commands::OptWindowIdArg;
using commands::WindowIdArg;
using commands::CommandKind;
using commands::OptArg;
using commands::params;
using OptText = std::optional<std::string>;

namespace {

// Hooks that are handed the app use that one; the others capture a pointer to it, so the app must
// outlive the seams.
void fill_seams(AppHandle& app) {
  auto& hooks = tabs::tab_view_hooks(app.states());
  // A tab without a webview label counts as not capturing.
  hooks.is_tab_capturing = [](AppHandle& a, const std::string& tab_id) {
    auto label = tabs::tab_webview_label(tab_id);
    return label && is_tab_capturing(a, *label);
  };
  // Every view the tab model closes (close, swap, sleep) ends its captures and prompts.
  hooks.tab_view_closed = [before = hooks.tab_view_closed](AppHandle& a, const std::string& tab_id) {
    // The earlier hook runs first, then the capture event and the withdrawal follow for the same
    // tab. The withdrawal answers the open requests of the tab with a denial, so they do not wait
    // for their expiry.
    if (before) before(a, tab_id);
    emit_media_capture_changed(a, tab_id);
    withdraw_tab_permissions(a, tab_id);
  };
  // After a view is built: its mute from the row and its capture states.
  hooks.build_tab_view = [before = hooks.build_tab_view](AppHandle& a, const tabs::BuildTabViewArgs& args)
      -> Result<std::shared_ptr<platform::View>> {
    // This hook adds steps around an earlier builder and cannot make a view itself, so without one
    // it fails.
    if (!before) return fail("tab views are not available");
    // Comes before the build because the first page may read its notification permission as soon
    // as the view exists.
    tell_notification_permissions_once(a, args.workspace_id);
    auto built = before(a, args);
    // The steps below need the finished view, so a failed build is passed on as it is.
    if (!built) return built;
    apply_tab_mute(a, args.tab_id, args.is_muted);
    attach_media_hook(a, (*built)->label(), args.tab_id, 0);
    return built;
  };

  hooks.open_torn_window = [](AppHandle& a, const tabs::OpenTornWindowArgs& args) {
    return build_torn_window(a, args) != nullptr;
  };

  auto& views = webviews::tab_model_seams(app.states());
  AppHandle* ap = &app;
  // The request arrives as shared_ptr<void>, and the static cast checks nothing: the caller of
  // this seam must pass a pointer that came from a PermissionRequest. Ownership stays shared
  // across the cast.
  views.on_permission = [ap](const std::string& tab_id, std::shared_ptr<void> request, const std::string&) {
    site_permission_prompt(*ap, tab_id, std::static_pointer_cast<platform::PermissionRequest>(request));
  };
  views.on_capture = [ap](const std::string& tab_id, const std::string& label, const platform::CaptureStates& s) {
    on_engine_capture(*ap, tab_id, label, s);
  };
  views.forward_shortcut = [ap](const std::string& tab_id, const std::string& action) {
    forward_shortcut(*ap, tab_id, action);
  };

  // The load callback is handed over to restore_session_cookies, and nothing here calls it.
  views.start_session_cookie_restore = [ap](const std::string& workspace_id, const std::string& label,
                                            std::function<void()> load) {
    restore_session_cookies(*ap, workspace_id, label, std::move(load));
  };

  // A page's further downloads without a click are asked like any site permission.
  webviews::page_service_seams(app.states()).may_auto_download =
      [ap](const std::string& tab_id, const std::string& url, std::function<void(bool)> answer) {
        may_auto_download(*ap, tab_id, url, std::move(answer));
      };
  // The origin is that of the page now shown; this tab's prompts from the same origin stay open.
  webviews::page_service_seams(app.states()).tab_left_site = [ap](const std::string& tab_id, const std::string& origin) {
    withdraw_tab_permissions_off_site(*ap, tab_id, origin);
  };

  auto& ws = workspaces::workspace_seams(app.states());
  ws.capture_session_cookies = [](AppHandle& a, const std::string& id) { capture_session_cookies(a, id); };
  ws.forget_session_cookies = [](AppHandle& a, const std::string& id) { forget_session_workspace(a, id); };
  ws.notify_media_capture = [](AppHandle& a) { notify_media_capture(a); };
  ws.release_workspace_profile = [](AppHandle& a, const std::string& id) { release_profile_if_unused(a, id); };
  // The end of downloads is another moment to try the release, besides the workspace's own seam
  // above.
  webviews::page_service_seams(app.states()).downloads_ended = [ap](const std::string& workspace_id) {
    release_profile_if_unused(*ap, workspace_id);
  };
  ws.forget_workspace_tab_views = [before = ws.forget_workspace_tab_views](AppHandle& a, const std::string& id) {
    // Open prompts are denied before the earlier hook runs, and the pruning comes last because it
    // depends on the views being gone.
    withdraw_workspace_permissions(a, id);
    if (before) before(a, id);
    // The window took its views along: their captures end with them.
    prune_media_captures(a);
  };
}

}  // namespace

void register_placement_module(commands::Dispatcher& d, AppHandle& app, PlacementOptions options) {
  session_cookie_state(app.states()).protector = options.protector;
  // The returned reference is not needed; the call creates the state now instead of at the first
  // request.
  perm_state(app.states());
  media_state_of(app.states());
  fill_seams(app);

  constexpr auto Sync = CommandKind::Sync;
  constexpr auto Async = CommandKind::Async;
  // params lists the arguments in the order the handler takes them, so the two have to change
  // together.
  d.add(command("set_tab_muted", Sync, params(Application{}, IdArg("tabId"), Arg<bool>("muted")),
                set_tab_muted));
  d.add(command("open_find", Sync, params(Application{}, IdArg("workspaceId"), OptWindowIdArg("windowId")),
                [](AppHandle& a, const std::string& ws, const OptText& window) { return Result<Json>(open_find(a, ws, window)); }));
  d.add(command("find_start", Sync,
                params(Application{}, IdArg("workspaceId"), OptWindowIdArg("windowId"),
                       Arg<std::string>("term")),
                [](AppHandle& a, const std::string& ws, const OptText& window, const std::string& term) {
                  return Result<Json>(find_start(a, ws, window, term));
                }));
  d.add(command("run_page_eyedropper", Async, params(Application{}, IdArg("workspaceId")), run_page_eyedropper));
  d.add(command("media_state", Sync, params(Application{}), [](AppHandle& a) { return Result<Json>(media_capture_list(a)); }));
  d.add(command("media_turn_off", Sync, params(Application{}, IdArg("tabId")),
                [](AppHandle& a, const std::string& tab_id) -> Result<Json> {
                  Result<Json> out = Json(nullptr);
                  // The lambda writes to the local out by reference, so this relies on run_on_main
                  // having finished it before returning. If the call itself fails, that error is
                  // returned instead of out.
                  ZV_CHECK(a.shell().run_on_main([&] { out = media_turn_off(a, tab_id); }));
                  return out;
                }));
  d.add(command("tear_out_tab", Async,
                params(Application{}, IdArg("workspaceId"), OptWindowIdArg("windowId"),
                       IdArg("tabId")),
                tear_out_tab));
  d.add(command("move_tab", Async,
                params(Application{}, IdArg("workspaceId"), IdArg("tabId"),
                       OptWindowIdArg("fromWindow"), OptWindowIdArg("toWindow")),
                move_tab));
  d.add(command("tab_group_fullscreen_toggle", Sync, params(Application{}, WindowIdArg("group")),
                tab_group_fullscreen_toggle));
  d.add(command("prepare_workspace_open", Sync, params(Application{}, IdArg("id")), prepare_workspace_open));
  // The id is read as an unsigned 64-bit number: -1, 1.5 or "1" fail as invalid args before the
  // handler runs, while an unknown number reaches it and gives null.
  d.add(command("respond_permission", Sync,
                params(Application{}, Arg<std::uint64_t>("id"), Arg<bool>("allow"), Arg<bool>("remember")),
                respond_permission));
}

void start_placement_loops(AppHandle& app) { start_session_cookie_loop(app); }

void snapshot_sessions_at_quit(AppHandle& app) {
  // try_get does not create the state, so quitting without it takes no snapshots.
  if (!app.states().try_get<SessionCookieState>()) return;
  snapshot_tracked_sessions(app);
}

bool wait_for_snapshots_at_quit(AppHandle& app, std::chrono::milliseconds limit) {
  // Without the state there are no snapshots to wait for, which counts as finished.
  if (!app.states().try_get<SessionCookieState>()) return true;
  return wait_for_session_snapshots(app, limit);
}

}  // namespace zv::placement
