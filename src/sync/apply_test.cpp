// Writing pulled records, purges, removals, the membership check, the CRM and money rules
// and the outbox backfill, on a database file with the journal's triggers in place.
#include "sync/apply.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/test_support.h"
#include "sync/journal.h"
#include "sync/memberships.h"
#include "sync/narrowing.h"
#include "sync/pull.h"
#include "sync/session.h"

namespace zv::sync {
namespace {

using ::zv::testing::LogCapture;

constexpr const char* kTables = R"sql(
CREATE TABLE workspaces(id TEXT PRIMARY KEY, name TEXT, parent_id TEXT);
CREATE TABLE tabs(id TEXT PRIMARY KEY, workspace_id TEXT, url TEXT);
CREATE TABLE stickies(id TEXT PRIMARY KEY, workspace_id TEXT, name TEXT);
CREATE TABLE contacts(id TEXT PRIMARY KEY, workspace_id TEXT, name TEXT, company TEXT);
CREATE TABLE deals(id TEXT PRIMARY KEY, workspace_id TEXT, title TEXT);
CREATE TABLE contact_emails(id TEXT PRIMARY KEY, workspace_id TEXT);
CREATE TABLE expenses(id TEXT PRIMARY KEY, workspace_id TEXT, amount INTEGER);
CREATE TABLE billing_settings(workspace_id TEXT PRIMARY KEY, retainer_minor INTEGER, bill_rate_minor INTEGER,
                              cost_rate_minor INTEGER, currency TEXT);
CREATE TABLE billing_rates(id TEXT PRIMARY KEY, user_id TEXT, workspace_id TEXT, person_id TEXT, category_id TEXT,
                           effective_from TEXT, bill_rate INTEGER, cost_rate INTEGER, updated_at INTEGER,
                           UNIQUE(user_id, workspace_id, person_id, category_id, effective_from));
CREATE TABLE calendar_entries(id TEXT PRIMARY KEY, workspace_id TEXT, title TEXT, sync_state TEXT, external_id TEXT,
                              external_origin TEXT, attendee_emails TEXT, prov_title TEXT);
CREATE TABLE calendar_overrides(id TEXT PRIMARY KEY, master_id TEXT);
CREATE TABLE calendar_projects(id TEXT PRIMARY KEY, workspace_id TEXT);
CREATE TABLE calendar_statuses(id TEXT PRIMARY KEY, project_id TEXT);
CREATE TABLE invoices(id TEXT PRIMARY KEY, ws_id TEXT);
CREATE TABLE account_prefs(key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at INTEGER NOT NULL DEFAULT 0);
CREATE TABLE extcal_ctl(id INTEGER PRIMARY KEY, applying INTEGER NOT NULL DEFAULT 0);
INSERT INTO extcal_ctl VALUES(1, 0);
CREATE TABLE extcal_tombstones(id TEXT);
CREATE TRIGGER extcal_del AFTER DELETE ON calendar_entries WHEN (SELECT applying FROM extcal_ctl WHERE id = 1) = 0
BEGIN INSERT INTO extcal_tombstones VALUES(OLD.id); END;
)sql";

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Db::open(dir.path / "account.db");
    ASSERT_TRUE(opened) << opened.error().message;
    db = std::move(*opened);
    ASSERT_TRUE(db.exec(kTables));
    ASSERT_TRUE(ensure_sync_schema(db));
  }
  void sql(const std::string& text) { ASSERT_TRUE(db.exec(text)) << text << ": " << db.error_text(); }
  std::int64_t number(const std::string& text) { return db.query_value<std::int64_t>(text).value().value_or(-1); }
  std::string text(const std::string& q) { return db.query_value<std::string>(q).value().value_or("<none>"); }
  std::int64_t outbox() { return number("SELECT COUNT(*) FROM sync_outbox"); }
  Result<void> apply(std::string_view table, std::string_view key, const Json& payload) {
    return without_journal(db, [&] { return apply_remote_row(db, table, key, payload); });
  }

  // The rules of a read of the round, sealing what goes into `kept` (in memory here).
  NarrowingRules rules_of(const std::string& round) {
    NarrowingRules rules;
    rules.round = round;
    rules.keep_unsent = [this](const RecoveryFile& f) -> Result<std::filesystem::path> {
      kept.push_back(f);
      return std::filesystem::path(dir.path / ("kept-" + std::to_string(kept.size())));
    };
    return rules;
  }
  static std::string ids_of(const RecoveryFile& f) {
    std::string out;
    for (const auto& r : f.records) out += (out.empty() ? "" : ",") + r.id;
    return out;
  }

  zv::testing::TempDir dir{"zv-apply"};
  store::Db db;
  std::vector<RecoveryFile> kept;
};

