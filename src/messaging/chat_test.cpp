// The chat call's reading of replies, the retry rule, the local store and the relay
// commands against the stand-in's chat group.
#include <gtest/gtest.h>

#include "messaging/chat_call.h"
#include "messaging/chat_test_support.h"
#include "sync/test_server.h"

namespace zv::messaging {
namespace {

using testing::ChatWorld;

// ---- the call ---------------------------------------------------------------------------

TEST(ChatCallTest, RepliesReadAsTheServersOtherJsonCalls) {
  // A case with a value must succeed and one without must fail with the error text. An empty body
  // reads as JSON null, the same as a literal null. The 300 nested arrays are well-formed JSON and
  // still have to fail, so the reader needs a depth limit. An error field that is empty or not a
  // string gives way to "HTTP " and the status.
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::optional<Json> value;  // success
    std::string error;          // failure text
  } cases[] = {
      {204, "", "application/json", Json(nullptr), ""},
      {200, "", "application/json", Json(nullptr), ""},
      {200, "null", "application/json", Json(nullptr), ""},
      {200, "[1,2]", "application/json", Json{1, 2}, ""},
      {200, "<html>", "text/html", std::nullopt, "error decoding response body"},
      {200, std::string(300, '[') + std::string(300, ']'), "application/json", std::nullopt, "error decoding response body"},
      {403, R"({"error":"no_access"})", "application/json", std::nullopt, "no_access"},
      {403, R"({"error":""})", "application/json", std::nullopt, "HTTP 403"},
      {500, R"({"error":{}})", "application/json", std::nullopt, "HTTP 500"},
      {502, "<html>Bad gateway</html>", "text/html", std::nullopt, "HTTP 502"},
      {401, "", "application/json", std::nullopt, "HTTP 401"},
  };
  // Each case gets its own server, so the request count checked below starts from zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 20));
    sync::testing::TestServer server([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      // With an empty body the handler sets no content either, so the content_type column has no
      // effect in those cases.
      if (!c.body.empty()) res.set_content(c.body, c.content_type);
    });
    // All three endpoints lead to the one server, so the test does not depend on which of them the
    // call uses.
    sync::set_endpoints({server.origin(), server.origin(), server.origin()});
    auto r = chat_call("GET", "/v1/chat/search?q=a%20b", std::nullopt, "tok");
    if (c.value) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
      // The status must survive a decoding failure too. The "<html>" reply with 200 is reported
      // with status 200, which the retry rule refuses, so a request that the server answered is
      // not taken for one that never arrived.
      EXPECT_EQ(r.error().status, c.status);
    }
    ASSERT_EQ(server.seen().size(), 1u);
    // The path is handed over ready-made: %20 must arrive neither decoded nor escaped again as
    // %2520.
    EXPECT_EQ(server.seen()[0].query, "q=a%20b");
    EXPECT_EQ(server.seen()[0].header("X-Session-Token"), "tok");
  }
  // The endpoints outlive the servers made in the loop, so they are put back before another test
  // makes a call.
  sync::reset_endpoints();
}

