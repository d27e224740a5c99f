// The providers' fakes over real loopback sockets: the sign-in checks of both providers, the
// token exchanges, revocation, calendar lists, the 401 shapes, scripted faults, the control
// face and its root page, restarts and the executable's start and end.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>

#include "answer.h"
#include "core/test_support.h"
#include "host.h"

namespace zv::providers {
namespace {

using zv::testing::read_file;
using zv::testing::TempDir;

// 65 characters, all letters, digits and hyphens, so it falls within the 43 to 128 unreserved
// characters that PKCE allows. Both sign-in helpers send its challenge and both exchange helpers
// send the verifier itself, so the two halves match unless a case changes one.
constexpr const char* kVerifier = "verifier-0123456789-0123456789-0123456789-0123456789-0123456789ab";
constexpr const char* kGoogleScope = "https://www.googleapis.com/auth/calendar";

// The S256 challenge of a verifier, worked out here with libsodium and without the fakes' own PKCE
// code, so a mistake in verifier_matches can't cancel itself out in the tests.
std::string challenge(std::string_view verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  // The 32 digest bytes become 43 base64url characters without padding. The length macro counts
  // the closing NUL too, so the array has 44 places and can be returned as a C string.
  char out[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

// The query parameters of a Location.
std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> out;
  const auto q = url.find('?');
  // Without a query the map is empty. Callers look names up with operator[], so a missing
  // parameter reads as "" and doesn't throw.
  if (q == std::string::npos) return out;
  auto form = parse_form(url.substr(q + 1));
  // A query that doesn't parse, for instance one that repeats a name, also gives the empty map, so
  // the caller's expectations on single parameters fail instead of this helper.
  return form ? form->values : out;
}

// Each test gets its own running host on its own folder. The helpers come in layers: plain
// requests at the bottom, then forms and authorisation URLs, then whole sign-ins that give a code
// or the token reply. They read ports, the control token and client ids from the current host at
// each call, so they go on working after a test has restarted it.
class ProviderFakesTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // Tests call this again to restart on the same folder. They must reset `fakes` first: the new
  // host is started before the pointer is replaced, so an old one still alive would hold the
  // folder and the start would be refused. A failed ASSERT here leaves this function, not the test
  // that called it.
  void start() {
    auto s = ProviderFakes::start({.data_dir = dir.path, .keep_alive_seconds = 1});
    ASSERT_TRUE(s) << s.error().message;
    fakes = std::move(*s);
  }

  // A new client for each call. It doesn't follow redirects, which is httplib's default, so the
  // tests see the 302 itself and can read its Location.
  std::unique_ptr<httplib::Client> client(int port) {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_read_timeout(5, 0);
    // The paths given here are encoded already. Encoding them a second time would change them, for
    // example the %20 in a route filter.
    c->set_url_encode(false);
    return c;
  }


  // A request to the control face. Any method other than "GET" goes out as a POST. `with_token`
  // false leaves the token header out, for the pages that don't need it and for the 403 checks.
  Answer control(const std::string& method, const std::string& path, const Json& body = nullptr,
                 bool with_token = true) {
    auto c = client(fakes->control_port());
    httplib::Headers h;
    if (with_token) h.emplace("X-Control-Token", fakes->token());
    // A null body is sent as no bytes at all, while Json::object() is sent as "{}", so a caller
    // can choose between a missing body and an empty one.
    return answer(method == "GET" ? c->Get(path, h) : c->Post(path, h, body.is_null() ? "" : body.dump(), "application/json"));
  }

  Answer get(int port, const std::string& path, const std::string& bearer = "") {
    httplib::Headers h;
    // An empty bearer means no Authorization header at all, not a header with an empty token.
    if (!bearer.empty()) h.emplace("Authorization", "Bearer " + bearer);
    return answer(client(port)->Get(path, h));
  }

  // `form` must be encoded already and is sent as it stands, which lets the cases send malformed
  // or repeated fields.
  Answer post_form(int port, const std::string& path, const std::string& form) {
    return answer(client(port)->Post(path, form, "application/x-www-form-urlencoded"));
  }

  // The calendars follow from their index: the first has the account's email as id and is the
  // primary one, the third is read-only. With 3 the ids are the email, "cal-1" and "cal-2", and
  // "cal-2" can't be written. Tests rely on the primary's id to tell which account a token belongs
  // to.
  void add_account(const std::string& provider, const std::string& email, int calendars = 1) {
    Json list = Json::array();
    for (int i = 0; i < calendars; ++i) {
      list.push_back({{"id", i == 0 ? email : fmt::format("cal-{}", i)},
                      {"name", fmt::format("Calendar {}", i)},
                      {"primary", i == 0},
                      {"readOnly", i == 2}});
    }
    auto r = control("POST", "/control/" + provider + "/account", {{"email", email}, {"calendars", list}});
    ASSERT_EQ(r.status, 200) << r.raw;
  }

  // `mode` is "page", "allow" or "deny". It holds for the provider until it is set again, so a
  // test that needs a code at once has to set "allow" before it signs in.
  void consent(const std::string& provider, const std::string& mode) {
    ASSERT_EQ(control("POST", "/control/" + provider + "/consent", {{"mode", mode}}).status, 200);
  }

  // Path and query of a Google authorisation that passes every check as it stands. `changes`
  // replaces or adds parameters by name, so a test case states just what differs from a good
  // request.
  std::string google_auth(const std::map<std::string, std::string>& changes = {}) {
    std::map<std::string, std::string> q = {{"client_id", fakes->store().clients().google_id},
                                            {"redirect_uri", "http://127.0.0.1:4321/cb"},
                                            {"response_type", "code"},
                                            {"scope", kGoogleScope},
                                            {"code_challenge", challenge(kVerifier)},
                                            {"code_challenge_method", "S256"},
                                            {"state", "s1"},
                                            {"access_type", "offline"},
                                            {"prompt", "consent"}};
    for (const auto& [k, v] : changes) {
      // This marker drops the parameter altogether. An empty string would still send the name with
      // an empty value, which is a different request.
      if (v == "<none>") {
        q.erase(k);
      } else {
        q[k] = v;
      }
    }
    std::vector<std::pair<std::string, std::string>> pairs(q.begin(), q.end());
    return with_query("/o/oauth2/v2/auth", pairs);
  }

  // The same for Microsoft, with its own defaults: the redirect has no path, and the wish for a
  // refresh token is the offline_access scope, where Google's request has access_type and prompt.
  std::string microsoft_auth(const std::map<std::string, std::string>& changes = {}) {
    std::map<std::string, std::string> q = {{"client_id", fakes->store().clients().microsoft_id},
                                            {"redirect_uri", "http://localhost:4321"},
                                            {"response_type", "code"},
                                            {"scope", "https://graph.microsoft.com/Calendars.ReadWrite offline_access"},
                                            {"code_challenge", challenge(kVerifier)},
                                            {"code_challenge_method", "S256"},
                                            {"state", "s1"},
                                            {"prompt", "select_account"}};
    for (const auto& [k, v] : changes) {
      if (v == "<none>") {
        q.erase(k);
      } else {
        q[k] = v;
      }
    }
    std::vector<std::pair<std::string, std::string>> pairs(q.begin(), q.end());
    return with_query("/common/oauth2/v2.0/authorize", pairs);
  }

  // An allowed sign-in's code.
  std::string google_code(const std::map<std::string, std::string>& changes = {}) {
    // The consent mode must be "allow" and an account must exist. In page mode the answer is a 200
    // without a Location, so the check below fails and the code comes back empty. It is an EXPECT
    // because gtest's ASSERT can't be used in a function that returns a value.
    auto r = get(fakes->google_port(), google_auth(changes));
    EXPECT_EQ(r.status, 302) << r.raw;
    return query_of(r.header("Location"))["code"];
  }
  // The Microsoft counterpart, with the same need for the "allow" mode.
  std::string microsoft_code(const std::map<std::string, std::string>& changes = {}) {
    auto r = get(fakes->microsoft_port(), microsoft_auth(changes));
    EXPECT_EQ(r.status, 302) << r.raw;
    return query_of(r.header("Location"))["code"];
  }

  // The default redirect and verifier are the ones google_auth sends, because an exchange must
  // repeat the sign-in's redirect and prove its challenge. A case passes another value to break
  // one of the two.
  std::string google_exchange_form(const std::string& code, const std::string& redirect = "http://127.0.0.1:4321/cb",
                                   const std::string& verifier = kVerifier) {
    const auto& c = fakes->store().clients();
    // With an empty URL the result starts with "?", and substr(1) cuts that off to leave a bare
    // form body. The fields keep this order. The verifier stands last on purpose of the "missing
    // verifier" case, which cuts the text from there.
    return with_query("", {{"client_id", c.google_id},
                           {"client_secret", c.google_secret},
                           {"grant_type", "authorization_code"},
                           {"code", code},
                           {"redirect_uri", redirect},
                           {"code_verifier", verifier}})
        .substr(1);
  }
  // No client secret here: the Microsoft client has none, and sending one is refused. The scope
  // stands last because the "no scope" case cuts the form off at that field.
  std::string microsoft_exchange_form(const std::string& code, const std::string& redirect = "http://localhost:4321") {
    return with_query("", {{"client_id", fakes->store().clients().microsoft_id},
                           {"grant_type", "authorization_code"},
                           {"code", code},
                           {"redirect_uri", redirect},
                           {"code_verifier", kVerifier},
                           {"scope", "https://graph.microsoft.com/Calendars.ReadWrite offline_access"}})
        .substr(1);
  }
  // The request log test expects client_secret, grant_type and refresh_token to follow each other
  // in just this order, so a field moved here breaks that check.
  std::string google_refresh_form(const std::string& refresh) {
    const auto& c = fakes->store().clients();
    return with_query("", {{"client_id", c.google_id},
                           {"client_secret", c.google_secret},
                           {"grant_type", "refresh_token"},
                           {"refresh_token", refresh}})
        .substr(1);
  }
  std::string microsoft_refresh_form(const std::string& refresh) {
    return with_query("", {{"client_id", fakes->store().clients().microsoft_id},
                           {"grant_type", "refresh_token"},
                           {"refresh_token", refresh},
                           {"scope", "https://graph.microsoft.com/Calendars.ReadWrite offline_access"}})
        .substr(1);
  }

  // A whole Google sign-in: the token reply.
  Json google_tokens(const std::map<std::string, std::string>& changes = {}) {
    // The changes go into the authorisation, not into the exchange. Each call is a new sign-in
    // that opens another grant, which counts in tests that look at the number of grants.
    auto r = post_form(fakes->google_port(), "/token", google_exchange_form(google_code(changes)));
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body;
  }
  // The changes reach the authorisation alone, and the exchange still asks for offline_access. So
  // a test that leaves offline_access out of the sign-in shows that the agreed scope decides about
  // the refresh token, not the scope named in the exchange.
  Json microsoft_tokens(const std::map<std::string, std::string>& changes = {}) {
    auto r = post_form(fakes->microsoft_port(), "/common/oauth2/v2.0/token", microsoft_exchange_form(microsoft_code(changes)));
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body;
  }

  // Declared before the host so that it is destroyed after it: the host has closed its database by
  // the time the folder goes. It also outlives `fakes.reset()`, which is what a restart in a test
  // builds on.
  TempDir dir{"zv-provider-fakes"};
  std::unique_ptr<ProviderFakes> fakes;
};

// The checks fall into two groups. A wrong client or redirect is answered with an error page and
// no Location, since there is no redirect that may be used. Once both are good, every other
// refusal goes back to the client's redirect as an `error` together with its `state`.
TEST_F(ProviderFakesTest, GoogleAuthorisationChecksClientRedirectScopeAndPkce) {
  add_account("google", "ann@gmail.test");
  struct Case {
    const char* name;
    std::map<std::string, std::string> changes;
    const char* mode;
    int status;
    const char* error;  // in the redirect; "" for a code; nullptr for no redirect at all
  };
  // The ports 9 and 65535 are accepted and 70000 is not, as a port ends at 65535. The redirect
  // with a line break must be refused outright, because its text would otherwise end up in the
  // Location header and could start a header of its own.
  const Case cases[] = {
      {"allowed", {}, "allow", 302, ""},
      {"denied", {}, "deny", 302, "access_denied"},
      {"localhost, any port", {{"redirect_uri", "http://localhost:9/x"}}, "allow", 302, ""},
      {"[::1]", {{"redirect_uri", "http://[::1]:65535/cb"}}, "allow", 302, ""},
      {"unknown client", {{"client_id", "someone-else"}}, "allow", 401, nullptr},
      {"no client", {{"client_id", "<none>"}}, "allow", 401, nullptr},
      {"https redirect", {{"redirect_uri", "https://example.test/cb"}}, "allow", 400, nullptr},
      {"other host", {{"redirect_uri", "http://10.0.0.1:80/cb"}}, "allow", 400, nullptr},
      {"redirect with a query", {{"redirect_uri", "http://127.0.0.1:80/cb?x=1"}}, "allow", 400, nullptr},
      {"redirect port out of range", {{"redirect_uri", "http://127.0.0.1:70000/cb"}}, "allow", 400, nullptr},
      {"redirect with a line break", {{"redirect_uri", "http://127.0.0.1:80/cb\r\nSet-Cookie: x=1"}}, "allow", 400,
       nullptr},
      {"no calendar scope", {{"scope", "email profile"}}, "allow", 302, "invalid_scope"},
      {"plain PKCE", {{"code_challenge_method", "plain"}}, "allow", 302, "invalid_request"},
      {"no PKCE", {{"code_challenge", "<none>"}}, "allow", 302, "invalid_request"},
      {"token response type", {{"response_type", "token"}}, "allow", 302, "unsupported_response_type"},
      {"bad prompt", {{"prompt", "always"}}, "allow", 302, "invalid_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each case, since the mode of the case before would still hold.
    consent("google", c.mode);
    auto r = get(fakes->google_port(), google_auth(c.changes));
    EXPECT_EQ(r.status, c.status) << r.raw;
    // A null pointer stands for no redirect at all, so it has to be handled before `*c.error` is
    // read further down.
    if (!c.error) {
      EXPECT_EQ(r.header("Location"), "");
      EXPECT_NE(r.raw.find("Error"), std::string::npos);
      continue;
    }
    auto q = query_of(r.header("Location"));
    EXPECT_EQ(q["state"], "s1");
    // Looks at the first character: "" starts with the closing NUL, so that case expects a code,
    // while any real error name expects no code beside it.
    if (*c.error) {
      EXPECT_EQ(q["error"], c.error);
      EXPECT_FALSE(q.contains("code"));
    } else {
      EXPECT_FALSE(q["code"].empty()) << r.header("Location");
      EXPECT_FALSE(q.contains("error"));
    }
  }
}

// No consent mode is set here, so the authorisation shows its page, which is the mode a new host
// starts in. The page carries an id, and the answer posted with that id picks up the waiting
// authorisation.
TEST_F(ProviderFakesTest, TheConsentPageAnswersAllowAndDenyOnce) {
  add_account("google", "ann@gmail.test");
  add_account("google", "bob@gmail.test");
  auto shown = get(fakes->google_port(), google_auth());
  ASSERT_EQ(shown.status, 200);
  for (const char* text : {">Allow<", ">Deny<", "bob@gmail.test"}) EXPECT_NE(shown.raw.find(text), std::string::npos);
  std::smatch m;
  // The match points into `shown.raw` and copies nothing, so the answer must stay alive while `m`
  // is read. The id is copied out before `m` is used for the next page.
  ASSERT_TRUE(std::regex_search(shown.raw, m, std::regex("name=\"consent\" value=\"([0-9a-f]+)\"")));
  const std::string id = m[1];
  auto denied = post_form(fakes->google_port(), "/o/oauth2/v2/auth/consent", "consent=" + id + "&decision=deny");
  EXPECT_EQ(denied.status, 302);
  EXPECT_EQ(query_of(denied.header("Location"))["error"], "access_denied");
  // The same id with the other decision: the denial has used it up, so it can't be turned into a
  // code afterwards, and without a known authorisation there is no redirect to go back to.
  auto again = post_form(fakes->google_port(), "/o/oauth2/v2/auth/consent", "consent=" + id + "&decision=allow");
  EXPECT_EQ(again.status, 400) << "a consent is answered once";
  EXPECT_EQ(again.header("Location"), "");

  // Allowing with the second account signs that one in.
  auto second = get(fakes->google_port(), google_auth());
  ASSERT_TRUE(std::regex_search(second.raw, m, std::regex("name=\"consent\" value=\"([0-9a-f]+)\"")));
  auto allowed = post_form(fakes->google_port(), "/o/oauth2/v2/auth/consent",
                           "consent=" + std::string(m[1]) + "&decision=allow&account=bob%40gmail.test");
  ASSERT_EQ(allowed.status, 302);
  auto q = query_of(allowed.header("Location"));
  EXPECT_EQ(q["state"], "s1");
  // The form's default redirect and verifier fit because the page was asked for with an unchanged
  // google_auth().
  auto tokens = post_form(fakes->google_port(), "/token", google_exchange_form(q["code"]));
  ASSERT_EQ(tokens.status, 200) << tokens.raw;
  auto primary = get(fakes->google_port(), "/calendar/v3/calendars/primary", tokens.body["access_token"]);
  // The primary calendar has its account's email as id, so this shows that the token belongs to
  // the account chosen on the page and not to the first one listed.
  EXPECT_EQ(primary.body["id"], "bob@gmail.test");

  // A reset forgets consent pages still waiting, with the accounts they were for.
  auto waiting = get(fakes->google_port(), google_auth());
  ASSERT_TRUE(std::regex_search(waiting.raw, m, std::regex("name=\"consent\" value=\"([0-9a-f]+)\"")));
  // Waiting authorisations are kept in memory and not in the database, so a reset has to clear
  // them as well as the stored accounts.
  ASSERT_EQ(control("POST", "/control/reset").status, 200);
  auto late = post_form(fakes->google_port(), "/o/oauth2/v2/auth/consent",
                        "consent=" + std::string(m[1]) + "&decision=allow");
  EXPECT_EQ(late.status, 400);
  EXPECT_EQ(late.header("Location"), "");
}

TEST_F(ProviderFakesTest, MicrosoftAuthorisationWantsARedirectWithoutAPath) {
  add_account("microsoft", "cy@outlook.test");
  struct Case {
    const char* name;
    std::map<std::string, std::string> changes;
    const char* mode;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"allowed", {}, "allow", 302, ""},
      {"denied", {}, "deny", 302, "access_denied"},
      {"trailing slash", {{"redirect_uri", "http://localhost:4321/"}}, "allow", 302, ""},
      {"with a path", {{"redirect_uri", "http://localhost:4321/cb"}}, "allow", 400, nullptr},
      {"not loopback", {{"redirect_uri", "https://example.test"}}, "allow", 400, nullptr},
      {"unknown client", {{"client_id", "nobody"}}, "allow", 400, nullptr},
      {"no calendar scope", {{"scope", "User.Read offline_access"}}, "allow", 302, "invalid_scope"},
      {"plain PKCE", {{"code_challenge_method", "plain"}}, "allow", 302, "invalid_request"},
      {"bad prompt", {{"prompt", "sometimes"}}, "allow", 302, "invalid_request"},
      {"consent prompt", {{"prompt", "consent"}}, "allow", 302, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    consent("microsoft", c.mode);
    auto r = get(fakes->microsoft_port(), microsoft_auth(c.changes));
    EXPECT_EQ(r.status, c.status) << r.raw;
    if (!c.error) {
      EXPECT_EQ(r.header("Location"), "");
      continue;
    }
    auto q = query_of(r.header("Location"));
    EXPECT_EQ(q["state"], "s1");
    // For "" the first character is NUL, so `!*c.error` is true and a code must be there. For
    // "access_denied" it is false and a code must be missing.
    EXPECT_EQ(q.contains("code"), !*c.error);
    if (*c.error) {
      EXPECT_EQ(q["error"], c.error);
    }
  }
  // The last case left the mode on "allow", so it has to go back to "page" before the consent page
  // can be seen.
  consent("microsoft", "page");
  auto shown = get(fakes->microsoft_port(), microsoft_auth());
  EXPECT_EQ(shown.status, 200);
  EXPECT_NE(shown.raw.find(">Allow<"), std::string::npos);
}

// The first exchange's tokens are used again near the end, after its code was tried twice and the
// clock was moved. The test thus also shows that neither a reused code nor ten minutes end a grant
// that is already open.
TEST_F(ProviderFakesTest, GoogleTokenExchangeChecksTheCodeAndGivesRefreshTokensOnlyOffline) {
  add_account("google", "ann@gmail.test");
  consent("google", "allow");
  const int port = fakes->google_port();
  // A good exchange, then the same code again.
  const std::string code = google_code();
  auto first = post_form(port, "/token", google_exchange_form(code));
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_TRUE(first.body.contains("refresh_token"));
  EXPECT_EQ(first.body["token_type"], "Bearer");
  EXPECT_EQ(first.body["scope"], kGoogleScope);
  // Taking a code spends it, so the very same form fails the second time although nothing in it is
  // wrong.
  auto reused = post_form(port, "/token", google_exchange_form(code));
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(reused.body["error"], "invalid_grant");

  struct Case {
    const char* name;
    // A function and not a finished text: the code in it must be made when the case runs, as each
    // code works once and every case needs a fresh one that hasn't been spent.
    std::function<std::string()> form;
    int status;
    const char* error;
  };
  // Each case breaks one thing in a form that is otherwise good. The client is checked before the
  // grant: "no secret" also carries a refresh token that doesn't exist, yet the answer is
  // invalid_client and not invalid_grant. The malformed form has "%zz", which isn't hexadecimal,
  // and a pair without a name.
  const Case cases[] = {
      {"other redirect", [&] { return google_exchange_form(google_code(), "http://127.0.0.1:4321/other"); }, 400,
       "invalid_grant"},
      {"wrong verifier",
       [&] { return google_exchange_form(google_code(), "http://127.0.0.1:4321/cb", std::string(64, 'v')); }, 400,
       "invalid_grant"},
      {"unknown code", [&] { return google_exchange_form("4/nothing"); }, 400, "invalid_grant"},
      {"wrong secret",
       [&] {
         auto f = google_exchange_form(google_code());
         // "client_secret=" is 14 characters long, so the position is the first character of the
         // value, and its first three are overwritten. The rest of the form stays as it was.
         return f.replace(f.find("client_secret=") + 14, 3, "xyz");
       },
       401, "invalid_client"},
      {"no secret", [&] { return "client_id=" + url_encode(fakes->store().clients().google_id) + "&grant_type=refresh_token&refresh_token=x"; },
       401, "invalid_client"},
      {"unknown grant type",
       [&] {
         const auto& c = fakes->store().clients();
         return "client_id=" + url_encode(c.google_id) + "&client_secret=" + url_encode(c.google_secret) +
                "&grant_type=password";
       },
       400, "invalid_request"},
      {"missing verifier",
       [&] {
         auto f = google_exchange_form(google_code());
         // Works because the verifier is the form's last field: everything from its "&" on is
         // dropped and the other fields stay whole.
         return f.substr(0, f.find("&code_verifier"));
       },
       400, "invalid_request"},
      {"malformed form", [] { return std::string("client_id=%zz&=x"); }, 400, "invalid_request"},
      {"repeated field", [&] { return google_exchange_form(google_code()) + "&code=again"; }, 400, "invalid_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = post_form(port, "/token", c.form());
    EXPECT_EQ(r.status, c.status) << r.raw;
    EXPECT_EQ(r.body["error"], c.error) << r.raw;
    // This error covers several different mistakes, so the reply must also say in words which one
    // it was.
    if (std::string(c.error) == "invalid_request") {
      EXPECT_FALSE(r.body.value("error_description", "").empty());
    }
  }

  // Ten minutes is the code's whole life.
  const std::string old = google_code();
  // 601,000 ms, one second more than kCodeLifetimeMs. The host's own clock is moved, so the test
  // needs no waiting. It stays moved, which does no harm to the sign-ins below because their codes
  // are made after the move.
  ASSERT_EQ(control("POST", "/control/clock", {{"advanceMs", 10 * 60 * 1000 + 1000}}).status, 200);
  auto expired = post_form(port, "/token", google_exchange_form(old));
  EXPECT_EQ(expired.status, 400);
  EXPECT_EQ(expired.body["error"], "invalid_grant");

  // No refresh token without both access_type=offline and prompt=consent.
  EXPECT_FALSE(google_tokens({{"access_type", "online"}}).contains("refresh_token"));
  EXPECT_FALSE(google_tokens({{"access_type", "<none>"}}).contains("refresh_token"));
  EXPECT_FALSE(google_tokens({{"prompt", "select_account"}}).contains("refresh_token"));
  // `prompt` is a list split on spaces, so "consent" counts beside another value as well.
  EXPECT_TRUE(google_tokens({{"prompt", "select_account consent"}}).contains("refresh_token"));

  // A refresh answers a new access token and keeps the refresh token.
  const std::string refresh = first.body["refresh_token"];
  auto refreshed = post_form(port, "/token", google_refresh_form(refresh));
  ASSERT_EQ(refreshed.status, 200) << refreshed.raw;
  EXPECT_FALSE(refreshed.body.contains("refresh_token"));
  EXPECT_NE(refreshed.body["access_token"], first.body["access_token"]);
  // The same refresh token a second time: Google's face doesn't replace it, unlike Microsoft's in
  // the next test. This is also the last POST to /token, the one the log check below looks at.
  EXPECT_EQ(post_form(port, "/token", google_refresh_form(refresh)).status, 200);

  // The request log keeps the fields in order but not the client secret.
  auto logged = control("GET", "/control/requests?route=POST%20/token");
  ASSERT_FALSE(logged.body["requests"].empty());
  for (const auto& r : logged.body["requests"]) {
    const std::string body = r["body"];
    // The log holds the body in its encoded form, so the secret has to be searched for in that
    // form too. An unencoded search could miss it and pass.
    EXPECT_EQ(body.find(url_encode(fakes->store().clients().google_secret)), std::string::npos) << body;
  }
  const std::string last = logged.body["requests"].back()["body"];
  EXPECT_TRUE(last.starts_with("client_id=")) << last;
  // The secret's value is replaced in place: its name and its neighbours stay where the client put
  // them, so a test can still check the order of the fields.
  EXPECT_NE(last.find("&client_secret=redacted&grant_type=refresh_token&refresh_token="), std::string::npos) << last;
}

// Each refresh gives a new refresh token and ends the one before it: r0 buys r1, and from then on
// r0 is refused.
TEST_F(ProviderFakesTest, MicrosoftRotatesRefreshTokensAndRefusesTheOldOne) {
  add_account("microsoft", "cy@outlook.test");
  consent("microsoft", "allow");
  const int port = fakes->microsoft_port();
  const std::string path = "/common/oauth2/v2.0/token";
  Json tokens = microsoft_tokens();
  ASSERT_TRUE(tokens.contains("refresh_token"));
  const std::string r0 = tokens["refresh_token"];
  auto next = post_form(port, path, microsoft_refresh_form(r0));
  ASSERT_EQ(next.status, 200) << next.raw;
  const std::string r1 = next.body["refresh_token"];
  EXPECT_NE(r1, r0);
  auto old = post_form(port, path, microsoft_refresh_form(r0));
  EXPECT_EQ(old.status, 400);
  EXPECT_EQ(old.body["error"], "invalid_grant");
  // r1 still works after r0 was tried again, so a spent token is refused without ending the grant
  // it belonged to.
  EXPECT_EQ(post_form(port, path, microsoft_refresh_form(r1)).status, 200);

  // Without offline_access there is no refresh token.
  EXPECT_FALSE(microsoft_tokens({{"scope", "https://graph.microsoft.com/Calendars.ReadWrite"}}).contains("refresh_token"));

  struct Case {
    const char* name;
    std::function<std::string()> form;
    int status;
    const char* error;
  };
  // Microsoft's client is a public one, so the "a secret sent" form is refused with 401 though its
  // code is good. In "other redirect" just the port differs, 1 instead of 4321: the exchange wants
  // the sign-in's redirect as it was, even where any loopback port may be used to sign in.
  const Case cases[] = {
      {"a secret sent", [&] { return microsoft_exchange_form(microsoft_code()) + "&client_secret=s"; }, 401,
       "invalid_client"},
      {"code reused",
       [&] {
         const auto code = microsoft_code();
         // Spends the code. The reply is dropped, as the case is about the second exchange with
         // the same form.
         post_form(port, path, microsoft_exchange_form(code));
         return microsoft_exchange_form(code);
       },
       400, "invalid_grant"},
      {"other redirect", [&] { return microsoft_exchange_form(microsoft_code(), "http://localhost:1"); }, 400,
       "invalid_grant"},
      {"no scope",
       [&] {
         auto f = microsoft_exchange_form(microsoft_code());
         return f.substr(0, f.find("&scope="));
       },
       400, "invalid_request"},
      {"unknown grant type", [&] { return "client_id=" + url_encode(fakes->store().clients().microsoft_id) + "&grant_type=implicit"; },
       400, "invalid_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = post_form(port, path, c.form());
    EXPECT_EQ(r.status, c.status) << r.raw;
    EXPECT_EQ(r.body["error"], c.error) << r.raw;
  }
}

// A token stands for its whole grant. Revoking the refresh token also ends the access token handed
// out with it, at once and not when its hour is over.
TEST_F(ProviderFakesTest, RevokingEndsTheGrantAndItsTokens) {
  add_account("google", "ann@gmail.test");
  consent("google", "allow");
  const int port = fakes->google_port();
  Json t = google_tokens();
  const std::string access = t["access_token"], refresh = t["refresh_token"];
  EXPECT_EQ(get(port, "/calendar/v3/calendars/primary", access).status, 200);
  auto revoked = post_form(port, "/revoke", "token=" + url_encode(refresh));
  EXPECT_EQ(revoked.status, 200) << revoked.raw;
  EXPECT_EQ(get(port, "/calendar/v3/calendars/primary", access).status, 401);
  EXPECT_EQ(post_form(port, "/token", google_refresh_form(refresh)).body["error"], "invalid_grant");
  // The same request as before now names a token that is no longer good, so it gets invalid_token,
  // while a request without any token gets invalid_request.
  EXPECT_EQ(post_form(port, "/revoke", "token=" + url_encode(refresh)).body["error"], "invalid_token");
  EXPECT_EQ(post_form(port, "/revoke", "").body["error"], "invalid_request");
  // The token may also come in the query.
  const std::string queried = google_tokens()["refresh_token"];
  auto by_query = answer(client(port)->Post("/revoke?token=" + url_encode(queried), "", ""));
  EXPECT_EQ(by_query.status, 200) << by_query.raw;
  EXPECT_EQ(post_form(port, "/token", google_refresh_form(queried)).body["error"], "invalid_grant");
  auto grants = control("GET", "/control/google/grants");
  // Two sign-ins so far, so two grants. A revoked grant stays in the list with its mark and isn't
  // removed, so a test can still see whom it was for.
  ASSERT_EQ(grants.body["grants"].size(), 2u);
  EXPECT_EQ(grants.body["grants"][0]["revoked"], true);
  EXPECT_EQ(grants.body["grants"][0]["email"], "ann@gmail.test");

  // The control face's revoke ends every grant of the provider.
  Json again = google_tokens();
  EXPECT_EQ(control("POST", "/control/google/grants/revoke").status, 200);
  EXPECT_EQ(post_form(port, "/token", google_refresh_form(again["refresh_token"])).body["error"], "invalid_grant");
}

// Three calendars and pages of two give one full page and a second with the read-only calendar
// alone. The last page has no token or link to a next one, which is how a client knows it is done.
TEST_F(ProviderFakesTest, CalendarListsComeInPages) {
  add_account("google", "ann@gmail.test", 3);
  add_account("microsoft", "cy@outlook.test", 3);
  consent("google", "allow");
  consent("microsoft", "allow");
  const std::string g = google_tokens()["access_token"];
  auto first = get(fakes->google_port(), "/calendar/v3/users/me/calendarList?maxResults=2", g);
  ASSERT_EQ(first.status, 200) << first.raw;
  ASSERT_EQ(first.body["items"].size(), 2u);
  EXPECT_EQ(first.body["items"][0]["id"], "ann@gmail.test");
  EXPECT_EQ(first.body["items"][0]["primary"], true);
  EXPECT_EQ(first.body["items"][0]["accessRole"], "owner");
  const std::string page_token = first.body["nextPageToken"];
  auto second = get(fakes->google_port(), "/calendar/v3/users/me/calendarList?maxResults=2&pageToken=" + page_token, g);
  ASSERT_EQ(second.body["items"].size(), 1u);
  EXPECT_EQ(second.body["items"][0]["accessRole"], "reader");
  EXPECT_FALSE(second.body.contains("nextPageToken"));
  // A page token the face didn't give out and a negative page size are both refused, and not read
  // as a first page or a default.
  EXPECT_EQ(get(fakes->google_port(), "/calendar/v3/users/me/calendarList?pageToken=zzz", g).status, 400);
  EXPECT_EQ(get(fakes->google_port(), "/calendar/v3/users/me/calendarList?maxResults=-1", g).status, 400);
  EXPECT_EQ(get(fakes->google_port(), "/calendar/v3/calendars/primary", g).body["id"], "ann@gmail.test");

  const std::string m = microsoft_tokens()["access_token"];
  auto mfirst = get(fakes->microsoft_port(), "/v1.0/me/calendars?$top=2", m);
  ASSERT_EQ(mfirst.status, 200) << mfirst.raw;
  ASSERT_EQ(mfirst.body["value"].size(), 2u);
  EXPECT_EQ(mfirst.body["value"][0]["isDefaultCalendar"], true);
  const std::string link = mfirst.body["@odata.nextLink"];
  const std::string origin = fmt::format("http://127.0.0.1:{}", fakes->microsoft_port());
  // The link is a full URL on the port the host really got, so a client can follow it as it is.
  // The test's client already knows its host, so the origin is cut off and the path with its query
  // is left.
  ASSERT_TRUE(link.starts_with(origin)) << link;
  auto msecond = get(fakes->microsoft_port(), link.substr(origin.size()), m);
  ASSERT_EQ(msecond.body["value"].size(), 1u);
  EXPECT_EQ(msecond.body["value"][0]["canEdit"], false);
  EXPECT_FALSE(msecond.body.contains("@odata.nextLink"));
  auto me = get(fakes->microsoft_port(), "/v1.0/me", m);
  EXPECT_EQ(me.body["mail"], "cy@outlook.test");
  EXPECT_EQ(me.body["userPrincipalName"], "cy@outlook.test");
  EXPECT_EQ(get(fakes->microsoft_port(), "/v1.0/me/calendar?$select=owner", m).body["owner"]["address"],
            "cy@outlook.test");
}

// A missing, an unknown and an expired token get the same answer from a provider, but the two
// providers word it differently: Google's `code` is the number 401 and Microsoft's is a text.
TEST_F(ProviderFakesTest, BadOrExpiredBearersGetEachProvidersShape) {
  add_account("google", "ann@gmail.test");
  add_account("microsoft", "cy@outlook.test");
  consent("google", "allow");
  consent("microsoft", "allow");
  const std::string g = google_tokens()["access_token"];
  const std::string m = microsoft_tokens()["access_token"];
  ASSERT_EQ(control("POST", "/control/google/tokens/expire").status, 200);
  ASSERT_EQ(control("POST", "/control/microsoft/tokens/expire").status, 200);
  for (const std::string& bearer : {std::string(), std::string("nonsense"), g}) {
    auto r = get(fakes->google_port(), "/calendar/v3/users/me/calendarList", bearer);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body["error"]["status"], "UNAUTHENTICATED") << r.raw;
    EXPECT_EQ(r.body["error"]["code"], 401);
  }
  for (const std::string& bearer : {std::string(), std::string("nonsense"), m}) {
    auto r = get(fakes->microsoft_port(), "/v1.0/me/calendars", bearer);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body["error"]["code"], "InvalidAuthenticationToken") << r.raw;
  }
  // A token the clock let run out is refused too.
  const std::string fresh = google_tokens()["access_token"];
  EXPECT_EQ(get(fakes->google_port(), "/calendar/v3/calendars/primary", fresh).status, 200);
  // Moves by exactly kAccessLifetimeMs, 3,600,000 ms, without a second to spare as in the code's
  // check. A token whose age has just reached its lifetime must therefore be refused already.
  control("POST", "/control/clock", {{"advanceMs", 3600 * 1000}});
  EXPECT_EQ(get(fakes->google_port(), "/calendar/v3/calendars/primary", fresh).status, 401);
}

// One Google port answers in two error shapes: under /token `error` is a plain text, under
// /calendar it is an object with a status. A known path with the wrong method gives 405, an
// unknown path 404.
TEST_F(ProviderFakesTest, WrongMethodsUnknownPathsAndFaultsWithRetryAfter) {
  auto c = client(fakes->google_port());
  auto wrong = answer(c->Get("/token"));
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.body["error"], "method_not_allowed");
  auto unknown = answer(c->Get("/calendar/v3/nothing"));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body["error"]["status"], "NOT_FOUND");
  auto graph = answer(client(fakes->microsoft_port())->Get("/v1.0/nothing"));
  EXPECT_EQ(graph.status, 404);
  EXPECT_EQ(graph.body["error"]["code"], "ResourceNotFound");
  EXPECT_EQ(answer(client(fakes->microsoft_port())->Post("/v1.0/me", "", "application/json")).status, 405);

