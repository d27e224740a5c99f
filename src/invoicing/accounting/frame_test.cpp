// The road to a package: its catalogue, the broker's token reply, addresses and headers per
// package, the texts of every failure with their one log line, and Zoho's regions.
#include <gtest/gtest.h>
#include <httplib.h>

#include "config/accounting.h"
#include "core/log.h"
#include "core/standin.h"
#include "core/test_support.h"
#include "invoicing/accounting/documents.h"
#include "invoicing/accounting/frame.h"
#include "sync/relays.h"
#include "tabs/rules.h"

namespace zv::invoicing::accounting {
namespace {

// A lookup that finds nothing yields the build's own hosts, so expected addresses don't depend on
// the environment the tests run in.
config::ProviderOrigins built_origins() {
  return *config::resolve_provider_origins([](const char*) -> std::optional<std::string> { return std::nullopt; });
}

// Goes through connection_from_reply instead of filling the struct, so each connection in these
// tests has passed the real ID checks. A refused one fails the test and comes back empty, which
// lets the remaining checks run.
AcctConnection connection(AcctProvider p, std::string external, Json meta = Json::object()) {
  Json reply = {{"accessToken", "tok-123"}, {"externalId", std::move(external)}, {"meta", std::move(meta)}};
  auto c = connection_from_reply(p, reply);
  EXPECT_TRUE(c) << c.error().message;
  return c ? std::move(*c) : AcctConnection{};
}

// Collects log lines for as long as it lives. The sink holds a pointer to this object, so the
// destructor must clear it before the vector goes away.
class LogCapture {
 public:
  LogCapture() {
    set_log_sink([this](const std::string& l) { lines.push_back(l); });
  }
  ~LogCapture() { set_log_sink({}); }
  std::vector<std::string> lines;
};

constexpr const char* kXeroTenant = "11111111-2222-4333-8444-555555555555";

TEST(AccountingCatalogue, KeysNamesAndOrderAreOneTable) {
  const std::pair<const char*, const char*> expected[] = {
      {"xero", "Xero"}, {"quickbooks", "QuickBooks"}, {"freeagent", "FreeAgent"}, {"zoho", "Zoho Books"}};
  // Compared first, so a package added to the table without a row here fails before the loop.
  ASSERT_EQ(config::kAccountingPackages.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto p = parse_acct_provider(expected[i].first);
    ASSERT_TRUE(p);
    EXPECT_EQ(provider_key(*p), expected[i].first);
    EXPECT_EQ(provider_name(*p), expected[i].second);
  }
  // Keys match exactly: a capital, a leading space and an empty key are all refused, and the
  // message quotes the key as given.
  for (const char* bad : {"Xero", " xero", "", "google"})
    EXPECT_EQ(parse_acct_provider(bad).error().message, fmt::format("Unknown accounting package '{}'.", bad));
  // The availability list reads the same table, in its order.
  const Json all = {{"config", {{"zoho", true}, {"freeagent", true}, {"quickbooks", true}, {"xero", true}}}};
  // The config lists the packages in another order than the expected array, so the result can't
  // simply be following its input.
  EXPECT_EQ(sync::enabled_accounting_providers(all), Json({"xero", "quickbooks", "freeagent", "zoho"}));
  // The QuickBooks invoice links open on the one application host the tab rules know.
  EXPECT_EQ(built_origins().quickbooks_app, tabs::third_party_hosts().quickbooks_app);
}

TEST(AccountingConnection, TokenRepliesAndUnusableConnections) {
  // The numeric external ID reads as an empty one, which FreeAgent accepts, and the empty token is
  // kept as it is. The missing meta becomes an empty object, whereas the explicit null in the next
  // reply stays null.
  Json empty_token = {{"accessToken", ""}, {"externalId", 42}};
  auto c = connection_from_reply(AcctProvider::freeagent, empty_token);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->access_token.empty());
  EXPECT_EQ(c->external_id, "");
  EXPECT_EQ(c->meta, Json::object());
  Json null_meta = {{"accessToken", "t"}, {"meta", nullptr}};
  EXPECT_TRUE(connection_from_reply(AcctProvider::freeagent, null_meta)->meta.is_null());

