// The sync group: records keyed by collection and id in their scope (a workspace, or the
// account when the change names none), each version numbered from one server-wide
// sequence, deletions kept as tombstones. Push stores what the pusher may write; pull
// hands out, after a cursor, what the account may read. A change with an empty text where
// an id belongs (its id, its workspace, or a payload member "id" or "workspace_id") is refused
// ("invalid_change") and stores nothing: "" names no record, and a workspace "" would
// otherwise be claimed and listed among the pusher's memberships.
#include <limits>

#include "sync/standin_feeds.h"

#include "core/standin.h"
#include "core/uuid.h"
#include "teams/teams.h"

namespace zv::standin {
namespace {

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS sync_records(
  scope TEXT NOT NULL,
  collection TEXT NOT NULL,
  id TEXT NOT NULL,
  workspace_id TEXT,
  account_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  deleted INTEGER NOT NULL,
  payload TEXT,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY(scope, collection, id));
CREATE INDEX IF NOT EXISTS sync_records_seq ON sync_records(seq);
CREATE TABLE IF NOT EXISTS sync_sequence(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  last INTEGER NOT NULL);
)SQL";

constexpr std::size_t kMaxPushChanges = 500;
constexpr std::int64_t kMaxPullLimit = 1000;

// The collections the client journals, and the time tracker's.
bool known_collection(const std::string& c) {
  static const char* kNames[] = {
      "workspaces",         "tabs",           "stickies",          "bookmarks",        "bookmark_folders",
      "categories",         "billing_rates",  "billing_settings",  "expenses",         "contacts",
      "workspace_profile",  "deals",          "contact_emails",    "account_prefs",    "invoices",
      "invoice_lines",      "calendar_entries", "calendar_entry_log", "calendar_overrides", "calendar_projects",
      "calendar_statuses",  "tags",           "member_roles",      "roaming_secrets",  "calendar_invite_answers",
      "pending_workspaces", "time_segments",  "time_segments_live", "timer_integrity"};
  for (const char* n : kNames)
    if (c == n) return true;
  return false;
}

enum class Level { none, read, write };

// A text level ("none", "read", "rw", "create") or a switch; absent reads as `fallback`.
Level permission(const Json& permissions, const char* key, Level fallback) {
  if (!permissions.is_object() || !permissions.contains(key)) return fallback;
  const Json& v = permissions[key];
  if (v.is_boolean()) return v.get<bool>() ? Level::write : Level::none;
  if (!v.is_string()) return fallback;
  const auto s = v.get<std::string>();
  if (s == "rw" || s == "create") return Level::write;
  if (s == "read") return Level::read;
  return Level::none;
}

bool in(const std::string& c, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (c == n) return true;
  return false;
}

// What the member may do with one record of the workspace. Owners and admins do anything;
// "reporting_only" sees no records; below admin, one table decides reads and writes.
Level level_for(const teams::Membership& m, const std::string& collection, const Json& payload) {
  if (m.role == "owner" || m.role == "admin") return Level::write;
  if (m.role == "reporting_only") return Level::none;
  // Job roles are the managers' to set; everybody else only reads them.
  if (collection == "member_roles") return Level::read;
  const Json& p = m.permissions;
  if (collection == "contacts") return permission(p, "contacts", Level::none) == Level::none ? Level::none : Level::write;
  if (collection == "deals") return permission(p, "funnel", Level::none) == Level::none ? Level::none : Level::write;
  if (collection == "contact_emails") return permission(p, "emails", Level::none) == Level::none ? Level::none : Level::write;
  if (in(collection, {"calendar_entries", "calendar_entry_log", "calendar_overrides", "calendar_invite_answers"}))
    return permission(p, "calendar", Level::write);
  if (in(collection, {"calendar_projects", "calendar_statuses"})) return permission(p, "projects", Level::write);
  if (collection == "expenses") return Level::none;
  if (collection == "billing_rates") {
    const bool own = payload.is_object() && payload.value("person_id", Json()) == m.account_id;
    return own ? Level::write : Level::none;
  }
  return Level::write;
}

std::string scope_of(const std::optional<std::string>& ws, const std::string& account) {
  return ws ? "ws:" + *ws : "acct:" + account;
}

std::int64_t next_seq(store::Db& db) {
  must(db.exec("INSERT INTO sync_sequence(id, last) VALUES(1, 1) ON CONFLICT(id) DO UPDATE SET last = last + 1"));
  return must(db.query_value<std::int64_t>("SELECT last FROM sync_sequence WHERE id = 1")).value_or(0);
}

std::int64_t max_seq(store::Db& db) {
  return must(db.query_value<std::int64_t>("SELECT last FROM sync_sequence WHERE id = 1")).value_or(0);
}

struct Change {
  std::string collection, id;
  std::optional<std::string> workspace_id;
  std::int64_t updated_at = 0;
  bool deleted = false;
  Json payload;
};

// Stores one version of a record under the next number of the sequence.
void put_record(store::Db& db, const std::string& scope, const std::string& collection, const std::string& id,
                const std::optional<std::string>& ws, const std::string& account, bool deleted, const Json& payload,
                std::int64_t updated_at) {
  must(db.execute(
      "INSERT INTO sync_records(scope, collection, id, workspace_id, account_id, seq, deleted, payload, updated_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(scope, collection, id) DO UPDATE SET "
      "workspace_id = excluded.workspace_id, account_id = excluded.account_id, seq = excluded.seq, "
      "deleted = excluded.deleted, payload = excluded.payload, updated_at = excluded.updated_at",
      scope, collection, id, ws, account, next_seq(db), deleted,
      deleted ? std::optional<std::string>() : std::optional<std::string>(payload.dump()), updated_at));
}

// The push body exactly as the client writes it; anything else is an invalid body.
std::vector<Change> read_push_body(const Json& body) {
  if (!body.is_object() || body.size() != 1 || !body.contains("changes") || !body["changes"].is_array())
    throw InvalidBody{"the body is {\"changes\": [...]}"};
  const Json& list = body["changes"];
  if (list.size() > kMaxPushChanges) throw InvalidBody{"at most 500 changes"};
  std::vector<Change> out;
  for (const auto& c : list) {
    if (!c.is_object() || c.size() != 6) throw InvalidBody{"a change has exactly six keys"};
    Change ch;
    ch.collection = need_string(c, "collection");
    ch.id = need_string(c, "id");
    ch.deleted = need_bool(c, "deleted");
    ch.updated_at = need_int(c, "updatedAt");
    if (!c.contains("workspaceId")) throw InvalidBody{"\"workspaceId\" is missing"};
    ch.workspace_id = opt_string(c, "workspaceId");
    if (!c.contains("payload") || !(c["payload"].is_object() || c["payload"].is_null()))
      throw InvalidBody{"\"payload\" must be an object or null"};
    ch.payload = c["payload"];
    out.push_back(std::move(ch));
  }
  return out;
}

// The stored payload of a record, null when none.
Json stored_payload(store::Db& db, const std::string& scope, const std::string& collection, const std::string& id) {
  auto text = must(db.query_value<std::string>(
      "SELECT payload FROM sync_records WHERE scope = ?1 AND collection = ?2 AND id = ?3", scope, collection, id));
  if (!text) return nullptr;
  Json v = Json::parse(*text, nullptr, false);
  return v.is_discarded() ? Json(nullptr) : v;
}

// Whether the change names an id that is empty.
bool names_empty_id(const Change& c) {
  if (c.id.empty() || (c.workspace_id && c.workspace_id->empty())) return true;
  if (!c.payload.is_object()) return false;
  for (const auto& [name, value] : c.payload.items()) {
    // Other "…_id" members keep their own meaning of "" (a workspace's "no parent").
    const bool id_field = name == "id" || name == "workspace_id";
    if (id_field && value.is_string() && value.get_ref<const std::string&>().empty()) return true;
  }
  return false;
}

// Applies the changes as one push of `account`; the reply the client reads.
Json apply_push(store::Db& db, const std::string& account, const std::vector<Change>& changes) {
  Json rejected = Json::array(), stale = Json::array();
  std::int64_t accepted = 0;
  must(db.exec("BEGIN"));
  try {
    for (const auto& c : changes) {
      auto reject = [&](const char* reason) {
        rejected.push_back({{"collection", c.collection}, {"id", c.id}, {"reason", reason}});
      };
      if (!known_collection(c.collection) || names_empty_id(c) || (!c.deleted && !c.payload.is_object())) {
        reject("invalid_change");
        continue;
      }
      // A workspace record belongs to itself.
      std::optional<std::string> ws = c.collection == "workspaces" ? std::optional<std::string>(c.id) : c.workspace_id;
      const std::string scope = scope_of(ws, account);
      bool claimed = false;
      if (ws) {
        auto m = teams::access(db, account, *ws);
        if (!m && !teams::workspace_known(db, *ws)) {
          // Nobody holds it yet: its first pusher owns it, once a change of it is stored.
          m = teams::Membership{*ws, account, "owner", nullptr};
          claimed = true;
        }
        if (!m) {
          reject("no_access");
          continue;
        }
        // A deletion is judged by the record it removes.
        const Json& judged = c.deleted ? stored_payload(db, scope, c.collection, c.id) : c.payload;
        const Level level = level_for(*m, c.collection, judged);
        if (level == Level::none) {
          reject("no_access");
          continue;
        }
        if (level == Level::read) {
          reject("read_only");
          continue;
        }
        if (c.collection == "workspaces") {
          if (auto refusal = teams::workspace_record_refusal(db, *m, c.payload, c.deleted)) {
            reject(refusal->c_str());
            continue;
          }
        }
      }
      auto stored = must(db.query_value<std::int64_t>(
          "SELECT updated_at FROM sync_records WHERE scope = ?1 AND collection = ?2 AND id = ?3", scope, c.collection,
          c.id));
      if (stored && *stored > c.updated_at) {
        stale.push_back({{"id", c.id}});
        continue;
      }
      if (claimed) teams::put_member(db, teams::Membership{*ws, account, "owner", nullptr});
      put_record(db, scope, c.collection, c.id, ws, account, c.deleted, c.payload, c.updated_at);
      if (c.collection == "workspaces" && !c.deleted) teams::note_workspace_record(db, c.id, c.payload);
      ++accepted;
    }
    must(db.exec("COMMIT"));
  } catch (...) {
    (void)db.exec("ROLLBACK");
    throw;
  }
  return {{"accepted", accepted}, {"rejected", rejected}, {"stale", stale}};
}

std::optional<std::int64_t> whole_number(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 20) return std::nullopt;
  std::size_t i = (*text)[0] == '-' ? 1 : 0;
  if (i == text->size()) return std::nullopt;
  for (std::size_t k = i; k < text->size(); ++k)
    if ((*text)[k] < '0' || (*text)[k] > '9') return std::nullopt;
  try {
    return std::stoll(*text);
  } catch (...) {
    return std::nullopt;
  }
}

