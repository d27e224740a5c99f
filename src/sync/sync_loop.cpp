/*
 * Runs the background sync: waits, runs one round for the signed-in account, then tells the rest
 * of the app what came of it. `set_sync_soon` may be called from other threads to shorten the
 * wait; it shares a process-wide signal with the loop, while failure counts and streaks live in a
 * `LoopState` owned by a single run. After a round its outcome is dropped if the account went away
 * meanwhile; otherwise it drives the offline state and sign-out, then the change events, then the
 * external calendars. Hooks of other subsystems and the round itself run inside `guarded`, so an
 * exception from them does not end the loop.
 */
#include "sync/sync_loop.h"

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "store/transaction.h"
#include "store/workspaces.h"
#include "sync/account.h"
#include "sync/http.h"
#include "sync/journal.h"
#include "sync/offline.h"
#include "sync/pull.h"
#include "sync/session.h"

namespace zv::sync {

namespace {

// `flag` says a round is wanted and is cleared when the wait ends. `wakes` only grows, so a waiter
// can tell whether a call came after it last looked, even if the flag was already set.
struct SoonSignal {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::atomic<bool> flag{false};
  std::atomic<std::uint64_t> wakes{0};
};
SoonSignal& soon() {
  static SoonSignal s;
  return s;
}

std::mutex& pacing_mutex() {
  static std::mutex m;
  return m;
}
LoopPacing& pacing_value() {
  static LoopPacing p;
  return p;
}

class ConditionWaiter final : public LoopWaiter {
 public:
  void wait_until(const Clock& clock, std::int64_t deadline, std::stop_token stop, std::uint64_t seen) override {
    auto& s = soon();
    // The deadline is a point on the given clock, so it is turned into a remaining time; a
    // deadline already past gives 0 and no wait.
    const auto left = std::chrono::milliseconds(std::max<std::int64_t>(0, deadline - clock.steady_ms()));
    std::unique_lock l(s.mutex);
    // Ends on a stop, on the timeout or when the count differs from `seen`. A call made between
    // reading `seen` and arriving here has already changed the count, so it is not slept through.
    s.cv.wait_for(l, stop, left, [&] { return s.wakes.load() != seen; });
  }
};

// Straight network failures at which the loop slows down: from 8 on it runs every fourth wake,
// from 20 on every eighth.
constexpr std::uint32_t kSlowAt = 8;
constexpr std::uint32_t kSlowerAt = 20;

// Belongs to the thread inside `sync_loop`, so it needs no lock, and it starts afresh with each
// run.
struct LoopState {
  std::uint32_t failures = 0;
  std::optional<std::int64_t> outage_start;
  // Counts this loop's finished waits and picks which of them run a round during an outage; it is
  // separate from `SoonSignal::wakes`.
  std::uint64_t wakes = 0;
  bool upgrade_sent = false;
  // The rejection streak belongs to one session: a new sign-in starts it over.
  std::string streak_token;
  std::uint32_t streak = 0;
  bool sign_out_requested = false;
  // The account whose first round has ended in this run.
  std::string quiet_for;
  // Failing one-time jobs retry every round but say so once per run per text.
  std::set<std::string> said;
};

void log_once(LoopState& s, std::string text) {
  // The error message is part of the text, so the same job failing in a new way is logged again.
  if (s.said.insert(text).second) log_line(text);
}

// Runs one hook of another subsystem; what it throws is logged, never the loop's end.
template <typename Fn>
void guarded(std::string_view name, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log_step_exception(name, e.what());
  } catch (...) {
    log_step_exception(name, "unknown exception");
  }
}

// Waits for the next round; false when stopped.
bool wait_for_round(const LoopDeps& deps, const LoopState& s, std::stop_token& stop) {
  const Clock& clock = *deps.clock;
  const std::int64_t start = clock.steady_ms();
  const std::int64_t longest = deps.pacing.longest.count();
  const std::int64_t floor = deps.pacing.floor.count();
  for (;;) {
    if (stop.stop_requested()) return false;
    // Read before the flag. `set_sync_soon` sets the flag and then raises the count, so either the
    // flag is seen below or the count has moved on from `seen` and the wait returns at once.
    const std::uint64_t seen = soon().wakes.load();
    const std::int64_t elapsed = clock.steady_ms() - start;
    if (elapsed >= longest) break;
    // With more than 7 failed rounds in a row, nobody hurries the loop.
    const bool hurry = soon().flag.load() && s.failures < kSlowAt;
    if (hurry && elapsed >= floor) break;
    // Measured from the start of the wait, not from the call. With `longest` 8000 ms and `floor`
    // 3000 ms, a call at 1000 ms starts the round at 3000 ms, and one at 5000 ms starts it right
    // away.
    deps.waiter->wait_until(clock, start + (hurry ? floor : longest), stop, seen);
  }
  // Cleared before the round, not after it, so a call made while the round runs shortens the next
  // wait.
  soon().flag.store(false);
  return !stop.stop_requested();
}

// The one-time data jobs before a round, each bound to the round's account.
void one_time_jobs(RoundContext& ctx, LoopState& s) {
  {
    // Each job takes the lock in its own scope and gives it back before the next one asks. No lock
    // ends the jobs for this round; they are tried again in the next.
    auto l = ctx.lock("sync: outbox backfill");
    if (!l) return;
    if (auto r = run_backfill(**l); !r) log_once(s, fmt::format("sync: backfill failed \u2014 {}", r.error().message));
  }
  std::optional<std::string> derived, backfilled;
  {
    auto l = ctx.lock("sync: one-time job keys");
    if (!l) return;
    derived = sync_state_get(**l, "derived_ws_repair");
    backfilled = sync_state_get(**l, "backfilled");
  }
  // The later jobs wait for this marker, so a backfill that has not got that far holds them back.
  if (backfilled != "3") return;
  if (derived != "1") {
    auto l = ctx.lock("sync: derived-ws repair");
    if (!l) return;
    const auto rows = repair_derived_workspace_rows(**l);
    // A failed marker write runs the repair again next round, which journals its rows again.
    (void)sync_state_set(**l, "derived_ws_repair", "1");
    logf("sync: derived-ws repair enqueued {} rows", rows);
  }
  auto l = ctx.lock("sync: roaming copies");
  if (!l) return;
  auto& db = **l;
  if (sync_state_get(db, "roam_2_0_8") == "1") return;
  // A table that is not there (its module is not built in) has nothing to copy.
  auto copy = [&](std::initializer_list<const char*> tables, const std::string& sql,
                  auto&&... values) -> Result<std::uint64_t> {
    for (const char* t : tables)
      if (!main_table_exists(db, t)) return 0;
    ZV_CHECK(db.execute(sql, values...));
    // Rows skipped by `INSERT OR IGNORE` are not counted, so the log line below tells what was
    // really added and existing answers or preferences stay as they were.
    return static_cast<std::uint64_t>(db.changes());
  };
  // Both copies and the marker together: a failure of either leaves no half-done job.
  std::uint64_t answers = 0, defaults = 0;
  auto done = store::in_transaction(db, [&]() -> Result<void> {
    answers = ZV_TRY(copy({"calendar_invite_answers", "calendar_invite_acks"},
                          "INSERT OR IGNORE INTO main.calendar_invite_answers (entry_id, status, at) "
                          "SELECT entry_id, status, at FROM main.calendar_invite_acks "
                          "WHERE status IN ('accepted', 'declined')"));
    // The workspace becomes part of the key: a row for workspace `w1` is stored under
    // `default_task.w1`.
    defaults = ZV_TRY(copy({"account_prefs", "workspace_user_prefs"},
                           "INSERT OR IGNORE INTO main.account_prefs (key, value, updated_at) "
                           "SELECT 'default_task.' || workspace_id, default_category_id, ?2 FROM main.workspace_user_prefs "
                           "WHERE user_id = ?1 AND default_category_id IS NOT NULL AND default_category_id <> ''",
                           std::string("local"), ctx.clock.now_seconds()));
    return sync_state_set(db, "roam_2_0_8", "1");
  });
  if (!done) {
    log_once(s, fmt::format("sync: roaming copies failed \u2014 {}", done.error().message));
    return;
  }
  logf("sync: roaming copies made once - {} invite answer(s), {} starred default Task(s)", answers, defaults);
}

// A run of failures counts only network failures; a round that ended for another reason resets it.
void account_failures(const RoundOutcome& out, LoopState& s, commands::AppHandle& app, const Clock& clock) {
  set_sync_offline(app, out.network_failed);
  if (out.network_failed) {
    if (s.failures == 0) s.outage_start = clock.steady_ms();
    // Stops at the maximum, since wrapping to 0 would bring back the full pace in the middle of an
    // outage.
    if (s.failures < std::numeric_limits<std::uint32_t>::max()) ++s.failures;
    if (s.failures == kSlowAt || s.failures == kSlowerAt)
      logf("sync: API unreachable ({} straight failures) - slowing the knock", s.failures);
    return;
  }
  // Short runs end without a word. From 8 failures on the end is logged and emitted, in whole
  // minutes rounded down: 150,000 ms reads as 2.
  if (s.failures >= kSlowAt) {
    const std::int64_t minutes = s.outage_start ? (clock.steady_ms() - *s.outage_start) / 60'000 : 0;
    logf("sync: API reachable again after ~{}m ({} failures) - full cadence restored", minutes, s.failures);
    app.emit("sync-outage-telemetry", Json{{"failures", s.failures}, {"minutes", minutes}});
  }
  s.failures = 0;
  s.outage_start.reset();
}

void react(const RoundOutcome& out, LoopState& s, RoundContext& ctx) {
  auto& app = ctx.app;
  account_failures(out, s, app, ctx.clock);
  if (!ctx.account_id.empty() && claim_first_round(ctx.account_id)) app.emit("sync-first-round", nullptr);
  if (out.upgrade_required && !s.upgrade_sent) {
    log_line("sync: server requires a newer build (426) - surfacing to UI");
    app.emit("upgrade-required", nullptr);
    s.upgrade_sent = true;
  }
  if (out.session_rejected) {
    ++s.streak;
    // One rejection is let pass. The second in a row asks for the sign-out, and the flag keeps a
    // third from asking again; a round without a rejection resets both.
    if (s.streak >= 2 && !s.sign_out_requested) {
      logf("sync: session rejected (401 x{}) - signing out", s.streak);
      s.sign_out_requested = true;
      force_sign_out(app, ctx.token);
    }
  } else {
    s.streak = 0;
    s.sign_out_requested = false;
  }
}

void announce_changes(const RoundOutcome& out, RoundContext& ctx) {
  if (out.applied_count == 0) return;
  auto& app = ctx.app;
  auto& seams = sync_seams(app.states());
  if (seams.settle_removed_tabs) guarded("removed tabs", [&] { seams.settle_removed_tabs(app); });
  app.emit("sync-applied", Json(out.applied_count));
  app.emit("calendar-changed", nullptr);
  app.emit("categories-changed", nullptr);
  if (seams.notify_calendar_invites) guarded("calendar invites", [&] { seams.notify_calendar_invites(app); });
  // A workspace renamed on another computer: its window here takes the new name.
  if (const auto* ws = app.states().try_get<store::WorkspaceServices>(); ws && ws->names_changed)
    guarded("workspace names", [&] { ws->names_changed(app); });
  if (seams.lift_foreign_invoice_stamps)
    guarded("foreign invoice stamps", [&] { seams.lift_foreign_invoice_stamps(app); });
  // Collected under the lock and used after it is released, so the events below are not sent while
  // the database is held.
  std::vector<std::string> ids;
  {
    auto l = ctx.lock("sync: workspace ids for change events");
    if (!l) return;
    auto st = (**l).prepare("SELECT id FROM main.workspaces");
    if (!st) return;
    for (;;) {
      auto row = st->step();
      if (!row) return;  // a failed read sends no per-workspace events
      if (!*row) break;
      if (!st->is_null(0)) ids.push_back(st->text(0));
    }
  }
  for (const auto& id : ids) {
    app.emit("stickies-changed-" + id, nullptr);
    app.emit("bookmarks-changed-" + id, nullptr);
  }
}

void external_calendars(RoundContext& ctx) {
  auto& seams = sync_seams(ctx.app.states());
  if (!seams.list_extcal_connections) return;
  std::vector<std::string> workspaces;
  {
    // Only the listing needs the lock; it is released before the pushes and pulls. If the listing
    // fails or throws, the list stays empty and nothing is contacted.
    auto l = ctx.lock("sync: external calendar connections");
    if (!l) return;
    guarded("external calendars", [&] {
      if (auto r = seams.list_extcal_connections(**l)) workspaces = std::move(*r);
    });
  }
  std::uint64_t total = 0;
  for (const auto& ws : workspaces) {
    // Asked again for each workspace, so a sign-out or stop during a push or pull keeps the
    // remaining ones from being handled for the old account.
    if (!ctx.bound()) return;
    guarded("external calendar push", [&] {
      if (!seams.extcal_push) return;
      const auto r = seams.extcal_push(ctx.app, ws);
      // The count is added even when an error comes with it, so what did get through still leads
      // to the change event.
      total += r.count;
      if (r.error) logf("extcal: push failed for {} \u2014 {}", ws, *r.error);
    });
    guarded("external calendar pull", [&] {
      if (!seams.extcal_pull) return;
      auto r = seams.extcal_pull(ctx.app, ws);
      if (r) total += *r;
      else logf("extcal: pull failed for {} \u2014 {}", ws, r.error().message);
    });
  }
  if (total > 0) ctx.app.emit("calendar-changed", nullptr);
}

}  // namespace

