// The link's settings, status lines, listings, records and clean-up helpers over a real
// account database.
#include "core/test_support.h"
#include "extcal/commands.h"
#include "extcal/test_support.h"

namespace zv::extcal::testing {
namespace {

using zv::testing::LogCapture;

// Compares the whole text, so a changed key order, a renamed key or a missing null fails here. The
// second part calls sign_in(std::nullopt) and expects firstPullInFlight, true before, to be false.
TEST_F(ExtcalWorld, AnUnlinkedWorkspaceReportsItsDefaults) {
  auto raw = extcal_status(*app, kWs);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->text,
            R"({"provider":null,"status":null,"accountEmail":null,"calendarId":null,"calendarName":null,)"
            R"("blocksTime":true,"roamingPending":false,"firstPullInFlight":true,"writeback":"ask",)"
            R"("exportLocal":true,"readOnlyRefused":null,"importedCount":0})");
  sign_in(std::nullopt);
  EXPECT_FALSE(ok("extcal_status", {{"workspaceId", kWs}})["firstPullInFlight"].get<bool>());
}

// Stores each text in both switches at once. Just "0" reads as off; "00", "false" and an empty
// value leave a switch on.
TEST_F(ExtcalWorld, OnlyAZeroTurnsTheSwitchesOff) {
  struct Case {
    const char* stored;
    bool on;
  } cases[] = {{"0", false}, {"00", true}, {"false", true}, {"", true}, {"1", true}};
  for (const auto& c : cases) {
    put(kWs, "blocks_time", c.stored);
    put(kWs, "export_local", c.stored);
    const Json s = ok("extcal_status", {{"workspaceId", kWs}});
    EXPECT_EQ(s["blocksTime"], c.on) << c.stored;
    EXPECT_EQ(s["exportLocal"], c.on) << c.stored;
  }
  // The choice is matched by exact case, the same rule as in writeback_pref, so "NEVER" falls back
  // to "ask".
  for (const auto& [stored, read] : std::vector<std::pair<std::string, std::string>>{
           {"Always", "ask"}, {"always", "always"}, {"never", "never"}, {"NEVER", "ask"}, {"", "ask"}}) {
    put(kWs, "writeback", stored);
    EXPECT_EQ(ok("extcal_status", {{"workspaceId", kWs}})["writeback"], read) << stored;
  }
}

// The ids include a dot, which separates the parts of a key, the LIKE wildcards "_" and "%", an
// upper-case letter and an empty text. Each command must refuse them under its own name, and the
// last check finds no stored row.
TEST_F(ExtcalWorld, IdsThatAreNotCanonicalAreRefusedBeforeAnything) {
  for (const char* id : {"w1", "a.b", "a_b", "%", "11111111-1111-4111-8111-11111111111A", ""}) {
    for (const char* name : {"extcal_status", "extcal_disconnect", "extcal_list_calendars"}) {
      EXPECT_TRUE(err(name, {{"workspaceId", id}}).starts_with(fmt::format(
          "invalid args `workspaceId` for command `{}`: not an id", name)))
          << name << " " << id;
    }
  }
  EXPECT_EQ(number("SELECT count(*) FROM app_settings WHERE key LIKE 'extcal.%'"), 0);
}

// The ids differ in the last character alone, so a delete that matched less than the whole id
// would also take rows of b.
TEST_F(ExtcalWorld, TwoIdsAlikeInThirtyFiveCharactersKeepTheirOwnKeys) {
  const std::string a = "33333333-3333-4333-8333-33333333333a";
  const std::string b = "33333333-3333-4333-8333-33333333333b";
  sql(fmt::format("INSERT INTO workspaces (id, name) VALUES ('{}', 'A'), ('{}', 'B')", a, b));
  put(a, "status", "connected");
  put(b, "status", "connected");
  put(b, "provider", "ms");
  ok("extcal_disconnect", {{"workspaceId", a}});
  EXPECT_FALSE(setting(a, "status"));
  EXPECT_EQ(setting(b, "status"), "connected");
  EXPECT_EQ(setting(b, "provider"), "ms");
}

// kWs goes from none to connecting, connected and none again, and each call returns the status it
// replaced. kWs2 has no status, so log_extcal_status must write no line for it.
TEST_F(ExtcalWorld, StatusLinesNameTheOldAndNewStatus) {
  LogCapture log;
  auto l = state->lock("test");
  EXPECT_FALSE(set_extcal_status(**l, kWs, "connecting", "why"));
  EXPECT_EQ(set_extcal_status(**l, kWs, "connected", "bound"), "connecting");
  log_extcal_status(**l, kWs2, "nothing");
  EXPECT_EQ(clear_extcal_status(**l, kWs, "gone"), "connected");
  EXPECT_TRUE(log.contains(fmt::format("extcal: status {} none -> connecting (why)", kWs)));
  EXPECT_TRUE(log.contains(fmt::format("extcal: status {} connecting -> connected (bound)", kWs)));
  EXPECT_TRUE(log.contains(fmt::format("extcal: status {} connected -> none (gone)", kWs)));
  EXPECT_FALSE(log.contains(kWs2));
}

// The deleted id has a status but no workspaces row, kWs2 has another status, "extcal..status"
// gives an empty id, and "extcal.status" lacks the second dot the pattern asks for; none of them
// is listed.
TEST_F(ExtcalWorld, ConnectedLinksOfArchivedWorkspacesAreListedAndOfDeletedOnesNot) {
  const std::string archived = "44444444-4444-4444-8444-444444444444";
  const std::string deleted = "55555555-5555-4555-8555-555555555555";
  sql(fmt::format("INSERT INTO workspaces (id, name, archived_at) VALUES ('{}', 'Old', 5)", archived));
  for (const auto& ws : {std::string(kWs), archived, deleted}) put(ws, "status", "connected");
  put(kWs2, "status", "needs_reauth");
  sql("INSERT INTO app_settings (key, value) VALUES ('extcal..status', 'connected'), ('extcal.status', 'connected')");
  auto l = state->lock("test");
  const auto listed = list_extcal_connections(**l);
  EXPECT_EQ(listed, (std::vector<std::string>{kWs, archived}));
  EXPECT_FALSE(workspace_bound_to_calendar(**l, listed, kWs, "x"));
  put_extcal_setting(**l, kWs, "calendar_id", "x");
  put_extcal_setting(**l, archived, "calendar_id", "x");
  // Both workspaces now hold "x"; kWs is the one asking, so it is skipped and the archived one is
  // named.
  EXPECT_EQ(workspace_bound_to_calendar(**l, listed, kWs, "x"), archived);
  EXPECT_FALSE(workspace_bound_to_calendar(**l, {kWs}, kWs, "x"));
  EXPECT_EQ(workspace_name_archived(**l, archived), std::make_pair(std::string("Old"), true));
  EXPECT_FALSE(workspace_name_archived(**l, deleted));
}

// The first query is refused for its parameter and the second because it cannot be prepared. The
// third finds the row stored above, so an empty list is not the answer to everything.
TEST_F(ExtcalWorld, SettingPairsRefuseQueriesWithParameters) {
  put(kWs, "flow", "abc");
  auto l = state->lock("test");
  EXPECT_TRUE(list_setting_pairs(**l, "SELECT key, value FROM app_settings WHERE key = ?1").empty());
  EXPECT_TRUE(list_setting_pairs(**l, "SELECT nonsense").empty());
  EXPECT_EQ(list_setting_pairs(**l, "SELECT key, value FROM app_settings WHERE key LIKE 'extcal.%.flow'").size(), 1u);
}

TEST_F(ExtcalWorld, TheSealedPairStoresNoTokenInClearAndReadsForeignValuesAsAbsent) {
  put_secret(kWs, "refresh_token", "rt-secret-value");
  EXPECT_EQ(number("SELECT count(*) FROM app_settings WHERE value LIKE '%rt-secret-value%'"), 0);
  EXPECT_EQ(secret(kWs, "refresh_token"), "rt-secret-value");
  // A protector with another key plays another user: what it cannot open reads as absent, as does
  // a call without a protector.
  platform::HeadlessProtector other(std::string(32, 'z'));
  {
    auto l = state->lock("test");
    EXPECT_FALSE(link_secret(**l, &other, kWs, "refresh_token"));
    EXPECT_FALSE(link_secret(**l, nullptr, kWs, "refresh_token"));
  }
  // Overwrites the sealed value; the text must read as absent and not be handed out as a token.
  put(kWs, "refresh_token", "plain text, never sealed");
  EXPECT_FALSE(secret(kWs, "refresh_token"));
}

// Rows of one workspace: imported events of the user and of another account, entries made
// here with and without an export, their overrides, two tombstones and a write-back.
class CleanupTest : public ExtcalWorld {
 protected:
  // All six entries start dirty, so each helper's count and the ids left show which rows it
  // picked. The write-back names calendar c0 while the tombstones name c1, and x3 has no origin.
  // Override o2 hangs on an entry that a disconnect keeps.
  void SetUp() override {
    ExtcalWorld::SetUp();
    sql(fmt::format(R"(
INSERT INTO calendar_entries (id, type, title, workspace_id, external_provider, external_id, external_origin,
                              created_by, sync_state, attendee_emails, external_calendar_id, user_id) VALUES
  ('mine', 'event', 'm', '{0}', 'google', 'g1', 'provider', 'A', 'dirty', NULL, 'c1', 'A'),
  ('nobody', 'event', 'n', '{0}', 'google', 'g2', 'provider', NULL, 'dirty', NULL, 'c1', 'A'),
  ('theirs', 'event', 't', '{0}', 'google', 'g3', 'provider', 'B', 'dirty', NULL, 'c1', 'A'),
  ('local', 'task', 'l', '{0}', NULL, NULL, NULL, 'A', 'dirty', NULL, NULL, 'A'),
  ('exported', 'event', 'e', '{0}', 'google', 'g4', 'local', 'A', 'dirty', NULL, 'c1', 'A'),
  ('guests', 'event', 'g', '{0}', 'google', 'g5', 'local', 'A', 'dirty', '["x@y"]', 'c1', 'A');
INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action) VALUES ('o1', 'mine', 1, 'cancel'),
  ('o2', 'local', 1, 'cancel');
INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) VALUES
  ('google', 'x1', '{0}', 'provider', 'c1'), ('google', 'x2', '{0}', 'local', 'c1'), ('google', 'x3', '{0}', NULL, 'c1');
INSERT INTO extcal_writeback (entry_id, workspace_id, provider, external_id, calendar_id, fields, queued_at) VALUES
  ('mine', '{0}', 'google', 'g1', 'c0', '[]', 1);
)",
                    kWs));
  }
  // The inner ORDER BY fixes the order of the joined ids. group_concat over no rows is NULL, which
  // becomes an empty text.
  std::string ids() {
    auto l = state->lock("test");
    return (*l)->query_value<std::string>("SELECT group_concat(id, ',') FROM (SELECT id FROM calendar_entries ORDER BY id)")
        .value()
        .value_or("");
  }
  std::int64_t applying() { return number("SELECT applying FROM extcal_ctl WHERE id = 1"); }
};

