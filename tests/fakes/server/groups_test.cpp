// The account, broker and booking groups over raw HTTP, every reply read strictly.
#include "core/uuid.h"
#include "test_support.h"

namespace zv::standin::testing {
namespace {

// Drives the account, broker and booking routes as one signed-up account and checks the answers
// against exact JSON or status codes. SetUp() creates the account, v1() sends requests with its
// token, and control() prepares or reads server state that a client could not reach, such as
// migration counts, connections, settings and mail. A few checks go past HTTP and ask the server's
// context for its database or its origins. Steps within a test build on earlier ones, so moving or
// removing a request can change what later lines should see.
class GroupsTest : public StandInTest {
 protected:
  // sign_up() hands back a token, so the account id has to be read from /v1/me. The control routes
  // and the database checks name the account by that id, not by its address.
  void SetUp() override {
    StandInTest::SetUp();
    t = sign_up("groups@user.test", "password1");
    me = call(*api(), "GET", "/v1/me", nullptr, token(t)).body["id"];
  }
  // Requests that must come from a second session, or from nobody, use call() directly, as the
  // revoked-session and public health checks do.
  Answer v1(const std::string& method, const std::string& path, const Json& body = nullptr) {
    return call(*api(), method, path, body, token(t));
  }
  // The token that v1() sends and the account id. GoogleTest builds a new fixture object for each
  // test, so neither carries over.
  std::string t, me;
};

// Every route of the groups answers a 2xx JSON body the strict readers accept.
TEST_F(GroupsTest, EveryRouteAnswersStrictJson) {
  // Without these counts the migration run in the table would answer 409, and without the
  // connection the google probe would answer not_connected.
  control("PUT", "/control/accounts/" + me + "/v1", {{"workspaces", 3}, {"existingRecords", 40}, {"timeSegments", 12}});
  control("PUT", "/control/accounts/" + me + "/connections/google", {{"status", "active"}, {"providerEmail", "g@user.test"}});
  // The widget is made before the table because its id becomes part of two paths in it.
  const std::string widget = v1("POST", "/v1/booking-widgets", {{"name", "Call"}}).body["widget"]["id"];
  struct Case {
    std::string method, path;
    Json body;
  };
  // The rows run in order: the widget is renamed before it is deleted. Some rows check that doing
  // nothing is still a success, such as dismissing an unknown notice.
  const std::vector<Case> cases = {
      {"GET", "/v1/me", nullptr},
      {"POST", "/v1/me/profile", {{"displayName", "Ada Lovelace"}}},
      {"GET", "/v1/me/notices", nullptr},
      {"POST", "/v1/me/notices/dismiss", {{"id", "nothing"}}},
      {"GET", "/v1/me/consents", nullptr},
      {"POST", "/v1/me/consents", {{"marketing", true}, {"source", "settings"}}},
      {"POST", "/v1/feedback", {{"kind", "feature"}, {"message", "More"}, {"build", nullptr}, {"reference", "abcd1234"}}},
      {"GET", "/health", nullptr},
      {"GET", "/v1/migration/self/status", nullptr},
      {"POST", "/v1/migration/self/run", nullptr},
      {"POST", "/v1/crm/notify-action", {{"email", "out@side.test"}, {"dealTitle", "Deal"}, {"nextStep", "Call"}, {"due", nullptr}, {"company", nullptr}, {"notes", nullptr}}},
      {"POST", "/v1/broker/xero/start", nullptr},
      {"GET", "/v1/broker/connections", nullptr},
      {"GET", "/v1/broker/google/probe", nullptr},
      {"DELETE", "/v1/broker/xero", nullptr},
      {"GET", "/v1/booking-widgets", nullptr},
      {"POST", "/v1/booking-widgets", {{"name", "Other"}, {"durationMinutes", 45}}},
      {"PUT", "/v1/booking-widgets/" + widget, {{"name", "Renamed"}}},
      {"POST", "/v1/booking-widgets/identity", {{"bizName", "Acme"}, {"bizLogo", ""}, {"bizAddress", ""}, {"bizEmail", ""}, {"bizPhone", ""}}},
      {"DELETE", "/v1/booking-widgets/" + widget, nullptr},
      {"POST", "/v1/me/sessions/revoke-others", nullptr},
  };
  // EXPECT is used rather than ASSERT so that one failing route does not hide the others, and the
  // method and path in the message tell which row failed.
  for (const auto& c : cases) {
    auto r = v1(c.method, c.path, c.body);
    EXPECT_GE(r.status, 200) << c.method << ' ' << c.path << ' ' << r.raw;
    EXPECT_LT(r.status, 300) << c.method << ' ' << c.path << ' ' << r.raw;
    EXPECT_TRUE(r.body.is_object()) << c.method << ' ' << c.path << " has a JSON body";
  }
}

TEST_F(GroupsTest, AccountRecordsWhatTheClientSends) {
  // A second session of the same account, so that revoke-others has exactly one session to end.
  // The caller's own session survives, since v1() goes on working below.
  const std::string other = sign_in("groups@user.test", "password1");
  EXPECT_EQ(v1("POST", "/v1/me/sessions/revoke-others").body, Json({{"revoked", 1}}));
  EXPECT_EQ(call(*api(), "GET", "/v1/me", nullptr, token(other)).status, 401);
  v1("POST", "/v1/me/profile", {{"displayName", "Ada"}});
  // The two object posts add up by key: onboarding stays true and marketing goes from false to
  // true. The terms and source fields are accepted but do not show in the reading.
  v1("POST", "/v1/me/consents", {{"onboarding", true}, {"marketing", false}, {"terms", true}, {"source", "desktop-signup"}});
  v1("POST", "/v1/me/consents", {{"marketing", true}, {"source", "settings"}});
  // An array holds no consent keys, so the reading does not change, yet the log must still keep
  // the payload as its third entry.
  v1("POST", "/v1/me/consents", Json::array({1, 2}));
  EXPECT_EQ(v1("GET", "/v1/me/consents").body,
            Json({{"consents", {{"onboarding", {{"granted", true}}}, {"marketing", {{"granted", true}}}}}}));
  const Json notice = control("POST", "/control/accounts/" + me + "/notices", {{"kind", "mail_bounce"}, {"body", "Check"}});
  auto notices = v1("GET", "/v1/me/notices").body["notices"];
  // The fatal check stops the test before notices[0] is read from an empty list.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["kind"], "mail_bounce");
  EXPECT_TRUE(notices[0]["createdAt"].is_string());
  v1("POST", "/v1/me/notices/dismiss", {{"id", notice["id"]}});
  EXPECT_TRUE(v1("GET", "/v1/me/notices").body["notices"].empty());
  v1("POST", "/v1/feedback", {{"kind", "feedback"}, {"message", "Nice"}});
  EXPECT_EQ(v1("POST", "/v1/feedback", {{"kind", "feedback"}}).body, Json({{"error", "invalid_body"}}));

  const Json account = control("GET", "/control/accounts/" + me);
  EXPECT_EQ(account["displayName"], "Ada");
  EXPECT_EQ(account["consentLog"].size(), 3u);
  EXPECT_EQ(account["consentLog"][2]["payload"], Json::array({1, 2}));
  EXPECT_EQ(account["feedback"][0]["message"], "Nice");
  // The sign-up session and the second sign-in. Revoking stamps revokedAt on the entry and leaves
  // it in the list.
  EXPECT_EQ(account["sessions"].size(), 2u);
  EXPECT_TRUE(account["sessions"][1]["revokedAt"].is_string());

  v1("POST", "/v1/crm/notify-action", {{"email", "owner@outside.test"}, {"dealTitle", "Big deal"}, {"nextStep", "Call back"}, {"due", "2026-01-02"}, {"company", nullptr}, {"notes", nullptr}});
  // The message goes to an address with no account here, so it is looked up by recipient through
  // the control route.
  const Json mails = control("GET", "/control/mail?to=owner@outside.test")["mails"];
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0]["body"].get<std::string>().find("Call back"), std::string::npos);
}

