// The background update check's pace on a manual clock: a second after start, four hours
// after each check that found nothing or failed, over once an update is announced; and a
// quit that ends the wait.
#include "updater/check_thread.h"

#include <gtest/gtest.h>

#include <deque>

#include "commands/test_app_handle.h"
#include "core/test_support.h"

namespace zv::updater {
namespace {

// Ends every wait by moving the clock to its deadline.
class JumpingWaiter final : public sync::LoopWaiter {
 public:
  explicit JumpingWaiter(ManualClock& clock) : clock_(clock) {}
  void wait_until(const Clock&, std::int64_t deadline, std::stop_token, std::uint64_t) override {
    clock_.advance_ms(deadline - clock_.steady_ms());
  }

 private:
  ManualClock& clock_;
};

struct Case {
  const char* name;
  std::vector<Result<bool>> answers;
  int expected_checks;
  int failure_lines;
};

TEST(UpdateCheckTask, ChecksAtOneSecondThenEveryFourHoursUntilAnnounced) {
  const std::vector<Case> cases = {
      {"found at once", {true}, 1, 0},
      {"nothing, then found", {false, false, true}, 3, 0},
      {"failures are logged and retried", {fail("the update host answered 503 Service Unavailable"), true}, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    commands::testing::TestApp app;
    ManualClock clock(1'000'000);
    JumpingWaiter waiter(clock);
    const std::int64_t start = clock.steady_ms();
    std::vector<std::int64_t> at;
    std::deque<Result<bool>> answers(c.answers.begin(), c.answers.end());
    std::stop_source stop;
    zv::testing::LogCapture log;
    update_check_task(app, stop.get_token(),
                      CheckDeps{&clock, &waiter, [&](commands::AppHandle&) -> Result<bool> {
                                  at.push_back(clock.steady_ms() - start);
                                  if (answers.empty()) {
                                    // The task should have ended already: an extra check shows
                                    // in the count instead of running on forever.
                                    stop.request_stop();
                                    return false;
                                  }
                                  auto r = answers.front();
                                  answers.pop_front();
                                  return r;
                                }});
    ASSERT_EQ(static_cast<int>(at.size()), c.expected_checks);
    for (std::size_t i = 0; i < at.size(); ++i) EXPECT_EQ(at[i], kFirstCheckMs + static_cast<std::int64_t>(i) * kCheckEveryMs);
    EXPECT_EQ(log.count("updater: check failed - the update host answered 503"), c.failure_lines);
  }
}

// Quitting during the long wait ends it: the thread is joined without any check.
TEST(UpdateCheckTask, AQuitEndsTheWaitAtOnce) {
  commands::testing::TestApp app;
  int checks = 0;
  std::jthread task([&](std::stop_token stop) {
    update_check_task(app, stop, CheckDeps{.check = [&](commands::AppHandle&) -> Result<bool> {
                                    ++checks;
                                    return false;
                                  }});
  });
  task.request_stop();
  task.join();
  EXPECT_EQ(checks, 0);
}

}  // namespace
}  // namespace zv::updater
