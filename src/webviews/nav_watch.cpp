/*
 * Follows top-level loads with timers and acts when one fails, stays silent or hangs between
 * response and commit. A starting http(s) navigation raises the generation and arms a chain of
 * checks at 5, 7 and 20 seconds; response, content and completion set flags in the shared
 * NavWatch, which the checks read when they run. A failed completion may schedule a retry, while a
 * load that outlives its fuse is reloaded and, the second time, reported. The commit-wedge half
 * keeps its own state in NavProgress. Timer callbacks only post to the shell, so a step has to
 * test again whether its navigation is still the current one.
 */
#include "webviews/nav_watch.h"

#include "core/log.h"
#include "store/workspaces.h"
#include "tabs/views.h"
#include "webviews/page_rules.h"
#include "webviews/signin.h"
#include "webviews/tab_health.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"
#include "workspaces/extension_names.h"
#include "workspaces/profile.h"
#include "workspaces/url.h"
#include "workspaces/window_registry.h"

namespace zv::webviews {

using commands::AppHandle;

// Created on first use with an empty function, which recently_downloaded() reads as "no download".
DownloadSeam& download_seam(commands::StateRegistry& states) {
  if (auto* s = states.try_get<DownloadSeam>()) return *s;
  return states.emplace<DownloadSeam>();
}

bool retryable_web_error(int status) { return status == 6 || status == 7 || (status >= 9 && status <= 13); }

TelemetryLocation telemetry_location(std::string_view url) {
  auto parsed = workspaces::parse_url(url);
  if (!parsed || !parsed->host || parsed->host->empty()) return {};
  TelemetryLocation out;
  out.origin = parsed->scheme + "://" + *parsed->host;
  if (parsed->port) out.origin += ":" + std::to_string(*parsed->port);
  out.path = "/";
  int taken = 0;
  for (const auto& segment : parsed->path) {
    // Doubled or trailing slashes give empty segments; they must not use up one of the two places,
    // so "//x//" becomes "/x".
    if (segment.empty()) continue;
    if (taken == 2) break;
    out.path += (taken ? "/" : "") + segment;
    ++taken;
  }
  return out;
}

std::string watch_log_url(std::string_view url) {
  std::string redacted = tabs::redact_url_for_log(url);
  // Cut at 120 characters, never inside one.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < redacted.size(); ++i) {
    // A UTF-8 continuation byte has the form 10xxxxxx and is not counted, so the count rises only
    // at the first byte of a character.
    if ((static_cast<unsigned char>(redacted[i]) & 0xC0) == 0x80) continue;
    // Here i is the first byte of the 121st character, so the cut keeps 120 whole ones; a text of
    // exactly 120 is returned uncut.
    if (chars == 120) return redacted.substr(0, i);
    ++chars;
  }
  return redacted;
}

