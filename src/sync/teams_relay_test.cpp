// The twenty team commands that ask the maker's server, against the stand-in's teams
// group: nothing sent while signed out, ids as one path segment each, the request each one
// makes and what it answers, and the texts of their failures.
#include <gtest/gtest.h>

#include <functional>

#include "core/test_support.h"
#include "sync/account_test_support.h"
#include "sync/teams.h"

namespace zv::sync {
namespace {

class TeamsRelayTest : public testing::SyncWorld {
 protected:
  // The order matters: the schema steps are registered before the base set-up runs, while the
  // commands come after it because they need the dispatcher and the app, which are dereferenced
  // here.
  void SetUp() override {
    register_team_schema_steps();
    SyncWorld::SetUp();
    register_team_commands(*dispatcher, app->states());
  }
  // The team requests the stand-in saw (the memberships included), oldest first.
  std::vector<Json> team_requests() {
    // Filters on the logged route, which starts with the method ("GET /v1/teams/contacts"), hence
    // a search inside the text and not a comparison of its start. Requests to other paths, such as
    // those under /control, drop out. The list is rebuilt on every call, so a size taken earlier
    // serves as the index of the next request to arrive.
    std::vector<Json> out;
    for (const auto& r : requests()) {
      const std::string route = r["route"];
      if (route.find("/v1/teams") != std::string::npos || route.find("/v1/me/availability") != std::string::npos)
        out.push_back(r);
    }
    return out;
  }
  // The same app state the commands were registered with, so what a command puts in the cache can
  // be read here.
  MembershipCache& cache() { return app->states().get<MembershipCache>(); }
};

// A workspace id that is no UUID and holds every character a path could be cut at.
const std::string kWs = "T/1?x#y%z";
// kWs as it must appear in a path: "/" becomes %2F, "?" %3F, "#" %23 and "%" %25, while letters
// and digits stay. It is written out and not computed with percent_encode, so an error in the
// encoder cannot hide by appearing on both sides of a comparison.
const std::string kWsSegment = "T%2F1%3Fx%23y%25z";
// Also holds a slash, but this id travels in a request body, where it has to arrive unescaped.
const std::string kSub = "S/1";

TEST_F(TeamsRelayTest, EveryServerCommandRelaysItsRequest) {
  const std::string me = sign_in_as("owner@relay.test");
  // Three people are active here (the owner, Ada and Mo), one is only invited and one has left.
  // The counts of 3 expected further down rest on this: neither the invited nor the former member
  // is counted.
  auto team = control("POST", "/control/teams",
                      {{"workspaceId", kWs},
                       {"name", "Relay Team"},
                       {"owner", me},
                       {"members",
                        {{{"email", "admin@relay.test"}, {"name", "Ada Admin"}, {"role", "admin"}},
                         {{"email", "member@relay.test"}, {"name", "Mo Member"}, {"role", "member"}}}},
                       {"invitations", {{{"email", "pending@relay.test"}, {"role", "member"}}}},
                       {"former", {{{"email", "gone@relay.test"}, {"kind", "left"}}}}});
  const std::string admin = team["accounts"]["admin@relay.test"];
  const std::string member = team["accounts"]["member@relay.test"];
  const std::string pending_invite = team["invitations"][0]["id"];
  // A second workspace under the first, owned by the same account. It makes the second row of the
  // memberships list, the one with a parentId.
  control("POST", "/control/teams", {{"workspaceId", kSub}, {"parentId", kWs}, {"owner", me}});
  // Invitations addressed to me from two other teams.
  auto other = control("POST", "/control/teams",
                       {{"workspaceId", "Other/ws"},
                        {"name", "Other"},
                        {"owner", {{"email", "boss@relay.test"}}},
                        {"invitations", {{{"email", "owner@relay.test"}, {"role", "member"}, {"message", "Join us"}}}}});
  auto third = control("POST", "/control/teams",
                       {{"workspaceId", "Third"},
                        {"owner", {{"email", "boss@relay.test"}}},
                        {"invitations", {{{"email", "owner@relay.test"}, {"role", "admin"}}}}});
  const std::string invite_a = other["invitations"][0]["id"];
  const std::string invite_b = third["invitations"][0]["id"];

  // One command with its arguments, the request it must cause and a check of its outcome. The
  // route shows which pattern the server matched, the target the characters really sent. The check
  // receives the logged request too, so that a row can look into the body.
  struct Row {
    const char* name;
    Json args;
    const char* route;       // as the stand-in logs it
    std::string target;      // the exact path and query sent
    std::function<void(const Result<Json>&, const Json& request)> check;
  };
  // This object is passed under the key "availability" but must arrive as the whole body, without
  // that wrapper.
  const Json availability = {{"tz", "Europe/London"}, {"workStart", "08:00"}, {"workEnd", "16:00"},
                             {"workDays", {1, 2, 3, 4}}, {"note", "kept"}};
  auto ok = [](const Result<Json>& r) { ASSERT_TRUE(r) << r.error().message; };
  // The rows share one team on the server and run from top to bottom, so their order is part of
  // the test. The invite is made before the invitations are listed, and the default hours are read
  // before any are saved. Mo is removed only after the rows that need him as a member, and leaving
  // is tried while the account still owns the team. The transfer comes last because it gives the
  // ownership away.
  std::vector<Row> rows = {
      {"team_memberships", Json::object(), "GET /v1/teams/memberships", "/v1/teams/memberships",
       [&](const Result<Json>& r, const Json&) {
         ok(r);
         // The workspace and its sub-workspace. "Other/ws" and "Third" are missing because an
         // invitation that is still open is no membership.
         ASSERT_EQ(r->size(), 2u);
         EXPECT_EQ((*r)[0]["workspaceId"], kWs);
         EXPECT_EQ((*r)[0]["memberCount"], 3);
         EXPECT_EQ((*r)[1]["parentId"], kWs);
       }},
      {"team_roster", {{"workspaceId", kWs}}, "GET /v1/teams/{ws}/roster", "/v1/teams/" + kWsSegment + "/roster",
       [&](const Result<Json>& r, const Json&) {
         ok(r);
         EXPECT_EQ((*r)["myRole"], "owner");
         // The roster sorts people into three lists: the invited address appears under pending and
         // the one who left under inactive, so neither raises this number.
         EXPECT_EQ((*r)["activeMembers"].size(), 3u);
         EXPECT_EQ((*r)["pending"][0]["email"], "pending@relay.test");
         EXPECT_EQ((*r)["inactive"][0]["kind"], "left");
       }},
      {"team_list_members", {{"workspaceId", kWs}}, "GET /v1/teams/{ws}/members",
       "/v1/teams/" + kWsSegment + "/members",
       [&](const Result<Json>& r, const Json&) {
         ok(r);
         EXPECT_EQ((*r)["members"].size(), 3u);
         EXPECT_EQ((*r)["canManage"], true);
       }},
      {"team_contacts", {{"q", "mo m"}}, "GET /v1/teams/contacts", "/v1/teams/contacts?q=mo+m",
       [&](const Result<Json>& r, const Json&) {
         ok(r);
         // In a query the space of "mo m" is sent as "+", unlike the %XX escapes of a path
         // segment. The search matches "Mo Member" but not "Ada Admin", and the answer is a bare
         // list with just an email and a name per person.
         EXPECT_EQ(*r, Json::array({{{"email", "member@relay.test"}, {"name", "Mo Member"}}}));
       }},
      {"team_invite", {{"workspaceId", kWs}, {"email", "new@relay.test"}, {"role", "member"}},
       "POST /v1/teams/{ws}/invites", "/v1/teams/" + kWsSegment + "/invites",
       [&](const Result<Json>& r, const Json& request) {
         ok(r);
         EXPECT_EQ((*r)["hasAccount"], false);
         // Optional arguments that the caller left out are sent as explicit nulls. The log keeps
         // the body as text, so it is parsed first and the order of its keys plays no part.
         EXPECT_EQ(Json::parse(request["body"].get<std::string>()),
                   (Json{{"email", "new@relay.test"}, {"role", "member"}, {"workspaceName", nullptr},
                         {"permissions", nullptr}, {"message", nullptr}, {"workspaceIds", nullptr}}));
       }},
      {"team_workspace_invites", {{"workspaceId", kWs}}, "GET /v1/teams/{ws}/invites",
       "/v1/teams/" + kWsSegment + "/invites",
       [&](const Result<Json>& r, const Json&) {
         ok(r);
         // The invitation from the set-up and the one the team_invite row has just made.
         ASSERT_EQ(r->size(), 2u);
         EXPECT_EQ((*r)[0], (Json{{"id", pending_invite}, {"email", "pending@relay.test"}, {"role", "member"}}));
       }},
      {"team_withdraw_invite", {{"id", pending_invite}}, "POST /v1/teams/invites/{id}/withdraw",
       "/v1/teams/invites/" + percent_encode(pending_invite) + "/withdraw",
       [&](const Result<Json>& r, const Json&) {
         ok(r);
         // Success without data is a JSON null, not an empty object.
         EXPECT_EQ(*r, nullptr);
       }},
      {"team_add_member", {{"workspaceId", kWs}, {"email", "boss@relay.test"}, {"role", "member"}},
       "POST /v1/teams/{ws}/members", "/v1/teams/" + kWsSegment + "/members",
       [&](const Result<Json>& r, const Json&) {
         ok(r);
         EXPECT_EQ(*r, nullptr);
       }},
      {"team_my_invites", Json::object(), "GET /v1/teams/invites", "/v1/teams/invites",
       [&](const Result<Json>& r, const Json&) {
         ok(r);
         // Neither invitation has been answered yet; the two rows below use up one each.
         ASSERT_EQ(r->size(), 2u);
         EXPECT_EQ((*r)[0]["workspaceId"], "Other/ws");
         EXPECT_EQ((*r)[0]["message"], "Join us");
         EXPECT_EQ((*r)[0]["invitedByEmail"], "boss@relay.test");
       }},
      {"team_accept_invite", {{"id", invite_a}}, "POST /v1/teams/invites/{id}/accept",
       "/v1/teams/invites/" + percent_encode(invite_a) + "/accept",
       [&](const Result<Json>& r, const Json&) {
         ok(r);
         // The answer is the id of the joined workspace in its plain form, with the slash
         // unescaped.
         EXPECT_EQ(*r, "Other/ws");
       }},
      {"team_decline_invite", {{"id", invite_b}}, "POST /v1/teams/invites/{id}/decline",
       "/v1/teams/invites/" + percent_encode(invite_b) + "/decline",
       [&](const Result<Json>& r, const Json&) {
         ok(r);
         EXPECT_EQ(*r, nullptr);
       }},
      {"team_update_access",
       {{"workspaceId", kWs}, {"accountId", member}, {"permissions", {{"calendar", "read"}, {"kpi", true}}}},
       "POST /v1/teams/{ws}/members/{accountId}/access",
       "/v1/teams/" + kWsSegment + "/members/" + percent_encode(member) + "/access",
       [&](const Result<Json>& r, const Json& request) {
         ok(r);
         // Only permissions were given, so the role is sent as null. The grants keep their types:
         // "read" stays a text and true a boolean.
         EXPECT_EQ(Json::parse(request["body"].get<std::string>()),
                   (Json{{"role", nullptr}, {"permissions", {{"calendar", "read"}, {"kpi", true}}}}));
       }},
      {"team_set_member_budget", {{"workspaceId", kWs}, {"accountId", member}, {"budgetCostMinor", 1235}},
       "POST /v1/teams/{ws}/members/{accountId}/access",
       "/v1/teams/" + kWsSegment + "/members/" + percent_encode(member) + "/access",
       [&](const Result<Json>& r, const Json& request) {
         ok(r);
         // Uses the same route as team_update_access, but the body holds nothing except the two
         // budget fields. A role or permissions key, even a null one, would fail this comparison.
         EXPECT_EQ(Json::parse(request["body"].get<std::string>()),
                   (Json{{"budgetHours", nullptr}, {"budgetCostMinor", 1235}}));
       }},
      {"team_share_sub_cmd", {{"parentId", kWs}, {"subId", kSub}}, "POST /v1/teams/{parentId}/share-sub",
       "/v1/teams/" + kWsSegment + "/share-sub",
       [&](const Result<Json>& r, const Json& request) {
         ok(r);
         // The parent goes into the path and only the sub-workspace into the body.
         EXPECT_EQ(Json::parse(request["body"].get<std::string>()), (Json{{"subId", kSub}}));
       }},
      {"get_my_availability", Json::object(), "GET /v1/me/availability", "/v1/me/availability",
       [&](const Result<Json>& r, const Json&) {
         ok(r);
         // Nothing has been saved for this account yet; the next row does that.
         EXPECT_EQ((*r)["isDefault"], true);
       }},
      {"set_my_availability", {{"availability", availability}}, "POST /v1/me/availability", "/v1/me/availability",
       [&](const Result<Json>& r, const Json& request) {
         ok(r);
         EXPECT_EQ(Json::parse(request["body"].get<std::string>()), availability);
       }},
      {"team_freebusy", {{"workspaceId", kWs}, {"accountIds", {admin, member}}, {"fromUnix", 1767225600},
                         {"toUnix", 1767830400}},
       "POST /v1/teams/{ws}/freebusy", "/v1/teams/" + kWsSegment + "/freebusy",
       [&](const Result<Json>& r, const Json&) {
         ok(r);
         // One entry for each of the two account ids asked about.
         EXPECT_EQ((*r)["people"].size(), 2u);
       }},
      {"team_remove_member", {{"workspaceId", kWs}, {"accountId", member}},
       "POST /v1/teams/{ws}/members/{accountId}/remove",
       "/v1/teams/" + kWsSegment + "/members/" + percent_encode(member) + "/remove",
       [&](const Result<Json>& r, const Json&) {
         ok(r);
         EXPECT_EQ(*r, nullptr);
       }},
      {"team_leave", {{"workspaceId", kWs}}, "POST /v1/teams/{ws}/leave", "/v1/teams/" + kWsSegment + "/leave",
       [&](const Result<Json>& r, const Json&) {
         // A refusal is the expected outcome here, yet the request must still have been sent: the
         // loop below checks its route and target like those of any other row.
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().message, "You own this workspace \u2014 transfer it before leaving.");
       }},
      {"team_transfer", {{"workspaceId", kWs}, {"accountId", admin}}, "POST /v1/teams/{ws}/transfer",
       "/v1/teams/" + kWsSegment + "/transfer",
       [&](const Result<Json>& r, const Json& request) {
         ok(r);
         // The workspace is named by the path alone, the new owner by the body alone.
         EXPECT_EQ(Json::parse(request["body"].get<std::string>()), (Json{{"accountId", admin}}));
         // The former owner stays on as an admin, here too.
         EXPECT_EQ(cached_workspace_role(cache(), kWs), "admin");
       }},
  };
  // A row lost in an edit fails here and does not just go untested.
  ASSERT_EQ(rows.size(), 20u);

