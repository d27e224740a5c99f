// The password vault group: each account's vault identity, vaults, vault keys and entries,
// pushed and pulled as sealed records. The server holds no key: every value is kept as the
// text received and handed back unchanged.
//
// Shapes the client does not fix, decided here so that both sides agree:
// - Every stored or replaced row takes the next number of one sequence; a pull's cursors
//   are the last numbers it delivered per table (the identity, vaults, keys, entries), and
//   it delivers the rows above the cursors it was sent, oldest first, at most a page size
//   per table (500 unless the control face sets it); `more` when any table had more.
// - The first account that pushes a vault id owns it. A pushed vault, key or entry of a
//   vault the account does not own is not stored (counted in the reply's `ignored`); an
//   entry may also be written by an account holding a live key for its vault.
// - A push replaces a row only with a strictly newer `updatedAt`; equal keeps the stored
//   row. A key without `recipientAccountId` is the pusher's own wrap. An identity with
//   another public key than the account's is not stored (a second device's own identity).
// - A pull holds the account's identity, the vaults it owns or holds a live key for, the
//   keys wrapped for it and the entries of those vaults.
// - Control: GET /control/vault/{account} (rows as stored), POST …/push (another device's
//   push), POST …/inject (records served whole in the account's next pull, whatever they
//   are: a hostile server), PUT /control/vault/page-size {"size": n}, PUT
//   /control/vault/member-key {accountId, publicKey | null} (what team-members publishes for
//   that account from then on: a reset vault, or a hostile server).
// - GET /v1/vault/team-members/{ws} answers only the workspace's owner (else 403).
// - GET /v1/vault/team-backfill/{vaultId}?since= pages a vault's entries above `since` (its
//   sequence numbers) to an account holding a live wrap of it, else 404; PUT
//   /control/vault/backfill-page-size {"size": n}.
#include <map>

#include "core/standin.h"

