/*
 * Moves the one running timer between entries, workspaces, categories and projects, and keeps its
 * memory in step with the journal. Commands first read what they need from the account database,
 * then take the timer lock, change what is recorded through close_open_entry and open_entry, and
 * emit the new status before letting go. Helpers that receive a TimerManager work on state the
 * caller has already locked and take no lock themselves. The order matters: account_db_lock
 * refuses a thread that already holds the timer lock, so settings read too late come back as an
 * error and not as values.
 */
#include "timetrack/timer.h"

#include <algorithm>

#include "core/log.h"
#include "core/zone.h"
#include "store/settings_records.h"
#include "store/workspaces.h"
#include "timetrack/categories.h"
#include "workspaces/window_registry.h"

namespace zv::timetrack {

namespace {

// Counts the timer locks of this thread alone, so a lock must be released on the thread that took
// it. A handle passed to another thread would leave one count too high and the other below zero,
// and account_db_lock would judge wrongly on both.
thread_local int timer_locks_held = 0;

// Turns an empty string into no value, so later checks need to test only for presence.
std::optional<std::string> non_empty(const std::optional<std::string>& v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

}  // namespace

TimerManager new_timer_manager(TimeStore journal) {
  TimerManager m;
  m.journal = std::move(journal);
  return m;
}

// The clock is read from manager_.journal because the parameter has been moved from by then. It is
// kept as a plain pointer, so the clock must outlive this state.
TimerState::TimerState(TimeStore journal, TimerEnv e)
    : env(std::move(e)), manager_(new_timer_manager(std::move(journal))) {
  clock_ = manager_.journal.clock;
  base_ms_ = clock_->boot_ms();
}

std::int64_t TimerState::process_clock_ms() const { return std::max<std::int64_t>(0, clock_->boot_ms() - base_ms_); }

// Notes how many exceptions are in flight at the take. unlock() compares against this number, so a
// lock taken during unwinding (1 at the take, 1 at the release) does not poison the state, while 0
// at the take and 1 at the release does.
TimerLock::TimerLock(TimerState* owner, std::unique_lock<std::mutex> lock)
    : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {
  ++timer_locks_held;
}

// The count is not raised here: the moved-from handle no longer owns the mutex, its unlock()
// returns at once, and the pair lowers the count exactly once.
TimerLock::TimerLock(TimerLock&& other) noexcept
    : owner_(other.owner_), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}

void TimerLock::unlock() {
  if (!lock_.owns_lock()) return;
  // The flag is guarded by the same mutex, so it must be set before the release. Nothing here
  // clears it again.
  if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
  lock_.unlock();
  --timer_locks_held;
}

TimerLock::~TimerLock() { unlock(); }

TimerLock lock_timer(TimerState& state) {
  std::unique_lock<std::mutex> l(state.mutex_);
  if (state.poisoned_) log_line("timer: recovered a poisoned lock");
  return TimerLock(&state, std::move(l));
}

std::optional<TimerLock> try_lock_timer(TimerState& state) {
  std::unique_lock<std::mutex> l(state.mutex_, std::try_to_lock);
  if (!l.owns_lock()) return std::nullopt;
  // The watcher goes on with a poisoned state unchanged, as every taker does.
  if (state.poisoned_) log_line("timer: recovered a poisoned lock");
  return TimerLock(&state, std::move(l));
}

bool timer_lock_held_here() { return timer_locks_held > 0; }

// Fails at once when this thread holds the timer lock, where waiting could deadlock. Callers must
// therefore finish with the database before lock_timer. A missing database is an ordinary failure
// too, not a crash.
Result<store::DbState::Lock> account_db_lock(commands::AppHandle& app, const char* holder) {
  if (timer_lock_held_here()) {
    log_line("timer: lock order - the account database was asked for under the timer lock");
    return fail("lock order: the account database is taken before the timer lock, never under it");
  }
  auto* db = app.states().try_get<store::DbState>();
  if (!db) return fail("the account database is not open");
  return db->lock(holder);
}

// The parameters run kind, cause, while GapNote starts with cause; both are strings, so swapping
// them would still compile.
void push_gap_note(TimerManager& m, std::string kind, std::string cause, std::optional<std::string> workspace_id,
                   std::int64_t seconds) {
  if (m.notes.size() >= kMaxGapNotes) return;
  m.notes.push_back(GapNote{std::move(cause), std::move(workspace_id), std::move(kind), seconds});
}

// Absent ids are written as null, so the page finds the same six keys in each status.
Json timer_status_json(const TimerStatus& s) {
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"tracking", s.tracking},          {"paused", s.paused},
              {"workspaceId", opt(s.workspace_id)}, {"categoryId", opt(s.category_id)},
              {"projectId", opt(s.project_id)},   {"todaySeconds", s.today_seconds}};
}

