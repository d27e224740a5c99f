/*
 * Places, shows, hides, parks and releases the views that hold tab pages, and keeps the runtime's
 * records in step with them. Showing a tab moves the group's previous one out of sight and stamps
 * the time, builds the new view if needed, fits it to the window and records it as active. Those
 * hidden times drive the sweep, which TabLoop runs on its own thread and which posts the view work
 * to the shell. Tab rows come from the database under its lock, while sounds, sleep and fullscreen
 * live in TabRuntime, each under a lock of its own.
 */
#include "tabs/views.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <fmt/format.h>

#include "commands/app_handle.h"
#include "core/log.h"
#include "core/uuid.h"
#include "store/db_state.h"
#include "tabs/hooks.h"
#include "tabs/rules.h"
#include "workspaces/chrome.h"
#include "workspaces/seams.h"
#include "workspaces/url.h"
#include "workspaces/window_open.h"

namespace zv::tabs {

using platform::Rect;

// Creates the hooks on first use. hooks_of below only looks them up, so its callers must cope with
// null as well as with a hook that was not set.
TabViewHooks& tab_view_hooks(commands::StateRegistry& states) {
  if (auto* h = states.try_get<TabViewHooks>()) return *h;
  return states.emplace<TabViewHooks>();
}

namespace {

const TabViewHooks* hooks_of(AppHandle& app) { return app.states().try_get<TabViewHooks>(); }

// Falls back to the real clock when there is no runtime; the result is only used for differences,
// such as the build time in the log.
std::int64_t steady_now(AppHandle& app) {
  auto* rt = find_runtime(app);
  return rt ? rt->clock().steady_ms() : RealClock::instance().steady_ms();
}

bool is_capturing(AppHandle& app, const std::string& tab_id) {
  auto* h = hooks_of(app);
  return h && h->is_tab_capturing && h->is_tab_capturing(app, tab_id);
}

// Null means either that the id cannot form a label or that the shell has no such view; callers
// treat both as no view.
std::shared_ptr<platform::View> find_tab_view(AppHandle& app, std::string_view tab_id) {
  auto label = tab_webview_label(tab_id);
  return label ? app.shell().find_view(*label) : nullptr;
}

// Both passes of the sweep pick tabs from hidden_since, so a tab erased here is left alone until
// it is hidden again.
void erase_hidden(AppHandle& app, const std::string& tab_id) {
  if (auto* rt = find_runtime(app))
    if (auto l = rt->hidden_since.lock()) (*l)->erase(tab_id);
}

// Casting a double outside the int32 range is undefined, so the value is clamped first and NaN
// becomes 0. The fraction is cut toward zero: 71.9 gives 71 and -0.5 gives 0.
std::int32_t to_px(double v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  if (t <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  if (t >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<std::int32_t>(t);
}

// Rounds to the nearest integer, unlike to_px, which truncates: 70.5 becomes 71 here.
Rect to_rect(const TabArea& a) {
  return Rect{static_cast<int>(std::lround(a.x)), static_cast<int>(std::lround(a.y)),
              static_cast<int>(std::lround(a.width)), static_cast<int>(std::lround(a.height))};
}

// The parameter is unsigned because std::isalnum is undefined for negative values, which bytes of
// UTF-8 text can be as plain char.
bool token_char(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }

// Path segments that may carry a secret: long token-character strings, long runs mixing
// letters and digits inside a segment, and JWT-like dotted parts.
bool token_like(std::string_view seg) {
  // A UUID with its hyphens has 36 characters and is caught here, and so is a long hyphenated
  // title. Shorter segments, and those holding other characters, go on to the next tests.
  if (seg.size() >= 24 && std::all_of(seg.begin(), seg.end(), [](unsigned char c) { return token_char(c); }))
    return true;
  // Counts unbroken letters and digits; any other character, even '-' or '_', starts the run
  // afresh. This catches a 20-character mixed id that is too short for the test above or sits
  // beside characters it refuses.
  std::size_t run = 0;
  bool letter = false, digit = false;
  for (unsigned char c : seg) {
    if (std::isalnum(c)) {
      ++run;
      letter |= std::isalpha(c) != 0;
      digit |= std::isdigit(c) != 0;
      if (run >= 20 && letter && digit) return true;
    } else {
      run = 0;
      letter = digit = false;
    }
  }
  // header.payload(.signature): two or more dot-separated parts of token characters.
  std::size_t parts = 0, longest = 0, length = 0;
  for (unsigned char c : seg) {
    if (c == '.') {
      // Each part needs at least 8 characters, so "index.html" ends here with 5.
      // "abcdefgh.ijklmnopqrstuvwx" has parts of 8 and 16 characters and is found token-like at
      // the end.
      if (length < 8) return false;
      ++parts;
      longest = std::max(longest, length);
      length = 0;
    } else if (token_char(c)) {
      ++length;
    } else {
      return false;
    }
  }
  // The last part has no dot after it, so it is checked and counted here. An empty segment fails
  // with length 0, and a segment without a dot ends with one part and is not token-like.
  if (length < 8) return false;
  ++parts;
  longest = std::max(longest, length);
  return parts >= 2 && longest >= 16;
}

}  // namespace

std::string redact_url_for_log(std::string_view url) {
  auto u = workspaces::parse_url(url);
  if (!u) {
    // Not an address we can take apart: keep only what comes before a query or fragment,
    // and no user part.
    std::string out(url.substr(0, std::min(url.find_first_of("?#"), url.size())));
    if (const auto scheme = out.find("://"); scheme != std::string::npos) {
      const auto at = out.find('@', scheme + 3);
      const auto slash = out.find('/', scheme + 3);
      if (at != std::string::npos && (slash == std::string::npos || at < slash)) out.erase(scheme + 3, at - scheme - 2);
    }
    return out;
  }
  // Built up again from scheme, host, port and path alone, so a query or fragment is left out by
  // never being copied.
  std::string out = u->scheme + ":";
  if (u->host) out += "//" + *u->host + (u->port ? fmt::format(":{}", *u->port) : "");
  if (u->opaque_path) {
    // Cut at the first '@': "ann@host" is logged as "ann". Without one, find gives npos and min
    // keeps the whole path.
    out += u->opaque_path->substr(0, std::min(u->opaque_path->find('@'), u->opaque_path->size()));
  } else {
    // Each token-like segment turns into one ellipsis, so the log still shows the depth of the
    // path.
    for (const auto& seg : u->path) out += "/" + (token_like(seg) ? std::string("…") : seg);
  }
  return out;
}

Result<std::vector<TabRecord>> tabs_for(AppHandle& app, store::Db& db, std::string_view window_id) {
  // The rows are read first, then the flags kept only in memory are laid over them. The caller
  // already holds the database, so the runtime locks nest inside that one; code holding a runtime
  // lock must not wait for the database, or the two could block each other.
  auto tabs = ZV_TRY(list_window_rows(db, window_id));
  if (auto* rt = find_runtime(app)) {
    if (auto l = rt->audible_tabs.lock())
      // A muted tab shows no speaker, whatever its page plays.
      for (auto& t : tabs) t.is_audible = !t.is_muted && std::find((*l)->begin(), (*l)->end(), t.id) != (*l)->end();
    if (auto l = rt->sleeping_tabs.lock())
      for (auto& t : tabs) t.is_asleep = (*l)->contains(t.id);
  }
  return tabs;
}

Result<void> tabs_for_app(AppHandle& app, std::string_view window_id) {
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return fail(kPoisonedText);
  {
    // Sent while the read is held: lists read one after the other reach the pages in that
    // order, so an older list never lands after a newer one.
    auto l = ZV_TRY(state->lock("tabs_for_app"));
    const auto tabs = ZV_TRY(tabs_for(app, *l, window_id));
    app.emit(fmt::format("tabs-changed-{}", window_id), serialize_tab_list_payload(tabs));
  }
  // Runs after the database lock is released. The toolbar of a torn window is told to refresh by
  // script, and the script does nothing if its page has not defined the function yet.
  if (is_torn_id(window_id)) {
    auto& shell = app.shell();
    auto refresh = [&shell, label = fmt::format("torntoolbar_{}", window_id)] {
      if (auto v = shell.find_view(label)) (void)v->evaluate_script("window.__zorvaneRefresh && window.__zorvaneRefresh()");
    };
    // The view is touched on the main thread only. The lambda owns its label because, when posted,
    // it runs after this call and its window_id may be gone.
    if (shell.is_main_thread()) {
      refresh();
    } else {
      (void)shell.post(std::move(refresh));
    }
  }
  return {};
}

// ---- the tab area -------------------------------------------------------------------

TabArea compute_tab_bounds(const WindowMetrics& m, bool is_torn) {
  // A zero, negative or non-finite scale counts as 1, since the sizes below are divided by it.
  const double s = (std::isfinite(m.scale) && m.scale > 0) ? m.scale : 1.0;
  if (m.fullscreen && m.inner_physical)
    return {0, 0, std::max(m.inner_physical->first / s, 1.0), std::max(m.inner_physical->second / s, 1.0)};
  // For a torn window of 2000 by 1500 physical pixels at scale 2 with a chrome of 50, the area is
  // x 0, y 50, width 1000, height 700. A fullscreen window of unknown size also ends up in the
  // windowed branches.
  if (is_torn) {
    double w = 1000, h = 750;
    if (m.inner_physical) {
      w = std::max(m.inner_physical->first / s, 1.0);
      h = m.inner_physical->second / s;
    }
    const double c = m.chrome.value_or(workspaces::kTornChromeHeight);
    return {0, c, w, std::max(h - c, 0.0)};
  }
  // These defaults serve until the window's size is known. The width is that of the page alone,
  // whereas a measured width still has the rail taken off.
  double w = 1224, h = 840;
  if (m.inner_physical) {
    w = std::max(m.inner_physical->first / s - kRailWidth, 1.0);
    h = m.inner_physical->second / s;
  }
  const double c = m.chrome.value_or(workspaces::kWorkspaceChromeHeight);
  return {kRailWidth, c, w, std::max(h - c, 0.0)};
}

TabAreaPx compute_tab_bounds_px(const WindowMetrics& m, bool is_torn) {
  // The result holds the left, top, right and bottom edges, not a width and height. Here the area
  // starts at 0, so the size and the far edges are the same numbers.
  if (m.fullscreen && m.inner_physical)
    return {0, 0, to_px(m.inner_physical->first), to_px(m.inner_physical->second)};
  const double s = (std::isfinite(m.scale) && m.scale > 0) ? m.scale : 1.0;
  // Each edge is scaled and cut on its own. The torn example of 2000 by 1500 at scale 2 with
  // chrome 50 gives 0, 100, 2000 and 1500.
  const auto r = compute_tab_bounds(m, is_torn);
  return {to_px(r.x * s), to_px(r.y * s), to_px((r.x + r.width) * s), to_px((r.y + r.height) * s)};
}

WindowMetrics window_metrics(AppHandle& app, platform::Window& window) {
  WindowMetrics m;
  const double s = window.scale_factor();
  m.scale = (std::isfinite(s) && s > 0) ? s : 1.0;
  // Geometry is multiplied by the scale to give physical pixels. An empty or missing geometry
  // leaves the size unset, so compute_tab_bounds uses its defaults instead of a size of zero.
  if (auto g = window.geometry(); g && g->width > 0 && g->height > 0)
    m.inner_physical = std::pair<double, double>(g->width * m.scale, g->height * m.scale);
  m.fullscreen = is_window_fullscreen(app, window.label());
  m.chrome = workspaces::chrome_height_of(window.label());
  return m;
}

TabArea tab_bounds(AppHandle& app, platform::Window& window, bool is_torn) {
  return compute_tab_bounds(window_metrics(app, window), is_torn);
}

TabAreaPx tab_bounds_px(AppHandle& app, platform::Window& window, bool is_torn) {
  return compute_tab_bounds_px(window_metrics(app, window), is_torn);
}

// ---- lookups ------------------------------------------------------------------------

Result<std::shared_ptr<platform::View>> active_tab_webview(AppHandle& app, std::string_view group_id) {
  auto label = active_tab_label(app, group_id);
  if (!label) return fail("no active tab");
  auto view = app.shell().find_view(*label);
  if (!view || !view->alive()) return fail("active tab webview not found");
  return view;
}

// When the database cannot be read the answer is false, so the tab is treated as an ordinary page.
bool is_builtin_page_tab(AppHandle& app, std::string_view tab_id) {
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return false;
  auto l = state->lock("is_builtin_page_tab");
  if (!l) return false;
  auto url = tab_url(**l, tab_id);
  return url && is_builtin_address(*url);
}

void focus_window_by_label(AppHandle& app, std::string_view label) {
  if (auto w = app.shell().find_window(label)) (void)w->set_focus();
}

// ---- main thread --------------------------------------------------------------------

void close_tab_view(AppHandle& app, const std::string& tab_id) {
  if (auto v = find_tab_view(app, tab_id)) (void)v->close();
  // Called even when no view was found, so the hook also hears of tabs whose view had already
  // gone.
  if (auto* h = hooks_of(app); h && h->tab_view_closed) h->tab_view_closed(app, tab_id);
}

void hide_tab_view(AppHandle& app, const std::string& tab_id) {
  if (auto v = find_tab_view(app, tab_id)) {
    // The view is moved out of sight but keeps its size, so hiding alone does not make the page
    // lay itself out again. Making it invisible is left to park_tab_view, much later.
    const Rect b = v->bounds();
    (void)v->set_bounds(Rect{0, kHiddenViewY, b.width, b.height});
  }
  // Starts the idle time that the sweep measures; hiding the tab again starts it anew.
  if (auto* rt = find_runtime(app))
    if (auto l = rt->hidden_since.lock()) (**l)[tab_id] = rt->clock().steady_ms();
}

void show_tab_view(AppHandle& app, std::string_view group_id, const std::string& tab_id) {
  auto group = get_tab_group(app, group_id);
  if (!group) return;
  auto window = app.shell().find_window(group->window_label);
  if (!window) return;
  auto view = find_tab_view(app, tab_id);
  // Returns before the records below are touched, so a missing view keeps its hidden time.
  if (!view) {
    logf("show {}: webview MISSING — blank content", tab_id);
    return;
  }
  (void)view->set_bounds(to_rect(tab_bounds(app, *window, group->is_torn)));
  (void)view->set_visible(true);
  // Without this the sweep would go on counting the tab as hidden and could park it while it is on
  // screen. Clearing the parked mark lets it be parked again after the next hide.
  if (auto* rt = find_runtime(app)) {
    if (auto l = rt->hidden_since.lock()) (*l)->erase(tab_id);
    if (auto l = rt->parked_views.lock()) (*l)->erase(tab_id);
  }
  auto* h = hooks_of(app);
  auto* state = app.states().try_get<store::DbState>();
  if (h && h->acknowledge_mail_unread && state) {
    // The flag carries the result out of the database lock, so the event is sent after the lock is
    // released.
    bool changed = false;
    if (auto l = state->lock("show_tab_view: mail unread")) changed = h->acknowledge_mail_unread(app, **l, tab_id);
    if (changed) app.emit("mail-unread-changed", nullptr);
  }
}

void park_tab_view(AppHandle& app, const std::string& tab_id, bool park) {
  auto view = find_tab_view(app, tab_id);
  if (!view) return;
  // Capture cancels the parking, and sound does the same below. The view is then set visible
  // rather than left as it was, which is also what a call with park false does.
  if (park && is_capturing(app, tab_id)) park = false;
  // A page that plays sound must keep running as a visible page.
  const bool hide = park && !is_tab_audible(app, tab_id);
  (void)view->set_visible(!hide);
}

Result<void> ensure_tab_webview(AppHandle& app, std::string_view group_id, const std::string& tab_id,
                                const std::string& url) {
  auto group = get_tab_group(app, group_id);
  const auto label = tab_webview_label(tab_id);
  if (!label) {
    logf("build tab {} on {} FAILED: the tab id cannot name a view", tab_id,
         group ? group->window_label : std::string(group_id));
    return fail("the tab id cannot name a view");
  }
  // A tab marked live with its view present is simply reused. A mark without a view is stale, so
  // the runtime records are dropped and the view is built from the start.
  if (is_tab_marked_live(app, tab_id)) {
    if (app.shell().find_view(*label)) return {};
    logf("reuse {} STALE (marked live, webview missing) - rebuilding", tab_id);
    forget_tab_runtime(app, tab_id);
  }
  if (!group) return fail("the tab's window has no tab group");
  auto window = app.shell().find_window(group->window_label);
  if (!window) return fail("the tab's window is gone");

  BuildTabViewArgs args{group->window_label, std::string(group_id), group->workspace_id, tab_id, url};
  // If the row cannot be read, the flags keep the defaults of BuildTabViewArgs and the build still
  // goes ahead.
  if (auto* state = app.states().try_get<store::DbState>()) {
    if (auto l = state->lock("ensure_tab_webview")) {
      if (auto row = read_tab_row(**l, tab_id)) {
        args.is_private = row->tab.is_incognito;
        args.is_muted = row->tab.is_muted;
      }
    }
  }
  const std::int64_t start = steady_now(app);
  auto* h = hooks_of(app);
  Result<std::shared_ptr<platform::View>> built = fail("tab views are not available");
  if (h && h->build_tab_view) {
    built = h->build_tab_view(app, args);
  } else if (args.is_private) {
    // The plain view would keep the private page in the workspace's profile.
    built = fail("private tabs need the tab views");
  } else {
    // The view is created out of sight; show_tab_view later gives it its real place and size.
    built = workspaces::build_plain_tab_view(app, group->window_label, group->workspace_id, *label, url,
                                             Rect{0, kHiddenViewY, 100, 100});
  }
  if (!built) {
    logf("build tab {} on {} FAILED: {}", tab_id, group->window_label, built.error().message);
    return std::unexpected(built.error());
  }
  // Reached only after a successful build, so a tab whose rebuild failed stays listed as asleep.
  // erase returns the number removed, which limits the log line to tabs that really slept.
  if (auto* rt = find_runtime(app)) {
    if (auto l = rt->sleeping_tabs.lock(); l && (*l)->erase(tab_id) > 0)
      logf("tab wake {} (was asleep)", tab_id);
  }
  register_tab_key(app, tab_id);
  const int level = group->is_torn ? 0 : 2;
  // The new view must not cover the window's own bars, so these are raised again after each build,
  // by the hook if it is set and otherwise one by one.
  if (h && h->raise_window_chrome) {
    h->raise_window_chrome(app, group->window_label, level);
  } else if (!group->is_torn) {
    for (const auto& l : {toolbar_label(group->workspace_id), rail_label(group->workspace_id)})
      if (auto v = app.shell().find_view(l)) (void)v->bring_to_front();
  } else if (auto v = app.shell().find_view(fmt::format("torntoolbar_{}", group_id))) {
    (void)v->bring_to_front();
  }
  logf("build tab {} on {} ok ({}ms) url={}", tab_id, group->window_label, steady_now(app) - start,
       redact_url_for_log(url));
  return {};
}

Result<void> show_tab_in_group(AppHandle& app, std::string_view group_id, const std::string& tab_id,
                               const std::string& url) {
  // The old tab must be hidden before set_group_active_tab overwrites the id that names it. The
  // comparison keeps a tab that is already active from being moved away and back.
  if (auto g = get_tab_group(app, group_id); g && g->active_tab_id && *g->active_tab_id != tab_id)
    hide_tab_view(app, *g->active_tab_id);
  // A failed build does not stop the switch: the tab still becomes the active one, show_tab_view
  // logs the missing view, and the caller gets the error.
  auto built = ensure_tab_webview(app, group_id, tab_id, url);
  show_tab_view(app, group_id, tab_id);
  set_group_active_tab(app, group_id, tab_id);
  return built;
}

// The same switch without building: a tab that has no view becomes active and its area stays
// blank.
void switch_shown_tab(AppHandle& app, std::string_view group_id, const std::string& tab_id) {
  if (auto g = get_tab_group(app, group_id); g && g->active_tab_id && *g->active_tab_id != tab_id)
    hide_tab_view(app, *g->active_tab_id);
  show_tab_view(app, group_id, tab_id);
  set_group_active_tab(app, group_id, tab_id);
}

void refit_active_tab(AppHandle& app, std::string_view group_id) {
  auto g = get_tab_group(app, group_id);
  if (g && g->active_tab_id) show_tab_view(app, group_id, *g->active_tab_id);
}

void activate_last_tab(AppHandle& app, const std::string& window_id) {
  auto group = get_tab_group(app, window_id);
  if (!group) return;
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return;
  std::string tab_id, url;
  {
    // The lock ends with this block because show_tab_in_group and tabs_for_app take it again
    // themselves.
    auto l = state->lock("activate_last_tab");
    if (!l) return;
    auto& db = **l;
    // Choosing and marking happen in one transaction, so a failure leaves neither a half-changed
    // active flag nor a stray new tab.
    auto chosen = store::in_transaction(db, [&]() -> Result<std::pair<std::string, std::string>> {
      auto tabs = ZV_TRY(list_window_rows(db, window_id));
      if (!tabs.empty()) {
        ZV_CHECK(set_only_active(db, window_id, tabs.back().id));
        return std::pair(tabs.back().id, tabs.back().url);
      }
      // A window without tabs gets a default one at position 0, active and not incognito.
      NewTab t{uuid_v4(), group->workspace_id, window_id, std::string(kDefaultTabUrl), std::nullopt, 0, true, false};
      ZV_CHECK(insert_tab(db, t));
      return std::pair(t.id, t.url);
    });
    if (!chosen) {
      logf("activate_last_tab {}: {}", window_id, chosen.error().message);
      return;
    }
    std::tie(tab_id, url) = *chosen;
  }
  (void)show_tab_in_group(app, window_id, tab_id, url);
  app.emit(fmt::format("url-changed-{}", window_id), url);
  (void)tabs_for_app(app, window_id);
}

// Runs some time after the sweep chose the ids, so each condition is checked again: a tab may have
// been shown, closed or begun to play since.
void sleep_tabs(AppHandle& app, const std::vector<std::string>& tab_ids) {
  auto* rt = find_runtime(app);
  for (const auto& id : tab_ids) {
    if (!is_tab_marked_live(app, id) || is_builtin_page_tab(app, id)) continue;
    if (!rt) continue;
    {
      auto l = rt->audible_tabs.lock();
      // A failed lock counts as playing. Such a tab keeps its hidden time and is offered again at
      // the next sweep, whereas a capturing one below is dropped until it is hidden anew.
      if (!l || std::find((*l)->begin(), (*l)->end(), id) != (*l)->end()) continue;
    }
    if (is_capturing(app, id)) {
      erase_hidden(app, id);
      continue;
    }
    std::optional<std::string> window_id;
    if (auto* state = app.states().try_get<store::DbState>()) {
      if (auto l = state->lock("sleep_tabs")) {
        if (auto w = tab_window_id(**l, id)) window_id = std::move(*w);
      }
    }
    if (!window_id) {
      erase_hidden(app, id);
      continue;
    }
    // The tab its group shows now is never put to sleep, even if it was hidden when chosen.
    if (auto g = get_tab_group(app, *window_id); g && g->active_tab_id == id) continue;
    forget_tab_runtime(app, id);
    close_tab_view(app, id);
    // Must come before tabs_for_app, which turns this mark into is_asleep in the list it sends.
    // ensure_tab_webview removes the mark when the tab is built again.
    if (auto l = rt->sleeping_tabs.lock()) (*l)->insert(id);
    logf("tab sleep {} (idle 30m+) - webview released", id);
    (void)tabs_for_app(app, *window_id);
  }
}

void set_group_fullscreen(AppHandle& app, std::string_view group_id, bool enter) {
  auto group = get_tab_group(app, group_id);
  if (!group) return;
  auto window = app.shell().find_window(group->window_label);
  if (!window) return;
  auto* rt = find_runtime(app);
  if (!rt) return;
  {
    // Entering twice adds no second entry, and leaving when not listed changes nothing. The lock
    // ends before the window and its views are touched.
    auto l = rt->fullscreen_windows.lock();
    if (!l) return;
    auto& list = **l;
    const bool listed = std::find(list.begin(), list.end(), group->window_label) != list.end();
    if (enter && !listed) list.push_back(group->window_label);
    if (!enter) std::erase(list, group->window_label);
  }
  (void)window->set_fullscreen(enter);
  std::vector<std::string> chrome;
  if (group->is_torn) {
    chrome.push_back(fmt::format("torntoolbar_{}", group_id));
  } else {
    chrome.push_back(toolbar_label(group_id));
    chrome.push_back(rail_label(group_id));
  }
  for (const auto& label : chrome)
    if (auto v = app.shell().find_view(label)) (void)v->set_visible(!enter);
  // The keys go to the page: a hidden toolbar that had them (its F11 entered) would keep
  // them where nobody sees, and neither F11 nor Escape would leave again.
  if (enter) {
    if (auto page = active_tab_webview(app, group_id)) (void)(*page)->focus();
  }
  logf("fullscreen {} group={}", enter ? "ENTER" : "EXIT", group_id);
  // Places the tab at once; the delayed step repeats it. That step runs on the TabLoop thread, so
  // it posts the refit to the shell, and it owns a copy of the id because group_id may not outlive
  // this call.
  refit_active_tab(app, group_id);
  // Once the window has finished changing size, place the tab again.
  rt->delayed.schedule(rt->clock().steady_ms() + kFullscreenRefitDelayMs,
                       [&app, id = std::string(group_id)] { (void)app.shell().post([&app, id] { refit_active_tab(app, id); }); });
}

// ---- any thread ---------------------------------------------------------------------

std::vector<std::string> keep_mail_tabs_awake(AppHandle& app, const std::vector<std::string>& tab_ids) {
  // Returns the tabs that may sleep, leaving out webmail. A tab whose address cannot be read, or
  // any tab when the hook is not set, is returned too.
  auto* h = hooks_of(app);
  auto* state = app.states().try_get<store::DbState>();
  std::vector<std::string> out;
  for (const auto& id : tab_ids) {
    std::optional<std::string> url;
    if (state) {
      if (auto l = state->lock("keep_mail_tabs_awake")) {
        if (auto u = tab_url(**l, id)) url = std::move(*u);
      }
    }
    if (!url || !h || !h->is_webmail || !h->is_webmail(*url)) {
      out.push_back(id);
      continue;
    }
    // insert reports true only the first time, so each kept tab is logged once and not at every
    // sweep.
    bool first = false;
    if (auto* rt = find_runtime(app))
      if (auto l = rt->logged_mail_tabs.lock()) first = (*l)->insert(id).second;
    if (first) logf("sweep: mail tab {} kept alive for unread badges", id);
  }
  return out;
}

void sweep_hidden_tabs(AppHandle& app) {
  auto* rt = find_runtime(app);
  if (!rt) return;
  const std::int64_t now = rt->clock().steady_ms();
  std::vector<std::string> to_park;
  {
    auto hidden = rt->hidden_since.lock();
    if (!hidden) return;
    // Taken while hidden_since is held. Code that needs both locks at once must take them in this
    // order to avoid a deadlock.
    auto parked = rt->parked_views.lock();
    if (!parked) return;
    for (const auto& [id, since] : **hidden)
      if ((now - since) / 1000 >= kParkAfterSeconds && !(*parked)->contains(id)) to_park.push_back(id);
  }
  // Sorting makes the order of the work independent of the order of the map.
  std::sort(to_park.begin(), to_park.end());
  for (const auto& id : to_park) {
    // Skipped tabs are not marked as parked, so the next sweep looks at them again.
    if (is_builtin_page_tab(app, id) || !is_tab_marked_live(app, id)) continue;
    (void)app.shell().post([&app, id] { park_tab_view(app, id, true); });
    // Marked right after posting, so the next sweep does not queue the same work; show_tab_view
    // removes the mark.
    if (auto l = rt->parked_views.lock()) (*l)->insert(id);
  }
  std::vector<std::string> to_sleep;
  {
    auto hidden = rt->hidden_since.lock();
    if (!hidden) return;
    for (const auto& [id, since] : **hidden)
      if ((now - since) / 1000 >= kSleepAfterSeconds) to_sleep.push_back(id);
  }
  std::sort(to_sleep.begin(), to_sleep.end());
  to_sleep = keep_mail_tabs_awake(app, to_sleep);
  if (!to_sleep.empty()) (void)app.shell().post([&app, to_sleep] { sleep_tabs(app, to_sleep); });
}

TabLoop::TabLoop(AppHandle& app) : app_(app) {}
TabLoop::~TabLoop() { stop(); }

// A second call while the thread exists does nothing.
void TabLoop::start() {
  if (thread_.joinable()) return;
  if (auto* rt = find_runtime(app_)) {
    rt->delayed.set_waker([this] {
      {
        // The flag is set under the mutex, so a wake that arrives before the loop begins to wait
        // is not lost.
        std::lock_guard l(mutex_);
        wake_ = true;
      }
      cv_.notify_all();
    });
  }
  thread_ = std::jthread([this](std::stop_token st) { run(st); });
}

// The thread is joined first, then the waker is cleared, because the waker holds a pointer to this
// object.
void TabLoop::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  cv_.notify_all();
  thread_.join();
  if (auto* rt = find_runtime(app_)) rt->delayed.set_waker({});
}

void TabLoop::run(std::stop_token stop) {
  auto* rt = find_runtime(app_);
  if (!rt) return;
  std::int64_t next_sweep = rt->clock().steady_ms() + kSweepIntervalMs;
  while (!stop.stop_requested()) {
    const std::int64_t now = rt->clock().steady_ms();
    std::int64_t next = next_sweep;
    if (auto d = rt->delayed.next_due()) next = std::min(next, *d);
    // A clock that is not the wall's (a test's) moves without telling the loop, so there it
    // waits in short slices; the real one is waited on to the next due step, since a new
    // step wakes the loop anyway and a wake every second at rest cost the program for nothing.
    const std::int64_t slice = &rt->clock() == &RealClock::instance() ? kSweepIntervalMs : 1000;
    // An overdue step gives a negative difference, which becomes no wait. On a test clock a step
    // 5000 ms away waits 1000, and one 250 ms away waits 250.
    const auto wait = std::chrono::milliseconds(std::clamp<std::int64_t>(next - now, 0, slice));
    {
      std::unique_lock l(mutex_);
      // Returns on a wake, a stop request or the timeout; the flag filters out spurious wake-ups.
      cv_.wait_for(l, stop, wait, [this] { return wake_; });
      wake_ = false;
    }
    if (stop.stop_requested()) break;
    const std::int64_t after = rt->clock().steady_ms();
    // mutex_ is not held here, so a step may schedule another one, whose waker takes that mutex.
    rt->delayed.run_due(after);
    if (after >= next_sweep) {
      sweep_hidden_tabs(app_);
      // Counted from the present time, so after a long delay one sweep runs instead of several to
      // catch up.
      next_sweep = after + kSweepIntervalMs;
    }
  }
}

}  // namespace zv::tabs
