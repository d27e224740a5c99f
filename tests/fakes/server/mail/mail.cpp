// The mail-in group: each account's logging address, its accepted senders and the mail
// delivered to it, waiting until the client acknowledges it.
//
// Shapes the client does not fix, decided here so that both sides agree:
// - An account's address is made the first time it is asked for: "{random}@in.zorvane.test".
//   Rotating makes a new one and retires the old: mail to a retired address is discarded.
// - Mail is accepted only from the account's own e-mail or one of its senders (compared
//   without regard to case or surrounding blanks); other mail is discarded.
// - With mail-in switched off for the account (control face), every mail route answers
//   503 {"error":"mail_disabled"}.
// - The inbox lists waiting mail oldest first, at most 100; acknowledged mail is gone
//   from it. Acknowledging ids that are not the caller's, or unknown, changes nothing.
#include <algorithm>
#include <cctype>

#include "core/standin.h"
#include "core/uuid.h"

namespace zv::standin {
namespace {

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS mailin_accounts(
  account_id TEXT PRIMARY KEY,
  address TEXT NOT NULL UNIQUE,
  senders TEXT NOT NULL DEFAULT '[]',
  enabled INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS mailin_retired(
  address TEXT PRIMARY KEY,
  account_id TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS mailin_messages(
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  message TEXT NOT NULL,
  acked INTEGER NOT NULL DEFAULT 0,
  created_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS mailin_messages_account ON mailin_messages(account_id, acked, created_ms);
)SQL";

std::string fold(std::string_view text) {
  std::string out;
  const auto a = text.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return out;
  const auto b = text.find_last_not_of(" \t\r\n");
  for (char c : text.substr(a, b - a + 1)) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string new_address() { return random_token(6) + "@in.zorvane.test"; }

struct MailAccount {
  std::string address;
  Json senders;
  bool enabled = true;
};

MailAccount account_of(store::Db& db, const std::string& account) {
  auto st = must(db.prepare_cached("SELECT address, senders, enabled FROM mailin_accounts WHERE account_id = ?1"));
  must(st.bind_all(account));
  if (must(st.step())) {
    MailAccount m{st.text(0), Json::parse(st.text(1), nullptr, false), st.int64(2) != 0};
    if (!m.senders.is_array()) m.senders = Json::array();
    return m;
  }
  st.reset();
  MailAccount m{new_address(), Json::array(), true};
  must(db.execute("INSERT INTO mailin_accounts(account_id, address) VALUES(?1, ?2)", account, m.address));
  return m;
}

MailAccount need_enabled(ServerContext& ctx, const std::string& account) {
  auto m = account_of(ctx.db(), account);
  if (!m.enabled) throw ReplyNow{Reply::error(503, "mail_disabled")};
  return m;
}

Json address_json(const MailAccount& m) { return Json{{"address", m.address}, {"senders", m.senders}}; }


Json state_json(ServerContext& ctx, const std::string& account) {
  store::Db& db = ctx.db();
  const auto m = account_of(db, account);
  Json waiting = Json::array(), acked = Json::array();
  auto st = must(db.prepare_cached("SELECT id, acked FROM mailin_messages WHERE account_id = ?1 ORDER BY created_ms, rowid"));
  must(st.bind_all(account));
  while (must(st.step())) (st.int64(1) ? acked : waiting).push_back(st.text(0));
  return Json{{"address", m.address}, {"senders", m.senders}, {"enabled", m.enabled}, {"waiting", waiting}, {"acked", acked}};
}

}  // namespace

void register_mail(ServerContext& ctx) {
  ctx.schema(kSchema, {"mailin_accounts", "mailin_retired", "mailin_messages"});
  ctx.on_account_delete([](store::Db& db, const std::string& id) {
    must(db.execute("DELETE FROM mailin_accounts WHERE account_id = ?1", id));
    must(db.execute("DELETE FROM mailin_messages WHERE account_id = ?1", id));
  });

  ctx.api("GET /v1/mail/address", [&ctx](Request& req) { return Reply::json(200, address_json(need_enabled(ctx, req.session->identity_id))); });
  ctx.api("POST /v1/mail/address/rotate", [&ctx](Request& req) {
    const std::string me = req.session->identity_id;
    const auto old = need_enabled(ctx, me);
    MailAccount m = old;
    m.address = new_address();
    must(ctx.db().execute("INSERT OR REPLACE INTO mailin_retired(address, account_id) VALUES(?1, ?2)", old.address, me));
    must(ctx.db().execute("UPDATE mailin_accounts SET address = ?2 WHERE account_id = ?1", me, m.address));
    return Reply::json(200, address_json(m));
  });
  ctx.api("POST /v1/mail/address/senders", [&ctx](Request& req) {
    const std::string me = req.session->identity_id;
    MailAccount m = need_enabled(ctx, me);
    m.senders = need_string_list(req.object(), "senders");
    must(ctx.db().execute("UPDATE mailin_accounts SET senders = ?2 WHERE account_id = ?1", me, m.senders.dump()));
    return Reply::json(200, address_json(m));
  });
  ctx.api("GET /v1/mail/inbox", [&ctx](Request& req) {
    const std::string me = req.session->identity_id;
    need_enabled(ctx, me);
    Json list = Json::array();
    auto st = must(ctx.db().prepare_cached(
        "SELECT message FROM mailin_messages WHERE account_id = ?1 AND acked = 0 ORDER BY created_ms, rowid LIMIT 100"));
    must(st.bind_all(me));
    while (must(st.step())) list.push_back(Json::parse(st.text(0)));
    return Reply::json(200, {{"emails", list}});
  });
  ctx.api("POST /v1/mail/ack", [&ctx](Request& req) {
    const std::string me = req.session->identity_id;
    need_enabled(ctx, me);
    std::int64_t n = 0;
    for (const auto& id : need_string_list(req.object(), "ids")) {
      must(ctx.db().execute("UPDATE mailin_messages SET acked = 1 WHERE id = ?1 AND account_id = ?2 AND acked = 0", id, me));
      n += ctx.db().changes();
    }
    return Reply::json(200, {{"acked", n}});
  });

  // ---- control face ----
  // Mail arriving at a logging address: {address, from, to, cc, subject, text, sentAt,
  // attachments}. Kept as given (the client reads odd shapes too); {"id"} or
  // {"discarded": true}.
  ctx.control("POST /control/mailin/deliver", [&ctx](Request& req) {
    const Json body = req.object();
    store::Db& db = ctx.db();
    const std::string address = fold(need_string(body, "address"));
    auto account = must(db.query_value<std::string>("SELECT account_id FROM mailin_accounts WHERE lower(address) = ?1", address));
    if (!account) return Reply::json(200, {{"discarded", true}});
    const auto m = account_of(db, *account);
    const std::string from = body.contains("from") && body["from"].is_string() ? fold(body["from"].get<std::string>()) : "";
    auto identity = ctx.identity_by_id(*account);
    bool accepted = identity && fold(identity->email) == from;
    for (const auto& s : m.senders) accepted = accepted || (s.is_string() && fold(s.get<std::string>()) == from);
    if (!accepted || !m.enabled) return Reply::json(200, {{"discarded", true}});
    Json message = body;
    message.erase("address");
    const std::string id = message.contains("id") && message["id"].is_string() ? message["id"].get<std::string>() : uuid_v4();
    message["id"] = id;
    must(db.execute("INSERT INTO mailin_messages(id, account_id, message, created_ms) VALUES(?1, ?2, ?3, ?4)", id, *account,
                    message.dump(), ctx.now_ms()));
    return Reply::json(200, {{"id", id}});
  });
  // Raw mailbox contents for the client's odd-shape tests: {accountId, emails: [any]}
  // replaces what waits with exactly these elements.
  ctx.control("POST /control/mailin/raw", [&ctx](Request& req) {
    const Json body = req.object();
    const std::string account = need_string(body, "accountId");
    account_of(ctx.db(), account);
    auto it = body.find("emails");
    if (it == body.end() || !it->is_array()) throw InvalidBody{"\"emails\" must be a list"};
    must(ctx.db().execute("DELETE FROM mailin_messages WHERE account_id = ?1 AND acked = 0", account));
    std::int64_t i = 0;
    for (const auto& e : *it) {
      ++i;
      // An element's own text id is what the client acknowledges.
      const std::string id = e.is_object() && e.contains("id") && e["id"].is_string() ? e["id"].get<std::string>()
                                                                                      : "raw-" + std::to_string(i) + "-" + random_token(4);
      must(ctx.db().execute("INSERT INTO mailin_messages(id, account_id, message, created_ms) VALUES(?1, ?2, ?3, ?4)", id,
                            account, e.dump(), ctx.now_ms() + i));
    }
    return Reply::json(200, {{"ok", true}});
  });
  ctx.control("GET /control/mailin/{account}", [&ctx](Request& req) { return Reply::json(200, state_json(ctx, req.params.at("account"))); });
  ctx.control("PUT /control/mailin/{account}", [&ctx](Request& req) {
    const Json body = req.object();
    const std::string account = req.params.at("account");
    account_of(ctx.db(), account);
    if (body.contains("enabled"))
      must(ctx.db().execute("UPDATE mailin_accounts SET enabled = ?2 WHERE account_id = ?1", account, need_bool(body, "enabled")));
    if (body.contains("senders"))
      must(ctx.db().execute("UPDATE mailin_accounts SET senders = ?2 WHERE account_id = ?1", account,
                            Json(need_string_list(body, "senders")).dump()));
    if (body.contains("address")) {
      const std::string address = fold(need_string(body, "address"));
      must(ctx.db().execute("UPDATE mailin_accounts SET address = ?2 WHERE account_id = ?1", account, address));
    }
    return Reply::json(200, state_json(ctx, account));
  });
}

}  // namespace zv::standin