TEST_F(ApplyTest, PulledRowsTakeOnlyTheTablesColumns) {
  for (const Json& nothing : {Json(nullptr), Json("x"), Json::array({1}), Json::object(), Json{{"Name", "x"}}}) {
    ASSERT_TRUE(apply("contacts", "id", nothing));
  }
  ASSERT_TRUE(apply("no_such_table", "id", Json{{"id", "a"}}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM contacts"), 0);

  ASSERT_TRUE(apply("contacts", "id",
                    Json{{"id", "c1"}, {"name", "Ann"}, {"company", Json{{"a", 1}}}, {"Workspace_id", "no"},
                         {"workspace_id", "W"}, {"x\"); DROP TABLE contacts; --", 1}}));
  EXPECT_EQ(text("SELECT company FROM contacts WHERE id = 'c1'"), R"({"a":1})");
  EXPECT_EQ(text("SELECT workspace_id FROM contacts WHERE id = 'c1'"), "W");
  // Only the key: inserted when missing, an existing row left as it is.
  ASSERT_TRUE(apply("contacts", "id", Json{{"id", "c1"}}));
  ASSERT_TRUE(apply("contacts", "id", Json{{"id", "c2"}}));
  EXPECT_EQ(text("SELECT name FROM contacts WHERE id = 'c1'"), "Ann");
  EXPECT_EQ(number("SELECT COUNT(*) FROM contacts"), 2);
  // Types: true → 1, numbers as they are.
  ASSERT_TRUE(apply("expenses", "id", Json{{"id", "e"}, {"amount", true}}));
  EXPECT_EQ(number("SELECT amount FROM expenses"), 1);
  EXPECT_EQ(outbox(), 0);  // nothing written here is journalled
}

// A write that fails for the database's own trouble (full, locked, unreadable) is no fault
// of the copy: it is not set aside, and the page fails whole, its cursor where it was, so
// that the next pull fetches the copy again. A copy's own fault sets it aside alone.
TEST_F(ApplyTest, TheDatabasesOwnFailureFailsThePageAndSetsNothingAside) {
  ASSERT_TRUE(sync_state_set(db, "cursor", "7"));
  auto sticky = [](const std::string& id) {
    return PullChange{"stickies", id, false, Json{{"id", id}, {"workspace_id", "W"}, {"name", id}}, 10};
  };
  struct Case {
    const char* why;  // what the write fails with
    bool page_fails;
  };
  for (const Case c : {Case{"database or disk is full", true}, Case{"disk I/O error", true},
                       Case{"database is locked", true}, Case{"no such record is allowed here", false}}) {
    SCOPED_TRACE(c.why);
    sql("DELETE FROM stickies; DELETE FROM sync_set_aside; DROP TRIGGER IF EXISTS temp.refuse");
    sql(std::string("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.stickies WHEN NEW.id = 'bad' BEGIN SELECT "
                    "RAISE(ABORT, '") + c.why + "'); END");
    PullResp page;
    page.changes = {sticky("a"), sticky("bad"), sticky("b")};
    PageApply how;
    how.cursor = 8;
    auto applied = apply_page(db, page, how);
    EXPECT_EQ(!applied, c.page_fails);
    EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'cursor'"), c.page_fails ? "7" : "8");
    EXPECT_EQ(number("SELECT COUNT(*) FROM stickies"), c.page_fails ? 0 : 2);
    EXPECT_EQ(number("SELECT COUNT(*) FROM sync_set_aside WHERE id = 'bad'"), c.page_fails ? 0 : 1);
    ASSERT_TRUE(sync_state_set(db, "cursor", "7"));
  }
}

TEST_F(ApplyTest, CalendarEntriesFromTheProviderArriveSynced) {
  struct Case {
    Json external_id;
    Json origin;  // null: absent
    Json guests;
    const char* stored;
  };
  const Case cases[] = {
      {"x1", "provider", "[]", "synced"},   {"x1", nullptr, "[]", "synced"},  {"x1", 5, "[]", "synced"},
      {"x1", "local", "[]", "dirty"},       {"x1", "local", "", "dirty"},     {"x1", "local", "[\"a@b\"]", "synced"},
      {nullptr, "provider", "[\"a@b\"]", "dirty"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    Json p{{"id", "e" + std::to_string(n)}, {"sync_state", "dirty"}, {"external_id", c.external_id},
           {"attendee_emails", c.guests}, {"prov_title", "never"}};
    if (!c.origin.is_null()) p["external_origin"] = c.origin;
    ASSERT_TRUE(apply("calendar_entries", "id", p));
    EXPECT_EQ(text("SELECT sync_state FROM calendar_entries WHERE id = 'e" + std::to_string(n) + "'"), c.stored);
    ++n;
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE prov_title IS NOT NULL"), 0);
}

TEST_F(ApplyTest, ABillingBandMeetsItsLocalTwin) {
  auto local = [&](std::int64_t stamp) {
    sql("DELETE FROM billing_rates; INSERT INTO billing_rates VALUES('mine', 'local', 'W', 'p', 'c', '2024-01-01', 100, "
        "50, " + std::to_string(stamp) + ")");
  };
  auto band = [](Json stamp) {
    Json p{{"id", "theirs"}, {"user_id", "local"}, {"workspace_id", "W"}, {"person_id", "p"}, {"category_id", "c"},
           {"effective_from", "2024-01-01"}, {"bill_rate", 200}};
    if (!stamp.is_null()) p["updated_at"] = stamp;
    return p;
  };
  struct Case {
    std::int64_t local;
    Json remote;
    const char* kept;
    const char* line;
  };
  const Case cases[] = {
      {10, 5, "mine", "sync: billing_rates cell twin kept - the local band mine is newer"},
      {10, 10, "theirs", "sync: billing_rates cell twin mine replaced by the pulled band"},
      {10, 11, "theirs", "replaced by the pulled band"},
      {1, nullptr, "mine", "is newer"},
      {1, 2.5, "mine", "is newer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    local(c.local);
    LogCapture log;
    ASSERT_TRUE(apply("billing_rates", "id", band(c.remote)));
    EXPECT_EQ(text("SELECT group_concat(id) FROM billing_rates"), c.kept);
    EXPECT_TRUE(log.contains(c.line));
  }
  // The pulled band cannot be written: the twin's deletion is undone with it.
  local(1);
  sql("CREATE TRIGGER refuse BEFORE INSERT ON billing_rates WHEN NEW.id = 'theirs' BEGIN SELECT RAISE(ABORT, 'no'); END");
  auto r = apply("billing_rates", "id", band(5));
  ASSERT_FALSE(r);
  EXPECT_EQ(text("SELECT group_concat(id) FROM billing_rates"), "mine");
}

TEST_F(ApplyTest, TheConflictTestComparesMilliseconds) {
  sql("INSERT INTO sync_outbox(collection, id, updated_at, deleted, stamp_ms, change_seq) VALUES"
      "('contacts', 'ms', '2024-01-01 10:00:05', 0, 1704103205250, 1),"
      "('contacts', 'old', '2024-01-01 10:00:05', 0, NULL, 1),"
      "('contacts', 'bad', 'garbage', 0, NULL, 1)");
  struct Case {
    const char* id;
    std::optional<std::int64_t> stamp;
    bool keep_local;
  };
  const Case cases[] = {
      {"ms", 1704103205250, true},  {"ms", 1704103205251, false}, {"ms", 1704103205000, true},
      {"ms", std::nullopt, true},   {"old", 1704103205000, true},  {"old", 1704103205001, false},
      {"bad", 1, false},            {"bad", std::nullopt, true},   {"none", std::nullopt, false},
      {"none", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.stamp.value_or(-1)));
    EXPECT_EQ(pending_change_stamp(db, "contacts", c.id, c.stamp), c.keep_local);
  }
}

TEST_F(ApplyTest, RemovingAWorkspaceTakesItsSubWorkspacesAndPendingRowsAlong) {
  sql("INSERT INTO workspaces VALUES('W', 'w', NULL), ('S1', 's1', 'W'), ('S2', 's2', 'W'), ('X', 'x', NULL);"
      "INSERT INTO tabs VALUES('t1', 'W', 'u'), ('t2', 'S2', 'u'), ('tx', 'X', 'u');"
      "INSERT INTO stickies VALUES('s', 'S1', 'n'), ('sx', 'X', 'n');"
      "INSERT INTO calendar_entries(id, workspace_id) VALUES('e', 'W'), ('ex', 'X');"
      "INSERT INTO calendar_overrides VALUES('o', 'e'), ('ox', 'ex');"
      "INSERT INTO calendar_projects VALUES('p', 'S2');"
      "INSERT INTO calendar_statuses VALUES('st', 'p');"
      "INSERT INTO invoices VALUES('i', 'W');"
      // a pending deletion in the workspace, a pending edit, an edit elsewhere
      "INSERT INTO stickies VALUES('gone', 'W', 'n'); DELETE FROM stickies WHERE id = 'gone';"
      "UPDATE tabs SET url = 'edited';"
      "UPDATE sync_ctl SET applying = 1");
  const auto before_other = number("SELECT COUNT(*) FROM sync_outbox WHERE id IN ('tx', 'X')");
  auto removed = remove_workspace_locally(db, "W");
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(*removed, 10u);
  EXPECT_EQ(text("SELECT group_concat(id) FROM workspaces"), "X");
  EXPECT_EQ(text("SELECT group_concat(id) FROM tabs"), "tx");
  EXPECT_EQ(text("SELECT group_concat(id) FROM stickies"), "sx");
  EXPECT_EQ(text("SELECT group_concat(id) FROM calendar_overrides"), "ox");
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_statuses"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM invoices"), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM extcal_tombstones"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE id NOT IN ('tx', 'X', 'sx', 'ex', 'ox', 'i')"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE id IN ('tx', 'X')"), before_other);
  // The flag is back to what it was; the extcal flag too.
  EXPECT_EQ(number("SELECT applying FROM sync_ctl"), 1);
  EXPECT_EQ(number("SELECT applying FROM extcal_ctl"), 0);
  sql("UPDATE sync_ctl SET applying = 0");
  // A workspace that does not exist: nothing happens.
  EXPECT_EQ(remove_workspace_locally(db, "nope").value(), 0u);
}

TEST_F(ApplyTest, TheMembershipCheckRemovesPurgesAndResetsTheCursor) {
  // Each check is a read of a round of its own unless told otherwise.
  int rounds = 0;
  auto check = [&](const Json& reply, std::optional<std::string> round = std::nullopt) {
    auto list = read_memberships_reply(reply);
    EXPECT_TRUE(list) << list.error().message;
    auto n = apply_membership_check(db, list->memberships, rules_of(round.value_or("r" + std::to_string(++rounds))));
    EXPECT_TRUE(n) << n.error().message;
    return n.value_or(99);
  };
  auto member = [](const char* ws, Json perms = nullptr, const char* role = "member") {
    Json m{{"workspaceId", ws}, {"role", role}};
    if (!perms.is_null()) m["permissions"] = perms;
    return m;
  };
  sql("INSERT INTO workspaces VALUES('A', 'a', NULL), ('B', 'b', NULL), ('C', 'c', NULL);"
      "INSERT INTO stickies VALUES('sb', 'B', 'n');"
      "INSERT INTO sync_state VALUES('grant_backfill:B', '1');"
      "DELETE FROM sync_outbox");
  const Json rw{{"emails", true}};
  sql("INSERT INTO sync_state VALUES('cursor', '77')");
  EXPECT_EQ(check({{"memberships", {member("A", rw), member("B", rw)}}}), 0u);
  EXPECT_EQ(stored_cursor(db), 0);
  EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'memberships'"), "A,B");
  sql("UPDATE sync_state SET value = '5' WHERE key = 'cursor'");
  EXPECT_EQ(check({{"memberships", {member("A", rw), member("B", rw)}}}), 0u);
  EXPECT_EQ(stored_cursor(db), 5);
  EXPECT_EQ(check({{"memberships", {member("A", rw), member("B", rw), member("C", rw)}}}), 0u);
  EXPECT_EQ(stored_cursor(db), 0);
  sql("UPDATE sync_state SET value = '9' WHERE key = 'cursor'");
  {
    LogCapture log;
    // One read without them removes nothing, and neither does a second read of its round.
    EXPECT_EQ(check({{"memberships", {member("A", rw)}}}, "lacking"), 0u);
    EXPECT_EQ(check({{"memberships", {member("A", rw)}}}, "lacking"), 0u);
    EXPECT_FALSE(log.contains("sync: purging local workspace"));
    EXPECT_EQ(text("SELECT group_concat(id) FROM workspaces"), "A,B,C");
    EXPECT_EQ(check({{"memberships", {member("A", rw)}}}), 2u);  // B and C, a round later
    EXPECT_TRUE(log.contains("sync: purging local workspace B (access lost)"));
  }
  EXPECT_EQ(text("SELECT group_concat(id) FROM workspaces"), "A");
  EXPECT_EQ(number("SELECT COUNT(*) FROM stickies"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_state WHERE key = 'grant_backfill:B'"), 0);
  EXPECT_EQ(stored_cursor(db), 9);
  EXPECT_EQ(outbox(), 0);

  // Levels: the stored form, and "none" purges with children and pending edits.
  const Json own = member("O", nullptr, "owner");
  EXPECT_EQ(check({{"memberships", {member("A"), own}}}), 0u);
  EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'perm_levels'"),
            R"({"A":{"calendar":"rw","emails":"none","projects":"rw"}})");
  sql("INSERT INTO calendar_entries(id, workspace_id) VALUES('e1', 'A'), ('e2', 'A'), ('e3', 'A');"
      "INSERT INTO calendar_overrides VALUES('o1', 'e1');"
      "UPDATE sync_state SET value = '9' WHERE key = 'cursor'");
  {
    LogCapture log;
    EXPECT_EQ(check({{"memberships", {member("A", {{"calendar", "none"}}), own}}}), 0u);
    EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries"), 3);
    EXPECT_EQ(check({{"memberships", {member("A", {{"calendar", "none"}}), own}}}), 1u);
    EXPECT_TRUE(log.contains("sync: purged 4 cached calendar rows in A (level none)"));
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries") + number("SELECT COUNT(*) FROM calendar_overrides"), 0);
  EXPECT_EQ(outbox(), 0);  // the pending edits went with their records; nothing journalled
  // ... sealed first, children and all.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].area, "calendar");
  EXPECT_EQ(ids_of(kept[0]), "o1,e1,e2,e3");
  EXPECT_EQ(number("SELECT applying FROM sync_ctl"), 0);
  EXPECT_EQ(stored_cursor(db), 9);
  {
    LogCapture log;
    EXPECT_EQ(check({{"memberships", {member("A", {{"calendar", "none"}}), own}}}), 0u);
    EXPECT_FALSE(log.contains("sync: purged"));
  }
  {
    LogCapture log;
    EXPECT_EQ(check({{"memberships", {member("A", {{"calendar", true}}), own}}}), 0u);
    EXPECT_TRUE(log.contains("sync: calendar re-granted in A \u2014 re-hydrating"));
  }
  EXPECT_EQ(stored_cursor(db), 0);

  // An unusable reply changes nothing; empty lists of two rounds remove everything but
  // the workspace the account owns.
  for (const Json& bad : {Json::object(), Json{{"memberships", "A"}}, Json::array()}) {
    EXPECT_FALSE(read_memberships_reply(bad));
  }
  EXPECT_EQ(check({{"memberships", Json::array()}}), 0u);
  EXPECT_EQ(check({{"memberships", Json::array()}}), 1u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM workspaces"), 0);
  EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'memberships'"), "O");
  EXPECT_EQ(check({{"memberships", Json::array()}}), 0u);
}

// One element that cannot be read is set aside alone: the readable ones are read, and the
// read says it is incomplete (a workspace whose element is unreadable must never look
// absent, or it is removed with its unsent edits).
TEST_F(ApplyTest, AMembershipsReplyWithAnUnreadableElementSetsItAsideAlone) {
  const Json good{{"workspaceId", "A"}, {"role", "member"}, {"permissions", {{"emails", true}}}};
  struct Case {
    const char* name;
    Json element;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a number for the workspace id, a null role", {{"workspaceId", 5}, {"role", nullptr}},
       "\"workspaceId\" is not a text"},
      {"no workspace id", {{"role", "member"}}, "no \"workspaceId\""},
      {"a number for an element", 7, "not an object"},
      {"a null element", nullptr, "not an object"},
      {"a list for an element", Json::array({"B", "member"}), "not an object"},
      {"a number for the role", {{"workspaceId", "B-secret"}, {"role", 3}}, "\"role\" is not a text"},
      {"a null role", {{"workspaceId", "B"}, {"role", nullptr}}, "\"role\" is not a text"},
      {"a list for the permissions", {{"workspaceId", "B"}, {"permissions", Json::array()}},
       "\"permissions\" is not an object"},
      {"a text for a grant", {{"workspaceId", "B"}, {"permissions", {{"emails", "rw"}}}},
       "\"permissions.emails\" is not a boolean"},
      {"a number for a grant", {{"workspaceId", "B"}, {"permissions", {{"contacts", 1}}}},
       "\"permissions.contacts\" is not a boolean"},
      {"a number for a level", {{"workspaceId", "B"}, {"permissions", {{"calendar", 0}}}},
       "\"permissions.calendar\" is not a text"},
      // Ids that cannot name a workspace: read as absent, they would remove the one meant.
      {"an empty workspace id", {{"workspaceId", ""}, {"role", "owner"}}, "\"workspaceId\" is not an id"},
      {"a path for the workspace id", {{"workspaceId", "../B"}}, "\"workspaceId\" is not an id"},
      {"blanks in the workspace id", {{"workspaceId", "B secret"}}, "\"workspaceId\" is not an id"},
      {"a control character in the workspace id", {{"workspaceId", "B\n"}}, "\"workspaceId\" is not an id"},
      {"a workspace id past 64 characters", {{"workspaceId", std::string(65, 'b')}}, "\"workspaceId\" is not an id"},
  };
  for (const auto& c : cases) {
    for (std::size_t at : {0u, 1u}) {
      const Json list = at == 0 ? Json::array({c.element, good}) : Json::array({good, c.element});
      LogCapture log;
      auto read = read_memberships_reply({{"memberships", list}});
      ASSERT_TRUE(read) << c.name;
      ASSERT_EQ(read->memberships.size(), 1u) << c.name;
      EXPECT_EQ(read->memberships[0].workspace_id, "A");
      EXPECT_TRUE(read->memberships[0].emails);
      EXPECT_FALSE(read->complete());
      EXPECT_EQ(read->unreadable, std::vector<std::string>{fmt::format("entry {}: {}", at, c.why)}) << c.name;
      EXPECT_FALSE(log.contains("secret")) << "the server's text stays out";
    }
  }

  // Absent members take their defaults; a boolean level means none given; ids of the
  // server's form (a UUID, 64 characters) are read.
  EXPECT_TRUE(read_memberships_reply(
                  {{"memberships",
                    {{{"workspaceId", "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b"}}, {{"workspaceId", std::string(64, 'b')}}}}})
                  ->complete());
  auto read = read_memberships_reply(
      {{"memberships",
        {{{"workspaceId", "A"}},
         {{"workspaceId", "B"}, {"role", "admin"}, {"permissions", {{"calendar", true}, {"projects", "read"}}}}}}});
  ASSERT_TRUE(read) << read.error().message;
  const auto& got = read->memberships;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].role, "member");
  EXPECT_FALSE(got[0].emails);
  EXPECT_EQ(got[1].role, "admin");
  EXPECT_FALSE(got[1].calendar);
  EXPECT_EQ(got[1].projects, "read");
}

TEST_F(ApplyTest, CrmGrantsAndTheMemberScrub) {
  const Json reply = {{"memberships",
                       {{{"workspaceId", "M"}, {"role", "member"}, {"permissions", {{"contacts", true}}}},
                        {{"workspaceId", "Own"}, {"role", "owner"}},
                        {{"workspaceId", "Odd"}, {"role", "Owner"}, {"permissions", {{"funnel", true}}}},
                        // An admin runs the workspace beside its owner: no grant is needed.
                        {{"workspaceId", "Adm"}, {"role", "admin"}}}}};
  const auto list = read_memberships_reply(reply).value().memberships;
  ASSERT_EQ(list.size(), 4u);
  sql("INSERT INTO contacts(id, workspace_id) VALUES('cM', 'M'), ('cOwn', 'Own'), ('cOdd', 'Odd'), ('cAdm', 'Adm');"
      "INSERT INTO deals VALUES('dM', 'M', 't'), ('dOwn', 'Own', 't'), ('dOdd', 'Odd', 't'), ('dAdm', 'Adm', 't');"
      "INSERT INTO sync_state VALUES('crm_bf:funnel:Odd', '1 ')");
  auto read_in = [&](const std::string& round) { return MembershipRead(db, list, rules_of(round)); };
  std::vector<CrmBackfillNeed> needs;
  {
    // One read: the grants are reported, nothing goes.
    LogCapture log;
    auto first = read_in("r1");
    needs = enforce_crm_access(db, list, first);
    EXPECT_FALSE(log.contains("row(s) removed"));
    EXPECT_EQ(number("SELECT COUNT(*) FROM deals"), 4);
    EXPECT_EQ(number("SELECT COUNT(*) FROM sync_state WHERE key = 'crm_bf:funnel:M'"), 0);
    ASSERT_EQ(needs.size(), 2u);
  }
  {
    LogCapture log;
    auto second = read_in("r2");
    needs = enforce_crm_access(db, list, second);
    EXPECT_TRUE(log.contains("sync: CRM enforce M: 1 deals row(s) removed (no grant)"));
    EXPECT_TRUE(log.contains("sync: CRM enforce Odd: 1 contacts row(s) removed (no grant)"));
    ASSERT_EQ(second.narrowed().size(), 2u);
    EXPECT_EQ(second.narrowed()[0].area, "funnel");
    EXPECT_EQ(second.narrowed()[0].kept_file, "kept-1");
    EXPECT_EQ(second.narrowed()[1].area, "contacts");
  }
  // The unsent records went to recovery files first.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].area, "funnel");
  EXPECT_EQ(kept[0].workspace_id, "M");
  EXPECT_EQ(ids_of(kept[0]), "dM");
  EXPECT_EQ(ids_of(kept[1]), "cOdd");
  ASSERT_EQ(needs.size(), 2u);
  EXPECT_EQ(needs[0].workspace_id, "M");
  EXPECT_TRUE(needs[0].contacts);
  EXPECT_FALSE(needs[0].funnel);
  EXPECT_EQ(needs[1].workspace_id, "Odd");
  EXPECT_FALSE(needs[1].contacts);
  EXPECT_TRUE(needs[1].funnel);
  EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM contacts ORDER BY id)"), "cAdm,cM,cOwn");
  EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM deals ORDER BY id)"), "dAdm,dOdd,dOwn");
  EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'crm_bf:funnel:M'"), "0");
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_state WHERE key LIKE 'crm_bf:%:Adm'"), 0);
  // The deleted records' pending rows went with them.
  EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM sync_outbox ORDER BY id)"),
            "cAdm,cM,cOwn,dAdm,dOdd,dOwn");

  sql("DELETE FROM sync_outbox;"
      "INSERT INTO billing_settings VALUES('M', 5, 10, 20, 'EUR'), ('Own', 5, 10, 20, 'EUR');"
      "INSERT INTO billing_rates VALUES('r1', 'local', 'M', 'local', 'c', 'd', 100, 50, 1),"
      " ('r2', 'local', 'M', NULL, 'c2', 'd', 100, 50, 1), ('r3', 'local', 'M', 'me', 'c', 'd', 100, 50, 1),"
      " ('r4', 'local', 'M', 'them', 'c', 'd', 100, 50, 1), ('r5', 'local', 'Own', 'them', 'c', 'd', 100, 50, 1);"
      "INSERT INTO expenses VALUES('x', 'M', 3);"
      "INSERT INTO deals VALUES('dM2', 'M', 't');"
      "UPDATE sync_ctl SET applying = 0");
  const auto pending = outbox();
  ASSERT_GT(pending, 0);
  LogCapture log;
  {
    auto first = read_in("s1");
    bool incomplete = false;
    EXPECT_EQ(scrub_member_financials(list, "me", first, &incomplete), 0u);
    EXPECT_TRUE(incomplete);
    EXPECT_EQ(number("SELECT COUNT(*) FROM expenses"), 1);
  }
  // settings 1, rates 2 cleared, 1 deleted, 1 expense, 1 deal
  auto second = read_in("s2");
  bool incomplete = false;
  EXPECT_EQ(scrub_member_financials(list, "me", second, &incomplete), 6u);
  EXPECT_FALSE(incomplete);
  EXPECT_TRUE(log.contains("sync: financial scrub touched 6 rows across 1 member workspace(s)"));
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[2].area, "financials");
  EXPECT_EQ(ids_of(kept[2]), "M,r1,r2,r4,x,dM2");
  EXPECT_EQ(number("SELECT retainer_minor IS NULL AND bill_rate_minor = 0 AND currency = 'EUR' FROM billing_settings "
                   "WHERE workspace_id = 'M'"),
            1);
  EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM billing_rates ORDER BY id)"), "r1,r2,r3,r5");
  EXPECT_EQ(number("SELECT COUNT(*) FROM billing_rates WHERE bill_rate IS NULL"), 2);
  EXPECT_EQ(number("SELECT COUNT(*) FROM expenses") + number("SELECT COUNT(*) FROM deals WHERE workspace_id = 'M'"), 0);
  // Pending edits of the scrubbed records never reach the team; the others stay.
  EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM sync_outbox ORDER BY id)"), "Own,r3,r5");
}