// ---- under the lock ---------------------------------------------------------------------------

std::int64_t wall_unix(const TimerManager& m) { return std::max<std::int64_t>(0, m.journal.clock->now_ms() / 1000); }

std::int64_t local_day_start(std::int64_t now_unix, const date::time_zone* zone) {
  return day_start(now_unix, zone ? zone : local_zone());
}

std::optional<std::string> signed_in_account(TimerState& s) { return s.env.account ? s.env.account() : std::nullopt; }

// A failed journal query counts as 0, so the status can still be built when the journal cannot be
// read.
std::int64_t today_seconds(TimerState& s, TimerManager& m, std::string_view workspace_id) {
  const auto start = local_day_start(wall_unix(m), s.env.zone);
  auto total = seconds_since_for_workspace(m.journal, workspace_id, start, signed_in_account(s));
  return total ? *total : 0;
}

TimerStatus build_timer_status(TimerState& s, TimerManager& m) {
  TimerStatus t;
  t.tracking = m.current_segment.has_value();
  t.paused = m.paused;
  t.workspace_id = m.workspace_id;
  t.category_id = m.category_id;
  t.project_id = m.project_id;
  t.today_seconds = m.workspace_id ? today_seconds(s, m, *m.workspace_id) : 0;
  return t;
}

// Ends the running entry and leaves the timer without one, whether or not the journal write
// succeeds. With nothing running, only the time of the last write is cleared; the last close
// reason stays.
void close_open_entry(TimerState& s, TimerManager& m, CloseReason reason) {
  if (!m.current_segment) {
    m.last_write_at.reset();
    return;
  }
  // The segment leaves the manager before the write, so a failed close cannot leave an entry that
  // later heartbeats go on extending.
  OpenSegment segment = std::move(*m.current_segment);
  m.current_segment.reset();
  m.last_close_reason = reason;
  if (live_clock_past_limit(m.journal, segment))
    logf("timer: closing an entry across a {}s gap (sleep or a frozen process) - the gap is not recorded",
         std::max<std::int64_t>(0, m.journal.clock->boot_ms() - segment.mark_ms) / 1000);
  if (auto closed = close_segment(m.journal, std::move(segment), reason); !closed) {
    const std::string e = closed.error().message;
    logf("timer: could not close the entry - {}", e);
    push_gap_note(m, "close-failed", e, m.workspace_id, 0);
    m.write_error = e;
  } else {
    // An entry started at 1000 and closed with 300 seconds ends at 1300. The maximum keeps this
    // mark from moving back, as open_entry uses it as the earliest start of the next entry.
    m.closed_end_unix = std::max(m.closed_end_unix, m.current_start_unix + *closed);
  }
  if (s.env.sync_soon) s.env.sync_soon();
  m.last_write_at.reset();
}

// Repeated attempts that fail for the same reason give one log line and one note. open_entry
// clears the remembered reason on success, so the same failure is reported afresh after a good
// start.
void report_start_failure(TimerManager& m, const std::string& reason) {
  if (m.start_failure == reason) return;
  logf("timer: could not open an entry in {} - {}", m.workspace_id.value_or("-"), reason);
  push_gap_note(m, "start-failed", reason, m.workspace_id, 0);
  m.start_failure = reason;
}

