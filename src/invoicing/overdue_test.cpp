// Overdue alerts once per invoice, held during focus silence; the one-time lifting of
// stamps an invoice left on another workspace's time.
#include "invoicing/overdue.h"

#include <mutex>

#include "core/log.h"
#include "invoicing/invoicing_test_support.h"

namespace zv::invoicing {
namespace {

// A fixed "now" handed to each check, so due dates are set relative to it and results do not
// depend on the clock.
constexpr std::int64_t kNow = 1'735'732'800;

// Adds invoice rows directly to the test database and reads back what the user would see. Tests
// that need a paid, sent or unnumbered invoice insert a normal one and then change it with SQL.
class OverdueTest : public testing::InvoicingWorld {
 protected:
  void finalised(const std::string& id, std::optional<std::int64_t> due, Json more = Json::object()) {
    // The lock lasts only for this helper, because check_overdue_invoices() takes the database
    // lock itself. An empty due date is stored as NULL.
    auto l = state->lock("test");
    ASSERT_TRUE((*l)->execute("INSERT INTO invoices (id, ws_id, number, status, due_date, total_minor, currency) "
                              "VALUES (?1, 'W', ?2, 'finalised', ?3, ?4, ?5)",
                              id, more.value("number", std::string("INV-") + id), due, more.value("total", 120000),
                              more.value("currency", std::string("GBP"))))
        << (*l)->error_text();
  }
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    // Title and body are joined so that one comparison covers both.
    for (const auto& a : notifier->alerts()) out.push_back(a.title + " | " + a.body);
    return out;
  }
  std::size_t overdue_events() { return app->events("invoices-overdue").size(); }
};

TEST_F(OverdueTest, EachInvoiceIsAlertedOnceWhenItsDueDateHasPassed) {
  // Due exactly at kNow: the query uses a strict less-than, so this becomes overdue one second
  // later.
  finalised("due-now", kNow);
  finalised("paid", kNow - 10);
  sql("UPDATE invoices SET paid_at = 1 WHERE id = 'paid'");
  finalised("no-due", std::nullopt);
  finalised("sent", kNow - 10);
  sql("UPDATE invoices SET provider = 'xero' WHERE id = 'sent'");
  // Its due date is long past, so only the draft status keeps it out.
  sql("INSERT INTO invoices (id, ws_id, status, due_date) VALUES ('draft', 'W', 'draft', 1)");
  check_overdue_invoices(*app, kNow);
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(overdue_events(), 0u);

  check_overdue_invoices(*app, kNow + 1);
  EXPECT_EQ(shown(), std::vector<std::string>{"INV-due-now is overdue | GBP 1200.00 - time to chase."});
  // Waits for the event before the next line indexes into the list.
  EXPECT_EQ(app->wait_events("invoices-overdue", 1).size(), 1u);
  EXPECT_TRUE(app->events("invoices-overdue")[0].is_null());
  // The id is now in the stored list, so this pass finds nothing fresh and returns before both the
  // alert and the event.
  check_overdue_invoices(*app, kNow + 100);
  EXPECT_EQ(shown().size(), 1u);
  EXPECT_EQ(overdue_events(), 1u);
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'invoice_overdue_alerted'"), "due-now");
}

TEST_F(OverdueTest, SeveralAtOnceMakeOneAlertAndTheStoredListIsReadLeniently) {
  // The stray commas yield empty pieces, which are dropped. a1 and b2 count as already alerted,
  // leaving c3 and d4 as the two fresh ones, and the list is written back sorted and without gaps.
  sql("INSERT INTO app_settings (key, value) VALUES ('invoice_overdue_alerted', ',a1,,b2,')");
  finalised("a1", kNow - 5);
  finalised("b2", kNow - 5);
  finalised("c3", kNow - 5);
  finalised("d4", kNow - 5);
  sql("UPDATE invoices SET number = NULL WHERE id = 'd4'");
  check_overdue_invoices(*app, kNow);
  EXPECT_EQ(shown(), std::vector<std::string>{"2 invoices are overdue | Open Invoices on the Home screen to chase them."});
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'invoice_overdue_alerted'"), "a1,b2,c3,d4");
  // The alert text prints hundredths with two decimals whatever the currency, so -5 in JPY reads
  // -0.05. The missing number falls back to "Invoice".
  finalised("e5", kNow - 5, {{"total", -5}, {"currency", "JPY"}});
  sql("UPDATE invoices SET number = NULL WHERE id = 'e5'");
  check_overdue_invoices(*app, kNow);
  EXPECT_EQ(shown().back(), "Invoice is overdue | JPY -0.05 - time to chase.");
}

TEST_F(OverdueTest, DuringFocusSilenceTheAlertIsHeldAndTheEventStillGoes) {
  // Silence holds back only the alert; the event is emitted separately and must still reach the
  // windows.
  notices::focus_block_active() = true;
  finalised("a", kNow - 5);
  check_overdue_invoices(*app, kNow);
  EXPECT_TRUE(shown().empty());
  ASSERT_EQ(notices::held_alerts().size(), 1u);
  EXPECT_EQ(notices::held_alerts()[0].title, "INV-a is overdue");
  // The overdue check passes no workspace, because one alert can cover invoices from several.
  EXPECT_FALSE(notices::held_alerts()[0].workspace);
  EXPECT_EQ(app->wait_events("invoices-overdue", 1).size(), 1u);
}

// Collects log lines while it is in scope. The sink captures this object, so the destructor
// detaches it before the members go away, and the mutex covers lines logged from another thread.
struct LogLines {
  LogLines() {
    set_log_sink([this](const std::string& line) {
      std::lock_guard l(mutex);
      all.push_back(line);
    });
  }
  ~LogLines() { set_log_sink(nullptr); }
  std::vector<std::string> with(std::string_view part) {
    std::lock_guard l(mutex);
    std::vector<std::string> out;
    for (const auto& line : all)
      if (line.find(part) != std::string::npos) out.push_back(line.substr(line.find(part)));
    return out;
  }
  std::mutex mutex;
  std::vector<std::string> all;
};

TEST_F(OverdueTest, TheRepairLiftsStampsOutsideTheFamilyOnceAndOnlyWithInvoicesToLookAt) {
  LogLines log;
  // With no invoices yet the flag must stay unwritten, so that the repair can still run later.
  lift_foreign_invoice_stamps(*app);
  EXPECT_EQ(text("SELECT COUNT(*) FROM app_settings WHERE key = 'inv_stamp_heal_v1'"), "0");

  // The chain is P, W, C, G from the top down, with the invoice in W. Its family is W and the
  // direct child C, so the stamps on parent P and grandchild G are the two to lift.
  workspace("P", "Parent");
  workspace("W", "Acme", "P");
  workspace("C", "Child", "W");
  workspace("G", "Grandchild", "C");
  finalised("inv", kNow + 1000);
  std::map<std::string, std::string> segs;
  for (const char* ws : {"P", "W", "C", "G"}) segs[ws] = segment(ws, "c1", kNow - 5000, 60);
  // Stamps all four segments directly, including those outside the family.
  journal_sql("UPDATE time_segments SET invoice_id = 'inv'");
  lift_foreign_invoice_stamps(*app);
  EXPECT_EQ(stamp_of(segs["W"]), "inv");
  EXPECT_EQ(stamp_of(segs["C"]), "inv");
  EXPECT_EQ(stamp_of(segs["P"]), "<none>");
  EXPECT_EQ(stamp_of(segs["G"]), "<none>");
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'inv_stamp_heal_v1'"), "1");
  EXPECT_EQ(log.with("INV-STAMP"),
            std::vector<std::string>{"INV-STAMP: 2 time segment(s) had been marked as billed by an invoice of another "
                                     "Workspace - lifted, that time is invoiceable again"});
  // Done once: a later stamp outside the family stays.
  journal_sql("UPDATE time_segments SET invoice_id = 'inv'");
  // The flag is set by now, so the new stamp on P survives and no second log line appears.
  lift_foreign_invoice_stamps(*app);
  EXPECT_EQ(stamp_of(segs["P"]), "inv");
  EXPECT_EQ(log.with("INV-STAMP").size(), 1u);
}

TEST_F(OverdueTest, NothingToLiftWritesTheFlagWithoutALogLine) {
  LogLines log;
  workspace("W", "Acme");
  workspace("C", "Child", "W");
  finalised("inv", kNow);
  // Both segments lie inside the invoice's family, so their stamps must stay. The flag is still
  // written, which marks the repair as done even when it lifted nothing.
  const auto a = segment("W", "c1", kNow - 5000, 60), b = segment("C", "c1", kNow - 5000, 60);
  journal_sql("UPDATE time_segments SET invoice_id = 'inv'");
  lift_foreign_invoice_stamps(*app);
  EXPECT_EQ(stamp_of(a), "inv");
  EXPECT_EQ(stamp_of(b), "inv");
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'inv_stamp_heal_v1'"), "1");
  EXPECT_TRUE(log.with("INV-STAMP").empty());
}

}  // namespace
}  // namespace zv::invoicing
