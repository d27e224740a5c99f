// Raises against the stand-in's broker and its fakes of the four packages, over loopback,
// with the account database a real SQLCipher file: the invoice each package holds, the
// local invoice finalised with its number and link, retries that never make a second
// invoice, unlink and raise again, and the failures the user sees.
#include <atomic>
#include <regex>
#include <thread>

#include "invoicing/accounting/accounting_test_support.h"
#include "invoicing/finalise.h"
#include "store/db_key.h"
#include "timetrack/journal.h"
#include "timetrack/timer.h"

namespace zv::invoicing::accounting {
namespace {

using testing::full_mapping;
using testing::kPackages;
// Adds no members; it only gives these tests a suite name of their own over the shared world.
class AccountingPushTest : public testing::AccountingWorld {};

// Raises one invoice per package and compares both sides: the local invoice with its status,
// number and link, and the document the fake package holds, member by member in that package's own
// format.
TEST_F(AccountingPushTest, RaisesInEachPackageAndLocksTheInvoiceWithItsNumberAndLink) {
  // Both this table and the numbers below are read with the index of kPackages, so their rows must
  // stay in its order.
  const std::pair<const char*, std::regex> links[] = {
      {"xero", std::regex(R"(https://go\.xero\.com/organisationlogin/default\.aspx\?shortcode=!Demo1&redirecturl=/AccountsReceivable/View\.aspx\?InvoiceID=[0-9a-f-]{36})")},
      {"quickbooks", std::regex(R"(https://app\.qbo\.intuit\.com/app/invoice\?txnId=\d+)")},
      {"freeagent", std::regex(R"(https://demo-company\.freeagent\.com/invoices/\d+)")},
      {"zoho", std::regex(R"(https://books\.zoho\.com/app/\d+#/invoices/\d+)")},
  };
  // Each package counts in its own format. Seeing these values locally shows that the number came
  // from the package and not from a local counter.
  const char* numbers[] = {"INV-0001", "1001", "001", "INV-000001"};
  for (std::size_t i = 0; i < std::size(kPackages); ++i) {
    const auto& p = kPackages[i];
    SCOPED_TRACE(p.key);
    const std::string t = ready(p.key);
    const std::string id = std::string("inv-") + p.key;
    save(id);
    auto done = push(id, p.key);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ((*done)["status"], "finalised");
    EXPECT_EQ((*done)["provider"], p.key);
    EXPECT_EQ((*done)["number"], numbers[i]);
    EXPECT_EQ((*done)["providerNumber"], numbers[i]);
    // Finalising clears the attempt, which is only needed while the outcome of a raise is open.
    EXPECT_TRUE((*done)["providerAttempt"].is_null());
    EXPECT_FALSE((*done)["pushedAt"].is_null());
    EXPECT_TRUE(std::regex_match((*done)["providerDeepLink"].get<std::string>(), links[i].second))
        << (*done)["providerDeepLink"];
    const Json held = fake_invoices(p.key, t);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0][p.id_member], (*done)["providerInvoiceId"]);
    // Amounts went out as the decimals of their hundredths, the tax as the mapping says.
    const std::string sent = held[0].dump();
    // The saved invoice has a taxable line of 2.5 at 48.00 and an untaxed one of 12.34. Each
    // branch checks how its package expresses these, with amounts as decimals and tax as codes,
    // types or rates.
    if (std::string(p.key) == "xero") {
      EXPECT_EQ(held[0]["LineItems"][0]["UnitAmount"], 48.0);
      EXPECT_EQ(held[0]["LineItems"][0]["Quantity"], 2.5);
      EXPECT_EQ(held[0]["LineItems"][0]["TaxType"], "OUTPUT2");
      EXPECT_EQ(held[0]["LineItems"][1]["TaxType"], "NONE");
      EXPECT_EQ(held[0]["LineItems"][1]["UnitAmount"], 12.34);
      EXPECT_EQ(held[0]["Contact"]["ContactID"], "C-1");
      EXPECT_EQ(held[0]["Status"], "DRAFT");
    } else if (std::string(p.key) == "quickbooks") {
      // QuickBooks is checked by the line's amount: 2.5 × 48.00 = 120.00.
      EXPECT_EQ(held[0]["Line"][0]["Amount"], 120.0);
      EXPECT_EQ(held[0]["Line"][1]["SalesItemLineDetail"]["TaxCodeRef"]["value"], "4");
      EXPECT_EQ(held[0]["GlobalTaxCalculation"], "TaxExcluded");
      EXPECT_EQ(held[0]["PrivateNote"], "Zorvane invoice " + id);
    } else if (std::string(p.key) == "freeagent") {
      EXPECT_EQ(held[0]["invoice_items"][0]["sales_tax_status"], "TAXABLE");
      EXPECT_EQ(held[0]["invoice_items"][0]["sales_tax_rate"], 20.0);
      EXPECT_EQ(held[0]["invoice_items"][1]["sales_tax_status"], "EXEMPT");
      EXPECT_EQ(held[0]["invoice_items"][1]["item_type"], "Expenses");
      EXPECT_EQ(held[0]["payment_terms_in_days"], 30);
    } else {
      // A line mapped to a ledger account carries account_id and a name, and a line mapped to an
      // item carries item_id. This covers both kinds of choice in the Zoho list.
      EXPECT_EQ(held[0]["line_items"][1]["account_id"], "4001");
      EXPECT_EQ(held[0]["line_items"][1]["name"], "Expenses");
      EXPECT_EQ(held[0]["line_items"][0]["item_id"], "3001");
    }
    EXPECT_EQ(number("SELECT COUNT(*) FROM invoices WHERE provider_attempt IS NOT NULL"), 0);
    auto count = call("accounting_raised_count", {{"provider", p.key}});
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 1);
    // One package per account: the next one's test connects afresh.
    control("PUT", "/control/accounts/" + account + "/connections/" + p.key, {{"status", "revoked"}});
  }
  expect_no_tokens();
}

