// What the stand-in's tests share: a stand-in on a temp folder, raw HTTP clients for its
// three listeners, a strict JSON reader like the client's, and the sign-up road.
#pragma once
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "core/standin.h"
#include "core/test_support.h"

namespace zv::standin::testing {

// Parses like the client's strict readers: no duplicate keys, integers without fraction or
// exponent. Anything else is a failure naming the problem.
inline ::testing::AssertionResult strictly_read(const std::string& text, Json* out = nullptr) {
  // sax_parse() stops at the first callback that returns false, so `problem` holds the first thing
  // refused. `keys` is a stack with one set per open object, so a name may recur at another level:
  // {"a":{"a":1}} passes, while {"a":1,"a":2} stops at the second "a".
  struct Sax : nlohmann::json_sax<Json> {
    std::vector<std::set<std::string>> keys;
    std::string problem;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    // Numbers such as 1.0 and 1e3 arrive here. So do integers too large for 64 bits, which the
    // parser hands over as floating point, and they are refused with the same message.
    bool number_float(number_float_t, const string_t& s) override {
      problem = "a number with a fraction or exponent: " + s;
      return false;
    }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
      keys.emplace_back();
      return true;
    }
    bool key(string_t& k) override {
      if (!keys.back().insert(k).second) {
        problem = "duplicate key " + k;
        return false;
      }
      return true;
    }
    bool end_object() override {
      keys.pop_back();
      return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
      problem = e.what();
      return false;
    }
  } sax;
  // The first pass only checks and builds no value, so accepted text is parsed a second time for
  // the caller. On failure `out` keeps what it held.
  if (!Json::sax_parse(text, &sax)) return ::testing::AssertionFailure() << sax.problem << " in " << text;
  if (out) *out = Json::parse(text);
  return ::testing::AssertionSuccess();
}

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { server.reset(); }

  // Returns void because ASSERT_TRUE needs that. A failure here during SetUp makes GoogleTest skip
  // the test body, so tests may use `server` without checking it.
  void start() {
    // The folder belongs to the fixture and not to the server, so a second start finds what the
    // first one stored.
    auto s = StandIn::start({.data_dir = dir.path, .keep_alive_seconds = 1});
    ASSERT_TRUE(s) << s.error().message;
    server = std::move(*s);
  }
  // The old instance is destroyed before the new one opens the same folder. Clients made earlier
  // keep the port they were given, so make new ones afterwards.
  void restart() {
    server.reset();
    start();
  }

  std::unique_ptr<httplib::Client> client(int port) {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    // A stalled reply fails the test after five seconds instead of hanging the run.
    c->set_read_timeout(5, 0);
    c->set_connection_timeout(2, 0);
    c->set_url_encode(false);  // targets go out exactly as written
    return c;
  }
  std::unique_ptr<httplib::Client> api() { return client(server->api_port()); }
  std::unique_ptr<httplib::Client> identity() { return client(server->identity_port()); }

  // A control request; the reply must be a 2xx JSON object unless `expect` says otherwise.
  Json control(const std::string& method, const std::string& path, const Json& body = nullptr, int expect = 200) {
    auto c = client(server->control_port());
    httplib::Headers h{{"X-Control-Token", server->token()}};
    // GET and DELETE ignore `body` here. For PUT and POST a null body goes out as no text at all,
    // not as the JSON word null.
    httplib::Result r = method == "GET"      ? c->Get(path, h)
                        : method == "DELETE" ? c->Delete(path, h)
                        : method == "PUT"    ? c->Put(path, h, body.is_null() ? "" : body.dump(), "application/json")
                                             : c->Post(path, h, body.is_null() ? "" : body.dump(), "application/json");
    EXPECT_TRUE(r) << method << ' ' << path;
    if (!r) return nullptr;
    // The status must equal `expect` exactly, so a 204 fails under the default of 200. The reply
    // is read strictly whatever its status, so an error answer must be JSON too.
    EXPECT_EQ(r->status, expect) << method << ' ' << path << ": " << r->body;
    Json out;
    EXPECT_TRUE(strictly_read(r->body, &out));
    return out;
  }

  std::string last_code(const std::string& to) {
    // `to` lands in the query unescaped, because the clients don't encode. An address with a
    // character that means something there, such as & or +, must be escaped by the caller.
    return control("GET", "/control/mail/last-code?to=" + to)["code"].get<std::string>();
  }

  // A JSON request with an optional session token; the reply's status and parsed body.
  struct Answer {
    // Stays 0 when no response arrived at all, which no real HTTP status can be.
    int status = 0;
    Json body;
    std::string raw;
    httplib::Headers headers;
  };
  // Unlike control(), this doesn't judge the status. The caller checks it, so refusals can be
  // tested through the same road.
  Answer call(httplib::Client& c, const std::string& method, const std::string& path, const Json& body = nullptr,
              httplib::Headers h = {}) {
    const std::string text = body.is_null() ? "" : body.dump();
    httplib::Result r = method == "GET"      ? c.Get(path, h)
                        : method == "DELETE" ? c.Delete(path, h, text, "application/json")
                        : method == "PUT"    ? c.Put(path, h, text, "application/json")
                                             : c.Post(path, h, text, "application/json");
    Answer a;
    EXPECT_TRUE(r) << method << ' ' << path;
    if (!r) return a;
    a.status = r->status;
    a.raw = r->body;
    a.headers = r->headers;
    // Other content types leave `body` null and the text in `raw`.
    if (!r->body.empty() && r->get_header_value("Content-Type").starts_with("application/json")) {
      EXPECT_TRUE(strictly_read(r->body, &a.body)) << method << ' ' << path;
    }
    return a;
  }
  static httplib::Headers token(const std::string& t) { return {{"X-Session-Token", t}}; }

  // Registration, the mailed code, verification and login, over raw HTTP: the session token.
  std::string sign_up(const std::string& email, const std::string& password) {
    auto id = identity();
    auto flow = call(*id, "GET", "/self-service/registration/api");
    auto reg = call(*id, "POST", "/self-service/registration?flow=" + flow.body["id"].get<std::string>(),
                    {{"method", "password"}, {"traits", {{"email", email}}}, {"password", password}});
    EXPECT_EQ(reg.status, 200) << reg.raw;
    // The registration reply names the verification flow it opened. The first entry of
    // continue_with is taken to be that one, so the order of entries matters here.
    const std::string verification = reg.body["continue_with"][0]["flow"]["id"];
    // The code is fetched through the control listener while the identity request is being built,
    // after registration has caused the mail.
    auto check = call(*id, "POST", "/self-service/verification?flow=" + verification,
                      {{"method", "code"}, {"code", last_code(email)}}, {{"Accept", "application/json"}});
    EXPECT_EQ(check.body["state"], "passed_challenge") << check.raw;
    return sign_in(email, password);
  }
  std::string sign_in(const std::string& email, const std::string& password) {
    auto id = identity();
    auto flow = call(*id, "GET", "/self-service/login/api");
    auto login = call(*id, "POST", "/self-service/login?flow=" + flow.body["id"].get<std::string>(),
                      {{"method", "password"}, {"identifier", email}, {"password", password}});
    EXPECT_EQ(login.status, 200) << login.raw;
    // A reply object without a token gives "", so a refused login shows as a failed status check
    // plus an empty token.
    return login.body.value("session_token", "");
  }

  // Declared before `server` so that it is destroyed after it: the folder must outlive the
  // instance that uses it.
  zv::testing::TempDir dir{"zv-standin"};
  std::unique_ptr<StandIn> server;
};

}  // namespace zv::standin::testing
