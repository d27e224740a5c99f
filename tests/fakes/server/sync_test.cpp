// The sync and teams groups over raw HTTP: push and its refusals, what each member may
// read, paging, the memberships reply, and what survives a restart.
#include "test_support.h"

namespace zv::standin::testing {
namespace {

// Drives the sync and teams routes over HTTP and checks replies and stored records against each
// other. A test creates accounts through the control face, builds changes, pushes them as one user
// and pulls as another; the control face also plants memberships and lists what was stored. Many
// expectations are exact sequence numbers or list positions, so the order of pushes inside a test
// matters: adding or moving one shifts the numbers checked after it. Ownership of a workspace
// comes from its first push, so that push has to precede the calls that add members.
class SyncGroupTest : public StandInTest {
 protected:
  struct User {
    std::string id, token;
  };
  // The password is the same for each account, so a test can sign in again knowing just the email,
  // as the restart test does.
  User user(const std::string& email) {
    User u;
    u.id = control("POST", "/control/accounts", {{"email", email}, {"password", "password1"}})["accountId"];
    u.token = sign_in(email, "password1");
    return u;
  }
  // Builds a change with exactly the six keys the push route takes; a seventh key or a missing
  // stamp makes it refuse the whole body. The workspace is Json rather than a string so that null
  // (no workspace, the account's own record) and "" (refused) stay distinct. A null payload
  // belongs with a deletion; without the deleted flag it is answered with invalid_change.
  static Json change(const std::string& collection, const std::string& id, const Json& ws, std::int64_t at,
                     const Json& payload, bool deleted = false) {
    return {{"collection", collection}, {"deleted", deleted}, {"id", id},
            {"payload", payload},       {"updatedAt", at},    {"workspaceId", ws}};
  }
  // A list, so that a single change is not read as the array itself.
  Answer push(const User& u, const std::vector<Json>& changes) {
    return call(*api(), "POST", "/v1/sync/push", {{"changes", Json(changes)}}, token(u.token));
  }
  // The query goes into the address as written, which lets the paging test send values such as
  // "since=x"; a value with special characters must be escaped by the caller.
  Answer pull(const User& u, const std::string& query) {
    return call(*api(), "GET", "/v1/sync/pull?" + query, nullptr, token(u.token));
  }
  // With no permissions given the key is left out of the body instead of being sent as null, so
  // the member gets whatever the role allows by itself.
  void member(const std::string& ws, const User& u, const std::string& role, const Json& permissions = nullptr) {
    Json body = {{"workspaceId", ws}, {"accountId", u.id}, {"role", role}};
    if (!permissions.is_null()) body["permissions"] = permissions;
    control("PUT", "/control/teams/members", body);
  }
  // "collection:id" of every change of a pull, in order.
  static std::vector<std::string> keys(const Json& reply) {
    // The order of the reply is kept, so comparing this list checks the order of the feed as well
    // as its content.
    std::vector<std::string> out;
    for (const auto& c : reply["changes"]) out.push_back(c["collection"].get<std::string>() + ":" + c["id"].get<std::string>());
    return out;
  }
};

// "" is no id: a change that names one anywhere an id belongs stores nothing, and the
// pusher is listed as the member of no workspace "".
TEST_F(SyncGroupTest, AChangeWithAnEmptyIdIsRefused) {
  auto owner = user("empty@sync.test");
  // Each case puts the empty text in another place: the change's id, its workspace, the payload's
  // workspace, the payload's id, and a deletion that has no payload to look into.
  const std::vector<std::pair<const char*, Json>> cases = {
      {"an empty id", change("stickies", "", "W", 1000, {{"id", ""}, {"workspace_id", "W"}})},
      {"an empty workspace", change("billing_rates", "r1", "", 1000, {{"id", "r1"}, {"workspace_id", ""}})},
      {"an empty workspace in the record only",
       change("billing_rates", "r2", nullptr, 1000, {{"id", "r2"}, {"workspace_id", ""}, {"person_id", "local"}})},
      {"an empty record id", change("stickies", "s1", "W", 1000, {{"id", ""}, {"workspace_id", "W"}})},
      {"a deletion in workspace \"\"", change("stickies", "s2", "", 1000, nullptr, true)},
  };
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    auto r = push(owner, {c});
    // A refused change does not fail the request: the status stays 200 and the reason stands in
    // the rejected list.
    ASSERT_EQ(r.status, 200) << r.raw;
    ASSERT_EQ(r.body["rejected"].size(), 1u);
    EXPECT_EQ(r.body["rejected"][0]["reason"], "invalid_change");
    EXPECT_EQ(r.body["accepted"], 0);
  }
  // Looked at once after all the cases, since a record stored by an earlier one would still be
  // listed here.
  EXPECT_EQ(control("GET", "/control/sync/records")["records"], Json::array());
  auto listed = call(*api(), "GET", "/v1/teams/memberships", nullptr, token(owner.token));
  EXPECT_EQ(listed.body["memberships"], Json::array());
  // The same rate naming no workspace and no category is the account's own.
  auto global = push(owner, {change("billing_rates", "g", nullptr, 1000,
                                    {{"id", "g"}, {"workspace_id", nullptr}, {"category_id", nullptr}, {"person_id", "local"}})});
  EXPECT_EQ(global.body["accepted"], 1);
}

TEST_F(SyncGroupTest, PushStoresAndRefusesChangeByChange) {
  auto owner = user("owner@sync.test");
  auto other = user("other@sync.test");
  auto reader = user("reader@sync.test");
  // The first pusher of a workspace owns it.
  auto first = push(owner, {change("workspaces", "W", "W", 1000, {{"id", "W"}, {"name", "Acme"}}),
                            change("stickies", "s1", "W", 1000, {{"id", "s1"}, {"workspace_id", "W"}}),
                            change("account_prefs", "theme", nullptr, 1000, {{"key", "theme"}, {"value", "dark"}})});
  // These three changes take sequence numbers 1, 2 and 3, which the record checks further down
  // rely on.
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.body["accepted"], 3);
  EXPECT_EQ(first.body["rejected"], Json::array());
  // The grant covers the calendar alone, and for reading: that is why e1 below is read_only while
  // x1, an expense, is no_access.
  member("W", reader, "member", {{"calendar", "read"}});

