/*
 * Checks how a command's declared parameters are filled from a call and how its result reaches the
 * receiver. The fixture registers small commands on a real App, and each test sends calls through
 * the dispatcher and waits for the answer on a promise, so sync and async commands are tested
 * alike. One helper receives parsed values, the other keeps an answer written as text. Failures
 * are compared by their full wording, which makes the error texts part of what these tests fix.
 */
#include "app/app.h"
#include "commands/command.h"

#include <future>

#include <gtest/gtest.h>

#include "platform/headless/headless_shell.h"

namespace zv::app {
namespace {

// Shared state that counts runs of the password sharing body, so a test can tell a refusal by the
// body from a failure before it.
struct Counter {
  int value = 0;
};
// Never placed in the app's states, so a command that asks for it must fail by name rather than
// run.
struct NeverRegistered {};

// An answer a body wrote as text: nested values, an escape, a number past int64 and a null.
constexpr const char* kTextAnswer = R"([{"a":"\u00e9\"","b":[1,-2,18446744073709551615],"c":null},true])";

// A record argument, read as a whole through the from_json below.
struct Rec {
  std::string name;
  int n = 0;
};
// The JSON library finds this by argument type. at() throws when a key is absent, and that message
// ends up in the error the caller sees: an input without n gives "key 'n' not found". A lookup
// with a default would let the incomplete record through.
void from_json(const Json& j, Rec& r) {
  j.at("name").get_to(r.name);
  j.at("n").get_to(r.n);
}