// Covers both ways of recovering. A retry to FreeAgent or Zoho looks for the earlier draft first,
// while one to Xero or QuickBooks sends the same key again. Either way the package must end up
// with one invoice.
TEST_F(AccountingPushTest, ARetryAfterALostReplyFinalisesWithTheOneInvoiceThePackageMade) {
  set_acct_request_timeout(std::chrono::milliseconds(400));
  for (const auto& p : kPackages) {
    SCOPED_TRACE(p.key);
    const std::string t = ready(p.key);
    const std::string id = std::string("lost-") + p.key;
    save(id);
    // The fake stores the invoice and then holds its reply for 1500 ms, well past the 400 ms
    // timeout, so the client gives up on work that was in fact done.
    fault({{"route", p.create_route}, {"afterCommit", true}, {"delayMs", 1500}});
    auto lost = push(id, p.key);
    ASSERT_FALSE(lost);
    // rfind with position 0 tests for a prefix; the text after the colon is left open.
    EXPECT_EQ(lost.error().message.rfind(std::string(p.name) + " could not be reached (invoice create): ", 0), 0u)
        << lost.error().message;
    EXPECT_EQ(attempt_of(id), p.key);
    // Shows that the package really has the invoice before the retry. Without this, the single
    // invoice found at the end could simply be the retry's own.
    ASSERT_EQ(fake_invoices(p.key, t).size(), 1u);

    auto again = push(id, p.key);
    ASSERT_TRUE(again) << again.error().message;
    const Json held = fake_invoices(p.key, t);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0][p.id_member], (*again)["providerInvoiceId"]);
    control("PUT", "/control/accounts/" + account + "/connections/" + p.key, {{"status", "revoked"}});
  }
}

