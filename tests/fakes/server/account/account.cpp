// The account on the maker's server: who am I, other sessions, display name, deletion,
// notices, consents, feedback, the health switches, the self-service migration of V1 data
// and the CRM action notice.
#include "core/standin.h"
#include "core/uuid.h"
#include "sync/standin_feeds.h"

namespace zv::standin {
namespace {

// Each table has an account_id column, which the shared delete loop relies on. No foreign keys are
// declared, so rows for an account go away only by explicit deletes, and writers that take an
// account from outside must check it themselves. The two nullable times act as state: dismissed_ms
// NULL means the notice is still open, migrated_ms NULL means the V1 data has not been moved yet.
// consent_log.id is left out on insert, so SQLite assigns it.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS account_profiles(
  account_id TEXT PRIMARY KEY,
  display_name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS notices(
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  body TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  dismissed_ms INTEGER);
CREATE TABLE IF NOT EXISTS consents(
  account_id TEXT NOT NULL,
  name TEXT NOT NULL,
  granted INTEGER NOT NULL,
  PRIMARY KEY(account_id, name));
CREATE TABLE IF NOT EXISTS consent_log(
  id INTEGER PRIMARY KEY,
  account_id TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS feedback(
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  message TEXT NOT NULL,
  build TEXT,
  reference TEXT,
  created_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS v1_data(
  account_id TEXT PRIMARY KEY,
  workspaces INTEGER NOT NULL,
  workspaces_active INTEGER,
  workspaces_archived INTEGER,
  existing_records INTEGER NOT NULL,
  time_segments INTEGER NOT NULL,
  migrated_ms INTEGER);
CREATE TABLE IF NOT EXISTS v1_passwords(
  account_id TEXT PRIMARY KEY,
  payload TEXT NOT NULL);
)SQL";

// Feeds both the schema registration and the delete hook. A table added to kSchema has to be added
// here as well, with an account_id column, or its rows would survive the deletion of their
// account.
const char* kAccountTables[] = {"account_profiles", "notices", "consents", "consent_log", "feedback", "v1_data", "v1_passwords"};

// Runs a query whose one parameter, ?1, is the account id, and calls read once for each row while
// the statement stands on it. The order of the result is that of the query, so callers put ORDER
// BY in their SQL.
Json rows(store::Db& db, std::string_view sql, const std::string& account_id,
          const std::function<Json(store::Stmt&)>& read) {
  // Starting from an array makes an account without rows yield [] in the reply; a default Json
  // would come out as null.
  Json out = Json::array();
  auto st = must(db.prepare_cached(sql));
  must(st.bind_all(account_id));
  while (must(st.step())) out.push_back(read(st));
  return out;
}

// Starts with both switches off and lets stored rows overwrite them, so a client sees both names
// even if the account has chosen nothing. With one stored row, marketing = 1, the result has
// marketing granted true and onboarding granted false.
Json consents_of(store::Db& db, const std::string& account_id) {
  Json out = {{"onboarding", {{"granted", false}}}, {"marketing", {{"granted", false}}}};
  auto st = must(db.prepare_cached("SELECT name, granted FROM consents WHERE account_id = ?1"));
  must(st.bind_all(account_id));
  while (must(st.step())) out[st.text(0)] = {{"granted", st.int64(1) != 0}};
  return out;
}

// Reads by position: the query must select id, kind, body, created_ms in that order. Further
// columns may follow, as the describe hook does with dismissed_ms in column 4.
Json notice_json(store::Stmt& st) {
  return {{"id", st.text(0)}, {"kind", st.text(1)}, {"body", st.text(2)}, {"createdAt", iso_time(st.int64(3))}};
}

// The handlers keep ctx by reference, so it must outlive them. The delete and describe hooks
// capture nothing and work on the database they are handed.
void register_routes(ServerContext& ctx) {
  ctx.schema(kSchema, {std::begin(kAccountTables), std::end(kAccountTables)});
  ctx.on_account_delete([](store::Db& db, const std::string& id) {
    // A table name cannot be a bound parameter, so it is formatted into the text; it comes from
    // the constant list above. The account id is bound.
    for (const char* t : kAccountTables) must(db.execute(fmt::format("DELETE FROM {} WHERE account_id = ?1", t), id));
  });
  // Adds this unit's state to a description other code may also write to, so it sets its own keys
  // and leaves the rest of out alone.
  ctx.on_describe([](store::Db& db, const std::string& id, Json& out) {
    // An account that has not set a name has no profile row and is described with an empty string.
    out["displayName"] = must(db.query_value<std::string>(
                                  "SELECT display_name FROM account_profiles WHERE account_id = ?1", id))
                             .value_or("");
    out["consents"] = consents_of(db, id);
    out["consentLog"] = rows(db, "SELECT payload, created_ms FROM consent_log WHERE account_id = ?1 ORDER BY id", id,
                             [](store::Stmt& st) -> Json {
                               // Parsing with exceptions off: unreadable text would give a
                               // discarded value here instead of throwing halfway through the
                               // description. The consent route writes this column with dump().
                               return {{"payload", Json::parse(st.text(0), nullptr, false)},
                                       {"createdAt", iso_time(st.int64(1))}};
                             });
    // The ids are random UUIDs and say nothing about order. Entries made in the same millisecond
    // are therefore separated by rowid, which the table still has because its primary key is TEXT.
    out["feedback"] = rows(db,
                           "SELECT id, kind, message, build, reference, created_ms FROM feedback WHERE account_id = ?1 "
                           "ORDER BY created_ms, rowid",
                           id, [](store::Stmt& st) -> Json {
                             return {{"id", st.text(0)},
                                     {"kind", st.text(1)},
                                     {"message", st.text(2)},
                                     {"build", st.is_null(3) ? Json(nullptr) : Json(st.text(3))},
                                     {"reference", st.is_null(4) ? Json(nullptr) : Json(st.text(4))},
                                     {"createdAt", iso_time(st.int64(5))}};
                           });
    // Dismissed notices are included here and marked as such, unlike in GET /v1/me/notices, which
    // returns only open ones.
    out["notices"] = rows(db,
                          "SELECT id, kind, body, created_ms, dismissed_ms FROM notices WHERE account_id = ?1 ORDER BY "
                          "created_ms, rowid",
                          id, [](store::Stmt& st) -> Json {
                            Json n = notice_json(st);
                            n["dismissed"] = !st.is_null(4);
                            return n;
                          });
  });

  ctx.api("GET /v1/me", [&ctx](Request& req) {
    auto identity = ctx.identity_by_id(req.session->identity_id);
    if (!identity) return Reply::error(401, "unauthorized");
    return Reply::json(200, {{"id", identity->id}, {"email", identity->email}});
  });
  // Revokes the other open sessions of the identity and spares the one making the call. Sessions
  // revoked earlier keep their first time and are not counted again: with three open sessions the
  // first call answers 2, a repeat answers 0.
  ctx.api("POST /v1/me/sessions/revoke-others", [&ctx](Request& req) {
    must(ctx.db().execute(
        "UPDATE sessions SET revoked_ms = ?3 WHERE identity_id = ?1 AND id <> ?2 AND revoked_ms IS NULL",
        req.session->identity_id, req.session->id, ctx.now_ms()));
    // changes() reports on the latest write of the connection, so no other write may come between
    // the UPDATE and this line.
    return Reply::json(200, {{"revoked", ctx.db().changes()}});
  });
  // The account's picture: a text (a data address) or null; over 512 KiB is refused.
  ctx.schema("CREATE TABLE IF NOT EXISTS account_avatars(account_id TEXT PRIMARY KEY, avatar TEXT);",
             {"account_avatars"});
  // This table is registered apart from kAccountTables, so the loop above does not reach it and it
  // needs its own hook.
  ctx.on_account_delete([](store::Db& db, const std::string& id) {
    must(db.execute("DELETE FROM account_avatars WHERE account_id = ?1", id));
  });
  ctx.api(
      "POST /v1/me/avatar",
      [&ctx](Request& req) {
        const Json body = req.object();
        // The key must be present, so {} is refused and removing a picture takes an explicit null.
        // The contains test has to come first, because operator[] on a const Json must not be used
        // with a missing key.
        if (!body.contains("avatar") || !(body["avatar"].is_string() || body["avatar"].is_null()))
          throw InvalidBody{"\"avatar\" must be text or null"};
        const auto avatar = opt_string(body, "avatar");
        must(ctx.db().execute("INSERT INTO account_avatars(account_id, avatar) VALUES(?1, ?2) "
                              "ON CONFLICT(account_id) DO UPDATE SET avatar = excluded.avatar",
                              req.session->identity_id, avatar));
        return Reply::json(200, {{"ok", true}});
      },
      512 * 1024);
  // The first call inserts the profile row and later ones overwrite the name in it, so an account
  // has at most one.
  ctx.api("POST /v1/me/profile", [&ctx](Request& req) {
    const Json body = req.object();
    const std::string name = need_string(body, "displayName");
    must(ctx.db().execute(
        "INSERT INTO account_profiles(account_id, display_name) VALUES(?1, ?2) "
        "ON CONFLICT(account_id) DO UPDATE SET display_name = excluded.display_name",
        req.session->identity_id, name));
    return Reply::json(200, {{"ok", true}, {"displayName", name}});
  });
  ctx.api("POST /v1/me/delete", [&ctx](Request& req) {
    // A malformed body becomes a discarded value, which is not an object, and so ends in the same
    // 400 as a missing confirmation. The object test also guards value(), which throws on other
    // types.
    const Json body = Json::parse(req.body(), nullptr, false);
    // The word must match exactly: "delete" or true is refused, and a missing key compares as null
    // and is refused too.
    if (!body.is_object() || body.value("confirm", Json()) != "DELETE") return Reply::error(400, "confirm_required");
    ctx.delete_account(req.session->identity_id);
    return Reply::json(200, {{"ok", true}, {"deleted", true}});
  });

  ctx.api("GET /v1/me/notices", [&ctx](Request& req) {
    return Reply::json(
        200, {{"notices", rows(ctx.db(),
                               "SELECT id, kind, body, created_ms FROM notices WHERE account_id = ?1 AND dismissed_ms "
                               "IS NULL ORDER BY created_ms, rowid",
                               req.session->identity_id, notice_json)}});
  });
  ctx.api("POST /v1/me/notices/dismiss", [&ctx](Request& req) {
    const std::string id = need_string(req.object(), "id");
    // Matching on account_id keeps one account from dismissing another's notice. The NULL test
    // preserves the first dismissal time. A repeat, an unknown id or a foreign id changes no row
    // and is still answered 200, with dismissed false.
    must(ctx.db().execute("UPDATE notices SET dismissed_ms = ?3 WHERE id = ?1 AND account_id = ?2 AND dismissed_ms IS NULL",
                          id, req.session->identity_id, ctx.now_ms()));
    return Reply::json(200, {{"ok", true}, {"dismissed", ctx.db().changes() > 0}});
  });
  ctx.api("GET /v1/me/consents", [&ctx](Request& req) {
    return Reply::json(200, {{"consents", consents_of(ctx.db(), req.session->identity_id)}});
  });
  ctx.api("POST /v1/me/consents", [&ctx](Request& req) {
    // Any JSON is accepted and logged as sent; the two switches it carries are merged.
    const Json body = req.json();
    const std::string& account = req.session->identity_id;
    // Logged before anything is interpreted, so a body that changes no switch, such as an array or
    // a number, still leaves an entry.
    must(ctx.db().execute("INSERT INTO consent_log(account_id, payload, created_ms) VALUES(?1, ?2, ?3)", account,
                          body.dump(), ctx.now_ms()));
    if (body.is_object()) {
      for (const char* name : {"onboarding", "marketing"}) {
        auto it = body.find(name);
        // A switch that is absent or not a boolean keeps its stored value. {"marketing": true,
        // "onboarding": "yes"} sets marketing and leaves onboarding as it was.
        if (it == body.end() || !it->is_boolean()) continue;
        must(ctx.db().execute(
            "INSERT INTO consents(account_id, name, granted) VALUES(?1, ?2, ?3) "
            "ON CONFLICT(account_id, name) DO UPDATE SET granted = excluded.granted",
            account, name, it->get<bool>()));
      }
    }
    return Reply::json(200, {{"ok", true}, {"consents", consents_of(ctx.db(), account)}});
  });
  ctx.api("POST /v1/feedback", [&ctx](Request& req) {
    const Json body = req.object();
    const std::string id = uuid_v4();
    // The required fields are read while the arguments are built, so a body refused by need_string
    // stores nothing.
    must(ctx.db().execute(
        "INSERT INTO feedback(id, account_id, kind, message, build, reference, created_ms) VALUES(?1, ?2, ?3, ?4, ?5, "
        "?6, ?7)",
        id, req.session->identity_id, need_string(body, "kind"), need_string(body, "message"),
        opt_string(body, "build"), opt_string(body, "reference"), ctx.now_ms()));
    return Reply::json(200, {{"ok", true}, {"id", id}});
  });
  ctx.api_public("GET /health", [&ctx](Request&) {
    // Settings are read on each request, so the reply follows their current value.
    return Reply::json(200, {{"status", "ok"}, {"config", ctx.settings().health}});
  });

  ctx.api("GET /v1/migration/self/status", [&ctx](Request& req) {
    auto st = must(ctx.db().prepare_cached(
        "SELECT workspaces, workspaces_active, workspaces_archived, existing_records, migrated_ms FROM v1_data WHERE "
        "account_id = ?1"));
    must(st.bind_all(req.session->identity_id));
    // No v1_data row means there is nothing to migrate; that is a normal 200 answer here, while
    // the run route turns the same case into a 409.
    if (!must(st.step())) {
      return Reply::json(200, {{"eligible", false}, {"alreadyMigrated", false}, {"workspaces", 0},
                               {"existingRecords", 0}});
    }
    // eligible stays true after the migration, so a client has to look at alreadyMigrated as well
    // to know whether a run would be accepted.
    Json out = {{"eligible", true}, {"alreadyMigrated", !st.is_null(4)}, {"workspaces", st.int64(0)},
                {"existingRecords", st.int64(3)}};
    // The active and archived counts are optional: when unknown they are left out of the reply,
    // not reported as 0.
    if (!st.is_null(1)) out["workspacesActive"] = st.int64(1);
    if (!st.is_null(2)) out["workspacesArchived"] = st.int64(2);
    return Reply::json(200, out);
  });
  // Moves the V1 data once per stored row: the first run sets migrated_ms, and a later one finds
  // it set and gets 409 already_migrated.
  ctx.api("POST /v1/migration/self/run", [&ctx](Request& req) {
    auto st = must(ctx.db().prepare_cached(
        "SELECT workspaces, time_segments, existing_records, migrated_ms FROM v1_data WHERE account_id = ?1"));
    must(st.bind_all(req.session->identity_id));
    if (!must(st.step())) return Reply::error(409, "not_eligible");
    if (!st.is_null(3)) return Reply::error(409, "already_migrated");
    // Copied out of the current row now, because the statement is dropped on the next line and its
    // columns can't be read afterwards.
    const Json counts = {{"workspaces", st.int64(0)}, {"time_segments", st.int64(1)}, {"records", st.int64(2)}};
    // Replaces the stepped statement with an empty one, letting go of the read on v1_data before
    // the UPDATE writes to that table.
    st = store::Stmt();
    must(ctx.db().execute("UPDATE v1_data SET migrated_ms = ?2 WHERE account_id = ?1", req.session->identity_id,
                          ctx.now_ms()));
    // Only the workspace count reaches the feed; the time segment and record counts are just
    // reported back to the client.
    feed_migrated_workspaces(ctx.db(), req.session->identity_id, counts["workspaces"].get<std::int64_t>(), ctx.now_ms());
    return Reply::json(200, {{"counts", counts}});
  });

  // The first version's password list: handed over whole, as the account's list was put in.
  ctx.api("POST /v1/migration/passwords", [&ctx](Request& req) {
    // The switch is tested before the body is read, so while it is off the caller gets 503
    // whatever was sent.
    if (!ctx.settings().legacy_passwords) return Reply::error(503, "legacy_passwords_off");
    (void)req.object();
    auto payload = must(ctx.db().query_value<std::string>("SELECT payload FROM v1_passwords WHERE account_id = ?1",
                                                          req.session->identity_id));
    // An account for which no list was stored gets an empty list in place of an error.
    if (!payload) return Reply::json(200, {{"items", Json::array()}});
    return Reply::json(200, Json::parse(*payload));
  });

  ctx.api("POST /v1/crm/notify-action", [&ctx](Request& req) {
    const Json body = req.object();
    const std::string to = need_string(body, "email");
    const std::string title = need_string(body, "dealTitle");
    const std::string step = need_string(body, "nextStep");
    const auto due = opt_string(body, "due");
    const auto company = opt_string(body, "company");
    const auto notes = opt_string(body, "notes");
    // Tested before the sender is looked up or the text is built, so a refused address causes no
    // mail.
    if (to.find('@') == std::string::npos) return Reply::error(400, "invalid_email");
    auto sender = ctx.identity_by_id(req.session->identity_id);
    // The optional parts are appended in a fixed order. Title "Roof", step "Send the quote" and
    // due "Friday" give: asked you to follow up on "Roof": Send the quote (due Friday). Company
    // and notes each start a new line. If the identity is not found, a general phrase stands in
    // for the sender's email.
    std::string text = fmt::format("{} asked you to follow up on \"{}\": {}", sender ? sender->email : "A Zorvane user",
                                   title, step);
    if (due) text += fmt::format(" (due {})", *due);
    if (company) text += fmt::format("\nCompany: {}", *company);
    if (notes) text += fmt::format("\nNotes: {}", *notes);
    ctx.send_mail(to, fmt::format("Next step on {}", title), text);
    return Reply::json(200, {{"ok", true}});
  });

  ctx.control("POST /control/accounts/{id}/notices", [&ctx](Request& req) {
    const std::string account = req.uuid("id", "no_such_account");
    // The account comes from the path, not from a session, and the table has no foreign key.
    // Without this lookup a notice could be stored for an account that does not exist.
    if (!ctx.identity_by_id(account)) return Reply::error(404, "no_such_account");
    const Json body = req.object();
    const std::string id = uuid_v4();
    must(ctx.db().execute("INSERT INTO notices(id, account_id, kind, body, created_ms) VALUES(?1, ?2, ?3, ?4, ?5)", id,
                          account, need_string(body, "kind"), need_string(body, "body"), ctx.now_ms()));
    return Reply::json(200, {{"id", id}});
  });
  ctx.control("PUT /control/accounts/{id}/v1/passwords", [&ctx](Request& req) {
    const std::string account = req.uuid("id", "no_such_account");
    if (!ctx.identity_by_id(account)) return Reply::error(404, "no_such_account");
    const Json body = req.object();
    if (!body.contains("items") || !body["items"].is_array()) throw InvalidBody{"\"items\" must be a list"};
    // Rebuilt from the known keys, so anything else in the body is dropped. The three optional
    // keys are copied with whatever type they have, and the passwords route later returns this
    // object as stored.
    Json payload = {{"items", body["items"]}};
    for (const char* key : {"skipped", "unusable", "needsMigration"})
      if (body.contains(key)) payload[key] = body[key];
    must(ctx.db().execute("INSERT OR REPLACE INTO v1_passwords(account_id, payload) VALUES(?1, ?2)", account,
                          payload.dump()));
    return Reply::json(200, {{"ok", true}});
  });
  ctx.control("PUT /control/accounts/{id}/v1", [&ctx](Request& req) {
    const std::string account = req.uuid("id", "no_such_account");
    if (!ctx.identity_by_id(account)) return Reply::error(404, "no_such_account");
    const Json body = req.object();
    // A missing key and an explicit null both count as "not given"; any other value goes through
    // need_int.
    auto opt_int = [&](const char* key) -> std::optional<std::int64_t> {
      if (!body.contains(key) || body[key].is_null()) return std::nullopt;
      return need_int(body, key);
    };
    // REPLACE removes the old row, and migrated_ms is not in the column list, so it ends up NULL:
    // putting the data again lets the account run its migration again. Active and archived counts
    // may stay NULL, while the last two columns are NOT NULL and fall back to 0.
    must(ctx.db().execute(
        "INSERT OR REPLACE INTO v1_data(account_id, workspaces, workspaces_active, workspaces_archived, "
        "existing_records, time_segments) VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
        account, need_int(body, "workspaces"), opt_int("workspacesActive"), opt_int("workspacesArchived"),
        opt_int("existingRecords").value_or(0), opt_int("timeSegments").value_or(0)));
    return Reply::json(200, {{"ok", true}});
  });
}

}  // namespace

// The one name here visible outside the file; everything else sits in the unnamed namespace.
void register_account(ServerContext& ctx) { register_routes(ctx); }

}  // namespace zv::standin