// Every test gets its own shell, app and counter, so counts and `last` start afresh.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state must be in place before a command that asks for Counter is called.
    app.states().emplace<Counter>();
    auto& d = app.dispatcher();
    // The name given to State is not a key of the arguments; it only labels the parameter in error
    // texts, as "vault" does for needs_missing_state.
    d.add(commands::command("set_workspace_password_sharing", commands::CommandKind::Sync,
                  commands::params(commands::State<Counter>("state"), commands::Arg<std::string>("id"), commands::Arg<std::string>("mode")),
                  [this](Counter& c, std::string id, std::string mode) -> Result<void> {
                    // Counted and noted before the mode is judged, so a call with an unknown mode
                    // still leaves its mark here.
                    ++c.value;
                    last = id + ":" + mode;
                    if (mode != "approve" && mode != "all") return fail("Unknown password sharing mode.");
                    return {};
                  }));
    // Absent values are written back as null, so the test can see what the body received.
    d.add(commands::command("optional_only", commands::CommandKind::Sync,
                  commands::params(commands::OptArg<std::string>("workspaceId"), commands::OptArg<std::int64_t>("limit")),
                  [](std::optional<std::string> ws, std::optional<std::int64_t> limit) {
                    return Json{{"ws", ws ? Json(*ws) : Json(nullptr)}, {"limit", limit ? Json(*limit) : Json(nullptr)}};
                  }));
    d.add(commands::command("no_params_cmd", commands::CommandKind::Sync, commands::params(), [] { return 42; }));
    // One parameter for each scalar reader, since signed, boolean, floating and 32-bit unsigned
    // values have their own checks and wording.
    d.add(commands::command("typed_reader", commands::CommandKind::Sync,
                  commands::params(commands::Arg<std::int64_t>("count"), commands::Arg<bool>("flag"), commands::Arg<double>("ratio"), commands::Arg<std::uint32_t>("small")),
                  [](std::int64_t c, bool f, double r, std::uint32_t s) { return Json{c, f, r, s}; }));
    d.add(commands::command("record_reader", commands::CommandKind::Sync, commands::params(commands::Arg<Rec>("input"), commands::Arg<std::vector<std::string>>("ids")),
                  [](Rec r, std::vector<std::string> ids) { return r.name + std::to_string(r.n) + std::to_string(ids.size()); }));
    d.add(commands::command("needs_missing_state", commands::CommandKind::Sync, commands::params(commands::State<NeverRegistered>("vault"), commands::Arg<std::string>("x")),
                  [](NeverRegistered&, std::string) { return 1; }));
    d.add(commands::command("async_needs_id", commands::CommandKind::Async, commands::params(commands::Arg<std::string>("id")), [](std::string id) { return id; }));
    // Answers with two booleans: whether the handle is this very app, and whether the view is
    // null, as it is in calls made by the helpers below.
    d.add(commands::command("app_and_view", commands::CommandKind::Sync, commands::params(commands::Application{}, commands::CallingView{}),
                  [this](commands::AppHandle& a, std::shared_ptr<platform::View> v) { return Json{&a == &app, v == nullptr}; }));
    d.add(commands::command("text_answer", commands::CommandKind::Sync, commands::params(),
                            [] { return commands::RawJson{kTextAnswer}; }));
    // The same command can answer with text or fail, which shows that an error passes a text
    // answer's path unchanged.
    d.add(commands::command("async_text_answer", commands::CommandKind::Async, commands::params(commands::Arg<bool>("ok")),
                            [](bool ok) -> Result<commands::RawJson> {
                              if (!ok) return fail("no rows");
                              return commands::RawJson{kTextAnswer};
                            }));
    // An array cut short, to see what a receiver of parsed values is told.
    d.add(commands::command("broken_text_answer", commands::CommandKind::Sync, commands::params(),
                            [] { return commands::RawJson{"[1,"}; }));
  }
  // Shuts the app down while all members still exist. `last` is declared after `app` and so is
  // destroyed before it, yet the registered bodies write to it.
  void TearDown() override { app.shutdown(); }

  // The call as the bridge makes it: an answer written as text stays text.
  Result<commands::AnswerValue> call_taking_text(const std::string& name, Json args) {
    // The channel's callback refers to this local promise. That holds because get() below does not
    // return until the answer has been set, on this thread or on the worker.
    std::promise<Result<commands::AnswerValue>> p;
    auto f = p.get_future();
    commands::CommandCall c{name, std::move(args), nullptr, commands::AnswerChannel::taking_text([&](Result<commands::AnswerValue> r) {
                              p.set_value(std::move(r));
                            })};
    // An unknown name is reported by dispatch itself, so the helper returns here instead of
    // waiting for an answer.
    if (!app.dispatcher().dispatch(std::move(c))) return fail("not found");
    return f.get();
  }

  Result<Json> call(const std::string& name, commands::CallArgs args) {
    std::promise<Result<Json>> p;
    auto f = p.get_future();
    // A channel built from a plain callback takes Result<Json>, so an answer written as text is
    // parsed before it arrives here.
    commands::CommandCall c{name, std::move(args), nullptr, commands::AnswerChannel([&](Result<Json> r) { p.set_value(std::move(r)); })};
    if (!app.dispatcher().dispatch(std::move(c))) return fail("not found");
    return f.get();
  }
  // An unexpected success comes back marked "(ok)" with its value, so it cannot pass for one of
  // the expected errors and the failed comparison shows what was returned.
  std::string error_of(const std::string& name, commands::CallArgs args) {
    auto r = call(name, std::move(args));
    return r ? "(ok) " + r->dump() : r.error().message;
  }

  // Declared before the app, which is constructed with a reference to it.
  platform::HeadlessShell shell;
  App app{shell, {.data_dir = "/tmp/zv-command-test", .worker_threads = 1}};
  std::string last;
};

TEST_F(CommandTest, ArgumentsReadByCamelCaseKeyInOrder) {
  // Unknown keys such as "extra" are ignored, and a body that returns Result<void> answers null on
  // success.
  EXPECT_EQ(call("set_workspace_password_sharing", Json{{"id", "w1"}, {"mode", "all"}, {"extra", 1}}).value(), nullptr);
  EXPECT_EQ(last, "w1:all");
  EXPECT_EQ(app.states().get<Counter>().value, 1);
  // "ALL" is a valid string, so the parameters are accepted and the refusal comes from the body,
  // with its text passed on unchanged.
  EXPECT_EQ(error_of("set_workspace_password_sharing", Json{{"id", "w1"}, {"mode", "ALL"}}),
            "Unknown password sharing mode.");
}