  // Signed out: every command answers the same text and sends nothing.
  ASSERT_TRUE(call("sync_sign_out"));
  const auto seen_before = team_requests().size();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = call(row.name, row.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Not signed in.");
  }
  EXPECT_EQ(team_requests().size(), seen_before);

  // It has to be the same account again: the ids in the rows and the ownership of the team belong
  // to it.
  ASSERT_TRUE(call("sync_sign_in", {{"email", "owner@relay.test"}, {"password", "password1"}, {"remember", true}}));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = team_requests().size();
    auto r = call(row.name, row.args);
    const auto seen = team_requests();
    // More than one request may follow a command, so only growth is required. The check also
    // guards the next step, since seen[before] exists only if the list became longer.
    ASSERT_GT(seen.size(), before);
    // The command's own request is its first (the push before a leave goes elsewhere).
    const Json& request = seen[before];
    // The two comparisons complement each other. A matching route shows that the server took the
    // escaped id as a single segment; a matching target shows exactly how it was escaped.
    EXPECT_EQ(request["route"], row.route);
    EXPECT_EQ(request["target"], row.target);
    // The result is handed over unchecked, because team_leave has to fail where the other rows
    // succeed.
    row.check(r, request);
  }
}

TEST_F(TeamsRelayTest, FailuresAnswerTheirOwnTexts) {
  const std::string me = sign_in_as("fails@relay.test");
  control("POST", "/control/teams", {{"workspaceId", kWs}, {"owner", me}});
  // Several cases use the same command, so the label "what" and not the command name marks a
  // failure in the output.
  struct Case {
    const char* what;
    const char* command;
    Json args;
    Json fault;  // null: the stand-in's own answer
    std::string error;
  };
  // A known error code gets a text of its own, and anything else falls back to a general one. Two
  // cases show this with the same 403 from the add-member route: {"error": "not_authorized"} gives
  // the owner-or-admin text, while the body "nope" gives "Couldn't add that member." A status of
  // 200 does not count as success by itself either: a body that cannot be decoded gives
  // kDecodeText.
  const Case cases[] = {
      {"add-member: no account with the address", "team_add_member",
       {{"workspaceId", kWs}, {"email", "nobody@relay.test"}, {"role", "member"}}, nullptr,
       "No Zorvane account has that email yet \u2014 they need to sign up first."},
      {"add-member: not JSON", "team_add_member", {{"workspaceId", kWs}, {"email", "x@relay.test"}, {"role", "member"}},
       {{"route", "POST /v1/teams/{ws}/members"}, {"status", 403}, {"body", "nope"}}, "Couldn't add that member."},
      {"add-member: not allowed", "team_add_member",
       {{"workspaceId", kWs}, {"email", "x@relay.test"}, {"role", "member"}},
       {{"route", "POST /v1/teams/{ws}/members"}, {"status", 403}, {"json", {{"error", "not_authorized"}}}},
       "Only the Workspace owner or an admin can add members."},
      {"invite: 502 without a body", "team_invite", {{"workspaceId", kWs}, {"email", "a@relay.test"}, {"role", "member"}},
       {{"route", "POST /v1/teams/{ws}/invites"}, {"status", 502}, {"body", ""}},
       "Something went wrong (HTTP 502): <empty body>"},
      {"invite: a bad address", "team_invite", {{"workspaceId", kWs}, {"email", "not an address"}, {"role", "member"}},
       nullptr, "invalid email address"},
      {"withdraw: gone", "team_withdraw_invite", {{"id", "no-such"}}, nullptr, "That invitation is no longer available."},
      {"workspace invites: 500", "team_workspace_invites", {{"workspaceId", kWs}},
       {{"route", "GET /v1/teams/{ws}/invites"}, {"status", 500}, {"json", {{"error", "x"}}}},
       "HTTP status server error (500 Internal Server Error)"},
      {"workspace invites: no list", "team_workspace_invites", {{"workspaceId", kWs}},
       {{"route", "GET /v1/teams/{ws}/invites"}, {"status", 200}, {"json", Json::object()}}, kDecodeText},
      {"roster: a stranger's workspace", "team_roster", {{"workspaceId", "not-mine"}}, nullptr,
       "HTTP status client error (403 Forbidden)"},
      {"contacts: 404", "team_contacts", {{"q", "a"}}, {{"route", "GET /v1/teams/contacts"}, {"status", 404}},
       "404"},
      {"save hours: refused", "set_my_availability", {{"availability", {{"tz", "Nowhere/Else"}}}}, nullptr,
       "Couldn't save availability (422 Unprocessable Entity)"},
      {"free/busy: an unknown status", "team_freebusy",
       {{"workspaceId", kWs}, {"accountIds", Json::array()}, {"fromUnix", 0}, {"toUnix", 60}},
       {{"route", "POST /v1/teams/{ws}/freebusy"}, {"status", 499}}, "Couldn't load availability (499 <unknown status code>)"},
      {"remove: oneself", "team_remove_member", {{"workspaceId", kWs}, {"accountId", me}}, nullptr,
       "To remove yourself, use Leave team."},
      {"transfer: to oneself", "team_transfer", {{"workspaceId", kWs}, {"accountId", me}}, nullptr,
       "That's you \u2014 you already own this workspace."},
      {"leave: 200 without JSON", "team_leave", {{"workspaceId", kWs}},
       {{"route", "POST /v1/teams/{ws}/leave"}, {"status", 200}, {"body", "ok"}}, kDecodeText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    control("DELETE", "/control/faults");
    if (!c.fault.is_null()) fault(c.fault);
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r) << r->dump();
    // Compared as a part of the message, so a case can name just the piece that matters, such as
    // "404".
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
  }
  // None of these failures may leave a member count behind.
  EXPECT_EQ(number("SELECT COUNT(*) FROM ws_member_counts"), 0);
}