TEST_F(GroupsTest, HealthAndMigrationFollowTheControlFace) {
  EXPECT_EQ(v1("GET", "/health").body["config"],
            Json({{"xero", true}, {"quickbooks", true}, {"freeagent", true}, {"zoho", true}}));
  // The setting replaces the whole map: quickbooks and freeagent disappear instead of keeping
  // their defaults. The next request carries no token, which shows that health needs no sign-in.
  control("PUT", "/control/settings", {{"health", {{"xero", true}, {"zoho", false}}}});
  EXPECT_EQ(call(*api(), "GET", "/health").body["config"], Json({{"xero", true}, {"zoho", false}}));

  // An account with no counts is not eligible, and a run is refused with 409 instead of migrating
  // nothing.
  EXPECT_EQ(v1("GET", "/v1/migration/self/status").body["eligible"], false);
  EXPECT_EQ(v1("POST", "/v1/migration/self/run").status, 409);
  control("PUT", "/control/accounts/" + me + "/v1",
          {{"workspaces", 3}, {"workspacesActive", 2}, {"workspacesArchived", 1}, {"existingRecords", 40}, {"timeSegments", 12}});
  auto status = v1("GET", "/v1/migration/self/status").body;
  // timeSegments is left out of the status and shows only in the result of the run, as
  // time_segments with the value 12.
  EXPECT_EQ(status, Json({{"eligible", true}, {"alreadyMigrated", false}, {"workspaces", 3}, {"workspacesActive", 2},
                          {"workspacesArchived", 1}, {"existingRecords", 40}}));
  EXPECT_EQ(v1("POST", "/v1/migration/self/run").body["counts"]["time_segments"], 12);
  EXPECT_EQ(v1("GET", "/v1/migration/self/status").body["alreadyMigrated"], true);
}