// An entry the reply sets aside leaves only its own workspace as it stands: over three
// rounds every readable workspace is narrowed as the reply says (one left out goes, an area
// without a grant empties), while the unreadable one keeps its rows, its counts and what
// earlier reads noted of it. An entry that names no workspace at all may be any workspace
// the read leaves out: none of them goes for being left out.
TEST_F(ApplyTest, AMembershipsEntrySetAsideLeavesOnlyItsOwnWorkspaceAsItStands) {
  const Json readable = Json::array({{{"workspaceId", "A"}, {"role", "member"}, {"permissions", {{"calendar", "none"}}}},
                                     {{"workspaceId", "N"}, {"role", "member"}}});
  struct Case {
    const char* name;
    Json unreadable;     // the entries set aside
    const char* left;    // the workspaces left after three rounds
    const char* stickies;
  };
  const Case cases[] = {
      // B's own entry, and one for the workspace "" older builds made the server list.
      {"entries that name their workspace", Json::array({{{"workspaceId", "B"}, {"role", 5}}, {{"workspaceId", ""}, {"role", "owner"}}}),
       "A,B", "sb"},
      {"an entry that names none", Json::array({{{"workspaceId", "B"}, {"role", 5}}, {{"role", "member"}}}), "A,B,C", "sb,sc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM workspaces; DELETE FROM stickies; DELETE FROM calendar_entries; DELETE FROM contacts;"
        "DELETE FROM sync_state; DELETE FROM sync_outbox;"
        "INSERT INTO workspaces VALUES('A', 'a', NULL), ('B', 'b', NULL), ('C', 'c', NULL);"
        "INSERT INTO stickies VALUES('sb', 'B', 'n'), ('sc', 'C', 'n');"
        "INSERT INTO calendar_entries(id, workspace_id) VALUES('eA', 'A'), ('eB', 'B');"
        "INSERT INTO contacts(id, workspace_id) VALUES('cA', 'A'), ('cB', 'B');"
        "INSERT INTO sync_state VALUES('memberships', 'A,B,C'), ('cursor', '77'),"
        " ('perm_levels', '{\"B\":{\"calendar\":\"none\",\"emails\":\"none\",\"projects\":\"rw\"}}');"
        "DELETE FROM sync_outbox");
    Json list = readable;
    for (const auto& e : c.unreadable) list.insert(list.begin() + 1, e);
    for (const char* round : {"r1", "r2", "r3"}) {
      SCOPED_TRACE(round);
      auto read = read_memberships_reply({{"memberships", list}});
      ASSERT_TRUE(read) << read.error().message;
      ASSERT_FALSE(read->complete());
      ASSERT_EQ(read->memberships.size(), 2u);
      auto rules = rules_of(round);
      rules.gaps = read->gaps;
      ASSERT_TRUE(apply_membership_check(db, read->memberships, rules));
      MembershipRead crm(db, read->memberships, rules);
      (void)enforce_crm_access(db, read->memberships, crm);
      ASSERT_TRUE(crm.finish());
    }
    // The new workspace brings a pull from the start.
    EXPECT_EQ(stored_cursor(db), 0);
    EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM workspaces ORDER BY id)"), c.left);
    EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM stickies ORDER BY id)"), c.stickies);
    // A was narrowed as the reply says; B kept everything.
    EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM calendar_entries ORDER BY id)"), "eB");
    EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM contacts ORDER BY id)"), "cB");
    EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'held_role:A'"), "member");
    EXPECT_EQ(number("SELECT COUNT(*) FROM sync_state WHERE key LIKE '%:B' AND key NOT LIKE 'grant_backfill:%'"), 0);
    EXPECT_NE(text("SELECT value FROM sync_state WHERE key = 'perm_levels'").find(R"("B":{"calendar":"none")"),
              std::string::npos);
    EXPECT_TRUE(kept.empty());
  }

  // Complete reads without B: the first counts, a second round's read takes it.
  const Json complete{{"memberships", readable}};
  for (const auto& [round, left] : {std::pair("c1", "A,B,C"), std::pair("c2", "A")}) {
    auto read = read_memberships_reply(complete);
    ASSERT_TRUE(read && read->complete());
    ASSERT_TRUE(apply_membership_check(db, read->memberships, rules_of(round)));
    EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM workspaces ORDER BY id)"), left) << round;
  }
}

