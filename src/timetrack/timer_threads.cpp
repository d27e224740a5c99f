/*
 * Runs two background loops and handles the user's answers to the questions they raise. The
 * heartbeat flushes or restarts the clock and looks for long stretches without input; the watcher
 * audits whether time is being recorded and turns gaps into integrity events. Both loops and the
 * answer functions share one TimerManager behind a lock, and the loops read the foreground and
 * idle probes outside it. Trouble noticed by the heartbeat or reported as display drift is left as
 * a note in that manager, which the watcher drains and stores. Stored events with a pending prompt
 * are announced and later closed by id.
 */
#include "timetrack/timer_threads.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <stop_token>
#include <thread>

#include "core/log.h"
#include "core/uuid.h"
#include "store/settings_records.h"
#include "store/transaction.h"

namespace zv::timetrack {

namespace {

// Overflow clamps toward the true result: subtracting a negative can only overflow upward,
// subtracting a positive only downward. For example 5 minus the smallest int64 gives the largest
// int64.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<std::int64_t>::max()
                                                     : std::numeric_limits<std::int64_t>::min();
  return r;
}

// The smallest int64 has no positive counterpart, so std::abs would overflow on it; it maps to the
// largest value instead.
std::int64_t saturating_abs(std::int64_t v) {
  return v == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : std::abs(v);
}

std::int64_t wall_now(TimerState& s) { return std::max<std::int64_t>(0, s.clock().now_ms() / 1000); }

// Empty means the idle time is unknown, which callers treat differently from 0, an input just now.
std::optional<std::int64_t> read_idle(TimerState& s) {
  if (!s.env.idle_seconds) return std::nullopt;
  return s.env.idle_seconds();
}

std::optional<std::string> read_account(TimerState& s) {
  if (!s.env.account) return std::nullopt;
  return s.env.account();
}

Foreground read_foreground(TimerState& s) {
  if (!s.env.foreground) return Foreground{};
  return s.env.foreground();
}

// The idle threshold in seconds, read from the settings at most once a minute.
std::int64_t idle_threshold(commands::AppHandle& app, TimerState& s) {
  const std::int64_t now = s.process_clock_ms();
  {
    std::lock_guard l(s.threshold_mutex);
    // A stamp later than now means the clock went backwards, and the cache is then ignored. A
    // value cached at 100,000 ms is served up to 159,999 ms.
    if (s.threshold_cache && now - s.threshold_cache->first < 60'000 && now >= s.threshold_cache->first)
      return s.threshold_cache->second;
  }
  // Ten minutes applies when the account database cannot be opened. This fallback is cached like a
  // real setting, so it can last up to a minute after the database is back.
  std::int64_t threshold = 600;
  // The mutex is not held during the database read, so two callers may both read the setting; the
  // later one to finish fills the cache.
  if (auto db = account_db_lock(app, "timer: idle threshold"); db) threshold = store::idle_ask_minutes(**db) * 60;
  std::lock_guard l(s.threshold_mutex);
  s.threshold_cache = std::pair{now, threshold};
  return threshold;
}

// timer_unattended_answer reads categoryId and segmentId back out of this text, so the key names
// must stay in step with it.
std::string detail_for_tick(const Unattended& u) {
  return Json{{"build", kReleaseTag}, {"categoryId", u.category_id}, {"segmentId", u.segment_id}, {"version", kAppVersion}}
      .dump();
}

// Callers pass only events that reached the journal, and call this after releasing the timer lock.
void announce(commands::AppHandle& app, const std::vector<IntegrityEvent>& events) {
  for (const auto& e : events) app.emit("timer-integrity", integrity_event_payload(e));
}

}  // namespace

// ---- heartbeat -------------------------------------------------------------------------------

std::int64_t seconds_since_end(const TimerManager& m, std::int64_t end_unix) {
  // An end that lies in the future, for instance after the wall clock was set back, counts as 0
  // seconds.
  return std::max<std::int64_t>(0, saturating_sub(wall_unix(m), end_unix));
}

// Flushes an open segment, or opens one for the workspace in front when none is open. The lock is
// dropped while the probes and the category defaults are read, so every condition that may have
// changed meanwhile is tested again before anything is started.
void heal_timer(commands::AppHandle& app) {
  auto& s = timer_state(app);
  bool was_open = false;
  {
    auto m = lock_timer(s);
    // Kept because the flush can end the segment: further down it tells a system gap from a clock
    // that was never started.
    was_open = m->current_segment.has_value();
    if (was_open) {
      if (!m->paused) {
        flush_open_entry(s, *m);
        emit_timer_status(app, s, *m);
      }
      // Only a flush that left no open segment goes on to the restart below.
      if (m->current_segment || m->paused) return;
    }
    if (m->paused) return;
  }
  const auto front = read_foreground(s);
  if (front.kind != Foreground::workspace) return;
  // An input more than 121 s ago: the user is not here. Unknown input counts as present.
  const auto idle = read_idle(s);
  if (idle && *idle >= 121) return;
  // Another computer of the account took over recording: only an input here since then says
  // the user came back to this one (unknown input says nothing, or both would record).
  const auto still_taken_over = [&](const TimerManager& m) {
    // The last input is now minus idle. With a takeover at 1000 and now at 1050, 30 s idle puts it
    // at 1020 and recording may resume here; 60 s idle puts it at 990 and the other computer keeps
    // it.
    return m.taken_over_at_unix && (!idle || saturating_sub(wall_unix(m), *idle) <= *m.taken_over_at_unix);
  };
  {
    auto m = lock_timer(s);
    // An early way out that spares loading the defaults; the test that decides comes after the
    // next lock.
    if (still_taken_over(*m)) return;
  }
  const auto defaults = load_category_defaults(app, front.workspace_id);
  auto m = lock_timer(s);
  // Another thread may have opened a segment or paused the timer while the lock was free, and
  // entering the workspace now would override that.
  if (m->current_segment || m->paused || still_taken_over(*m)) return;
  std::int64_t stopped = 0;
  // The stopped time stays 0 when the lookup fails, finds no earlier entry or finds one with an
  // empty category.
  if (auto last = last_category_for_workspace(m->journal, front.workspace_id, signed_in_account(s)); last && *last && !(*last)->first.empty())
    stopped = seconds_since_end(*m, (*last)->second);
  // Read before enter_workspace, so it describes the close that led to this stop whatever that
  // call does to the field.
  const auto reason = m->last_close_reason;
  enter_workspace(s, *m, front.workspace_id, defaults);
  if (!m->current_segment) return;
  const bool by_design = reason == CloseReason::unattended;
  logf("timer: {} in {} after ~{}s stopped ({})", by_design ? "restarted on the next input" : "self-healed",
       front.workspace_id, stopped,
       by_design ? "the two-hour stop, by design" : (was_open ? "system gap" : "no focus event"));
  emit_timer_status(app, s, *m);
  // Only an unexpected stop of 30 s or more is noted and shown. A restart after the unattended
  // stop, or after a flush that ended the segment, is just logged.
  if (!was_open && !by_design && stopped >= 30) {
    push_gap_note(*m, "healed", "no-focus-event", front.workspace_id, stopped);
    app.emit("timer-healed", Json{{"stoppedSecs", stopped}, {"workspaceId", front.workspace_id}});
  }
}

// Builds one idle sample, lets decide_idle_action judge it against the stretch kept in the
// manager, and carries out the actions it returns. An action either stops the clock or records a
// question for the user.
void timer_tick(commands::AppHandle& app, std::int64_t round_gap_seconds) {
  auto& s = timer_state(app);
  const std::int64_t threshold = idle_threshold(app, s);
  const bool audible = s.env.any_tab_audible && s.env.any_tab_audible();
  const bool capture = s.env.any_media_capture && s.env.any_media_capture();
  const auto account = read_account(s);
  const auto idle = read_idle(s);

  std::vector<IntegrityEvent> kept;
  {
    auto m = lock_timer(s);
    IdleSample sample;
    sample.has_input = idle.has_value();
    // Clamped before the cast, because a negative idle time would wrap to a huge unsigned one.
    sample.input_idle_seconds = idle ? static_cast<std::uint64_t>(std::max<std::int64_t>(0, *idle)) : 0;
    // The sample names a segment only while time is really being recorded, with a workspace, a
    // category and no pause.
    if (m->workspace_id && m->current_segment && m->category_id && !m->paused) {
      sample.workspace_id = m->workspace_id;
      sample.segment_id = m->current_segment->id;
      sample.category_id = *m->category_id;
    }
    sample.now_unix = wall_unix(*m);
    sample.beat_gap_seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(0, round_gap_seconds));
    sample.threshold_seconds = threshold;
    const bool call = m->category_id == "gcat-phone-call" || m->category_id == "gcat-meeting";
    // Sound or a call category sets only long_idle_only, while a running capture sets hold as
    // well.
    sample.long_idle_only = audible || call || capture;
    sample.hold = capture;
    for (const auto& action : decide_idle_action(m->idle_stretch, sample)) {
      if (const auto* stop = std::get_if<StopClock>(&action)) {
        // Only the segment named by the action may be closed; an earlier action in the same list
        // can already have ended it.
        if (!m->current_segment || m->current_segment->id != stop->segment_id) continue;
        close_open_entry(s, *m, CloseReason::unattended);
        const auto taken = mark_segment_unattended(m->journal, stop->segment_id, stop->from_unix);
        logf("timer: two hours with no activity - the clock was stopped and {}s taken off, back to the last input",
             taken ? *taken : 0);
        if (m->workspace_id) emit_time_today(app, s, *m, *m->workspace_id);
        emit_timer_status(app, s, *m);
        continue;
      }
      const auto& u = std::get<Unattended>(action);
      IntegrityEvent e;
      e.id = uuid_v4();
      e.at_unix = sample.now_unix;
      // The kind decides which answers fit later: restore or leave for a stopped clock, remove or
      // keep for one that ran on.
      e.kind = u.clock_stopped ? "unattended-stopped" : "unattended";
      e.workspace_id = u.workspace_id;
      e.from_unix = u.from_unix;
      e.to_unix = u.to_unix;
      e.seconds = std::max<std::int64_t>(0, saturating_sub(u.to_unix, u.from_unix));
      e.detail = detail_for_tick(u);
      e.account = account;
      e.prompt = "pending";
      // An event that was not stored is not announced either, since an answer must find it in the
      // journal by its id.
      if (!record_integrity_event(m->journal, e)) continue;
      logf("timer: no activity for {}s in {} ({}) - asking", e.seconds, u.workspace_id.empty() ? "-" : u.workspace_id,
           u.clock_stopped ? "clock was stopped" : "clock kept running");
      kept.push_back(std::move(e));
    }
  }
  announce(app, kept);
}

