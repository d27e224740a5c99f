// The broker of outside connections: a provider sign-in page of its own on the API origin
// ("Allow" / "Deny") reached through a one-time state, the callback page that activates the
// account's connection, and the connection list, probe and disconnect.
#include <array>

#include "broker/broker.h"
#include "core/standin.h"

namespace zv::standin {
namespace {

// Plays both sides of a provider sign-in and keeps the result in four tables. The start route
// stores a one-time state and returns the address of the sign-in page, whose two links lead to the
// callback; the callback uses up the state, records the connection and makes sure that an
// accounting provider has its link row. The token route then needs an active connection and issues
// a short-lived token, which broker_token later turns back into account, provider and external id.
// States and tokens are stored only as hashes, so each lookup hashes what it was given. Control
// routes set the same rows directly, without a sign-in.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS broker_connections(
  account_id TEXT NOT NULL,
  provider TEXT NOT NULL,
  status TEXT NOT NULL,
  provider_email TEXT,
  external_name TEXT,
  last_error TEXT,
  updated_ms INTEGER NOT NULL,
  PRIMARY KEY(account_id, provider));
CREATE TABLE IF NOT EXISTS broker_links(
  account_id TEXT NOT NULL,
  provider TEXT NOT NULL,
  external_id TEXT,
  meta TEXT,
  token_failed INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(account_id, provider));
CREATE TABLE IF NOT EXISTS broker_tokens(
  token_hash TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  provider TEXT NOT NULL,
  external_id TEXT NOT NULL,
  expires_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS broker_states(
  state_hash TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  provider TEXT NOT NULL,
  created_ms INTEGER NOT NULL);
)SQL";

// A sign-in at a provider must finish within this time.
constexpr std::int64_t kStateLifetimeMs = 30 * 60 * 1000;
// An accounting token lives as long as the providers' own access tokens do.
constexpr std::int64_t kTokenLifetimeMs = 30 * 60 * 1000;

// The key is what paths and rows carry, the second text is what pages show. The array size must
// match the entries: a larger size would leave null pointers at the end, which provider_name would
// then compare against.
constexpr std::array<std::pair<const char*, const char*>, 6> kProviders = {{
    {"google", "Google"},
    {"microsoft", "Microsoft"},
    {"xero", "Xero"},
    {"quickbooks", "QuickBooks"},
    {"freeagent", "FreeAgent"},
    {"zoho", "Zoho Books"},
}};

// Serves as lookup and as membership test: nullptr means the provider is unknown, so callers check
// the result before printing it.
const char* provider_name(const std::string& key) {
  for (const auto& [k, name] : kProviders) {
    if (key == k) return name;
  }
  return nullptr;
}

// Divides the providers into two kinds. The calendar ones get no broker_links row and no token;
// the others are treated as accounting providers.
bool is_calendar(const std::string& key) { return key == "google" || key == "microsoft"; }

// What a fresh connection of an accounting provider carries: its tenant and the members
// the program reads from "meta", pointing the Zoho Books region at the fakes.
std::pair<std::string, Json> default_link(ServerContext& ctx, const std::string& provider) {
  if (provider == "xero") {
    // Builds the 8-4-4-4-12 form of a UUID from slices of the random text. Characters 12 and 16
    // are skipped because the format string writes a fixed 4 and 8 in their places. The text must
    // have at least 20 characters or substr throws, and 32 to fill the last group.
    const std::string uuid = random_token(16);
    const std::string id = fmt::format("{}-{}-4{}-8{}-{}", uuid.substr(0, 8), uuid.substr(8, 4), uuid.substr(13, 3),
                                       uuid.substr(17, 3), uuid.substr(20, 12));
    return {id, {{"shortCode", "!Demo1"}}};
  }
  if (provider == "quickbooks") {
    std::string realm = "9130";
    // Turns each random character into a digit by its code modulo 10: 'a' is 97 and gives 7, 'f'
    // is 102 and gives 2. The cast to unsigned char keeps the remainder from going negative.
    for (char c : random_token(6)) realm.push_back(static_cast<char>('0' + (static_cast<unsigned char>(c) % 10)));
    return {realm, {{"country", "GB"}}};
  }
  if (provider == "freeagent") return {"demo-company", {{"subdomain", "demo-company"}}};
  // No name is tested here, so an accounting provider newly added to kProviders gets this form
  // until it has a branch of its own.
  std::string org = "2002";
  for (char c : random_token(4)) org.push_back(static_cast<char>('0' + (static_cast<unsigned char>(c) % 10)));
  return {org, {{"apiBase", ctx.origins().accounting}}};
}

// Safe to repeat: a default is made up on each call, but an existing row wins. The external id
// thus stays the same when an account connects again, and values set through the control route are
// kept.
void ensure_link(ServerContext& ctx, const std::string& account, const std::string& provider) {
  if (is_calendar(provider)) return;
  auto [id, meta] = default_link(ctx, provider);
  must(ctx.db().execute(
      "INSERT INTO broker_links(account_id, provider, external_id, meta) VALUES(?1, ?2, ?3, ?4) "
      "ON CONFLICT(account_id, provider) DO NOTHING",
      account, provider, id, meta.dump()));
}

// The title is escaped here but the body is inserted as markup, so callers escape any variable
// text they put into it.
std::string page(std::string_view title, std::string_view body) {
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>{0}</title></head>"
      "<body style=\"font-family:sans-serif;max-width:32em;margin:3em auto\"><h1>{0}</h1>{1}</body></html>",
      html_escape(title), body);
}

