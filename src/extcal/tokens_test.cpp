// Access tokens: the stored one while more than a minute is left, refreshes at the fakes'
// token endpoints, refusals, the link-changed guard and the strict reply reader.
#include "core/test_support.h"
#include "extcal/test_support.h"
#include "extcal/tokens.h"

namespace zv::extcal::testing {
namespace {

using zv::testing::LogCapture;

// The two counters read how many requests the fakes have recorded so far, so tests that need the
// cost of one call compare the count before and after it.
class TokensTest : public ExtcalWorld {
 protected:
  std::int64_t now() const { return clock.now_ms() / 1000; }
  std::int64_t token_calls() { return requests("POST /token")["count"].get<std::int64_t>(); }
  std::int64_t ms_token_calls() { return requests("POST /common/oauth2/v2.0/token")["count"].get<std::int64_t>(); }
};

// Walks the edge in cached_access_token: with 61 seconds left, now + 1 > now holds and the stored
// token serves; with 60, now > now fails and a request goes out. Text that is no number, empty
// text and a missing row all count as expired.
TEST_F(TokensTest, TheStoredTokenServesWhileMoreThanAMinuteIsLeft) {
  connect(kWs, "google");
  const auto first = secret(kWs, "access_token");
  ASSERT_TRUE(first);
  EXPECT_EQ(setting(kWs, "expires_at"), std::to_string(now() + 3599)) << "the fake's lifetime";
  struct Case {
    std::optional<std::string> expires_at;
    bool refreshed;
  } cases[] = {{std::to_string(now() + 61), false}, {std::to_string(now() + 60), true}, {"abc", true},
               {"", true}, {std::nullopt, true}};
  for (const auto& c : cases) {
    // Every case sets its own expiry, because a refresh in the case before has stored a new one.
    if (c.expires_at) put(kWs, "expires_at", *c.expires_at);
    else sql(fmt::format("DELETE FROM app_settings WHERE key = 'extcal.{}.expires_at'", kWs));
    const auto calls = token_calls();
    auto token = extcal_access_token(*app, kWs);
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(token_calls() - calls, c.refreshed ? 1 : 0) << c.expires_at.value_or("absent");
    // Holds for both outcomes: a refreshed token must have been stored as well as returned.
    EXPECT_EQ(*token, *secret(kWs, "access_token"));
  }
}

TEST_F(TokensTest, AReplyWithoutLifetimeCountsAnHour) {
  connect(kWs, "google");
  // An expiry of 0 makes the stored token count as expired, so the next call has to refresh.
  put(kWs, "expires_at", "0");
  // The reply lacks expires_in, so store_access_token falls back to 3600 seconds.
  fault({{"route", "POST /token"}, {"status", 200}, {"json", {{"access_token", "short"}}}});
  EXPECT_EQ(extcal_access_token(*app, kWs), "short");
  EXPECT_EQ(setting(kWs, "expires_at"), std::to_string(now() + 3600));
}

TEST_F(TokensTest, ARotatedMicrosoftRefreshTokenIsStoredAndRoams) {
  int roamed = 0;
  // Set before connect, so that the sign-in is counted too and the refresh brings the count from 1
  // to 2.
  extcal_services(app->states()).roaming.roam_mark_dirty = [&](commands::AppHandle&, const std::string& ws) {
    EXPECT_EQ(ws, kWs);
    ++roamed;
  };
  connect(kWs, "ms");
  EXPECT_EQ(roamed, 1) << "the sign-in";
  const auto old_refresh = secret(kWs, "refresh_token");
  put(kWs, "expires_at", "0");
  ASSERT_TRUE(extcal_access_token(*app, kWs));
  // The provider sent a new refresh token with its reply, and it must have taken the place of the
  // old one; otherwise the next refresh would send a used one.
  EXPECT_NE(secret(kWs, "refresh_token"), old_refresh);
  EXPECT_EQ(roamed, 2);
  // The last recorded request is the refresh.
  const Json sent = requests("POST /common/oauth2/v2.0/token")["requests"].back();
  EXPECT_NE(sent["body"].get<std::string>().find("grant_type=refresh_token"), std::string::npos);
  // Colons, slashes and the space between the two scopes must arrive percent-encoded, the space as
  // %20 and not as a plus sign.
  EXPECT_NE(sent["body"].get<std::string>().find(
                "scope=https%3A%2F%2Fgraph.microsoft.com%2FCalendars.ReadWrite%20offline_access"),
            std::string::npos);
  // The client secret belongs to the Google form only.
  EXPECT_EQ(sent["body"].get<std::string>().find("client_secret"), std::string::npos);
}

TEST_F(TokensTest, ARefusedGrantAsksForANewSignIn) {
  connect(kWs, "google");
  put(kWs, "expires_at", "0");
  // From here on the fake refuses the stored refresh token.
  ASSERT_EQ(control("/control/google/grants/revoke"), 200);
  LogCapture log;
  auto token = extcal_access_token(*app, kWs);
  ASSERT_FALSE(token);
  // The provider's JSON body follows the status in the error text, which is how "invalid_grant"
  // reaches the check that sets needs_reauth.
  EXPECT_TRUE(token.error().message.starts_with("token endpoint HTTP 400: {")) << token.error().message;
  EXPECT_NE(token.error().message.find("invalid_grant"), std::string::npos);
  EXPECT_EQ(setting(kWs, "status"), "needs_reauth");
  EXPECT_TRUE(log.contains("(token refresh refused - invalid_grant)"));
  EXPECT_TRUE(log.contains(fmt::format("extcal: token refresh failed for {} \u2014 token endpoint HTTP 400", kWs)));
}

TEST_F(TokensTest, OtherFailuresLeaveTheStatus) {
  connect(kWs, "google");
  put(kWs, "expires_at", "0");
  fault({{"route", "POST /token"}, {"status", 503}, {"body", ""}});
  // The body is empty, so the text ends right after the colon and its space.
  EXPECT_EQ(extcal_access_token(*app, kWs).error().message, "token endpoint HTTP 503: ");
  // The status connect left behind; a 503 says nothing about the grant.
  EXPECT_EQ(setting(kWs, "status"), "choose_calendar");
  // The failed call stored nothing, so the expiry is still 0 and the next call asks again. A 2xx
  // status with an unreadable body is a failure too.
  fault({{"route", "POST /token"}, {"status", 200}, {"body", "not json"}});
  EXPECT_EQ(extcal_access_token(*app, kWs).error().message, "invalid JSON: expected struct TokenResponse");
}

TEST_F(TokensTest, OnlyExactlyMsIsMicrosoft) {
  // No access token is stored, so no cached one can answer and the call has to go to an endpoint.
  // Its result is ignored; what counts is which endpoint was asked.
  put_secret(kWs, "refresh_token", "r");
  for (const char* provider : {"MS", "microsoft", "google"}) {
    put(kWs, "provider", provider);
    const auto g = token_calls(), m = ms_token_calls();
    (void)extcal_access_token(*app, kWs);
    EXPECT_EQ(token_calls() - g, 1) << provider;
    EXPECT_EQ(ms_token_calls() - m, 0) << provider;
  }
}

TEST_F(TokensTest, NoRefreshTokenOrOneOfAnotherUserIsNotConnected) {
  EXPECT_EQ(extcal_access_token(*app, kWs).error().message, kNoRefreshToken);
  // A secret sealed by a different protector cannot be opened by the app's own, and must count as
  // no refresh token at all.
  platform::HeadlessProtector other(std::string(32, 'z'));
  {
    // The block releases the lock before extcal_access_token, which takes it itself.
    auto l = state->lock("test");
    ASSERT_TRUE(put_link_secret(**l, &other, kWs, "refresh_token", "r"));
  }
  EXPECT_EQ(extcal_access_token(*app, kWs).error().message, kNoRefreshToken);
  // Both calls ended before any request was sent.
  EXPECT_EQ(token_calls(), 0);
}

// Calls refresh_access_token directly with the lock held, so the link differs from the one the
// request used without any race between threads.
TEST_F(TokensTest, AReplyForALinkThatChangedIsDropped) {
  put_secret(kWs, "refresh_token", "new");
  put(kWs, "provider", "google");
  LogCapture log;
  auto l = state->lock("test");
  // The link holds "new" while the request went out with "old": neither "a" nor "b" may be stored.
  const auto out = refresh_access_token(**l, &protector, kWs, "old", "google", TokenResponse{"a", "b", 10});
  EXPECT_EQ(out.token.error().message, kLinkChanged);
  EXPECT_FALSE(out.refresh_replaced);
  const auto failed = refresh_access_token(**l, &protector, kWs, "old", "google", fail("invalid_grant"));
  EXPECT_EQ(failed.token.error().message, kLinkChanged);
  EXPECT_FALSE(extcal_setting(**l, kWs, "status")) << "a stale refusal marks nothing";
  EXPECT_FALSE(link_secret(**l, &protector, kWs, "access_token"));
  // Counted here because the calls further down log the same line again.
  EXPECT_EQ(log.count("dropped - link changed meanwhile"), 2);
  EXPECT_FALSE(log.contains("token refresh failed"));
  // The refresh token matches this time; the different provider alone is enough to drop the reply.
  const auto switched = refresh_access_token(**l, &protector, kWs, "new", "ms", TokenResponse{"a", {}, {}});
  EXPECT_EQ(switched.token.error().message, kLinkChanged);
  // With a live token in the store, a dropped reply yields that token and not the reply's "a".
  ASSERT_TRUE(put_link_secret(**l, &protector, kWs, "access_token", "still-good"));
  put_extcal_setting(**l, kWs, "expires_at", std::to_string(now() + 600));
  EXPECT_EQ(refresh_access_token(**l, &protector, kWs, "old", "google", TokenResponse{"a", {}, {}}).token, "still-good");
}

// Both threads start with an expired token. Whichever comes second either waits at the gate or
// finds the new token at its first look, so one request serves both.
TEST_F(TokensTest, TwoCallersAtOnceBothGetAToken) {
  connect(kWs, "ms");
  put(kWs, "expires_at", "0");
  const auto calls = ms_token_calls();
  Result<std::string> a, b;
  std::thread t1([&] { a = extcal_access_token(*app, kWs); });
  std::thread t2([&] { b = extcal_access_token(*app, kWs); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(setting(kWs, "status"), "choose_calendar") << "a rotated token refused to the second caller marks nothing";
  EXPECT_EQ(ms_token_calls() - calls, 1) << "the second caller takes the first one's token";
  EXPECT_EQ(*a, *b);
}

TEST(TokenResponseTest, TheReaderIsStrict) {
  // A null error marks the body that must parse; it also carries an unknown member, "scope", which
  // is ignored.
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"access_token":"a","expires_in":5,"refresh_token":"r","scope":"x"})", nullptr},
      {R"({"access_token":"a","access_token":"b"})", "duplicate field `access_token`"},
      {R"({"refresh_token":"r"})", "missing field `access_token`"},
      {R"(["access_token"])", "invalid type: expected struct TokenResponse"},
      {"<html>", "invalid JSON: expected struct TokenResponse"},
      {R"({"access_token":5})", "invalid type for `access_token`: expected a string"},
      {R"({"access_token":"a","expires_in":"5"})", "invalid type for `expires_in`: expected an integer"},
  };
  for (const auto& c : cases) {
    auto r = parse_token_response(c.body);
    if (!c.error) {
      ASSERT_TRUE(r) << c.body;
      EXPECT_EQ(r->access_token, "a");
      EXPECT_EQ(r->refresh_token, "r");
      EXPECT_EQ(r->expires_in, 5);
    } else {
      EXPECT_EQ(r.error().message, c.error) << c.body;
    }
  }
}

}  // namespace
}  // namespace zv::extcal::testing
