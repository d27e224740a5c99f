// The core: restarts, faults, counters and the log, the control token, the folder lock, the
// loopback listeners and the answers to bad input.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>

#include <chrono>
#include <cstdlib>

#include "test_support.h"

namespace zv::standin::testing {
namespace {

using zv::testing::read_file;

// Checks the behaviour that all route groups share: what outlives a restart, scripted faults, the
// order of the header checks, answers to bad input, the control token and file permissions. Most
// tests talk to a server inside the test process, arranging state through control() and acting as
// the client through call(), or through a raw httplib client where exact body bytes or a broken
// connection matter. Two tests run the built executable instead, because exit statuses, printed
// output and signals need a process of their own.
TEST_F(StandInTest, ARestartKeepsAccountsSessionsFlowsAndRowsButNotFaultsOrTheLog) {
  const std::string t = sign_up("keep@user.test", "password1");
  const std::string account = control("POST", "/control/accounts", {{"email", "pending@user.test"}, {"password", "password1"}, {"verified", false}})["accountId"];
  auto id = identity();
  auto flow = call(*id, "GET", "/self-service/verification/api");
  const std::string pending = flow.body["id"];
  EXPECT_EQ(call(*id, "POST", "/self-service/verification?flow=" + pending, {{"method", "code"}, {"email", "pending@user.test"}}).status, 200);
  const std::string me = call(*api(), "GET", "/v1/me", nullptr, token(t)).body["id"];
  control("POST", "/control/accounts/" + me + "/notices", {{"kind", "mail_setup"}, {"body", "Hello"}});
  auto widget = call(*api(), "POST", "/v1/booking-widgets", {{"name", "Intro call"}}, token(t));
  ASSERT_EQ(widget.status, 200);
  // Five uses are left at the restart, so a fault that survived it would turn the GET /v1/me below
  // into a 503.
  control("POST", "/control/faults", {{"route", "GET /v1/me"}, {"status", 503}, {"times", 5}});
  // Read before the restart and used after it, so both the flow and its code have to survive for
  // the verification to pass.
  const std::string code = last_code("pending@user.test");
  id.reset();

  restart();
  // Asked before any other request, because the API calls that follow would be counted.
  EXPECT_EQ(control("GET", "/control/requests")["count"], 0);
  auto again = call(*api(), "GET", "/v1/me", nullptr, token(t));
  EXPECT_EQ(again.status, 200) << "faults are memory only";
  EXPECT_EQ(again.body["email"], "keep@user.test");
  EXPECT_EQ(call(*api(), "GET", "/v1/me/notices", nullptr, token(t)).body["notices"].size(), 1u);
  EXPECT_EQ(call(*api(), "GET", "/v1/booking-widgets", nullptr, token(t)).body["widgets"][0]["name"], "Intro call");
  auto verified = call(*identity(), "POST", "/self-service/verification?flow=" + pending, {{"method", "code"}, {"code", code}});
  EXPECT_EQ(verified.body["state"], "passed_challenge") << verified.raw;
  EXPECT_EQ(control("GET", "/control/accounts/" + account)["verified"], true);
}

// Each scripted fault, checked over raw HTTP and by the counters.
TEST_F(StandInTest, FaultsAnswerAsScriptedThenTheRouteAnswersNormally) {
  const std::string t = sign_up("faults@user.test", "password1");
  // One scripted fault and the reply it should cause. With transport_error set, status and body
  // are not looked at.
  struct Case {
    const char* name;
    Json fault;
    int status;
    std::string body;  // expected raw body; "*" = the normal reply
    bool transport_error;
  };
  const std::vector<Case> cases = {
      {"status and JSON", {{"status", 409}, {"json", {{"error", "not_owner"}}}}, 409, R"({"error":"not_owner"})", false},
      {"status and empty body", {{"status", 500}}, 500, "", false},
      {"204 without a body", {{"status", 204}}, 204, "", false},
      {"delay only", {{"delayMs", 30}}, 200, "*", false},
      {"cut mid-reply", {{"cut", true}}, 0, "", true},
  };
  auto c = api();
  for (const auto& tc : cases) {
    // Clears what an earlier case may have left, so that only this case's fault can answer.
    control("DELETE", "/control/faults");
    Json fault = tc.fault;
    fault["route"] = "GET /v1/me";
    control("POST", "/control/faults", fault);
    // The count is taken afresh for each case, since the follow-up request of the case before was
    // counted too. The route filter is written with %20 here and with + below; both must decode to
    // the same blank.
    const auto before = control("GET", "/control/requests?route=GET%20/v1/me")["count"].get<int>();
    const auto started = std::chrono::steady_clock::now();
    auto r = c->Get("/v1/me", token(t));
    if (tc.transport_error) {
      // A cut reply may surface as a failed request or as a shortened one. Either passes; only a
      // 200 with more than 10 bytes of body fails.
      EXPECT_FALSE(r && r->status == 200 && r->body.size() > 10) << tc.name;
      // Starts the follow-up request on a new connection, as the old one was broken off.
      c = api();
    } else {
      ASSERT_TRUE(r) << tc.name;
      EXPECT_EQ(r->status, tc.status) << tc.name;
      if (tc.body != "*") {
        EXPECT_EQ(r->body, tc.body) << tc.name;
      }
    }
    if (tc.fault.contains("delayMs")) {
      // Only a lower bound is checked, so a slow machine cannot fail this.
      EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(30));
    }
    // Exactly one more: a faulted request is counted like any other, even when its reply was cut.
    EXPECT_EQ(control("GET", "/control/requests?route=GET+/v1/me")["count"].get<int>(), before + 1) << tc.name;
    auto next = c->Get("/v1/me", token(t));
    ASSERT_TRUE(next) << tc.name;
    EXPECT_EQ(next->status, 200) << tc.name << ": a fault of times 1 answers once";
  }