  // The newer stamp does not help: W already belongs to the first pusher, and this account is no
  // member of it.
  auto second = push(other, {change("stickies", "s2", "W", 2000, {{"id", "s2"}})});
  EXPECT_EQ(second.body["rejected"], Json::parse(R"([{"collection":"stickies","id":"s2","reason":"no_access"}])"));

  // Seven changes with seven separate outcomes: five are rejected, s1 is stale because its stamp
  // 500 is older than the stored 1000, and s4 is accepted although it comes after all the
  // refusals.
  auto mixed = push(reader, {change("calendar_entries", "e1", "W", 3000, {{"id", "e1"}}),
                             change("expenses", "x1", "W", 3000, {{"id", "x1"}}),
                             change("gadgets", "g1", nullptr, 3000, {{"id", "g1"}}),
                             change("stickies", "", "W", 3000, {{"id", ""}}),
                             change("stickies", "s3", "W", 3000, nullptr),
                             change("stickies", "s1", "W", 500, {{"id", "s1"}, {"workspace_id", "W"}}),
                             change("stickies", "s4", "W", 3000, {{"id", "s4"}})});
  ASSERT_EQ(mixed.status, 200) << mixed.raw;
  // Id and reason are joined by a space, so the change with the empty id shows up as "
  // invalid_change" with a leading space.
  std::vector<std::string> reasons;
  for (const auto& r : mixed.body["rejected"]) reasons.push_back(r["id"].get<std::string>() + " " + r["reason"].get<std::string>());
  EXPECT_EQ(reasons, (std::vector<std::string>{"e1 read_only", "x1 no_access", "g1 invalid_change", " invalid_change",
                                               "s3 invalid_change"}));
  // A stale change is reported apart from the rejected ones, and by its id alone.
  EXPECT_EQ(mixed.body["stale"], Json::parse(R"([{"id":"s1"}])"));
  EXPECT_EQ(mixed.body["accepted"], 1);

  // One server-wide sequence: four versions stored so far, each with its own number.
  auto records = control("GET", "/control/sync/records");
  // Three from the first push plus s4 make 4; refused and stale changes use up no number.
  EXPECT_EQ(records["maxSeq"], 4);
  std::vector<std::int64_t> seqs;
  for (const auto& r : records["records"]) seqs.push_back(r["seq"]);
  EXPECT_EQ(seqs, (std::vector<std::int64_t>{1, 2, 3, 4}));
  // Index 2 is the theme preference, pushed third. It names no workspace, so its scope is the
  // pushing account.
  EXPECT_EQ(records["records"][2]["scope"], "acct:" + owner.id);

