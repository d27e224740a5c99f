// Invitations: sent by a team's managers for one workspace or several of its family,
// mailed as a link, listed to the account whose confirmed address they name, and good
// for one answer. An answer, a withdrawal or a newer invitation to the same address ends
// one: its link then reads "ended" and every later call "no_such_invite", so a member
// removed since cannot come back through it. Only the link token's hash is kept.
#include <algorithm>

#include "core/standin.h"
#include "core/uuid.h"
#include "teams/team_rules.h"

namespace zv::standin::teams {

namespace {

// Keeps each invitation as a row that starts in state 'open' and leaves that state once, and
// serves the routes that create, list, answer and show them. Both ways in, the invites route and
// seed_invitation, fill an Invite and hand it to send_invite, which ends an older open one, stores
// the row and mails the link. Accept and decline pass through answerable and then end_invite;
// accept also writes memberships with put_member. The link page finds its row by the token's hash
// and only reads. A covered list must hold at least one workspace, because handlers take its first
// entry without asking.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS team_invites(
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  email TEXT NOT NULL COLLATE NOCASE,
  role TEXT NOT NULL,
  permissions TEXT,
  message TEXT,
  workspace_name TEXT,
  workspace_ids TEXT NOT NULL,
  invited_by TEXT NOT NULL,
  token_hash TEXT NOT NULL UNIQUE,
  state TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  ended_ms INTEGER);
CREATE INDEX IF NOT EXISTS team_invites_email ON team_invites(email);
)SQL";

// workspace_id is the workspace the invitation was sent through, whose managers may withdraw it;
// covered is what accepting it opens. The two can differ: sent through A with a list naming only
// B, it covers B alone.
struct Invite {
  std::string id, workspace_id, email, role;
  Json permissions;
  std::optional<std::string> message, workspace_name;
  std::vector<std::string> covered;
  std::string invited_by, state;
  std::int64_t created_ms = 0;
};

// read_invite reads these by position, 0 for id up to 10 for created_ms, so a column added or
// moved here must change there too.
constexpr const char* kInviteColumns =
    "id, workspace_id, email, role, permissions, message, workspace_name, workspace_ids, invited_by, state, created_ms";

Invite read_invite(store::Stmt& st) {
  Invite i;
  i.id = st.text(0);
  i.workspace_id = st.text(1);
  i.email = st.text(2);
  i.role = st.text(3);
  // The parse is told not to throw: text that is no JSON comes back as discarded, and the next
  // line turns it into null, the same value an SQL NULL gives.
  i.permissions = st.is_null(4) ? Json(nullptr) : Json::parse(st.text(4), nullptr, false);
  if (i.permissions.is_discarded()) i.permissions = nullptr;
  i.message = st.opt_text(5);
  i.workspace_name = st.opt_text(6);
  // A stored value that is no list leaves covered empty, and entries that are not texts are
  // skipped.
  const Json covered = Json::parse(st.text(7), nullptr, false);
  if (covered.is_array())
    for (const auto& c : covered)
      if (c.is_string()) i.covered.push_back(c.get<std::string>());
  i.invited_by = st.text(8);
  i.state = st.text(9);
  i.created_ms = st.int64(10);
  return i;
}

// The column name goes into the SQL text, since a bound parameter cannot stand for one, so callers
// must pass a fixed name and no request data. Both names used here, id and token_hash, are unique
// columns, so at most one row matches.
std::optional<Invite> invite_where(store::Db& db, const char* column, const std::string& value) {
  auto st = must(db.prepare_cached(fmt::format("SELECT {} FROM team_invites WHERE {} = ?1", kInviteColumns, column)));
  must(st.bind_all(value));
  if (!must(st.step())) return std::nullopt;
  return read_invite(st);
}

// All rows are read into a vector first, so callers can run other queries while they loop over it.
// Invitations made in the same millisecond keep their insertion order through rowid.
std::vector<Invite> open_invites(store::Db& db) {
  std::vector<Invite> out;
  auto st = must(db.prepare_cached(
      fmt::format("SELECT {} FROM team_invites WHERE state = 'open' ORDER BY created_ms, rowid", kInviteColumns)));
  while (must(st.step())) out.push_back(read_invite(st));
  return out;
}

