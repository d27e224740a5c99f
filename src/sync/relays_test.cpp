// The server relays against the stand-in, the "Not signed in." table, the argument table
// and the no-leak check over a whole account's life.
#include <gtest/gtest.h>

#include "core/test_support.h"
#include "sync/account_test_support.h"
#include "sync/identity.h"
#include "sync/relays.h"

namespace zv::sync {
namespace {

class RelaysTest : public testing::AccountWorld {
 protected:
  std::string sign_in_someone() {
    const std::string id = make_account("rel@user.test", "password1");
    auto r = call("sync_sign_in", {{"email", "rel@user.test"}, {"password", "password1"}, {"remember", false}});
    EXPECT_TRUE(r) << r.error().message;
    return id;
  }
};

// Commands that need the server, with arguments that would otherwise be sent.
const std::pair<const char*, Json> kServerCommands[] = {
    {"account_email", Json::object()},
    {"profile_update_name", {{"name", "A"}}},
    {"notices_list", Json::object()},
    {"notice_dismiss", {{"id", "n1"}}},
    {"consents_get", Json::object()},
    {"consents_set", {{"payload", {{"marketing", true}}}}},
    {"send_feedback", {{"kind", "feature"}, {"message", "m"}}},
    {"migration_self_status", Json::object()},
    {"migration_self_run", Json::object()},
    {"crm_notify_action", {{"email", "o@x.test"}, {"dealTitle", "d"}, {"nextStep", "s"}}},
    {"broker_start", {{"provider", "google"}}},
    {"broker_connections", Json::object()},
    {"broker_probe", {{"provider", "google"}}},
    {"broker_disconnect", {{"provider", "google"}}},
    {"booking_widgets_list", Json::object()},
    {"booking_widget_create", {{"input", {{"name", "x"}}}}},
    {"booking_widget_update", {{"id", "w1"}, {"input", {{"name", "x"}}}}},
    {"booking_widget_delete", {{"id", "w1"}}},
    {"booking_widgets_identity_refresh", {{"identity", {{"bizName", "B"}}}}},
};

// Runs with no account and no sign-in, so the request count must be exactly zero, not merely
// unchanged.
TEST_F(RelaysTest, WithoutASessionNothingIsSent) {
  // The table's arguments are complete, so an argument error cannot take the place of the session
  // refusal compared below.
  for (const auto& [name, args] : kServerCommands) {
    auto r = call(name, args);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, "Not signed in.") << name;
  }
  EXPECT_EQ(requests().size(), 0u);
}

TEST_F(RelaysTest, MissingOrMistypedArgumentsSendNothing) {
  // Signed in first: otherwise a command that needs a session could fail for lack of one and the
  // argument check would not be what is tested.
  sign_in_someone();
  // Signing in has already sent requests, so the test compares with this count rather than with
  // zero.
  const auto before = requests().size();
  // The key column names the argument at fault. It may be absent or of the wrong type: "remember"
  // is left out in the first case and is the text "yes" in the second. An argument that may be
  // left out is still checked when given: feedback without "build" is sent, feedback with the
  // number 1 for it is refused.
  struct Case {
    const char* name;
    Json args;
    const char* key;
  } cases[] = {
      {"sync_sign_in", {{"email", "a"}, {"password", "b"}}, "remember"},
      {"sync_sign_in", {{"email", "a"}, {"password", "b"}, {"remember", "yes"}}, "remember"},
      {"sync_sign_up_start", {{"email", "a"}}, "password"},
      {"sync_sign_up_finish", {{"email", "a"}, {"password", "b"}, {"name", "n"}, {"code", "c"}, {"remember", true}}, "flowId"},
      {"kratos_verification_start", {{"email", 5}}, "email"},
      {"account_verify_email_code", {{"flowId", "f"}}, "code"},
      {"kratos_recovery_start", Json::object(), "email"},
      {"kratos_recovery_finish", {{"email", "a"}, {"flowId", "f"}, {"cookie", "c"}, {"csrf", "x"}, {"code", "1"}, {"remember", false}}, "newPassword"},
      {"account_change_email", {{"email", "a"}, {"currentPassword", "p"}}, "newEmail"},
      {"account_change_password", {{"email", "a"}, {"newPassword", "p"}}, "currentPassword"},
      {"profile_update_name", {{"name", nullptr}}, "name"},
      {"account_delete", {{"email", "a"}}, "password"},
      {"notice_dismiss", {{"id", 3}}, "id"},
      {"consents_set", Json::object(), "payload"},
      {"send_feedback", {{"kind", "feature"}}, "message"},
      {"send_feedback", {{"kind", "feature"}, {"message", "m"}, {"build", 1}}, "build"},
      {"crm_notify_action", {{"email", "a"}, {"dealTitle", "d"}}, "nextStep"},
      {"broker_start", Json::object(), "provider"},
      {"broker_probe", {{"provider", true}}, "provider"},
      {"broker_disconnect", Json::object(), "provider"},
      {"booking_widget_create", Json::object(), "input"},
      {"booking_widget_update", {{"id", "w"}}, "input"},
      {"booking_widget_update", {{"id", 1}, {"input", {}}}, "id"},
      {"booking_widget_delete", Json::object(), "id"},
      {"booking_widgets_identity_refresh", Json::object(), "identity"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.args);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().message.find(c.key), std::string::npos) << c.name << ": " << r.error().message;
    // Either wording will do: one for an absent key, the other for a value that cannot be read as
    // the argument's type.
    EXPECT_TRUE(r.error().message.find("missing required key") != std::string::npos ||
                r.error().message.find("invalid args") != std::string::npos)
        << c.name << ": " << r.error().message;
  }
  EXPECT_EQ(requests().size(), before);
}