// Starts an entry from the manager's workspace, category and project, so callers set these first.
// It does not look at paused or at an entry already running: callers close the old one and clear
// the pause beforehand. On failure current_segment stays empty and the reason is reported.
void open_entry(TimerState& s, TimerManager& m) {
  if (!m.workspace_id) return;
  if (!m.category_id) {
    report_start_failure(m, "no category");
    return;
  }
  // Unsent time belongs to whoever was signed in when it was recorded.
  std::optional<std::string> account = signed_in_account(s);
  // With the last entry ended at 1300 and the wall clock set back to 1240, the start is 1300. The
  // same floor is handed to open_segment, and close_open_entry later adds the duration to this
  // start.
  const std::int64_t start = std::max(wall_unix(m), m.closed_end_unix);
  auto opened = open_segment(m.journal, *m.workspace_id, *m.category_id, m.project_id, account, m.closed_end_unix);
  if (!opened) {
    report_start_failure(m, opened.error().message);
    return;
  }
  m.current_segment = std::move(*opened);
  m.current_start_unix = start;
  // Cleared only once an entry is really open; a failed start leaves the takeover mark in force.
  m.taken_over_at_unix.reset();
  m.last_write_at = m.journal.clock->boot_ms();
  m.start_failure.reset();
  m.write_error.reset();
}

// Writes the running entry's progress and brings the manager in line with what the journal
// answers. The entry may be gone, or be a different one, on return, so callers must look at
// current_segment again.
void flush_open_entry(TimerState& s, TimerManager& m) {
  if (m.paused || !m.current_segment) return;
  auto outcome = write_segment_heartbeat(m.journal, *m.current_segment);
  if (!outcome) {
    const std::string e = outcome.error().message;
    // The same error on successive rounds is logged and noted once. The segment is kept, so the
    // next round tries the same entry again.
    if (m.write_error != e) {
      logf("timer: heartbeat write failed - {}", e);
      push_gap_note(m, "tick-failed", e, m.workspace_id, 0);
    }
    m.write_error = e;
    return;
  }
  switch (outcome->kind) {
    case HeartbeatOutcome::written:
      m.last_write_at = m.journal.clock->boot_ms();
      m.write_error.reset();
      return;
    // The journal has already closed the entry, so only the memory is brought up to date. No new
    // entry is opened here.
    case HeartbeatOutcome::gap_closed:
      logf("timer: a {}s gap closed the entry at {}s (sleep or a frozen process) - the gap is not recorded",
           outcome->gap_seconds, outcome->seconds);
      m.closed_end_unix = std::max(m.closed_end_unix, m.current_start_unix + outcome->seconds);
      m.current_segment.reset();
      m.last_write_at.reset();
      return;
    case HeartbeatOutcome::not_open:
      m.current_segment.reset();
      m.last_write_at.reset();
      return;
    // The row is missing from the journal while the timer still counts on it, so recording goes on
    // in a new entry with the same workspace, category and project.
    case HeartbeatOutcome::vanished:
      logf("timer: the entry being recorded is gone ({}s in) - continuing in a fresh entry", outcome->seconds);
      push_gap_note(m, "orphaned", fmt::format("{}s in", outcome->seconds), m.workspace_id, 0);
      m.current_segment.reset();
      m.last_write_at.reset();
      open_entry(s, m);
      return;
  }
}

std::optional<YieldedEntry> yield_to_other_computer(TimerState& s, TimerManager& m, std::int64_t at_unix) {
  if (!m.current_segment) return std::nullopt;
  // Copied now because close_open_entry moves the segment out of the manager, and the id is needed
  // afterwards to read the row.
  const std::string id = m.current_segment->id;
  // Brings the entry up to date before it closes. If this heartbeat finds a gap and ends the
  // entry, nothing is left to yield and the result is none.
  flush_open_entry(s, m);
  if (!m.current_segment) return std::nullopt;
  // What this computer recorded stays as it was recorded: where the other computer's entry
  // covers the same minutes, the counting of the person's time takes each minute once.
  close_open_entry(s, m, CloseReason::displaced);
  // The later of the two clocks wins: with at_unix 500 and a wall clock here of 450, the mark is
  // 500.
  m.taken_over_at_unix = std::max(at_unix, wall_unix(m));
  YieldedEntry out;
  out.workspace_id = m.workspace_id.value_or("");
  // Read after the close so that the seconds are the final ones. If the row cannot be read, the
  // manager's workspace and 0 seconds are reported.
  if (auto row = read_segment(m.journal, id); row && *row) {
    out.workspace_id = (*row)->workspace_id;
    out.seconds = (*row)->duration_seconds;
  }
  logf("timer: another computer of this account started recording - this one stopped after {}s, all of it kept",
       out.seconds);
  return out;
}

