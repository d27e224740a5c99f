/*
 * Runs the project commands by name with JSON arguments and compares their answers, refusal texts,
 * stored rows and change events. The ok() and err() helpers run a command that should succeed or
 * fail, while sql(), text() and number() set up or inspect the tables directly. Events pile up
 * until new_events() takes them, so the order of calls in a test decides which events an assertion
 * sees. Failures in the middle of a write are provoked with SQLite triggers. SummariesTest adds
 * helpers for billing bands, whose table has to be created before a band is put in.
 */
#include "calendar/projects.h"

#include "calendar/planning_test_support.h"
#include "invoicing/rates_test_support.h"

namespace zv::calendar {
namespace {

using testing::PlanningWorld;
using testing::ZoneScope;

constexpr std::int64_t kNow = 1'710'000'000;  // 2024-03-09 16:00:00 UTC

TEST_F(PlanningWorld, TheProjectInputIsReadStrictlyAndRefusedUnderInvalidArgs) {
  const std::string prefix = "invalid args `input` for command `create_project`: ";
  Json twelve = Json::array();
  // Position 1 is the name, the one value given here, so the twelve-value array is refused for its
  // length and not for a missing name.
  for (int i = 0; i < 12; ++i) twelve.push_back(i == 1 ? Json("N") : Json(nullptr));
  Json fourteen = twelve;
  fourteen.push_back(nullptr);
  fourteen.push_back(nullptr);
  struct Case {
    Json input;
    const char* detail;
  } cases[] = {
      {Json{{"colour", "#fff"}}, "missing field `name`"},
      {Json{{"name", "N"}, {"priority", 1.5}}, "invalid type: floating point `1.5`, expected an integer"},
      {Json{{"name", "N"}, {"feeAmount", "250"}}, "invalid type: string \"250\", expected a number"},
      {Json{{"name", 7}}, "invalid type: integer `7`, expected a string"},
      {twelve, "invalid length 12, expected struct ProjectInput with 13 elements"},
      {fourteen, "invalid length 14, expected fewer elements in array"},
      {Json("N"), "invalid type: string \"N\", expected struct ProjectInput"},
  };
  for (const auto& c : cases) EXPECT_EQ(err("create_project", {{"input", c.input}}), prefix + c.detail) << c.input.dump();
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_projects"), 0);
  EXPECT_EQ(err("update_project", {{"input", {{"name", "N"}}}}),
            "invalid args `id` for command `update_project`: command update_project missing required key id");
  EXPECT_EQ(err("archive_project", {{"id", "p"}}),
            "invalid args `archived` for command `archive_project`: command archive_project missing required key archived");

  // Sent as text, a key given twice is seen and refused.
  auto twice = read_project_input_text(R"({"name":"A","colour":"#111","colour":"#222"})");
  // A parsed Json object holds one value per key, so the second colour would be lost before
  // read_project_input could notice it; that is why the reader of raw text is tested as well.
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "duplicate field `colour`");
  // The key k occurs twice but in two different objects, so it is no duplicate; the unknown keys x
  // and y are passed over.
  auto nested = read_project_input_text(R"({"name":"A","x":{"k":1},"y":{"k":2}})");
  EXPECT_TRUE(nested) << nested.error().message;
  // Thirteen values by position.
  Json thirteen = fourteen;
  // Fourteen values less the last leave thirteen, with the name still at position 1. Positions 8
  // and 12 are then filled to show that they land in priority and currency.
  thirteen.erase(thirteen.size() - 1);
  thirteen[8] = 2;
  thirteen[12] = "EUR";
  auto by_position = read_project_input(thirteen);
  ASSERT_TRUE(by_position) << by_position.error().message;
  EXPECT_EQ(by_position->priority, 2);
  EXPECT_EQ(by_position->currency, "EUR");
}

TEST_F(PlanningWorld, ANewProjectTakesTheDefaultsAndThreeColumnsAndIsRankedInItsOwnScope) {
  EXPECT_EQ(err("create_project", {{"input", {{"name", "   "}}}}), kProjectNameRequired);
  EXPECT_TRUE(new_events().empty());

  const auto made = ok("create_project", {{"input", {{"name", "  Website  "}, {"workspaceId", "W"}}}});
  EXPECT_EQ(made["name"], "Website");
  EXPECT_EQ(made["colour"], "#534AB7");
  EXPECT_EQ(made["leadUserId"], "local");
  EXPECT_EQ(made["status"], "active");
  EXPECT_EQ(made["priority"], 1);
  EXPECT_EQ(made["billingType"], "hourly");
  EXPECT_EQ(made["archived"], false);
  EXPECT_EQ(made["sortOrder"], 0.0);
  EXPECT_TRUE(made["description"].is_null());
  EXPECT_TRUE(made["feeAmount"].is_null());
  EXPECT_EQ(made.size(), 16u);
  EXPECT_EQ(new_events(), (std::vector<std::string>{"calendar-changed", "calendar-changed-W"}));
  const std::string id = made["id"];
  EXPECT_TRUE(is_uuid_v4(id));
  // The inner query sorts the columns first so that group_concat joins them in rank order. Each
  // part reads name:rank:done, and Done is the one column marked as finished.
  EXPECT_EQ(text("SELECT group_concat(name || ':' || sort_order || ':' || is_done, ',') FROM (SELECT * FROM "
                 "calendar_statuses WHERE project_id = '" + id + "' ORDER BY sort_order)"),
            "To do:0:0,In progress:1:0,Done:2:1");

  // Archived projects count for the next rank; personal projects rank among themselves.
  ok("archive_project", {{"id", id}, {"archived", true}});
  // project() returns the new id, 36 characters long as a UUID. The archived Website project still
  // holds rank 0 in W, so this one gets 1.
  EXPECT_EQ(project({{"name", "Second"}, {"workspaceId", "W"}}).size(), 36u);
  EXPECT_EQ(number("SELECT sort_order FROM calendar_projects WHERE name = 'Second'"), 1);
  // The key fee_amount is unknown and ignored, so the fee is 250 and not 3. The colour is stored
  // as sent, without a check of its form.
  const auto personal = ok("create_project", {{"input", {{"name", "Mine"}, {"fee_amount", 3}, {"feeAmount", 250},
                                                         {"priority", 2}, {"colour", "not a colour"}}}});
  EXPECT_EQ(personal["sortOrder"], 0.0);
  EXPECT_EQ(personal["feeAmount"], 250.0);
  EXPECT_EQ(personal["colour"], "not a colour");
  // The events of the archiving are gone by now, since project() leaves none pending. A personal
  // project has no workspace, hence no second event.
  EXPECT_EQ(new_events(), (std::vector<std::string>{"calendar-changed"}));
}

TEST_F(PlanningWorld, ACreateThatFailsPartWayLeavesNeitherTheProjectNorAnyColumn) {
  // The trigger refuses the Done column alone. RAISE(ABORT) undoes just the failing statement, so
  // the zero counts below need the command's inserts to share one transaction that is rolled back.
  sql("CREATE TRIGGER third_column BEFORE INSERT ON calendar_statuses WHEN NEW.name = 'Done' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_NE(err("create_project", {{"input", {{"name", "P"}}}}).find("disk full"), std::string::npos);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_projects"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_statuses"), 0);
  EXPECT_TRUE(new_events().empty());
}

TEST_F(PlanningWorld, AnUpdateKeepsColourStatusPriorityAndBillingButClearsTheRestAndNeverMovesTheProject) {
  const auto id = project({{"name", "P"}, {"workspaceId", "W"}, {"description", "d"}, {"colour", "#112233"},
                           {"leadUserId", "B"}, {"startDate", "2024-01-01"}, {"dueDate", "2024-02-01"},
                           {"status", "on_hold"}, {"priority", 2}, {"billingType", "fixed_fee"}, {"feeAmount", 5},
                           {"budgetAmount", 6}, {"currency", "GBP"}});
  // Apart from name and workspaceId the input is bare. Colour, status, priority and billing type
  // keep their stored values when absent, while the other optional fields become null, so a caller
  // has to send again those it wants to keep. The workspaceId X has no effect: the project stays
  // in W, and W's listeners are told.
  const auto changed = ok("update_project", {{"id", id}, {"input", {{"name", " Q "}, {"workspaceId", "X"}}}});
  EXPECT_EQ(changed["name"], "Q");
  EXPECT_EQ(changed["workspaceId"], "W");
  EXPECT_EQ(changed["colour"], "#112233");
  EXPECT_EQ(changed["status"], "on_hold");
  EXPECT_EQ(changed["priority"], 2);
  EXPECT_EQ(changed["billingType"], "fixed_fee");
  for (const char* cleared : {"description", "leadUserId", "startDate", "dueDate", "feeAmount", "budgetAmount",
                              "currency"})
    EXPECT_TRUE(changed[cleared].is_null()) << cleared;
  EXPECT_EQ(new_events(), (std::vector<std::string>{"calendar-changed", "calendar-changed-W"}));

  EXPECT_EQ(err("update_project", {{"id", id}, {"input", {{"name", "  "}}}}), kProjectNameRequired);
  EXPECT_EQ(err("update_project", {{"id", "nope"}, {"input", {{"name", "Z"}}}}), "Query returned no rows");
  // Another owner's row is not changed, and is answered as stored.
  sql("UPDATE calendar_projects SET user_id = 'other'");
  EXPECT_EQ(ok("update_project", {{"id", id}, {"input", {{"name", "Z"}}}})["name"], "Q");
  new_events();
  sql("UPDATE calendar_projects SET user_id = 'local'");
  // A row the strict reader refuses fails the command with the column's complaint.
  sql("UPDATE calendar_projects SET priority = 'high'");
  EXPECT_NE(err("list_projects", Json::object()).find("Invalid column type Text at index: 9, name: priority"), std::string::npos);
}

TEST_F(PlanningWorld, ListingFollowsTheScopeTheArchiveFilterAndTheOrder) {
  const auto b = project({{"name", "beta"}, {"workspaceId", "W"}});
  const auto a = project({{"name", "Alpha"}, {"workspaceId", "W"}});
  project({{"name", "child"}, {"workspaceId", "C"}});
  project({{"name", "mine"}});
  // Creation ranked beta before Alpha within W. With the ranks levelled the name has to decide,
  // which puts Alpha first.
  sql("UPDATE calendar_projects SET sort_order = 0");
  auto names = [&](Json args) {
    std::vector<std::string> out;
    for (const auto& p : ok("list_projects", std::move(args))) out.push_back(p["name"]);
    return out;
  };
  EXPECT_EQ(names({{"workspaceId", "W"}}), (std::vector<std::string>{"Alpha", "beta"}));
  EXPECT_EQ(names(Json::object()), (std::vector<std::string>{"Alpha", "beta", "child", "mine"}));
  ok("archive_project", {{"id", a}, {"archived", true}});
  EXPECT_EQ(text("SELECT archived_at FROM calendar_projects WHERE id = '" + a + "'"), std::to_string(kNow));
  EXPECT_EQ(new_events(), (std::vector<std::string>{"calendar-changed", "calendar-changed-W"}));
  EXPECT_EQ(names({{"workspaceId", "W"}, {"includeArchived", nullptr}}), (std::vector<std::string>{"beta"}));
  const auto both = ok("list_projects", {{"workspaceId", "W"}, {"includeArchived", true}});
  ASSERT_EQ(both.size(), 2u);
  // The archived Alpha keeps its place by name and is not moved to the end.
  EXPECT_EQ(both[0]["archived"], true);
  ok("archive_project", {{"id", a}, {"archived", false}});
  EXPECT_EQ(names({{"workspaceId", "W"}}), (std::vector<std::string>{"Alpha", "beta"}));
  // Archiving or deleting nothing succeeds and tells only the global listeners.
  new_events();
  ok("archive_project", {{"id", "nope"}, {"archived", true}});
  ok("delete_project", {{"id", "nope"}});
  EXPECT_EQ(new_events(), (std::vector<std::string>{"calendar-changed", "calendar-changed"}));
  EXPECT_EQ(err("list_projects", {{"includeArchived", "yes"}}),
            "invalid args `includeArchived` for command `list_projects`: invalid type: string \"yes\", expected a "
            "boolean");
  (void)b;
}

TEST_F(PlanningWorld, DeletingDetachesTheTasksAndRemovesTheColumnsAllOrNothing) {
  const auto id = project({{"name", "P"}, {"workspaceId", "W"}});
  task("t1", ", workspace_id, project_id, status_id", ", 'W', '" + id + "', '" + column(id, "To do") + "'");
  sql("CREATE TRIGGER keep BEFORE DELETE ON calendar_projects BEGIN SELECT RAISE(ABORT, 'locked'); END");
  // The deletion fails at the project's own row. The task's link and the three columns must still
  // be there afterwards, so whatever the command did before that point has to be undone with it.
  EXPECT_NE(err("delete_project", {{"id", id}}).find("locked"), std::string::npos);
  EXPECT_EQ(text("SELECT project_id FROM calendar_entries WHERE id = 't1'"), id);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_statuses"), 3);
  EXPECT_TRUE(new_events().empty());

  sql("DROP TRIGGER keep");
  ok("delete_project", {{"id", id}});
  // Both COALESCE calls fall back to a dash, so two dashes mean that the task lost its project and
  // its column but still exists itself.
  EXPECT_EQ(text("SELECT COALESCE(project_id, '-') || COALESCE(status_id, '-') FROM calendar_entries"), "--");
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_statuses"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_projects"), 0);
  EXPECT_EQ(new_events(), (std::vector<std::string>{"calendar-changed", "calendar-changed-W"}));
}

TEST_F(PlanningWorld, ReadOnlyProjectsAccessRefusesProjectAndBoardWrites) {
  const auto id = project({{"name", "P"}, {"workspaceId", "W"}});
  task("t1", ", workspace_id, project_id", ", 'W', '" + id + "'");
  // W may write its calendar but only read its projects, so the refusals below come from the
  // projects level and not from the calendar's. The project and the task were made first because
  // these levels would refuse the project's creation.
  set_levels(R"({"W":{"calendar":"rw","projects":"read"},"X":{"projects":"none"}})");
  const std::string refused = kReadOnlyProjects;
  EXPECT_EQ(err("create_project", {{"input", {{"name", "Q"}, {"workspaceId", "W"}}}}), refused);
  EXPECT_EQ(err("create_project", {{"input", {{"name", "Q"}, {"workspaceId", "X"}}}}), refused);
  EXPECT_EQ(err("update_project", {{"id", id}, {"input", {{"name", "Q"}}}}), refused);
  EXPECT_EQ(err("archive_project", {{"id", id}, {"archived", true}}), refused);
  EXPECT_EQ(err("delete_project", {{"id", id}}), refused);
  // The board commands are given ids and no workspace, so each has to find W through the project,
  // column or entry before it can judge the level.
  EXPECT_EQ(err("create_status", {{"projectId", id}, {"name", "Review"}}), refused);
  EXPECT_EQ(err("update_status", {{"id", column(id, "Done")}, {"name", "x"}}), refused);
  EXPECT_EQ(err("reorder_statuses", {{"orderedIds", {column(id, "Done")}}}), refused);
  EXPECT_EQ(err("delete_status", {{"id", column(id, "Done")}}), refused);
  EXPECT_EQ(err("move_card", {{"entryId", "t1"}, {"statusId", column(id, "Done")}}), refused);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_statuses"), 3);
  EXPECT_EQ(text("SELECT COALESCE(status_id, '-') FROM calendar_entries"), "-");
  EXPECT_TRUE(new_events().empty());
  // Reading stays open, and other workspaces and personal projects are unaffected.
  EXPECT_EQ(ok("list_board", {{"projectId", id}})["statuses"].size(), 3u);
  project({{"name", "Mine"}});
  project({{"name", "Y"}, {"workspaceId", "Y"}});
}

// ---- summaries -------------------------------------------------------------------------

class SummariesTest : public PlanningWorld {
 protected:
  Json summaries(Json args) {
    auto list = ok("project_summaries", std::move(args));
    Json by = Json::object();
    for (auto& s : list) by[s["projectId"].get<std::string>()] = s;
    return by;
  }
  // Kept apart from band() so that a test can first ask for summaries with no table there. The
  // lock ends with the method, before the next command needs the database.
  void bands() {
    auto l = state->lock("test");
    invoicing::testing::create_billing_rates(**l);
  }
  void band(const invoicing::testing::Band& b) {
    auto l = state->lock("test");
    invoicing::testing::add_band(**l, b);
  }
};

TEST_F(SummariesTest, CountsTotalDoneAndOverdueByTheTasksInstantOrPlannedDay) {
  EXPECT_EQ(ok("project_summaries", {{"today", "2024-03-09"}}), Json::array());
  const std::string cols = ", project_id, workspace_id, due_unix, end_unix, planned_date, completed_at, recurrence_rule";
  auto row = [&](const char* id, const char* p, const char* ws, const char* due, const char* end, const char* day,
                 const char* done, const char* rule) {
    task(id, cols, fmt::format(", '{}', {}, {}, {}, {}, {}, {}", p, ws, due, end, day, done, rule));
  };
  const auto now = std::to_string(kNow), before = std::to_string(kNow - 1);
  // Due exactly now is not yet overdue; one second earlier, in the next row, is.
  row("due-now", "p1", "'W'", now.c_str(), "NULL", "NULL", "NULL", "NULL");
  row("due-before", "p1", "'W'", before.c_str(), "NULL", "NULL", "NULL", "NULL");
  row("ended-before", "p1", "'W'", "NULL", before.c_str(), "NULL", "NULL", "NULL");
  // With neither a due nor an end instant, the planned day is compared with the today argument:
  // the 9th itself is not late, the 8th is.
  row("planned-today", "p1", "'W'", "NULL", "NULL", "'2024-03-09'", "NULL", "NULL");
  row("planned-yesterday", "p1", "'W'", "NULL", "NULL", "'2024-03-08'", "NULL", "NULL");
  // A recurring task counts towards the total but not as overdue, although its due time has
  // passed. The finished one below is left out of overdue as well.
  row("late-series", "p1", "'W'", before.c_str(), "NULL", "NULL", "NULL", "'FREQ=DAILY'");
  row("done-late", "p1", "'W'", before.c_str(), "NULL", "NULL", "5", "NULL");
  row("child", "p2", "'C'", "NULL", "NULL", "NULL", "NULL", "NULL");
  row("personal", "p3", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL");
  // Both rows are long past due in p1, yet an event and another user's task count for nothing:
  // with them the total would be 9, not 7.
  sql("INSERT INTO calendar_entries (id, user_id, type, title, project_id, due_unix, updated_at) VALUES "
      "('ev', 'local', 'event', 'e', 'p1', 1, 0), ('theirs', 'other', 'task', 't', 'p1', 1, 0)");

  auto all = summaries({{"today", "2024-03-09"}, {"workspaceId", nullptr}});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all["p1"]["total"], 7);
  EXPECT_EQ(all["p1"]["done"], 1);
  EXPECT_EQ(all["p1"]["overdue"], 3);  // due-before, ended-before, planned-yesterday
  EXPECT_EQ(all["p1"]["estCostMinor"], 0);
  EXPECT_EQ(all["p1"]["estByCurrency"], Json::object());
  auto w = summaries({{"today", "2024-03-09"}, {"workspaceId", "W"}});
  EXPECT_EQ(w.size(), 1u);
  EXPECT_TRUE(w.contains("p1"));
  // "today" is compared as text.
  EXPECT_EQ(summaries({{"today", "2024-3-9"}})["p1"]["overdue"], 4);
  EXPECT_EQ(err("project_summaries", Json::object()),
            "invalid args `today` for command `project_summaries`: command project_summaries missing required key "
            "today");
}

TEST_F(SummariesTest, EstimatesArePricedPerTaskAtTheBandsOfItsDayAndNeverAddedAcrossCurrencies) {
  // The zone is fixed because a task with just a start instant takes its day from the local date;
  // 1710072000 is noon on 10 March in London.
  ZoneScope zone("Europe/London");
  const std::string cols = ", project_id, workspace_id, category_id, estimate_minutes, planned_date, start_unix";
  auto row = [&](const char* id, const char* p, const char* cat, int minutes, const char* day, const char* start) {
    task(id, cols, fmt::format(", '{}', 'W', '{}', {}, {}, {}", p, cat, minutes, day, start));
  };
  row("a", "p1", "dev", 90, "'2024-03-01'", "NULL");
  row("b", "p1", "small", 7, "NULL", "NULL");
  row("eur", "p2", "eur", 60, "NULL", "NULL");
  row("gbp", "p2", "gbp", 30, "NULL", "NULL");
  row("none", "p3", "unknown", 600, "NULL", "NULL");
  row("bill-only", "p4", "billonly", 60, "NULL", "NULL");
  // Planned on the first of March, started on the tenth: the first's band prices it.
  row("dated", "p5", "dated", 60, "'2024-03-01'", "1710072000");
  row("started", "p5", "dated", 60, "NULL", "1710072000");
  sql("UPDATE calendar_entries SET completed_at = 5 WHERE id = 'b'");  // done still counts

  // Before the bands' table exists every estimate is 0.
  EXPECT_EQ(summaries({{"today", "2024-03-09"}})["p1"]["estBillMinor"], 0);

  bands();
  band({.workspace = "W", .category = "dev", .cost = 40, .bill = 65.5});
  band({.workspace = "W", .category = "small", .cost = 10});
  band({.workspace = "W", .category = "eur", .cost = 10, .bill = 20, .currency = "EUR"});
  band({.workspace = "W", .category = "gbp", .cost = 30, .bill = 50, .currency = "GBP"});
  // An empty workspace makes a band that also prices W's tasks, here for a category in which W has
  // no band of its own.
  band({.workspace = "", .category = "billonly", .bill = 12.34});
  band({.workspace = "W", .category = "dated", .bill = 1});
  band({.workspace = "W", .category = "dated", .from = "2024-03-05", .bill = 100});
  // Starts one day after task a is planned, so it must not be picked; at this rate a's 90 minutes
  // would cost 150000 instead of 6000.
  band({.workspace = "W", .category = "dev", .from = "2024-03-02", .cost = 1000, .bill = 1000});

  auto s = summaries({{"today", "2024-03-09"}});
  // Task a is 1.5 hours at 40, which is 6000 minor units. Task b is 7 minutes at 10 an hour,
  // 116.67, rounded to 117 for that task by itself.
  EXPECT_EQ(s["p1"]["estCostMinor"], 6000 + 117);
  EXPECT_EQ(s["p1"]["estBillMinor"], 9825);
  // Bands with a currency of their own are kept out of the plain totals. One hour in EUR gives
  // 1000 and 2000, half an hour in GBP 1500 and 2500.
  EXPECT_EQ(s["p2"]["estCostMinor"], 0);
  EXPECT_EQ(s["p2"]["estByCurrency"],
            Json::parse(R"({"EUR":{"costMinor":1000,"billMinor":2000},"GBP":{"costMinor":1500,"billMinor":2500}})"));
  EXPECT_EQ(s["p3"]["estCostMinor"], 0);
  EXPECT_EQ(s["p3"]["estBillMinor"], 0);
  EXPECT_EQ(s["p4"]["estCostMinor"], 0);
  EXPECT_EQ(s["p4"]["estBillMinor"], 1234);
  // The task planned on the 1st falls under the band without a start date, at 1 an hour or 100;
  // the one with just a start on the 10th falls under the band from the 5th, which gives 10000.
  EXPECT_EQ(s["p5"]["estBillMinor"], 100 + 10000);

  // An estimate stored as a real number fails the whole command.
  sql("UPDATE calendar_entries SET estimate_minutes = 1.5 WHERE id = 'none'");
  // The bad row belongs to p3, yet the other projects get no answer either.
  EXPECT_NE(err("project_summaries", {{"today", "2024-03-09"}}).find("Invalid column type Real at index: 3, name: estimate_minutes"), std::string::npos);
}

}  // namespace
}  // namespace zv::calendar
