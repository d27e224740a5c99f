/*
 * Runs the hand-over against a real test database, first at the level of reassign_departing and
 * then through reassign_departing_entries. The first three tests insert entries, run the hand-over
 * with a fixed time and read the rows back as one string of assignee, attendees and updated_at.
 * Entries start with updated_at 0, so a trailing 0 means the row was left alone and a trailing
 * 1000000 means it was rewritten. The last test goes through the app, where the cached role, the
 * signed-in account and the emitted events matter as well.
 */
#include "calendar/handover.h"

#include "calendar/commands_test_support.h"
#include "calendar/test_support.h"

namespace zv::calendar {
namespace {

using testing::CalendarDbTest;

// Passed in as `now`: it is both the line between past and coming entries and the updated_at
// expected on a rewritten row.
constexpr std::int64_t kNow = 1'000'000;

// Gives the tests a small workspace tree plus one helper that writes an entry and one that reads
// it back in a form that can be compared whole.
class HandOverTest : public CalendarDbTest {
 protected:
  void SetUp() override {
    CalendarDbTest::SetUp();
    // C sits directly under W and G one level deeper, so a test can tell direct children from all
    // descendants; O is unrelated to W.
    sql("INSERT INTO workspaces (id, name, parent_id) VALUES ('W', 'Team', NULL), ('C', 'Child', 'W'), "
        "('G', 'Grandchild', 'C'), ('O', 'Other', NULL)");
  }
  // One open entry of `ws`; `due` null means no instant at all.
  void entry(const char* id, const char* ws, const char* type, const char* assignee, const char* attendees,
             std::optional<std::int64_t> due, bool done = false, bool series = false, bool project = false) {
    // A null pointer becomes SQL NULL, while an empty string is stored as text, so the two can be
    // told apart. The id doubles as the title (?1 twice), and updated_at starts at 0 so that a
    // later write shows.
    ASSERT_TRUE(db.execute("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, assignee_user_id, "
                           "attendees, due_unix, completed_at, recurrence_rule, project_id, updated_at) "
                           "VALUES (?1, 'local', ?2, ?3, ?1, ?4, ?5, ?6, ?7, ?8, ?9, 0)",
                           id, ws, type, assignee ? std::optional<std::string>(assignee) : std::nullopt,
                           attendees ? std::optional<std::string>(attendees) : std::nullopt, due,
                           done ? std::optional<std::int64_t>(5) : std::nullopt,
                           series ? std::optional<std::string>("FREQ=WEEKLY") : std::nullopt,
                           project ? std::optional<std::string>("p1") : std::nullopt))
        << db.error_text();
  }
  // NULL columns read as '-', because in SQL joining text with NULL would make the whole string
  // NULL. An untouched task of dep without attendees therefore reads "dep - 0".
  std::string row(const char* id) {
    return text(std::string("SELECT COALESCE(assignee_user_id, '-') || ' ' || COALESCE(attendees, '-') || ' ' || "
                            "updated_at FROM calendar_entries WHERE id = '") +
                id + "'");
  }
};

// Each entry differs from a plain movable one in the property its name tells. Moved are task and
// projev (counted as tasks) and master and undated (counted as events); guest is the one
// attendee-only entry.
TEST_F(HandOverTest, OpenWorkOfTheWorkspaceAndItsChildrenMovesAndADryRunCountsTheSame) {
  entry("task", "W", "task", "dep", nullptr, kNow + 3600);            // due in an hour: moves
  entry("late", "W", "task", "dep", nullptr, kNow - 3600);            // due an hour ago: stays
  // Its due time is a day in the past, like late's, but a series with a past start can still have
  // occurrences to come, so it moves.
  entry("master", "W", "event", "dep", nullptr, kNow - 86400, false, true);  // a series master: moves
  entry("undated", "W", "event", "dep@x.test", nullptr, std::nullopt);       // by e-mail, no instant: moves
  // An event by type, yet counted under tasks because it belongs to a project. Its attendees
  // already hold the target, which must not appear twice afterwards.
  entry("projev", "C", "event", "dep", R"(["new"])", kNow + 60, false, false, true);  // a child's, of a project
  entry("done", "W", "task", "dep", nullptr, kNow + 60, true);                // completed: stays
  entry("grand", "G", "task", "dep", nullptr, kNow + 60);                     // a grandchild's: stays
  entry("other", "O", "task", "dep", nullptr, kNow + 60);                     // another workspace: stays
  entry("guest", "W", "event", "boss", R"(["dep","x"])", kNow + 60);          // attended only
  // Ids that merely contain "dep", one of them with SQL wildcards, must not count as the departing
  // member.
  entry("lookalike", "W", "event", "boss", R"(["dep2","%dep%"])", kNow + 60);  // nobody departs
  entry("garbled", "W", "event", "boss", "not json", kNow + 60);

  // The dry run has to come first: the real run changes the very rows that are being counted.
  auto dry = reassign_departing(db, "W", "dep", "dep@x.test", "new", true, kNow);
  ASSERT_TRUE(dry) << dry.error().message;
  EXPECT_EQ(hand_over_json(*dry), Json::parse(R"({"tasks":2,"events":2,"attendeeOnly":1})"));
  EXPECT_EQ(dry->rewritten, 0);
  EXPECT_EQ(row("task"), "dep - 0");

  auto real = reassign_departing(db, "W", "dep", "dep@x.test", "new", false, kNow);
  ASSERT_TRUE(real) << real.error().message;
  EXPECT_EQ(hand_over_json(*real), hand_over_json(*dry));
  // Four moved entries plus the guest entry, whose attendee list was rewritten: 2 + 2 + 1 = 5.
  EXPECT_EQ(real->rewritten, 5);
  EXPECT_EQ(row("task"), R"(new ["new"] 1000000)");
  EXPECT_EQ(row("master"), R"(new ["new"] 1000000)");
  EXPECT_EQ(row("undated"), R"(new ["new"] 1000000)");
  EXPECT_EQ(row("projev"), R"(new ["new"] 1000000)");  // the target is not listed twice
  // The assignee stays boss; dep is taken out of the list and the target is not put in its place.
  EXPECT_EQ(row("guest"), R"(boss ["x"] 1000000)");
  for (const char* untouched : {"late", "done", "grand", "other"}) EXPECT_EQ(row(untouched), "dep - 0") << untouched;
  EXPECT_EQ(row("lookalike"), R"(boss ["dep2","%dep%"] 0)");
  // An attendee list that does not parse is left as it is and does not fail the run.
  EXPECT_EQ(row("garbled"), "boss not json 0");
}

TEST_F(HandOverTest, AnEmptyEmailMatchesOnlyTheAccountAndAFailedRunChangesNothing) {
  entry("blank", "W", "task", "", nullptr, std::nullopt);
  entry("mine", "W", "task", "dep", nullptr, std::nullopt);
  entry("mine2", "W", "task", "dep", nullptr, std::nullopt);
  auto counted = reassign_departing(db, "W", "dep", "", "new", true, kNow);
  ASSERT_TRUE(counted);
  // mine and mine2 are counted, blank is not.
  EXPECT_EQ(counted->tasks, 2);

  // The second update fails: the first is undone with it.
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON calendar_entries WHEN OLD.id = 'mine2' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  // The trigger lets mine through and aborts on mine2, so finding mine unchanged below shows that
  // its update was rolled back.
  auto failed = reassign_departing(db, "W", "dep", std::nullopt, "new", false, kNow);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("disk full"), std::string::npos) << failed.error().message;
  EXPECT_EQ(row("mine"), "dep - 0");
}


// Covers how ids are compared and what the attendee list looks like after a move, including lists
// that name the leaver twice or already hold the target.
TEST_F(HandOverTest, ALookalikeAccountMatchesNothingAndDoubledIdsEndAsOneTarget) {
  entry("doubled", "W", "task", "dep", R"(["dep","x","dep"])", std::nullopt);
  entry("has-target", "W", "task", "dep", R"(["new","dep"])", std::nullopt);
  entry("null-list", "W", "task", "dep", nullptr, std::nullopt);
  entry("a-one", "W", "task", "abc", R"(["abc","a1"])", std::nullopt);
  // As a LIKE pattern "a%" would match both the assignee abc and the attendees abc and a1; as a
  // plain id it matches none of them.
  auto wild = reassign_departing(db, "W", "a%", std::nullopt, "new", false, kNow);
  ASSERT_TRUE(wild);
  EXPECT_EQ(hand_over_json(*wild), Json::parse(R"({"tasks":0,"events":0,"attendeeOnly":0})"));
  EXPECT_EQ(row("a-one"), R"(abc ["abc","a1"] 0)");
  auto real = reassign_departing(db, "W", "dep", std::nullopt, "new", false, kNow);
  ASSERT_TRUE(real);
  EXPECT_EQ(real->tasks, 3);
  // Both copies of dep go, x keeps its place and the target is added at the end.
  EXPECT_EQ(row("doubled"), R"(new ["x","new"] 1000000)");
  EXPECT_EQ(row("has-target"), R"(new ["new"] 1000000)");
  EXPECT_EQ(row("null-list"), R"(new ["new"] 1000000)");
  // An unknown workspace gives zero counts, not an error.
  auto none = reassign_departing(db, "nowhere", "dep", std::nullopt, "new", true, kNow);
  ASSERT_TRUE(none);
  EXPECT_EQ(hand_over_json(*none), Json::parse(R"({"tasks":0,"events":0,"attendeeOnly":0})"));
}

using testing::CalendarWorld;

// Through the teams' seam: who may ask, who receives, and the notice after a real run.
TEST_F(CalendarWorld, TheHandOverRefusesAMemberAndGivesTheWorkToTheSignedInAccountByDefault) {
  // The one task is assigned to dep. Both real runs that are refused below must leave it there for
  // the later steps to find.
  sql("INSERT INTO workspaces (id, name) VALUES ('W', 'Team')");
  sql("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, assignee_user_id, updated_at) VALUES "
      "('t', 'local', 'W', 'task', 't', 'dep', 0)");
  auto& cache = app->states().emplace<sync::MembershipCache>();
  // Leaves open just what the steps vary, the target and the dry flag; a null target asks for the
  // signed-in account.
  auto run = [&](std::optional<std::string> to, bool dry) {
    return reassign_departing_entries(*app, "W", "dep", std::nullopt, to, dry);
  };
  for (const char* role : {"member", "viewer"}) {
    cache.replace({{"W", role}});
    // A dry run is refused like a real one, so the counts are not shown to members or viewers
    // either.
    for (bool dry : {true, false}) {
      auto refused = run(std::nullopt, dry);
      ASSERT_FALSE(refused) << role;
      EXPECT_EQ(refused.error().message, "Only the workspace owner or an admin can do that.");
    }
  }
  EXPECT_EQ(text("SELECT assignee_user_id FROM calendar_entries"), "dep");
  EXPECT_TRUE(event_names().empty());

  cache.replace({{"W", "admin"}});
  auto dry = run(std::nullopt, true);
  ASSERT_TRUE(dry) << dry.error().message;
  EXPECT_EQ(*dry, Json::parse(R"({"tasks":1,"events":0,"attendeeOnly":0})"));
  // A dry run rewrites nothing and so sends no notice.
  EXPECT_TRUE(event_names().empty());
  cache.replace({{"Other", "owner"}});  // no entry for the workspace: let through
  auto real = run(std::nullopt, false);
  ASSERT_TRUE(real) << real.error().message;
  EXPECT_EQ(*real, *dry);
  // No target was given, so the work went to A, the account signed in here.
  EXPECT_EQ(text("SELECT assignee_user_id FROM calendar_entries"), "A");
  // One real run gives the general event and the one carrying the workspace id.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"calendar-changed", "calendar-changed-W"}));

  sign_in(std::nullopt);
  auto anonymous = run(std::nullopt, true);
  ASSERT_FALSE(anonymous);
  EXPECT_EQ(anonymous.error().message, "Not signed in");
  // With a target named, no signed-in account is needed. The task belongs to A by now, so this
  // checks that the call succeeds, not what it counts.
  EXPECT_TRUE(run(std::string("B"), true));
}

}  // namespace
}  // namespace zv::calendar