// Within the grace period the running entry takes the new project as a whole; after it the entry
// is split, so time already recorded keeps its old project. With grace 60, a change at 45 seconds
// re-tags and one at 60 splits. With nothing running, the project is only remembered for the next
// entry.
void set_running_project(TimerState& s, TimerManager& m, std::int64_t grace,
                         const std::optional<std::string>& project) {
  if (project == m.project_id) return;
  if (!m.current_segment) {
    m.project_id = project;
    return;
  }
  if (grace > 0 && running_seconds(m.journal, *m.current_segment) < grace) {
    if (auto r = set_segment_project(m.journal, {m.current_segment->id}, project); r) {
      m.project_id = project;
      return;
    } else {
      // The row would keep the old project while the timer shows the new one: split instead.
      logf("timer: could not re-tag the entry - {}; splitting it", r.error().message);
    }
  }
  close_open_entry(s, m, CloseReason::user);
  // Must come before open_entry, which takes the project from the manager.
  m.project_id = project;
  open_entry(s, m);
}

// The day's total is sent as an event of its own only when a workspace is set, since that event
// names one.
void emit_timer_status(commands::AppHandle& app, TimerState& s, TimerManager& m) {
  const auto status = build_timer_status(s, m);
  app.emit("timer-status", timer_status_json(status));
  if (m.workspace_id)
    app.emit("time-today-changed", Json{{"seconds", status.today_seconds}, {"workspaceId", *m.workspace_id}});
}

void emit_time_today(commands::AppHandle& app, TimerState& s, TimerManager& m, const std::string& workspace_id) {
  app.emit("time-today-changed", Json{{"seconds", today_seconds(s, m, workspace_id)}, {"workspaceId", workspace_id}});
}

// ---- taking the lock themselves -------------------------------------------------------------

TimerState& timer_state(commands::AppHandle& app) { return app.states().get<TimerState>(); }

// Must be called before the timer lock is taken. When the database cannot be had the grace is 0,
// which makes project changes split the entry.
std::int64_t read_grace_seconds(commands::AppHandle& app) {
  auto l = account_db_lock(app, "timer: grace seconds");
  if (!l) return 0;
  return store::grace_seconds(**l);
}

// Starting what is already running changes at most its project; another workspace or category
// closes the entry and opens a new one. Empty ids leave the timer without a workspace or category,
// and open_entry then records nothing.
TimerStatus timer_start_entry(commands::AppHandle& app, const std::string& workspace_id, const std::string& category_id,
                              const std::optional<std::string>& project_id) {
  const auto grace = read_grace_seconds(app);
  auto& s = timer_state(app);
  auto m = lock_timer(s);
  // An empty id names nothing.
  const auto ws = non_empty(std::optional<std::string>(workspace_id));
  const auto category = non_empty(std::optional<std::string>(category_id));
  if (ws && category) m->last_category_by_workspace[*ws] = *category;
  std::optional<std::string> project = non_empty(project_id);
  // An absent project keeps the current one while the workspace stays the same; an empty string is
  // a given value and clears it.
  if (!project_id && ws && m->workspace_id == ws) project = m->project_id;
  if (ws && m->workspace_id == ws && m->category_id == category && m->current_segment) {
    set_running_project(s, *m, grace, project);
  } else {
    // Closed while the manager still names the old workspace, so a failed close is noted under the
    // workspace being left.
    close_open_entry(s, *m, CloseReason::user);
    m->workspace_id = ws;
    m->category_id = category;
    m->project_id = project;
    m->paused = false;
    open_entry(s, *m);
  }
  auto status = build_timer_status(s, *m);
  emit_timer_status(app, s, *m);
  return status;
}