// An owner's or admin's read asks for no contacts or funnel narrowing, so it clears the count
// an earlier read started for either area: after such a stretch, one later read removes
// nothing, and only a second agreeing one does.
TEST_F(ApplyTest, AnOwnerOrAdminReadClearsTheCountOfEachCrmArea) {
  struct Case {
    const char* between;  // the role of the read between the member reads
    const char* area;
    const char* table;
    bool cleared;
  };
  const Case cases[] = {
      {"owner", "contacts", "contacts", true}, {"owner", "funnel", "deals", true},
      {"admin", "contacts", "contacts", true}, {"admin", "funnel", "deals", true},
      // A member's read asks too, and agrees with the first: its rows go at once.
      {"member", "contacts", "contacts", false}, {"member", "funnel", "deals", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} read, {}", c.between, c.area));
    sql("DELETE FROM contacts; DELETE FROM deals; DELETE FROM sync_state; DELETE FROM sync_outbox;"
        "INSERT INTO contacts(id, workspace_id) VALUES('c1', 'W'); INSERT INTO deals VALUES('d1', 'W', 't')");
    auto read_as = [&](const char* round, const char* role) {
      const auto list =
          read_memberships_reply({{"memberships", {{{"workspaceId", "W"}, {"role", role}}}}}).value().memberships;
      // Roles are not noted here: an owner's read would otherwise hold the workspace as owned,
      // and the count's clearing would go unseen.
      MembershipRead read(db, list, rules_of(round));
      (void)enforce_crm_access(db, list, read);
    };
    const std::string rows = fmt::format("SELECT COUNT(*) FROM {}", c.table);
    const std::string marker = fmt::format("SELECT COUNT(*) FROM sync_state WHERE key = 'narrow:{}:W'", c.area);
    read_as("r1", "member");
    EXPECT_EQ(number(marker), 1);
    read_as("r2", c.between);
    if (!c.cleared) {
      EXPECT_EQ(number(rows), 0);
      continue;
    }
    EXPECT_EQ(number(marker), 0);
    read_as("r3", "member");
    EXPECT_EQ(number(rows), 1) << "a single read after the stretch removes nothing";
    read_as("r4", "member");
    EXPECT_EQ(number(rows), 0);
  }
}