namespace {

// These are times since the navigation started. The checks run one after another and wait for the
// differences: 5000 ms, then 2000, then 13000.
constexpr std::int64_t kWaitNoteMs = 5000;
constexpr std::int64_t kSilenceFuseMs = 7000;
constexpr std::int64_t kContentFuseMs = 20000;

// An unset seam and an unknown tab both give nullopt; a caller that must tell them apart has to
// test the seam itself, as stall() does.
std::optional<TabRow> row_of(AppHandle& app, const std::string& tab_id) {
  auto& s = tab_model_seams(app.states());
  return s.tab_row ? s.tab_row(tab_id) : std::nullopt;
}

bool recently_downloaded(AppHandle& app, const std::string& label) {
  auto& seam = download_seam(app.states());
  return seam.recently_downloaded && seam.recently_downloaded(label);
}

// What every timer of one navigation carries.
struct Watched {
  // Shared ownership, because a timer may fire after the view and its entry are gone and still has
  // to read the flags.
  std::shared_ptr<NavWatch> watch;
  std::string tab_id;
  std::string workspace_id;
  std::string label;
  std::string url;
  // The watch's generation when the timer was armed; a different value later means the load is no
  // longer the one being watched.
  std::uint64_t generation = 0;
};

std::string current_nav_url(NavWatch& w) {
  std::lock_guard l(w.mutex);
  return w.url;
}

// The suffix is put after the shortened path. An empty recovered_ms is sent as null and means the
// load did not recover.
void send_stall_telemetry(AppHandle& app, const Watched& n, const std::string& url, const std::string& suffix, int fuse,
                          std::optional<std::int64_t> recovered_ms) {
  auto where = telemetry_location(stored_address(app, n.tab_id, url));
  if (where.origin.empty()) return;
  Json payload{{"workspaceId", n.workspace_id},
               {"origin", where.origin},
               {"path", where.path + suffix},
               {"fuse", fuse},
               {"recoveredMs", recovered_ms ? Json(*recovered_ms) : Json(nullptr)},
               {"extCount", workspaces::count_workspace_extensions(app, n.workspace_id)},
               {"extNames", workspaces::workspace_extension_names(app, n.workspace_id)},
               {"renderCrashes", tab_health_state(app.states()).exits.renderer_failure_count(n.tab_id)}};
  app.emit("stall-telemetry", payload);
}

// Declared ahead because check_5 and check_7 arm the next check through it, while it takes the
// check as a function pointer.
void schedule_check(AppHandle& app, Watched n, std::int64_t delay_ms, void (*step)(AppHandle&, Watched));

// The first stall of an address reloads it, the second gives up. If the view no longer exists
// there is nothing to reload, and the case is either ignored as the user's own close or reported
// as unrecovered.
void stall(AppHandle& app, const Watched& n, int fuse) {
  auto& state = tab_health_state(app.states());
  const std::string stored = stored_address(app, n.tab_id, n.url);
  const std::string shown = watch_log_url(stored);
  // fetch_add returns the old value: 0 on the first stall, 1 on the second. The reload goes to the
  // same address, for which nav_watch_starting() does not reset the counter; otherwise a dead page
  // would be reloaded without end.
  if (n.watch->stall_reloads.fetch_add(1) > 0) {
    logf("NAVSTALL {} still dead after reload - giving up url={}", n.tab_id, shown);
    app.emit("tab-stalled", Json{{"tabId", n.tab_id}, {"url", stored}});
    if (auto map = state.stalled_navigations.lock()) (*map)->erase(n.label);
    send_stall_telemetry(app, n, n.url, "", fuse, std::nullopt);
    return;
  }
  logf("NAVSTALL {} no response in {}s{} - reloading url={}", n.tab_id, fuse, fuse == 7 ? " (total silence)" : "",
       shown);
  // Noted before the reload is issued, so that a successful completion finds the record and can
  // work out the recovery time from it.
  if (auto map = state.stalled_navigations.lock()) (**map)[n.label] = {n.url, state.clock.steady_ms(), fuse};
  std::string target = current_nav_url(*n.watch);
  if (target.empty()) target = n.url;
  if (auto view = find_tab_view(app, n.label)) {
    auto parsed = workspaces::parse_url_or_reason(target);
    if (!parsed) {
      logf("NAVSTALL {} recovery: bad url - {}", n.tab_id, parsed.error().message);
      return;
    }
    // The engine's own load: a hung page runs no script.
    note_program_load(app, n.label, parsed->serialize());
    if (view->load_url(parsed->serialize())) {
      logf("NAVSTALL {} recovery: navigate issued", n.tab_id);
    } else {
      logf("NAVSTALL {} recovery: navigate FAILED - the view is closed", n.tab_id);
    }
    return;
  }
  // Without a view no completion will come to resolve the record under this label.
  if (auto map = state.stalled_navigations.lock()) (*map)->erase(n.label);
  const bool window_gone = !app.shell().find_window(workspaces::label_of("ws_", n.workspace_id));
  // The seam is tested first: with none set, row_of() is empty for any tab, and a lost view would
  // pass for a tab the user closed.
  const bool tab_gone = tab_model_seams(app.states()).tab_row && !row_of(app, n.tab_id);
  if (window_gone || tab_gone) {
    logf("NAVSTALL {} recovery: webview gone after user close - ignored", n.tab_id);
    return;
  }
  logf("NAVSTALL {} recovery: webview gone - reporting unrecovered", n.tab_id);
  app.emit("tab-stalled", Json{{"tabId", n.tab_id}, {"url", stored_address(app, n.tab_id, target)}});
  // The report names the fuse that actually blew.
  send_stall_telemetry(app, n, target, " [webview-gone]", fuse, std::nullopt);
  store::write_repair_sentinel(app, n.workspace_id);
}

// Cancelling the timer is not enough, since it may already have fired and posted its step; this
// test stops such a late step.
bool moved_on(const Watched& n) {
  return n.watch->generation.load() != n.generation || n.watch->content_seen.load();
}

void check_20(AppHandle& app, Watched n) {
  if (moved_on(n)) return;
  stall(app, n, 20);
}

// Sign-in pages, addresses with "/_forms/" and loads that have answered are spared the silence
// fuse. They wait 13000 ms more, which makes 20 s from the start.
void check_7(AppHandle& app, Watched n) {
  if (moved_on(n)) return;
  if (is_signin_url(n.url) || n.url.find("/_forms/") != std::string::npos || n.watch->response_seen.load()) {
    schedule_check(app, std::move(n), kContentFuseMs - kSilenceFuseMs, check_20);
    return;
  }
  stall(app, n, 7);
}

// Only tells the user that the page is slow; the load itself is left alone. The note is skipped
// once a response came, but the chain goes on either way.
void check_5(AppHandle& app, Watched n) {
  if (moved_on(n)) return;
  if (!n.watch->response_seen.load()) {
    const std::string stored = stored_address(app, n.tab_id, n.url);
    app.emit("tab-stall-waiting", Json{{"tabId", n.tab_id}, {"url", stored}});
    logf("NAVSTALL {} quiet 5s - wait note shown url={}", n.tab_id, watch_log_url(stored));
  }
  schedule_check(app, std::move(n), kSilenceFuseMs - kWaitNoteMs, check_7);
}

void schedule_check(AppHandle& app, Watched n, std::int64_t delay_ms, void (*step)(AppHandle&, Watched)) {
  // Copied first, because n is moved into the callback below and n.watch would be null afterwards.
  auto watch = n.watch;
  auto& timers = tab_health_state(app.states()).timers;
  auto id = timers.schedule(delay_ms, [&app, n = std::move(n), step]() mutable {
    // The step is posted rather than run in the timer callback, which keeps views and entries on
    // the main thread.
    app.shell().post([&app, n = std::move(n), step]() mutable { step(app, std::move(n)); });
  });
  // 0 stands for no pending check, also when the queue did not take the timer.
  watch->pending_timer = id.value_or(0);
}

void drop_pending_check(AppHandle& app, NavWatch& w) {
  // Taking the id and storing 0 is one atomic step, so the same id is not cancelled twice.
  if (auto id = w.pending_timer.exchange(0)) tab_health_state(app.states()).timers.cancel(id);
}

// Much can change during the wait, so the generation, a download and the view itself are looked at
// again before loading.
void run_retry(AppHandle& app, const Watched& n) {
  if (n.watch->generation.load() != n.generation) {
    logf("NAVRETRY {} superseded - skipping retry", n.tab_id);
    return;
  }
  if (recently_downloaded(app, n.label)) {
    logf("NAVRETRY {} cancelled - became a download", n.tab_id);
    std::lock_guard l(n.watch->mutex);
    // The failure was the page turning into a download, so it does not count against the address.
    n.watch->retries = 0;
    return;
  }
  auto view = find_tab_view(app, n.label);
  if (!view) return;
  // Same address: the new navigation keeps counting this address's retries.
  note_program_load(app, n.label, n.url);
  view->load_url(n.url);
}

}  // namespace

