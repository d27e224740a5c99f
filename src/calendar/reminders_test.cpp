/*
 * Exercises reminder passes, invitation notices, the loop's start and stop, and the start_task
 * command against a calendar database, with recording hooks in place of real alerts. AlertsWorld
 * collects each alert in a vector that tests sort before comparing, because the queries promise no
 * order. Time is passed into run_reminder_pass, so a later pass is simulated with a larger number
 * and no waiting. Zones are fixed with ZoneScope wherever a clock or a day appears in the expected
 * text.
 */
#include "calendar/reminders.h"

#include "calendar/commands_test_support.h"
#include "calendar/series.h"
#include "core/zone.h"

#include <date/date.h>

namespace zv::calendar {
namespace {

using testing::CalendarWorld;
using testing::ZoneScope;

constexpr std::int64_t kNow = 1'710'000'000;  // 2024-03-09 16:00:00 UTC

struct Alert {
  std::string title, body;
  std::optional<std::string> label;
  std::string chime;
  // Lets whole vectors of alerts be compared at once, so an alert too many fails a test just as a
  // wrong text does.
  bool operator==(const Alert&) const = default;
};

class AlertsWorld : public CalendarWorld {
 protected:
  void SetUp() override {
    // The base has to run first, since it provides the app and the database used below.
    CalendarWorld::SetUp();
    calendar_services(app->states()).alert_or_hold = [this](commands::AppHandle&, const std::string& title,
                                                            const std::string& body,
                                                            const std::optional<std::string>& label,
                                                            const std::string& chime) {
      alerts.push_back({title, body, label, chime});
    };
    sql("INSERT INTO workspaces (id, name) VALUES ('W', 'Acme')");
  }
  std::vector<Alert> alerts;
};

TEST_F(AlertsWorld, AReminderComesOnceOnTimeAndNeverAnHourLate) {
  // London is still on winter time on 9 March, so the expected clocks equal UTC.
  ZoneScope zone("Europe/London");
  // Starts 900 seconds ahead with a 15-minute offset, so its reminder time is exactly kNow; the
  // boundary counts as due.
  create({{"type", "event"}, {"title", "Review"}, {"workspaceId", "W"}, {"startUnix", kNow + 900},
          {"remindOffsetMinutes", 15}});
  // A pass looks back 3600 seconds and this began 3660 seconds ago, so it is neither announced nor
  // stamped.
  create({{"title", "Missed"}, {"startUnix", kNow - 61 * 60}});
  create({{"type", "reminder"}, {"title", "Call"}, {"workspaceId", "W"}, {"dueUnix", kNow - 60}});
  create({{"title", "Pay"}, {"workspaceId", "W"}, {"dueUnix", kNow}});
  // An end time alone gives no moment to remind of; a start or a due time is needed.
  create({{"title", "Only an end"}, {"endUnix", kNow - 60}});
  // The reminder time is kNow + 1: one second too early for the first two passes and due in the
  // third.
  create({{"title", "Later"}, {"startUnix", kNow + 901}, {"remindOffsetMinutes", 15}});
  // Entries with a recurrence rule are left out of the pass, even when their start is exactly now.
  create({{"title", "Series"}, {"startUnix", kNow}, {"recurrenceRule", "FREQ=DAILY"}});
  int jobs = 0;
  calendar_services(app->states()).due_pass_jobs.push_back([&](commands::AppHandle&, std::int64_t) { ++jobs; });
  // Counted beforehand so that the check further down concerns this pass alone.
  const auto before = app->events("calendar-due").size();
  EXPECT_EQ(run_reminder_pass(*app, kNow), 3u);
  std::sort(alerts.begin(), alerts.end(), [](const Alert& a, const Alert& b) { return a.title < b.title; });
  EXPECT_EQ(alerts, (std::vector<Alert>{{"Reminder", "Call \u00b7 15:59", "Acme", "alert"},
                                        {"Task due", "Pay \u00b7 16:00", "Acme", "alert"},
                                        {"Upcoming event", "Review \u00b7 16:15", "Acme", "alert"}}));
  auto due = app->events("calendar-due");
  ASSERT_EQ(due.size(), before + 1);
  EXPECT_EQ(due.back().size(), 3u);
  // Counts the keys of one item, so a field added to the event's payload fails here.
  EXPECT_EQ(due.back()[0].size(), 3u);  // title, workspaceId, type
  EXPECT_EQ(app->events("calendar-due-W").size(), 1u);
  // A second pass finds everything stamped; the next one takes "Later", a second after its time.
  EXPECT_EQ(run_reminder_pass(*app, kNow), 0u);
  EXPECT_EQ(run_reminder_pass(*app, kNow + 30), 1u);
  // Once per pass, including the second one, which had no entry to remind of.
  EXPECT_EQ(jobs, 3);
  // Three stamps from the first pass and one for Later. Missed, Only an end and Series stay
  // unstamped.
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE notified_at IS NOT NULL"), 4);
}

TEST_F(AlertsWorld, AStampThatFailsLeavesOnlyThatEntryToBeRemindedAgain) {
  ZoneScope zone("UTC");
  create({{"title", "Pay"}, {"dueUnix", kNow - 60}});
  create({{"title", "Stuck"}, {"dueUnix", kNow - 30}});
  // The trigger makes the joint update of both rows fail, which forces the pass to stamp them one
  // by one: Pay then succeeds and Stuck fails again.
  sql("CREATE TEMP TRIGGER refuse_stuck BEFORE UPDATE OF notified_at ON calendar_entries"
      " WHEN OLD.title = 'Stuck' BEGIN SELECT RAISE(ABORT, 'disk said no'); END");
  // Both are announced, since a failed stamp does not hold back the alert; it only means a repeat.
  EXPECT_EQ(run_reminder_pass(*app, kNow), 2u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE title = 'Pay' AND notified_at = " + std::to_string(kNow)), 1);
  alerts.clear();
  EXPECT_EQ(run_reminder_pass(*app, kNow + 30), 1u);
  ASSERT_EQ(alerts.size(), 1u);
  // The due time is 15:59:30, and the clock drops the seconds instead of rounding up to 16:00.
  EXPECT_EQ(alerts[0].body, "Stuck \u00b7 15:59");
}

TEST_F(AlertsWorld, AStoppedLoopJoins) {
  ASSERT_TRUE(spawn_due_reminders(*app));
  ASSERT_TRUE(spawn_due_reminders(*app));  // once
  // The loop waits 30 seconds before its first pass, so this ends quickly only because the stop
  // request interrupts the wait. The second call finds nothing to join.
  stop_due_reminders(*app);
  stop_due_reminders(*app);
}

TEST_F(AlertsWorld, TeammatesInvitationsAreAnnouncedOnce) {
  ZoneScope zone("UTC");
  // The blank project name checks that the notice reads "in Acme", with no separator and nothing
  // after it.
  sql("INSERT INTO calendar_projects (id, user_id, name) VALUES ('p', 'local', '  ')");
  // The signed-in account is A. Three rows qualify; own was created by A, A2 must not match A as
  // part of a text, and answered gets its answer in the next statement.
  sql(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, created_by, attendees, "
                  "start_unix, project_id) VALUES"
                  " ('ev', 'local', 'W', 'event', 'Plan', 'B', '[\"A\"]', {}, NULL),"
                  " ('nostart', 'local', NULL, 'event', 'Chat', 'B', '[\"A\"]', NULL, NULL),"
                  " ('task', 'local', 'W', 'task', 'Ship', 'B', '[\"A\"]', NULL, 'p'),"
                  " ('own', 'local', NULL, 'event', 'Mine', 'A', '[\"A\"]', NULL, NULL),"
                  " ('other', 'local', NULL, 'event', 'Theirs', 'B', '[\"A2\"]', NULL, NULL),"
                  " ('answered', 'local', NULL, 'event', 'Done', 'B', '[\"A\"]', NULL, NULL)",
                  kNow));
  sql("INSERT INTO calendar_invite_answers (entry_id, status, at) VALUES ('answered', 'accepted', 1)");
  notify_calendar_invites(*app);
  std::sort(alerts.begin(), alerts.end(), [](const Alert& a, const Alert& b) { return a.body < b.body; });
  EXPECT_EQ(alerts, (std::vector<Alert>{
                        {"Added to your calendar", "Chat - open the calendar to accept or decline", std::nullopt, "alert"},
                        {"Added to your calendar", "Plan - Sat  9 Mar 16:00 - open the calendar to accept or decline",
                         "Acme", "alert"},
                        {"Task assigned", "You've been assigned the task \"Ship\" in Acme.", "Acme", "alert"}}));
  // Chat and Plan wait for an answer and are marked seen, while the project task counts as
  // accepted straight away. The three rows that did not qualify get no mark.
  EXPECT_EQ(text("SELECT group_concat(entry_id || '=' || status) FROM (SELECT * FROM calendar_invite_acks ORDER BY "
                 "entry_id)"),
            "ev=seen,nostart=seen,task=accepted");
  EXPECT_EQ(app->events("calendar-invites-changed").size(), 1u);
  alerts.clear();
  notify_calendar_invites(*app);
  EXPECT_TRUE(alerts.empty());
  // Still one: a call that finds nothing new emits no event.
  EXPECT_EQ(app->events("calendar-invites-changed").size(), 1u);
}

// An all-day invitation's notice names the day it is on here, and no time of it: the day
// the grid shows, whatever zone's midnight its organiser's computer wrote.
TEST_F(AlertsWorld, AnAllDayInvitationIsAnnouncedOnTheDayItNamesInEveryZone) {
  const std::int64_t utc_midnight = 1799366400;  // 2027-01-08T00:00:00Z, a Friday
  // Goes into the ids, because the entries of earlier rounds stay in the table and their marks
  // keep them from being announced again.
  int round = 0;
  // The zones lie on both sides of UTC. In Denver, UTC midnight on the 8th is 17:00 on the 7th, so
  // a notice built from the bare instant would name the wrong day.
  for (const char* name : {"America/Sao_Paulo", "Australia/Adelaide", "Pacific/Kiritimati", "UTC", "America/Denver"}) {
    ZoneScope zone(name);
    ++round;
    sql(fmt::format("INSERT INTO calendar_entries (id, user_id, type, title, created_by, attendees, start_unix, end_unix, "
                    "all_day, start_date, end_date) VALUES ('day-{0}', 'local', 'event', 'Offsite', 'B', '[\"A\"]', {1}, "
                    "{2}, 1, '2027-01-08', '2027-01-09'), ('timed-{0}', 'local', 'event', 'Call', 'B', '[\"A\"]', {3}, "
                    "NULL, 0, NULL, NULL)",
                    round, utc_midnight, utc_midnight + 86400, utc_midnight + 8 * 3600));
    alerts.clear();
    notify_calendar_invites(*app);
    std::vector<std::string> bodies;
    for (const auto& a : alerts) bodies.push_back(a.body);
    std::sort(bodies.begin(), bodies.end());
    // 08:00 UTC on the 8th is still the 8th in each of these zones.
    const auto at = [&](std::int64_t t) {
      // The expected clock is worked out with the same offset function as the code, so what this
      // test pins down independently is the day, written out in full below.
      return date::format("%H:%M", date::sys_seconds{std::chrono::seconds{t + zone_offset(default_zone(), t)}});
    };
    EXPECT_EQ(bodies, (std::vector<std::string>{
                          "Call - Fri  8 Jan " + at(utc_midnight + 8 * 3600) + " - open the calendar to accept or decline",
                          "Offsite - Fri  8 Jan - open the calendar to accept or decline"}))
        << name;
  }
}

TEST_F(AlertsWorld, StartingATaskStampsItMovesItsCardOpensItsWorkspaceAndStartsTheTimer) {
  std::vector<std::string> opened, timed;
  auto& services = calendar_services(app->states());
  services.open_workspace = [&](commands::AppHandle&, const std::string& ws) -> Result<void> {
    opened.push_back(ws);
    return {};
  };
  // In p1 the second column is doing; p2 has three columns and none marked done. Starting a task
  // moves a card from the first column, or from none, to the second, and leaves one that is
  // further along.
  sql("INSERT INTO calendar_projects (id, user_id, name) VALUES ('p1', 'local', 'One'), ('p2', 'local', 'Two');"
      "INSERT INTO calendar_statuses (id, project_id, name, sort_order, is_done) VALUES"
      " ('todo', 'p1', 'To do', 0, 0), ('doing', 'p1', 'Doing', 1, 0), ('done', 'p1', 'Done', 2, 1),"
      " ('backlog', 'p2', 'Backlog', 0, 0), ('next', 'p2', 'Next', 1, 0), ('review', 'p2', 'Review', 2, 0)");
  const auto a = create({{"workspaceId", "W"}, {"categoryId", "c"}, {"projectId", "p1"}, {"statusId", "todo"}});
  const auto b = create({{"workspaceId", "W"}, {"categoryId", "c"}, {"projectId", "p2"}, {"statusId", "review"}});
  const auto c = create({{"workspaceId", "W"}, {"projectId", "p2"}});
  // Without time tracking the steps run and the answer says so.
  EXPECT_EQ(err("start_task", {{"entryId", a}}), kNoTimeTracking);
  services.timer_start_entry = [&](commands::AppHandle&, const std::string& ws, const std::string& cat,
                                   const std::optional<std::string>& project) -> Result<Json> {
    timed.push_back(ws + "/" + cat + "/" + project.value_or("-"));
    return Json(nullptr);
  };
  ok("start_task", {{"entryId", a}});
  auto log_of = [&](const std::string& id) {
    return text(fmt::format("SELECT group_concat(text, '|') FROM (SELECT text FROM calendar_entry_log WHERE entry_id = "
                            "'{}' ORDER BY rowid)",
                            id));
  };
  // This was the second start of a. The first one failed for lack of time tracking but had already
  // written both lines, and they are not written again.
  EXPECT_EQ(log_of(a), "Started|Moved to Doing");
  EXPECT_EQ(text(fmt::format("SELECT status_id FROM calendar_entries WHERE id = '{}'", a)), "doing");
  EXPECT_EQ(text(fmt::format("SELECT author FROM calendar_entry_log WHERE entry_id = '{}' LIMIT 1", a)), "<null>");
  ok("start_task", {{"entryId", b}});
  // Review is the third column, so the card is not pulled back to next.
  EXPECT_EQ(text(fmt::format("SELECT status_id FROM calendar_entries WHERE id = '{}'", b)), "review");
  // No category of its own, none preferred: the first visible one, from time tracking.
  EXPECT_EQ(err("start_task", {{"entryId", c}}), kNoCategories);
  // The hook answers for a workspace, not for a task; gcat then appears in the timer call for c.
  services.default_category_for_workspace = [](store::Db&, const std::string&) { return std::optional<std::string>("gcat"); };
  ok("start_task", {{"entryId", c}});
  EXPECT_EQ(text(fmt::format("SELECT status_id FROM calendar_entries WHERE id = '{}'", c)), "next");
  ok("start_task", {{"entryId", a}});  // twice: no second "Started"
  EXPECT_EQ(log_of(a), "Started|Moved to Doing");
  // Four entries for six starts: the first start of a had no timer hook yet, and the first of c
  // stopped for want of a category.
  EXPECT_EQ(timed, (std::vector<std::string>{"W/c/p1", "W/c/p2", "W/gcat/p2", "W/c/p1"}));
  // The refused start of c is the one of the six that opened no workspace.
  EXPECT_EQ(opened.size(), 5u);
  const auto personal = create({{"categoryId", "c"}});
  EXPECT_EQ(err("start_task", {{"entryId", personal}}), kNoWorkspace);
  const auto event = create({{"type", "event"}, {"workspaceId", "W"}});
  // An event that does exist gets the same answer as a missing task.
  EXPECT_EQ(err("start_task", {{"entryId", event}}), kTaskNotFound);
}

}  // namespace
}  // namespace zv::calendar
