#include "timetrack/journal.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <tuple>

#include "core/test_support.h"
#include "core/uuid.h"

namespace zv::timetrack {
namespace {

using store::DbKey;

DbKey key(char fill = 'a') { return DbKey::from_hex(std::string(64, fill)).value(); }

// 2024-03-04 10:00:00 UTC.
constexpr std::int64_t k10h = 1'709'546'400;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.set_wall_ms(k10h * 1000);
    store = open_time_store(path(), &k, clock).value();
  }
  std::filesystem::path path() const { return dir.path / kJournalFile; }
  TimeSegment row(const std::string& id) { return read_segment(store, id).value().value(); }
  std::string closed_entry(std::int64_t start, std::int64_t duration, const char* ws = "W", const char* cat = "C") {
    return insert_manual_segment(store, ws, cat, start, duration, std::nullopt, std::nullopt, std::nullopt).value();
  }

  testing::TempDir dir{"zv-journal"};
  ManualClock clock;
  DbKey k = key();
  TimeStore store;
};

TEST_F(JournalTest, OpensKeyedPrivateAndMigratesOldJournals) {
  // A first start: every table, the three indexes, a device id that never changes.
  auto names = store.db.prepare("SELECT name FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE "
                                "'sqlite_%' ORDER BY name")
                   .value();
  std::vector<std::string> got;
  while (names.step().value()) got.push_back(names.text(0));
  EXPECT_EQ(got, (std::vector<std::string>{"deleted_segments", "idx_integrity_unsynced", "idx_segments_open",
                                           "idx_segments_unsynced", "idx_segments_ws_end", "idx_segments_ws_start", "integrity_events", "left_workspaces", "live_announced", "live_device_rounds", "live_devices", "live_inbox", "meta",
                                           "provisional_segments", "segment_base", "time_segments"}));
  const auto id = device_id(store).value();
  EXPECT_TRUE(is_uuid_v4(id));
  EXPECT_EQ(device_id(store).value(), id);
  EXPECT_EQ(store.db.query_value<std::string>("PRAGMA journal_mode").value(), "wal");
  EXPECT_EQ(store.db.query_value<std::int64_t>("PRAGMA synchronous").value(), 2);  // FULL
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same file again; without its key, or with another, it does not open.
  store = {};
  EXPECT_TRUE(open_time_store(path(), &k, clock));
  const DbKey other = key('b');
  for (const DbKey* wrong : {&other}) {
    auto r = open_time_store(path(), wrong, clock);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("not a database"), std::string::npos) << r.error().message;
  }
  EXPECT_FALSE(store::is_plain_sqlite_file(path()));

  // An old journal without the five later columns gains them in order.
  const auto old = dir.path / "old.db";
  {
    auto db = store::Db::open(old).value();
    ASSERT_TRUE(store::apply_key(db, k));
    ASSERT_TRUE(db.exec("CREATE TABLE time_segments (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, category_id TEXT "
                        "NOT NULL, started_at_unix INTEGER NOT NULL, duration_seconds INTEGER NOT NULL DEFAULT 0, "
                        "closed INTEGER NOT NULL DEFAULT 0, close_reason TEXT, synced INTEGER NOT NULL DEFAULT 0)"));
  }
  auto migrated = open_time_store(old, &k, clock).value();
  auto cols = migrated.db.prepare("SELECT name FROM pragma_table_info('time_segments') ORDER BY cid").value();
  std::vector<std::string> columns;
  while (cols.step().value()) columns.push_back(cols.text(0));
  EXPECT_EQ(columns.size(), 13u);
  EXPECT_EQ(std::vector<std::string>(columns.end() - 5, columns.end()),
            (std::vector<std::string>{"note", "account", "invoice_id", "project_id", "pulled"}));
}