TEST(ChatCallTest, APostWithoutBodySendsNoneAndNoReplyHasNoStatus) {
  sync::testing::TestServer server([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  sync::set_endpoints({server.origin(), server.origin(), server.origin()});
  ASSERT_TRUE(chat_call("POST", "/v1/chat/conversations/c/leave", std::nullopt, "t"));
  EXPECT_EQ(server.seen()[0].body, "");
  EXPECT_FALSE(server.seen()[0].has_header("Content-Type"));
  // Nothing listens on this port, so the connection fails before there is any reply. That is
  // reported as status 0, which counts as retryable.
  sync::set_endpoints({"http://127.0.0.1:" + std::to_string(sync::testing::unused_port()), "", ""});
  auto r = chat_call("GET", "/v1/chat/contacts", std::nullopt, "t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 0);
  EXPECT_TRUE(is_retryable_error(r.error()));
  sync::reset_endpoints();
}

// Of the 4xx codes in the table only 408 and 429 may be tried again. 0 stands for no reply. 200 is
// there because a reply that cannot be decoded is an error carrying a success status.
TEST(ChatCallTest, OnlyNoReplyServerFailuresTimeoutsAndRateLimitsMayPass) {
  const std::pair<int, bool> table[] = {{0, true},    {500, true},  {502, true},  {503, true}, {408, true},
                                        {429, true},  {400, false}, {401, false}, {403, false}, {404, false},
                                        {409, false}, {426, false}, {200, false}, {302, false}};
  for (const auto& [status, retry] : table) EXPECT_EQ(is_retryable_error({"x", status}), retry) << status;
}

TEST(ChatCallTest, IdsAreOneSegment) {
  // The percent sign has to be escaped as well: "d%e" becomes "d%25e", so the text of the id
  // cannot be read as an escape on the other side.
  EXPECT_EQ(*conversation_path("a/b?c#d%e", "/messages"), "/v1/chat/conversations/a%2Fb%3Fc%23d%25e/messages");
  EXPECT_EQ(*message_path("m 1"), "/v1/chat/messages/m%201");
  // Escaping cannot help these ids: an empty one leaves no segment, and dots are plain characters
  // that a path reader may resolve as "here" or "one up". They are refused with an error, and no
  // path is built.
  for (const char* bad : {"", ".", ".."}) {
    EXPECT_FALSE(conversation_path(bad)) << bad;
    EXPECT_FALSE(message_path(bad)) << bad;
  }
}

// ---- the store --------------------------------------------------------------------------

TEST(ChatStoreTest, CursorTextsAndPendingMessages) {
  // The largest 64-bit value is accepted and the next one up gives none; it is neither wrapped nor
  // clamped. A sign needs at least one digit after it, and leading blanks are not skipped.
  const std::pair<const char*, std::optional<std::int64_t>> cursors[] = {
      {"42", 42},         {"-5", -5},          {"+5", 5},     {"5a", std::nullopt}, {"", std::nullopt},
      {"+", std::nullopt}, {"-", std::nullopt}, {" 5", std::nullopt}, {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt}, {"abc", std::nullopt}};
  for (const auto& [text, want] : cursors) EXPECT_EQ(parse_chat_cursor(text), want) << text;
  // The time goes in as seconds and comes out as milliseconds, 1700000000 as 1700000000000.
  // editedAt and deleted are filled in, so a waiting message has the same fields as a sent one.
  EXPECT_EQ(pending_message_json(7, "c1", "me", std::nullopt, "hi", 1700000000),
            (Json{{"id", "outbox-7"}, {"conversationId", "c1"}, {"seq", 0}, {"senderId", "me"}, {"kind", "text"},
                  {"body", "hi"}, {"createdAt", 1700000000000LL}, {"editedAt", nullptr}, {"deleted", false}}));
  for (const auto& [v, on] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, true}, {"1", true}, {"", true}, {"00", true}, {"0", false}})
    EXPECT_EQ(chat_notifications_on(v), on) << v.value_or("(none)");
}

class ChatPrefsTest : public ChatWorld {};

TEST_F(ChatPrefsTest, PrefsMutesActiveSlotAndOutbox) {
  // Nothing is stored yet: notifications are on by default, and muted is an empty array, not null.
  EXPECT_EQ(*call("chat_prefs"), (Json{{"notificationsOn", true}, {"muted", Json::array()}}));
  ASSERT_TRUE(call("chat_set_mute", {{"id", "c1"}, {"muted", true}}));
  ASSERT_TRUE(call("chat_set_mute", {{"id", "c2"}, {"muted", true}}));
  ASSERT_TRUE(call("chat_set_mute", {{"id", "c1"}, {"muted", false}}));
  ASSERT_TRUE(call("chat_set_notifications", {{"on", false}}));
  EXPECT_EQ(*call("chat_prefs"), (Json{{"notificationsOn", false}, {"muted", {"c2"}}}));
  // Unmuting writes '0' and leaves the row in place, so a reader of the mutes has to look at the
  // value; the presence of the key does not mean muted.
  EXPECT_EQ(number("SELECT COUNT(*) FROM app_settings WHERE key = 'chat.mute.c1' AND value = '0'"), 1);
  // A text is not converted to a boolean; the command fails.
  EXPECT_FALSE(call("chat_set_mute", {{"id", "c1"}, {"muted", "yes"}}));

  ASSERT_TRUE(call("chat_set_active", {{"id", "c9"}}));
  EXPECT_EQ(active_chat_conversation(), "c9");
  // An explicit null for an optional argument arrives as none, which is how the open conversation
  // is cleared.
  ASSERT_TRUE(call("chat_set_active", {{"id", nullptr}}));
  EXPECT_EQ(active_chat_conversation(), std::nullopt);

  // The cursor: a stored text that is no number reads as none.
  sql("INSERT INTO sync_state(key, value) VALUES('chat.cursor', 'abc')");
  EXPECT_EQ(load_chat_cursor(*app), std::nullopt);
  // The row 'abc' is still there under the same key, so storing has to replace it. A negative
  // cursor is kept as it is.
  store_chat_cursor(*app, -12);
  EXPECT_EQ(load_chat_cursor(*app), -12);

  // Outbox: 50 lowest ids; rows whose body is not text are left out.
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(queue_chat_message(*app, "c", std::nullopt, std::to_string(i)));
  // SQLite keeps a blob as a blob even in a text column, which makes this row's body the wrong
  // type.
  sql("UPDATE chat_outbox SET body = x'00' WHERE body = '3'");
  auto batch = read_outbox_batch(*app);
  // Bodies 0 to 50 are 51 rows, and without "3" they are 50. The row left out therefore takes no
  // place in the batch, and the reading goes on until 50 good rows are found.
  ASSERT_EQ(batch.size(), 50u);
  EXPECT_EQ(batch.front().body, "0");
  EXPECT_EQ(batch[3].body, "4");
  EXPECT_EQ(batch.back().body, "50");
  EXPECT_FALSE(batch.front().kind);
  // A missing kind is stored as NULL; "text" is filled in only when the message is shown. The
  // count is still 120, so reading a batch removes nothing, not even the row with the bad body.
  EXPECT_EQ(number("SELECT COUNT(*) FROM chat_outbox WHERE kind IS NULL"), 120);
}

// ---- the relays -------------------------------------------------------------------------

class ChatRelayTest : public ChatWorld {};

TEST_F(ChatRelayTest, SignedOutNothingIsSentAndArgumentsAreChecked) {
  // The arguments here are acceptable to the dispatcher, so the failure comes from the missing
  // session. A null input passes because the argument is present; the list further down leaves it
  // out altogether.
  const std::pair<const char*, Json> commands[] = {
      {"chat_conversations", Json::object()},
      {"chat_contacts", Json::object()},
      {"chat_create", {{"input", nullptr}}},
      {"chat_rename", {{"id", "c"}, {"title", "t"}}},
      {"chat_leave", {{"id", "c"}}},
      {"chat_add_members", {{"id", "c"}, {"accountIds", Json::array()}}},
      {"chat_messages", {{"id", "c"}}},
      {"chat_send", {{"id", "c"}, {"body", "hi"}}},
      {"chat_edit_message", {{"id", "m"}}},
      {"chat_read", {{"id", "c"}, {"seq", 1}}},
      {"chat_receipts", {{"id", "c"}}},
      {"chat_search", {{"q", "x"}}},
  };
  for (const auto& [name, args] : commands) {
    auto r = call(name, args);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, "Not signed in.") << name;
  }
  // Polling while signed out is no error: it gives 0.
  EXPECT_EQ(*call("chat_poll_now"), 0);
  EXPECT_TRUE(chat_routes().empty());
  // A send without a session stops at the token, before the step that could queue the message.
  EXPECT_EQ(outbox_count(), 0);
  // Dispatcher texts; nothing sent.
  with_team();
  // The user is signed in by now, so these fail on their arguments alone: a fraction for an
  // integer, numbers for texts, a text for a number, and a required argument left out.
  for (const auto& [name, args] : std::vector<std::pair<const char*, Json>>{
           {"chat_read", {{"id", "c"}, {"seq", 1.5}}},
           {"chat_add_members", {{"id", "c"}, {"accountIds", {1, 2}}}},
           {"chat_messages", {{"id", "c"}, {"beforeSeq", "3"}}},
           {"chat_create", Json::object()}}) {
    auto r = call(name, args);
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().message.find("invalid args"), std::string::npos) << r.error().message;
  }
  EXPECT_TRUE(chat_routes().empty());
}

