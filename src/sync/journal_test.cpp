// The change journal on a real encrypted account database: what each write leaves in the
// outbox, the applying flag and its guard, and what reopening finds and repairs.
#include "sync/journal.h"

#include <gtest/gtest.h>

#include <set>

#include "core/test_support.h"
#include "store/account_db.h"
#include "store/db_key.h"
#include "store/workspaces.h"
#include "sync/push.h"
#include "sync/session.h"
#include "tabs/rows.h"

namespace zv::sync {
namespace {

using ::zv::testing::LogCapture;
using ::zv::testing::TempDir;

// The part of an outbox row the tests compare as a whole. Change numbers and stamps are left out
// because they vary between runs or have checks of their own; the order of the entries still
// reflects the change numbers, see outbox().
struct OutboxEntry {
  std::string collection, id;
  bool deleted = false;
  std::optional<std::string> workspace_id;
  bool operator==(const OutboxEntry&) const = default;
};
// Lets a failed comparison print readable rows; a missing workspace shows as NULL, so it can't be
// mistaken for a name.
std::ostream& operator<<(std::ostream& os, const OutboxEntry& e) {
  return os << e.collection << ":" << e.id << (e.deleted ? " deleted" : "") << " ws=" << e.workspace_id.value_or("NULL");
}

class JournalTest : public ::testing::Test {
 protected:
  // The schema steps are registered before the first opening, since opening the database is what
  // runs them. Every test therefore starts with the triggers in place.
  void SetUp() override {
    store::register_workspace_schema_steps();
    tabs::register_tabs_schema_step();
    register_sync_schema_steps();
    open();
  }
  // Also serves as "the program was restarted": the old connection is closed first, then the same
  // file is opened with the same key and the schema steps run again. A failed assertion here
  // leaves only this function, not the calling test.
  void open() {
    db.reset();
    auto r = store::open_account_db(dir.path, "acc", store::DbKey::from_hex(std::string(64, 'c')).value());
    ASSERT_TRUE(r) << r.error().message;
    db.emplace(std::move(*r));
  }
  // Takes several statements separated by semicolons. The assertion ends this helper alone, so a
  // test goes on after a failed statement, with the failure recorded.
  void run(const std::string& sql) { ASSERT_TRUE(db->exec(sql)) << sql << ": " << db->error_text(); }
  // Gives -1 when the query finds no row, a value that no count, flag or change number in these
  // tests takes. A statement that fails throws from value() instead.
  std::int64_t number(const std::string& sql) { return db->query_value<std::int64_t>(sql).value().value_or(-1); }
  // Change numbers count per record, so two records changed once each both hold 1 and rowid
  // settles their order. SQLite sorts NULL first, which puts rows without a change number at the
  // front.
  std::vector<OutboxEntry> outbox() {
    std::vector<OutboxEntry> out;
    auto st = db->prepare("SELECT collection, id, deleted, workspace_id FROM sync_outbox ORDER BY change_seq, rowid").value();
    while (st.step().value()) out.push_back({st.text(0), st.text(1), st.int64(2) != 0, st.opt_text(3)});
    return out;
  }
  // Rows written as pulled data: not journalled.
  void quietly(const std::string& sql) {
    // Goes through the real guard rather than setting the flag by hand, so the tests prepare their
    // data in the same way as a writer of pulled data.
    auto r = without_journal(*db, [&]() -> Result<void> { return db->exec(sql); });
    ASSERT_TRUE(r) << r.error().message;
  }
  // Reads names only. A trigger replaced by another of the same name looks the same here, so tests
  // that care about the body also look at the stored SQL.
  std::set<std::string> triggers() {
    std::set<std::string> out;
    auto st = db->prepare("SELECT name FROM main.sqlite_master WHERE type = 'trigger' AND name LIKE 'trg_sync_%'").value();
    while (st.step().value()) out.insert(st.text(0));
    return out;
  }

