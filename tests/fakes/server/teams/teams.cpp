// The teams group: memberships, rosters, member administration and sub-workspace sharing
// here; invitations and their link page in invites.cpp; working hours and free/busy in
// availability.cpp.
//
// Shapes the client does not fix, decided here so that both sides agree:
// - Anybody who is not a member of the workspace in the path is answered 403
//   {"error":"not_authorized"} on every /v1/teams/{ws}/… route, reads included: a stranger
//   learns nothing, not even whether the workspace exists.
// - Statuses of refusals: 400 for a bad value (invalid_email with its "detail",
//   invalid_role, invalid_permissions, invalid_budget, invalid_span, use_leave,
//   not_a_sub), 403 for a role that may not (not_authorized, not_owner,
//   cannot_remove_owner, owner_cannot_leave, not_your_invite), 404 for a missing target
//   (not_a_member, no_such_account, no_such_invite), 409 for already_member and
//   already_owner, 422 for working hours.
// - Successful changes answer 200 with a JSON object ({"ok":true} and what was done),
//   never an empty body; add-member answers 201. An invitation answers its `id` beside
//   `hasAccount`.
// - Times in replies (`invitedAt`, `at`, `createdAt`) are Unix milliseconds; a member
//   list's `status` is "active".
// - On .../access, a null `role` or `permissions` leaves that value as it is; a body
//   with either budget key sets the budget (both null clears it). One body may do both.
// - Removal, leave and transfer act on the workspace and every workspace filed below
//   it, because the client removes a family from the machine as one; a sub the leaver
//   owns stays theirs, so leaving never orphans a workspace.
// - Share-sub wants a manager of the sub as well as of the parent: otherwise a parent's
//   admin could copy themselves into a sub they were never shown. A sub the server has
//   not heard of yet is filed under the parent with the caller as its owner, since a new
//   sub is shared before the round has pushed it. Members are copied with their role;
//   the parent's owner joins a sub that already has an owner as an admin.
// - Working hours nobody has set read as UTC, 09:00 to 17:30, Monday to Friday.
#include "teams/teams.h"

#include <algorithm>
#include <set>

#include "core/standin.h"
#include "teams/team_rules.h"