// Heals first, so that the idle check in the same round sees a segment that was just reopened. An
// exception is caught here because one that left the thread function would end the process; if
// healing throws, the idle check waits for the next round.
void heartbeat_round(commands::AppHandle& app) {
  auto& s = timer_state(app);
  // Zero in last_round_ms tells the watcher that no heartbeat is known, so a real round is stored
  // as at least 1.
  const std::int64_t now = std::max<std::int64_t>(1, s.process_clock_ms());
  const std::int64_t previous = s.last_round_ms.exchange(now);
  // Whole seconds since the previous round: 10,000 ms to 75,500 ms gives 65.
  const std::int64_t gap = previous > 0 ? std::max<std::int64_t>(0, now - previous) / 1000 : 0;
  try {
    heal_timer(app);
    timer_tick(app, gap);
  } catch (const std::exception& e) {
    log_line("timer: a heartbeat panicked - continuing with the next one");
    // The guard taken inside the failed call was released while the stack unwound, so locking
    // again here does not deadlock.
    auto m = lock_timer(s);
    push_gap_note(*m, "heartbeat-panic", e.what(), m->workspace_id, 0);
  } catch (...) {
    log_line("timer: a heartbeat panicked - continuing with the next one");
    auto m = lock_timer(s);
    push_gap_note(*m, "heartbeat-panic", "unknown", m->workspace_id, 0);
  }
}

