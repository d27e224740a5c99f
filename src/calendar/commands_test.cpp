/*
 * Drives the calendar commands end to end: a command name and Json arguments go through the
 * dispatcher, and the answer, the error text, the stored rows or the events are compared with
 * exact values. `ok` and `err` make the calls, while `sql`, `text` and `number` reach the same
 * account database directly, to set up states and to read single columns. The clock stands still
 * at kNow, and where local days matter a ZoneScope has to be in place before the calls. Steps
 * inside a test build on the rows left by earlier steps, so their order counts, while each test
 * gets its own fixture.
 */
#include "calendar/commands.h"

#include "calendar/commands_test_support.h"
#include "calendar/series.h"
#include "core/zone.h"

namespace zv::calendar {
namespace {

using testing::CalendarWorld;
using testing::ZoneScope;

// The same instant as the fixture's ManualClock, in seconds where the clock counts milliseconds:
// 1'710'000'000'000 / 1000. The two have to change together, because completion times are compared
// with kNow.
constexpr std::int64_t kNow = 1'710'000'000;  // 2024-03-09 16:00:00 UTC

// Whole error strings are compared, so a change of wording or of the order of checks fails here.
// `type` is asked for before `title`: the empty object lacks both and is told of `type`.
TEST_F(CalendarWorld, TheInputReaderAnswersWithTheReadersTexts) {
  // In the array case nine elements fill positions 0 to 8, yet the text says 11, so the number is
  // not the length that was sent. Positions 9 and 10 hold the two booleans in the longer array
  // further down and may be left out, which makes 11 the first position that is missed.
  struct Case {
    // Numbers are judged by form as well as value: 2.0 is whole but written as a floating point
    // number, and "12" is a string, so both are refused. A null is not the same as an absent key:
    // `allDay` and `tagIds` may be left out but not be null.
    Json input;
    const char* detail;
  } cases[] = {
      {Json{{"title", "x"}}, "missing field `type`"},
      {Json::object(), "missing field `type`"},
      {Json{{"type", "task"}}, "missing field `title`"},
      {Json::array({nullptr, "task", "T", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
       "invalid length 11, expected struct EntryInput with 26 elements"},
      {Json{{"type", "task"}, {"title", "T"}, {"priority", 2.0}}, "invalid type: floating point `2.0`, expected an integer"},
      {Json{{"type", "task"}, {"title", "T"}, {"startUnix", "12"}}, "invalid type: string \"12\", expected an integer"},
      {Json{{"type", "task"}, {"title", "T"}, {"allDay", nullptr}}, "invalid type: null, expected a boolean"},
      {Json{{"type", "task"}, {"title", "T"}, {"tagIds", nullptr}}, "invalid type: null, expected a sequence"},
      {Json("task"), "invalid type: string \"task\", expected struct EntryInput"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(err("create_entry", {{"input", c.input}}),
              std::string("invalid args `input` for command `create_entry`: ") + c.detail)
        << c.input.dump();
  // Without an `input` key the command name appears twice, once from the common prefix and once
  // from the detail.
  EXPECT_EQ(err("create_entry", Json::object()),
            "invalid args `input` for command `create_entry`: command create_entry missing required key input");
  // Unknown keys are skipped; an array may stop after the last field without a default.
  auto in = read_entry_input(Json{{"type", "task"}, {"title", "T"}, {"id", 5}, {"attendees", nullptr}});
  ASSERT_TRUE(in);
  // A null `attendees` reads as no list given, unlike a null `tagIds`, which is refused above. The
  // absent `tagIds` gives an empty list.
  EXPECT_FALSE(in->attendees);
  EXPECT_TRUE(in->tag_ids.empty());
  // The first 26 elements have acceptable types, so the trailing 1, the 27th, is the only thing to
  // complain about.
  EXPECT_EQ(err("create_entry", {{"input", Json::array({nullptr, "task", "T", nullptr, nullptr, nullptr, nullptr,
                                                        nullptr, nullptr, true, false, nullptr, nullptr, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                        nullptr, false, Json::array(), nullptr, nullptr, 1})}}),
            "invalid args `input` for command `create_entry`: invalid length 27, expected fewer elements in array");
}

// Covers the defaults a new entry gets, then the refusals, then the rollback. The order matters:
// the sort orders expected later depend on which rows already exist in which workspace.
TEST_F(CalendarWorld, CreatingWritesTheRowAnswersItAndTellsTheScreens) {
  // Has to be set before the creates: the recurring event below takes its `tz` from this zone.
  ZoneScope zone("Europe/London");
  const auto first = ok("create_entry", {{"input", {{"type", "task"}, {"title", "  Write  "}, {"workspaceId", "W"},
                                                    {"tagIds", {"t1", "t1", "t2"}}, {"plannedDate", "2024-03-10"}}}});
  // Spaces around the title are trimmed before it is stored, which is also why a title of three
  // spaces is refused further down.
  EXPECT_EQ(first["title"], "Write");
  EXPECT_EQ(first["sortOrder"], 0.0);
  EXPECT_EQ(first["priority"], 1);
  // No assignee was given, so the signed-in account is used, and the attendee list is then filled
  // from the assignee.
  EXPECT_EQ(first["assigneeUserId"], "A");
  EXPECT_EQ(first["attendees"], Json::array({"A"}));
  EXPECT_EQ(first["createdBy"], "A");
  EXPECT_EQ(first["firstPlannedDate"], "2024-03-10");
  // Three tags were sent with "t1" twice; duplicates collapse to two.
  EXPECT_EQ(first["tagIds"].size(), 2u);
  // A task without a repeat rule stores no zone, while the recurring event below does.
  EXPECT_TRUE(first["tz"].is_null());
  // Pins the number of keys in an answered entry, so adding or dropping a field means changing
  // this count.
  EXPECT_EQ(first.size(), 45u);
  // The whole list is compared: one general event, then one for the entry's workspace, and nothing
  // else.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"calendar-changed", "calendar-changed-W"}));

  // A fractional value shows that the next entry takes the largest sort order plus one, 2.5 + 1 =
  // 3.5, and not a count of rows.
  sql("UPDATE calendar_entries SET sort_order = 2.5");
  const auto second = ok("create_entry", {{"input", {{"type", "event"}, {"title", "Weekly"}, {"workspaceId", "W"},
                                                     {"recurrenceRule", "FREQ=WEEKLY"}, {"priority", 0},
                                                     {"assigneeUserId", "B"}}}});
  EXPECT_EQ(second["sortOrder"], 3.5);
  // An explicit 0 has to survive; the default of 1 is for an absent priority.
  EXPECT_EQ(second["priority"], 0);
  EXPECT_EQ(second["tz"], "Europe/London");
  EXPECT_EQ(second["attendees"], Json::array({"B"}));
  const auto personal = ok("create_entry", {{"input", {{"type", "task"}, {"title", "Mine"}, {"attendees", Json::array()},
                                                       {"assigneeUserId", "x@y.z"}}}});
  // Sort orders are counted per workspace: W already stands at 3.5, but the first entry without a
  // workspace starts at 0 again.
  EXPECT_EQ(personal["sortOrder"], 0.0);
  // An empty list that was sent stays empty. Filling it from the assignee happens when the key is
  // absent.
  EXPECT_EQ(personal["attendees"], Json::array());
  sign_in(std::nullopt);
  const auto signed_out = ok("create_entry", {{"input", {{"type", "task"}, {"title", "Anon"}}}});
  // Without a session the assignee falls back to "local", which is not put in the attendee list,
  // and there is no creator to record.
  EXPECT_EQ(signed_out["assigneeUserId"], "local");
  EXPECT_TRUE(signed_out["attendees"].is_null());
  EXPECT_TRUE(signed_out["createdBy"].is_null());

  // Taken before the refusals and compared after the failed tag insert, so one check covers all
  // four creates that must leave no row.
  const auto rows = number("SELECT COUNT(*) FROM calendar_entries");
  // 2024-02-30 has the right shape but is no day of the calendar, so checking the pattern alone
  // would let it through. The unknown repeat rule is quoted back in its message.
  struct Refusal {
    Json input;
    std::string text;
  } refusals[] = {
      {{{"type", "task"}, {"title", "   "}}, kTitleRequired},
      {{{"type", "task"}, {"title", "T"}, {"plannedDate", "2024-02-30"}},
       "invalid args `plannedDate` for command `create_entry`: invalid value: string \"2024-02-30\", expected a day "
       "YYYY-MM-DD"},
      {{{"type", "event"}, {"title", "T"}, {"recurrenceRule", "FREQ=SOMETIMES"}},
       "Repeat rule not understood: FREQ=SOMETIMES"},
  };
  for (const auto& r : refusals) EXPECT_EQ(err("create_entry", {{"input", r.input}}), r.text) << r.input.dump();
  // A failing tag insert undoes the row too: a retry makes no duplicate.
  sql("CREATE TRIGGER no_tags BEFORE INSERT ON entry_tags BEGIN SELECT RAISE(ABORT, 'tags refused'); END");
  // The text given to RAISE comes back unchanged as the command's error.
  EXPECT_EQ(err("create_entry", {{"input", {{"type", "task"}, {"title", "Tagged"}, {"tagIds", {"t"}}}}}), "tags refused");
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries"), rows);
}

// Leaving a field out does not mean the same for every field: notes are cleared and tags emptied,
// while attachments and the assignee stay as stored.
TEST_F(CalendarWorld, UpdatingTheWholeEntryReplacesItAndKeepsWhatTheInputLeavesOut) {
  const auto id = create({{"workspaceId", "W"}, {"notes", "n"}, {"attachments", "[\"a\"]"}, {"tagIds", {"t"}},
                          {"plannedDate", "2024-03-01"}});
  auto changed = ok("update_entry", {{"id", id}, {"input", {{"type", "task"}, {"title", "New"}, {"workspaceId", "W"},
                                                            {"plannedDate", "2024-03-05"}}}});
  EXPECT_EQ(changed["title"], "New");
  EXPECT_TRUE(changed["notes"].is_null());
  EXPECT_EQ(changed["attachments"], "[\"a\"]");
  EXPECT_EQ(changed["assigneeUserId"], "A");
  EXPECT_EQ(changed["tagIds"], Json::array());
  // The first planned day is set once: moving the plan from 1 March to 5 March changes plannedDate
  // but not this.
  EXPECT_EQ(changed["firstPlannedDate"], "2024-03-01");

  // Re-assigning moves the claimed time only while the list was never edited by hand.
  struct Case {
    // `stored` is the list before the update and `want` the list after it. With A as the old
    // assignee, ["A"] counts as untouched and follows the move to B, but ["A","D"] was changed by
    // hand and stays. A list sent with the input wins over both. An e-mail address or "local" as
    // the new assignee leaves the list alone.
    const char* stored;
    Json input_attendees;
    const char* assignee;
    const char* want;
  } cases[] = {
      {"[\"A\"]", nullptr, "B", "[\"B\"]"},
      {"[\"A\",\"D\"]", nullptr, "B", "[\"A\",\"D\"]"},
      {"[\"A\"]", Json::array({"E"}), "B", "[\"E\"]"},
      {"[\"A\"]", nullptr, "b@x.y", "[\"A\"]"},
      {"[\"A\"]", nullptr, "local", "[\"A\"]"},
      {"[\"A\"]", nullptr, "q\"uote", "[\"q\\\"uote\"]"},
  };
  for (const auto& c : cases) {
    // Puts the row back to assignee A before each case, since the update of the previous case has
    // changed both columns.
    sql(fmt::format("UPDATE calendar_entries SET assignee_user_id = 'A', attendees = '{}' WHERE id = '{}'", c.stored, id));
    Json input = {{"type", "task"}, {"title", "T"}, {"workspaceId", "W"}, {"assigneeUserId", c.assignee}};
    // A null in the table means that the key is not sent at all.
    if (!c.input_attendees.is_null()) input["attendees"] = c.input_attendees;
    ok("update_entry", {{"id", id}, {"input", input}});
    // Compares the stored text and not parsed Json, so spacing and escaping count: the quote in
    // q"uote has to be written as \" inside the array.
    EXPECT_EQ(text(fmt::format("SELECT attendees FROM calendar_entries WHERE id = '{}'", id)), c.want)
        << c.stored << " to " << c.assignee;
  }

  // An imported event keeps its workspace.
  sql(fmt::format("UPDATE calendar_entries SET external_id = 'g', external_provider = 'google', type = 'event' WHERE id "
                  "= '{}'",
                  id));
  // The input moves the entry from W to V. The next call sends the same workspace and passes, so
  // imported events can still be renamed.
  EXPECT_EQ(err("update_entry", {{"id", id}, {"input", {{"type", "event"}, {"title", "T"}, {"workspaceId", "V"}}}}),
            kImportedStays);
  ok("update_entry", {{"id", id}, {"input", {{"type", "event"}, {"title", "Renamed"}, {"workspaceId", "W"}}}});
  // An unknown id changes nothing and says so.
  EXPECT_EQ(err("update_entry", {{"id", "nope"}, {"input", {{"type", "task"}, {"title", "T"}, {"tagIds", {"x"}}}}}),
            store::kNoRowsText);
  // The refused update carried a tag; a tag row for an id that has no entry would be left behind
  // without an owner.
  EXPECT_EQ(number("SELECT COUNT(*) FROM entry_tags WHERE entry_id = 'nope'"), 0);
}

// Changes to one occurrence are kept in calendar_overrides, under the series and the instant at
// which the rule places the occurrence, while the series' own row stays as it is. Later edits of
// the same occurrence have to add to that row and not replace it, which the repeated calls check.
TEST_F(CalendarWorld, OccurrencesAreEditedMovedTickedAndCancelledOneAtATime) {
  ZoneScope zone("UTC");
  // The series starts on 6 March at 16:00 UTC and repeats daily, so occurrence n lies at start + n
  // * day. In UTC no clock change disturbs this.
  const std::int64_t day = 86400, start = kNow - 3 * day;
  const auto id = create({{"type", "event"}, {"title", "Standup"}, {"workspaceId", "W"}, {"startUnix", start},
                          {"endUnix", start + 900}, {"recurrenceRule", "FREQ=DAILY"}, {"tagIds", {"t"}}});
  const std::int64_t second = start + day;
  // The occurrence is named by its place in the rule, `second`, even though the input moves it an
  // hour later. The answer is the series' own entry, so its title and tags are expected unchanged.
  auto master = ok("update_entry", {{"id", id}, {"editScope", "this"}, {"occurrenceUnix", second},
                                    {"input", {{"type", "event"}, {"title", "Moved standup"}, {"startUnix", second + 3600}}}});
  EXPECT_EQ(master["title"], "Standup");
  EXPECT_EQ(master["tagIds"], Json::array({"t"}));
  ok("complete_entry", {{"id", id}, {"done", true}, {"occurrenceUnix", second}});
  // Edits the occurrence again after it was ticked; the completion time set by the tick has to
  // survive.
  ok("update_entry", {{"id", id}, {"editScope", "this"}, {"occurrenceUnix", second},
                      {"input", {{"type", "event"}, {"title", "Again"}}}});
  EXPECT_EQ(number(fmt::format("SELECT completed_at FROM calendar_overrides WHERE master_id = '{}'", id)), kNow);
  ok("move_entry", {{"id", id}, {"occurrenceUnix", start + 2 * day}, {"statusId", "s1"}, {"plannedDate", "2024-01-01"}});
  // This second move sends a start and no status; the status from the first move must still be
  // there.
  ok("move_entry", {{"id", id}, {"occurrenceUnix", start + 2 * day}, {"startUnix", start + 2 * day + 60}});
  EXPECT_EQ(text(fmt::format("SELECT status_id FROM calendar_overrides WHERE occurrence_unix = {}", start + 2 * day)),
            "s1");
  ok("delete_entry", {{"id", id}, {"editScope", "this"}, {"occurrenceUnix", start + 3 * day}});

  // Five occurrences fall in the window, at 0 to 4 days. The one at 3 days was cancelled, and the
  // one at 5 days would lie exactly on the excluded end, so four remain.
  auto list = ok("list_entries", {{"startUnix", start}, {"endUnix", start + 5 * day}, {"startDate", "2024-03-06"},
                                  {"endDate", "2024-03-10"}});
  std::vector<std::string> seen;
  // Prints the distance of occurrenceUnix from the series' start. It stays a whole number of days
  // even for the occurrence moved by 60 seconds, whose new time shows in startUnix.
  for (const auto& e : list) seen.push_back(fmt::format("{}@{}", e["title"].get<std::string>(), e["occurrenceUnix"].get<std::int64_t>() - start));
  EXPECT_EQ(seen, (std::vector<std::string>{"Standup@0", "Again@86400", "Standup@172800", "Standup@345600"}));
  EXPECT_EQ(list[1]["completedAt"], kNow);
  EXPECT_EQ(list[1]["masterId"], id);
  EXPECT_EQ(list[2]["startUnix"], start + 2 * day + 60);
  EXPECT_EQ(list[2]["statusId"], "s1");
}

// Splitting a series does two writes, shortening the old rule and inserting a new entry, and both
// have to succeed or neither. Cutting at the first occurrence would leave an empty series, so
// there the row itself is deleted.
TEST_F(CalendarWorld, ASeriesEndsFromOneOccurrenceOnOrGoesWholeFromItsFirst) {
  ZoneScope zone("America/New_York");
  // Weekly 09:00 New York from 19 Feb 2024: the fourth occurrence is 11 March, 13:00Z.
  const std::int64_t start = 1'708'351'200, fourth = 1'710'162'000;
  const auto id = create({{"type", "event"}, {"title", "Weekly"}, {"startUnix", start}, {"recurrenceRule", "FREQ=WEEKLY;COUNT=10"},
                          {"tz", "America/New_York"}});
  auto made = ok("update_entry", {{"id", id}, {"editScope", "this_and_future"}, {"occurrenceUnix", fourth},
                                  {"input", {{"type", "event"}, {"title", "Later"}, {"startUnix", fourth},
                                             {"recurrenceRule", "FREQ=WEEKLY"}, {"tz", "America/New_York"}}}});
  // The new part of the series gets its own id, and the old id keeps the occurrences before the
  // cut. Its rule now ends one second before the fourth occurrence, 12:59:59Z, and UNTIL takes the
  // place of COUNT=10, since a rule may not hold both.
  EXPECT_NE(made["id"], id);
  EXPECT_EQ(text(fmt::format("SELECT recurrence_rule FROM calendar_entries WHERE id = '{}'", id)),
            "FREQ=WEEKLY;UNTIL=20240311T125959Z");
  // A failed insert of the new series undoes the cut.
  sql("CREATE TRIGGER no_new BEFORE INSERT ON calendar_entries BEGIN SELECT RAISE(ABORT, 'insert refused'); END");
  // The trigger fires on inserts and not on updates, so the cut goes through first and the insert
  // then fails. The rule read back must be without an UNTIL.
  EXPECT_EQ(err("update_entry", {{"id", made["id"]}, {"editScope", "this_and_future"}, {"occurrenceUnix", fourth + 7 * 86400},
                                 {"input", {{"type", "event"}, {"title", "X"}, {"recurrenceRule", "FREQ=DAILY"}}}}),
            "insert refused");
  EXPECT_EQ(text(fmt::format("SELECT recurrence_rule FROM calendar_entries WHERE id = '{}'", made["id"].get<std::string>())),
            "FREQ=WEEKLY");
  sql("DROP TRIGGER no_new");

  // Deleting this and following: a cut, and at the first occurrence the whole series.
  ok("delete_entry", {{"id", made["id"]}, {"editScope", "this_and_future"}, {"occurrenceUnix", fourth + 14 * 86400}});
  // 14 days after 11 March is 25 March, again 13:00Z because no clock change lies between, so the
  // rule ends one second earlier.
  EXPECT_EQ(text(fmt::format("SELECT recurrence_rule FROM calendar_entries WHERE id = '{}'", made["id"].get<std::string>())),
            "FREQ=WEEKLY;UNTIL=20240325T125959Z");
  // `start` is the first occurrence, so the row goes and no rule with nothing left in it remains.
  ok("delete_entry", {{"id", id}, {"editScope", "this_and_future"}, {"occurrenceUnix", start}});
  EXPECT_EQ(number(fmt::format("SELECT COUNT(*) FROM calendar_entries WHERE id = '{}'", id)), 0);
  // An imported series is not split.
  sql(fmt::format("UPDATE calendar_entries SET external_id = 'g', external_provider = 'ms' WHERE id = '{}'",
                  made["id"].get<std::string>()));
  // The instant is an ordinary occurrence of the series; the refusal comes from the external id
  // and provider set just above. Deleting and changing have separate texts.
  EXPECT_EQ(err("delete_entry", {{"id", made["id"]}, {"editScope", "this_and_future"}, {"occurrenceUnix", fourth + 7 * 86400}}),
            kImportedSplitDelete);
  EXPECT_EQ(err("update_entry", {{"id", made["id"]}, {"editScope", "this_and_future"}, {"occurrenceUnix", fourth + 7 * 86400},
                                 {"input", {{"type", "event"}, {"title", "X"}}}}),
            kImportedSplitChange);
}

// Follows one task through its commands. The events at the end are compared from a position on,
// because the list also holds those of all the earlier calls.
TEST_F(CalendarWorld, DeletingMovingDeferringAndTicking) {
  const auto id = create({{"workspaceId", "W"}, {"tagIds", {"t"}}, {"plannedDate", "2024-03-01"}, {"startUnix", kNow},
                          {"endUnix", kNow + 60}, {"estimateMinutes", 60}});
  ok("move_entry", {{"id", id}, {"sortOrder", 2.5}});
  // A move changes the fields it is given: sending a sort order must not clear the start.
  EXPECT_EQ(number(fmt::format("SELECT start_unix FROM calendar_entries WHERE id = '{}'", id)), kNow);
  EXPECT_EQ(text(fmt::format("SELECT sort_order FROM calendar_entries WHERE id = '{}'", id)), "2.5");
  EXPECT_NE(err("move_entry", {{"id", id}, {"plannedDate", "tomorrow"}}).find("invalid args `plannedDate`"),
            std::string::npos);
  sql(fmt::format("UPDATE calendar_entries SET done_minutes = 50 WHERE id = '{}'", id));
  // `done` is the expected total after each call, starting from 50 of an estimated 60 minutes. 50
  // + 30 would be 80 and is held at 60; 0 adds nothing, and -5 does not take minutes back.
  struct Defer {
    Json consume;
    std::int64_t done;
  } defers[] = {{30, 60}, {0, 60}, {-5, 60}};
  for (const auto& d : defers) {
    Json args = {{"id", id}, {"toDate", "2024-03-12"}};
    if (!d.consume.is_null()) args["consumeMinutes"] = d.consume;
    ok("defer_entry", args);
    EXPECT_EQ(number(fmt::format("SELECT done_minutes FROM calendar_entries WHERE id = '{}'", id)), d.done);
  }
  // Joins four columns into one text: three defers counted, the first planned day kept, the new
  // day set, and the start cleared, since the old time belonged to the old day.
  EXPECT_EQ(text(fmt::format("SELECT defer_count || ' ' || first_planned_date || ' ' || planned_date || ' ' || "
                             "COALESCE(start_unix, 'none') FROM calendar_entries WHERE id = '{}'",
                             id)),
            "3 2024-03-01 2024-03-12 none");
  EXPECT_NE(err("defer_entry", {{"id", id}, {"toDate", "12/03/2024"}}).find("invalid args `toDate`"), std::string::npos);
  ok("complete_entry", {{"id", id}, {"done", true}});
  EXPECT_EQ(number(fmt::format("SELECT completed_at FROM calendar_entries WHERE id = '{}'", id)), kNow);
  ok("complete_entry", {{"id", id}, {"done", false}});
  // Unticking stores NULL and not 0. The expression is tested in SQL because `number` answers -1
  // for a missing value.
  EXPECT_EQ(number(fmt::format("SELECT completed_at IS NULL FROM calendar_entries WHERE id = '{}'", id)), 1);
  ok("delete_entry", {{"id", id}, {"editScope", "this"}});  // no occurrence: the whole entry
  // Counts cannot be negative, so a sum of 0 means that both tables are empty and the tag went
  // with its entry.
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries") + number("SELECT COUNT(*) FROM entry_tags"), 0);
  // An unknown id still tells the screens, without a workspace.
  const auto before = event_names().size();
  // Unlike update_entry, ticking an unknown id is not an error. There is no row to take a
  // workspace from, so just the general event follows.
  ok("complete_entry", {{"id", "nope"}, {"done", true}});
  const auto names = event_names();
  EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(before), names.end()),
            (std::vector<std::string>{"calendar-changed"}));
}

TEST_F(CalendarWorld, ReadOnlyCalendarAccessRefusesEveryWrite) {
  // Has to be created before the permission levels are written, or this create would be refused
  // too.
  const auto id = create({{"workspaceId", "R"}});
  sql(R"(INSERT INTO sync_state (key, value) VALUES ('perm_levels', '{"R":{"calendar":"read"},"N":{"calendar":"none"}}'))");
  // One text for the whole table: an added, deleted or renamed row would change it.
  const auto before = text("SELECT group_concat(title || updated_at) FROM calendar_entries");
  struct Case {
    const char* name;
    Json args;
  } cases[] = {
      {"create_entry", {{"input", {{"type", "task"}, {"title", "T"}, {"workspaceId", "R"}}}}},
      {"create_entry", {{"input", {{"type", "task"}, {"title", "T"}, {"workspaceId", "N"}}}}},
      {"update_entry", {{"id", id}, {"input", {{"type", "task"}, {"title", "X"}, {"workspaceId", "R"}}}}},
      {"delete_entry", {{"id", id}}},
      {"move_entry", {{"id", id}, {"sortOrder", 3}}},
      {"defer_entry", {{"id", id}, {"toDate", "2024-04-01"}}},
      {"complete_entry", {{"id", id}, {"done", true}}},
  };
  // "read" and "none" are refused with the same text, and the existing entry is protected from
  // changes that do not name its workspace.
  for (const auto& c : cases) EXPECT_EQ(err(c.name, c.args), kReadOnlyCalendar) << c.name;
  EXPECT_EQ(text("SELECT group_concat(title || updated_at) FROM calendar_entries"), before);
  ok("create_entry", {{"input", {{"type", "task"}, {"title", "Mine"}}}});  // personal stays writable
}

TEST_F(CalendarWorld, ListingFindsTheWindowsEntriesAndLogsTheCount) {
  ZoneScope zone("UTC");
  // `e` is 11 March at 00:00 and is itself outside the window, while the endDate sent below,
  // 2024-03-10, is the last day inside it.
  const std::int64_t s = 1'709'510'400, e = s + 7 * 86400;  // 2024-03-04 .. 2024-03-10
  // Three levels of nesting, to tell direct children from deeper ones when sub-workspaces are
  // included.
  sql("INSERT INTO workspaces (id, name, parent_id) VALUES ('P', 'Parent', NULL), ('C', 'Child', 'P'),"
      " ('G', 'Grandchild', 'C')");
  create({{"title", "last day"}, {"startUnix", e - 15 * 3600}, {"endUnix", e - 14 * 3600}});
  create({{"title", "at end"}, {"startUnix", e}});
  create({{"title", "ends at start"}, {"startUnix", s - 3600}, {"endUnix", s}});
  create({{"title", "planned last"}, {"plannedDate", "2024-03-10"}});
  create({{"title", "due at end"}, {"dueUnix", e}});
  create({{"title", "due at start"}, {"dueUnix", s}});
  create({{"title", "child"}, {"workspaceId", "C"}, {"startUnix", s + 100}, {"categoryId", "c1"}});
  create({{"title", "grandchild"}, {"workspaceId", "G"}, {"startUnix", s + 100}});
  create({{"title", "child series"}, {"workspaceId", "C"}, {"startUnix", s + 200}, {"recurrenceRule", "FREQ=DAILY;COUNT=2"}});
  auto titles = [](const Json& list) {
    std::vector<std::string> out;
    for (const auto& x : list) out.push_back(x["title"]);
    return out;
  };
  zv::testing::LogCapture log;
  const Json window = {{"startUnix", s}, {"endUnix", e}, {"startDate", "2024-03-04"}, {"endDate", "2024-03-10"}};
  auto all = ok("list_entries", window);
  // Nine entries give eight rows: "at end" and "due at end" fall on the excluded end, and the
  // series counts twice. The entry that ends exactly at the start is included. Rows follow their
  // start, or their due time if they have no start, and the entry with just a planned day comes
  // first.
  EXPECT_EQ(titles(all), (std::vector<std::string>{"planned last", "ends at start", "due at start", "child", "grandchild",
                                                   "child series", "child series", "last day"}));
  EXPECT_TRUE(log.contains("calendar list ws=global 2024-03-04..2024-03-10 -> 8 rows"));
  Json scoped = window;
  scoped["workspaceId"] = "P";
  scoped["includeSubs"] = true;
  // Including sub-workspaces goes one level down: C is listed, but G, a child of C, is not.
  EXPECT_EQ(titles(ok("list_entries", scoped)), (std::vector<std::string>{"child", "child series", "child series"}));
  scoped["includeSubs"] = false;
  // P has no entries of its own, so nothing is left without its children.
  EXPECT_TRUE(ok("list_entries", scoped).empty());
  Json filtered = window;
  filtered["categoryIds"] = {"c1"};
  // An empty list of types means no filter; read as "none of them" it would hide every row.
  filtered["types"] = Json::array();
  EXPECT_EQ(titles(ok("list_entries", filtered)), (std::vector<std::string>{"child"}));
  // An unreadable row costs one line, not the listing.
  sql("UPDATE calendar_entries SET priority = 'high' WHERE title = 'last day'");
  // Eight rows less the one whose priority is text. The listing still succeeds, and the log gets a
  // single line for it.
  EXPECT_EQ(ok("list_entries", window).size(), 7u);
  EXPECT_EQ(log.count("calendar row skipped: "), 1);
}

// Instants are compared with the clock, planned days with the local date. In UTC it is still 9
// March, so "planned yesterday" would count as today and drop out of the list; in Auckland it is a
// day late.
TEST_F(CalendarWorld, DueListsAndCountsFollowTheModulesClockAndZone) {
  ZoneScope zone("Pacific/Auckland");  // 2024-03-10 05:00 local: "today" is the 10th there
  create({{"title", "due an hour ago"}, {"dueUnix", kNow - 3600}});
  // Exactly seven days, 7 * 86400 = 604800 seconds, is still listed; one second more is not.
  create({{"title", "due seven days ago"}, {"dueUnix", kNow - 604800}});
  create({{"title", "due a second too early"}, {"dueUnix", kNow - 604801}});
  create({{"title", "due in an hour"}, {"dueUnix", kNow + 3600}});
  create({{"type", "event"}, {"title", "event ended"}, {"endUnix", kNow - 60}, {"startUnix", kNow - 120}});
  create({{"type", "reminder"}, {"title", "reminder passed"}, {"startUnix", kNow - 60}, {"workspaceId", "W"}});
  create({{"title", "planned yesterday"}, {"plannedDate", "2024-03-09"}});
  create({{"title", "planned today"}, {"plannedDate", "2024-03-10"}});
  create({{"title", "planned eight days ago"}, {"plannedDate", "2024-03-02"}});
  create({{"type", "reminder"}, {"title", "reminder planned yesterday"}, {"plannedDate", "2024-03-09"}});
  create({{"title", "series"}, {"dueUnix", kNow - 60}, {"recurrenceRule", "FREQ=DAILY"}});
  std::vector<std::string> titles;
  for (const auto& x : ok("list_due_entries", Json::object())) titles.push_back(x["title"]);
  // Events, recurring series and reminders with just a planned day are left out, as is a plan for
  // today. A reminder with a start counts from that start.
  EXPECT_EQ(titles, (std::vector<std::string>{"planned yesterday", "due seven days ago", "due an hour ago",
                                              "reminder passed"}));
  EXPECT_EQ(ok("list_due_entries", {{"workspaceId", "W"}}).size(), 1u);
  auto counts = ok("calendar_due_counts", Json::object());
  // The three entries without a workspace are counted under null, and the numbers add up to the
  // four rows listed above.
  EXPECT_EQ(counts, Json::parse(R"([{"count":3,"workspaceId":null},{"count":1,"workspaceId":"W"}])"));
}

// An all-day invitation is listed from the day it names, at this computer's midnight, in every
// zone: whichever zone's midnights its organiser's computer wrote (here UTC's, Kiritimati's and
// Sao Paulo's), and a row that keeps no dates from its instants as before.
TEST_F(CalendarWorld, AnAllDayInvitationIsListedOnTheDayItNamesInEveryZone) {
  const std::int64_t utc_midnight = 1799366400;  // 2027-01-08T00:00:00Z, a Friday
  const struct {
    // Rows are inserted directly because create_entry records the signed-in account as creator,
    // and an invitation needs another one. The starts are three different instants for the same
    // day: midnight comes 14 hours before UTC's in Kiritimati and 3 hours after it in Sao Paulo.
    const char* id;
    std::int64_t start;
  } written[] = {{"utc", utc_midnight}, {"kiritimati", utc_midnight - 14 * 3600}, {"saopaulo", utc_midnight + 3 * 3600}};
  for (const auto& w : written)
    sql(fmt::format("INSERT INTO calendar_entries (id, user_id, type, title, created_by, attendees, start_unix, end_unix, "
                    "all_day, start_date, end_date) VALUES ('{0}', 'local', 'event', 'Offsite {0}', 'B', '[\"A\"]', {1}, "
                    "{2}, 1, '2027-01-08', '2027-01-09')",
                    w.id, w.start, w.start + 86400));
  for (const char* name : {"America/Sao_Paulo", "Australia/Adelaide", "Pacific/Kiritimati", "UTC", "America/Denver"}) {
    ZoneScope zone(name);
    // Computed inside the loop, after the ZoneScope, as it depends on the zone. In Denver it is 7
    // hours after UTC midnight, 1799391600, and all three rows must answer with that value.
    const auto friday = day_start_of("2027-01-08");
    ASSERT_TRUE(friday);
    const auto listed = ok("list_invites", Json::object());
    ASSERT_EQ(listed.size(), 3u) << name;
    for (const auto& x : listed) {
      EXPECT_EQ(x["startUnix"], *friday) << name << ": " << x["id"];
      EXPECT_EQ(x["allDay"], true) << name << ": " << x["id"];
    }
  }
  // A timed invitation is its instant everywhere.
  sql(fmt::format("DELETE FROM calendar_entries; INSERT INTO calendar_entries (id, user_id, type, title, created_by, "
                  "attendees, start_unix) VALUES ('timed', 'local', 'event', 'Call', 'B', '[\"A\"]', {})",
                  utc_midnight + 3600));
  ZoneScope zone("America/Sao_Paulo");
  EXPECT_EQ(ok("list_invites", Json::object())[0]["startUnix"], utc_midnight + 3600);
}

// A row is an invitation if somebody else created it and the account is an exact element of its
// attendees. The rows below each break one condition or test the order.
TEST_F(CalendarWorld, InvitationsAreListedByExactAttendeeAndAnswered) {
  // `created_by` and `extra` are pasted in as SQL, so strings bring their own quotes and NULL can
  // be given. `extra` holds the start and the project.
  auto invite = [&](const char* id, const char* created_by, const char* attendees, const char* extra = "NULL, NULL") {
    sql(fmt::format("INSERT INTO calendar_entries (id, user_id, type, title, created_by, attendees, start_unix, "
                    "project_id) VALUES ('{}', 'local', 'event', '{}', {}, '{}', {})",
                    id, id, created_by, attendees, extra));
  };
  invite("later", "'B'", R"(["A","C"])", "200, NULL");
  invite("sooner", "'B'", R"(["A"])", "100, NULL");
  invite("unstarted", "'B'", R"(["A"])");
  invite("own", "'A'", R"(["A"])");
  invite("nobody", "NULL", R"(["A"])");
  invite("lookalike", "'B'", R"(["A-12","xA"])");
  invite("project", "'B'", R"(["A"])", "1, 'p'");
  invite("text start", "'B'", R"(["A"])", "'soon', NULL");
  std::vector<std::string> ids;
  for (const auto& x : ok("list_invites", Json::object())) ids.push_back(x["id"]);
  // Sorted by start, with the row that has none at the end. Left out are the account's own entry,
  // the one without a creator, the one where "A" is just part of other ids, the one in a project,
  // and the one whose start is text.
  EXPECT_EQ(ids, (std::vector<std::string>{"sooner", "later", "unstarted"}));
  sql("INSERT INTO calendar_invite_acks (entry_id, status, at) VALUES ('unstarted', 'seen', 1)");
  // Having seen an invitation is not an answer, so it stays in the list.
  EXPECT_EQ(ok("list_invites", Json::object()).size(), 3u);
  ok("respond_invite", {{"id", "later"}, {"accept", false}});
  // Declining takes the account out and leaves C in place.
  EXPECT_EQ(text("SELECT attendees FROM calendar_entries WHERE id = 'later'"), R"(["C"])");
  EXPECT_EQ(text("SELECT status FROM calendar_invite_answers WHERE entry_id = 'later'"), "declined");
  ok("respond_invite", {{"id", "sooner"}, {"accept", true}});
  // Both answered invitations are gone, the accepted one as well; "unstarted" remains.
  EXPECT_EQ(ok("list_invites", Json::object()).size(), 1u);
  auto names = event_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "calendar-invites-changed"), 2);
  // Declining: unreadable attendees become an empty list, every copy of the account goes, an
  // unknown id writes nothing.
  sql("UPDATE calendar_entries SET attendees = 'not json' WHERE id = 'own'");
  sql(R"(UPDATE calendar_entries SET attendees = '["A","B","A"]' WHERE id = 'nobody')");
  ok("respond_invite", {{"id", "own"}, {"accept", false}});
  ok("respond_invite", {{"id", "nobody"}, {"accept", false}});
  EXPECT_EQ(text("SELECT attendees FROM calendar_entries WHERE id = 'own'"), "[]");
  EXPECT_EQ(text("SELECT attendees FROM calendar_entries WHERE id = 'nobody'"), R"(["B"])");
  EXPECT_EQ(err("respond_invite", {{"id", "missing"}, {"accept", false}}), store::kNoRowsText);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_invite_answers WHERE entry_id = 'missing'"), 0);
  ok("respond_invite", {{"id", "missing"}, {"accept", true}});
  // Accepting does not need the entry to exist: the answer is stored, where declining fails for
  // want of a row to change.
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_invite_answers WHERE entry_id = 'missing'"), 1);
  sign_in(std::nullopt);
  // Signed out, listing gives an empty array, but answering is an error because there is no
  // account to answer for.
  EXPECT_EQ(ok("list_invites", Json::object()), Json::array());
  EXPECT_EQ(err("respond_invite", {{"id", "sooner"}, {"accept", true}}), kNotSignedIn);
}

TEST_F(CalendarWorld, TrackedMinutesComeFromTheTimeRowsOfTheTasksCategory) {
  const auto id = create({{"workspaceId", "W"}, {"categoryId", "c"}});
  EXPECT_EQ(ok("task_actual_minutes", {{"entryId", id}}), 0);  // never started
  sql(fmt::format("UPDATE calendar_entries SET started_at_unix = 1000, completed_at = 8200 WHERE id = '{}'", id));
  // The task now has a start and an end, but no time service is installed yet, and that gives 0
  // and no error.
  EXPECT_EQ(ok("task_actual_minutes", {{"entryId", id}}), 0);  // no time tracking here
  std::pair<std::int64_t, std::int64_t> asked;
  // Stands in for the time tracking and notes the range it is asked for. `asked` is captured by
  // reference, so it has to outlive the calls below.
  calendar_services(app->states()).list_time_entries_rows = [&](commands::AppHandle&, const std::string& ws,
                                                                std::int64_t from, std::int64_t to) -> Result<Json> {
    EXPECT_EQ(ws, "W");
    asked = {from, to};
    return Json::parse(R"([{"categoryId":"c","durationSeconds":2700},{"categoryId":"c","durationSeconds":299},
                           {"categoryId":"other","durationSeconds":6000}])");
  };
  // 2700 + 299 = 2999 seconds is 49.98 minutes, cut down to 49 and not rounded up. The row of the
  // other category is ignored.
  EXPECT_EQ(ok("task_actual_minutes", {{"entryId", id}}), 49);
  // The range starts when the task was started and ends one second after its completion, 8200 + 1.
  EXPECT_EQ(asked, (std::pair<std::int64_t, std::int64_t>{1000, 8201}));
  EXPECT_EQ(err("task_actual_minutes", {{"entryId", "nope"}}), store::kNoRowsText);
}

}  // namespace
}  // namespace zv::calendar
