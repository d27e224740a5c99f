// The package's contacts and mapping choices through the commands, against the fakes:
// paging to each package's limit, the sort, the skipped records, creating a contact, and
// the lists a mapping is chosen from.
#include "invoicing/accounting/accounting_test_support.h"
#include "invoicing/accounting/contacts.h"
#include "invoicing/accounting/options.h"

namespace zv::invoicing::accounting {
namespace {

// Drives the package's lists through call() against the fakes, with each test seeding the records
// it needs. ready() gives the tenant id that seed() writes under, so a package has to be readied
// before it is seeded.
class AccountingListsTest : public testing::AccountingWorld {
 protected:
  void seed(const std::string& key, const std::string& tenant_id, const Json& data) {
    control("PUT", "/control/accounting/" + key + "/tenants/" + tenant_id, data);
  }
  // Keeps the order of the list, so comparing the result checks the sort as well as the members.
  std::vector<std::string> names(const Json& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c["name"]);
    return out;
  }
};

// Calls the rules directly, with no fixture or connection, so a failure here points at the rule
// and not at paging or transport.
TEST(AccountingContactRules, SortAndSkipRules) {
  std::vector<AcctContact> list = {{"1", "Zed", {}}, {"2", "Émile", {}}, {"3", "anna", {}}, {"4", "Bert", {}},
                                   {"5", "ANNA", {}}, {"6", "Ann", {}}};
  // Lower-cased, the names are ann, anna, anna, bert, zed and émile. Ids 3 and 5 tie on "anna" and
  // keep their input order, which a sort that isn't stable could swap. "é" starts with byte 0xC3,
  // above "z", so Émile comes last and not beside the letter e.
  sort_contacts(list);
  std::vector<std::string> ids;
  for (const auto& c : list) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"6", "3", "5", "4", "1", "2"}));
  EXPECT_EQ(unicode_lower("ÉMILE Ärger ΣΟΦΙΑ"), "émile ärger σοφια");

  // An expected nullopt means the record is skipped. Xero's status is trimmed but compared with
  // its case, so " ARCHIVED " is dropped while "archived" stays. FreeAgent falls back from a blank
  // organisation name to the trimmed first and last names joined by one space, and needs both a
  // url and some name. A numeric Zoho id isn't taken as text, and an element that isn't an object
  // is skipped without an error.
  const std::tuple<AcctProvider, Json, std::optional<std::string>> cases[] = {
      {AcctProvider::xero, {{"ContactID", "a"}, {"Name", "N"}, {"ContactStatus", " ARCHIVED "}}, std::nullopt},
      {AcctProvider::xero, {{"ContactID", "a"}, {"Name", "N"}, {"ContactStatus", "archived"}}, "N"},
      {AcctProvider::freeagent, {{"url", "u"}, {"organisation_name", "  "}, {"first_name", "Ann"}}, "Ann"},
      {AcctProvider::freeagent, {{"url", "u"}, {"first_name", " Ann "}, {"last_name", " Lee "}}, "Ann Lee"},
      {AcctProvider::freeagent, {{"url", "u"}}, std::nullopt},
      {AcctProvider::freeagent, {{"organisation_name", "Acme"}}, std::nullopt},
      {AcctProvider::zoho, {{"contact_id", 5}, {"contact_name", "N"}}, std::nullopt},
      {AcctProvider::quickbooks, Json::array(), std::nullopt},
  };
  for (const auto& [p, e, name] : cases) {
    const auto c = contact_from(p, e);
    EXPECT_EQ(c ? std::optional(c->name) : std::nullopt, name) << e.dump();
  }
  // An address that is present but empty stays an empty string, while a missing one becomes null,
  // so the two remain distinct in the output.
  const auto empty_mail = contact_from(AcctProvider::quickbooks, {{"Id", "1"}, {"DisplayName", "N"}, {"PrimaryEmailAddr", {{"Address", ""}}}});
  EXPECT_EQ(serialize_acct_contact(*empty_mail).dump(), R"({"email":"","id":"1","name":"N"})");
  EXPECT_EQ(serialize_acct_contact(*contact_from(AcctProvider::quickbooks, {{"Id", "1"}, {"DisplayName", "N"}})).dump(),
            R"({"email":null,"id":"1","name":"N"})");
  // Whole rates print without a decimal point, and fractions without trailing zeros or binary
  // rounding noise.
  EXPECT_EQ(rate_text(20), "20");
  EXPECT_EQ(rate_text(12.5), "12.5");
  EXPECT_EQ(rate_text(0), "0");
  EXPECT_EQ(rate_text(0.1), "0.1");
}