TEST_F(AccountingPushTest, ACutReplyAServerFailureAfterTheWorkAndALocalFailureAllRetryToOneInvoice) {
  const std::string t = ready("xero");
  // Both faults strike after the package has stored the invoice: one cuts the reply off, the other
  // answers with 500. The client can't tell from either that the work was done.
  const Json faults[] = {{{"route", "POST /api.xro/2.0/Invoices"}, {"afterCommit", true}, {"cut", true}},
                         {{"route", "POST /api.xro/2.0/Invoices"}, {"afterCommit", true}, {"status", 500}}};
  int n = 0;
  for (const auto& f : faults) {
    // Each fault gets an invoice of its own, "cut-0" and "cut-1", so the four raises of this loop
    // must leave two invoices at the package.
    const std::string id = "cut-" + std::to_string(n++);
    save(id);
    fault(f);
    ASSERT_FALSE(push(id, "xero"));
    auto again = push(id, "xero");
    ASSERT_TRUE(again) << again.error().message;
  }
  EXPECT_EQ(fake_invoices("xero", t).size(), 2u);

  // The package took the invoice, but finalising here failed: the retry finds the same one.
  save("local-fails");
  // The trigger aborts only an update that sets the status to finalised. Writing provider_attempt
  // still succeeds, so the raise reaches the package and fails at its last local step.
  sql("CREATE TRIGGER refuse_finalise BEFORE UPDATE OF status ON invoices WHEN NEW.status = 'finalised' "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  // Reads the setting afresh at each call, with a fallback text that shows whether a local number
  // was ever drawn.
  const auto counter = [&] { return store::read_setting(**db_state().lock("test"), "invoice_next_number", "<unset>"); };
  auto failed = push("local-fails", "xero");
  ASSERT_FALSE(failed);
  EXPECT_EQ(attempt_of("local-fails"), "xero");
  sql("DROP TRIGGER refuse_finalise");
  auto again = push("local-fails", "xero");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ((*again)["number"], (*again)["providerNumber"]);
  // The package numbers its invoices; the settings' counter is not theirs.
  EXPECT_EQ(counter(), "<unset>");
  // Two from the loop and one from here: the retry after the local failure added none.
  EXPECT_EQ(fake_invoices("xero", t).size(), 3u);
}

// Follows the key through an unlink. The second raise has to use a new generation; with the old
// key, the package could answer with the draft that was just deleted.
TEST_F(AccountingPushTest, UnlinkingAndRaisingAgainMakesASecondInvoiceInEachPackage) {
  for (const auto& p : kPackages) {
    SCOPED_TRACE(p.key);
    const std::string t = ready(p.key);
    const std::string id = std::string("again-") + p.key;
    save(id);
    auto first = push(id, p.key);
    ASSERT_TRUE(first) << first.error().message;
    const std::string first_id = (*first)["providerInvoiceId"];
    // The draft is deleted at the package first, as a user would do before unlinking, so that a
    // single held invoice at the end must be the second one.
    control("DELETE", "/control/accounting/" + std::string(p.key) + "/tenants/" + t + "/invoices/" +
                          sync::percent_encode(first_id));
    auto unlinked = call("accounting_unlink_invoice", {{"id", id}});
    ASSERT_TRUE(unlinked) << unlinked.error().message;
    EXPECT_EQ((*unlinked)["status"], "draft");
    EXPECT_TRUE((*unlinked)["provider"].is_null());
    EXPECT_TRUE((*unlinked)["number"].is_null());
    auto second = push(id, p.key);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_NE((*second)["providerInvoiceId"], first_id);
    // The package never gives a number twice, also not the deleted draft's.
    EXPECT_NE((*second)["providerNumber"], (*first)["providerNumber"]);
    EXPECT_EQ((*second)["number"], (*second)["providerNumber"]);
    const Json held = fake_invoices(p.key, t);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0][p.id_member], (*second)["providerInvoiceId"]);
    // An id that no invoice has must be refused, not reported as unlinked.
    auto twice = call("accounting_unlink_invoice", {{"id", "never-raised"}});
    EXPECT_FALSE(twice);
    control("PUT", "/control/accounts/" + account + "/connections/" + p.key, {{"status", "revoked"}});
  }
  {
    auto l = db_state().lock("test");
    // One unlink leaves generation 1, so the second raise of this invoice went out under the key
    // "again-xero.1".
    EXPECT_EQ(store::account_pref_value(**l, "accounting.pushgen.again-xero"), "1");
  }
}

// Covers the lookup for an earlier draft when it finds two matches and when it finds one. The
// drafts are placed at the fake directly, so no real raise is needed to create them.
TEST_F(AccountingPushTest, TwoMatchingDraftsAtThePackageAreNeverAdoptedByGuess) {
  const std::string t = ready("freeagent");
  save("twins");
  // Uses the local date and not UTC, because the lookup compares dated_on with the local day.
  const auto today = [] {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf);
  }();
  // All that the lookup compares agrees with the saved invoice: contact, status, date, currency
  // and net value. The amount is a string, so it also passes through the text branch of
  // reply_amount.
  const Json draft = {{"contact", "C-1"}, {"status", "Draft"}, {"dated_on", today}, {"net_value", "132.34"}, {"currency", "GBP"}};
  Json one = draft, two = draft;
  one["url"] = "https://api.freeagent.com/v2/invoices/1";
  two["url"] = "https://api.freeagent.com/v2/invoices/2";
  control("PUT", "/control/accounting/freeagent/tenants/" + t, {{"invoices", Json::array({one, two})}});
  // Sets the trace of an earlier attempt by hand. Without it the raise would skip the lookup and
  // create a third draft.
  sql("UPDATE invoices SET provider_attempt = 'freeagent' WHERE id = 'twins'");
  auto refused = push("twins", "freeagent");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "FreeAgent already holds more than one draft like this one for this contact today - delete the extra one "
            "there, then raise this again.");
  // With one of them gone, the other is adopted rather than a third made.
  control("DELETE", "/control/accounting/freeagent/tenants/" + t + "/invoices/" +
                        sync::percent_encode("https://api.freeagent.com/v2/invoices/2"));
  auto adopted = push("twins", "freeagent");
  ASSERT_TRUE(adopted) << adopted.error().message;
  // For FreeAgent the invoice's URL serves as its id, so this shows which of the two drafts was
  // adopted.
  EXPECT_EQ((*adopted)["providerInvoiceId"], "https://api.freeagent.com/v2/invoices/1");
  EXPECT_EQ(fake_invoices("freeagent", t).size(), 1u);
}

