// The strict readers of the team records and their writers.
#include "sync/team_records.h"

#include <gtest/gtest.h>

#include <functional>

namespace zv::sync {
namespace {

// Reads a body with one of the readers and writes what it read, as the command would.
using Reader = std::function<Result<Json>(std::string_view)>;
// Wraps a parser so that readers with different result types fit in one table of cases.
template <typename F>
Reader writer_of(F parse) {
  return [parse](std::string_view body) -> Result<Json> {
    auto r = parse(body);
    // Passes the error on unchanged, so the refusal cases see the reader's own text.
    if (!r) return std::unexpected(r.error());
    // Vectors go to to_json_array and single records to to_json. The requires check may simply be
    // false for a record because the type of r depends on the template parameter F; outside a
    // template the same expression would fail to compile.
    if constexpr (requires { to_json_array(*r); }) {
      // r is an lvalue here, so this runs the copying overload of to_json_array; the moving one is
      // reached through the lists inside a roster.
      return to_json_array(*r);
    } else {
      return to_json(*r);
    }
  };
}
const Reader memberships = writer_of(parse_memberships_reply);
const Reader invitations = writer_of(parse_invitations_reply);
const Reader invites = writer_of(parse_invites_reply);
const Reader roster = writer_of(parse_roster_reply);
const Reader members = writer_of(parse_team_members_reply);

// The extra text goes inside the record after its two required keys, so it must be empty or start
// with a comma. Passing a second workspaceId is how the duplicate-key case is made.
std::string membership(const std::string& extra) {
  return R"({"memberships":[{"workspaceId":"w","role":"member")" + extra + "}]}";
}
// The arguments are JSON texts of whole lists, brackets included, pasted in unchecked; this lets a
// case put a faulty element into one list while the rest of the roster stays valid.
std::string roster_with(const std::string& active, const std::string& pending = "[]",
                        const std::string& inactive = "[]") {
  return R"({"canManage":true,"myRole":"owner","activeMembers":)" + active + R"(,"pending":)" + pending +
         R"(,"inactive":)" + inactive + "}";
}

// Compares whole written values rather than single fields, so a key that is left out, misnamed or
// added fails the case as well.
TEST(TeamRecordsTest, AcceptedRepliesAreWrittenWithEveryKey) {
  struct Case {
    const char* what;
    // A pointer to one of the readers above, which saves copying a std::function into each case.
    const Reader* reader;
    std::string body;
    Json written;
  };
  // What a membership with only its two required keys is written as. Other cases start from this
  // value and change just the keys they are about.
  const Json all_null_membership = {{"workspaceId", "w"},   {"role", "member"},      {"permissions", nullptr},
                                    {"budgetHours", nullptr}, {"budgetCostMinor", nullptr}, {"memberCount", 0},
                                    {"pendingCount", 0},     {"parentId", nullptr},   {"parentName", nullptr}};
  // Takes the JSON by value and returns the changed copy, so calls can be nested and the shared
  // starting value stays as it is.
  auto with = [](Json j, const char* key, Json v) {
    j[key] = std::move(v);
    return j;
  };
  // Nested braces build the expected JSON: a list whose items are all pairs starting with a text
  // becomes an object, other lists become arrays, so {"x", {1}} inside an object means "x":[1].
  // Json::array is spelled out where a one-element or empty list must not be left to that rule.
  // Numbers compare by value, so an int 0 here equals the unsigned 0 of a count.
  const Case cases[] = {
      {"an empty list", &memberships, R"({"memberships":[]})", Json::array()},
      {"counts missing read 0, unknown keys dropped", &memberships,
       membership(R"(,"workspaceName":"x","status":{"deep":[1,2]})"), Json::array({all_null_membership})},
      {"nulls in optional keys read as absent", &memberships,
       membership(R"(,"budgetHours":null,"parentId":null,"permissions":null)"), Json::array({all_null_membership})},
      {"the largest u32 and a negative budget", &memberships,
       membership(R"(,"memberCount":4294967295,"budgetCostMinor":-250)"),
       Json::array({with(with(all_null_membership, "memberCount", 4294967295u), "budgetCostMinor", -250)})},
      {"free permissions pass as read; inside them the last repeat counts", &memberships,
       membership(R"(,"permissions":{"calendar":"none","calendar":"rw","x":[1]})"),
       Json::array({with(all_null_membership, "permissions", {{"calendar", "rw"}, {"x", {1}}})})},
      {"permissions of any type", &memberships, membership(R"(,"permissions":"all")"),
       Json::array({with(all_null_membership, "permissions", "all")})},
      {"white space around the body", &memberships, " \t\r\n{\"memberships\":[]}\n", Json::array()},
      {"a record as the array of its values", &memberships,
       R"({"memberships":[["w","member",null,8,null,3]]})",
       Json::array({with(with(all_null_membership, "budgetHours", 8), "memberCount", 3)})},
      {"a reply as the array of its values", &memberships, R"([[]])", Json::array()},
      {"an invitation with only its required keys", &invitations,
       R"({"invitations":[{"id":"i","workspaceId":"w","role":"admin"}]})",
       Json::array({{{"id", "i"},
                     {"workspaceId", "w"},
                     {"workspaceName", nullptr},
                     {"role", "admin"},
                     {"message", nullptr},
                     {"invitedByEmail", nullptr},
                     {"createdAt", 0}}})},
      {"open invitations drop unknown keys", &invites,
       R"({"other":1,"invites":[{"id":"i","email":"a@b.c","role":"member","extra":true}]})",
       Json::array({{{"id", "i"}, {"email", "a@b.c"}, {"role", "member"}}})},
      {"a roster of empty lists", &roster, roster_with("[]"),
       {{"canManage", true}, {"myRole", "owner"}, {"activeMembers", Json::array()}, {"pending", Json::array()},
        {"inactive", Json::array()}}},
      {"a roster member with only its required keys, an inactive one with an account", &roster,
       roster_with(R"([{"accountId":"a","email":"e","role":"member","avatar":"x"}])",
                   R"([{"id":"p","email":"q","role":"admin"}])", R"([{"email":"o","kind":"left","accountId":"z"}])"),
       {{"canManage", true},
        {"myRole", "owner"},
        {"activeMembers",
         {{{"accountId", "a"},
           {"email", "e"},
           {"name", nullptr},
           {"role", "member"},
           {"permissions", nullptr},
           {"budgetHours", nullptr},
           {"budgetCostMinor", nullptr}}}},
        {"pending", {{{"id", "p"}, {"email", "q"}, {"role", "admin"}, {"permissions", nullptr}, {"invitedAt", 0}}}},
        {"inactive", {{{"email", "o"}, {"kind", "left"}, {"at", 0}, {"accountId", "z"}}}}}},
      {"a member list in either key order", &members,
       R"({"canManage":false,"members":[{"accountId":"a","email":"e","role":"member","status":"active"}]})",
       {{"members", {{{"accountId", "a"}, {"email", "e"}, {"name", nullptr}, {"role", "member"}, {"status", "active"}}}},
        {"canManage", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = (*c.reader)(c.body);
    // Has to be an ASSERT: the next line dereferences the result, which is undefined for a failed
    // read. The first refused case therefore ends the test, and the trace names it.
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.written);
  }
}

// Each body has a fault in one place, or something wrong around the JSON, and must give an error
// instead of the part that could be read.
TEST(TeamRecordsTest, OneFaultRefusesTheWholeReply) {
  struct Case {
    const Reader* reader;
    std::string body;
    // A piece of the expected message; an empty text asks only for a refusal, whatever its
    // wording.
    const char* says;
  };
  // Ten memberships of which the seventh (i == 6) has no role. The good records before and after
  // it show that a fault in the middle of a list is neither skipped nor cut off there.
  const std::string ten = [] {
    std::string list;
    for (int i = 0; i < 10; ++i)
      list += std::string(i ? "," : "") + (i == 6 ? R"({"workspaceId":"w6"})" : R"({"workspaceId":"w","role":"member"})");
    return R"({"memberships":[)" + list + "]}";
  }();
  // Several cases sit just past a limit that the accepted cases touch: memberCount 4294967296 is
  // one above the largest u32, and budgetHours 9223372036854775808 one above the largest i64.
  // Others give null to a defaulted field, which may be missing but not null.
  const Case cases[] = {
      {&memberships, "{}", "missing field `memberships`"},
      {&memberships, R"({"memberships":null})", "expected a sequence"},
      {&memberships, R"({"memberships":{}})", "expected a sequence"},
      {&memberships, R"({"memberships":[],"memberships":[]})", "duplicate field `memberships`"},
      {&memberships, R"({"memberships":["w"]})", "expected struct Membership"},
      {&memberships, R"({"memberships":[null]})", "expected struct Membership"},
      {&memberships, ten, "missing field `role`"},
      {&memberships, membership(R"(,"memberCount":null)"), "invalid type: null"},
      {&memberships, membership(R"(,"memberCount":-1)"), "expected u32"},
      {&memberships, membership(R"(,"memberCount":4294967296)"), "expected u32"},
      {&memberships, membership(R"(,"pendingCount":2.0)"), "floating point"},
      {&memberships, membership(R"(,"budgetHours":7.5)"), "floating point"},
      {&memberships, membership(R"(,"budgetHours":1e3)"), "floating point"},
      {&memberships, membership(R"(,"budgetHours":9223372036854775808)"), "expected i64"},
      {&memberships, membership(R"(,"budgetCostMinor":"1000")"), "expected i64"},
      {&memberships, membership(R"(,"workspaceId":"x")"), "duplicate field `workspaceId`"},
      {&memberships, membership(R"(,"parentId":7)"), "expected a string"},
      {&memberships, R"({"memberships":[["w"]]})", "invalid length 1"},
      {&memberships, R"({"memberships":[["w","m",null,null,null,0,0,null,null,"extra"]]})", "invalid length 10"},
      {&memberships, R"({"memberships":[]} {"memberships":[]})", ""},
      {&memberships, R"({"memberships":[]}x)", ""},
      {&memberships, R"("memberships")", "expected struct MembershipsResp"},
      {&memberships, "", ""},
      {&memberships, "\xEF\xBB\xBF{\"memberships\":[]}", "expected value"},
      {&invitations, R"({"invitations":[{"id":"i","workspaceId":"w","role":"r","createdAt":null}]})", "null"},
      {&invites, R"({"invites":[{"id":"i","email":"e"}]})", "missing field `role`"},
      {&roster, R"({"canManage":true,"myRole":"owner","activeMembers":[],"pending":[]})", "missing field `inactive`"},
      {&roster, R"({"canManage":true,"myRole":"owner","activeMembers":[],"pending":null,"inactive":[]})",
       "expected a sequence"},
      {&roster, R"({"canManage":1,"myRole":"owner","activeMembers":[],"pending":[],"inactive":[]})",
       "expected a boolean"},
      {&roster, R"({"canManage":"true","myRole":"owner","activeMembers":[],"pending":[],"inactive":[]})",
       "expected a boolean"},
      {&roster, roster_with("[]", "[]", R"([{"email":"o","kind":"left"},{"email":"p"}])"), "missing field `kind`"},
      {&roster, roster_with("[]", "[]", R"([{"email":"o","kind":"left","at":null}])"), "null"},
      {&roster, roster_with(R"([{"accountId":"a","email":"e","email":"f","role":"member"}])"), "duplicate field `email`"},
      {&roster, roster_with(R"([{"accountId":"a","email":"e","role":"member","budgetHours":7.5}])"), "floating point"},
      {&members, R"({"members":[{"accountId":"a","email":"e","role":"member"}],"canManage":true})",
       "missing field `status`"},
  };
  for (const auto& c : cases) {
    // The cases have no title, so the body itself identifies a failing one.
    SCOPED_TRACE(c.body);
    auto r = (*c.reader)(c.body);
    // The dump is evaluated only when the assertion fails, that is when there is a value to show;
    // past this line r surely holds an error.
    ASSERT_FALSE(r) << r->dump();
    // Searching for an empty text finds it at position 0, so cases without a wording pass here.
    EXPECT_NE(r.error().message.find(c.says), std::string::npos) << r.error().message;
  }
  // Nesting: 256 levels are read, one more refuses.
  auto nested = [](int levels) {
    // The reply object, its list and the membership object are three levels already, so the
    // permissions add levels - 3 arrays: 253 for 256 levels, 254 for 257.
    return R"({"memberships":[{"workspaceId":"w","role":"m","permissions":)" + std::string(levels - 3, '[') +
           std::string(levels - 3, ']') + "}]}";
  };
  EXPECT_TRUE(memberships(nested(256)));
  auto deep = memberships(nested(257));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message.find("nested deeper than 256"), std::string::npos);
}

// Sends a large roster through dump, reader and writer and expects the same JSON back.
TEST(TeamRecordsTest, AFiveHundredMemberRosterRoundTrips) {
  Json active = Json::array();
  // Values differ by index, so mixed-up or lost members show: budgetHours runs from 0 to 499 and
  // kpi alternates. The null budgetCostMinor is spelled out because the writer emits the key even
  // when absent; without it the comparison would fail.
  for (int i = 0; i < 500; ++i)
    active.push_back({{"accountId", "a" + std::to_string(i)},
                      {"email", "p" + std::to_string(i) + "@x.test"},
                      {"name", "Person " + std::to_string(i)},
                      {"role", i == 0 ? "owner" : "member"},
                      {"permissions", {{"calendar", "rw"}, {"kpi", i % 2 == 0}}},
                      {"budgetHours", i},
                      {"budgetCostMinor", nullptr}});
  const Json body = {{"canManage", true},
                     {"myRole", "owner"},
                     {"activeMembers", active},
                     {"pending", Json::array()},
                     {"inactive", Json::array()}};
  auto r = parse_roster_reply(body.dump());
  ASSERT_TRUE(r) << r.error().message;
  // The roster is passed as an lvalue and copied once; inside to_json its lists are then moved.
  EXPECT_EQ(to_json(*r), body);
}

}  // namespace
}  // namespace zv::sync