  // Scripts the answer for the next request to this route: status, body and headers come from here
  // and not from the face.
  auto fault = control("POST", "/control/faults",
                       {{"route", "GET /calendar/v3/users/me/calendarList"},
                        {"status", 429},
                        {"json", {{"error", {{"code", 429}, {"status", "RESOURCE_EXHAUSTED"}}}}},
                        {"headers", {{"Retry-After", "30"}}}});
  ASSERT_EQ(fault.status, 200) << fault.raw;
  // "x" is no valid token, yet the answer is 429: a fault comes before the bearer check. The next
  // request meets no fault and gets the usual 401.
  auto limited = get(fakes->google_port(), "/calendar/v3/users/me/calendarList", "x");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.header("Retry-After"), "30");
  EXPECT_EQ(limited.body["error"]["status"], "RESOURCE_EXHAUSTED");
  EXPECT_EQ(get(fakes->google_port(), "/calendar/v3/users/me/calendarList", "x").status, 401) << "one time only";
  auto requests = control("GET", "/control/requests?route=GET%20/calendar/v3/users/me/calendarList");
  // Both requests are in the log, the one answered by the fault included.
  EXPECT_EQ(requests.body["count"], 2);

  // Headers need a status, and must be texts.
  EXPECT_EQ(control("POST", "/control/faults", {{"route", "POST /token"}, {"headers", {{"Retry-After", "1"}}}}).status,
            400);
  EXPECT_EQ(control("POST", "/control/faults", {{"route", "POST /token"}, {"status", 503}, {"headers", {{"A", 1}}}}).status,
            400);
  // A line break in a header's name would split the reply's headers, so such a fault is refused
  // when it is set and not when it is due.
  EXPECT_EQ(
      control("POST", "/control/faults", {{"route", "POST /token"}, {"status", 503}, {"headers", {{"A\nB", "1"}}}}).status,
      400);
}

