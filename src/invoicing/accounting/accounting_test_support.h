// The accounting tests' world: the in-process stand-in with its broker and package fakes,
// a signed-in account whose database is a real SQLCipher file, the invoicing and
// accounting commands, and the debug log captured.
#pragma once
#include <mutex>
#include <regex>
#include <vector>

#include "invoicing/accounting/accounting.h"
#include "invoicing/accounting/frame.h"
#include "invoicing/invoicing.h"
#include "store/settings.h"
#include "sync/account_test_support.h"

namespace zv::invoicing::accounting::testing {

struct Package {
  const char* key;
  const char* name;
  const char* create_route;  // the fake's route that makes an invoice
  const char* id_member;     // of the fake's invoice records
};
// The keys are the same strings that full_mapping branches on and that the broker and control
// routes take in their paths, so a test can loop over this table and use key everywhere.
inline constexpr Package kPackages[] = {
    {"xero", "Xero", "POST /api.xro/2.0/Invoices", "InvoiceID"},
    {"quickbooks", "QuickBooks", "POST /v3/company/{realm}/invoice", "Id"},
    {"freeagent", "FreeAgent", "POST /v2/invoices", "url"},
    {"zoho", "Zoho Books", "POST /books/v3/invoices", "invoice_id"},
};

// Gives a complete set of mapping choices in the shape each package needs. An unknown key is not
// refused: it falls through to the last return and gets the zoho set.
inline Json full_mapping(const std::string& key) {
  if (key == "xero")
    return {{"time", {{"id", "200"}, {"label", "200 - Sales"}}},          {"retainer", {{"id", "200"}, {"label", "200 - Sales"}}},
            {"expense", {{"id", "260"}, {"label", "260 - Other"}}},       {"manual", {{"id", "200"}, {"label", "200 - Sales"}}},
            {"taxTaxable", {{"id", "OUTPUT2"}, {"label", "20%"}}},        {"taxExempt", {{"id", "NONE"}, {"label", "No VAT"}}}};
  if (key == "quickbooks")
    return {{"time", {{"id", "1"}, {"label", "Services"}}},    {"retainer", {{"id", "1"}, {"label", "Services"}}},
            {"expense", {{"id", "2"}, {"label", "Expenses"}}}, {"manual", {{"id", "1"}, {"label", "Services"}}},
            {"taxTaxable", {{"id", "3"}, {"label", "20%"}}},   {"taxExempt", {{"id", "4"}, {"label", "No VAT"}}}};
  if (key == "freeagent") {
    // FreeAgent ids are whole URLs, not short codes. All four line kinds share one category here,
    // and there are no taxTaxable or taxExempt entries, unlike the other three packages.
    const Json sales = {{"id", "https://api.freeagent.com/v2/categories/001"}, {"label", "001 - Sales"}};
    return {{"time", sales}, {"retainer", sales}, {"expense", sales}, {"manual", sales}};
  }
  return {{"time", {{"id", "3001"}, {"label", "Consulting"}}},     {"retainer", {{"id", "3001"}, {"label", "Consulting"}}},
          {"expense", {{"id", "acct:4001"}, {"label", "Sales"}}},  {"manual", {{"id", "3001"}, {"label", "Consulting"}}},
          {"taxTaxable", {{"id", "5001"}, {"label", "Standard"}}}, {"taxExempt", {{"id", "5002"}, {"label", "Zero"}}}};
}

// Fixture that joins the invoicing and accounting commands to the fakes. A test normally calls
// ready() for a package, save() for an invoice and push() to raise it, then compares
// fake_invoices() with the local row.
class AccountingWorld : public sync::testing::SyncWorld {
 protected:
  void SetUp() override {
    // Pins local time, so that date results don't depend on the machine's zone; tzset makes the C
    // library read the new value.
    setenv("TZ", "Europe/London", 1);
    tzset();
    // Registered ahead of the base set-up and the sign-in, so the invoicing schema steps are
    // already known when the account's database is prepared.
    register_invoicing_schema_steps();
    SyncWorld::SetUp();
    register_invoicing_module(*dispatcher);
    register_accounting_module(*dispatcher);
    // The lookup answers nothing for every name, so variables set on the developer's machine can't
    // change the origins under test.
    auto o = *config::resolve_provider_origins([](const char*) -> std::optional<std::string> { return std::nullopt; });
    const std::string fakes = "http://127.0.0.1:" + std::to_string(server->accounting_port());
    // Live and sandbox origins all point at the one loopback port, so neither choice leads a test
    // to a real package.
    o.xero_api = o.quickbooks_api = o.quickbooks_sandbox_api = o.freeagent_api = o.freeagent_sandbox_api = o.zoho_api =
        o.accounting_override = fakes;
    set_accounting_origins(o);
    set_acct_request_timeout(std::chrono::milliseconds(5000));
    // The sink holds this fixture's address, so TearDown has to clear it before the object goes.
    // The lock allows for lines logged from another thread.
    set_log_sink([this](const std::string& line) {
      std::lock_guard l(log_mutex);
      log.push_back(line);
    });
    account = sign_in_as("books@user.test");
  }
  // The sink, origins and timeout outlive a single test, so they are put back here, ahead of the
  // base tear-down.
  void TearDown() override {
    set_log_sink({});
    set_accounting_origins(std::nullopt);
    set_acct_request_timeout(std::chrono::milliseconds(30'000));
    SyncWorld::TearDown();
  }

  void connect(const std::string& key, Json extra = Json::object()) {
    // Written after the caller's fields, so a "status" passed in extra is always replaced by
    // "active".
    extra["status"] = "active";
    control("PUT", "/control/accounts/" + account + "/connections/" + key, extra);
  }
  void map(const std::string& key, const Json& mapping) {
    // A failed ASSERT leaves only this helper; the calling test carries on.
    auto l = db_state().lock("test");
    ASSERT_TRUE(store::put_account_pref(**l, "accounting.mapping." + key, mapping.dump()));
  }
  // A connected package with its mapping; the tenant the broker gives it.
  std::string ready(const std::string& key) {
    connect(key);
    map(key, full_mapping(key));
    // The first token fixes the tenant's defaults at the broker.
    return tenant(key);
  }
  std::string tenant(const std::string& key) {
    httplib::Client c("127.0.0.1", server->api_port());
    const auto s = session();
    // Asks for a token as the signed-in session would, and reads the tenant from the reply's
    // externalId. No reply at all gives an empty string.
    auto r = c.Post("/v1/broker/" + key + "/token", {{"X-Session-Token", s->token}}, "", "application/json");
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no reply");
    return r ? Json::parse(r->body)["externalId"].get<std::string>() : "";
  }
  Json fake_invoices(const std::string& key, const std::string& tenant_id) {
    return control("GET", "/control/accounting/" + key + "/tenants/" + tenant_id + "/invoices")["invoices"];
  }
  // Saves one taxable time line and one untaxed expense line, so both tax choices are used. The
  // unit price is worked back from the amount: 12000 / 5 * 2 = 4800, and 2.5 * 4800 = 12000. The
  // division is on integers, so pass a multiple of 5 to keep line and price in step.
  Json save(const std::string& id, std::int64_t amount = 12000) {
    Json draft = {{"id", id},
                  {"wsId", "W"},
                  {"currency", "GBP"},
                  {"taxLabel", "VAT"},
                  {"taxRateBps", 2000},
                  {"lines", Json::array({{{"kind", "time"},
                                          {"description", "Design"},
                                          {"quantity", 2.5},
                                          {"unitPriceMinor", amount / 5 * 2},
                                          {"amountMinor", amount},
                                          {"taxable", true}},
                                         {{"kind", "expense"}, {"description", "Train"}, {"amountMinor", 1234}, {"taxable", false}}})}};
    auto r = call("save_invoice", {{"invoice", draft}});
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : Json();
  }
  // Hands back the Result unchecked, so tests can examine refusals as well as successes.
  Result<Json> push(const std::string& id, const std::string& key, const std::string& contact = "C-1") {
    return call("accounting_push_invoice", {{"id", id}, {"provider", key}, {"contactId", contact}});
  }
  std::string attempt_of(const std::string& id) {
    auto l = db_state().lock("test");
    auto v = (*l)->query_value<std::string>("SELECT provider_attempt FROM invoices WHERE id = ?1", id);
    // A failed query and an absent value both read as "<null>", which keeps them apart from an
    // empty string.
    return v && *v ? **v : "<null>";
  }
  // No log line holds a token or an authorisation header.
  void expect_no_tokens(const std::string& also = "") {
    // Matches 64 lowercase hex digits in a row anywhere in a line, so any other value of that
    // form, such as a logged SHA-256 digest, fails the check too.
    const std::regex token("[0-9a-f]{64}");
    std::lock_guard l(log_mutex);
    for (const auto& line : log) {
      EXPECT_FALSE(std::regex_search(line, token)) << line;
      EXPECT_EQ(line.find("Bearer "), std::string::npos) << line;
      EXPECT_EQ(line.find("oauthtoken"), std::string::npos) << line;
    }
    EXPECT_FALSE(std::regex_search(also, token)) << also;
  }

  std::string account;
  // Guards log; a test that reads log directly should hold it as well.
  std::mutex log_mutex;
  std::vector<std::string> log;
};

}  // namespace zv::invoicing::accounting::testing
