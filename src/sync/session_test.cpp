/*
 * Checks the parts under an account session without a network: the rows and file a session is
 * restored from, the cache of workspace roles, the locked session slot, the turning of SQLite
 * values into JSON, the sync thread's start and stop, and the parser of the contacts reply. Rows
 * live in in-memory databases and files in a temporary folder. The sync loop's body is set through
 * a free function rather than on the application, so its test puts an empty body back at the end.
 * The table tests compare exact texts, so a reworded parser error fails them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/test_support.h"
#include "platform/headless/headless_shell.h"
#include "sync/account_test_support.h"
#include "sync/converters.h"
#include "sync/loop.h"

namespace zv::sync {
namespace {

using testing::AccountWorld;

// ---- the stored session ------------------------------------------------------------------------

TEST(StoredSession, RowsFileAndCache) {
  register_sync_schema_steps();
  auto db = store::open_memory_account_db();
  ASSERT_TRUE(db);
  EXPECT_FALSE(restore_session(*db));
  ASSERT_TRUE(store_session_rows(*db, {"tok", "acc", "a@b.test"}));
  auto s = restore_session(*db);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->token, "tok");
  // Without "account_email" there is no session.
  ASSERT_TRUE(db->execute("DELETE FROM sync_state WHERE key = 'account_email'"));
  EXPECT_FALSE(restore_session(*db));
  // Only the email row was deleted, so the token and account rows are still there and this call
  // has to write over them. Afterwards all three keys exist again, which gives the clearing below
  // something to remove.
  ASSERT_TRUE(store_session_rows(*db, {"tok", "acc", ""}));
  clear_saved_session(*db);
  for (const char* k : {"session_token", "account_id", "account_email"}) EXPECT_FALSE(sync_state_get(*db, k)) << k;
  // A NULL value reads as absent.
  ASSERT_TRUE(db->execute("INSERT INTO sync_state(key, value) VALUES('n', NULL)"));
  EXPECT_FALSE(sync_state_get(*db, "n"));

  zv::testing::TempDir dir;
  EXPECT_EQ(read_last_account(dir.path), "");
  // The reader trims white space on both sides, so a file edited by hand or ending in a newline
  // still names the account. The writer adds nothing: "def" is the whole file.
  zv::testing::write_file(dir.path / kLastAccountFile, "  abc-123\n");
  EXPECT_EQ(read_last_account(dir.path), "abc-123");
  write_last_account(dir.path, "def");
  EXPECT_EQ(zv::testing::read_file(dir.path / kLastAccountFile), "def");
  remove_last_account(dir.path);
  remove_last_account(dir.path);  // a missing file is fine
  EXPECT_EQ(read_last_account(dir.path), "");

  MembershipCache cache;
  EXPECT_FALSE(cache.ready());
  EXPECT_FALSE(cache.role("w1"));
  cache.replace({{"w1", "admin"}, {"w2", "member"}});
  EXPECT_TRUE(cache.ready());
  EXPECT_EQ(cached_workspace_role(cache, "w1"), "admin");
  EXPECT_TRUE(membership_cache_ready(cache));
  // On a filled cache a missing workspace means the user has no role there. Before the first fill
  // the same empty answer means nothing is known yet, which is why ready() has to be asked as
  // well.
  EXPECT_FALSE(cache.role("w3"));
  cache.clear();
  EXPECT_FALSE(cache.ready());
}

// A fill read its generation before the request; a sign-out meanwhile makes it stale, so
// one account's roles never land in the next account's cache.
TEST(MembershipCacheFill, StaleGenerationDroppedAndGrantsReadBack) {
  MembershipCache cache;
  const auto before = cache.generation();
  // The two flags after the role are contacts and then funnel, as the reads below show: w1 has
  // contacts without funnel, w2 the reverse.
  EXPECT_TRUE(cache.fill(before, {{"w1", {"member", true, false}}, {"w2", {"owner", false, true}}}));
  auto a = cached_workspace_access(cache, "w1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->role, "member");
  EXPECT_TRUE(a->contacts);
  EXPECT_FALSE(a->funnel);
  EXPECT_TRUE(cached_workspace_access(cache, "w2")->funnel);

  cache.set_role("w1", "admin");
  EXPECT_EQ(cache.role("w1"), "admin");
  cache.drop("w2");
  EXPECT_FALSE(cache.access("w2"));
  EXPECT_TRUE(cache.ready());

  const auto in_flight = cache.generation();
  cache.clear();  // sign-out while a fetch is out
  // clear() moved the generation on, so the number taken before it no longer matches. The fill is
  // refused as a whole and the cache stays unready.
  EXPECT_FALSE(cache.fill(in_flight, {{"w9", {"owner", true, true}}}));
  EXPECT_FALSE(cache.ready());
  EXPECT_TRUE(cache.fill(cache.generation(), {}));
  EXPECT_TRUE(cache.ready());  // an empty reply still fills: the user is in no team

  MembershipCache never;
  never.set_role("w", "admin");  // nothing to change before the first fill
  never.drop("w");
  // If set_role counted as a fill, a cache holding one workspace would pass for the user's full
  // list.
  EXPECT_FALSE(never.ready());
}

TEST(SyncSessionReaders, PoisonedLockReadsAsNobody) {
  SyncSession s;
  EXPECT_FALSE(current_session_token(s));
  {
    // The guard ends with this block because the readers below need the same lock.
    auto l = s.slot.lock();
    **l = ServerSession{"t", "a", "e"};
  }
  EXPECT_EQ(current_session_token(s), "t");
  EXPECT_EQ(current_account_id(s), "a");
  auto snap = session_snapshot(s);
  // There are two layers here: the outer one tells whether the lock could be read, the inner one
  // whether a session is in the slot.
  ASSERT_TRUE(snap && *snap);
  EXPECT_EQ((*snap)->email, "e");
  s.slot.lock()->poison();
  EXPECT_FALSE(current_session_token(s));
  EXPECT_FALSE(current_account_id(s));
  // The token and account readers turn a poisoned lock into "nobody", while the snapshot keeps it
  // as an error, so its callers can tell a failure from being signed out.
  auto poisoned = session_snapshot(s);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().message, "poisoned lock: another task failed inside");
}

// ---- converters -----------------------------------------------------------------------------------

TEST(Converters, ColumnValuesAsJson) {
  auto db = store::Db::open_memory();
  ASSERT_TRUE(db);
  // The edge cases: both ends of the 64-bit range stay exact integers, 1e999 overflows to
  // infinity, which JSON cannot carry, and a blob gives null even when empty. In x'E28241' the
  // bytes E2 82 begin a character that never ends, so together they become one replacement mark
  // and the A after them survives. Its expected literal is split before the A because A is a hex
  // digit and would otherwise join the \xBD escape.
  struct Case {
    const char* sql;
    std::string expected;  // the JSON text; floats keep their type
    bool is_float = false;
  } cases[] = {
      {"SELECT NULL", "null"},
      {"SELECT -1", "-1"},
      {"SELECT -9223372036854775808", "-9223372036854775808"},
      {"SELECT 9223372036854775807", "9223372036854775807"},
      {"SELECT 2.5", "2.5", true},
      {"SELECT 3.0", "3.0", true},
      {"SELECT 1e999", "null"},
      {"SELECT -1e999", "null"},
      {"SELECT ''", "\"\""},
      {"SELECT CAST(x'FF' AS TEXT)", "\"\xEF\xBF\xBD\""},
      {"SELECT CAST(x'E28241' AS TEXT)", "\"\xEF\xBF\xBD" "A\""},
      {"SELECT CAST(x'C3A9' AS TEXT)", "\"\xC3\xA9\""},
      {"SELECT x'0102'", "null"},
      {"SELECT x''", "null"},
  };
  for (const auto& c : cases) {
    auto st = db->prepare(c.sql);
    ASSERT_TRUE(st) << c.sql;
    // A column can only be read while the statement stands on a row, so the step has to succeed
    // and return one first.
    ASSERT_TRUE(*st->step());
    const Json v = sqlite_value_to_json(*st, 0);
    EXPECT_EQ(v.dump(), c.expected) << c.sql;
    if (c.is_float) {
      EXPECT_TRUE(v.is_number_float()) << c.sql;
    }
  }
  // After ED only 80 to 9F may follow, so A0 cannot continue it and each byte is replaced
  // separately, unlike E2 82 above, which is a valid beginning and gives a single mark.
  EXPECT_EQ(utf8_replace_invalid("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate: three
  EXPECT_EQ(utf8_replace_invalid("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

// ---- the sync thread ---------------------------------------------------------------------------------

TEST(SyncLoop, StartsOnceRunsTheBodyAndStopsWhenAsked) {
  commands::testing::TestApp app;
  zv::testing::LogCapture log;
  set_sync_loop_body({});
  // Starting with no body succeeds and logs a line, and it does not use up the one start per run:
  // the next start still runs its body.
  ASSERT_TRUE(spawn_sync_loop_thread(app));
  EXPECT_TRUE(log.contains("sync: no sync round is built in"));
  std::atomic<int> runs{0};
  set_sync_loop_body([&](commands::AppHandle&, std::stop_token stop) {
    // Counted before the stop token is looked at, so a stop that arrives at once still leaves a
    // count of one.
    ++runs;
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(spawn_sync_loop_thread(app));
  ASSERT_TRUE(spawn_sync_loop_thread(app));  // once per run
  stop_sync_loop_thread();
  EXPECT_EQ(runs.load(), 1);
  stop_sync_loop_thread();
  // The body above captures a local counter by reference, so it must not stay installed after this
  // test returns.
  set_sync_loop_body({});
}

}  // namespace
}  // namespace zv::sync

#include "sync/contacts.h"

namespace zv::sync {
namespace {

// A contact may come as an object or as an array of exactly two elements. A null or absent name
// means no name, but the email has to be a string, though an empty one passes. Unknown fields are
// skipped at any depth, and a repeated known field is an error even if its first value was null.
TEST(ContactsReply, ElementsTable) {
  using C = std::vector<Contact>;
  struct Case {
    const char* text;
    std::optional<C> expected;
    const char* error = "";
  } cases[] = {
      {R"({"contacts":[]})", C{}},
      {R"({"contacts":[{"email":"a@x","name":"A"},{"email":"b@x","name":null},{"email":"c@x"}]})",
       C{{"a@x", "A"}, {"b@x", std::nullopt}, {"c@x", std::nullopt}}},
      {R"({"other":{"deep":[1,{"x":2}]},"contacts":[{"role":"admin","email":"","extra":{"a":[1]},"name":"N"}]})",
       C{{"", "N"}}},
      {R"({"contacts":[["a@x","A"],["b@x",null]]})", C{{"a@x", "A"}, {"b@x", std::nullopt}}},
      {R"({"contacts":[{"name":"A"}]})", std::nullopt, "missing field `email`"},
      {R"({"contacts":[{"email":null}]})", std::nullopt, "invalid type: null, expected a string"},
      {R"({"contacts":[{"email":5}]})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"({"contacts":[{"email":"a","email":"b"}]})", std::nullopt, "duplicate field `email`"},
      {R"({"contacts":[{"email":"a","name":null,"name":"b"}]})", std::nullopt, "duplicate field `name`"},
      {R"({"contacts":["a@x"]})", std::nullopt, "invalid type: string \"a@x\", expected struct Contact"},
      {R"({"contacts":[7]})", std::nullopt, "invalid type: integer `7`, expected struct Contact"},
      {R"({"contacts":[["a@x"]]})", std::nullopt, "invalid length 1, expected struct Contact with 2 elements"},
      {R"({"contacts":[["a@x","A","x"]]})", std::nullopt, "invalid length 3, expected struct Contact with 2 elements"},
      {R"({"contacts":[{"email":"a"}, {"x":1}]})", std::nullopt, "missing field `email`"},
      {R"({"contacts":[],"contacts":[]})", std::nullopt, "duplicate field `contacts`"},
      {R"({"people":[]})", std::nullopt, "missing field `contacts`"},
  };
  for (const auto& c : cases) {
    // One bad element fails the whole reply: with {"email":"a"} followed by {"x":1} the caller
    // gets the error and not a list of one.
    auto r = read_team_contacts_reply(c.text);
    if (c.expected) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message;
      EXPECT_EQ(*r, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace zv::sync