// Starts the watch afresh for one navigation. The counters of retries and stall reloads are
// cleared only when the address changes, so a reload or retry by the program goes on counting
// where the last attempt stopped.
void nav_watch_starting(AppHandle& app, TabViewEntry& e, const std::string& url) {
  auto& w = *e.nav_watch;
  // Raised before anything else, which makes checks and retries of the previous navigation stale
  // even if they are already posted.
  const std::uint64_t generation = ++w.generation;
  {
    std::lock_guard l(w.mutex);
    if (url != w.url) {
      w.url = url;
      w.retries = 0;
      w.stall_reloads = 0;
    }
  }
  w.content_seen = false;
  w.response_seen = false;
  drop_pending_check(app, w);
  // Other schemes get no watchdog. The return comes after the old check was dropped, so leaving a
  // slow site for a data page ends that site's checks too.
  if (!(url.starts_with("http://") || url.starts_with("https://"))) return;
  schedule_check(app, Watched{e.nav_watch, e.tab_id, e.workspace_id, e.label, url, generation}, kWaitNoteMs, check_5);
}

void nav_watch_process_ended(AppHandle& app, TabViewEntry& e) {
  // The load the process died in is not tried again by itself: it would only die again.
  ++e.nav_watch->generation;
  drop_pending_check(app, *e.nav_watch);
  // With the record gone, a later success of the same address is not reported as a recovery from
  // the stall.
  if (auto map = tab_health_state(app.states()).stalled_navigations.lock()) (*map)->erase(e.label);
}