// Each case is a call whose arguments fail, with the full error expected. Parameters are read in
// their declared order and the first failure ends the call: the array lacks both id and mode, but
// only id is named. Values are not converted between kinds, so "1" is no integer and 1 is no
// boolean, while an integer does serve as a floating number. 5000000000 is a proper integer but
// exceeds the 4294967295 that 32 unsigned bits hold, hence "invalid value" rather than "invalid
// type".
TEST_F(CommandTest, ParameterFailuresStopBeforeTheBody) {
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"set_workspace_password_sharing", Json::array({"w1", "all"}),
       "invalid args `id` for command `set_workspace_password_sharing`: command set_workspace_password_sharing "
       "missing required key id"},
      {"set_workspace_password_sharing", Json{{"Id", "w1"}, {"mode", "all"}},
       "invalid args `id` for command `set_workspace_password_sharing`: command set_workspace_password_sharing "
       "missing required key id"},
      {"set_workspace_password_sharing", Json{{"id", nullptr}, {"mode", "all"}},
       "invalid args `id` for command `set_workspace_password_sharing`: invalid type: null, expected a string"},
      {"set_workspace_password_sharing", Json{{"id", "w1"}},
       "invalid args `mode` for command `set_workspace_password_sharing`: command set_workspace_password_sharing "
       "missing required key mode"},
      {"typed_reader", Json{{"count", 1.5}, {"flag", true}, {"ratio", 1}, {"small", 1}},
       "invalid args `count` for command `typed_reader`: invalid type: floating point `1.5`, expected an integer"},
      {"typed_reader", Json{{"count", "1"}, {"flag", true}, {"ratio", 1}, {"small", 1}},
       "invalid args `count` for command `typed_reader`: invalid type: string \"1\", expected an integer"},
      {"typed_reader", Json{{"count", 1}, {"flag", 1}, {"ratio", 1}, {"small", 1}},
       "invalid args `flag` for command `typed_reader`: invalid type: integer `1`, expected a boolean"},
      {"typed_reader", Json{{"count", 1}, {"flag", true}, {"ratio", "x"}, {"small", 1}},
       "invalid args `ratio` for command `typed_reader`: invalid type: string \"x\", expected a number"},
      {"typed_reader", Json{{"count", 1}, {"flag", true}, {"ratio", 1}, {"small", -1}},
       "invalid args `small` for command `typed_reader`: invalid value: integer `-1`, expected a non-negative integer"},
      {"typed_reader", Json{{"count", 1}, {"flag", true}, {"ratio", 1}, {"small", 5000000000}},
       "invalid args `small` for command `typed_reader`: invalid value: integer `5000000000`, out of range"},
      {"record_reader", Json{{"input", {{"name", "a"}}}, {"ids", Json::array()}},
       "invalid args `input` for command `record_reader`: key 'n' not found"},
      {"record_reader", Json{{"input", {{"name", "a"}, {"n", 1}}}, {"ids", {1}}},
       "invalid args `ids` for command `record_reader`: type must be string, but is number"},
      {"needs_missing_state", Json{{"x", "y"}},
       "state not managed for field `vault` on command `needs_missing_state`. You must register the state "
       "during start-up before using this command"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command << " " << c.args.dump();
  // Only the password sharing body raises this count. For the other commands the error text is the
  // proof, as a body that ran would have given an "(ok)" result.
  EXPECT_EQ(app.states().get<Counter>().value, 0);  // no body ran
}

TEST_F(CommandTest, OptionalArgumentsTakeAbsentAndNullAsNone) {
  const Json none = {{"ws", nullptr}, {"limit", nullptr}};
  EXPECT_EQ(call("optional_only", Json::object()).value(), none);
  EXPECT_EQ(call("optional_only", Json{{"workspaceId", nullptr}, {"limit", nullptr}}).value(), none);
  // Arguments that are no object hold no keys, so optional ones read as none, where a required one
  // would be reported missing.
  EXPECT_EQ(call("optional_only", Json("not an object")).value(), none);
  EXPECT_EQ(call("optional_only", Json{{"workspaceId", "w"}, {"limit", 3}}).value(), (Json{{"ws", "w"}, {"limit", 3}}));
  // A value that is present but of the wrong type is an error; it does not fall back to none.
  EXPECT_EQ(error_of("optional_only", Json{{"limit", "3"}}),
            "invalid args `limit` for command `optional_only`: invalid type: string \"3\", expected an integer");
}

