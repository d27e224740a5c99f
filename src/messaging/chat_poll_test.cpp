// The chat poll: the outbox flush and its drops, paging and the cursor, the one alert and
// its title, the event, the shared flag, and the round's chat slot.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/test_support.h"
#include "messaging/chat_test_support.h"
#include "sync/round.h"
#include "sync/test_server.h"

namespace zv::messaging {
namespace {

using testing::ChatWorld;

// ---- the outbox, against the stand-in ---------------------------------------------------

class ChatFlushTest : public ChatWorld {
 protected:
  // A failed insert is recorded as a test failure and gives 0, so the test still runs on.
  std::int64_t queue(const std::string& conversation, const std::string& body) {
    auto id = queue_chat_message(*app, conversation, std::nullopt, body);
    EXPECT_TRUE(id);
    return id.value_or(0);
  }
  std::string token() { return session()->token; }
  // Reads through the flush's own batch query, so it shows bodies in sending order and at most 50
  // of them.
  std::vector<std::string> left() {
    std::vector<std::string> out;
    for (const auto& r : read_outbox_batch(*app)) out.push_back(r.body);
    return out;
  }
  const std::string kSend = "POST /v1/chat/conversations/{id}/messages";
};

// A cut connection may pass, so the first row stops the flush. One request for three queued rows
// shows that the other two were not even tried.
TEST_F(ChatFlushTest, AConnectionFailureKeepsEveryRowAndTriesNoMore) {
  with_team();
  const std::string team = post_as(ben, {{"workspaceId", "W"}}, "hi");
  for (const char* b : {"1", "2", "3"}) queue(team, b);
  fault({{"route", kSend}, {"cut", true}});
  auto r = flush_chat_outbox(*app, token(), RealClock::instance());
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.delivered, 0u);
  EXPECT_EQ(left(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(count(kSend), 1u);
  EXPECT_TRUE(app->events("chat-outbox-dropped").empty());
}

// Five rows leave the outbox in one flush: "a" and "b" are sent, three are dropped, and
// `delivered` counts them all. A drop in the middle must not keep "b" from going out.
TEST_F(ChatFlushTest, FinalRefusalsExpiryAndBadIdsAreDroppedAndTheRestGoesOut) {
  with_team();
  const std::string team = post_as(ben, {{"workspaceId", "W"}}, "hi");
  zv::testing::LogCapture log;
  queue(team, "a");
  // This id forms a valid path, so the refusal comes from the server as no_access. The empty id
  // below fails while the path is built and costs no request.
  queue("not-a-conversation", "refused");
  queue("", "no id");
  queue(team, "old");
  // Eight days is one more than the lifetime, so the row expires whatever its conversation.
  sql("UPDATE chat_outbox SET queued_at = queued_at - 8 * 24 * 3600 WHERE body = 'old'");
  queue(team, "b");
  auto r = flush_chat_outbox(*app, token(), RealClock::instance());
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.delivered, 5u);
  EXPECT_TRUE(left().empty());
  EXPECT_TRUE(log.contains("chat: outbox message dropped (no_access)"));
  EXPECT_TRUE(log.contains("chat: outbox message dropped (expired)"));
  EXPECT_TRUE(log.contains("chat: outbox message dropped (invalid path segment \"\")"));
  EXPECT_TRUE(log.contains("chat: outbox drained 5 queued message(s)"));
  auto dropped = app->events("chat-outbox-dropped");
  // Drops are reported in queue order: the refused row, the one without an id, then the expired
  // one.
  ASSERT_EQ(dropped.size(), 3u);
  EXPECT_EQ(dropped[0], (Json{{"conversationId", "not-a-conversation"}, {"body", "refused"}, {"error", "no_access"}}));
  EXPECT_EQ(dropped[2]["body"], "old");
  auto view = control("GET", "/control/chat/conversations/" + team);
  // Ben's "hi" comes first, then "a" and "b" in the order they were queued.
  ASSERT_EQ(view["messages"].size(), 3u);
  EXPECT_EQ(view["messages"][1]["body"], "a");
  EXPECT_EQ(view["messages"][2]["body"], "b");

  // A 404 half-way is final too; 50 rows go per flush, the rest next time.
  for (int i = 0; i < 120; ++i) queue(team, std::to_string(i));
  fault({{"route", kSend}, {"status", 404}});
  r = flush_chat_outbox(*app, token(), RealClock::instance());
  // The batch limit shows here: of 120 rows 50 are taken and 70 stay.
  EXPECT_EQ(r.delivered, 50u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM chat_outbox"), 70);
  EXPECT_TRUE(log.contains("chat: outbox message dropped (HTTP 404)"));
  // The bodies count up from "0", so "50" in front means that the oldest fifty went first.
  EXPECT_EQ(read_outbox_batch(*app).front().body, "50");
}

// ---- the poll, against a scripted server ------------------------------------------------

class ChatPollTest : public ChatWorld {
 protected:
  using Script = std::function<void(const httplib::Request&, httplib::Response&)>;
  void SetUp() override {
    ChatWorld::SetUp();
    // Signs in before the endpoints move to the scripted server, which answers 404 to anything
    // without a route.
    me = sign_in_as("me@poll.test");
    // The local name behind "w1", which the team alert's title is read from.
    sql("INSERT INTO workspaces (id, name) VALUES ('w1', 'Work')");
    scripted = std::make_unique<sync::testing::TestServer>([this](const httplib::Request& req, httplib::Response& res) {
      // Tests replace routes while the server is running, so the lookup and route() share this
      // mutex.
      std::lock_guard l(mutex);
      // The key is method and path without the query, so one route serves update requests with any
      // `since`.
      auto it = routes.find(req.method + " " + req.path);
      if (it == routes.end()) {
        res.status = 404;
        return;
      }
      it->second(req, res);
    });
    sync::set_endpoints({scripted->origin(), scripted->origin(), "https://book.zorvane.test"});
  }
  void TearDown() override {
    // The server goes first, as its handler uses the fixture's routes and mutex.
    scripted.reset();
    ChatWorld::TearDown();
  }
  void route(const std::string& key, Script s) {
    std::lock_guard l(mutex);
    routes[key] = std::move(s);
  }
  static Script json(Json v, int status = 200) {
    return [v = std::move(v), status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(v.dump(), "application/json");
    };
  }
  // Updates pages: each call answers the next one (the last repeats).
  void pages(std::vector<Json> list) {
    // Shared, because copies of the handler must advance the same counter. Calling pages() again
    // installs a new handler that starts at the first page.
    auto n = std::make_shared<std::size_t>(0);
    route("GET /v1/chat/updates", [list = std::move(list), n](const httplib::Request&, httplib::Response& res) {
      // With one page in the list, the second call asks for index min(1, 0) = 0 and gets it again.
      // The list must not be empty, or size() - 1 wraps around.
      const Json& page = list[std::min(*n, list.size() - 1)];
      ++*n;
      // A bare number stands for a failing page: Json(502) answers with that status and no body.
      if (page.is_number()) {
        res.status = page.get<int>();
        return;
      }
      res.set_content(page.dump(), "application/json");
    });
  }
  // The id is made from the body, so messages within one test need different bodies to have
  // different ids.
  static Json msg(const std::string& from, const std::string& conversation, const std::string& body, bool deleted = false) {
    return {{"id", "m-" + body}, {"conversationId", conversation}, {"seq", 1}, {"senderId", from}, {"kind", "text"},
            {"body", body},      {"createdAt", 1},                  {"editedAt", nullptr}, {"deleted", deleted}};
  }
  void conversations(Json list) { route("GET /v1/chat/conversations", json({{"conversations", std::move(list)}})); }
  // The queries show which cursor each request went out with, and their number shows how many
  // pages a poll asked for.
  std::vector<std::string> update_queries() {
    std::vector<std::string> out;
    for (const auto& r : scripted->seen())
      if (r.path == "/v1/chat/updates") out.push_back(r.query);
    return out;
  }
  std::uint64_t poll() { return poll_chat_once(*app); }

  std::unique_ptr<sync::testing::TestServer> scripted;
  std::mutex mutex;
  std::map<std::string, Script> routes;
};

// Seven pages are on offer and each claims that more follow, so only the page limit ends the poll.
// The fifth page carries cursor 50, which is what must be stored.
TEST_F(ChatPollTest, TheFirstPollReadsFivePagesAndStaysSilent) {
  std::vector<Json> list;
  for (int i = 1; i <= 7; ++i) list.push_back({{"messages", {msg("ben", "c1", std::to_string(i))}}, {"cursor", i * 10}, {"hasMore", true}});
  pages(list);
  EXPECT_EQ(poll(), 5u);
  EXPECT_EQ(update_queries(), (std::vector<std::string>{"since=0&limit=500", "since=10&limit=500", "since=20&limit=500",
                                                         "since=30&limit=500", "since=40&limit=500"}));
  EXPECT_EQ(load_chat_cursor(*app), 50);
  EXPECT_TRUE(notifier->alerts().empty());
  EXPECT_TRUE(app->events("chat-updates").empty());
  // The next poll is no first poll, and stops after five requests too.
  scripted->clear();
  // Pages six and seven come next, then the seventh repeats three times, so five messages are
  // counted again. This time a cursor is stored, and the event goes out.
  EXPECT_EQ(poll(), 5u);
  EXPECT_EQ(update_queries().front(), "since=50&limit=500");
  EXPECT_EQ(update_queries().size(), 5u);
  EXPECT_EQ(app->events("chat-updates").size(), 1u);
}

// A queued message the server had already kept (its first reply was cut) brings no new
// update when it is sent again; the drained outbox is still announced, so screens drop
// their "sending…" row.
TEST_F(ChatPollTest, ADrainedOutboxIsAnnouncedEvenWithoutUpdates) {
  // A stored cursor keeps this from being a first poll, so the silence asserted later cannot come
  // from that rule.
  store_chat_cursor(*app, 3);
  ASSERT_TRUE(queue_chat_message(*app, "c1", std::nullopt, "again"));
  route("POST /v1/chat/conversations/c1/messages", json(msg(me, "c1", "again")));
  // The same cursor and no messages: the server reports nothing new after the resend.
  pages({{{"messages", Json::array()}, {"cursor", 3}, {"hasMore", false}}});
  EXPECT_EQ(poll(), 0u);
  // The event carries the number of fetched messages, which is 0 here, not the number of rows
  // drained.
  EXPECT_EQ(app->events("chat-updates"), (std::vector<Json>{0}));
  // Nothing queued and nothing new: nothing to announce.
  EXPECT_EQ(poll(), 0u);
  EXPECT_EQ(app->events("chat-updates").size(), 1u);
}

TEST_F(ChatPollTest, OneAlertForEveryNotifiableMessageTitledByItsConversation) {
  store_chat_cursor(*app, 1);
  conversations({{{"id", "c1"}, {"kind", "group"}, {"title", "Launch"}}});
  // 118 letters and three two-byte characters make 121 characters in 124 bytes. The cut to 120
  // keeps two of the accented ones, 122 bytes in all.
  const std::string long_body = std::string(118, 'x') + "\u00e9\u00e9\u00e9";
  pages({{{"messages", {msg("ben", "c1", "one"), msg("cat", "c1", "two"), msg("ben", "c1", long_body)}}, {"cursor", 5}, {"hasMore", false}}});
  EXPECT_EQ(poll(), 3u);
  ASSERT_EQ(notifier->alerts().size(), 1u);
  // Three messages from two senders share one alert; the last message gives the body, and its
  // conversation gives the title.
  EXPECT_EQ(notifier->alerts()[0].title, "Launch (+2 more)");
  EXPECT_EQ(notifier->alerts()[0].body, std::string(118, 'x') + "\u00e9\u00e9");  // 120 characters, not bytes
  EXPECT_EQ(app->events("chat-updates"), (std::vector<Json>{3}));
  EXPECT_EQ(load_chat_cursor(*app), 5);
}

// Each of the first four messages is held back by a different rule: own sender, deleted, muted,
// open on screen. All five still count in the poll's result.
TEST_F(ChatPollTest, OwnDeletedMutedOpenOrSwitchedOffMessagesEmitButDoNotAlert) {
  store_chat_cursor(*app, 1);
  conversations(Json::array());
  // Mute and open conversation are local state, so the server's page does not need to mention
  // either.
  set_chat_mute(*app, "muted", true);
  set_active_chat_conversation("open");
  Json page = {{"messages",
                {msg(me, "c1", "mine"), msg("ben", "c1", "gone", true), msg("ben", "muted", "m"), msg("ben", "open", "o"),
                 Json{{"conversationId", "c1"}, {"body", "no sender"}}}},
               {"cursor", 2},
               {"hasMore", false}};
  pages({page});
  EXPECT_EQ(poll(), 5u);
  // Only the message without a sender is somebody else's; the lookups fail, so "New message".
  ASSERT_EQ(notifier->alerts().size(), 1u);
  EXPECT_EQ(notifier->alerts()[0].title, "New message");
  EXPECT_EQ(notifier->alerts()[0].body, "no sender");

  // "0" is the one value that switches alerts off; with no value stored, as above, they are on.
  put_chat_setting(*app, kChatNotificationsKey, "0");
  page["messages"] = {msg("ben", "c1", "quiet")};
  pages({page});
  // The message is still fetched and announced, and the alert count stays at the one from before.
  EXPECT_EQ(poll(), 1u);
  EXPECT_EQ(notifier->alerts().size(), 1u);
  EXPECT_EQ(app->events("chat-updates").size(), 2u);
}

TEST_F(ChatPollTest, ALaterFailingPageStillAnnouncesWhatCameAndOddCursorsAreKept) {
  store_chat_cursor(*app, 7);
  conversations({{{"id", "c1"}, {"kind", "team"}, {"workspaceId", "w1"}}});
  // The first page moves the cursor from 7 to 9 before the second one fails, so the next poll goes
  // on from 9.
  pages({{{"messages", {msg("ben", "c1", "p1")}}, {"cursor", 9}, {"hasMore", true}}, Json(502)});
  EXPECT_EQ(poll(), 1u);
  ASSERT_EQ(notifier->alerts().size(), 1u);
  // The team conversation has no title of its own; "Work" comes from the workspace row added in
  // SetUp.
  EXPECT_EQ(notifier->alerts()[0].title, "Work");
  EXPECT_EQ(app->events("chat-updates").size(), 1u);
  EXPECT_EQ(load_chat_cursor(*app), 9);

  // Cursors that are no signed 64-bit integer leave it; "hasMore" that is no true stops.
  for (const Json& cursor : {Json("12"), Json(1.5), Json(9223372036854775808ULL), Json(nullptr)}) {
    SCOPED_TRACE(cursor.dump());
    scripted->clear();
    // Every field is of the wrong type here. The text "true" must not count as a yes, which the
    // single request per round of this loop confirms. 9223372036854775808 is one above the largest
    // accepted cursor.
    pages({{{"messages", "not a list"}, {"cursor", cursor}, {"hasMore", "true"}}});
    EXPECT_EQ(poll(), 0u);
    EXPECT_EQ(load_chat_cursor(*app), 9);
    EXPECT_EQ(update_queries().size(), 1u);
  }
  // A reply that is not JSON, or too deep, ends the poll quietly.
  for (const char* body : {"<html>", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["}) {
    route("GET /v1/chat/updates", [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
    // Neither body yields a JSON object, so the poll leaves its page loop before it looks for
    // messages or a cursor.
    EXPECT_EQ(poll(), 0u);
  }
  EXPECT_EQ(notifier->alerts().size(), 1u);
}

TEST_F(ChatPollTest, FocusSilenceHoldsTheAlertWithoutAWorkspace) {
  store_chat_cursor(*app, 1);
  conversations(Json::array());
  pages({{{"messages", {msg("ben", "c1", "later")}}, {"cursor", 2}, {"hasMore", false}}});
  notices::focus_block_active() = true;
  // The poll counts and announces as usual; whether the alert is shown or held is decided after it
  // is handed over.
  EXPECT_EQ(poll(), 1u);
  EXPECT_TRUE(notifier->alerts().empty());
  auto held = notices::held_alerts();
  ASSERT_EQ(held.size(), 1u);
  // A chat alert is passed on without a workspace, even if its conversation belongs to a team.
  EXPECT_FALSE(held[0].workspace);
  EXPECT_EQ(held[0].title, "New message");
}

TEST_F(ChatPollTest, TwoPollsNeverOverlapAndTheRoundSharesTheFlag) {
  pages({{{"messages", Json::array()}, {"cursor", 1}, {"hasMore", false}}});
  // Set by hand to play a poll that is already running. The losing poll must return before it
  // sends any request.
  chat_poll_running() = true;
  EXPECT_EQ(poll(), 0u);
  EXPECT_TRUE(scripted->seen().empty());
  // No PollFlag owns the value set above, so the test has to clear it itself.
  chat_poll_running() = false;

  auto& steps = sync::round_steps(app->states());
  const sync::RoundStep* step = steps.step(sync::RoundSlot::chat);
  ASSERT_NE(step, nullptr);
  sync::RoundContext ctx{*app, session()->token, me, {}, RealClock::instance()};
  // The gate takes the flag as it answers, so this call is also the setup for the lines that
  // follow.
  ASSERT_TRUE(step->gate(ctx));
  EXPECT_FALSE(step->gate(ctx));  // the round's second ask, or the screen's poll, loses
  // The losing poll must not clear the flag on its way out, as the round still holds it.
  EXPECT_EQ(poll(), 0u);
  EXPECT_TRUE(step->body(ctx));
  EXPECT_FALSE(chat_poll_running());
  // Two polls and one round step were tried, and only the step reached the server.
  EXPECT_EQ(update_queries().size(), 1u);
}

TEST(ChatAlertTitleTest, TitlesByKind) {
  commands::testing::TestApp app;
  const Json message = {{"conversationId", "c"}, {"senderId", "p"}};
  // Wraps a list into the callable that the title function expects, in the shape of the server's
  // reply.
  auto contacts = [](Json list) { return [list] { return Json{{"contacts", list}}; }; };
  // The table separates near neighbours: a missing group title gives "Group chat" but an empty one
  // "New message", and an empty contact name falls back to the email. A kind of 5 takes the
  // contact path, where the sender "p" does not match "q".
  struct Case {
    Json conversation;
    Json people;
    const char* title;
  } cases[] = {
      {{{"id", "c"}, {"kind", "group"}}, Json::array(), "Group chat"},
      {{{"id", "c"}, {"kind", "group"}, {"title", "Launch"}}, Json::array(), "Launch"},
      {{{"id", "c"}, {"kind", "group"}, {"title", ""}}, Json::array(), "New message"},
      {{{"id", "c"}, {"kind", "team"}, {"workspaceId", "unknown"}}, Json::array(), "New message"},
      {{{"id", "c"}, {"kind", "dm"}}, {{{"accountId", "p"}, {"name", ""}, {"email", "p@x.test"}}}, "p@x.test"},
      {{{"id", "c"}, {"kind", "dm"}}, {{{"accountId", "p"}, {"name", "Pat"}, {"email", "p@x.test"}}}, "Pat"},
      {{{"id", "c"}, {"kind", 5}}, {{{"accountId", "q"}, {"name", "Other"}}}, "New message"},
      {{{"id", "other"}, {"kind", "group"}, {"title", "Not this"}}, Json::array(), "New message"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chat_alert_title(app, message, Json{{"conversations", {c.conversation}}}, contacts(c.people)), c.title)
        << c.conversation.dump();
  }
  // Null stands for a conversation list that could not be fetched; nothing is found, so the kind
  // is not looked at.
  EXPECT_EQ(chat_alert_title(app, message, Json(nullptr), contacts(Json::array())), "New message");
}

// ---- end to end: the stand-in's message from another member -----------------------------

class ChatPollWorldTest : public ChatWorld {};

// The first poll stores a cursor, so the second may alert. That one sends the queued message
// before it fetches, and so gets it back together with cat's.
TEST_F(ChatPollWorldTest, AnotherMembersMessageRaisesOneAlertAndTheOutboxGoesOutFirst) {
  with_team();
  sql("INSERT INTO workspaces (id, name) VALUES ('W', 'Work')");
  const std::string team = post_as(ben, {{"workspaceId", "W"}}, "before the first poll");
  EXPECT_EQ(*call("chat_poll_now"), 1);  // the first poll: silent
  EXPECT_TRUE(notifier->alerts().empty());
  ASSERT_TRUE(queue_chat_message(*app, team, std::nullopt, "sent late"));
  post_as(cat, {{"workspaceId", "W"}}, "<img src=x onerror=alert(1)>");
  EXPECT_EQ(*call("chat_poll_now"), 2);  // cat's message and our own delivered one
  ASSERT_EQ(notifier->alerts().size(), 1u);
  // No "(+1 more)" although two messages came: our own is fetched but is not notifiable.
  EXPECT_EQ(notifier->alerts()[0].title, "Work");
  // Markup in a body reaches the notifier as plain text, unchanged; the poll only limits its
  // length.
  EXPECT_EQ(notifier->alerts()[0].body, "<img src=x onerror=alert(1)>");
  EXPECT_EQ(outbox_count(), 0);
  EXPECT_EQ(app->events("chat-updates"), (std::vector<Json>{2}));
  // With the outbox empty and the cursor up to date there is nothing to tell, so the event count
  // stays at one.
  EXPECT_EQ(*call("chat_poll_now"), 0);
  EXPECT_EQ(app->events("chat-updates").size(), 1u);
}

}  // namespace
}  // namespace zv::messaging
