// The identity service over raw HTTP: sign-up, verification, login, recovery on each road
// with a cookie jar, settings on both roads, whoami and the API logout.
#include "core/uuid.h"
#include "test_support.h"

namespace zv::standin::testing {
namespace {

// The client's cookie jar: pairs from Set-Cookie (before ";"), later ones replace earlier.
struct Jar {
  // Keyed by cookie name, so a name appears once and header() writes the pairs in sorted order,
  // whatever order the replies set them in.
  std::map<std::string, std::string> pairs;
  // Call this after each reply that may set cookies and before building the next Cookie header.
  // One reply can carry several Set-Cookie lines, and equal_range walks them all.
  void merge(const httplib::Headers& headers) {
    for (auto [it, end] = headers.equal_range("Set-Cookie"); it != end; ++it) {
      // With no ';' present, find gives npos and substr keeps the whole line. Attributes such as
      // Path or Max-Age are dropped, so the jar does not act on expiry: a cookie stays until a
      // later one of the same name replaces it.
      const std::string pair = it->second.substr(0, it->second.find(';'));
      // Splits at the first '=' only, so a value may itself contain '=': "a=b=c" becomes name "a"
      // with value "b=c". A pair without '=' is ignored.
      const auto eq = pair.find('=');
      if (eq != std::string::npos) pairs[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
  }
  std::string header() const {
    std::string out;
    // The separator is added only once something has been written, so {a:1, b:2} gives "a=1; b=2"
    // and an empty jar gives an empty string.
    for (const auto& [k, v] : pairs) out += (out.empty() ? "" : "; ") + k + "=" + v;
    return out;
  }
};

// Searches the flow's form nodes for the hidden CSRF field and returns its value. The body must
// already be a flow with "ui" and "nodes"; an error reply does not fit.
std::string csrf_of(const Json& flow) {
  for (const auto& node : flow["ui"]["nodes"]) {
    if (node["attributes"]["name"] == "csrf_token") return node["attributes"]["value"];
  }
  // An empty result means the flow had no such node; callers that depend on the token check for
  // this themselves.
  return "";
}

class IdentityTest : public StandInTest {
 protected:
  // Requests that also need cookies spell this pair out again, because they pass their own header
  // list.
  const httplib::Headers accept{{"Accept", "application/json"}};

  // Recovery start as the client makes it: the flow id, the jar and the CSRF token.
  struct Recovery {
    std::string flow;
    Jar jar;
    std::string csrf;
    // Reply to the address submission, kept so that tests can check it or compare it between a
    // known and an unknown address.
    Answer sent;
  };
  // Opens a browser flow, then submits the address in it, which has the code mailed to a known
  // account. Nothing is asserted here: callers inspect r.sent and fetch the code with last_code.
  Recovery start_recovery(const std::string& email) {
    auto id = identity();
    Recovery r;
    auto created = call(*id, "GET", "/self-service/recovery/browser", nullptr, accept);
    // The cookies must be in the jar before the next request, since the service accepts the CSRF
    // token only together with the cookie set here.
    r.jar.merge(created.headers);
    r.flow = created.body["id"];
    r.csrf = csrf_of(created.body);
    r.sent = call(*id, "POST", "/self-service/recovery?flow=" + r.flow,
                  {{"method", "code"}, {"email", email}, {"csrf_token", r.csrf}},
                  {{"Accept", "application/json"}, {"Cookie", r.jar.header()}});
    r.jar.merge(r.sent.headers);
    return r;
  }
  // Submits the code in the flow that start_recovery opened, with the same token. The Recovery is
  // taken by non-const reference because the reply's cookies go into its jar; on the browser road
  // that is how the session cookie reaches the later settings calls.
  Answer check_recovery(Recovery& r, const std::string& code) {
    auto a = call(*identity(), "POST", "/self-service/recovery?flow=" + r.flow,
                  {{"method", "code"}, {"code", code}, {"csrf_token", r.csrf}},
                  {{"Accept", "application/json"}, {"Cookie", r.jar.header()}});
    r.jar.merge(a.headers);
    return a;
  }
};

// The identity service's client model requires "schema_id" and "schema_url" of every
// identity: on registration, login, whoami and settings flows; the address serves the schema.
TEST_F(IdentityTest, EveryIdentityNamesItsSchema) {
  auto id = identity();
  auto flow = call(*id, "GET", "/self-service/registration/api");
  auto reg = call(*id, "POST", "/self-service/registration?flow=" + flow.body["id"].get<std::string>(),
                  {{"method", "password"}, {"traits", {{"email", "schema@user.test"}}}, {"password", "password1"}});
  ASSERT_EQ(reg.status, 200) << reg.raw;
  // Registration returns the verification flow to continue with, so no separate one has to be
  // opened.
  const std::string verification = reg.body["continue_with"][0]["flow"]["id"];
  // Login refuses an unverified address with 403, so the address is confirmed first. The reply is
  // not checked here; a failure would show up in the login assertion below.
  call(*id, "POST", "/self-service/verification?flow=" + verification,
       {{"method", "code"}, {"code", last_code("schema@user.test")}}, accept);
  auto login_flow = call(*id, "GET", "/self-service/login/api");
  auto login = call(*id, "POST", "/self-service/login?flow=" + login_flow.body["id"].get<std::string>(),
                    {{"method", "password"}, {"identifier", "schema@user.test"}, {"password", "password1"}});
  ASSERT_EQ(login.status, 200) << login.raw;
  const std::string t = login.body["session_token"];
  auto whoami = call(*id, "GET", "/sessions/whoami", nullptr, token(t));
  auto settings = call(*id, "GET", "/self-service/settings/api", nullptr, token(t));

  // Built from the running server's port, because the identities must name an address on this very
  // server. The same path is fetched at the end of the test.
  const std::string url = fmt::format("http://127.0.0.1:{}/schemas/ZGVmYXVsdA", server->identity_port());
  // Each reply nests the identity differently: login keeps it under "session", the others at the
  // top level. The label tells which reply failed.
  const std::pair<const char*, Json> identities[] = {{"registration", reg.body["identity"]},
                                                     {"login", login.body["session"]["identity"]},
                                                     {"whoami", whoami.body["identity"]},
                                                     {"settings", settings.body["identity"]}};
  for (const auto& [where, identity] : identities) {
    EXPECT_EQ(identity["schema_id"], "default") << where;
    EXPECT_EQ(identity["schema_url"], url) << where;
    EXPECT_EQ(identity["traits"]["email"], "schema@user.test") << where;
  }
  auto schema = call(*id, "GET", "/schemas/ZGVmYXVsdA");
  EXPECT_EQ(schema.status, 200);
  EXPECT_EQ(schema.body["properties"]["traits"]["required"], Json::array({"email"}));
  EXPECT_EQ(call(*id, "GET", "/schemas/other").status, 404);
}

TEST_F(IdentityTest, SignUpVerifyLoginAndTheApiKnowsTheAccount) {
  const std::string t = sign_up("new@user.test", "password1");
  ASSERT_FALSE(t.empty());
  // The token issued by the identity service is presented to the API, which must resolve it to the
  // same account; the id comparison below confirms that.
  auto me = call(*api(), "GET", "/v1/me", nullptr, token(t));
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body["email"], "new@user.test");
  EXPECT_TRUE(is_uuid_v4(me.body["id"].get<std::string>()));
  auto whoami = call(*identity(), "GET", "/sessions/whoami", nullptr, token(t));
  EXPECT_EQ(whoami.body["identity"]["traits"]["email"], "new@user.test");
  EXPECT_EQ(whoami.body["identity"]["id"], me.body["id"]);
  EXPECT_EQ(call(*identity(), "GET", "/sessions/whoami", nullptr, token("nope")).status, 401);
  // The API origin does not answer identity paths, nor the identity origin API paths.
  EXPECT_EQ(call(*api(), "GET", "/self-service/login/api").status, 404);
  // The token is valid here, so a 404 can only come from the path and not from a refused session.
  EXPECT_EQ(call(*identity(), "GET", "/v1/me", nullptr, token(t)).status, 404);
}

TEST_F(IdentityTest, LoginRefusalsAreTheServicesOwn) {
  sign_up("known@user.test", "password1");
  // Created through the control face so that the account exists with a password but an unverified
  // address.
  control("POST", "/control/accounts", {{"email", "unconfirmed@user.test"}, {"password", "password1"}, {"verified", false}});
  auto id = identity();
  struct Case {
    std::string email, password;
    int status;
    // Empty where no error id is checked, as in the 400 cases, which report through the form
    // messages instead.
    std::string error_id;
  };
  // A wrong password and an unknown address both give 400, an unverified one gives 403 with an
  // error id even though the password is right, and the last case shows that letter case in the
  // address does not matter.
  for (const Case& c : std::vector<Case>{{"known@user.test", "wrong-pass", 400, ""},
                                         {"nobody@user.test", "password1", 400, ""},
                                         {"unconfirmed@user.test", "password1", 403, "session_verified_address_required"},
                                         {"KNOWN@user.test", "password1", 200, ""}}) {
    // Every case gets its own flow, so an earlier attempt cannot affect a later one.
    auto flow = call(*id, "GET", "/self-service/login/api");
    auto r = call(*id, "POST", "/self-service/login?flow=" + flow.body["id"].get<std::string>(),
                  {{"method", "password"}, {"identifier", c.email}, {"password", c.password}});
    EXPECT_EQ(r.status, c.status) << c.email << ' ' << r.raw;
    if (!c.error_id.empty()) {
      EXPECT_EQ(r.body["error"]["id"], c.error_id);
    }
    if (c.status == 400) {
      EXPECT_EQ(r.body["ui"]["messages"][0]["type"], "error");
    }
    if (c.status == 200) {
      EXPECT_TRUE(r.body["session_token"].is_string());
    }
  }
}

TEST_F(IdentityTest, RegistrationRefusesTakenAddressesAndShortPasswords) {
  sign_up("taken@user.test", "password1");
  auto id = identity();
  auto submit = [&](const std::string& email, const std::string& password) {
    auto flow = call(*id, "GET", "/self-service/registration/api");
    return call(*id, "POST", "/self-service/registration?flow=" + flow.body["id"].get<std::string>(),
                {{"method", "password"}, {"traits", {{"email", email}}}, {"password", password}});
  };
  // The password differs from the one used at sign-up, so the refusal rests on the address alone.
  auto taken = submit("taken@user.test", "password2");
  EXPECT_EQ(taken.status, 400);
  EXPECT_NE(taken.body["ui"]["messages"][0]["text"].get<std::string>().find("exists already"), std::string::npos);
  // "seven77" has 7 characters, one below the minimum of 8, and the message must quote that count.
  auto short_pw = submit("short@user.test", "seven77");
  EXPECT_EQ(short_pw.status, 400);
  bool found = false;
  for (const auto& node : short_pw.body["ui"]["nodes"]) {
    // This error hangs on the password field's own node, not on the form-wide messages. The empty
    // check comes first because the next line reads element 0.
    if (node["attributes"]["name"] == "password" && !node["messages"].empty()) {
      found = node["messages"][0]["text"] == "The password must be at least 8 characters long, but got 7.";
    }
  }
  EXPECT_TRUE(found) << short_pw.raw;
  // Traits are left out altogether. Such a malformed submission is answered with an "error" object
  // carrying a reason, not with form messages.
  auto bad = call(*id, "POST", "/self-service/registration?flow=" + call(*id, "GET", "/self-service/registration/api").body["id"].get<std::string>(),
                  {{"method", "password"}, {"password", "password1"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.body["error"]["reason"].is_string());
}

TEST_F(IdentityTest, VerificationCodesAreSingleUseAndWrongOnesReadable) {
  control("POST", "/control/accounts", {{"email", "v@user.test"}, {"password", "password1"}, {"verified", false}});
  auto id = identity();
  const std::string flow = call(*id, "GET", "/self-service/verification/api", nullptr, accept).body["id"];
  // Submitting an address instead of a code makes the service mail a code, which the next step
  // reads back.
  auto sent = call(*id, "POST", "/self-service/verification?flow=" + flow, {{"method", "code"}, {"email", "v@user.test"}}, accept);
  EXPECT_EQ(sent.status, 200);
  const std::string code = last_code("v@user.test");
  // The wrong guess must never equal the real code: if the mailed code happens to be "000000",
  // "111111" is sent instead.
  auto wrong = call(*id, "POST", "/self-service/verification?flow=" + flow,
                    {{"method", "code"}, {"code", code == "000000" ? "111111" : "000000"}}, accept);
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.body["ui"]["messages"][0]["text"],
            "The verification code is invalid or has already been used. Please try again.");
  // The same flow and code still work after the failed guess, so a wrong attempt uses up neither.
  auto right = call(*id, "POST", "/self-service/verification?flow=" + flow, {{"method", "code"}, {"code", code}}, accept);
  EXPECT_EQ(right.body["state"], "passed_challenge");
  // Repeating the accepted code is refused, which shows that success consumed it.
  EXPECT_EQ(call(*id, "POST", "/self-service/verification?flow=" + flow, {{"method", "code"}, {"code", code}}, accept).status, 400);
  // Sign-in works only for a verified address, so a token here proves that the verification took
  // effect on the account.
  EXPECT_FALSE(sign_in("v@user.test", "password1").empty());
}

TEST_F(IdentityTest, FlowsExpireAndUnknownOnesAreNotFound) {
  auto id = identity();
  // No account is created for this address. The flow is judged before the credentials, so the
  // expected answers are 410 or 404 and not the 400 of a failed login.
  auto submit = [&](const std::string& flow) {
    return call(*id, "POST", "/self-service/login?flow=" + flow,
                {{"method", "password"}, {"identifier", "a@user.test"}, {"password", "password1"}});
  };
  const std::string one = call(*id, "GET", "/self-service/login/api").body["id"];
  control("POST", "/control/flows/" + one + "/expire");
  auto expired = submit(one);
  EXPECT_EQ(expired.status, 410);
  EXPECT_EQ(expired.body["error"]["id"], "self_service_flow_expired");
  // A fresh UUID is well formed but belongs to no flow, which separates "not found" from
  // "expired".
  EXPECT_EQ(submit(uuid_v4()).status, 404);

  // The lifetime is shortened before the flow is created. Moving the clock by 61000 ms then puts
  // the flow 1000 ms past its 60000 ms, with no real waiting.
  control("PUT", "/control/settings", {{"flowLifetimeMs", 60000}});
  const std::string two = call(*id, "GET", "/self-service/login/api").body["id"];
  control("POST", "/control/clock", {{"advanceMs", 61000}});
  EXPECT_EQ(submit(two).body["error"]["id"], "self_service_flow_expired");
}

TEST_F(IdentityTest, RecoveryTakesTheBrowserRoadWithTheCookieJar) {
  sign_up("lost@user.test", "password1");
  Recovery r = start_recovery("lost@user.test");
  EXPECT_EQ(r.sent.status, 200);
  EXPECT_FALSE(r.csrf.empty());
  auto check = check_recovery(r, last_code("lost@user.test"));
  // On this road a correct code is answered with 422 and a redirect target instead of 200. The
  // assertion is fatal because the lines below parse that target.
  ASSERT_EQ(check.status, 422) << check.raw;
  EXPECT_EQ(check.body["error"]["id"], "browser_location_change_required");
  const std::string redirect = check.body["redirect_browser_to"];
  // Takes everything after "flow=", whose length is 5, so the id has to be the last part of the
  // address: "...?flow=abc" yields "abc".
  const std::string settings = redirect.substr(redirect.find("flow=") + 5);
  EXPECT_TRUE(r.jar.pairs.contains("ory_kratos_session"));

  auto id = identity();
  // The settings flow belongs to the session that recovery has just opened, so the jar must be
  // sent along.
  auto flow = call(*id, "GET", "/self-service/settings/flows?id=" + settings, nullptr,
                   {{"Accept", "application/json"}, {"Cookie", r.jar.header()}});
  ASSERT_EQ(flow.status, 200) << flow.raw;
  r.jar.merge(flow.headers);
  // The token is read from the settings flow, since the one held in the Recovery came from the
  // recovery flow.
  const std::string csrf = csrf_of(flow.body);
  auto too_short = call(*id, "POST", "/self-service/settings?flow=" + settings,
                        {{"method", "password"}, {"password", "short"}, {"csrf_token", csrf}},
                        {{"Accept", "application/json"}, {"Cookie", r.jar.header()}});
  EXPECT_EQ(too_short.status, 400);
  // Reuses the flow and token of the refused attempt: a password that is too short leaves the flow
  // open for another try.
  auto set = call(*id, "POST", "/self-service/settings?flow=" + settings,
                  {{"method", "password"}, {"password", "new-password"}, {"csrf_token", csrf}},
                  {{"Accept", "application/json"}, {"Cookie", r.jar.header()}});
  EXPECT_EQ(set.status, 200) << set.raw;
  EXPECT_FALSE(sign_in("lost@user.test", "new-password").empty());
  // Without the jar the settings flow is not readable.
  EXPECT_EQ(call(*id, "GET", "/self-service/settings/flows?id=" + settings, nullptr, accept).status, 401);
}

TEST_F(IdentityTest, RecoveryTakesATokenRoadWhenTheControlFaceSaysSo) {
  sign_up("road@user.test", "password1");
  // Both passes use the same account. Each sets the road before starting recovery and ends with
  // its own password, "password-token" and then "password-continue_with", so the sign-in at the
  // end proves that pass's change.
  for (const std::string road : {"token", "continue_with"}) {
    control("PUT", "/control/settings", {{"recoveryRoad", road}});
    Recovery r = start_recovery("road@user.test");
    auto check = check_recovery(r, last_code("road@user.test"));
    ASSERT_EQ(check.status, 200) << road << ' ' << check.raw;
    std::string t;
    // The session token sits in a different place on each road: at the top level on "token", or in
    // the second "continue_with" entry, with the first entry carrying none. The other road's field
    // must be absent.
    if (road == "token") {
      t = check.body["session_token"];
      EXPECT_FALSE(check.body.contains("continue_with"));
    } else {
      EXPECT_FALSE(check.body.contains("session_token"));
      EXPECT_FALSE(check.body["continue_with"][0].contains("ory_session_token"));
      t = check.body["continue_with"][1]["ory_session_token"];
    }
    auto id = identity();
    // With a session token the settings calls need neither the cookie jar nor a CSRF token.
    auto flow = call(*id, "GET", "/self-service/settings/api", nullptr, token(t));
    ASSERT_EQ(flow.status, 200);
    EXPECT_EQ(flow.body["identity"]["traits"]["email"], "road@user.test");
    auto set = call(*id, "POST", "/self-service/settings?flow=" + flow.body["id"].get<std::string>(),
                    {{"method", "password"}, {"password", "password-" + road}}, token(t));
    EXPECT_EQ(set.status, 200) << set.raw;
    EXPECT_FALSE(sign_in("road@user.test", "password-" + road).empty());
  }
}

TEST_F(IdentityTest, RecoveryRefusesACsrfMismatchAndNeverTellsWhetherAnAddressExists) {
  sign_up("real@user.test", "password1");
  Recovery known = start_recovery("real@user.test");
  Recovery unknown = start_recovery("ghost@user.test");
  // Status and messages must match exactly, or a caller could tell registered addresses from
  // unregistered ones. The only difference is in the mailbox, where the unknown address receives
  // nothing.
  EXPECT_EQ(known.sent.status, unknown.sent.status);
  EXPECT_EQ(known.sent.body["ui"]["messages"], unknown.sent.body["ui"]["messages"]);
  EXPECT_EQ(control("GET", "/control/mail?to=ghost@user.test")["mails"].size(), 0u);

  auto id = identity();
  // The real cookie with a forged token, then the real token without a cookie: each half alone
  // gets 403. A wrong code would give 400, so the mismatch is reported ahead of it.
  auto bad_token = call(*id, "POST", "/self-service/recovery?flow=" + known.flow,
                        {{"method", "code"}, {"code", "123456"}, {"csrf_token", "forged"}},
                        {{"Accept", "application/json"}, {"Cookie", known.jar.header()}});
  EXPECT_EQ(bad_token.status, 403);
  EXPECT_EQ(bad_token.body["error"]["id"], "csrf_mismatch");
  auto no_cookie = call(*id, "POST", "/self-service/recovery?flow=" + known.flow,
                        {{"method", "code"}, {"code", "123456"}, {"csrf_token", known.csrf}}, accept);
  EXPECT_EQ(no_cookie.status, 403);
  // With both halves right the same flow gets as far as checking the code, so the two refusals did
  // not close it. The guess again avoids the real code.
  auto wrong = check_recovery(known, "000000" == last_code("real@user.test") ? "111111" : "000000");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_NE(wrong.body["ui"]["messages"][0]["text"].get<std::string>().find("invalid"), std::string::npos);
}

TEST_F(IdentityTest, ApiSettingsWantARecentSignInAndChangeTheAddress) {
  const std::string t = sign_up("old@user.test", "password1");
  auto id = identity();
  auto flow = call(*id, "GET", "/self-service/settings/api", nullptr, token(t));
  ASSERT_EQ(flow.status, 200);
  const std::string fid = flow.body["id"];
  // Moves the clock 11 * 60 * 1000 = 660000 ms, or eleven minutes. The session is then too old for
  // a password change, while the flow is still alive: the answer is 403, not 410.
  control("POST", "/control/clock", {{"advanceMs", 11 * 60 * 1000}});
  auto stale = call(*id, "POST", "/self-service/settings?flow=" + fid, {{"method", "password"}, {"password", "password2"}}, token(t));
  EXPECT_EQ(stale.status, 403);
  EXPECT_EQ(stale.body["error"]["id"], "reauthentication_needed");

  // A new sign-in gives a recent session, and a new flow is opened with its token.
  const std::string fresh = sign_in("old@user.test", "password1");
  auto flow2 = call(*id, "GET", "/self-service/settings/api", nullptr, token(fresh));
  // Starts from the current traits and sends the full set back, with the address changed and a
  // name added.
  Json traits = flow2.body["identity"]["traits"];
  traits["email"] = "changed@user.test";
  traits["name"] = "Kept Trait";
  auto changed = call(*id, "POST", "/self-service/settings?flow=" + flow2.body["id"].get<std::string>(),
                      {{"method", "profile"}, {"traits", traits}}, token(fresh));
  ASSERT_EQ(changed.status, 200) << changed.raw;
  EXPECT_EQ(changed.body["continue_with"][0]["action"], "show_verification_ui");
  // Changing the address starts a verification flow of its own; its id is needed to confirm the
  // new address below.
  const std::string verification = changed.body["continue_with"][0]["flow"]["id"];
  auto whoami = call(*id, "GET", "/sessions/whoami", nullptr, token(fresh));
  EXPECT_EQ(whoami.body["identity"]["traits"]["email"], "changed@user.test");
  EXPECT_EQ(whoami.body["identity"]["traits"]["name"], "Kept Trait");
  // The new address applies at once but starts out unverified, and the session that changed it
  // keeps working.
  EXPECT_EQ(whoami.body["identity"]["verifiable_addresses"][0]["verified"], false);
  auto ok = call(*id, "POST", "/self-service/verification?flow=" + verification,
                 {{"method", "code"}, {"code", last_code("changed@user.test")}}, accept);
  EXPECT_EQ(ok.body["state"], "passed_challenge");
  // The API reports the new address for the same session token, so both services agree on the
  // account after the change.
  EXPECT_EQ(call(*api(), "GET", "/v1/me", nullptr, token(fresh)).body["email"], "changed@user.test");
  EXPECT_EQ(call(*id, "GET", "/self-service/settings/api", nullptr, token("nope")).status, 401);
}

TEST_F(IdentityTest, ApiLogoutRevokesThatSessionOnly) {
  // Two sessions of one account, so that ending the first can be shown to leave the second alone.
  const std::string a = sign_up("out@user.test", "password1");
  const std::string b = sign_in("out@user.test", "password1");
  // The session to end is named by the token in the request body, not by a header.
  auto r = identity()->Delete("/self-service/logout/api", Json{{"session_token", a}}.dump(), "application/json");
  // httplib's result is empty when the request itself failed, so this must hold before r is
  // dereferenced.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(call(*api(), "GET", "/v1/me", nullptr, token(a)).status, 401);
  EXPECT_EQ(call(*api(), "GET", "/v1/me", nullptr, token(b)).status, 200);
}

}  // namespace
}  // namespace zv::standin::testing
