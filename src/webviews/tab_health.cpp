/*
 * Reacts to failed browser processes. on_tab_process_failed logs each report, adds it to the
 * workspace's burst list and then picks the answer by kind: recover the whole workspace, show a
 * crash page, watch a tab that hangs, or reload the view. Crash pages talk back through messages
 * tied to a nonce in the tab's entry. Watch rounds alternate between a timer and the main thread,
 * while recovery sleeps on a thread of its own. All of them share one TabHealthState, which must
 * be stopped before the app goes, since the callbacks hold references to it.
 */
#include "webviews/tab_health.h"

#include <algorithm>
#include <system_error>

#include "core/log.h"
#include "platform/notify.h"
#include "store/db_state.h"
#include "store/workspaces.h"
#include "tabs/views.h"
#include "webviews/nav_watch.h"
#include "webviews/page_channel.h"
#include "webviews/page_rules.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"
#include "workspaces/extension_names.h"
#include "workspaces/panels.h"
#include "workspaces/seams.h"
#include "workspaces/window_open.h"
#include "workspaces/window_registry.h"

namespace zv::webviews {

using commands::AppHandle;

TabHealthState::TabHealthState(const Clock& c, bool worker) : clock(c), timers(c, worker), exits(c) {
  // Kept as a replaceable function that reports whether the thread started, so note_browser_crash
  // can undo its stamp when it did not.
  start_thread = [this](std::function<void()> fn) {
    try {
      std::lock_guard l(threads_mutex_);
      std::erase_if(threads_, [](std::jthread& t) { return !t.joinable(); });
      threads_.emplace_back(std::move(fn));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };
}

// The timers stop before the threads are joined, and both while the members they use still exist.
TabHealthState::~TabHealthState() {
  timers.stop();
  join_threads();
}

void TabHealthState::join_threads() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard l(threads_mutex_);
    // Swapped out under the lock and joined outside it, so a thread that needs the lock while it
    // finishes cannot block the join.
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

TabHealthState& tab_health_state(commands::StateRegistry& states) {
  // Lookup and creation happen under one lock, so two first callers cannot both create the state.
  static std::mutex once;
  std::lock_guard l(once);
  if (auto* s = states.try_get<TabHealthState>()) return *s;
  return states.emplace<TabHealthState>(RealClock::instance(), true);
}

// The names go to the log and into the burst telemetry; a number outside the list becomes "?".
std::string process_reason_name(int reason) {
  switch (reason) {
    case 0:
      return "unexpected";
    case 1:
      return "unresponsive";
    case 2:
      return "terminated";
    case 3:
      return "crashed";
    case 4:
      return "launch-failed";
    case 5:
      return "OUT-OF-MEMORY";
    case 6:
      return "profile-deleted";
    default:
      return "?";
  }
}

namespace {

std::optional<TabRow> row_of(AppHandle& app, const std::string& tab_id) {
  auto& s = tab_model_seams(app.states());
  // Without the seam there is no row, and callers treat that like a closed tab.
  return s.tab_row ? s.tab_row(tab_id) : std::nullopt;
}

TabHealthState& health(AppHandle& app) { return tab_health_state(app.states()); }

std::shared_ptr<TabViewEntry> entry_by_label(AppHandle& app, const std::string& label) {
  auto& views = webviews_state(app.states()).views;
  auto it = views.find(label);
  return it == views.end() ? nullptr : it->second;
}

}  // namespace

// --- The failure handler ---------------------------------------------------------------

void on_tab_process_failed(AppHandle& app, TabViewEntry& e, const platform::ProcessFailure& f) {
  const std::string reason = process_reason_name(f.reason);
  logf("PROCESS_FAILED tab={} kind={} exit={} (0x{:08X}) reason={}:{}", e.tab_id, f.kind, f.exit_code,
       static_cast<std::uint32_t>(f.exit_code), f.reason, reason);
  // Runs for every kind, ahead of the switch, so hangs and frame crashes count toward a burst as
  // well.
  note_renderer_failure(app, e.tab_id, reason);
  switch (f.kind) {
    case 0:
      // The workspace is known only through the tab's row; without one no recovery starts.
      if (auto row = row_of(app, e.tab_id)) note_browser_crash(app, row->workspace_id);
      break;
    case 1: {
      if (webviews_state(app.states()).clock.steady_ms() - e.page_navigation_ms <= kPageNavigationCrashMs) {
        // The page (or a frame of it) asked for a navigation and the engine ended its
        // process for it: the page's doing, which never counts toward the repair offer.
        logf("PROCESS_FAILED tab={} right after a navigation of the page's own - not counted", e.tab_id);
        nav_watch_process_ended(app, e);
        // Reads the count without adding to it, so earlier crashes can still bring the repair
        // offer.
        show_crash_page(app, e, health(app).exits.renderer_failure_count(e.tab_id) > 1);
        break;
      }
      const std::uint32_t n = health(app).exits.count_renderer_exits(e.tab_id);
      // One page that crashes its process again and again is no damaged profile: a repair
      // only on the user's press (the page offers it from the second crash on).
      nav_watch_process_ended(app, e);
      show_crash_page(app, e, n > 1);
      break;
    }
    case 2:
      watch_unresponsive_tab(app, e.tab_id);
      break;
    case 3:
      // The entry holds its view weakly, so a view that is already gone is simply skipped.
      if (auto view = e.view.lock(); view && view->alive()) {
        view->reload();
        logf("PROCESS_FAILED tab={} frame crash -> reload", e.tab_id);
      }
      break;
    default:
      break;
  }
}

// --- The crash page --------------------------------------------------------------------

void show_crash_page(AppHandle& app, TabViewEntry& e, bool repeated) {
  auto view = e.view.lock();
  if (!view || !view->alive()) return;
  auto row = row_of(app, e.tab_id);
  const std::string stored = row ? row->url : "";
  const std::string host = row ? display_host(stored) : "";
  // The page stands in for the stored address; without one, for what the view showed.
  std::string url = stored;
  if (url.empty()) url = view->url();
  if (url.empty()) url = "about:blank";
  // The marks are set before the load is asked for, so that crash_page_load can recognise its
  // Started event by address. If the load is refused they are cleared again, or a later real load
  // of the same address would be taken for this page.
  e.crash = {};
  e.crash.nonce = crash_nonce();
  e.crash.url = url;
  e.crash.pending = true;
  e.services->program_load = url;
  if (!view->load_alternate_html(crash_page_html(host, repeated, e.crash.nonce), url)) {
    e.crash = {};
    return;
  }
  logf("PROCESS_FAILED tab={} -> crash page (host={})", e.tab_id, page_text(host));
}

// Works like show_crash_page but stands in for the address that failed, not the stored one, and
// without an address does nothing.
void show_load_failed_page(TabViewEntry& e, const std::string& url, int web_error, const std::string& engine_error) {
  auto view = e.view.lock();
  if (!view || !view->alive() || url.empty()) return;
  const std::string host = display_host(url);
  e.crash = {};
  e.crash.nonce = crash_nonce();
  e.crash.url = url;
  e.crash.pending = true;
  // Ties the page to "loadretry": crash_sender refuses the messages of one kind of page when they
  // claim to come from the other.
  e.crash.load_failed = true;
  e.services->program_load = url;
  if (!view->load_alternate_html(load_failed_page_html(host, web_error, engine_error, e.crash.nonce), url)) {
    e.crash = {};
    return;
  }
  logf("LOADFAIL tab={} err={} -> own page (host={})", e.tab_id, web_error, page_text(host));
}

// Tells whether a load event belongs to the tab's own crash page. Started at the expected address
// turns pending into showing and gives true, as do the events up to Finished. A second Started at
// that address, after a press on reload, finds pending false, clears the state and gives false, so
// it counts as a normal load.
bool crash_page_load(TabViewEntry& e, const platform::LoadEvent& load) {
  auto& c = e.crash;
  if (load.phase == platform::LoadPhase::Started) {
    if (c.pending && load.url == c.url) {
      c.pending = false;
      c.showing = true;
      c.loading = true;
      return true;
    }
    // Any other load replaces the page: its nonce is spent.
    if (c.showing || c.pending) c = {};
    return false;
  }
  // False for events of ordinary loads, and for any that come after the page has finished.
  if (!c.loading) return false;
  if (load.phase == platform::LoadPhase::Finished) c.loading = false;
  return true;
}

namespace {

// The message is the crash page's own (or, `load_failed`, the failed load's page's): the
// view shows that page now, with that nonce, and the tab still has its row.
std::shared_ptr<TabViewEntry> crash_sender(AppHandle& app, const PageSender& s, const PageMessage& m,
                                           bool load_failed = false) {
  // A body without a string nonce is turned away before the get below, which would throw on
  // another type.
  auto n = m.body.find("n");
  if (n == m.body.end() || !n->is_string()) return nullptr;
  auto e = entry_by_label(app, s.view->label());
  if (!e || !e->crash.showing || e->crash.nonce.empty()) return nullptr;
  if (e->crash.load_failed != load_failed) return nullptr;
  if (n->get<std::string>() != e->crash.nonce) return nullptr;
  // The address must match too, so a message from a document that has since replaced the page is
  // not accepted.
  if (s.page_url != e->crash.url) return nullptr;
  if (!row_of(app, e->tab_id)) return nullptr;
  return e;
}

}  // namespace

void register_crash_page_kinds(AppHandle& app, PageChannel& channel) {
  // The handlers outlive this call, so they hold a pointer to the app and not the address of a
  // parameter; the app must outlive the channel.
  AppHandle* a = &app;
  channel.add("crashreload", platform::ScriptWorld::Isolated, [a](const PageSender& s, const PageMessage& m) {
    auto e = crash_sender(*a, s, m);
    if (!e) return false;
    auto row = row_of(*a, e->tab_id);
    const std::string url = row ? row->url : "";
    // The message counts as handled but nothing loads, and the nonce stays valid.
    if (!(url.starts_with("http") || url.starts_with("zorvane://"))) return true;
    e->crash.nonce.clear();  // one answer per showing
    logf("crash reload tab={} -> {}", e->tab_id, watch_log_url(url));
    s.view->load_url(url);
    return true;
  });
  channel.add("loadretry", platform::ScriptWorld::Isolated, [a](const PageSender& s, const PageMessage& m) {
    auto e = crash_sender(*a, s, m, true);
    if (!e) return false;
    // Retries the address that failed, where "crashreload" goes to the address stored for the tab.
    const std::string url = e->crash.url;
    e->crash.nonce.clear();  // one answer per showing
    logf("load retry tab={} -> {}", e->tab_id, watch_log_url(stored_address(*a, e->tab_id, url)));
    s.view->load_url(url);
    return true;
  });
  channel.add("crashrepair", platform::ScriptWorld::Isolated, [a](const PageSender& s, const PageMessage& m) {
    auto e = crash_sender(*a, s, m);
    if (!e) return false;
    // A repair closes and wipes the workspace's caches: only a press the user made in
    // the view just now asks for it.
    const std::int64_t since = webviews_state(a->states()).clock.steady_ms() - e->last_input_ms;
    // Refused before the nonce is spent, so a real press can still ask for the repair afterwards.
    if (since > kRepairGestureMs) return false;
    auto row = row_of(*a, e->tab_id);
    if (!row) return false;
    e->crash.nonce.clear();
    logf("crash repair requested tab={} ws={}", e->tab_id, row->workspace_id);
    const auto* services = a->states().try_get<store::WorkspaceServices>();
    // The service acts at once when it is there; otherwise a sentinel is written for the
    // workspace.
    if (services && services->request_workspace_repair) {
      services->request_workspace_repair(*a, row->workspace_id);
    } else {
      store::write_repair_sentinel(*a, row->workspace_id);
    }
    return true;
  });
}

// --- Unresponsive watch ------------------------------------------------------------------

namespace {

void end_watch(AppHandle& app, const std::string& tab_id) {
  auto& watched = health(app).watched;
  // Removed even from a poisoned list, so a later report starts a new watch.
  auto list = watched.lock();
  if (list) (*list)->erase(tab_id);
}

// State of one watch, handed from round to round by value, so no lock is needed for it. The banner
// flag records that this watch raised one and therefore has to clear it.
struct WatchRound {
  std::string tab_id;
  std::string label;
  int round = 1;
  bool banner = false;
};

// Declared ahead because check_round starts the next round and run_round leads back to
// check_round.
void schedule_round(AppHandle& app, WatchRound w);

// Main thread: reads the round's answer.
void check_round(AppHandle& app, WatchRound w, const std::shared_ptr<std::atomic<bool>>& answered) {
  if (!find_tab_view(app, w.label)) {
    // The tab closed or went to sleep: a banner it raised must not outlive it.
    if (w.banner) probe_tab_health(app, w.tab_id, true);
    end_watch(app, w.tab_id);
    return;
  }
  // The banner goes up at the first unanswered round only; later rounds wait for a recovery.
  if (!answered->load()) {
    if (!w.banner) {
      logf("UNRESP tab={} confirmed hung - raising banner", w.tab_id);
      probe_tab_health(app, w.tab_id, false);
      w.banner = true;
    }
    // With probe_rounds at 3, rounds 1 and 2 start another and round 3 ends the watch. The banner
    // stays up, and the tab leaves the list so that a new report can start over.
    if (w.round >= health(app).timings.probe_rounds) {
      end_watch(app, w.tab_id);
      return;
    }
    w.round += 1;
    schedule_round(app, std::move(w));
    return;
  }
  if (w.banner) {
    logf("UNRESP tab={} recovered (round {}) - clearing banner", w.tab_id, w.round);
    probe_tab_health(app, w.tab_id, true);
  } else {
    logf("UNRESP tab={} was a blip - probe answered, no banner", w.tab_id);
  }
  end_watch(app, w.tab_id);
}

// Main thread: one probe, its answer read a round later.
void run_round(AppHandle& app, WatchRound w) {
  // A new flag for each round, so a late answer to an earlier probe cannot count for this one.
  // Shared ownership keeps it valid if the answer comes after the round is over.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  send_tab_probe(app, w.label, answered);
  auto& state = health(app);
  // Copied because w is moved into the callback, and the id is still needed if the timer is
  // refused.
  const auto tab = w.tab_id;
  // The timer only posts: views are looked up and read on the main thread.
  auto id = state.timers.schedule(state.timings.probe_round_ms, [&app, w = std::move(w), answered]() mutable {
    app.shell().post([&app, w = std::move(w), answered]() mutable { check_round(app, std::move(w), answered); });
  });
  // Without this the tab would stay listed with nobody watching, and further reports would be
  // dropped as duplicates.
  if (!id) end_watch(app, tab);
}

void schedule_round(AppHandle& app, WatchRound w) { run_round(app, std::move(w)); }

}  // namespace

// True only when this call started a watch; false when one is already running, the list cannot be
// locked or the timer refuses.
bool watch_unresponsive_tab(AppHandle& app, const std::string& tab_id) {
  auto& state = health(app);
  {
    auto list = state.watched.lock();
    if (!list) return false;
    // The insert is both the test and the claim, so two reports at once cannot start two watches.
    // The lock ends with this block, since end_watch takes it again.
    if (!(*list)->insert(tab_id).second) return false;
  }
  const std::string label = tab_webview_label(tab_id);
  WatchRound w{tab_id, label, 1, false};
  // The first probe goes out from the main thread at once.
  auto started = state.timers.schedule(0, [&app, w]() mutable {
    app.shell().post([&app, w]() mutable { run_round(app, std::move(w)); });
  });
  if (!started) {
    end_watch(app, tab_id);
    logf("UNRESP tab={} watch could not start - report dropped", tab_id);
    return false;
  }
  return true;
}

// Without a view the flag stays false; check_round looks for the view before it reads the flag, so
// a closed tab is not called hung.
void send_tab_probe(AppHandle& app, const std::string& label, std::shared_ptr<std::atomic<bool>> answered) {
  auto view = find_tab_view(app, label);
  if (!view) return;
  // Any completion counts: an error is still an answer from a live page.
  view->evaluate_isolated("1", [answered](Result<Json>) { answered->store(true); });
}

void probe_tab_health(AppHandle& app, const std::string& tab_id, bool responsive) {
  auto row = row_of(app, tab_id);
  if (!row || row->window_id.empty()) return;
  app.emit("tab-health-" + row->window_id, Json{{"tabId", tab_id}, {"responsive", responsive}});
  // A torn-off window has a toolbar view of its own that is told by script: window "torn_7" has
  // the toolbar "torntoolbar_torn_7".
  if (row->window_id.size() >= 5 && row->window_id.starts_with("torn_")) {
    // The dump quotes and escapes the id for the script, and the leading test makes the call a
    // no-op while the toolbar has not defined the function.
    const std::string script = "window.__zorvaneTabHealth&&window.__zorvaneTabHealth(" + Json(tab_id).dump() + "," +
                               (responsive ? "true" : "false") + ")";
    // Label and script are captured by value, because a posted call runs after this function has
    // returned.
    auto call = [&app, label = "torntoolbar_" + row->window_id, script] {
      if (auto toolbar = app.shell().find_view(label)) toolbar->evaluate_script(script);
    };
    if (app.shell().is_main_thread()) {
      call();
    } else {
      app.shell().post(call);
    }
  }
}

// --- Bookkeeping ---------------------------------------------------------------------------

void note_renderer_failure(AppHandle& app, const std::string& tab_id, const std::string& reason) {
  auto row = row_of(app, tab_id);
  if (!row) return;
  auto& state = health(app);
  // Monotonic seconds: a change of the wall clock must not merge or split bursts.
  const std::int64_t now = state.clock.steady_ms() / 1000;
  // Held to the end, because list below refers into the map; burst_emissions is locked inside it,
  // and other code that needs both must keep that order.
  auto bursts = state.bursts.lock();
  if (!bursts) return;
  // Only this workspace's entries are ever read: each list is kept to its last minute
  // when its workspace reports (entries of exactly 60 s stay).
  auto& list = (**bursts)[row->workspace_id];
  while (!list.empty() && now - list.front().first > 60) list.pop_front();
  list.emplace_back(now, reason);
  // Two failures make a burst. With one at second 100, another at 160 still finds it and reports;
  // at 161 the first has been dropped.
  if (list.size() < 2) return;
  auto emitted = state.burst_emissions.lock();
  if (!emitted) return;
  // At most one report per workspace a minute: after one at second 160, a burst at 219 is silent
  // and one at 220 is sent.
  for (const auto& [ws, at] : **emitted)
    if (ws == row->workspace_id && now - at < 60) return;
  // Expired stamps of all workspaces go here, so the list does not grow.
  std::erase_if(**emitted, [now](const auto& e) { return now - e.second >= 60; });
  (*emitted)->emplace_back(row->workspace_id, now);
  std::vector<std::string> reasons;
  reasons.reserve(list.size());
  for (const auto& [at, r] : list) reasons.push_back(r);
  const Json payload{{"workspaceId", row->workspace_id}, {"count", reasons.size()}, {"reasons", reasons}};
  auto& shell = app.shell();
  auto send = [&shell, payload] { shell.emit_to_window("main", "renderer-burst-telemetry", payload); };
  if (shell.is_main_thread()) {
    send();
  } else {
    shell.post(send);
  }
  std::string joined;
  for (const auto& r : reasons) joined += (joined.empty() ? "" : ",") + r;
  logf("PROCESS_FAILED burst in {}: {} renderer deaths in 60s [{}]", row->workspace_id, reasons.size(), joined);
}

// Decides by the whole seconds since the last accepted crash of this workspace. Under 20 the
// report is a duplicate and leaves the stamp alone, from 20 to 119 the windows are closed for
// good, and from 120 on, or for a first crash, the workspace is reopened.
void note_browser_crash(AppHandle& app, const std::string& workspace_id) {
  auto& state = health(app);
  bool reopen = true;
  std::optional<std::int64_t> previous;
  const std::int64_t now = state.clock.steady_ms();
  {
    // The block frees the map before the thread starts, as the rollback below locks it again.
    auto map = state.browser_crashes.lock();
    if (!map) return;
    if (auto it = (*map)->find(workspace_id); it != (*map)->end()) {
      previous = it->second;
      // Division drops the fraction: 19,999 ms is 19 and still a duplicate, 20,000 ms is 20 and
      // counts.
      const std::int64_t elapsed = std::max<std::int64_t>(0, now - it->second) / 1000;
      if (elapsed < 20) return;
      reopen = elapsed >= 120;
    }
    (**map)[workspace_id] = now;
  }
  logf("BROWSER_CRASH ws={} -> closing windows, reopen={}", workspace_id, reopen);
  if (state.start_thread([&app, workspace_id, reopen] { recover_crashed_workspace(app, workspace_id, reopen); }))
    return;
  // No recovery ran: the next report must not be taken for this one's duplicate.
  if (auto map = state.browser_crashes.lock()) {
    // A workspace with an earlier stamp gets it back; a first crash leaves no entry, so the next
    // report is treated as a first one again.
    if (previous) {
      (**map)[workspace_id] = *previous;
    } else {
      (*map)->erase(workspace_id);
    }
  }
  logf("BROWSER_CRASH ws={} recovery could not start - stamp rolled back", workspace_id);
}

std::string workspace_display_name(AppHandle& app, const std::string& workspace_id) {
  std::string name;
  if (auto* db = app.states().try_get<store::DbState>()) {
    if (auto lock = db->lock("webviews: workspace name")) {
      auto value = (*lock)->query_value<std::string>("SELECT name FROM workspaces WHERE id = ?1", workspace_id);
      // Checked twice, once for the query and once for a value in its answer; a missing database,
      // row or name ends in the general wording below.
      if (value && *value) name = **value;
    }
  }
  return name.empty() ? "A Workspace" : name;
}

// Gathers the labels of the workspace's main, popup, torn-off and panel windows first and closes
// afterwards. Labels with no open window are passed over.
void close_crashed_workspace_windows(AppHandle& app, const std::string& workspace_id) {
  std::vector<std::string> labels{workspaces::label_of("ws_", workspace_id), workspaces::label_of("extpop_", workspace_id)};
  const auto& seams = workspaces::workspace_seams(app.states());
  if (seams.torn_windows_of)
    for (auto& l : seams.torn_windows_of(app, workspace_id)) labels.push_back(std::move(l));
  for (auto& [label, title] : workspaces::workspace_panel_windows(app, workspace_id)) labels.push_back(label);
  for (const auto& label : labels)
    if (auto w = app.shell().find_window(label)) (void)w->close();
}

// Runs on a thread of its own, since it sleeps and opens the workspace with a blocking call. The
// closing is posted to the main thread, and the registry is polled to learn when the old window is
// gone.
void recover_crashed_workspace(AppHandle& app, const std::string& workspace_id, bool reopen) {
  const HealthTimings timings = health(app).timings;
  std::this_thread::sleep_for(timings.recovery_pause);
  (void)app.shell().post([&app, workspace_id] { close_crashed_workspace_windows(app, workspace_id); });
  const std::string name = workspace_display_name(app, workspace_id);
  auto* notifier = app.states().try_get<platform::Notifier>();
  auto notify = [&](const std::string& body) {
    if (notifier) notifier->notify("Zorvane", body);
  };
  if (!reopen) {
    notify(name + " crashed twice in a row, so it was left closed. Reopen it from the Home screen.");
    return;
  }
  // Opening while the old window still stands would only focus it before it goes.
  const auto give_up = std::chrono::steady_clock::now() + timings.recovery_wait;
  bool gone = !workspaces::registry_contains(app, workspace_id);
  // Ends early on shutdown, because stop_tab_health joins this thread and would otherwise wait out
  // the whole limit.
  while (!gone && std::chrono::steady_clock::now() < give_up && !health(app).stopping) {
    std::this_thread::sleep_for(timings.recovery_poll);
    gone = !workspaces::registry_contains(app, workspace_id);
  }
  // The order matters: the workspace is opened only if the old window is gone, the program is not
  // stopping and the database exists.
  const bool ok = gone && !health(app).stopping && app.states().try_get<store::DbState>() != nullptr &&
                  workspaces::open_workspace_blocking(app, workspace_id);
  notify(ok ? name + " crashed and was reopened. Your tabs are restored."
            : name + " crashed and could not be reopened - open it from the Home screen.");
  logf("BROWSER_CRASH ws={} reopen ok={}", workspace_id, ok);
}

void note_extension_suspicion(AppHandle& app, const std::string& workspace_id) {
  auto& state = health(app);
  std::uint32_t count = 0;
  {
    std::lock_guard l(state.suspicion_mutex);
    auto it = std::find_if(state.suspicions.begin(), state.suspicions.end(),
                           [&](const auto& e) { return e.first == workspace_id; });
    if (it == state.suspicions.end()) {
      state.suspicions.emplace_back(workspace_id, 1);
      count = 1;
    } else {
      count = ++it->second;
    }
  }
  logf("EXTWATCH ws={} suspicion #{}", workspace_id, count);
  // The first suspicion is only logged; from the second on the count goes out as an event for this
  // workspace.
  if (count > 1) app.emit("ext-suspect-" + workspace_id, Json{{"count", count}});
}

// --- Password-save panels ------------------------------------------------------------------

void close_pw_save_panels_now(AppHandle& app, const std::string& id) {
  auto& shell = app.shell();
  if (shell.is_main_thread()) {
    workspaces::close_labelled_windows(app, id);
  } else {
    // The id is copied, since the caller's string may be gone when the posted call runs.
    shell.post([&app, id] { workspaces::close_labelled_windows(app, id); });
  }
}

// The handler holds the window weakly, so it does not keep it alive, and a blur that comes after
// the window is gone does nothing.
platform::WindowEventHandler close_panel_on_blur(std::weak_ptr<platform::Window> window) {
  return [window](const platform::WindowEvent& e) {
    if (e.kind != platform::WindowEventKind::Focus || e.focused) return;
    if (auto w = window.lock()) (void)w->close();
  };
}

void stop_tab_health(commands::StateRegistry& states) {
  // Looks the state up without creating it, so stopping a program that never used it costs
  // nothing.
  auto* state = states.try_get<TabHealthState>();
  if (!state) return;
  // Set before the join so that a recovery waiting in its poll loop sees it and returns; the
  // timers stop next, so no new rounds begin.
  state->stopping = true;
  state->timers.stop();
  state->join_threads();
}

void register_tab_health(AppHandle& app) {
  tab_health_state(app.states());
  auto& seams = workspaces::workspace_seams(app.states());
  // Filled only when empty, so a function that was set earlier stays.
  if (!seams.workspace_extension_names) seams.workspace_extension_names = workspaces::workspace_extension_names;
}

}  // namespace zv::webviews
