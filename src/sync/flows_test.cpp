// Sign-up, verification, recovery and the account settings against the stand-in.
#include <gtest/gtest.h>

#include "core/test_support.h"
#include "sync/account_test_support.h"
#include "sync/identity.h"

namespace zv::sync {
namespace {

// Test bodies drive the commands by name through call, read mailed codes with last_code, and check
// what went out with requests and count. The helpers below build the argument objects the
// finishing commands take, so a test spells out just the values it varies.
class FlowsTest : public testing::AccountWorld {
 protected:
  Json finish_args(const std::string& email, const std::string& password, const std::string& flow,
                   const std::string& code, bool remember = false, const std::string& name = "") {
    return {{"email", email}, {"password", password}, {"name", name}, {"flowId", flow}, {"code", code}, {"remember", remember}};
  }
  // The flowId, cookie and csrf values are copied unchanged from what kratos_recovery_start
  // returned, so flow has to be that whole object and not just its id.
  Json recovery_args(const std::string& email, const Json& flow, const std::string& code, const std::string& password) {
    return {{"email", email},   {"flowId", flow["flowId"]}, {"cookie", flow["cookie"]}, {"csrf", flow["csrf"]},
            {"code", code},     {"newPassword", password},  {"remember", false}};
  }
  // Goes through a real sign-in with the password, and a failure of any kind counts as false.
  bool can_sign_in(const std::string& email, const std::string& password) { return sign_in(email, password).has_value(); }
};

// Follows one new address from start to adopted account. The password goes in twice, at the start
// and again at the finish, because finishing also signs in.
TEST_F(FlowsTest, NewUserSignsUpWithTheMailedCode) {
  auto flow = call("sync_sign_up_start", {{"email", "new@user.test"}, {"password", "password1"}});
  ASSERT_TRUE(flow) << flow.error().message;
  ASSERT_TRUE(flow->is_string());
  const std::string code = last_code("new@user.test");
  auto r = call("sync_sign_up_finish", finish_args("new@user.test", "password1", *flow, code, true, "  Ann   Lee "));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["email"], "new@user.test");
  const std::string id = (*r)["accountId"];
  // Finishing must leave the new account both as the owner of the open database and as the last
  // account recorded under the data directory.
  EXPECT_EQ(current_db_account(), id);
  EXPECT_EQ(read_last_account(data.path), id);
  auto profile = requests("POST /v1/me/profile");
  ASSERT_EQ(profile.size(), 1u);
  // Outer spaces of the typed name are trimmed while the inner run of three stays: "  Ann   Lee "
  // is sent as "Ann   Lee".
  EXPECT_EQ(Json::parse(profile[0]["body"].get<std::string>())["displayName"], "Ann   Lee");
  // A taken address comes back as the service's own message.
  auto taken = call("sync_sign_up_start", {{"email", "new@user.test"}, {"password", "password1"}});
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().message.find("exists already"), std::string::npos) << taken.error().message;
}

TEST_F(FlowsTest, SignUpCodeRefusals) {
  // A name of spaces sends no profile request.
  auto flow = call("sync_sign_up_start", {{"email", "pat@user.test"}, {"password", "password1"}});
  ASSERT_TRUE(flow);
  auto wrong = call("sync_sign_up_finish", finish_args("pat@user.test", "password1", *flow, "000000"));
  ASSERT_FALSE(wrong);
  EXPECT_FALSE(wrong.error().message.empty());
  // The right code with another password: the address is confirmed, nothing adopted.
  auto mismatch = call("sync_sign_up_finish", finish_args("pat@user.test", "other-password", *flow, last_code("pat@user.test")));
  // This attempt reuses the flow that just refused "000000", so one wrong code must not use the
  // flow up.
  ASSERT_FALSE(mismatch);
  // The sign-in wording, not a code error, shows that the code was accepted and the refusal came
  // from the later password step.
  EXPECT_EQ(mismatch.error().message, "Incorrect email or password.");
  EXPECT_FALSE(session());
  EXPECT_TRUE(can_sign_in("pat@user.test", "password1"));  // now verified

  // Expired flows: each wording.
  auto fresh = call("sync_sign_up_start", {{"email", "quin@user.test"}, {"password", "password1"}});
  ASSERT_TRUE(fresh);
  control("POST", "/control/flows/" + fresh->get<std::string>() + "/expire");
  auto expired = call("sync_sign_up_finish", finish_args("quin@user.test", "password1", *fresh, last_code("quin@user.test")));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, kExpiredSignUpText);
  // The same dead flow goes to the settings command, which has to tell the user to restart the
  // change rather than the sign-up.
  auto expired_change = call("account_verify_email_code", {{"flowId", *fresh}, {"code", "123456"}});
  ASSERT_FALSE(expired_change);
  EXPECT_EQ(expired_change.error().message,
            "That code has expired or was already used. Start the change again to get a fresh one.");
  // No finish call in this test got as far as a signed-in account, so no display name may have
  // been sent.
  EXPECT_EQ(count("POST /v1/me/profile"), 0u);
}