Json record_json(store::Stmt& st) {
  // scope, collection, id, workspace_id, account_id, seq, deleted, payload, updated_at
  Json payload = st.is_null(7) ? Json(nullptr) : Json::parse(st.text(7), nullptr, false);
  if (payload.is_discarded()) payload = nullptr;
  return {{"scope", st.text(0)},
          {"collection", st.text(1)},
          {"id", st.text(2)},
          {"workspaceId", st.is_null(3) ? Json(nullptr) : Json(st.text(3))},
          {"accountId", st.text(4)},
          {"seq", st.int64(5)},
          {"deleted", st.int64(6) != 0},
          {"payload", payload},
          {"updatedAt", st.int64(8)}};
}

constexpr const char* kRecordColumns =
    "scope, collection, id, workspace_id, account_id, seq, deleted, payload, updated_at";

Reply pull(ServerContext& ctx, Request& req) {
  const std::string& account = req.session->identity_id;
  const auto since = whole_number(req.query("since"));
  const auto limit = whole_number(req.query("limit"));
  if (!since || !limit || *limit < 1 || *limit > kMaxPullLimit) return Reply::error(400, "invalid_query");
  const auto only_ws = req.query("workspaceId");
  const auto only_collection = req.query("collection");
  store::Db& db = ctx.db();
  if (only_ws && !teams::access(db, account, *only_ws)) return Reply::error(403, "no_access");

  // Memberships are read once per request: they cannot change while the lock is held.
  std::map<std::string, std::optional<teams::Membership>> members;
  auto visible = [&](store::Stmt& st) {
    const std::string scope = st.text(0);
    if (scope.rfind("acct:", 0) == 0) return !only_ws && scope == "acct:" + account;
    const std::string ws = scope.substr(3);
    if (only_ws && ws != *only_ws) return false;
    auto it = members.find(ws);
    if (it == members.end()) it = members.emplace(ws, teams::access(db, account, ws)).first;
    if (!it->second) return false;
    // Only a billing band's level depends on what it holds.
    const std::string collection = st.text(1);
    Json payload = collection != "billing_rates" || st.is_null(7) ? Json(nullptr) : Json::parse(st.text(7), nullptr, false);
    return level_for(*it->second, collection, payload) != Level::none;
  };

  Json changes = Json::array();
  std::int64_t cursor = *since;
  bool more = false;
  auto st = must(db.prepare_cached(fmt::format(
      "SELECT {} FROM sync_records WHERE seq > ?1 AND (?2 IS NULL OR collection = ?2) ORDER BY seq", kRecordColumns)));
  must(st.bind_all(*since, only_collection));
  while (must(st.step())) {
    if (!visible(st)) continue;
    if (static_cast<std::int64_t>(changes.size()) == *limit) {
      more = true;
      break;
    }
    Json r = record_json(st);
    changes.push_back({{"collection", r["collection"]}, {"id", r["id"]}, {"deleted", r["deleted"]},
                       {"payload", r["payload"]}, {"updatedAt", r["updatedAt"]}});
    cursor = r["seq"].get<std::int64_t>();
  }
  st.reset();
  return Reply::json(200,
                     {{"changes", changes}, {"cursor", cursor}, {"hasMore", more}, {"serverMaxSeq", max_seq(db)}});
}

}  // namespace

