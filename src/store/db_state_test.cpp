/*
 * Exercises the lock around a database connection: taking it under a task name, reading the
 * holder's record from other threads, swapping the connection, and the refusal that follows a
 * failed holder. Each test builds its own DbState over an in-memory database, so no rows or
 * poisoning pass between tests. Threads meet through latches, an atomic flag and joins instead of
 * sleeps, which keeps the outcomes independent of scheduling.
 */
#include "store/db_state.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/clock.h"

namespace zv::store {
namespace {

Db memory_db_with(const char* sql) {
  auto db = Db::open_memory();
  EXPECT_TRUE(db);
  EXPECT_TRUE(db->exec(sql));
  return std::move(*db);
}

TEST(DbStateTest, HolderIsRecordedWhileHeldAndClearedOnRelease) {
  DbState state(memory_db_with("CREATE TABLE t (n);"));
  EXPECT_FALSE(state.holder());

  const std::int64_t before = RealClock::instance().now_ms();
  std::jthread worker([&] {
    pthread_setname_np(pthread_self(), "zv-db-worker");
    // The __LINE__ - 2 below has to give the line of this call, so nothing may be inserted between
    // the two.
    auto l = state.lock("workspace list");
    ASSERT_TRUE(l);
    const int line = __LINE__ - 2;
    auto h = state.holder();
    ASSERT_TRUE(h);
    EXPECT_STREQ(h->name, "workspace list");
    EXPECT_NE(std::string(h->file).find("db_state_test.cpp"), std::string::npos);
    EXPECT_EQ(h->line, static_cast<std::uint32_t>(line));
    EXPECT_EQ(h->thread, "zv-db-worker");
    EXPECT_GE(h->since_ms, before);
    EXPECT_LE(h->since_ms, RealClock::instance().now_ms());
  });
  // The lock is released when the worker's lambda ends; joining first guarantees that has happened
  // before the record is read.
  worker.join();
  EXPECT_FALSE(state.holder());
}

TEST(DbStateTest, HolderIsReadableWhileAnotherThreadIsStuckHoldingTheLock) {
  DbState state(memory_db_with("CREATE TABLE t (n);"));
  std::latch held(1);
  std::latch done_reading(1);
  std::jthread stuck([&] {
    auto l = state.lock("stuck task");
    held.count_down();
    done_reading.wait();
  });
  held.wait();
  auto h = state.holder();
  // Released before the assertion: a failing ASSERT returns at once, and the jthread destructor
  // would then join a thread still waiting on this latch.
  done_reading.count_down();
  ASSERT_TRUE(h);
  EXPECT_STREQ(h->name, "stuck task");
}

// Many writers on the one unmutexed connection, and a reader of the holder record: every
// increment must land, and every record read must be one whole write (name and thread
// name from the same taker), never a mix.
TEST(DbStateTest, SerialisesWritersAndHolderReadsAreNeverTorn) {
  DbState state(memory_db_with("CREATE TABLE c (n INTEGER); INSERT INTO c VALUES (0);"));
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  static const char* const kNames[kThreads] = {"taker 0", "taker 1", "taker 2", "taker 3", "taker 4", "taker 5"};

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> seen{0};
  std::jthread reader([&] {
    while (!stop.load()) {
      if (auto h = state.holder()) {
        ++seen;
        const std::string name = h->name;
        // "taker 3" is 7 characters and substr(6) is "3", so its record must carry thread
        // "zv-taker-3"; any other pairing mixes two writes.
        if (name.size() != 7 || h->thread != "zv-taker-" + name.substr(6)) ++torn;
      }
    }
  });
  {
    // The enclosing block ends by joining the writers, so the reader keeps polling until the last
    // increment is done.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        const std::string thread_name = "zv-taker-" + std::to_string(t);
        pthread_setname_np(pthread_self(), thread_name.c_str());
        for (int i = 0; i < kRounds; ++i) {
          auto l = state.lock(kNames[t]);
          ASSERT_TRUE(l);
          ASSERT_TRUE((*l)->exec("UPDATE c SET n = n + 1;"));
        }
      });
    }
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "of " << seen.load() << " records read";
  auto l = state.lock("check");
  EXPECT_EQ((*l)->query_value<std::int64_t>("SELECT n FROM c").value(), kThreads * kRounds);
}

TEST(DbStateTest, ReplaceSwapsTheConnection) {
  DbState state(memory_db_with("CREATE TABLE old_one (n);"));
  ASSERT_TRUE(state.replace(memory_db_with("CREATE TABLE new_one (n);")));
  EXPECT_FALSE(state.holder());
  auto l = state.lock("check");
  ASSERT_TRUE(l);
  EXPECT_EQ((*l)->query_value<std::string>("SELECT name FROM sqlite_master").value(), "new_one");
}

TEST(DbStateTest, PoisonedLockRefusesEveryTakerAndTheReplacement) {
  DbState state(memory_db_with("CREATE TABLE t (n);"));
  try {
    // The guard is destroyed while the exception unwinds the stack, and that is what poisons the
    // state.
    auto l = state.lock("failing task");
    throw std::runtime_error("half-way");
  } catch (const std::runtime_error&) {
  }
  // Poisoning still clears the holder record: the lock is refused, not held.
  EXPECT_FALSE(state.holder());
  EXPECT_EQ(state.lock("next").error().message, kPoisonedText);
  EXPECT_EQ(state.replace(memory_db_with("CREATE TABLE u (n);")).error().message, kPoisonedText);

  DbState marked(memory_db_with("CREATE TABLE t (n);"));
  {
    auto l = marked.lock("failing without exception");
    l->poison();
  }
  EXPECT_EQ(marked.lock("next").error().message, kPoisonedText);
}

}  // namespace
}  // namespace zv::store
