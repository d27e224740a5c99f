// The pipeline's commands against a real encrypted account database: stages, the stored
// workspace, and the next-step task kept on the calendar through the calendar's seam
// (scripted here over a table with the calendar's columns).
#include <gtest/gtest.h>

#include "contacts/test_world.h"

namespace zv::contacts {
namespace {

// Tests read a task's state with plain SQL instead of through calendar code. The lambdas capture
// nothing and work on the connection they are handed, so what they write belongs to the deal
// command's own change.
class DealsWorld : public testing::ContactsWorld {
 protected:
  void SetUp() override {
    ContactsWorld::SetUp();
    // deal_id has no unique constraint here, so a second insert for the same deal would succeed
    // and show up in the row count instead of being hidden by an error.
    sql("CREATE TABLE calendar_entries (id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT 'local', workspace_id "
        "TEXT, type TEXT NOT NULL DEFAULT 'event', title TEXT NOT NULL DEFAULT '', notes TEXT, planned_date TEXT, "
        "created_by TEXT, attendees TEXT, deal_id TEXT, completed_at INTEGER, updated_at INTEGER NOT NULL DEFAULT 0)");
    // The reference matters: the slots are filled inside the registry's own object, where the
    // commands look them up. A copy would leave them empty and the task steps skipped.
    auto& t = deal_tasks(app->states());
    t.find = [](store::Db& db, const std::string& deal) -> std::optional<std::string> {
      auto v = db.query_value<std::string>("SELECT id FROM calendar_entries WHERE deal_id = ?1", deal);
      return v ? *v : std::nullopt;
    };
    t.upsert = [](store::Db& db, const std::optional<std::string>& task, const std::string& deal,
                  const DealTaskWrite& w) -> Result<void> {
      // The update leaves notes, workspace_id and created_by alone, because those belong to a new
      // task only. It also clears completed_at, so saving a deal re-opens a task that was ticked
      // off.
      if (task)
        return db.execute("UPDATE calendar_entries SET title = ?2, planned_date = ?3, attendees = ?4, completed_at = "
                          "NULL, updated_at = ?5 WHERE id = ?1",
                          *task, w.title, w.planned_date, w.attendees, w.now);
      return db.execute("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, notes, planned_date, "
                        "created_by, attendees, deal_id, updated_at) VALUES (?1, 'local', ?2, 'task', ?3, ?4, ?5, ?6, "
                        "?7, ?8, ?9)",
                        uuid_v4(), w.workspace_id, w.title, w.notes, w.planned_date, w.created_by, w.attendees, deal,
                        w.now);
    };
    t.remove = [](store::Db& db, const std::string& deal) -> Result<void> {
      return db.execute("DELETE FROM calendar_entries WHERE deal_id = ?1", deal);
    };
  }
  // A refused save is reported but does not stop the test, and the caller then gets a null Json.
  // The error is read only when the check fails, since a good result has none.
  Json save(Json input) {
    auto r = call("deal_save", {{"input", std::move(input)}});
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : Json();
  }
  // The argument is pasted into the SELECT, so it may be any expression over the row, such as
  // several columns joined with '|'. It looks only at the task of deal 'd'.
  std::string task(const std::string& col) { return text("SELECT " + col + " FROM calendar_entries WHERE deal_id = 'd'"); }
  // Counts the tasks of every deal, so a stray row under another deal id would be noticed too.
  std::int64_t tasks() { return number("SELECT COUNT(*) FROM calendar_entries"); }
};

// The spaces around the title are deliberate: they let a test see that the stored title is
// trimmed. Passing nullptr for the step or the date sends a JSON null.
Json deal(const char* stage, Json step = "Call", Json date = "2026-12-24") {
  return {{"id", "d"}, {"workspaceId", "W1"}, {"title", "  Big deal "}, {"stage", stage}, {"nextStep", step},
          {"nextStepDate", date}, {"valueMinor", 150000}, {"currency", "EUR"}};
}

TEST_F(DealsWorld, StageIsCheckedBeforeTitleAndNothingIsWritten) {
  struct Case {
    Json input;
    std::string error;
  };
  // The first case has both a wrong stage and a blank title, and the stage error wins. " lead"
  // shows that a stage is compared untrimmed, while " \t" shows that a title is trimmed before the
  // empty check. 18446744073709551615 is one below 2 to the 64th, too large for a signed 64-bit
  // value.
  const Case cases[] = {
      {{{"workspaceId", "W1"}, {"title", " "}, {"stage", "Lead"}}, "Unknown stage."},
      {{{"workspaceId", "W1"}, {"title", "T"}, {"stage", " lead"}}, "Unknown stage."},
      {{{"workspaceId", "W1"}, {"title", " \t"}, {"stage", "lead"}}, "A deal needs a title."},
      {{{"workspaceId", "W1"}, {"stage", "lead"}},
       "invalid args `input` for command `deal_save`: missing field `title`"},
      {{{"workspaceId", "W1"}, {"title", "T"}, {"stage", "lead"}, {"valueMinor", 1.5}},
       "invalid args `input` for command `deal_save`: invalid type: floating point `1.5`, expected an integer"},
      {{{"workspaceId", "W1"}, {"title", "T"}, {"stage", "lead"}, {"valueMinor", 18446744073709551615ull}},
       "invalid args `input` for command `deal_save`: invalid value: integer `18446744073709551615`, out of range"},
      {Json::array({nullptr, "W1", "T", nullptr}),
       "invalid args `input` for command `deal_save`: invalid length 4, expected struct DealInput with 16 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_of("deal_save", {{"input", c.input}}), c.error);
  }
  // Checked once after the loop, so a row left behind by any of the refused inputs fails the test.
  EXPECT_EQ(number("SELECT COUNT(*) FROM deals"), 0);
}

TEST_F(DealsWorld, TheNextStepTaskFollowsTheDeal) {
  const Json first = save(deal("lead"));
  EXPECT_EQ(first["title"], "Big deal");
  EXPECT_EQ(first["stageChangedAt"], first["updatedAt"]);
  EXPECT_EQ(first["valueMinor"], 150000);
  EXPECT_EQ(tasks(), 1);
  EXPECT_EQ(task("type || '|' || title || '|' || notes || '|' || planned_date || '|' || workspace_id"),
            "task|Call|Pipeline: Big deal|2026-12-24|W1");
  EXPECT_EQ(task("attendees"), "[\"acct-me\"]");
  EXPECT_EQ(events("deals-changed-W1"), 1u);
  EXPECT_EQ(events("calendar-changed"), 1u);
  const std::string first_task = task("id");

  // A new value only: the stage time and the task's notes stay; the task is re-opened.
  sql("UPDATE deals SET stage_changed_at = 7");
  // Planted values make the next save visible: a completed task must open again, updated_at must
  // rise above 1, and the notes must survive because an update does not write them.
  sql("UPDATE calendar_entries SET completed_at = 5, updated_at = 1, notes = 'kept'");
  Json again = deal("lead");
  again["valueMinor"] = 0;
  const Json second = save(again);
  EXPECT_EQ(second["stageChangedAt"], 7);
  EXPECT_EQ(second["valueMinor"], 0);
  EXPECT_EQ(task("notes || '|' || ifnull(completed_at, 'open') || '|' || (updated_at > 1)"), "kept|open|1");

  // A stage change sets the time; the same stage again keeps it.
  const Json contacted = save(deal("contacted"));
  EXPECT_GT(contacted["stageChangedAt"].get<std::int64_t>(), 7);
  sql("UPDATE deals SET stage_changed_at = 9");
  EXPECT_EQ(save(deal("contacted"))["stageChangedAt"], 9);

  // Closing deletes the task; re-opening with a step and a date makes a new one.
  for (const char* closed : {"won", "lost"}) {
    // The task is already gone when "lost" is saved, so the second round checks that moving
    // between closed stages does not bring one back.
    save(deal(closed));
    EXPECT_EQ(tasks(), 0) << closed;
  }
  save(deal("proposal"));
  EXPECT_EQ(tasks(), 1);
  // A different id proves that closing deleted the row rather than completing it.
  EXPECT_NE(task("id"), first_task);
  // No date: no task; an empty step with a date keeps a task with an empty title.
  save(deal("proposal", "Call", nullptr));
  EXPECT_EQ(tasks(), 0);
  save(deal("proposal", "", "2027-01-02"));
  EXPECT_EQ(task("'[' || title || ']'"), "[]");
  // Nine saves, nine events: a save signals the calendar even when there is no task to change, as
  // with "lost" straight after "won".
  EXPECT_EQ(events("calendar-changed"), 9u);
}

TEST_F(DealsWorld, TheTaskInvitesTheAssigneeOrTheSaver) {
  struct Case {
    Json assignee;
    bool signed_in;
    const char* attendees;
  };
  // An account id is invited whoever is signed in. An outside address is not invited, so the
  // signed-in account takes its place, or nobody when signed out.
  const Case cases[] = {
      {"acct-b", true, "[\"acct-b\"]"},
      {"outside@x.test", true, "[\"acct-me\"]"},
      {"outside@x.test", false, "<none>"},
      {nullptr, false, "<none>"},
      {"acct-b", false, "[\"acct-b\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignee.dump() + (c.signed_in ? " signed in" : " signed out"));
    sign_in(c.signed_in ? std::optional<std::string>("acct-me") : std::nullopt);
    Json in = deal("lead");
    in["assignee"] = c.assignee;
    const Json saved = save(in);
    // The deal keeps the assignee as given, even where the task invites somebody else.
    EXPECT_EQ(saved["assignee"], c.assignee);
    EXPECT_EQ(task("attendees"), c.attendees);
  }
  // The first case creates the deal while signed in, and the later saves, some of them signed out,
  // must not change its creator. Putting a signed-out case first would break this check.
  EXPECT_EQ(text("SELECT ifnull(created_by, 'null') FROM deals"), "acct-me");
}

TEST_F(DealsWorld, AnExistingDealKeepsItsWorkspace) {
  // Saved without a step or a date, so no task exists yet and the next save has to insert one.
  save(deal("lead", nullptr, nullptr));
  Json moved = deal("lead");
  moved["workspaceId"] = "W2";
  const Json saved = save(moved);
  EXPECT_EQ(saved["workspaceId"], "W1");
  EXPECT_EQ(events("deals-changed-W1"), 2u);
  EXPECT_EQ(events("deals-changed-W2"), 0u);
  // A newly made task goes where the input says.
  EXPECT_EQ(task("workspace_id"), "W2");
}

TEST_F(DealsWorld, DeletingTakesTheTaskAlongInOneChange) {
  save(deal("lead"));
  // Taken after the save, so that the difference below is the deletion's own event.
  const auto calendar_before = events("calendar-changed");
  ASSERT_TRUE(call("deal_delete", {{"id", "d"}}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM deals"), 0);
  EXPECT_EQ(tasks(), 0);
  EXPECT_EQ(events("deals-changed-W1"), 2u);
  EXPECT_EQ(events("calendar-changed"), calendar_before + 1);
  // A task that cannot be removed keeps the deal too.
  save(deal("lead"));
  // Only this slot is replaced. The other two stay filled, so connected() still holds and the
  // deletion does reach the failing call.
  deal_tasks(app->states()).remove = [](store::Db&, const std::string&) -> Result<void> { return fail("disk full"); };
  EXPECT_EQ(error_of("deal_delete", {{"id", "d"}}), "disk full");
  EXPECT_EQ(number("SELECT COUNT(*) FROM deals"), 1);
  EXPECT_EQ(tasks(), 1);
  // An unknown id: null, no event.
  const auto deals_events = events("deals-changed-W1");
  ASSERT_TRUE(call("deal_delete", {{"id", "never"}}));
  EXPECT_EQ(events("deals-changed-W1"), deals_events);
}

TEST_F(DealsWorld, ListsComeNewestStageFirstAndFailOnABadColumn) {
  EXPECT_TRUE(call("deals_list", {{"workspaceId", "W1"}})->empty());
  save({{"id", "old"}, {"workspaceId", "W1"}, {"title", "Old"}, {"stage", "lead"}});
  save({{"id", "new"}, {"workspaceId", "W1"}, {"title", "New"}, {"stage", "won"}});
  // Two saves can fall on the same clock reading, so distinct times are set by hand to make the
  // order certain.
  sql("UPDATE deals SET stage_changed_at = CASE id WHEN 'old' THEN 1 ELSE 2 END");
  auto list = call("deals_list", {{"workspaceId", "W1"}});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]["id"], "new");
  EXPECT_TRUE((*list)[1]["valueMinor"].is_null());
  // SQLite keeps 1.5 as a real even in an INTEGER column, because it cannot be converted without
  // loss. One such row fails the whole list instead of being left out.
  sql("UPDATE deals SET value_minor = 1.5 WHERE id = 'old'");
  auto bad = call("deals_list", {{"workspaceId", "W1"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Invalid column type Real at index: 5, name: value_minor");
}

TEST_F(DealsWorld, WithoutTheCalendarDealsStillSave) {
  // With all slots empty connected() is false, so the task steps are skipped while the step itself
  // is still stored on the deal.
  deal_tasks(app->states()) = DealTasks{};
  const Json saved = save(deal("lead"));
  EXPECT_EQ(saved["nextStep"], "Call");
  EXPECT_EQ(tasks(), 0);
  ASSERT_TRUE(call("deal_delete", {{"id", "d"}}));
}

}  // namespace
}  // namespace zv::contacts
