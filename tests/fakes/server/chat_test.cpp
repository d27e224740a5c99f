// The chat group over raw HTTP: who may reach which route, direct conversations reused,
// paging of messages and of updates, read positions, edits, search, the control face and
// what a restart keeps.
#include "test_support.h"

namespace zv::standin::testing {
namespace {

// Each test starts with four signed-in accounts: ann, ben and cat share workspace W/1 and are
// therefore contacts, while dan is the outsider whose requests should be refused or come back
// empty.
class ChatGroupTest : public StandInTest {
 protected:
  struct User {
    std::string id, token;
  };
  // The base SetUp runs first because the control calls and sign-ins below need what it prepares.
  // Cat is created without a name on purpose: the contacts test expects null for hers.
  void SetUp() override {
    StandInTest::SetUp();
    // W: ann, ben, cat share it; dan shares nothing with them.
    auto team = control("POST", "/control/teams",
                        {{"workspaceId", "W/1"},
                         {"name", "Work"},
                         {"owner", {{"email", "ann@chat.test"}, {"password", "password1"}, {"name", "Ann"}}},
                         {"members",
                          {{{"email", "ben@chat.test"}, {"password", "password1"}, {"name", "Ben"}},
                           {{"email", "cat@chat.test"}, {"password", "password1"}}}}});
    control("POST", "/control/accounts", {{"email", "dan@chat.test"}, {"password", "password1"}});
    for (const char* who : {"ann", "ben", "cat", "dan"}) {
      const std::string email = std::string(who) + "@chat.test";
      // The token has to come first, since /v1/me answers for whoever holds it and is where the
      // account id is read from.
      User u{"", sign_in(email, "password1")};
      u.id = call(*api(), "GET", "/v1/me", nullptr, token(u.token)).body["id"];
      users[who] = u;
    }
  }
  // Sends one request as a named user. The name must be one of the four filled in by SetUp:
  // users[who] on an unknown name would quietly insert an empty User and send a blank token.
  Answer as(const char* who, const std::string& method, const std::string& path, const Json& body = nullptr) {
    // PATCH is sent directly here and its result copied into the same Answer shape, so tests can
    // treat all methods alike. A null body goes out as an empty string, not as the JSON text
    // "null".
    if (method == "PATCH") {
      auto c = api();
      auto r = c->Patch(path, token(users[who].token), body.is_null() ? "" : body.dump(), "application/json");
      Answer a;
      EXPECT_TRUE(r);
      if (!r) return a;
      a.status = r->status;
      a.raw = r->body;
      // With exceptions turned off, a reply that isn't JSON becomes a discarded value, and the
      // text stays readable in raw.
      a.body = Json::parse(r->body, nullptr, false);
      return a;
    }
    return call(*api(), method, path, body, token(users[who].token));
  }
  // Returns the id of the first conversation of kind "team" in the user's list, or an empty string
  // when there is none. Tests use the empty result to show that a user has lost the channel.
  std::string team_channel(const char* who) {
    // The list is copied into a local because body belongs to a temporary Answer; looping over a
    // reference into it could outlive that object.
    const Json list = as(who, "GET", "/v1/chat/conversations").body["conversations"];
    for (const auto& c : list)
      if (c["kind"] == "team") return c["id"];
    return {};
  }
  // Opens the direct conversation from a to b and returns its id, whether it was just made or
  // already there.
  std::string dm(const char* a, const char* b) {
    auto r = as(a, "POST", "/v1/chat/conversations", {{"kind", "dm"}, {"otherAccountId", users[b].id}});
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void. On
    // failure the test goes on, with an empty id if the reply has none.
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body.value("id", "");
  }
  std::map<std::string, User> users;
};

TEST_F(ChatGroupTest, MembersReachEveryRouteAndStrangersNone) {
  const std::string team = team_channel("ann");
  ASSERT_FALSE(team.empty());
  EXPECT_EQ(team_channel("cat"), team);  // one per workspace
  const std::string direct = dm("ann", "ben");
  auto sent = as("ann", "POST", "/v1/chat/conversations/" + direct + "/messages", {{"body", "hi"}, {"kind", nullptr}});
  ASSERT_EQ(sent.status, 200) << sent.raw;
  const std::string message = sent.body["message"]["id"];

  struct Route {
    std::string method, path;
    Json body;
  };
  for (const auto& conversation : {team, direct}) {
    // Order matters to the data: the POST row writes a message before /read asks for seq 1, so the
    // team channel, empty until then, has a message by that time.
    const std::vector<Route> routes = {
        {"GET", "/v1/chat/conversations/" + conversation + "/messages", nullptr},
        {"POST", "/v1/chat/conversations/" + conversation + "/messages", {{"body", "x"}, {"kind", nullptr}}},
        {"POST", "/v1/chat/conversations/" + conversation + "/read", {{"seq", 1}}},
        {"GET", "/v1/chat/conversations/" + conversation + "/receipts", nullptr},
    };
    for (const auto& r : routes) {
      SCOPED_TRACE(r.method + " " + r.path);
      // cat is in the team channel but not in ann and ben's dm; dan is in neither.
      const bool cat_in = conversation == team;
      EXPECT_EQ(as("ann", r.method, r.path, r.body).status, 200);
      EXPECT_EQ(as("cat", r.method, r.path, r.body).status, cat_in ? 200 : 403);
      auto stranger = as("dan", r.method, r.path, r.body);
      EXPECT_EQ(stranger.status, 403);
      // The extra parentheses keep the commas inside the braces from being taken as separate macro
      // arguments.
      EXPECT_EQ(stranger.body, (Json{{"error", "no_access"}}));
    }
  }
  // Unknown ids say the same as strangers' ones; an id with "/" in it is one segment.
  EXPECT_EQ(as("ann", "GET", "/v1/chat/conversations/no%2Fsuch/messages").status, 403);
  // Only the author edits; strangers and other members are refused alike.
  EXPECT_EQ(as("ben", "PATCH", "/v1/chat/messages/" + message, {{"body", "mine now"}}).body, (Json{{"error", "no_access"}}));
  EXPECT_EQ(as("dan", "PATCH", "/v1/chat/messages/" + message, {{"delete", true}}).status, 403);
  auto edited = as("ann", "PATCH", "/v1/chat/messages/" + message, {{"body", "hello"}});
  ASSERT_EQ(edited.status, 200) << edited.raw;
  EXPECT_EQ(edited.body["message"]["body"], "hello");
  EXPECT_TRUE(edited.body["message"]["editedAt"].is_number_integer());
  // Deleting keeps the message as a record: it still comes back, flagged deleted and with its body
  // blanked.
  auto deleted = as("ann", "PATCH", "/v1/chat/messages/" + message, {{"delete", true}});
  EXPECT_EQ(deleted.body["message"]["deleted"], true);
  EXPECT_EQ(deleted.body["message"]["body"], "");
  // Team channels are neither renamed nor left here.
  EXPECT_EQ(as("ann", "POST", "/v1/chat/conversations/" + team + "/leave").status, 403);
}

// The team's messages stay with whoever still has the workspace: the owner who removed the
// others keeps the channel and what was written; one that never held a message goes.
TEST_F(ChatGroupTest, TheTeamChannelStaysWithTheLastMemberOnceItHoldsMessages) {
  const std::string team = team_channel("ann");
  ASSERT_FALSE(team.empty());
  for (const char* text : {"first", "second"})
    ASSERT_EQ(as("ben", "POST", "/v1/chat/conversations/" + team + "/messages", {{"body", text}, {"kind", nullptr}}).status,
              200);
  // The slash in W/1 is written %2F because the id travels in the query string.
  for (const char* who : {"ben", "cat"})
    control("DELETE", "/control/teams/members?workspaceId=W%2F1&accountId=" + users[who].id);
  EXPECT_EQ(team_channel("ann"), team);
  const Json page = as("ann", "GET", "/v1/chat/conversations/" + team + "/messages").body;
  // ASSERT, because indexing a const Json array past its end is undefined; the size must hold
  // before element 1 is read.
  ASSERT_EQ(page["messages"].size(), 2u) << page.dump();
  EXPECT_EQ(page["messages"][1]["body"], "second");
  // Those who left reach it no more.
  EXPECT_EQ(team_channel("ben"), "");
  EXPECT_EQ(as("ben", "GET", "/v1/chat/conversations/" + team + "/messages").status, 403);

  // A team that never wrote anything has no channel once it is down to one.
  auto solo = control("POST", "/control/teams",
                      {{"workspaceId", "Q"},
                       {"name", "Quiet"},
                       {"owner", {{"email", "eve@chat.test"}, {"password", "password1"}}},
                       {"members", {{{"email", "fay@chat.test"}, {"password", "password1"}}}}});
  const std::string eve = sign_in("eve@chat.test", "password1");
  const std::string fay_id = call(*api(), "GET", "/v1/me", nullptr, token(sign_in("fay@chat.test", "password1"))).body["id"];
  // Fetches the list anew on each call, so the same lambda shows the state before and after the
  // removal. Eve isn't in users, hence the direct call with her token.
  auto listed = [&] { return call(*api(), "GET", "/v1/chat/conversations", nullptr, token(eve)).body["conversations"]; };
  ASSERT_EQ(listed().size(), 1u);
  ASSERT_EQ(call(*api(), "POST", "/v1/teams/Q/members/" + fay_id + "/remove", nullptr, token(eve)).status, 200);
  EXPECT_EQ(listed(), Json::array());
}

TEST_F(ChatGroupTest, ConversationsAreMadeOnlyWithContacts) {
  const std::string first = dm("ann", "ben");
  EXPECT_EQ(dm("ben", "ann"), first);  // reused from either side
  EXPECT_EQ(as("ann", "POST", "/v1/chat/conversations", {{"kind", "dm"}, {"otherAccountId", users["dan"].id}}).body,
            (Json{{"error", "not_a_contact"}}));
  // One non-contact is enough to refuse the whole group, even though ben alone would be accepted.
  EXPECT_EQ(as("ann", "POST", "/v1/chat/conversations", {{"kind", "group"}, {"accountIds", {users["ben"].id, users["dan"].id}}})
                .body["error"],
            "not_a_contact");
  // Two ids are passed but three members come back: the creator is added without being listed.
  auto group = as("ann", "POST", "/v1/chat/conversations", {{"kind", "group"}, {"accountIds", {users["ben"].id, users["cat"].id}}});
  ASSERT_EQ(group.status, 200);
  EXPECT_EQ(group.body["memberIds"].size(), 3u);
  EXPECT_FALSE(group.body.contains("title"));
  const std::string g = group.body["id"];
  // Cat did not create the group, yet may rename it: membership is what counts.
  EXPECT_EQ(as("cat", "PATCH", "/v1/chat/conversations/" + g, {{"title", "Launch"}}).body["title"], "Launch");
  EXPECT_EQ(as("cat", "POST", "/v1/chat/conversations/" + g + "/leave").status, 200);
  EXPECT_EQ(as("cat", "GET", "/v1/chat/conversations/" + g + "/messages").status, 403);
  EXPECT_EQ(as("ann", "POST", "/v1/chat/conversations/" + g + "/members", {{"accountIds", {users["cat"].id}}}).body["memberIds"].size(),
            3u);
  EXPECT_EQ(as("ann", "POST", "/v1/chat/conversations/" + g + "/members", {{"accountIds", {users["dan"].id}}}).body["error"],
            "not_a_contact");

  // Bad bodies.
  const std::string path = "/v1/chat/conversations/" + first + "/messages";
  for (const Json& bad : {Json{{"body", ""}}, Json{{"body", std::string(10'001, 'x')}}, Json{{"body", 5}},
                          Json{{"body", "x"}, {"kind", 3}}, Json::array()}) {
    // Cut to 40 characters because one of the bodies is over 10,000 long.
    SCOPED_TRACE(bad.dump().substr(0, 40));
    auto r = as("ann", "POST", path, bad);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, (Json{{"error", "invalid_body"}}));
  }
  // Exactly 10,000 characters passes where 10,001 failed above, and leaving out kind is accepted.
  EXPECT_EQ(as("ann", "POST", path, {{"body", std::string(10'000, 'x')}}).status, 200);
  EXPECT_EQ(as("ann", "POST", "/v1/chat/conversations", {{"kind", "dm"}}).status, 400);
  EXPECT_EQ(as("ann", "POST", "/v1/chat/conversations/" + first + "/read", {{"seq", 1.5}}).status, 400);
  for (const char* limit : {"0", "501", "x"}) EXPECT_EQ(as("ann", "GET", std::string("/v1/chat/updates?since=0&limit=") + limit).status, 400);

  // Contacts: who shares what.
  auto contacts = as("ann", "GET", "/v1/chat/contacts").body["contacts"];
  ASSERT_EQ(contacts.size(), 2u);
  EXPECT_EQ(contacts[0]["name"], "Ben");
  EXPECT_EQ(contacts[0]["email"], "ben@chat.test");
  // Braces around a single value make a one-element array here, not a plain string.
  EXPECT_EQ(contacts[0]["sharedWorkspaceIds"], (Json{"W/1"}));
  EXPECT_EQ(contacts[0]["former"], false);
  EXPECT_EQ(contacts[1]["name"], nullptr);
}

TEST_F(ChatGroupTest, PagesUpdatesReadsAndSearch) {
  // The dm must exist before seeding, or the messages would not be split between two
  // conversations.
  const std::string direct = dm("ann", "ben");
  control("POST", "/control/chat/seed", {{"accountId", users["ben"].id}, {"count", 120}});
  // 120 spread over the team channel and the dm: 60 each.
  auto page = as("ann", "GET", "/v1/chat/conversations/" + direct + "/messages");
  ASSERT_EQ(page.body["messages"].size(), 50u);
  EXPECT_TRUE(page.body["hasMore"].get<bool>());
  // Without beforeSeq the newest 50 of 60 are returned, oldest first: seq 11 to 60. The bound is
  // exclusive, so beforeSeq=11 then gives the remaining 1 to 10.
  EXPECT_EQ(page.body["messages"][0]["seq"], 11);
  EXPECT_EQ(page.body["messages"][49]["seq"], 60);
  auto older = as("ann", "GET", "/v1/chat/conversations/" + direct + "/messages?beforeSeq=11");
  EXPECT_EQ(older.body["messages"].size(), 10u);
  EXPECT_FALSE(older.body["hasMore"].get<bool>());

  // Updates page by the server-wide number; an edit moves a message to the end.
  std::int64_t since = 0;
  std::size_t seen = 0;
  int pages = 0;
  // Each cursor becomes the next since. With 120 messages and a limit of 50, the pages hold 50, 50
  // and 20, and the third reports no more.
  for (;;) {
    auto r = as("ann", "GET", "/v1/chat/updates?since=" + std::to_string(since) + "&limit=50");
    ASSERT_EQ(r.status, 200) << r.raw;
    seen += r.body["messages"].size();
    since = r.body["cursor"];
    ++pages;
    if (!r.body["hasMore"].get<bool>()) break;
  }
  EXPECT_EQ(seen, 120u);
  EXPECT_EQ(pages, 3);
  // Once caught up, the cursor comes back unchanged, so a client can keep polling with it. This
  // also shows 500 is the highest limit allowed, as 501 was refused.
  EXPECT_EQ(as("ann", "GET", "/v1/chat/updates?since=" + std::to_string(since) + "&limit=500").body,
            (Json{{"messages", Json::array()}, {"cursor", since}, {"hasMore", false}}));
  // dan sees none of it.
  EXPECT_TRUE(as("dan", "GET", "/v1/chat/updates?since=0&limit=500").body["messages"].empty());

  // Unread and receipts follow the read position.
  auto list = as("ann", "GET", "/v1/chat/conversations").body["conversations"];
  for (const auto& c : list) EXPECT_EQ(c["unread"], 60) << c.dump();
  as("ann", "POST", "/v1/chat/conversations/" + direct + "/read", {{"seq", 55}});
  as("ann", "POST", "/v1/chat/conversations/" + direct + "/read", {{"seq", 3}});  // never backwards
  auto receipts = as("ben", "GET", "/v1/chat/conversations/" + direct + "/receipts").body["receipts"];
  // Ann stays at 55 because the later 3 is ignored. Ben stands at 60, the last seeded message,
  // without having posted to /read here.
  EXPECT_EQ(receipts, (Json{{{"accountId", users["ann"].id}, {"lastReadSeq", 55}}, {{"accountId", users["ben"].id}, {"lastReadSeq", 60}}}));

  // The query is decoded to "MESSAGE 119" and matched without regard to case, anywhere in the
  // body.
  auto found = as("ann", "GET", "/v1/chat/search?q=MESSAGE%20119").body["messages"];
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["body"], "seeded message 119");
  EXPECT_TRUE(as("ann", "GET", "/v1/chat/search?q=").body["messages"].empty());
}

TEST_F(ChatGroupTest, ControlFaceAndRestart) {
  // The control face picks the conversation in three ways: by workspace, by the other account, or
  // by conversation id. Membership and contact rules still apply, so dan is refused with the
  // latter two.
  auto r = control("POST", "/control/chat/messages", {{"accountId", users["ben"].id}, {"workspaceId", "W/1"}, {"body", "<b>team</b>"}});
  const std::string team = r["conversationId"];
  EXPECT_EQ(r["message"]["seq"], 1);
  control("POST", "/control/chat/messages", {{"accountId", users["cat"].id}, {"withAccountId", users["ann"].id}, {"body", "dm"}});
  control("POST", "/control/chat/messages", {{"accountId", users["dan"].id}, {"conversationId", team}, {"body", "x"}}, 403);
  control("POST", "/control/chat/messages", {{"accountId", users["dan"].id}, {"withAccountId", users["ann"].id}, {"body", "x"}}, 403);
  auto made = control("POST", "/control/chat/conversations",
                      {{"accountId", users["ben"].id}, {"kind", "group"}, {"accountIds", {users["ann"].id}}, {"title", "Two"}});
  EXPECT_EQ(made["title"], "Two");
  restart();
  auto view = control("GET", "/control/chat/conversations/" + team);
  // The markup comes back exactly as sent, neither escaped nor stripped.
  EXPECT_EQ(view["messages"][0]["body"], "<b>team</b>");
  EXPECT_EQ(view["memberIds"].size(), 3u);
  // Ann's three are the team channel, the dm cat opened and ben's group. Her token from SetUp is
  // reused, so the sign-in must survive the restart too.
  EXPECT_EQ(as("ann", "GET", "/v1/chat/conversations").body["conversations"].size(), 3u);
}

}  // namespace
}  // namespace zv::standin::testing
