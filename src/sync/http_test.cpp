/*
 * Runs the shared HTTP client, and the API helpers built on it, against small servers inside the
 * test process, and checks both what the caller gets back and what reached the wire. Most tests
 * start a server with a canned handler, send through `api_client()`, `api_post`, `api_call_json`
 * or `direct`, then read the server's `seen()` record. Time-outs, endpoints and the quit state
 * belong to the whole process, so a test that changes them has to put them back before the next
 * one runs. The pure helpers for platform text, the transport rule and path segments are tested
 * without a server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/test_support.h"
#include "sync/api.h"
#include "sync/http.h"
#include "sync/test_server.h"

namespace zv::sync {
namespace {

using testing::CuttingServer;
using testing::TestServer;
using ::zv::testing::LogCapture;

// Short limits for every test of this file; restored after each.
class ClientTest : public ::testing::Test {
 protected:
  // Saves the limits and endpoints before anything is changed, so that TearDown puts back what the
  // process had. `long_run` is not set here and keeps its built-in 30 minutes.
  void SetUp() override {
    saved_ = client_timeouts();
    ClientTimeouts t;
    t.connect = std::chrono::milliseconds(2000);
    t.request = std::chrono::milliseconds(3000);
    t.post = std::chrono::milliseconds(3000);
    t.health = std::chrono::milliseconds(3000);
    set_client_timeouts(t);
    saved_endpoints_ = endpoints();
  }
  // GoogleTest calls this even when an ASSERT has left the test body early, so shortened limits or
  // a dead server's origin don't reach the next test.
  void TearDown() override {
    set_client_timeouts(saved_);
    set_endpoints(saved_endpoints_);
  }
  // Starts from a fresh `Endpoints`, so every field but `api` falls back to its default. Helpers
  // that take a path, such as `api_call_json` and `direct`, need this call first; `api_post` is
  // given a full address.
  void point_api_at(const std::string& origin) {
    Endpoints e;
    e.api = origin;
    set_endpoints(e);
  }
  ClientTimeouts saved_;
  Endpoints saved_endpoints_;
};

// An empty `body` makes the server set neither content nor a content type, which is how the tables
// below express a reply without a body.
struct Reply {
  int status;
  std::string body;
};

// The handler keeps its own copy of the reply, because it runs on after this function's parameter
// is gone.
TestServer replying(Reply r) {
  return TestServer([r](const httplib::Request&, httplib::Response& res) {
    res.status = r.status;
    if (!r.body.empty()) res.set_content(r.body, "application/json");
  });
}

// For this helper the code in the body's "error" decides the text, not the status: "not_owner"
// reads the same under 401 and 403. The match is exact, so "Not_Owner" falls through to the
// general text, as does an "error" that is not a string. An empty success body counts as JSON
// null.
TEST_F(ClientTest, ApiPostMapsStatusAndBodyToTheUsersText) {
  // Shows that the quoted body is cut by characters, not bytes. The reply is 1000 characters in
  // 2000 bytes, and the expected text keeps 300 characters, which is 600 bytes. A cut at 300 bytes
  // would leave only 150 characters and fail.
  const std::string thousand = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "\u00e9";  // two bytes each, one character
    return s;
  }();
  std::string first300;
  for (int i = 0; i < 300; ++i) first300 += "\u00e9";
  struct Case {
    Reply reply;
    bool ok;
    std::string expected;  // the error text, or the JSON answer's dump
  } cases[] = {
      {{200, R"({"a":1})"}, true, R"({"a":1})"},
      {{200, ""}, true, "null"},
      {{204, ""}, true, "null"},
      {{200, "<html>hi</html>"}, false, "error decoding response body"},
      {{403, R"({"error":"not_owner"})"}, false, "Only the workspace owner can transfer ownership."},
      {{400, R"({"error":"already_owner"})"}, false, "That's you \u2014 you already own this workspace."},
      {{500, "oops"}, false, "Something went wrong (HTTP 500): oops"},
      {{404, ""}, false, "Something went wrong (HTTP 404): <empty body>"},
      {{409, R"({"error":"Not_Owner"})"}, false, R"(Something went wrong (HTTP 409): {"error":"Not_Owner"})"},
      {{422, R"({"error":7})"}, false, R"(Something went wrong (HTTP 422): {"error":7})"},
      {{422, R"({"error":{"x":1}})"}, false, R"(Something went wrong (HTTP 422): {"error":{"x":1}})"},
      {{401, R"({"error":"not_owner"})"}, false, "Only the workspace owner can transfer ownership."},
      {{426, ""}, false, "Something went wrong (HTTP 426): <empty body>"},
      {{502, thousand}, false, "Something went wrong (HTTP 502): " + first300},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps its record to that case's request, so the count of one
    // below also proves that nothing was sent twice.
    auto server = replying(c.reply);
    auto r = api_post(server.origin() + "/v1/x", "tok", Json{{"k", "v"}});
    SCOPED_TRACE(c.reply.status);
    // Has to stop the test on a mismatch: the next line picks the value or the error by `c.ok`,
    // and `r` holds only one of them.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? r->dump() : r.error().message);
    EXPECT_EQ(c.ok ? r->dump() : r.error().message, c.expected);
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("X-Session-Token"), "tok");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].body, R"({"k":"v"})");
  }
}

// Unlike `api_post`, this helper returns the server's "error" string as it stands and never quotes
// the body: a 500 with "oops" gives just "HTTP 500". An empty or non-string "error" also falls
// back to the status.
TEST_F(ClientTest, ApiCallJsonMapsStatusAndBodyToTheUsersText) {
  struct Case {
    Reply reply;
    bool ok;
    std::string expected;
  } cases[] = {
      {{200, R"({"widgets":[]})"}, true, R"({"widgets":[]})"},
      {{200, "null"}, true, "null"},
      {{204, ""}, true, "null"},
      {{200, "<!doctype html><p>maintenance"}, false, "error decoding response body"},
      {{404, R"({"error":"broker_not_configured"})"}, false, "broker_not_configured"},
      {{404, R"({"error":""})"}, false, "HTTP 404"},
      {{500, "oops"}, false, "HTTP 500"},
      {{401, ""}, false, "HTTP 401"},
      {{409, R"({"error":5})"}, false, "HTTP 409"},
  };
  for (const auto& c : cases) {
    auto server = replying(c.reply);
    point_api_at(server.origin());
    auto r = api_call_json("DELETE", "/v1/broker/xero", std::nullopt, "tok");
    SCOPED_TRACE(c.reply.status);
    ASSERT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(c.ok ? r->dump() : r.error().message, c.expected);
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "DELETE");
    EXPECT_EQ(seen[0].path, "/v1/broker/xero");
    EXPECT_EQ(seen[0].body, "");
    EXPECT_FALSE(seen[0].has_header("Content-Type"));
  }
}

// Reading is in two steps. `direct` succeeds for a reply of any status, so the ASSERT holds even
// for the 503, and `direct_json` then turns the status or the body into an error. An empty 204 is
// a decode error here, where the other two helpers give null.
TEST_F(ClientTest, DirectReadingGivesTheClientsStatusAndDecodeTexts) {
  struct Case {
    Reply reply;
    std::string expected;
  } cases[] = {
      {{200, R"([1])"}, "[1]"},
      {{204, ""}, "error decoding response body"},
      {{200, "not json"}, "error decoding response body"},
      {{404, R"({"error":"x"})"}, "HTTP status client error (404 Not Found) for url ({origin}/v1/me/notices)"},
      {{503, ""}, "HTTP status server error (503 Service Unavailable) for url ({origin}/v1/me/notices)"},
      {{499, ""}, "HTTP status client error (499 <unknown status code>) for url ({origin}/v1/me/notices)"},
  };
  for (const auto& c : cases) {
    auto server = replying(c.reply);
    point_api_at(server.origin());
    auto r = direct({"GET", "/v1/me/notices", std::nullopt, "tok", {}});
    ASSERT_TRUE(r) << r.error().message;
    auto j = direct_json(*r);
    std::string expected = c.expected;
    // The server's port is known only once it runs, so the table holds a placeholder. The 8 is the
    // length of "{origin}".
    if (auto at = expected.find("{origin}"); at != std::string::npos) expected.replace(at, 8, server.origin());
    EXPECT_EQ(j ? j->dump() : j.error().message, expected);
  }
}

TEST_F(ClientTest, EveryRequestCarriesTheProductHeaders) {
  auto server = replying({200, "{}"});
  point_api_at(server.origin());
  ASSERT_TRUE(api_call_json("GET", "/v1/me", std::nullopt, "tok"));
  ASSERT_TRUE(api_post(server.origin() + "/v1/p", "tok", std::nullopt));
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  // One request went out by path and one by full address, so the loop covers both routes. The
  // version is written out in full and has to change together with the one the process sends.
  for (const auto& s : seen) {
    EXPECT_EQ(s.header("x-zorvane-version"), "2.1.4+release-1008-1337");
    EXPECT_EQ(s.header("x-zorvane-run"), product_headers().run);
    EXPECT_EQ(s.header("x-zorvane-run").size(), 36u);
    // `rfind(text, 0)` can match only at position 0, which makes it a prefix test. The rest of the
    // value depends on the machine running the test.
    EXPECT_EQ(s.header("x-zorvane-platform").rfind("linux;", 0), 0u) << s.header("x-zorvane-platform");
  }
  // A POST without a body sends none (and no JSON content type).
  EXPECT_EQ(seen[1].body, "");
  EXPECT_FALSE(seen[1].has_header("Content-Type"));
}

// A missing patch number becomes 0 and anything after the numbers is dropped, so "6.1.0-18-amd64"
// gives 6.1.0. A forbidden byte replaces the whole value with the fallback; the byte is not just
// removed.
TEST(ProductHeaders, PlatformValueAndForbiddenBytes) {
  EXPECT_EQ(platform_value("6.1.0-18-amd64", "x86_64"), "linux;6.1.0;x86_64");
  EXPECT_EQ(platform_value("5.15", "aarch64"), "linux;5.15.0;aarch64");
  EXPECT_EQ(platform_value("weird", "x86_64"), "linux;unknown;x86_64");
  EXPECT_EQ(platform_value("", ""), "linux;unknown;unknown");
  EXPECT_EQ(header_value_or("2.1.4\x7f", "unknown"), "unknown");
  EXPECT_EQ(header_value_or("a\nb", "other;unknown;unknown"), "other;unknown;unknown");
  EXPECT_EQ(header_value_or("tab\tis fine", "unknown"), "tab\tis fine");
}

TEST(Transport, PlainHttpOnlyToLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.example.com/v1/me", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://127.9.8.7/x", true},
      {"http://localhost:1/x", true},
      {"http://[::1]:9/x", true},
      {"http://api.example.com/v1/me", false},
      {"http://127.0.0.1.example.com/x", false},
      {"http://localhost.example.com/x", false},
      {"http://10.0.0.1/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(transport_allowed(c.url), c.allowed) << c.url;
}

TEST_F(ClientTest, RefusedDelayedAndCutConnectionsGiveTheirKinds) {
  // Nothing listening.
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/x";
  // The braces fill `HttpRequest` in declaration order: method, url, headers, body, timeout. The
  // final `{}` is a zero timeout, which keeps the client's default, here the fixture's 3 seconds.
  auto r = api_client().send({"GET", refused, {}, std::nullopt, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TransportKind::connect);
  EXPECT_EQ(r.error().text.rfind("error sending request for url (" + refused + ")", 0), 0u) << r.error().text;

  // A reply slower than the request's limit.
  TestServer slow([](const httplib::Request&, httplib::Response& res) {
    // The reply takes 400 ms, over the request's own 100 ms but well under the fixture's 3
    // seconds, so only the request's limit can cause the time-out.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    res.set_content("{}", "application/json");
  });
  r = api_client().send({"GET", slow.origin() + "/x", {}, std::nullopt, std::chrono::milliseconds(100)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TransportKind::timeout);
  EXPECT_NE(r.error().text.find("operation timed out"), std::string::npos) << r.error().text;

  // The connection closes without a reply.
  CuttingServer cut;
  r = api_client().send({"GET", cut.origin() + "/x", {}, std::nullopt, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TransportKind::other);
  EXPECT_EQ(r.error().text.rfind("error sending request", 0), 0u);

  // Plain http to another host is refused before anything is sent.
  r = api_client().send({"GET", "http://example.invalid/x", {}, std::nullopt, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text.rfind("error sending request for url (http://example.invalid/x)", 0), 0u);
}

// What follows "?" or "#" in an address (sync tokens, delta links, codes) is never part of
// an error's text, which the log keeps and screens show.
TEST_F(ClientTest, AnErrorNamesTheAddressWithoutItsQuery) {
  TestServer missing([](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  const std::string nobody = "http://127.0.0.1:" + std::to_string(testing::unused_port());
  // The cases reach the error text in three ways: a 404 reply worded by `status_error_text`, a
  // connection nobody accepts, and an address the transport rule refuses. Each has to drop the
  // query by itself.
  const struct {
    std::string url;
    std::string shown;
  } cases[] = {
      {missing.origin() + "/calendar/v3/events?syncToken=SECRET&x=1", missing.origin() + "/calendar/v3/events"},
      {nobody + "/me/delta?$deltatoken=SECRET#frag", nobody + "/me/delta"},
      {"http://example.invalid/x?code=SECRET", "http://example.invalid/x"},
  };
  for (const auto& c : cases) {
    auto r = api_client().send({"GET", c.url, {}, std::nullopt, {}});
    std::string text;
    if (!r) text = r.error().text;
    else text = status_error_text(r->status, c.url);
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    // The closing bracket straight after the address proves that nothing of the query or fragment
    // is left, not even the "?".
    EXPECT_NE(text.find("for url (" + c.shown + ")"), std::string::npos) << text;
  }
}

// A cancel ends a request that is waiting for its reply at once, whether the request
// brings its own token, the thread's ambient one reaches it, or the quit cancels every
// request (then it is logged); a cancelled token sends nothing at all, nor does any request
// after the quit.
TEST_F(ClientTest, ACancelEndsARequestInFlightAtOnce) {
  // These are declared before the server because its handler refers to them; locals are destroyed
  // in reverse order, so the server goes first.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  TestServer hanging([&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock l(m);
    // The five seconds outlast the fixture's 3-second request limit. A cancel that failed to work
    // would therefore show up as a time-out text and not as a successful reply.
    cv.wait_for(l, std::chrono::seconds(5), [&] { return release; });
    res.set_content("{}", "application/json");
  });
  enum class By { own, ambient, quit };
  // The quit must come last: once `cancel_all_requests()` is called, every later request fails
  // until `allow_requests_again()`, so the other two rounds could not run after it.
  for (const By by : {By::own, By::ambient, By::quit}) {
    SCOPED_TRACE(by == By::own ? "the request's token" : by == By::ambient ? "ambient token" : "the quit");
    LogCapture log;
    CancelSource source;
    std::optional<std::expected<HttpResponse, TransportError>> result;
    std::chrono::steady_clock::time_point ended;
    std::thread worker([&] {
      HttpRequest req{"GET", hanging.origin() + "/x?sig=secret", {}, std::nullopt, {}};
      std::optional<ScopedRequestCancel> scope;
      // The scope has to be opened on the worker, since the ambient token belongs to the thread
      // that sends. It lives in an optional so that it spans the `send` below, yet exists in this
      // round only.
      if (by == By::ambient) scope.emplace(source.token());
      if (by == By::own) req.cancel = source.token();
      result = api_client().send(req);
      ended = std::chrono::steady_clock::now();
    });
    // Cancel only once the request has reached the server.
    const auto seen_before = hanging.seen().size();
    // Compares with the earlier count because the rounds share one server. It gives up after 500
    // waits of 2 ms, about a second, so a request that never arrives cannot hang the test.
    for (int i = 0; i < 500 && hanging.seen().size() == seen_before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto cancelled_at = std::chrono::steady_clock::now();
    if (by == By::quit) cancel_all_requests();
    else source.cancel();
    // The worker writes `result` and `ended` without a lock; the join is what makes reading them
    // here sound.
    worker.join();
    ASSERT_TRUE(result && !*result);
    EXPECT_NE(result->error().text.find("operation was cancelled"), std::string::npos) << result->error().text;
    // At once: well under the second libcurl would otherwise wait between looks (a loose
    // bound, for busy machines).
    EXPECT_LT(ended - cancelled_at, std::chrono::milliseconds(500));
    // Checks both directions: the quit round must log the line, the other two must not.
    EXPECT_EQ(log.contains("quit: cancelled GET " + hanging.origin() + "/x"), by == By::quit);
    EXPECT_FALSE(log.contains("secret"));
  }
  // After the quit nothing goes out, until a new start lets requests through again.
  const auto seen_at_quit = hanging.seen().size();
  EXPECT_TRUE(all_requests_cancelled());
  EXPECT_FALSE(api_client().send({"GET", hanging.origin() + "/x", {}, std::nullopt, {}}));
  EXPECT_EQ(hanging.seen().size(), seen_at_quit);
  // The quit state is process-wide, so leaving it set would make the requests of later tests fail.
  allow_requests_again();
  EXPECT_FALSE(all_requests_cancelled());
  {
    // Lets handlers still waiting finish without sitting out their five seconds. The flag is
    // changed under the lock so that a handler between its check and its sleep cannot miss the
    // wake-up.
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();

  // Empties the server's record, so that the check at the end speaks only for the request whose
  // token was cancelled before it was sent.
  hanging.clear();
  CancelSource gone;
  gone.cancel();
  HttpRequest req{"GET", hanging.origin() + "/x", {}, std::nullopt, {}};
  req.cancel = gone.token();
  auto r = api_client().send(req);
  ASSERT_FALSE(r);
  EXPECT_TRUE(hanging.seen().empty());
}

TEST_F(ClientTest, EachRequestKindKeepsItsOwnLimit) {
  // The 300 ms reply lies between the two limits used below, 100 ms and 3000 ms, so whether a call
  // succeeds shows which limit it was given.
  TestServer slow([](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    res.set_content("{}", "application/json");
  });
  point_api_at(slow.origin());
  ClientTimeouts t = client_timeouts();
  // The default limit is short, api_post's long: only the default requests fail.
  t.request = std::chrono::milliseconds(100);
  t.post = std::chrono::milliseconds(3000);
  set_client_timeouts(t);
  EXPECT_TRUE(api_post(slow.origin() + "/v1/p", "t", std::nullopt));
  auto j = api_call_json("GET", "/v1/x", std::nullopt, "t");
  ASSERT_FALSE(j);
  EXPECT_NE(j.error().message.find("operation timed out"), std::string::npos);
  // A request's own limit replaces the default.
  auto d = direct({"POST", "/v1/me/delete", Json{{"confirm", "DELETE"}}, "t", std::chrono::milliseconds(3000)});
  EXPECT_TRUE(d) << d.error().message;
  // And api_post's limit holds on its own too.
  t.post = std::chrono::milliseconds(100);
  t.request = std::chrono::milliseconds(3000);
  set_client_timeouts(t);
  // With the two limits swapped the results swap as well, which rules out one helper simply
  // borrowing the other's limit.
  EXPECT_FALSE(api_post(slow.origin() + "/v1/p", "t", std::nullopt));
  EXPECT_TRUE(api_call_json("GET", "/v1/x", std::nullopt, "t"));
}

TEST_F(ClientTest, RedirectsAreCheckedAndTheSessionStaysWithItsOrigin) {
  TestServer target([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  // The target listens on a port of its own, which makes it a different origin from `hop`. As a
  // loopback name, "localhost" still passes the transport rule over plain http, so this redirect
  // is followed.
  const std::string other_origin = "http://localhost:" + std::to_string(target.port());
  TestServer hop([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/out") res.set_redirect("http://example.invalid/steal", 302);
    else if (req.path == "/same") res.set_redirect("/final", 307);
    else if (req.path == "/cross") res.set_redirect(other_origin + "/landed", 302);
    else res.set_content("{}", "application/json");
  });
  // To a plain-http outside host: a sending error naming that address.
  auto r = api_client().send({"GET", hop.origin() + "/out", {{"X-Session-Token", "secret"}}, std::nullopt, {}});
  // The first server did answer with a 302, yet the caller gets an error and not that reply,
  // because the redirect's address breaks the transport rule.
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("example.invalid"), std::string::npos);
  // Same origin keeps the method, body and session header.
  r = api_client().send({"POST", hop.origin() + "/same", {{"X-Session-Token", "secret"}}, std::string("{}"), {}});
  ASSERT_TRUE(r);
  auto seen = hop.seen();
  // `back()` is the request after the redirect; the record also holds "/out" and "/same". The 307
  // is what keeps the POST, in contrast to the 302 further down.
  ASSERT_EQ(seen.back().path, "/final");
  EXPECT_EQ(seen.back().method, "POST");
  EXPECT_EQ(seen.back().header("X-Session-Token"), "secret");
  // Another origin gets no session header, and a 302 after a POST becomes a GET.
  r = api_client().send({"POST", hop.origin() + "/cross", {{"X-Session-Token", "secret"}}, std::string("{}"), {}});
  ASSERT_TRUE(r);
  auto landed = target.seen();
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].method, "GET");
  EXPECT_FALSE(landed[0].has_header("X-Session-Token"));
}

// Outside providers get neither the product headers nor a followed redirect: a 302 is
// their reply (a token endpoint's redirect is never taken on trust).
TEST_F(ClientTest, ProviderCallsCanDropTheProductHeadersAndTakeARedirectAsTheReply) {
  TestServer hop([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/a") res.set_redirect("/b", 302);
    else if (req.path == "/b") res.set_redirect("/c", 302);
    else res.set_content("{}", "application/json");
  });
  HttpRequest plain{"POST", hop.origin() + "/a", {{"Authorization", "Bearer t"}}, std::string("x=1"), {}};
  // These fields come after `timeout` and the cancel token in the struct, so they are set by name
  // and not in the braces.
  plain.send_product_headers = false;
  plain.max_redirects = 0;
  auto r = api_client().send(plain);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->url, hop.origin() + "/a");
  // The header comes back as the server sent it, a relative "/b", not resolved against the
  // request's address. Names are looked up in lower case.
  EXPECT_EQ(r->header_values("location"), std::vector<std::string>{"/b"});
  auto seen = hop.seen();
  ASSERT_EQ(seen.size(), 1u);
  for (const char* name : {"x-zorvane-version", "x-zorvane-platform", "x-zorvane-run"}) {
    EXPECT_FALSE(seen[0].has_header(name)) << name;
  }
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer t");

  // A limit of one follows one hop and refuses the second; the default still follows both.
  HttpRequest one{"GET", hop.origin() + "/a", {}, std::nullopt, {}};
  // From "/a" to "/b" is the first hop, and "/b" to "/c" would be the second, so the request
  // fails. Zero is therefore not just a smaller limit: it returns the 302 as a reply, while a
  // positive limit that runs out is an error.
  one.max_redirects = 1;
  auto limited = api_client().send(one);
  ASSERT_FALSE(limited);
  EXPECT_NE(limited.error().text.find("too many redirects"), std::string::npos);
  auto followed = api_client().send({"GET", hop.origin() + "/a", {}, std::nullopt, {}});
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 200);
  EXPECT_TRUE(hop.seen().back().has_header("x-zorvane-run"));
}

TEST_F(ClientTest, OversizedAndDeeplyNestedBodiesAreUndecodable) {
  TestServer server([](const httplib::Request& req, httplib::Response& res) {
    // Ten bytes over the limit is enough for the body to count as unreadable. The nested body is
    // balanced and only 200,000 bytes, far below 16 MiB, so it is the depth of 100,000 against the
    // allowed 256 that gets it refused.
    if (req.path == "/big") res.set_content(std::string(kMaxBodyBytes + 10, ' '), "application/json");
    else res.set_content(std::string(100000, '[') + std::string(100000, ']'), "application/json");
  });
  point_api_at(server.origin());
  // 16 MiB over loopback can take longer than the file's short limit on a busy machine.
  ClientTimeouts t = client_timeouts();
  t.request = std::chrono::milliseconds(30000);
  set_client_timeouts(t);
  auto big = api_call_json("GET", "/big", std::nullopt, "t");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "error decoding response body");
  auto deep = api_call_json("GET", "/deep", std::nullopt, "t");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "error decoding response body");
}

// Encoding the slash keeps "../me/delete" a single segment that cannot climb to another path. Dots
// are unreserved and stay as they are, which is why "." and ".." on their own have to be refused
// outright. Encoding works byte by byte, so one two-byte character becomes two escapes.
TEST(PathSegments, EncodingAndRefusals) {
  EXPECT_EQ(*path_segment("xero"), "xero");
  EXPECT_EQ(*path_segment("../me/delete"), "..%2Fme%2Fdelete");
  EXPECT_EQ(*path_segment("a b?c#d&e"), "a%20b%3Fc%23d%26e");
  EXPECT_EQ(*path_segment("\xc3\xa9"), "%C3%A9");
  for (const char* bad : {"", ".", ".."}) EXPECT_FALSE(path_segment(bad)) << bad;
}

}  // namespace
}  // namespace zv::sync