  // A deletion is a tombstone with the next number; an equal stamp is not stale.
  auto gone = push(owner, {change("stickies", "s1", "W", 1000, nullptr, true)});
  EXPECT_EQ(gone.body["accepted"], 1);
  // The deletion replaces the stored s1 instead of adding a record, so there are still two
  // stickies. Its number goes from 2 to 5, which places it behind s4 with number 4, hence index 1.
  auto s1 = control("GET", "/control/sync/records?collection=stickies&workspaceId=W")["records"];
  ASSERT_EQ(s1.size(), 2u);
  EXPECT_EQ(s1[1]["id"], "s1");
  EXPECT_EQ(s1[1]["deleted"], true);
  EXPECT_EQ(s1[1]["payload"], nullptr);
  EXPECT_EQ(s1[1]["seq"], 5);
}

TEST_F(SyncGroupTest, MalformedPushesAreRefusedWhole) {
  auto u = user("bad@sync.test");
  const Json ok = change("stickies", "s", nullptr, 1, {{"id", "s"}});
  // Copies the good change and sets one key, so each body differs from an acceptable one in a
  // single point.
  auto with = [&](const char* key, const Json& v) {
    Json c = ok;
    c[key] = v;
    return c;
  };
  Json without_stamp = ok;
  without_stamp.erase("updatedAt");
  Json extra = ok;
  extra["seq"] = 1;
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"not json", "{changes"},
      {"an array", "[]"},
      {"another top-level key", Json{{"changes", Json::array()}, {"since", 0}}.dump()},
      {"changes not a list", R"({"changes":{}})"},
      {"a change not an object", R"({"changes":[1]})"},
      {"no stamp", Json{{"changes", Json::array({without_stamp})}}.dump()},
      {"a stamp as text", Json{{"changes", Json::array({with("updatedAt", "1")})}}.dump()},
      {"a stamp with a fraction", Json{{"changes", Json::array({with("updatedAt", 1.5)})}}.dump()},
      {"deleted as a number", Json{{"changes", Json::array({with("deleted", 0)})}}.dump()},
      {"payload a number", Json{{"changes", Json::array({with("payload", 3)})}}.dump()},
      {"a seventh key", Json{{"changes", Json::array({extra})}}.dump()},
      {"501 changes", Json{{"changes", Json(std::vector<Json>(501, ok))}}.dump()},
  };
  // The client is used directly because these bodies must go out as raw text; "{changes" could not
  // be passed as a Json value.
  auto c = api();
  for (const auto& [name, body] : bodies) {
    auto r = c->Post("/v1/sync/push", token(u.token), body, "application/json");
    // A failed connection yields no response at all, so this has to hold before the result is
    // dereferenced.
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->status, 400) << name;
    EXPECT_EQ(r->body, R"({"error":"invalid_body"})") << name;
  }
  // The last body held 501 changes that are each acceptable, so an empty store shows that the
  // limit refuses the body whole and does not cut it at 500.
  EXPECT_EQ(control("GET", "/control/sync/records")["records"].size(), 0u);
  // Exactly 500 is fine.
  std::vector<Json> many;
  // The ids s0 to s499 differ, so 500 separate records are stored. The payload's id is a number
  // here, which the server accepts.
  for (int i = 0; i < 500; ++i) many.push_back(change("stickies", "s" + std::to_string(i), nullptr, 1, {{"id", i}}));
  EXPECT_EQ(push(u, many).body["accepted"], 500);
  // Without a session nothing is read.
  EXPECT_EQ(c->Post("/v1/sync/push", Json{{"changes", Json::array({ok})}}.dump(), "application/json")->status, 401);
}

TEST_F(SyncGroupTest, ThePushRouteReadsLargeBodiesOthersKeepTheirLimit) {
  auto u = user("big@sync.test");
  // 5u << 20 is 5,242,880 characters, so the push body is a little over 5 MiB.
  const std::string blob(5u << 20, 'x');
  auto big = push(u, {change("stickies", "big", nullptr, 1, {{"id", "big"}, {"note", blob}})});
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.body["accepted"], 1);
  auto c = api();
  // 2u << 20 is 2,097,152 characters: less than half of what the push route has just taken, yet
  // too much for this route.
  auto profile = c->Post("/v1/me/profile", token(u.token), Json{{"displayName", std::string(2u << 20, 'n')}}.dump(),
                         "application/json");
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->status, 413);
  EXPECT_EQ(profile->body, R"({"error":"payload_too_large"})");
}

