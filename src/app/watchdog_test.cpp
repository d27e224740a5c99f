/*
 * Most of these tests drive the watchdog by hand: the harness moves a manual clock in half-second
 * slices, calls ping() on whole seconds and tick() halfway between, so the times in the expected
 * lines can be worked out exactly. A normal tick sees a beat 500 ms old. The main thread is only a
 * queue, and blocking it means not running that queue. The fakes read harness fields, which a test
 * may change during a run. Only the last test starts the real threads.
 */
#include "app/watchdog.h"

#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/clock.h"

namespace zv::app {
namespace {

// Checks the first and last id of the ranges with their offsets: 32767 - 1024 = 31743 and 49151 -
// 32768 = 16383. 0x114 is 276, one past WM_TIMER, and has no name; 0x10000 lies past the
// registered range and needs five digits.
TEST(MessageNameTest, NamesEveryRange) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0, "WM_NULL"},          {1, "WM_CREATE"},         {6, "WM_ACTIVATE"},        {15, "WM_PAINT"},
      {20, "WM_ERASEBKGND"},   {70, "WM_WINDOWPOS"},     {71, "WM_WINDOWPOS"},      {129, "WM_NCCREATE"},
      {132, "WM_NCHITTEST"},   {275, "WM_TIMER"},        {512, "WM_MOUSEMOVE"},     {1024, "WM_USER"},
      {1025, "WM_USER+1"},     {32767, "WM_USER+31743"}, {32768, "WM_APP+0"},       {49151, "WM_APP+16383"},
      {49152, "registered0xc000"}, {0xC0F1, "registered0xc0f1"}, {65535, "registered0xffff"},
      {0x114, "msg0x0114"},    {2, "msg0x0002"},         {0x10000, "msg0x10000"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(message_name(id), name) << id;
}

TEST(PumpCounterTest, TopKindsAreTheFourLargestAndResetWhenRead) {
  PumpCounter pump;
  for (int i = 0; i < 20000; ++i) pump.on_message(275);
  for (int i = 0; i < 3; ++i) pump.on_message(512);
  for (int i = 0; i < 3; ++i) pump.on_message(15);
  pump.on_message(0);
  pump.on_message(0x10000 + 20);  // only the low 16 bits name the kind
  pump.count_dispatch();
  // 20000 + 3 + 3 + 1 + 1 messages and one bare dispatch, which adds to the total but to no kind.
  // WM_ERASEBKGND ties with WM_NULL at 1 and is cut as the fifth, its id being higher.
  EXPECT_EQ(pump.total(), 20009u);
  // Equal counts keep id order.
  EXPECT_EQ(pump.top_message_kinds(), "WM_TIMERx20000 WM_PAINTx3 WM_MOUSEMOVEx3 WM_NULLx1");
  EXPECT_EQ(pump.top_message_kinds(), "");
  EXPECT_EQ(pump.total(), 20009u);
}

TEST(PumpCounterTest, SamplesOneInEightIntoAtMostSixteenTallies) {
  PumpCounter pump;
  int lookups = 0;
  auto cls = [&](std::string name) {
    return std::function<std::string()>([&lookups, name] {
      ++lookups;
      return name;
    });
  };
  // Messages not worth sampling never look up a class.
  for (int i = 0; i < 100; ++i) pump.on_message(275, cls("Timer"));
  EXPECT_EQ(lookups, 0);

  for (int i = 0; i < 16; ++i) pump.on_message(1024, cls("Chrome"));
  // Samples 0 and 8 of the shared counter hit, each worth 8, hence ~16 below. The later batches
  // are multiples of 8 long, so the first message of each is sampled.
  EXPECT_EQ(lookups, 2);
  for (int i = 0; i < 8; ++i) pump.on_message(1, cls(""));
  EXPECT_EQ(pump.top_window_classes(), "WM_USER:Chrome ~16 WM_CREATE:? ~8");
  EXPECT_EQ(pump.top_window_classes(), "");

  // Sixteen distinct keys fill the tally; a seventeenth is dropped however often it comes.
  for (std::uint32_t k = 0; k < 16; ++k)
    for (int i = 0; i < 8; ++i) pump.on_message(1025 + k, cls("C"));
  for (int i = 0; i < 80; ++i) pump.on_message(32768, cls("Late"));
  EXPECT_EQ(pump.top_window_classes(), "WM_USER+1:C ~8 WM_USER+2:C ~8 WM_USER+3:C ~8 WM_USER+4:C ~8");
  // The report emptied the tally, so the late key now gets in.
  for (int i = 0; i < 8; ++i) pump.on_message(32768, cls("Late"));
  EXPECT_EQ(pump.top_window_classes(), "WM_APP+0:Late ~8");
}

// A main thread, its event loop and the watchdog, stepped in 500 ms slices: the pinger posts
// at every whole second, the main thread runs what is queued unless it is blocked, and the
// watchdog ticks at every half second.
struct Harness {
  // Has to be declared before records and base, whose initialisers use it.
  ManualClock clock;
  std::atomic<std::int64_t> heartbeat{0};
  PumpCounter pump;
  Diagnostics records{clock};
  std::deque<std::function<void()>> main_queue;
  std::vector<std::string> lines;
  std::vector<Json> events;
  std::optional<std::string> hung;
  bool db_busy = false;
  std::optional<DbLockHolder> holder;
  int holder_reads = 0;
  std::int64_t t = 0;  // ms since the harness started
  std::int64_t base = clock.now_ms();