// The state test in the WHERE lets the first ending win: an invitation already 'accepted' stays so
// when a second ending arrives, and its ended_ms is not moved.
void end_invite(ServerContext& ctx, const std::string& id, const char* state) {
  must(ctx.db().execute("UPDATE team_invites SET state = ?2, ended_ms = ?3 WHERE id = ?1 AND state = 'open'", id,
                        std::string(state), ctx.now_ms()));
}

std::string lower_trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  const auto last = text.find_last_not_of(" \t\r\n");
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Prefers the display name and falls back to the address, which is empty when the account no
// longer exists.
std::string person_label(ServerContext& ctx, const std::string& account) {
  if (auto name = display_name(ctx.db(), account)) return *name;
  return email_of(ctx, account);
}

// Carries the plain token out of send_invite. It cannot be read back from the table later, so
// whoever needs the link must take it from here.
struct Sent {
  std::string id, token;
};

// Stores the invitation (ending an open one of the same workspace and address) and mails
// its link.
Sent send_invite(ServerContext& ctx, Invite inv) {
  store::Db& db = ctx.db();
  // The match is on the workspace sent through, not on the covered list: an open invitation sent
  // through A that also covers B stays open when a new one is sent through B.
  auto st = must(db.prepare_cached("SELECT id FROM team_invites WHERE state = 'open' AND workspace_id = ?1 AND email = ?2"));
  must(st.bind_all(inv.workspace_id, inv.email));
  std::vector<std::string> older;
  while (must(st.step())) older.push_back(st.text(0));
  // The ids were collected first and the select is finished here, so the updates below do not
  // change a table that is still being stepped through.
  st.reset();
  for (const auto& id : older) end_invite(ctx, id, "replaced");

  // A name given by the inviter wins over the stored one, and the result is kept in the row, so
  // the link page shows the name the mail used even after a rename.
  if (!inv.workspace_name) inv.workspace_name = name_of_workspace(db, inv.workspace_id);
  Sent sent{uuid_v4(), random_token()};
  // Twelve columns take eleven values because 'open' is written into the statement. Null
  // permissions are stored as SQL NULL rather than the text "null", and ended_ms stays NULL until
  // the invitation ends.
  must(db.execute(
      "INSERT INTO team_invites(id, workspace_id, email, role, permissions, message, workspace_name, workspace_ids, "
      "invited_by, token_hash, state, created_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'open', ?11)",
      sent.id, inv.workspace_id, inv.email, inv.role,
      inv.permissions.is_null() ? std::optional<std::string>() : std::optional<std::string>(inv.permissions.dump()),
      inv.message, inv.workspace_name, Json(inv.covered).dump(), inv.invited_by, sha256_hex(sent.token), ctx.now_ms()));

  const std::string who = person_label(ctx, inv.invited_by);
  const std::string where = inv.workspace_name.value_or("a workspace");
  std::string body = fmt::format("{} invited you to join {} on Zorvane as {}.\n\n", who, where, inv.role);
  if (inv.message && !inv.message->empty()) body += fmt::format("\"{}\"\n\n", *inv.message);
  body += fmt::format("Open the invitation: {}/invite/{}\n\nSign in to Zorvane with {} and accept it from the bell.\n",
                      ctx.origins().api, sent.token, inv.email);
  // Mailed after the insert, so the link already leads to a row when the message goes out.
  ctx.send_mail(inv.email, fmt::format("{} invited you to {} on Zorvane", who, where), body);
  return sent;
}

// The title is escaped here but the body goes in as it is, since it holds markup; callers must
// escape each value they put into the body.
std::string page(const std::string& title, const std::string& body) {
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>{0}</title></head>"
      "<body style=\"font-family:sans-serif;max-width:32em;margin:3em auto\"><h1>{0}</h1>{1}</body></html>",
      html_escape(title), body);
}

