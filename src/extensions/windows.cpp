/*
 * Opens the windows that extensions use outside the tabs: one popup per workspace, and page or
 * options windows told apart by their address. Both builders go through make_window, which creates
 * a single view and watches its requests for new windows; the real page is then loaded a moment
 * later, or a notice is shown when extensions do not run. Such a request is classed first and, if
 * it counts as a link, handed as a job to open_extension_link, which picks a tab or a window for
 * it. Window labels tie these steps together, since windows are found, reused and closed by label.
 */
#include "extensions/windows.h"

#include <algorithm>

#include "core/html.h"
#include "core/log.h"
#include "extensions/folders.h"
#include "platform/extension_profile.h"
#include "store/crypto.h"
#include "store/db_state.h"
#include "tabs/hooks.h"
#include "tabs/rules.h"
#include "tabs/tab_ops.h"
#include "tabs/views.h"
#include "webviews/signin.h"
#include "webviews/tab_health.h"
#include "webviews/tab_views.h"
#include "workspaces/profile.h"
#include "workspaces/seams.h"

namespace zv::extensions {

namespace {

std::string underscored(std::string_view id) {
  std::string out(id);
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}


// The page loads once the window is in place: 150 ms later on the core clock (the tab
// views' timer queue), then on the main thread.
void load_later(commands::AppHandle& app, const std::string& label, const std::string& url,
                const std::optional<std::string>& script) {
  auto load = [&app, label, url, script] {
    // Everything is captured by value, as this runs after the caller has returned. The view is
    // named by its label and not held by pointer, because the window may be closed during the
    // delay.
    app.shell().post([&app, label, url, script] { webviews::load_extension_page(app, label, url, script); });
  };
  // Without the timer queue, or when it does not take the job, the page is loaded without the
  // delay rather than not at all.
  if (auto* health = app.states().try_get<webviews::TabHealthState>())
    if (health->timers.schedule(kPageLoadDelayMs, load)) return;
  load();
}

// Where link jobs run. While run is empty they run directly in the callback that asked.
struct LinkRunner {
  std::function<void(std::function<void()>)> run;
};

// Created at first use and kept in the state registry, so the setting belongs to one app.
LinkRunner& link_runner(commands::StateRegistry& states) {
  if (auto* r = states.try_get<LinkRunner>()) return *r;
  return states.emplace<LinkRunner>();
}

// New windows the page of an extension window asks for. Sign-in popups come from tabs
// only here (the engine's related view of a tab); a popup an extension page asks for opens
// as a link instead.
void watch_new_windows(commands::AppHandle& app, platform::View& view, const std::string& workspace_id,
                       const std::string& label) {
  view.on_new_window([&app, workspace_id, label](const platform::PageWindowRequest& r) {
    const std::string shown = tabs::redact_url_for_log(r.url);
    auto decision = decide_extension_new_window(r);
    if (decision == ExtensionNewWindow::Popup) {
      logf("extwin newwindow POPUP uri={} size={}x{} blank={}", shown, r.width, r.height,
           r.url.empty() || r.url == "about:blank");
      logf("extwin authpop failed, tab fallback: sign-in popups open from tabs only");
      decision = r.url.empty() || r.url == "about:blank" || !r.url.starts_with("http") ? ExtensionNewWindow::Skip
                                                                                       : ExtensionNewWindow::Open;
    }
    if (decision == ExtensionNewWindow::Skip) {
      logf("extwin newwindow SKIP uri={}", shown);
      return;
    }
    logf("extwin newwindow OPEN uri={}", shown);
    // Only the popup makes way for what it opened; a page or options window the user works
    // in stays.
    std::optional<std::string> source;
    if (label.starts_with("extpop_")) source = label;
    // The request is only a reference valid for the callback, so its address is copied into the
    // job, which may run later on another thread.
    auto job = [&app, workspace_id, url = r.url, source] { open_extension_link(app, workspace_id, url, source); };
    if (auto& run = link_runner(app.states()).run) run(std::move(job));
    else job();
  });
}

// A window with one view in the workspace's engine profile, owned by the workspace window.
std::shared_ptr<platform::View> make_window(commands::AppHandle& app, const std::string& workspace_id,
                                            const std::string& label, const std::string& title, platform::Size size,
                                            std::optional<platform::Point> position, std::string* error) {
  auto& shell = app.shell();
  platform::WindowOptions w;
  w.label = label;
  w.title = title;
  w.size = size;
  w.position = position;
  const std::string owner = workspaces::workspace_window_label(workspace_id);
  // The window is owned only if the workspace window is open; otherwise it stands alone.
  if (shell.find_window(owner)) w.owner = owner;
  auto window = shell.create_window(w);
  if (!window) {
    *error = window.error().message;
    return nullptr;
  }
  platform::ViewOptions v;
  // View and window share one label, so load_later can reach the view with the label the builders
  // use for the window.
  v.label = label;
  v.fill_window = true;
  if (auto paths = workspaces::workspace_profile_dir(app, workspace_id)) {
    v.data_dir = paths->engine_data_dir.string();
    v.cache_dir = paths->engine_cache_dir.string();
  }
  auto view = shell.create_view(label, v);
  // A window without its view would stay on screen empty, so it is closed before the error is
  // returned.
  if (!view) {
    *error = view.error().message;
    (*window)->close();
    return nullptr;
  }
  // Watched before the builders load anything, so no request from the page is missed.
  watch_new_windows(app, **view, workspace_id, label);
  return *view;
}

}  // namespace

// One label per workspace means at most one popup for each.
std::string popup_window_label(std::string_view workspace_id) { return "extpop_" + underscored(workspace_id); }

// The first 20 hex digits of the hash keep the label short and free of address characters. The
// same address gives the same label, which lets an open window be found again; addresses that
// differ only after "#" get separate windows.
std::string page_window_label(std::string_view workspace_id, std::string_view url) {
  return "extwin_" + underscored(workspace_id) + "_" + store::to_hex(store::sha256(url)).substr(0, 20);
}

std::optional<std::string> extension_id_of_page(std::string_view url) {
  constexpr std::string_view kPrefix = "chrome-extension://";
  if (!url.starts_with(kPrefix)) return std::nullopt;
  const auto rest = url.substr(kPrefix.size());
  // Without a slash the whole rest is taken as the id. A query placed straight after the id
  // therefore becomes part of it and fails the check below.
  const auto id = rest.substr(0, rest.find('/'));
  if (!is_extension_id(id)) return std::nullopt;
  if (id.size() != rest.size() && rest[id.size()] != '/') return std::nullopt;
  return std::string(id);
}

// Places the popup, 400 wide, 30 in from the parent's right edge and 96 below its top, after
// dividing the parent's values by the scale. With scale 1.5, position 150,60 and width 1800 the
// parent is at 100,40 and 1200 wide, which gives 870,136. Results below zero become zero, and a
// scale of zero or less counts as 1.
platform::Point popup_position(const PopupAnchor& a) {
  if (!a.has_parent) return {200, 120};
  const double s = a.scale > 0 ? a.scale : 1.0;
  double left = 120, top = 176;
  if (a.position) {
    left = a.position->x / s;
    top = std::max(a.position->y / s + 96, 0.0);
  }
  const double width = a.width ? *a.width / s : 1280;
  const double x = std::max(left + width - 400 - 30, 0.0);
  return {static_cast<int>(x), static_cast<int>(top)};
}

// The name is put into both title and heading, so it is escaped; markup in it would otherwise
// become part of the page.
std::string notice_page_html(const std::string& name) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + escape_html(name) +
         "</title><style>body{font:14px system-ui,sans-serif;margin:32px;color:#1f1d3a}"
         "h1{font-size:18px;margin:0 0 12px;overflow-wrap:anywhere}p{line-height:1.5}</style></head><body><h1>" +
         escape_html(name) + "</h1><p>" + escape_html(platform::kExtensionsNotRunNotice) + "</p></body></html>";
}