// ---- integrity watcher ------------------------------------------------------------------------

std::optional<Json> parse_detail_json(const std::optional<std::string>& detail) {
  if (!detail) return std::nullopt;
  // With exceptions switched off, malformed text comes back as a discarded value instead of a
  // throw.
  auto parsed = Json::parse(*detail, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// A value that is not a string is treated like a missing key.
std::optional<std::string> detail_text(const std::optional<std::string>& detail, const char* key) {
  auto parsed = parse_detail_json(detail);
  if (!parsed) return std::nullopt;
  auto it = parsed->find(key);
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The category exists only inside the detail text. Events written by the watcher do not put one
// there, so their categoryId is null.
Json integrity_event_payload(const IntegrityEvent& e) {
  auto category = detail_text(e.detail, "categoryId");
  return Json{{"build", kReleaseTag},
              {"categoryId", category ? Json(*category) : Json(nullptr)},
              {"cause", e.cause},
              {"fromUnix", e.from_unix},
              {"id", e.id},
              {"kind", e.kind},
              {"offer", e.prompt == "pending"},
              {"seconds", e.seconds},
              {"toUnix", e.to_unix},
              {"version", kAppVersion},
              {"workspaceId", e.workspace_id ? Json(*e.workspace_id) : Json(nullptr)}};
}

// Works in three steps: observe under a lock, audit and queue without it, then write under a
// second lock. Both locks are only tried, so this thread never waits for a stuck holder and can
// report the busy lock as an observation.
void timer_integrity_check(commands::AppHandle& app, WatcherState& w) {
  auto& s = timer_state(app);
  AuditObservation o;
  o.foreground = read_foreground(s);
  const auto idle = read_idle(s);
  o.has_input = idle.has_value();
  o.input_idle_seconds = idle ? static_cast<std::uint64_t>(std::max<std::int64_t>(0, *idle)) : 0;
  const std::int64_t now_ms = s.process_clock_ms();
  const std::int64_t round = s.last_round_ms.load();
  o.beat_known = round != 0;
  o.since_beat_seconds = round != 0 ? static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_ms - round) / 1000) : 0;

  std::vector<GapNote> notes;
  // Notes stay in the manager when the lock is busy and are picked up by a later pass.
  if (auto m = try_lock_timer(s)) {
    // Stopped for another computer of the account: that one records the time, none is lost.
    o.paused = (*m)->paused || ((*m)->taken_over_at_unix && !(*m)->current_segment);
    if ((*m)->last_write_at) {
      o.progress = AuditObservation::known;
      // last_write_at is measured on the boot clock while the heartbeat age uses the process
      // clock; the two must not be mixed.
      o.since_progress_seconds =
          static_cast<std::uint64_t>(std::max<std::int64_t>(0, s.clock().boot_ms() - *(*m)->last_write_at) / 1000);
    }
    // A workspace that is remembered without an open segment is left out, because no time is
    // running for it.
    if ((*m)->current_segment) o.timer_workspace_id = (*m)->workspace_id;
    o.start_failure = (*m)->start_failure;
    o.tick_failure = (*m)->write_error;
    // Taken and cleared in one step under the lock, so each note becomes one event.
    notes = std::exchange((*m)->notes, {});
  } else {
    o.progress = AuditObservation::busy;
  }
  const std::int64_t now_unix = wall_now(s);
  o.now_unix = now_unix;
  o.monotonic_seconds = static_cast<std::uint64_t>(now_ms / 1000);

  // Called on every pass, even if nothing gets written, because w.audit carries its state from one
  // observation to the next.
  const auto findings = audit_recording_gaps(w.audit, o);
  // Due on the first pass, marked by 0, and then once a full hour has gone by.
  const bool expiry_due = w.last_expiry_ms == 0 || std::max<std::int64_t>(0, now_ms - w.last_expiry_ms) > 3'599'999;
  if (findings.empty() && notes.empty() && !expiry_due && w.queue.empty()) return;

  const auto account = read_account(s);
  auto enqueue = [&](IntegrityEvent e) {
    // Only while the lock stays busy at every write does the queue grow; the oldest goes.
    if (w.queue.size() >= kWaitingQueueCap) {
      logf("timer-integrity: waiting queue full - dropped {}", w.queue.front().kind);
      w.queue.pop_front();
    }
    w.queue.push_back(std::move(e));
  };
  for (const auto& f : findings) {
    IntegrityEvent e;
    e.id = uuid_v4();
    e.kind = f.kind;
    e.cause = f.cause;
    e.workspace_id = f.workspace_id;
    e.from_unix = f.from_unix;
    e.to_unix = f.to_unix;
    e.seconds = static_cast<std::int64_t>(std::min<std::uint64_t>(f.seconds, std::numeric_limits<std::int64_t>::max()));
    e.account = account;
    e.at_unix = now_unix;
    // "check" is a marker for the write step below, which replaces it with a pending prompt or
    // none before the event is stored.
    if (f.kind == "unrecorded" && f.ask) e.prompt = "check";
    enqueue(std::move(e));
  }
  for (auto& n : notes) {
    IntegrityEvent e;
    e.id = uuid_v4();
    e.kind = n.kind;
    e.cause = n.cause;
    e.workspace_id = n.workspace_id;
    e.seconds = n.seconds;
    e.account = account;
    e.at_unix = e.to_unix = now_unix;
    // A note has a length but no start, so its range is counted back from now: 45 s noted at 1000
    // becomes 955 to 1000.
    e.from_unix = saturating_sub(now_unix, std::max<std::int64_t>(0, n.seconds));
    enqueue(std::move(e));
  }

  std::vector<IntegrityEvent> stored;
  {
    auto m = try_lock_timer(s);
    // The queue lives in the watcher's state, so events not written now are tried again on the
    // next pass.
    if (!m) return;
    if (expiry_due) {
      // A clock reading of 0 is stored as 1 to keep 0 for "never ran". The stamp is set whatever
      // the result, so a failed expiry also waits an hour.
      w.last_expiry_ms = now_ms == 0 ? 1 : now_ms;
      (void)expire_integrity_prompts((*m)->journal, saturating_sub(now_unix, kOfferLifetimeSeconds));
    }
    while (!w.queue.empty()) {
      IntegrityEvent e = std::move(w.queue.front());
      // Removed before it is written: an event refused by the daily cap or by the journal is
      // dropped, not retried.
      w.queue.pop_front();
      // Counted again for each event, since every one stored raises the count. The window is the
      // last 24 hours, not the calendar day, and a failed count does not block the write.
      if (auto n = count_integrity_events_since((*m)->journal, saturating_sub(now_unix, 86'400));
          n && *n >= static_cast<std::int64_t>(kDailyEventCap)) {
        logf("timer-integrity: daily cap reached - not logging {} ({})", e.kind, e.cause);
        continue;
      }
      const std::int64_t sampled = e.seconds;
      std::int64_t recorded_inside = 0;
      // Time recorded inside the gap is taken off before anything is offered. Of 300 s with 250 s
      // recorded, 50 s remain, and the event is stored without a prompt; with 200 s recorded, 100
      // s remain and are offered.
      if (e.prompt == "check") {
        auto recorded = seconds_recorded_between((*m)->journal, e.from_unix, e.to_unix, e.account);
        recorded_inside = recorded ? *recorded : 0;
        const std::int64_t left = saturating_sub(e.seconds, recorded_inside);
        e.seconds = std::max<std::int64_t>(left, 0);
        e.prompt = left >= 60 ? std::optional<std::string>("pending") : std::nullopt;
      }
      e.detail = Json{{"build", kReleaseTag}, {"recordedInside", recorded_inside}, {"sampled", sampled},
                      {"version", kAppVersion}}
                     .dump();
      if (!record_integrity_event((*m)->journal, e)) continue;
      stored.push_back(std::move(e));
    }
  }
  for (const auto& e : stored)
    logf("timer-integrity: {} {}s in {} ({}){}", e.kind, e.seconds, e.workspace_id.value_or("-"), e.cause,
         e.prompt == "pending" ? " - recovery offered" : "");
  announce(app, stored);
}

// Keeps the watcher thread alive after a failed pass; events still queued in its state survive for
// the next one.
void integrity_pass(commands::AppHandle& app, WatcherState& state) {
  try {
    timer_integrity_check(app, state);
  } catch (...) {
    log_line("timer-integrity: an audit pass panicked - continuing with the next one");
  }
}

// ---- threads ------------------------------------------------------------------------------------

namespace {

// The threads are declared last and so destroyed first: their destructors request a stop and join
// while the mutex and condition variable they wait on still exist.
struct TimerThreads {
  std::mutex mutex;
  // The plain std::condition_variable has no wait that accepts a stop token.
  std::condition_variable_any wake;
  std::jthread heartbeat;
  std::jthread watcher;
};

TimerThreads& timer_threads(commands::StateRegistry& states) {
  // Lookup and creation must be one step, or two threads spawning at once could each create the
  // state.
  static std::mutex once;
  std::lock_guard l(once);
  if (auto* t = states.try_get<TimerThreads>()) return *t;
  return states.emplace<TimerThreads>();
}

// Sleeps for `ms`, or less when asked to stop; false once stopping.
bool wait_for(TimerThreads& t, std::stop_token stop, std::int64_t ms) {
  std::unique_lock l(t.mutex);
  // The predicate is always false, so a spurious wake-up does not shorten the sleep; only the
  // timeout or a stop request ends it.
  t.wake.wait_for(l, stop, std::chrono::milliseconds(ms), [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

Result<void> spawn_timer_heartbeat(commands::AppHandle& app) {
  auto& s = timer_state(app);
  auto& t = timer_threads(app.states());
  // A running heartbeat makes a second call a successful no-op. After stop_timer_threads has
  // joined it, the thread can be started again.
  if (t.heartbeat.joinable()) return {};
  // Set before the thread starts, so the watcher measures from here even if the first round never
  // comes.
  s.last_round_ms = std::max<std::int64_t>(1, s.process_clock_ms());
  try {
    // The thread holds references to the app and the shared thread state, so both must outlive it.
    t.heartbeat = std::jthread([&app, &t](std::stop_token stop) {
      while (wait_for(t, stop, kHeartbeatMs)) heartbeat_round(app);
    });
  } catch (const std::system_error& e) {
    return fail("failed to spawn thread: {}", e.what());
  }
  return {};
}

Result<void> spawn_integrity_watcher(commands::AppHandle& app) {
  (void)timer_state(app);
  auto& t = timer_threads(app.states());
  if (t.watcher.joinable()) return {};
  try {
    t.watcher = std::jthread([&app, &t](std::stop_token stop) {
      // Owned by this thread alone and therefore used without a lock; a restarted watcher begins
      // with fresh audit state and an empty queue.
      WatcherState state;
      while (wait_for(t, stop, kWatchMs)) integrity_pass(app, state);
    });
  } catch (const std::system_error& e) {
    return fail("failed to spawn thread: {}", e.what());
  }
  return {};
}

// Both threads are told to stop before either is joined, so they wind down together; a round
// already under way finishes first. The caller must not hold the timer lock, because that round
// may be waiting for it.
void stop_timer_threads(commands::AppHandle& app) {
  auto* t = app.states().try_get<TimerThreads>();
  if (!t) return;
  t->heartbeat.request_stop();
  t->watcher.request_stop();
  if (t->heartbeat.joinable()) t->heartbeat.join();
  if (t->watcher.joinable()) t->watcher.join();
}

// ---- answers ----------------------------------------------------------------------------------------

Result<Json> timer_integrity_pending(commands::AppHandle& app, const std::string& workspace_id) {
  auto& s = timer_state(app);
  auto m = lock_timer(s);
  // Offers past their lifetime are left out here too, since the watcher expires them only about
  // once an hour.
  const std::int64_t since = saturating_sub(wall_unix(*m), kOfferLifetimeSeconds);
  const auto events = ZV_TRY(list_pending_integrity_prompts(m->journal, workspace_id, since));
  Json out = Json::array();
  for (const auto& e : events) {
    auto category = detail_text(e.detail, "categoryId");
    out.push_back(Json{{"id", e.id},
                       {"kind", e.kind},
                       {"workspaceId", e.workspace_id.value_or("")},
                       {"fromUnix", e.from_unix},
                       {"toUnix", e.to_unix},
                       {"seconds", e.seconds},
                       {"categoryId", category ? Json(*category) : Json(nullptr)}});
  }
  return out;
}

// Settles an offer to recover unrecorded time; unattended questions are refused because
// timer_unattended_answer handles them. Returns false when there was nothing pending to answer.
Result<bool> timer_integrity_answer(commands::AppHandle& app, const std::string& id, bool accept) {
  auto& s = timer_state(app);
  std::optional<IntegrityEvent> event;
  {
    auto m = lock_timer(s);
    event = ZV_TRY(read_integrity_event(m->journal, id));
  }
  if (!event || !event->workspace_id || event->prompt != "pending" || event->kind.starts_with("unattended"))
    return false;
  const std::string workspace = *event->workspace_id;
  CategoryDefaults defaults;
  // Loaded between two locks and only for an accept, so the event has to be read again before it
  // is acted on.
  if (accept) defaults = load_category_defaults(app, workspace);

  bool answered = false;
  std::int64_t added = 0;
  {
    auto m = lock_timer(s);
    if (!accept) {
      answered = ZV_TRY(answer_integrity_prompt(m->journal, id, "declined"));
    } else {
      std::optional<std::string> category;
      // The category last used in this workspace wins, unless it is the non-chargeable admin
      // default; then choose_entry_category decides.
      if (auto it = m->last_category_by_workspace.find(workspace);
          it != m->last_category_by_workspace.end() && it->second != defaults.admin_non_chargeable)
        category = it->second;
      if (!category)
        category = choose_entry_category(*m, workspace, defaults, std::numeric_limits<std::int64_t>::max(), event->account);
      // Returns before the prompt is touched, so the offer stays pending and can still be accepted
      // later.
      if (!category) return fail("This Workspace has no Task to record the time against.");
      auto again = ZV_TRY(read_integrity_event(m->journal, id));
      if (again && again->prompt == "pending") {
        // The entry and the answer commit together, and only time still unrecorded is added:
        // a second accept, or entries added since the offer, never count twice.
        ZV_CHECK(store::in_transaction(m->journal.db, [&]() -> Result<void> {
          const auto recorded =
              ZV_TRY(seconds_recorded_between(m->journal, again->from_unix, again->to_unix, again->account));
          const std::int64_t window = std::max<std::int64_t>(0, saturating_sub(again->to_unix, again->from_unix));
          // Bounded by the free time in the window and by the seconds offered. For a 600 s window
          // and a 300 s offer, 450 s recorded leaves 150 s to add, while 100 s recorded leaves 500
          // s and is capped at 300 s.
          added = std::clamp<std::int64_t>(saturating_sub(window, recorded), 0, std::max<std::int64_t>(0, again->seconds));
          // With nothing left to add, the prompt is still marked accepted and no empty segment is
          // written.
          if (added > 0)
            ZV_CHECK(insert_recovered_segment(m->journal, workspace, *category, again->from_unix, added, std::nullopt,
                                              again->account));
          answered = ZV_TRY(answer_integrity_prompt(m->journal, id, "accepted"));
          return {};
        }));
        if (answered) {
          logf("timer-integrity: {}s recovered into {} at the user's word", added, workspace);
          emit_time_today(app, s, *m, workspace);
        }
      }
    }
  }
  if (answered) app.emit("timer-integrity-answered", Json{{"id", id}, {"accepted", accept}});
  return answered;
}

// Removes the stretch from an entry, or moves it to another category when one is given, and
// returns the seconds affected; a failure is logged and gives 0. The caller must hold the timer
// lock.
std::int64_t cut_unattended_stretch(TimerState& s, TimerManager& m, const std::string& entry_id, std::int64_t from,
                                    std::int64_t to, const std::optional<std::string>& category_id) {
  bool closed_running = false;
  if (m.current_segment && m.current_segment->id == entry_id) {
    // A running entry is closed before the split, so that its time up to now is in the journal,
    // and recording is opened again afterwards unless the timer is paused.
    close_open_entry(s, m, CloseReason::user);
    closed_running = true;
  }
  std::int64_t n = 0;
  if (auto split = split_unattended_stretch(m.journal, entry_id, from, to, category_id); !split) {
    logf("timer: could not cut the unattended stretch - {}", split.error().message);
  } else if (*split) {
    n = (*split)->stretch;
  }
  if (closed_running && !m.paused) open_entry(s, m);
  return n;
}

// The kind of event limits the action: restore or leave when the clock was stopped, remove or keep
// when it ran on. Returns the seconds restored, removed or moved, and 0 also for an unknown or
// already answered question.
Result<std::int64_t> timer_unattended_answer(commands::AppHandle& app, const std::string& id, const std::string& action,
                                            const std::optional<std::string>& given_category) {
  auto& s = timer_state(app);
  bool changed = false;
  std::string answer;
  std::int64_t n = 0;
  {
    auto m = lock_timer(s);
    const auto event = ZV_TRY(read_integrity_event(m->journal, id));
    if (!event) return std::int64_t{0};
    if (event->prompt != "pending" || !event->kind.starts_with("unattended") || !event->workspace_id)
      return std::int64_t{0};
    const std::string workspace = *event->workspace_id;
    const std::string segment = detail_text(event->detail, "segmentId").value_or("");
    const std::string detail_category = detail_text(event->detail, "categoryId").value_or("");
    std::optional<std::string> category = given_category;
    if (category && category->empty()) category.reset();

    if (event->kind == "unattended-stopped" && action == "restore") {
      const auto recorded = seconds_recorded_between(m->journal, event->from_unix, event->to_unix, event->account);
      // Time recorded in that window since the stop is not restored twice. With 7200 s taken off
      // and 7170 s recorded, the 30 s left are under a minute and the answer becomes left-off.
      const std::int64_t left = saturating_sub(event->seconds, recorded ? *recorded : 0);
      if (left < 60) {
        answer = "left-off";
      } else {
        // The category the user picked comes first, then the one noted when the question was
        // raised.
        const std::string chosen = category.value_or(detail_category);
        if (chosen.empty()) return fail("Choose a Task for that time first.");
        std::optional<std::string> project;
        // The restored time keeps the project of the segment it was cut from; if that row cannot
        // be read, it gets none.
        if (auto row = read_segment(m->journal, segment); row && *row) project = (*row)->project_id;
        ZV_CHECK(insert_unattended_restored_segment(m->journal, workspace, chosen, event->from_unix,
                                                    std::max<std::int64_t>(left, 0), project, event->account));
        n = std::max<std::int64_t>(left, 0);
        answer = "restored";
      }
    } else if (event->kind == "unattended-stopped" && action == "leave") {
      answer = "left-off";
    } else if (event->kind != "unattended-stopped" && action == "remove") {
      n = cut_unattended_stretch(s, *m, segment, event->from_unix, event->to_unix, std::nullopt);
      // The stored answer says what happened, not what was asked: a cut that changed nothing is
      // recorded as kept.
      answer = n > 0 ? "removed" : "kept";
    } else if (event->kind != "unattended-stopped" && action == "keep") {
      // Keeping the time under its present category needs no change to the journal.
      if (!category || *category == detail_category) {
        answer = "kept";
      } else {
        n = cut_unattended_stretch(s, *m, segment, event->from_unix, event->to_unix, category);
        answer = n > 0 ? "kept-retasked" : "kept";
      }
    } else {
      // The prompt has not been answered at this point, so the user can still give a fitting
      // answer.
      return fail("That answer does not fit this question.");
    }
    changed = ZV_TRY(answer_integrity_prompt(m->journal, id, answer));
    logf("timer: unattended time in {} - {} ({}s)", workspace, answer, n);
    emit_time_today(app, s, *m, workspace);
    emit_timer_status(app, s, *m);
    if (s.env.sync_soon) s.env.sync_soon();
  }
  // Only left-off is reported as not accepted, which includes a restore that found less than a
  // minute to give back.
  if (changed) app.emit("timer-integrity-answered", Json{{"id", id}, {"accepted", answer != "left-off"}});
  return n;
}

// Leaves a note that the watcher turns into an event on a later pass. The difference is stored
// without its sign; the cause text keeps both figures, so the direction is not lost.
void timer_report_drift(commands::AppHandle& app, const std::string& workspace_id, std::int64_t shown,
                        std::int64_t recorded) {
  auto& s = timer_state(app);
  auto m = lock_timer(s);
  logf("timer-integrity: the clock in {} showed {}s against {}s recorded", workspace_id, shown, recorded);
  push_gap_note(*m, "display-drift", fmt::format("shown {}s recorded {}s", shown, recorded), workspace_id,
                saturating_abs(saturating_sub(recorded, shown)));
}

}  // namespace zv::timetrack
