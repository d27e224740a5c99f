// The teams group over raw HTTP: who may do what, the life of an invitation and its
// mailed link, families moving together, free/busy privacy, working hours, what a
// restart keeps, and the sync group's rules for workspace records and job roles.
#include "core/uuid.h"
#include "test_support.h"

namespace zv::standin::testing {
namespace {

// Exercises the teams routes, the control face that plants and inspects teams, and the sync pushes
// that lean on team roles, all over HTTP. The fixture plants one team, W, and signs in a small
// cast of users; a test then acts as one of them through as() and looks at the stored result
// through control(). Tests address members by their position in the answer, so the order in which
// seed() lists people matters to them. Accounts have to exist before person() can sign them in,
// and as() picks up tokens from the shared users map at the moment of the call.
class TeamsGroupTest : public StandInTest {
 protected:
  // The token is what the routes accept as proof of identity, while the id is what other people's
  // requests name, as in a removal path. Both are needed because tests act as a user and also aim
  // at one.
  struct User {
    std::string id, email, token;
  };

  // Seeding W creates the accounts of its cast on demand, so it has to come before the sign-ins.
  // The stranger belongs to no team and would otherwise have no account, hence the separate
  // request. The map keys are the short names, so "reporting" is the person whose role is
  // "reporting_only".
  void SetUp() override {
    StandInTest::SetUp();
    seed("W", "Acme");
    control("POST", "/control/accounts", {{"email", "stranger@team.test"}, {"password", "password1"}});
    for (const char* who : {"owner", "admin", "member", "reporting", "stranger", "target"}) users[who] = person(std::string(who) + "@team.test");
  }

  // The id starts blank because it can only be asked for once the token exists: sign in first,
  // then read the id from /v1/me with that token.
  User person(const std::string& email) {
    User u{"", email, sign_in(email, "password1")};
    u.id = call(*api(), "GET", "/v1/me", nullptr, token(u.token)).body["id"];
    return u;
  }

  // A team with the usual cast: an owner, an admin, a member with some access, a
  // reporting-only member and a plain member to act on.
  Json seed(const std::string& ws, const std::string& name = "Team", const Json& parent = nullptr,
            const Json& invitations = Json::array()) {
    // Positions count from the owner: 0 owner, 1 admin, 2 member, 3 reporting, 4 target. Tests
    // index with them, for example members[4] for the target, so a new person belongs at the end.
    // The member has a budget in hours and the target one in money, which lets tests tell one's
    // own budget from somebody else's.
    Json body = {{"workspaceId", ws},
                 {"name", name},
                 {"parentId", parent},
                 {"owner", {{"email", "owner@team.test"}, {"name", "Olive Owner"}}},
                 {"members",
                  {{{"email", "admin@team.test"}, {"role", "admin"}, {"name", "Ada Admin"}},
                   {{"email", "member@team.test"},
                    {"role", "member"},
                    {"permissions", {{"calendar", "read"}}},
                    {"budgetHours", 20}},
                   {{"email", "reporting@team.test"}, {"role", "reporting_only"}},
                   {{"email", "target@team.test"}, {"role", "member"}, {"budgetCostMinor", 5000}}}},
                 {"invitations", invitations}};
    // The answer lists the planted invitations with their ids, which the role matrix puts into its
    // paths. Seeding the same workspace again is allowed, and tests do it to add to W.
    return control("POST", "/control/teams", body);
  }

  // Looks the user up with at(), so a mistyped name throws instead of quietly adding an empty user
  // with no token. A null body is the default for routes that take none.
  Answer as(const std::string& who, const std::string& method, const std::string& path, const Json& body = nullptr) {
    return call(*api(), method, path, body, token(users.at(who).token));
  }

  // Gives an empty string for an answer without an error, so tables can write "" for success and
  // compare it the same way as a refusal.
  static std::string error_of(const Answer& a) { return a.body.is_object() ? a.body.value("error", "") : ""; }

  // Keeps the order of the answer, and callers compare whole vectors, so a change in the order of
  // memberships fails those tests as well as a missing workspace does.
  std::vector<std::string> workspaces_of(const std::string& who) {
    std::vector<std::string> out;
    auto a = as(who, "GET", "/v1/teams/memberships");
    EXPECT_EQ(a.status, 200) << a.raw;
    for (const auto& m : a.body["memberships"]) out.push_back(m["workspaceId"]);
    return out;
  }

  // Takes the newest mail to the address, finds the link that carries this server's port, and cuts
  // out the 64 characters after "/invite/". When an address gets a second invitation this returns
  // the second token, so a test that needs the first must fetch it before.
  std::string mailed_token(const std::string& to) {
    auto mails = control("GET", "/control/mail?to=" + to)["mails"];
    EXPECT_FALSE(mails.empty()) << to;
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // by EXPECT and the function leaves by hand. Without this return, back() would be called on an
    // empty list.
    if (mails.empty()) return "";
    const std::string body = mails.back()["body"];
    const std::string lead = "http://127.0.0.1:" + std::to_string(server->api_port()) + "/invite/";
    const auto at = body.find(lead);
    EXPECT_NE(at, std::string::npos) << body;
    if (at == std::string::npos) return "";
    return body.substr(at + lead.size(), 64);
  }

  // Zero stands for no HTTP answer at all, which no expected status equals, so a dead connection
  // shows up as a plain mismatch.
  int link_status(const std::string& link_token) {
    auto r = api()->Get("/invite/" + link_token);
    return r ? r->status : 0;
  }

