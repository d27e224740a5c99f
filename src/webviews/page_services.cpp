#include "webviews/page_services.h"

#include <map>
#include <mutex>
#include <utility>

#include "webviews/context_menu.h"
#include "core/log.h"
#include "store/db_state.h"
#include "tabs/views.h"
#include "webviews/downloads.h"
#include "webviews/navdiag.h"
#include "workspaces/profile.h"
#include "webviews/webmail.h"
#include "workspaces/url.h"
#include "webviews/tab_views.h"

namespace zv::webviews {

using commands::AppHandle;

PageServiceSeams& page_service_seams(commands::StateRegistry& states) {
  static std::mutex once;
  std::lock_guard l(once);
  if (auto* s = states.try_get<PageServiceSeams>()) return *s;
  return states.emplace<PageServiceSeams>();
}

namespace {

// The downloads running in each workspace; its profile stays while one runs. The engine
// may end a download after the application is gone (a test's teardown turns the main loop
// once more): a count holds the registry's object only weakly and then does nothing.
struct RunningDownloads {
  struct Counts {
    std::mutex mutex;
    std::map<std::string, int> by_workspace;
  };
  std::shared_ptr<Counts> counts = std::make_shared<Counts>();
};
RunningDownloads& running_downloads_of(commands::StateRegistry& states) {
  static std::mutex once;
  std::lock_guard l(once);
  if (auto* r = states.try_get<RunningDownloads>()) return *r;
  return states.emplace<RunningDownloads>();
}

// One download counted from its start to its end: the engine's end event, or the events
// going away when the engine drops a download that never told one (cancelled at once).
class DownloadCount {
 public:
  DownloadCount(AppHandle& app, std::string workspace_id)
      : app_(app), workspace_id_(std::move(workspace_id)), counts_(running_downloads_of(app.states()).counts) {
    auto& r = *running_downloads_of(app_.states()).counts;
    std::lock_guard l(r.mutex);
    ++r.by_workspace[workspace_id_];
  }
  DownloadCount(const DownloadCount&) = delete;
  DownloadCount& operator=(const DownloadCount&) = delete;
  ~DownloadCount() { end(); }

  void end() {
    if (std::exchange(ended_, true)) return;
    auto counts = counts_.lock();
    if (!counts) return;
    auto& r = *counts;
    {
      std::lock_guard l(r.mutex);
      auto it = r.by_workspace.find(workspace_id_);
      if (it == r.by_workspace.end() || --it->second > 0) return;
      r.by_workspace.erase(it);
    }
    auto tell = [&app = app_, id = workspace_id_] {
      if (const auto& seam = page_service_seams(app.states()).downloads_ended) seam(id);
    };
    if (app_.shell().is_main_thread()) {
      tell();
    } else {
      (void)app_.shell().post(tell);
    }
  }