// The narrowing rule has no side door: "owner" leaves only by a hand-over (made here, or its
// record from the account's other computer), and a narrowing needs two reads of different
// rounds that read the same role, with no read between them that did not ask for it.
TEST_F(ApplyTest, OnlyAHandOverEndsOwnershipAndOnlyTwoAgreeingReadsNarrow) {
  struct Read {
    const char* round;
    const char* role;
    std::int64_t contacts_after;  // of the two rows, what is left after the read
  };
  struct Case {
    const char* name;
    const char* held;  // the role this computer's records hold, "" for none
    std::function<void()> before;
    std::vector<Read> reads;
    const char* held_after;
  };
  const std::vector<Case> cases = {
      {"two admin reads leave owner held", "owner", nullptr,
       {{"r1", "admin", 2}, {"r2", "admin", 2}, {"r3", "member", 2}, {"r4", "member", 2}}, "owner"},
      {"member replies alone leave owner held", "owner", nullptr, {{"r1", "member", 2}, {"r2", "member", 2}}, "owner"},
      {"a hand-over made here", "owner", [this] { ASSERT_TRUE(note_handed_over(db, "W")); },
       {{"r1", "member", 2}, {"r2", "member", 0}}, "member"},
      {"the record of a hand-over made on the other computer", "owner",
       [this] { sql("INSERT INTO account_prefs VALUES('handed_over:W', '1700000000000', 1)"); },
       {{"r1", "member", 2}, {"r2", "member", 0}}, "member"},
      {"a hand-over already acted on, ownership back since", "owner",
       [this] {
         sql("INSERT INTO account_prefs VALUES('handed_over:W', '1700000000000', 1);"
               "INSERT INTO sync_state VALUES('handover_seen:W', '1700000000000')");
       },
       {{"r1", "member", 2}, {"r2", "member", 2}}, "owner"},
      {"an admin read between clears the marker", "",
       nullptr, {{"r1", "member", 2}, {"r2", "admin", 2}, {"r3", "member", 2}, {"r4", "member", 0}}, "member"},
      {"an owner read between clears the marker", "",
       nullptr, {{"r1", "member", 2}, {"r2", "owner", 2}, {"r3", "member", 2}, {"r4", "member", 2}}, "owner"},
      {"two reads of other roles do not agree", "",
       nullptr, {{"r1", "member", 2}, {"r2", "viewer", 2}, {"r3", "viewer", 0}}, "viewer"},
      {"two reads of one round are one read", "", nullptr, {{"r1", "member", 2}, {"r1", "member", 2}, {"r2", "member", 0}},
       "member"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM contacts; DELETE FROM sync_state; DELETE FROM account_prefs;"
        "INSERT INTO contacts(id, workspace_id) VALUES('c1', 'W'), ('c2', 'W'); DELETE FROM sync_outbox");
    if (*c.held) sql(fmt::format("INSERT INTO sync_state VALUES('held_role:W', '{}')", c.held));
    if (c.before) c.before();
    for (const auto& r : c.reads) {
      SCOPED_TRACE(r.round);
      const auto list =
          read_memberships_reply({{"memberships", {{{"workspaceId", "W"}, {"role", r.role}}}}}).value().memberships;
      MembershipRead read(db, list, rules_of(r.round));
      (void)enforce_crm_access(db, list, read);
      ASSERT_TRUE(read.finish());
      EXPECT_EQ(number("SELECT COUNT(*) FROM contacts"), r.contacts_after);
    }
    EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'held_role:W'"), c.held_after);
  }

  // A narrowing taken needs two reads again for what came in after it.
  sql("DELETE FROM sync_state; INSERT INTO contacts(id, workspace_id) VALUES('c1', 'W')");
  const auto member =
      read_memberships_reply({{"memberships", {{{"workspaceId", "W"}, {"role", "member"}}}}}).value().memberships;
  for (const char* round : {"t1", "t2", "t3"}) {
    MembershipRead read(db, member, rules_of(round));
    (void)enforce_crm_access(db, member, read);
    ASSERT_TRUE(read.finish());
    if (std::string_view(round) == "t2") sql("INSERT INTO contacts(id, workspace_id) VALUES('later', 'W')");
  }
  EXPECT_EQ(text("SELECT group_concat(id) FROM contacts"), "later");

  // The hand-over made here is recorded for the account's other computers: a synced preference.
  sql("DELETE FROM sync_outbox");
  ASSERT_TRUE(note_handed_over(db, "H"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'account_prefs' AND id = 'handed_over:H'"), 1);
}

TEST_F(ApplyTest, TheOutboxBackfillDecides) {
  struct Case {
    std::optional<std::string> backfilled, first_pull;
    bool journals;
    const char* line;
  };
  const Case cases[] = {
      {"3", "empty", false, ""},
      {std::nullopt, std::nullopt, false, ""},
      {std::nullopt, "had-data", false, "sync: backfill not needed - this account already lives in the cloud"},
      {std::nullopt, "empty", true, "sync: backfilled 4 rows into the outbox"},
      {"2", "had-data", true, "sync: backfilled 4 rows into the outbox"},
  };
  sql("INSERT INTO workspaces VALUES('W', 'w', NULL);"
      "INSERT INTO stickies VALUES('s1', 'W', 'n'), ('s2', 'W', 'n');"
      "INSERT INTO calendar_projects VALUES('p', 'W'); INSERT INTO calendar_statuses VALUES('st', 'p');"
      "DELETE FROM calendar_projects;");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    sql("DELETE FROM sync_outbox; DELETE FROM sync_state;"
        "INSERT INTO sync_outbox(collection, id, updated_at, deleted, workspace_id) VALUES('stickies', 's1', 'x', 1, 'W')");
    if (c.backfilled) {
      ASSERT_TRUE(sync_state_set(db, "backfilled", *c.backfilled));
    }
    if (c.first_pull) {
      ASSERT_TRUE(sync_state_set(db, "first_pull", *c.first_pull));
    }
    LogCapture log;
    auto n = run_backfill(db);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, c.journals ? 4u : 0u);
    EXPECT_EQ(outbox(), c.journals ? 4 : 1);
    if (*c.line) {
      EXPECT_TRUE(log.contains(c.line));
    }
    if (c.journals) {
      EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE deleted = 0 AND stamp_ms IS NOT NULL"), 4);
      EXPECT_EQ(text("SELECT workspace_id FROM sync_outbox WHERE id = 'st'"), "<none>");  // its project is gone
      EXPECT_EQ(text("SELECT workspace_id FROM sync_outbox WHERE id = 's2'"), "W");
    }
    if (c.journals || c.first_pull == "had-data") {
      EXPECT_EQ(sync_state_get(db, "backfilled"), "3");
    }
    EXPECT_EQ(run_backfill(db).value(), 0u);
  }
  // A row without a key is passed over, logged.
  sql("DELETE FROM sync_state; INSERT INTO sync_state VALUES('first_pull', 'empty');"
      "UPDATE sync_ctl SET applying = 1; INSERT INTO stickies VALUES(NULL, 'W', 'keyless');"
      "UPDATE sync_ctl SET applying = 0");
  LogCapture log;
  EXPECT_EQ(run_backfill(db).value(), 4u);
  EXPECT_TRUE(log.contains("sync: backfill skipped a stickies row without a key"));
}

