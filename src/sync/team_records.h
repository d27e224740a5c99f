// The team records of the maker's server, read strictly (sync/strict.h gives the rules)
// and written for the front end with every key of their record, null for an absent value,
// 0 for a defaulted count.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace zv::sync {

// One team membership of the signed-in user.
struct Membership {
  std::string workspace_id;
  std::string role;
  std::optional<Json> permissions;
  std::optional<std::int64_t> budget_hours;
  std::optional<std::int64_t> budget_cost_minor;
  std::uint32_t member_count = 0;
  std::uint32_t pending_count = 0;
  std::optional<std::string> parent_id;
  std::optional<std::string> parent_name;
};

// An invitation addressed to the signed-in user.
struct MyInvite {
  std::string id;
  std::string workspace_id;
  std::optional<std::string> workspace_name;
  std::string role;
  std::optional<std::string> message;
  std::optional<std::string> invited_by_email;
  std::int64_t created_at = 0;
};

// An open invitation of a workspace's team.
struct PendingInvite {
  std::string id;
  std::string email;
  std::string role;
};

struct RosterMember {
  std::string account_id;
  std::string email;
  std::optional<std::string> name;
  std::string role;
  std::optional<Json> permissions;
  std::optional<std::int64_t> budget_hours;
  std::optional<std::int64_t> budget_cost_minor;
};

struct RosterPending {
  std::string id;
  std::string email;
  std::string role;
  std::optional<Json> permissions;
  std::int64_t invited_at = 0;
};

// A former member. The account id is kept when the server sends it (other screens map
// former members to people by it).
struct RosterInactive {
  std::string email;
  std::string kind;  // "left", "removed"
  std::int64_t at = 0;
  std::optional<std::string> account_id;
};

struct Roster {
  bool can_manage = false;
  std::string my_role;
  std::vector<RosterMember> active_members;
  std::vector<RosterPending> pending;
  std::vector<RosterInactive> inactive;
};

struct TeamMember {
  std::string account_id;
  std::string email;
  std::optional<std::string> name;
  std::string role;
  std::string status;
};

struct TeamMembersResult {
  std::vector<TeamMember> members;
  bool can_manage = false;
};

// The readers of the whole reply bodies; a refusal carries the reader's description,
// which callers replace with the client's decode text.
Result<std::vector<Membership>> parse_memberships_reply(std::string_view body);
Result<std::vector<MyInvite>> parse_invitations_reply(std::string_view body);
Result<std::vector<PendingInvite>> parse_invites_reply(std::string_view body);
Result<Roster> parse_roster_reply(std::string_view body);
Result<TeamMembersResult> parse_team_members_reply(std::string_view body);

// The writers. They take the record by value: a reply just read is moved into its JSON,
// texts and permissions included, and a kept record is copied once as before.
Json to_json(Membership m);
Json to_json(MyInvite i);
Json to_json(PendingInvite i);
Json to_json(RosterMember m);
Json to_json(RosterPending p);
Json to_json(RosterInactive i);
Json to_json(Roster r);
Json to_json(TeamMember m);
Json to_json(TeamMembersResult r);
template <typename T>
Json to_json_array(const std::vector<T>& items) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(items.size());
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}
template <typename T>
Json to_json_array(std::vector<T>&& items) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(items.size());
  for (auto& item : items) out.push_back(to_json(std::move(item)));
  return out;
}

}  // namespace zv::sync
