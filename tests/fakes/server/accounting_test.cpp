// The broker's accounting tokens and the package fakes that read them: each refusal of the
// token route, tokens that run out on the stand-in's clock and outlive a restart, and the
// packages' own answers to a token of the wrong package or tenant, a key used twice and the
// minute limit.
#include "test_support.h"

namespace zv::standin::testing {
namespace {

class AccountingFaceTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    account = control("POST", "/control/accounts", {{"email", "books@user.test"}, {"password", "password1"}})["accountId"];
    session = sign_in("books@user.test", "password1");
  }
  Answer token(const std::string& provider) {
    auto c = api();
    return call(*c, "POST", "/v1/broker/" + provider + "/token", nullptr, StandInTest::token(session));
  }
  // The packages write amounts with fractions, which the maker's strict reader refuses.
  Answer face(const std::string& method, const std::string& path, httplib::Headers h, const Json& body = nullptr) {
    auto c = client(server->accounting_port());
    const std::string text = body.is_null() ? "" : body.dump();
    httplib::Result r = method == "GET" ? c->Get(path, h) : c->Post(path, h, text, "application/json");
    Answer a;
    EXPECT_TRUE(r) << method << ' ' << path;
    if (!r) return a;
    a.status = r->status;
    a.raw = r->body;
    a.headers = r->headers;
    a.body = Json::parse(r->body, nullptr, false);
    return a;
  }
  std::size_t invoices_held(const std::string& tenant) {
    auto c = client(server->control_port());
    auto r = c->Get("/control/accounting/xero/tenants/" + tenant + "/invoices", {{"X-Control-Token", server->token()}});
    return r ? Json::parse(r->body)["invoices"].size() : 0;
  }
  std::string account, session;
};

TEST_F(AccountingFaceTest, TheTokenRouteRefusesAsTheBrokerDoes) {
  EXPECT_EQ(token("xero").status, 409);
  EXPECT_EQ(token("xero").body, Json({{"error", "not_connected"}}));
  EXPECT_EQ(token("sage").body, Json({{"error", "unknown_provider"}}));
  EXPECT_EQ(token("google").status, 404);
  control("PUT", "/control/accounts/" + account + "/connections/xero", {{"status", "active"}, {"tokenFailed", true}});
  EXPECT_EQ(token("xero").status, 502);
  EXPECT_EQ(token("xero").body, Json({{"error", "token_failed"}}));
  control("PUT", "/control/settings", {{"broker", false}});
  EXPECT_EQ(token("xero").body, Json({{"error", "broker_not_configured"}}));
  control("PUT", "/control/settings", {{"broker", true}});

  // A fresh token each time, with the tenant and meta the connection was given.
  control("PUT", "/control/accounts/" + account + "/connections/zoho",
          {{"status", "active"}, {"externalId", "777"}, {"meta", {{"apiBase", "https://www.zohoapis.eu"}}}});
  const auto a = token("zoho"), b = token("zoho");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_NE(a.body["accessToken"], b.body["accessToken"]);
  EXPECT_EQ(a.body["externalId"], "777");
  EXPECT_EQ(a.body["meta"]["apiBase"], "https://www.zohoapis.eu");
  // Defaults for a package connected without them.
  control("PUT", "/control/accounts/" + account + "/connections/quickbooks", {{"status", "active"}});
  const auto qb = token("quickbooks");
  const std::string realm = qb.body["externalId"];
  EXPECT_FALSE(realm.empty());
  EXPECT_TRUE(std::all_of(realm.begin(), realm.end(), [](char c) { return c >= '0' && c <= '9'; })) << realm;
  EXPECT_EQ(qb.body["meta"]["country"], "GB");
}