  // An array, a token of the wrong type, a token under another key and a null reply all end in the
  // same message.
  Json no_token[] = {Json::array(), Json{{"accessToken", 5}}, Json{{"token", "x"}}, Json(nullptr)};
  for (auto& reply : no_token)
    EXPECT_EQ(connection_from_reply(AcctProvider::zoho, reply).error().message, "The server returned no access token.");

  // The letter and the empty ID break QuickBooks' digits rule, and "not-a-uuid" breaks Xero's
  // layout. The others hold a character that would break a path or header, which is checked before
  // the package rules. The expected text is the same for all rows.
  const std::tuple<AcctProvider, const char*> unusable[] = {
      {AcctProvider::quickbooks, "12a"},       {AcctProvider::quickbooks, ""},        {AcctProvider::quickbooks, "1/2"},
      {AcctProvider::xero, "not-a-uuid"},      {AcctProvider::zoho, "123?x=1"},       {AcctProvider::zoho, "12#3"},
      {AcctProvider::zoho, "12\r\n3"},         {AcctProvider::xero, "11111111-2222-4333-8444-55555555555/"}};
  for (const auto& [p, id] : unusable) {
    Json reply = {{"accessToken", "t"}, {"externalId", id}};
    EXPECT_EQ(connection_from_reply(p, reply).error().message,
              fmt::format("The server returned an unusable {} connection - reconnect it under Settings › Invoicing › "
                          "Accounting.",
                          provider_name(p)))
        << id;
  }
  // The token left the reply: nothing of it stays in the JSON.
  Json reply = {{"accessToken", "secret-token"}, {"externalId", "42"}};
  // The whole reply is searched afterwards, so a copy of the token left in any field would show
  // up.
  auto kept = connection_from_reply(AcctProvider::quickbooks, reply);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->access_token.view(), "secret-token");
  EXPECT_EQ(reply.dump().find("secret-token"), std::string::npos);
}

