// Killing the process at any moment loses at most the time since the last heartbeat and
// never damages the journal. A forked child records on a keyed journal, one heartbeat per
// loop with its clock moved 15 s a beat, and also closes, splits, stamps and recovers; it
// reports each committed heartbeat over a pipe. The parent kills it at seeded moments and
// checks the file after each kill.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/test_support.h"
#include "timetrack/journal.h"

namespace zv::timetrack {
namespace {

store::DbKey key() { return store::DbKey::from_hex(std::string(64, 'c')).value(); }

struct Report {
  char id[37];
  std::int64_t seconds;
};

[[noreturn]] void record_forever(const std::filesystem::path& path, int out) {
  ManualClock clock(1'709'546'400'000);
  const auto k = key();
  auto store = open_time_store(path, &k, clock);
  if (!store) ::_exit(3);
  (void)recover_open_segments(*store);
  for (int round = 0;; ++round) {
    auto seg = open_segment(*store, "W", "C", std::nullopt);
    if (!seg) ::_exit(4);
    for (int beat = 0; beat < 5; ++beat) {
      clock.advance_ms(15'000);
      auto out_beat = write_segment_heartbeat(*store, *seg);
      if (!out_beat || out_beat->kind != HeartbeatOutcome::written) ::_exit(5);
      Report r{};
      std::memcpy(r.id, seg->id.c_str(), 36);
      r.seconds = out_beat->seconds;
      if (::write(out, &r, sizeof r) != sizeof r) ::_exit(6);
    }
    clock.advance_ms(15'000);
    const auto id = seg->id;
    if (!close_segment(*store, std::move(*seg), CloseReason::user)) ::_exit(7);
    // Work that must be all or nothing, between entries.
    const auto row = read_segment(*store, id);
    if (!row || !*row) ::_exit(8);
    const std::int64_t start = (*row)->started_at_unix;
    (void)split_unattended_stretch(*store, id, start + 10, start + 20, std::string("C2"));
    (void)stamp_invoice_on_segments(*store, {"C", "C2"}, {"W"}, start, start + 90, "INV-" + std::to_string(round));
    (void)recover_open_segments(*store);
  }
}

TEST(JournalCrashTest, AKillLosesAtMostOneHeartbeatAndNeverDamagesTheJournal) {
  testing::TempDir dir("zv-journal-crash");
  const auto path = dir.path / kJournalFile;
  std::mt19937 seeded(20261218);
  // Each kill waits for a seeded number of committed heartbeats, then a seeded moment, so the
  // kills land all through the cycle (open, beats, close, split, stamp, recovery) however
  // slow the machine is.
  std::uniform_int_distribution<int> beats_first(0, 14);
  std::uniform_int_distribution<int> delay_us(0, 4'000);
  const auto k = key();
  for (int attempt = 0; attempt < 100; ++attempt) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      record_forever(path, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    Report last{}, r{};
    bool any = false;
    for (int n = beats_first(seeded); n > 0 && ::read(pipe_fds[0], &r, sizeof r) == sizeof r; --n) {
      last = r;
      any = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(seeded)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the recorder ended by itself with " << WEXITSTATUS(status);
    // The last committed heartbeat the child told of.
    while (::read(pipe_fds[0], &r, sizeof r) == sizeof r) {
      last = r;
      any = true;
    }
    ::close(pipe_fds[0]);

    auto store = open_time_store(path, &k);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(store->db.query_value<std::string>("PRAGMA integrity_check").value(), "ok");
    const auto recovered = recover_open_segments(*store);
    ASSERT_TRUE(recovered);
    for (const auto& s : *recovered) EXPECT_EQ(s.close_reason, "crash-recovered");
    if (any) {
      const std::string id(last.id, 36);
      const auto row = read_segment(*store, id).value();
      ASSERT_TRUE(row) << "attempt " << attempt;
      EXPECT_TRUE(row->closed);
      // Split or closed after the report: never shorter than the heartbeat said, unless a
      // split cut it at 10 s (the stretch and tail then hold the rest).
      if (row->close_reason == "crash-recovered") {
        EXPECT_GE(row->duration_seconds, last.seconds);
        EXPECT_LE(row->duration_seconds, last.seconds + 15);
      }
    }
    // Splits are all or nothing: every entry's pieces add up to whole heartbeats.
    const auto total = store->db.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM time_segments WHERE close_reason = 'unattended-kept' AND duration_seconds <> 10");
    EXPECT_EQ(total.value().value_or(0), 0);
  }
}

}  // namespace
}  // namespace zv::timetrack
