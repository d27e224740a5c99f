/*
 * Exercises the note log and the tag commands by name, as the front end would call them, and
 * checks three things after a call: the answer, the rows in the database and the events sent.
 * new_events() hands over what was emitted since it was last called, so tests also call it just to
 * discard earlier events. Failed writes are staged with triggers that abort an insert, and access
 * levels are set to show which calls are refused.
 */
#include "calendar/entry_log.h"
#include "calendar/tags.h"

#include "calendar/planning_test_support.h"

namespace zv::calendar {
namespace {

using testing::PlanningWorld;

// The time, in seconds, that the first note is expected to carry.
constexpr std::int64_t kNow = 1'710'000'000;

// Follows notes from a refused blank one through storing and listing to entries that have no
// workspace.
TEST_F(PlanningWorld, NotesAreTrimmedStoredWithTheirAuthorAndListedNewestFirst) {
  task("w", ", workspace_id", ", 'W'");
  task("p");
  {
    // The braces around this end the lock's life before the commands run; held any longer it would
    // still be taken while they use the same store.
    auto l = state->lock("test");
    ASSERT_TRUE(sync::sync_state_set(**l, "account_id", "acct-1"));
  }
  // A note that is blank after trimming is refused before anything is stored or announced.
  EXPECT_EQ(err("add_entry_log", {{"entryId", "w"}, {"text", "  \n "}}), kNoteEmpty);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entry_log"), 0);
  EXPECT_TRUE(new_events().empty());

  ok("add_entry_log", {{"entryId", "w"}, {"text", "  first <b>note</b> "}});
  EXPECT_EQ(new_events(), (std::vector<std::string>{"calendar-changed", "calendar-changed-W"}));
  // Notes are stamped in whole seconds, so the clock moves five of them to give the two notes a
  // definite order.
  clock.advance_ms(5000);
  ok("add_entry_log", {{"entryId", "w"}, {"text", "second"}});
  const auto lines = ok("list_entry_log", {{"entryId", "w"}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["text"], "second");
  // The spaces at both ends are gone, while the markup inside is kept as typed.
  EXPECT_EQ(lines[1]["text"], "first <b>note</b>");
  EXPECT_EQ(lines[1]["author"], "acct-1");
  EXPECT_EQ(lines[1]["kind"], "note");
  EXPECT_EQ(lines[1]["atUnix"], kNow);
  EXPECT_EQ(lines[1]["entryId"], "w");
  // The five keys compared above and one more, so a key added to or dropped from the record is
  // noticed here.
  EXPECT_EQ(lines[1].size(), 6u);
  // Each row yields user, workspace and 1 if updated_at equals at_unix, hence "localW1". Both rows
  // give the same text, so their order does not matter.
  EXPECT_EQ(text("SELECT group_concat(user_id || workspace_id || (updated_at = at_unix), ',') FROM "
                 "calendar_entry_log"),
            "localW1,localW1");

  // A personal entry, or an id naming nothing, has no workspace and tells only the global listeners.
  new_events();
  ok("add_entry_log", {{"entryId", "p"}, {"text", "mine"}});
  // No entry is called ghost, yet the note is stored; the call does not insist that the entry
  // exists.
  ok("add_entry_log", {{"entryId", "ghost"}, {"text", "lost?"}});
  EXPECT_EQ(new_events(), (std::vector<std::string>(2, "calendar-changed")));
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entry_log WHERE workspace_id IS NULL"), 2);
  EXPECT_EQ(ok("list_entry_log", {{"entryId", "nothing"}}), Json::array());
  EXPECT_EQ(err("list_entry_log", Json::object()),
            "invalid args `entryId` for command `list_entry_log`: command list_entry_log missing required key entryId");
}

// A failed insert must reach the caller with the database's own message, so that the user's text
// is not lost unnoticed.
TEST_F(PlanningWorld, ANoteThatCouldNotBeWrittenIsReportedAndAReadOnlyCalendarRefusesIt) {
  task("w", ", workspace_id", ", 'W'");
  sql("CREATE TRIGGER refuse BEFORE INSERT ON calendar_entry_log BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_NE(err("add_entry_log", {{"entryId", "w"}, {"text", "keep me"}}).find("disk full"), std::string::npos);
  // The notice belongs to a successful write; a failed one stays silent.
  EXPECT_TRUE(new_events().empty());
  sql("DROP TRIGGER refuse");
  // Write access to projects does not help: a note needs it on the calendar.
  set_levels(R"({"W":{"calendar":"read","projects":"rw"}})");
  EXPECT_EQ(err("add_entry_log", {{"entryId", "w"}, {"text", "x"}}), kReadOnlyCalendar);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entry_log"), 0);
}

// The names go in unsorted and in mixed case, so neither insertion order nor a case-sensitive sort
// would pass.
TEST_F(PlanningWorld, TagsAreListedByNameWithoutRegardToCaseAndCreatedTrimmed) {
  for (const char* n : {"gamma", "zebra", "Éclair", "Beta", "alpha"}) ok("create_tag", {{"name", n}, {"colour", "#E11D48"}});
  EXPECT_EQ(new_events(), (std::vector<std::string>(5, "calendar-tags-changed")));
  std::vector<std::string> names;
  for (const auto& t : ok("list_tags", Json::object())) names.push_back(t["name"]);
  // Éclair comes last, as in a byte-wise comparison that ignores case for ASCII letters: in UTF-8
  // its first byte is 0xC3, above z at 0x7A.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "gamma", "zebra", "Éclair"}));

  const auto focus = ok("create_tag", {{"name", "  Focus  "}, {"colour", ""}});
  EXPECT_EQ(focus["name"], "Focus");
  EXPECT_EQ(focus["colour"], "");
  EXPECT_EQ(focus.size(), 3u);
  // Names need not be unique; a second Focus is a new tag with its own id.
  EXPECT_NE(ok("create_tag", {{"name", "Focus"}, {"colour", "#000"}})["id"], focus["id"]);
  new_events();
  EXPECT_EQ(err("create_tag", {{"name", "  "}, {"colour", "#000"}}), kTagNameRequired);
  // Five from the loop and two called Focus; the refused blank name added none.
  EXPECT_EQ(number("SELECT COUNT(*) FROM tags"), 7);
  EXPECT_TRUE(new_events().empty());
  EXPECT_EQ(err("create_tag", {{"name", "x"}}),
            "invalid args `colour` for command `create_tag`: command create_tag missing required key colour");
}

TEST_F(PlanningWorld, ChangingAndDeletingTagsTellsBothListsAndUnlinksEveryEntry) {
  const std::string id = ok("create_tag", {{"name", "Urgent"}, {"colour", "#E11D48"}})["id"];
  // The links are written directly, without entries behind them. e2 also carries another tag,
  // whose link has to survive the deletion.
  sql("INSERT INTO entry_tags (entry_id, tag_id) VALUES ('e1', '" + id + "'), ('e2', '" + id + "'), ('e2', 'other')");
  new_events();
  // Unlike create_tag, an update accepts a blank name and stores it trimmed to nothing; the
  // brackets in the query make that visible.
  ok("update_tag", {{"id", id}, {"name", "   "}, {"colour", "#2563EB"}});
  EXPECT_EQ(text("SELECT '[' || name || ']' || colour FROM tags"), "[]#2563EB");
  // An unknown id changes no row but succeeds and is announced like the update before it, which
  // makes four events for two calls.
  ok("update_tag", {{"id", "nope"}, {"name", "x"}, {"colour", "y"}});
  EXPECT_EQ(new_events(), (std::vector<std::string>{"calendar-tags-changed", "calendar-changed", "calendar-tags-changed",
                                                    "calendar-changed"}));
  ok("delete_tag", {{"id", id}});
  EXPECT_EQ(text("SELECT group_concat(entry_id || ':' || tag_id) FROM entry_tags"), "e2:other");
  EXPECT_EQ(number("SELECT COUNT(*) FROM tags"), 0);
  // Deleting an unknown id likewise succeeds and sends both events.
  ok("delete_tag", {{"id", "nope"}});
  EXPECT_EQ(new_events(), (std::vector<std::string>{"calendar-tags-changed", "calendar-changed", "calendar-tags-changed",
                                                    "calendar-changed"}));
}

// The given list becomes the entry's whole tag set, so tags that are not named again are dropped.
TEST_F(PlanningWorld, SettingAnEntrysTagsReplacesTheWholeSetOrLeavesItAsItWas) {
  task("w", ", workspace_id", ", 'W'");
  task("p");
  // Lists the links sorted by tag id. COALESCE is needed because group_concat over no rows gives
  // NULL.
  auto tags_of = [&](const char* entry) {
    return text(std::string("SELECT COALESCE(group_concat(tag_id), '') FROM (SELECT tag_id FROM entry_tags WHERE "
                            "entry_id = '") + entry + "' ORDER BY tag_id)");
  };
  ok("set_entry_tags", {{"entryId", "w"}, {"tagIds", {"b", "a", "b", "unknown"}}});
  // The repeated b is stored once, and an id that names no tag is linked all the same.
  EXPECT_EQ(tags_of("w"), "a,b,unknown");
  EXPECT_EQ(new_events(), (std::vector<std::string>{"calendar-changed", "calendar-changed-W"}));
  ok("set_entry_tags", {{"entryId", "p"}, {"tagIds", {"a"}}});
  EXPECT_EQ(new_events(), (std::vector<std::string>{"calendar-changed"}));
  // The links live in their own table; the entry's row and its updated_at are not touched.
  EXPECT_EQ(number("SELECT updated_at FROM calendar_entries WHERE id = 'w'"), 0);

  // A failing insert leaves the entry with the tags it had.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON entry_tags WHEN NEW.tag_id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_NE(err("set_entry_tags", {{"entryId", "w"}, {"tagIds", {"c", "bad"}}}).find("disk full"), std::string::npos);
  // Neither c nor a gap in the old set remains, so removing the old links and adding the new ones
  // succeed or fail together.
  EXPECT_EQ(tags_of("w"), "a,b,unknown");
  EXPECT_TRUE(new_events().empty());
  ok("set_entry_tags", {{"entryId", "w"}, {"tagIds", Json::array()}});
  EXPECT_EQ(tags_of("w"), "");

  EXPECT_EQ(err("set_entry_tags", {{"entryId", "w"}, {"tagIds", "a"}}),
            "invalid args `tagIds` for command `set_entry_tags`: type must be array, but is string");
  // Level none is refused with the same message as read.
  set_levels(R"({"W":{"calendar":"none"}})");
  EXPECT_EQ(err("set_entry_tags", {{"entryId", "w"}, {"tagIds", {"a"}}}), kReadOnlyCalendar);
  EXPECT_EQ(tags_of("w"), "");
}

}  // namespace
}  // namespace zv::calendar