// The open invitation with that id addressed to the caller; anything else answers at once.
Invite answerable(ServerContext& ctx, const Request& req) {
  auto inv = invite_where(ctx.db(), "id", req.params.at("id"));
  // An ended invitation answers exactly like an unknown id, and this is tested before the caller's
  // address is looked at.
  if (!inv || inv->state != "open") throw ReplyNow{Reply::error(404, "no_such_invite")};
  auto me = ctx.identity_by_id(req.session->identity_id);
  // Stored addresses are already trimmed and lower-cased, so only the account's address needs
  // lower_trimmed for the comparison. An unconfirmed address is refused even when the text is
  // equal.
  if (!me || !me->verified || lower_trimmed(me->email) != inv->email)
    throw ReplyNow{Reply::error(403, "not_your_invite")};
  return *inv;
}

}  // namespace

// Checks only the shape of the seed; role, permissions and address are not held against the rules
// the invites route applies, so tests can set up states that route would refuse.
Json seed_invitation(ServerContext& ctx, const Json& spec) {
  Invite inv;
  inv.workspace_id = need_string(spec, "workspaceId");
  inv.invited_by = need_string(spec, "invitedBy");
  inv.email = lower_trimmed(need_string(spec, "email"));
  inv.role = opt_string(spec, "role").value_or("member");
  inv.permissions = spec.value("permissions", Json(nullptr));
  inv.message = opt_string(spec, "message");
  inv.workspace_name = opt_string(spec, "workspaceName");
  // Indexing a const Json by a key it lacks is undefined, so contains has to come first. Null
  // counts as not given.
  if (spec.contains("workspaceIds") && !spec["workspaceIds"].is_null()) {
    if (!spec["workspaceIds"].is_array()) throw InvalidBody{"\"workspaceIds\" must be a list"};
    for (const auto& w : spec["workspaceIds"]) {
      if (!w.is_string()) throw InvalidBody{"\"workspaceIds\" holds texts"};
      inv.covered.push_back(w.get<std::string>());
    }
  }
  // Keeps the covered list from being empty, which the front() calls in the list and accept routes
  // depend on.
  if (inv.covered.empty()) inv.covered.push_back(inv.workspace_id);
  const Sent sent = send_invite(ctx, inv);
  return {{"id", sent.id}, {"email", inv.email}, {"token", sent.token},
          {"link", fmt::format("{}/invite/{}", ctx.origins().api, sent.token)}};
}