// The workspace, category and project stay set, so resume_timer can open a new entry with them.
TimerStatus pause_timer(commands::AppHandle& app) {
  auto& s = timer_state(app);
  auto m = lock_timer(s);
  close_open_entry(s, *m, CloseReason::user);
  m->paused = true;
  auto status = build_timer_status(s, *m);
  emit_timer_status(app, s, *m);
  return status;
}

TimerStatus resume_timer(commands::AppHandle& app) {
  auto& s = timer_state(app);
  auto m = lock_timer(s);
  m->paused = false;
  // Checked so that resuming a timer that is already recording does not open a second entry over
  // the first.
  if (!m->current_segment) open_entry(s, *m);
  auto status = build_timer_status(s, *m);
  emit_timer_status(app, s, *m);
  return status;
}

TimerStatus timer_status_now(commands::AppHandle& app) {
  auto& s = timer_state(app);
  auto m = lock_timer(s);
  // Written first so that today's seconds include the time up to now. This can also end or replace
  // the entry, and no event is emitted for that here.
  flush_open_entry(s, *m);
  return build_timer_status(s, *m);
}

std::int64_t timer_today_seconds(commands::AppHandle& app, const std::string& workspace_id) {
  auto& s = timer_state(app);
  auto m = lock_timer(s);
  return today_seconds(s, *m, workspace_id);
}

// The note goes to the running entry if it is in this workspace, otherwise to the user's latest
// entry there. False means that nothing was stored: blank text, no such entry, or a failed write.
bool timer_append_note(commands::AppHandle& app, const std::string& workspace_id, const std::string& text) {
  const std::string note = store::trim_unicode_space(text);
  if (note.empty()) return false;
  auto& s = timer_state(app);
  auto m = lock_timer(s);
  std::string target;
  if (m->workspace_id == workspace_id && m->current_segment) {
    target = m->current_segment->id;
  } else {
    // The note is the user's own: a teammate's later entry pulled from the server is not it.
    auto latest = latest_segment_for_workspace(m->journal, workspace_id, signed_in_account(s));
    if (!latest || !*latest) return false;
    target = **latest;
  }
  if (!append_segment_note(m->journal, target, note)) return false;
  emit_time_today(app, s, *m, workspace_id);
  return true;
}

// Does nothing when no timer is registered or nothing is running. Unlike pause_timer it leaves
// paused as it was.
void timer_close_current(commands::AppHandle& app) {
  auto* s = app.states().try_get<TimerState>();
  if (!s) return;
  auto m = lock_timer(*s);
  if (!m->current_segment) return;
  close_open_entry(*s, *m, CloseReason::user);
  emit_timer_status(app, *s, *m);
}

// The windows are forgotten first, even when the timer is absent or records elsewhere. The manager
// keeps naming the workspace after its entry is closed.
void timer_close_for_workspace(commands::AppHandle& app, const std::string& workspace_id) {
  workspaces::forget_workspace_windows(workspace_id);
  auto* s = app.states().try_get<TimerState>();
  if (!s) return;
  auto m = lock_timer(*s);
  if (m->workspace_id != workspace_id) return;
  close_open_entry(*s, *m, CloseReason::user);
  emit_timer_status(app, *s, *m);
}

// ---- moves ---------------------------------------------------------------------------------------

CategoryDefaults load_category_defaults(commands::AppHandle& app, const std::string& workspace_id) {
  CategoryDefaults d;
  if (auto l = account_db_lock(app, "timer: category defaults"); l) {
    d.preferred = non_empty(stored_default_category(**l, workspace_id));
    d.first_visible = default_category_for_workspace(**l, workspace_id);
    d.admin_non_chargeable = admin_non_chargeable_category_id(**l);
    d.general_work = general_work_category_id(**l);
  }
  if (auto l = account_db_lock(app, "timer: reset interval"); l) d.reset_interval_seconds = store::reset_interval_seconds(**l);
  return d;
}