  std::map<std::string, User> users;
};

// Every route against every kind of caller, each on a team of its own.
TEST_F(TeamsGroupTest, RoleMatrix) {
  // The order is the column order of expect in the table below: column 2 is the member, column 4
  // the stranger. Adding a role here means adding a column to each row.
  const std::vector<std::string> roles = {"owner", "admin", "member", "reporting", "stranger"};
  const std::string target = users["target"].id;
  struct Route {
    std::string name, method, path;  // "{ws}" and "{invite}" filled per cell
    Json body;
    std::vector<std::string> expect;  // per role: "200", or "403 not_authorized", ...
  };
  // One row per route and one column per role. In the "leave" row, for instance, column 0 says the
  // owner gets "403 owner_cannot_leave" while the next three may go. A member of the team who may
  // not transfer hears not_owner, but the stranger hears not_authorized, because membership is
  // what fails first for them.
  const std::vector<Route> routes = {
      {"roster", "GET", "/v1/teams/{ws}/roster", nullptr, {"200", "200", "200", "200", "403 not_authorized"}},
      {"members", "GET", "/v1/teams/{ws}/members", nullptr, {"200", "200", "200", "200", "403 not_authorized"}},
      {"invite", "POST", "/v1/teams/{ws}/invites",
       {{"email", "new@team.test"}, {"role", "member"}, {"workspaceName", nullptr}, {"permissions", nullptr},
        {"message", nullptr}, {"workspaceIds", nullptr}},
       {"200", "200", "403 not_authorized", "403 not_authorized", "403 not_authorized"}},
      {"add member", "POST", "/v1/teams/{ws}/members", {{"email", "stranger@team.test"}, {"role", "member"}},
       {"201", "201", "403 not_authorized", "403 not_authorized", "403 not_authorized"}},
      {"list invitations", "GET", "/v1/teams/{ws}/invites", nullptr,
       {"200", "200", "403 not_authorized", "403 not_authorized", "403 not_authorized"}},
      {"withdraw", "POST", "/v1/teams/invites/{invite}/withdraw", nullptr,
       {"200", "200", "403 not_authorized", "403 not_authorized", "403 not_authorized"}},
      {"remove", "POST", "/v1/teams/{ws}/members/" + target + "/remove", nullptr,
       {"200", "200", "403 not_authorized", "403 not_authorized", "403 not_authorized"}},
      {"access", "POST", "/v1/teams/{ws}/members/" + target + "/access", {{"role", "admin"}, {"permissions", nullptr}},
       {"200", "200", "403 not_authorized", "403 not_authorized", "403 not_authorized"}},
      {"budget", "POST", "/v1/teams/{ws}/members/" + target + "/access",
       {{"budgetHours", 12}, {"budgetCostMinor", nullptr}},
       {"200", "200", "403 not_authorized", "403 not_authorized", "403 not_authorized"}},
      {"share sub", "POST", "/v1/teams/{ws}/share-sub", {{"subId", "{sub}"}},
       {"200", "200", "403 not_authorized", "403 not_authorized", "403 not_authorized"}},
      {"leave", "POST", "/v1/teams/{ws}/leave", nullptr,
       {"403 owner_cannot_leave", "200", "200", "200", "403 not_authorized"}},
      {"transfer", "POST", "/v1/teams/{ws}/transfer", {{"accountId", target}},
       {"200", "403 not_owner", "403 not_owner", "403 not_owner", "403 not_authorized"}},
      {"free/busy", "POST", "/v1/teams/{ws}/freebusy",
       {{"accountIds", {target}}, {"fromUnix", 1'800'000'000}, {"toUnix", 1'800'086'400}},
       {"200", "200", "200", "200", "403 not_authorized"}},
  };
  // Searches from the start again after each replacement until the key is gone. A value that
  // contained its own key would therefore loop forever; the ids used here have no braces.
  auto fill = [](std::string text, const std::string& key, const std::string& value) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, key.size(), value);
    return text;
  };
  for (std::size_t r = 0; r < routes.size(); ++r) {
    for (std::size_t k = 0; k < roles.size(); ++k) {
      // Each cell gets its own workspace, such as "matrix-6-owner" for the removal row, because
      // many routes change the team. Were it shared, the target removed by the owner would no
      // longer be there for the admin to remove.
      const std::string ws = "matrix-" + std::to_string(r) + "-" + roles[k];
      // The planted invitation exists so that the withdraw row has an open one to aim at; its id
      // is known only from this answer.
      const Json seeded = seed(ws, "Team", nullptr, Json::array({{{"email", "invited@team.test"}}}));
      const std::string sub = "sub-" + ws;
      std::string path = fill(fill(routes[r].path, "{ws}", ws), "{invite}", seeded["invitations"][0]["id"]);
      // The placeholder sits somewhere inside the JSON, so the body is turned into text, filled
      // and parsed again. The sub's id names a workspace that has no members yet, which the share
      // route accepts.
      Json body = routes[r].body.is_null() ? Json(nullptr) : Json::parse(fill(routes[r].body.dump(), "{sub}", sub));
      auto a = as(roles[k], routes[r].method, path, body);
      // Success is written as the bare status, which still separates 200 from the 201 of adding a
      // member. A refusal carries its error name too, since several reasons share the status 403.
      const std::string got = a.status < 300 ? std::to_string(a.status) : std::to_string(a.status) + " " + error_of(a);
      EXPECT_EQ(got, routes[r].expect[k]) << routes[r].name << " as " << roles[k] << ": " << a.raw;
      EXPECT_TRUE(a.body.is_object()) << routes[r].name << " as " << roles[k] << " answers a JSON object";
    }
  }
}

// Who a change may aim at, and what a body may hold.
TEST_F(TeamsGroupTest, TargetsRolesPermissionsAndBudgets) {
  const std::string owner = users["owner"].id, target = users["target"].id, stranger = users["stranger"].id;
  auto access = [&](const std::string& who, const std::string& account, const Json& body) {
    return as(who, "POST", "/v1/teams/W/members/" + account + "/access", body);
  };
  struct Case {
    std::string name;
    std::function<Answer()> run;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"remove oneself", [&] { return as("admin", "POST", "/v1/teams/W/members/" + users["admin"].id + "/remove"); }, 400, "use_leave"},
      {"remove the owner", [&] { return as("admin", "POST", "/v1/teams/W/members/" + owner + "/remove"); }, 403, "cannot_remove_owner"},
      {"remove a stranger", [&] { return as("owner", "POST", "/v1/teams/W/members/" + stranger + "/remove"); }, 404, "not_a_member"},
      {"owner's access", [&] { return access("admin", owner, {{"role", "member"}, {"permissions", nullptr}}); }, 403, "not_authorized"},
      {"owner's budget", [&] { return access("admin", owner, {{"budgetHours", 1}, {"budgetCostMinor", nullptr}}); }, 403, "not_authorized"},
      {"a stranger's access", [&] { return access("owner", stranger, {{"role", "member"}, {"permissions", nullptr}}); }, 404, "not_a_member"},
      {"role owner", [&] { return access("owner", target, {{"role", "owner"}, {"permissions", nullptr}}); }, 400, "invalid_role"},
      {"role boss", [&] { return access("owner", target, {{"role", "boss"}, {"permissions", nullptr}}); }, 400, "invalid_role"},
      {"unknown level", [&] { return access("owner", target, {{"role", nullptr}, {"permissions", {{"calendar", "all"}}}}); }, 400, "invalid_permissions"},
      {"create is for projects", [&] { return access("owner", target, {{"role", nullptr}, {"permissions", {{"files", "create"}}}}); }, 400, "invalid_permissions"},
      {"unknown key", [&] { return access("owner", target, {{"role", nullptr}, {"permissions", {{"vault", true}}}}); }, 400, "invalid_permissions"},
      {"a switch as text", [&] { return access("owner", target, {{"role", nullptr}, {"permissions", {{"kpi", "yes"}}}}); }, 400, "invalid_permissions"},
      {"permissions a list", [&] { return access("owner", target, {{"role", nullptr}, {"permissions", Json::array()}}); }, 400, "invalid_permissions"},
      {"hours with a fraction", [&] { return access("owner", target, {{"budgetHours", 7.5}, {"budgetCostMinor", nullptr}}); }, 400, "invalid_budget"},
      {"negative money", [&] { return access("owner", target, {{"budgetHours", nullptr}, {"budgetCostMinor", -1}}); }, 400, "invalid_budget"},
      {"both budgets", [&] { return access("owner", target, {{"budgetHours", 1}, {"budgetCostMinor", 100}}); }, 400, "invalid_budget"},
      {"hours as text", [&] { return access("owner", target, {{"budgetHours", "10"}, {"budgetCostMinor", nullptr}}); }, 400, "invalid_body"},
      {"nothing to change", [&] { return access("owner", target, Json::object()); }, 400, "invalid_body"},
      {"transfer to oneself", [&] { return as("owner", "POST", "/v1/teams/W/transfer", {{"accountId", owner}}); }, 409, "already_owner"},
      {"transfer to a stranger", [&] { return as("owner", "POST", "/v1/teams/W/transfer", {{"accountId", stranger}}); }, 404, "not_a_member"},
      {"transfer without a body", [&] { return as("owner", "POST", "/v1/teams/W/transfer"); }, 400, "invalid_body"},
      {"add an unknown address", [&] { return as("owner", "POST", "/v1/teams/W/members", {{"email", "nobody@team.test"}, {"role", "member"}}); }, 404, "no_such_account"},
      {"add a member twice", [&] { return as("owner", "POST", "/v1/teams/W/members", {{"email", "target@team.test"}, {"role", "member"}}); }, 409, "already_member"},
      {"add the owner", [&] { return as("admin", "POST", "/v1/teams/W/members", {{"email", "OWNER@team.test"}, {"role", "member"}}); }, 409, "already_owner"},
      {"add as owner", [&] { return as("owner", "POST", "/v1/teams/W/members", {{"email", "stranger@team.test"}, {"role", "owner"}}); }, 400, "invalid_role"},
      {"share a workspace with itself", [&] { return as("owner", "POST", "/v1/teams/W/share-sub", {{"subId", "W"}}); }, 400, "not_a_sub"},
      {"free/busy over 120 days", [&] { return as("member", "POST", "/v1/teams/W/freebusy", {{"accountIds", Json::array()}, {"fromUnix", 0}, {"toUnix", 120 * 86400 + 1}}); }, 400, "invalid_span"},
      {"free/busy backwards", [&] { return as("member", "POST", "/v1/teams/W/freebusy", {{"accountIds", Json::array()}, {"fromUnix", 10}, {"toUnix", 10}}); }, 400, "invalid_span"},
      {"free/busy ids not texts", [&] { return as("member", "POST", "/v1/teams/W/freebusy", {{"accountIds", {1}}, {"fromUnix", 0}, {"toUnix", 10}}); }, 400, "invalid_body"},
  };
  for (const auto& c : cases) {
    auto a = c.run();
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw;
    EXPECT_EQ(error_of(a), c.error) << c.name;
  }
  // None of the refusals changed anything.
  auto view = control("GET", "/control/teams/W");
  // Stops the test if the count is off, because the next lines index position 4, the target. That
  // person was aimed at by most of the refused changes, so an unchanged role and the planted 5000
  // are the proof that nothing leaked through.
  ASSERT_EQ(view["members"].size(), 5u);
  EXPECT_EQ(view["members"][4]["role"], "member");
  EXPECT_EQ(view["members"][4]["budgetCostMinor"], 5000);
  // Not JSON at all.
  auto raw = api()->Post("/v1/teams/W/members/" + target + "/access", token(users["owner"].token), "{role", "application/json");
  // Compares the exact bytes of the answer, so spacing and any extra key count too. The text sent
  // is cut off in the middle of an object and cannot be parsed.
  EXPECT_EQ(raw->body, R"({"error":"invalid_body"})");

  // What is allowed: a null leaves the value, budgets set and clear.
  EXPECT_EQ(access("admin", target, {{"role", nullptr}, {"permissions", {{"contacts", true}, {"projects", "create"}, {"defaultCategoryId", nullptr}}}}).status, 200);
  EXPECT_EQ(access("admin", target, {{"role", "reporting_only"}, {"permissions", nullptr}}).status, 200);
  // Zero is a budget and null is none. Setting the hours also clears the money: the target came
  // with a cost of 5000, and after this call has 0 hours and a null cost, in line with the refusal
  // of two budgets at once.
  EXPECT_EQ(access("admin", target, {{"budgetHours", 0}, {"budgetCostMinor", nullptr}}).status, 200);
  auto t = control("GET", "/control/teams/W")["members"][4];
  EXPECT_EQ(t["role"], "reporting_only");
  EXPECT_EQ(t["permissions"], Json::parse(R"({"contacts":true,"projects":"create","defaultCategoryId":null})"));
  EXPECT_EQ(t["budgetHours"], 0);
  EXPECT_EQ(t["budgetCostMinor"], nullptr);
  // With both keys present and null the request is a valid one that clears the budget, unlike the
  // empty object refused above, which has nothing to change.
  EXPECT_EQ(access("admin", target, {{"budgetHours", nullptr}, {"budgetCostMinor", nullptr}}).status, 200);
  EXPECT_EQ(control("GET", "/control/teams/W")["members"][4]["budgetHours"], nullptr);
}