TEST_F(ProviderFakesTest, ControlBodiesAreCheckedAndNothingIsStoredFromABadOne) {
  struct Case {
    const char* name;
    Json body;
    // The member that the reply's `detail` must name, so that whoever wrote the body learns what
    // to mend.
    const char* member;
  };
  const Case cases[] = {
      {"no email", {{"calendars", Json::array()}}, "email"},
      {"not an address", {{"email", "ann"}, {"calendars", Json::array()}}, "email"},
      {"no calendars", {{"email", "ann@x.test"}}, "calendars"},
      {"calendar without id", {{"email", "ann@x.test"}, {"calendars", {{{"name", "A"}}}}}, "id"},
      {"primary not a bool", {{"email", "ann@x.test"}, {"calendars", {{{"id", "a"}, {"name", "A"}, {"primary", 1}}}}},
       "primary"},
      {"two primaries",
       {{"email", "ann@x.test"},
        {"calendars", {{{"id", "a"}, {"name", "A"}, {"primary", true}}, {{"id", "b"}, {"name", "B"}, {"primary", true}}}}},
       "primary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = control("POST", "/control/google/account", c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["error"], "invalid_body");
    EXPECT_NE(r.body.value("detail", "").find(c.member), std::string::npos) << r.raw;
  }
  // Looked at after all the cases: several of them hold a good email, so an account stored before
  // its calendars were checked would show up here.
  EXPECT_TRUE(fakes->store().accounts("google").empty());
  auto mode = control("POST", "/control/google/consent", {{"mode", "maybe"}});
  EXPECT_EQ(mode.status, 400);
  EXPECT_NE(mode.body.value("detail", "").find("mode"), std::string::npos);
  // An unknown provider is a 404 even with a good token and body. The two requests after it have a
  // known provider but no token and get 403.
  EXPECT_EQ(control("POST", "/control/yahoo/consent", {{"mode", "allow"}}).status, 404);
  EXPECT_EQ(control("POST", "/control/google/consent", {{"mode", "allow"}}, false).status, 403);
  EXPECT_EQ(control("GET", "/control/google/grants", nullptr, false).status, 403);
}

// The page needs no token and shows it instead, so that a person with a browser can go on from
// there to the control face.
TEST_F(ProviderFakesTest, TheRootPageListsAccountsWithoutTheTokenHeader) {
  add_account("google", "ann@gmail.test", 2);
  auto page = control("GET", "/", nullptr, false);
  ASSERT_EQ(page.status, 200);
  for (const std::string& text : {std::string("ann@gmail.test"), std::string("Calendar 1"), std::string("Try a sign-in"),
                                 std::string("Microsoft"), fakes->token()}) {
    EXPECT_NE(page.raw.find(text), std::string::npos) << text;
  }
  // The sign-in link's redirect lands on the echo page.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page.raw, m, std::regex("<a class=\"try\" href=\"([^\"]+)\"")));
  std::string link = m[1];
  // Inside the HTML attribute each "&" is written as "&amp;". It has to be turned back before the
  // link can be used as a request, or the parameter names would be wrong.
  for (auto at = link.find("&amp;"); at != std::string::npos; at = link.find("&amp;")) link.replace(at, 5, "&");
  // With "allow" the link answers with a code at once. In page mode there would be a consent page
  // here and no redirect to follow.
  consent("google", "allow");
  const std::string prefix = fmt::format("http://127.0.0.1:{}", fakes->google_port());
  ASSERT_TRUE(link.starts_with(prefix)) << link;
  auto r = get(fakes->google_port(), link.substr(prefix.size()));
  ASSERT_EQ(r.status, 302) << r.raw;
  const std::string echo = r.header("Location");
  const std::string control_origin = fmt::format("http://127.0.0.1:{}/echo?", fakes->control_port());
  ASSERT_TRUE(echo.starts_with(control_origin)) << echo;
  // Follows the redirect by hand. The echo page is on the control port but takes no token, since a
  // browser sent there by a redirect couldn't add the header.
  auto shown = control("GET", echo.substr(echo.find("/echo")), nullptr, false);
  EXPECT_EQ(shown.status, 200);
  EXPECT_NE(shown.raw.find(query_of(echo)["code"]), std::string::npos);
}

TEST_F(ProviderFakesTest, ARestartKeepsAccountsAndGrantsAndASecondHostIsRefused) {
  add_account("microsoft", "cy@outlook.test", 2);
  consent("microsoft", "allow");
  const std::string refresh = microsoft_tokens()["refresh_token"];

  // The first host is still running on this folder, so this start must fail with the lock's exit
  // status and leave the first one as it is.
  auto second = ProviderFakes::start({.data_dir = dir.path});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().exit_status, standin::kExitLocked);

  // Ends the old host and frees the folder before the new one starts.
  fakes.reset();
  start();
  ASSERT_EQ(fakes->store().accounts("microsoft").size(), 1u);
  EXPECT_EQ(fakes->store().accounts("microsoft")[0].calendars.size(), 2u);
  auto refreshed = post_form(fakes->microsoft_port(), "/common/oauth2/v2.0/token", microsoft_refresh_form(refresh));
  EXPECT_EQ(refreshed.status, 200) << refreshed.raw;
  // Still one grant after the refresh: it renews the tokens of the grant there is and doesn't open
  // another.
  EXPECT_EQ(control("GET", "/control/microsoft/grants").body["grants"].size(), 1u);

  // A reset empties it all.
  EXPECT_EQ(control("POST", "/control/reset").status, 200);
  EXPECT_TRUE(fakes->store().accounts("microsoft").empty());
}