TEST(AccountingRequests, AddressesAndHeadersPerPackage) {
  // Fixes the hosts for the address table; the reset at the end keeps the override from leaking
  // into later tests.
  set_accounting_origins(built_origins());
  LogCapture log;
  // The sandbox rows use true, "true" and 1, and only the real boolean reaches a sandbox host. The
  // Zoho rows cover an ID that needs encoding, a path with its own query, and an API base that is
  // padded, blank, plain http or on a foreign host, then a null meta. Only the padded one changes
  // the host, after trimming.
  struct Case {
    AcctConnection c;
    const char* path;
    const char* url;
  } cases[] = {
      {connection(AcctProvider::xero, kXeroTenant), "/Invoices", "https://api.xero.com/api.xro/2.0/Invoices"},
      {connection(AcctProvider::quickbooks, "4620816365", {{"sandbox", true}}), "/preferences?minorversion=75",
       "https://sandbox-quickbooks.api.intuit.com/v3/company/4620816365/preferences?minorversion=75"},
      {connection(AcctProvider::quickbooks, "46", {{"sandbox", "true"}}), "/invoice",
       "https://quickbooks.api.intuit.com/v3/company/46/invoice"},
      {connection(AcctProvider::freeagent, "", {{"sandbox", 1}}), "/invoices", "https://api.freeagent.com/v2/invoices"},
      {connection(AcctProvider::freeagent, "", {{"sandbox", true}}), "/invoices",
       "https://api.sandbox.freeagent.com/v2/invoices"},
      {connection(AcctProvider::zoho, "12 3"), "/invoices", "https://www.zohoapis.com/books/v3/invoices?organization_id=12%203"},
      {connection(AcctProvider::zoho, "9", {{"apiBase", " https://www.zohoapis.eu "}}), "/items?page=2",
       "https://www.zohoapis.eu/books/v3/items?page=2&organization_id=9"},
      {connection(AcctProvider::zoho, "9", {{"apiBase", "   "}}), "/items", "https://www.zohoapis.com/books/v3/items?organization_id=9"},
      {connection(AcctProvider::zoho, "9", {{"apiBase", "http://www.zohoapis.eu"}}), "/items",
       "https://www.zohoapis.com/books/v3/items?organization_id=9"},
      {connection(AcctProvider::zoho, "9", {{"apiBase", "https://zohoapis.eu.evil.test/b?key=hush#frag"}}), "/items",
       "https://www.zohoapis.com/books/v3/items?organization_id=9"},
      {connection(AcctProvider::zoho, "9", nullptr), "/items", "https://www.zohoapis.com/books/v3/items?organization_id=9"},
  };
  for (const auto& c : cases) EXPECT_EQ(acct_url(c.c, c.path), c.url);
  int ignored = 0;
  for (const auto& l : log.lines) ignored += l.find("ACCT Zoho Books: ignored the server's API base ") != std::string::npos;
  // The plain http base and the foreign host make the two lines. The foreign host merely begins
  // with zohoapis.eu, so the suffix check fails. The blank base counts as absent and isn't logged.
  EXPECT_EQ(ignored, 2);
  // A log line names the address as far as its path: what follows ? or # may be a key.
  for (const auto& l : log.lines) {
    EXPECT_EQ(l.find("hush"), std::string::npos) << l;
    EXPECT_EQ(l.find("frag"), std::string::npos) << l;
  }

  // A map makes the comparison independent of the order in which the headers were added.
  auto headers = [](const sync::HttpRequest& r) {
    std::map<std::string, std::string> h;
    for (const auto& [k, v] : r.headers) h[k] = v;
    return h;
  };
  const auto xero = acct_request(cases[0].c, "POST", "u");
  // Compares the whole set, so an unexpected extra header fails as well as a missing one.
  EXPECT_EQ(headers(xero), (std::map<std::string, std::string>{{"Accept", "application/json"},
                                                                {"Authorization", "Bearer tok-123"},
                                                                {"User-Agent", "Zorvane"},
                                                                {"xero-tenant-id", kXeroTenant}}));
  EXPECT_FALSE(xero.send_product_headers);
  EXPECT_EQ(xero.max_redirects, 0);
  // This is the default limit, so a test that shortens it has to put it back.
  EXPECT_EQ(xero.timeout, std::chrono::milliseconds(30'000));
  // Index 5 is the first Zoho row; a row inserted above it would move it.
  EXPECT_EQ(headers(acct_request(cases[5].c, "GET", "u"))["Authorization"], "Zoho-oauthtoken tok-123");
  set_accounting_origins(std::nullopt);
}

TEST(AccountingErrors, TextsPerStatusAndDetail) {
  // The 401 row carries a detail and a reference that must not appear. The row with a numeric
  // validation message shows that the search stops there, although a usable outer "Message"
  // follows. "Detail" wins over "Title", an HTML page gives no detail, and a blank message leaves
  // just the colon and space.
  struct Case {
    AcctProvider p;
    std::uint16_t status;
    const char* body;
    std::optional<std::string> tid;
    const char* text;
  } cases[] = {
      {AcctProvider::xero, 401, R"({"Detail":"x"})", "abc", "Xero refused the connection - reconnect it under Settings › Invoicing › Accounting."},
      {AcctProvider::quickbooks, 403, "", std::nullopt, "QuickBooks doesn't allow this connection to do that (invoice create)."},
      {AcctProvider::zoho, 429, "", std::nullopt, "Zoho Books is rate-limiting requests - try again in a minute."},
      {AcctProvider::quickbooks, 400, R"({"Fault":{"Error":[{"Detail":" D ","Message":"M"}]}})", "tid-1",
       "QuickBooks invoice create failed (400): D (Intuit ref tid-1)"},
      {AcctProvider::quickbooks, 400, R"({"Fault":{"Error":[{"Message":"M"}]}})", std::nullopt,
       "QuickBooks invoice create failed (400): M"},
      {AcctProvider::xero, 400, R"({"Elements":[{"ValidationErrors":[{"Message":5}]}],"Message":"m"})", std::nullopt,
       "Xero invoice create failed (400)"},
      {AcctProvider::xero, 400, R"({"Title":"T","Detail":"Dt"})", std::nullopt, "Xero invoice create failed (400): Dt"},
      {AcctProvider::freeagent, 422, R"({"errors":{"error":{"message":"E1"}}})", std::nullopt,
       "FreeAgent invoice create failed (422): E1"},
      {AcctProvider::freeagent, 422, R"({"errors":[{"message":"E2"}]})", std::nullopt, "FreeAgent invoice create failed (422): E2"},
      {AcctProvider::freeagent, 400, R"({"error":"invalid_grant","error_description":"Gone"})", std::nullopt,
       "FreeAgent invoice create failed (400): Gone"},
      {AcctProvider::zoho, 400, R"({"code":4,"message":"Bad"})", std::nullopt, "Zoho Books invoice create failed (400): Bad"},
      {AcctProvider::zoho, 500, "<html><body>oops</body></html>", std::nullopt, "Zoho Books invoice create failed (500)"},
      {AcctProvider::zoho, 400, R"({"message":"   "})", std::nullopt, "Zoho Books invoice create failed (400): "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(acct_error_text(c.p, c.status, c.body, c.p == AcctProvider::quickbooks && c.status == 403 ? "invoice create" : "invoice create", c.tid),
              c.text);

  // The page is 7 + 2,000 = 2,007 characters long, so it passes the limit of 1,500. With é taking
  // two bytes, a cut counted in bytes would end elsewhere.
  std::string page = "<html>\n";
  for (int i = 0; i < 1000; ++i) page += "é\n";
  const std::string line = acct_failure_line(AcctProvider::xero, 502, page, "contacts", "t-9");
  EXPECT_TRUE(line.starts_with("ACCT Xero contacts failed HTTP 502 intuit_tid=t-9: <html> é é ")) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const std::string prefix = "ACCT Xero contacts failed HTTP 502 intuit_tid=t-9: ";
  // 1,500 characters: "<html>" and its line feed, 746 pairs of "é" and a line feed, one "é".
  EXPECT_EQ(line.size(), prefix.size() + 7 + 746 * 3 + 2);
}

TEST(AccountingOutcomes, LinksAreMadeOnlyFromUsableParts) {
  set_accounting_origins(built_origins());
  // One invoice serves both packages: Zoho's number comes from invoice_number, with its spaces
  // trimmed, and FreeAgent's from reference. "007" must keep its zeros, so it has to stay text.
  const Json inv = {{"invoice_number", " INV-1 "}, {"status", "draft"}, {"reference", "007"}};
  // The .com.au row shows that only the first label is dropped, so a two-part region survives. A
  // base that isn't https, or whose host isn't a Zoho API domain, gets the global link instead of
  // none.
  const std::pair<Json, const char*> zoho[] = {
      {Json::object(), "https://books.zoho.com/app/77#/invoices/9"},
      {{{"apiBase", "https://www.zohoapis.eu"}}, "https://books.zoho.eu/app/77#/invoices/9"},
      {{{"apiBase", "https://www.zohoapis.com.au"}}, "https://books.zoho.com.au/app/77#/invoices/9"},
      {{{"apiBase", "http://www.zohoapis.eu"}}, "https://books.zoho.com/app/77#/invoices/9"},
      {{{"apiBase", "https://www.evil.test"}}, "https://books.zoho.com/app/77#/invoices/9"},
  };
  for (const auto& [meta, link] : zoho) {
    const auto out = zoho_invoice_outcome(connection(AcctProvider::zoho, "77", meta), inv, "9");
    EXPECT_EQ(out.deep_link, link);
    EXPECT_EQ(out.provider_number, "INV-1");
  }
  // Unlike Zoho there is no global address to fall back on: without a usable subdomain the link is
  // absent.
  const std::pair<Json, std::optional<std::string>> freeagent[] = {
      {{{"subdomain", "acme"}}, "https://acme.freeagent.com/invoices/55"},
      {{{"subdomain", "acme"}, {"sandbox", true}}, "https://acme.sandbox.freeagent.com/invoices/55"},
      {{{"subdomain", "evil.test/x"}}, std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const auto& [meta, link] : freeagent) {
    const auto out = freeagent_invoice_outcome(connection(AcctProvider::freeagent, "", meta), inv,
                                               "https://api.freeagent.com/v2/invoices/55");
    EXPECT_EQ(out.deep_link, link);
    // FreeAgent's invoice ID is the full API URL, while the link takes only its last segment, 55.
    EXPECT_EQ(out.provider_invoice_id, "https://api.freeagent.com/v2/invoices/55");
    EXPECT_EQ(out.provider_number, "007");
  }
  // A URL ending in a slash has an empty last segment, and the link then ends after "/invoices/".
  EXPECT_EQ(freeagent_invoice_outcome(connection(AcctProvider::freeagent, "", {{"subdomain", "a"}}), inv, "x/").deep_link,
            "https://a.freeagent.com/invoices/");
  EXPECT_EQ(xero_invoice_link(connection(AcctProvider::xero, kXeroTenant, {{"shortCode", "!aB3"}}), "I"),
            "https://go.xero.com/organisationlogin/default.aspx?shortcode=!aB3&redirecturl=/AccountsReceivable/View.aspx?InvoiceID=I");
  // A missing code, one with an ampersand, which would split the query, and a number all lead to
  // the plain link without an organisation.
  for (const Json& meta : {Json::object(), Json{{"shortCode", "a&b"}}, Json{{"shortCode", 5}}})
    EXPECT_EQ(xero_invoice_link(connection(AcctProvider::xero, kXeroTenant, meta), "I"),
              "https://go.xero.com/AccountsReceivable/View.aspx?InvoiceID=I");
  set_accounting_origins(std::nullopt);
}

// The reading of replies, against scripted answers of the stand-in's accounting face.
class AccountingReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own server on the loopback address. Scripts and the request log go
    // through the control port, while the calls under test go to the accounting port held in base.
    // A failed start is fatal, so the test body doesn't run.
    auto s = standin::StandIn::start({.data_dir = dir.path, .keep_alive_seconds = 1});
    ASSERT_TRUE(s) << s.error().message;
    server = std::move(*s);
    base = "http://127.0.0.1:" + std::to_string(server->accounting_port());
  }
  // Sets the answer for a route before the call that should receive it; in these tests one send
  // follows each script.
  void script(const Json& fault) {
    httplib::Client c("127.0.0.1", server->control_port());
    auto r = c.Post("/control/faults", {{"X-Control-Token", server->token()}}, fault.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
  }
  Json logged() {
    httplib::Client c("127.0.0.1", server->control_port());
    auto r = c.Get("/control/requests", {{"X-Control-Token", server->token()}});
    return Json::parse(r->body)["requests"];
  }
  // "42" satisfies QuickBooks' digits rule, while Xero needs the UUID. The address is joined from
  // base directly, not through acct_url, so callers pass the full API path.
  Result<Json> send(AcctProvider p, const std::string& path) {
    AcctConnection c = connection(p, p == AcctProvider::xero ? kXeroTenant : "42");
    return send_acct_request(acct_request(c, "GET", base + path), "contacts", p);
  }
  // Declared before the server, so it is destroyed after it: the server stops before its data
  // directory goes.
  zv::testing::TempDir dir{"zv-acct-replies"};
  std::unique_ptr<standin::StandIn> server;
  std::string base;
};

TEST_F(AccountingReplies, EachKindOfReplyReadsAsItShould) {
  LogCapture log;
  script({{"route", "GET /books/v3/contacts"}, {"status", 200}, {"body", "  \n "}});
  EXPECT_EQ(*send(AcctProvider::zoho, "/books/v3/contacts"), Json(nullptr));
  script({{"route", "GET /books/v3/contacts"}, {"status", 200}, {"json", {{"code", 0}, {"contacts", Json::array()}}}});
  EXPECT_TRUE(send(AcctProvider::zoho, "/books/v3/contacts"));
  // The code is text here, not an integer, so the reply counts as a success.
  script({{"route", "GET /books/v3/contacts"}, {"status", 200}, {"json", {{"code", "7"}}}});
  EXPECT_TRUE(send(AcctProvider::zoho, "/books/v3/contacts"));
  // HTTP 200 with a non-zero code is a failure, and its text still shows the 200.
  script({{"route", "GET /books/v3/contacts"}, {"status", 200}, {"json", {{"code", 57}, {"message", "No"}}}});
  EXPECT_EQ(send(AcctProvider::zoho, "/books/v3/contacts").error().message, "Zoho Books contacts failed (200): No");
  script({{"route", "GET /books/v3/contacts"}, {"status", 200}, {"body", "<html>"}});
  EXPECT_TRUE(send(AcctProvider::zoho, "/books/v3/contacts").error().message.starts_with(
      "Zoho Books sent an unreadable reply (contacts): "));
  // Balanced brackets, so the syntax is valid, yet 300 nested arrays must be refused as unreadable
  // instead of being handed on.
  script({{"route", "GET /books/v3/contacts"}, {"status", 200}, {"body", std::string(300, '[') + std::string(300, ']')}});
  EXPECT_TRUE(send(AcctProvider::zoho, "/books/v3/contacts").error().message.starts_with(
      "Zoho Books sent an unreadable reply (contacts): "));
  // Only a failed HTTP status writes a log line; the Zoho code and the unreadable replies above
  // came with status 200.
  EXPECT_TRUE(log.lines.empty());

  // A redirect is a failed reply, not followed.
  script({{"route", "GET /api.xro/2.0/Contacts"}, {"status", 302}, {"headers", {{"Location", base + "/elsewhere"}}}});
  EXPECT_EQ(send(AcctProvider::xero, "/api.xro/2.0/Contacts").error().message, "Xero contacts failed (302)");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("ACCT Xero contacts failed HTTP 302: "), std::string::npos) << log.lines[0];
  // The Intuit reference of QuickBooks, kept only when it is plain ASCII.
  script({{"route", "GET /v3/company/{realm}/query"}, {"status", 400}, {"headers", {{"intuit_tid", "1-abc"}}},
          {"json", {{"Fault", {{"Error", Json::array({{{"Detail", "Bad query"}}})}}}}}});
  EXPECT_EQ(send(AcctProvider::quickbooks, "/v3/company/42/query").error().message,
            "QuickBooks contacts failed (400): Bad query (Intuit ref 1-abc)");
  EXPECT_NE(log.lines.back().find("failed HTTP 400 intuit_tid=1-abc: "), std::string::npos);
  // The two bytes of é lie outside printable ASCII, so the reference is dropped whole rather than
  // shortened to "1-".
  script({{"route", "GET /v3/company/{realm}/query"}, {"status", 400}, {"headers", {{"intuit_tid", "1-\xC3\xA9"}}}});
  EXPECT_EQ(send(AcctProvider::quickbooks, "/v3/company/42/query").error().message, "QuickBooks contacts failed (400)");
  // A package out of reach.
  AcctConnection c = connection(AcctProvider::freeagent, "");
  // Relies on nothing listening on port 1 of the loopback address, so the failure comes from the
  // connection and there is no status to report.
  const auto unreachable = send_acct_request(acct_request(c, "GET", "http://127.0.0.1:1/v2/contacts"), "contacts",
                                             AcctProvider::freeagent);
  EXPECT_TRUE(unreachable.error().message.starts_with("FreeAgent could not be reached (contacts): ")) << unreachable.error().message;
  // The redirect and the two QuickBooks failures make three; the unreachable package adds none,
  // because there was no reply to describe.
  EXPECT_EQ(log.lines.size(), 3u);

  // What went out: no product headers, the package's own headers, no token in the log.
  for (const auto& r : logged()) {
    for (const auto& [name, value] : r["headers"].items()) {
      EXPECT_FALSE(name.starts_with("x-zorvane")) << name;
      if (name == "user-agent") {
        EXPECT_EQ(value, "Zorvane");
      }
    }
    // A missing header reads as an empty string, so it fails the comparison instead of throwing.
    EXPECT_EQ(r["headers"].value("accept", ""), "application/json");
  }
  // tok-123 is the token that connection() puts into each request, so finding it here would mean
  // that the authorisation reached the log.
  for (const auto& l : log.lines) EXPECT_EQ(l.find("tok-123"), std::string::npos) << l;
}

}  // namespace
}  // namespace zv::invoicing::accounting