TEST_F(RelaysTest, AccountingAvailabilityFromTheHealthAddress) {
  // When ok is true, expected is the answer as JSON text, otherwise the error message. "null" and
  // "[]" differ: null means the reply gave no usable config, [] that it gave one with nothing
  // enabled. A 503 still counts as an answer of null, while a body that is not JSON is an error.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool ok;
    std::string expected;
  } cases[] = {
      {"two enabled", [&] { settings({{"health", {{"xero", true}, {"zoho", true}, {"quickbooks", false}}}}); }, true, R"(["xero","zoho"])"},
      {"text is not true", [&] { settings({{"health", {{"quickbooks", "true"}}}}); }, true, "[]"},
      {"error status", [&] { fault({{"route", "GET /health"}, {"status", 503}}); }, true, "null"},
      {"config an array", [&] { fault({{"route", "GET /health"}, {"status", 200}, {"json", {{"config", {1, 2}}}}}); }, true, "null"},
      {"no config", [&] { fault({{"route", "GET /health"}, {"status", 200}, {"json", {{"ok", true}}}}); }, true, "null"},
      {"HTML", [&] { fault({{"route", "GET /health"}, {"status", 200}, {"body", "<html>up</html>"}}); }, false, "error decoding response body"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto r = call("accounting_providers_enabled");
    // Fatal on a mismatch, because the next line reads either the value or the error depending on
    // ok.
    ASSERT_EQ(r.has_value(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? r->dump() : r.error().message, c.expected) << c.name;
  }
  // No session header on the health read, and it needs no session.
  for (const auto& req : requests("GET /health")) EXPECT_FALSE(req["headers"].contains("x-session-token"));
  // Slower than its own limit: the client's send error.
  ClientTimeouts t = client_timeouts();
  // Only this limit changes; the copy keeps the other timeouts as they were. The answer comes
  // after 600 ms against a limit of 150 ms, so the client gives up well before it.
  t.health = std::chrono::milliseconds(150);
  set_client_timeouts(t);
  fault({{"route", "GET /health"}, {"delayMs", 600}});
  auto slow = call("accounting_providers_enabled");
  ASSERT_FALSE(slow);
  // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
  // message is left open.
  EXPECT_EQ(slow.error().message.rfind("error sending request", 0), 0u);
}

// A relay whose success has no body reads only the status: an error status with an empty
// body is the client's error text, never a success.
TEST_F(RelaysTest, AnErrorStatusWithoutABodyIsNeverASuccess) {
  sign_in_someone();
  // Covers both ends of each error class: 400 and 499, 500 and 599. Codes without a standard
  // reason phrase, 499 and 599, must still give a readable message.
  const std::pair<int, const char*> cases[] = {
      {400, "HTTP status client error (400 Bad Request)"},   {401, "HTTP status client error (401 Unauthorized)"},
      {403, "HTTP status client error (403 Forbidden)"},     {404, "HTTP status client error (404 Not Found)"},
      {499, "HTTP status client error (499 <unknown status code>)"},
      {500, "HTTP status server error (500 Internal Server Error)"},
      {599, "HTTP status server error (599 <unknown status code>)"},
  };
  for (const auto& [status, text] : cases) {
    fault({{"route", "POST /v1/me/consents"}, {"status", status}});
    auto r = call("consents_set", {{"payload", {{"marketing", true}}}});
    ASSERT_FALSE(r) << status;
    EXPECT_TRUE(r.error().message.starts_with(std::string(text) + " for url (")) << r.error().message;
    EXPECT_TRUE(r.error().message.ends_with("/v1/me/consents)")) << r.error().message;
  }
  // 399 is the last status before the error range, so it still counts as a success here. The
  // answer is null whichever of the three comes back.
  for (int status : {200, 204, 399}) {
    fault({{"route", "POST /v1/me/consents"}, {"status", status}});
    EXPECT_EQ(call("consents_set", {{"payload", {{"marketing", true}}}}).value(), Json(nullptr)) << status;
  }
}

TEST_F(RelaysTest, NoticesConsentsFeedbackMigrationAndCrm) {
  const std::string id = sign_in_someone();
  control("POST", "/control/accounts/" + id + "/notices", {{"kind", "mail_bounce"}, {"body", "<b>Hi</b>"}});
  auto notices = call("notices_list");
  ASSERT_TRUE(notices) << notices.error().message;
  ASSERT_EQ((*notices)["notices"].size(), 1u);
  // The markup comes back exactly as stored: the relay neither strips nor escapes it, so whoever
  // shows a notice receives raw HTML.
  EXPECT_EQ((*notices)["notices"][0]["body"], "<b>Hi</b>");
  const std::string notice = (*notices)["notices"][0]["id"];
  ASSERT_TRUE(call("notice_dismiss", {{"id", notice}}));
  EXPECT_EQ((*call("notices_list"))["notices"].size(), 0u);
  // A 204 carries no body. For a command that answers with the reply's content this is a decoding
  // error, while for consents_set, further down, the same status is a success.
  fault({{"route", "GET /v1/me/notices"}, {"status", 204}});
  auto empty = call("notices_list");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "error decoding response body");

  EXPECT_EQ(*call("consents_set", {{"payload", {{"marketing", true}, {"source", "settings"}}}}), Json(nullptr));
  auto consents = call("consents_get");
  ASSERT_TRUE(consents) << consents.error().message;
  EXPECT_EQ((*consents)["consents"]["marketing"]["granted"], true);
  fault({{"route", "POST /v1/me/consents"}, {"status", 204}});
  EXPECT_EQ(*call("consents_set", {{"payload", "not an object"}}), Json(nullptr));
  fault({{"route", "POST /v1/me/consents"}, {"status", 409}});
  auto refused = call("consents_set", {{"payload", {{"marketing", false}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind("HTTP status client error (409 Conflict) for url (", 0), 0u);

  ASSERT_TRUE(call("send_feedback", {{"kind", "feature"}, {"message", "more"}}));
  auto fb = requests("POST /v1/feedback");
  // Arguments left out are sent as explicit nulls, not dropped from the body; the CRM notice below
  // does the same with due, company and notes.
  EXPECT_EQ(Json::parse(fb.back()["body"].get<std::string>()),
            (Json{{"kind", "feature"}, {"message", "more"}, {"build", nullptr}, {"reference", nullptr}}));

  // Gives the account old data to move, which makes it eligible. The 40 time segments set here are
  // the 40 the run must report.
  control("PUT", "/control/accounts/" + id + "/v1", {{"workspaces", 3}, {"timeSegments", 40}});
  auto status = call("migration_self_status");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ((*status)["eligible"], true);
  auto run = call("migration_self_run");
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ((*run)["counts"]["time_segments"], 40);
  // The migration runs once per account: the second call meets a 409, which reaches the caller as
  // an error and not as a repeated success.
  auto again = call("migration_self_run");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message.rfind("HTTP status client error (409 Conflict)", 0), 0u);
  // The run is posted with an empty body, not with "{}" or "null".
  EXPECT_EQ(requests("POST /v1/migration/self/run").back()["body"], "");

  EXPECT_EQ(*call("crm_notify_action", {{"email", "o@x.test"}, {"dealTitle", "Deal"}, {"nextStep", "Call"}}), Json(nullptr));
  EXPECT_EQ(Json::parse(requests("POST /v1/crm/notify-action").back()["body"].get<std::string>()),
            (Json{{"email", "o@x.test"}, {"dealTitle", "Deal"}, {"nextStep", "Call"}, {"due", nullptr}, {"company", nullptr}, {"notes", nullptr}}));

  auto named = call("profile_update_name", {{"name", "  Ann  Lee  "}});
  ASSERT_TRUE(named) << named.error().message;
  // Blanks at the ends are trimmed, but the two between the words stay.
  EXPECT_EQ(Json::parse(requests("POST /v1/me/profile").back()["body"].get<std::string>())["displayName"], "Ann  Lee");
}

TEST_F(RelaysTest, BrokerAndBookingWidgets) {
  sign_in_someone();
  auto start = call("broker_start", {{"provider", "google"}});
  ASSERT_TRUE(start) << start.error().message;
  EXPECT_TRUE((*start)["url"].is_string());
  auto conns = call("broker_connections");
  ASSERT_TRUE(conns) << conns.error().message;
  EXPECT_TRUE((*conns)["connections"].is_array());
  // The fault names the route by its pattern, with {provider} in place of the real name.
  fault({{"route", "DELETE /v1/broker/{provider}"}, {"status", 204}});
  EXPECT_EQ(*call("broker_disconnect", {{"provider", "google"}}), Json(nullptr));

  // One encoded segment; "", "." and ".." never leave.
  auto odd = call("broker_probe", {{"provider", "../me/delete"}});
  ASSERT_FALSE(odd);
  const auto all = requests();
  // The slashes become %2F, so the whole value stays one segment under /v1/broker/. Sent as they
  // are, the leading dots would climb out of it to /v1/me/delete/probe.
  EXPECT_NE(all.back()["target"].get<std::string>().find("/v1/broker/..%2Fme%2Fdelete/probe"), std::string::npos)
      << all.back()["target"];
  const auto sent = all.size();
  // Encoding cannot help with these: they hold no character that would be escaped, and as path
  // segments they are empty or get resolved away. They have to be refused before sending, for
  // providers and widget ids alike.
  for (const char* bad : {"", ".", ".."}) {
    EXPECT_FALSE(call("broker_start", {{"provider", bad}})) << bad;
    EXPECT_FALSE(call("booking_widget_delete", {{"id", bad}})) << bad;
  }
  EXPECT_EQ(requests().size(), sent);

  settings({{"broker", false}});
  auto off = call("broker_start", {{"provider", "xero"}});
  ASSERT_FALSE(off);
  // The error is the bare code, without the status and address text that an error status with no
  // body gives.
  EXPECT_EQ(off.error().message, "broker_not_configured");

  Json widget = {{"name", "Intro"}, {"eventType", "Intro call"}, {"durationMinutes", 30}};
  auto created = call("booking_widget_create", {{"input", widget}});
  ASSERT_TRUE(created) << created.error().message;
  auto list = call("booking_widgets_list");
  ASSERT_TRUE(list) << list.error().message;
  // Fatal, because the id is read from the first element next.
  ASSERT_FALSE((*list)["widgets"].empty());
  const std::string wid = (*list)["widgets"][0]["id"];
  widget["name"] = "Renamed";
  ASSERT_TRUE(call("booking_widget_update", {{"id", wid}, {"input", widget}}));
  EXPECT_TRUE(call("booking_widgets_identity_refresh", {{"identity", {{"bizName", "B"}, {"bizLogo", ""}, {"bizAddress", ""}, {"bizEmail", ""}, {"bizPhone", ""}}}}));
  ASSERT_TRUE(call("booking_widget_delete", {{"id", wid}}));
  // No widget has this id, so the call fails, but only after being sent: the slash is encoded
  // rather than refused.
  auto gone = call("booking_widget_delete", {{"id", "a/b"}});
  ASSERT_FALSE(gone);
  EXPECT_NE(requests().back()["target"].get<std::string>().find("/v1/booking-widgets/a%2Fb"), std::string::npos);

  EXPECT_EQ(*call("booking_base"), "https://book.zorvane.test");
  EXPECT_EQ(*call("booking_base"), *call("booking_base"));
}

TEST(RelayReaders, EnabledProvidersKeepTheirFixedOrder) {
  // The input names zoho first and the answer still starts with xero.
  EXPECT_EQ(enabled_accounting_providers({{"config", {{"zoho", true}, {"xero", true}}}}).dump(), R"(["xero","zoho"])");
  EXPECT_EQ(enabled_accounting_providers({{"config", {{"freeagent", 1}}}}).dump(), "[]");
  // A reply that is not an object has no config to look in, and gives null instead of throwing.
  EXPECT_EQ(enabled_accounting_providers(Json::array()).dump(), "null");
}

// Through a whole account's life, no answer, event or log line carries a session token
// the stand-in saw.
TEST_F(RelaysTest, NoTokenReachesAnAnswerAnEventOrTheLog) {
  // Opened before the first command, so the lines logged during sign-up are searched too.
  zv::testing::LogCapture log;
  std::vector<std::string> answers;
  // Records what the caller would see, the answer or the error text, and hands the result back so
  // that a call can be wrapped and still checked.
  auto keep = [&](const Result<Json>& r) {
    answers.push_back(r ? r->dump() : r.error().message);
    return r;
  };
  auto flow = keep(call("sync_sign_up_start", {{"email", "leak@user.test"}, {"password", "password1"}}));
  ASSERT_TRUE(flow);
  ASSERT_TRUE(keep(call("sync_sign_up_finish", {{"email", "leak@user.test"}, {"password", "password1"}, {"name", "L"},
                                                {"flowId", *flow}, {"code", last_code("leak@user.test")}, {"remember", true}})));
  keep(call("sync_session"));
  keep(call("account_email"));
  keep(call("notices_list"));
  ASSERT_TRUE(keep(call("account_change_password",
                        {{"email", "leak@user.test"}, {"currentPassword", "password1"}, {"newPassword", "password2"}})));
  ASSERT_TRUE(keep(call("sync_sign_out")));
  // Waits for work that sign-out may leave in the background, so that what it sends or logs is in
  // before the next step.
  app->states().get<BackgroundWork>().wait_idle();
  ASSERT_TRUE(keep(call("sync_sign_in", {{"email", "leak@user.test"}, {"password", "password2"}, {"remember", false}})));
  auto rec = keep(call("kratos_recovery_start", {{"email", "leak@user.test"}}));
  ASSERT_TRUE(rec);
  // The recovery flow keeps its state with the caller: flowId, cookie and csrf from the first
  // answer must be handed back here together with the mailed code.
  ASSERT_TRUE(keep(call("kratos_recovery_finish", {{"email", "leak@user.test"}, {"flowId", (*rec)["flowId"]}, {"cookie", (*rec)["cookie"]},
                                                   {"csrf", (*rec)["csrf"]}, {"code", last_code("leak@user.test")},
                                                   {"newPassword", "password3"}, {"remember", false}})));
  ASSERT_TRUE(keep(call("sync_sign_out")));
  app->states().get<BackgroundWork>().wait_idle();

  // Every token the stand-in received, in a header or a body.
  std::set<std::string> tokens;
  // Tokens are collected from what the server received, since the commands themselves are not
  // supposed to reveal them. This comes after the last wait, so requests from background work are
  // included.
  for (const auto& req : requests()) {
    if (req["headers"].contains("x-session-token")) tokens.insert(req["headers"]["x-session-token"].get<std::string>());
    // Parsed without exceptions: an empty or non-JSON body yields a discarded value, which is no
    // object and is skipped.
    const Json body = Json::parse(req["body"].get<std::string>(), nullptr, false);
    if (body.is_object() && body.contains("session_token")) tokens.insert(body["session_token"].get<std::string>());
  }
  // The account got a session three times: by sign-up, sign-in and recovery. Without this floor an
  // empty set would let the searches below pass without looking for anything.
  ASSERT_GE(tokens.size(), 3u);
  std::vector<std::string> events;
  for (const auto& e : app->shell_.all_events()) events.push_back(e.name + " " + e.payload.dump());
  for (const auto& t : tokens) {
    // A very short token could turn up in unrelated text by chance, and an empty one is found in
    // every string.
    ASSERT_GE(t.size(), 16u);
    for (const auto& a : answers) EXPECT_EQ(a.find(t), std::string::npos) << a;
    for (const auto& e : events) EXPECT_EQ(e.find(t), std::string::npos) << e;
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(t), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace zv::sync