TEST_F(GroupsTest, DeletingTheAccountRemovesItEverywhere) {
  // The widget and the connection put rows into their tables, so the zero counts at the end prove
  // a removal.
  v1("POST", "/v1/booking-widgets", {{"name", "Gone"}});
  control("PUT", "/control/accounts/" + me + "/connections/xero", {{"status", "active"}});
  // The confirmation is case-sensitive and required. Both refusals must leave the account in
  // place, or the third request would fail with the same token.
  EXPECT_EQ(v1("POST", "/v1/me/delete", {{"confirm", "delete"}}).body, Json({{"error", "confirm_required"}}));
  EXPECT_EQ(v1("POST", "/v1/me/delete").body, Json({{"error", "confirm_required"}}));
  EXPECT_EQ(v1("POST", "/v1/me/delete", {{"confirm", "DELETE"}}).status, 200);
  EXPECT_EQ(v1("GET", "/v1/me").status, 401);
  control("GET", "/control/accounts/" + me, nullptr, 404);
  for (const char* table : {"booking_widgets", "broker_connections", "sessions", "account_profiles"}) {
    // The sessions table names its owner identity_id, the others account_id. The fallback of -1
    // keeps a query without a value from passing as a count of zero.
    auto n = server->context().db().query_value<std::int64_t>(fmt::format("SELECT count(*) FROM {} WHERE {} = ?1", table,
                                                                          std::string(table) == "sessions" ? "identity_id" : "account_id"),
                                                              me);
    EXPECT_EQ(n.value().value_or(-1), 0) << table;
  }
  // The address is free again.
  EXPECT_FALSE(sign_up("groups@user.test", "password2").empty());
}

