// Invoicing as the started program wires it: an invoice due yesterday alerts after the
// calendar's due pass, and the round's seam runs the foreign-stamp repair.
#include <gtest/gtest.h>

#include "app/test_support.h"
#include "calendar/reminders.h"
#include "core/clock.h"
#include "platform/headless/headless_platform.h"
#include "store/account_db.h"
#include "store/db_key.h"
#include "invoicing/invoicing.h"
#include "notices/alerts.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "sync/push.h"
#include "sync/round.h"
#include "timetrack/journal.h"
#include "timetrack/timer.h"

namespace zv::app {
namespace {

// Runs a whole App on a headless shell, a temporary data directory and a hand-moved clock, so
// commands, events and settings go through the program's own wiring.
class InvoicingAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The held alerts and the focus flag are reached without an App, so they outlast the one a
    // previous test used and are reset before the next starts.
    notices::clear_held_alerts();
    notices::focus_block_active() = false;
    app = std::make_unique<App>(shell, AppOptions{.data_dir = dir.path, .worker_threads = 1, .clock = &clock});
    ASSERT_TRUE(app->setup());
    ASSERT_TRUE(app->open_main_window());
  }
  void TearDown() override {
    // The App goes first because it was given a pointer to the fixture's clock. The invoicing
    // clock is then cleared before the fixture, and that clock with it, is destroyed.
    app.reset();
    invoicing::set_invoicing_clock(nullptr);
  }
  Json ok(const std::string& name, Json args) {
    auto r = app->dispatcher().call(name, std::move(args));
    // A failed command marks the test as failed with its name and message, then yields a null Json
    // so the test carries on.
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  }
  std::vector<std::string> heard(const char* name) {
    // Pumping first lets queued work deliver its events. The result covers the shell's whole
    // history, so counts add up across calls.
    shell.pump();
    std::vector<std::string> out;
    for (const auto& e : shell.all_events())
      if (e.name == name) out.push_back(e.payload.dump());
    return out;
  }

  ManualClock clock{1'735'732'800'000};  // 2025-01-01 12:00 UTC
  platform::HeadlessShell shell;
  zv::testing::TempDir dir{"zv-app-invoicing"};
  std::unique_ptr<App> app;
};

TEST_F(InvoicingAppTest, AnInvoiceDueYesterdayAlertsAfterTheDuePassAndOnlyOnce) {
  const std::int64_t now = clock.now_seconds();
  // The due date is one day of 86400 seconds before the clock's present, 1735646400 against
  // 1735732800.
  ok("save_invoice", {{"invoice",
                       {{"id", "a"}, {"wsId", "W"}, {"dueDate", now - 86400}, {"currency", "GBP"}, {"taxRateBps", 0},
                        {"lines", Json::array({{{"kind", "manual"}, {"description", "Work"}, {"amountMinor", 12825},
                                                 {"taxable", true}}})}}}});
  EXPECT_EQ(ok("finalise_invoice", {{"id", "a"}})["number"], "INV-0001");
  calendar::run_reminder_pass(*app, now);
  // The text "null" is the dump of an empty payload, so this expects exactly one event carrying no
  // data.
  EXPECT_EQ(heard("invoices-overdue"), std::vector<std::string>{"null"});
  calendar::run_reminder_pass(*app, now + 30);
  // Still one in the whole history, so the pass 30 seconds later added none.
  EXPECT_EQ(heard("invoices-overdue").size(), 1u);
  ok("set_invoice_paid", {{"id", "a"}, {"paid", true}});

  // The round's seam is the repair; with an invoice to look at it marks itself done.
  auto& seams = sync::sync_seams(app->states());
  // Checked before the call below, which needs the seam to be set.
  ASSERT_TRUE(seams.lift_foreign_invoice_stamps);
  seams.lift_foreign_invoice_stamps(*app);
  // Every landed push checks the numbers finalised online that wait for it.
  EXPECT_TRUE(sync::push_hooks(app->states()).landed);
  auto db = app->states().get<store::DbState>().lock("test");
  ASSERT_TRUE(db);
  EXPECT_EQ(store::get_app_setting(**db, "inv_stamp_heal_v1"), "1");
}

