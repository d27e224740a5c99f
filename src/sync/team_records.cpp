/*
 * Turns five kinds of server reply into records, and records back into JSON. A body is parsed to a
 * tree, a Record is opened on each object with its key table, and fields are taken by their
 * position in that table; list fields hand their elements to the element's reader. ZV_TRY passes a
 * refusal straight up, so a caller gets a complete result or one error, never a partly filled
 * list. On the way out a Writer collects the members. The key tables serve reading only: a new key
 * also needs its line in the matching to_json.
 */
#include "sync/team_records.h"

#include <array>

#include "sync/strict.h"

namespace zv::sync {

namespace {

using strict::Record;
using strict::Value;

// Parentheses matter here: with braces the JSON library can take the value for an initializer list
// and make a one-element array of it.
Json text_or_null(std::optional<std::string>&& v) { return v ? Json(std::move(*v)) : Json(nullptr); }
Json int_or_null(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
// Moves the whole tree out, so large permissions are not copied; the caller's optional stays
// engaged but its value is spent.
Json free_or_null(std::optional<Json>&& v) { return v ? std::move(*v) : Json(nullptr); }

// A key's position is its index in the reader below, and also its place when a record arrives as a
// plain array of values: ["w","member",null,8,null,3] gives budgetHours 8 (index 3) and
// memberCount 3 (index 5). Inserting or reordering keys shifts both meanings, so table and indices
// change together.
constexpr std::array<std::string_view, 9> kMembershipFields = {
    "workspaceId", "role", "permissions", "budgetHours", "budgetCostMinor", "memberCount", "pendingCount",
    "parentId", "parentName"};
Result<Membership> read_membership(Value& v) {
  auto r = ZV_TRY(Record::open(v, "Membership", kMembershipFields));
  Membership m;
  m.workspace_id = ZV_TRY(r.text(0));
  m.role = ZV_TRY(r.text(1));
  // Permissions may be any JSON type, so there is no type error to pass up and no ZV_TRY.
  m.permissions = r.free(2);
  // Missing and null both read as absent. Negative whole numbers are accepted; 7.5 and even 1e3
  // are refused as floating point.
  m.budget_hours = ZV_TRY(r.opt_int64(3));
  m.budget_cost_minor = ZV_TRY(r.opt_int64(4));
  // A missing count becomes 0, but an explicit null refuses the reply, unlike the optional fields
  // around it. The range is that of u32: 4294967295 is read, 4294967296 and -1 are refused.
  m.member_count = ZV_TRY(r.u32_or(5, 0));
  m.pending_count = ZV_TRY(r.u32_or(6, 0));
  m.parent_id = ZV_TRY(r.opt_text(7));
  m.parent_name = ZV_TRY(r.opt_text(8));
  return m;
}

// The required role sits after the optional workspaceName, so an invitation sent as an array of
// values needs at least four of them, with null for an absent name.
constexpr std::array<std::string_view, 7> kMyInviteFields = {
    "id", "workspaceId", "workspaceName", "role", "message", "invitedByEmail", "createdAt"};
Result<MyInvite> read_my_invite(Value& v) {
  auto r = ZV_TRY(Record::open(v, "MyInvite", kMyInviteFields));
  MyInvite i;
  i.id = ZV_TRY(r.text(0));
  i.workspace_id = ZV_TRY(r.text(1));
  i.workspace_name = ZV_TRY(r.opt_text(2));
  i.role = ZV_TRY(r.text(3));
  i.message = ZV_TRY(r.opt_text(4));
  i.invited_by_email = ZV_TRY(r.opt_text(5));
  i.created_at = ZV_TRY(r.int64_or(6, 0));
  return i;
}

constexpr std::array<std::string_view, 3> kPendingInviteFields = {"id", "email", "role"};
Result<PendingInvite> read_pending_invite(Value& v) {
  auto r = ZV_TRY(Record::open(v, "PendingInvite", kPendingInviteFields));
  PendingInvite i;
  i.id = ZV_TRY(r.text(0));
  i.email = ZV_TRY(r.text(1));
  i.role = ZV_TRY(r.text(2));
  return i;
}

constexpr std::array<std::string_view, 7> kRosterMemberFields = {
    "accountId", "email", "name", "role", "permissions", "budgetHours", "budgetCostMinor"};
Result<RosterMember> read_roster_member(Value& v) {
  auto r = ZV_TRY(Record::open(v, "RosterMember", kRosterMemberFields));
  RosterMember m;
  m.account_id = ZV_TRY(r.text(0));
  m.email = ZV_TRY(r.text(1));
  m.name = ZV_TRY(r.opt_text(2));
  m.role = ZV_TRY(r.text(3));
  m.permissions = r.free(4);
  m.budget_hours = ZV_TRY(r.opt_int64(5));
  m.budget_cost_minor = ZV_TRY(r.opt_int64(6));
  return m;
}

constexpr std::array<std::string_view, 5> kRosterPendingFields = {"id", "email", "role", "permissions", "invitedAt"};
Result<RosterPending> read_roster_pending(Value& v) {
  auto r = ZV_TRY(Record::open(v, "RosterPending", kRosterPendingFields));
  RosterPending p;
  p.id = ZV_TRY(r.text(0));
  p.email = ZV_TRY(r.text(1));
  p.role = ZV_TRY(r.text(2));
  p.permissions = r.free(3);
  p.invited_at = ZV_TRY(r.int64_or(4, 0));
  return p;
}

// The two required keys come first and the others may be missing: {"email":"o","kind":"left"}
// reads as at 0 and no account id.
constexpr std::array<std::string_view, 4> kRosterInactiveFields = {"email", "kind", "at", "accountId"};
Result<RosterInactive> read_roster_inactive(Value& v) {
  auto r = ZV_TRY(Record::open(v, "RosterInactive", kRosterInactiveFields));
  RosterInactive i;
  i.email = ZV_TRY(r.text(0));
  // Any text passes as the kind; it is not compared with a list of known values.
  i.kind = ZV_TRY(r.text(1));
  i.at = ZV_TRY(r.int64_or(2, 0));
  i.account_id = ZV_TRY(r.opt_text(3));
  return i;
}

// The first four keys stand as in kRosterMemberFields, then the tables part: index 4 is a required
// text here and free permissions there.
constexpr std::array<std::string_view, 5> kTeamMemberFields = {"accountId", "email", "name", "role", "status"};
Result<TeamMember> read_team_member(Value& v) {
  auto r = ZV_TRY(Record::open(v, "TeamMember", kTeamMemberFields));
  TeamMember m;
  m.account_id = ZV_TRY(r.text(0));
  m.email = ZV_TRY(r.text(1));
  m.name = ZV_TRY(r.opt_text(2));
  m.role = ZV_TRY(r.text(3));
  m.status = ZV_TRY(r.text(4));
  return m;
}

// A reply holding one list under one key.
template <typename T, typename F>
Result<std::vector<T>> read_list_reply(std::string_view body, const std::array<std::string_view, 1>& key,
                                       const char* reply, F element) {
  // The tree is kept in a named local because the record is opened on it by reference and reads
  // from it until the list is done.
  auto tree = ZV_TRY(strict::parse(body));
  // The reply name appears in refusals: a body that is a bare string says "expected struct
  // MembershipsResp" for the memberships.
  auto r = ZV_TRY(Record::open(tree, reply, key));
  // One refused element refuses the list: if the seventh of ten memberships lacks its role, the
  // other nine are dropped too.
  return r.template list<T>(0, element);
}

constexpr std::array<std::string_view, 1> kMembershipsKey = {"memberships"};
constexpr std::array<std::string_view, 1> kInvitationsKey = {"invitations"};
constexpr std::array<std::string_view, 1> kInvitesKey = {"invites"};
// Every key here is required, and an empty list must be sent as []; a missing or null list refuses
// the roster.
constexpr std::array<std::string_view, 5> kRosterFields = {"canManage", "myRole", "activeMembers", "pending",
                                                           "inactive"};
// canManage comes second here but first in kRosterFields, so indices cannot be carried over
// between the two readers.
constexpr std::array<std::string_view, 2> kTeamMembersFields = {"members", "canManage"};

}  // namespace

Result<std::vector<Membership>> parse_memberships_reply(std::string_view body) {
  return read_list_reply<Membership>(body, kMembershipsKey, "MembershipsResp", read_membership);
}

Result<std::vector<MyInvite>> parse_invitations_reply(std::string_view body) {
  return read_list_reply<MyInvite>(body, kInvitationsKey, "InvitationsResp", read_my_invite);
}

Result<std::vector<PendingInvite>> parse_invites_reply(std::string_view body) {
  return read_list_reply<PendingInvite>(body, kInvitesKey, "InvitesResp", read_pending_invite);
}

Result<Roster> parse_roster_reply(std::string_view body) {
  auto tree = ZV_TRY(strict::parse(body));
  auto r = ZV_TRY(Record::open(tree, "Roster", kRosterFields));
  Roster out;
  out.can_manage = ZV_TRY(r.boolean(0));
  out.my_role = ZV_TRY(r.text(1));
  out.active_members = ZV_TRY(r.list<RosterMember>(2, read_roster_member));
  out.pending = ZV_TRY(r.list<RosterPending>(3, read_roster_pending));
  out.inactive = ZV_TRY(r.list<RosterInactive>(4, read_roster_inactive));
  return out;
}

Result<TeamMembersResult> parse_team_members_reply(std::string_view body) {
  auto tree = ZV_TRY(strict::parse(body));
  auto r = ZV_TRY(Record::open(tree, "TeamMembersResult", kTeamMembersFields));
  TeamMembersResult out;
  out.members = ZV_TRY(r.list<TeamMember>(0, read_team_member));
  out.can_manage = ZV_TRY(r.boolean(1));
  return out;
}

// Objects are filled member by member: no temporary list of pairs per record.
class Writer {
 public:
  // Keeps a pointer to the object inside out_, so that add reaches the map directly without
  // checking the JSON type each time.
  Writer() : out_(Json::value_t::object), members_(out_.get_ptr<Json::object_t*>()) {}
  template <typename V>
  Writer& add(const char* key, V&& value) {
    // emplace does not overwrite: a key added twice keeps its first value.
    members_->emplace(key, std::forward<V>(value));
    return *this;
  }
  // Takes the optional by non-const reference and moves its text out, so the record's field is
  // spent afterwards. The writers below own their record by value, which keeps the caller's copy
  // intact.
  Writer& text(const char* key, std::optional<std::string>& v) { return add(key, text_or_null(std::move(v))); }
  Writer& integer(const char* key, const std::optional<std::int64_t>& v) { return add(key, int_or_null(v)); }
  Writer& free(const char* key, std::optional<Json>& v) { return add(key, free_or_null(std::move(v))); }
  // Ends the chain. The object leaves with the returned value, so nothing may be added to this
  // Writer afterwards.
  Json done() { return std::move(out_); }

