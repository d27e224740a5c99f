// The one place every unread badge reads from, and what the chat screen shows without the
// server: the round's refresh, the screen's list loads, the event to every window, the
// copy kept across a restart.
#include <gtest/gtest.h>

#include "messaging/chat_known.h"
#include "messaging/chat_test_support.h"
#include "sync/round.h"

namespace zv::messaging {
namespace {

class ChatKnownTest : public testing::ChatWorld {
 protected:
  // The round's chat step, as the background round runs it.
  void chat_round() {
    const sync::RoundStep* step = sync::round_steps(app->states()).step(sync::RoundSlot::chat);
    ASSERT_NE(step, nullptr);
    sync::RoundContext ctx{*app, session()->token, me, {}, RealClock::instance()};
    ASSERT_TRUE(step->gate(ctx));
    ASSERT_TRUE(step->body(ctx));
  }
  // Conversation id -> unread, from an unread payload or a list.
  static std::map<std::string, std::int64_t> counts(const Json& payload) {
    std::map<std::string, std::int64_t> out;
    for (const auto& c : payload.at("conversations")) out[c.at("id")] = c.at("unread").get<std::int64_t>();
    return out;
  }
  std::map<std::string, std::int64_t> known_counts() { return counts(*call("chat_known_lists")); }
  std::vector<Json> unread_events() { return app->events(kChatUnreadChangedEvent); }
};

TEST_F(ChatKnownTest, EveryBadgeCountsFromOneListKeptEachRound) {
  with_team();
  // The channel's first message comes before this computer's first poll, which is silent.
  const std::string team = post_as(ben, {{"workspaceId", "W"}}, "first in the channel");
  EXPECT_EQ(known_counts(), (std::map<std::string, std::int64_t>{}));
  chat_round();
  ASSERT_EQ(unread_events().size(), 1u);
  EXPECT_EQ(counts(unread_events().back()), (std::map<std::string, std::int64_t>{{team, 1}}));
  EXPECT_EQ(unread_events().back()["conversations"][0],
            (Json{{"id", team}, {"kind", "team"}, {"workspaceId", "W"}, {"unread", 1}}));
  EXPECT_EQ((*call("chat_known_lists"))["fresh"], true);

  // A direct message: the next round has both, and every reader the same numbers.
  const std::string dm = post_as(ben, {{"withAccountId", me}}, "just you");
  chat_round();
  const std::map<std::string, std::int64_t> both{{team, 1}, {dm, 1}};
  EXPECT_EQ(counts(unread_events().back()), both);
  EXPECT_EQ(known_counts(), both);
  EXPECT_EQ(counts(*call("chat_conversations")), both);

  // A round that finds nothing new says nothing.
  const auto said = unread_events().size();
  chat_round();
  EXPECT_EQ(unread_events().size(), said);

  // Read in the chat screen: its reload of the list is what every badge hears.
  ASSERT_TRUE(call("chat_read", {{"id", team}, {"seq", 1}}));
  ASSERT_TRUE(call("chat_conversations"));
  EXPECT_EQ(counts(unread_events().back()), (std::map<std::string, std::int64_t>{{team, 0}, {dm, 1}}));
  EXPECT_EQ(known_counts(), (std::map<std::string, std::int64_t>{{team, 0}, {dm, 1}}));
}

TEST_F(ChatKnownTest, WithoutTheServerTheLastListsStandAndOutliveARestart) {
  with_team();
  const std::string team = post_as(ben, {{"workspaceId", "W"}}, "hello");
  ASSERT_TRUE(call("chat_conversations"));
  ASSERT_TRUE(call("chat_contacts"));
  const Json heard = *call("chat_known_lists");
  ASSERT_EQ(heard["conversations"].size(), 1u);
  EXPECT_EQ(heard["conversations"][0]["lastMessage"]["body"], "hello");
  ASSERT_EQ(heard["contacts"].size(), 2u);

  // The server stops answering: the lists fail as they always did, what was heard stays,
  // and a round changes nothing.
  fault({{"route", "GET /v1/chat/conversations"}, {"cut", true}, {"times", 100}});
  fault({{"route", "GET /v1/chat/contacts"}, {"cut", true}, {"times", 100}});
  EXPECT_FALSE(call("chat_conversations"));
  EXPECT_FALSE(call("chat_contacts"));
  const auto said = unread_events().size();
  chat_round();
  EXPECT_EQ(unread_events().size(), said);
  EXPECT_EQ(*call("chat_known_lists"), heard);

  // A program started while the server is away has the copy, marked as not yet heard.
  restart();
  sync::register_sync_commands(*dispatcher);
  register_messaging_module(*dispatcher, app->states());
  Json copy = heard;
  copy["fresh"] = false;
  EXPECT_EQ(*call("chat_known_lists"), copy);

  // The server back: the first list of the run is said even though it matches the copy.
  control("DELETE", "/control/faults");
  ASSERT_TRUE(call("chat_conversations"));
  ASSERT_EQ(unread_events().size(), 1u);
  EXPECT_EQ(counts(unread_events().back()), (std::map<std::string, std::int64_t>{{team, 1}}));
}

TEST(ChatUnreadPayloadTest, OnlyTheCountedKeysAndAWholeNumber) {
  const Json list = {{{"id", "a"}, {"kind", "dm"}, {"unread", 3}, {"title", "x"}, {"memberIds", {"m"}}},
                     {{"id", "b"}, {"kind", "team"}, {"workspaceId", "W"}, {"unread", "7"}},
                     {{"id", "c"}, {"unread", 1.5}}};
  EXPECT_EQ(chat_unread_payload(list),
            (Json{{"conversations",
                   {{{"id", "a"}, {"kind", "dm"}, {"workspaceId", nullptr}, {"unread", 3}},
                    {{"id", "b"}, {"kind", "team"}, {"workspaceId", "W"}, {"unread", 0}},
                    {{"id", "c"}, {"kind", nullptr}, {"workspaceId", nullptr}, {"unread", 0}}}}}));
}

}  // namespace
}  // namespace zv::messaging