TEST_F(TeamsRelayTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
  // Signed in on purpose: otherwise the refusal could be "Not signed in." and would say nothing
  // about the arguments.
  sign_in_as("args@relay.test");
  struct Case {
    const char* command;
    Json args;
    // The argument the message must name; null where only the refusal itself is checked.
    const char* key;
  };
  // The cases cover fractions where whole numbers are needed (7.5, 1.5), a text in place of a
  // list, and a missing id. The id ".." is a valid text but no usable segment: percent-encoding
  // leaves dots alone, so /v1/teams/../roster would resolve to /v1/roster.
  const Case cases[] = {
      {"team_set_member_budget", {{"workspaceId", kWs}, {"accountId", "a"}, {"budgetHours", 7.5}}, "budgetHours"},
      {"team_freebusy", {{"workspaceId", kWs}, {"accountIds", Json::array()}, {"fromUnix", 1.5}, {"toUnix", 2}},
       "fromUnix"},
      {"team_freebusy", {{"workspaceId", kWs}, {"accountIds", "a"}, {"fromUnix", 1}, {"toUnix", 2}}, "accountIds"},
      {"team_roster", Json::object(), "workspaceId"},
      {"team_roster", {{"workspaceId", ".."}}, nullptr},
      {"team_remove_member", {{"workspaceId", kWs}, {"accountId", ""}}, nullptr},
  };
  const auto before = team_requests().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r);
    if (c.key) {
      EXPECT_NE(r.error().message.find(c.key), std::string::npos) << r.error().message;
    }
  }
  // Counted once after the loop, so a request sent by any of the cases shows up here.
  EXPECT_EQ(team_requests().size(), before);
}

}  // namespace
}  // namespace zv::sync