// Does nothing when the window is gone, so a posted close may arrive late.
void close_window_by_label(commands::AppHandle& app, const std::string& label) {
  if (auto w = app.shell().find_window(label)) w->close();
}

// Wraps chrome.tabs.query so that a query for the active tab finds the user's tab and not the
// popup. It lists all tabs, keeps web pages, and takes the exact address, then the address without
// its fragment, then the first one. The tab is returned as a copy marked active; other queries go
// to the original function. Both the callback and the promise form are served, and the address is
// dumped as JSON to form a script literal.
std::string popup_active_tab_script(const std::optional<std::string>& active_url) {
  const std::string literal = Json(active_url.value_or("")).dump();
  return "(function(){var ACTIVE_URL=" + literal +
         ";try{if(!window.chrome||!chrome.tabs||!chrome.tabs.query)return;var own=chrome.tabs.query.bind(chrome.tabs);"
         "var strip=function(u){var i=u.indexOf('#');return i<0?u:u.slice(0,i);};"
         "var pick=function(tabs){var c=(tabs||[]).filter(function(t){return typeof t.url==='string'&&/^https?:/i.test(t.url);});"
         "var t=c.find(function(x){return x.url===ACTIVE_URL;})||c.find(function(x){return strip(x.url)===strip(ACTIVE_URL);})||c[0];"
         "return t?[Object.assign({},t,{active:true})]:[];};"
         "chrome.tabs.query=function(q,cb){if(!q||q.active!==true)return cb?own(q,cb):own(q);"
         "if(cb){own({},function(t){cb(pick(t));});return;}return Promise.resolve(own({})).then(pick);};}catch(e){}})();";
}