// What each caller sees of a roster and a member list, read strictly.
TEST_F(TeamsGroupTest, RostersShowManagersEverythingAndOthersTheirOwn) {
  // Seeds W a second time with the same cast, which must not double anyone: the roster below still
  // counts five. The address has capitals so that the test can see it stored in lower case.
  seed("W", "Acme", nullptr, Json::array({{{"email", "Pending@Team.test"}, {"role", "admin"}, {"permissions", {{"kpi", true}}}}}));
  // Names neither members nor invitations, and gives the owner by id instead of by address. The
  // checks below still find five members and the pending invitation, so lists left out of a seed
  // leave the team's own untouched.
  control("POST", "/control/teams", {{"workspaceId", "W"}, {"owner", users["owner"].id},
                                     {"former", {{{"email", "gone@team.test"}, {"kind", "left"}, {"at", 1000}}}}});
  auto managed = as("admin", "GET", "/v1/teams/W/roster");
  ASSERT_EQ(managed.status, 200) << managed.raw;
  EXPECT_EQ(managed.body["canManage"], true);
  EXPECT_EQ(managed.body["myRole"], "admin");
  const Json& active = managed.body["activeMembers"];
  ASSERT_EQ(active.size(), 5u);
  // Compares the whole object, which also proves what is absent: someone without permissions or a
  // budget has no such keys at all, not null ones.
  EXPECT_EQ(active[0], Json({{"accountId", users["owner"].id}, {"email", "owner@team.test"}, {"name", "Olive Owner"}, {"role", "owner"}}));
  EXPECT_EQ(active[2]["budgetHours"], 20);
  EXPECT_EQ(active[2]["permissions"], Json({{"calendar", "read"}}));
  EXPECT_EQ(active[4]["budgetCostMinor"], 5000);
  ASSERT_EQ(managed.body["pending"].size(), 1u);
  EXPECT_EQ(managed.body["pending"][0]["email"], "pending@team.test");
  EXPECT_EQ(managed.body["pending"][0]["role"], "admin");
  EXPECT_EQ(managed.body["pending"][0]["permissions"], Json({{"kpi", true}}));
  EXPECT_TRUE(managed.body["pending"][0]["invitedAt"].is_number_integer());
  EXPECT_EQ(managed.body["inactive"], Json::parse(R"([{"email":"gone@team.test","kind":"left","at":1000}])"));

  // The same roster read by someone who cannot manage. Pending and former people come back as
  // empty lists, not as missing keys, and budgets are cut down to the caller's own: position 2 is
  // the caller, position 4 the target with the planted 5000.
  auto own = as("member", "GET", "/v1/teams/W/roster");
  EXPECT_EQ(own.body["canManage"], false);
  EXPECT_EQ(own.body["myRole"], "member");
  EXPECT_EQ(own.body["pending"], Json::array());
  EXPECT_EQ(own.body["inactive"], Json::array());
  EXPECT_EQ(own.body["activeMembers"][2]["budgetHours"], 20) << "one's own budget";
  EXPECT_FALSE(own.body["activeMembers"][4].contains("budgetCostMinor")) << "nobody else's";

  auto list = as("reporting", "GET", "/v1/teams/W/members");
  EXPECT_EQ(list.body["canManage"], false);
  ASSERT_EQ(list.body["members"].size(), 5u);
  // An exact comparison again: the entry has a status, and even for an admin nothing about
  // permissions or budgets.
  EXPECT_EQ(list.body["members"][1], Json({{"accountId", users["admin"].id}, {"email", "admin@team.test"}, {"name", "Ada Admin"},
                                           {"role", "admin"}, {"status", "active"}}));

  // Memberships carry budgets, the managers' pending count and the parent.
  seed("S", "Sub", "W");
  // Memberships come back with W before S. The owner may manage and so is told of the one open
  // invitation; the member, read further down, gets 0 for the same workspace, not a missing key.
  // The top workspace has no parentId key, whereas the sub names its parent by id and by name.
  auto mine = as("owner", "GET", "/v1/teams/memberships").body["memberships"];
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0]["pendingCount"], 1);
  EXPECT_EQ(mine[0]["memberCount"], 5);
  EXPECT_FALSE(mine[0].contains("parentId"));
  EXPECT_EQ(mine[1]["parentId"], "W");
  EXPECT_EQ(mine[1]["parentName"], "Acme");
  auto theirs = as("member", "GET", "/v1/teams/memberships").body["memberships"];
  EXPECT_EQ(theirs[0]["pendingCount"], 0);
  EXPECT_EQ(theirs[0]["budgetHours"], 20);
}

