/*
 * Joins the tab views to the tab model by filling function slots kept in the app's states: one
 * hook through which the model builds a view, and a set of seams through which the views reach
 * rows and tab operations. The seams are thin adapters that turn ids into database or tab-module
 * calls. Row reads and writes run in the caller under the database lock, while opening a tab,
 * swapping to the new tab page and keeping an icon go to the pool when there is one. The stored
 * lambdas hold a raw app pointer, so the app must outlive them and their queued jobs.
 */
#include "webviews/tabs_wiring.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "browsing/site_icons.h"
#include "core/log.h"
#include "store/db_state.h"
#include "tabs/hooks.h"
#include "tabs/rows.h"
#include "tabs/rules.h"
#include "tabs/runtime.h"
#include "tabs/tab_ops.h"
#include "tabs/views.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"

namespace zv::webviews {

using commands::AppHandle;

namespace {

// One statement's worth of the account database; none when it is not open or poisoned.
template <typename Fn>
auto with_db(AppHandle& app, const char* holder, Fn fn) -> std::optional<decltype(fn(std::declval<store::Db&>()))> {
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return std::nullopt;
  // The lock is a local, held for the whole of fn and released on return. What fn returns must
  // therefore not point into the database object.
  auto lock = state->lock(holder);
  if (!lock) return std::nullopt;
  return fn(**lock);
}

}  // namespace

void connect_tab_model(AppHandle& app, asio::thread_pool* workers) {
  AppHandle* a = &app;
  // A posted job can run after the seam has returned, so jobs capture their strings by copy. On a
  // pool with several threads, two jobs may also finish in either order.
  auto off_main = [workers](std::function<void()> job) {
    if (workers) {
      asio::post(*workers, std::move(job));
    } else {
      job();
    }
  };
  tabs::tab_view_hooks(app.states()).build_tab_view =
      [](AppHandle& app, const tabs::BuildTabViewArgs& args) -> Result<std::shared_ptr<platform::View>> {
    auto view = build_tab_webview(app, {args.window_label, args.window_id, args.workspace_id, args.tab_id, args.url,
                                        args.is_private, args.is_muted});
    if (!view) return std::unexpected(view.error());
    return std::shared_ptr<platform::View>(*view);
  };

  // The workspace window's tab area reaches these views through the hook above: the tab
  // module fills the windows' seams and builds the active tab through it.

  auto& s = tab_model_seams(app.states());
  s.tab_row = [a](const std::string& id) -> std::optional<TabRow> {
    auto row = with_db(*a, "webviews: read tab row", [&](store::Db& db) { return tabs::read_tab_row(db, id); });
    // Two layers can be empty: the outer one when the database could not be had, the inner one
    // when the row could not be read. Both are reported as no tab.
    if (!row || !*row) return std::nullopt;
    const auto& t = (*row)->tab;
    return TabRow{t.url, t.title.value_or(""), t.workspace_id, (*row)->window_id.value_or(""),
                  t.is_active, t.is_incognito, t.is_muted};
  };
  s.write_navigation = [a](const std::string& id, const std::string& url, const std::optional<std::string>& host,
                           bool same_host) {
    with_db(*a, "webviews: tab navigation", [&](store::Db& db) {
      // Read before the URL is written, because the old title decides below and an unreadable row
      // must stop both writes.
      auto row = tabs::read_tab_row(db, id);
      if (!row) return false;
      (void)tabs::set_tab_url(db, id, url);
      // Within one host a title stays; elsewhere the host stands in until the page names itself.
      const bool keep = same_host && !row->tab.title.value_or("").empty();
      // Going from one.example to two.example stores "two.example" as the title. A move within one
      // host does the same if the title was empty; without a host the old title stays.
      if (!keep && host) (void)tabs::set_tab_title(db, id, *host);
      return true;
    });
  };
  s.write_title = [a](const std::string& id, const std::string& title) {
    return with_db(*a, "webviews: tab title", [&](store::Db& db) {
             auto row = tabs::read_tab_row(db, id);
             // A missing title compares as empty, so writing "" over it counts as no change and
             // answers false.
             if (!row || row->tab.url.starts_with("zorvane://") || row->tab.title.value_or("") == title) return false;
             return static_cast<bool>(tabs::set_tab_title(db, id, title));
           }).value_or(false);
  };
  s.remember_site_icon = [a, off_main](const std::string& ws, const std::string& host, const std::string& png) {
    off_main([a, ws, host, png] {
      // Taken inside the job, so with a pool this is the time the job runs, in whole seconds, not
      // the time the icon arrived.
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
      with_db(*a, "webviews: site icon", [&](store::Db& db) {
        if (auto kept = browsing::remember_site_icon(db, ws, host, png, now); !kept)
          logf("webviews: the icon of {} was not kept - {}", host, kept.error().message);
        return true;
      });
    });
  };
  s.tabs_for_app = [a](const std::string& window_id) { (void)tabs::tabs_for_app(*a, window_id); };
  s.open_in_new_tab = [a, off_main](const std::string& source, const std::string& url) {
    // The tab views have already decided whose open it is (a recent press, or the guard).
    off_main([a, source, url] { tabs::open_in_new_tab_core(*a, source, url, true, true); });
  };
  s.swap_to_newtab = [a, off_main](const std::string& tab_id) {
    off_main([a, tab_id] {
      if (auto r = tabs::swap_to_newtab(*a, tab_id); !r) logf("swap to new tab {} failed: {}", tab_id, r.error().message);
    });
  };
  s.auto_open_new_tab = [a](const std::string& url) { return tabs::auto_open_allowed(*a, url); };
  s.shortcut_action = [](int key, bool ctrl, bool shift, bool alt) { return tabs::shortcut_action(key, ctrl, shift, alt); };
  s.is_office_document_tab = [a](const std::string& id) { return tabs::is_office_document_tab(*a, id); };
  s.set_group_fullscreen = [a](const std::string& window_id, bool on) { tabs::set_group_fullscreen(*a, window_id, on); };
  s.leave_group_fullscreen = [a](const std::string& window_id) {
    auto group = tabs::get_tab_group(*a, window_id);
    // False tells the caller that nothing was done: the group is unknown or its window is not
    // fullscreen.
    if (!group || !tabs::is_window_fullscreen(*a, group->window_label)) return false;
    tabs::set_group_fullscreen(*a, window_id, false);
    return true;
  };
  s.current_tab_view = [a](const std::string& window_id) { return tabs::active_tab_label(*a, window_id); };
  s.note_audible = [a](const std::string& id, bool playing) { tabs::note_tab_audible(*a, id, playing); };
  s.refresh_hidden_since = [a](const std::string& id) {
    auto* rt = tabs::find_runtime(*a);
    if (!rt) return;
    // `l` must stay in scope while `map` is used, since `map` refers to what the lock guards.
    if (auto l = rt->hidden_since.lock()) {
      auto& map = **l;
      // Only an existing entry gets a new time. An id that is absent is not added, so this call
      // cannot mark a tab as hidden.
      if (auto it = map.find(id); it != map.end()) it->second = rt->clock().steady_ms();
    }
  };
  s.invoice_follow_through = [a](const std::string& id, const std::string& url) {
    auto label = tabs::tab_webview_label(id);
    // The view is looked up at call time; an id that yields no label still gets the check, with a
    // null view.
    tabs::check_invoice_tab_landing(*a, id, url, label ? a->shell().find_view(*label) : nullptr);
  };
}

}  // namespace zv::webviews
