/*
 * Fills the calendar with tasks that differ in planned day, start, project, workspace and
 * completion, then calls the planner commands and compares the ids in each list. The fixture's t()
 * writes a task from SQL fragments and plan() supplies a default day. The tests cover empty
 * answers, which list a task lands in, order and caps, and an evening summary over a day of 25
 * hours.
 */
#include "calendar/planner.h"

#include "calendar/planning_test_support.h"

namespace zv::calendar {
namespace {

using testing::PlanningWorld;

// Shortens the tests to what differs between tasks; unless told otherwise a task is unstarted,
// without a project and in workspace W.
class PlannerTest : public PlanningWorld {
 protected:
  // One task: planned day (or NULL), started, project, workspace as SQL values.
  void t(const std::string& id, const std::string& day, const std::string& started = "NULL",
         const std::string& project = "NULL", const std::string& ws = "'W'", const std::string& more_cols = "",
         const std::string& more_vals = "") {
    // The values are pasted in as SQL, so text needs its own quotes ('2024-03-08') and NULL is
    // written as a word. Extra columns and values each begin with a comma and must match in
    // number.
    task(id, ", planned_date, started_at_unix, project_id, workspace_id" + more_cols,
         ", " + day + ", " + started + ", " + project + ", " + ws + more_vals);
  }
  Json plan(Json args) {
    if (!args.contains("today")) args["today"] = "2024-03-09";
    return ok("planner_candidates", std::move(args));
  }
};

// Empty lists must arrive as [] under their keys, not as null or a missing key.
TEST_F(PlannerTest, EveryListIsPresentWhenThereIsNothing) {
  const auto p = plan(Json::object());
  EXPECT_EQ(p, Json::parse(R"({"rolledOver":[],"dueToday":[],"backlog":[],"inFlight":[]})"));
  const auto s = ok("shutdown_summary", {{"today", "2024-03-09"}, {"dayStartUnix", 0}});
  EXPECT_EQ(s, Json::parse(R"({"completedToday":[],"unfinishedToday":[],"inFlight":[]})"));
}

// Today is 2024-03-09. Besides one task for each case there are rows that must stay out: finished,
// recurring, of another workspace, not a task, or of another user.
TEST_F(PlannerTest, TasksLandInTheListsTheirDayAndStartSay) {
  t("yesterday", "'2024-03-08'");
  t("yesterday-started", "'2024-03-08'", "100", "'p'");
  t("yesterday-started-loose", "'2024-03-08'", "100");
  t("today", "'2024-03-09'");
  t("today-started", "'2024-03-09'", "50", "'p'");
  t("tomorrow", "'2024-03-10'");
  t("unplanned", "NULL");
  t("done-yesterday", "'2024-03-08'", "NULL", "NULL", "'W'", ", completed_at", ", 5");
  t("series", "'2024-03-09'", "NULL", "NULL", "'W'", ", recurrence_rule", ", 'FREQ=DAILY'");
  t("other-ws", "'2024-03-09'", "NULL", "NULL", "'X'");
  t("personal", "'2024-03-09'", "NULL", "NULL", "NULL");
  sql("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, planned_date, updated_at) VALUES "
      "('event', 'local', 'W', 'event', 'e', '2024-03-09', 0), ('reminder', 'local', 'W', 'reminder', 'r', NULL, 0), "
      "('theirs', 'other', 'W', 'task', 't', '2024-03-09', 0)");

  const auto p = plan({{"workspaceId", "W"}});
  EXPECT_EQ(ids(p["rolledOver"]), (std::vector<std::string>{"yesterday", "yesterday-started", "yesterday-started-loose"}));
  EXPECT_EQ(ids(p["dueToday"]), (std::vector<std::string>{"today", "today-started"}));
  // Neither has a first planned day, so the planned day decides: unplanned has NULL, which sorts
  // ahead of 2024-03-10.
  EXPECT_EQ(ids(p["backlog"]), (std::vector<std::string>{"unplanned", "tomorrow"}));
  // yesterday-started-loose has no project and today-started is planned for today, so one started
  // task of three is left. It is in rolledOver as well.
  EXPECT_EQ(ids(p["inFlight"]), (std::vector<std::string>{"yesterday-started"}));
  // Entries come with all their 45 keys, so a change to the record shows up here.
  EXPECT_EQ(p["dueToday"][0].size(), 45u);
  const auto everywhere = plan({{"workspaceId", nullptr}});
  // A null workspace means no filter: the two of W, other-ws and personal make four. The other
  // user's task, the event and the series stay out.
  EXPECT_EQ(everywhere["dueToday"].size(), 4u);

  // "today" is compared as text: 2024-01-09 sorts before 2024-1-5.
  t("january", "'2024-01-09'");
  // The sixth character decides, 0 against 1. The March days sort before it too, but January is
  // the earliest planned day and so comes first.
  EXPECT_EQ(ids(plan({{"today", "2024-1-5"}, {"workspaceId", "W"}})["rolledOver"]).front(), "january");
  EXPECT_EQ(err("planner_candidates", {{"today", 20240309}}),
            "invalid args `today` for command `planner_candidates`: invalid type: integer `20240309`, expected a "
            "string");
}

// priority 2 leads; within priority 1 the order is 3 deferrals, then 1, then none. Among those
// with none, never-planned has no date and goes first, followed by 2 March and 8 March.
TEST_F(PlannerTest, TheBacklogPutsPriorityThenDeferralsThenTheEarliestFirstPlanFirstAndIsCapped) {
  const std::string cols = ", priority, defer_count, first_planned_date";
  t("normal-deferred-once", "NULL", "NULL", "NULL", "'W'", cols, ", 1, 1, NULL");
  t("high", "NULL", "NULL", "NULL", "'W'", cols, ", 2, 0, NULL");
  t("normal-deferred-3", "NULL", "NULL", "NULL", "'W'", cols, ", 1, 3, NULL");
  // Its planned day, 20 March, only puts it in the backlog; the first planned day takes precedence
  // in the sort.
  t("first-planned-yesterday", "'2024-03-20'", "NULL", "NULL", "'W'", cols, ", 1, 0, '2024-03-08'");
  t("first-planned-last-week", "'2024-03-20'", "NULL", "NULL", "'W'", cols, ", 1, 0, '2024-03-02'");
  t("never-planned", "NULL", "NULL", "NULL", "'W'", cols, ", 1, 0, NULL");
  EXPECT_EQ(ids(plan(Json::object())["backlog"]),
            (std::vector<std::string>{"high", "normal-deferred-3", "normal-deferred-once", "never-planned",
                                      "first-planned-last-week", "first-planned-yesterday"}));
  // With the six above, 47 tasks qualify for the backlog and 41 are in flight, so both limits are
  // exceeded. Start times rise from 1000, so the 20 oldest are many0 to many19.
  for (int i = 0; i < 41; ++i) t("many" + std::to_string(i), "NULL", std::to_string(1000 + i), "'p'");
  const auto p = plan(Json::object());
  EXPECT_EQ(p["backlog"].size(), 40u);
  ASSERT_EQ(p["inFlight"].size(), 20u);
  EXPECT_EQ(p["inFlight"][0]["id"], "many0");
  EXPECT_EQ(p["inFlight"][19]["id"], "many19");
}

TEST_F(PlannerTest, TheEveningSummaryCountsTheWholeLocalDayEvenWhenItHas25Hours) {
  // Europe/London, Sunday 27 October 2024: the clocks go back, the day lasts 25 hours.
  constexpr std::int64_t start = 1'729'983'600;  // 00:00 BST = 26 Oct 23:00 UTC
  // 90,000 seconds after start, which is 25 hours rather than 24.
  constexpr std::int64_t next = 1'730'073'600;   // 28 Oct 00:00 GMT
  const std::string cols = ", completed_at";
  // At next - 1800 = 1,730,071,800 it lies after start + 86,400 = 1,730,070,000, so it counts only
  // when the day's end is given. Its planned day a week earlier plays no part.
  t("late-evening", "'2024-10-20'", "NULL", "NULL", "'W'", cols, ", " + std::to_string(next - 1800));  // 23:30 GMT
  t("at-start", "NULL", "NULL", "NULL", "'W'", cols, ", " + std::to_string(start));
  t("before", "NULL", "NULL", "NULL", "'W'", cols, ", " + std::to_string(start - 10));
  // The end is exclusive and the start inclusive, so this one is left out while at-start is
  // counted.
  t("at-end", "NULL", "NULL", "NULL", "'W'", cols, ", " + std::to_string(next));
  // A finished series master counts as work done, although the lists of open tasks leave masters
  // out.
  t("series-done", "NULL", "NULL", "NULL", "'W'", ", completed_at, recurrence_rule",
    ", " + std::to_string(start + 60) + ", 'FREQ=DAILY'");
  t("open-today", "'2024-10-27'");
  t("started", "NULL", "5", "'p'");
  const Json base{{"today", "2024-10-27"}, {"dayStartUnix", start}, {"workspaceId", "W"}};
  Json whole = base;
  whole["dayEndUnix"] = next;
  const auto s = ok("shutdown_summary", whole);
  // Latest completion first: 23:30, then a minute past the start, then the start itself.
  EXPECT_EQ(ids(s["completedToday"]), (std::vector<std::string>{"late-evening", "series-done", "at-start"}));
  EXPECT_EQ(ids(s["unfinishedToday"]), (std::vector<std::string>{"open-today"}));
  EXPECT_EQ(ids(s["inFlight"]), (std::vector<std::string>{"started"}));
  // Without the day's end it is 86,400 seconds long and the last hour is left out.
  EXPECT_EQ(ids(ok("shutdown_summary", base)["completedToday"]), (std::vector<std::string>{"series-done", "at-start"}));
  // A fraction is refused, not rounded to a whole second.
  Json fractional = base;
  fractional["dayStartUnix"] = 1.5;
  EXPECT_EQ(err("shutdown_summary", fractional),
            "invalid args `dayStartUnix` for command `shutdown_summary`: invalid type: floating point `1.5`, expected "
            "an integer");
}

}  // namespace
}  // namespace zv::calendar