  // The lambdas hold the harness by address, so it must outlive the watchdog: tests declare it
  // first. main_loop_waiting stays empty, so by default pings go through the queue.
  WatchdogDeps deps() {
    WatchdogDeps d;
    d.clock = &clock;
    d.heartbeat = &heartbeat;
    d.pump = &pump;
    d.records = &records;
    d.post_to_main = [this](std::function<void()> task) {
      main_queue.push_back(std::move(task));
      return true;
    };
    d.emit = [this](std::string_view name, const Json& payload) {
      EXPECT_EQ(name, "watchdog-telemetry");
      events.push_back(payload);
    };
    d.find_hung_window = [this] { return hung; };
    d.db_lock_busy = [this] { return db_busy; };
    d.db_lock_holder = [this] {
      ++holder_reads;
      return holder;
    };
    d.log = [this](std::string_view l) { lines.emplace_back(l); };
    return d;
  }

  // Runs until `until_ms`; `blocked(t)` says whether the main thread is stuck at t, `each`
  // runs at every slice before the main thread and the watchdog.
  void run(Watchdog& w, std::int64_t until_ms, const std::function<bool(std::int64_t)>& blocked,
           const std::function<void(std::int64_t)>& each = {}) {
    // t survives between calls, so until_ms counts from the harness start and a second run()
    // continues the first.
    while (t < until_ms) {
      t += 500;
      clock.advance_ms(500);
      if (each) each(t);
      // The order within a slice matters. Pinging before the queue runs lets an unblocked main
      // thread beat in the same slice, and ticking last means a main thread freed in this slice
      // counts as recovered at once.
      if (t % 1000 == 0) w.ping();
      if (!blocked(t)) {
        // After a block several beats are queued; each stamps the current time, not the time it
        // was posted.
        while (!main_queue.empty()) {
          auto task = std::move(main_queue.front());
          main_queue.pop_front();
          task();
        }
      }
      if (t % 1000 == 500) w.tick();
    }
  }
};

auto never = [](std::int64_t) { return false; };

// The last beat is at 1.0 s, so the tick at 5.5 s sees a gap of 4500 and the one at 6.5 s a gap of
// 5500, the first report. The next is due at 11.5 s with a gap of 10500, 3.5 s after the event
// noted at 8 s. The queue runs again at 13.5 s, 12.5 s after the beat, which is logged as 12.
TEST(WatchdogTest, FreezeIsReportedEveryFiveSecondsAndSentOnceWhenOver) {
  Harness h;
  Watchdog w(h.deps());
  // The main thread beats at 1 s, then is stuck from 1.2 s to 13.2 s.
  auto blocked = [](std::int64_t t) { return t >= 1200 && t < 13200; };
  h.run(w, 20000, blocked, [&](std::int64_t t) {
    if (t == 1000)
      for (int i = 0; i < 3; ++i) h.pump.on_message(15);
    if (t == 8000) h.records.note_recent_event("open workspace abc");
  });

  const std::int64_t since = h.base + 1000;
  const std::vector<std::string> expected = {
      fmt::format("WATCHDOG: main thread unresponsive for 5s (since {}ms) - db mutex free - pump 0/s [WM_PAINTx3] "
                  "classes [] - recent: []",
                  since),
      fmt::format("WATCHDOG: main thread unresponsive for 10s (since {}ms) - db mutex free - pump 0/s [] classes [] - "
                  "recent: [open workspace abc (3s ago)]",
                  since),
      "WATCHDOG: main thread recovered after 12s",
  };
  EXPECT_EQ(h.lines, expected);
  ASSERT_EQ(h.events.size(), 1u);
  // The event carries the second report, which is the longer. Its message list is empty because
  // the first report had already drained the three WM_PAINT.
  EXPECT_EQ(h.events[0], (Json{{"kind", "freeze"},
                               {"seconds", 12},
                               {"pumpRate", 0},
                               {"messages", " | classes  | db free"},
                               {"dbHeld", false},
                               {"trail", "open workspace abc (3s ago)"}}));
}

TEST(WatchdogTest, DbLockTextSaysWhoHoldsTheLock) {
  struct Case {
    std::string name;
    bool busy_registered;
    bool busy;
    bool holder_registered;
    std::optional<DbLockHolder> holder;
    std::string text;
    bool held;
  };
  const DbLockHolder worker{"src/store/accounts.cpp", 214, "sync worker", 0};
  const std::vector<Case> cases = {
      {"no database state", false, false, true, worker, "free", false},
      {"lock free, even with a stale record", true, false, true, worker, "free", false},
      {"held, no holder source", true, true, false, std::nullopt, "HELD (holder not recorded)", true},
      {"held, nobody recorded", true, true, true, std::nullopt, "HELD (holder not recorded)", true},
      {"held by a recorded taker", true, true, true, worker,
       "HELD by src/store/accounts.cpp:214 on sync worker for 6s", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.db_busy = c.busy;
    // Taken 6.5 s ago: whole seconds are reported, rounded down.
    if (c.holder) {
      DbLockHolder taken = *c.holder;
      taken.since_ms = h.clock.now_ms() - 6500;
      h.holder = std::move(taken);
    }
    WatchdogDeps deps = h.deps();
    if (!c.busy_registered) deps.db_lock_busy = nullptr;
    if (!c.holder_registered) deps.db_lock_holder = nullptr;
    Watchdog w(deps);
    const DbLockReport r = w.db_lock_text();
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.held, c.held);
    // The holder record is only worth reading while the lock is taken.
    if (!c.busy) {
      EXPECT_EQ(h.holder_reads, 0);
    }
  }
}

TEST(WatchdogTest, FreezeWhileTheDbLockIsHeldSaysSoInTheEvent) {
  Harness h;
  Watchdog w(h.deps());
  h.db_busy = true;
  h.holder = DbLockHolder{"src/store/accounts.cpp", 214, "sync worker", h.clock.now_ms()};
  // The beat at 1 s puts the only report at 6.5 s, when the lock taken at 0 has been held for 6
  // whole seconds. The main thread recovers at 8.5 s, 7.5 s after the beat and before a second
  // report is due at 11.5 s.
  h.run(w, 12000, [](std::int64_t t) { return t >= 1200 && t < 8200; });

  ASSERT_EQ(h.lines.size(), 2u);
  EXPECT_NE(h.lines[0].find(" - db mutex HELD by src/store/accounts.cpp:214 on sync worker for 6s - "),
            std::string::npos);
  ASSERT_EQ(h.events.size(), 1u);
  EXPECT_EQ(h.events[0]["dbHeld"], true);
  EXPECT_EQ(h.events[0]["seconds"], 7);
  EXPECT_NE(h.events[0]["messages"].get<std::string>().find(" | db HELD by src/store/accounts.cpp:214 on sync worker"),
            std::string::npos);
}

TEST(WatchdogTest, WallClockJumpIsAClockChangeNotAFreeze) {
  struct Case {
    std::string name;
    std::int64_t jump_ms;  // on top of the tick's own second
    std::string line;
  };
  // The jump is added in the slice of the 2.5 s tick, so the step is the jump plus 1000: 3600000,
  // -599000 and 4999, the last just below the limit of 5000. Its heartbeat gap is 4499, too short
  // for a freeze as well.
  const std::vector<Case> cases = {
      {"machine slept an hour", 3'599'000,
       "WATCHDOG: wall clock moved 3600s in a 1s tick - machine sleep or time change, not a stall"},
      {"clock set back ten minutes", -600'000,
       "WATCHDOG: wall clock moved -599s in a 1s tick - machine sleep or time change, not a stall"},
      {"four seconds ahead is still a tick", 3'999, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    Watchdog w(h.deps());
    h.run(w, 3000, never, [&](std::int64_t t) {
      if (t == 2500) h.clock.jump_wall_ms(c.jump_ms);
    });
    h.run(w, 20000, never);
    const std::vector<std::string> expected = c.line.empty() ? std::vector<std::string>{}
                                                             : std::vector<std::string>{c.line};
    EXPECT_EQ(h.lines, expected);
    EXPECT_TRUE(h.events.empty());
  }
}

TEST(WatchdogTest, ClockJumpEndsAFreezeWithoutRecoveryOrEvent) {
  Harness h;
  Watchdog w(h.deps());
  h.run(w, 7000, [](std::int64_t t) { return t >= 1200; });
  ASSERT_EQ(h.lines.size(), 1u);
  h.clock.jump_wall_ms(60'000);
  // The tick at 7.5 s steps by 1000 + 60000. It clears the freeze flag, so later ticks, with the
  // main thread beating, have no recovery to log and nothing to send.
  h.run(w, 15000, never);
  ASSERT_EQ(h.lines.size(), 2u);
  EXPECT_TRUE(h.lines[1].starts_with("WATCHDOG: wall clock moved 61s"));
  EXPECT_TRUE(h.events.empty());
}

TEST(WatchdogTest, MessageStormByPumpRate) {
  struct Case {
    int per_second;
    bool storm;
  };
  for (const auto& c : std::vector<Case>{{5000, false}, {5001, true}, {20000, true}}) {
    SCOPED_TRACE(c.per_second);
    Harness h;
    Watchdog w(h.deps());
    h.records.note_recent_event("sync apply 40 changes");
    // Timer messages flood the loop from 2 s to 5 s.
    h.run(w, 9000, never, [&](std::int64_t t) {
      if (t >= 2000 && t < 5000 && t % 1000 == 0)
        for (int i = 0; i < c.per_second; ++i) h.pump.on_message(275);
    });
    if (!c.storm) {
      EXPECT_TRUE(h.lines.empty());
      EXPECT_TRUE(h.events.empty());
      continue;
    }
    // Floods come at 2, 3 and 4 s and are seen by the ticks at 2.5, 3.5 and 4.5 s. The storm
    // starts at 2.5 s with a report of 0 s, its next report would fall at 7.5 s, and the quiet
    // tick at 5.5 s ends it after 3 s. WM_TIMER is not sampled, so no classes appear.
    const std::vector<std::string> expected = {
        fmt::format("WATCHDOG: message storm 0s - pump {0}/s [WM_TIMERx{0}] classes [] - window responding - "
                    "recent: [sync apply 40 changes (2s ago)]",
                    c.per_second),
        "WATCHDOG: storm over after 3s",
    };
    EXPECT_EQ(h.lines, expected);
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0], (Json{{"kind", "storm"},
                                 {"seconds", 3},
                                 {"pumpRate", c.per_second},
                                 {"messages", fmt::format("WM_TIMERx{} | classes ", c.per_second)},
                                 {"dbHeld", false},
                                 {"trail", "responding"}}));
  }
}

TEST(WatchdogTest, HungWindowIsAStormWhileTheMainThreadStillBeats) {
  Harness h;
  Watchdog w(h.deps());
  h.db_busy = true;  // never reported for a storm
  const std::string window = "hwnd 0x1a2b class Chrome_WidgetWin_1";
  // Ticks from 1.5 s to 6.5 s see the window hung: the first reports 0 s, the last 5 s, and the
  // tick at 7.5 s ends the storm after 6 s. The rate is 0 throughout, so the window alone makes
  // this a storm.
  h.run(w, 10000, never, [&](std::int64_t t) { h.hung = (t >= 1000 && t < 7000) ? std::optional(window) : std::nullopt; });

  ASSERT_EQ(h.lines.size(), 3u);
  EXPECT_EQ(h.lines[0], "WATCHDOG: message storm 0s - pump 0/s [] classes [] - window " + window + " - recent: []");
  EXPECT_TRUE(h.lines[1].starts_with("WATCHDOG: message storm 5s - "));
  EXPECT_EQ(h.lines[2], "WATCHDOG: storm over after 6s");
  ASSERT_EQ(h.events.size(), 1u);
  EXPECT_EQ(h.events[0]["kind"], "storm");
  EXPECT_EQ(h.events[0]["seconds"], 6);
  EXPECT_EQ(h.events[0]["dbHeld"], false);
  EXPECT_EQ(h.events[0]["trail"], window);
}

TEST(WatchdogTest, FailedEmissionStillDiscardsTheEpisode) {
  Harness h;
  WatchdogDeps deps = h.deps();
  deps.emit = [&](std::string_view, const Json& payload) {
    h.events.push_back(payload);
    if (h.events.size() == 1) throw std::runtime_error("no views");
  };
  Watchdog w(deps);
  h.records.note_recent_event("first");
  // A long freeze whose report (10 s) would outrank the shorter second one's (5 s) if it
  // had survived its failed emission.
  h.run(w, 14000, [](std::int64_t t) { return t >= 1200 && t < 13200; });
  h.records.note_recent_event("second");
  // Beat at 15 s, report at 20.5 s with a gap of 5500, recovery at 22.5 s, 7.5 s after the beat.
  h.run(w, 30000, [](std::int64_t t) { return t >= 15200 && t < 22200; });
  ASSERT_EQ(h.events.size(), 2u);
  EXPECT_EQ(h.events[0]["seconds"], 12);
  EXPECT_EQ(h.events[1]["seconds"], 7);
  // The first freeze was over before this note was made, so finding it shows the report belongs to
  // the second.
  EXPECT_NE(h.events[1]["trail"].get<std::string>().find("second ("), std::string::npos);
}

TEST(HeartbeatTest, BeatCarriesTheTimeTheMainThreadRanIt) {
  Harness h;
  WatchdogDeps deps = h.deps();
  Watchdog w(deps);
  EXPECT_EQ(h.heartbeat.load(), h.base);
  w.ping();
  ASSERT_EQ(h.main_queue.size(), 1u);
  // The beat is posted now but run 3 s later. It must carry the later time, since the watchdog
  // measures from when the main thread last ran.
  h.clock.advance_ms(3000);
  h.main_queue.front()();
  EXPECT_EQ(h.heartbeat.load(), h.base + 3000);

  // A clock before 1970 beats as 0.
  h.clock.set_wall_ms(-5);
  stamp_heartbeat(h.heartbeat, h.clock);
  EXPECT_EQ(h.heartbeat.load(), 0);

  // A refused post is dropped.
  deps.post_to_main = [](std::function<void()>) { return false; };
  Watchdog refused(deps);
  refused.ping();
}

TEST(HeartbeatTest, AMainLoopWaitingForEventsBeatsWithoutBeingWoken) {
  Harness h;
  bool waiting = true;
  WatchdogDeps deps = h.deps();
  deps.main_loop_waiting = [&] { return waiting; };
  int posts = 0;
  deps.post_to_main = [&](std::function<void()> task) {
    ++posts;
    h.main_queue.push_back(std::move(task));
    return true;
  };
  Watchdog w(deps);
  h.run(w, 10'000, [](std::int64_t) { return false; });
  EXPECT_EQ(posts, 0);
  EXPECT_EQ(h.heartbeat.load(), h.base + 10'000);
  EXPECT_TRUE(h.lines.empty());

  // A thread busy in a task is not waiting: its beats wait in the queue and the freeze is seen.
  waiting = false;
  // The heartbeat stays at 10 s, so the tick at 15.5 s finds a gap of 5500 and reports it.
  h.run(w, 18'000, [](std::int64_t) { return true; });
  EXPECT_FALSE(h.main_queue.empty());
  ASSERT_FALSE(h.lines.empty());
  EXPECT_NE(h.lines.back().find("main thread unresponsive"), std::string::npos) << h.lines.back();
}

TEST(WatchdogTest, ThreadsStopWithTheWatchdog) {
  Harness h;
  // The pinger thread increments this, hence atomic. It is declared before w, so it is destroyed
  // only after the threads have joined.
  std::atomic<int> posts{0};
  WatchdogDeps deps = h.deps();
  deps.post_to_main = [&](std::function<void()>) {
    ++posts;
    return true;
  };
  // Both would otherwise append to harness vectors from the watcher thread.
  deps.log = [](std::string_view) {};
  deps.emit = [](std::string_view, const Json&) {};
  Watchdog w(deps);
  ASSERT_TRUE(w.start());
  // Destruction must wake both one-second sleeps and join; a hang here fails the test run.
}

}  // namespace
}  // namespace zv::app
