/*
 * Runs the key type, the key file and the in-place conversion against real files in temporary
 * folders. The conversion tests share one pattern: build a plain database whose rows sit in the
 * write-ahead log, take its row count and digest, convert it, then read it again with the key and
 * compare. The key file tests compare the bytes of "db.key" before and after a load, since a
 * changed file counts as a failure even when the error is right. The last tests fork a child that
 * converts and dies by SIGKILL, and the parent checks what is left on disk.
 */
#include "store/db_key.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/test_support.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "platform/headless/headless_platform.h"
#include "store/user_protect.h"

namespace zv::store {
namespace {

using zv::testing::LogCapture;
using zv::testing::TempDir;
using zv::testing::read_file;
using zv::testing::write_file;
namespace fs = std::filesystem;

// Repeats one hex digit 64 times, so `fill` must be 0-9 or a-f or there is no value to take. Two
// different digits give two valid keys that do not match, which is how the wrong-key check gets
// its second key.
DbKey test_key(char fill = 'a') { return DbKey::from_hex(std::string(64, fill)).value(); }

// A plain database in WAL mode whose last rows are only in the write-ahead log, the way a
// crash or a still-open reader leaves one.
void make_plain_db(const fs::path& path, int rows, int payload_bytes = 40) {
  auto db = Db::open(path).value();
  // The last connection to close would normally copy the log into the main file and delete the
  // side files. Switching that off is what leaves the rows in "-wal" after this function returns.
  // `off` only receives the resulting setting.
  int off = 0;
  sqlite3_db_config(db.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &off);
  // With automatic checkpoints at 0, a growing log is not folded into the main file during the
  // inserts either.
  ASSERT_TRUE(db.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                      "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
                      "CREATE INDEX idx_notes_body ON notes (body);"));
  ASSERT_TRUE(db.exec("BEGIN;"));
  for (int i = 0; i < rows; ++i) {
    // The "note N" prefix is readable text that tests can search for in raw files. The random tail
    // makes each row differ, so the digest notices a lost or altered body even when the row count
    // is right.
    ASSERT_TRUE(db.execute("INSERT INTO notes (body) VALUES (?1 || randomblob(?2))",
                           fmt::format("note {}", i), payload_bytes));
  }
  ASSERT_TRUE(db.exec("COMMIT;"));
}

struct Content {
  // Starts at -1 so that an unfilled Content cannot pass for an empty table, which read_content
  // reports as 0.
  std::int64_t rows = -1;
  std::string digest;
};

// Row count and a digest of every row, read with the key or, for a plain file, without.
// Closing does not checkpoint, so a write-ahead log the test prepared stays as it was.
Result<Content> read_content(const fs::path& path, const DbKey* key) {
  auto db = ZV_TRY(Db::open(path));
  int off = 0;
  sqlite3_db_config(db.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &off);
  // The key has to be in place before the first read. Since applying it checks nothing, a missing
  // or wrong key comes back as an error from the prepare or step below, not from here.
  if (key) ZV_CHECK(apply_key(db, *key));
  // The fixed order makes the digest depend on the rows alone and not on how the pages are laid
  // out, which an export may change.
  auto stmt = ZV_TRY(db.prepare("SELECT id, body FROM notes ORDER BY id"));
  Content c;
  c.rows = 0;
  std::string all;
  while (ZV_TRY(stmt.step())) {
    ++c.rows;
    all += std::to_string(stmt.int64(0));
    all += ':';
    // Bodies hold random bytes, zeros included, so they are taken as raw bytes with their full
    // length.
    all += stmt.blob(1);
    all += '\n';
  }
  c.digest = to_hex(sha256(all));
  return c;
}

bool has_side_files(const fs::path& path) {
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path side = path;
    // Appends to the file name without a separator: "zorvane.db" becomes "zorvane.db-wal", the
    // name SQLite uses. One of the two files is enough for true.
    side += suffix;
    if (fs::exists(side)) return true;
  }
  return false;
}

// ---- DbKey ----------------------------------------------------------------------------

TEST(DbKeyTest, AcceptsOnlySixtyFourLowercaseHexDigits) {
  EXPECT_TRUE(DbKey::from_hex(std::string(32, '0') + std::string(32, 'f')));
  // The uppercase string and the one ending in "g0" (62 + 2 = 64) have the right length, so their
  // digits alone must get them refused.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                                std::string(62, 'a') + "g0", std::string(58, 'a') + "'; --", std::string()}) {
    auto r = DbKey::from_hex(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "database key must be 64 lowercase hex digits");
  }
  // The explicit length 4 is needed because the first byte is zero and would otherwise end the
  // literal. 4 + 28 gives the 32 bytes, and 0xab must come out as "ab", high half first.
  EXPECT_EQ(DbKey::from_bytes(SecretBytes(std::string("\x00\x01\xab\xff", 4) + std::string(28, '\0'))).value().hex(),
            "0001abff" + std::string(56, '0'));
}

