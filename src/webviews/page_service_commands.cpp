/*
 * Registers the commands for clearing a tab's site data and listing unread mail, and fills the
 * hooks through which tab, download and mail code reach this module. Clearing reads the tab's
 * address under the database lock, then moves to the main thread to find the view and start the
 * engine's work. The page is reloaded once the engine is done, through a timed worker if the
 * minimum wait has not yet passed. Mail alerts are gathered under the database lock and raised
 * after its release.
 */
#include "webviews/page_service_commands.h"

#include <condition_variable>
#include <thread>

#include "commands/command.h"
#include "core/guarded.h"
#include "core/log.h"
#include "store/db_state.h"
#include "tabs/hooks.h"
#include "tabs/rows.h"
#include "webviews/page_services.h"
#include "webviews/nav_watch.h"
#include "webviews/popups.h"
#include "webviews/downloads.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"
#include "webviews/webmail.h"
#include "workspaces/url.h"

namespace zv::webviews {

using commands::AppHandle;

namespace {

// Work for the main thread after a wait: one stoppable worker, joined at exit.
class DelayedPosts {
 public:
  explicit DelayedPosts(platform::Shell& shell) : shell_(shell) {
    thread_ = std::jthread([this] { run(); });
  }
  // The flag is set under the mutex so that the worker cannot miss it between its check and its
  // wait. Work still queued is dropped, not run.
  ~DelayedPosts() {
    {
      std::lock_guard l(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
  }
  void post_after(std::int64_t ms, std::function<void()> fn) {
    {
      std::lock_guard l(mutex_);
      // A negative wait counts as 0. The map is sorted by due time, and entries with equal times
      // keep the order in which they were added.
      queue_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(0, ms)),
                     std::move(fn));
    }
    // The worker may be sleeping towards a later entry: if it waits for one due in 500 ms and this
    // one is due in 100, it has to look again.
    cv_.notify_all();
  }