TEST_F(SyncGroupTest, RecordsAndTheSequenceOutliveARestart) {
  auto u = user("keep@sync.test");
  push(u, {change("workspaces", "W", "W", 1, {{"id", "W"}}), change("stickies", "s", "W", 1, {{"id", "s"}})});
  restart();
  // A new token is fetched so that the test does not depend on whether a session survives the
  // restart.
  u.token = sign_in("keep@sync.test", "password1");
  push(u, {change("stickies", "t", "W", 2, {{"id", "t"}})});
  auto records = control("GET", "/control/sync/records")["records"];
  ASSERT_EQ(records.size(), 3u);
  // Number 3 follows the two from before the restart; a counter that began again would have given
  // 1.
  EXPECT_EQ(records[2]["seq"], 3);
  auto m = call(*api(), "GET", "/v1/teams/memberships", nullptr, token(u.token));
  EXPECT_EQ(m.body["memberships"][0]["role"], "owner");
  // Forgetting empties the server and starts the numbers again.
  control("POST", "/control/sync/forget");
  // The cursor 3 is now ahead of the emptied sequence. The pull still succeeds, with a maximum of
  // 0 and no changes.
  auto after = pull(u, "since=3&limit=1000");
  EXPECT_EQ(after.body["serverMaxSeq"], 0);
  EXPECT_EQ(after.body["changes"], Json::array());
}

TEST_F(SyncGroupTest, MembershipsAnswerTheStrictShape) {
  auto owner = user("o@team.test");
  auto m = user("m@team.test");
  // This push makes the account the owner of W, and so one of the two members counted in the reply
  // below.
  push(owner, {change("workspaces", "W", "W", 1, {{"id", "W"}})});
  member("W", m, "member", {{"contacts", true}, {"calendar", "read"}});
  auto reply = call(*api(), "GET", "/v1/teams/memberships", nullptr, token(m.token));
  ASSERT_EQ(reply.status, 200);
  EXPECT_TRUE(strictly_read(reply.raw));
  // The whole body is compared, so an additional or missing field fails the test. The permissions
  // come back as planted, booleans and levels side by side.
  EXPECT_EQ(reply.body, Json::parse(R"({"memberships":[{"workspaceId":"W","role":"member","memberCount":2,
      "pendingCount":0,"permissions":{"contacts":true,"calendar":"read"}}]})"));
  control("DELETE", "/control/teams/members?workspaceId=W&accountId=" + m.id);
  EXPECT_EQ(call(*api(), "GET", "/v1/teams/memberships", nullptr, token(m.token)).body["memberships"], Json::array());
}