TEST_F(FlowsTest, RegistrationWithoutAFollowUpFlowStartsOne) {
  // The canned reply names the verification step but carries no flow id, so the client has nothing
  // to continue with and must request a verification flow itself.
  fault({{"route", "POST /self-service/registration"}, {"status", 200}, {"json", {{"continue_with", {{{"action", "show_verification_ui"}}}}}}});
  auto flow = call("sync_sign_up_start", {{"email", "rae@user.test"}, {"password", "password1"}});
  ASSERT_TRUE(flow) << flow.error().message;
  EXPECT_EQ(count("GET /self-service/verification/api"), 1u);
  // Flow ids go out encoded as query values.
  auto r = call("account_verify_email_code", {{"flowId", "a&b=c#d"}, {"code", "1"}});
  ASSERT_FALSE(r);
  auto seen = requests("POST /self-service/verification");
  // Left raw, '&' would begin another parameter and '#' would end the query, so the service would
  // see a different flow id. Encoded, "a&b=c#d" stays one value.
  EXPECT_NE(seen.back()["target"].get<std::string>().find("flow=a%26b%3Dc%23d"), std::string::npos);
}

// Covers an account that exists but was never confirmed: sign-in is refused, a new verification
// flow is started, and the sign-up finish command completes it.
TEST_F(FlowsTest, UnconfirmedAddressIsConfirmedThroughTheCodeStep) {
  make_account("sam@user.test", "password1", false);
  auto refused = call("sync_sign_in", {{"email", "sam@user.test"}, {"password", "password1"}, {"remember", false}});
  ASSERT_FALSE(refused);
  // rfind with position 0 is a prefix test. The text has to begin with "verify_email:", not merely
  // contain it.
  EXPECT_EQ(refused.error().message.rfind("verify_email:", 0), 0u);
  auto flow = call("kratos_verification_start", {{"email", "sam@user.test"}});
  ASSERT_TRUE(flow) << flow.error().message;
  auto r = call("sync_sign_up_finish", finish_args("sam@user.test", "password1", *flow, last_code("sam@user.test")));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["email"], "sam@user.test");
}

