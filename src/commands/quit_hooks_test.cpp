/*
 * Checks the quit list with real threads and short bounds: order, the single run, overruns,
 * exceptions and the shared instance. Hooks record what they saw in locals of the test, which are
 * read after run_all() has returned and so after each hook thread was joined. Log lines are
 * checked as well as outcomes.
 */
#include "commands/quit_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/test_support.h"

namespace zv::commands {
namespace {

using namespace std::chrono_literals;

TEST(QuitHooksTest, HooksRunOnceInTheirOrderEachOnAThreadOfItsOwn) {
  QuitHooks hooks;
  std::mutex m;
  std::vector<std::string> ran;
  std::vector<std::thread::id> threads;
  for (const char* name : {"first", "second", "third"}) {
    // The name is captured by value because the loop variable changes before the hooks run.
    hooks.add(name, 1s, [&, name](std::stop_token stop) {
      std::lock_guard l(m);
      EXPECT_FALSE(stop.stop_requested());
      ran.push_back(name);
      threads.push_back(std::this_thread::get_id());
    });
  }
  EXPECT_EQ(hooks.names(), (std::vector<std::string>{"first", "second", "third"}));
  const auto outcomes = hooks.run_all();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
  ASSERT_EQ(outcomes.size(), 3u);
  for (const auto& o : outcomes) {
    EXPECT_FALSE(o.overran) << o.name;
    EXPECT_FALSE(o.failure) << o.name;
  }
  // Compares with the calling thread only: an id may be reused once its thread has been joined, so
  // two hooks could report the same one.
  for (const auto& t : threads) EXPECT_NE(t, std::this_thread::get_id());
  // The quit runs the list once.
  EXPECT_TRUE(hooks.run_all().empty());
  EXPECT_EQ(ran.size(), 3u);
}

// A hook that outlasts its bound is asked to stop, and joined: it has ended by the time the
// list goes on, and the next hook still runs.
TEST(QuitHooksTest, AHookPastItsBoundIsAskedToStopAndJoined) {
  zv::testing::LogCapture log;
  QuitHooks hooks;
  std::atomic<bool> upload_ended{false};
  std::atomic<bool> saw_stop{false};
  bool next_ran = false;
  hooks.add("upload", 50ms, [&](std::stop_token stop) {
    // A network wait that would outlast the quit, cut short by the token.
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock l(m);
    // The predicate is never true, so only the stop request or the 30 s limit ends this wait.
    cv.wait_for(l, stop, 30s, [] { return false; });
    saw_stop = stop.stop_requested();
    std::this_thread::sleep_for(20ms);  // tidying after the stop: still joined
    upload_ended = true;
  });
  hooks.add("after", 1s, [&](std::stop_token) {
    // Hooks run one after another, so this already holds when the second one starts, provided the
    // first was joined.
    EXPECT_TRUE(upload_ended.load()) << "the overrunning hook was left running";
    next_ran = true;
  });
  const auto outcomes = hooks.run_all();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[0].overran);
  EXPECT_TRUE(saw_stop.load());
  EXPECT_TRUE(upload_ended.load());
  EXPECT_GE(outcomes[0].took, 50ms);
  // About 70 ms is expected, 50 for the bound and 20 for the tidying; staying under 10 s shows
  // that the token, not the 30 s limit, ended the wait.
  EXPECT_LT(outcomes[0].took, 10s);
  EXPECT_FALSE(outcomes[1].overran);
  EXPECT_TRUE(next_ran);
  EXPECT_TRUE(log.contains("quit: upload ran past its 50 ms - asked to stop"));
  EXPECT_TRUE(log.contains("quit: upload stopped "));
  EXPECT_FALSE(log.contains("quit: after ran past"));
}

TEST(QuitHooksTest, AThrowingHookIsLoggedAndTheOthersRun) {
  zv::testing::LogCapture log;
  QuitHooks hooks;
  bool later = false;
  hooks.add("broken", 1s, [](std::stop_token) { throw std::runtime_error("disk on fire"); });
  hooks.add("later", 1s, [&](std::stop_token) { later = true; });
  const auto outcomes = hooks.run_all();
  ASSERT_EQ(outcomes.size(), 2u);
  // The exception text reaches the outcome unchanged, and the next hook still gets its turn.
  EXPECT_EQ(outcomes[0].failure, "disk on fire");
  EXPECT_TRUE(later);
  EXPECT_TRUE(log.contains("quit: broken failed - disk on fire"));
}

TEST(QuitHooksTest, TheRegistryHoldsOneList) {
  StateRegistry states;
  auto& a = quit_hooks(states);
  a.add("one", 1s, [](std::stop_token) {});
  // Had the second call tried to register again, the registry would have aborted; the same address
  // shows it found the first list.
  EXPECT_EQ(&quit_hooks(states), &a);
  EXPECT_EQ(quit_hooks(states).names(), std::vector<std::string>{"one"});
}

}  // namespace
}  // namespace zv::commands