// The order is the last category used if recent, the preferred one, the last one even if old,
// general work, then the first visible. The admin category is never picked up as the last one
// used, so entering a workspace does not carry admin time on.
std::optional<std::string> choose_entry_category(TimerManager& m, const std::string& workspace_id,
                                                 const CategoryDefaults& d, std::int64_t interval,
                                                 const std::optional<std::string>& account) {
  std::optional<std::string> stale;
  if (auto last = last_category_for_workspace(m.journal, workspace_id, account); last && *last) {
    const auto& [category, end] = **last;
    if (!category.empty() && (!d.admin_non_chargeable || category != *d.admin_non_chargeable)) {
      const std::int64_t now = wall_unix(m);
      std::int64_t ago;
      // With an interval of 120, an entry that ended at 1000 is fresh at 1100 (100 seconds ago)
      // and stale at 1200. An end in the future counts as fresh, and a difference too large for 64
      // bits counts as stale.
      const bool fresh = end >= now || (!__builtin_sub_overflow(now, end, &ago) && ago <= interval);
      if (fresh) return category;
      stale = category;
    }
  }
  if (d.preferred) return d.preferred;
  if (stale) return stale;
  if (d.general_work) return d.general_work;
  if (d.first_visible) return d.first_visible;
  return std::nullopt;
}

// Closes what is running and starts recording in the given workspace, lifting a pause. If no
// category can be chosen the workspace is still entered, and open_entry reports why nothing
// records.
void enter_workspace(TimerState& s, TimerManager& m, const std::string& workspace_id, const CategoryDefaults& d) {
  const auto account = signed_in_account(s);
  const auto category = choose_entry_category(m, workspace_id, d, d.reset_interval_seconds, account);
  // Within the same workspace the current project stays. On a change of workspace the last project
  // used there returns only if it ended within the reset interval; otherwise the new entry has
  // none.
  if (m.workspace_id != workspace_id) {
    std::optional<std::string> project;
    if (auto last = last_project_for_workspace(m.journal, workspace_id, account); last && *last) {
      const auto& [p, end] = **last;
      const std::int64_t now = wall_unix(m);
      std::int64_t ago;
      if (p && (end >= now || (!__builtin_sub_overflow(now, end, &ago) && ago <= d.reset_interval_seconds)))
        project = p;
    }
    m.project_id = project;
  }
  close_open_entry(s, m, CloseReason::user);
  m.workspace_id = workspace_id;
  m.category_id = category;
  if (category) m.last_category_by_workspace[workspace_id] = *category;
  m.paused = false;
  open_entry(s, m);
}

// A switch within the grace period re-tags the running entry; a later one splits it. If the re-tag
// fails, the split is used, so the switch still takes effect in the manager. The split path also
// lifts a pause.
TimerStatus apply_category_switch(commands::AppHandle& app, std::int64_t grace, const std::string& category_id) {
  auto& s = timer_state(app);
  auto m = lock_timer(s);
  bool retagged = false;
  if (grace >= 1 && m->current_segment && running_seconds(m->journal, *m->current_segment) < grace) {
    if (auto r = set_segment_category(m->journal, {m->current_segment->id}, category_id); r) {
      retagged = true;
      // Changed only after the journal has accepted the new category, so the status does not show
      // one that the row lacks.
      m->category_id = category_id;
      if (m->workspace_id) m->last_category_by_workspace[*m->workspace_id] = category_id;
    } else {
      logf("timer: could not re-tag the entry - {}; splitting it", r.error().message);
    }
  }
  if (!retagged) {
    close_open_entry(s, *m, CloseReason::user);
    m->category_id = category_id;
    if (m->workspace_id) m->last_category_by_workspace[*m->workspace_id] = category_id;
    m->paused = false;
    open_entry(s, *m);
  }
  auto status = build_timer_status(s, *m);
  emit_timer_status(app, s, *m);
  return status;
}

namespace {

bool already_recording(const TimerManager& m, const std::string& workspace_id) {
  return m.workspace_id == workspace_id && m.current_segment && !m.paused;
}

struct AdminSettings {
  std::int64_t grace = 0;
  std::optional<std::string> admin;
};

// Without a database the grace is 0 and there is no admin category: a category switch then splits,
// and the switch to admin leaves the recording as it is.
Result<AdminSettings> read_admin_settings(commands::AppHandle& app) {
  // Without an account database there is nothing to read; a poisoned one refuses the switch.
  if (!app.states().try_get<store::DbState>()) return AdminSettings{};
  auto l = ZV_TRY(account_db_lock(app, "timer: admin switch"));
  return AdminSettings{store::grace_seconds(*l), admin_non_chargeable_category_id(*l)};
}

}  // namespace