TEST_F(AccountingListsTest, ContactsAreReadPageByPageToEachLimitAndComeBackSorted) {
  // Xero: a full first page of archived contacts still leads to page 2.
  const std::string xero = ready("xero");
  Json contacts = Json::array();
  // These 100 records fill the first page and are then all skipped. Paging has to go by the number
  // of records received and not by the number kept, or it would stop here with an empty list.
  for (int i = 0; i < 100; ++i)
    contacts.push_back({{"ContactID", "arch-" + std::to_string(i)}, {"Name", "Old"}, {"ContactStatus", "ARCHIVED"}});
  for (const char* n : {"Zed", "Émile", "anna", "Bert"})
    contacts.push_back({{"ContactID", std::string("id-") + n}, {"Name", n}, {"EmailAddress", " a@b.test "}});
  seed("xero", xero, {{"contacts", contacts}});
  auto list = call("accounting_contacts", {{"provider", "xero"}});
  ASSERT_TRUE(list) << list.error().message;
  // Sorting is by bytes of the lower-cased name, hence anna before Bert and Émile after Zed.
  EXPECT_EQ(names(*list), (std::vector<std::string>{"anna", "Bert", "Zed", "Émile"}));
  EXPECT_EQ((*list)[0]["email"], "a@b.test");
  // 104 records make one full page of 100 and a short page of 4, and the short page ends the
  // reading.
  EXPECT_EQ(count("GET /api.xro/2.0/Contacts"), 2u);

  // A failing later page fails the whole list.
  fault({{"route", "GET /api.xro/2.0/Contacts"}, {"times", 1}, {"status", 500}, {"json", {{"Message", "down"}}}});
  EXPECT_EQ(call("accounting_contacts", {{"provider", "xero"}}).error().message, "Xero contacts failed (500): down");
  // Each package's connection is revoked before the next package is made ready; the blocks below
  // keep this order.
  control("PUT", "/control/accounts/" + account + "/connections/xero", {{"status", "revoked"}});

  // QuickBooks pages by start position, 1000 at a time.
  const std::string qb = ready("quickbooks");
  Json customers = Json::array();
  // Names count down while ids count up, so C0001 belongs to the last record, id 1003, on the
  // second page. Finding it first shows that the sort covers all pages together. The zero padding
  // makes byte order agree with number order.
  for (int i = 0; i < 1003; ++i)
    customers.push_back({{"Id", std::to_string(i + 1)}, {"DisplayName", fmt::format("C{:04}", 1003 - i)}});
  seed("quickbooks", qb, {{"contacts", customers}});
  list = call("accounting_contacts", {{"provider", "quickbooks"}});
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(list->size(), 1003u);
  EXPECT_EQ((*list)[0]["name"], "C0001");
  // 1003 customers at 1000 a page take two queries, the second returning 3.
  EXPECT_EQ(count("GET /v3/company/{realm}/query"), 2u);
  control("PUT", "/control/accounts/" + account + "/connections/quickbooks", {{"status", "revoked"}});

  // Zoho Books goes on while the reply says there is more.
  const std::string zoho = ready("zoho");
  Json zc = Json::array();
  for (int i = 0; i < 450; ++i) zc.push_back({{"contact_id", std::to_string(i)}, {"contact_name", "Z" + std::to_string(i)}});
  seed("zoho", zoho, {{"contacts", zc}});
  list = call("accounting_contacts", {{"provider", "zoho"}});
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(list->size(), 450u);
  EXPECT_EQ(count("GET /books/v3/contacts"), 3u);
  // The provider key is matched with its case, so "Zoho" is unknown even while "zoho" is
  // connected.
  EXPECT_EQ(call("accounting_contacts", {{"provider", "Zoho"}}).error().message, "Unknown accounting package 'Zoho'.");
}

