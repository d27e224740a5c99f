/*
 * Checks opening, keying, converting and adopting account databases, and the schema sequence
 * behind them, on database files in temporary folders and on in-memory databases. Tests seed a
 * file with make_legacy_db or a bare Db::open, go through open_account_db, then judge the outcome
 * by table names, the marker row, raw file bytes and captured log lines. Schema steps and the
 * recovery function sit in one process-wide registry, so a test that fills a place has to empty it
 * again, or later tests would run its step too. The table-set comparisons hold only while no other
 * subsystem's step is registered.
 */
#include "store/account_db.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "core/test_support.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <vector>

#include "core/log.h"

namespace zv::store {
namespace {

using zv::testing::LogCapture;
using zv::testing::TempDir;
using zv::testing::read_file;
using zv::testing::write_file;
namespace fs = std::filesystem;

// Fills another subsystem's place for the length of a test.
class ScopedStep {
 public:
  // The default source_location is taken at this call, so each ScopedStep registers from the same
  // line. Two of them alive for one step would therefore replace each other instead of ending the
  // process, and whichever is destroyed first empties the place for both.
  ScopedStep(SchemaStep step, SchemaStepFn fn) : step_(step) { register_schema_step(step, std::move(fn)); }
  ~ScopedStep() { register_schema_step(step_, {}); }