  control("DELETE", "/control/faults");
  // A route without a method matches the GET too. With times 2 the first two requests get 401 and
  // the third the normal 200.
  control("POST", "/control/faults", {{"route", "/v1/me"}, {"times", 2}, {"status", 401}, {"json", {{"error", "unauthorized"}}}});
  EXPECT_EQ(c->Get("/v1/me", token(t))->status, 401);
  EXPECT_EQ(c->Get("/v1/me", token(t))->status, 401);
  EXPECT_EQ(c->Get("/v1/me", token(t))->status, 200);

  const Json log = control("GET", "/control/requests?route=GET%20%2Fv1%2Fme");
  // The newest entry comes last, so this is the third request above, the one answered normally.
  const Json& last = log["requests"].back();
  EXPECT_EQ(last["method"], "GET");
  EXPECT_EQ(last["target"], "/v1/me");
  EXPECT_EQ(last["headers"]["x-session-token"], t);
  EXPECT_EQ(log["count"], log["requests"].size());

  // The trailing 400 is the status expected from the control face: a fault for an unknown route is
  // refused, and so is one with a JSON body but no status.
  control("POST", "/control/faults", {{"route", "GET /v1/nowhere"}, {"status", 500}}, 400);
  control("POST", "/control/faults", {{"route", "GET /v1/me"}, {"json", {{"a", 1}}}}, 400);
}

TEST_F(StandInTest, TheSessionAndVersionChecksComeBeforeEveryApiRoute) {
  auto c = api();
  EXPECT_EQ(call(*c, "GET", "/v1/me").body, Json({{"error", "unauthorized"}}));
  EXPECT_EQ(call(*c, "GET", "/v1/me", nullptr, token("zvs_unknown")).status, 401);
  const std::string t = sign_up("version@user.test", "password1");
  control("PUT", "/control/settings", {{"minVersion", "2.1.5"}});
  httplib::Headers old = token(t);
  // What follows the plus sign does not save an old version: 2.1.4 is below the minimum 2.1.5 and
  // is refused, while 2.1.5 with a suffix, further down, equals the minimum and passes.
  old.emplace("x-zorvane-version", "2.1.4+release-1008-1337");
  EXPECT_EQ(call(*c, "GET", "/v1/me", nullptr, old).body, Json({{"error", "upgrade_required"}}));
  EXPECT_EQ(call(*c, "GET", "/v1/me", nullptr, {{"x-zorvane-version", "2.1.4"}}).status, 426) << "426 before 401";
  EXPECT_EQ(call(*c, "GET", "/v1/me", nullptr, token(t)).status, 200) << "product headers are never required";
  httplib::Headers current = token(t);
  current.emplace("x-zorvane-version", "2.1.5+release-2000-1");
  EXPECT_EQ(call(*c, "GET", "/v1/me", nullptr, current).status, 200);
  // Neither a session nor a recent version is asked for here, unlike on the API routes above.
  EXPECT_EQ(call(*c, "GET", "/health", nullptr, {{"x-zorvane-version", "1.0.0"}}).status, 200);
}

TEST_F(StandInTest, BadInputGetsClearAnswersAndNothingEndsTheProcess) {
  const std::string t = sign_up("bad@user.test", "password1");
  auto c = api();
  auto h = token(t);
  // Three kinds of bad body: text that is not JSON, a field of the wrong type, and valid JSON that
  // is not an object.
  EXPECT_EQ(c->Post("/v1/me/profile", h, "{not json", "application/json")->body, R"({"error":"invalid_body"})");
  EXPECT_EQ(c->Post("/v1/me/profile", h, R"({"displayName":7})", "application/json")->status, 400);
  EXPECT_EQ(c->Post("/v1/me/profile", h, R"([1,2])", "application/json")->status, 400);
  auto unknown = c->Get("/v1/nothing/here", h);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, R"({"error":"not_found"})");
  // A malformed id is answered as not found, not as a bad request.
  EXPECT_EQ(c->Put("/v1/booking-widgets/not-a-uuid", h, R"({"name":"x"})", "application/json")->status, 404);
  // One byte more than 1 MiB, 1,048,577 bytes in all. Blanks alone are not valid JSON, so the 413
  // shows that size is judged before content.
  const std::string big(1024 * 1024 + 1, ' ');
  auto huge = c->Post("/v1/me/profile", h, big, "application/json");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  // Both the flow and the body are bad; the 404 shows that the unknown flow decides the answer.
  auto id = identity()->Post("/self-service/login?flow=x", "{", "application/json");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->status, 404) << id->body;

  // Adds a route to the running server whose handler throws. The exception has to become a 500 and
  // a log line, and the request after it must still be answered.
  server->context().api("GET /v1/test/throw", [](Request&) -> Reply { throw std::runtime_error("boom"); });
  zv::testing::LogCapture log;
  EXPECT_EQ(c->Get("/v1/test/throw", h)->status, 500);
  EXPECT_TRUE(log.contains("GET /v1/test/throw failed: boom"));
  EXPECT_EQ(c->Get("/v1/me", h)->status, 200);
}