TEST_F(AccountingFaceTest, APackageAnswersOnlyALiveTokenOfItsOwnTenant) {
  control("PUT", "/control/accounts/" + account + "/connections/quickbooks", {{"status", "active"}, {"externalId", "4620"}});
  control("PUT", "/control/accounts/" + account + "/connections/xero",
          {{"status", "active"}, {"externalId", "11111111-2222-4333-8444-555555555555"}});
  const std::string qb = token("quickbooks").body["accessToken"];
  const std::string xero = token("xero").body["accessToken"];
  const httplib::Headers bearer{{"Authorization", "Bearer " + qb}};
  EXPECT_EQ(face("GET", "/v3/company/4620/preferences", bearer).status, 200);
  const auto other_realm = face("GET", "/v3/company/4621/preferences", bearer);
  EXPECT_EQ(other_realm.status, 401);
  EXPECT_TRUE(other_realm.body.contains("Fault"));
  bool tid = false;
  for (const auto& [k, v] : other_realm.headers) tid = tid || k == "intuit_tid";
  EXPECT_TRUE(tid);
  // Another package's token, or the right one without its tenant, is refused in that package's shape.
  EXPECT_EQ(face("GET", "/api.xro/2.0/Accounts", {{"Authorization", "Bearer " + qb}, {"xero-tenant-id", "11111111-2222-4333-8444-555555555555"}}).status, 401);
  EXPECT_EQ(face("GET", "/api.xro/2.0/Accounts", {{"Authorization", "Bearer " + xero}}).status, 401);
  const httplib::Headers ok{{"Authorization", "Bearer " + xero}, {"xero-tenant-id", "11111111-2222-4333-8444-555555555555"}};
  EXPECT_EQ(face("GET", "/api.xro/2.0/Accounts", ok).status, 200);

  // Tokens outlive a restart and run out after 30 minutes of the stand-in's clock.
  restart();
  EXPECT_EQ(face("GET", "/api.xro/2.0/Accounts", ok).status, 200);
  control("POST", "/control/clock", {{"advanceMs", 31 * 60 * 1000}});
  EXPECT_EQ(face("GET", "/api.xro/2.0/Accounts", ok).status, 401);
  control("POST", "/control/clock", {{"advanceMs", -31 * 60 * 1000}});
  EXPECT_EQ(face("GET", "/api.xro/2.0/Accounts", ok).status, 200);
  control("POST", "/control/broker/tokens/expire", {{"accountId", account}});
  EXPECT_EQ(face("GET", "/api.xro/2.0/Accounts", ok).status, 401);

  // The request log keeps no token.
  const Json log = control("GET", "/control/requests");
  EXPECT_EQ(log.dump().find(xero), std::string::npos);
  EXPECT_EQ(log.dump().find(qb), std::string::npos);
}

TEST_F(AccountingFaceTest, AKeyThatMadeAnInvoiceGetsItsReplyAgainAndTheMinuteLimitAnswers429) {
  const std::string tenant = "11111111-2222-4333-8444-555555555555";
  control("PUT", "/control/accounts/" + account + "/connections/xero", {{"status", "active"}, {"externalId", tenant}});
  const std::string xero = token("xero").body["accessToken"];
  const Json doc = {{"Invoices", Json::array({{{"Type", "ACCREC"}, {"CurrencyCode", "GBP"},
                                                {"LineItems", Json::array({{{"UnitAmount", 10.5}, {"Quantity", 1.0}}})}}})}};
  httplib::Headers h{{"Authorization", "Bearer " + xero}, {"xero-tenant-id", tenant}, {"Idempotency-Key", "inv-1"}};
  const auto first = face("POST", "/api.xro/2.0/Invoices", h, doc);
  ASSERT_EQ(first.status, 200) << first.raw;
  const auto again = face("POST", "/api.xro/2.0/Invoices", h, Json{{"Invoices", Json::array({Json::object()})}});
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(invoices_held(tenant), 1u);
  // After a day the key is new again.
  control("POST", "/control/clock", {{"advanceMs", 25 * 3600 * 1000}});
  const std::string later = token("xero").body["accessToken"];
  h = {{"Authorization", "Bearer " + later}, {"xero-tenant-id", tenant}, {"Idempotency-Key", "inv-1"}};
  EXPECT_NE(face("POST", "/api.xro/2.0/Invoices", h, doc).body, first.body);
  EXPECT_EQ(invoices_held(tenant), 2u);

  // An amount finer than the currency's step is refused in Xero's shape.
  Json yen = doc;
  yen["Invoices"][0]["CurrencyCode"] = "JPY";
  h = {{"Authorization", "Bearer " + later}, {"xero-tenant-id", tenant}};
  const auto refused = face("POST", "/api.xro/2.0/Invoices", h, yen);
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(refused.body.contains("Elements"));

  control("PUT", "/control/accounting/limits", {{"xero", 2}});
  int limited = 0;
  std::string retry_after;
  for (int i = 0; i < 4; ++i) {
    const auto a = face("GET", "/api.xro/2.0/Accounts", h);
    if (a.status == 429) {
      ++limited;
      for (const auto& [k, v] : a.headers)
        if (k == "Retry-After") retry_after = v;
    }
  }
  EXPECT_GE(limited, 2);
  EXPECT_EQ(retry_after, "60");
}

}  // namespace
}  // namespace zv::standin::testing