// ---- load_db_key ----------------------------------------------------------------------

TEST(LoadDbKeyTest, CreatesTheKeyOnceThenReadsTheSameKey) {
  TempDir dir;
  platform::HeadlessProtector protector(std::string(32, 'u'));
  LogCapture log;

  auto first = load_db_key(dir.path, protector);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->has_value());
  const std::string hex(first->value().hex());
  EXPECT_TRUE(DbKey::from_hex(hex));
  EXPECT_TRUE(log.contains("db: created a new encryption key"));

  // The file holds the protector's blob of the 32 bytes, nothing readable.
  const std::string blob = read_file(dir.path / "db.key");
  // The size shows that the 32 raw bytes were sealed; sealing the hex text would have added 64 to
  // the overhead instead of 32.
  EXPECT_EQ(blob.size(), kKeyBytes + kSealOverhead);
  EXPECT_EQ(blob.find(hex), std::string::npos);
  EXPECT_EQ(dpapi_unprotect(protector, blob)->size(), kKeyBytes);
  // Owner read and write only, mode 0600: group and others must have no access.
  EXPECT_EQ(fs::status(dir.path / "db.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(dir.path / "db.key.new"));

  auto second = load_db_key(dir.path, protector);
  ASSERT_TRUE(second && second->has_value());
  // An equal key together with an unchanged blob shows that the second call read the file and did
  // not write it again.
  EXPECT_EQ(second->value().hex(), hex);
  EXPECT_EQ(read_file(dir.path / "db.key"), blob);
}

// The file is the only copy of every encrypted database's key: whatever is wrong with
// it, it must come back unchanged and the caller must get an error, not "no key" and not a
// fresh key.
TEST(LoadDbKeyTest, AnUnusableKeyFileIsReportedAndNeverReplaced) {
  platform::HeadlessProtector protector(std::string(32, 'u'));
  // A protector made from a different secret plays a second user, whose blob the first one cannot
  // open.
  platform::HeadlessProtector other_user(std::string(32, 'o'));
  struct Case {
    const char* name;
    std::string content;
    bool protector_refuses;
    const char* error;
  };
  // The first four cases fail while unwrapping. The last one unwraps well and is refused only for
  // its length, 16 bytes instead of 32, so it has its own message.
  const Case cases[] = {
      {"another user's key", dpapi_protect(other_user, std::string(32, 'k')).value(), false,
       "db.key cannot be unprotected for this user"},
      {"garbage", "not a protected blob at all", false, "db.key cannot be unprotected for this user"},
      {"empty file", "", false, "db.key cannot be unprotected for this user"},
      {"protector refuses", dpapi_protect(protector, std::string(32, 'k')).value(), true,
       "db.key cannot be unprotected for this user"},
      {"16-byte key", dpapi_protect(protector, std::string(16, 'k')).value(), false,
       "db.key holds 16 bytes instead of a 32-byte key"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.path / "db.key", c.content);
    LogCapture log;
    protector.fail_unprotect = c.protector_refuses;
    auto r = load_db_key(dir.path, protector);
    // All cases share this protector, so the switch is reset before the assertions, which can
    // leave the test early.
    protector.fail_unprotect = false;
    ASSERT_FALSE(r) << c.name;
    // rfind with position 0 matches only at the start, so the message may go on with further
    // detail after the expected text.
    EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << c.name << ": " << r.error().message;
    EXPECT_TRUE(log.contains(std::string("db: ") + c.error)) << c.name;
    EXPECT_EQ(read_file(dir.path / "db.key"), c.content) << c.name;
  }
}

// Both ways of failing to keep a new key, a refusing protector and a folder that cannot be written
// to, must give success with an empty optional. An error is kept for cases where the caller has to
// stop.
TEST(LoadDbKeyTest, NoKeyWhenTheNewKeyCannotBeKept) {
  platform::HeadlessProtector protector(std::string(32, 'u'));
  {
    TempDir dir;
    LogCapture log;
    protector.fail_protect = true;
    auto r = load_db_key(dir.path, protector);
    protector.fail_protect = false;
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    EXPECT_FALSE(fs::exists(dir.path / "db.key"));
    EXPECT_TRUE(log.contains("db: NO DATABASE KEY"));
  }
  {
    TempDir dir;
    LogCapture log;
    // The subfolder is not created beforehand, so the write fails with the system's "No such file
    // or directory", which the log line must carry.
    auto r = load_db_key(dir.path / "missing-folder", protector);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    EXPECT_TRUE(log.contains("db: NO DATABASE KEY — db.key could not be written — No such file or directory"));
  }
}

TEST(LoadDbKeyTest, BrokenRandomSourceStopsTheCaller) {
  TempDir dir;
  platform::HeadlessProtector protector(std::string(32, 'u'));
  // Without random bytes there is no key to make, so this is an error and not the empty result of
  // the test above, and no file may appear.
  detail::ScopedRandomSource broken([](unsigned char*, std::size_t) { return false; });
  auto r = load_db_key(dir.path, protector);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "OS CSPRNG unavailable");
  EXPECT_FALSE(fs::exists(dir.path / "db.key"));
}