// The handlers hold ctx by reference and run long after this returns, so the context must outlive
// them.
void register_invites(ServerContext& ctx) {
  ctx.schema(kSchema, {"team_invites"});
  // Only invitations still open are withdrawn with their sender's account; answered ones keep the
  // state they ended in.
  ctx.on_account_delete([](store::Db& db, const std::string& id) {
    must(db.execute("UPDATE team_invites SET state = 'withdrawn' WHERE invited_by = ?1 AND state = 'open'", id));
  });

  ctx.api("POST /v1/teams/{ws}/invites", [&ctx](Request& req) {
    const std::string ws = req.params.at("ws");
    const Json body = req.object();
    Invite inv;
    inv.workspace_id = ws;
    inv.email = lower_trimmed(need_string(body, "email"));
    inv.role = need_string(body, "role");
    inv.workspace_name = opt_string(body, "workspaceName");
    inv.message = opt_string(body, "message");
    inv.permissions = body.value("permissions", Json(nullptr));
    if (body.contains("workspaceIds") && !body["workspaceIds"].is_null()) {
      if (!body["workspaceIds"].is_array()) throw InvalidBody{"\"workspaceIds\" must be a list or null"};
      for (const auto& w : body["workspaceIds"]) {
        if (!w.is_string()) throw InvalidBody{"\"workspaceIds\" holds texts"};
        // Drops repeats but keeps the order given, so ["B","A","B"] becomes B, A. The first entry
        // matters: it is the workspace reported to the invited person.
        if (std::find(inv.covered.begin(), inv.covered.end(), w.get<std::string>()) == inv.covered.end())
          inv.covered.push_back(w.get<std::string>());
      }
    }
    // Absent, null and empty lists all mean the path's workspace alone. A list that is given is
    // not extended by it.
    if (inv.covered.empty()) inv.covered.push_back(ws);

    const Membership me = need_manager(ctx, req, ws);
    inv.invited_by = me.account_id;
    if (!valid_email(inv.email)) {
      // Written out: the error comes first, as the client's dialog expects to read it.
      Reply bad;
      bad.status = 400;
      bad.body = R"({"error":"invalid_email","detail":"invalid email address"})";
      return bad;
    }
    if (!assignable_role(inv.role)) return Reply::error(400, "invalid_role");
    if (!inv.permissions.is_null() && !valid_permissions(inv.permissions))
      return Reply::error(400, "invalid_permissions");
    // Only workspaces of this family that the inviter manages.
    const auto family = family_of(ctx.db(), ws);
    // One workspace outside the family, or one where the inviter is no manager, refuses the whole
    // request before anything is stored or mailed.
    for (const auto& w : inv.covered) {
      auto there = access(ctx.db(), me.account_id, w);
      if (std::find(family.begin(), family.end(), w) == family.end() || !there || !manages(there->role))
        return Reply::error(403, "not_authorized");
    }
    const auto holder = ctx.identity_by_email(inv.email);
    if (holder) {
      // Owning any covered workspace refuses, but plain membership refuses only when it spans them
      // all. With A and B covered and the holder already in A, the invitation is sent and
      // accepting it adds B.
      bool in_all = true;
      for (const auto& w : inv.covered) {
        auto m = access(ctx.db(), holder->id, w);
        if (m && m->role == "owner") return Reply::error(409, "already_owner");
        in_all = in_all && m.has_value();
      }
      if (in_all) return Reply::error(409, "already_member");
    }
    const Sent sent = send_invite(ctx, inv);
    return Reply::json(200, {{"id", sent.id}, {"hasAccount", holder.has_value()}});
  });

  ctx.api("POST /v1/teams/{ws}/members", [&ctx](Request& req) {
    const std::string ws = req.params.at("ws");
    const Json body = req.object();
    const std::string email = lower_trimmed(need_string(body, "email"));
    const std::string role = need_string(body, "role");
    need_manager(ctx, req, ws);
    if (!assignable_role(role)) return Reply::error(400, "invalid_role");
    const auto holder = ctx.identity_by_email(email);
    if (!holder) return Reply::error(404, "no_such_account");
    // Needed before put_member, which overwrites an existing row: without it an owner could be
    // turned into a plain member here.
    if (auto m = access(ctx.db(), holder->id, ws)) return Reply::error(409, m->role == "owner" ? "already_owner" : "already_member");
    put_member(ctx.db(), Membership{ws, holder->id, role, nullptr});
    // A returning member must not stand among the active and the former members at once.
    must(ctx.db().execute("DELETE FROM team_former WHERE workspace_id = ?1 AND account_id = ?2", ws, holder->id));
    return Reply::json(201, {{"ok", true}, {"accountId", holder->id}});
  });

  ctx.api("GET /v1/teams/{ws}/invites", [&ctx](Request& req) {
    const std::string ws = req.params.at("ws");
    need_manager(ctx, req, ws);
    Json invites = Json::array();
    // Chosen by the covered list, so an invitation sent through a sibling workspace shows here as
    // well when it includes this one.
    for (const auto& inv : open_invites(ctx.db()))
      if (std::find(inv.covered.begin(), inv.covered.end(), ws) != inv.covered.end())
        invites.push_back({{"id", inv.id}, {"email", inv.email}, {"role", inv.role}});
    return Reply::json(200, {{"invites", invites}});
  });

  ctx.api("POST /v1/teams/invites/{id}/withdraw", [&ctx](Request& req) {
    auto inv = invite_where(ctx.db(), "id", req.params.at("id"));
    if (!inv || inv->state != "open") return Reply::error(404, "no_such_invite");
    // The workspace is known only from the row, so the lookup precedes the rights check. Managing
    // the workspace it was sent through is enough.
    need_manager(ctx, req, inv->workspace_id);
    end_invite(ctx, inv->id, "withdrawn");
    return Reply::json(200, {{"ok", true}});
  });

  ctx.api("GET /v1/teams/invites", [&ctx](Request& req) {
    Json list = Json::array();
    // A caller whose address is unconfirmed gets an empty list with status 200, not an error.
    auto me = ctx.identity_by_id(req.session->identity_id);
    // Only a confirmed address receives what was sent to it.
    if (me && me->verified) {
      const std::string address = lower_trimmed(me->email);
      for (const auto& inv : open_invites(ctx.db())) {
        if (inv.email != address) continue;
        Json item = {{"id", inv.id}, {"workspaceId", inv.covered.front()}, {"role", inv.role},
                     {"invitedByEmail", email_of(ctx, inv.invited_by)}, {"createdAt", inv.created_ms}};
        // Name and message are left out when unset rather than sent as null.
        if (inv.workspace_name) item["workspaceName"] = *inv.workspace_name;
        if (inv.message) item["message"] = *inv.message;
        list.push_back(std::move(item));
      }
    }
    return Reply::json(200, {{"invitations", list}});
  });

  ctx.api("POST /v1/teams/invites/{id}/accept", [&ctx](Request& req) {
    const Invite inv = answerable(ctx, req);
    const std::string me = req.session->identity_id;
    for (const auto& w : inv.covered) {
      // A membership held already is kept as it is; nobody is demoted by accepting.
      if (access(ctx.db(), me, w)) continue;
      put_member(ctx.db(), Membership{w, me, inv.role, inv.permissions});
      must(ctx.db().execute("DELETE FROM team_former WHERE workspace_id = ?1 AND account_id = ?2", w, me));
    }
    // Ended last: if the loop breaks off, the invitation is still open, and a second accept skips
    // the workspaces already joined.
    end_invite(ctx, inv.id, "accepted");
    return Reply::json(200, {{"ok", true}, {"workspaceId", inv.covered.front()}});
  });

  ctx.api("POST /v1/teams/invites/{id}/decline", [&ctx](Request& req) {
    const Invite inv = answerable(ctx, req);
    end_invite(ctx, inv.id, "declined");
    return Reply::json(200, {{"ok", true}});
  });

  // The mailed link: who invited whom to what, and where to answer it.
  ctx.api_public("GET /invite/{token}", [&ctx](Request& req) {
    // The token from the path is hashed the same way as on storing. Ended rows stay in the table,
    // which is how an old link gets 410 while an unknown one gets 404.
    auto inv = invite_where(ctx.db(), "token_hash", sha256_hex(req.params.at("token")));
    if (!inv) return Reply::html(404, page("Not found", "<p>This invitation link is not known.</p>"));
    if (inv->state != "open")
      return Reply::html(410, page("Invitation ended",
                                   "<p>This invitation has ended: it was answered, withdrawn or replaced by a newer "
                                   "one. Ask the team for a new invitation.</p>"));
    const std::string where = inv->workspace_name.value_or("a workspace");
    std::string body = fmt::format("<p><strong>{}</strong> invited <strong>{}</strong> to join <strong>{}</strong> as {}.</p>",
                                   html_escape(person_label(ctx, inv->invited_by)), html_escape(inv->email),
                                   html_escape(where), html_escape(inv->role));
    if (inv->message && !inv->message->empty()) body += fmt::format("<blockquote>{}</blockquote>", html_escape(*inv->message));
    body += fmt::format("<p>Sign in to Zorvane with {} and accept the invitation from the bell.</p>",
                        html_escape(inv->email));
    // The name goes in unescaped because page escapes its title; escaping it here too would show
    // the entities as text.
    return Reply::html(200, page("Join " + where, body));
  });
}

}  // namespace zv::standin::teams