void feed_migrated_workspaces(store::Db& db, const std::string& account, std::int64_t count, std::int64_t now_ms) {
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string ws = uuid_v4();
    teams::put_member(db, teams::Membership{ws, account, "owner", nullptr});
    put_record(db, "ws:" + ws, "workspaces", ws, ws, account, false,
               Json{{"id", ws}, {"name", fmt::format("Migrated workspace {}", i + 1)}}, now_ms);
  }
}

void register_sync(ServerContext& ctx) {
  ctx.schema(kSchema, {"sync_records", "sync_sequence"});
  // Runs before the teams group's hook, while the account's workspaces are still listed.
  ctx.on_account_delete([](store::Db& db, const std::string& id) {
    for (const auto& ws : teams::owned_workspaces(db, id))
      must(db.execute("DELETE FROM sync_records WHERE scope = ?1", "ws:" + ws));
    must(db.execute("DELETE FROM sync_records WHERE scope = ?1", "acct:" + id));
  });

  ctx.api(
      "POST /v1/sync/push",
      [&ctx](Request& req) {
        const auto changes = read_push_body(req.json());
        return Reply::json(200, apply_push(ctx.db(), req.session->identity_id, changes));
      },
      kPushBodyLimit);
  ctx.api("GET /v1/sync/pull", [&ctx](Request& req) { return pull(ctx, req); });
  // The server's copies of the listed workspaces' time segments go; every id must be one
  // the caller owns (a workspace nobody is a member of has nothing to purge).
  ctx.api("POST /v1/sync/purge-segments", [&ctx](Request& req) {
    const Json body = req.object();
    if (!body.contains("workspaceIds") || !body["workspaceIds"].is_array())
      throw InvalidBody{"\"workspaceIds\" must be a list"};
    std::vector<std::string> ids;
    for (const auto& id : body["workspaceIds"]) {
      if (!id.is_string()) throw InvalidBody{"\"workspaceIds\" must hold texts"};
      ids.push_back(id.get<std::string>());
    }
    const std::string& account = req.session->identity_id;
    for (const auto& ws : ids) {
      if (!teams::workspace_known(ctx.db(), ws)) continue;
      const auto m = teams::access(ctx.db(), account, ws);
      if (!m || m->role != "owner") return Reply::error(403, "not_authorized");
    }
    std::int64_t removed = 0;
    for (const auto& ws : ids) {
      must(ctx.db().execute("DELETE FROM sync_records WHERE collection = 'time_segments' AND workspace_id = ?1", ws));
      removed += ctx.db().changes();
    }
    return Reply::json(200, {{"removed", removed}});
  });

  // Another device of the account pushes.
  ctx.control("POST /control/sync/changes", [&ctx](Request& req) {
    const Json body = req.object();
    const std::string account = need_string(body, "accountId");
    if (!ctx.identity_by_id(account)) return Reply::error(404, "no_such_account");
    const auto changes = read_push_body(Json{{"changes", body.value("changes", Json())}});
    return Reply::json(200, apply_push(ctx.db(), account, changes));
  });
  ctx.control("GET /control/sync/records", [&ctx](Request& req) {
    const auto ws = req.query("workspaceId");
    const auto account = req.query("accountId");
    const auto collection = req.query("collection");
    Json list = Json::array();
    auto st = must(ctx.db().prepare_cached(fmt::format(
        "SELECT {} FROM sync_records WHERE (?1 IS NULL OR workspace_id = ?1) AND (?2 IS NULL OR account_id = ?2) "
        "AND (?3 IS NULL OR collection = ?3) ORDER BY seq",
        kRecordColumns)));
    must(st.bind_all(ws, account, collection));
    while (must(st.step())) list.push_back(record_json(st));
    st.reset();
    return Reply::json(200, {{"records", list}, {"maxSeq", max_seq(ctx.db())}});
  });
  // A pending workspace (a placeholder the owner has not migrated yet) leaves the user's
  // list; its deletion reaches the user's other computers through the feed.
  ctx.api("POST /v1/migration/pending/{id}/dismiss", [&ctx](Request& req) {
    const std::string& account = req.session->identity_id;
    const std::string id = req.params.at("id");
    const std::string scope = "acct:" + account;
    auto live = must(ctx.db().query_value<std::int64_t>(
        "SELECT 1 FROM sync_records WHERE scope = ?1 AND collection = 'pending_workspaces' AND id = ?2 AND deleted = 0",
        scope, id));
    if (live) put_record(ctx.db(), scope, "pending_workspaces", id, std::nullopt, account, true, nullptr, ctx.now_ms());
    return Reply::json(200, Json::object());
  });
  // Offers the account a pending workspace.
  ctx.control("POST /control/sync/pending", [&ctx](Request& req) {
    const Json body = req.object();
    const std::string account = need_string(body, "accountId");
    if (!ctx.identity_by_id(account)) return Reply::error(404, "no_such_account");
    const std::string id = need_string(body, "id");
    auto text_or_null = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    Json payload{{"id", id}, {"name", need_string(body, "name")}, {"colour", text_or_null(opt_string(body, "colour"))},
                 {"owner_name", text_or_null(opt_string(body, "ownerName"))}};
    put_record(ctx.db(), "acct:" + account, "pending_workspaces", id, std::nullopt, account, false, payload,
               ctx.now_ms());
    return Reply::json(200, {{"ok", true}});
  });
  // Many records at once, for paging and benchmarks: {accountId | workspaceId, collection, count}.
  ctx.control("POST /control/sync/seed", [&ctx](Request& req) {
    const Json body = req.object();
    const auto ws = opt_string(body, "workspaceId");
    const auto account = opt_string(body, "accountId");
    if (!ws && !account) throw InvalidBody{"\"accountId\" or \"workspaceId\" is needed"};
    const std::string collection = need_string(body, "collection");
    const std::int64_t count = need_int(body, "count");
    // Each record's "name" this many bytes long (pages of a given size).
    const std::int64_t name_bytes = body.contains("nameBytes") ? need_int(body, "nameBytes") : 0;
    if (name_bytes < 0 || name_bytes > (1 << 20)) throw InvalidBody{"bad nameBytes"};
    if (!known_collection(collection) || count < 0 || count > 1'000'000) throw InvalidBody{"bad collection or count"};
    store::Db& db = ctx.db();
    const std::string scope = scope_of(ws, account.value_or(""));
    const std::string owner = account.value_or("seed");
    const std::string prefix = fmt::format("seed-{}-", max_seq(db) + 1);
    must(db.exec("BEGIN"));
    try {
      for (std::int64_t i = 0; i < count; ++i) {
        const std::string id = prefix + std::to_string(i);
        Json payload{{"id", id},
                     {"name", name_bytes ? std::string(static_cast<std::size_t>(name_bytes), 'n') : fmt::format("Seeded {}", i)},
                     {"url", "https://seed.test/"}};
        if (ws) payload["workspace_id"] = *ws;
        put_record(db, scope, collection, id, ws, owner, false, payload, ctx.now_ms());
      }
      must(db.exec("COMMIT"));
    } catch (...) {
      (void)db.exec("ROLLBACK");
      throw;
    }
    return Reply::json(200, {{"count", count}, {"maxSeq", max_seq(db)}});
  });
  // Several computers of one account: a sign-in revokes the account's other sessions, so
  // tests that sync two computers of one account bring those sessions back.
  ctx.control("POST /control/sync/keep-sessions", [&ctx](Request& req) {
    const std::string account = need_string(req.object(), "accountId");
    must(ctx.db().execute("UPDATE sessions SET revoked_ms = NULL WHERE identity_id = ?1", account));
    return Reply::json(200, {{"restored", ctx.db().changes()}});
  });
  // The server loses every record and starts its sequence again.
  ctx.control("POST /control/sync/forget", [&ctx](Request&) {
    must(ctx.db().exec("DELETE FROM sync_records; DELETE FROM sync_sequence;"));
    return Reply::json(200, {{"ok", true}});
  });
}

}  // namespace zv::standin