// Runs the same steps for each package, then compares the bodies the fakes received. The order
// inside the loop matters, because the later checks pick requests by their position.
TEST_F(AccountingListsTest, CreatingAContactSendsTheTrimmedNameAndReturnsTheNewRecord) {
  for (const auto& p : testing::kPackages) {
    SCOPED_TRACE(p.key);
    ready(p.key);
    // The blank email counts as none: it comes back as null and, as the first Xero body below
    // shows, its key is left out of the request.
    auto made = call("accounting_create_contact", {{"provider", p.key}, {"name", "  Acme Ltd \t"}, {"email", "   "}});
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ((*made)["name"], "Acme Ltd");
    EXPECT_FALSE((*made)["id"].get<std::string>().empty());
    EXPECT_TRUE((*made)["email"].is_null());
    auto listed = call("accounting_contacts", {{"provider", p.key}});
    ASSERT_TRUE(listed) << listed.error().message;
    // The list is read before the second contact is created, so exactly one record is expected.
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["id"], (*made)["id"]);
    auto with_mail = call("accounting_create_contact", {{"provider", p.key}, {"name", "Bee"}, {"email", " bee@x.test "}});
    ASSERT_TRUE(with_mail) << with_mail.error().message;
    EXPECT_EQ(call("accounting_create_contact", {{"provider", p.key}, {"name", " \t "}}).error().message,
              "Give the contact a name first.");
    // 501 is one more than kLongestContactName. The message uses the package's display name, not
    // its key.
    EXPECT_EQ(call("accounting_create_contact", {{"provider", p.key}, {"name", std::string(501, 'n')}}).error().message,
              fmt::format("That name is too long for {}.", p.name));
    // Revoking at the end of each round also leaves Xero unconnected for the last check of this
    // test.
    control("PUT", "/control/accounts/" + account + "/connections/" + p.key, {{"status", "revoked"}});
  }
  const Json bodies = requests("PUT /api.xro/2.0/Contacts");
  // Four creations were tried on Xero but only two requests arrived, so the blank and the overlong
  // name were refused before anything was sent. Index 0 is Acme Ltd and index 1 is Bee. The bodies
  // are compared as text, which works because the JSON keys are written in alphabetical order.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["body"], R"({"Contacts":[{"Name":"Acme Ltd"}]})");
  EXPECT_EQ(bodies[1]["body"], R"({"Contacts":[{"EmailAddress":"bee@x.test","Name":"Bee"}]})");
  EXPECT_EQ(requests("POST /books/v3/contacts")[1]["body"],
            R"({"contact_name":"Bee","contact_persons":[{"email":"bee@x.test","is_primary_contact":true}],"contact_type":"customer"})");
  EXPECT_EQ(requests("POST /v3/company/{realm}/customer")[1]["body"],
            R"({"DisplayName":"Bee","PrimaryEmailAddr":{"Address":"bee@x.test"}})");
  EXPECT_EQ(requests("POST /v2/contacts")[1]["body"], R"({"contact":{"email":"bee@x.test","organisation_name":"Bee"}})");
  // Without a connection, the connection's text comes first.
  EXPECT_EQ(call("accounting_create_contact", {{"provider", "xero"}, {"name", " "}}).error().message,
            "Xero isn't connected. Connect it under Settings › Invoicing › Accounting.");
}