// The provider key of the path, known to the broker; otherwise the broker's refusal.
std::string provider_of(ServerContext& ctx, const Request& req) {
  // Throwing ReplyNow ends the calling handler with this answer. The setting is tested before the
  // name, so a switched-off broker answers 503 even for an unknown provider.
  if (!ctx.settings().broker_enabled) throw ReplyNow{Reply::error(503, "broker_not_configured")};
  std::string key = req.params.at("provider");
  if (!provider_name(key)) throw ReplyNow{Reply::error(404, "unknown_provider")};
  return key;
}

// Reads columns by position, in the order connections_of selects them. A null column leaves its
// key out of the object instead of sending null.
Json connection_json(store::Stmt& st) {
  Json c = {{"provider", st.text(0)}, {"status", st.text(1)}};
  if (!st.is_null(2)) c["providerEmail"] = st.text(2);
  if (!st.is_null(3)) c["externalName"] = st.text(3);
  if (!st.is_null(4)) c["lastError"] = st.text(4);
  return c;
}

Json connections_of(store::Db& db, const std::string& account_id) {
  Json list = Json::array();
  auto st = must(db.prepare_cached(
      "SELECT provider, status, provider_email, external_name, last_error FROM broker_connections WHERE account_id = "
      "?1 ORDER BY provider"));
  must(st.bind_all(account_id));
  while (must(st.step())) list.push_back(connection_json(st));
  return list;
}

void upsert(ServerContext& ctx, const std::string& account, const std::string& provider, const std::string& status,
            const std::optional<std::string>& email, const std::optional<std::string>& name,
            const std::optional<std::string>& error) {
  // The primary key allows one row per account and provider, so a repeat overwrites it. Every
  // value column is replaced, by null too: connecting again after an error clears last_error.
  must(ctx.db().execute(
      "INSERT INTO broker_connections(account_id, provider, status, provider_email, external_name, last_error, "
      "updated_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(account_id, provider) DO UPDATE SET "
      "status = excluded.status, provider_email = excluded.provider_email, external_name = excluded.external_name, "
      "last_error = excluded.last_error, updated_ms = excluded.updated_ms",
      account, provider, status, email, name, error, ctx.now_ms()));
}