TEST_F(JournalTest, AForeignFileFailsTheOpenAndIsLeftAsItWas) {
  const auto foreign = dir.path / "foreign.db";
  testing::write_file(foreign, std::string(4096, 'x'));
  auto r = open_time_store(foreign, &k, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(testing::read_file(foreign), std::string(4096, 'x'));
  EXPECT_FALSE(std::filesystem::exists(dir.path / "foreign.db-wal"));
}

TEST_F(JournalTest, WithoutAKeyNothingReachesTheDisk) {
  const auto p = dir.path / "nokey.db";
  auto s = open_time_store(p, nullptr, clock).value();
  EXPECT_TRUE(s.db.in_memory());
  EXPECT_TRUE(open_segment(s, "W", "C", std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(p));
}

TEST_F(JournalTest, TwoConnectionsRacingForTheDeviceIdAgree) {
  auto second = open_time_store(path(), &k, clock).value();
  const auto a = device_id(second).value();
  const auto b = device_id(store).value();
  EXPECT_EQ(a, b);
}

TEST_F(JournalTest, HeartbeatsCountBootTimeAndCloseOnGaps) {
  struct Case {
    const char* name;
    std::int64_t then_ms;  // after a first 15 s heartbeat
    bool asleep;
    HeartbeatOutcome::Kind kind;
    std::int64_t seconds;
    const char* reason;  // nullptr: still open
  } cases[] = {
      {"another beat", 15'000, false, HeartbeatOutcome::written, 30, nullptr},
      {"exactly the limit", 90'000, false, HeartbeatOutcome::written, 105, nullptr},
      {"past the limit", 91'000, false, HeartbeatOutcome::gap_closed, 15, "system-gap"},
      {"suspended 80 s", 80'000, true, HeartbeatOutcome::written, 95, nullptr},
      {"suspended 91 s", 91'000, true, HeartbeatOutcome::gap_closed, 15, "system-gap"},
      {"suspended 20 min", 1'200'000, true, HeartbeatOutcome::gap_closed, 15, "system-gap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto seg = open_segment(store, "W", "C", std::nullopt).value();
    clock.advance_ms(15'000);
    ASSERT_EQ(write_segment_heartbeat(store, seg).value().kind, HeartbeatOutcome::written);
    if (c.asleep) clock.suspend_ms(c.then_ms);
    else clock.advance_ms(c.then_ms);
    const auto out = write_segment_heartbeat(store, seg).value();
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.seconds, c.seconds);
    const auto r = row(seg.id);
    EXPECT_EQ(r.duration_seconds, c.seconds);
    EXPECT_EQ(r.closed, c.reason != nullptr);
    EXPECT_EQ(r.close_reason, c.reason ? std::optional<std::string>(c.reason) : std::nullopt);
    EXPECT_FALSE(r.synced);
    if (c.reason) {
      EXPECT_EQ(write_segment_heartbeat(store, seg).value().kind, HeartbeatOutcome::not_open);
    } else {
      (void)close_segment(store, std::move(seg), CloseReason::user);
    }
  }
}

TEST_F(JournalTest, WallClockJumpsNeitherAddNorRemoveTime) {
  auto seg = open_segment(store, "W", "C", std::nullopt).value();
  const auto start = row(seg.id).started_at_unix;
  clock.advance_ms(10'000);
  clock.jump_wall_ms(-3'600'000);
  clock.advance_ms(5'000);
  clock.jump_wall_ms(+7'200'000);
  EXPECT_EQ(write_segment_heartbeat(store, seg).value().seconds, 15);
  EXPECT_EQ(close_segment(store, std::move(seg), CloseReason::user).value(), 15);
  EXPECT_EQ(row(row(latest_segment_for_workspace(store, "W", std::nullopt).value().value()).id).started_at_unix, start);

  // Set back an hour: the next entry never starts before the end of the one just closed.
  const std::int64_t closed_end = start + 15;
  clock.set_wall_ms((closed_end - 3600) * 1000);
  auto next = open_segment(store, "W", "C", std::nullopt, std::nullopt, closed_end).value();
  EXPECT_EQ(row(next.id).started_at_unix, closed_end);
}

TEST_F(JournalTest, ClosingAndVanishing) {
  // After a 100 s gap a user close still writes "system-gap" with the time before it.
  auto seg = open_segment(store, "W", "C", std::nullopt).value();
  clock.advance_ms(30'000);
  ASSERT_TRUE(write_segment_heartbeat(store, seg));
  clock.advance_ms(100'000);
  EXPECT_EQ(running_seconds(store, seg), 30);
  EXPECT_TRUE(live_clock_past_limit(store, seg));
  const auto id = seg.id;
  EXPECT_EQ(close_segment(store, std::move(seg), CloseReason::user).value(), 30);
  EXPECT_EQ(row(id).close_reason, "system-gap");

  // A row deleted under the running clock: vanished, and the clock stops.
  auto gone = open_segment(store, "W", "C", std::nullopt).value();
  ASSERT_TRUE(delete_segment(store, {gone.id}));
  clock.advance_ms(15'000);
  const auto out = write_segment_heartbeat(store, gone).value();
  EXPECT_EQ(out.kind, HeartbeatOutcome::vanished);
  EXPECT_EQ(out.seconds, 15);
  EXPECT_TRUE(gone.stopped);
  EXPECT_EQ(close_segment(store, std::move(gone), CloseReason::user).value(), 15);

  // An edit of the running entry restarts its clock from the edited length.
  auto edited = open_segment(store, "W", "C", std::nullopt, std::string("acc")).value();
  clock.advance_ms(20'000);
  restart_live_clock(store, edited, 600);
  clock.advance_ms(5'000);
  EXPECT_EQ(running_seconds(store, edited), 605);
  EXPECT_EQ(row(edited.id).account, "acc");
  EXPECT_EQ(close_segment(store, std::move(edited), CloseReason::unattended).value(), 605);
}

TEST_F(JournalTest, RecoveryClosesEveryOpenRowInOneGo) {
  EXPECT_TRUE(recover_open_segments(store).value().empty());
  auto a = open_segment(store, "W", "C", std::nullopt).value();
  auto b = open_segment(store, "W2", "C", std::nullopt).value();
  clock.advance_ms(15'000);
  ASSERT_TRUE(write_segment_heartbeat(store, a));
  ASSERT_TRUE(write_segment_heartbeat(store, b));
  // Opened and never written to: no time, so no entry.
  auto empty = open_segment(store, "W3", "C", std::nullopt).value();
  // Given a note before its first heartbeat: the note is kept, as an entry of no time.
  auto noted = open_segment(store, "W4", "C", std::nullopt).value();
  ASSERT_TRUE(append_segment_note(store, noted.id, "Called Bo about the plan"));
  const auto closed = closed_entry(k10h, 60);
  const auto back = recover_open_segments(store).value();
  ASSERT_EQ(back.size(), 3u);
  for (const auto& s : back) {
    EXPECT_TRUE(s.closed);
    EXPECT_EQ(s.close_reason, "crash-recovered");
    EXPECT_FALSE(s.synced);
  }
  EXPECT_EQ(row(a.id).duration_seconds, 15);
  EXPECT_EQ(row(b.id).duration_seconds, 15);
  EXPECT_FALSE(read_segment(store, empty.id).value());
  EXPECT_EQ(row(noted.id).note, "Called Bo about the plan");
  EXPECT_EQ(row(noted.id).duration_seconds, 0);
  EXPECT_TRUE(row(noted.id).closed);
  EXPECT_EQ(row(closed).close_reason, "manual");

  // A failure part-way leaves every row open for the next start, the empty one too.
  auto c = open_segment(store, "W", "C", std::nullopt).value();
  auto d = open_segment(store, "W", "C", std::nullopt).value();
  auto e = open_segment(store, "W", "C", std::nullopt).value();
  clock.advance_ms(5'000);
  ASSERT_TRUE(write_segment_heartbeat(store, c));
  ASSERT_TRUE(write_segment_heartbeat(store, d));
  ASSERT_TRUE(store.db.exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF closed ON time_segments WHEN NEW.id = '" +
                            d.id + "' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  EXPECT_FALSE(recover_open_segments(store));
  EXPECT_FALSE(row(c.id).closed);
  EXPECT_FALSE(row(d.id).closed);
  EXPECT_FALSE(row(e.id).closed);
}

TEST_F(JournalTest, AnEntryClosedWithinItsFirstSecondLeavesNothing) {
  // Closed by a move, a focus or a quit the moment it opened: the row goes.
  auto seg = open_segment(store, "W", "C", std::nullopt).value();
  const auto id = seg.id;
  clock.advance_ms(999);
  EXPECT_EQ(close_segment(store, std::move(seg), CloseReason::user).value(), 0);
  EXPECT_FALSE(read_segment(store, id).value());
  EXPECT_TRUE(list_unsynced_segments(store).value().empty());

  // A second is time, and stays.
  auto kept = open_segment(store, "W", "C", std::nullopt).value();
  const auto kept_id = kept.id;
  clock.advance_ms(1'000);
  EXPECT_EQ(close_segment(store, std::move(kept), CloseReason::user).value(), 1);
  EXPECT_EQ(row(kept_id).duration_seconds, 1);
  EXPECT_TRUE(row(kept_id).closed);
}

TEST_F(JournalTest, EditsNotesTrimsAndSplits) {
  const auto id = closed_entry(k10h, 3600);
  ASSERT_TRUE(store.db.exec("UPDATE time_segments SET synced = 1"));
  ASSERT_TRUE(append_segment_note(store, id, "a"));
  EXPECT_EQ(row(id).note, "a");
  EXPECT_FALSE(row(id).synced);
  ASSERT_TRUE(append_segment_note(store, id, "b"));
  EXPECT_EQ(row(id).note, "a\nb");
  ASSERT_TRUE(append_segment_note(store, "missing", "x"));

  // 10:00-11:00 with 10:20-10:40 unattended and retasked.
  const auto split = split_unattended_stretch(store, id, k10h + 1200, k10h + 2400, std::string("C2")).value();
  ASSERT_TRUE(split);
  EXPECT_EQ(*split, (SplitOutcome{1200, 1200, 1200}));
  auto all = list_segments_in_range(store, "W", k10h, k10h + 3600).value();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].duration_seconds, 1200);
  EXPECT_EQ(all[1].started_at_unix, k10h + 1200);
  EXPECT_EQ(all[1].category_id, "C2");
  EXPECT_EQ(all[1].close_reason, "unattended-kept");
  EXPECT_EQ(all[2].started_at_unix, k10h + 2400);
  EXPECT_EQ(all[2].category_id, "C");
  EXPECT_EQ(all[2].close_reason, "manual");

  // Outside the entry, or under a second: nothing changes.
  const auto other = closed_entry(k10h + 7200, 600);
  EXPECT_FALSE(split_unattended_stretch(store, other, k10h + 9000, k10h + 9100, std::nullopt).value());
  EXPECT_FALSE(split_unattended_stretch(store, other, k10h + 7300, k10h + 7300, std::nullopt).value());
  EXPECT_EQ(row(other).duration_seconds, 600);

  // A failing insert undoes the shortening too.
  ASSERT_TRUE(store.db.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON time_segments "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  EXPECT_FALSE(split_unattended_stretch(store, other, k10h + 7300, k10h + 7400, std::string("C2")));
  EXPECT_EQ(row(other).duration_seconds, 600);
  ASSERT_TRUE(store.db.exec("DROP TRIGGER temp.refuse"));

  // Trims: before the start takes everything; an invoiced entry keeps its time.
  EXPECT_EQ(mark_segment_unattended(store, other, k10h).value(), 600);
  EXPECT_EQ(row(other).duration_seconds, 0);
  EXPECT_EQ(row(other).close_reason, "unattended");
  const auto billed = closed_entry(k10h + 9000, 600);
  ASSERT_TRUE(stamp_invoice_on_segments(store, {"C"}, {"W"}, k10h + 9000, k10h + 9001, "INV"));
  EXPECT_EQ(mark_segment_unattended(store, billed, k10h + 9100).value(), 0);
  EXPECT_FALSE(split_unattended_stretch(store, billed, k10h + 9100, k10h + 9200, std::nullopt).value());

  // Deleting twice keeps one tombstone; a pulled deletion leaves none.
  ASSERT_TRUE(delete_segment_with_tombstone(store, {id, id, "missing"}));
  EXPECT_EQ(list_tombstones(store).value(), (std::vector<std::pair<std::string, std::string>>{{id, "W"}}));
  ASSERT_TRUE(delete_segment(store, {billed}));
  EXPECT_EQ(list_tombstones(store).value().size(), 1u);
  ASSERT_TRUE(forget_tombstone(store, {id}));
  EXPECT_TRUE(list_tombstones(store).value().empty());
}

TEST_F(JournalTest, WindowsTotalsAndStamps) {
  // 09:50-10:10, ending at 10:00, 10:50-11:30, for the window 10:00-11:00.
  closed_entry(k10h - 600, 1200);
  closed_entry(k10h - 600, 600);
  const auto late = closed_entry(k10h + 3000, 2400);
  ASSERT_TRUE(store.db.execute("UPDATE time_segments SET account = 'A' WHERE id = ?1", late));
  EXPECT_EQ(seconds_recorded_between(store, k10h, k10h + 3600, std::nullopt).value(), 600);
  EXPECT_EQ(seconds_recorded_between(store, k10h, k10h + 3600, std::string("A")).value(), 1200);
  EXPECT_EQ(seconds_recorded_between(store, k10h, k10h + 3600, std::string("B")).value(), 600);

  // Since midnight: 23:30-00:30 counts its half hour; one wholly after (00:30-00:40) counts whole.
  const std::int64_t midnight = k10h - 10 * 3600;
  closed_entry(midnight - 1800, 3600, "M");
  closed_entry(midnight + 1800, 600, "M");
  EXPECT_EQ(seconds_since_for_workspace(store, "M", midnight, std::nullopt).value(), 2400);
  EXPECT_EQ(seconds_since_for_workspace(store, "none", midnight, std::nullopt).value(), 0);
  EXPECT_EQ(last_category_for_workspace(store, "M", std::nullopt).value()->second, midnight + 2400);
  EXPECT_FALSE(last_project_for_workspace(store, "none", std::nullopt).value());

  // In a shared workspace a teammate's later entry is theirs: it adds nothing to the user's
  // day, and its task and project are not the user's last.
  const auto mine = closed_entry(midnight + 3600, 900, "M", "mine");
  const auto theirs = closed_entry(midnight + 7200, 5400, "M", "theirs");
  ASSERT_TRUE(store.db.execute("UPDATE time_segments SET account = 'A' WHERE id = ?1", mine));
  ASSERT_TRUE(store.db.execute("UPDATE time_segments SET account = 'T', project_id = 'P' WHERE id = ?1", theirs));
  const std::optional<std::string> a{"A"}, t{"T"};
  EXPECT_EQ(seconds_since_for_workspace(store, "M", midnight, a).value(), 2400 + 900);
  EXPECT_EQ(seconds_since_for_workspace(store, "M", midnight, t).value(), 2400 + 5400);
  EXPECT_EQ(last_category_for_workspace(store, "M", a).value()->first, "mine");
  EXPECT_EQ(last_category_for_workspace(store, "M", t).value()->first, "theirs");
  EXPECT_EQ(last_project_for_workspace(store, "M", a).value()->first, std::nullopt);
  EXPECT_EQ(last_project_for_workspace(store, "M", t).value()->first, std::optional<std::string>("P"));

  // One person's 10:38-10:44 and 10:40-10:45 (say, from two computers) are 7 minutes of the
  // day, not 11, whether the entries carry the account or were made while nobody was signed
  // in; a teammate's entry over the same minutes adds nothing to them.
  closed_entry(k10h + 38 * 60, 360, "O");
  const auto other = closed_entry(k10h + 40 * 60, 300, "O");
  const auto mate = closed_entry(k10h + 39 * 60, 600, "O");
  ASSERT_TRUE(store.db.execute("UPDATE time_segments SET account = 'A' WHERE id = ?1", other));
  ASSERT_TRUE(store.db.execute("UPDATE time_segments SET account = 'T' WHERE id = ?1", mate));
  // Recorded by the timers, not typed in.
  ASSERT_TRUE(store.db.execute("UPDATE time_segments SET close_reason = 'user' WHERE workspace_id = 'O'"));
  EXPECT_EQ(seconds_since_for_workspace(store, "O", midnight, a).value(), 7 * 60);
  EXPECT_EQ(seconds_since_for_workspace(store, "O", midnight, t).value(), 11 * 60);
  EXPECT_EQ(seconds_since_for_workspace(store, "O", k10h + 41 * 60, a).value(), 4 * 60);
  // Time typed in by hand over those minutes is what the person said: it counts whole.
  closed_entry(k10h + 40 * 60, 120, "O");
  EXPECT_EQ(seconds_since_for_workspace(store, "O", midnight, a).value(), 7 * 60 + 120);

  // Stamps: empty lists stamp nothing; the window's start is in, its end out; a stamp stays.
  const auto at_start = closed_entry(k10h + 36000, 60, "S");
  const auto at_end = closed_entry(k10h + 39600, 60, "S");
  const auto taken = closed_entry(k10h + 37000, 60, "S");
  ASSERT_TRUE(store.db.execute("UPDATE time_segments SET invoice_id = 'OLD' WHERE id = ?1", taken));
  EXPECT_EQ(stamp_invoice_on_segments(store, {}, {"S"}, k10h + 36000, k10h + 39600, "INV").value(), 0);
  EXPECT_EQ(stamp_invoice_on_segments(store, {"C"}, {}, k10h + 36000, k10h + 39600, "INV").value(), 0);
  EXPECT_EQ(stamp_invoice_on_segments(store, {"C"}, {"S"}, k10h + 36000, k10h + 39600, "INV").value(), 1);
  EXPECT_EQ(row(at_start).invoice_id, "INV");
  EXPECT_EQ(row(at_end).invoice_id, std::nullopt);
  EXPECT_EQ(row(taken).invoice_id, "OLD");
  EXPECT_EQ(clear_foreign_invoice_stamps(store, "INV", {}).value(), 0);
  EXPECT_EQ(clear_foreign_invoice_stamps(store, "INV", {"S"}).value(), 0);
  EXPECT_EQ(clear_foreign_invoice_stamps(store, "INV", {"X", "Y"}).value(), 1);
  EXPECT_EQ(row(at_start).invoice_id, std::nullopt);
  EXPECT_EQ(clear_invoice_stamp(store, "OLD").value(), 1);
}

TEST_F(JournalTest, UploadsPullsAndLiveRebuilds) {
  auto open = open_segment(store, "W", "C", std::nullopt).value();
  const auto done = closed_entry(k10h, 60);
  const auto unsynced = list_unsynced_segments(store).value();
  ASSERT_EQ(unsynced.size(), 1u);
  EXPECT_EQ(unsynced[0].id, done);

  // A pulled copy never overwrites an open row or one with unsent changes.
  TimeSegment pulled = row(done);
  pulled.duration_seconds = 999;
  pulled.closed = true;
  ASSERT_TRUE(insert_pulled_segment(store, pulled));
  EXPECT_EQ(row(done).duration_seconds, 60);
  pulled.id = open.id;
  ASSERT_TRUE(insert_pulled_segment(store, pulled));
  EXPECT_FALSE(row(open.id).closed);

  // Over a synced row it wins, keeping a local stamp it lacks; a pulled stamp replaces it.
  ASSERT_TRUE(mark_segment_synced(store, {done}));
  ASSERT_TRUE(store.db.execute("UPDATE time_segments SET invoice_id = 'LOCAL' WHERE id = ?1", done));
  pulled.id = done;
  pulled.invoice_id.reset();
  ASSERT_TRUE(insert_pulled_segment(store, pulled));
  EXPECT_EQ(row(done).duration_seconds, 999);
  EXPECT_EQ(row(done).invoice_id, "LOCAL");
  EXPECT_TRUE(row(done).synced);
  pulled.invoice_id = "REMOTE";
  ASSERT_TRUE(insert_pulled_segment(store, pulled));
  EXPECT_EQ(row(done).invoice_id, "REMOTE");
  pulled.id = "new-from-server";
  ASSERT_TRUE(insert_pulled_segment(store, pulled));
  EXPECT_TRUE(row("new-from-server").synced);
  EXPECT_TRUE(list_unsynced_segments(store).value().empty());

  // Rebuilding from another install's live record: once, with its old stamp until uploaded.
  LiveRecord live{std::string("live-1"), "W", "C", std::nullopt, k10h, 300, k10h + 310};
  EXPECT_TRUE(insert_live_recovered_segment(store, live).value());
  EXPECT_FALSE(insert_live_recovered_segment(store, live).value());
  EXPECT_FALSE(insert_live_recovered_segment(store, LiveRecord{}).value());
  EXPECT_EQ(list_provisional_stamps(store).value(), (std::map<std::string, std::int64_t>{{"live-1", (k10h + 310) * 1000}}));
  EXPECT_EQ(row("live-1").close_reason, "recovered-live");
  ASSERT_TRUE(mark_segment_synced(store, {"live-1"}));
  EXPECT_TRUE(list_provisional_stamps(store).value().empty());

  ASSERT_TRUE(upsert_live_inbox(store, "dev-2", "{\"a\":1}"));
  ASSERT_TRUE(upsert_live_inbox(store, "dev-2", "{\"a\":2}"));
  EXPECT_EQ(list_live_inbox(store).value(), (std::vector<std::pair<std::string, std::string>>{{"dev-2", "{\"a\":2}"}}));
  ASSERT_TRUE(delete_live_inbox(store, "dev-2"));
  EXPECT_TRUE(list_live_inbox(store).value().empty());
}

// An install is one of the account's computers only once an entry it announced live, before
// this journal held it, came in as the account's entry.
TEST_F(JournalTest, AnInstallIsKnownByAnEntryItAnnouncedArriving) {
  struct Announced {
    const char* device;
    const char* account;
  };
  struct Case {
    const char* what;
    std::vector<Announced> announced;
    bool held_before;         // the journal had the entry when it was announced
    const char* arrives_as;   // the pulled entry's account
    std::vector<const char*> known;
    const char* arrives_in = "r2";  // the round it arrives in; announced in "r1"
    // Another entry of the same install announced in "r3" and arriving in "r4" before it.
    bool earlier_entry = true;
  } cases[] = {
      {"announced, then arrives as the account's, a second time", {{"laptop", "acct"}}, false, "acct", {"laptop"}},
      // One entry is one record: a server could have made it up.
      {"announced, then arrives as the account's, once", {{"laptop", "acct"}}, false, "acct", {}, "r2", false},
      {"announced while already held here", {{"laptop", "acct"}}, true, "acct", {}},
      {"claimed by two installs", {{"laptop", "acct"}, {"forger", "acct"}}, false, "acct", {}},
      {"arrives as another account's", {{"laptop", "acct"}}, false, "teammate", {}},
      {"announced for another account", {{"laptop", "teammate"}}, false, "acct", {}},
      // One reply can say both: only rounds apart do they show an install that records.
      {"announced and arrives in one round", {{"laptop", "acct"}}, false, "acct", {}, "r1"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(store.db.exec("DELETE FROM live_devices; DELETE FROM live_announced; DELETE FROM live_device_rounds"));
    if (c.earlier_entry) {
      const std::string earlier = "earlier-" + std::to_string(n);
      TimeSegment e;
      e.id = earlier;
      e.workspace_id = "W";
      e.category_id = "C";
      e.started_at_unix = k10h - 600;
      e.duration_seconds = 60;
      e.closed = true;
      e.account = "acct";
      ASSERT_TRUE(note_live_announced(store, earlier, "laptop", "acct", "r3"));
      ASSERT_TRUE(insert_pulled_segment(store, e));
      EXPECT_FALSE(learn_live_device(store, earlier, "acct", "r4").value());
      EXPECT_FALSE(live_device_known(store, "laptop", "acct").value());
    }
    const std::string id = "entry-" + std::to_string(n++);
    TimeSegment pulled;
    pulled.id = id;
    pulled.workspace_id = "W";
    pulled.category_id = "C";
    pulled.started_at_unix = k10h;
    pulled.duration_seconds = 60;
    pulled.closed = true;
    pulled.account = c.arrives_as;
    if (c.held_before) {
      ASSERT_TRUE(insert_pulled_segment(store, pulled));
    }
    for (const auto& a : c.announced) ASSERT_TRUE(note_live_announced(store, id, a.device, a.account, "r1"));
    if (!c.held_before) {
      ASSERT_TRUE(insert_pulled_segment(store, pulled));
    }
    EXPECT_EQ(learn_live_device(store, id, c.arrives_as, c.arrives_in).value(), !c.known.empty());
    for (const char* device : {"laptop", "forger"}) {
      const bool want = std::find(c.known.begin(), c.known.end(), std::string_view(device)) != c.known.end();
      EXPECT_EQ(live_device_known(store, device, "acct").value(), want) << device;
      EXPECT_FALSE(live_device_known(store, device, "teammate").value()) << device;
    }
    // Its announcements are spent: the entry coming in again proves nothing more.
    EXPECT_FALSE(learn_live_device(store, id, c.arrives_as, "r3").value());
  }
}

TEST(SecsToMs, SaturatesAndHonoursTheFloor) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t seconds, floor, want;
  } cases[] = {{5, 0, 5000}, {5, 9000, 9000}, {max / 10, 0, max}, {min / 10, min, min}, {-5, min, -5000}};
  for (const auto& c : cases) EXPECT_EQ(secs_to_ms_at_least(c.seconds, c.floor), c.want) << c.seconds;
}

TEST_F(JournalTest, IntegrityFindingsAreAskedOnceAndUploadedPerAccount) {
  auto finding = [](std::string id, std::int64_t at, std::optional<std::string> account,
                    std::optional<std::string> prompt = std::nullopt) {
    IntegrityEvent e;
    e.id = std::move(id);
    e.at_unix = at;
    e.kind = "unrecorded";
    e.workspace_id = "W";
    e.account = std::move(account);
    e.prompt = std::move(prompt);
    return e;
  };
  ASSERT_TRUE(record_integrity_event(store, finding("p1", 100, "A", "pending")));
  ASSERT_TRUE(record_integrity_event(store, finding("p2", 200, "A", "pending")));
  EXPECT_EQ(list_pending_integrity_prompts(store, std::nullopt, 0).value().front().id, "p2");
  EXPECT_TRUE(list_pending_integrity_prompts(store, std::string("other"), 0).value().empty());
  EXPECT_TRUE(answer_integrity_prompt(store, "p1", "accepted").value());
  EXPECT_FALSE(answer_integrity_prompt(store, "p1", "declined").value());
  EXPECT_EQ(read_integrity_event(store, "p1").value()->prompt, "accepted");
  EXPECT_EQ(expire_integrity_prompts(store, 300).value(), 1);
  EXPECT_FALSE(answer_integrity_prompt(store, "p2", "accepted").value());
  EXPECT_EQ(count_integrity_events_since(store, 150).value(), 1);

  // 250 of another account's first: this account's findings still make the first upload.
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(record_integrity_event(store, finding("b" + std::to_string(i), 1 + i, "B")));
  // One made while nobody was signed in goes up with whoever signs in; signed out, only it.
  ASSERT_TRUE(record_integrity_event(store, finding("n1", 5000, std::nullopt)));
  const auto nobodys = list_unsynced_integrity_events(store, std::nullopt).value();
  ASSERT_EQ(nobodys.size(), 1u);
  EXPECT_EQ(nobodys[0].id, "n1");
  EXPECT_EQ(list_unsynced_integrity_events(store, std::string("B")).value().size(), 200u);
  const auto mine = list_unsynced_integrity_events(store, std::string("A")).value();
  ASSERT_EQ(mine.size(), 3u);
  ASSERT_TRUE(mark_integrity_event_synced(store, {mine[0].id, mine[1].id, mine[2].id}));
  EXPECT_TRUE(list_unsynced_integrity_events(store, std::string("A")).value().empty());
}

// A lost workspace is remembered only where the account had time of its own there, with
// that time's seconds; another account's entries on this computer are not theirs.
TEST_F(JournalTest, ALeftWorkspaceKeepsOnlyTheAccountsOwnTime) {
  for (const auto& [ws, account, seconds] : std::vector<std::tuple<const char*, std::optional<std::string>, int>>{
           {"W", "me", 600}, {"W", "other", 7200}, {"W", std::nullopt, 60}, {"X", "other", 300}})
    ASSERT_TRUE(insert_manual_segment(store, ws, "C", k10h - 10'000, seconds, std::nullopt, account, std::nullopt));
  struct Case {
    const char* ws;
    std::optional<std::string> account;
    std::int64_t kept;
  };
  for (const auto& c : std::vector<Case>{{"W", "me", 660}, {"X", "me", 0}, {"none", "me", 0}}) {
    SCOPED_TRACE(c.ws);
    EXPECT_EQ(keep_left_workspace(store, c.ws, std::string("Name ") + c.ws, c.account, k10h).value(), c.kept);
  }
  const auto left = list_left_workspaces(store, std::string("me")).value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].workspace_id, "W");
  EXPECT_EQ(left[0].name, "Name W");
  EXPECT_EQ(left[0].seconds, 660);
  EXPECT_EQ(left[0].left_at_unix, k10h);
  // Another account signed in here does not see it as one it left.
  EXPECT_TRUE(list_left_workspaces(store, std::string("other")).value().empty());
  ASSERT_TRUE(forget_left_workspace(store, "W", std::string("me")));
  EXPECT_TRUE(list_left_workspaces(store, std::string("me")).value().empty());
}

}  // namespace
}  // namespace zv::timetrack