// Events and the ids the fakes make up outlive a restart on the same folder: a restarted
// fake never hands out again the id of an event a client holds.
TEST_F(ProviderFakesTest, ARestartKeepsEventsAndGoesOnWithTheirIds) {
  const Json event = {{"summary", "Kept"},
                      {"start", {{"dateTime", "2024-03-10T09:00:00Z"}}},
                      {"end", {{"dateTime", "2024-03-10T10:00:00Z"}}}};
  // No Google account was added here: the control face takes an event for a calendar id of its own
  // accord.
  auto first = control("POST", "/control/google/events", {{"calendarId", "ann@example.com"}, {"event", event}});
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.body["id"], "evt000001");
  EXPECT_EQ(control("POST", "/control/google/sync/expire", {{"calendarId", "ann@example.com"}}).status, 200);
  // The calendar is read-only from here on, and the event added to it after the restart is still
  // accepted: the mark doesn't bind the control face.
  EXPECT_EQ(control("POST", "/control/google/calendars/ann@example.com/read-only", Json::object()).status, 200);
  // Outlook's events too, by the ids it made up.
  const std::string outlook_cal = "ann@contoso.example";
  ASSERT_EQ(control("POST", "/control/microsoft/account",
                    {{"email", outlook_cal}, {"calendars", Json::array({{{"id", outlook_cal}, {"name", "Work"}, {"primary", true}}})}})
                .status,
            200);
  const Json outlook_event = {{"subject", "Kept at Outlook"},
                              {"start", {{"dateTime", "2024-03-10T09:00:00"}, {"timeZone", "UTC"}}},
                              {"end", {{"dateTime", "2024-03-10T10:00:00"}, {"timeZone", "UTC"}}}};
  auto at_outlook = control("POST", "/control/microsoft/events", {{"calendarId", outlook_cal}, {"event", outlook_event}});
  ASSERT_EQ(at_outlook.status, 200) << at_outlook.raw;

  fakes.reset();
  start();
  const Json outlook_listed = control("GET", "/control/microsoft/events").body["events"];
  ASSERT_EQ(outlook_listed.size(), 1u) << outlook_listed.dump();
  EXPECT_EQ(outlook_listed[0]["id"], at_outlook.body["event"]["id"]);
  EXPECT_EQ(outlook_listed[0]["event"]["subject"], "Kept at Outlook");
  auto outlook_second = control("POST", "/control/microsoft/events", {{"calendarId", outlook_cal}, {"event", outlook_event}});
  ASSERT_EQ(outlook_second.status, 200) << outlook_second.raw;
  // The same event is sent a second time, so ids or etags made from its content or from a counter
  // that starts again would come out equal. They must differ.
  EXPECT_NE(outlook_second.body["event"]["id"], at_outlook.body["event"]["id"]);
  EXPECT_NE(outlook_second.body["event"]["@odata.etag"], at_outlook.body["event"]["@odata.etag"]);
  const Json listed = control("GET", "/control/google/events").body["events"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["event"]["summary"], "Kept");
  // Reading an event back after a restart must not count as a change, or a client would see its
  // copy as out of date.
  EXPECT_EQ(listed[0]["event"]["etag"], first.body["etag"]);
  auto second = control("POST", "/control/google/events", {{"calendarId", "ann@example.com"}, {"event", event}});
  ASSERT_EQ(second.status, 200) << second.raw;
  EXPECT_EQ(second.body["id"], "evt000002");
  EXPECT_NE(second.body["etag"], first.body["etag"]) << "change numbers go on too";

  // A reset empties it all, the counter too.
  EXPECT_EQ(control("POST", "/control/reset").status, 200);
  // Restarts once more after the reset, so the checks below read what is stored in the folder. A
  // reset that cleared the memory alone would show the old events again.
  fakes.reset();
  start();
  EXPECT_TRUE(control("GET", "/control/google/events").body["events"].empty());
  EXPECT_EQ(control("POST", "/control/google/events", {{"calendarId", "ann@example.com"}, {"event", event}}).body["id"],
            "evt000001");
}