// Takes a single invoice through the refusals in roughly the order in which a raise meets them.
// That works because a refused raise leaves it a draft, ready for the next case.
TEST_F(AccountingPushTest, RefusalsSayWhatToDoAndSendNothing) {
  save("r1");
  struct Case {
    const char* provider;
    const char* contact;
    const char* text;
  };
  // These fail while the arguments are checked or the mapping is read, before the attempt is
  // written. The provider name is matched with its case, so "Xero" is unknown where "xero" is not.
  const Case before_any_request[] = {
      {"Xero", "C-1", "Unknown accounting package 'Xero'."},
      {"xero", "   ", "Choose the Xero contact this invoice is for."},
      {"xero", "C\n1", "Choose the Xero contact this invoice is for."},
      {"xero", "C-1", "Finish the Xero account mapping under Settings › Invoicing › Accounting first."},
  };
  for (const auto& c : before_any_request) {
    auto r = push("r1", c.provider, c.contact);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.text);
  }
  EXPECT_EQ(attempt_of("r1"), "<null>");

  // Only time is mapped, so the mapping can be read but the expenses line finds no account. That
  // check comes after the attempt is stored, hence the changed value of attempt_of below.
  map("xero", {{"time", {{"id", "200"}, {"label", "Sales"}}}});
  auto unmapped = push("r1", "xero");
  ASSERT_FALSE(unmapped);
  EXPECT_EQ(unmapped.error().message,
            "No Xero account is mapped for expenses - finish the mapping under Settings › Invoicing › Accounting.");
  EXPECT_EQ(attempt_of("r1"), "xero");
  // An array where the mapping should be an object must be reported as unreadable, not taken for a
  // mapping without entries.
  map("xero", "[]"_json);
  EXPECT_EQ(push("r1", "xero").error().message,
            "The Xero mapping is unreadable - set it again under Settings › Invoicing › Accounting.");
  Json no_tax = full_mapping("xero");
  // Taking out only one of the two tax choices shows that each is required.
  no_tax.erase("taxExempt");
  map("xero", no_tax);
  EXPECT_EQ(push("r1", "xero").error().message,
            "Choose the Xero tax rates for taxable and non-taxable lines under Settings › Invoicing › Accounting first.");

  map("xero", full_mapping("xero"));
  EXPECT_EQ(push("r1", "xero").error().message,
            "Xero isn't connected. Connect it under Settings › Invoicing › Accounting.");
  connect("xero", {{"tokenFailed", true}});
  EXPECT_EQ(push("r1", "xero").error().message,
            "Xero refused the saved connection - reconnect it under Settings › Invoicing › Accounting.");
  // The connection's external id is checked for its form before use: a value that is no tenant id
  // is refused for Xero, and one that isn't all digits for QuickBooks.
  connect("xero", {{"tokenFailed", false}, {"externalId", "../Invoices"}});
  EXPECT_EQ(push("r1", "xero").error().message,
            "The server returned an unusable Xero connection - reconnect it under Settings › Invoicing › Accounting.");
  connect("quickbooks", {{"externalId", "12a"}});
  map("quickbooks", full_mapping("quickbooks"));
  EXPECT_EQ(push("r1", "quickbooks").error().message,
            "The server returned an unusable QuickBooks connection - reconnect it under Settings › Invoicing › Accounting.");
  // None of the cases so far got as far as creating an invoice at Xero.
  EXPECT_EQ(count("POST /api.xro/2.0/Invoices"), 0u);

  // The package's own refusals.
  connect("xero", {{"externalId", "11111111-2222-4333-8444-555555555555"}});
  // A limit of 0 refuses the very next request; it is set back to 60 so that the following cases
  // reach the package.
  control("PUT", "/control/accounting/limits", {{"xero", 0}});
  EXPECT_EQ(push("r1", "xero").error().message, "Xero is rate-limiting requests - try again in a minute.");
  control("PUT", "/control/accounting/limits", {{"xero", 60}});
  fault({{"route", "POST /api.xro/2.0/Invoices"}, {"status", 403}, {"json", {{"Title", "Forbidden"}}}});
  EXPECT_EQ(push("r1", "xero").error().message, "Xero doesn't allow this connection to do that (invoice create).");

  // A token that runs out while its request waits.
  fault({{"route", "POST /api.xro/2.0/Invoices"}, {"delayMs", 600}});
  // The 403 case above has already used this route, so the thread waits for the count to pass this
  // mark, not for the first request.
  const std::size_t sent_before = count("POST /api.xro/2.0/Invoices");
  std::atomic<bool> expired{false};
  std::thread expire([&] {
    // Waits at most 200 × 10 ms, about two seconds, so a request that never arrives can't hang the
    // test.
    for (int i = 0; i < 200 && count("POST /api.xro/2.0/Invoices") <= sent_before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    control("POST", "/control/broker/tokens/expire", {{"accountId", account}});
    expired = true;
  });
  auto refused = push("r1", "xero");
  // Joined before any assertion: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the process.
  expire.join();
  ASSERT_TRUE(expired);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Xero refused the connection - reconnect it under Settings › Invoicing › Accounting.");
  bool logged = false;
  {
    // Other threads may write to the log, so it is read under its mutex.
    std::lock_guard l(log_mutex);
    for (const auto& line : log) logged = logged || line.starts_with("ACCT Xero invoice create failed HTTP 401: ") ||
                                          line.find("ACCT Xero invoice create failed HTTP 401: ") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(attempt_of("r1"), "xero");
  EXPECT_EQ(number("SELECT COUNT(*) FROM invoices WHERE status = 'finalised'"), 0);
  expect_no_tokens(refused.error().message);
}

// Raised in a package, an invoice cannot be taken back: time its lines counted that no
// longer stands as counted refuses the raise before anything is sent, and once it stands
// again the invoice raised marks it.
TEST_F(AccountingPushTest, TimeChangedSinceItsLinesCountedItIsRefusedBeforeThePackageHasTheInvoice) {
  const std::string t = ready("xero");
  ManualClock clock;
  const auto key = store::DbKey::from_hex(std::string(64, 'e')).value();
  auto journal = timetrack::open_time_store(data.path / "timer-journal.db", &key, clock);
  ASSERT_TRUE(journal) << journal.error().message;
  // Registers a timer state backed by this journal, so the raise has recorded time to compare with
  // what the invoice lines counted.
  app->states().emplace<timetrack::TimerState>(std::move(*journal), timetrack::TimerEnv{});
  const auto journal_sql = [&](const std::string& q) {
    auto m = timetrack::lock_timer(app->states().get<timetrack::TimerState>());
    ASSERT_TRUE(m->journal.db.exec(q)) << q;
  };
  // The entry lasts 1800 seconds, half an hour. The draft below matches it: quantity 0.5 at 8000
  // minor units makes 4000, and the line records that it counted 1800 seconds of e1.
  journal_sql("INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, duration_seconds, closed) "
              "VALUES ('e1', 'W', 'c1', 1735700000, 1800, 1)");
  Json draft = {{"id", "counted"},
                {"wsId", "W"},
                {"currency", "GBP"},
                {"taxLabel", "VAT"},
                {"taxRateBps", 2000},
                {"periodStart", 1735689600},
                {"periodEnd", 1738368000},
                {"lines", Json::array({{{"kind", "time"},
                                        {"sourceRef", "c1"},
                                        {"description", "Design"},
                                        {"quantity", 0.5},
                                        {"unitPriceMinor", 8000},
                                        {"amountMinor", 4000},
                                        {"taxable", true},
                                        {"counted", Json::array({{{"id", "e1"}, {"seconds", 1800}}})}}})}};
  ASSERT_TRUE(call("save_invoice", {{"invoice", draft}}));
  // The entry now lasts 2400 seconds where the line counted 1800, which is the difference the
  // check has to notice.
  journal_sql("UPDATE time_segments SET duration_seconds = 2400 WHERE id = 'e1'");
  auto refused = push("counted", "xero");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kCountedTimeChanged);
  EXPECT_EQ(fake_invoices("xero", t).size(), 0u);
  // Counts requests as well as stored invoices, so a request that was sent and then turned down
  // would also fail the test.
  EXPECT_EQ(count("POST /api.xro/2.0/Invoices"), 0u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM invoices WHERE status = 'finalised'"), 0);

  // With 1800 seconds restored, the same draft goes through without being saved again; the refusal
  // left nothing behind that blocks it.
  journal_sql("UPDATE time_segments SET duration_seconds = 1800 WHERE id = 'e1'");
  auto done = push("counted", "xero");
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(fake_invoices("xero", t).size(), 1u);
  auto m = timetrack::lock_timer(app->states().get<timetrack::TimerState>());
  // The entry now carries the invoice's id, so the time was marked as billed by the raise itself.
  EXPECT_EQ(m->journal.db.query_value<std::string>("SELECT invoice_id FROM time_segments WHERE id = 'e1'").value(),
            std::optional<std::string>("counted"));
}

// Covers an account with custom numbering, where the client proposes the number and the package
// may refuse it as taken.
TEST_F(AccountingPushTest, QuickBooksNumbersItsOwnInvoicesAndStepsPastTakenNumbers) {
  const std::string t = ready("quickbooks");
  control("PUT", "/control/accounting/quickbooks/tenants/" + t, {{"customNumbering", true}});
  save("qb-1");
  auto first = push("qb-1", "quickbooks");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*first)["number"], "1001");

  // Three taken numbers in a row: three attempts, then the third refusal is the answer.
  control("PUT", "/control/accounting/quickbooks/tenants/" + t, {{"usedNumbers", Json::array({"1002", "1003", "1004"})}});
  save("qb-2");
  auto refused = push("qb-2", "quickbooks");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("Duplicate Document Number"), std::string::npos) << refused.error().message;
  // The message names 1004, so the error shown is that of the last of the three tries, after 1002
  // and 1003.
  EXPECT_NE(refused.error().message.find("DocNumber=1004"), std::string::npos) << refused.error().message;
  EXPECT_NE(refused.error().message.find(" (Intuit ref 1-"), std::string::npos) << refused.error().message;
  // Leaves only 1002 taken, so the same invoice is refused once and then accepted as 1003.
  control("PUT", "/control/accounting/quickbooks/tenants/" + t, {{"usedNumbers", Json::array({"1002"})}});
  auto stepped = push("qb-2", "quickbooks");
  ASSERT_TRUE(stepped) << stepped.error().message;
  EXPECT_EQ((*stepped)["number"], "1003");
  bool said = false;
  {
    std::lock_guard l(log_mutex);
    for (const auto& line : log) said = said || line.find("ACCT QuickBooks: number 1002 is taken - trying 1003") != std::string::npos;
  }
  EXPECT_TRUE(said);
}