 private:
  SchemaStep step_;
};

// The fill character is repeated to 64 hex digits, which is 32 bytes, so test_key('a') and
// test_key('b') are two well-formed but different keys.
DbKey test_key(char fill = 'a') { return DbKey::from_hex(std::string(64, fill)).value(); }

// Seventeen names for sixteen own steps, because extension_pins creates extension_pages as well.
// Tests compare the whole set, so a table added to own_step_sql must be added here too.
const std::set<std::string> kOwnTables = {
    "workspace_user_prefs", "torn_windows",  "browsing_history", "downloads",     "closed_tabs",
    "zoom_levels",          "extension_pins", "extension_pages", "stickies",      "app_settings",
    "site_permissions",     "expenses",      "contact_emails",   "account_prefs", "member_roles",
    "roaming_secrets",      "chat_outbox"};
const std::set<std::string> kOwnIndexes = {"idx_history_scope", "idx_downloads_scope", "idx_expenses_ws",
                                           "idx_cem_contact", "idx_cem_ws"};

// The name filter drops what SQLite creates for itself: the sqlite_autoindex entries behind text
// primary keys, and sqlite_sequence, which the AUTOINCREMENT column of chat_outbox brings. Without
// it neither expected set would match.
std::set<std::string> names_of(Db& db, const char* type) {
  std::set<std::string> out;
  auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'").value();
  EXPECT_TRUE(stmt.bind(1, type));
  while (stmt.step().value()) out.insert(stmt.text(0));
  return out;
}

// An encrypted "zorvane.db" of the earlier layout, recording `account_id` (or no
// sync_state at all) and holding one marker row.
void make_legacy_db(const fs::path& data_dir, const std::optional<std::string>& account_id,
                    const DbKey* key) {
  // The connection closes when this helper returns, so callers can read or copy a finished file. A
  // failed ASSERT in here leaves only the helper, not the calling test.
  auto db = Db::open(data_dir / "zorvane.db").value();
  if (key) {
    // The key has to come before the first write, so that the file is encrypted from its first
    // page.
    ASSERT_TRUE(apply_key(db, *key));
  }
  // Same columns as the own app_settings table: after adoption CREATE TABLE IF NOT EXISTS passes
  // over it, and the marker row survives to be read.
  ASSERT_TRUE(db.exec("CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                      "INSERT INTO app_settings VALUES ('marker', 'from the old layout');"));
  if (account_id) {
    ASSERT_TRUE(db.exec("CREATE TABLE sync_state (key TEXT PRIMARY KEY, value TEXT);"));
    ASSERT_TRUE(db.execute("INSERT INTO sync_state VALUES ('account_id', ?1)", *account_id));
  }
}

// Two layers: a failed query makes value() throw, while a missing row gives an empty optional.
// Empty therefore means that app_settings exists but did not come from a seeded file.
std::optional<std::string> marker(Db& db) {
  return db.query_value<std::string>("SELECT value FROM app_settings WHERE key = 'marker'").value();
}

// ---- opening --------------------------------------------------------------------------

TEST(OpenAccountDbTest, CreatesAnEncryptedTunedFileWithTheSchema) {
  TempDir dir;
  const DbKey key = test_key();
  {
    // The inner scope closes the connection before the file's bytes are searched. With it still
    // open, the inserted row could sit in the write-ahead log alone, and its absence from the main
    // file would prove nothing.
    auto db = open_account_db(dir.path, "acc-1", key);
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_FALSE(db->in_memory());
    EXPECT_EQ(db->name(), (dir.path / "zorvane-acc-1.db").string());
    EXPECT_EQ(names_of(*db, "table"), kOwnTables);
    EXPECT_EQ(names_of(*db, "index"), kOwnIndexes);
    EXPECT_EQ(db->query_value<std::string>("PRAGMA journal_mode").value(), "wal");
    // SQLite reports NORMAL as 1.
    EXPECT_EQ(db->query_value<std::int64_t>("PRAGMA synchronous").value(), 1);
    EXPECT_EQ(db->query_value<std::int64_t>("PRAGMA busy_timeout").value(), 5000);
    ASSERT_TRUE(db->execute("INSERT INTO app_settings VALUES (?1, ?2)", "dark_mode", "1"));
  }
  const fs::path file = dir.path / "zorvane-acc-1.db";
  EXPECT_FALSE(is_plain_sqlite_file(file));
  EXPECT_EQ(read_file(file).find("dark_mode"), std::string::npos);

  // Opening without a key succeeds because SQLite reads no page yet; the refusal comes with the
  // first statement that needs one.
  auto plain = Db::open(file).value();
  EXPECT_EQ(plain.exec("SELECT * FROM sqlite_master;").error().message, "file is not a database");

  // Opening again runs the whole schema sequence once more and changes nothing.
  auto again = open_account_db(dir.path, "acc-1", key);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(names_of(*again, "table"), kOwnTables);
  EXPECT_EQ(again->query_value<std::string>("SELECT value FROM app_settings WHERE key = 'dark_mode'").value(), "1");
  // SQLite raises schema_version whenever the schema changes; CREATE IF NOT EXISTS on something
  // already there leaves it alone.
  EXPECT_EQ(again->query_value<std::int64_t>("PRAGMA schema_version").value(),
            open_account_db(dir.path, "acc-1", key)->query_value<std::int64_t>("PRAGMA schema_version").value());
}

TEST(OpenAccountDbTest, WrongKeyFailsWithTheEnginesText) {
  TempDir dir;
  ASSERT_TRUE(open_account_db(dir.path, "acc-1", test_key('a')));
  LogCapture log;
  // A wrong key is not noticed when it is applied, only when a page is first read. That happens in
  // tune_connection, which just logs the failure, and again in the first schema step, whose error
  // is returned. The text is not "database is locked", so the retry loop gives up on attempt one.
  auto db = open_account_db(dir.path, "acc-1", test_key('b'));
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message, "file is not a database");
  EXPECT_TRUE(log.contains("db: tune_connection pragmas failed — file is not a database"));
}

TEST(OpenAccountDbTest, RefusesAccountIdsThatAreNotOneFileName) {
  TempDir dir;
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "../escape", "a/b", std::string("a\0b", 3), "a b", "x'y",
                               std::string(200, 'a')}) {
    auto db = open_account_db(dir.path, id, test_key());
    ASSERT_FALSE(db) << id;
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(db.error().message.rfind("unsafe name for a file: ", 0), 0u) << db.error().message;
  }
  // The id is checked before the key, the adoption or any file access, so a refused id leaves
  // nothing on disk.
  EXPECT_TRUE(fs::is_empty(dir.path));
  EXPECT_FALSE(fs::exists(dir.path.parent_path() / "escape"));
}

// Without a key no account file is created or touched: the account lives in memory.
TEST(OpenAccountDbTest, WithoutAKeyTheAccountIsKeptInMemory) {
  TempDir dir;
  LogCapture log;
  auto db = open_account_db(dir.path, "acc-1", std::nullopt);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_TRUE(db->in_memory());
  EXPECT_EQ(names_of(*db, "table"), kOwnTables);
  EXPECT_TRUE(fs::is_empty(dir.path));
  EXPECT_TRUE(log.contains("db: NO DATABASE KEY — account acc-1 is opened in memory"));
}

TEST(OpenAccountDbTest, MemoryDatabaseHasTheSchemaAndIsPrivate) {
  auto a = open_memory_account_db().value();
  auto b = open_memory_account_db().value();
  EXPECT_TRUE(a.in_memory());
  EXPECT_EQ(names_of(a, "table"), kOwnTables);
  ASSERT_TRUE(a.execute("INSERT INTO app_settings VALUES ('k', 'v')"));
  // Each in-memory connection has a database of its own, so a row written through one is not
  // visible in the other.
  EXPECT_EQ(b.query_value<std::int64_t>("SELECT count(*) FROM app_settings").value(), 0);
}

// An account file made plain by a run without a key is converted, not keyed as it is
// (which would make it unreadable and stop every start).
TEST(OpenAccountDbTest, PlainAccountFileIsConvertedBeforeKeying) {
  TempDir dir;
  const fs::path file = dir.path / "zorvane-acc-1.db";
  {
    auto plain = Db::open(file).value();
    // Write-ahead mode is what tune_connection would have left in such a file. Closing at the end
    // of the scope folds the log in, so the conversion starts from one complete file.
    ASSERT_TRUE(plain.exec("PRAGMA journal_mode=WAL; CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                           "INSERT INTO app_settings VALUES ('marker', 'kept');"));
  }
  ASSERT_TRUE(is_plain_sqlite_file(file));
  const DbKey key = test_key();
  auto db = open_account_db(dir.path, "acc-1", key);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(marker(*db), "kept");
  EXPECT_FALSE(is_plain_sqlite_file(file));
}

// ---- adoption of the earlier single-file layout --------------------------------------

TEST(OpenAccountDbTest, AdoptsTheOldFileOnlyForItsOwnAccount) {
  const DbKey key = test_key();
  struct Case {
    const char* name;
    std::optional<std::string> recorded;  // none: no sync_state table
    bool encrypted;
    bool adopted;
  };
  // The recorded id is compared whole, so "acc-10" does not pass for "acc-1". Without a sync_state
  // table the lookup fails, the recorded id stays empty and equals no account. In the plain case
  // the old file is read without a key and copied, and open_account_db then finds the copy plain
  // and encrypts it.
  const Case cases[] = {
      {"same account", "acc-1", true, true},
      {"another account", "acc-2", true, false},
      {"an id that only starts the same", "acc-10", true, false},
      {"no sync_state", std::nullopt, true, false},
      // Its conversion failed at this start: the data is adopted, then encrypted in place.
      {"still plain text", "acc-1", false, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    make_legacy_db(dir.path, c.recorded, c.encrypted ? &key : nullptr);
    const std::string legacy_before = read_file(dir.path / "zorvane.db");

    auto db = open_account_db(dir.path, "acc-1", key);
    ASSERT_TRUE(db) << c.name << ": " << db.error().message;
    EXPECT_EQ(marker(*db).has_value(), c.adopted) << c.name;
    // The seeded file never had this table, so an adopted copy must also have gone through the
    // schema sequence.
    EXPECT_EQ(names_of(*db, "table").count("workspace_user_prefs"), 1u) << c.name;
    // Adoption copies and never moves: the old file has to stay byte for byte the same, whether or
    // not it was adopted.
    EXPECT_EQ(read_file(dir.path / "zorvane.db"), legacy_before) << c.name;
    EXPECT_FALSE(fs::exists(dir.path / "zorvane-acc-1.db.adopting")) << c.name;
    EXPECT_FALSE(is_plain_sqlite_file(dir.path / "zorvane-acc-1.db")) << c.name;
  }
}

TEST(OpenAccountDbTest, UnreadableOldFileOrExistingAccountFileMeansNoAdoption) {
  const DbKey key = test_key();
  {
    TempDir dir;
    std::ofstream(dir.path / "zorvane.db") << "this is not a database, just text long enough";
    auto db = open_account_db(dir.path, "acc-1", key);
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_FALSE(marker(*db));
  }
  {
    TempDir dir;
    {
      auto existing = open_account_db(dir.path, "acc-1", key).value();
      ASSERT_TRUE(existing.execute("INSERT INTO app_settings VALUES ('marker', 'account file')"));
    }
    // Key and recorded id both match here, so the existing account file is the only thing that
    // prevents adoption. The differing marker values show which file was opened.
    make_legacy_db(dir.path, std::string("acc-1"), &key);
    auto db = open_account_db(dir.path, "acc-1", key);
    ASSERT_TRUE(db);
    EXPECT_EQ(marker(*db), "account file");
  }
}

// ---- the schema sequence and its seam ------------------------------------------------

// Every place of another subsystem runs exactly between its neighbours: when it runs, the
// own tables of the steps before it exist and those of the steps after it do not.
TEST(CreateAccountSchemaTest, RegisteredStepsRunInTheirPlace) {
  std::map<SchemaStep, const char*> first_table = {
      {SchemaStep::workspace_user_prefs, "workspace_user_prefs"},
      {SchemaStep::torn_windows, "torn_windows"},
      {SchemaStep::browsing_history, "browsing_history"},
      {SchemaStep::downloads, "downloads"},
      {SchemaStep::closed_tabs, "closed_tabs"},
      {SchemaStep::zoom_levels, "zoom_levels"},
      {SchemaStep::extension_pins, "extension_pins"},
      {SchemaStep::stickies, "stickies"},
      {SchemaStep::app_settings, "app_settings"},
      {SchemaStep::site_permissions, "site_permissions"},
      {SchemaStep::expenses, "expenses"},
      {SchemaStep::contact_emails, "contact_emails"},
      {SchemaStep::account_prefs, "account_prefs"},
      {SchemaStep::member_roles, "member_roles"},
      {SchemaStep::roaming_secrets, "roaming_secrets"},
      {SchemaStep::chat_outbox, "chat_outbox"},
  };
  std::vector<SchemaStep> ran;
  // Held by pointer because a growing vector of ScopedStep would copy and destroy elements, and
  // each destructor empties its place. Declared after ran and first_table, so the steps are
  // unregistered before the objects they refer to are gone.
  std::vector<std::unique_ptr<ScopedStep>> scoped;
  for (std::size_t i = 0; i < kSchemaStepCount; ++i) {
    const auto step = static_cast<SchemaStep>(i);
    if (is_own_schema_step(step)) {
      EXPECT_TRUE(first_table.count(step)) << schema_step_name(step);
      continue;
    }
    scoped.push_back(std::make_unique<ScopedStep>(step, [&, step](Db& db) -> Result<void> {
      ran.push_back(step);
      const auto tables = names_of(db, "table");
      for (const auto& [own, table] : first_table) {
        // Checks both directions at once. When create_tabs_table (2) runs, workspace_user_prefs
        // (1) must exist and torn_windows (3) must not.
        EXPECT_EQ(tables.count(table) == 1, own < step)
            << table << " when " << schema_step_name(step) << " runs";
      }
      return {};
    }));
  }
  // Sixteen own steps and fourteen registered ones make up the thirty places.
  EXPECT_EQ(first_table.size() + scoped.size(), kSchemaStepCount);

  auto db = open_memory_account_db();
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_EQ(ran.size(), scoped.size());
  EXPECT_TRUE(std::is_sorted(ran.begin(), ran.end()));
  EXPECT_EQ(schema_step_name(ran.front()), "create_workspace_tables");
  EXPECT_EQ(schema_step_name(ran.back()), "seed_roaming_settings");
}

TEST(CreateAccountSchemaTest, AFailingStepStopsTheSequenceAndKeepsWhatRanBefore) {
  // This place comes right after workspace_user_prefs, and the unfilled first place is passed
  // over, so exactly one table exists when the broken statement stops the sequence.
  ScopedStep failing(SchemaStep::create_tabs_table, [](Db& db) { return db.exec("CREATE TABLE broken ("); });
  bool later_ran = false;
  ScopedStep later(SchemaStep::ensure_sync_schema, [&](Db&) -> Result<void> {
    later_ran = true;
    return {};
  });
  auto db = Db::open_memory().value();
  auto r = create_account_schema(db);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "incomplete input");
  EXPECT_FALSE(later_ran);
  EXPECT_EQ(names_of(db, "table"), std::set<std::string>{"workspace_user_prefs"});

  TempDir dir;
  auto opened = open_account_db(dir.path, "acc-1", test_key());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "incomplete input");
}

TEST(CreateAccountSchemaTest, OwnStepsCannotBeRegistered) {
  // The death check runs the call in a child process, so the abort does not end the test run and
  // this process's registry stays as it was.
  EXPECT_DEATH(register_schema_step(SchemaStep::app_settings, [](Db&) -> Result<void> { return {}; }),
               "schema step app_settings belongs to the account database");
}

TEST(CreateAccountSchemaTest, AStepIsRegisteredOnce) {
  // The same registration run again (a second program in one process) replaces itself,
  // and an emptied place may be filled by another.
  auto fill = [](SchemaStepFn fn) { register_schema_step(SchemaStep::init_vault_schema, std::move(fn)); };
  auto noop = [](Db&) -> Result<void> { return {}; };
  fill(noop);
  // Both calls register from the one line inside the lambda, so the recorded site matches and the
  // second is accepted.
  fill(noop);
  register_schema_step(SchemaStep::init_vault_schema, {});
  register_schema_step(SchemaStep::init_vault_schema, noop);
  // Emptied so that the child's first fill succeeds and the second registration is the one that
  // aborts. The parent's place stays empty for later tests.
  register_schema_step(SchemaStep::init_vault_schema, {});
  // Two different registrations of one place: the second would replace the first's tables.
  EXPECT_DEATH(
      {
        fill(noop);
        register_schema_step(SchemaStep::init_vault_schema, noop);
      },
      "schema step init_vault_schema is registered twice");
}

TEST(OpenAccountDbTest, RecoveryOfInterruptedConnectsRunsOnEveryOpenedAccount) {
  TempDir dir;
  std::vector<std::string> seen;
  register_recover_interrupted_connects([&](Db& db) {
    seen.push_back(db.name());
    EXPECT_EQ(names_of(db, "table").count("app_settings"), 1u);
  });
  ASSERT_TRUE(open_account_db(dir.path, "acc-1", test_key()));
  // An in-memory database gets the schema but not the recovery call, which is why seen ends with a
  // single entry.
  ASSERT_TRUE(open_memory_account_db());
  // The function refers to this test's local vector, so it must leave the registry before the test
  // returns.
  register_recover_interrupted_connects({});
  EXPECT_EQ(seen, std::vector<std::string>{(dir.path / "zorvane-acc-1.db").string()});
}

}  // namespace
}  // namespace zv::store