// From now on the wait note is not shown and the 20 s fuse applies instead of the 7 s one.
void nav_watch_response(AppHandle&, TabViewEntry& e) { e.nav_watch->response_seen = true; }

// The clear event goes out even if no wait note was shown, so its receiver has to accept it at any
// time.
void nav_watch_content_loading(AppHandle& app, TabViewEntry& e) {
  e.nav_watch->content_seen = true;
  drop_pending_check(app, *e.nav_watch);
  app.emit("tab-stall-clear", Json{{"tabId", e.tab_id}});
}

// Any completion ends the watchdog. Success clears the retry count and may report a recovery, a
// failure is retried or shown as a page, and other statuses do nothing more.
bool nav_watch_completed(AppHandle& app, TabViewEntry& e, const platform::LoadEvent& load) {
  auto& w = *e.nav_watch;
  w.content_seen = true;
  drop_pending_check(app, w);
  auto& state = tab_health_state(app.states());
  if (load.status == platform::LoadStatus::Ok) {
    std::string current;
    {
      std::lock_guard l(w.mutex);
      w.retries = 0;
      current = w.url;
    }
    // The record is copied and erased under the lock and used after it is released. It goes even
    // if its address differs from the current one, but only a matching address counts as a
    // recovery.
    std::optional<StallRecord> resolved;
    if (auto map = state.stalled_navigations.lock()) {
      if (auto it = (*map)->find(e.label); it != (*map)->end()) {
        resolved = it->second;
        (*map)->erase(it);
      }
    }
    if (resolved && resolved->url == current) {
      // The generation is left at 0 because no check will run on this value; it only carries the
      // ids for the telemetry.
      Watched n{e.nav_watch, e.tab_id, e.workspace_id, e.label, resolved->url, 0};
      // Measured from the stall, not from the start of the load: stalled at 7000 ms and loaded at
      // 8500 ms gives 1500.
      send_stall_telemetry(app, n, resolved->url, "", resolved->fuse, state.clock.steady_ms() - resolved->stalled_at_ms);
    }
    return false;
  }
  if (load.status != platform::LoadStatus::Failed) return false;
  const bool retryable = retryable_web_error(load.web_error);
  if (recently_downloaded(app, e.label)) {
    if (retryable) logf("NAVRETRY {} skipped - navigation became a download", e.tab_id);
    return false;
  }
  // A recent renderer failure of the tab earns a third try, which comes late enough for the
  // renderer to recover.
  const bool renderer_failed = state.exits.renderer_failure_count(e.tab_id) >= 1;
  const std::uint32_t allowed = renderer_failed ? 3 : 2;
  std::string url;
  std::uint32_t retry = 0;
  {
    std::lock_guard l(w.mutex);
    url = w.url;
    const bool web = url.starts_with("http://") || url.starts_with("https://");
    if (retryable && web && w.retries >= allowed)
      logf("NAVRETRY {} giving up err={} after {} tries url={}", e.tab_id, load.web_error, w.retries,
           watch_log_url(stored_address(app, e.tab_id, url)));
    // The number of this try, counted from 1; 0 means none. With two allowed, three failures in a
    // row give 1, 2 and 0.
    if (retryable && web && w.retries < allowed) retry = ++w.retries;
  }
  if (retry == 0) {
    // Nothing more will be tried: the tab shows what failed instead of the engine's line.
    show_load_failed_page(e, load.url.empty() ? url : load.url, load.web_error, load.error);
    return false;
  }
  const std::int64_t delay = retry == 1 ? 1200 : retry == 2 ? 4000 : 15000;
  logf("NAVRETRY {} err={} retry #{} in {}ms{} url={}", e.tab_id, load.web_error, retry, delay,
       retry == 3 ? " - waiting for the renderer" : "", watch_log_url(stored_address(app, e.tab_id, url)));
  // Takes the generation as it is now; a navigation that starts during the delay raises it, and
  // run_retry() then skips.
  Watched n{e.nav_watch, e.tab_id, e.workspace_id, e.label, url, w.generation.load()};
  // The id is not kept in pending_timer, so drop_pending_check() does not cancel a retry; the
  // generation test is what stops an outdated one.
  auto id = state.timers.schedule(delay, [&app, n]() { app.shell().post([&app, n] { run_retry(app, n); }); });
  if (!id) {
    // No retry will run: give the address its try back for a later failure.
    std::lock_guard l(w.mutex);
    if (w.retries > 0) --w.retries;
    logf("NAVRETRY {} retry could not be scheduled", e.tab_id);
    return false;
  }
  return true;
}