ExtensionNewWindow decide_extension_new_window(const platform::PageWindowRequest& r) {
  const bool blank = r.url.empty() || r.url == "about:blank";
  // Tested before the skip rules, so a size or a sign-in address wins over them. A blank address
  // after a user's press is a popup, and the same address without a press is skipped below.
  if (r.has_size || webviews::is_signin_url(r.url) || (blank && r.user_gesture)) return ExtensionNewWindow::Popup;
  if (blank || r.url.starts_with("chrome-search://") || r.url.starts_with("chrome://") || r.url.starts_with("edge://"))
    return ExtensionNewWindow::Skip;
  return ExtensionNewWindow::Open;
}

void open_extension_link(commands::AppHandle& app, const std::string& workspace_id, const std::string& url,
                         const std::optional<std::string>& source_label) {
  // When the guard refuses the address nothing is opened, but the popup that asked is still closed
  // at the end.
  if (tabs::guard_newtab_storm(app, url)) {
    if (url.starts_with("chrome-extension://")) {
      logf("extpop ext page -> own window: {}", tabs::redact_url_for_log(url));
      if (auto& open = tabs::tab_view_hooks(app.states()).open_extension_page_window) open(app, workspace_id, url);
    } else if (auto existing = tabs::non_private_tabs(app, workspace_id, url)) {
      // A tab that already shows the address is brought forward instead of opening a second one.
      logf("extpop dedupe: {} already open as tab {} - focusing", tabs::redact_url_for_log(url), *existing);
      (void)tabs::activate_tab(app, workspace_id, *existing, workspace_id);
    } else {
      (void)tabs::create_tab_core(app, workspace_id, workspace_id, url, false);
    }
  }
  // Closing is posted to the main thread because this function may run on the link runner's
  // thread, or inside the popup's own callback, where its window must not go away yet. The label
  // is copied for the same reason.
  if (source_label) app.shell().post([&app, label = *source_label] { close_window_by_label(app, label); });
}

// An empty function brings back running the jobs in place.
void set_extension_link_runner(commands::AppHandle& app, std::function<void(std::function<void()>)> run) {
  link_runner(app.states()).run = std::move(run);
}

void build_extension_popup_window(commands::AppHandle& app, const std::string& workspace_id, const std::string& title,
                                  const std::string& popup_url, const std::optional<std::string>& active_url,
                                  bool runs) {
  auto& shell = app.shell();
  const std::string label = popup_window_label(workspace_id);
  // The new popup takes the same label, so the old window has to be gone first.
  if (auto old = shell.find_window(label)) old->destroy();
  PopupAnchor anchor;
  // Without the workspace window the anchor has no parent, and popup_position falls back to a
  // fixed place.
  if (auto parent = shell.find_window(workspaces::workspace_window_label(workspace_id))) {
    anchor.has_parent = true;
    if (auto g = parent->geometry()) {
      anchor.position = platform::Point{g->x, g->y};
      anchor.width = g->width;
    }
  }
  std::string error;
  auto view = make_window(app, workspace_id, label, title, {400, 600}, popup_position(anchor), &error);
  if (!view) {
    std::fprintf(stderr, "open_extension_popup failed: %s\n", error.c_str());
    return;
  }
  if (!runs) {
    view->load_html(notice_page_html(title), "about:blank");
    return;
  }
  // The view shows a blank page until the delayed load, which also brings the script that answers
  // for the active tab.
  view->load_url("about:blank");
  load_later(app, label, popup_url, popup_active_tab_script(active_url));
}

void build_extension_page_window(commands::AppHandle& app, const std::string& workspace_id, const std::string& url,
                                 bool options, const std::string& name, bool runs) {
  auto& shell = app.shell();
  const std::string label = page_window_label(workspace_id, url);
  // A window already open for this address is only brought forward: its page is not loaded again
  // and the stored last page is not touched.
  if (auto open = shell.find_window(label)) {
    open->show();
    open->set_focus();
    return;
  }
  std::string error;
  auto view = make_window(app, workspace_id, label, options ? "Extension options" : "Extension",
                          options ? platform::Size{980, 720} : platform::Size{1100, 800}, std::nullopt, &error);
  if (!view) {
    logf("{} failed: {}", options ? "open_extension_options" : "open_extension_page_window", error);
    return;
  }
  if (!runs) {
    view->load_html(notice_page_html(name), "about:blank");
  } else {
    view->load_url("about:blank");
    load_later(app, label, url, std::nullopt);
  }
  // Only page windows are remembered, and that includes those showing the notice. Options windows
  // leave the stored page as it is.
  if (options) return;
  auto id = extension_id_of_page(url);
  auto* db = app.states().try_get<store::DbState>();
  // From here on a failure only means that the page is not remembered; the window is already open
  // and stays. The table keeps one row per workspace and extension, so a later page replaces the
  // earlier one.
  if (!id || !db) return;
  auto l = db->lock("extensions: last page");
  if (!l) return;
  (void)(*l)->execute(
      "INSERT INTO extension_pages (workspace_id, extension_id, url) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(workspace_id, extension_id) DO UPDATE SET url = excluded.url",
      workspace_id, *id, url);
}

}  // namespace zv::extensions