TEST_F(InvoicingAppTest, ThePagesPrintInTheMainWindowOpensThePrintDialogOneAtATime) {
  auto view = shell.view("main");
  ASSERT_TRUE(view);
  view->page_prints();
  // Both requests come before the pump and end up as one dialog. A request made after that pump
  // opens a second, which brings the count to 2.
  view->page_prints();  // while the first is still on its way
  EXPECT_EQ(view->prints(), 0) << "not from inside the page's call";
  shell.pump();
  EXPECT_EQ(view->prints(), 1);
  view->page_prints();  // the first dialog has ended
  shell.pump();
  EXPECT_EQ(view->prints(), 2);
}

// An invoice of W whose stamp sits on time of X since before the repair existed: the start
// lifts it, right after the time journal is opened.
TEST(InvoicingStartTest, TheStartLiftsAStampLeftOnAnotherWorkspacesTime) {
  // The directory and the protector outlive both starts, so the second App finds the first one's
  // files and can read the key stored with them.
  zv::testing::TempDir dir{"zv-app-stamps"};
  platform::HeadlessProtector key(std::string(32, 'a'));
  {
    platform::HeadlessShell shell;
    App app(shell, {.data_dir = dir.path, .worker_threads = 1, .protector = &key});
    ASSERT_TRUE(app.setup());
    // This first start leaves a database key behind, which the next block loads. The App is shut
    // down before the test opens files in the same directory itself.
    app.shutdown();
  }
  std::string foreign, own;
  {
    auto k = store::load_db_key(dir.path, key);
    ASSERT_TRUE(k && *k);
    auto db = store::open_account_db(dir.path, "acc-1", *k);
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE(db->exec("INSERT INTO workspaces (id, name) VALUES ('W', 'Acme'), ('X', 'Other');"
                         "INSERT INTO invoices (id, ws_id, number, status) VALUES ('inv', 'W', 'INV-0001', 'finalised')"));
    auto journal = timetrack::open_time_store(dir.path / timetrack::kJournalFile, &**k);
    ASSERT_TRUE(journal) << journal.error().message;
    foreign = timetrack::insert_manual_segment(*journal, "X", "c1", 1'700'000'000, 600, std::nullopt, std::nullopt, std::nullopt).value();
    own = timetrack::insert_manual_segment(*journal, "W", "c1", 1'700'001'000, 600, std::nullopt, std::nullopt, std::nullopt).value();
    // With no WHERE clause both segments get the stamp. Invoice inv belongs to W, so the stamp is
    // foreign on the segment of X and rightful on the one of W.
    ASSERT_TRUE(journal->db.exec("UPDATE time_segments SET invoice_id = 'inv'"));
  }
  // Names the account whose database was just filled, for the next start to pick up. The stream is
  // a temporary, so the file is written and closed before setup runs.
  std::ofstream(dir.path / "last_account.txt") << "acc-1\n";
  platform::HeadlessShell shell;
  App app(shell, {.data_dir = dir.path, .worker_threads = 1, .protector = &key});
  ASSERT_TRUE(app.setup());
  {
    auto m = timetrack::lock_timer(app.states().get<timetrack::TimerState>());
    const auto stamp = [&](const std::string& id) {
      auto v = m->journal.db.query_value<std::string>("SELECT invoice_id FROM time_segments WHERE id = ?1", id);
      // A failed query reads the same as a missing stamp. The check on the W segment, which
      // expects "inv" from the same query, shows that the query works.
      return v && *v ? **v : std::string("<none>");
    };
    EXPECT_EQ(stamp(foreign), "<none>");
    EXPECT_EQ(stamp(own), "inv");
  }
  {
    auto db = app.states().get<store::DbState>().lock("test");
    ASSERT_TRUE(db);
    // The repair's done mark, stored in the account database, shows that it ran during setup
    // without a sync round being called here.
    EXPECT_EQ(store::get_app_setting(**db, "inv_stamp_heal_v1"), "1");
  }
  app.shutdown();
}

}  // namespace
}  // namespace zv::app