TEST_F(CommandTest, BytesPayloadOnlyReachesCommandsWithoutJsonParameters) {
  // With no parameters to read, the payload is never looked at.
  EXPECT_EQ(call("no_params_cmd", commands::BytesPayload{"\x01\x02"}).value(), 42);
  EXPECT_EQ(error_of("set_workspace_password_sharing", commands::BytesPayload{"x"}),
            "invalid args `id` for command `set_workspace_password_sharing`: command set_workspace_password_sharing "
            "expected a value for key id but the IPC call used a bytes payload");
  // Optional parameters fail on bytes too, unlike on a JSON value that is not an object.
  EXPECT_EQ(error_of("optional_only", commands::BytesPayload{"x"}),
            "invalid args `workspaceId` for command `optional_only`: command optional_only expected a value for key "
            "workspaceId but the IPC call used a bytes payload");
}

TEST_F(CommandTest, AsyncCommandIsHandledBeforeItsParametersAreRead) {
  std::promise<Result<Json>> p;
  // Built by hand rather than through call(), because the return value of dispatch is itself under
  // test.
  commands::CommandCall c{"async_needs_id", Json::object(), nullptr,
                commands::AnswerChannel([&](Result<Json> r) { p.set_value(std::move(r)); })};
  // True means the name was found and the call taken over. The missing id is reported later
  // through the channel, so a caller must not read true as success.
  EXPECT_TRUE(app.dispatcher().dispatch(std::move(c)));
  EXPECT_EQ(p.get_future().get().error().message,
            "invalid args `id` for command `async_needs_id`: command async_needs_id missing required key id");
  EXPECT_EQ(call("async_needs_id", Json{{"id", "x"}}).value(), "x");
}

TEST_F(CommandTest, AppHandleAndCallingViewComeFromTheCall) {
  EXPECT_EQ(call("app_and_view", Json::object()).value(), (Json{true, true}));
  // A negative count is accepted by the signed parameter, and the integer 2 arrives as the
  // floating value 2.0.
  EXPECT_EQ(call("typed_reader", Json{{"count", -3}, {"flag", false}, {"ratio", 2}, {"small", 7}}).value(),
            (Json{-3, false, 2.0, 7}));
}

TEST_F(CommandTest, AnAnswerWrittenAsTextIsParsedForAValueReceiverAndKeptForATextReceiver) {
  const Json value = Json::parse(kTextAnswer);
  EXPECT_EQ(call("text_answer", Json::object()).value(), value);
  EXPECT_EQ(call("async_text_answer", Json{{"ok", true}}).value(), value);
  // Calling the dispatcher directly by name also gives a parsed value.
  EXPECT_EQ(app.dispatcher().call("text_answer").value(), value);
  EXPECT_EQ(error_of("async_text_answer", Json{{"ok", false}}), "no rows");
  // Reading parameters fails in the same way whatever form the answer would have had.
  EXPECT_EQ(error_of("async_text_answer", Json::object()),
            "invalid args `ok` for command `async_text_answer`: command async_text_answer missing required key ok");
  // Text that does not read is the command's fault: an error, never a half value.
  EXPECT_EQ(error_of("broken_text_answer", Json::object()), "the command's answer is not valid JSON");

  auto text = call_taking_text("async_text_answer", Json{{"ok", true}});
  ASSERT_TRUE(text);
  // Confirms which alternative is held before std::get, which throws on the wrong one.
  ASSERT_TRUE(std::holds_alternative<commands::RawJson>(*text));
  EXPECT_EQ(std::get<commands::RawJson>(*text).text, kTextAnswer);
  EXPECT_EQ(call_taking_text("async_text_answer", Json{{"ok", false}}).error().message, "no rows");
  auto plain = call_taking_text("no_params_cmd", Json::object());
  ASSERT_TRUE(plain);
  // A receiver of text must still handle values: a body that returns a plain 42 arrives as Json,
  // not as text.
  EXPECT_EQ(std::get<Json>(*plain), 42);
}

}  // namespace
}  // namespace zv::app