// ---- encrypt_plaintext_db -------------------------------------------------------------

TEST(EncryptPlaintextDbTest, ConvertsWithTheSameRowsAndOpensOnlyWithTheKey) {
  TempDir dir;
  const fs::path db_path = dir.path / "zorvane.db";
  make_plain_db(db_path, 500);
  ASSERT_TRUE(has_side_files(db_path)) << "the test wants rows that live only in the WAL";
  const Content before = read_content(db_path, nullptr).value();
  ASSERT_EQ(before.rows, 500);
  const DbKey key = test_key();

  LogCapture log;
  auto r = encrypt_plaintext_db(db_path, key);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(*r);
  EXPECT_TRUE(log.contains("db: migrated " + db_path.string() + " to encrypted at rest"));

  EXPECT_FALSE(is_plain_sqlite_file(db_path));
  // "note 1" is the start of many rows (1, 10 to 19, 100 to 199), so one page copied over in plain
  // form would very likely show here.
  EXPECT_EQ(read_file(db_path).find("note 1"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path / "zorvane.encrypting"));
  EXPECT_FALSE(has_side_files(db_path));

  // The engine gives the same text for no key and for a wrong key, so this message alone does not
  // tell which of the two happened.
  EXPECT_EQ(read_content(db_path, nullptr).error().message, "file is not a database");
  const DbKey wrong = test_key('b');
  EXPECT_EQ(read_content(db_path, &wrong).error().message, "file is not a database");
  const Content after = read_content(db_path, &key).value();
  EXPECT_EQ(after.rows, before.rows);
  EXPECT_EQ(after.digest, before.digest);

  // The index came along as well.
  auto db = Db::open(db_path).value();
  ASSERT_TRUE(apply_key(db, key));
  EXPECT_EQ(db.query_value<std::string>("SELECT name FROM sqlite_master WHERE type = 'index'").value(),
            "idx_notes_body");
  db.close();

  // Once converted, the header no longer matches and a second run leaves it alone.
  const std::string encrypted = read_file(db_path);
  EXPECT_FALSE(encrypt_plaintext_db(db_path, key).value());
  EXPECT_EQ(read_file(db_path), encrypted);
}

TEST(EncryptPlaintextDbTest, NoPlainSideFilesStayEvenWhileAnotherConnectionHoldsThePlainFile) {
  TempDir dir;
  const fs::path db_path = dir.path / "zorvane.db";
  make_plain_db(db_path, 200);
  const Content before = read_content(db_path, nullptr).value();
  const DbKey key = test_key();
  {
    // A reader that opened the plain file in WAL mode and keeps it open across the change.
    auto other = Db::open(db_path).value();
    int off = 0;
    sqlite3_db_config(other.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &off);
    // SQLite opens the file lazily; this read is what makes the other connection really hold the
    // plain file and its log.
    ASSERT_EQ(other.query_value<std::int64_t>("SELECT count(*) FROM notes").value(), 200);

    auto r = encrypt_plaintext_db(db_path, key);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(*r);
    EXPECT_FALSE(has_side_files(db_path)) << "while the other connection is open";
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path side = db_path;
    side += suffix;
    // A side file may exist at this point, but it must not contain rows in plain form.
    EXPECT_TRUE(!fs::exists(side) || read_file(side).find("note 1") == std::string::npos)
        << suffix << " holds plain rows after the other connection closed";
  }
  const Content after = read_content(db_path, &key).value();
  EXPECT_EQ(after.digest, before.digest);
}