TEST_F(CleanupTest, ForgettingALinkKeepsOnlyOtherAccountsAndLocalEntries) {
  {
    // The block ends the hold before ids(), which takes the lock itself.
    auto l = state->lock("test");
    forget_calendar_link_data(**l, kWs, std::string("A"));
  }
  // The entries by A and by nobody go. "theirs" belongs to B, "local" has no provider, and
  // "exported" and "guests" are of local origin. Override o1 goes with its master, which leaves
  // o2.
  EXPECT_EQ(ids(), "exported,guests,local,theirs");
  EXPECT_EQ(number("SELECT count(*) FROM calendar_overrides"), 1);
  EXPECT_EQ(number("SELECT count(*) FROM extcal_tombstones"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM extcal_writeback"), 0);
  EXPECT_EQ(applying(), 0);
}

TEST_F(CleanupTest, QueuesAndDirtyMarks) {
  auto l = state->lock("test");
  // One write-back plus tombstone x1 make 2; x2 (local) and x3 (no origin) remain.
  EXPECT_EQ(purge_extcal_queues(**l, kWs), 2);
  EXPECT_EQ(*(*l)->query_value<std::string>("SELECT group_concat(external_id) FROM extcal_tombstones").value(), "x2,x3");
  // mine, nobody, theirs and guests make 4. exported has no guests and local has no external_id,
  // so both stay dirty.
  EXPECT_EQ(mark_entry_synced(**l, kWs), 4);
  EXPECT_EQ(*(*l)->query_value<std::string>(
                "SELECT group_concat(id) FROM (SELECT id FROM calendar_entries WHERE sync_state = 'dirty' ORDER BY id)")
                 .value(),
            "exported,local");
}

TEST_F(CleanupTest, SettlingExportsFollowsTheAuthorAndTheOwnerFlag) {
  sql(fmt::format("INSERT INTO calendar_entries (id, type, title, workspace_id, created_by, sync_state, user_id) VALUES "
                  "('anon', 'task', 'a', '{0}', NULL, 'dirty', 'A'), ('other', 'task', 'o', '{0}', 'B', 'dirty', 'A')",
                  kWs));
  // Provider and calendar must equal those on "exported", else it would keep its mark and the
  // first count would be 2.
  put(kWs, "provider", "google");
  put(kWs, "calendar_id", "c1");
  auto l = state->lock("test");
  // local and exported settle, one local tombstone goes; anon waits for the owner flag.
  EXPECT_EQ(settle_local_exports(**l, kWs, std::string("A"), false), 3);
  // The first call already settled its rows, so this one adds just anon.
  EXPECT_EQ(settle_local_exports(**l, kWs, std::string("A"), true), 1);
  // Provider rows are filtered out because settle_local_exports leaves them dirty. guests keeps
  // its mark for its attendee, other for its author B.
  EXPECT_EQ(*(*l)->query_value<std::string>(
                "SELECT group_concat(id) FROM (SELECT id FROM calendar_entries WHERE sync_state = 'dirty' AND "
                "external_origin IS NOT 'provider' ORDER BY id)")
                 .value(),
            "guests,other");
}

// plain has priority 1 and an attendee list equal to json_array of its author, so neither counts;
// prio differs by its 2 and guest by B.
TEST_F(CleanupTest, LocalWorkIsFieldsTagsLogAndOverrides) {
  sql(fmt::format("INSERT INTO calendar_entries (id, type, title, workspace_id, created_by, attendees, priority, user_id) VALUES "
                  "('plain', 'event', 'p', '{0}', 'A', '[\"A\"]', 1, 'A'), ('prio', 'event', 'p', '{0}', 'A', NULL, 2, 'A'),"
                  "('empty', 'event', 'p', '{0}', 'A', NULL, 1, 'A'), ('guest', 'event', 'p', '{0}', 'A', '[\"B\"]', 1, 'A'),"
                  "('colour', 'event', 'p', '{0}', 'A', NULL, 1, 'A')",
                  kWs));
  // An empty colour is still not NULL, and that is enough to count as work.
  sql("UPDATE calendar_entries SET colour = '' WHERE id = 'colour'");
  auto l = state->lock("test");
  struct Case {
    const char* id;
    bool work;
  } cases[] = {{"plain", false}, {"prio", true}, {"empty", false}, {"guest", true},
               {"colour", true}, {"mine", true /* an override */}, {"missing", false}};
  for (const auto& c : cases) EXPECT_EQ(entry_has_local_work(**l, c.id), c.work) << c.id;
}

TEST_F(CleanupTest, TheApplyingGuardPutsBackWhatItFound) {
  auto l = state->lock("test");
  {
    ExtcalApplying outer(**l);
    {
      ExtcalApplying inner(**l);
    }
    // The inner guard found 1 and puts back 1; a destructor that wrote a plain 0 would fail here.
    // The outer one found 0.
    EXPECT_EQ(*(*l)->query_value<std::int64_t>("SELECT applying FROM extcal_ctl").value(), 1);
  }
  EXPECT_EQ(*(*l)->query_value<std::int64_t>("SELECT applying FROM extcal_ctl").value(), 0);
}

}  // namespace
}  // namespace zv::extcal::testing
