// The mail-in group over raw HTTP: the address made once and rotated, senders, mail
// accepted or discarded by its sender, the inbox until acknowledged, switched off, and
// what a restart keeps.
#include "test_support.h"

namespace zv::standin::testing {
namespace {

// Drives the mail routes over HTTP, with mail injected through the control face in place of a real
// sender. SetUp makes one account and signs it in; as() then carries that account's token to the
// client's routes, while deliver() plays the outside world. The tests compare what the client sees
// with the control face's view of the same mailbox, because acknowledged mail shows only in the
// latter.
class MailGroupTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    id = control("POST", "/control/accounts", {{"email", "Ann@Mail.test"}, {"password", "password1"}})["accountId"];
    tok = sign_in("Ann@Mail.test", "password1");
  }
  Answer as(const std::string& method, const std::string& path, const Json& body = nullptr) {
    return call(*api(), method, path, body, token(tok));
  }
  Json deliver(const std::string& address, const std::string& from, const std::string& subject = "s") {
    return control("POST", "/control/mailin/deliver",
                   {{"address", address}, {"from", from}, {"to", {"bob@x.test"}}, {"cc", Json::array()}, {"subject", subject},
                    {"text", "t"}, {"sentAt", "2026-01-02T03:04:05Z"}, {"attachments", nullptr}});
  }
  std::string id, tok;
};

TEST_F(MailGroupTest, AddressSendersDeliveryInboxAndAck) {
  auto first = as("GET", "/v1/mail/address");
  ASSERT_EQ(first.status, 200) << first.raw;
  const std::string address = first.body["address"];
  EXPECT_TRUE(address.ends_with("@in.zorvane.test"));
  EXPECT_EQ(first.body["senders"], Json::array());
  EXPECT_EQ(as("GET", "/v1/mail/address").body["address"], address);  // made once

  EXPECT_EQ(as("POST", "/v1/mail/address/senders", {{"senders", {"me@work.test"}}}).body["senders"], (Json{"me@work.test"}));
  EXPECT_EQ(as("POST", "/v1/mail/address/senders", {{"senders", "x"}}).status, 400);

  EXPECT_TRUE(deliver(" " + address + " ", "  ann@mail.TEST ").contains("id"));  // the account's own address
  EXPECT_TRUE(deliver(address, "ME@work.test").contains("id"));                  // an accepted sender
  EXPECT_EQ(deliver(address, "stranger@x.test"), (Json{{"discarded", true}}));
  EXPECT_EQ(deliver("nobody@in.zorvane.test", "ann@mail.test"), (Json{{"discarded", true}}));

  auto inbox = as("GET", "/v1/mail/inbox");
  ASSERT_EQ(inbox.body["emails"].size(), 2u);
  // Oldest first, so index 0 is the mail from the account's own address.
  const Json& e = inbox.body["emails"][0];
  EXPECT_EQ(e["to"], (Json{"bob@x.test"}));
  EXPECT_EQ(e["sentAt"], "2026-01-02T03:04:05Z");
  EXPECT_FALSE(e.contains("address"));
  const std::string first_id = e["id"];
  // The unknown id matches no row and adds nothing: two ids sent, one counted.
  EXPECT_EQ(as("POST", "/v1/mail/ack", {{"ids", {first_id, "unknown"}}}).body["acked"], 1);
  EXPECT_EQ(as("GET", "/v1/mail/inbox").body["emails"].size(), 1u);
  auto state = control("GET", "/control/mailin/" + id);
  EXPECT_EQ(state["acked"], (Json{first_id}));
  EXPECT_EQ(state["waiting"].size(), 1u);

  // Rotation retires the old address.
  const std::string rotated = as("POST", "/v1/mail/address/rotate", Json::object()).body["address"];
  EXPECT_NE(rotated, address);
  EXPECT_EQ(deliver(address, "ann@mail.test"), (Json{{"discarded", true}}));
  EXPECT_TRUE(deliver(rotated, "ann@mail.test").contains("id"));

  restart();
  EXPECT_EQ(as("GET", "/v1/mail/address").body["address"], rotated);
  EXPECT_EQ(as("GET", "/v1/mail/inbox").body["emails"].size(), 2u);
}

TEST_F(MailGroupTest, SwitchedOffEveryMailRouteAnswers503) {
  control("PUT", "/control/mailin/" + id, {{"enabled", false}});
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/v1/mail/address"}, {"POST", "/v1/mail/address/rotate"}, {"POST", "/v1/mail/address/senders"},
           {"GET", "/v1/mail/inbox"}, {"POST", "/v1/mail/ack"}}) {
    // One body holds the fields of both POST routes that need them, so a 503 here cannot be
    // mistaken for a complaint about a missing field.
    auto r = as(method, path, method == "POST" ? Json{{"senders", Json::array()}, {"ids", Json::array()}} : Json(nullptr));
    EXPECT_EQ(r.status, 503) << path;
    EXPECT_EQ(r.body, (Json{{"error", "mail_disabled"}})) << path;
  }
}

}  // namespace
}  // namespace zv::standin::testing