TEST(EncryptPlaintextDbTest, LeavesFilesThatAreNotPlainDatabasesAlone) {
  TempDir dir;
  const DbKey key = test_key();
  const fs::path encrypted = dir.path / "encrypted.db";
  make_plain_db(encrypted, 3);
  ASSERT_TRUE(encrypt_plaintext_db(encrypted, key).value());

  struct Case {
    const char* name;
    fs::path path;
    std::optional<std::string> content;  // none: leave the file as prepared
  };
  // The header is 16 bytes with its closing zero, so the 15-byte case has all the visible text and
  // is still one byte short. The last case is long enough but starts with other bytes.
  const Case cases[] = {
      {"already encrypted", encrypted, std::nullopt},
      {"empty", dir.path / "empty.db", std::string()},
      {"10 bytes", dir.path / "ten.db", std::string("SQLite for")},
      {"15 bytes of the header", dir.path / "fifteen.db", std::string("SQLite format 3")},
      {"not a database", dir.path / "text.db", std::string("just some text that is longer than sixteen bytes")},
  };
  for (const auto& c : cases) {
    if (c.content) write_file(c.path, *c.content);
    const std::string before = read_file(c.path);
    auto r = encrypt_plaintext_db(c.path, key);
    ASSERT_TRUE(r) << c.name;
    EXPECT_FALSE(*r) << c.name;
    EXPECT_EQ(read_file(c.path), before) << c.name;
  }
  EXPECT_FALSE(encrypt_plaintext_db(dir.path / "missing.db", key).value());
  // Opening a missing path with SQLite would normally create it, so the check for a plain file has
  // to come before any open.
  EXPECT_FALSE(fs::exists(dir.path / "missing.db"));
}

TEST(EncryptPlaintextDbTest, ReplacesAWorkFileLeftByAnInterruptedAttempt) {
  TempDir dir;
  const fs::path db_path = dir.path / "timer-journal.db";
  make_plain_db(db_path, 20);
  const Content before = read_content(db_path, nullptr).value();
  const DbKey key = test_key();

  // An earlier attempt that died mid-export: a work file with a table of the same name and
  // a rollback journal beside it.
  {
    auto stale = Db::open(dir.path / "timer-journal.encrypting").value();
    ASSERT_TRUE(apply_key(stale, key));
    // Row 999 exists only in the leftover. If the export added to that file instead of starting
    // afresh, the table name would clash or the count would be 21 instead of 20.
    ASSERT_TRUE(stale.exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (999, 'stale');"));
  }
  // SQLite looks for a rollback journal under the database's name plus "-journal", so a leftover
  // would be taken as belonging to the new work file. It has to go along with the old one.
  write_file(dir.path / "timer-journal.encrypting-journal", std::string(4096, '\x5a'));

  ASSERT_TRUE(encrypt_plaintext_db(db_path, key).value());
  const Content after = read_content(db_path, &key).value();
  EXPECT_EQ(after.rows, before.rows);
  EXPECT_EQ(after.digest, before.digest);
  EXPECT_FALSE(fs::exists(dir.path / "timer-journal.encrypting-journal"));
}

TEST(EncryptPlaintextDbTest, FolderWithAQuoteInItsNameConverts) {
  TempDir dir;
  // The single quotes would end an SQL string literal early wherever the path is put into a
  // statement unescaped.
  const fs::path folder = dir.path / "O'Brien's data";
  fs::create_directories(folder);
  const fs::path db_path = folder / "zorvane.db";
  make_plain_db(db_path, 10);
  const DbKey key = test_key();
  ASSERT_TRUE(encrypt_plaintext_db(db_path, key).value());
  EXPECT_EQ(read_content(db_path, &key).value().rows, 10);
}

TEST(EncryptPlaintextDbTest, AFailedExportLeavesThePlainFileAsItWas) {
  TempDir dir;
  const fs::path db_path = dir.path / "zorvane.db";
  // A valid header on a damaged body: the engine opens it but cannot export it.
  make_plain_db(db_path, 200);
  ASSERT_TRUE(Db::open(db_path)->exec("PRAGMA wal_checkpoint(TRUNCATE);"));  // the damage must hit the file
  std::string bytes = read_file(db_path);
  // The first 4096 bytes stay, header included, so the file still counts as plain and the
  // conversion really starts. Everything after them is overwritten with a repeating pattern.
  for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write_file(db_path, bytes);

  auto r = encrypt_plaintext_db(db_path, test_key());
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
  EXPECT_EQ(read_file(db_path), bytes);
  EXPECT_FALSE(fs::exists(dir.path / "zorvane.encrypting"));
}

// ---- kill -9 during conversion --------------------------------------------------------

// What must hold after a conversion dies at any instant: the path holds either the plain
// database or the encrypted one, with every row; and the next attempt finishes the job.
void expect_whole_after_kill(const fs::path& db_path, const DbKey& key, const Content& want,
                             const std::string& when) {
  ASSERT_TRUE(fs::exists(db_path)) << when;
  // The header decides how to read the survivor: without a key if the rename had not happened yet,
  // with it if it had.
  const bool plain = is_plain_sqlite_file(db_path);
  auto got = read_content(db_path, plain ? nullptr : &key);
  ASSERT_TRUE(got) << when << ": " << got.error().message;
  EXPECT_EQ(got->rows, want.rows) << when;
  EXPECT_EQ(got->digest, want.digest) << when;

  // Only success is checked, not the value: it is true when the plain file was still there and
  // false when the killed attempt had already renamed.
  ASSERT_TRUE(encrypt_plaintext_db(db_path, key)) << when;
  EXPECT_FALSE(is_plain_sqlite_file(db_path)) << when;
  auto final_content = read_content(db_path, &key);
  ASSERT_TRUE(final_content) << when;
  EXPECT_EQ(final_content->digest, want.digest) << when;
}

pid_t fork_conversion(const fs::path& db_path, const DbKey& key) {
  // The child has its own copy of the probe and leaves through _exit, so it never returns into the
  // test or runs the parent's exit handlers. A failed fork returns -1, which callers catch with
  // ASSERT_GT.
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto r = encrypt_plaintext_db(db_path, key);
    ::_exit(r ? 0 : 1);
  }
  return pid;
}