// The executable: its ready line, the folder lock, a damaged database, TERM and shutdown.
TEST(ProviderFakesExecutable, StartsRefusesAndEndsCleanly) {
  TempDir data("zv-provider-fakes-exe");
  TempDir out("zv-provider-fakes-out");
  // Runs the executable to its end and gives its exit status, or -1 when a signal ended it. It
  // fits starts that are expected to fail: one that succeeds would keep serving, and the call
  // would not return.
  auto run = [&](const std::filesystem::path& folder) {
    const std::string cmd = fmt::format("'{}' --data-dir '{}' >'{}' 2>'{}'", ZV_PROVIDER_FAKES_EXE, folder.string(),
                                        (out.path / "out").string(), (out.path / "err").string());
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Two rounds on the same folder, one ended by a signal and one by the control face. The second
  // can start just because the first let go of the folder.
  for (const bool by_signal : {true, false}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe, which is how the test reads the ready line.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // posix_spawn takes an argv of writable char pointers, so the texts are kept in strings that
    // live beyond the call.
    std::string exe_text = ZV_PROVIDER_FAKES_EXE, dir_text = data.path.string();
    char* argv[] = {exe_text.data(), const_cast<char*>("--data-dir"), dir_text.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, ZV_PROVIDER_FAKES_EXE, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's own copy of the write end is closed by now. If the child ends before its ready
    // line, the read below meets the end of the file and fails, and doesn't wait for ever.
    FILE* ready = ::fdopen(fds[0], "r");
    char line[512] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, ready));
    std::smatch m;
    // The match keeps positions in this string, and the groups are read further down, so it must
    // not be a temporary. Group 1 is the control port, group 2 the control token.
    const std::string text = line;
    ASSERT_TRUE(std::regex_match(
        text, m,
        std::regex(R"(listening google=http://127\.0\.0\.1:\d+ microsoft=http://127\.0\.0\.1:\d+ control=http://127\.0\.0\.1:(\d+) token=([0-9a-f]{32})\n)")))
        << text;
    if (by_signal) {
      // The child holds the folder while this second process runs, so it must give up with the
      // lock's status and say so on its standard error.
      EXPECT_EQ(run(data.path), standin::kExitLocked);
      EXPECT_NE(read_file(out.path / "err").find("in use by other provider fakes"), std::string::npos);
      ::kill(pid, SIGTERM);
    } else {
      httplib::Client c("127.0.0.1", std::stoi(m[1]));
      auto r = c.Post("/control/shutdown", {{"X-Control-Token", m[2]}}, "", "application/json");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
    }
    int status = 0;
    // Waits for the child, which also makes sure the folder is free before the next round. Both
    // ways of ending must give exit status 0: a process killed by the signal itself would fail
    // WIFEXITED.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Closed after the child has ended, so a late line on its standard output can't hit a pipe
    // without a reader.
    std::fclose(ready);
  }

  TempDir broken("zv-provider-fakes-broken");
  const std::string junk = "this is not a database, and it stays as it is\n";
  zv::testing::write_file(broken.path / "zorvane-provider-fakes.db", junk);
  EXPECT_EQ(run(broken.path), standin::kExitDatabase);
  EXPECT_NE(read_file(out.path / "err").find("cannot open the database"), std::string::npos) << read_file(out.path / "err");
  // The host must refuse a file it can't read as a database and leave it byte for byte, not
  // replace it with a new one.
  EXPECT_EQ(read_file(broken.path / "zorvane-provider-fakes.db"), junk);
}