namespace zv::standin {
namespace teams {

namespace {

// Answers the team routes and the control face from four tables, and defines the rules the group's
// other route files call. A request usually passes need_member or need_manager, which turn the
// session's account into a Membership or throw the refusal; then access looks up other people, and
// put_member, put_budget or end_membership writes. Actions on a family walk with_subs, which
// follows the parent links in team_workspaces. Those links and the names come from
// note_workspace_record, share-sub and the seeds through put_workspace. Lists are read completely
// before a loop changes or queries anything, since the helpers share cached statements on one
// database.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS team_members(
  workspace_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  role TEXT NOT NULL,
  permissions TEXT,
  PRIMARY KEY(workspace_id, account_id));
CREATE INDEX IF NOT EXISTS team_members_account ON team_members(account_id);
CREATE TABLE IF NOT EXISTS team_workspaces(
  workspace_id TEXT PRIMARY KEY,
  name TEXT,
  parent_id TEXT);
CREATE INDEX IF NOT EXISTS team_workspaces_parent ON team_workspaces(parent_id);
CREATE TABLE IF NOT EXISTS team_budgets(
  workspace_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  hours INTEGER,
  cost_minor INTEGER,
  PRIMARY KEY(workspace_id, account_id));
CREATE TABLE IF NOT EXISTS team_former(
  id INTEGER PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  account_id TEXT,
  email TEXT NOT NULL,
  kind TEXT NOT NULL,
  at_ms INTEGER NOT NULL);
)SQL";

// Expects workspace, account, role and permissions as columns 0 to 3; each select that feeds it
// must keep that order and may add further columns only after them. Permissions that cannot be
// parsed read as null, the same as none set.
Membership read_member(store::Stmt& st) {
  Membership m{st.text(0), st.text(1), st.text(2), nullptr};
  if (!st.is_null(3)) m.permissions = Json::parse(st.text(3), nullptr, false);
  if (m.permissions.is_discarded()) m.permissions = nullptr;
  return m;
}

// Sorted by rowid, which is the order of joining. A changed role updates the row in place and so
// does not move a member in the list.
std::vector<Membership> members_of(store::Db& db, const std::string& ws) {
  std::vector<Membership> out;
  auto st = must(db.prepare_cached(
      "SELECT workspace_id, account_id, role, permissions FROM team_members WHERE workspace_id = ?1 ORDER BY rowid"));
  must(st.bind_all(ws));
  while (must(st.step())) out.push_back(read_member(st));
  return out;
}

// An empty field means no budget of that kind, while zero is a budget of zero.
struct Budget {
  std::optional<std::int64_t> hours, cost_minor;
};

// An account without a row gets a Budget with both fields empty, so callers need no separate test
// for a missing one.
Budget budget_of(store::Db& db, const std::string& ws, const std::string& account) {
  auto st = must(db.prepare_cached("SELECT hours, cost_minor FROM team_budgets WHERE workspace_id = ?1 AND account_id = ?2"));
  must(st.bind_all(ws, account));
  Budget b;
  if (must(st.step())) {
    if (!st.is_null(0)) b.hours = st.int64(0);
    if (!st.is_null(1)) b.cost_minor = st.int64(1);
  }
  return b;
}

// Replaces both values together, and deletes the row when both are empty. With a cost of 5000
// stored, putting hours 40 alone leaves 40 hours and no cost.
void put_budget(store::Db& db, const std::string& ws, const std::string& account, const Budget& b) {
  if (!b.hours && !b.cost_minor) {
    must(db.execute("DELETE FROM team_budgets WHERE workspace_id = ?1 AND account_id = ?2", ws, account));
    return;
  }
  must(db.execute(
      "INSERT INTO team_budgets(workspace_id, account_id, hours, cost_minor) VALUES(?1, ?2, ?3, ?4) "
      "ON CONFLICT(workspace_id, account_id) DO UPDATE SET hours = excluded.hours, cost_minor = excluded.cost_minor",
      ws, account, b.hours, b.cost_minor));
}

// Unset values leave their key out altogether, so a reader can tell an absent budget from zero.
void add_budget(Json& item, const Budget& b) {
  if (b.hours) item["budgetHours"] = *b.hours;
  if (b.cost_minor) item["budgetCostMinor"] = *b.cost_minor;
}

void put_workspace(store::Db& db, const std::string& ws, const std::optional<std::string>& name,
                   const std::optional<std::string>& parent) {
  // The two columns behave differently on a known workspace: a null name keeps the stored one, but
  // the parent is overwritten even by null. A caller that means to keep the parent must pass the
  // current one.
  must(db.execute(
      "INSERT INTO team_workspaces(workspace_id, name, parent_id) VALUES(?1, ?2, ?3) ON CONFLICT(workspace_id) "
      "DO UPDATE SET name = COALESCE(excluded.name, name), parent_id = excluded.parent_id",
      ws, name, parent));
}

// A key that is absent, not text or empty gives the same empty result, so "parent_id": "" means no
// parent just as null does.
std::optional<std::string> text_member(const Json& payload, const char* key) {
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// A whole, non-negative amount or null; a number that is not one is a bad budget.
std::optional<std::int64_t> budget_value(const Json& body, const char* key) {
  auto it = body.find(key);
  // Absent and null are the same here; the access route tells them apart from "leave it alone" by
  // asking whether either budget key is in the body.
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw InvalidBody{fmt::format("\"{}\" must be a number or null", key)};
  // Tests the kind of number before reading it: 40 passes, 7.5 and also 40.0 fail as floating
  // point, -1 fails as negative, and a value above INT64_MAX fails before it could wrap to a
  // negative one in the conversion below.
  const bool bad = it->is_number_float() ||
                   (it->is_number_unsigned() ? it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                                             : it->get<std::int64_t>() < 0);
  if (bad) throw ReplyNow{Reply::error(400, "invalid_budget")};
  return it->get<std::int64_t>();
}

// Takes the caller's own Membership, which names the workspace and decides how much is shown.
// Members who do not manage still get the pending and inactive keys, as empty lists.
Json roster_json(ServerContext& ctx, const Membership& me) {
  store::Db& db = ctx.db();
  const bool manager = manages(me.role);
  Json active = Json::array();
  for (const auto& m : members_of(db, me.workspace_id)) {
    Json item = {{"accountId", m.account_id}, {"email", email_of(ctx, m.account_id)}, {"role", m.role}};
    if (auto name = display_name(db, m.account_id)) item["name"] = *name;
    // Sent only when set; a member without permissions has no such key rather than null.
    if (!m.permissions.is_null()) item["permissions"] = m.permissions;
    // Budgets are the managers' business and each member's own.
    if (manager || m.account_id == me.account_id) add_budget(item, budget_of(db, me.workspace_id, m.account_id));
    active.push_back(std::move(item));
  }
  Json pending = Json::array(), inactive = Json::array();
  if (manager) {
    auto st = must(db.prepare_cached(
        "SELECT id, email, role, permissions, created_ms, workspace_ids FROM team_invites WHERE state = 'open' "
        "ORDER BY created_ms, rowid"));
    while (must(st.step())) {
      // Coverage is a JSON list inside a column, so it is tested here and not in the SQL. The id
      // is wrapped in Json to be compared with the elements, and an entry that is not text simply
      // does not match.
      const Json covered = Json::parse(st.text(5), nullptr, false);
      if (!covered.is_array() || std::find(covered.begin(), covered.end(), Json(me.workspace_id)) == covered.end())
        continue;
      Json item = {{"id", st.text(0)}, {"email", st.text(1)}, {"role", st.text(2)}, {"invitedAt", st.int64(4)}};
      if (!st.is_null(3)) item["permissions"] = Json::parse(st.text(3), nullptr, false);
      pending.push_back(std::move(item));
    }
    st.reset();
    // Ordered by time and then by id, so two departures in the same millisecond keep the order in
    // which they were recorded.
    auto former = must(db.prepare_cached(
        "SELECT email, kind, at_ms FROM team_former WHERE workspace_id = ?1 ORDER BY at_ms, id"));
    must(former.bind_all(me.workspace_id));
    while (must(former.step()))
      inactive.push_back({{"email", former.text(0)}, {"kind", former.text(1)}, {"at", former.int64(2)}});
  }
  return {{"canManage", manager}, {"myRole", me.role}, {"activeMembers", active}, {"pending", pending},
          {"inactive", inactive}};
}

// An account named by id, or by address (made on demand, verified, with an optional name
// and password) in the control face's seeds.
std::string seed_account(ServerContext& ctx, const Json& spec) {
  // A bare text is taken as an account id and has to exist already; only the address form further
  // down can create an account.
  if (spec.is_string()) {
    if (!ctx.identity_by_id(spec.get<std::string>())) throw ReplyNow{Reply::error(404, "no_such_account")};
    return spec.get<std::string>();
  }
  if (!spec.is_object()) throw InvalidBody{"an account is an id or {\"email\": …}"};
  // An accountId takes precedence and returns at once, so an email, name or password beside it is
  // not used.
  if (auto id = opt_string(spec, "accountId")) {
    if (!ctx.identity_by_id(*id)) throw ReplyNow{Reply::error(404, "no_such_account")};
    return *id;
  }
  const std::string email = need_string(spec, "email");
  std::string id;
  // A known address reuses its account, and a password in the seed then has no effect.
  if (auto known = ctx.identity_by_email(email)) {
    id = known->id;
  } else {
    auto made = ctx.create_identity(email, opt_string(spec, "password").value_or("password1"), true, Json::object());
    if (!made) throw ReplyNow{Reply::error(409, "email_taken")};
    id = *made;
  }
  // Applies to found and newly made accounts alike, replacing a display name set earlier.
  if (auto name = opt_string(spec, "name")) {
    must(ctx.db().execute(
        "INSERT INTO account_profiles(account_id, display_name) VALUES(?1, ?2) "
        "ON CONFLICT(account_id) DO UPDATE SET display_name = excluded.display_name",
        id, *name));
  }
  return id;
}

// The tests' view of a workspace: no membership is asked for, unset values appear as null instead
// of being left out, and invitations of every state are listed. An unknown workspace gives empty
// lists, not an error.
Json control_view(ServerContext& ctx, const std::string& ws) {
  store::Db& db = ctx.db();
  Json members = Json::array();
  for (const auto& m : members_of(db, ws)) {
    const Budget b = budget_of(db, ws, m.account_id);
    members.push_back({{"accountId", m.account_id}, {"email", email_of(ctx, m.account_id)}, {"role", m.role},
                       {"permissions", m.permissions},
                       {"budgetHours", b.hours ? Json(*b.hours) : Json(nullptr)},
                       {"budgetCostMinor", b.cost_minor ? Json(*b.cost_minor) : Json(nullptr)}});
  }
  Json invitations = Json::array();
  auto st = must(db.prepare_cached(
      "SELECT id, email, role, state, workspace_ids, created_ms, workspace_id FROM team_invites ORDER BY created_ms, rowid"));
  while (must(st.step())) {
    const Json covered = Json::parse(st.text(4), nullptr, false);
    // Matches invitations sent through this workspace as well as those covering it, so one sent
    // from here for a sub only is still shown.
    const bool mine = st.text(6) == ws ||
                      (covered.is_array() && std::find(covered.begin(), covered.end(), Json(ws)) != covered.end());
    if (!mine) continue;
    invitations.push_back({{"id", st.text(0)}, {"email", st.text(1)}, {"role", st.text(2)}, {"state", st.text(3)},
                           {"workspaceIds", covered}, {"createdAt", st.int64(5)}});
  }
  st.reset();
  Json former = Json::array();
  auto f = must(db.prepare_cached(
      "SELECT email, kind, at_ms, account_id FROM team_former WHERE workspace_id = ?1 ORDER BY at_ms, id"));
  must(f.bind_all(ws));
  // The account id may be null, since a seeded former member needs only an address.
  while (must(f.step()))
    former.push_back({{"email", f.text(0)}, {"kind", f.text(1)}, {"at", f.int64(2)},
                      {"accountId", f.is_null(3) ? Json(nullptr) : Json(f.text(3))}});
  f.reset();
  const auto parent = parent_of(db, ws);
  const auto name = name_of_workspace(db, ws);
  return {{"workspaceId", ws},
          {"name", name ? Json(*name) : Json(nullptr)},
          {"parentId", parent ? Json(*parent) : Json(nullptr)},
          {"members", members},
          {"invitations", invitations},
          {"inactive", former}};
}

}  // namespace

// ---- shared rules ---------------------------------------------------------------------------

std::optional<Membership> access(store::Db& db, const std::string& account_id, const std::string& workspace_id) {
  // Account first, workspace second, the reverse of Membership and end_membership. Both are
  // strings, so swapped arguments compile and merely find no member.
  auto st = must(db.prepare_cached(
      "SELECT workspace_id, account_id, role, permissions FROM team_members WHERE workspace_id = ?1 AND account_id = ?2"));
  must(st.bind_all(workspace_id, account_id));
  if (!must(st.step())) return std::nullopt;
  return read_member(st);
}

// Known means that somebody is a member. A workspace with just a name or parent on file counts as
// unknown, which share-sub and the parent check both build on.
bool workspace_known(store::Db& db, const std::string& workspace_id) {
  return must(db.query_value<std::int64_t>("SELECT 1 FROM team_members WHERE workspace_id = ?1 LIMIT 1", workspace_id))
      .has_value();
}

// Inserts or overwrites without asking what was there, an owner's row included, so callers must
// check first. Passing null permissions clears stored ones; budgets and former entries are left as
// they are.
void put_member(store::Db& db, const Membership& m) {
  must(db.execute(
      "INSERT INTO team_members(workspace_id, account_id, role, permissions) VALUES(?1, ?2, ?3, ?4) "
      "ON CONFLICT(workspace_id, account_id) DO UPDATE SET role = excluded.role, permissions = excluded.permissions",
      m.workspace_id, m.account_id, m.role,
      m.permissions.is_null() ? std::optional<std::string>() : std::optional<std::string>(m.permissions.dump())));
}

// Gathers the ids before returning, which lets the account deletion remove membership rows while
// it walks the result.
std::vector<std::string> owned_workspaces(store::Db& db, const std::string& account_id) {
  std::vector<std::string> out;
  auto st = must(db.prepare_cached("SELECT workspace_id FROM team_members WHERE account_id = ?1 AND role = 'owner'"));
  must(st.bind_all(account_id));
  while (must(st.step())) out.push_back(st.text(0));
  return out;
}

std::optional<std::string> workspace_record_refusal(store::Db& db, const Membership& m, const Json& payload,
                                                    bool deleted) {
  // An empty result means the record may go through; a text is the reason it may not. Deleting is
  // the owner's alone and looks at nothing in the payload.
  if (deleted) return m.role == "owner" ? std::nullopt : std::optional<std::string>("not_owner");
  // A record without the column says nothing about the parent.
  if (!payload.is_object() || !payload.contains("parent_id")) return std::nullopt;
  const auto next = text_member(payload, "parent_id");
  const auto now = parent_of(db, m.workspace_id);
  // Any member may push a record that repeats the current parent, for instance when only the name
  // changed. Both sides are empty for a workspace that has no parent and is given none.
  if (next == now) return std::nullopt;
  // Taking a workspace out from under its parent needs a manager; placing it under one needs the
  // owner, as tested next.
  if (!next) return manages(m.role) ? std::nullopt : std::optional<std::string>("not_authorized");
  if (m.role != "owner") return "not_owner";
  // A workspace cannot be its own parent. Longer circles are not caught here, which is why
  // with_subs and family_of keep track of what they have visited.
  if (*next == m.workspace_id) return "not_parent_owner";
  // A parent nobody holds yet becomes the pusher's with its own record.
  if (!workspace_known(db, *next)) return std::nullopt;
  // A parent that already has members must be owned by the same account. An admin of the parent is
  // refused as well.
  auto parent = access(db, m.account_id, *next);
  if (!parent || parent->role != "owner") return "not_parent_owner";
  return std::nullopt;
}

// Because put_workspace overwrites the parent, a payload that lacks the column has to pass the
// stored one back in; a payload that has it as null or empty clears the parent. A payload that is
// no object changes nothing.
void note_workspace_record(store::Db& db, const std::string& workspace_id, const Json& payload) {
  if (!payload.is_object()) return;
  std::optional<std::string> parent = payload.contains("parent_id") ? text_member(payload, "parent_id")
                                                                    : parent_of(db, workspace_id);
  put_workspace(db, workspace_id, text_member(payload, "name"), parent);
}

bool manages(const std::string& role) { return role == "owner" || role == "admin"; }

// Reads the account from the session and throws the finished reply, so handlers need no test after
// the call. An unknown workspace and one the caller is not in give the same answer.
Membership need_member(ServerContext& ctx, const Request& req, const std::string& ws) {
  auto m = access(ctx.db(), req.session->identity_id, ws);
  if (!m) throw ReplyNow{Reply::error(403, "not_authorized")};
  return *m;
}

// Refuses a plain member with the same error as a stranger. The returned row is the caller's own,
// which handlers use for the account id and role.
Membership need_manager(ServerContext& ctx, const Request& req, const std::string& ws) {
  Membership m = need_member(ctx, req, ws);
  if (!manages(m.role)) throw ReplyNow{Reply::error(403, "not_authorized")};
  return m;
}

std::optional<std::string> parent_of(store::Db& db, const std::string& ws) {
  auto v = must(db.query_value<std::string>("SELECT parent_id FROM team_workspaces WHERE workspace_id = ?1", ws));
  // No row and an empty text both mean no parent, so callers only ever compare real ids.
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<std::string> name_of_workspace(store::Db& db, const std::string& ws) {
  return must(db.query_value<std::string>("SELECT name FROM team_workspaces WHERE workspace_id = ?1", ws));
}

// Goes down level by level, using out as its own queue: with B and C under A, and D under B, the
// result is A, B, C, D. The loop uses an index because out grows while it runs, and seen ends the
// walk when parent links form a circle.
std::vector<std::string> with_subs(store::Db& db, const std::string& ws) {
  std::vector<std::string> out{ws};
  std::set<std::string> seen{ws};
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto st = must(db.prepare_cached("SELECT workspace_id FROM team_workspaces WHERE parent_id = ?1 ORDER BY rowid"));
    must(st.bind_all(out[i]));
    std::vector<std::string> below;
    while (must(st.step())) below.push_back(st.text(0));
    // The same cached statement serves the next round, so it is finished before out changes and
    // the next id is bound.
    st.reset();
    for (auto& b : below)
      if (seen.insert(b).second) out.push_back(std::move(b));
  }
  return out;
}

// Climbs to the top and then collects everything below it, so any member of a family gives the
// same set. If A and B name each other as parent, starting at A it climbs to B, sees A again,
// stops, and returns B, A.
std::vector<std::string> family_of(store::Db& db, const std::string& ws) {
  std::string top = ws;
  std::set<std::string> seen{ws};
  while (auto up = parent_of(db, top)) {
    if (!seen.insert(*up).second) break;
    top = *up;
  }
  return with_subs(db, top);
}

bool valid_email(const std::string& a) {
  if (a.empty() || a.size() > 254) return false;
  const auto at = a.find('@');
  // The position of the "@" is also the length of the part before it, which must be 1 to 64
  // characters; a second "@" refuses the address.
  if (at == std::string::npos || at == 0 || at > 64 || a.find('@', at + 1) != std::string::npos) return false;
  const std::string local = a.substr(0, at), domain = a.substr(at + 1);
  // Letters, digits and five punctuation marks are allowed. Dots may not come first, last or
  // doubled, which the following test covers.
  auto ok_local = [](unsigned char c) { return std::isalnum(c) || std::string_view("._'+-").find(c) != std::string_view::npos; };
  if (!std::all_of(local.begin(), local.end(), ok_local) || local.front() == '.' || local.back() == '.' ||
      local.find("..") != std::string::npos)
    return false;
  // Cuts the domain at its dots and checks each label in turn. After the loop, last holds the
  // final label and labels their number.
  std::size_t start = 0, labels = 0;
  std::string last;
  while (true) {
    const auto dot = domain.find('.', start);
    // For "mail.example.org" this yields "mail", "example" and "org". A dot at the end or two in a
    // row yields an empty label, which is refused.
    last = domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (last.empty() || last.front() == '-' || last.back() == '-' ||
        !std::all_of(last.begin(), last.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; }))
      return false;
    ++labels;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return labels >= 2 && last.size() >= 2 &&
         std::all_of(last.begin(), last.end(), [](unsigned char c) { return std::isalpha(c); });
}

bool assignable_role(const std::string& role) {
  return role == "admin" || role == "member" || role == "reporting_only";
}

// Every key must be known and hold a value of its kind. An empty object passes; null does not, so
// callers test for null first.
bool valid_permissions(const Json& p) {
  if (!p.is_object()) return false;
  for (const auto& [key, value] : p.items()) {
    // Compares the current value with the words its key allows, and refuses anything that is not
    // text. "create" is therefore good for projects but not for calendar.
    auto level = [&](std::initializer_list<const char*> allowed) {
      if (!value.is_string()) return false;
      for (const char* a : allowed)
        if (value.get<std::string>() == a) return true;
      return false;
    };
    // Starts as false so that a key none of the branches knows is refused.
    bool ok = false;
    if (key == "calendar" || key == "files") ok = level({"none", "read", "rw"});
    else if (key == "projects") ok = level({"none", "read", "rw", "create"});
    else if (key == "filesNoCopy" || key == "contacts" || key == "emails" || key == "funnel" || key == "shareCreds" ||
             key == "kpi")
      ok = value.is_boolean();
    else if (key == "defaultCategoryId") ok = value.is_string() || value.is_null();
    if (!ok) return false;
  }
  return true;
}

// An account that is gone gives an empty text rather than an error, so lists can still be built.
std::string email_of(ServerContext& ctx, const std::string& account_id) {
  auto i = ctx.identity_by_id(account_id);
  return i ? i->email : std::string();
}

std::optional<std::string> display_name(store::Db& db, const std::string& account_id) {
  auto v = must(db.query_value<std::string>("SELECT display_name FROM account_profiles WHERE account_id = ?1", account_id));
  // An empty name counts as not set, so callers fall back to the address or leave the key out.
  if (!v || v->empty()) return std::nullopt;
  return v;
}

void end_membership(ServerContext& ctx, const std::string& ws, const std::string& account_id, const char* kind) {
  store::Db& db = ctx.db();
  must(db.execute("DELETE FROM team_members WHERE workspace_id = ?1 AND account_id = ?2", ws, account_id));
  // Has to follow the delete directly, since the next statement would replace the count. When no
  // membership was removed, nothing is recorded, and a repeated call adds no second former entry.
  if (db.changes() == 0) return;
  must(db.execute("DELETE FROM team_budgets WHERE workspace_id = ?1 AND account_id = ?2", ws, account_id));
  // The address is copied into the row, so the roster can show who left without looking the
  // account up.
  must(db.execute("INSERT INTO team_former(workspace_id, account_id, email, kind, at_ms) VALUES(?1, ?2, ?3, ?4, ?5)", ws,
                  account_id, email_of(ctx, account_id), std::string(kind), ctx.now_ms()));
}

// Loads every open invitation and tests its list, so the cost grows with all open invitations and
// not just this workspace's.
std::int64_t open_invites_covering(store::Db& db, const std::string& ws) {
  std::int64_t n = 0;
  auto st = must(db.prepare_cached("SELECT workspace_ids FROM team_invites WHERE state = 'open'"));
  while (must(st.step())) {
    const Json covered = Json::parse(st.text(0), nullptr, false);
    if (covered.is_array() && std::find(covered.begin(), covered.end(), Json(ws)) != covered.end()) ++n;
  }
  return n;
}

}  // namespace teams

