/*
 * Drives the board commands by name through the fixture and checks what they answer, what they
 * leave in the tables and which events they send. SetUp gives each test a new project, and small
 * helpers turn its columns, a card's stamps and its log into plain strings to compare. Failures
 * are provoked with bad arguments, unknown ids and SQLite triggers that abort halfway, so the
 * tests can show that nothing was kept. new_events() hands over the events since its last call, so
 * a bare call clears what the preparation caused.
 */
#include "calendar/board.h"

#include "calendar/planning_test_support.h"

namespace zv::calendar {
namespace {

using testing::PlanningWorld;

// The clock stands at this second when a test begins. The move test advances it by 1000 ms a step,
// so the third move is stamped kNow + 3.
constexpr std::int64_t kNow = 1'710'000'000;

class BoardTest : public PlanningWorld {
 protected:
  void SetUp() override {
    PlanningWorld::SetUp();
    // The new project comes with To do, In progress and Done at positions 0, 1 and 2; the tests
    // look their ids up by name.
    pid = project({{"name", "Website"}, {"workspaceId", "W"}});
  }
  // Each column as "name:sortOrder:done|open", in the order list_board returns them, so one
  // comparison covers order, numbers and flags.
  std::vector<std::string> columns() {
    std::vector<std::string> out;
    const auto board = ok("list_board", {{"projectId", pid}});
    for (const auto& s : board["statuses"])
      out.push_back(fmt::format("{}:{}:{}", s["name"].get<std::string>(), s["sortOrder"].get<std::int64_t>(),
                                s["isDone"].get<bool>() ? "done" : "open"));
    return out;
  }
  // "completed started" stamps of a card, "-" for none, and its log lines oldest first.
  std::string stamps(const std::string& id) {
    // In SQLite a NULL operand makes the whole || result NULL, so each part needs its own
    // COALESCE.
    return text("SELECT COALESCE(completed_at, '-') || ' ' || COALESCE(started_at_unix, '-') || ' ' || "
                "COALESCE(status_id, '-') FROM calendar_entries WHERE id = '" + id + "'");
  }
  // In the order written (lines of one second list in id order, which is random).
  std::vector<std::string> log_of(const std::string& id) {
    // group_concat over no rows gives NULL, hence the outer COALESCE; an empty string then means
    // an empty log.
    const auto all = text("SELECT COALESCE(group_concat(text, '|'), '') FROM (SELECT text FROM calendar_entry_log "
                          "WHERE entry_id = '" + id + "' ORDER BY rowid)");
    std::vector<std::string> out;
    // "a|b" yields "a" from position 0, then "b" from position 2, where no bar is left and the
    // loop ends. A log text holding a bar itself would come apart here.
    for (std::size_t at = 0; !all.empty();) {
      const auto bar = all.find('|', at);
      out.push_back(all.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    return out;
  }
  // Both extras must begin with a comma and name as many columns as values, since they are pasted
  // behind the fixed ones.
  void card(const std::string& id, const std::string& extra_cols = "", const std::string& extra_vals = "") {
    task(id, ", workspace_id, project_id" + extra_cols, ", 'W', '" + pid + "'" + extra_vals);
  }
  std::string pid;
};

TEST_F(BoardTest, ABoardListsItsColumnsAndEveryTaskOfTheProjectAsCards) {
  EXPECT_EQ(columns(), (std::vector<std::string>{"To do:0:open", "In progress:1:open", "Done:2:done"}));
  // Inserted in another order than the board shows. sort_order decides first (first has 0, orphan
  // 2); among the three with 1, the card without a start precedes 100 and 500.
  card("late", ", start_unix, sort_order", ", 500, 1");
  card("early", ", start_unix, sort_order", ", 100, 1");
  card("undated", ", sort_order", ", 1");
  // A completed, repeating task is still a card.
  card("first", ", sort_order, completed_at, recurrence_rule", ", 0, 9, 'FREQ=DAILY'");
  card("orphan", ", sort_order, status_id", ", 2, 'gone'");
  // Same project, but one row is an event and the other belongs to another user; neither may
  // appear among the cards.
  sql("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, project_id, updated_at) VALUES "
      "('event', 'local', 'W', 'event', 'e', '" + pid + "', 0), ('theirs', 'other', 'W', 'task', 't', '" + pid +
      "', 0)");
  sql("INSERT INTO entry_tags (entry_id, tag_id) VALUES ('early', 't2'), ('early', 't1'), ('event', 't1')");
  const auto board = ok("list_board", {{"projectId", pid}});
  EXPECT_EQ(board["project"]["name"], "Website");
  EXPECT_EQ(ids(board["cards"]), (std::vector<std::string>{"first", "undated", "early", "late", "orphan"}));
  // Tags were stored as t2, t1 and come back sorted; a card without tags has an empty array, not
  // null.
  EXPECT_EQ(board["cards"][2]["tagIds"], Json::array({"t1", "t2"}));
  EXPECT_EQ(board["cards"][0]["tagIds"], Json::array());
  EXPECT_EQ(board["cards"][4]["statusId"], "gone");
  // Counts the keys of a card's JSON, so adding or dropping an entry field changes this number.
  EXPECT_EQ(board["cards"][0].size(), 45u);

  EXPECT_EQ(err("list_board", {{"projectId", "nope"}}), "Query returned no rows");
  sql("DELETE FROM calendar_statuses");
  EXPECT_EQ(ok("list_board", {{"projectId", pid}})["statuses"], Json::array());
}

TEST_F(BoardTest, AddingRenamingAndFlaggingColumns) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"  Shipped to client  ", "Shipped to client:3:done"},
      {"Backlog", "Backlog:4:open"},
      {"Undone", "Undone:5:done"},
  };
  // New columns are numbered on from the three existing ones. The flag follows from the name:
  // "Undone" contains "done" and becomes a done column, "Backlog" does not.
  for (const auto& c : cases) {
    const auto s = ok("create_status", {{"projectId", pid}, {"name", c.name}});
    EXPECT_EQ(fmt::format("{}:{}:{}", s["name"].get<std::string>(), s["sortOrder"].get<std::int64_t>(),
                          s["isDone"].get<bool>() ? "done" : "open"),
              c.want);
    EXPECT_EQ(s["projectId"], pid);
    EXPECT_EQ(new_events(), (std::vector<std::string>{"calendar-changed"}));
  }
  EXPECT_EQ(err("create_status", {{"projectId", pid}, {"name", "   "}}), kColumnNameRequired);
  // A project id without columns starts at 0, and this one was never created as a project.
  EXPECT_EQ(ok("create_status", {{"projectId", "fresh"}, {"name", "First"}})["sortOrder"], 0);