void set_sync_soon() {
  auto& s = soon();
  {
    // Changing the count under the mutex keeps it from falling between a waiter's check and its
    // sleep, where the notification would be missed.
    std::lock_guard l(s.mutex);
    s.flag.store(true);
    s.wakes.fetch_add(1);
  }
  s.cv.notify_all();
}

bool sync_soon_set() { return soon().flag.load(); }
std::uint64_t sync_soon_wakes() { return soon().wakes.load(); }

LoopWaiter& condition_waiter() {
  static ConditionWaiter w;
  return w;
}

// The waiter may return early on each `set_sync_soon`, so this goes back to waiting until the
// deadline or a stop. The wake count is read anew each turn; an old one would make every further
// wait return at once.
void wait_on_clock(LoopWaiter& waiter, const Clock& clock, std::int64_t deadline, const std::stop_token& stop) {
  while (!stop.stop_requested() && clock.steady_ms() < deadline) waiter.wait_until(clock, deadline, stop, sync_soon_wakes());
}

void set_sync_wait(std::chrono::milliseconds longest) {
  std::lock_guard l(pacing_mutex());
  pacing_value().longest = longest;
  // The shortest wait follows from the longest: 8000 ms gives 3000 ms. Both change under one lock,
  // so `sync_loop_pacing` never hands out a mixed pair.
  pacing_value().floor = longest * 3 / 8;
}