TEST_F(ChatRelayTest, EveryCommandRelaysItsRequestWithIdsAsOneSegment) {
  with_team();
  const std::string team = post_as(ben, {{"workspaceId", "W"}}, "<img src=x onerror=alert(1)>");
  auto dm = call("chat_create", {{"input", {{"kind", "dm"}, {"otherAccountId", ben}}}});
  ASSERT_TRUE(dm) << dm.error().message;
  const std::string direct = (*dm)["id"];
  // Asking for a direct conversation with the same person gives back the existing one. The extra
  // field goes along without being refused on the way.
  auto again = call("chat_create", {{"input", {{"kind", "dm"}, {"otherAccountId", ben}, {"extra", 1}}}});
  EXPECT_EQ((*again)["id"], direct);

  auto list = call("chat_conversations");
  // The two are the team's conversation, which the posted message brought about, and the direct
  // one.
  ASSERT_EQ((*list)["conversations"].size(), 2u);
  auto contacts = call("chat_contacts");
  EXPECT_EQ((*contacts)["contacts"].size(), 2u);

  auto sent = call("chat_send", {{"id", direct}, {"body", "hello"}});
  ASSERT_TRUE(sent) << sent.error().message;
  // No kind was given, so null was sent and the server's reply says "text".
  EXPECT_EQ((*sent)["message"]["kind"], "text");
  EXPECT_EQ((*sent)["message"]["seq"], 1);
  const std::string mine = (*sent)["message"]["id"];
  EXPECT_TRUE(call("chat_edit_message", {{"id", mine}, {"body", "hello!"}}));
  EXPECT_TRUE(call("chat_read", {{"id", team}, {"seq", 1}}));
  auto receipts = call("chat_receipts", {{"id", team}});
  EXPECT_EQ((*receipts)["receipts"].size(), 3u);
  auto found = call("chat_search", {{"q", "<img"}});
  ASSERT_EQ((*found)["messages"].size(), 1u);
  EXPECT_EQ((*found)["messages"][0]["body"], "<img src=x onerror=alert(1)>");  // passed on as it stands
  auto page = call("chat_messages", {{"id", team}});
  EXPECT_EQ((*page)["messages"].size(), 1u);

  // Refusals come back as the server said them; the id is one segment wherever it goes.
  auto odd = call("chat_messages", {{"id", "a/b?c#d%e"}});
  ASSERT_FALSE(odd);
  // A conversation error from the server, and not an unknown route, shows that the odd id arrived
  // as one segment.
  EXPECT_EQ(odd.error().message, "no_access");
  auto empty = call("chat_leave", {{"id", ".."}});
  ASSERT_FALSE(empty);
  // This refusal is made on the device while building the path, so no request goes out; the loop
  // over the routes below confirms it.
  EXPECT_EQ(empty.error().message, "invalid path segment \"..\"");
  auto routes = chat_routes();
  EXPECT_NE(std::find(routes.begin(), routes.end(), "GET /v1/chat/conversations/a%2Fb%3Fc%23d%25e/messages"), routes.end());
  EXPECT_NE(std::find(routes.begin(), routes.end(), "GET /v1/chat/search?q=%3Cimg"), routes.end());
  EXPECT_NE(std::find(routes.begin(), routes.end(), "PATCH /v1/chat/messages/" + mine), routes.end());
  for (const auto& r : routes) EXPECT_EQ(r.find("/.."), std::string::npos) << r;

  // A group: made, renamed, grown, left.
  auto group = call("chat_create", {{"input", {{"kind", "group"}, {"accountIds", {ben}}}}});
  const std::string g = (*group)["id"];
  // An empty title is a value like any other and is passed on, not treated as missing.
  EXPECT_EQ((*call("chat_rename", {{"id", g}, {"title", ""}}))["title"], "");
  EXPECT_EQ((*call("chat_add_members", {{"id", g}, {"accountIds", {cat}}}))["memberIds"].size(), 3u);
  EXPECT_TRUE(call("chat_leave", {{"id", g}}));
  auto stranger = call("chat_create", {{"input", {{"kind", "dm"}, {"otherAccountId", "nobody"}}}});
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().message, "not_a_contact");
}