TEST_F(StandInTest, MailIsStoredLoggedAndItsCodeReadable) {
  auto id = identity();
  auto flow = call(*id, "GET", "/self-service/registration/api");
  call(*id, "POST", "/self-service/registration?flow=" + flow.body["id"].get<std::string>(),
       {{"method", "password"}, {"traits", {{"email", "new@user.test"}}}, {"password", "password1"}});
  // The same code has to show in three places: here, in mail.log and in the control face's list.
  const std::string code = last_code("new@user.test");
  EXPECT_EQ(code.size(), 6u);
  EXPECT_NE(read_file(dir.path / "mail.log").find("mail to new@user.test: your Zorvane code is " + code), std::string::npos);
  const Json mails = control("GET", "/control/mail?to=new@user.test")["mails"];
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]["code"], code);
  control("GET", "/control/mail/last-code?to=nobody@user.test", nullptr, 404);
}

TEST_F(StandInTest, TheControlFaceWantsItsToken) {
  auto c = client(server->control_port());
  // No token, a wrong one, and the right one with a character added, which a comparison of the
  // beginning alone would let through.
  for (const httplib::Headers& h : {httplib::Headers{}, httplib::Headers{{"X-Control-Token", "0000"}},
                                    httplib::Headers{{"X-Control-Token", server->token() + "0"}}}) {
    auto r = c->Get("/control/mail", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(r->body, R"({"error":"forbidden"})");
    EXPECT_EQ(c->Post("/control/shutdown", h, "", "application/json")->status, 403);
  }
  // Checks that the refused shutdown calls above had no effect, before one with the token sets the
  // flag.
  EXPECT_FALSE(server->context().stop_requested());
  control("POST", "/control/shutdown");
  EXPECT_TRUE(server->context().stop_requested());
}

TEST_F(StandInTest, ListenersAnswerOnlyOn127001) {
  for (int port : {server->api_port(), server->identity_port(), server->control_port(), server->updates_port()}) {
    httplib::Client other("127.0.0.2", port);
    other.set_connection_timeout(1, 0);
    EXPECT_FALSE(other.Get("/health")) << port;
    EXPECT_TRUE(client(port)->Get("/health")) << port;
  }
}

TEST_F(StandInTest, ResetEmptiesEverything) {
  const std::string t = sign_up("reset@user.test", "password1");
  control("PUT", "/control/settings", {{"broker", false}});
  control("POST", "/control/reset");
  EXPECT_EQ(call(*api(), "GET", "/v1/me", nullptr, token(t)).status, 401);
  EXPECT_EQ(control("GET", "/control/mail")["mails"].size(), 0u);
  // The broker was switched off above, so true here means that the settings went back to their
  // defaults too.
  EXPECT_TRUE(server->context().settings().broker_enabled);
}

// The stand-in's folder holds every account's sessions: made 0700 whatever the umask, an
// older one tightened, and its database 0600.
TEST_F(StandInTest, ItsFolderIsTheUsersAlone) {
  // Under this umask a folder made with default modes would come out as 0755 and a file as 0644,
  // so the strict modes below must be set on purpose.
  const mode_t old_umask = ::umask(022);
  auto mode = [](const std::filesystem::path& p) {
    struct stat st{};
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky,
    // so a folder reads "0700".
    return ::stat(p.c_str(), &st) == 0 ? fmt::format("{:04o}", st.st_mode & 07777) : "missing";
  };
  server.reset();
  const auto fresh = dir.path / "fresh";
  // The first round makes the folder; its last steps loosen the modes, so the second round has to
  // tighten what it finds.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "made" : "left readable by an older stand-in");
    auto s = StandIn::start({.data_dir = fresh, .keep_alive_seconds = 1});
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(mode(fresh), "0700");
    for (const char* f : {"zorvane-server.db", "zorvane-server.lock"}) EXPECT_EQ(mode(fresh / f), "0600") << f;
    // The server must let go of the folder before the next round starts another one on it.
    s->reset();
    ASSERT_EQ(::chmod(fresh.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((fresh / "zorvane-server.db").c_str(), 0644), 0);
  }
  ::umask(old_umask);
  start();
}

// The executable: a second stand-in on a locked folder and a database that cannot open both
// stop with their own status and a message naming the folder or file.
TEST_F(StandInTest, TheExecutableRefusesALockedFolderAndABadDatabase) {
  zv::testing::TempDir out("zv-standin-out");
  // Returns the exit status, or -1 if the command did not exit normally.
  auto run = [&](const std::filesystem::path& data) {
    const std::string cmd = fmt::format("'{}' --data-dir '{}' >'{}' 2>'{}'", ZV_STANDIN_EXE, data.string(),
                                        (out.path / "out").string(), (out.path / "err").string());
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // The fixture's own server is running on this folder and holds its lock.
  EXPECT_EQ(run(dir.path), kExitLocked);
  EXPECT_EQ(read_file(out.path / "err"),
            fmt::format("zorvane-server: the data folder {} is in use by another stand-in\n", dir.path.string()));
  EXPECT_EQ(read_file(out.path / "out"), "");

  zv::testing::TempDir broken("zv-standin-broken");
  // A directory in the database's place cannot be opened as a file, whatever rights the test runs
  // with.
  std::filesystem::create_directory(broken.path / "zorvane-server.db");
  EXPECT_EQ(run(broken.path), kExitDatabase);
  const std::string err = read_file(out.path / "err");
  // Only the beginning is compared; the reason after the colon is left open.
  EXPECT_NE(err.find("cannot open the database " + (broken.path / "zorvane-server.db").string() + ": "),
            std::string::npos)
      << err;
}

// A start prints the ready line once; SIGTERM and POST /control/shutdown end it cleanly.
TEST(StandInExecutable, PrintsItsReadyLineAndEndsCleanly) {
  zv::testing::TempDir data("zv-standin-exe");
  // Both rounds use one data folder, so the second start also needs the first process to have
  // released it.
  for (const bool by_signal : {true, false}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string exe_text = ZV_STANDIN_EXE, dir_text = data.path.string();
    char* argv[] = {exe_text.data(), const_cast<char*>("--data-dir"), dir_text.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, ZV_STANDIN_EXE, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    FILE* out = ::fdopen(fds[0], "r");
    char line[512] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, out));
    std::smatch m;
    // The match results point into this string, so it has to be a named one that lives as long as
    // they are used.
    const std::string text = line;
    // The captured groups are the api, identity, control and updates ports, then the token. Group
    // 3 is the port for the shutdown request and group 5 its token.
    ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(listening api=http://127\.0\.0\.1:(\d+) identity=http://127\.0\.0\.1:(\d+) control=http://127\.0\.0\.1:(\d+) storage=http://127\.0\.0\.1:\d+ updates=http://127\.0\.0\.1:(\d+) accounting=http://127\.0\.0\.1:\d+ token=([0-9a-f]{32})\n)")))
        << text;
    if (by_signal) {
      ::kill(pid, SIGTERM);
    } else {
      httplib::Client c("127.0.0.1", std::stoi(m[3]));
      auto r = c.Post("/control/shutdown", {{"X-Control-Token", m[5]}}, "", "application/json");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A process killed by SIGTERM itself would fail here: the signal has to lead to a normal exit
    // with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The reading end stays open until the process has ended, so anything it prints while stopping
    // does not hit a closed pipe.
    std::fclose(out);
  }
}

}  // namespace
}  // namespace zv::standin::testing