void register_teams(ServerContext& ctx) {
  using teams::Membership;
  ctx.schema(teams::kSchema, {"team_members", "team_workspaces", "team_budgets", "team_former"});
  // The owned workspaces have to be found first, because the later delete by account removes the
  // very rows that say what it owned.
  ctx.on_account_delete([](store::Db& db, const std::string& id) {
    // The account's own workspaces go with it, and everybody's membership of them.
    for (const auto& ws : teams::owned_workspaces(db, id)) {
      must(db.execute("DELETE FROM team_members WHERE workspace_id = ?1", ws));
      must(db.execute("DELETE FROM team_budgets WHERE workspace_id = ?1", ws));
      must(db.execute("DELETE FROM team_former WHERE workspace_id = ?1", ws));
    }
    must(db.execute("DELETE FROM team_members WHERE account_id = ?1", id));
    must(db.execute("DELETE FROM team_budgets WHERE account_id = ?1", id));
  });

  ctx.api("GET /v1/teams/memberships", [&ctx](Request& req) {
    store::Db& db = ctx.db();
    Json list = Json::array();
    std::vector<std::pair<Membership, std::int64_t>> rows;
    // The count is a fifth column, behind the four that read_member expects, and is read as column
    // 4.
    auto st = must(db.prepare_cached(
        "SELECT m.workspace_id, m.account_id, m.role, m.permissions, "
        "(SELECT COUNT(*) FROM team_members o WHERE o.workspace_id = m.workspace_id) "
        "FROM team_members m WHERE m.account_id = ?1 ORDER BY m.rowid"));
    must(st.bind_all(req.session->identity_id));
    while (must(st.step())) rows.emplace_back(teams::read_member(st), st.int64(4));
    // The select is finished before the loop, whose helpers run queries of their own for each row.
    st.reset();
    for (const auto& [m, count] : rows) {
      // The strict readers want the role always and whole-number counts.
      Json item = {{"workspaceId", m.workspace_id}, {"role", m.role}, {"memberCount", count},
                   {"pendingCount", teams::manages(m.role) ? teams::open_invites_covering(db, m.workspace_id) : 0}};
      if (!m.permissions.is_null()) item["permissions"] = m.permissions;
      teams::add_budget(item, teams::budget_of(db, m.workspace_id, m.account_id));
      // The parent's name is added only when one is on file; its id is sent regardless.
      if (auto parent = teams::parent_of(db, m.workspace_id)) {
        item["parentId"] = *parent;
        if (auto name = teams::name_of_workspace(db, *parent)) item["parentName"] = *name;
      }
      list.push_back(std::move(item));
    }
    return Reply::json(200, {{"memberships", list}});
  });

  ctx.api("GET /v1/teams/{ws}/roster", [&ctx](Request& req) {
    return Reply::json(200, teams::roster_json(ctx, teams::need_member(ctx, req, req.params.at("ws"))));
  });

  ctx.api("GET /v1/teams/{ws}/members", [&ctx](Request& req) {
    // Open to any member, and lists neither permissions nor budgets, unlike the roster.
    const Membership me = teams::need_member(ctx, req, req.params.at("ws"));
    Json members = Json::array();
    for (const auto& m : teams::members_of(ctx.db(), me.workspace_id)) {
      Json item = {{"accountId", m.account_id}, {"email", teams::email_of(ctx, m.account_id)}, {"role", m.role},
                   {"status", "active"}};
      if (auto name = teams::display_name(ctx.db(), m.account_id)) item["name"] = *name;
      members.push_back(std::move(item));
    }
    return Reply::json(200, {{"members", members}, {"canManage", teams::manages(me.role)}});
  });

  // People the caller shares a team with, matched in address or name.
  ctx.api("GET /v1/teams/contacts", [&ctx](Request& req) {
    // An absent q matches everybody, since instr finds an empty text at position 1. Using instr
    // instead of LIKE also makes "%" and "_" ordinary characters. Both sides are lower-cased for
    // the comparison.
    std::string q = req.query("q").value_or("");
    std::transform(q.begin(), q.end(), q.begin(), [](unsigned char c) { return std::tolower(c); });
    Json contacts = Json::array();
    // DISTINCT is there because two people can share several teams, which would otherwise list the
    // same person once per team.
    auto st = must(ctx.db().prepare_cached(
        "SELECT DISTINCT i.email, COALESCE(p.display_name, '') FROM team_members mine "
        "JOIN team_members o ON o.workspace_id = mine.workspace_id AND o.account_id <> mine.account_id "
        "JOIN identities i ON i.id = o.account_id LEFT JOIN account_profiles p ON p.account_id = o.account_id "
        "WHERE mine.account_id = ?1 AND (instr(lower(i.email), ?2) > 0 OR instr(lower(COALESCE(p.display_name, '')), ?2) > 0) "
        "ORDER BY lower(i.email) LIMIT 20"));
    must(st.bind_all(req.session->identity_id, q));
    while (must(st.step())) {
      Json c = {{"email", st.text(0)}};
      if (!st.text(1).empty()) c["name"] = st.text(1);
      contacts.push_back(std::move(c));
    }
    return Reply::json(200, {{"contacts", contacts}});
  });

  ctx.api("POST /v1/teams/{ws}/members/{accountId}/remove", [&ctx](Request& req) {
    const std::string ws = req.params.at("ws"), target = req.params.at("accountId");
    const Membership me = teams::need_member(ctx, req, ws);
    // Tested before the caller's role, so a plain member who names themselves is also pointed to
    // leave.
    if (target == me.account_id) return Reply::error(400, "use_leave");
    if (!teams::manages(me.role)) return Reply::error(403, "not_authorized");
    auto them = teams::access(ctx.db(), target, ws);
    if (!them) return Reply::error(404, "not_a_member");
    if (them->role == "owner") return Reply::error(403, "cannot_remove_owner");
    Json from = Json::array();
    // With subs B and C under A, and a target who is a member of A and B but owns C, the reply
    // lists A and B and the target keeps C.
    for (const auto& w : teams::with_subs(ctx.db(), ws)) {
      auto there = teams::access(ctx.db(), target, w);
      if (!there || there->role == "owner") continue;
      teams::end_membership(ctx, w, target, "removed");
      from.push_back(w);
    }
    return Reply::json(200, {{"ok", true}, {"workspaceIds", from}});
  });

  ctx.api("POST /v1/teams/{ws}/leave", [&ctx](Request& req) {
    const std::string ws = req.params.at("ws");
    const Membership me = teams::need_member(ctx, req, ws);
    // An owner has to transfer the workspace first; this applies to the one in the path, while
    // owned subs are merely skipped below.
    if (me.role == "owner") return Reply::error(403, "owner_cannot_leave");
    Json from = Json::array();
    for (const auto& w : teams::with_subs(ctx.db(), ws)) {
      auto there = teams::access(ctx.db(), me.account_id, w);
      // Owning a sub keeps it: leaving never orphans a workspace.
      if (!there || there->role == "owner") continue;
      teams::end_membership(ctx, w, me.account_id, "left");
      from.push_back(w);
    }
    return Reply::json(200, {{"ok", true}, {"workspaceIds", from}});
  });

  ctx.api("POST /v1/teams/{ws}/transfer", [&ctx](Request& req) {
    const std::string ws = req.params.at("ws");
    const Json body = req.object();
    const std::string target = need_string(body, "accountId");
    const Membership me = teams::need_member(ctx, req, ws);
    if (me.role != "owner") return Reply::error(403, "not_owner");
    // Caught before the loop, where the second put_member would turn the sole owner into an admin.
    if (target == me.account_id) return Reply::error(409, "already_owner");
    auto them = teams::access(ctx.db(), target, ws);
    if (!them) return Reply::error(404, "not_a_member");
    Json moved = Json::array();
    for (const auto& w : teams::with_subs(ctx.db(), ws)) {
      auto mine = teams::access(ctx.db(), me.account_id, w);
      // Only workspaces the caller owns change hands. A sub owned by someone else keeps its owner,
      // and the target is not added to it.
      if (!mine || mine->role != "owner") continue;
      auto theirs = teams::access(ctx.db(), target, w);
      // The target joins any sub they were not in yet, directly as its owner, and keeps
      // permissions they already had. This is written before the caller is demoted, so the
      // workspace has an owner at every step.
      teams::put_member(ctx.db(), Membership{w, target, "owner", theirs ? theirs->permissions : Json(nullptr)});
      teams::put_member(ctx.db(), Membership{w, me.account_id, "admin", mine->permissions});
      moved.push_back(w);
    }
    return Reply::json(200, {{"ok", true}, {"workspaceIds", moved}});
  });

  ctx.api("POST /v1/teams/{ws}/members/{accountId}/access", [&ctx](Request& req) {
    const std::string ws = req.params.at("ws"), target = req.params.at("accountId");
    const Json body = req.object();
    // Asks for the keys, not their values: {"role": null} is accepted and changes nothing, while a
    // body with none of the four keys is an error.
    const bool access_part = body.contains("role") || body.contains("permissions");
    const bool budget_part = body.contains("budgetHours") || body.contains("budgetCostMinor");
    if (!access_part && !budget_part) throw InvalidBody{"nothing to change"};
    const auto role = opt_string(body, "role");
    const Json permissions = body.value("permissions", Json(nullptr));
    teams::Budget budget;
    if (budget_part) {
      // Reading the amounts can already refuse the request, and so happens before the caller's
      // rights are looked at.
      budget.hours = teams::budget_value(body, "budgetHours");
      budget.cost_minor = teams::budget_value(body, "budgetCostMinor");
    }
    teams::need_manager(ctx, req, ws);
    auto them = teams::access(ctx.db(), target, ws);
    if (!them) return Reply::error(404, "not_a_member");
    // The owner's role, permissions and budget cannot be changed here, not even by the owner.
    if (them->role == "owner") return Reply::error(403, "not_authorized");
    if (role && !teams::assignable_role(*role)) return Reply::error(400, "invalid_role");
    if (!permissions.is_null() && !teams::valid_permissions(permissions)) return Reply::error(400, "invalid_permissions");
    // A member has a budget in hours or in cost, not both. Since put_budget replaces both, sending
    // one kind also removes the other.
    if (budget.hours && budget.cost_minor) return Reply::error(400, "invalid_budget");
    // Every refusal lies above this line, so a body with both parts is not turned down after half
    // of it was stored.
    if (access_part) {
      teams::put_member(ctx.db(), Membership{ws, target, role.value_or(them->role),
                                             permissions.is_null() ? them->permissions : permissions});
    }
    if (budget_part) teams::put_budget(ctx.db(), ws, target, budget);
    return Reply::json(200, {{"ok", true}});
  });

  ctx.api("POST /v1/teams/{parentId}/share-sub", [&ctx](Request& req) {
    const std::string parent = req.params.at("parentId");
    const std::string sub = need_string(req.object(), "subId");
    const Membership me = teams::need_manager(ctx, req, parent);
    store::Db& db = ctx.db();
    if (sub == parent) return Reply::error(400, "not_a_sub");
    // Both tests are needed: a sub without members that already has a parent on file must not be
    // moved to this one.
    if (!teams::workspace_known(db, sub) && !teams::parent_of(db, sub)) {
      teams::put_workspace(db, sub, std::nullopt, parent);
      // Makes the caller a manager of the new sub, which the check further down demands.
      teams::put_member(db, Membership{sub, me.account_id, "owner", nullptr});
    }
    // Comparing the optional with the text also refuses a sub that has no parent at all, since an
    // empty optional equals no text.
    if (teams::parent_of(db, sub) != parent) return Reply::error(400, "not_a_sub");
    auto mine = teams::access(db, me.account_id, sub);
    if (!mine || !teams::manages(mine->role)) return Reply::error(403, "not_authorized");
    // Read once before copying, because the loop itself may bring in the parent's owner.
    const bool has_owner =
        must(db.query_value<std::int64_t>("SELECT 1 FROM team_members WHERE workspace_id = ?1 AND role = 'owner'", sub))
            .has_value();
    std::int64_t added = 0;
    for (const auto& m : teams::members_of(db, parent)) {
      // People already in the sub keep their role and permissions there, and a second share adds
      // just those who joined the parent since.
      if (teams::access(db, m.account_id, sub)) continue;
      // If an admin of the parent shares a new sub, that admin owns it and the parent's owner
      // comes in as admin. In a sub without an owner, the parent's owner is copied as owner.
      const std::string role = m.role == "owner" && has_owner ? "admin" : m.role;
      teams::put_member(db, Membership{sub, m.account_id, role, m.permissions});
      ++added;
    }
    return Reply::json(200, {{"ok", true}, {"added", added}});
  });

  // ---- control face ----------------------------------------------------------------------

  auto member_key = [](Request& req, Json& body, const char* key) {
    // The body is asked first and the query second. A key in the body that is not text is not
    // replaced by the query's value.
    if (body.contains(key)) return need_string(body, key);
    if (auto q = req.query(key)) return *q;
    throw InvalidBody{fmt::format("\"{}\" must be text", key)};
  };
  // Writes the row as given: the role may be any text, "owner" included, and an existing member is
  // overwritten.
  ctx.control("PUT /control/teams/members", [&ctx, member_key](Request& req) {
    Json body = req.object();
    Membership m{member_key(req, body, "workspaceId"), member_key(req, body, "accountId"),
                 need_string(body, "role"), body.value("permissions", Json(nullptr))};
    if (!m.permissions.is_null() && !m.permissions.is_object()) throw InvalidBody{"\"permissions\" must be an object"};
    teams::put_member(ctx.db(), m);
    return Reply::json(200, {{"ok", true}});
  });
  ctx.control("DELETE /control/teams/members", [&ctx, member_key](Request& req) {
    // A DELETE may come without a body, with both ids in the query, so an empty one is read as an
    // empty object.
    Json body = req.body().empty() ? Json::object() : req.object();
    const std::string ws = member_key(req, body, "workspaceId");
    const std::string account = member_key(req, body, "accountId");
    // Takes out the membership alone and, unlike end_membership, records no former member.
    must(ctx.db().execute("DELETE FROM team_members WHERE workspace_id = ?1 AND account_id = ?2", ws, account));
    return Reply::json(200, {{"ok", true}, {"removed", ctx.db().changes() > 0}});
  });

  // A whole team at once: {workspaceId, name?, parentId?, owner, members?, invitations?,
  // former?}. Accounts are ids or {email, password?, name?}, made when missing.
  ctx.control("POST /control/teams", [&ctx](Request& req) {
    const Json body = req.object();
    store::Db& db = ctx.db();
    const std::string ws = need_string(body, "workspaceId");
    for (const char* list : {"members", "invitations", "former"})
      if (body.contains(list) && !body[list].is_array()) throw InvalidBody{fmt::format("\"{}\" must be a list", list)};
    // Everything from here to COMMIT is kept or dropped as one. A bad member or invitation halfway
    // through leaves none of the rows before it behind.
    must(db.exec("BEGIN"));
    try {
      // Seeding a known team again keeps its parent unless the seed names one.
      const auto parent = body.contains("parentId") ? opt_string(body, "parentId") : teams::parent_of(db, ws);
      teams::put_workspace(db, ws, opt_string(body, "name"), parent);
      if (!body.contains("owner")) throw InvalidBody{"\"owner\" is needed"};
      const std::string owner = teams::seed_account(ctx, body["owner"]);
      // Maps each address to its account id, so a test can find the ids of accounts made on
      // demand.
      Json accounts = Json::object();
      accounts[teams::email_of(ctx, owner)] = owner;
      teams::put_member(db, Membership{ws, owner, "owner", nullptr});
      for (const auto& spec : body.value("members", Json::array())) {
        if (!spec.is_object()) throw InvalidBody{"a member is an object"};
        const std::string id = teams::seed_account(ctx, spec);
        const std::string role = opt_string(spec, "role").value_or("member");
        // Unlike the members route, a seed may also name an owner here, beside the one given under
        // "owner".
        if (!teams::assignable_role(role) && role != "owner") throw InvalidBody{"unknown role"};
        Json permissions = spec.value("permissions", Json(nullptr));
        if (!permissions.is_null() && !permissions.is_object()) throw InvalidBody{"\"permissions\" must be an object"};
        teams::put_member(db, Membership{ws, id, role, permissions});
        teams::Budget b;
        if (spec.contains("budgetHours") && !spec["budgetHours"].is_null()) b.hours = need_int(spec, "budgetHours");
        if (spec.contains("budgetCostMinor") && !spec["budgetCostMinor"].is_null())
          b.cost_minor = need_int(spec, "budgetCostMinor");
        // Called even when the seed names no budget, in which case it removes the one stored by an
        // earlier seed.
        teams::put_budget(db, ws, id, b);
        accounts[teams::email_of(ctx, id)] = id;
      }
      for (const auto& spec : body.value("former", Json::array())) {
        if (!spec.is_object()) throw InvalidBody{"a former member is an object"};
        const std::string kind = need_string(spec, "kind");
        if (kind != "left" && kind != "removed") throw InvalidBody{"\"kind\" is left or removed"};
        // Adds a row each time, as the table has no unique key for a person, so seeding the same
        // former member twice lists them twice.
        must(db.execute("INSERT INTO team_former(workspace_id, account_id, email, kind, at_ms) VALUES(?1, ?2, ?3, ?4, ?5)",
                        ws, opt_string(spec, "accountId"), need_string(spec, "email"), kind,
                        spec.contains("at") ? need_int(spec, "at") : ctx.now_ms()));
      }
      Json invitations = Json::array();
      for (const auto& spec : body.value("invitations", Json::array())) {
        if (!spec.is_object()) throw InvalidBody{"an invitation is an object"};
        Json seed = spec;
        // Overwrites any workspaceId in the entry, so each invitation is sent through the team
        // being seeded. The owner stands in as the inviter when none is named.
        seed["workspaceId"] = ws;
        if (!seed.contains("invitedBy")) seed["invitedBy"] = owner;
        invitations.push_back(teams::seed_invitation(ctx, seed));
      }
      must(db.exec("COMMIT"));
      return Reply::json(200, {{"workspaceId", ws}, {"ownerId", owner}, {"accounts", accounts},
                               {"invitations", invitations}});
    } catch (...) {
      (void)db.exec("ROLLBACK");
      // Thrown on after the rollback, so a ReplyNow or InvalidBody raised inside still decides the
      // answer.
      throw;
    }
  });
  ctx.control("GET /control/teams/{ws}", [&ctx](Request& req) {
    return Reply::json(200, teams::control_view(ctx, req.params.at("ws")));
  });

  // Creates team_invites, which the roster, the membership counts and the control view read. They
  // do so only when a request comes in, so registering it after them is enough.
  teams::register_invites(ctx);
  teams::register_availability(ctx);
}

}  // namespace zv::standin
