/*
 * Runs a small command through its handler to check that the secret reaches the body, that the
 * call's JSON no longer holds it, and that bad arguments get the exact error texts. The run helper
 * builds each call and catches its answer.
 */
#include <gtest/gtest.h>

#include "commands/test_app_handle.h"
#include "store/secret_arg.h"

namespace zv::store {
namespace {

using commands::CommandKind;

TEST(SecretArgTest, TheSecretLeavesTheCallsJsonAndWrongArgumentsGetTheUsualTexts) {
  commands::testing::TestApp app;
  std::string seen;
  auto entry = commands::command("take_secret", CommandKind::Sync, commands::params(SecretArg("masterPassword")),
                                 [&](SecretBytes s) { seen = std::string(s.view()); });
  auto run = [&](commands::CallArgs args, std::string* text_after = nullptr) -> Result<Json> {
    // Starts as an error, so a handler that never answers cannot look like a success.
    Result<Json> out = fail("unanswered");
    commands::CommandCall call;
    call.name = "take_secret";
    call.args = std::move(args);
    call.app = &app;
    // The callback writes into a local, so the answer has to arrive before run returns.
    call.answer = commands::AnswerChannel([&](Result<Json> r) { out = std::move(r); });
    entry.handler(call);
    // The key must still hold a string; only its content is gone. The refusal cases pass no
    // pointer, as theirs may hold none.
    if (text_after) *text_after = std::get<Json>(call.args)["masterPassword"].get<std::string>();
    return out;
  };
  std::string left;
  ASSERT_TRUE(run(Json{{"masterPassword", "a secret of some length beyond small"}}, &left));
  EXPECT_EQ(seen, "a secret of some length beyond small");
  EXPECT_EQ(left, "");

  struct Case {
    commands::CallArgs args;
    std::string error;
  };
  // A required secret refuses null, which OptSecretArg would read as none.
  const std::vector<Case> cases = {
      {Json::object(),
       "invalid args `masterPassword` for command `take_secret`: command take_secret missing required key masterPassword"},
      {Json{{"masterPassword", 12}},
       "invalid args `masterPassword` for command `take_secret`: invalid type: integer `12`, expected a string"},
      {Json{{"masterPassword", nullptr}},
       "invalid args `masterPassword` for command `take_secret`: invalid type: null, expected a string"},
      {commands::BytesPayload{"raw"},
       "invalid args `masterPassword` for command `take_secret`: command take_secret expected a value for key "
       "masterPassword but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    auto got = run(c.args);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.error);
  }
}

}  // namespace
}  // namespace zv::store