TEST_F(ApplyTest, TheFirstPullIsRecordedOnce) {
  LogCapture log;
  record_first_pull(db, false);
  record_first_pull(db, true);
  EXPECT_EQ(sync_state_get(db, "first_pull"), "empty");
  EXPECT_EQ(log.count("sync: first pull on this computer - the cloud is empty (a brand-new account)"), 1);
  EXPECT_EQ(log.count("sync: first pull on this computer"), 1);
}

TEST_F(ApplyTest, TheStoredCursorReadsAsAWholeNumber) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"55", 55}, {"+5", 5}, {"-3", -3}, {"abc", 0}, {"", 0}, {"1.5", 0}, {"12x", 0}, {"99999999999999999999", 0},
  };
  EXPECT_EQ(stored_cursor(db), 0);
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(sync_state_set(db, "cursor", text));
    EXPECT_EQ(stored_cursor(db), value);
  }
}

TEST_F(ApplyTest, AProcessDyingInsideAPageLeavesNeitherThePageNorTheFlag) {
  PullResp page;
  for (const char* id : {"first", "die"})
    page.changes.push_back({"stickies", id, false, Json{{"id", id}, {"workspace_id", "W"}, {"name", "n"}}, 5});
  page.cursor = 9;
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  EXPECT_DEATH(
      {
        // The process ends in the middle of the page, after its first write and the flag.
        sqlite3_create_function(
            db.raw(), "die_now", 0, SQLITE_UTF8, nullptr, [](sqlite3_context*, int, sqlite3_value**) { std::abort(); },
            nullptr, nullptr);
        (void)db.exec("CREATE TEMP TRIGGER die AFTER INSERT ON main.stickies WHEN NEW.id = 'die' BEGIN SELECT die_now(); END");
        PageApply how;
        how.cursor = page.cursor;
        (void)apply_page(db, page, how);
      },
      "");
  db.close();
  auto reopened = store::Db::open(dir.path / "account.db");
  ASSERT_TRUE(reopened);
  // As the file was left, before the opening's own reset of the flag.
  EXPECT_EQ(reopened->query_value<std::int64_t>("SELECT applying FROM sync_ctl").value(), 0);
  EXPECT_EQ(reopened->query_value<std::int64_t>("SELECT COUNT(*) FROM stickies").value(), 0);
  EXPECT_FALSE(sync_state_get(*reopened, "cursor"));
}

}  // namespace
}  // namespace zv::sync
