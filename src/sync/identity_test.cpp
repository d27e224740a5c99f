// Reading identity replies: tables of the reply shapes the service sends.
#include <gtest/gtest.h>

#include "core/test_support.h"
#include "sync/identity.h"

namespace zv::sync {
namespace {

// Each row pins one step of the search order. The two "internal" rows differ on purpose: an
// internal form message lets the search go on to the nodes, while an internal reason ends it with
// none.
TEST(IdentityReplies, ErrorTextPrecedence) {
  struct Case {
    const char* name;
    Json reply;
    std::optional<std::string> expected;
  } cases[] = {
      {"ui message first", {{"ui", {{"messages", {{{"text", "top"}}}}, {"nodes", {{{"messages", {{{"text", "node"}, {"type", "error"}}}}}}}}}}, "top"},
      {"internal ui message skipped",
       {{"ui", {{"messages", {{{"text", "context deadline exceeded"}}}}, {"nodes", {{{"messages", {{{"text", "plain"}, {"type", "error"}}}}}}}}}},
       "plain"},
      {"error before info", {{"ui", {{"nodes", {{{"messages", {{{"text", "info"}, {"type", "info"}}}}}, {{"messages", {{{"text", "err"}, {"type", "error"}}}}}}}}}}, "err"},
      {"info alone", {{"ui", {{"nodes", {{{"messages", {{{"text", "just info"}, {"type", "info"}}}}}}}}}}, "just info"},
      {"reason", {{"error", {{"reason", "why"}, {"message", "msg"}}}}, "why"},
      {"internal reason hides message", {{"error", {{"reason", "context deadline"}, {"message", "msg"}}}}, std::nullopt},
      {"message when reason is not text", {{"error", {{"reason", 5}, {"message", "msg"}}}}, "msg"},
      {"nothing", Json(nullptr), std::nullopt},
      {"odd shapes", {{"ui", "x"}, {"error", {1, 2}}}, std::nullopt},
  };
  // The row's name is printed on a mismatch, since the values alone would not tell which shape
  // failed.
  for (const auto& c : cases) EXPECT_EQ(parse_identity_error(c.reply), c.expected) << c.name;
}

// The same readable body goes with 429, 502 and 403, which shows that the first two ignore it and
// only the last uses it.
TEST(IdentityReplies, StatusTextsKeepTheirFixedWording) {
  zv::testing::LogCapture log;
  const Json readable = {{"error", {{"reason", "readable"}}}};
  EXPECT_EQ(identity_status_error_text("signing you in", 429, readable), "Too many attempts. Wait a minute, then try again.");
  EXPECT_EQ(identity_status_error_text("signing you in", 502, readable),
            "Zorvane's sign-in service hit a problem. It's not you - please try again in a moment.");
  EXPECT_EQ(identity_status_error_text("signing you in", 403, readable), "readable");
  // With a null body nothing readable is found, so the generic sentence is the last resort.
  EXPECT_EQ(identity_status_error_text("signing you in", 403, nullptr), "Something went wrong. Please try again.");
  EXPECT_TRUE(log.contains("kratos HTTP 429 while signing you in"));
}

TEST(IdentityReplies, TokensFlowIdsCsrfAndCookies) {
  // The first item has no token, so the search must continue past it to the second.
  EXPECT_EQ(session_token_from_reply({{"continue_with", {{{"action", "x"}}, {{"ory_session_token", "two"}}}}}), "two");
  EXPECT_EQ(session_token_from_reply({{"session_token", "top"}, {"continue_with", {{{"ory_session_token", "cw"}}}}}), "top");
  EXPECT_FALSE(session_token_from_reply({{"continue_with", Json::array()}}));

  // Keeps an empty id apart from a missing one: "flow=&x=1" expects "", an address without "flow="
  // expects none.
  struct Redirect {
    std::optional<std::string> address;
    std::optional<std::string> expected;
  } redirects[] = {
      {std::nullopt, std::nullopt},
      {"https://id.test/settings", std::nullopt},
      {"https://id.test/settings?flow=&x=1", ""},
      {"https://id.test/settings?flow=one&b=2", "one"},
      {"https://id.test/settings?flow=a&x=flow=b", "a"},
      {"https://id.test/settings?flow=ab12&return_to=x", "ab12"},
  };
  for (const auto& r : redirects) EXPECT_EQ(flow_id_from_redirect(r.address), r.expected) << r.address.value_or("none");

  EXPECT_EQ(csrf_token_of({{"ui", {{"nodes", {{{"attributes", {{"name", "x"}, {"value", "no"}}}},
                                             {{"attributes", {{"name", "csrf_token"}, {"value", "yes"}}}}}}}}}),
            "yes");
  // "nodes" as plain text must read as no token, not as a list.
  EXPECT_EQ(csrf_token_of({{"ui", {{"nodes", "none"}}}}), "");

  // The new value of "b" replaces the old one, and the output is sorted by name, whatever the
  // order in the jar.
  EXPECT_EQ(merge_set_cookies("b=1; a=2", {"b=3; Path=/"}), "a=2; b=3");
  // The first value keeps its second "=". The next two headers are dropped, one for having no "=",
  // the other for its bytes above 126. The last loses the blanks around its name.
  EXPECT_EQ(merge_set_cookies("", {"k=v=w; HttpOnly", "noequals", "bad=\xC3\xA9", " sp =1"}), "k=v=w; sp=1");
  EXPECT_EQ(merge_set_cookies("", {}), "");
  // A jar piece without "=" is dropped just as such a header is.
  EXPECT_EQ(merge_set_cookies("x; y=1", {}), "y=1");
}

}  // namespace
}  // namespace zv::sync
