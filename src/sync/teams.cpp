/*
 * Carries out the team commands of the front end: it builds a request path from the given ids,
 * sends it with the session's token and turns the reply or its refusal into JSON or an error text.
 * Reading commands go through direct_body and a strict reader, simple changes through post, and
 * commands that need the error reply itself call direct. Leaving, transferring and accepting also
 * bring local records into line once the server has agreed, and from then on a local failure is
 * logged or passed over, not returned. Such work takes token and account id from one session_now
 * reading, so that later locks can be compared with the account that asked. Job roles live in the
 * local database and are guarded by the membership cache that team_memberships fills.
 */
#include "sync/teams.h"

#include <chrono>

#include <fmt/format.h>

#include "commands/command.h"
#include "core/encode.h"
#include "core/log.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/row.h"
#include "store/transaction.h"
#include "store/workspaces.h"
#include "sync/api.h"
#include "sync/apply.h"
#include "sync/contacts.h"
#include "sync/journal.h"
#include "sync/narrowing.h"
#include "sync/pull.h"
#include "sync/push.h"
#include "sync/session.h"
#include "sync/workspace_loss.h"

namespace zv::sync {

namespace {

using commands::AppHandle;
using commands::Application;
using commands::Arg;
using commands::CommandKind;
using commands::OptArg;
using commands::State;
using commands::command;
using commands::params;

constexpr const char* kMembersPath = "/v1/teams/memberships";

// Seconds since 1970 for the updated_at columns. A computer clock set before 1970 would give a
// negative count, which becomes 0.
std::int64_t unix_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : s.count();
}

// For commands that need only the token. Where the account id matters too, session_now is used
// instead, so that both come from the same reading.
Result<std::string> token_of(SyncSession& s) {
  auto t = current_session_token(s);
  if (!t) return fail(kNotSignedIn);
  return *t;
}

// "/v1/teams/{a}{rest}" or "/v1/teams/{a}/members/{b}{rest}" with every id one segment.
Result<std::string> team_path(std::string_view id, std::string_view rest) {
  // `rest` is appended as it stands, so it must be fixed text: with id "w1" and "/leave" the
  // result is "/v1/teams/w1/leave". An id that path_segment refuses ends the command before a
  // request is sent.
  return "/v1/teams/" + ZV_TRY(path_segment(id)) + std::string(rest);
}
Result<std::string> member_path(std::string_view ws, std::string_view account, std::string_view rest) {
  return "/v1/teams/" + ZV_TRY(path_segment(ws)) + "/members/" + ZV_TRY(path_segment(account)) + std::string(rest);
}
// An invitation is addressed by its own id alone, so withdrawing, accepting or declining needs no
// workspace id.
Result<std::string> invite_path(std::string_view id, std::string_view rest) {
  return "/v1/teams/invites/" + ZV_TRY(path_segment(id)) + std::string(rest);
}

// A D request whose body a strict reader takes: 400–599 → the status text; the body must
// be read whole.
Result<std::string> direct_body(const std::string& token, std::string method, std::string path,
                                std::optional<Json> body = std::nullopt) {
  auto r = ZV_TRY(direct({std::move(method), std::move(path), std::move(body), token, {}}));
  // The status is looked at before the body, so an error reply that broke off halfway still
  // reports its status and not a decode failure.
  ZV_CHECK(direct_status(r));
  if (!r.body_read) return fail(kDecodeText);
  return std::move(r.body);
}

// A refusal of a strict reader becomes the client's decode text.
template <typename T>
Result<T> decoded(Result<T> read) {
  // The reader's own message is dropped here, so callers see one text whichever field was refused;
  // a good value passes through unchanged.
  if (!read) return fail(kDecodeText);
  return read;
}

// P: a POST through api_post; its reply dropped.
Result<Json> post(SyncSession& s, Result<std::string> path, std::optional<Json> body = std::nullopt) {
  // The path arrives as a Result so that callers can pass a path builder's answer straight in. Its
  // error is looked at only after the token, so a signed-out user reads "not signed in" even when
  // the id was unusable too.
  auto token = ZV_TRY(token_of(s));
  auto p = ZV_TRY(std::move(path));
  ZV_TRY(api_post(endpoints().api + p, token, body));
  return Json(nullptr);
}

// The availability requests: a status outside 2xx → "{what} ({code} {reason})".
Result<Json> availability_request(SyncSession& s, std::string method, Result<std::string> path,
                                  std::optional<Json> body, const char* what) {
  auto token = ZV_TRY(token_of(s));
  auto p = ZV_TRY(std::move(path));
  auto r = ZV_TRY(direct({std::move(method), std::move(p), std::move(body), token, {}}));
  // Tested before the body is parsed, so an error page that is no JSON still gives a readable
  // text: a 503 while saving becomes "Couldn't save availability (503 Service Unavailable)".
  if (!r.success()) return fail("{} ({})", what, status_line(r.status));
  if (!r.body_read) return fail(kDecodeText);
  auto v = parse_reply_json(r.body);
  if (!v) return fail(kDecodeText);
  return v;
}

// Codes are compared exactly. An unknown code, or the empty one add_member passes when it found
// none, gets the general text at the end.
std::string add_member_text(std::string_view code) {
  if (code == "no_such_account") return "No Zorvane account has that email yet \u2014 they need to sign up first.";
  if (code == "not_authorized") return "Only the Workspace owner or an admin can add members.";
  if (code == "already_owner") return "That's you \u2014 you already own this Workspace.";
  return "Couldn't add that member.";
}

// Uses direct and not post, because the refusal's body holds the code that picks the message. The
// reply to a successful add is not read.
Result<Json> add_member(SyncSession& s, const std::string& ws, const std::string& email, const std::string& role) {
  auto token = ZV_TRY(token_of(s));
  auto path = ZV_TRY(team_path(ws, "/members"));
  auto r = ZV_TRY(direct({"POST", path, Json{{"email", email}, {"role", role}}, token, {}}));
  if (r.success()) return Json(nullptr);
  // Stays empty when the body was not read whole, is no JSON object or has no string under
  // "error"; none of these hides that the add failed.
  std::string code;
  if (r.body_read) {
    if (auto v = parse_reply_json(r.body); v && v->is_object()) {
      if (auto it = v->find("error"); it != v->end() && it->is_string()) code = it->get<std::string>();
    }
  }
  return fail(add_member_text(code));
}

// The workspace's direct sub-workspaces known here.
std::vector<std::string> local_subs(store::Db& db, const std::string& ws) {
  // One level only: children of a child are not looked up. A missing table or a failing statement
  // ends the list without an error, which is why callers put the workspace itself into their
  // family list first.
  std::vector<std::string> out;
  if (!main_table_exists(db, "workspaces")) return out;
  auto st = db.prepare_cached("SELECT id FROM main.workspaces WHERE parent_id = ?1");
  if (!st || !st->bind(1, ws)) return out;
  for (;;) {
    auto more = st->step();
    if (!more || !*more) break;
    if (!st->is_null(0)) out.push_back(st->text(0));
  }
  return out;
}

// The stored list of memberships without the ids.
std::string without_ids(const std::optional<std::string>& stored, const std::vector<std::string>& ids) {
  // With "a,b,c" stored and "b" to drop the result is "a,c". Nothing stored gives an empty text,
  // and the order of the remaining ids is kept.
  if (!stored) return {};
  std::string out;
  bool first = true;
  std::string_view rest = *stored;
  for (;;) {
    const auto comma = rest.find(',');
    // On the last piece `comma` is npos, and substr then takes everything that is left; the loop
    // ends only after that piece has been handled.
    const auto piece = rest.substr(0, comma);
    bool dropped = false;
    // Whole pieces are compared, so dropping "w1" leaves "w12" in place, which a search for the
    // text inside the list would damage.
    for (const auto& id : ids) dropped = dropped || piece == id;
    if (!dropped) {
      // The flag, not an empty `out`, decides about the comma: an empty first piece that is kept
      // must still be followed by one, so ",a" stays ",a".
      if (!first) out += ',';
      out += piece;
      first = false;
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return out;
}

// The order matters: push, leave on the server, collect the sub-workspaces while their rows still
// exist, close windows, remove the data, then tell the rest of the program. Once the server has
// accepted, the command answers null even when a local step fails, since the leave can't be taken
// back here.
Result<Json> leave(AppHandle& app, const std::string& ws) {
  auto& session = app.states().get<SyncSession>();
  auto& db = app.states().get<store::DbState>();
  const auto who = session_now(session);
  if (!who) return fail(kNotSignedIn);
  // Built before the push, so an unusable id fails the command before anything is sent.
  auto path = ZV_TRY(team_path(ws, "/leave"));
  // What is still waiting here goes first: after the leave the server takes none of it.
  if (auto pushed = push_outbox(app, db, session); !pushed)
    logf("teams: push before leaving {} failed - {}", ws, pushed.error().message);
  // A refusal returns here, with windows, local rows and cache untouched.
  ZV_TRY(api_post(endpoints().api + path, who->token, std::nullopt));

  // Starts with the workspace itself, so window closing and cache dropping still cover it when the
  // look-up of its subs gets no lock.
  std::vector<std::string> family{ws};
  {
    // This lock is held for the look-up alone. It ends with the inner block, before the window
    // callback runs, so the callback may use the store itself.
    auto l = lock_for_account(db, "teams: leave (subs)", who->account_id);
    if (l) {
      auto subs = local_subs(**l, ws);
      family.insert(family.end(), subs.begin(), subs.end());
    }
  }
  // The family leaves together on the server; its windows must not outlive its data.
  if (const auto* services = app.states().try_get<TeamServices>(); services && services->close_workspace_windows)
    for (const auto& id : family) services->close_workspace_windows(app, id);

  std::vector<LostWorkspace> lost;
  {
    auto l = lock_for_account(db, "teams: leave", who->account_id);
    // Without the lock for the account that left, nothing more is done here: no rows are removed,
    // no cache entry is dropped and no loss is reported.
    if (!l) {
      logf("teams: removing left workspace {} skipped - {}", ws, l.error().message);
      return Json(nullptr);
    }
    // Has to be read before the removal, which takes away the records it describes.
    if (auto gone = read_lost_workspace(**l, ws)) lost.push_back(std::move(*gone));
    // Removal and membership list change in one transaction, so the stored list can't name a
    // workspace whose data is gone, nor lose one whose data stayed.
    auto removed = store::in_transaction(**l, [&]() -> Result<void> {
      ZV_TRY(remove_workspace_locally(**l, ws));
      // The whole family goes from the list: with "w1,w2,w3" stored, leaving w1 with its sub w2
      // writes "w3".
      return sync_state_set(**l, "memberships", without_ids(sync_state_get(**l, "memberships"), family));
    });
    if (!removed) {
      logf("teams: removing left workspace {} failed - {}", ws, removed.error().message);
      // The workspace is still on this computer, so it must not be reported as lost below.
      lost.clear();
    } else {
      logf("teams: left workspace {} removed from this computer", ws);
      // Every view listing workspaces (the home grid, pickers) drops the left family now.
      app.emit(store::kWorkspacesChangedEvent, Json(nullptr));
    }
  }
  // Runs after a failed removal as well, because the membership has ended on the server either
  // way. The database lock has been released by now.
  if (auto* cache = app.states().try_get<MembershipCache>())
    for (const auto& id : family) cache->drop(id);
  // The list is empty when the workspace had no record to read or its removal failed.
  tell_workspaces_lost(app, lost);
  return Json(nullptr);
}

Result<Json> transfer(AppHandle& app, const std::string& ws, const std::string& account) {
  auto& session = app.states().get<SyncSession>();
  const auto who = session_now(session);
  if (!who) return fail(kNotSignedIn);
  auto path = ZV_TRY(team_path(ws, "/transfer"));
  // The server decides first; the local notes and the cached role follow only an accepted
  // transfer.
  ZV_TRY(api_post(endpoints().api + path, who->token, Json{{"accountId", account}}));
  // The family changes hands together; the former owner stays as an admin.
  std::vector<std::string> family{ws};
  if (auto l = lock_for_account(app.states().get<store::DbState>(), "teams: transfer", who->account_id)) {
    auto subs = local_subs(**l, ws);
    family.insert(family.end(), subs.begin(), subs.end());
    // Each id is noted on its own, so one failure is logged and the others are still noted.
    for (const auto& id : family)
      if (auto noted = note_handed_over(**l, id); !noted)
        logf("sync: transfer of {} not noted here — {}", id, noted.error().message);
  }
  // Done even when the lock or a note failed. role_set reads this cache, and "admin" still passes
  // its check, so the former owner can go on setting job roles.
  if (auto* cache = app.states().try_get<MembershipCache>())
    for (const auto& id : family) cache->set_role(id, "admin");
  return Json(nullptr);
}

// Answers with the id of the joined workspace, or an empty text when the reply names none. The
// invitation counts as accepted once api_post returns, so a backfill that fails is logged and the
// id is returned all the same.
Result<Json> accept_invite(AppHandle& app, const std::string& id) {
  auto& session = app.states().get<SyncSession>();
  const auto who = session_now(session);
  if (!who) return fail(kNotSignedIn);
  auto path = ZV_TRY(invite_path(id, "/accept"));
  auto reply = ZV_TRY(api_post(endpoints().api + path, who->token, std::nullopt));
  std::string ws;
  if (reply.is_object())
    if (auto it = reply.find("workspaceId"); it != reply.end() && it->is_string()) ws = it->get<std::string>();
  if (ws.empty()) return Json(ws);
  bool same_account = false;
  // The lock lives only for this statement and is free again before backfill_workspace starts. If
  // it can't be had, same_account stays false and no records are fetched.
  if (auto l = app.states().get<store::DbState>().lock("teams: accept")) same_account = l->account_id() == who->account_id;
  if (!same_account) {
    logf("sync: accept backfill {} failed \u2014 {}", ws, kAccountChangedText);
  } else if (auto b = backfill_workspace(app, who->token, ws); !b) {
    logf("sync: accept backfill {} failed \u2014 {}", ws, b.error().message);
  }
  return Json(ws);
}

Result<Json> role_set(AppHandle& app, store::DbState& state, const std::string& ws, const std::string& account,
                      const std::string& role) {
  // Job roles travel to every member's devices: only the team's owner or admins set them.
  if (auto* cache = app.states().try_get<MembershipCache>()) {
    // Read before the role on purpose: if the cache is filled between the two reads, an unknown
    // role goes with "not ready" and is refused. The other way round, a role missed just before
    // the filling would pass as allowed.
    const bool ready = cache->ready();
    const auto known = cache->role(ws);
    // A cached role decides when there is one: "admin" passes, "member" does not. Without one, a
    // ready cache lets the change through, as for a workspace that is not among the memberships,
    // and a cache that is not ready refuses it.
    const bool allowed = known ? (*known == "owner" || *known == "admin") : ready;
    if (!allowed) return fail(kOwnerOrAdminOnly);
  }
  {
    auto l = ZV_TRY(state.lock("teams: member_role_set"));
    // The id joins workspace and account, "w1:a7" for instance, so each pair has one row and
    // setting a role again updates it. Clearing a role keeps the row with an empty text, which
    // roles_list leaves out.
    ZV_CHECK(l->execute(
        "INSERT INTO member_roles (id, user_id, workspace_id, account_id, role, updated_at)\n"
        "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
        "             ON CONFLICT(id) DO UPDATE SET role = ?5, updated_at = ?6",
        ws + ":" + account, "local", ws, account, trim_text(role), unix_now()));
  }
  // Sent after the block above has released the lock, so a listener can read the roles again at
  // once; roles_list needs the same lock.
  app.emit(kMemberRolesChanged, Json(ws));
  return Json(nullptr);
}

Result<Json> roles_list(store::DbState& state, const std::string& ws) {
  auto l = ZV_TRY(state.lock("teams: member_roles_list"));
  auto st = ZV_TRY(l->prepare_cached("SELECT account_id, role FROM member_roles WHERE workspace_id = ?1 AND role <> ''"));
  ZV_CHECK(st.bind(1, ws));
  Json out = Json::array();
  // A failing step or an unreadable row fails the whole call, so the front end never takes part of
  // the roles for all of them. The query sets no order.
  while (ZV_TRY(st.step())) {
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument in two.
    auto [account, role] = ZV_TRY((store::columns<std::string, std::string>(st)));
    out.push_back(Json{{"accountId", std::move(account)}, {"role", std::move(role)}});
  }
  return out;
}

Result<Json> reassign(AppHandle& app, const std::string& ws, const std::string& from_account,
                      const std::optional<std::string>& from_email, const std::optional<std::string>& to_account,
                      bool dry_run) {
  if (const auto* services = app.states().try_get<TeamServices>(); services && services->reassign_departing_entries)
    return services->reassign_departing_entries(app, ws, from_account, from_email, to_account, dry_run);
  auto l = ZV_TRY(app.states().get<store::DbState>().lock("teams: reassign departing"));
  // The table alone decides; its rows are not looked at, so even an empty one gives the refusal.
  if (main_table_exists(*l, "calendar_entries")) return fail(kHandOverUnavailable);
  // Same keys as the service's answer, and the same zeros for a dry run and a real one, as there
  // are no entries to move.
  return Json{{"tasks", 0}, {"events", 0}, {"attendeeOnly", 0}};
}

}  // namespace

// Gives a reference into the registry, so start-up code fills the members in place. The commands
// look the services up on each call, so callbacks set after the commands were registered still
// take effect.
TeamServices& team_services(commands::StateRegistry& states) {
  if (auto* s = states.try_get<TeamServices>()) return *s;
  return states.emplace<TeamServices>();
}

// Can run again on a database that already has the table. The primary key on workspace_id is what
// the ON CONFLICT clause in cache_member_counts relies on.
Result<void> create_member_counts_table(store::Db& db) {
  return db.exec(
      "CREATE TABLE IF NOT EXISTS ws_member_counts (workspace_id TEXT PRIMARY KEY, member_count INTEGER NOT NULL, "
      "updated_at INTEGER NOT NULL)");
}

void register_team_schema_steps() {
  store::register_schema_step(store::SchemaStep::init_vault_schema, create_member_counts_table);
}

// Takes the token and not the session, so team_memberships can ask with the token that belongs to
// the account id it compares afterwards.
Result<std::vector<Membership>> fetch_memberships(const std::string& token) {
  auto body = ZV_TRY(direct_body(token, "GET", kMembersPath));
  return decoded(parse_memberships_reply(body));
}

Result<std::map<std::string, std::int64_t>> collect_member_counts(store::Stmt& rows) {
  std::map<std::string, std::int64_t> out;
  while (ZV_TRY(rows.step())) {
    auto [workspace, count] = ZV_TRY((store::columns<std::string, std::int64_t>(rows)));
    out[std::move(workspace)] = count;
  }
  return out;
}

Result<std::uint64_t> cache_member_counts(store::Db& db, const std::vector<std::pair<std::string, std::uint32_t>>& pairs,
                                          std::int64_t now) {
  // The map settles duplicates before anything is compared: the pairs (w1, 3) and (w1, 5) leave 5,
  // and w1 is written at most once.
  std::map<std::string, std::uint32_t> wanted;
  for (const auto& [ws, count] : pairs) wanted[ws] = count;
  if (wanted.empty()) return 0;
  auto rows = ZV_TRY(db.prepare_cached("SELECT workspace_id, member_count FROM ws_member_counts"));
  const auto stored = ZV_TRY(collect_member_counts(rows));
  // Ends the read before the transaction starts, so the cached statement doesn't stay open over
  // the table while it is written.
  rows.reset();
  std::vector<std::pair<std::string, std::uint32_t>> changed;
  for (const auto& [ws, count] : wanted) {
    auto it = stored.find(ws);
    // With w1=3 and w2=2 stored and w1=3, w2=4, w3=1 wanted, w2 and w3 are written and the result
    // is 2. Stored workspaces that are not among the pairs keep their rows.
    if (it == stored.end() || it->second != static_cast<std::int64_t>(count)) changed.emplace_back(ws, count);
  }
  // An unchanged reply opens no transaction and leaves updated_at alone, so that column tells when
  // a count last changed, not when it was last fetched.
  if (changed.empty()) return 0;
  return store::in_transaction(db, [&]() -> Result<std::uint64_t> {
    for (const auto& [ws, count] : changed) {
      auto st = ZV_TRY(db.prepare_cached(
          "INSERT INTO ws_member_counts (workspace_id, member_count, updated_at) VALUES (?1, ?2, ?3) "
          "ON CONFLICT(workspace_id) DO UPDATE SET member_count = ?2, updated_at = ?3"));
      ZV_CHECK(st.bind_all(ws, static_cast<std::int64_t>(count), now));
      ZV_CHECK(st.run());
    }
    return static_cast<std::uint64_t>(changed.size());
  });
}

RoundMembership round_membership(const Membership& m) {
  RoundMembership r;
  r.workspace_id = m.workspace_id;
  r.role = m.role;
  // Without a permissions object the five access fields keep the defaults of RoundMembership.
  if (m.permissions && m.permissions->is_object()) {
    const Json& p = *m.permissions;
    // Only a JSON true grants access; a missing key, the number 1 or the text "true" all count as
    // no.
    auto grant = [&](const char* key) {
      auto it = p.find(key);
      return it != p.end() && it->is_boolean() && it->get<bool>();
    };
    // Any text is passed on unchecked by name; a missing key or another type gives no level at
    // all.
    auto level = [&](const char* key) -> std::optional<std::string> {
      auto it = p.find(key);
      if (it == p.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    r.contacts = grant("contacts");
    r.funnel = grant("funnel");
    r.emails = grant("emails");
    r.calendar = level("calendar");
    r.projects = level("projects");
  }
  return r;
}

bool workspace_row_missing(store::Db& db, std::string_view workspace_id) {
  auto found = db.query_value<std::int64_t>("SELECT 1 FROM main.workspaces WHERE id = ?1", workspace_id);
  // Two layers: the first test catches a query that failed, the second one that ran and found no
  // row.
  return !found || !found->has_value();
}

Result<void> team_share_sub(AppHandle& app, const std::string& parent_id, const std::string& sub_id) {
  auto token = ZV_TRY(token_of(app.states().get<SyncSession>()));
  auto path = ZV_TRY(team_path(parent_id, "/share-sub"));
  ZV_TRY(api_post(endpoints().api + path, token, Json{{"subId", sub_id}}));
  return {};
}

Result<Json> team_memberships(AppHandle& app) {
  auto& states = app.states();
  const auto who = session_now(states.get<SyncSession>());
  if (!who) return fail(kNotSignedIn);
  auto& cache = states.get<MembershipCache>();
  // Read before the request: a sign-out or another account's sign-in meanwhile moves it on.
  const auto generation = cache.generation();
  auto list = ZV_TRY(fetch_memberships(who->token));
  // Two extracts of one reply: `access` goes to the membership cache, `counts` to the table.
  // keep_held_owners corrects only `access`; the front end receives the list as the server sent
  // it.
  std::vector<RoundMembership> access;
  std::vector<std::pair<std::string, std::uint32_t>> counts;
  access.reserve(list.size());
  counts.reserve(list.size());
  for (const auto& m : list) {
    access.push_back(round_membership(m));
    counts.emplace_back(m.workspace_id, m.member_count);
  }
  // A workspace this computer's records show the account owns stays its own, whatever one reply says.
  if (auto l = states.get<store::DbState>().lock("teams: held roles"); l && l->account_id() == who->account_id)
    keep_held_owners(**l, access);
  (void)fill_membership_cache(cache, generation, MembershipsReply{std::move(access), {}});
  // Both conditions are needed: the account shows that this database belongs to the one who asked,
  // and the generation shows that the session did not change in between, even if the same account
  // signed in again.
  if (auto l = states.get<store::DbState>().lock("teams: member counts");
      l && l->account_id() == who->account_id && cache.generation() == generation) {
    // The cache is a convenience for the vault: its failure fails nothing.
    (void)cache_member_counts(**l, counts, unix_now());
  }
  return to_json_array(list);
}

void register_team_commands(commands::Dispatcher& d, commands::StateRegistry& states) {
  // The commands that send requests themselves are Async; the three marked Sync at the end work
  // through the local store or a registered service. The texts in Arg and OptArg are the names the
  // front end sends, and each handler takes its parameters in the order of params.
  const auto Async = CommandKind::Async;
  const auto session = State<SyncSession>("session");
  // Handed over as a function pointer, so the workspace code in store can share a sub-workspace
  // without including this module.
  store::workspace_services(states).team_share_sub = &team_share_sub;

  // Memberships, rosters, member lists and contacts.
  d.add(command("team_memberships", Async, params(Application{}), [](AppHandle& app) { return team_memberships(app); }));
  d.add(command("team_roster", Async, params(session, Arg<std::string>("workspaceId")),
                [](SyncSession& s, std::string ws) -> Result<Json> {
                  auto token = ZV_TRY(token_of(s));
                  auto body = ZV_TRY(direct_body(token, "GET", ZV_TRY(team_path(ws, "/roster"))));
                  return to_json(ZV_TRY(decoded(parse_roster_reply(body))));
                }));
  d.add(command("team_list_members", Async, params(session, Arg<std::string>("workspaceId")),
                [](SyncSession& s, std::string ws) -> Result<Json> {
                  auto token = ZV_TRY(token_of(s));
                  auto body = ZV_TRY(direct_body(token, "GET", ZV_TRY(team_path(ws, "/members"))));
                  return to_json(ZV_TRY(decoded(parse_team_members_reply(body))));
                }));
  d.add(command("team_contacts", Async, params(session, Arg<std::string>("q")),
                [](SyncSession& s, std::string q) -> Result<Json> {
                  auto token = ZV_TRY(token_of(s));
                  // The search text is free input; encoding it keeps a "&" or "=" in it from being
                  // read as another query parameter.
                  auto body = ZV_TRY(direct_body(token, "GET", "/v1/teams/contacts?q=" + form_encode(q)));
                  Json out = Json::array();
                  // `name` is present in each entry, as null when the contact has none, so the
                  // front end needs no test for a missing key.
                  for (const auto& c : ZV_TRY(decoded(read_team_contacts_reply(body))))
                    out.push_back(Json{{"email", c.email}, {"name", c.name ? Json(*c.name) : Json(nullptr)}});
                  return out;
                }));

  // Invitations sent.
  d.add(command("team_invite", Async,
                params(session, Arg<std::string>("workspaceId"), Arg<std::string>("email"), Arg<std::string>("role"),
                       OptArg<std::string>("workspaceName"), OptArg<Json>("permissions"), OptArg<std::string>("message"),
                       OptArg<std::vector<std::string>>("workspaceIds")),
                [](SyncSession& s, std::string ws, std::string email, std::string role,
                   std::optional<std::string> name, std::optional<Json> permissions, std::optional<std::string> message,
                   std::optional<std::vector<std::string>> ids) -> Result<Json> {
                  auto token = ZV_TRY(token_of(s));
                  auto path = ZV_TRY(team_path(ws, "/invites"));
                  // All six keys are sent each time; an option the caller left out goes as null
                  // and is not omitted.
                  Json body{{"email", email},
                            {"role", role},
                            {"workspaceName", name ? Json(*name) : Json(nullptr)},
                            {"permissions", permissions ? *permissions : Json(nullptr)},
                            {"message", message ? Json(*message) : Json(nullptr)},
                            {"workspaceIds", ids ? Json(*ids) : Json(nullptr)}};
                  // Unlike the commands built on post, this one passes the server's reply on to
                  // the front end.
                  return api_post(endpoints().api + path, token, body);
                }));
  d.add(command("team_add_member", Async,
                params(session, Arg<std::string>("workspaceId"), Arg<std::string>("email"), Arg<std::string>("role")),
                [](SyncSession& s, std::string ws, std::string email, std::string role) {
                  return add_member(s, ws, email, role);
                }));
  d.add(command("team_workspace_invites", Async, params(session, Arg<std::string>("workspaceId")),
                [](SyncSession& s, std::string ws) -> Result<Json> {
                  auto token = ZV_TRY(token_of(s));
                  auto body = ZV_TRY(direct_body(token, "GET", ZV_TRY(team_path(ws, "/invites"))));
                  return to_json_array(ZV_TRY(decoded(parse_invites_reply(body))));
                }));
  d.add(command("team_withdraw_invite", Async, params(session, Arg<std::string>("id")),
                [](SyncSession& s, std::string id) { return post(s, invite_path(id, "/withdraw")); }));

  // Invitations answered.
  d.add(command("team_my_invites", Async, params(session), [](SyncSession& s) -> Result<Json> {
    auto token = ZV_TRY(token_of(s));
    auto body = ZV_TRY(direct_body(token, "GET", "/v1/teams/invites"));
    return to_json_array(ZV_TRY(decoded(parse_invitations_reply(body))));
  }));
  d.add(command("team_accept_invite", Async, params(Application{}, Arg<std::string>("id")),
                [](AppHandle& app, std::string id) { return accept_invite(app, id); }));
  d.add(command("team_decline_invite", Async, params(session, Arg<std::string>("id")),
                [](SyncSession& s, std::string id) { return post(s, invite_path(id, "/decline")); }));

  // Member administration.
  d.add(command("team_remove_member", Async,
                params(session, Arg<std::string>("workspaceId"), Arg<std::string>("accountId")),
                [](SyncSession& s, std::string ws, std::string account) {
                  return post(s, member_path(ws, account, "/remove"));
                }));
  d.add(command("team_leave", Async, params(Application{}, Arg<std::string>("workspaceId")),
                [](AppHandle& app, std::string ws) { return leave(app, ws); }));
  d.add(command("team_transfer", Async,
                params(Application{}, Arg<std::string>("workspaceId"), Arg<std::string>("accountId")),
                [](AppHandle& app, std::string ws, std::string account) { return transfer(app, ws, account); }));
  d.add(command("team_update_access", Async,
                params(session, Arg<std::string>("workspaceId"), Arg<std::string>("accountId"),
                       OptArg<std::string>("role"), OptArg<Json>("permissions")),
                [](SyncSession& s, std::string ws, std::string account, std::optional<std::string> role,
                   std::optional<Json> permissions) {
                  // Role and permissions travel together, so changing one alone sends the other as
                  // null.
                  return post(s, member_path(ws, account, "/access"),
                              Json{{"role", role ? Json(*role) : Json(nullptr)},
                                   {"permissions", permissions ? *permissions : Json(nullptr)}});
                }));
  d.add(command("team_set_member_budget", Async,
                params(session, Arg<std::string>("workspaceId"), Arg<std::string>("accountId"),
                       OptArg<std::int64_t>("budgetHours"), OptArg<std::int64_t>("budgetCostMinor")),
                [](SyncSession& s, std::string ws, std::string account, std::optional<std::int64_t> hours,
                   std::optional<std::int64_t> cost) {
                  // Shares the "/access" path with team_update_access but sends only the two
                  // budget keys; role and permissions are not mentioned in the body.
                  return post(s, member_path(ws, account, "/access"),
                              Json{{"budgetHours", hours ? Json(*hours) : Json(nullptr)},
                                   {"budgetCostMinor", cost ? Json(*cost) : Json(nullptr)}});
                }));

  // Sub-workspaces.
  d.add(command("team_share_sub_cmd", Async,
                params(Application{}, Arg<std::string>("parentId"), Arg<std::string>("subId")),
                [](AppHandle& app, std::string parent, std::string sub) -> Result<Json> {
                  ZV_CHECK(team_share_sub(app, parent, sub));
                  return Json(nullptr);
                }));

  // Working hours and free/busy.
  d.add(command("get_my_availability", Async, params(session), [](SyncSession& s) -> Result<Json> {
    auto token = ZV_TRY(token_of(s));
    auto r = ZV_TRY(direct({"GET", "/v1/me/availability", std::nullopt, token, {}}));
    return direct_json(r);
  }));
  d.add(command("set_my_availability", Async, params(session, Arg<Json>("availability")),
                [](SyncSession& s, Json availability) {
                  // The helper expects a Result of a string; this path is fixed and holds no id,
                  // so it needs no builder and can't fail.
                  return availability_request(s, "POST", std::string("/v1/me/availability"), std::move(availability),
                                              "Couldn't save availability");
                }));
  d.add(command("team_freebusy", Async,
                params(session, Arg<std::string>("workspaceId"), Arg<std::vector<std::string>>("accountIds"),
                       Arg<std::int64_t>("fromUnix"), Arg<std::int64_t>("toUnix")),
                [](SyncSession& s, std::string ws, std::vector<std::string> ids, std::int64_t from, std::int64_t to) {
                  // The account ids travel in the body, so only the workspace id has to be encoded
                  // for the path.
                  return availability_request(s, "POST", team_path(ws, "/freebusy"),
                                              Json{{"accountIds", ids}, {"fromUnix", from}, {"toUnix", to}},
                                              "Couldn't load availability");
                }));

  // Job roles and the hand-over of a departing member's work.
  d.add(command("member_role_set", CommandKind::Sync,
                params(Application{}, State<store::DbState>("state"), Arg<std::string>("workspaceId"),
                       Arg<std::string>("accountId"), Arg<std::string>("role")),
                [](AppHandle& app, store::DbState& state, std::string ws, std::string account, std::string role) {
                  return role_set(app, state, ws, account, role);
                }));
  d.add(command("member_roles_list", CommandKind::Sync,
                params(State<store::DbState>("state"), Arg<std::string>("workspaceId")),
                [](store::DbState& state, std::string ws) { return roles_list(state, ws); }));
  d.add(command("team_reassign_departing", CommandKind::Sync,
                params(Application{}, Arg<std::string>("workspaceId"), Arg<std::string>("fromAccount"),
                       OptArg<std::string>("fromEmail"), OptArg<std::string>("toAccount"), Arg<bool>("dryRun")),
                [](AppHandle& app, std::string ws, std::string from, std::optional<std::string> email,
                   std::optional<std::string> to, bool dry_run) { return reassign(app, ws, from, email, to, dry_run); }));
}

}  // namespace zv::sync