// The core's named faces: no session check, their own error shapes, and the maker's faces
// as they were.
TEST(NamedFaces, TakeNoSessionAndWordTheirOwnErrors) {
  TempDir d("zv-named-faces");
  auto db = store::Db::open_memory();
  ASSERT_TRUE(db);
  ServerContext ctx(d.path, std::move(*db));
  // The function words the face's errors. The context calls it with a status and a detail, and the
  // "problem" member in the 404 below shows that it was used.
  ctx.add_face("plain", [](std::string_view, int status, std::string_view detail) {
    return Reply::json(status, {{"problem", detail}});
  });
  ctx.route("plain", "GET /v1/thing", [](Request&) { return Reply::json(200, {{"ok", true}}); });
  ctx.api("GET /v1/thing", [](Request&) { return Reply::json(200, {{"api", true}}); });
  // `face` is auto because dispatch is called with a name for the added face and with the Face
  // enum for the built-in one.
  auto send = [&](auto face, const std::string& method, const std::string& target) {
    httplib::Request raw;
    raw.method = method;
    raw.target = target;
    raw.path = target;
    standin::FaultPlan plan;
    return ctx.dispatch(face, raw, plan);
  };
  EXPECT_EQ(send(std::string_view("plain"), "GET", "/v1/thing").status, 200);
  EXPECT_EQ(send(standin::Face::api, "GET", "/v1/thing").status, 401) << "the maker's face keeps its session check";
  auto unknown = send(std::string_view("plain"), "GET", "/v1/other");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_NE(unknown.body.find("problem"), std::string::npos);
  // A known path with the wrong method: the named face tells it apart with 405, while the api face
  // answers 404 as if the path didn't exist.
  EXPECT_EQ(send(std::string_view("plain"), "POST", "/v1/thing").status, 405);
  EXPECT_EQ(send(standin::Face::api, "POST", "/v1/thing").status, 404) << "the maker's face answers as before";
}

}  // namespace
}  // namespace zv::providers