  const auto backlog = column(pid, "Backlog");
  card("c1", ", status_id, completed_at", ", '" + backlog + "', 7");
  new_events();
  ok("update_status", {{"id", backlog}, {"isDone", true}});
  EXPECT_EQ(text("SELECT name || is_done FROM calendar_statuses WHERE id = '" + backlog + "'"), "Backlog1");
  EXPECT_EQ(stamps("c1"), "7 - " + backlog);  // the cards already there keep their stamps
  // A blank name is trimmed and stored as empty, while a null isDone counts as absent and leaves
  // the flag at 1.
  ok("update_status", {{"id", backlog}, {"name", "  "}, {"isDone", nullptr}});
  EXPECT_EQ(text("SELECT '[' || name || ']' || is_done FROM calendar_statuses WHERE id = '" + backlog + "'"), "[]1");
  // An unknown id is no error and still sends the event, which makes three for the three updates.
  ok("update_status", {{"id", "nope"}, {"name", "x"}});
  EXPECT_EQ(new_events(), (std::vector<std::string>(3, "calendar-changed")));
}

TEST_F(BoardTest, ReorderingNumbersTheGivenColumnsInOneStep) {
  const auto a = column(pid, "To do"), b = column(pid, "In progress"), c = column(pid, "Done");
  // The number is the place in the given list. The unknown id uses up place 1, so To do gets 2 and
  // In progress 3.
  ok("reorder_statuses", {{"orderedIds", {c, "nope", a, b}}});
  EXPECT_EQ(columns(), (std::vector<std::string>{"Done:0:done", "To do:2:open", "In progress:3:open"}));
  ok("reorder_statuses", {{"orderedIds", Json::array()}});
  EXPECT_EQ(new_events(), (std::vector<std::string>(2, "calendar-changed")));
  EXPECT_EQ(err("reorder_statuses", {{"orderedIds", {a, 3}}}),
            "invalid args `orderedIds` for command `reorder_statuses`: type must be string, but is number");
  // With the order a, b, c the row a is renumbered to 0 before b is refused; To do still being at
  // 2 afterwards shows the rollback.
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON calendar_statuses WHEN NEW.id = '" + b +
      "' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_NE(err("reorder_statuses", {{"orderedIds", {a, b, c}}}).find("disk full"), std::string::npos);
  EXPECT_EQ(columns(), (std::vector<std::string>{"Done:0:done", "To do:2:open", "In progress:3:open"}));
  EXPECT_TRUE(new_events().empty());
}

TEST_F(BoardTest, DeletingAColumnMovesItsEntriesThenRemovesItAllOrNothing) {
  const auto todo = column(pid, "To do"), doing = column(pid, "In progress");
  card("c1", ", status_id", ", '" + todo + "'");
  // Another user's event in the same column has to move along too, or it would point at a deleted
  // column.
  sql("INSERT INTO calendar_entries (id, user_id, type, title, status_id, updated_at) VALUES "
      "('foreign', 'other', 'event', 'x', '" + todo + "', 0)");
  // The trigger strikes at the column's delete, after the entries were reassigned, so c1 being
  // back in To do proves both steps share a transaction.
  sql("CREATE TRIGGER keep BEFORE DELETE ON calendar_statuses BEGIN SELECT RAISE(ABORT, 'locked'); END");
  EXPECT_NE(err("delete_status", {{"id", todo}, {"reassignTo", doing}}).find("locked"), std::string::npos);
  EXPECT_EQ(stamps("c1"), "- - " + todo);
  sql("DROP TRIGGER keep");
  ok("delete_status", {{"id", todo}, {"reassignTo", doing}});
  EXPECT_EQ(text("SELECT group_concat(status_id) FROM calendar_entries"), doing + "," + doing);
  // The remaining columns keep 1 and 2; the gap at 0 is not closed.
  EXPECT_EQ(columns(), (std::vector<std::string>{"In progress:1:open", "Done:2:done"}));
  // A reassignTo naming no column is stored as given.
  ok("create_status", {{"projectId", pid}, {"name", "Spare"}});
  card("c2", ", status_id", ", '" + column(pid, "Spare") + "'");
  ok("delete_status", {{"id", column(pid, "Spare")}, {"reassignTo", "nowhere"}});
  EXPECT_EQ(stamps("c2"), "- - nowhere");
  sql("DELETE FROM calendar_entries WHERE id = 'c2'");
  new_events();
  // Without reassignTo the entries lose their column and hold NULL.
  ok("delete_status", {{"id", doing}});
  EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entries WHERE status_id IS NULL"), "2");
  ok("delete_status", {{"id", "nothing"}});
  EXPECT_EQ(new_events(), (std::vector<std::string>(2, "calendar-changed")));
}

TEST_F(BoardTest, MovingACardCompletesReopensAndStartsItAndLogsWhatHappened) {
  const auto todo = column(pid, "To do"), doing = column(pid, "In progress"), done = column(pid, "Done");
  const auto shipped = ok("create_status", {{"projectId", pid}, {"name", "Shipped"}})["id"].get<std::string>();
  card("c", ", sort_order", ", 4");
  // A repeating task with a completion stamp: its move into Done clears the stamp and logs no
  // "Completed".
  card("series", ", recurrence_rule, completed_at", ", 'FREQ=WEEKLY', 3");
  new_events();
  auto at = [](int seconds) { return std::to_string(kNow + seconds); };
  struct Step {
    const char* card;
    std::string to;
    std::string stamps;
    std::vector<std::string> log;
  } steps[] = {
      {"c", doing, "- " + at(1) + " " + doing, {"Moved to In progress", "Started"}},
      {"c", doing, "- " + at(1) + " " + doing, {"Moved to In progress", "Started", "Moved to In progress"}},
      {"c", done, at(3) + " " + at(1) + " " + done,
       {"Moved to In progress", "Started", "Moved to In progress", "Moved to Done", "Completed"}},
      {"c", shipped, at(3) + " " + at(1) + " " + shipped,
       {"Moved to In progress", "Started", "Moved to In progress", "Moved to Done", "Completed", "Moved to Shipped"}},
      {"c", todo, "- " + at(1) + " " + todo,
       {"Moved to In progress", "Started", "Moved to In progress", "Moved to Done", "Completed", "Moved to Shipped",
        "Moved to To do"}},
      {"series", done, "- - " + done, {"Moved to Done"}},
  };
  // Each log is the whole log so far. Moving within In progress logs the move but no second start,
  // Done to Shipped keeps the completion of second 3, and going back to To do clears it yet keeps
  // the start.
  for (const auto& s : steps) {
    clock.advance_ms(1000);
    ok("move_card", {{"entryId", s.card}, {"statusId", s.to}});
    EXPECT_EQ(new_events(), (std::vector<std::string>{"calendar-changed", "calendar-changed-W"})) << s.to;
    EXPECT_EQ(stamps(s.card), s.stamps) << s.to;
    EXPECT_EQ(log_of(s.card), s.log) << s.to;
  }
  EXPECT_EQ(number("SELECT sort_order FROM calendar_entries WHERE id = 'c'"), 4);
  ok("move_card", {{"entryId", "c"}, {"statusId", done}, {"sortOrder", 3.5}});
  EXPECT_EQ(text("SELECT sort_order FROM calendar_entries WHERE id = 'c'"), "3.5");
  // Six steps of one second have passed, and the last move was made without advancing the clock.
  EXPECT_EQ(number("SELECT updated_at FROM calendar_entries WHERE id = 'c'"), kNow + 6);
  const auto line = ok("list_entry_log", {{"entryId", "c"}})[0];
  EXPECT_EQ(line["author"], Json());  // the fixture's session leaves no account id in sync_state
  EXPECT_EQ(line["kind"], "auto");

  // A column id that names nothing: taken as the card's column, not done, no moved-to line.
  ok("move_card", {{"entryId", "c"}, {"statusId", "ghost"}});
  // kNow + 1 is the start from the first step, which outlives every later move.
  EXPECT_EQ(stamps("c"), fmt::format("- {} ghost", kNow + 1));
  EXPECT_EQ(log_of("c").back(), "Completed");
}

TEST_F(BoardTest, AnUnknownOrForeignCardIsRefusedAndNothingIsWritten) {
  const auto done = column(pid, "Done");
  sql("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, project_id, updated_at) VALUES "
      "('theirs', 'other', 'W', 'task', 't', '" + pid + "', 0)");
  EXPECT_EQ(err("move_card", {{"entryId", "nope"}, {"statusId", done}}), "Query returned no rows");
  EXPECT_EQ(err("move_card", {{"entryId", "theirs"}, {"statusId", done}}), "Query returned no rows");
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entry_log"), 0);
  EXPECT_EQ(text("SELECT COALESCE(completed_at, '-') || COALESCE(status_id, '-') FROM calendar_entries"), "--");
  EXPECT_TRUE(new_events().empty());
  // The argument's type is checked before the card is looked up, otherwise "nope" would answer
  // with no rows.
  EXPECT_EQ(err("move_card", {{"entryId", "nope"}, {"statusId", done}, {"sortOrder", "1"}}),
            "invalid args `sortOrder` for command `move_card`: invalid type: string \"1\", expected a number");
}

}  // namespace
}  // namespace zv::calendar
