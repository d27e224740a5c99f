#include "webviews/tab_views.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/log.h"
#include "core/secret_cut.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "store/zoom.h"
#include "tabs/rules.h"
#include "tabs/runtime.h"
#include "tabs/tab_ops.h"
#include "tabs/views.h"
#include "webviews/page_rules.h"
#include "webviews/page_scripts.h"
#include "webviews/signin.h"
#include "webviews/tab_health.h"
#include "webviews/tab_model_seams.h"
#include "workspaces/chrome.h"
#include "workspaces/extension_names.h"
#include "platform/extension_profile.h"
#include "workspaces/profile.h"
#include "workspaces/profile_markers.h"
#include "workspaces/signin_params.h"
#include "workspaces/url.h"
#include "platform/open_url.h"

namespace zv::webviews {

using commands::AppHandle;
using platform::TabView;
using platform::TabViewKind;

// --- Small records -------------------------------------------------------------------------

std::string NavProgress::target_host() const {
  std::lock_guard l(mutex_);
  return target_host_;
}

void NavProgress::set_target_host(std::string host) {
  std::lock_guard l(mutex_);
  target_host_ = std::move(host);
}

bool AudibleTabs::set(const std::string& tab_id, bool playing) {
  std::lock_guard l(mutex_);
  auto it = std::find(ids_.begin(), ids_.end(), tab_id);
  if ((it != ids_.end()) == playing) return false;
  if (playing) {
    ids_.push_back(tab_id);
  } else {
    ids_.erase(it);
  }
  return true;
}

std::vector<std::string> AudibleTabs::copy() const {
  std::lock_guard l(mutex_);
  return ids_;
}

void AudibleTabs::remove(const std::set<std::string>& ids) {
  std::lock_guard l(mutex_);
  std::erase_if(ids_, [&](const std::string& id) { return ids.contains(id); });
}

bool AudibleTabs::contains(const std::string& tab_id) const {
  std::lock_guard l(mutex_);
  return std::find(ids_.begin(), ids_.end(), tab_id) != ids_.end();
}

WebviewsState& webviews_state(commands::StateRegistry& states) {
  static std::mutex once;
  std::lock_guard l(once);
  if (auto* s = states.try_get<WebviewsState>()) return *s;
  return states.emplace<WebviewsState>(RealClock::instance());
}

std::string tab_webview_label(std::string_view tab_id) { return tabs::tab_webview_label(tab_id).value_or(""); }

void remember_engine_address(commands::StateRegistry& states, const std::string& workspace_id,
                             const std::string& stored, const std::string& loaded) {
  constexpr std::size_t kKept = 256;
  auto& state = webviews_state(states);
  std::lock_guard l(state.mutex);
  auto& kept = state.engine_addresses[workspace_id];
  auto [it, added] = kept.by_stored.insert_or_assign(stored, loaded);
  if (!added) return;
  kept.order.push_back(stored);
  if (kept.order.size() > kKept) {
    kept.by_stored.erase(kept.order.front());
    kept.order.pop_front();
  }
}

std::string engine_address(commands::StateRegistry& states, std::string_view workspace_id, const std::string& stored) {
  auto& state = webviews_state(states);
  std::lock_guard l(state.mutex);
  auto ws = state.engine_addresses.find(workspace_id);
  if (ws == state.engine_addresses.end()) return stored;
  auto it = ws->second.by_stored.find(stored);
  return it == ws->second.by_stored.end() ? stored : it->second;
}

std::optional<std::string> tab_favicon(commands::StateRegistry& states, std::string_view tab_id) {
  auto* state = states.try_get<WebviewsState>();
  if (!state) return std::nullopt;
  return state->favicons.get(tab_id);
}

std::optional<std::string> new_tab_url(std::string_view address, std::string_view workspace_id) {
  auto page = tabs::new_tab_url(address, workspace_id);
  if (!page) return std::nullopt;
  return std::string(platform::kAppOrigin) + "/" + *page;
}

TabAreaBounds tab_view_bounds(platform::Shell& shell, std::string_view window_label) {
  TabAreaBounds b;
  b.top = static_cast<int>(workspaces::chrome_height_of(window_label).value_or(workspaces::kWorkspaceChromeHeight));
  auto window = shell.find_window(window_label);
  std::optional<platform::Rect> geometry = window ? window->geometry() : std::nullopt;
  if (!geometry) {
    b.width = 1224;
    b.height = std::max(0, 840 - b.top);
    return b;
  }
  double scale = window->scale_factor();
  if (!(scale > 0)) scale = 1;
  b.width = std::max(1, static_cast<int>(geometry->width / scale) - b.left);
  b.height = std::max(0, static_cast<int>(geometry->height / scale) - b.top);
  return b;
}

std::shared_ptr<TabView> find_tab_view(AppHandle& app, std::string_view label) {
  auto& state = webviews_state(app.states());
  auto it = state.views.find(std::string(label));
  if (it == state.views.end()) return nullptr;
  auto view = it->second->view.lock();
  if (!view || !view->alive()) {
    state.views.erase(it);
    return nullptr;
  }
  return view;
}

namespace {

TabModelSeams& seams(AppHandle& app) { return tab_model_seams(app.states()); }

std::optional<TabRow> row_of(AppHandle& app, const std::string& tab_id) {
  auto& s = seams(app);
  return s.tab_row ? s.tab_row(tab_id) : std::nullopt;
}

void tabs_changed(AppHandle& app, const std::string& window_id) {
  if (auto& f = seams(app).tabs_for_app) f(window_id);
}

std::optional<std::string> host_of(std::string_view url) {
  auto parsed = workspaces::parse_url(url);
  if (!parsed || !parsed->host || parsed->host->empty()) return std::nullopt;
  return *parsed->host;
}

}  // namespace

std::string stored_address(AppHandle&, const std::string&, const std::string& raw, bool* carried) {
  auto cut = cut_sent_address(raw);
  if (carried && cut != raw) *carried = true;
  return workspaces::strip_signin_params(cut);
}

std::string without_sent_password(AppHandle&, const std::string&, const std::string& raw) {
  return cut_sent_address(raw);
}

std::string stored_title(AppHandle&, const std::string&, const std::string& raw, const std::string& url) {
  auto cut = cut_sent_title(raw);
  if (cut == raw || !cut.empty()) return cut;
  return host_of(url).value_or(url);
}

std::string logged_address(AppHandle& app, const std::string& tab_id, const std::string& raw) {
  return tabs::redact_url_for_log(stored_address(app, tab_id, raw));
}

namespace {

// One step for every road by which a tab's address changes (navigation start, same-page
// changes, page loads): the stripped address into the row, the visit into the history
// unless private, and the window told.
void update_tab_address(AppHandle& app, TabViewEntry& e, const std::string& raw, bool remember_previous) {
  bool carried = false;
  const std::string clean = stored_address(app, e.tab_id, raw, &carried);
  // The engine's own address is kept to load it again; never one with the password in it.
  if (clean != raw && !carried && !e.private_tab()) remember_engine_address(app.states(), e.workspace_id, clean, raw);
  auto row = row_of(app, e.tab_id);
  const auto host = host_of(raw);
  auto& s = seams(app);
  auto visit = [&] {
    if (e.private_tab() || !s.record_history_visit) return;
    auto id = s.record_history_visit(e.workspace_id, clean, host.value_or(""));
    if (id && (remember_previous || !e.progress->content_seen)) e.navigation_visits.push_back(*id);
  };
  if (remember_previous) e.navigation_visits.clear();
  if (row && row->url == clean) {
    // A navigation to the address the row already holds (a new tab's first page, a reload)
    // is a visit all the same; the recorder folds quick repeats.
    if (remember_previous) visit();
    return;
  }
  const bool same_host = row && host && host_of(row->url) == host;
  if (row && remember_previous && !row->url.empty()) {
    auto& state = webviews_state(app.states());
    std::lock_guard l(state.mutex);
    state.previous_tab_urls[e.tab_id] = row->url;
  }
  if (s.write_navigation) s.write_navigation(e.tab_id, clean, host, same_host);
  visit();
  if (!row || row->window_id.empty()) return;
  if (row->is_active) app.emit("url-changed-" + row->window_id, clean);
  tabs_changed(app, row->window_id);
}

// A page loaded at an address carrying a password the user sent (a sign-in form sent by
// GET): the engine's cache keeps the whole address, so the site's entries go once the page
// has loaded (`url`), again a moment later and after a while (the engine writes what it
// keeps of a page a moment after its load), and when the tab goes on or closes (`url`
// empty), again a moment and a while after that: the engine files the page's list of subresources (its
// icon, its images) under the page's address once their loads have gone quiet, which may
// be after the tab has left it.
constexpr std::array<std::chrono::milliseconds, 2> kCacheClearsAfterLoad = {std::chrono::seconds(2),
                                                                            std::chrono::seconds(10)};
// The tab's view clears, or once it has gone (a tab closed), its profile's live context.
void clear_site_cache_from(AppHandle& app, const std::weak_ptr<platform::TabView>& weak, const std::string& profile,
                           const std::string& host) {
  if (auto v = weak.lock(); v && v->alive()) {
    v->clear_site_cache(host, {});
  } else {
    app.shell().clear_profile_site_cache(profile, host);
  }
}

void clear_cache_carrying_sent(AppHandle& app, TabViewEntry& e, const std::string& url) {
  if (e.private_tab()) return;
  std::weak_ptr<platform::TabView> view = e.view;
  std::string host = e.cache_carries_sent;
  const bool carries = !url.empty() && cut_sent_address(url) != url;
  if (carries) host = host_of(url).value_or(host);
  e.cache_carries_sent = url.empty() ? "" : host;
  if (host.empty()) return;
  logf("tab {}: the engine's cache of {} cleared (its address carried a sent password)", e.tab_id, host);
  clear_site_cache_from(app, view, e.workspace_id, host);
  if (!carries && !url.empty()) return;
  for (const auto delay : kCacheClearsAfterLoad) {
    (void)app.shell().post_after(delay, [&app, view, host, profile = e.workspace_id] {
      clear_site_cache_from(app, view, profile, host);
    });
  }
}

void end_blocked_windows(TabViewEntry& e) {
  if (e.blocked.count > 1)
    logf("newwindow BLOCKED tab={} site={}: {} requests without a gesture on the page", e.tab_id,
         page_text(e.blocked.host), e.blocked.count);
  e.blocked = {};
}

void record_navigation_start(AppHandle& app, TabViewEntry& e, const std::string& url) {
  if (e.blocked.count > 0 && url_host_part(url) != e.blocked.host) end_blocked_windows(e);
  e.prints_refused = 0;
  e.progress->nav_count += 1;
  e.progress->content_seen = false;
  e.progress->response_seen = false;
  e.progress->set_target_host(url_host_part(url));
  if (skips_address_bookkeeping(url)) return;
  const auto started = std::chrono::steady_clock::now();
  logf("NAVDIAG {} starting url={}", e.tab_id, logged_address(app, e.tab_id, url));
  update_tab_address(app, e, url, true);
  apply_origin_zoom(app, e.label, e.workspace_id, url);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  if (ms > 250) logf("NAVDIAG {} nav-start-hook SLOW {}ms (db mutex?)", e.tab_id, ms);
}

// Tells the tab's window, and a torn-off window's toolbar, whether the tab is loading.
void send_tab_loading(AppHandle& app, TabViewEntry& e, bool loading) {
  auto row = row_of(app, e.tab_id);
  if (!row || row->window_id.empty()) return;
  app.emit("tab-loading-" + row->window_id, Json{{"tabId", e.tab_id}, {"loading", loading}});
  if (row->window_id.size() >= 5 && row->window_id.starts_with("torn_")) {
    if (auto toolbar = app.shell().find_view("torntoolbar_" + row->window_id)) {
      toolbar->evaluate_script("window.__zorvaneLoading&&window.__zorvaneLoading(" + Json(e.tab_id).dump() + "," +
                               (loading ? "true" : "false") + ")");
    }
  }
}

void report_page_load(AppHandle& app, TabViewEntry& e, const std::string& url, bool finished) {
  if (finished) {
    if (auto& f = seams(app).invoice_follow_through) f(e.tab_id, url);
  }
  logf("NAVDIAG {} page-load {}", e.tab_id, finished ? "finished(NavigationCompleted)" : "started(ContentLoading)");
  send_tab_loading(app, e, !finished);
}

void on_history_changed(AppHandle& app, TabViewEntry& e, const std::string& uri) {
  if (skips_address_bookkeeping(uri)) return;
  auto row = row_of(app, e.tab_id);
  const std::string clean = stored_address(app, e.tab_id, uri);
  if (row && row->url == clean) return;
  update_tab_address(app, e, uri, false);
  logf("NAVDIAG {} history-changed (spa) url={}", e.tab_id, tabs::redact_url_for_log(clean));
}

// The page the tab showed stays: the file's address leaves neither the tab's row nor the
// history, before the engine falls back to that page (which then is no new visit).
void navigation_became_download(AppHandle& app, TabViewEntry& e, const platform::ResponseInfo& r) {
  logf("DOWNLOAD navigation of tab {} brings a file ({}) - the tab stays on its page", e.tab_id,
       r.mime.empty() ? "no type" : r.mime);
  auto& s = seams(app);
  for (const auto& id : std::exchange(e.navigation_visits, {}))
    if (s.forget_history_visit) s.forget_history_visit(id);
  auto row = row_of(app, e.tab_id);
  if (!row) return;
  std::string previous(kNewTabAddress);
  {
    auto& state = webviews_state(app.states());
    std::lock_guard l(state.mutex);
    if (auto it = state.previous_tab_urls.find(e.tab_id); it != state.previous_tab_urls.end()) previous = it->second;
  }
  // The row holds the file's address now, or one of its redirects'.
  if (row->url == previous) return;
  const auto host = host_of(previous);
  if (s.write_navigation) s.write_navigation(e.tab_id, previous, host, host && host_of(row->url) == host);
  logf("DOWNLOAD tab {} stays on {}", e.tab_id, tabs::redact_url_for_log(previous));
  if (row->window_id.empty()) return;
  if (row->is_active) app.emit("url-changed-" + row->window_id, previous);
  tabs_changed(app, row->window_id);
}

// notify::title: the engine's own word for the title, which no page script can forge.
void on_page_title(AppHandle& app, TabViewEntry& e, const std::string& raw) {
  if (raw.empty()) return;
  e.titled = true;
  auto view = e.view.lock();
  if (!view) return;
  const std::string url = stored_address(app, e.tab_id, view->url());
  if (skips_address_bookkeeping(url)) return;
  const std::string title = stored_title(app, e.tab_id, raw, url);
  if (title.empty()) return;
  // One report per page and title: a change of query or fragment alone is no new title.
  auto parsed = workspaces::parse_url(url);
  std::string key = workspaces::site_origin(url).value_or(parsed ? parsed->scheme + ":" : url);
  if (parsed)
    for (const auto& segment : parsed->path) key += "/" + segment;
  key += "|" + title;
  if (key == e.last_title_key) return;
  e.last_title_key = key;
  auto& s = seams(app);
  if (!e.private_tab() && s.update_history_title) s.update_history_title(e.workspace_id, url, title);
  auto row = row_of(app, e.tab_id);
  const bool builtin = row && row->url.starts_with("zorvane://");
  bool changed = false;
  if (!builtin && (!row || row->title != title) && s.write_title) changed = s.write_title(e.tab_id, title);
  if (s.mail_title_changed) s.mail_title_changed(e.tab_id, e.workspace_id, url, title);
  if (changed && row && !row->window_id.empty()) tabs_changed(app, row->window_id);
}

// A page that loaded without naming itself shows its host, never the title of the page
// before it (navigations within one host keep that title only while the next page loads).
void title_falls_back_to_host(AppHandle& app, TabViewEntry& e, const std::string& url) {
  if (e.titled || skips_address_bookkeeping(url)) return;
  const auto host = host_of(workspaces::strip_signin_params(url));
  if (!host) return;
  // The title the page had before is new again when the page comes back with it.
  e.last_title_key.clear();
  auto row = row_of(app, e.tab_id);
  if (!row || row->url.starts_with("zorvane://") || row->title == *host) return;
  auto& s = seams(app);
  if (s.write_title && s.write_title(e.tab_id, *host) && !row->window_id.empty()) tabs_changed(app, row->window_id);
}

void on_zoom_changed(AppHandle& app, TabViewEntry& e, double factor) {
  logf("zoom-changed f={}", shortest_number(factor));
  auto row = row_of(app, e.tab_id);
  if (!row || row->window_id.empty()) return;
  if (auto origin = store::url_origin(row->url)) {
    if (auto* db = app.states().try_get<store::DbState>()) {
      if (auto lock = db->lock("webviews: save zoom")) store::save_zoom_level(**lock, e.workspace_id, *origin, factor);
    }
  }
  app.emit("zoom-changed-" + row->window_id, factor);
}

bool on_key(AppHandle& app, TabViewEntry& e, const platform::KeyPress& key) {
  if (key.release) return false;  // key-up is never ours
  const int vk = virtual_key_of(key.keyval);
  if (vk == 0) return false;
  auto& s = seams(app);
  // Escape leaves the window's full screen as F11 does; the page has the key too (its own
  // dialog, a video's full screen).
  if (vk == 0x1B && !key.ctrl && !key.shift && !key.alt && s.leave_group_fullscreen) {
    if (auto row = row_of(app, e.tab_id); row && !row->window_id.empty()) (void)s.leave_group_fullscreen(row->window_id);
    return false;
  }
  if (!s.shortcut_action) return false;
  auto action = s.shortcut_action(vk, key.ctrl, key.shift, key.alt);
  if (!action) return false;
  if (*action == "find" && s.is_office_document_tab && s.is_office_document_tab(e.tab_id)) return false;
  if (s.forward_shortcut) s.forward_shortcut(e.tab_id, *action);
  return true;
}

void on_fullscreen(AppHandle& app, TabViewEntry& e, bool entering) {
  auto row = row_of(app, e.tab_id);
  if (!row || row->window_id.empty()) return;
  if (auto& f = seams(app).set_group_fullscreen) f(row->window_id, entering);
}

bool user_activated(AppHandle& app, const TabViewEntry& e) {
  return webviews_state(app.states()).clock.steady_ms() - e.last_input_ms <= kUserActivationMs;
}

// The user's own navigation: the program's load of an address (typed, a bookmark, the
// history) other than one it makes by itself, a step back or forward the user asked for,
// or a link or form the user pressed just now.
bool user_started(AppHandle& app, TabViewEntry& e, const platform::NavigationRequest& r) {
  if (r.own_load) return std::exchange(e.services->program_load, std::string()) != r.url;
  if (r.own_history) return true;
  return r.user_gesture && user_activated(app, e);
}

void open_tab(AppHandle& app, const TabViewEntry& e, const std::string& url) {
  if (auto& f = seams(app).open_in_new_tab) f(e.tab_id, url);
}

// A page's request for a window without the user's press: nothing opens. The tab's
// toolbar says so (the last web address among them may be opened from there); the log
// has one line when it starts and the count when the page goes.
void block_new_window(AppHandle& app, TabViewEntry& e, const platform::NewWindowRequest& r, bool press_spent) {
  auto view = e.view.lock();
  const std::string host = view ? url_host_part(view->url()) : "";
  auto& b = e.blocked;
  if (b.count == 0 || b.host != host) b = {0, host, ""};
  ++b.count;
  if (workspaces::site_origin(r.url)) b.last_url = without_sent_password(app, e.tab_id, r.url);
  if (b.count == 1)
    logf("newwindow BLOCKED tab={} site={}: {} uri={}", e.tab_id, page_text(host),
         press_spent ? "the press opened a window already" : "no user gesture", logged_address(app, e.tab_id, r.url));
  app.emit("tab-popup-blocked", Json{{"tabId", e.tab_id}, {"host", host}, {"url", b.last_url}, {"count", b.count}});
}

void on_new_window(AppHandle& app, TabViewEntry& e, const platform::NewWindowRequest& r) {
  const bool pressed = r.user_gesture && user_activated(app, e);
  const bool press_spent = pressed && e.press_spent_on_window == e.presses;
  const std::string shown = logged_address(app, e.tab_id, r.url);
  const bool blank = r.url.empty() || r.url == "about:blank";
  auto& s = seams(app);
  NewWindowAction action = decide_new_window(r, pressed && !press_spent);
  if (action == NewWindowAction::Blocked) {
    block_new_window(app, e, r, press_spent);
    return;
  }
  if (action != NewWindowAction::Skip) e.press_spent_on_window = e.presses;
  if (action == NewWindowAction::Popup) {
    const int width = r.has_size ? r.width : 0;
    const int height = r.has_size ? r.height : 0;
    logf("newwindow POPUP uri={} size={}x{} blank={}", shown, width, height, blank);
    Result<void> opened = fail("sign-in popups are not available");
    if (s.open_signin_popup) opened = s.open_signin_popup(e.tab_id, r, width, height, blank);
    if (opened) return;
    logf("authpop open failed, tab fallback: {}", opened.error().message);
    action = blank || !workspaces::site_origin(r.url) ? NewWindowAction::Skip : NewWindowAction::Open;
  }
  if (action == NewWindowAction::Skip) {
    logf("newwindow SKIP uri={}", shown);
    return;
  }
  logf("newwindow OPEN uri={}", shown);
  // A page that opens the password the user just sent from it in a new tab's address gets
  // the tab without it: the tab's row and history would keep it, and sync it.
  open_tab(app, e, without_sent_password(app, e.tab_id, r.url));
}

platform::NavigationDecision on_navigation(AppHandle& app, TabViewEntry& e, const platform::NavigationRequest& r) {
  GuardResult guard = guard_navigation(e.tab_id, e.kind, r, user_activated(app, e));
  if (!guard.log.empty()) log_line(guard.log);
  switch (guard.action) {
    case GuardAction::Allow:
      if (!r.redirect) {
        e.services->user_navigation = user_started(app, e, r);
        if (!r.own_load && !e.services->user_navigation)
          e.page_navigation_ms = webviews_state(app.states()).clock.steady_ms();
      }
      return platform::NavigationDecision::Allow;
    case GuardAction::CancelToDesktop:
      (void)platform::shell_open_url(app.shell(), r.url);
      break;
    case GuardAction::CancelToNewTab:
      if (auto& f = seams(app).swap_to_newtab) f(e.tab_id);
      break;
    case GuardAction::CancelAndKill:
      if (auto view = e.view.lock()) view->terminate();
      break;
    case GuardAction::Cancel:
      break;
  }
  if (!r.own_load) e.page_navigation_ms = webviews_state(app.states()).clock.steady_ms();
  return platform::NavigationDecision::Cancel;
}

void on_page_message(AppHandle& app, TabViewEntry& e, platform::ScriptWorld world, std::optional<std::string> text) {
  PageSender sender;
  sender.app = &app;
  sender.view = e.view.lock();
  sender.tab_id = e.tab_id;
  sender.workspace_id = e.workspace_id;
  sender.world = world;
  webviews_state(app.states()).channel.dispatch(std::move(sender), text);
}

}  // namespace

void retake_titles_carrying_sent_password(AppHandle& app) {
  std::vector<std::shared_ptr<TabViewEntry>> carrying;
  for (const auto& [label, e] : webviews_state(app.states()).views) {
    if (e->kind == TabViewKind::BuiltIn) continue;
    auto view = e->view.lock();
    if (!view || !view->alive()) continue;
    const auto title = view->title();
    if (cut_sent_title(title) != title) carrying.push_back(e);
  }
  for (const auto& e : carrying) {
    auto view = e->view.lock();
    if (!view) continue;
    // The title already taken was taken with the password in it.
    e->last_title_key.clear();
    on_page_title(app, *e, view->title());
  }
}

void request_permission_hook(AppHandle& app, const std::string& label, const std::string& workspace_id,
                             const std::string& tab_id) {
  (void)workspace_id;
  if (!find_tab_view(app, label))
    logf("PERM hook FAILED tab={} label={} - no webview; camera/mic prompts are OFF for this tab", tab_id, label);
}

void apply_permission_answer(platform::PermissionRequest& request, bool allow) {
  if (allow) {
    request.allow();
  } else {
    request.deny();
  }
}

namespace {

void on_permission(AppHandle& app, TabViewEntry& e, std::shared_ptr<platform::PermissionRequest> request) {
  // Never granted by default: without the permission owner the request is denied.
  auto& f = seams(app).on_permission;
  if (!f) {
    request->deny();
    return;
  }
  const std::string kind = request->kind();
  f(e.tab_id, std::static_pointer_cast<void>(request), kind);
}

void on_find_report(AppHandle& app, TabViewEntry& e, const platform::FindReport& report) {
  auto state = e.find.report(report);
  app.emit("find-state", Json{{"tabId", e.tab_id}, {"count", state.count}, {"active", state.active}});
}

// A view gone by any road (its tab closed or asleep, its window closed) leaves the registry,
// and with it the view and its options; what was kept of its page goes unless a newer view
// of the same tab has taken its place. A closed tab's icon goes too; a sleeping tab's stays
// for the strip.
void forget_closed_view(AppHandle& app, const std::shared_ptr<TabViewEntry>& e) {
  auto& state = webviews_state(app.states());
  if (auto it = state.views.find(e->label); it != state.views.end()) {
    if (it->second != e) return;
    state.views.erase(it);
  }
  {
    std::lock_guard l(state.mutex);
    state.previous_tab_urls.erase(e->tab_id);
  }
  if (!row_of(app, e->tab_id)) state.favicons.drop(e->tab_id);
}

platform::TabViewEvents make_events(AppHandle& app, const std::shared_ptr<TabViewEntry>& entry) {
  std::weak_ptr<TabViewEntry> weak = entry;
  auto with = [weak, &app](auto fn) {
    return [weak, &app, fn](auto&&... args) {
      if (auto e = weak.lock()) fn(app, *e, std::forward<decltype(args)>(args)...);
    };
  };
  platform::TabViewEvents ev;
  ev.on_navigation = [weak, &app](const platform::NavigationRequest& r) {
    auto e = weak.lock();
    return e ? on_navigation(app, *e, r) : platform::NavigationDecision::Cancel;
  };
  ev.on_response = with([](AppHandle& a, TabViewEntry& e, const platform::ResponseInfo& r) {
    start_commit_wedge_watch(a, e);
    e.progress->response_seen = true;
    if (e.kind != TabViewKind::BuiltIn) nav_watch_response(a, e);
    if (r.download && e.kind != TabViewKind::BuiltIn) navigation_became_download(a, e, r);
  });
  ev.on_load = with([](AppHandle& a, TabViewEntry& e, const platform::LoadEvent& l) {
    if (l.phase == platform::LoadPhase::Started) e.failed_url.clear();
    if (l.phase == platform::LoadPhase::Finished && l.status == platform::LoadStatus::Failed) e.failed_url = l.url;
    // The crash page stands in for the tab's page: no navigation of the tab.
    if (crash_page_load(e, l)) return;
    const bool watched = e.kind != TabViewKind::BuiltIn;
    switch (l.phase) {
      case platform::LoadPhase::Started:
        clear_cache_carrying_sent(a, e, "");
        e.page_navigation_ms = INT64_MIN / 2;
        record_navigation_start(a, e, l.url);
        if (watched) nav_watch_starting(a, e, l.url);
        // A page that does not answer shows nothing until it does, or until its retries give
        // up: the tab says it is loading from the start instead of sitting blank.
        if (watched && (l.url.starts_with("http://") || l.url.starts_with("https://"))) send_tab_loading(a, e, true);
        break;
      case platform::LoadPhase::Committed:
        e.titled = false;
        e.progress->content_seen = true;
        report_page_load(a, e, l.url, false);
        if (watched) nav_watch_content_loading(a, e);
        break;
      case platform::LoadPhase::DocumentLoaded:
        break;  // only the navigation's diagnostics follow it
      case platform::LoadPhase::Finished:
        if (watched) clear_cache_carrying_sent(a, e, l.url);
        e.progress->content_seen = true;
        report_page_load(a, e, l.url, true);
        if (watched && l.status == platform::LoadStatus::Ok) title_falls_back_to_host(a, e, l.url);
        // A failure that is tried again leaves the tab loading until the last try.
        if (watched && nav_watch_completed(a, e, l)) send_tab_loading(a, e, true);
        break;
    }
  });
  ev.on_process_failed = with(on_tab_process_failed);
  ev.on_key = [weak, &app](const platform::KeyPress& k) {
    auto e = weak.lock();
    return e ? on_key(app, *e, k) : false;
  };
  ev.on_fullscreen = with(on_fullscreen);
  ev.on_user_input = with([](AppHandle& a, TabViewEntry& e, bool pointer) {
    e.last_input_ms = webviews_state(a.states()).clock.steady_ms();
    ++e.presses;
    e.last_press_pointer = pointer;
    if (!pointer) return;
    // The page's own "cb" report is ignored: only a real press blurs the window's chrome.
    if (auto row = row_of(a, e.tab_id); row && !row->window_id.empty()) a.emit("chrome-blur-" + row->window_id, nullptr);
  });
  // Built-in pages print too (an invoice's "Print / PDF"), on the same terms as any page.
  ev.on_print = with([](AppHandle& a, TabViewEntry& e) {
    // The engine's own print() counts as the page calling print: only right after the
    // user's press in the view, and one dialog at a time.
    auto& state = webviews_state(a.states());
    auto view = e.view.lock();
    if (!view) return;
    if (!user_activated(a, e) || e.printing) {
      if (e.prints_refused++ == 0)
        logf("print: tab={} page print refused - {}", e.tab_id, e.printing ? "a print is open" : "no user gesture");
      return;
    }
    auto d = classify_print_request(e.tab_id, Json{{"t", "print"}, {"src", "call"}}, state.marks, state.clock.steady_ms());
    if (d != PrintDecision::PageCall) return;
    std::weak_ptr<TabViewEntry> weak;
    if (auto it = state.views.find(e.label); it != state.views.end()) weak = it->second;
    e.printing = true;
    // After the page's print() has returned: the engine holds the page until then, and a
    // print of it from inside the call never ends.
    a.shell().post([&a, weak] {
      auto entry = weak.lock();
      auto v = entry ? entry->view.lock() : nullptr;
      if (!v || !v->alive()) {
        if (entry) entry->printing = false;
        return;
      }
      show_print_dialog(a, *v, entry->tab_id, [weak](const std::string&) {
        if (auto done = weak.lock()) done->printing = false;
      });
      if (!v->alive()) entry->printing = false;
    });
  });
  // Every kind leaves the registry when its view goes, or a closed tab of the program's
  // own pages would stay there, view and all, for the rest of the day.
  ev.on_closed = [weak, &app] {
    auto e = weak.lock();
    if (!e) return;
    // A tab closed on a page that carried a sent password goes on no further.
    clear_cache_carrying_sent(app, *e, "");
    forget_closed_view(app, e);
  };
  if (entry->kind == TabViewKind::BuiltIn) return ev;  // rows 1 and 2 only

  ev.on_favicon = with([](AppHandle& a, TabViewEntry& e, const std::string& png) {
    webviews_state(a.states()).favicons.set(e.tab_id, png);
    // The engine keeps its icons for the run only; the program keeps them by host.
    if (auto& remember = seams(a).remember_site_icon; remember && !png.empty() && !e.private_tab())
      if (auto view = e.view.lock()) {
        const std::string url = view->url();
        if (auto host = host_of(url); host && (url.starts_with("http://") || url.starts_with("https://")))
          remember(e.workspace_id, *host, png);
      }
    // The strips drew this tab before its icon came: they fetch it again.
    a.emit("tab-favicon-changed", Json{{"tabId", e.tab_id}});
  });

  ev.on_new_window = with(on_new_window);
  // The engine reports a new address before it reports the load that brings it; run after
  // the load's own bookkeeping, the change is then only what a page did within itself.
  ev.on_uri = [weak, &app](const std::string& uri) {
    app.shell().post([weak, &app, uri] {
      auto e = weak.lock();
      auto view = e ? e->view.lock() : nullptr;
      // An address the view has moved on from is the later navigation's to record.
      if (!view || view->url() != uri) return;
      if (!e->failed_url.empty() && uri != e->failed_url) return;
      on_history_changed(app, *e, uri);
    });
  };
  ev.on_title = with(on_page_title);
  ev.on_zoom = with(on_zoom_changed);
  ev.on_audio = with([](AppHandle& a, TabViewEntry& e, bool playing) { set_tab_playing_audio(a, e.tab_id, playing); });
  ev.on_permission = with(on_permission);
  ev.on_page_message = with(on_page_message);
  ev.on_find = with(on_find_report);
  attach_page_service_events(app, entry, ev);
  ev.on_capture = with([](AppHandle& a, TabViewEntry& e, const platform::CaptureStates& states) {
    if (auto& f = seams(a).on_capture) f(e.tab_id, e.label, states);
  });
  return ev;
}

// --- Page-message kinds ---------------------------------------------------------------

}  // namespace

void register_page_kinds(AppHandle& app, PageChannel& channel) {
  // New windows and print() come from the engine itself (its "create" and "print"), with
  // its own user-gesture flag: no page-world script stands in for them, so no kind here.
  register_crash_page_kinds(app, channel);
  AppHandle* a = &app;
  channel.add("formtyping", platform::ScriptWorld::Isolated, [a](const PageSender& s, const PageMessage& m) {
    const auto it = m.body.find("typing");
    if (it == m.body.end() || !it->is_boolean()) return false;
    tabs::note_form_typing(*a, s.tab_id, it->get<bool>());
    return true;
  });
}

// --- Building --------------------------------------------------------------------------

Result<std::shared_ptr<TabView>> build_tab_webview(AppHandle& app, const TabViewBuild& b) {
  auto paths = ZV_TRY(workspaces::workspace_profile_dir(app, b.workspace_id));
  std::error_code ec;
  std::filesystem::create_directories(paths.extensions_dir, ec);
  if (ec) return fail("{}", ec.message());

  const TabAreaBounds area = tab_view_bounds(app.shell(), b.window_label);
  const std::string label = tab_webview_label(b.tab_id);
  if (label.empty()) return fail("tab webview: the tab id `{}` cannot name a view", b.tab_id);
  const auto builtin_page = new_tab_url(b.url, b.workspace_id);

  platform::TabViewOptions o;
  bool restore_cookies = false;
  o.label = label;
  o.bounds = {0, 100000, area.width, area.height};
  o.visible = true;  // parked below the window until the caller places it
  o.muted = b.is_muted;
  const bool dark = seams(app).dark_theme && seams(app).dark_theme();
  // A page that paints no ground of its own shows on white, as in any browser and on any
  // desktop; the program's own pages show on the chrome's ground while they start.
  o.background = !builtin_page ? platform::Rgba{255, 255, 255, 255}
                 : dark        ? platform::Rgba{18, 17, 40, 255}
                               : platform::Rgba{244, 244, 249, 255};
  if (builtin_page) {
    o.kind = TabViewKind::BuiltIn;
    o.url = *builtin_page;
  } else {
    o.kind = b.is_private ? TabViewKind::Private : TabViewKind::Web;
    o.profile_key = b.workspace_id;
    o.data_dir = paths.engine_data_dir.string();
    o.cache_dir = paths.engine_cache_dir.string();
    auto parsed = workspaces::parse_url(b.url);
    o.url = parsed ? parsed->serialize() : "about:blank";
    o.page_scripts = page_world_scripts();
    bool probe = !b.is_private;
    if (probe) {
      // The password manager's setting as the view is built; on unless stored as off.
      if (auto* dbs = app.states().try_get<store::DbState>())
        if (auto l = dbs->lock("tab view: password manager setting"))
          probe = store::read_bool_setting(**l, "password_manager_enabled", true);
    }
    o.isolated_scripts = isolated_world_scripts(probe);
    o.zoom_step = [](double current, bool in) { return store::next_zoom_factor(current, in ? "in" : "out"); };
    auto& state = webviews_state(app.states());
    bool first = false;
    if (!b.is_private) {
      std::lock_guard l(state.mutex);
      first = state.started_workspaces.insert(b.workspace_id).second;
    }
    if (first) workspaces::profile_health_check(app, b.workspace_id);
    if (!b.is_private) {
      // A loader failure never fails the build: the tab works without its extensions.
      if (auto& loader = workspaces::extension_audit_seam(app.states()).load_extensions_into_profile)
        loader(app, b.workspace_id, paths.extensions_dir);
      workspaces::start_extension_audit(app, label, b.workspace_id, false);
    }
    restore_cookies = !b.is_private;
  }

  auto entry = std::make_shared<TabViewEntry>();
  entry->app = &app;
  entry->tab_id = b.tab_id;
  entry->workspace_id = b.workspace_id;
  entry->label = label;
  entry->kind = o.kind;
  auto& state = webviews_state(app.states());
  state.views[label] = entry;
  const std::string start = o.url;
  o.url.clear();  // loaded below, once the entry knows its view
  auto view = app.shell().create_tab_view(b.window_label, o, make_events(app, entry));
  if (!view) {
    state.views.erase(label);
    return fail("tab webview: {}", view.error().message);
  }
  entry->view = *view;
  entry->held = *view;
  std::function<void()> load = [weak = std::weak_ptr<TabView>(*view), start] {
    if (auto v = weak.lock()) v->load_url(start);
  };
  if (auto& f = seams(app).start_session_cookie_restore; f && restore_cookies) {
    f(b.workspace_id, label, std::move(load));
  } else {
    load();
  }
  if (o.kind != TabViewKind::BuiltIn) request_permission_hook(app, label, b.workspace_id, b.tab_id);
  return *view;
}

// --- Services ---------------------------------------------------------------------------

std::vector<std::string> audible_workspaces(AppHandle& app) {
  auto& state = webviews_state(app.states());
  const auto ids = state.audible.copy();
  if (ids.empty()) return {};
  std::vector<std::string> out;
  std::set<std::string> stale;
  for (const auto& id : ids) {
    auto row = row_of(app, id);
    if (!row) {
      stale.insert(id);
      continue;
    }
    if (row->is_muted) continue;
    if (std::find(out.begin(), out.end(), row->workspace_id) == out.end()) out.push_back(row->workspace_id);
  }
  if (!stale.empty()) state.audible.remove(stale);
  return out;
}

void set_tab_playing_audio(AppHandle& app, const std::string& tab_id, bool playing) {
  auto& state = webviews_state(app.states());
  if (!state.audible.set(tab_id, playing)) return;
  if (auto& f = seams(app).note_audible) f(tab_id, playing);
  if (!playing) {
    if (auto& f = seams(app).refresh_hidden_since) f(tab_id);
  }
  if (auto row = row_of(app, tab_id); row && !row->window_id.empty()) tabs_changed(app, row->window_id);
  app.emit("audio-workspaces-changed", audible_workspaces(app));
}

void apply_origin_zoom(AppHandle& app, const std::string& label, const std::string& workspace_id,
                       const std::string& url) {
  auto origin = store::url_origin(url);
  if (!origin) return;
  double factor = 1.0;
  if (auto* db = app.states().try_get<store::DbState>()) {
    if (auto lock = db->lock("webviews: read zoom")) factor = store::read_zoom_level(**lock, workspace_id, *origin);
  }
  app.shell().post([&app, label, factor] {
    if (auto view = find_tab_view(app, label)) view->set_zoom(factor);
  });
}

std::string describe_view_native_state(const platform::View* view) {
  bool visible = false;
  platform::Rect b;
  if (view && view->alive()) {
    visible = view->visible();
    b = view->bounds();
  }
  // There are no native window handles here: parent and styles read as zero.
  return fmt::format("visible={} bounds=({},{},{},{}) parent=0 style=0x0 exstyle=0x0", visible, b.x, b.y,
                     b.x + b.width, b.y + b.height);
}

void set_view_extension_enabled(AppHandle& app, const std::string& view_label, const std::string& extension_id,
                                bool enabled, std::function<void(Result<void>)> done) {
  std::string profile_key;
  auto& state = webviews_state(app.states());
  if (auto it = state.views.find(view_label); it != state.views.end() && it->second->kind == TabViewKind::Web)
    profile_key = it->second->workspace_id;
  if (profile_key.empty()) {
    done(fail(platform::kExtensionNotFound));
    return;
  }
  app.shell().extension_profile(profile_key)->set_enabled(extension_id, enabled, std::move(done));
}

void revive_if_hidden(AppHandle& app, const std::string& label) {
  auto view = app.shell().find_view(label);
  if (!view || view->visible()) return;
  logf("REVIVE {}: active page was INVISIBLE - re-showing (#202)", label);
  view->set_visible(true);
}

void finish_reparent_in_view(platform::View* view, const std::function<void()>& reply) {
  if (view && view->alive()) view->set_visible(true);
  if (reply) reply();
}

void navigate_view_directly(platform::View& view, const std::string& url) {
  if (!view.load_url(url)) std::fprintf(stderr, "COM navigation failed: the view is closed\n");
}

void reissue_link(platform::View& view, const std::string& url) {
  auto parsed = workspaces::parse_url(url);
  if (!parsed) return;
  view.load_url(parsed->serialize());
}

void close_view_by_label(AppHandle& app, const std::string& label) {
  if (auto view = app.shell().find_view(label)) view->close();
  auto& state = webviews_state(app.states());
  if (auto it = state.views.find(label); it != state.views.end()) {
    state.favicons.drop(it->second->tab_id);
    state.views.erase(it);
  }
}

void load_extension_page(AppHandle& app, const std::string& label, const std::string& url,
                         const std::optional<std::string>& start_script) {
  auto view = app.shell().find_view(label);
  if (!view) return;
  if (start_script) view->add_user_script(*start_script);
  view->load_url(url);
}

}  // namespace zv::webviews