 private:
  void run() {
    std::unique_lock l(mutex_);
    while (!stopping_) {
      if (queue_.empty()) {
        cv_.wait(l);
        continue;
      }
      const auto due = queue_.begin()->first;
      if (std::chrono::steady_clock::now() < due) {
        cv_.wait_until(l, due);
        continue;
      }
      auto fn = std::move(queue_.begin()->second);
      queue_.erase(queue_.begin());
      // Posted without the lock, so that work which calls post_after itself cannot block on this
      // mutex.
      l.unlock();
      shell_.post(std::move(fn));
      l.lock();
    }
  }
  platform::Shell& shell_;
  std::mutex mutex_;
  std::condition_variable cv_;
  // Needed besides the jthread's own stop request, which run() does not look at.
  bool stopping_ = false;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> queue_;
  // Declared last, so it is destroyed and joined first, while the mutex, condition and queue it
  // uses still exist.
  std::jthread thread_;
};

// Creates the worker on first use. The lock makes lookup and creation one step, so two callers
// cannot both create one.
DelayedPosts& delayed_posts(AppHandle& app) {
  static std::mutex once;
  std::lock_guard l(once);
  if (auto* d = app.states().try_get<DelayedPosts>()) return *d;
  return app.states().emplace<DelayedPosts>(app.shell());
}

}  // namespace

Result<Json> clear_site_data(AppHandle& app, const std::string& tab_id) {
  auto* db = app.states().try_get<store::DbState>();
  if (!db) return fail(kPoisonedText);
  std::string url;
  {
    // Held for this block only: the main thread may want the database while this call waits for it
    // below.
    auto l = db->lock("clear_site_data");
    if (!l) return fail(kPoisonedText);
    auto stored = tabs::tab_url(**l, tab_id);
    if (!stored) return fail("tab not found");
    url = *stored;
  }
  const auto origin = workspaces::site_origin(url);
  const auto parsed = workspaces::parse_url(url);
  if (!origin || !parsed || !parsed->host) return fail("this page has no clearable site data");
  const std::string label = tab_webview_label(tab_id);
  const std::string host = *parsed->host;
  bool found = false;
  // `found` is captured by reference and read afterwards, so the lambda must have finished when
  // run_on_main returns.
  auto ran = app.shell().run_on_main([&] {
    auto view = label.empty() ? nullptr : find_tab_view(app, label);
    if (!view) return;
    found = true;
    logf("clear_site_data tab={} origin={}", tab_id, *origin);
    auto& clock = webviews_state(app.states()).clock;
    const std::int64_t started = clock.steady_ms();
    AppHandle* a = &app;
    // The callback can run after this function has returned, so it takes copies and the app's
    // pointer, nothing from the stack.
    view->clear_site_data(*origin, host, [a, label, started] {
      // Reloaded when the engine is through, and not sooner than the wait.
      const std::int64_t waited = webviews_state(a->states()).clock.steady_ms() - started;
      auto reload = [a, label] {
        // Looked up again by label, since the tab may have closed in the meantime; then nothing is
        // reloaded.
        if (auto v = find_tab_view(*a, label)) v->reload();
      };
      if (waited >= kClearReloadDelayMs) {
        reload();
      } else {
        // Only the rest is waited for: with a delay of 500 ms and 120 already gone, 380 remain.
        delayed_posts(*a).post_after(kClearReloadDelayMs - waited, reload);
      }
    });
  });
  if (!ran) return fail("{}", ran.error().message);
  if (!found) return fail("tab has no webview");
  return Json(nullptr);
}

namespace {

void after_mail_change(AppHandle& app, store::Db& db, std::vector<std::pair<std::string, std::uint64_t>>& notices) {
  notices = announce_mail_unread(app, db);
}

}  // namespace

void register_page_services_module(commands::Dispatcher& d, AppHandle& app) {
  register_page_service_kinds(app);
  connect_popups(app);
  // A navigation that turned into a download is no failure to retry or a stall to reload.
  download_seam(app.states()).recently_downloaded = [&app](std::string_view label) {
    // No recorded download means false; one started 2999 ms ago still counts, one of 3000 ms does
    // not.
    const auto started = recent_downloads(label);
    return started && webviews_state(app.states()).clock.steady_ms() - *started < 3000;
  };
  // Showing a tab is the user looking at it: its unread figure goes back to zero.
  tabs::tab_view_hooks(app.states()).acknowledge_mail_unread = [](AppHandle&, store::Db& db, const std::string& tab_id) {
    return acknowledge_mail_unread(db, tab_id);
  };
  auto& seams = tab_model_seams(app.states());
  seams.mail_title_changed = [&app](const std::string& tab_id, const std::string& workspace_id,
                                    const std::string& url, const std::string& title) {
    auto* db = app.states().try_get<store::DbState>();
    if (!db) return;
    // Lives outside the locked block so that the alerts can be raised once the lock is released.
    std::vector<std::pair<std::string, std::uint64_t>> notices;
    {
      auto l = db->lock("mail: title");
      if (!l) return;
      if (track_mail_unread_from_title(**l, workspace_id, tab_id, url, title)) after_mail_change(app, **l, notices);
    }
    raise_new_mail_alerts(app, notices);
  };
  using commands::Application;
  using commands::Arg;
  using commands::command;
  using commands::IdArg;
  using commands::params;
  d.add(command("clear_site_data", commands::CommandKind::Sync, params(Application{}, IdArg("tabId")),
                [](AppHandle& a, const std::string& tab_id) { return clear_site_data(a, tab_id); }));
  d.add(command("mail_unread_tabs", commands::CommandKind::Sync, params(Application{}),
                [](AppHandle&) { return Result<Json>(mail_unread_tabs_json()); }));
  d.add(command("mail_unread_workspaces", commands::CommandKind::Sync, params(Application{}),
                [](AppHandle&) { return Result<Json>(mail_unread_workspaces_json()); }));
}

}  // namespace zv::webviews
