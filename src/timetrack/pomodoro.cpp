/*
 * Runs one focus-and-break timer whose record sits behind a lock, with the end of a phase kept as
 * an absolute time in milliseconds instead of a countdown. A ticker thread compares that end with
 * the clock every half second while a run is counting, and sleeps without a timeout otherwise.
 * User actions edit the record under the lock, wake the ticker, then save a copy to the settings
 * and publish it; the ticker saves and publishes the same way when a phase ends. The saved record
 * is loaded before the ticker starts, so a run carries on across restarts.
 */
#include "timetrack/pomodoro.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stop_token>

#include <fmt/format.h>

#include "notices/alerts.h"
#include "store/settings.h"

namespace zv::timetrack {

namespace {

constexpr const char* kKey = "pomodoro";

constexpr std::array<const char*, kBreakPromptCount> kPrompts = {
    "do some star jumps!",      "stand up and walk around!",  "drink some water!",
    "go outside and breathe!",  "streeeetch!",                "shake it out!",
    "relax!",                   "close your eyes!",           "listen to music!",
    "move around!",             "meditate!",                  "exercise!",
    "howl at the moon!",        "feed the cat!",              "put the kettle on!",
    "look out of the window!",  "roll your shoulders!",       "unclench your jaw!",
    "stare at something far away!", "wiggle your toes!",      "tidy exactly one thing!",
    "text someone nice!",       "water a plant!",             "walk to the furthest tap!",
    "dance badly!",             "sing something!",            "do nothing at all!",
    "stand on one leg!",        "count slowly to sixty!",     "high-five yourself!",
};

// Stored records are taken as they are, so their numbers may be anything: every sum that
// involves one saturates instead of wrapping.
std::int64_t saturate(__int128 v) {
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Whole seconds from now to the end, rounded up, never below 0.
std::int64_t seconds_left(std::int64_t ends_at_ms, std::int64_t now_ms) {
  // Widened before subtracting, since a stored end near either 64-bit limit would overflow here.
  const __int128 diff = static_cast<__int128>(ends_at_ms) - now_ms;
  if (diff <= 0) return 0;
  // With 1 ms or 1000 ms left this gives 1, with 1001 ms it gives 2, so 0 appears only once the
  // end is reached.
  return saturate((diff + 999) / 1000);
}

// Negative seconds count as 0, which puts the end at now. At 5000 ms with 90 seconds the end is
// 95000.
std::int64_t ends_after(std::int64_t now_ms, std::int64_t seconds) {
  return saturate(static_cast<__int128>(now_ms) + static_cast<__int128>(std::max<std::int64_t>(seconds, 0)) * 1000);
}

std::int64_t minutes_seconds(std::int64_t minutes) { return saturate(static_cast<__int128>(minutes) * 60); }

Result<std::int64_t> read_int(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return fail("bad {}", key);
  // The JSON library holds large positive integers as unsigned; one above the signed maximum would
  // turn negative in the conversion below.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return fail("bad {}", key);
  return it->get<std::int64_t>();
}
Result<bool> read_bool(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_boolean()) return fail("bad {}", key);
  return it->get<bool>();
}
Result<std::string> read_text(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return fail("bad {}", key);
  return it->get<std::string>();
}

// All or nothing: the first required field that is absent or of the wrong type fails the whole
// read. Ranges are not checked, so later code must cope with any integer and any phase text.
Result<Pomodoro> read_pomodoro(const Json& o) {
  if (!o.is_object()) return fail("not an object");
  Pomodoro p;
  p.focus_min = ZV_TRY(read_int(o, "focusMin"));
  p.break_min = ZV_TRY(read_int(o, "breakMin"));
  p.reps = ZV_TRY(read_int(o, "reps"));
  p.running = ZV_TRY(read_bool(o, "running"));
  p.paused = ZV_TRY(read_bool(o, "paused"));
  p.phase = ZV_TRY(read_text(o, "phase"));
  p.current_rep = ZV_TRY(read_int(o, "currentRep"));
  // Absent and null both mean that no phase is timed; any other non-integer still fails the read.
  if (auto it = o.find("endsAtMs"); it != o.end() && !it->is_null()) p.ends_at_ms = ZV_TRY(read_int(o, "endsAtMs"));
  p.remaining_sec = ZV_TRY(read_int(o, "remainingSec"));
  // May be absent, but a null is present and not a string, so it fails.
  if (o.contains("breakPrompt")) p.break_prompt = ZV_TRY(read_text(o, "breakPrompt"));
  return p;
}

// Start, pause, resume, skip and end: the change under the lock, then the copy stored and
// published after it is released.
template <typename Change>
Result<Pomodoro> change(commands::AppHandle& app, PomodoroState& state, Change&& fn) {
  Pomodoro copy;
  {
    // If the lock fails, the function returns here with nothing changed, saved or published.
    auto r = ZV_TRY(state.record.lock());
    // An edit may return early without touching the record, such as a pause with no run; the
    // unchanged copy is still saved and published.
    fn(*r);
    copy = r->pomodoro;
  }
  // The ticker may be in its untimed wait, and without this call a run just started or resumed
  // would not be counted.
  state.wake_ticker();
  store_pomodoro(app, copy);
  publish_pomodoro(app, copy);
  return copy;
}

}  // namespace

Json pomodoro_json(const Pomodoro& p) {
  Json out = Json::object();
  out["focusMin"] = p.focus_min;
  out["breakMin"] = p.break_min;
  out["reps"] = p.reps;
  out["running"] = p.running;
  out["paused"] = p.paused;
  out["phase"] = p.phase;
  out["currentRep"] = p.current_rep;
  out["endsAtMs"] = p.ends_at_ms ? Json(*p.ends_at_ms) : Json(nullptr);
  out["remainingSec"] = p.remaining_sec;
  out["breakPrompt"] = p.break_prompt;
  return out;
}

// The keys must match those read_pomodoro looks up: renaming a required one makes previously saved
// records fail to load and fall back to the defaults.
std::string serialize_pomodoro(const Pomodoro& p) {
  // The stored text keeps the record's key order, which the program's own JSON type sorts.
  nlohmann::ordered_json out;
  out["focusMin"] = p.focus_min;
  out["breakMin"] = p.break_min;
  out["reps"] = p.reps;
  out["running"] = p.running;
  out["paused"] = p.paused;
  out["phase"] = p.phase;
  out["currentRep"] = p.current_rep;
  out["endsAtMs"] = p.ends_at_ms ? nlohmann::ordered_json(*p.ends_at_ms) : nlohmann::ordered_json(nullptr);
  out["remainingSec"] = p.remaining_sec;
  out["breakPrompt"] = p.break_prompt;
  // Compact output; invalid UTF-8 is replaced with a substitute character instead of throwing.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Pomodoro parse_pomodoro(std::string_view text) {
  // With exceptions turned off, malformed text comes back as a discarded value, which is tested
  // next.
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return Pomodoro{};
  auto p = read_pomodoro(parsed);
  return p ? std::move(*p) : Pomodoro{};
}

// Expects an index of zero or more, as draw_break_prompt returns; an index equal to the count
// wraps to the first prompt.
const char* break_prompt(int index) { return kPrompts[static_cast<std::size_t>(index % kBreakPromptCount)]; }

// The time itself is the seed, so equal inputs give equal draws. The low bit is set because shifts
// and xors would keep a zero seed at zero; 1000 and 1001 therefore both seed 1001.
int draw_break_prompt(std::int64_t now_ms, std::optional<int> last) {
  std::uint64_t x = now_ms > 0 ? (static_cast<std::uint64_t>(now_ms) | 1u) : 1u;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  int i = static_cast<int>(x % kBreakPromptCount);
  // A repeat moves on by one, wrapping at the end of the list: drawing 4 right after 4 gives 5.
  if (last && i == *last) i = (i + 1) % kBreakPromptCount;
  return i;
}

// Only the clock's address is kept, so the clock must outlive this object. The last prompt index
// is not part of the saved text, so the first break after a load has none to avoid.
PomodoroState::PomodoroState(Pomodoro loaded, const Clock& clock)
    : record(PomodoroRecord{std::move(loaded), std::nullopt}), clock_(&clock) {}

// Joins the thread before any member goes away, since it uses the mutex, the condition variable
// and the record.
PomodoroState::~PomodoroState() { stop_ticker(); }

std::int64_t PomodoroState::now_ms() const { return std::max<std::int64_t>(0, clock_->now_ms()); }

void PomodoroState::start_ticker(commands::AppHandle& app) {
  // A second start while a ticker exists does nothing. The thread holds a reference to the app,
  // which must outlive it.
  if (ticker_.joinable()) return;
  {
    const std::lock_guard l(tick_mutex_);
    // Cleared so that a ticker can be started again after a stop.
    stopping_ = false;
  }
  ticker_ = std::jthread([this, &app](std::stop_token stop) {
    (void)pthread_setname_np(pthread_self(), "zv-pomodoro");
    // At rest (no run, or a paused one) nothing can end, so the thread sleeps until a change
    // wakes it rather than waking the kernel twice a second for nothing. The stop is watched
    // once for the thread's life rather than registered anew on every wait.
    const std::stop_callback on_stop(stop, [this] {
      {
        // Setting the flag under the mutex keeps it from falling between the waiter's test and its
        // sleep, where the notification would be lost.
        const std::lock_guard l(tick_mutex_);
        stopping_ = true;
      }
      tick_wake_.notify_all();
    });
    // Taken after the stop callback is registered: if a stop was already requested, the callback
    // runs at once on this thread and locks the same mutex. Being declared later, the lock is also
    // released first on exit, so a callback still running elsewhere can finish.
    std::unique_lock l(tick_mutex_);
    std::uint64_t seen = changes_;
    bool counting = true;  // the first look comes half a second in, as every later one
    while (!stopping_) {
      if (counting) {
        // Only a stop cuts this wait short; a change made meanwhile is picked up at the next look.
        if (tick_wake_.wait_for(l, std::chrono::milliseconds(500), [&] { return stopping_; })) break;
      } else {
        tick_wake_.wait(l, [&] { return stopping_ || changes_ != seen; });
        if (stopping_) break;
      }
      // Taken before the look: a change made after it is seen again on the next wait.
      seen = changes_;
      // Released during the look, so that wake_ticker and a stop request need not wait for its
      // database write.
      l.unlock();
      counting = pomodoro_tick(app, *this);
      l.lock();
    }
  });
}

// The counter makes a wake-up stick: if the thread is busy with a look when notified, the changed
// count still ends its next untimed wait.
void PomodoroState::wake_ticker() {
  {
    const std::lock_guard l(tick_mutex_);
    ++changes_;
  }
  tick_wake_.notify_all();
}

// Waits for a look in progress, its save included, so it must not be called from the ticker
// thread. After the join a second call returns at once, as when the destructor follows
// stop_pomodoro.
void PomodoroState::stop_ticker() {
  if (!ticker_.joinable()) return;
  ticker_.request_stop();
  ticker_.join();
}

Pomodoro load_pomodoro(store::DbState* db) {
  if (!db) return Pomodoro{};
  auto l = db->lock("pomodoro: load");
  if (!l) return Pomodoro{};
  auto text = store::get_app_setting(**l, kKey);
  if (!text) return Pomodoro{};
  return parse_pomodoro(*text);
}

// A missing database or a failed write is ignored: the run goes on in memory, and the next change
// tries to save again.
void store_pomodoro(commands::AppHandle& app, const Pomodoro& p) {
  auto* db = app.states().try_get<store::DbState>();
  if (!db) return;
  auto l = db->lock("pomodoro: store");
  if (!l) return;
  (void)store::set_app_setting(**l, kKey, serialize_pomodoro(p));
}

void publish_pomodoro(commands::AppHandle& app, const Pomodoro& p) {
  // A break, a pause or the end of a run each switch the focus block off.
  notices::set_focus_block_active(app, p.running && !p.paused && p.phase == "focus");
  app.emit("pomodoro", pomodoro_json(p));
}

// The caller must hold the record's lock, and the events and alerts go out while it is held.
// Saving and publishing are left to the caller, after release.
void advance_pomodoro_phase(commands::AppHandle& app, PomodoroState& state, PomodoroRecord& r) {
  Pomodoro& p = r.pomodoro;
  const std::int64_t now = state.now_ms();
  // Any phase text other than "focus" is treated as a break.
  if (p.phase != "focus") {
    // The count rises on the return to focus, so a break keeps the number of the session before
    // it. With 2 reps the order is focus 1, break, focus 2, complete, with no break after the last
    // session.
    p.current_rep = saturate(static_cast<__int128>(p.current_rep) + 1);
    p.phase = "focus";
    p.ends_at_ms = ends_after(now, minutes_seconds(p.focus_min));
    p.remaining_sec = minutes_seconds(p.focus_min);
    app.emit("pomodoro-phase", Json("focus"));
    notices::raise_alert(app, "Back to focus", fmt::format("Session {} of {}.", p.current_rep, p.reps), "focus");
    return;
  }
  // At or above, because a loaded record may hold a count beyond its reps.
  if (p.current_rep >= p.reps) {
    p.running = false;
    p.paused = false;
    p.ends_at_ms.reset();
    p.remaining_sec = minutes_seconds(p.focus_min);
    p.current_rep = 1;
    p.phase = "focus";
    app.emit("pomodoro-complete", Json(nullptr));
    notices::raise_alert(app, "Pomodoro complete", "That's the run done - well done. Time to step away properly.",
                         "complete");
    return;
  }
  p.phase = "break";
  const int i = draw_break_prompt(now, r.last_prompt);
  r.last_prompt = i;
  p.break_prompt = break_prompt(i);
  p.ends_at_ms = ends_after(now, minutes_seconds(p.break_min));
  p.remaining_sec = minutes_seconds(p.break_min);
  app.emit("pomodoro-phase", Json("break"));
  notices::raise_alert(app, "Break time - " + p.break_prompt,
                       fmt::format("{} minutes. The timer will call you back.", p.break_min), "break");
}

// The result picks the ticker's next wait: true for another half second, false to sleep until a
// change.
bool pomodoro_tick(commands::AppHandle& app, PomodoroState& state) {
  // At rest nothing is copied and the clock is not read.
  std::optional<Pomodoro> changed;
  {
    auto r = state.record.lock();
    // After a failed lock the state is unknown, so the ticker keeps looking.
    if (!r) return true;
    Pomodoro& p = (*r)->pomodoro;
    if (!p.running || p.paused || !p.ends_at_ms) return false;
    const std::int64_t now = state.now_ms();
    // Reaching the end exactly counts: with an end of 60000, 59999 waits and 60000 advances.
    if (!(now > 0 ? now >= *p.ends_at_ms : *p.ends_at_ms <= 0)) return true;
    // One look moves one phase, and the new phase is timed from now, not from the old end, so a
    // long-overdue run does not skip through the phases it missed.
    advance_pomodoro_phase(app, state, **r);
    changed = p;
  }
  store_pomodoro(app, *changed);
  publish_pomodoro(app, *changed);
  return changed->running && !changed->paused && changed->ends_at_ms.has_value();
}

// The remaining_sec in the record is a snapshot from the last start, phase change, pause or end.
// The current value is worked out on a copy and not written back.
Result<Pomodoro> pomodoro_read(PomodoroState& state) {
  Pomodoro p = ZV_TRY(state.record.get()).pomodoro;
  if (p.paused) {
    p.remaining_sec = std::max<std::int64_t>(p.remaining_sec, 0);
  } else if (p.ends_at_ms) {
    p.remaining_sec = seconds_left(*p.ends_at_ms, state.now_ms());
  } else {
    p.remaining_sec = 0;
  }
  return p;
}

// Out-of-range values are adjusted, not refused: a focus of 120 becomes 90. A run already under
// way is replaced.
Result<Pomodoro> pomodoro_start_run(commands::AppHandle& app, PomodoroState& state, std::int64_t focus,
                                    std::int64_t brk, std::int64_t reps) {
  return change(app, state, [&](PomodoroRecord& r) {
    Pomodoro& p = r.pomodoro;
    p.focus_min = std::clamp<std::int64_t>(focus, 5, 90);
    p.break_min = std::clamp<std::int64_t>(brk, 5, 30);
    p.reps = std::clamp<std::int64_t>(reps, 1, 8);
    p.running = true;
    p.paused = false;
    p.phase = "focus";
    p.current_rep = 1;
    p.remaining_sec = p.focus_min * 60;
    // The clamp limits the product to 5,400,000 ms, so it cannot overflow.
    p.ends_at_ms = state.now_ms() + p.focus_min * 60'000;
  });
}

Result<Pomodoro> pomodoro_pause_run(commands::AppHandle& app, PomodoroState& state) {
  return change(app, state, [&](PomodoroRecord& r) {
    Pomodoro& p = r.pomodoro;
    if (!p.running || p.paused) return;
    // Must come before the end is cleared below. With an end of 61500 and a clock at 60000 it
    // keeps 2 seconds, so a resume can add up to almost a second.
    p.remaining_sec = p.ends_at_ms ? seconds_left(*p.ends_at_ms, state.now_ms()) : 0;
    p.paused = true;
    p.ends_at_ms.reset();
  });
}

Result<Pomodoro> pomodoro_resume_run(commands::AppHandle& app, PomodoroState& state) {
  return change(app, state, [&](PomodoroRecord& r) {
    Pomodoro& p = r.pomodoro;
    if (!p.running || !p.paused) return;
    p.paused = false;
    p.ends_at_ms = ends_after(state.now_ms(), p.remaining_sec);
  });
}

Result<Pomodoro> pomodoro_skip_phase(commands::AppHandle& app, PomodoroState& state) {
  return change(app, state, [&](PomodoroRecord& r) {
    if (!r.pomodoro.running) return;
    // Cleared first because the new phase gets a running end time, and the ticker ignores a paused
    // record.
    r.pomodoro.paused = false;
    advance_pomodoro_phase(app, state, r);
  });
}

// Works with or without a run. The chosen lengths and reps are kept, and unlike a finished run it
// raises no completion event or alert.
Result<Pomodoro> pomodoro_end_run(commands::AppHandle& app, PomodoroState& state) {
  return change(app, state, [&](PomodoroRecord& r) {
    Pomodoro& p = r.pomodoro;
    p.running = false;
    p.paused = false;
    p.ends_at_ms.reset();
    p.phase = "focus";
    p.current_rep = 1;
    p.break_prompt.clear();
    p.remaining_sec = minutes_seconds(p.focus_min);
  });
}

// A saved run whose end passed while the program was closed advances at the ticker's first look,
// half a second in.
void start_pomodoro(commands::AppHandle& app, const Clock& clock) {
  auto& state = app.states().emplace<PomodoroState>(load_pomodoro(app.states().try_get<store::DbState>()), clock);
  state.start_ticker(app);
}

// The record stays available after this, but phases no longer end by themselves.
void stop_pomodoro(commands::AppHandle& app) {
  if (auto* state = app.states().try_get<PomodoroState>()) state->stop_ticker();
}

}  // namespace zv::timetrack