TEST_F(SyncGroupTest, PullShowsEachMemberWhatTheirRoleAndGrantsAllow) {
  auto owner = user("own@vis.test");
  auto admin = user("adm@vis.test");
  auto plain = user("mem@vis.test");
  auto granted = user("crm@vis.test");
  auto reporter = user("rep@vis.test");
  auto stranger = user("out@vis.test");
  // Ten records in W and one of the account's own. The two billing rates differ in whom they name:
  // r-own names the member with grants, r-other the owner.
  push(owner, {change("workspaces", "W", "W", 1, {{"id", "W"}}),
               change("stickies", "s", "W", 1, {{"id", "s"}}),
               change("contacts", "c", "W", 1, {{"id", "c"}}),
               change("deals", "d", "W", 1, {{"id", "d"}}),
               change("contact_emails", "m", "W", 1, {{"id", "m"}}),
               change("calendar_entries", "e", "W", 1, {{"id", "e"}}),
               change("calendar_projects", "p", "W", 1, {{"id", "p"}}),
               change("expenses", "x", "W", 1, {{"id", "x"}}),
               change("billing_rates", "r-own", "W", 1, {{"id", "r-own"}, {"person_id", granted.id}}),
               change("billing_rates", "r-other", "W", 1, {{"id", "r-other"}, {"person_id", owner.id}}),
               change("account_prefs", "k", nullptr, 1, {{"key", "k"}})});
  member("W", admin, "admin");
  member("W", plain, "member");
  member("W", granted, "member", {{"contacts", true}, {"funnel", true}, {"emails", true}, {"calendar", "none"},
                                  {"projects", "read"}});
  member("W", reporter, "reporting_only");
  // Listed in the order of the push above, because the comparison is ordered.
  const std::vector<std::string> everything = {"workspaces:W", "stickies:s", "contacts:c", "deals:d", "contact_emails:m",
                                               "calendar_entries:e", "calendar_projects:p", "expenses:x",
                                               "billing_rates:r-own", "billing_rates:r-other"};
  struct Case {
    const User* who;
    std::vector<std::string> sees;
  };
  // The admin misses just the owner's personal preference. The plain member has no permissions set
  // and sees the calendar and projects, but no contacts, deals, emails, expenses or rates. The
  // granted one loses the entry through "none", keeps the project through "read" and sees the one
  // rate that names them. The reporting role sees nothing, though it is a membership.
  const Case cases[] = {
      {&owner, [&] { auto v = everything; v.push_back("account_prefs:k"); return v; }()},
      {&admin, everything},
      {&plain, {"workspaces:W", "stickies:s", "calendar_entries:e", "calendar_projects:p"}},
      {&granted, {"workspaces:W", "stickies:s", "contacts:c", "deals:d", "contact_emails:m", "calendar_projects:p",
                  "billing_rates:r-own"}},
      {&reporter, {}},
      {&stranger, {}},
  };
  for (const auto& c : cases) {
    auto r = pull(*c.who, "since=0&limit=1000");
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(keys(r.body), c.sees) << c.who->id;
  }
  // A workspace the account cannot reach is refused by name.
  EXPECT_EQ(pull(stranger, "workspaceId=W&since=0&limit=1000").status, 403);
  EXPECT_EQ(pull(stranger, "workspaceId=W&since=0&limit=1000").raw, R"({"error":"no_access"})");
  // The read-only project level refuses writes there; no level refuses them as no access.
  auto w = push(granted, {change("calendar_projects", "p", "W", 2, {{"id", "p"}}),
                          change("calendar_entries", "e", "W", 2, {{"id", "e"}}),
                          change("contacts", "c", "W", 2, {{"id", "c"}, {"name", "new"}})});
  // Rejections follow the order of the push: the project comes first, then the entry. The contact
  // is accepted because a grant of true allows writing too.
  EXPECT_EQ(w.body["rejected"][0]["reason"], "read_only");
  EXPECT_EQ(w.body["rejected"][1]["reason"], "no_access");
  EXPECT_EQ(w.body["accepted"], 1);
}

TEST_F(SyncGroupTest, PullPagesFromTheCursor) {
  auto u = user("page@sync.test");
  std::vector<Json> many;
  for (int i = 0; i < 5; ++i) many.push_back(change("stickies", "s" + std::to_string(i), nullptr, 1, {{"id", i}}));
  push(u, many);
  auto first = pull(u, "since=0&limit=2");
  EXPECT_EQ(keys(first.body), (std::vector<std::string>{"stickies:s0", "stickies:s1"}));
  // The cursor is the number of the last change handed out, here 2 of 5, and is what the next pull
  // passes as since.
  EXPECT_EQ(first.body["cursor"], 2);
  EXPECT_EQ(first.body["hasMore"], true);
  EXPECT_EQ(first.body["serverMaxSeq"], 5);
  // since is exclusive: 4 yields the change with number 5 and nothing before it.
  auto last = pull(u, "since=4&limit=2");
  EXPECT_EQ(keys(last.body), (std::vector<std::string>{"stickies:s4"}));
  EXPECT_EQ(last.body["hasMore"], false);
  auto none = pull(u, "since=5&limit=2");
  // An empty page hands back the since it was given, so a client that is up to date keeps its
  // place.
  EXPECT_EQ(none.body["cursor"], 5);
  EXPECT_EQ(none.body["hasMore"], false);
  EXPECT_EQ(pull(u, "since=0&limit=1&collection=stickies").body["changes"][0]["updatedAt"], 1);
  // Text, a fraction, limits on either side of 1 to 1000, and a missing since are each refused.
  for (const char* q : {"since=x&limit=5", "since=1.5&limit=5", "since=0&limit=0", "since=0&limit=1001", "limit=5"})
    EXPECT_EQ(pull(u, q).status, 400) << q;
}