TEST_F(GroupsTest, BrokerConnectsThroughItsProviderPage) {
  auto start = v1("POST", "/v1/broker/google/start");
  const std::string url = start.body["url"];
  // This check is fatal because the lines below cut the address up by position and rely on the
  // origin prefix and the state parameter.
  ASSERT_TRUE(url.starts_with(server->context().origins().api + "/broker-provider/google?state=")) << url;
  auto c = api();
  // The client takes a path, so the origin is cut off the front of the absolute address.
  auto page = c->Get(url.substr(server->context().origins().api.size()));
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find(">Allow<"), std::string::npos);
  EXPECT_NE(page->body.find(">Deny<"), std::string::npos);
  // Six is the length of "state=". The state is the last parameter, so the rest of the string is
  // its value.
  const std::string state = url.substr(url.find("state=") + 6);
  auto landed = c->Get("/v1/broker/callback/google?state=" + state);
  EXPECT_EQ(landed->status, 200);
  EXPECT_EQ(c->Get("/v1/broker/callback/google?state=" + state)->status, 400) << "the state is single use";
  // Nobody typed an address on the provider page, so the connection shows the account's own.
  EXPECT_EQ(v1("GET", "/v1/broker/connections").body,
            Json({{"connections", Json::array({{{"provider", "google"}, {"status", "active"}, {"providerEmail", "groups@user.test"}}})}}));
  control("PUT", "/control/settings", {{"probeCount", 7}});
  EXPECT_EQ(v1("GET", "/v1/broker/google/probe").body, Json({{"busyNext24h", 7}}));

  // A refusal comes back with a valid state plus an error. The count stays at one, the google
  // connection made above, so no xero entry was stored.
  const std::string deny = v1("POST", "/v1/broker/xero/start").body["url"];
  c->Get("/v1/broker/callback/xero?state=" + deny.substr(deny.find("state=") + 6) + "&error=access_denied");
  EXPECT_EQ(v1("GET", "/v1/broker/connections").body["connections"].size(), 1u);

  EXPECT_EQ(v1("POST", "/v1/broker/myspace/start").body, Json({{"error", "unknown_provider"}}));
  EXPECT_EQ(v1("GET", "/v1/broker/myspace/probe").status, 404);
  EXPECT_EQ(v1("DELETE", "/v1/broker/google").status, 200);
  EXPECT_EQ(v1("GET", "/v1/broker/google/probe").body, Json({{"error", "not_connected"}}));
  // Switching the broker off comes last because it makes start fail even for a known provider.
  control("PUT", "/control/settings", {{"broker", false}});
  EXPECT_EQ(v1("POST", "/v1/broker/google/start").body, Json({{"error", "broker_not_configured"}}));
}

TEST_F(GroupsTest, BookingWidgetsKeepWhatIsSentAndShowAPublicPage) {
  // The client sends crmContact and reads it back as crmEnabled. The id it sends must lose against
  // the one the server makes.
  Json input = {{"name", "Intro"}, {"durationMinutes", 30}, {"crmContact", true}, {"status", "active"},
                {"description", "<b>Hi</b>"}, {"id", "ignored"}};
  const Json created = v1("POST", "/v1/booking-widgets", input).body["widget"];
  const std::string id = created["id"];
  EXPECT_NE(id, "ignored");
  EXPECT_EQ(created["accountId"], me);
  EXPECT_EQ(created["crmEnabled"], true);
  EXPECT_EQ(created["durationMinutes"], 30);
  // Raw and percent-encoded ids reach the same widget.
  std::string encoded = id;
  // Each hyphen becomes %2D, so "ab-cd" turns into "ab%2Dcd". The loop ends because the
  // replacement holds no hyphen.
  for (std::size_t at; (at = encoded.find('-')) != std::string::npos;) encoded.replace(at, 1, "%2D");
  EXPECT_EQ(v1("PUT", "/v1/booking-widgets/" + encoded, {{"name", "Renamed"}, {"status", "paused"}}).status, 200);
  auto list = v1("GET", "/v1/booking-widgets").body["widgets"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Renamed");
  // The PUT carried no crmContact, so the flag falls to false and does not keep the true from
  // creation.
  EXPECT_EQ(list[0]["crmEnabled"], false);
  v1("POST", "/v1/booking-widgets/identity", {{"bizName", "Acme & Co"}, {"bizLogo", ""}, {"bizAddress", ""}, {"bizEmail", ""}, {"bizPhone", ""}});
  auto page = api()->Get("/w/" + id);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Acme &amp; Co"), std::string::npos);
  // A paused widget still has its page and says so there; only an unknown id gives 404.
  EXPECT_NE(page->body.find("paused"), std::string::npos);
  EXPECT_EQ(api()->Get("/w/" + zv::uuid_v4())->status, 404);

  EXPECT_EQ(v1("PUT", "/v1/booking-widgets/" + zv::uuid_v4(), {{"name", "x"}}).body, Json({{"error", "no_such_widget"}}));
  EXPECT_EQ(v1("DELETE", "/v1/booking-widgets/" + zv::uuid_v4()).body, Json({{"error", "no_such_widget"}}));
  EXPECT_EQ(v1("POST", "/v1/booking-widgets", {{"durationMinutes", 30}}).body, Json({{"error", "invalid_body"}}));
  EXPECT_EQ(v1("DELETE", "/v1/booking-widgets/" + id).status, 200);
  EXPECT_TRUE(v1("GET", "/v1/booking-widgets").body["widgets"].empty());
}

}  // namespace
}  // namespace zv::standin::testing
