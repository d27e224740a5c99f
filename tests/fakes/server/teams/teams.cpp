// The teams group, memberships only for now: GET /v1/teams/memberships and the control
// face's member switches.
#include "teams/teams.h"

#include "core/standin.h"

namespace zv::standin {
namespace teams {

namespace {

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS team_members(
  workspace_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  role TEXT NOT NULL,
  permissions TEXT,
  PRIMARY KEY(workspace_id, account_id));
CREATE INDEX IF NOT EXISTS team_members_account ON team_members(account_id);
)SQL";

Membership read_member(store::Stmt& st) {
  Membership m{st.text(0), st.text(1), st.text(2), nullptr};
  if (!st.is_null(3)) m.permissions = Json::parse(st.text(3), nullptr, false);
  if (m.permissions.is_discarded()) m.permissions = nullptr;
  return m;
}

}  // namespace

std::optional<Membership> access(store::Db& db, const std::string& account_id, const std::string& workspace_id) {
  auto st = must(db.prepare_cached(
      "SELECT workspace_id, account_id, role, permissions FROM team_members WHERE workspace_id = ?1 AND account_id = ?2"));
  must(st.bind_all(workspace_id, account_id));
  if (!must(st.step())) return std::nullopt;
  return read_member(st);
}

bool workspace_known(store::Db& db, const std::string& workspace_id) {
  return must(db.query_value<std::int64_t>("SELECT 1 FROM team_members WHERE workspace_id = ?1 LIMIT 1", workspace_id))
      .has_value();
}

void put_member(store::Db& db, const Membership& m) {
  must(db.execute(
      "INSERT INTO team_members(workspace_id, account_id, role, permissions) VALUES(?1, ?2, ?3, ?4) "
      "ON CONFLICT(workspace_id, account_id) DO UPDATE SET role = excluded.role, permissions = excluded.permissions",
      m.workspace_id, m.account_id, m.role,
      m.permissions.is_null() ? std::optional<std::string>() : std::optional<std::string>(m.permissions.dump())));
}

std::vector<std::string> owned_workspaces(store::Db& db, const std::string& account_id) {
  std::vector<std::string> out;
  auto st = must(db.prepare_cached("SELECT workspace_id FROM team_members WHERE account_id = ?1 AND role = 'owner'"));
  must(st.bind_all(account_id));
  while (must(st.step())) out.push_back(st.text(0));
  return out;
}

}  // namespace teams

void register_teams(ServerContext& ctx) {
  using teams::Membership;
  ctx.schema(teams::kSchema, {"team_members"});
  ctx.on_account_delete([](store::Db& db, const std::string& id) {
    // The account's own workspaces go with it, and everybody's membership of them.
    for (const auto& ws : teams::owned_workspaces(db, id))
      must(db.execute("DELETE FROM team_members WHERE workspace_id = ?1", ws));
    must(db.execute("DELETE FROM team_members WHERE account_id = ?1", id));
  });

  ctx.api("GET /v1/teams/memberships", [&ctx](Request& req) {
    Json list = Json::array();
    auto st = must(ctx.db().prepare_cached(
        "SELECT m.workspace_id, m.account_id, m.role, m.permissions, "
        "(SELECT COUNT(*) FROM team_members o WHERE o.workspace_id = m.workspace_id) "
        "FROM team_members m WHERE m.account_id = ?1 ORDER BY m.rowid"));
    must(st.bind_all(req.session->identity_id));
    while (must(st.step())) {
      const Membership m = teams::read_member(st);
      // The strict readers want the role always and whole-number counts.
      Json item = {{"workspaceId", m.workspace_id}, {"role", m.role}, {"memberCount", st.int64(4)},
                   {"pendingCount", 0}};
      if (!m.permissions.is_null()) item["permissions"] = m.permissions;
      list.push_back(std::move(item));
    }
    return Reply::json(200, {{"memberships", list}});
  });

  auto member_key = [](Request& req, Json& body, const char* key) {
    if (body.contains(key)) return need_string(body, key);
    if (auto q = req.query(key)) return *q;
    throw InvalidBody{fmt::format("\"{}\" must be text", key)};
  };
  ctx.control("PUT /control/teams/members", [&ctx, member_key](Request& req) {
    Json body = req.object();
    Membership m{member_key(req, body, "workspaceId"), member_key(req, body, "accountId"),
                 need_string(body, "role"), body.value("permissions", Json(nullptr))};
    if (!m.permissions.is_null() && !m.permissions.is_object()) throw InvalidBody{"\"permissions\" must be an object"};
    teams::put_member(ctx.db(), m);
    return Reply::json(200, {{"ok", true}});
  });
  ctx.control("DELETE /control/teams/members", [&ctx, member_key](Request& req) {
    Json body = req.body().empty() ? Json::object() : req.object();
    const std::string ws = member_key(req, body, "workspaceId");
    const std::string account = member_key(req, body, "accountId");
    must(ctx.db().execute("DELETE FROM team_members WHERE workspace_id = ?1 AND account_id = ?2", ws, account));
    return Reply::json(200, {{"ok", true}, {"removed", ctx.db().changes() > 0}});
  });
}

}  // namespace zv::standin