LoopPacing sync_loop_pacing() {
  std::lock_guard l(pacing_mutex());
  return pacing_value();
}

void sync_loop(commands::AppHandle& app, std::stop_token stop) { sync_loop(app, std::move(stop), LoopDeps{}); }

void sync_loop(commands::AppHandle& app, std::stop_token stop, LoopDeps deps) {
  // Every request this thread makes ends within moments of the stop.
  ScopedRequestCancel cancel(CancelToken{stop});
  LoopState s;
  auto& session = app.states().get<SyncSession>();
  while (wait_for_round(deps, s, stop)) {
    ++s.wakes;
    // Signed out: nothing else happens, no database is touched, and nobody is offline.
    const auto who = current_server_session(session);
    if (!who) {
      set_sync_offline(app, false);
      continue;
    }
    // The streak is tied to the token, so a rejection of the old session cannot count towards
    // signing out the new one.
    if (who->token != s.streak_token) {
      s.streak_token = who->token;
      s.streak = 0;
      s.sign_out_requested = false;
    }
    // Skipped wakes still use up a wait. As hurrying is off from 8 failures on, a `longest` of 8 s
    // gives a round about every 32 s, and every 64 s from 20 failures on.
    if (s.failures >= kSlowerAt ? s.wakes % 8 != 0 : s.failures >= kSlowAt ? s.wakes % 4 != 0 : false) continue;
    RoundContext ctx{app, who->token, who->account_id, stop, *deps.clock};
    guarded("one-time jobs", [&] { one_time_jobs(ctx, s); });
    RoundOutcome out;
    // If the round throws, the assignment does not happen and `out` keeps its default value.
    guarded("round", [&] { out = deps.round ? deps.round(ctx) : run_sync_round(ctx); });
    // The pages' "syncing" signs end with a round that changed something or failed, and
    // with the first round of an account; a quiet round after that wakes no page.
    if (!(out == RoundOutcome{} && s.quiet_for == who->account_id)) app.emit(kRoundEndedEvent, nullptr);
    // Set after the event above has been decided, so an account's first round still sends it. A
    // round that lost its account does not count as that first one.
    if (ctx.bound()) s.quiet_for = who->account_id;
    // A round whose account went away meanwhile (or that was stopped) changes nothing here.
    if (!ctx.bound()) continue;
    react(out, s, ctx);
    announce_changes(out, ctx);
    external_calendars(ctx);
  }
}

}  // namespace zv::sync
