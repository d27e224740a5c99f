// The quit-signal watch, in a process of its own: with SIGTERM and SIGINT blocked before
// any other thread starts, each signal sent to the process reaches the watch's callback,
// in order, and the watch ends when destroyed.
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zv::platform {
namespace {

TEST(QuitSignals, EachSignalReachesTheWatchInOrder) {
  block_quit_signals();
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> seen;
  auto watch = watch_quit_signals([&](int s) {
    std::lock_guard l(m);
    seen.push_back(s);
    cv.notify_all();
  });
  ASSERT_TRUE(watch) << watch.error().message;
  for (int s : {SIGTERM, SIGINT}) {
    ASSERT_EQ(::kill(::getpid(), s), 0);
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return !seen.empty() && seen.back() == s; }));
  }
  watch->reset();
  EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT}));
}

// A thread whose mask a library has cleared still hands the signal to the watch: the
// process keeps running to quit in order.
TEST(QuitSignals, ASignalOnAThreadWithoutTheBlockStillReachesTheWatch) {
  block_quit_signals();
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> seen;
  auto watch = watch_quit_signals([&](int s) {
    std::lock_guard l(m);
    seen.push_back(s);
    cv.notify_all();
  });
  ASSERT_TRUE(watch) << watch.error().message;
  std::thread bare([] {
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ASSERT_EQ(::pthread_kill(::pthread_self(), SIGTERM), 0);
  });
  bare.join();
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return !seen.empty(); }));
  }
  watch->reset();
  EXPECT_EQ(seen, (std::vector<int>{SIGTERM}));
}

}  // namespace
}  // namespace zv::platform