// The probe is a plain function pointer, so its lambda cannot capture the step; it is passed
// through this global, set before the fork so the child inherits it.
const char* g_kill_at = nullptr;

TEST(EncryptPlaintextDbKillTest, KilledBetweenStepsLeavesOneWholeDatabase) {
  for (const char* step : {"exported", "side files removed", "renamed"}) {
    TempDir dir;
    const fs::path db_path = dir.path / "zorvane.db";
    make_plain_db(db_path, 300);
    const Content want = read_content(db_path, nullptr).value();
    const DbKey key = test_key();

    g_kill_at = step;
    detail::set_conversion_probe([](std::string_view at) {
      if (at == g_kill_at) ::raise(SIGKILL);
    });
    const pid_t pid = fork_conversion(db_path, key);
    // Clears the probe in the parent only. The child keeps the copy it got at the fork, while the
    // parent's own conversion in expect_whole_after_kill must run to its end.
    detail::set_conversion_probe(nullptr);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that never reached the named step would exit normally and fail here, so a renamed or
    // dropped step cannot go unnoticed.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << step;
    expect_whole_after_kill(db_path, key, want, std::string("killed after ") + step);
  }
}

// The same with the kill landing wherever it lands: a few megabytes take long enough to
// convert that the delays below hit the open, the export and the rename at various points.
TEST(EncryptPlaintextDbKillTest, KilledAtArbitraryMomentsLeavesOneWholeDatabase) {
  TempDir seed_dir;
  const fs::path seed = seed_dir.path / "seed.db";
  // 6000 rows of 800 random bytes make about 4.8 MB of payload, built once and copied for each
  // delay.
  make_plain_db(seed, 6000, 800);
  ASSERT_TRUE(Db::open(seed)->exec("PRAGMA wal_checkpoint(TRUNCATE);"));  // one self-contained file to copy
  const Content want = read_content(seed, nullptr).value();
  const DbKey key = test_key();

  for (const int delay_us : {0, 200, 1000, 3000, 8000, 15000, 30000, 60000, 120000, 250000, 500000}) {
    TempDir dir;
    const fs::path db_path = dir.path / "zorvane.db";
    fs::copy_file(seed, db_path);
    const pid_t pid = fork_conversion(db_path, key);
    ASSERT_GT(pid, 0);
    if (delay_us) ::usleep(static_cast<useconds_t>(delay_us));
    ::kill(pid, SIGKILL);
    int status = 0;
    // The child may have finished before the signal, so its status is not checked. Until this wait
    // collects it, its process id cannot be reused, so the kill cannot hit another process.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    expect_whole_after_kill(db_path, key, want, fmt::format("killed after {} us", delay_us));
  }
}

}  // namespace
}  // namespace zv::store