// Checks first under a short lock, so that the common case of already recording here reads no
// settings. An explicit entry also lifts a pause.
TimerStatus timer_enter_workspace(commands::AppHandle& app, const std::string& workspace_id) {
  auto& s = timer_state(app);
  {
    auto m = lock_timer(s);
    if (already_recording(*m, workspace_id)) return build_timer_status(s, *m);
  }
  const auto defaults = load_category_defaults(app, workspace_id);
  auto m = lock_timer(s);
  // Asked again because the lock was free while the database was read: another thread may have
  // started this workspace meanwhile, and entering again would split its entry.
  if (already_recording(*m, workspace_id)) return build_timer_status(s, *m);
  enter_workspace(s, *m, workspace_id, defaults);
  auto status = build_timer_status(s, *m);
  emit_timer_status(app, s, *m);
  return status;
}

// Follows a window coming to the front. Unlike timer_enter_workspace it leaves a paused timer
// paused, so changing windows does not restart recording the user has stopped.
void timer_follow_workspace_focus(commands::AppHandle& app, const std::string& workspace_id) {
  auto& s = timer_state(app);
  auto unchanged = [&](const TimerManager& m) {
    return m.paused || (m.workspace_id == workspace_id && m.current_segment);
  };
  {
    auto m = lock_timer(s);
    if (unchanged(*m)) return;
  }
  const auto defaults = load_category_defaults(app, workspace_id);
  auto m = lock_timer(s);
  if (unchanged(*m)) return;
  enter_workspace(s, *m, workspace_id, defaults);
  emit_timer_status(app, s, *m);
}

// An absent id clears the project here, whereas in timer_start_entry it can keep the current one.
TimerStatus timer_set_project(commands::AppHandle& app, const std::optional<std::string>& project_id) {
  const auto grace = read_grace_seconds(app);
  auto& s = timer_state(app);
  auto m = lock_timer(s);
  set_running_project(s, *m, grace, project_id);
  auto status = build_timer_status(s, *m);
  emit_timer_status(app, s, *m);
  return status;
}

Result<TimerStatus> timer_switch_category(commands::AppHandle& app, const std::string& category_id) {
  const auto settings = ZV_TRY(read_admin_settings(app));
  return apply_category_switch(app, settings.grace, category_id);
}

Result<TimerStatus> timer_switch_to_admin(commands::AppHandle& app) {
  const auto settings = ZV_TRY(read_admin_settings(app));
  if (!settings.admin) return timer_status_now(app);
  auto& s = timer_state(app);
  {
    auto m = lock_timer(s);
    // The category is remembered only when it is not the admin one, so a second switch to admin
    // does not overwrite the way back.
    if (m->workspace_id && m->category_id && *m->category_id != *settings.admin)
      m->admin_return_by_workspace[*m->workspace_id] = *m->category_id;
  }
  return apply_category_switch(app, settings.grace, *settings.admin);
}

// Returns to the category remembered by timer_switch_to_admin for the current workspace. With
// nothing to return to, it gives only the present status.
Result<TimerStatus> timer_revert_from_admin(commands::AppHandle& app) {
  const auto settings = ZV_TRY(read_admin_settings(app));
  auto& s = timer_state(app);
  std::optional<std::string> target;
  {
    auto m = lock_timer(s);
    if (m->workspace_id && m->category_id) {
      auto it = m->admin_return_by_workspace.find(*m->workspace_id);
      if (it != m->admin_return_by_workspace.end()) {
        // If the user has since moved to a third category, that choice stands. The remembered one
        // is erased either way, so it serves one return at most and cannot resurface later.
        if (settings.admin && *m->category_id == *settings.admin) target = it->second;
        m->admin_return_by_workspace.erase(it);
      }
    }
  }
  if (!target) return timer_status_now(app);
  return apply_category_switch(app, settings.grace, *target);
}

}  // namespace zv::timetrack