TEST_F(SyncGroupTest, ADeletedAccountTakesItsRecordsAndWorkspacesAlong) {
  auto gone = user("gone@sync.test");
  auto stays = user("stays@sync.test");
  push(gone, {change("workspaces", "W", "W", 1, {{"id", "W"}}), change("account_prefs", "k", nullptr, 1, {{"key", "k"}})});
  push(stays, {change("workspaces", "V", "V", 1, {{"id", "V"}})});
  member("W", stays, "member");
  member("V", gone, "admin");
  // Written by the staying account but into the other's workspace, so it is expected to vanish
  // with W.
  push(stays, {change("stickies", "s", "W", 1, {{"id", "s"}})});
  EXPECT_EQ(call(*api(), "POST", "/v1/me/delete", {{"confirm", "DELETE"}}, token(gone.token)).status, 200);
  auto left = control("GET", "/control/sync/records")["records"];
  // Four records were stored: W, the preference k, V and the sticky s. V alone belongs to the
  // account that stays.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], "V");
  auto m = call(*api(), "GET", "/v1/teams/memberships", nullptr, token(stays.token)).body["memberships"];
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["workspaceId"], "V");
  // Down from two: the deleted account was an admin of V, and its membership goes as well.
  EXPECT_EQ(m[0]["memberCount"], 1);
}

TEST_F(SyncGroupTest, PendingWorkspacesSeedsAndMigrations) {
  auto u = user("pending@sync.test");
  // The id has a space in it on purpose of the route check below, where it must arrive escaped as
  // P%201.
  control("POST", "/control/sync/pending", {{"accountId", u.id}, {"id", "P 1"}, {"name", "Old"}, {"colour", "#fff"}});
  auto offered = pull(u, "since=0&limit=10");
  ASSERT_EQ(keys(offered.body), (std::vector<std::string>{"pending_workspaces:P 1"}));
  EXPECT_EQ(offered.body["changes"][0]["payload"],
            Json::parse(R"({"id":"P 1","name":"Old","colour":"#fff","owner_name":null})"));
  // Pulling from this cursor later shows just what the dismissals add, not the offer itself.
  const auto after = offered.body["cursor"].get<std::int64_t>();
  // Dismissed twice: one tombstone in the feed, 200 {} both times; unknown ids too.
  for (int i = 0; i < 2; ++i) {
    auto d = call(*api(), "POST", "/v1/migration/pending/P%201/dismiss", nullptr, token(u.token));
    EXPECT_EQ(d.status, 200);
    EXPECT_EQ(d.body, Json::object());
  }
  EXPECT_EQ(call(*api(), "POST", "/v1/migration/pending/nope/dismiss", nullptr, token(u.token)).status, 200);
  auto gone = pull(u, "since=" + std::to_string(after) + "&limit=10");
  // Exactly one key is expected, so neither the second dismissal nor the unknown id may add an
  // entry to this feed.
  ASSERT_EQ(keys(gone.body), (std::vector<std::string>{"pending_workspaces:P 1"}));
  EXPECT_EQ(gone.body["changes"][0]["deleted"], true);

  // Seeds: many records of one workspace in one call; visible to its members only.
  push(u, {change("workspaces", "W", "W", 1, {{"id", "W"}})});
  // With the workspace record there are 1501 changes in W, more than the largest page of 1000, so
  // one pull cannot exhaust them.
  control("POST", "/control/sync/seed", {{"workspaceId", "W"}, {"collection", "stickies"}, {"count", 1500}});
  auto page = pull(u, "since=0&limit=1000&workspaceId=W");
  EXPECT_EQ(page.body["changes"].size(), 1000u);
  EXPECT_EQ(page.body["hasMore"], true);
  auto stranger = user("stranger@sync.test");
  EXPECT_EQ(pull(stranger, "since=0&limit=1000").body["changes"].size(), 0u);
  EXPECT_EQ(pull(stranger, "since=0&limit=1000&workspaceId=W").status, 403);

  // A migration run feeds the account its migrated workspaces, owned.
  control("PUT", "/control/accounts/" + stranger.id + "/v1", {{"workspaces", 2}});
  ASSERT_EQ(call(*api(), "POST", "/v1/migration/self/run", nullptr, token(stranger.token)).status, 200);
  auto migrated = pull(stranger, "since=0&limit=1000");
  // The same pull returned nothing before the run, so both changes come from the two workspaces
  // planted for the migration.
  ASSERT_EQ(migrated.body["changes"].size(), 2u);
  EXPECT_EQ(migrated.body["changes"][0]["collection"], "workspaces");
  auto m = call(*api(), "GET", "/v1/teams/memberships", nullptr, token(stranger.token)).body["memberships"];
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0]["role"], "owner");
}

}  // namespace
}  // namespace zv::standin::testing
