// The mail-in address commands: the reply reading and the three commands against the
// stand-in.
#include <gtest/gtest.h>

#include "messaging/chat_test_support.h"
#include "messaging/mail.h"

namespace zv::messaging {
namespace {

// Pins how read_mail_reply sorts replies. A 503 succeeds with enabled false whatever its body
// says, while 404 and 401 fail with the status in the message. On 200 an object comes back with
// enabled set to true, even over a false in the body, and a list such as [1] passes unchanged.
TEST(MailReplyTest, StatusesAndBodies) {
  struct Case {
    int status;
    std::string body;
    bool read = true;
    std::optional<Json> value;
    std::string error;
  } cases[] = {
      {503, "not read", true, Json{{"enabled", false}}, ""},
      {404, "", true, std::nullopt, "Server error (404)."},
      {401, R"({"error":"x"})", true, std::nullopt, "Server error (401)."},
      {200, R"({"address":"a@in.zorvane.test","senders":[],"enabled":false})", true,
       Json{{"address", "a@in.zorvane.test"}, {"senders", Json::array()}, {"enabled", true}}, ""},
      {200, "[1]", true, Json{1}, ""},
      {200, "", true, std::nullopt, "error decoding response body"},
      {200, "{}", false, std::nullopt, "error decoding response body"},
  };
  for (const auto& c : cases) {
    sync::HttpResponse r;
    r.status = c.status;
    r.body = c.body;
    // A body that could not be read fails like an empty one, even though the text {} would parse.
    r.body_read = c.read;
    auto got = read_mail_reply(r);
    if (c.value) {
      ASSERT_TRUE(got) << c.status << " " << got.error().message;
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
    }
  }
}

class MailCommandsTest : public testing::ChatWorld {};

TEST_F(MailCommandsTest, AddressRotateAndSenders) {
  for (const char* name : {"mail_address", "mail_address_rotate"}) EXPECT_EQ(call(name).error().message, "Not signed in.");
  EXPECT_EQ(call("mail_senders_set", {{"senders", Json::array()}}).error().message, "Not signed in.");
  // No address request was counted, so the sign-in check comes before the network.
  EXPECT_EQ(count("GET /v1/mail/address"), 0u);
  const std::string me = sign_in_as("me@mailcmd.test");
  auto a = call("mail_address");
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ((*a)["enabled"], true);
  const std::string address = (*a)["address"];
  auto rotated = call("mail_address_rotate");
  EXPECT_NE((*rotated)["address"], address);
  // The sender's capitals come back as given.
  EXPECT_EQ((*call("mail_senders_set", {{"senders", {"Me@Work.test"}}}))["senders"], (Json{"Me@Work.test"}));
  EXPECT_FALSE(call("mail_senders_set", {{"senders", "x"}}));
  // With mail-in off for this account the command still succeeds, with enabled false and no
  // address.
  control("PUT", "/control/mailin/" + me, {{"enabled", false}});
  EXPECT_EQ(*call("mail_address"), (Json{{"enabled", false}}));
  // Comes last, since later calls would go to this unreachable endpoint.
  sync::set_endpoints({"http://127.0.0.1:1", "", ""});
  auto down = call("mail_address");
  ASSERT_FALSE(down);
  // A result of 0 means the message starts with this text; the reason after it is left open.
  EXPECT_EQ(down.error().message.rfind("Couldn't reach the server: ", 0), 0u) << down.error().message;
}

}  // namespace
}  // namespace zv::messaging