// Removal, leave and transfer take the workspaces filed below along.
TEST_F(TeamsGroupTest, AFamilyMovesTogether) {
  // W, S and SS form a chain and V stands apart, all four with the same cast. Two levels are
  // needed to see that a change reaches further than the direct sub, and V shows where it has to
  // stop.
  seed("S", "Sub", "W");
  seed("SS", "Sub of sub", "S");
  seed("V", "Unrelated");
  EXPECT_EQ(as("admin", "POST", "/v1/teams/W/members/" + users["target"].id + "/remove").status, 200);
  EXPECT_EQ(workspaces_of("target"), (std::vector<std::string>{"V"}));
  // Starts in the middle of the chain: leaving S drops S and SS but not W above it, so the member
  // is left with W and V.
  EXPECT_EQ(as("member", "POST", "/v1/teams/S/leave").status, 200);
  EXPECT_EQ(workspaces_of("member"), (std::vector<std::string>{"W", "V"})) << "leaving a sub keeps its parent";

  // The receiver is a reporting-only member, so the role held before does not matter, membership
  // does. The former owner becomes an admin in each of the three workspaces.
  EXPECT_EQ(as("owner", "POST", "/v1/teams/W/transfer", {{"accountId", users["reporting"].id}}).status, 200);
  for (const char* ws : {"W", "S", "SS"}) {
    auto view = control("GET", std::string("/control/teams/") + ws);
    std::map<std::string, std::string> roles;
    for (const auto& m : view["members"]) roles[m["email"]] = m["role"];
    EXPECT_EQ(roles["reporting@team.test"], "owner") << ws;
    EXPECT_EQ(roles["owner@team.test"], "admin") << ws;
  }
  EXPECT_EQ(control("GET", "/control/teams/V")["members"][0]["role"], "owner") << "the rest stays";
  // The new owner cannot leave; the old one now can, with the whole family.
  EXPECT_EQ(error_of(as("reporting", "POST", "/v1/teams/W/leave")), "owner_cannot_leave");
  // Possible only after the transfer, since an owner may not leave. It again covers W, S and SS,
  // which leaves just V.
  EXPECT_EQ(as("owner", "POST", "/v1/teams/W/leave").status, 200);
  EXPECT_EQ(workspaces_of("owner"), (std::vector<std::string>{"V"}));

  // Read from S, although the target and the old owner went by way of W: each workspace of the
  // family keeps its own record of who went and how. The list is in the order of events, and the
  // new owner may see it because owners manage.
  auto former = as("reporting", "GET", "/v1/teams/S/roster").body["inactive"];
  std::vector<std::string> seen;
  for (const auto& f : former) seen.push_back(f["email"].get<std::string>() + " " + f["kind"].get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{"target@team.test removed", "member@team.test left", "owner@team.test left"}));
}

// One invitation, one answer: every way it ends also ends its link and later calls.
TEST_F(TeamsGroupTest, InvitationLife) {
  seed("S", "Sub", "W");
  control("POST", "/control/accounts", {{"email", "other@team.test"}, {"password", "password1"}});
  users["other"] = person("other@team.test");
  // The step in before runs after the invitation has been mailed and before the acceptance under
  // test. The link field is the status of the mailed page after that acceptance was tried: 410
  // once the invitation has ended, 200 while it is still open.
  struct Case {
    std::string name;
    std::function<void(const std::string& id, const std::string& invitee)> before;
    std::string answer_as;  // "invitee" or a user
    int status;
    std::string error;
    int link;
  };
  const std::vector<Case> cases = {
      {"accepted once", [](auto&, auto&) {}, "invitee", 200, "", 410},
      {"accepted twice",
       [&](const std::string& id, const std::string& who) { EXPECT_EQ(as(who, "POST", "/v1/teams/invites/" + id + "/accept").status, 200); },
       "invitee", 404, "no_such_invite", 410},
      {"after removal",
       [&](const std::string& id, const std::string& who) {
         // Joins and is then removed. The used invitation must not work as a way back in, so the
         // second acceptance is answered like one for an ended invitation.
         as(who, "POST", "/v1/teams/invites/" + id + "/accept");
         const std::string me = as(who, "GET", "/v1/me").body["id"];
         EXPECT_EQ(as("owner", "POST", "/v1/teams/W/members/" + me + "/remove").status, 200);
       },
       "invitee", 404, "no_such_invite", 410},
      {"withdrawn",
       [&](const std::string& id, const std::string&) { EXPECT_EQ(as("admin", "POST", "/v1/teams/invites/" + id + "/withdraw").status, 200); },
       "invitee", 404, "no_such_invite", 410},
      {"declined",
       [&](const std::string& id, const std::string& who) { EXPECT_EQ(as(who, "POST", "/v1/teams/invites/" + id + "/decline").status, 200); },
       "invitee", 404, "no_such_invite", 410},
      {"replaced by a newer one",
       [&](const std::string&, const std::string& who) {
         // A second invitation to the same address ends the first. The acceptance below uses the
         // first id and the first link, so both have to be dead even though the address does have
         // an open invitation.
         EXPECT_EQ(as("owner", "POST", "/v1/teams/W/invites", {{"email", users[who].email}, {"role", "admin"}}).status, 200);
       },
       "invitee", 404, "no_such_invite", 410},
      {"by another account", [](auto&, auto&) {}, "other", 403, "not_your_invite", 200},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs an account of its own, "invitee1", "invitee2" and so on. Someone who
    // accepted in one case is on the team, and inviting them again would be refused with
    // already_member.
    const std::string who = "invitee" + std::to_string(++n);
    const std::string email = who + "@team.test";
    control("POST", "/control/accounts", {{"email", email}, {"password", "password1"}});
    users[who] = person(email);
    // The address goes out with a blank on each side, yet the mail and the list are looked up
    // under the bare one, so the blanks must be trimmed. W comes first in workspaceIds, and that
    // first entry is the workspace the invitee is shown and sent to.
    auto sent = as("admin", "POST", "/v1/teams/W/invites",
                   {{"email", " " + email + " "}, {"role", "member"}, {"workspaceName", "Acme & Co"},
                    {"permissions", {{"calendar", "rw"}}}, {"message", "Welcome"}, {"workspaceIds", {"W", "S"}}});
    ASSERT_EQ(sent.status, 200) << c.name << sent.raw;
    EXPECT_EQ(sent.body["hasAccount"], true);
    const std::string id = sent.body["id"];
    // Fetched before the case's own step, because a replacing invitation sends a newer mail and
    // mailed_token() would then return that one's token.
    const std::string link = mailed_token(email);
    auto listed = as(who, "GET", "/v1/teams/invites").body["invitations"];
    ASSERT_EQ(listed.size(), 1u) << c.name;
    EXPECT_EQ(listed[0]["id"], id);
    EXPECT_EQ(listed[0]["workspaceId"], "W");
    EXPECT_EQ(listed[0]["workspaceName"], "Acme & Co");
    EXPECT_EQ(listed[0]["invitedByEmail"], "admin@team.test");
    EXPECT_EQ(listed[0]["message"], "Welcome");
    EXPECT_EQ(link_status(link), 200) << c.name;

    c.before(id, who);
    const std::string answerer = c.answer_as == "invitee" ? who : c.answer_as;
    auto a = as(answerer, "POST", "/v1/teams/invites/" + id + "/accept");
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw;
    EXPECT_EQ(error_of(a), c.error) << c.name;
    EXPECT_EQ(link_status(link), c.link) << c.name;
    // One acceptance opens both workspaces the invitation covers. Members are listed in the order
    // they joined, so the invitee is the last one in S, and there carries the permissions written
    // in the invitation.
    if (c.status == 200) {
      EXPECT_EQ(a.body["workspaceId"], "W") << "the first workspace covered";
      EXPECT_EQ(workspaces_of(who), (std::vector<std::string>{"W", "S"})) << c.name;
      auto me = control("GET", "/control/teams/S")["members"].back();
      EXPECT_EQ(me["permissions"], Json({{"calendar", "rw"}}));
    }
    // Removal from W took S along as well, and the refused second acceptance restored neither.
    if (c.name == "after removal") {
      EXPECT_EQ(workspaces_of(who), std::vector<std::string>{}) << c.name;
    }
    // The wrong account can neither accept nor decline, and does not see the invitation in its own
    // list. The attempt leaves it open, hence the expected link status of 200 in the table.
    if (c.name == "by another account") {
      EXPECT_EQ(error_of(as("other", "POST", "/v1/teams/invites/" + id + "/decline")), "not_your_invite");
      EXPECT_EQ(as("other", "GET", "/v1/teams/invites").body["invitations"], Json::array());
    }
  }
  // Unknown ids: the same answer as ended ones.
  EXPECT_EQ(error_of(as("owner", "POST", "/v1/teams/invites/" + zv::uuid_v4() + "/withdraw")), "no_such_invite");
  // An id that is not even a UUID gets the same answer as a well-formed unknown one, not an error
  // about its shape.
  EXPECT_EQ(error_of(as("member", "POST", "/v1/teams/invites/nope/decline")), "no_such_invite");
}