void register_routes(ServerContext& ctx) {
  ctx.schema(kSchema, {"broker_connections", "broker_states", "broker_links", "broker_tokens"});
  // Pending states go too, so a sign-in still open in a browser finds nothing to complete.
  ctx.on_account_delete([](store::Db& db, const std::string& id) {
    must(db.execute("DELETE FROM broker_links WHERE account_id = ?1", id));
    must(db.execute("DELETE FROM broker_tokens WHERE account_id = ?1", id));
    must(db.execute("DELETE FROM broker_connections WHERE account_id = ?1", id));
    must(db.execute("DELETE FROM broker_states WHERE account_id = ?1", id));
  });
  ctx.on_describe([](store::Db& db, const std::string& id, Json& out) { out["connections"] = connections_of(db, id); });

  ctx.api("POST /v1/broker/{provider}/start", [&ctx](Request& req) {
    const std::string provider = provider_of(ctx, req);
    const std::string state = random_token(24);
    // The plain state exists only in the returned address. Each call adds a row and leaves earlier
    // ones, so several sign-ins can be open at once, each with its own state.
    must(ctx.db().execute("INSERT INTO broker_states(state_hash, account_id, provider, created_ms) VALUES(?1, ?2, ?3, ?4)",
                          sha256_hex(state), req.session->identity_id, provider, ctx.now_ms()));
    return Reply::json(200, {{"url", fmt::format("{}/broker-provider/{}?state={}", ctx.origins().api, provider, state)}});
  });
  ctx.api("GET /v1/broker/connections", [&ctx](Request& req) {
    // This path names no provider, so provider_of cannot be used and its check of the setting is
    // made here.
    if (!ctx.settings().broker_enabled) return Reply::error(503, "broker_not_configured");
    return Reply::json(200, {{"connections", connections_of(ctx.db(), req.session->identity_id)}});
  });
  ctx.api("GET /v1/broker/{provider}/probe", [&ctx](Request& req) {
    const std::string provider = provider_of(ctx, req);
    auto status = must(ctx.db().query_value<std::string>(
        "SELECT status FROM broker_connections WHERE account_id = ?1 AND provider = ?2", req.session->identity_id,
        provider));
    // A missing row and any status other than "active" are answered alike.
    if (!status || *status != "active") return Reply::error(409, "not_connected");
    // The number comes from the settings, so a test chooses what the probe reports.
    return Reply::json(200, {{"busyNext24h", ctx.settings().probe_count}});
  });
  ctx.api("POST /v1/broker/{provider}/token", [&ctx](Request& req) {
    const std::string provider = provider_of(ctx, req);
    // A calendar provider is refused with the same answer as an unknown name, since it has no link
    // row to issue a token from.
    if (is_calendar(provider)) return Reply::error(404, "unknown_provider");
    const std::string& account = req.session->identity_id;
    auto status = must(ctx.db().query_value<std::string>(
        "SELECT status FROM broker_connections WHERE account_id = ?1 AND provider = ?2", account, provider));
    if (!status || *status != "active") return Reply::error(409, "not_connected");
    // The select below reads its columns without asking whether a row was found, so the row has to
    // exist by then.
    ensure_link(ctx, account, provider);
    auto st = must(ctx.db().prepare_cached(
        "SELECT external_id, meta, token_failed FROM broker_links WHERE account_id = ?1 AND provider = ?2"));
    must(st.bind_all(account, provider));
    must(st.step());
    // The columns are copied out first, because the statement is let go a few lines further down
    // and its row with it.
    const std::string external = st.is_null(0) ? "" : st.text(0);
    Json meta = Json::object();
    if (!st.is_null(1)) meta = Json::parse(st.text(1), nullptr, false);
    const bool failed = st.int64(2) != 0;
    st = store::Stmt();
    // Set through the control route, this lets a test see an active connection whose token request
    // fails.
    if (failed) return Reply::error(502, "token_failed");
    const std::string token = random_token(32);
    // The lifetime is 1,800,000 ms: a token issued at 1,000,000 expires at 2,800,000 and no longer
    // counts at that very millisecond, since broker_token asks for a later expiry. Earlier tokens
    // of the account are left as they are.
    must(ctx.db().execute(
        "INSERT INTO broker_tokens(token_hash, account_id, provider, external_id, expires_ms) VALUES(?1, ?2, ?3, ?4, ?5)",
        sha256_hex(token), account, provider, external, ctx.now_ms() + kTokenLifetimeMs));
    return Reply::json(200, {{"accessToken", token}, {"externalId", external}, {"meta", meta}});
  });
  ctx.api("DELETE /v1/broker/{provider}", [&ctx](Request& req) {
    const std::string provider = provider_of(ctx, req);
    // Only the connection goes. The broker_links row stays, so connecting again brings back the
    // same external id.
    must(ctx.db().execute("DELETE FROM broker_connections WHERE account_id = ?1 AND provider = ?2",
                          req.session->identity_id, provider));
    // Disconnecting something that was not connected still answers 200, with "removed" false.
    return Reply::json(200, {{"ok", true}, {"removed", ctx.db().changes() > 0}});
  });

  // The provider's own sign-in page, stood in for on the API origin.
  ctx.api_public("GET /broker-provider/{provider}", [&ctx](Request& req) {
    // provider_of is not used here because its refusals are JSON errors, while this address is
    // opened in a browser and answers with pages.
    const std::string provider = req.params.at("provider");
    const char* name = provider_name(provider);
    const auto state = req.query("state");
    // The state only has to be present here; whether it is a known one is decided in the callback.
    if (!name || !state) return Reply::html(404, page("Not found", "<p>This sign-in address is not known.</p>"));
    const std::string back = fmt::format("/v1/broker/callback/{}?state={}", provider, *state);
    // `back` is escaped once for each href, whereas the "&amp;" before "error" is already in its
    // escaped form in the template. Escaping the finished link again would break it.
    return Reply::html(
        200, page(fmt::format("Sign in to {}", name),
                  fmt::format("<p>Zorvane asks to connect to your {} account.</p>"
                              "<p><a id=\"allow\" href=\"{}\">Allow</a> &nbsp; <a id=\"deny\" "
                              "href=\"{}&amp;error=access_denied\">Deny</a></p>",
                              html_escape(name), html_escape(back), html_escape(back))));
  });
  ctx.api_public("GET /v1/broker/callback/{provider}", [&ctx](Request& req) {
    const std::string provider = req.params.at("provider");
    const auto state = req.query("state");
    if (!provider_name(provider) || !state) {
      return Reply::html(400, page("Connection failed", "<p>This sign-in link is not valid.</p>"));
    }
    // The provider has to match as well, so a state begun for one provider does not work on
    // another's callback.
    auto st = must(ctx.db().prepare_cached(
        "SELECT account_id, created_ms FROM broker_states WHERE state_hash = ?1 AND provider = ?2"));
    must(st.bind_all(sha256_hex(*state), provider));
    if (!must(st.step())) {
      return Reply::html(400, page("Connection failed", "<p>This sign-in link has expired or was already used.</p>"));
    }
    const std::string account = st.text(0);
    const std::int64_t created = st.int64(1);
    st = store::Stmt();
    // Deleted before the age, the refusal and the account are looked at, so every outcome from
    // here on uses the state up and a second visit gets the "already used" page.
    must(ctx.db().execute("DELETE FROM broker_states WHERE state_hash = ?1", sha256_hex(*state)));
    // A state of exactly 1,800,000 ms still passes; one millisecond more is too old.
    if (ctx.now_ms() - created > kStateLifetimeMs) {
      return Reply::html(400, page("Connection failed", "<p>This sign-in link has expired or was already used.</p>"));
    }
    // Only the presence of the parameter counts; its text is not read.
    if (req.query("error")) {
      return Reply::html(200, page("Connection cancelled", "<p>Nothing was connected. You can close this window.</p>"));
    }
    // The account may have been deleted since the sign-in began.
    auto identity = ctx.identity_by_id(account);
    if (!identity) return Reply::html(400, page("Connection failed", "<p>The account no longer exists.</p>"));
    const bool calendar = is_calendar(provider);
    // A calendar connection shows the account's own address as the provider's, an accounting one
    // shows a company name instead. Each leaves the other field null.
    upsert(ctx, account, provider, "active", calendar ? std::optional(identity->email) : std::nullopt,
           calendar ? std::nullopt : std::optional<std::string>("Demo Company"), std::nullopt);
    ensure_link(ctx, account, provider);
    return Reply::html(200, page("Connected", fmt::format("<p>{} is connected. You can close this window.</p>",
                                                          html_escape(provider_name(provider)))));
  });

  // Puts a connection into a chosen state without any sign-in. The status text is stored as given,
  // but the probe and token routes accept nothing except "active". Connection fields left out of
  // the body are handed on empty and replace what was stored.
  ctx.control("PUT /control/accounts/{id}/connections/{provider}", [&ctx](Request& req) {
    const std::string account = req.uuid("id", "no_such_account");
    if (!ctx.identity_by_id(account)) return Reply::error(404, "no_such_account");
    const std::string provider = req.params.at("provider");
    if (!provider_name(provider)) return Reply::error(404, "unknown_provider");
    const Json body = req.object();
    upsert(ctx, account, provider, need_string(body, "status"), opt_string(body, "providerEmail"),
           opt_string(body, "externalName"), opt_string(body, "lastError"));
    if (!is_calendar(provider)) {
      // Must come before the updates below, which would match no row for an account that has never
      // been connected. Unlike the connection fields, link members left out of the body keep their
      // stored value.
      ensure_link(ctx, account, provider);
      if (auto id = opt_string(body, "externalId"))
        must(ctx.db().execute("UPDATE broker_links SET external_id = ?3 WHERE account_id = ?1 AND provider = ?2",
                              account, provider, *id));
      // A JSON null is stored as the text "null", not as an SQL null, and comes back from the
      // token route as null.
      if (body.contains("meta"))
        must(ctx.db().execute("UPDATE broker_links SET meta = ?3 WHERE account_id = ?1 AND provider = ?2", account,
                              provider, body["meta"].dump()));
      if (body.contains("tokenFailed"))
        must(ctx.db().execute("UPDATE broker_links SET token_failed = ?3 WHERE account_id = ?1 AND provider = ?2",
                              account, provider, need_bool(body, "tokenFailed") ? 1 : 0));
    }
    return Reply::json(200, {{"ok", true}});
  });
  ctx.control("POST /control/broker/tokens/expire", [&ctx](Request& req) {
    const Json body = req.object();
    // One millisecond in the past is enough for broker_token to refuse them without the clock
    // moving. All tokens of the account are hit, whatever the provider, and the count includes
    // those that had already expired.
    must(ctx.db().execute("UPDATE broker_tokens SET expires_ms = ?2 WHERE account_id = ?1",
                          need_string(body, "accountId"), ctx.now_ms() - 1));
    return Reply::json(200, {{"ok", true}, {"expired", ctx.db().changes()}});
  });
}

}  // namespace

// Answers nothing for an empty, unknown or expired token alike. It reads the token's row only and
// does not look at the connection's status.
std::optional<BrokerToken> broker_token(ServerContext& ctx, const std::string& token) {
  if (token.empty()) return std::nullopt;
  auto st = must(ctx.db().prepare_cached(
      "SELECT account_id, provider, external_id FROM broker_tokens WHERE token_hash = ?1 AND expires_ms > ?2"));
  must(st.bind_all(sha256_hex(token), ctx.now_ms()));
  if (!must(st.step())) return std::nullopt;
  // Filled by position, so the select must keep the order of the fields in BrokerToken.
  BrokerToken t{st.text(0), st.text(1), st.text(2)};
  st.reset();
  return t;
}

void register_broker(ServerContext& ctx) { register_routes(ctx); }

}  // namespace zv::standin