// Shows that finalising, deleting and saving are all refused while a raise waits for the package,
// and that the raise still completes.
TEST_F(AccountingPushTest, ChangesToAnInvoiceWaitWhileItIsBeingRaised) {
  ready("xero");
  save("busy");
  // The delay of 800 ms keeps the raise waiting at the package while the main thread tries its
  // changes.
  fault({{"route", "POST /api.xro/2.0/Invoices"}, {"delayMs", 800}});
  std::thread raise([&] { EXPECT_TRUE(push("busy", "xero")); });
  // Once the request has arrived, the raise must hold its mark, which it takes before sending
  // anything. Starting earlier could let a change slip in ahead of the raise.
  for (int i = 0; i < 200 && count("POST /api.xro/2.0/Invoices") < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string busy = "This invoice is being raised in an accounting package - try again in a moment.";
  EXPECT_EQ(call("finalise_invoice", {{"id", "busy"}}).error().message, busy);
  EXPECT_EQ(call("delete_invoice", {{"id", "busy"}}).error().message, busy);
  // This save would empty the invoice of its lines while the package is being sent them.
  auto saved = call("save_invoice", {{"invoice", {{"id", "busy"}, {"wsId", "W"}, {"currency", "GBP"}, {"taxRateBps", 0}, {"lines", Json::array()}}}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, busy);
  raise.join();
  // Checked after the join: the invoice still exists and is finalised, so none of the refused
  // changes took effect.
  EXPECT_EQ(number("SELECT COUNT(*) FROM invoices WHERE id = 'busy' AND status = 'finalised'"), 1);
}

}  // namespace
}  // namespace zv::invoicing::accounting