TEST_F(ChatRelayTest, SendQueuesOnlyWhatMayPassAndTheNewestPageShowsIt) {
  with_team();
  const std::string team = post_as(ben, {{"workspaceId", "W"}}, "first");
  // A row with queued true must end in the outbox and one with false must give its error text. The
  // last row is a reply with 200 that cannot be read: the server may have stored the message, so
  // queueing it could send it twice.
  struct Case {
    Json fault;
    bool queued;
    std::string error;
  } cases[] = {
      {{{"status", 503}}, true, ""},
      {{{"cut", true}}, true, ""},
      {{{"status", 429}}, true, ""},
      {{{"status", 403}, {"json", {{"error", "no_access"}}}}, false, "no_access"},
      {{{"status", 404}}, false, "HTTP 404"},
      {{{"status", 400}, {"json", {{"error", "some_new_code"}}}}, false, "some_new_code"},
      {{{"status", 200}, {"body", "not json"}}, false, "error decoding response body"},
  };
  // Counts what should be in the outbox so far. Three of the seven cases add to it, and the check
  // at the end of each round also shows that a refused send adds nothing.
  std::int64_t queued = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    c.fault["route"] = "POST /v1/chat/conversations/{id}/messages";
    fault(c.fault);
    auto r = call("chat_send", {{"id", team}, {"body", "try"}, {"kind", "card:file:f1"}});
    if (c.queued) {
      ASSERT_TRUE(r) << r.error().message;
      ++queued;
      const Json& m = (*r)["message"];
      EXPECT_EQ(m["id"].get<std::string>().rfind("outbox-", 0), 0u);
      EXPECT_EQ(m["seq"], 0);
      EXPECT_EQ(m["senderId"], me);
      EXPECT_EQ(m["kind"], "card:file:f1");
      // The queue keeps whole seconds, so the milliseconds always end in 000.
      EXPECT_EQ(m["createdAt"].get<std::int64_t>() % 1000, 0);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
    EXPECT_EQ(outbox_count(), queued);
  }
  // A 2xx with an empty body was taken: null, nothing queued.
  fault({{"route", "POST /v1/chat/conversations/{id}/messages"}, {"status", 204}});
  auto taken = call("chat_send", {{"id", team}, {"body", "empty reply"}});
  ASSERT_TRUE(taken) << taken.error().message;
  // The empty reply is handed on as null, so a successful send need not carry a "message".
  EXPECT_EQ(*taken, nullptr);
  EXPECT_EQ(outbox_count(), queued);

  // Queued messages follow the server's on the newest page only, and only in their conversation.
  ASSERT_TRUE(queue_chat_message(*app, "elsewhere", std::nullopt, "not here"));
  auto page = call("chat_messages", {{"id", team}});
  ASSERT_TRUE(page);
  const Json& list = (*page)["messages"];
  // (A cut reply may come after the server stored the message.)
  ASSERT_GE(list.size(), 1u + queued);
  EXPECT_EQ(list[0]["body"], "first");
  // With three queued, these are the last three entries. The row queued for "elsewhere" has no
  // kind and would show as "text", so the check on kind fails if it slips in.
  for (std::size_t i = list.size() - queued; i < list.size(); ++i) {
    EXPECT_EQ(list[i]["seq"], 0);
    EXPECT_EQ(list[i]["kind"], "card:file:f1");
  }
  EXPECT_NE(list[list.size() - queued - 1]["seq"], 0);
  // 99 lies above every seq here, so the same server messages return and the difference is exactly
  // the waiting ones.
  auto older = call("chat_messages", {{"id", team}, {"beforeSeq", 99}});
  EXPECT_EQ((*older)["messages"].size(), list.size() - queued);  // no pending ones on an older page
  // A reply without a message list is passed on as it stands.
  fault({{"route", "GET /v1/chat/conversations/{id}/messages"}, {"status", 200}, {"json", {{"other", 1}}}});
  // Messages are still waiting at this point, but there is no list to add them to and none is made
  // up.
  EXPECT_EQ(*call("chat_messages", {{"id", team}}), (Json{{"other", 1}}));
  // Without a database to keep it, the send says so.
  sql("DROP TABLE chat_outbox");
  // The 503 calls for queueing and the table is gone, so the error has to name both failures.
  fault({{"route", "POST /v1/chat/conversations/{id}/messages"}, {"status", 503}});
  auto lost = call("chat_send", {{"id", team}, {"body", "x"}});
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message, "offline, and queueing failed (HTTP 503)");
}

}  // namespace
}  // namespace zv::messaging