 private:
  // Must stay declared before members_, which is initialized from it.
  Json out_;
  Json::object_t* members_;
};

Json to_json(Membership m) {
  return Writer()
      .add("workspaceId", std::move(m.workspace_id))
      .add("role", std::move(m.role))
      .free("permissions", m.permissions)
      .integer("budgetHours", m.budget_hours)
      .integer("budgetCostMinor", m.budget_cost_minor)
      .add("memberCount", m.member_count)
      .add("pendingCount", m.pending_count)
      .text("parentId", m.parent_id)
      .text("parentName", m.parent_name)
      .done();
}

Json to_json(MyInvite i) {
  return Writer()
      .add("id", std::move(i.id))
      .add("workspaceId", std::move(i.workspace_id))
      .text("workspaceName", i.workspace_name)
      .add("role", std::move(i.role))
      .text("message", i.message)
      .text("invitedByEmail", i.invited_by_email)
      .add("createdAt", i.created_at)
      .done();
}

Json to_json(PendingInvite i) {
  return Writer().add("id", std::move(i.id)).add("email", std::move(i.email)).add("role", std::move(i.role)).done();
}

Json to_json(RosterMember m) {
  return Writer()
      .add("accountId", std::move(m.account_id))
      .add("email", std::move(m.email))
      .text("name", m.name)
      .add("role", std::move(m.role))
      .free("permissions", m.permissions)
      .integer("budgetHours", m.budget_hours)
      .integer("budgetCostMinor", m.budget_cost_minor)
      .done();
}

Json to_json(RosterPending p) {
  return Writer()
      .add("id", std::move(p.id))
      .add("email", std::move(p.email))
      .add("role", std::move(p.role))
      .free("permissions", p.permissions)
      .add("invitedAt", p.invited_at)
      .done();
}

Json to_json(RosterInactive i) {
  return Writer()
      .add("email", std::move(i.email))
      .add("kind", std::move(i.kind))
      .add("at", i.at)
      .text("accountId", i.account_id)
      .done();
}

// std::move selects the to_json_array overload that moves each element, so the texts of a long
// roster are not copied a second time.
Json to_json(Roster r) {
  return Writer()
      .add("canManage", r.can_manage)
      .add("myRole", std::move(r.my_role))
      .add("activeMembers", to_json_array(std::move(r.active_members)))
      .add("pending", to_json_array(std::move(r.pending)))
      .add("inactive", to_json_array(std::move(r.inactive)))
      .done();
}

Json to_json(TeamMember m) {
  return Writer()
      .add("accountId", std::move(m.account_id))
      .add("email", std::move(m.email))
      .text("name", m.name)
      .add("role", std::move(m.role))
      .add("status", std::move(m.status))
      .done();
}

Json to_json(TeamMembersResult r) {
  return Writer().add("members", to_json_array(std::move(r.members))).add("canManage", r.can_manage).done();
}

}  // namespace zv::sync