TEST_F(FlowsTest, RecoveryRoads) {
  // Each round has its own address, so the password changed on one road can't affect the next. The
  // setting is applied before the recovery starts, and all three roads must end in the same
  // visible result.
  for (const char* road : {"browser", "token", "continue_with"}) {
    SCOPED_TRACE(road);
    const std::string email = std::string(road) + "@user.test";
    make_account(email, "password1");
    settings({{"recoveryRoad", road}});
    auto flow = call("kratos_recovery_start", {{"email", email}});
    ASSERT_TRUE(flow) << flow.error().message;
    EXPECT_TRUE((*flow)["flowId"].is_string());
    auto r = call("kratos_recovery_finish", recovery_args(email, *flow, last_code(email), "brand-new-pass"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["email"], email);
    EXPECT_TRUE(can_sign_in(email, "brand-new-pass"));
    EXPECT_FALSE(can_sign_in(email, "password1"));
  }
}

// The slot holds a settings flow that an accepted recovery code has opened. The rounds below fill
// it with a too short password and then check what keeps it, what uses it and what empties it.
TEST_F(FlowsTest, RecoveryCodeRefusalsAndTheLiveSettingsSlot) {
  make_account("tia@user.test", "password1");
  make_account("uma@user.test", "password1");
  // Capturing starts before the first recovery call, so the check at the end sees the log lines of
  // every round.
  zv::testing::LogCapture log;
  auto flow = call("kratos_recovery_start", {{"email", "tia@user.test"}});
  ASSERT_TRUE(flow);
  const std::string code = last_code("tia@user.test");
  auto wrong = call("kratos_recovery_finish", recovery_args("tia@user.test", *flow, "000000", "brand-new-pass"));
  ASSERT_FALSE(wrong);
  EXPECT_FALSE(wrong.error().message.empty());

  // A password the service refuses with 400 keeps the settings flow for the next try.
  auto short_pw = call("kratos_recovery_finish", recovery_args("tia@user.test", *flow, code, "short"));
  ASSERT_FALSE(short_pw);
  EXPECT_NE(short_pw.error().message.find("8 characters"), std::string::npos) << short_pw.error().message;
  // The code has been spent by now, so this held flow is what lets the user try another password
  // without a new mail.
  ASSERT_TRUE(app->states().get<SettingsSlot>().copy());
  const auto code_checks = count("POST /self-service/recovery");
  // The code "ignored" could not pass a check. Success together with an unchanged count of
  // recovery posts proves that the retry went straight to the held settings flow.
  auto retry = call("kratos_recovery_finish", recovery_args("tia@user.test", *flow, "ignored", "brand-new-pass"));
  ASSERT_TRUE(retry) << retry.error().message;
  EXPECT_TRUE(log.contains("recovery retry: reusing live settings flow"));
  EXPECT_EQ(count("POST /self-service/recovery"), code_checks);
  EXPECT_FALSE(app->states().get<SettingsSlot>().copy());
  EXPECT_TRUE(can_sign_in("tia@user.test", "brand-new-pass"));

  // A held flow is not reused for another address: the slot empties and the code is checked.
  auto f2 = call("kratos_recovery_start", {{"email", "tia@user.test"}});
  ASSERT_TRUE(f2);
  ASSERT_FALSE(call("kratos_recovery_finish", recovery_args("tia@user.test", *f2, last_code("tia@user.test"), "short")));
  ASSERT_TRUE(app->states().get<SettingsSlot>().copy());
  // Same flow id, other address. Had the held flow been reused, tia's password would have become
  // "uma-new-pass"; the two sign-ins below show that neither account changed.
  auto other = call("kratos_recovery_finish", recovery_args("uma@user.test", *f2, "000000", "uma-new-pass"));
  ASSERT_FALSE(other);
  EXPECT_FALSE(app->states().get<SettingsSlot>().copy());
  EXPECT_TRUE(can_sign_in("tia@user.test", "brand-new-pass"));
  EXPECT_TRUE(can_sign_in("uma@user.test", "password1"));

  // Another refusal status empties the slot.
  auto f3 = call("kratos_recovery_start", {{"email", "tia@user.test"}});
  ASSERT_TRUE(f3);
  ASSERT_FALSE(call("kratos_recovery_finish", recovery_args("tia@user.test", *f3, last_code("tia@user.test"), "short")));
  ASSERT_TRUE(app->states().get<SettingsSlot>().copy());
  // A 400 means the password can be corrected, so the flow is kept. A 422 stands for the other
  // refusals, after which the held flow must be dropped.
  fault({{"route", "POST /self-service/settings"}, {"status", 422}, {"json", {{"error", {{"id", "x"}}}}}});
  // An empty code is enough here because the slot is filled again and the code is not looked at.
  auto refused = call("kratos_recovery_finish", recovery_args("tia@user.test", *f3, "", "another-good-pass"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Couldn't set that password just now. Please try again.");
  EXPECT_FALSE(app->states().get<SettingsSlot>().copy());

  // An expired recovery flow.
  auto f4 = call("kratos_recovery_start", {{"email", "uma@user.test"}});
  ASSERT_TRUE(f4);
  control("POST", "/control/flows/" + (*f4)["flowId"].get<std::string>() + "/expire");
  auto expired = call("kratos_recovery_finish", recovery_args("uma@user.test", *f4, last_code("uma@user.test"), "uma-new-pass"));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, kExpiredSignUpText);
  // Bodies never reach the log: status and error id only.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("raw="), std::string::npos) << line;
    const std::string csrf = (*flow)["csrf"];
    // Searching for an empty string succeeds at position 0 of any line, so without this test an
    // empty csrf would fail on every log line.
    if (!csrf.empty()) {
      EXPECT_EQ(line.find(csrf), std::string::npos) << line;
    }
  }
}

TEST_F(FlowsTest, AddressAndPasswordChanges) {
  // Made with a name beside the address, so that the email change below can be checked for keeping
  // the other traits.
  control("POST", "/control/accounts",
          {{"email", "vic@user.test"}, {"password", "password1"}, {"traits", {{"name", {{"first", "Vic"}}}}}});
  // Not signed in: the address is not asked for.
  auto none = call("account_email");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Not signed in.");
  EXPECT_EQ(count("GET /sessions/whoami"), 0u);

  ASSERT_TRUE(call("sync_sign_in", {{"email", "vic@user.test"}, {"password", "password1"}, {"remember", true}}));
  // Remembered to show later that the password change neither replaces nor ends this device's own
  // session.
  const std::string device = session()->token;
  EXPECT_EQ(*call("account_email"), "vic@user.test");

  // A wrong current password sends no settings request.
  auto wrong = call("account_change_email", {{"email", "vic@user.test"}, {"currentPassword", "bad-bad-bad"}, {"newEmail", "x@user.test"}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "Incorrect email or password.");
  // The current password is proved before a settings flow is opened, so a wrong one stops the
  // change with nothing requested.
  EXPECT_EQ(count("GET /self-service/settings/api"), 0u);

  auto flow = call("account_change_email",
                   {{"email", "vic@user.test"}, {"currentPassword", "password1"}, {"newEmail", "  vic2@user.test "}});
  ASSERT_TRUE(flow) << flow.error().message;
  auto posted = requests("POST /self-service/settings");
  ASSERT_EQ(posted.size(), 1u);
  const Json body = Json::parse(posted[0]["body"].get<std::string>());
  EXPECT_EQ(body["traits"]["email"], "vic2@user.test");
  // The posted traits carry the name along with the trimmed new address. A change that sent the
  // address alone would not pass.
  EXPECT_EQ(body["traits"]["name"]["first"], "Vic");
  ASSERT_TRUE(call("account_verify_email_code", {{"flowId", *flow}, {"code", last_code("vic2@user.test")}}));
  EXPECT_EQ(*call("account_email"), "vic2@user.test");

  // A second session on the account, opened before the password change, which is expected to end
  // it: 401 for this token, still 200 for the device's own.
  const std::string other = other_device_token("vic2@user.test", "password1");
  auto changed = call("account_change_password",
                      {{"email", "vic2@user.test"}, {"currentPassword", "password1"}, {"newPassword", "password2"}});
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(*changed, Json(nullptr));
  EXPECT_TRUE(can_sign_in("vic2@user.test", "password2"));
  EXPECT_EQ(api_status_with(other), 401);
  EXPECT_EQ(session()->token, device);
  EXPECT_EQ(api_status_with(device), 200);
  // Each proving session was ended after use (two changes, one refused before any session).
  EXPECT_EQ(count("DELETE /self-service/logout/api"), 2u);
}

TEST_F(FlowsTest, AccountDeletion) {
  make_account("wyn@user.test", "password1");
  // No device session: the password is proved, then "Not signed in.".
  auto none = call("account_delete", {{"email", "wyn@user.test"}, {"password", "password1"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Not signed in.");
  // One login request and no delete request fix the order: the password is checked first, then the
  // missing device session is noticed.
  EXPECT_EQ(count("POST /self-service/login"), 1u);
  EXPECT_EQ(count("POST /v1/me/delete"), 0u);

  ASSERT_TRUE(call("sync_sign_in", {{"email", "wyn@user.test"}, {"password", "password1"}, {"remember", true}}));
  auto bad = call("account_delete", {{"email", "wyn@user.test"}, {"password", "wrong-one"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Incorrect email or password.");
  fault({{"route", "POST /v1/me/delete"}, {"status", 409}});
  auto conflict = call("account_delete", {{"email", "wyn@user.test"}, {"password", "password1"}});
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().message, "Couldn't delete the account (HTTP 409). Please try again or contact support.");
  fault({{"route", "POST /v1/me/delete"}, {"status", 204}});
  EXPECT_EQ(*call("account_delete", {{"email", "wyn@user.test"}, {"password", "password1"}}), Json(nullptr));
  auto sent = requests("POST /v1/me/delete");
  EXPECT_EQ(Json::parse(sent.back()["body"].get<std::string>()), (Json{{"confirm", "DELETE"}}));
  EXPECT_TRUE(session());  // signing out is the screen's next step
  EXPECT_EQ(*call("account_delete", {{"email", "wyn@user.test"}, {"password", "password1"}}), Json(nullptr));
  EXPECT_FALSE(can_sign_in("wyn@user.test", "password1"));
}

}  // namespace
}  // namespace zv::sync