namespace zv::standin {
namespace {

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS vault_identities(
  account_id TEXT PRIMARY KEY,
  record TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  seq INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS vault_vaults(
  vault_id TEXT PRIMARY KEY,
  owner_id TEXT NOT NULL,
  record TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  seq INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS vault_keys(
  vault_id TEXT NOT NULL,
  recipient_id TEXT NOT NULL,
  record TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  PRIMARY KEY (vault_id, recipient_id));
CREATE TABLE IF NOT EXISTS vault_entries(
  entry_id TEXT PRIMARY KEY,
  vault_id TEXT NOT NULL,
  record TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  seq INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS vault_sequence(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  last INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS vault_vaults_owner ON vault_vaults(owner_id, seq);
CREATE INDEX IF NOT EXISTS vault_keys_recipient ON vault_keys(recipient_id, seq);
CREATE INDEX IF NOT EXISTS vault_entries_vault ON vault_entries(vault_id, seq);
)SQL";

constexpr std::size_t kVaultBodyLimit = 16u * 1024 * 1024;

struct VaultGroup {
  std::int64_t page_size = 500;
  std::map<std::string, Json> injected;  // account → records for its next pull
  // account → the public key team-members publishes instead of its identity's (null: none).
  std::map<std::string, Json> member_keys;
  std::int64_t backfill_page_size = 500;
};

// The checks the real server makes of a record: each listed key of its kind.
void need_kind(const Json& o, const char* key, bool (Json::*is)() const, bool optional = false) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) {
    if (optional) return;
    throw InvalidBody{std::string("missing ") + key};
  }
  if (!((*it).*is)()) throw InvalidBody{std::string("wrong type of ") + key};
}

void need_stamp(const Json& o) {
  auto it = o.find("updatedAt");
  if (it == o.end() || !it->is_number_integer()) throw InvalidBody{"updatedAt"};
}

void check_identity(const Json& o) {
  if (!o.is_object()) throw InvalidBody{"identity"};
  for (const char* k : {"kdfSalt", "recoverySalt", "encUskMaster", "encUskRecovery", "publicKey", "encPrivateKey"})
    need_kind(o, k, &Json::is_string);
  need_stamp(o);
}

void check_vault(const Json& o) {
  if (!o.is_object()) throw InvalidBody{"vault"};
  need_kind(o, "vaultId", &Json::is_string);
  need_kind(o, "kind", &Json::is_string);
  need_kind(o, "workspaceId", &Json::is_string, true);
  need_kind(o, "inheritParent", &Json::is_boolean);
  need_kind(o, "deleted", &Json::is_boolean);
  need_stamp(o);
}

void check_key(const Json& o) {
  if (!o.is_object()) throw InvalidBody{"key"};
  need_kind(o, "vaultId", &Json::is_string);
  need_kind(o, "recipientAccountId", &Json::is_string, true);
  need_kind(o, "wrappedVk", &Json::is_string);
  need_kind(o, "deleted", &Json::is_boolean);
  need_stamp(o);
}

void check_entry(const Json& o) {
  if (!o.is_object()) throw InvalidBody{"entry"};
  need_kind(o, "entryId", &Json::is_string);
  need_kind(o, "vaultId", &Json::is_string);
  need_kind(o, "encBlob", &Json::is_string);
  need_kind(o, "deleted", &Json::is_boolean);
  need_stamp(o);
}

const Json& need_list(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_array()) throw InvalidBody{std::string("missing ") + key};
  return *it;
}

std::int64_t next_seq(store::Db& db) {
  must(db.execute("INSERT INTO vault_sequence(id, last) VALUES(1, 1) ON CONFLICT(id) DO UPDATE SET last = last + 1"));
  return must(db.query_value<std::int64_t>("SELECT last FROM vault_sequence WHERE id = 1")).value_or(1);
}

std::optional<std::string> owner_of(store::Db& db, const std::string& vault_id) {
  return must(db.query_value<std::string>("SELECT owner_id FROM vault_vaults WHERE vault_id = ?1", vault_id));
}

bool holds_key(store::Db& db, const std::string& vault_id, const std::string& account) {
  return must(db.query_value<std::int64_t>(
                  "SELECT 1 FROM vault_keys WHERE vault_id = ?1 AND recipient_id = ?2 AND deleted = 0", vault_id,
                  account))
      .has_value();
}

// Whether `at` is newer than the stored stamp of the row `sql` finds (none: a new row).
bool newer(store::Db& db, const char* sql, std::int64_t at, const std::string& a, const std::string& b = {}) {
  auto stored = b.empty() ? must(db.query_value<std::int64_t>(sql, a)) : must(db.query_value<std::int64_t>(sql, a, b));
  return !stored || at > *stored;
}

// One account's push; the reply counts what was stored and what was not its to store.
Json apply_push(store::Db& db, const std::string& account, const Json& body) {
  if (!body.is_object()) throw InvalidBody{"body"};
  if (body.contains("identity")) check_identity(body["identity"]);
  for (const auto& v : need_list(body, "vaults")) check_vault(v);
  for (const auto& k : need_list(body, "keys")) check_key(k);
  for (const auto& e : need_list(body, "entries")) check_entry(e);

  std::int64_t stored = 0, ignored = 0;
  must(db.exec("BEGIN"));
  try {
    if (body.contains("identity")) {
      const auto& i = body["identity"];
      const auto at = i["updatedAt"].get<std::int64_t>();
      const auto held = must(db.query_value<std::string>("SELECT record FROM vault_identities WHERE account_id = ?1", account));
      // The account has one identity: a device that made its own before it synced does not
      // replace it (it finds the account's in its pull); a new wrap of the same keys does.
      if (held && Json::parse(*held).value("publicKey", "") != i["publicKey"].get<std::string>()) {
        ++ignored;
      } else if (newer(db, "SELECT updated_at FROM vault_identities WHERE account_id = ?1", at, account)) {
        must(db.execute(
            "INSERT INTO vault_identities(account_id, record, updated_at, seq) VALUES(?1, ?2, ?3, ?4) "
            "ON CONFLICT(account_id) DO UPDATE SET record = ?2, updated_at = ?3, seq = ?4",
            account, i.dump(), at, next_seq(db)));
        ++stored;
      }
    }
    for (const auto& v : body["vaults"]) {
      const auto id = v["vaultId"].get<std::string>();
      const auto at = v["updatedAt"].get<std::int64_t>();
      const auto owner = owner_of(db, id);
      if (owner && *owner != account) {
        ++ignored;
        continue;
      }
      if (!newer(db, "SELECT updated_at FROM vault_vaults WHERE vault_id = ?1", at, id)) continue;
      Json record = v;
      if (!record.contains("workspaceId")) record["workspaceId"] = nullptr;
      must(db.execute(
          "INSERT INTO vault_vaults(vault_id, owner_id, record, updated_at, seq) VALUES(?1, ?2, ?3, ?4, ?5) "
          "ON CONFLICT(vault_id) DO UPDATE SET record = ?3, updated_at = ?4, seq = ?5",
          id, account, record.dump(), at, next_seq(db)));
      ++stored;
    }
    for (const auto& k : body["keys"]) {
      const auto id = k["vaultId"].get<std::string>();
      const auto at = k["updatedAt"].get<std::int64_t>();
      const auto owner = owner_of(db, id);
      if (!owner || *owner != account) {
        ++ignored;
        continue;
      }
      const std::string recipient =
          k.contains("recipientAccountId") && k["recipientAccountId"].is_string() ? k["recipientAccountId"].get<std::string>()
                                                                                   : account;
      if (!newer(db, "SELECT updated_at FROM vault_keys WHERE vault_id = ?1 AND recipient_id = ?2", at, id, recipient))
        continue;
      must(db.execute(
          "INSERT INTO vault_keys(vault_id, recipient_id, record, updated_at, deleted, seq) VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
          "ON CONFLICT(vault_id, recipient_id) DO UPDATE SET record = ?3, updated_at = ?4, deleted = ?5, seq = ?6",
          id, recipient, k.dump(), at, k["deleted"].get<bool>(), next_seq(db)));
      ++stored;
    }
    auto may_write = [&](const std::string& vault_id) {
      const auto owner = owner_of(db, vault_id);
      return owner && (*owner == account || holds_key(db, vault_id, account));
    };
    for (const auto& e : body["entries"]) {
      const auto id = e["entryId"].get<std::string>();
      const auto vault_id = e["vaultId"].get<std::string>();
      const auto at = e["updatedAt"].get<std::int64_t>();
      const auto current = must(db.query_value<std::string>("SELECT vault_id FROM vault_entries WHERE entry_id = ?1", id));
      if (!may_write(vault_id) || (current && !may_write(*current))) {
        ++ignored;
        continue;
      }
      if (!newer(db, "SELECT updated_at FROM vault_entries WHERE entry_id = ?1", at, id)) continue;
      must(db.execute(
          "INSERT INTO vault_entries(entry_id, vault_id, record, updated_at, seq) VALUES(?1, ?2, ?3, ?4, ?5) "
          "ON CONFLICT(entry_id) DO UPDATE SET vault_id = ?2, record = ?3, updated_at = ?4, seq = ?5",
          id, vault_id, e.dump(), at, next_seq(db)));
      ++stored;
    }
    must(db.exec("COMMIT"));
  } catch (...) {
    (void)db.exec("ROLLBACK");
    throw;
  }
  return Json{{"stored", stored}, {"ignored", ignored}};
}

std::int64_t need_cursor(Request& req, const char* name) {
  auto v = req.query(name);
  if (!v || v->empty() || v->size() > 19 || v->find_first_not_of("0123456789") != std::string::npos)
    throw ReplyNow{Reply::error(400, "invalid_cursor")};
  return std::stoll(*v);
}

// Rows of `sql` (record, seq) above `since`, at most `limit`; `last` the last seq taken
// (kept when none), `more` set when a row was left over.
Json page_of(store::Db& db, const std::string& sql, const std::string& account, std::int64_t since, std::int64_t limit,
             std::int64_t& last, bool& more) {
  Json out = Json::array();
  auto st = must(db.prepare(sql));
  must(st.bind_all(account, since, limit + 1));
  last = since;
  while (must(st.step())) {
    if (static_cast<std::int64_t>(out.size()) == limit) {
      more = true;
      break;
    }
    out.push_back(Json::parse(st.text(0)));
    last = st.int64(1);
  }
  return out;
}

Json pull(ServerContext& ctx, VaultGroup& g, Request& req) {
  const std::string account = req.session->identity_id;
  const auto since_identity = need_cursor(req, "identitySince");
  const auto since_vaults = need_cursor(req, "vaultsSince");
  const auto since_keys = need_cursor(req, "keysSince");
  const auto since_entries = need_cursor(req, "entriesSince");
  auto& db = ctx.db();
  bool more = false;
  Json out = Json::object();
  std::int64_t cur_identity = since_identity, cur_vaults, cur_keys, cur_entries;
  {
    auto st = must(db.prepare("SELECT record, seq FROM vault_identities WHERE account_id = ?1 AND seq > ?2"));
    must(st.bind_all(account, since_identity));
    if (must(st.step())) {
      out["identity"] = Json::parse(st.text(0));
      cur_identity = st.int64(1);
    }
  }
  // Vaults the account may read: its own, and those it holds a live key for.
  const std::string readable =
      "(SELECT vault_id FROM vault_vaults WHERE owner_id = ?1 UNION SELECT vault_id FROM vault_keys "
      "WHERE recipient_id = ?1 AND deleted = 0)";
  out["vaults"] = page_of(db,
                          "SELECT record, seq FROM vault_vaults WHERE vault_id IN " + readable +
                              " AND seq > ?2 ORDER BY seq LIMIT ?3",
                          account, since_vaults, g.page_size, cur_vaults, more);
  out["keys"] = page_of(db, "SELECT record, seq FROM vault_keys WHERE recipient_id = ?1 AND seq > ?2 ORDER BY seq LIMIT ?3",
                        account, since_keys, g.page_size, cur_keys, more);
  out["entries"] = page_of(db,
                           "SELECT record, seq FROM vault_entries WHERE vault_id IN " + readable +
                               " AND seq > ?2 ORDER BY seq LIMIT ?3",
                           account, since_entries, g.page_size, cur_entries, more);
  // A key row's record names the account for whom it is wrapped only when that is not
  // the pusher; as the recipient reads it, it is its own wrap either way.
  for (auto& k : out["keys"]) k.erase("recipientAccountId");
  if (auto it = g.injected.find(account); it != g.injected.end()) {
    const Json extra = std::move(it->second);
    g.injected.erase(it);
    if (extra.contains("identity")) out["identity"] = extra["identity"];
    for (const char* list : {"vaults", "keys", "entries"})
      if (extra.contains(list) && extra[list].is_array())
        for (const auto& r : extra[list]) out[list].push_back(r);
  }
  out["cursors"] = {{"identity", cur_identity}, {"vaults", cur_vaults}, {"keys", cur_keys}, {"entries", cur_entries}};
  out["more"] = more;
  return out;
}

Json rows_json(store::Db& db, const std::string& sql, const std::string& account) {
  Json out = Json::array();
  auto st = must(db.prepare(sql));
  must(st.bind_all(account));
  while (must(st.step())) out.push_back(Json::parse(st.text(0)));
  return out;
}

Json stored_json(store::Db& db, const std::string& account) {
  Json out = Json::object();
  auto identity = must(db.query_value<std::string>("SELECT record FROM vault_identities WHERE account_id = ?1", account));
  out["identity"] = identity ? Json::parse(*identity) : Json(nullptr);
  out["vaults"] = rows_json(db, "SELECT record FROM vault_vaults WHERE owner_id = ?1 ORDER BY seq", account);
  out["keys"] = rows_json(
      db, "SELECT record FROM vault_keys WHERE vault_id IN (SELECT vault_id FROM vault_vaults WHERE owner_id = ?1) ORDER BY seq",
      account);
  out["entries"] = rows_json(
      db,
      "SELECT record FROM vault_entries WHERE vault_id IN (SELECT vault_id FROM vault_vaults WHERE owner_id = ?1) ORDER BY seq",
      account);
  return out;
}

// The team-members reply: for the workspace's owner, each member and the public key of its
// pushed identity (absent without one, or as the control face overrides it).
Json team_member_keys(ServerContext& ctx, VaultGroup& g, const std::string& ws) {
  auto& db = ctx.db();
  Json members = Json::array();
  auto st = must(db.prepare("SELECT account_id FROM team_members WHERE workspace_id = ?1 ORDER BY rowid"));
  must(st.bind_all(ws));
  while (must(st.step())) {
    const auto account = st.text(0);
    Json m = {{"accountId", account}};
    if (auto it = g.member_keys.find(account); it != g.member_keys.end()) {
      if (!it->second.is_null()) m["publicKey"] = it->second;
    } else if (auto record = must(db.query_value<std::string>(
                   "SELECT record FROM vault_identities WHERE account_id = ?1", account))) {
      const Json identity = Json::parse(*record, nullptr, false);
      if (identity.is_object() && identity.contains("publicKey")) m["publicKey"] = identity["publicKey"];
    }
    members.push_back(std::move(m));
  }
  return {{"members", members}};
}

// A page of a team vault's entries above `since`, for an account holding a live wrap.
std::optional<Json> backfill_page(ServerContext& ctx, VaultGroup& g, const std::string& vault_id,
                                  const std::string& account, std::int64_t since) {
  auto& db = ctx.db();
  if (!holds_key(db, vault_id, account)) return std::nullopt;
  auto header = must(db.query_value<std::string>("SELECT record FROM vault_vaults WHERE vault_id = ?1", vault_id));
  if (!header) return std::nullopt;
  Json entries = Json::array();
  std::int64_t next = since;
  auto st = must(db.prepare("SELECT record, seq FROM vault_entries WHERE vault_id = ?1 AND seq > ?2 ORDER BY seq LIMIT ?3"));
  must(st.bind_all(vault_id, since, g.backfill_page_size + 1));
  bool more = false;
  while (must(st.step())) {
    if (static_cast<std::int64_t>(entries.size()) == g.backfill_page_size) {
      more = true;
      break;
    }
    entries.push_back(Json::parse(st.text(0)));
    next = st.int64(1);
  }
  return Json{{"vault", Json::parse(*header)}, {"entries", entries}, {"nextSince", next}, {"more", more}};
}

}  // namespace

void register_vault(ServerContext& ctx) {
  auto g = std::make_shared<VaultGroup>();
  ctx.keep(g);
  ctx.schema(kSchema, {"vault_identities", "vault_vaults", "vault_keys", "vault_entries", "vault_sequence"});
  ctx.on_reset([g] {
    g->page_size = 500;
    g->injected.clear();
    g->member_keys.clear();
    g->backfill_page_size = 500;
  });
  ctx.on_account_delete([](store::Db& db, const std::string& id) {
    must(db.execute("DELETE FROM vault_identities WHERE account_id = ?1", id));
    must(db.execute("DELETE FROM vault_entries WHERE vault_id IN (SELECT vault_id FROM vault_vaults WHERE owner_id = ?1)",
                    id));
    must(db.execute("DELETE FROM vault_keys WHERE recipient_id = ?1 OR vault_id IN "
                    "(SELECT vault_id FROM vault_vaults WHERE owner_id = ?1)",
                    id));
    must(db.execute("DELETE FROM vault_vaults WHERE owner_id = ?1", id));
  });

  ctx.api(
      "POST /v1/vault/push",
      [&ctx](Request& req) { return Reply::json(200, apply_push(ctx.db(), req.session->identity_id, req.object())); },
      kVaultBodyLimit);
  ctx.api("GET /v1/vault/pull", [&ctx, g](Request& req) { return Reply::json(200, pull(ctx, *g, req)); });

  ctx.control("GET /control/vault/{account}",
              [&ctx](Request& req) { return Reply::json(200, stored_json(ctx.db(), req.params.at("account"))); });
  ctx.control(
      "POST /control/vault/{account}/push",
      [&ctx](Request& req) { return Reply::json(200, apply_push(ctx.db(), req.params.at("account"), req.object())); });
  ctx.control(
      "POST /control/vault/{account}/inject",
      [g](Request& req) {
        g->injected[req.params.at("account")] = req.object();
        return Reply::json(200, Json{{"ok", true}});
      });
  ctx.control("PUT /control/vault/page-size", [g](Request& req) {
    const auto n = need_int(req.object(), "size");
    if (n < 1 || n > 5000) throw InvalidBody{"size"};
    g->page_size = n;
    return Reply::json(200, Json{{"size", n}});
  });
  ctx.api("GET /v1/vault/team-members/{ws}", [&ctx, g](Request& req) {
    const std::string ws = req.params.at("ws");
    const auto role = must(ctx.db().query_value<std::string>(
        "SELECT role FROM team_members WHERE workspace_id = ?1 AND account_id = ?2", ws, req.session->identity_id));
    if (role != "owner") return Reply::error(403, "forbidden");
    return Reply::json(200, team_member_keys(ctx, *g, ws));
  });
  ctx.control("PUT /control/vault/member-key", [g](Request& req) {
    const Json body = req.object();
    const auto account = need_string(body, "accountId");
    if (!body.contains("publicKey") || !(body["publicKey"].is_null() || body["publicKey"].is_string()))
      throw InvalidBody{"publicKey"};
    g->member_keys[account] = body["publicKey"];
    return Reply::json(200, Json{{"ok", true}});
  });
  ctx.api("GET /v1/vault/team-backfill/{vaultId}", [&ctx, g](Request& req) {
    const auto page = backfill_page(ctx, *g, req.params.at("vaultId"), req.session->identity_id, need_cursor(req, "since"));
    if (!page) return Reply::error(404, "not_found");
    return Reply::json(200, *page);
  });
  ctx.control("PUT /control/vault/backfill-page-size", [g](Request& req) {
    const auto n = need_int(req.object(), "size");
    if (n < 1 || n > 5000) throw InvalidBody{"size"};
    g->backfill_page_size = n;
    return Reply::json(200, Json{{"size", n}});
  });
}

}  // namespace zv::standin
