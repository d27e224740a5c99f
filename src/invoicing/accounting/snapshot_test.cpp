// The document each package holds after a raise, compared with a stored file per package
// (testdata/push-{key}.json). The invoice has what the documents must carry: a grouped time
// line with a quantity, a retainer, an untaxed expense, a discount as a negative custom
// line, a line whose quantity does not multiply out, tax, a due date, a billing period, a
// currency other than pounds, and a contact chosen from the package's own list.
//
// The files are written by hand. After a deliberate change to a document, run this test:
// it prints the document the package now holds; check it against the package's API
// reference, then paste it into the file. Only what the package makes up itself (its ids,
// its timestamps) is replaced by placeholders before the comparison.
#include <fstream>
#include <sstream>

#include "invoicing/accounting/accounting_test_support.h"

namespace zv::invoicing::accounting {
namespace {

// 2025-03-31 09:00 UTC: a Monday, in British Summer Time.
constexpr std::int64_t kNowMs = 1'743'411'600'000;
constexpr std::int64_t kPeriodStart = 1'740'787'200;  // 2025-03-01 00:00 UTC
constexpr std::int64_t kPeriodEnd = 1'743'462'000;    // 2025-03-31 23:00 UTC = 1 Apr 00:00 local, the stored (next day's) end
constexpr std::int64_t kDue = 1'746'003'600;          // 2025-04-30 09:00 UTC, 30 days on

struct Snapshot {
  const char* key;
  Json contacts;                       // seeded at the package
  std::vector<std::string> made_there;  // members the package fills in that vary
};

Json read_snapshot(const std::string& key) {
  std::ifstream in(std::string(ZV_ACCT_TESTDATA) + "/push-" + key + ".json");
  if (!in) return Json();
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str(), nullptr, false);
}

// One line per difference, each naming where it is and both values.
std::string readable_diff(const Json& expected, const Json& actual) {
  std::string out;
  for (const auto& op : Json::diff(expected, actual)) {
    const std::string path = op["path"];
    const std::string what = op["op"];
    const Json::json_pointer ptr(path);
    if (what == "replace")
      out += fmt::format("  {}: stored {} but the package holds {}\n", path, expected.at(ptr).dump(), actual.at(ptr).dump());
    else if (what == "add")
      out += fmt::format("  {}: not stored, the package holds {}\n", path, op["value"].dump());
    else if (what == "remove")
      out += fmt::format("  {}: stored {} but the package has none\n", path, expected.at(ptr).dump());
  }
  return out;
}

class AccountingSnapshotTest : public testing::AccountingWorld {
 protected:
  void SetUp() override {
    AccountingWorld::SetUp();
    set_invoicing_clock(&clock);
  }
  void TearDown() override {
    set_invoicing_clock(nullptr);
    AccountingWorld::TearDown();
  }

  void save_representative(const std::string& id) {
    const Json lines = Json::array({
        {{"kind", "time"}, {"description", "  Design  "}, {"groupLabel", "Week 1"}, {"quantity", 2.5},
         {"unitPriceMinor", 4800}, {"amountMinor", 12000}, {"taxable", true}},
        {{"kind", "retainer"}, {"description", "March retainer"}, {"quantity", 1}, {"unitPriceMinor", 50000},
         {"amountMinor", 50000}, {"taxable", true}},
        {{"kind", "expense"}, {"description", "Train to Leeds"}, {"amountMinor", 1234}, {"taxable", false}},
        {{"kind", "manual"}, {"description", "Loyalty discount"}, {"quantity", 1}, {"unitPriceMinor", -1500},
         {"amountMinor", -1500}, {"taxable", true}},
        {{"kind", "manual"}, {"description", "Workshop"}, {"quantity", 3}, {"unitPriceMinor", 333},
         {"amountMinor", 1000}, {"taxable", true}},
    });
    const Json draft = {{"id", id},          {"wsId", "W"},           {"currency", "EUR"},
                        {"taxLabel", "VAT"}, {"taxRateBps", 2000},    {"periodStart", kPeriodStart},
                        {"periodEnd", kPeriodEnd}, {"dueDate", kDue}, {"lines", lines}};
    auto r = call("save_invoice", {{"invoice", draft}});
    ASSERT_TRUE(r) << r.error().message;
  }

  ManualClock clock{kNowMs};
};

TEST_F(AccountingSnapshotTest, EachPackageHoldsTheDocumentItsApiExpects) {
  const Snapshot cases[] = {
      {"xero",
       Json::array({{{"ContactID", "9b1c3f2e-0d4a-4f6b-8e21-5a7c9d0e1f23"}, {"Name", "Acme GmbH"}, {"ContactStatus", "ACTIVE"}}}),
       {"InvoiceID"}},
      {"quickbooks", Json::array({{{"Id", "58"}, {"DisplayName", "Acme GmbH"}, {"Active", true}}}), {"Id"}},
      {"freeagent",
       Json::array({{{"url", "https://api.freeagent.com/v2/contacts/77"}, {"organisation_name", "Acme GmbH"}}}),
       {"url", "created_at"}},
      {"zoho", Json::array({{{"contact_id", "460000000012345"}, {"contact_name", "Acme GmbH"}, {"currency_code", "EUR"}}}),
       {"invoice_id"}},
  };
  for (const auto& s : cases) {
    SCOPED_TRACE(s.key);
    const std::string t = ready(s.key);
    control("PUT", "/control/accounting/" + std::string(s.key) + "/tenants/" + t, {{"contacts", s.contacts}});

    // The contact as the raise dialog offers it.
    auto contacts = call("accounting_contacts", {{"provider", s.key}});
    ASSERT_TRUE(contacts) << contacts.error().message;
    ASSERT_EQ(contacts->size(), 1u);
    EXPECT_EQ((*contacts)[0]["name"], "Acme GmbH");

    const std::string id = std::string("snap-") + s.key;
    save_representative(id);
    auto done = call("accounting_push_invoice", {{"id", id}, {"provider", s.key}, {"contactId", (*contacts)[0]["id"]}});
    ASSERT_TRUE(done) << done.error().message;

    const Json held = fake_invoices(s.key, t);
    ASSERT_EQ(held.size(), 1u);
    Json actual = held[0];
    for (const auto& member : s.made_there) {
      ASSERT_TRUE(actual.contains(member)) << member;
      actual[member] = "<made by the package>";
    }
    EXPECT_EQ(held[0][testing::kPackages[&s - cases].id_member], (*done)["providerInvoiceId"]);

    const Json expected = read_snapshot(s.key);
    ASSERT_FALSE(expected.is_discarded() || expected.is_null())
        << "testdata/push-" << s.key << ".json is missing or not JSON; the package holds:\n"
        << actual.dump(2);
    EXPECT_EQ(expected, actual) << "testdata/push-" << s.key << ".json differs:\n"
                                << readable_diff(expected, actual) << "The package holds:\n"
                                << actual.dump(2);
    control("PUT", "/control/accounts/" + account + "/connections/" + s.key, {{"status", "revoked"}});
  }
  expect_no_tokens();
}

}  // namespace
}  // namespace zv::invoicing::accounting
