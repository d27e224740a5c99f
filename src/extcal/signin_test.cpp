// The browser sign-in: its values and addresses, the callback reader, the flow record and
// its endings, the tidy-up at open, and the listener over real sockets with the fakes.
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <regex>

#include "calendar/commands.h"
#include "core/test_support.h"
#include "extcal/test_support.h"

namespace zv::extcal::testing {
namespace {

using zv::testing::LogCapture;

// A verifier of 64 hex digits lies within the 43 to 128 characters PKCE allows. The challenge is
// an unpadded base64url SHA-256 digest: 32 bytes are 256 bits, which at 6 bits a character take 43
// characters.
TEST(SigninValuesTest, VerifierChallengeAndStateHaveTheirForms) {
  const auto v = make_signin_values();
  EXPECT_TRUE(std::regex_match(v.verifier, std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(std::regex_match(v.challenge, std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_TRUE(std::regex_match(v.state, std::regex("[0-9a-f]{32}")));
  // Both sides use the same function, so this ties the challenge to its own verifier but would not
  // notice a wrong hash; the fixed example that follows pins that.
  EXPECT_EQ(v.challenge, pkce_challenge(v.verifier));
  // RFC 7636's own example.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SigninValuesTest, BothAuthorisationAddresses) {
  config::ProviderOrigins o;
  o.google_accounts = "https://accounts.example";
  o.microsoft_login = "https://login.example";
  o.google_client_id = "g.id";
  o.microsoft_client_id = "m-id";
  EXPECT_EQ(redirect_uri("google", 5000), "http://127.0.0.1:5000/cb");
  // Microsoft's redirect has a host name and no path, so the browser comes back to "/?code=..."
  // and not to /cb.
  EXPECT_EQ(redirect_uri("ms", 5000), "http://localhost:5000");
  const std::string state(32, 'a');
  EXPECT_EQ(authorization_url(o, "google", redirect_uri("google", 5000), "CH", state),
            "https://accounts.example/o/oauth2/v2/auth?client_id=g.id&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcb"
            "&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar&code_challenge=CH"
            "&code_challenge_method=S256&state=" + state + "&access_type=offline&prompt=consent");
  EXPECT_EQ(authorization_url(o, "ms", redirect_uri("ms", 5000), "CH", state),
            "https://login.example/common/oauth2/v2.0/authorize?client_id=m-id&redirect_uri=http%3A%2F%2Flocalhost%3A5000"
            "&response_type=code&scope=https%3A%2F%2Fgraph.microsoft.com%2FCalendars.ReadWrite%20offline_access"
            "&code_challenge=CH&code_challenge_method=S256&state=" + state + "&prompt=select_account");
}

// A repeated name takes its last value, names match with their case, and an escape cut short reads
// the missing digit as 0: %4 at the end is 0x40, "@", and a bare % is a zero byte. Bytes above
// 0x7F become one code point each, so C3 A9 turns into U+00C3 U+00A9, four bytes in UTF-8.
TEST(CallbackQueryTest, TheTargetIsReadByteByByte) {
  struct Case {
    const char* line;
    // An absent name and an empty value are different answers: "/?state" gives an empty state,
    // "/cb" gives none.
    std::optional<std::string> code, state, error;
  } cases[] = {
      {"GET /cb?state=abc&code=4%2F0A+b HTTP/1.1", "4/0A b", "abc", std::nullopt},
      {"GET /cb HTTP/1.1", std::nullopt, std::nullopt, std::nullopt},
      {"GET /?code=1&code=2 HTTP/1.1", "2", std::nullopt, std::nullopt},
      {"GET /?code=%zz HTTP/1.1", "?", std::nullopt, std::nullopt},
      {"GET /?code=x%4 HTTP/1.1", "x@", std::nullopt, std::nullopt},
      {"GET /?code=x% HTTP/1.1", std::string("x") + '\0', std::nullopt, std::nullopt},
      {"GET /?error=access_denied&code=c HTTP/1.1", "c", std::nullopt, "access_denied"},
      {"GET /?state HTTP/1.1", std::nullopt, "", std::nullopt},
      {"GET /?code=%C3%A9 HTTP/1.1", "\xC3\x83\xC2\xA9", std::nullopt, std::nullopt},
      {"GET /?code=\xC3\xA9 HTTP/1.1", "\xC3\x83\xC2\xA9", std::nullopt, std::nullopt},
      {"GET /?code=%\xC3\xA9 HTTP/1.1", std::string(1, '\0'), std::nullopt, std::nullopt},
      {"GET", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"GET /?Code=1&stat=2 HTTP/1.1", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto cb = parse_callback_query(c.line);
    EXPECT_EQ(cb.code, c.code) << c.line;
    EXPECT_EQ(cb.state, c.state) << c.line;
    EXPECT_EQ(cb.error, c.error) << c.line;
  }
}

// These tests work on the stored record directly, with no listener or browser. While they hold the
// lock they hand the open database to the free functions, because the fixture's setting() and
// put() take the lock themselves.
class FlowTest : public ExtcalWorld {
 protected:
  store::DbState::Lock lock() { return *state->lock("test"); }
};

TEST_F(FlowTest, TheRecordDecidesWhichSignInOwnsTheLink) {
  LogCapture log;
  auto l = lock();
  const std::string a(32, 'a'), b(32, 'b');
  EXPECT_EQ(match_connect_flow(*l, kWs, a, false), FlowCheck::gone);
  record_connect_flow(*l, kWs, a, "google", 4000);
  EXPECT_EQ(match_connect_flow(*l, kWs, a, true), FlowCheck::current);
  record_connect_flow(*l, kWs, b, "google", 4001);
  EXPECT_EQ(log.count("superseded by bbbbbbbb"), 1);
  EXPECT_TRUE(log.contains(fmt::format("extcal: status {} connecting -> connecting (connect start google port 4001 flow bbbbbbbb)", kWs)));
  EXPECT_EQ(match_connect_flow(*l, kWs, a, false), FlowCheck::superseded);
  EXPECT_EQ(finish_connect_flow(*l, &protector, kWs, a, "google", "r", {"t", {}, {}}), FlowCheck::superseded);
  EXPECT_FALSE(extcal_setting(*l, kWs, "refresh_token"));
  // Clearing names the state it means, so a's call does nothing while b is on record. An
  // unconditional delete would take the record away from the sign-in that is still waiting.
  clear_connect_flow(*l, kWs, a);
  EXPECT_EQ(extcal_setting(*l, kWs, "flow"), b);
  // The status moves on while flow b is still on record. Its failure must then leave needs_reauth
  // alone but still remove the flow, which is why the last finish finds nothing and answers gone.
  put_extcal_setting(*l, kWs, "status", "needs_reauth");
  EXPECT_EQ(match_connect_flow(*l, kWs, b, true), FlowCheck::not_connecting);
  EXPECT_EQ(fail_connect_flow(*l, kWs, b, "oops"), FlowCheck::not_connecting);
  EXPECT_TRUE(log.contains("failed - oops; status left as needs_reauth"));
  EXPECT_FALSE(extcal_setting(*l, kWs, "flow"));
  EXPECT_EQ(finish_connect_flow(*l, &protector, kWs, b, "google", "r", {"t", {}, {}}), FlowCheck::gone);
}

// What a failure leaves behind depends on whether a refresh token is already stored. Without one
// the status and provider are removed; with one the status becomes needs_reauth and the old token
// stays readable.
TEST_F(FlowTest, AFailedFirstConnectLeavesNoLinkAndAFailedReconnectAsksAgain) {
  auto l = lock();
  const std::string s(32, 'c');
  record_connect_flow(*l, kWs, s, "google", 1);
  EXPECT_EQ(fail_connect_flow(*l, kWs, s, "x"), FlowCheck::current);
  EXPECT_FALSE(extcal_setting(*l, kWs, "status"));
  EXPECT_FALSE(extcal_setting(*l, kWs, "provider"));
  ASSERT_TRUE(put_link_secret(*l, &protector, kWs, "refresh_token", "old"));
  record_connect_flow(*l, kWs, s, "google", 1);
  EXPECT_EQ(fail_connect_flow(*l, kWs, s, "x"), FlowCheck::current);
  EXPECT_EQ(extcal_setting(*l, kWs, "status"), "needs_reauth");
  EXPECT_EQ(link_secret(*l, &protector, kWs, "refresh_token")->view(), "old");
}

TEST_F(FlowTest, ANewProviderForgetsTheOldCalendar) {
  auto l = lock();
  const std::string s(32, 'd');
  // Signing in to Google again keeps the chosen calendar and its cursor. Going from Google to
  // Microsoft drops them, since one provider's calendar id and cursor mean nothing to the other.
  for (const auto& [provider, kept] : std::vector<std::pair<std::string, bool>>{{"google", true}, {"ms", false}}) {
    for (const char* n : {"calendar_id", "calendar_name", "account_email", "sync_cursor"}) put_extcal_setting(*l, kWs, n, "v");
    put_extcal_setting(*l, kWs, "provider", "google");
    // The status is not set to connecting here: it is absent in the first round and
    // choose_calendar in the second. finish_connect_flow still answers current, so the flow on
    // record is enough for it.
    put_extcal_setting(*l, kWs, "flow", s);
    EXPECT_EQ(finish_connect_flow(*l, &protector, kWs, s, provider, "r", {"t", {}, 100}), FlowCheck::current);
    EXPECT_EQ(extcal_setting(*l, kWs, "calendar_id").has_value(), kept) << provider;
    EXPECT_EQ(extcal_setting(*l, kWs, "sync_cursor").has_value(), kept) << provider;
    EXPECT_EQ(extcal_setting(*l, kWs, "status"), "choose_calendar");
    EXPECT_EQ(extcal_setting(*l, kWs, "provider"), provider);
    EXPECT_FALSE(extcal_setting(*l, kWs, "flow"));
  }
}

// The stored refresh token decides each case. kWs and fresh have none and lose status and
// provider, kWs2 and again have one and become needs_reauth, and stale, already needs_reauth but
// without a token, loses its status.
TEST_F(FlowTest, OpeningTheDatabaseTidiesSignInsAnEarlierRunLeftOpen) {
  const std::string fresh = "66666666-6666-4666-8666-666666666666";
  const std::string again = "77777777-7777-4777-8777-777777777777";
  const std::string stale = "88888888-8888-4888-8888-888888888888";
  {
    auto l = lock();
    record_connect_flow(*l, kWs, std::string(32, 'a'), "google", 1);
    record_connect_flow(*l, kWs2, std::string(32, 'b'), "ms", 1);
    ASSERT_TRUE(put_link_secret(*l, &protector, kWs2, "refresh_token", "r"));
    put_extcal_setting(*l, fresh, "status", "connecting");
    put_extcal_setting(*l, fresh, "provider", "google");
    put_extcal_setting(*l, again, "status", "connecting");
    // This token is plain text, not sealed through put_link_secret, and still leads to
    // needs_reauth: the tidy-up goes by the row being there, not by opening the secret.
    put_extcal_setting(*l, again, "refresh_token", "x");
    put_extcal_setting(*l, stale, "status", "needs_reauth");
    // A crash inside a guard left the flag raised.
    ASSERT_TRUE((*l).exec("UPDATE extcal_ctl SET applying = 1"));
  }
  LogCapture log;
  // Directory, account name and key are those of SetUp, so this opens the same database a second
  // time, and the tidy-up runs as part of opening. The block above has released its lock by then.
  auto db = store::open_account_db(dir.path, "acc", store::DbKey::from_hex(std::string(64, 'c')).value());
  ASSERT_TRUE(db);
  EXPECT_FALSE(extcal_setting(*db, kWs, "status"));
  EXPECT_FALSE(extcal_setting(*db, kWs, "provider"));
  EXPECT_FALSE(extcal_setting(*db, kWs, "flow"));
  EXPECT_EQ(extcal_setting(*db, kWs2, "status"), "needs_reauth");
  EXPECT_EQ(log.count("Zorvane closed during the sign-in"), 2);
  EXPECT_FALSE(extcal_setting(*db, fresh, "status"));
  EXPECT_FALSE(extcal_setting(*db, fresh, "provider"));
  EXPECT_EQ(extcal_setting(*db, again, "status"), "needs_reauth");
  EXPECT_FALSE(extcal_setting(*db, stale, "status"));
  EXPECT_EQ(db->query_value<std::int64_t>("SELECT applying FROM extcal_ctl").value(), 0);
  EXPECT_TRUE(log.contains("extcal_ctl.applying was left at 1"));
}

// ---- the listener ----------------------------------------------------------------------------

class ListenerTest : public ExtcalWorld {
 protected:
  // Starts a sign-in without a browser; the listener's port and state.
  std::pair<int, std::string> start(const std::string& provider = "google") {
    // With the browser off, browse() only records the address, so nothing answers the listener
    // until the test does. Tests that want the browser back set browser_on again after this call.
    browser_on = false;
    const auto before = opened_urls().size();
    auto r = call("extcal_connect_start", {{"workspaceId", kWs}, {"provider", provider}});
    EXPECT_TRUE(r) << r.error().message;
    const auto urls = opened_urls(before + 1);
    EXPECT_EQ(urls.size(), before + 1);
    std::smatch m;
    // The address needs a named string because both smatch objects keep iterators into it and are
    // read as late as the return.
    const std::string url = urls.size() > before ? urls.back() : "";
    std::regex_search(url, m, std::regex("redirect_uri=http%3A%2F%2F(127\\.0\\.0\\.1|localhost)%3A([0-9]+)"));
    std::smatch s;
    std::regex_search(url, s, std::regex("state=([0-9a-f]{32})"));
    return {m.size() > 2 ? std::stoi(m[2]) : 0, s.size() > 1 ? std::string(s[1]) : ""};
  }
  // One request's answer from the listener, raw.
  static std::string raw_request(int port, const std::string& text, const char* host = "127.0.0.1", int family = AF_INET) {
    const int fd = ::socket(family, SOCK_STREAM, 0);
    if (fd < 0) return "<no socket>";
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(static_cast<std::uint16_t>(port));
      ::inet_pton(AF_INET, host, &a->sin_addr);
      len = sizeof(sockaddr_in);
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(static_cast<std::uint16_t>(port));
      ::inet_pton(AF_INET6, host, &a->sin6_addr);
      len = sizeof(sockaddr_in6);
    }
    // Any failure to connect is reported as "<refused>", and tests use that text to show that a
    // port has closed.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
      ::close(fd);
      return "<refused>";
    }
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    // If the listener never answers, recv fails after 30 seconds and the loop ends with whatever
    // has arrived, so the test fails instead of hanging.
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (true) {
      const auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
  }
  // The two page checks are not opposites: for "<refused>" or an empty answer both are false, so
  // each test asks for the page it expects.
  static bool success(const std::string& page) { return page.find("Zorvane is connected.") != std::string::npos; }
  static bool failure(const std::string& page) { return page.find("Sign-in was not completed.") != std::string::npos; }
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& e : app->events("extcal-error-" + std::string(kWs))) out.push_back(e.get<std::string>());
    return out;
  }
};

TEST_F(ListenerTest, AGoogleSignInEndsInTheBrowserWithTokensStored) {
  LogCapture log;
  connect(kWs, "google");
  EXPECT_TRUE(success(last_page)) << last_page;
  EXPECT_NE(last_page.find("You can close this tab and go back to Zorvane."), std::string::npos);
  EXPECT_EQ(setting(kWs, "status"), "choose_calendar");
  EXPECT_EQ(setting(kWs, "provider"), "google");
  EXPECT_TRUE(secret(kWs, "refresh_token"));
  EXPECT_FALSE(setting(kWs, "flow"));
  EXPECT_EQ(setting(kWs, "roam_dirty"), "1") << "no vault: sealed at the next unlock";
  EXPECT_TRUE(log.contains(fmt::format("ROAM extcal {}: vault locked - sealed at next unlock", kWs)));
  const Json sent = requests("POST /token")["requests"].back();
  EXPECT_NE(sent["body"].get<std::string>().find("grant_type=authorization_code"), std::string::npos);
  // No product header reaches a provider.
  for (const auto& r : requests("POST /token")["requests"]) {
    for (const auto& [k, v] : r["headers"].items()) EXPECT_FALSE(k.starts_with("x-zorvane")) << k;
  }
}

TEST_F(ListenerTest, MicrosoftsLocalhostRedirectIsHeardOverIpv6Too) {
  auto [port, st] = start("ms");
  ASSERT_GT(port, 0);
  // The consent the fake would give, sent straight to [::1].
  auto page = raw_request(port, "GET /?code=nope&state=" + st + " HTTP/1.1\r\nHost: localhost\r\n\r\n", "::1", AF_INET6);
  if (page == "<refused>") GTEST_SKIP() << "no IPv6 loopback here";
  // The state is right, so the request counts as the provider's answer and ends the sign-in. The
  // fake never issued the code "nope", so the exchange fails with HTTP 400.
  EXPECT_TRUE(failure(page)) << page;
  wait_listeners_done();
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_TRUE(errors()[0].starts_with("Token exchange failed: token endpoint HTTP 400: ")) << errors()[0];
  EXPECT_EQ(raw_request(port, "GET / HTTP/1.1\r\n\r\n"), "<refused>") << "the port closes after one answer";
}

// Each request here carries the right state, so the first one ends its sign-in, and every case has
// to start a new one. The POST case shows that method, path and parameter order do not matter: it
// gets as far as the token exchange.
TEST_F(ListenerTest, TheFirstRequestIsJudged) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& state)> request;
    const char* error;  // null: no report
    std::optional<std::string> status_after;
  } cases[] = {
      {"refused", [](const std::string& s) { return "GET /cb?state=" + s + "&error=access_denied HTTP/1.1\r\n\r\n"; },
       "Sign-in refused: access_denied", std::nullopt},
      {"no code", [](const std::string& s) { return "GET /cb?state=" + s + " HTTP/1.1\r\n\r\n"; }, kStateMismatch,
       std::nullopt},
      {"any path, reversed", [](const std::string& s) { return "POST /x?code=bad&state=" + s + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n"; },
       nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto seen = errors().size();
    auto [port, st] = start();
    const std::string page = raw_request(port, c.request(st));
    EXPECT_TRUE(failure(page)) << page;
    EXPECT_NE(page.find("Close this tab and try again from Zorvane."), std::string::npos);
    wait_listeners_done();
    const auto all = errors();
    const std::vector<std::string> got(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    ASSERT_EQ(got.size(), 1u);
    // Where the case has no fixed text, only the start of the message is compared. A report is
    // still required, by the size check above.
    if (c.error) EXPECT_EQ(got[0], c.error);
    else EXPECT_TRUE(got[0].starts_with("Token exchange failed: ")) << got[0];
    EXPECT_EQ(setting(kWs, "status"), c.status_after);
    EXPECT_FALSE(setting(kWs, "flow"));
  }
}

// Any local process can reach the port: what does not carry the sign-in's state is
// answered with the error page and the provider's redirect is still waited for.
TEST_F(ListenerTest, ARequestWithoutTheStateIsAnsweredAndTheWaitGoesOn) {
  // Five strays go to one listener. In "junk escapes" the % takes the state's first two digits as
  // an escape, so the value no longer equals the state. "Oversized" carries the right state and is
  // turned away all the same.
  const std::pair<const char*, std::function<std::string(const std::string&)>> strays[] = {
      {"other state", [](const std::string&) { return "GET /cb?state=" + std::string(32, '0') + "&code=c HTTP/1.1\r\n\r\n"; }},
      {"no state", [](const std::string&) { return "GET /cb?code=c HTTP/1.1\r\n\r\n"; }},
      {"refusal without state", [](const std::string&) { return "GET /cb?error=access_denied HTTP/1.1\r\n\r\n"; }},
      {"junk escapes", [](const std::string& s) { return "GET /cb?state=%" + s + "&code=c HTTP/1.1\r\n\r\n"; }},
      {"oversized", [](const std::string& s) {
         return "GET /cb?state=" + s + "&code=c HTTP/1.1\r\nX-Pad: " + std::string(5000, 'p') + "\r\n\r\n";
       }},
  };
  LogCapture log;
  auto [port, st] = start();
  for (const auto& [name, request] : strays) {
    SCOPED_TRACE(name);
    const std::string page = raw_request(port, request(st));
    EXPECT_TRUE(failure(page)) << page;
  }
  EXPECT_TRUE(errors().empty());
  EXPECT_TRUE(setting(kWs, "flow"));
  // One log line for five strays: a process that keeps knocking on the port cannot fill the log.
  EXPECT_EQ(log.count("a request without its state was answered with the error page"), 1);
  // The provider's redirect then comes and is taken.
  browser_on = true;
  ASSERT_TRUE(browse(opened_urls().back()));
  EXPECT_TRUE(success(last_page)) << last_page;
  wait_listeners_done();
  EXPECT_EQ(setting(kWs, "status"), "choose_calendar");
  EXPECT_TRUE(errors().empty());
}

TEST_F(ListenerTest, TheWindowThatAskedComesForwardOnceTheLinkIsMade) {
  auto asked = app->shell_.create_window({.label = "ws-window"});
  ASSERT_TRUE(asked);
  auto browser = app->shell_.create_window({.label = "in-front"});
  ASSERT_TRUE(browser);
  // The other window takes the focus and the asking one is minimised, so the checks at the end can
  // hold only if the sign-in itself brought the window forward.
  ASSERT_TRUE((*browser)->set_focus());
  ASSERT_TRUE((*asked)->minimize());
  browser_on = true;
  ASSERT_TRUE(start_extcal_connect(*app, kWs, "google", "ws-window"));
  wait_listeners_done();
  ASSERT_EQ(setting(kWs, "status"), "choose_calendar");
  app->shell_.pump();
  EXPECT_TRUE((*asked)->is_active());
  EXPECT_FALSE((*asked)->is_minimized());
  EXPECT_FALSE((*browser)->is_active());
}

TEST_F(ListenerTest, ASilentConnectionIsDroppedAndTheWaitGoesOn) {
  auto [port, st] = start();
  // This connection is made first and sends nothing, so it reaches the listener ahead of the
  // browser. A listener that read from it without a limit would keep the real answer waiting.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Meanwhile the browser comes with the real answer on its own connection.
  browser_on = true;
  ASSERT_TRUE(browse(opened_urls().back()));
  EXPECT_TRUE(success(last_page)) << last_page;
  ::close(fd);
  wait_listeners_done();
  EXPECT_EQ(setting(kWs, "status"), "choose_calendar");
}

TEST_F(ListenerTest, ANewerSignInOrADisconnectEndsTheWait) {
  LogCapture log;
  start();
  auto [port2, st2] = start();
  // The first listener stops at its next look at the record.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Both listeners run until the first one notices that the record names another state. The limit
  // uses the real clock, because the test's own clock stands still.
  while (running_signin_listeners(*app) > 1 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(running_signin_listeners(*app), 1u);
  EXPECT_TRUE(log.contains("superseded by a newer connect - stopped waiting"));
  // The overtaken listener ends without an event, since a newer sign-in for the same workspace is
  // still waiting. Only the disconnect below, which leaves no sign-in at all, reports that the
  // flow ended.
  EXPECT_TRUE(app->events("extcal-flow-ended-" + std::string(kWs)).empty());
  ok("extcal_disconnect", {{"workspaceId", kWs}});
  EXPECT_EQ(app->wait_events("extcal-flow-ended-" + std::string(kWs), 1).size(), 1u);
  EXPECT_TRUE(log.contains("no longer on record (the link was disconnected) - stopped waiting"));
  wait_listeners_done();
  EXPECT_EQ(raw_request(port2, "GET / HTTP/1.1\r\n\r\n"), "<refused>");
  EXPECT_TRUE(errors().empty());
}

TEST_F(ListenerTest, TheDeadlineEndsASignInNobodyFinished) {
  start();
  // The deadline is measured on the pinned clock, so moving it 301 seconds ahead ends the wait at
  // once, without the test sitting through it.
  clock.advance_ms(301'000);
  EXPECT_EQ(app->wait_events("extcal-error-" + std::string(kWs), 1).size(), 1u);
  EXPECT_EQ(errors(), std::vector<std::string>{kTimedOut});
  EXPECT_FALSE(setting(kWs, "status"));
}

TEST_F(ListenerTest, QuitMidWaitJoinsTheListenerAndLeavesTheFlowForTheNextOpen) {
  start();
  EXPECT_EQ(running_signin_listeners(*app), 1u);
  stop_signin_listeners(*app);
  EXPECT_EQ(running_signin_listeners(*app), 0u);
  // Stopping is not failing: flow and status stay on record, and the tidy-up at the next open
  // settles them. TearDown stops the listeners again, so a second stop must do no harm.
  EXPECT_TRUE(setting(kWs, "flow"));
  EXPECT_EQ(setting(kWs, "status"), "connecting");
}

TEST_F(ListenerTest, TheProgramsStateGoesWithoutTheQuitHookWhileSignInsEndedOrWait) {
  // This leaves one listener that has finished, and the next start adds one that still waits.
  // Destroying a std::thread that is still joinable ends the process, whether or not its function
  // has returned, so both kinds are covered.
  connect(kWs, "google");
  browser_on = false;
  ASSERT_TRUE(call("extcal_connect_start", {{"workspaceId", kWs2}, {"provider", "google"}}));
  EXPECT_EQ(running_signin_listeners(*app), 1u);
  dispatcher->shutdown();
  dispatcher.reset();
  app.reset();  // would end the process if a listener's thread were dropped unjoined
}

TEST_F(ListenerTest, WithNoBrowserTheAddressGoesToTheDialogAndTheSignInStillWaits) {
  browser_refuses = true;
  ASSERT_TRUE(call("extcal_connect_start", {{"workspaceId", kWs}, {"provider", "google"}}));
  const auto shown = app->wait_events("extcal-signin-address-" + std::string(kWs), 1);
  ASSERT_EQ(shown.size(), 1u);
  // browse() records the address before it refuses, so the one sent to the dialog can be compared
  // with the one the browser was offered.
  EXPECT_EQ(shown[0]["url"], opened_urls(1).back());
  EXPECT_EQ(shown[0]["error"], "Couldn't open the sign-in window: no browser");
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(running_signin_listeners(*app), 1u);
  EXPECT_EQ(setting(kWs, "status"), "connecting");
  // Opened in a browser by hand, the address signs in as the browser would have.
  browser_refuses = false;
  const std::string url = shown[0]["url"];
  ASSERT_TRUE(browse(url));
  EXPECT_EQ(app->wait_events("extcal-connected-" + std::string(kWs), 1).size(), 1u) << last_page;
  EXPECT_TRUE(errors().empty());
}

TEST_F(ListenerTest, ProvidersAreExactAndReadOnlyWorkspacesAreRefused) {
  // The commands call the provider "ms"; "microsoft" is the name the fakes' control routes use,
  // and it is refused here like a wrong case or an empty name.
  for (const char* p : {"Google", "GOOGLE", "microsoft", ""}) {
    EXPECT_EQ(err("extcal_connect_start", {{"workspaceId", kWs}, {"provider", p}}), kUnknownProvider) << p;
  }
  EXPECT_TRUE(err("extcal_connect_start", {{"workspaceId", kWs}}).ends_with("missing required key provider"));
  EXPECT_TRUE(err("extcal_connect_start", {{"workspaceId", kWs}, {"provider", 1}})
                  .starts_with("invalid args `provider` for command `extcal_connect_start`"));
  // Doubled braces are fmt's escape for single ones, so the stored value reads {"<workspace
  // id>":{"calendar":"read"}}.
  sql(fmt::format(R"(INSERT INTO sync_state (key, value) VALUES ('perm_levels', '{{"{}":{{"calendar":"read"}}}}'))", kWs));
  EXPECT_EQ(err("extcal_connect_start", {{"workspaceId", kWs}, {"provider", "google"}}), calendar::kReadOnlyCalendar);
  // The refusals come before any effect: no address was handed to the browser, no listener runs
  // and no status was written.
  EXPECT_TRUE(opened_urls().empty());
  EXPECT_EQ(running_signin_listeners(*app), 0u);
  EXPECT_FALSE(setting(kWs, "status"));
}

TEST_F(ListenerTest, WithoutAProtectorNoLinkIsMade) {
  extcal_services(app->states()).protector = nullptr;
  auto [port, st] = start();
  browser_on = true;
  ASSERT_TRUE(browse(opened_urls().back()));
  EXPECT_TRUE(failure(last_page)) << last_page;
  wait_listeners_done();
  EXPECT_EQ(errors(), std::vector<std::string>{"Token exchange failed: no user-bound protection is available"});
  EXPECT_FALSE(setting(kWs, "status"));
  // The protector is checked before the code is sent. Otherwise the provider would issue tokens
  // that could not be stored.
  EXPECT_EQ(requests("POST /token")["count"], 0);
}

TEST_F(ListenerTest, AMicrosoftReplyWithoutRefreshTokenSaysMicrosoft) {
  // The exchange succeeds with HTTP 200 but brings only an access token. Without a refresh token
  // the link could not outlast it, so the sign-in must fail with the message for this provider.
  fault({{"route", "POST /common/oauth2/v2.0/token"}, {"status", 200}, {"json", {{"access_token", "a"}}}});
  auto [port, st] = start("ms");
  browser_on = true;
  ASSERT_TRUE(browse(opened_urls().back()));
  EXPECT_TRUE(failure(last_page)) << last_page;
  wait_listeners_done();
  EXPECT_EQ(errors(), std::vector<std::string>{kMicrosoftNoRefresh});
}

}  // namespace
}  // namespace zv::extcal::testing