 private:
  AppHandle& app_;
  std::string workspace_id_;
  std::weak_ptr<RunningDownloads::Counts> counts_;
  bool ended_ = false;
};

// The download's events, counting it until it ends.
platform::DownloadEvents counted(AppHandle& app, const std::string& workspace_id, platform::DownloadEvents inner) {
  auto count = std::make_shared<DownloadCount>(app, workspace_id);
  platform::DownloadEvents out;
  out.on_progress = [count, inner = inner.on_progress](std::int64_t received, std::int64_t total) {
    if (inner) inner(received, total);
  };
  out.on_finished = [count, inner = inner.on_finished](const std::string& path) {
    if (inner) inner(path);
    count->end();
  };
  out.on_failed = [count, inner = inner.on_failed](const std::string& reason, bool cancelled) {
    if (inner) inner(reason, cancelled);
    count->end();
  };
  return out;
}

// Runs `added` after whatever handler the event had.
template <class... A>
void chain(std::function<void(A...)>& slot, std::type_identity_t<std::function<void(A...)>> added) {
  if (!slot) {
    slot = std::move(added);
    return;
  }
  slot = [first = std::move(slot), added = std::move(added)](A... args) {
    first(args...);
    added(args...);
  };
}

// The page that refused downloads goes: its count, when there was more than one.
void end_refused_downloads(TabViewEntry& e) {
  auto& cells = *e.services;
  if (cells.downloads_refused > 1)
    logf("DOWNLOAD automatic downloads refused tab={} site={}: {} on the page", e.tab_id,
         tabs::redact_url_for_log(cells.refused_site), cells.downloads_refused);
  cells.downloads_refused = 0;
  cells.refused_site.clear();
}

}  // namespace

void note_program_load(AppHandle& app, const std::string& view_label, const std::string& url) {
  auto& views = webviews_state(app.states()).views;
  if (auto it = views.find(view_label); it != views.end()) it->second->services->program_load = url;
}

std::string download_site(std::string_view page_url) {
  if (page_url.size() > 5 && page_url.substr(0, 5) == "blob:") page_url.remove_prefix(5);
  return workspaces::site_origin(page_url).value_or("");
}

int running_downloads(AppHandle& app, const std::string& workspace_id) {
  auto& r = *running_downloads_of(app.states()).counts;
  std::lock_guard l(r.mutex);
  auto it = r.by_workspace.find(workspace_id);
  return it == r.by_workspace.end() ? 0 : it->second;
}

void attach_page_service_events(AppHandle& app, const std::shared_ptr<TabViewEntry>& entry,
                                platform::TabViewEvents& ev) {
  std::weak_ptr<TabViewEntry> weak = entry;
  AppHandle* a = &app;
  ev.on_download = [weak, a](std::shared_ptr<platform::Download> d) -> platform::DownloadEvents {
    auto e = weak.lock();
    if (!e) {
      d->cancel();
      return {};
    }
    const std::string workspace_id = e->workspace_id;
    return counted(*a, workspace_id, start_tab_download(*a, e, std::move(d)));
  };
  chain<const platform::LoadEvent&>(ev.on_load, [weak, a](const platform::LoadEvent& l) {
    auto e = weak.lock();
    if (!e) return;
    auto& cells = *e->services;
    if (l.phase == platform::LoadPhase::Started) {
      cells.user_load = std::exchange(cells.user_navigation, false);
      return;
    }
    if (l.phase != platform::LoadPhase::Committed) return;
    end_refused_downloads(*e);
    // Only the user's own navigation gives the tab its free downloads again; a page that
    // moves itself, to its own site or another, keeps the count it had.
    if (std::exchange(cells.user_load, false)) {
      cells.free_auto_downloads.clear();
      cells.auto_download_asks.clear();
    }
    auto view = e->view.lock();
    const std::string origin = download_site(view ? view->url() : l.url);
    if (origin == cells.auto_download_site) return;
    cells.auto_download_site = origin;
    if (auto& left = page_service_seams(a->states()).tab_left_site) left(e->tab_id, origin);
  });
  ev.on_context_menu = [weak, a](const platform::ContextMenuRequest& r) -> std::vector<platform::ContextMenuEntry> {
    auto e = weak.lock();
    return e ? on_tab_context_menu(*a, *e, r) : std::vector<platform::ContextMenuEntry>{};
  };
  ev.on_notification = [weak, a](const std::string& title) {
    auto e = weak.lock();
    auto view = e ? e->view.lock() : nullptr;
    if (!view) return;
    // The sender is the view's own page, never what a message says.
    const std::string origin = workspaces::site_origin(view->url()).value_or("");
    logf("MAILNOTIF from={} title_len={}", origin, title.size());
    if (webmail_kind(origin + "/") == WebmailKind::None) return;
    auto* db = a->states().try_get<store::DbState>();
    if (!db) return;
    std::vector<std::pair<std::string, std::uint64_t>> notices;
    {
      auto l = db->lock("mail: notification");
      if (!l) return;
      if (count_mail_notification(**l, e->workspace_id, e->tab_id, origin)) notices = announce_mail_unread(*a, **l);
    }
    raise_new_mail_alerts(*a, notices);
  };
  std::optional<std::string> profile;
  if (entry->kind == platform::TabViewKind::Web) {
    if (auto paths = workspaces::workspace_profile_dir(app, entry->workspace_id)) profile = paths->profile_dir.string();
  }
  attach_navigation_diagnostics(app, entry, ev, profile);
  auto keys = std::move(ev.on_key);
  ev.on_key = [weak, a, keys](const platform::KeyPress& k) {
    if (is_inspect_key(k)) {
      if (auto e = weak.lock()) e->services->last_inspect_key_ms = webviews_state(a->states()).clock.steady_ms();
    }
    return keys ? keys(k) : false;
  };
}

void register_page_service_kinds(AppHandle& app) {
  auto& channel = webviews_state(app.states()).channel;
  channel.add("ctx", platform::ScriptWorld::Isolated, &on_context_menu_message);
}

}  // namespace zv::webviews