TEST_F(TeamsGroupTest, InvitationsAreCheckedBeforeTheyAreSent) {
  seed("S", "Sub", "W");
  seed("V", "Other family");
  // Starts from a request that would be accepted and overwrites only the given top-level keys, so
  // a refusal can be blamed on the field the case changed.
  auto invite = [&](const std::string& who, const Json& fields) {
    Json body = {{"email", "fresh@team.test"}, {"role", "member"}, {"workspaceName", nullptr},
                 {"permissions", nullptr}, {"message", nullptr}, {"workspaceIds", nullptr}};
    body.update(fields);
    return as(who, "POST", "/v1/teams/W/invites", body);
  };
  auto bad = invite("owner", {{"email", "not an address"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.raw, R"({"error":"invalid_email","detail":"invalid email address"})");
  struct Case {
    Json fields;
    int status;
    std::string error;
  };
  // V has the same owner as W, so the 403 for naming it is not about rights there but about V not
  // being filed under W. The last case is posted to W but covers only S, and the owner is found by
  // an address in capitals.
  const std::vector<Case> cases = {
      {{{"email", "a@b"}}, 400, "invalid_email"},
      {{{"email", ".a@b.test"}}, 400, "invalid_email"},
      {{{"role", "owner"}}, 400, "invalid_role"},
      {{{"permissions", {{"files", "rw"}, {"secret", true}}}}, 400, "invalid_permissions"},
      {{{"permissions", "all"}}, 400, "invalid_permissions"},
      {{{"workspaceIds", {"W", "V"}}}, 403, "not_authorized"},
      {{{"workspaceIds", {"W", 3}}}, 400, "invalid_body"},
      {{{"email", 7}}, 400, "invalid_body"},
      {{{"email", "member@team.test"}}, 409, "already_member"},
      {{{"email", "OWNER@team.test"}, {"workspaceIds", {"S"}}}, 409, "already_owner"},
  };
  for (const auto& c : cases) {
    auto a = invite("owner", c.fields);
    EXPECT_EQ(a.status, c.status) << c.fields.dump() << a.raw;
    EXPECT_EQ(error_of(a), c.error) << c.fields.dump();
  }
  EXPECT_EQ(control("GET", "/control/mail?to=fresh@team.test")["mails"].size(), 0u) << "nothing was mailed";
  // An address without an account, and a family invitation from a sub.
  auto sent = as("owner", "POST", "/v1/teams/S/invites",
                 {{"email", "Fresh@Team.test"}, {"role", "reporting_only"}, {"workspaceName", nullptr},
                  {"permissions", nullptr}, {"message", nullptr}, {"workspaceIds", {"W", "S"}}});
  ASSERT_EQ(sent.status, 200) << sent.raw;
  EXPECT_EQ(sent.body["hasAccount"], false);
  auto listed = as("admin", "GET", "/v1/teams/W/invites").body["invites"];
  // The invitation was posted through S but shows in W's list, as W is among the workspaces it
  // covers. The entry holds the id, the address in lower case and the role, nothing more.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], Json({{"id", sent.body["id"]}, {"email", "fresh@team.test"}, {"role", "reporting_only"}}));
  // An account that has just taken the address, not confirmed yet, neither sees nor
  // answers it.
  auto id = identity();
  auto flow = call(*id, "GET", "/self-service/settings/api", nullptr, token(users["stranger"].token));
  auto changed = call(*id, "POST", "/self-service/settings?flow=" + flow.body["id"].get<std::string>(),
                      {{"method", "profile"}, {"traits", {{"email", "fresh@team.test"}}}}, token(users["stranger"].token));
  ASSERT_EQ(changed.status, 200) << changed.raw;
  // The stranger's address now equals the invited one, so the missing confirmation alone keeps
  // them apart. Listing and accepting are tested separately, as either could match on the bare
  // address without the other.
  EXPECT_EQ(as("stranger", "GET", "/v1/teams/invites").body["invitations"], Json::array());
  EXPECT_EQ(error_of(as("stranger", "POST", "/v1/teams/invites/" + sent.body["id"].get<std::string>() + "/accept")),
            "not_your_invite");
}

TEST_F(TeamsGroupTest, TheMailedLinkNamesEveryoneEscaped) {
  // A team with an owner of its own, because both the workspace name and the inviter's name must
  // contain markup. The account is made by the seed without a password given, and signs in with
  // "password1" like the rest of the cast.
  control("POST", "/control/teams", {{"workspaceId", "X"}, {"name", "<script>alert(1)</script>"},
                                     {"owner", {{"email", "boss@team.test"}, {"name", "Bob <b>Boss</b>"}}}});
  const std::string boss = sign_in("boss@team.test", "password1");
  auto sent = call(*api(), "POST", "/v1/teams/X/invites",
                   {{"email", "guest@team.test"}, {"role", "member"}, {"workspaceName", nullptr},
                    {"permissions", nullptr}, {"message", "Come & see <i>this</i>"}, {"workspaceIds", nullptr}},
                   token(boss));
  ASSERT_EQ(sent.status, 200) << sent.raw;
  auto mail = control("GET", "/control/mail?to=guest@team.test")["mails"];
  ASSERT_EQ(mail.size(), 1u);
  // A mail subject is plain text, so the name has to stand there exactly as typed. Escaping
  // belongs to the HTML page alone.
  EXPECT_NE(mail[0]["subject"].get<std::string>().find("Bob <b>Boss</b>"), std::string::npos);
  const std::string link_token = mailed_token("guest@team.test");
  // The helper cuts at most 64 characters, so a shorter result would mean that the token itself is
  // too short or the mail ended early.
  ASSERT_EQ(link_token.size(), 64u);
  EXPECT_EQ(control("GET", "/control/teams/X").dump().find(link_token), std::string::npos) << "the link is not kept";

  auto page = api()->Get("/invite/" + link_token);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(page->get_header_value("Content-Type").starts_with("text/html"));
  for (const char* shown : {"&lt;script&gt;alert(1)&lt;/script&gt;", "Bob &lt;b&gt;Boss&lt;/b&gt;", "guest@team.test",
                            "Come &amp; see &lt;i&gt;this&lt;/i&gt;"})
    EXPECT_NE(page->body.find(shown), std::string::npos) << shown;
  // These tags must not occur anywhere in the page, so its own markup cannot use a script tag or a
  // bare italic tag without breaking this test.
  EXPECT_EQ(page->body.find("<script>"), std::string::npos);
  EXPECT_EQ(page->body.find("<i>"), std::string::npos);
  // One token of the wrong length and one of the right length that was never given out: both are
  // 404. An invitation that existed and ended is 410 instead, so its page can say so.
  EXPECT_EQ(link_status("0123456789abcdef"), 404);
  EXPECT_EQ(link_status(std::string(64, '0')), 404);
  EXPECT_EQ(call(*api(), "POST", "/v1/teams/invites/" + sent.body["id"].get<std::string>() + "/withdraw", nullptr, token(boss)).status, 200);
  auto ended = api()->Get("/invite/" + link_token);
  EXPECT_EQ(ended->status, 410);
  EXPECT_NE(ended->body.find("ended"), std::string::npos);
}

TEST_F(TeamsGroupTest, ContactsArePeopleSharingATeam) {
  // Makes crowd00 to crowd24, with the member as owner of their team. Nobody else of the usual
  // cast is on it, which is what the admin's empty result below depends on.
  Json many = Json::array();
  for (int i = 0; i < 25; ++i) many.push_back({{"email", fmt::format("crowd{:02}@team.test", i)}});
  control("POST", "/control/teams", {{"workspaceId", "Big"}, {"owner", users["member"].id}, {"members", many}});
  auto contacts = [&](const std::string& who, const std::string& q) {
    auto a = as(who, "GET", "/v1/teams/contacts?q=" + q);
    EXPECT_EQ(a.status, 200) << a.raw;
    std::vector<std::string> out;
    for (const auto& c : a.body["contacts"]) out.push_back(c["email"].get<std::string>() + (c.contains("name") ? " " + c["name"].get<std::string>() : ""));
    return out;
  };
  // The member shares a team with 25 people here and 4 in W, 29 in all, so the 20 is the cap on
  // one answer.
  EXPECT_EQ(contacts("member", "").size(), 20u);
  // Matches crowd20 to crowd24. The numbers are padded to two digits, so crowd02 does not contain
  // "crowd2" and the count stays 5.
  EXPECT_EQ(contacts("member", "crowd2").size(), 5u);
  // The search looks at names as well as addresses and ignores case. A blank in the query may
  // arrive as a plus sign or as %20, and both have to find the same person.
  EXPECT_EQ(contacts("admin", "Olive+Own"), std::vector<std::string>{"owner@team.test Olive Owner"});
  EXPECT_EQ(contacts("admin", "olive%20own"), std::vector<std::string>{"owner@team.test Olive Owner"});
  EXPECT_EQ(contacts("admin", "crowd"), std::vector<std::string>{}) << "not on a team with the admin";
  EXPECT_EQ(contacts("admin", "admin@"), std::vector<std::string>{}) << "not oneself";
  EXPECT_EQ(contacts("stranger", ""), std::vector<std::string>{});
}

TEST_F(TeamsGroupTest, SharingASubCopiesTheParentsMembers) {
  // A sub the server knows, owned by the parent's owner, with one member of its own.
  control("POST", "/control/teams", {{"workspaceId", "S"}, {"parentId", "W"}, {"owner", users["owner"].id},
                                     {"members", {{{"email", "member@team.test"}, {"role", "admin"}}}}});
  // Managing the parent is not enough: sharing would hand the sharer a sub it cannot see.
  EXPECT_EQ(error_of(as("admin", "POST", "/v1/teams/W/share-sub", {{"subId", "S"}})), "not_authorized");
  // W has five people, of whom the owner and the member are already on S, so the first round adds
  // 3. The second finds everyone there and adds 0, still with status 200.
  for (int round = 0; round < 2; ++round) {
    auto a = as("owner", "POST", "/v1/teams/W/share-sub", {{"subId", "S"}});
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body["added"], round == 0 ? 3 : 0) << "repeatable";
  }
  std::map<std::string, std::string> roles;
  const Json sub = control("GET", "/control/teams/S");
  for (const auto& m : sub["members"]) roles[m["email"]] = m["role"];
  // The member is a plain member of W but an admin of S and stays one: sharing fills in who is
  // missing and does not touch a role already held.
  EXPECT_EQ(roles, (std::map<std::string, std::string>{{"owner@team.test", "owner"}, {"member@team.test", "admin"},
                                                       {"admin@team.test", "admin"}, {"reporting@team.test", "reporting_only"},
                                                       {"target@team.test", "member"}}));
  // A workspace elsewhere is no sub of W; one not heard of yet becomes the sharer's sub.
  seed("V", "Elsewhere");
  EXPECT_EQ(error_of(as("owner", "POST", "/v1/teams/W/share-sub", {{"subId", "V"}})), "not_a_sub");
  // Nobody is a member of "New" yet, so sharing makes it: the admin who shares becomes its owner
  // and stands first, and W's members follow. W's owner arrives there as an admin, because the
  // place of owner is taken.
  EXPECT_EQ(as("admin", "POST", "/v1/teams/W/share-sub", {{"subId", "New"}}).status, 200);
  auto fresh = control("GET", "/control/teams/New");
  EXPECT_EQ(fresh["parentId"], "W");
  EXPECT_EQ(fresh["members"][0]["email"], "admin@team.test");
  EXPECT_EQ(fresh["members"][0]["role"], "owner");
  EXPECT_EQ(fresh["members"][1]["email"], "owner@team.test");
  EXPECT_EQ(fresh["members"][1]["role"], "admin") << "a sub has one owner";
}

TEST_F(TeamsGroupTest, FreeBusyGivesIntervalsOfMembersOnly) {
  const std::string member = users["member"].id, owner = users["owner"].id, stranger = users["stranger"].id;
  const std::int64_t day = 1'800'000'000;
  // Two of the intervals overlap and the third begins 50 seconds before the window asked about
  // below, which gives the answer something to merge and something to cut.
  control("POST", "/control/teams/busy", {{"accountId", member}, {"busy", {{day + 100, day + 200}, {day + 150, day + 300}, {day - 50, day + 10}}}});
  // Busy time for someone outside W. Without it, the stranger's absence from the answer could be
  // put down to having nothing to show.
  control("POST", "/control/teams/busy", {{"accountId", stranger}, {"busy", {{day + 100, day + 200}}}});
  // The owner's calendar entry with the member as attendee, and the member's own task.
  auto entry = [](const std::string& id, const Json& ws, const Json& payload) {
    return Json{{"changes", {{{"collection", "calendar_entries"}, {"deleted", false}, {"id", id}, {"payload", payload},
                              {"updatedAt", 1}, {"workspaceId", ws}}}}};
  };
  // The attendees are a JSON list written as text inside a string field, so the server has to
  // parse that text to find the member. One meeting must count for both its creator and its
  // attendee.
  auto meeting = call(*api(), "POST", "/v1/sync/push",
                      entry("e1", "W", {{"id", "e1"}, {"workspace_id", "W"}, {"title", "Secret board meeting"},
                                        {"notes", "Confidential"}, {"start_unix", day + 1000}, {"end_unix", day + 2000},
                                        {"created_by", owner}, {"attendees", "[\"" + member + "\"]"}}),
                      token(users["owner"].token));
  ASSERT_EQ(meeting.body["accepted"], 1) << meeting.raw;
  // A private entry in no workspace, which still makes the member busy in W's view. It ends far
  // beyond the day, so it has to be cut at the end of the window.
  auto own = call(*api(), "POST", "/v1/sync/push",
                  entry("e2", nullptr, {{"id", "e2"}, {"workspace_id", nullptr}, {"title", "Dentist"},
                                        {"start_unix", day + 5000}, {"end_unix", day + 9'000'000}}),
                  token(users["member"].token));
  ASSERT_EQ(own.body["accepted"], 1) << own.raw;
  // The control face stores the zone unchecked, while the users' own route refuses unknown zones.
  // The free/busy answer must pass it on unchanged.
  control("PUT", "/control/availability/" + owner, {{"tz", "Nowhere/Odd"}, {"workStart", "08:00"}, {"workEnd", "16:00"}, {"workDays", {1, 2}}});

  // Asked by the lowest role, to show that anyone on the team may ask. The list has the stranger
  // in it and names the member twice.
  auto a = as("reporting", "POST", "/v1/teams/W/freebusy", {{"accountIds", {member, stranger, owner, member}}, {"fromUnix", day}, {"toUnix", day + 86400}});
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_TRUE(strictly_read(a.raw));
  for (const char* hidden : {"Secret", "Confidential", "Dentist", "title"}) EXPECT_EQ(a.raw.find(hidden), std::string::npos) << hidden;
  const Json& people = a.body["people"];
  ASSERT_EQ(people.size(), 2u) << "the stranger is no member; the repeat is one person";
  EXPECT_EQ(people[0]["accountId"], member);
  EXPECT_EQ(people[0]["email"], "member@team.test");
  // In offsets from day: -50 to 10 is cut to 0 to 10, then 100 to 200 and 150 to 300 merge into
  // 100 to 300. The meeting gives 1000 to 2000, and the dentist, 5000 to 9000000, is cut at 86400.
  // The result is sorted by start, whatever its source.
  EXPECT_EQ(people[0]["busy"], Json::parse(fmt::format("[[{},{}],[{},{}],[{},{}],[{},{}]]", day, day + 10, day + 100, day + 300,
                                                       day + 1000, day + 2000, day + 5000, day + 86400)));
  EXPECT_EQ(people[0]["availability"], Json::parse(R"({"tz":"UTC","workStart":"09:00","workEnd":"17:30","workDays":[1,2,3,4,5]})"));
  EXPECT_EQ(people[1]["name"], "Olive Owner");
  EXPECT_EQ(people[1]["busy"], Json::parse(fmt::format("[[{},{}]]", day + 1000, day + 2000))) << "the organiser";
  EXPECT_EQ(people[1]["availability"]["tz"], "Nowhere/Odd") << "planted as it was";
  // A deleted entry frees its time.
  call(*api(), "POST", "/v1/sync/push",
       {{"changes", {{{"collection", "calendar_entries"}, {"deleted", true}, {"id", "e1"}, {"payload", nullptr}, {"updatedAt", 2}, {"workspaceId", "W"}}}}},
       token(users["owner"].token));
  // Between 500 and 4000 the meeting was the member's only busy time: the planted intervals end at
  // 300 and the dentist starts at 5000. An empty list therefore shows that the deletion took
  // effect.
  auto after = as("owner", "POST", "/v1/teams/W/freebusy", {{"accountIds", {member}}, {"fromUnix", day + 500}, {"toUnix", day + 4000}});
  EXPECT_EQ(after.body["people"][0]["busy"], Json::array());
  // Bad seeds are refused.
  control("POST", "/control/teams/busy", {{"accountId", member}, {"busy", {{5, 5}}}}, 400);
  control("POST", "/control/teams/busy", {{"accountId", "nobody"}, {"busy", Json::array()}}, 404);
}

TEST_F(TeamsGroupTest, WorkingHoursDefaultAndChecked) {
  // Read before anything is saved, while isDefault is still true. The member gets a complete set
  // of hours, not an empty answer.
  auto first = as("member", "GET", "/v1/me/availability");
  EXPECT_EQ(first.body, Json::parse(R"({"availability":{"tz":"UTC","workStart":"09:00","workEnd":"17:30","workDays":[1,2,3,4,5]},"isDefault":true})"));
  // Uses both ends of the allowed day numbers, 0 and 6, and a key the server does not know,
  // "lunch", which has to come back as it was sent.
  const Json good = {{"tz", "America/New_York"}, {"workStart", "08:30"}, {"workEnd", "16:00"}, {"workDays", {0, 6}}, {"lunch", "12:00"}};
  auto saved = as("member", "POST", "/v1/me/availability", good);
  EXPECT_EQ(saved.status, 200) << saved.raw;
  auto read = as("member", "GET", "/v1/me/availability");
  EXPECT_EQ(read.body["availability"], good) << "other keys kept";
  EXPECT_EQ(read.body["isDefault"], false);
  // Changes one key of a valid body, so that the 422 can only come from that key. A discarded
  // value means erase the key; null would not do for that, as it is itself a value that can be
  // sent.
  auto with = [&](const char* key, const Json& v) {
    Json r = good;
    if (v.is_discarded()) r.erase(key);
    else r[key] = v;
    return r;
  };
  const Json gone = Json(Json::value_t::discarded);
  // Several values lie just past a limit: "24:00" is one minute after the last valid time, "17:60"
  // one minute too many, and 7 and -1 are the neighbours of 0 to 6. "9:00" shows that the hour
  // needs two digits.
  for (const Json& bad : {with("tz", "Mars/Base"), with("tz", "../../etc/passwd"), with("tz", 5), with("tz", gone),
                          with("workStart", "9:00"), with("workStart", "24:00"), with("workEnd", "17:60"), with("workEnd", 1700),
                          with("workDays", {7}), with("workDays", {-1}), with("workDays", {1.5}), with("workDays", "1-5")}) {
    auto a = as("member", "POST", "/v1/me/availability", bad);
    EXPECT_EQ(a.status, 422) << bad.dump() << a.raw;
    EXPECT_EQ(error_of(a), "invalid_availability");
  }
  // A body that is no object gets the general invalid_body, not the 422 kept for an object with
  // bad hours in it. The read after it shows that none of the refused bodies replaced the saved
  // hours.
  EXPECT_EQ(error_of(as("member", "POST", "/v1/me/availability", Json::array())), "invalid_body");
  EXPECT_EQ(as("member", "GET", "/v1/me/availability").body["availability"], good) << "nothing lost";
  EXPECT_EQ(api()->Get("/v1/me/availability")->status, 401);
}

TEST_F(TeamsGroupTest, ARestartKeepsTeams) {
  seed("S", "Sub", "W");
  as("owner", "POST", "/v1/teams/W/members/" + users["target"].id + "/access", {{"budgetHours", 9}, {"budgetCostMinor", nullptr}});
  auto sent = as("owner", "POST", "/v1/teams/W/invites", {{"email", "later@team.test"}, {"role", "member"}, {"workspaceName", nullptr},
                                                         {"permissions", nullptr}, {"message", nullptr}, {"workspaceIds", nullptr}});
  const std::string link = mailed_token("later@team.test");
  // Leaving puts an entry in the list of former members, so that the comparison after the restart
  // covers that list too.
  as("member", "POST", "/v1/teams/W/leave");
  as("member", "POST", "/v1/me/availability", {{"tz", "Europe/London"}, {"workStart", "10:00"}, {"workEnd", "18:00"}, {"workDays", {1}}});
  control("POST", "/control/teams/busy", {{"accountId", users["admin"].id}, {"busy", {{100, 200}}}});
  // Taken after the last change, and compared as whole objects, so a field lost or altered by the
  // restart fails the test without being named here.
  const Json before = control("GET", "/control/teams/W");
  const Json roster = as("owner", "GET", "/v1/teams/W/roster").body;
  const Json memberships = as("admin", "GET", "/v1/teams/memberships").body;

  restart();
  // Signs everyone in again and replaces the tokens in the shared map, where as() reads them, so
  // nothing below depends on a token from before the restart.
  for (auto& [who, u] : users) u.token = sign_in(u.email, "password1");
  EXPECT_EQ(control("GET", "/control/teams/W"), before);
  EXPECT_EQ(as("owner", "GET", "/v1/teams/W/roster").body, roster);
  EXPECT_EQ(as("admin", "GET", "/v1/teams/memberships").body, memberships);
  EXPECT_EQ(as("member", "GET", "/v1/me/availability").body["availability"]["tz"], "Europe/London");
  EXPECT_EQ(as("owner", "POST", "/v1/teams/W/freebusy", {{"accountIds", {users["admin"].id}}, {"fromUnix", 0}, {"toUnix", 1000}}).body["people"][0]["busy"],
            Json::parse("[[100,200]]"));
  EXPECT_EQ(link_status(link), 200) << "the link still works";
  EXPECT_EQ(as("admin", "GET", "/v1/teams/W/invites").body["invites"][0]["id"], sent.body["id"]);
}

// The sync group asks the teams group before it stores workspace records and job roles.
TEST_F(TeamsGroupTest, SyncRulesForWorkspaceRecordsAndJobRoles) {
  // Sends a single change and turns the answer into one word: "stored", or the reason of the
  // refusal. A refused change does not fail the request, so the status is 200 either way. A
  // deletion carries a null payload whatever the caller passed.
  auto push = [&](const std::string& who, const std::string& collection, const std::string& id, const std::string& ws,
                  const Json& payload, std::int64_t at, bool deleted = false) {
    auto a = as(who, "POST", "/v1/sync/push",
                {{"changes", {{{"collection", collection}, {"deleted", deleted}, {"id", id}, {"payload", deleted ? Json(nullptr) : payload},
                               {"updatedAt", at}, {"workspaceId", ws}}}}});
    EXPECT_EQ(a.status, 200) << a.raw;
    return a.body["rejected"].empty() ? std::string("stored") : a.body["rejected"][0]["reason"].get<std::string>();
  };
  auto ws_record = [](const std::string& id, const Json& parent) {
    return Json{{"id", id}, {"name", "Acme " + id}, {"parent_id", parent}, {"colour", "#123456"}};
  };
  // The owner's own parent, another owner's workspace, and W as it stands.
  EXPECT_EQ(push("owner", "workspaces", "P", "P", ws_record("P", nullptr), 1), "stored");
  // Pushing a record for a workspace nobody belongs to makes the pusher its owner, so X belongs to
  // the stranger. That makes it the foreign parent the cases below try to use.
  EXPECT_EQ(push("stranger", "workspaces", "X", "X", ws_record("X", nullptr), 1), "stored");
  EXPECT_EQ(push("owner", "workspaces", "W", "W", ws_record("W", nullptr), 1), "stored");
  struct Case {
    std::string who;
    Json parent;
    std::string outcome;
  };
  // The rows run in order and build on one another. The first four are refused, so W still has no
  // parent when the owner files it under P. Only then can the member push P as an unchanged parent
  // and fail to take it out, after which the admin does take it out. The owner owns W as well, yet
  // W cannot be its own parent.
  const std::vector<Case> cases = {
      {"member", "P", "not_owner"},
      {"admin", "P", "not_owner"},
      {"owner", "X", "not_parent_owner"},
      {"owner", "W", "not_parent_owner"},
      {"owner", "P", "stored"},
      {"member", "P", "stored"},  // an edit that leaves the parent alone
      {"member", nullptr, "not_authorized"},
      {"reporting", nullptr, "no_access"},
      {"admin", nullptr, "stored"},
      {"owner", "", "stored"},  // empty is no parent: unchanged
  };
  // Goes up with each push, so the first case is stamped 11 and the next 12. A record is then
  // newer than the one before, and its age cannot be the cause of a refusal.
  std::int64_t at = 10;
  for (const auto& c : cases)
    EXPECT_EQ(push(c.who, "workspaces", "W", "W", ws_record("W", c.parent), ++at), c.outcome) << c.who << " → " << c.parent;
  // The admin's case took W out of P, so it is filed there again for the memberships check that
  // follows.
  EXPECT_EQ(push("owner", "workspaces", "W", "W", ws_record("W", "P"), ++at), "stored");
  auto mine = as("member", "GET", "/v1/teams/memberships").body["memberships"][0];
  EXPECT_EQ(mine["parentId"], "P");
  // The name comes from the pushed record of P. The member is not on P and is still told what the
  // parent is called.
  EXPECT_EQ(mine["parentName"], "Acme P");
  // A brand-new workspace filed under someone else's is refused and stays unclaimed.
  EXPECT_EQ(push("member", "workspaces", "N", "N", ws_record("N", "X"), 1), "not_parent_owner");
  // Had the refused push counted as the first one, the member would already own N. With no members
  // N is still free, and the same push without a parent claims it.
  EXPECT_EQ(control("GET", "/control/teams/N")["members"], Json::array());
  EXPECT_EQ(push("member", "workspaces", "N", "N", ws_record("N", nullptr), 1), "stored");

  // Job roles: from owners and admins only, read by every member.
  const Json role = {{"id", "W:" + users["target"].id}, {"user_id", "local"}, {"workspace_id", "W"},
                     {"account_id", users["target"].id}, {"role", "Designer"}, {"updated_at", 1}};
  // The two refusals differ on purpose: the member can read these records but not write them,
  // while a reporting-only member has no access to the workspace's records at all.
  EXPECT_EQ(push("member", "member_roles", role["id"], "W", role, 1), "read_only");
  EXPECT_EQ(push("reporting", "member_roles", role["id"], "W", role, 1), "no_access");
  EXPECT_EQ(push("admin", "member_roles", role["id"], "W", role, 2), "stored");
  // A deletion counts as a write, so the member is refused again and the role must still be there
  // in the pull below.
  EXPECT_EQ(push("member", "member_roles", role["id"], "W", nullptr, 3, true), "read_only");
  auto pulled = as("member", "GET", "/v1/sync/pull?workspaceId=W&since=0&limit=1000").body["changes"];
  ASSERT_EQ(pulled.back()["collection"], "member_roles");
  EXPECT_EQ(pulled.back()["payload"]["role"], "Designer");

  // Deleting a workspace is the owner's; a removed member neither writes nor reads it.
  EXPECT_EQ(push("admin", "workspaces", "W", "W", nullptr, 50, true), "not_owner");
  as("owner", "POST", "/v1/teams/W/members/" + users["member"].id + "/remove");
  EXPECT_EQ(push("member", "stickies", "s", "W", {{"id", "s"}, {"workspace_id", "W"}}, 1), "no_access");
  // Asking for W by name is refused outright, while the pull without a workspace still works and
  // has to leave W's record out.
  EXPECT_EQ(as("member", "GET", "/v1/sync/pull?workspaceId=W&since=0&limit=1000").status, 403);
  const Json left = as("member", "GET", "/v1/sync/pull?since=0&limit=1000").body;
  for (const auto& c : left["changes"])
    EXPECT_NE(c["payload"].value("id", ""), "W");
  // Comes last because it ends W. It is the same deletion the admin was refused, so the role is
  // what decided.
  EXPECT_EQ(push("owner", "workspaces", "W", "W", nullptr, 60, true), "stored");
}

TEST_F(TeamsGroupTest, ControlFaceSeedsAndRefusesBadBodies) {
  // Plants each kind of thing a seed can hold in one request. Neither the owner nor the member
  // exists yet, and both are made on the way, the owner with the password given here.
  auto made = control("POST", "/control/teams",
                      {{"workspaceId", "C"}, {"owner", {{"email", "fresh-owner@team.test"}, {"password", "secret12"}}},
                       {"members", {{{"email", "fresh-member@team.test"}, {"role", "admin"}, {"permissions", {{"anything", 1}}}}}},
                       {"invitations", {{{"email", "Invitee@Team.test"}, {"role", "member"}, {"message", "Hi"}}}},
                       {"former", {{{"email", "old@team.test"}, {"kind", "removed"}, {"at", 5}}}}});
  EXPECT_EQ(made["workspaceId"], "C");
  // Counts the owner and the member. The invited and the former person are kept by address only
  // and get no account.
  EXPECT_EQ(made["accounts"].size(), 2u);
  EXPECT_FALSE(sign_in("fresh-owner@team.test", "secret12").empty()) << "made on demand with its password";
  ASSERT_EQ(made["invitations"].size(), 1u);
  EXPECT_EQ(made["invitations"][0]["email"], "invitee@team.test");
  EXPECT_EQ(link_status(made["invitations"][0]["token"]), 200);
  // A planted invitation is mailed like a real one, and the mail holds the same token as the
  // answer. The seed's answer is the easier place to get it from.
  EXPECT_EQ(mailed_token("invitee@team.test"), made["invitations"][0]["token"]);
  auto view = control("GET", "/control/teams/C");
  EXPECT_EQ(view["members"][1]["permissions"], Json({{"anything", 1}})) << "planted unchecked";
  EXPECT_EQ(view["invitations"][0]["state"], "open");
  EXPECT_EQ(view["inactive"][0]["kind"], "removed");
  // A workspace nobody has heard of is an empty team, not a 404, so tests can ask about one that
  // was never stored.
  EXPECT_EQ(control("GET", "/control/teams/unknown")["members"], Json::array());

  control("POST", "/control/teams", {{"workspaceId", "C"}}, 400);
  // An owner given as text is taken as an account id and must exist, hence 404. An object with an
  // address would have made the account instead.
  control("POST", "/control/teams", {{"workspaceId", "C"}, {"owner", "no-such-id"}}, 404);
  control("POST", "/control/teams", {{"workspaceId", "C"}, {"owner", users["owner"].id}, {"members", {{{"email", "x@team.test"}, {"role", "boss"}}}}}, 400);
  control("POST", "/control/teams", {{"workspaceId", "C"}, {"owner", users["owner"].id}, {"former", {{{"email", "x@team.test"}, {"kind", "fired"}}}}}, 400);
  control("PUT", "/control/availability/" + users["owner"].id, Json::array(), 400);
  control("PUT", "/control/availability/nobody", Json::object(), 404);
  // The refused seeds named another owner and a new address beside the bad value. The count of 2
  // shows that none of it was stored, so a body is checked in full before the team changes.
  EXPECT_EQ(control("GET", "/control/teams/C")["members"].size(), 2u) << "a refused seed leaves nothing";
}

}  // namespace
}  // namespace zv::standin::testing