  // Declared before the database because members are destroyed in reverse order: the connection
  // closes before its directory goes away.
  TempDir dir{"zv-journal"};
  std::optional<store::Db> db;
};

TEST_F(JournalTest, EveryExistingSyncedTableHasItsThreeTriggersAndNoneIsCreated) {
  // SetUp has already opened the database once; this second opening is there so that its log lines
  // are captured.
  LogCapture log;
  open();
  const auto names = triggers();
  std::string missing;
  for (const auto& t : SYNCED_TABLES) {
    const bool exists = main_table_exists(*db, t.table);
    // Comparing with `exists` checks both directions: an existing table must have all three
    // triggers, and an absent one must have none.
    for (const char* suffix : {"_ai", "_au", "_ad"})
      EXPECT_EQ(names.contains("trg_sync_" + std::string(t.table) + suffix), exists) << t.table;
    // Built in the order of SYNCED_TABLES with ", " between names, because the log line is
    // compared with this exact text.
    if (!exists) missing += (missing.empty() ? "" : ", ") + std::string(t.table);
  }
  // These three must exist, otherwise the loop above could pass with no table at all.
  for (const char* own : {"workspaces", "tabs", "stickies"}) EXPECT_TRUE(main_table_exists(*db, own)) << own;
  if (!missing.empty()) {
    EXPECT_TRUE(log.contains("sync: not journalled until their module creates them: " + missing));
  }
  EXPECT_EQ(number("SELECT applying FROM sync_ctl WHERE id = 1"), 0);
}

TEST_F(JournalTest, WriteSequencesLeaveOneRowPerRecord) {
  const std::string sticky = "INSERT INTO stickies(id, workspace_id, name, url) VALUES";
  struct Case {
    const char* name;
    std::string before;  // written as pulled data
    std::vector<std::string> writes;
    std::vector<OutboxEntry> outbox;
  };
  // However many writes a record gets, one row is left, holding its last state. Insert, update and
  // delete of 'a' end as deleted in W, the workspace coming from the row that went. In the tab
  // case 't' is listed after 'u', though it was made first: its delete gave it number 2, while 'u'
  // still has 1.
  const std::vector<Case> cases = {
      {"insert, update, delete",
       "",
       {sticky + "('a', 'W', 'n', 'u')", "UPDATE stickies SET name = 'm' WHERE id = 'a'", "DELETE FROM stickies WHERE id = 'a'"},
       {{"stickies", "a", true, "W"}}},
      {"delete, then insert again", sticky + "('a', 'W', 'n', 'u')",
       {"DELETE FROM stickies WHERE id = 'a'", sticky + "('a', 'V', 'n', 'u')"},
       {{"stickies", "a", false, "V"}}},
      {"an update that changes nothing", sticky + "('a', 'W', 'n', 'u')",
       {"UPDATE stickies SET name = name WHERE id = 'a'"},
       {{"stickies", "a", false, "W"}}},
      {"a key change journals the new key only", sticky + "('a', 'W', 'n', 'u')",
       {"UPDATE stickies SET id = 'b' WHERE id = 'a'"},
       {{"stickies", "b", false, "W"}}},
      {"a multi-row delete", sticky + "('a', 'W', 'n', 'u'), ('b', 'W', 'n', 'u'), ('c', 'V', 'n', 'u')",
       {"DELETE FROM stickies WHERE workspace_id = 'W'"},
       {{"stickies", "a", true, "W"}, {"stickies", "b", true, "W"}}},
      {"a tab names its workspace, open and closed", "",
       {"INSERT INTO tabs(id, workspace_id, window_id) VALUES('t', 'W', 'W')",
        "INSERT INTO tabs(id, workspace_id, window_id) VALUES('u', 'V', 'V')", "DELETE FROM tabs WHERE id = 't'"},
       {{"tabs", "u", false, "V"}, {"tabs", "t", true, "W"}}},
      {"a workspace is its own", "",
       {"INSERT INTO workspaces(id, name) VALUES('w1', 'One')"},
       {{"workspaces", "w1", false, "w1"}}},
      {"account preferences by key", "",
       {"INSERT INTO account_prefs(key, value) VALUES('theme', 'dark')"},
       {{"account_prefs", "theme", false, std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run("DELETE FROM sync_outbox");
    // The tables are emptied with the journal silenced; a plain delete would queue a deletion for
    // every row left by the previous case.
    quietly("DELETE FROM stickies; DELETE FROM tabs; DELETE FROM workspaces; DELETE FROM account_prefs;");
    if (!c.before.empty()) quietly(c.before);
    // Stops here if the clean-up or the pulled rows left anything in the outbox, since the
    // comparison below would then blame the wrong writes.
    ASSERT_TRUE(outbox().empty());
    for (const auto& w : c.writes) run(w);
    EXPECT_EQ(outbox(), c.outbox);
  }
}

TEST_F(JournalTest, EveryChangeTakesAFreshNumberAndAMillisecondStamp) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  run("INSERT INTO stickies(id, workspace_id, name, url) VALUES('a', 'W', 'n', 'u'), ('b', 'W', 'n', 'u')");
  // 'a' and 'b' come from one statement and both start at 1: the number belongs to the record and
  // is not a counter shared by the table.
  EXPECT_EQ(number("SELECT change_seq FROM sync_outbox WHERE id = 'a'"), 1);
  // Each change of the record, within the same second or not, gives it a new number;
  // quiet writes (pulled data) give none.
  std::int64_t last = 1;
  // Covers an edit, an update that changes no value, a delete and a new insert under the same id.
  // The count carries on through the delete because the deleted record keeps its outbox row, which
  // holds the last number.
  for (const char* change : {"UPDATE stickies SET name = 'x' WHERE id = 'a'", "UPDATE stickies SET name = name WHERE id = 'a'",
                             "DELETE FROM stickies WHERE id = 'a'",
                             "INSERT INTO stickies(id, workspace_id, name, url) VALUES('a', 'W', 'n', 'u')"}) {
    run(change);
    const auto now = number("SELECT change_seq FROM sync_outbox WHERE id = 'a'");
    EXPECT_GT(now, last) << change;
    last = now;
  }
  quietly("UPDATE stickies SET name = 'pulled' WHERE id = 'a'");
  EXPECT_EQ(number("SELECT change_seq FROM sync_outbox WHERE id = 'a'"), last);
  // Four more changes of 'a' have not moved the number of 'b'.
  EXPECT_EQ(number("SELECT change_seq FROM sync_outbox WHERE id = 'b'"), 1);
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  const auto stamp = number("SELECT stamp_ms FROM sync_outbox WHERE id = 'a'");
  // One millisecond of slack on either side allows for rounding between SQLite's clock and the one
  // read here.
  EXPECT_GE(stamp, before - 1);
  EXPECT_LE(stamp, after + 1);
  // The whole-second text and the millisecond stamp describe the same moment.
  EXPECT_EQ(number("SELECT CAST(strftime('%s', updated_at) AS INTEGER) FROM sync_outbox WHERE id = 'a'"), stamp / 1000);
  // Numbers go on rising across openings.
  open();
  // A count kept only in memory would start again at 1 after the reopening; this one has to
  // continue from the stored row.
  run("UPDATE stickies SET name = 'y' WHERE id = 'a'");
  EXPECT_GT(number("SELECT change_seq FROM sync_outbox WHERE id = 'a'"), last);
}

TEST_F(JournalTest, PrivateTabsNeverReachTheJournalAndNoTempTableStandsInForASyncedOne) {
  // The last field makes the tab private. Insert, address change and delete follow, so each of the
  // three kinds of trigger has its chance to fire wrongly.
  tabs::NewTab secret{"p", "W", "W", "https://secret.test/", std::nullopt, 0, false, true};
  ASSERT_TRUE(tabs::insert_tab(*db, secret));
  ASSERT_TRUE(tabs::set_tab_url(*db, "p", "https://other.test/"));
  ASSERT_TRUE(tabs::delete_tab_row(*db, "p"));
  EXPECT_TRUE(outbox().empty());
  // The same call with the private flag off does reach the outbox, which shows that the empty
  // result above is due to the flag and not to a dead journal.
  tabs::NewTab plain{"t", "W", "W", "https://a.test/", std::nullopt, 0, false, false};
  ASSERT_TRUE(tabs::insert_tab(*db, plain));
  EXPECT_EQ(outbox(), (std::vector<OutboxEntry>{{"tabs", "t", false, "W"}}));

  // A TEMP table of a synced table's name: the triggers, rebuilt now, stay on the stored
  // table, and the push reads the stored record.
  run("CREATE TEMP TABLE tabs (id TEXT PRIMARY KEY, workspace_id TEXT, url TEXT)");
  // From here on an unqualified `stickies` or `tabs` means the TEMP table, because SQLite looks in
  // the TEMP schema first.
  run("CREATE TEMP TABLE stickies (id TEXT PRIMARY KEY, workspace_id TEXT, name TEXT, url TEXT)");
  ASSERT_TRUE(ensure_sync_schema(*db));
  run("INSERT INTO temp.tabs VALUES('t', 'X', 'https://fake.test/')");
  run("INSERT INTO temp.stickies VALUES('s', 'W', 'n', 'u')");
  // The `main.` is needed to reach the stored table now. Only 'm' may appear in the outbox; 's'
  // went to the TEMP table.
  run("INSERT INTO main.stickies(id, workspace_id, name, url) VALUES('m', 'W', 'n', 'u')");
  EXPECT_EQ(outbox(), (std::vector<OutboxEntry>{{"tabs", "t", false, "W"}, {"stickies", "m", false, "W"}}));
  // Both tables hold a tab 't' with different addresses, so the address that comes back tells
  // which one was read. The result is checked twice: once for an error, once for a record that was
  // not found.
  auto record = read_synced_record(*db, "tabs", "id", "t");
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((**record)["url"], "https://a.test/");
}

TEST_F(JournalTest, APulledTabLandsInTheStoredTableUnjournalled) {
  auto r = without_journal(*db, [&]() -> Result<void> {
    return tabs::insert_tab(*db, {"pulled", "W", "W", "https://p.test/", "P", 0, false, false});
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(number("SELECT COUNT(*) FROM main.tabs WHERE id = 'pulled'"), 1);
  EXPECT_TRUE(outbox().empty());
  // The same row becomes an ordinary local record once the guard is left: its first edit is
  // journalled, with the workspace it was pulled with.
  ASSERT_TRUE(tabs::set_tab_title(*db, "pulled", "Mine now"));
  EXPECT_EQ(outbox(), (std::vector<OutboxEntry>{{"tabs", "pulled", false, "W"}}));
}

TEST_F(JournalTest, TheGuardRestoresTheFlagItFoundOnEveryWayOut) {
  run("INSERT INTO stickies(id, workspace_id, name, url) VALUES('a', 'W', 'n', 'u')");
  // Number and stamp are kept to show that a pulled write leaves a waiting local change as it was,
  // rather than merely adding no second row.
  const auto journalled = number("SELECT change_seq FROM sync_outbox WHERE id = 'a'");
  const std::string stamp = db->query_value<std::string>("SELECT updated_at FROM sync_outbox WHERE id = 'a'")->value();

  // Success: writes stay, the existing outbox row is untouched, the flag is back at 0.
  ASSERT_TRUE(without_journal(*db, [&]() -> Result<void> {
    // Read from inside the guard, where the flag is visible to the same connection before anything
    // is committed.
    EXPECT_EQ(applying_flag(*db), 1);
    ZV_CHECK(db->exec("UPDATE stickies SET name = 'pulled' WHERE id = 'a'"));
    return db->exec("INSERT INTO stickies(id, workspace_id, name, url) VALUES('b', 'W', 'n', 'u')");
  }));
  EXPECT_EQ(number("SELECT COUNT(*) FROM stickies"), 2);
  EXPECT_EQ(number("SELECT change_seq FROM sync_outbox WHERE id = 'a'"), journalled);
  EXPECT_EQ(db->query_value<std::string>("SELECT updated_at FROM sync_outbox WHERE id = 'a'")->value(), stamp);
  // Still the one row of 'a'; the pulled insert of 'b' added none.
  EXPECT_EQ(outbox().size(), 1u);
  EXPECT_EQ(applying_flag(*db), 0);

  // An error undoes the writes and the flag.
  auto failed = without_journal(*db, [&]() -> Result<void> {
    // The delete succeeds before the failure is returned, so the two rows found afterwards prove
    // that the savepoint was rolled back.
    ZV_CHECK(db->exec("DELETE FROM stickies"));
    return fail("page refused");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "page refused");
  EXPECT_EQ(number("SELECT COUNT(*) FROM stickies"), 2);
  EXPECT_EQ(applying_flag(*db), 0);

  // So does an exception, which goes on to the caller.
  EXPECT_THROW((void)without_journal(*db, [&]() -> Result<void> {
                 (void)db->exec("DELETE FROM stickies");
                 // Leaves fn without a result, so the undo rests on the guard's destructor running
                 // while the stack unwinds.
                 throw std::runtime_error("boom");
               }),
               std::runtime_error);
  EXPECT_EQ(number("SELECT COUNT(*) FROM stickies"), 2);
  EXPECT_EQ(applying_flag(*db), 0);

  // Nested: the inner guard leaves the outer one's 1 in place.
  ASSERT_TRUE(without_journal(*db, [&]() -> Result<void> {
    // The inner guard finds 1 and writes 1 back. Were it to write 0, the outer update that follows
    // would be journalled and 'b' would get an outbox row, making two instead of one.
    ZV_CHECK(without_journal(*db, [&]() -> Result<void> { return db->exec("UPDATE stickies SET url = 'v'"); }));
    EXPECT_EQ(applying_flag(*db), 1);
    return db->exec("UPDATE stickies SET url = 'w'");
  }));
  EXPECT_EQ(applying_flag(*db), 0);
  EXPECT_EQ(outbox().size(), 1u);

  // Without a control row the guard puts one back, so its writes stay unjournalled too.
  run("DELETE FROM sync_ctl");
  // With no row to read, the flag counts as found at 0: the guard inserts the row with 1, runs the
  // delete, then sets 0. That is why the flag reads 0 afterwards and not "none".
  ASSERT_TRUE(without_journal(*db, [&]() -> Result<void> { return db->exec("DELETE FROM stickies WHERE id = 'b'"); }));
  EXPECT_EQ(outbox().size(), 1u);
  EXPECT_EQ(applying_flag(*db), 0);
}

// To the triggers a missing control row means "not applying". Local edits are therefore still
// queued, at the risk of journalling too much rather than losing a change.
TEST_F(JournalTest, AMissingControlRowStillJournals) {
  run("INSERT INTO stickies(id, workspace_id, name, url) VALUES('a', 'W', 'n', 'u')");
  run("DELETE FROM sync_ctl");
  run("UPDATE stickies SET name = 'x' WHERE id = 'a'");
  run("INSERT INTO stickies(id, workspace_id, name, url) VALUES('b', 'W', 'n', 'u')");
  EXPECT_EQ(outbox().size(), 2u);
  EXPECT_EQ(number("SELECT change_seq FROM sync_outbox WHERE id = 'a'"), 2);
  // The next opening puts the row back.
  open();
  EXPECT_EQ(applying_flag(*db), 0);
}

TEST_F(JournalTest, AnOldOutboxGainsTheNewColumnsOnceAndKeepsItsRows) {
  // Both tables are replaced by their earlier form: an outbox with four columns and one queued
  // row, which has neither workspace, millisecond stamp nor change number.
  run("DROP TABLE sync_outbox; DROP TABLE sync_ctl;");
  run("CREATE TABLE sync_ctl (id INTEGER PRIMARY KEY CHECK (id = 1), applying INTEGER NOT NULL DEFAULT 0);"
      "INSERT INTO sync_ctl VALUES (1, 0);"
      "CREATE TABLE sync_outbox (collection TEXT NOT NULL, id TEXT NOT NULL, updated_at TEXT NOT NULL,"
      " deleted INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (collection, id));"
      "INSERT INTO sync_outbox VALUES ('stickies', 'old', '2024-01-31 23:59:59', 0);");
  LogCapture log;
  open();
  // The second opening meets columns that already exist; it must neither add them again nor log an
  // attempt that failed.
  open();
  for (const char* c : {"workspace_id", "stamp_ms", "change_seq"})
    EXPECT_EQ(number(fmt::format("SELECT COUNT(*) FROM pragma_table_info('sync_outbox') WHERE name = '{}'", c)), 1) << c;
  EXPECT_FALSE(log.contains("sync: adding"));
  // The added columns stay NULL in the old row instead of being filled with a made-up stamp or
  // number, so readers of the outbox must accept NULL there.
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE id = 'old' AND workspace_id IS NULL AND stamp_ms IS NULL "
                   "AND change_seq IS NULL AND updated_at = '2024-01-31 23:59:59'"),
            1);
  run("INSERT INTO stickies(id, workspace_id, name, url) VALUES('new', 'W', 'n', 'u')");
  EXPECT_EQ(number("SELECT change_seq FROM sync_outbox WHERE id = 'new'"), 1);
}

TEST_F(JournalTest, AFlagLeftAtOneIsResetAndLoggedAtOpening) {
  // Stands for a writer of pulled data that was cut off with the flag set. As long as it stays at
  // 1, the triggers queue no local edit.
  run("UPDATE sync_ctl SET applying = 1");
  LogCapture log;
  open();
  EXPECT_TRUE(log.contains("sync: the applying flag was left at 1 - reset to 0, local edits are journalled again"));
  EXPECT_EQ(applying_flag(*db), 0);
  run("INSERT INTO stickies(id, workspace_id, name, url) VALUES('a', 'W', 'n', 'u')");
  EXPECT_EQ(outbox().size(), 1u);
  // A fresh capture for the following opening, which finds the flag at 0 and must not report a
  // reset.
  LogCapture quiet;
  open();
  EXPECT_FALSE(quiet.contains("applying flag"));
}

// An SQLite authorizer that refuses a single trigger by name. For SQLITE_CREATE_TRIGGER the first
// text argument is the trigger's name; other actions may pass null there, hence the check before
// comparing.
int deny_one_trigger(void*, int action, const char* a, const char*, const char*, const char*) {
  return action == SQLITE_CREATE_TRIGGER && a && std::string_view(a) == "trg_sync_stickies_ad" ? SQLITE_DENY : SQLITE_OK;
}

TEST_F(JournalTest, AFailedTriggerRebuildKeepsThePreviousSet) {
  // A recognisable old trigger, to see which set survives.
  run("DROP TRIGGER trg_sync_workspaces_ai;"
      "CREATE TRIGGER trg_sync_workspaces_ai AFTER INSERT ON workspaces BEGIN SELECT 'old set'; END;");
  const auto before = triggers();
  // Besides marking the old set, the altered trigger makes a rebuild necessary at all.
  // `workspaces` and `tabs` come before `stickies` in the table order, so the refusal strikes when
  // work has already been done that has to be undone.
  sqlite3_set_authorizer(db->raw(), &deny_one_trigger, nullptr);
  LogCapture log;
  auto r = ensure_sync_schema(*db);
  // Removed before anything else runs, so that the checks and the later rebuild are not refused as
  // well.
  sqlite3_set_authorizer(db->raw(), nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(log.contains("sync: journal triggers of stickies failed"));
  // Equal names alone don't prove that nothing was replaced; the stored SQL checked next does.
  EXPECT_EQ(triggers(), before);
  EXPECT_NE(db->query_value<std::string>("SELECT sql FROM sqlite_master WHERE name = 'trg_sync_workspaces_ai'")
                ->value_or("")
                .find("old set"),
            std::string::npos);
  // The old triggers still journal; the next good rebuild replaces them all.
  run("INSERT INTO stickies(id, workspace_id, name, url) VALUES('a', 'W', 'n', 'u')");
  EXPECT_EQ(outbox().size(), 1u);
  ASSERT_TRUE(ensure_sync_schema(*db));
  // The marked trigger only ran a SELECT and queued nothing, so a second outbox row shows that the
  // current one has taken its place.
  run("INSERT INTO workspaces(id, name) VALUES('w', 'W')");
  EXPECT_EQ(outbox().size(), 2u);
}

// An opening of an unchanged database leaves its schema as it was: the triggers are rebuilt
// only when one is missing or not what this build writes.
TEST_F(JournalTest, AnUnchangedDatabaseKeepsItsTriggersAndAChangedOneIsRebuilt) {
  // SQLite raises schema_version whenever the schema changes. Dropping and creating identical
  // triggers would leave the same names and text but a higher number.
  auto version = [&] { return db->query_value<std::int64_t>("PRAGMA schema_version")->value_or(-1); };
  const auto before = triggers();
  const auto kept = version();
  ASSERT_TRUE(ensure_sync_schema(*db));
  EXPECT_EQ(version(), kept) << "the triggers were written again";
  EXPECT_EQ(triggers(), before);
  run("INSERT INTO stickies(id, workspace_id, name, url) VALUES('a', 'W', 'n', 'u')");
  EXPECT_EQ(outbox().size(), 1u);

  // Two ways to be out of date: a trigger that is gone, and one that is there under the right name
  // with another body. Comparing names would find only the first.
  for (const char* change : {"DROP TRIGGER trg_sync_stickies_ad",
                             "DROP TRIGGER trg_sync_stickies_au; CREATE TRIGGER trg_sync_stickies_au AFTER UPDATE ON "
                             "stickies BEGIN SELECT 'old set'; END"}) {
    run(change);
    ASSERT_TRUE(ensure_sync_schema(*db)) << change;
    EXPECT_EQ(triggers(), before) << change;
    EXPECT_EQ(number("SELECT COUNT(*) FROM sqlite_master WHERE sql LIKE '%old set%'"), 0) << change;
  }
  // Uses the two triggers that were damaged, update and delete. Both writes concern 'a', so the
  // outbox keeps one row, now marked deleted.
  run("UPDATE stickies SET name = 'm' WHERE id = 'a'");
  run("DELETE FROM stickies WHERE id = 'a'");
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_TRUE(outbox()[0].deleted) << "the rebuilt triggers journal again";
}

// A database whose tab triggers journalled no workspace: the next opening writes the
// triggers again, and the rows already queued name the workspace of their tab while it is
// still here. A closed tab's row has nothing left to name one and stays as it was.
TEST_F(JournalTest, TabRowsQueuedByAnOlderBuildNameTheirWorkspaceAtTheNextOpening) {
  // Makes the older triggers out of the present ones by putting NULL where the row's workspace is
  // read. Only the first occurrence of each text is replaced; the assertion before the reopening
  // confirms that no queued tab row names a workspace.
  for (const char* suffix : {"ai", "au", "ad"}) {
    const std::string name = fmt::format("trg_sync_tabs_{}", suffix);
    std::string sql = db->query_value<std::string>("SELECT sql FROM sqlite_master WHERE name = ?1", name)->value();
    for (const char* row : {"NEW.workspace_id", "OLD.workspace_id"})
      if (auto at = sql.find(row); at != std::string::npos) sql.replace(at, std::string_view(row).size(), "NULL");
    run(fmt::format("DROP TRIGGER {}; {}", name, sql));
  }
  run("INSERT INTO tabs(id, workspace_id, window_id) VALUES('open', 'W', 'W'), ('closed', 'W', 'W')");
  run("DELETE FROM tabs WHERE id = 'closed'");
  // A private tab is open during the repair as well; it must not turn up among the rows expected
  // below.
  ASSERT_TRUE(tabs::insert_tab(*db, {"p", "W", "W", "https://secret.test/", std::nullopt, 0, false, true}));
  run("INSERT INTO stickies(id, workspace_id, name, url) VALUES('s', 'W', 'n', 'u')");
  // An outbox row of the time before its column, its tab still open.
  run("INSERT INTO tabs(id, workspace_id, window_id) VALUES('older', 'V', 'V');"
      "UPDATE sync_outbox SET stamp_ms = NULL, change_seq = NULL WHERE id = 'older'");
  ASSERT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'tabs' AND workspace_id IS NOT NULL"), 0);

  open();
  // 'older' leads because its change number is NULL, 'open' and 's' follow with 1 each in the
  // order they were queued, and 'closed' is last with 2, having been inserted and deleted.
  EXPECT_EQ(outbox(), (std::vector<OutboxEntry>{{"tabs", "older", false, "V"},
                                                {"tabs", "open", false, "W"},
                                                {"stickies", "s", false, "W"},
                                                {"tabs", "closed", true, std::nullopt}}));
  // The repair fills in the workspace and nothing else: the row gets no change number, as it was
  // not changed again.
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE id = 'older' AND change_seq IS NULL"), 1);
  // With the triggers rewritten, a delete takes the workspace from the row being removed, so this
  // closed tab keeps what 'closed' had lost.
  run("DELETE FROM tabs WHERE id = 'open'");
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE id = 'open' AND deleted = 1 AND workspace_id = 'W'"), 1);
}

TEST_F(JournalTest, ATableCreatedLaterIsJournalledFromTheNextOpening) {
  std::optional<SyncedTable> later;
  for (const auto& t : SYNCED_TABLES) {
    if (!main_table_exists(*db, t.table) && t.table != "calendar_overrides" && t.table != "calendar_statuses") {
      later = t;
      break;
    }
  }
  if (!later) GTEST_SKIP() << "every synced table is built";
  const std::string name(later->table);
  // Its module creates it (the journal never does), then writes before the next opening.
  run(fmt::format("CREATE TABLE \"{}\" (id TEXT, workspace_id TEXT, entry_id TEXT, key TEXT)", name));
  // Formatted twice: the doubled braces survive the first pass as '{0}', which the later calls
  // fill with the record's id. The id goes into every possible key column except workspace_id.
  const std::string insert = fmt::format("INSERT INTO \"{}\" VALUES('{{0}}', 'W', '{{0}}', '{{0}}')", name);
  run(fmt::format(fmt::runtime(insert), "early"));
  EXPECT_TRUE(outbox().empty());
  LogCapture log;
  open();
  for (auto line : log.lines()) {
    if (!line.starts_with("sync: not journalled")) continue;
    // The added comma gives the last name of the list the same ending as the others. Searching for
    // the name between a space and a comma then can't match part of a longer table name.
    line += ",";
    EXPECT_EQ(line.find(" " + name + ","), std::string::npos) << line;
  }
  run(fmt::format(fmt::runtime(insert), "late"));
  // Only 'late' is queued: the opening creates the triggers but doesn't journal rows written
  // before them.
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(outbox()[0].id, "late");
  EXPECT_EQ(outbox()[0].collection, name);
}

TEST_F(JournalTest, CollectionsMapToTheirTables) {
  struct Case {
    const char* collection;
    const char* table;  // nullptr: none
    const char* key;
  };
  const Case cases[] = {
      {"workspaces", "workspaces", "id"},       {"billing_settings", "billing_settings", "workspace_id"},
      {"account_prefs", "account_prefs", "key"}, {"calendar_invite_answers", "calendar_invite_answers", "entry_id"},
      {"pending_workspaces", "pending_workspaces", "id"},
      {"Tabs", nullptr, nullptr},               {"time_segments", nullptr, nullptr},
      {"time_segments_live", nullptr, nullptr},  {"tabs ", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // The match is by exact bytes, so "Tabs" and "tabs " with its trailing space find nothing, and
    // neither do names that are not in the list.
    auto t = synced_table_for_collection(c.collection);
    if (!c.table) {
      EXPECT_FALSE(t) << c.collection;
      continue;
    }
    ASSERT_TRUE(t) << c.collection;
    EXPECT_EQ(t->table, c.table);
    EXPECT_EQ(t->key, c.key);
  }
  // A status has no workspace column, so the expression asks its project. Without the third
  // argument the parent table stays unqualified, the form used inside a trigger.
  EXPECT_EQ(outbox_workspace_expr("calendar_statuses", "NEW"),
            "(SELECT workspace_id FROM calendar_projects WHERE id = NEW.project_id)");
  EXPECT_EQ(outbox_workspace_expr("tabs", "OLD"), "OLD.workspace_id");
  EXPECT_EQ(outbox_workspace_expr("tags", "OLD"), "NULL");
  EXPECT_EQ(outbox_workspace_expr("workspaces", "OLD"), "OLD.id");
  EXPECT_EQ(outbox_workspace_expr("stickies", "stickies"), "stickies.workspace_id");
}

TEST_F(JournalTest, TheRepairJournalsRowsWhoseWorkspaceComesThroughTheirParent) {
  if (main_table_exists(*db, "calendar_entries") || main_table_exists(*db, "calendar_projects"))
    GTEST_SKIP() << "the calendar module builds these tables now; its tests cover the repair";
  // None of the parent or child tables exists yet; the repair passes over them and counts nothing.
  EXPECT_EQ(repair_derived_workspace_rows(*db), 0u);
  run("CREATE TABLE calendar_entries (id TEXT PRIMARY KEY, workspace_id TEXT);"
      "CREATE TABLE calendar_overrides (id TEXT PRIMARY KEY, master_id TEXT);"
      "CREATE TABLE calendar_projects (id TEXT PRIMARY KEY, workspace_id TEXT);"
      "CREATE TABLE calendar_statuses (id TEXT PRIMARY KEY, project_id TEXT);");
  // Gives the tables just created their triggers; without this step the orphan below would not be
  // queued.
  ASSERT_TRUE(ensure_sync_schema(*db));
  EXPECT_EQ(repair_derived_workspace_rows(*db), 0u);
  // No entry has the id 'nobody', so the lookup yields NULL. The change is queued all the same,
  // without a workspace.
  run("INSERT INTO calendar_overrides VALUES ('orphan', 'nobody')");
  EXPECT_EQ(outbox(), (std::vector<OutboxEntry>{{"calendar_overrides", "orphan", false, std::nullopt}}));
  quietly("INSERT INTO calendar_entries VALUES ('e', 'W'); INSERT INTO calendar_overrides VALUES ('o', 'e');"
          "INSERT INTO calendar_projects VALUES ('p', 'V'); INSERT INTO calendar_statuses VALUES ('s', 'p');");
  run("DELETE FROM sync_outbox WHERE id <> 'orphan'");
  // An override already journalled for another workspace is journalled again.
  run("INSERT INTO sync_outbox(collection, id, updated_at, deleted, workspace_id, change_seq) "
      "VALUES('calendar_overrides', 'o', '2001-01-01 00:00:00', 1, NULL, 4)");
  // The two are 'o', through entry 'e', and 's', through project 'p'. The orphan is left alone, as
  // no parent can name a workspace for it.
  EXPECT_EQ(repair_derived_workspace_rows(*db), 2u);
  EXPECT_EQ(outbox(), (std::vector<OutboxEntry>{{"calendar_overrides", "orphan", false, std::nullopt},
                                                {"calendar_statuses", "s", false, "V"},
                                                {"calendar_overrides", "o", false, "W"}}));
  // The waiting row held 4 and goes on to 5 instead of starting over, so a push that had read 4
  // can tell that the record has changed since. The repair also turned its deleted mark back to
  // live.
  EXPECT_EQ(number("SELECT change_seq FROM sync_outbox WHERE id = 'o'"), 5);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE id <> 'orphan' AND stamp_ms IS NULL"), 0);
}

// A record's first change keeps the row as it stood before, as the push reads it (a blob as
// null), however wide the table; later changes keep that base and move its stamp; a record
// made here keeps none; pulled writes keep nothing.
TEST_F(JournalTest, EachChangedRecordKeepsTheCopyItWasMadeFromOnce) {
  // Five columns here and 120 more below make 125. As name and value pairs in one call they would
  // be 250 arguments, and SQLite limits how many a function takes.
  std::string columns = "id TEXT PRIMARY KEY, workspace_id TEXT, photo BLOB, score REAL, n INTEGER";
  for (int i = 0; i < 120; ++i) columns += ", c" + std::to_string(i) + " TEXT";
  run("CREATE TABLE contacts(" + columns + ")");
  ASSERT_TRUE(ensure_sync_schema(*db));
  quietly("INSERT INTO contacts(id, workspace_id, photo, score, n, c0, c119) VALUES('c', 'W', x'00ff', 1.5, 7, 'first', 'last');"
          "INSERT INTO stickies(id, workspace_id, name, url) VALUES('s', 'W', 'pulled', 'u')");
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_base"), 0);
  // Gives JSON null when no base is stored, and otherwise parses it, so comparisons depend neither
  // on spacing nor on the text form.
  auto base = [&](const char* collection, const char* id) {
    auto text = db->query_value<std::string>("SELECT base FROM sync_base WHERE collection = ?1 AND id = ?2", collection, id);
    return text.value() ? Json::parse(**text) : Json(nullptr);
  };
  auto stamp = [&](const char* id) { return number(std::string("SELECT stamp FROM sync_base WHERE id = '") + id + "'"); };
  Json before = read_synced_record(*db, "contacts", "id", "c").value().value();
  // The reader returns the blob's content, whereas the base stores null in its place; every other
  // column has to agree exactly.
  before["photo"] = nullptr;
  run("UPDATE contacts SET c0 = 'edited', c119 = 'edited' WHERE id = 'c'");
  EXPECT_EQ(base("contacts", "c"), before);
  // Columns that are NULL in the row are present in the base too, so all 125 are counted.
  EXPECT_EQ(base("contacts", "c").size(), 125u);
  const auto first = stamp("c");
  EXPECT_EQ(first, number("SELECT stamp_ms FROM sync_outbox WHERE id = 'c'"));
  run("UPDATE contacts SET c1 = 'again' WHERE id = 'c'");
  EXPECT_EQ(base("contacts", "c"), before);
  // Not strictly greater, because both updates can fall within the same millisecond.
  EXPECT_GE(stamp("c"), first);
  EXPECT_EQ(stamp("c"), number("SELECT stamp_ms FROM sync_outbox WHERE id = 'c'"));

  // Read before the delete, since the row is gone afterwards and the base is then the copy that
  // remains.
  const Json pulled = read_synced_record(*db, "stickies", "id", "s").value().value();
  run("DELETE FROM stickies WHERE id = 's'");
  EXPECT_EQ(base("stickies", "s"), pulled);
  run("INSERT INTO stickies(id, workspace_id, name, url) VALUES('new', 'W', 'made here', 'u');"
      "UPDATE stickies SET name = 'renamed' WHERE id = 'new'");
  // The rename must not store the row as first inserted: a record made here has a base row, with
  // its stamp, but NULL as the copy.
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_base WHERE id = 'new' AND base IS NULL"), 1);
  quietly("UPDATE stickies SET name = 'pulled again' WHERE id = 'new'");
  // One row each for 'c', 's' and 'new'; the quiet update just before added none.
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_base"), 3);
}

}  // namespace
}  // namespace zv::sync