TEST_F(AccountingListsTest, MappingChoicesArePerPackageFilteredLabelledAndSorted) {
  const std::string xero = ready("xero");
  // Only codes 100 and 200 survive. 400 is an expense, 201 is archived, one account has no code,
  // and 090 has its type in lower case, which doesn't match. They are seeded as 200 then 100 and
  // come back sorted. Tax rates need CanApplyToRevenue, keep their seeded order, and show 0% when
  // EffectiveRate is missing.
  seed("xero", xero,
       {{"accounts", Json::array({{{"Code", "400"}, {"Name", "Advertising"}, {"Type", "EXPENSE"}, {"Status", "ACTIVE"}},
                                  {{"Code", "201"}, {"Name", "Old sales"}, {"Type", "SALES"}, {"Status", "ARCHIVED"}},
                                  {{"Name", "No code"}, {"Type", "SALES"}, {"Status", "ACTIVE"}},
                                  {{"Code", "200"}, {"Name", "Sales"}, {"Type", "REVENUE"}, {"Status", "ACTIVE"}},
                                  {{"Code", "090"}, {"Name", "sales lower"}, {"Type", "sales"}, {"Status", "ACTIVE"}},
                                  {{"Code", "100"}, {"Name", "Fees"}, {"Type", "OTHERINCOME"}, {"Status", "ACTIVE"}}})},
        {"taxRates", Json::array({{{"Name", "Reduced"}, {"TaxType", "R"}, {"Status", "ACTIVE"}, {"CanApplyToRevenue", true}, {"EffectiveRate", 12.5}},
                                  {{"Name", "Purchases"}, {"TaxType", "P"}, {"Status", "ACTIVE"}, {"CanApplyToRevenue", false}},
                                  {{"Name", "Exempt"}, {"TaxType", "E"}, {"Status", "ACTIVE"}, {"CanApplyToRevenue", true}}})}});
  auto xo = call("accounting_options", {{"provider", "xero"}});
  ASSERT_TRUE(xo) << xo.error().message;
  // The j delimiter is needed because the rate labels contain a parenthesis followed by a quote,
  // which would end a plain raw string early.
  EXPECT_EQ(xo->dump(), R"j({"accounts":[{"id":"100","label":"100 · Fees"},{"id":"200","label":"200 · Sales"}],)j"
                        R"j("needsTax":true,"taxRates":[{"id":"R","label":"Reduced (12.5%)"},{"id":"E","label":"Exempt (0%)"}]})j");
  control("PUT", "/control/accounts/" + account + "/connections/xero", {{"status", "revoked"}});

  const std::string qb = ready("quickbooks");
  // Inventory items are left out, while services and non-inventory items stay. A tax code is
  // offered only with at least one sales rate detail: A has no rate list, B has an empty one, and
  // S has one entry.
  seed("quickbooks", qb,
       {{"items", Json::array({{{"Id", "1"}, {"Name", "Widgets"}, {"Type", "Inventory"}},
                               {{"Id", "2"}, {"Name", "consulting"}, {"Type", "Service"}},
                               {{"Id", "3"}, {"Name", "Boxes"}, {"Type", "NonInventory"}}})},
        {"taxCodes", Json::array({{{"Id", "7"}, {"Name", "A"}}, {{"Id", "8"}, {"Name", "B"}, {"SalesTaxRateList", {{"TaxRateDetail", Json::array()}}}},
                                  {{"Id", "9"}, {"Name", "S"}, {"SalesTaxRateList", {{"TaxRateDetail", Json::array({1})}}}}})}});
  auto qo = call("accounting_options", {{"provider", "quickbooks"}});
  ASSERT_TRUE(qo) << qo.error().message;
  EXPECT_EQ(qo->dump(), R"({"accounts":[{"id":"3","label":"Boxes"},{"id":"2","label":"consulting"}],)"
                        R"("needsTax":true,"taxRates":[{"id":"9","label":"S"}]})");
  {
    // The log is shared, so it is read under its mutex, and the inner block releases the lock
    // before the next command runs.
    std::lock_guard l(log_mutex);
    EXPECT_NE(std::find(log.begin(), log.end(), log.back()), log.end());
    bool said = false;
    // Matching the end of the line leaves room for whatever prefix the logger adds.
    for (const auto& line : log) said = said || line.ends_with("ACCT QuickBooks tax codes without a sales rate (not offered): A, B");
    EXPECT_TRUE(said);
  }
  control("PUT", "/control/accounts/" + account + "/connections/quickbooks", {{"status", "revoked"}});

  ready("freeagent");
  auto fo = call("accounting_options", {{"provider", "freeagent"}});
  ASSERT_TRUE(fo) << fo.error().message;
  // Nothing is seeded here, so the single category comes from the fake's own data. Its id is the
  // full category URL, and no tax choice is asked for.
  EXPECT_EQ(fo->dump(), R"({"accounts":[{"id":"https://api.freeagent.com/v2/categories/001","label":"001 · Sales"}],)"
                        R"("needsTax":false,"taxRates":[]})");
  control("PUT", "/control/accounts/" + account + "/connections/freeagent", {{"status", "revoked"}});

  const std::string zoho = ready("zoho");
  Json items = Json::array();
  // 5200 items are more than the limit allows: 25 pages of 200 give 5000, and the remainder is
  // never requested.
  for (int i = 0; i < 5200; ++i) items.push_back({{"item_id", std::to_string(i)}, {"name", fmt::format("I{:04}", i)}});
  items.push_back({{"item_id", "p"}, {"name", "Purchase"}, {"item_type", "purchases"}});
  // The first account has no is_active field and is offered, so only an explicit false hides an
  // account.
  seed("zoho", zoho,
       {{"items", items},
        {"accounts", Json::array({{{"account_id", "1"}, {"account_name", "Sales"}}, {{"account_id", "2"}, {"account_name", "Old"}, {"is_active", false}}})}});
  auto zo = call("accounting_options", {{"provider", "zoho"}});
  ASSERT_TRUE(zo) << zo.error().message;
  EXPECT_EQ((*zo)["accounts"].size(), 5001u);  // 25 pages of items and one account
  // The "acct:" prefix in the id tells an account apart from an item, since both share the one
  // list.
  EXPECT_EQ((*zo)["accounts"][0].dump(), R"({"id":"acct:1","label":"Account · Sales"})");
  EXPECT_EQ((*zo)["taxRates"][0]["label"], "Standard (20%)");
  EXPECT_EQ(count("GET /books/v3/items"), 25u);
  // A failed tax request fails the whole reply, even though items and accounts can still be read.
  fault({{"route", "GET /books/v3/settings/taxes"}, {"status", 400}, {"json", {{"code", 1}, {"message", "No"}}}});
  EXPECT_EQ(call("accounting_options", {{"provider", "zoho"}}).error().message, "Zoho Books taxes failed (400): No");
}

}  // namespace
}  // namespace zv::invoicing::accounting
