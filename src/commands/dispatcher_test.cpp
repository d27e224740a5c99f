/*
 * Drives the dispatcher and its answer channels through four small commands: one that answers at
 * once, one that echoes from the pool, one that throws and one that stays silent. Receivers count
 * or store what reaches them, so the tests can tell a single answer from none or two. The channel
 * tests work without a dispatcher, and the death test covers duplicate registration.
 */
#include "commands/dispatcher.h"

#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace zv::commands {
namespace {

CommandCall make_call(std::string name, Json args, std::function<void(Result<Json>)> sink) {
  return CommandCall{std::move(name), std::move(args), nullptr, AnswerChannel(std::move(sink))};
}

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d.add({"core_version", CommandKind::Sync, [](CommandCall& c) { c.answer.answer(Json("2.1.4")); }});
    // The thread id is stored before the answer is sent, so a test that has waited for the answer
    // can read ran_on without a lock.
    d.add({"slow_async_echo", CommandKind::Async, [this](CommandCall& c) {
             ran_on = std::this_thread::get_id();
             c.answer.answer(std::get<Json>(c.args));
           }});
    d.add({"throwing_command", CommandKind::Sync, [](CommandCall&) { throw std::runtime_error("disk on fire"); }});
    d.add({"silent_command", CommandKind::Sync, [](CommandCall&) {}});
  }
  Dispatcher d{2};
  std::thread::id ran_on;
};

TEST_F(DispatcherTest, OnlyTheExactNameMatches) {
  struct Case {
    const char* name;
    // The last case is passed as a const char*, so the string view built from it stops at the NUL:
    // it looks up the 12 characters of core_version and is found.
    bool found;
  } cases[] = {{"core_version", true},  {"Core_version", false}, {"core_version ", false},
               {"core_versio", false},  {"", false},             {"core_version\0x", true}};
  for (const auto& c : cases) EXPECT_EQ(d.find(c.name) != nullptr, c.found) << c.name;
  // An embedded NUL makes a different, longer name.
  EXPECT_EQ(d.find(std::string_view("core_version\0x", 14)), nullptr);
}

TEST_F(DispatcherTest, UnknownNameIsReleasedWithoutAnAnswer) {
  int answers = 0;
  EXPECT_FALSE(d.dispatch(make_call("no_such_command", Json::object(), [&](Result<Json>) { ++answers; })));
  EXPECT_EQ(answers, 0);  // the shell answers "Command … not found", not the dispatcher
  EXPECT_EQ(d.call("no_such_command").error().message, "Command no_such_command not found");
}

TEST_F(DispatcherTest, SyncAnswersInsideTheCallAsyncOnTheWorkerPool) {
  // Starts as an error, so finding a value right after dispatch() proves the receiver ran before
  // it returned.
  Result<Json> sync_answer = fail("none");
  EXPECT_TRUE(d.dispatch(make_call("core_version", Json::object(), [&](Result<Json> r) { sync_answer = r; })));
  EXPECT_EQ(sync_answer.value(), "2.1.4");

  std::promise<Result<Json>> p;
  EXPECT_TRUE(d.dispatch(make_call("slow_async_echo", Json{{"a", 1}}, [&](Result<Json> r) { p.set_value(r); })));
  // get() blocks until the worker has answered, which also keeps p alive for as long as the
  // receiver refers to it.
  EXPECT_EQ(p.get_future().get().value(), (Json{{"a", 1}}));
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST_F(DispatcherTest, EveryCallIsAnsweredExactlyOnceEvenWhenTheBodyFails) {
  int answers = 0;
  Result<Json> last;
  auto count = [&](Result<Json> r) {
    ++answers;
    last = std::move(r);
  };
  d.dispatch(make_call("throwing_command", Json::object(), count));
  // The guard answers for the throwing body, and the channel's later destruction must not add a
  // second answer.
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(last.error().message, "command throwing_command failed: disk on fire");

  answers = 0;
  // The temporary call dies at the end of this statement, taking the last channel copy with it, so
  // the error has arrived before the next line counts it.
  d.dispatch(make_call("silent_command", Json::object(), count));
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(last.error().message, "the command ended without an answer");
  // The in-process road too: a silent body must not leave the caller waiting forever.
  EXPECT_EQ(d.call("silent_command").error().message, "the command ended without an answer");
}

TEST(AnswerChannelTest, OnlyTheFirstAnswerCounts) {
  int answers = 0;
  AnswerChannel ch([&](Result<Json>) { ++answers; });
  // The copy shares the State, so answering through ch makes the copy's own answer fail and its
  // answered() return true.
  AnswerChannel copy = ch;
  EXPECT_TRUE(ch.answer(Json(1)));
  EXPECT_FALSE(copy.answer(Json(2)));
  EXPECT_TRUE(copy.answered());
  EXPECT_EQ(answers, 1);
}

TEST(AnswerChannelTest, TextReachesATextReceiverAsItIsAndAValueReceiverParsed) {
  std::vector<Result<AnswerValue>> texts;
  AnswerChannel text_channel = AnswerChannel::taking_text([&](Result<AnswerValue> r) { texts.push_back(std::move(r)); });
  EXPECT_TRUE(text_channel.answer_text(RawJson{R"([1, "a"])"}));
  EXPECT_FALSE(text_channel.answer(Json(2)));
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(std::get<RawJson>(texts[0].value()).text, R"([1, "a"])");
  // Dropped unanswered, a text receiver hears of it too.
  AnswerChannel::taking_text([&](Result<AnswerValue> r) { texts.push_back(std::move(r)); });
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1].error().message, "the command ended without an answer");

  Result<Json> value;
  // The receiver runs inside answer_text(), so value is already set when the statement ends.
  AnswerChannel([&](Result<Json> r) { value = std::move(r); }).answer_text(RawJson{R"({"b":[true,null],"a":-1})"});
  EXPECT_EQ(value.value(), (Json{{"a", -1}, {"b", {true, nullptr}}}));
}

TEST(DispatcherDeathTest, RegisteringANameTwiceIsAProgrammingError) {
  Dispatcher d(1);
  d.add({"core_version", CommandKind::Sync, [](CommandCall&) {}});
  // The death test runs the second add() in a child process and matches its stderr, so the abort
  // does not end the test run.
  EXPECT_DEATH(d.add({"core_version", CommandKind::Sync, [](CommandCall&) {}}), "registered twice");
}

}  // namespace
}  // namespace zv::commands