// --- Commit wedge -------------------------------------------------------------------------

namespace {

constexpr std::int64_t kWedgeMs = 12000;
// Counted from the wedge check, so the verdict falls 18 s after the response, when the defib view
// has been closed for 3.5 s.
constexpr std::int64_t kVerdictMs = 6000;
constexpr std::int64_t kDefibLifeMs = 2500;

struct Wedge {
  std::shared_ptr<NavProgress> progress;
  std::string tab_id;
  std::string workspace_id;
  std::uint64_t nav_count = 0;
};

// A newer navigation counts as released too: the held commit no longer matters to the tab.
bool released(const Wedge& w) { return w.progress->nav_count.load() != w.nav_count || w.progress->content_seen.load(); }

void wedge_verdict(AppHandle& app, const Wedge& w) {
  if (released(w)) {
    logf("EXTWATCH tab={} defib ok - page released", w.tab_id);
  } else {
    logf("EXTWATCH tab={} defib FAILED - commit still held", w.tab_id);
  }
  // Noted after either verdict: that the commit was held for 12 s is the suspicion, whether or not
  // the defib view freed it.
  note_extension_suspicion(app, w.workspace_id);
}

void wedge_check(AppHandle& app, const Wedge& w) {
  if (released(w)) return;
  const std::string host = w.progress->target_host();
  logf("EXTWATCH tab={} COMMIT-WEDGE: response received, unsettled 12s (host={}) - defib", w.tab_id, page_text(host));
  auto& state = tab_health_state(app.states());
  // Without a host there is nothing to load, but the verdict is still scheduled. The view loads
  // the https root of the host, not the page's full address.
  if (!host.empty()) {
    const std::uint64_t number = state.defib_counter.fetch_add(1);
    build_defib_view(app, w.tab_id, w.workspace_id, "https://" + host + "/", number);
  }
  state.timers.schedule(kVerdictMs, [&app, w] { app.shell().post([&app, w] { wedge_verdict(app, w); }); });
}

}  // namespace

void start_commit_wedge_watch(AppHandle& app, TabViewEntry& e) {
  auto& p = *e.progress;
  if (p.content_seen.load()) return;
  // exchange lets only the first response of a navigation arm the timer; later ones see true and
  // return.
  if (p.response_seen.exchange(true)) return;
  Wedge w{e.progress, e.tab_id, e.workspace_id, p.nav_count.load()};
  tab_health_state(app.states()).timers.schedule(kWedgeMs, [&app, w] {
    app.shell().post([&app, w] { wedge_check(app, w); });
  });
}

// A missing row, window or profile, or an address that does not parse, ends this quietly with no
// view. Only a view that could not be created is logged.
void build_defib_view(AppHandle& app, const std::string& tab_id, const std::string& workspace_id,
                      const std::string& url, std::uint64_t number) {
  auto row = row_of(app, tab_id);
  if (!row || row->window_id.empty()) return;
  // The tab's group lives in its workspace window or in its torn-off window.
  const std::string window_label =
      row->window_id.starts_with("torn_") ? row->window_id : workspaces::label_of("ws_", row->window_id);
  if (!app.shell().find_window(window_label)) return;
  auto paths = workspaces::workspace_profile_dir(app, workspace_id);
  if (!paths) return;
  auto parsed = workspaces::parse_url(url);
  if (!parsed) return;
  const std::string label = "defib_" + std::to_string(number);
  platform::TabViewOptions o;
  o.label = label;
  o.bounds = {0, 100000, 320, 240};
  o.visible = false;  // never shown
  o.kind = platform::TabViewKind::Web;
  // The same profile and directories as the tab's workspace, so the second view shares the engine
  // state of the held load.
  o.profile_key = workspace_id;
  o.data_dir = paths->engine_data_dir.string();
  o.cache_dir = paths->engine_cache_dir.string();
  o.url = parsed->serialize();
  auto view = app.shell().create_tab_view(window_label, o, {});
  if (!view) {
    logf("EXTWATCH defib #{} build FAILED for tab={}: {}", number, tab_id, view.error().message);
    return;
  }
  logf("EXTWATCH defib #{} webview up for tab={} -> {}", number, tab_id, watch_log_url(o.url));
  // Held until its close; nothing else refers to it.
  tab_health_state(app.states()).timers.schedule(kDefibLifeMs, [&app, label, held = *view] {
    app.shell().post([&app, label, held] { close_view_by_label(app, label); });
  });
}

}  // namespace zv::webviews
