/*
 * Holds the sign-in state of both fake providers and the protocol helpers around it. A sign-in
 * runs from make_code through take_code to open_grant, which issues the tokens that bearer_account
 * later turns back into an account. Accounts, codes, grants and tokens live in the database, while
 * consent pages awaiting an answer live in memory. Codes and tokens are stored only as SHA-256
 * hashes, so the clear text exists just in the value returned when one is made. The grant is the
 * hub: access tokens point to it, and revoking it ends them all. The free functions at the end
 * parse and build forms, URLs and scopes without touching the store.
 */
#include "oauth.h"

#include <sodium.h>

#include <algorithm>

#include "core/html.h"

#ifndef ZV_GOOGLE_CLIENT_ID
#error "the build passes the providers' client values"
#endif

namespace zv::providers {

using standin::must;
using standin::random_token;
using standin::sha256_hex;

Clients built_clients() { return {ZV_GOOGLE_CLIENT_ID, ZV_GOOGLE_CLIENT_SECRET, ZV_MICROSOFT_CLIENT_ID}; }

namespace {

// Emails compare without case in the account and calendar tables, but the codes and grants tables
// use SQLite's default, case-sensitive comparison. refresh_hash may be NULL for a grant without a
// refresh token; UNIQUE still allows many such rows, because SQLite treats NULLs as distinct.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS provider_accounts(
  provider TEXT NOT NULL,
  email TEXT NOT NULL COLLATE NOCASE,
  created_ms INTEGER NOT NULL,
  PRIMARY KEY(provider, email));
CREATE TABLE IF NOT EXISTS provider_calendars(
  provider TEXT NOT NULL,
  email TEXT NOT NULL COLLATE NOCASE,
  position INTEGER NOT NULL,
  id TEXT NOT NULL,
  name TEXT NOT NULL,
  is_primary INTEGER NOT NULL,
  read_only INTEGER NOT NULL,
  PRIMARY KEY(provider, email, id));
CREATE TABLE IF NOT EXISTS provider_consent(
  provider TEXT PRIMARY KEY,
  mode TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS provider_codes(
  code_hash TEXT PRIMARY KEY,
  provider TEXT NOT NULL,
  email TEXT NOT NULL,
  client_id TEXT NOT NULL,
  redirect_uri TEXT NOT NULL,
  challenge TEXT NOT NULL,
  scope TEXT NOT NULL,
  refresh INTEGER NOT NULL,
  created_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS provider_grants(
  id INTEGER PRIMARY KEY,
  provider TEXT NOT NULL,
  email TEXT NOT NULL,
  client_id TEXT NOT NULL,
  scope TEXT NOT NULL,
  refresh_hash TEXT UNIQUE,
  created_ms INTEGER NOT NULL,
  revoked_ms INTEGER);
CREATE TABLE IF NOT EXISTS provider_tokens(
  token_hash TEXT PRIMARY KEY,
  provider TEXT NOT NULL,
  grant_id INTEGER NOT NULL,
  expires_ms INTEGER NOT NULL);
)SQL";

}  // namespace

ProviderStore::ProviderStore(ServerContext& ctx) : ctx_(ctx), clients_(built_clients()) {
  ctx.schema(kSchema, {"provider_accounts", "provider_calendars", "provider_consent", "provider_codes",
                       "provider_grants", "provider_tokens"});
  // Pending consents are not in a table, so a reset has to clear them here.
  ctx.on_reset([this] { pending_.clear(); });
  // The request log keeps a form's fields in their order, but never the client secret.
  ctx.on_log([](standin::LoggedRequest& e) {
    // Replaces the value in place: "a=1&client_secret=abc&b=2" becomes
    // "a=1&client_secret=redacted&b=2". Searching on from at + 1 steps past the match just
    // handled, so the loop ends.
    for (auto at = e.body.find("client_secret="); at != std::string::npos;
         at = e.body.find("client_secret=", at + 1)) {
      // A match counts only at the start of a field; "my_client_secret=x" is left alone.
      if (at > 0 && e.body[at - 1] != '&') continue;
      const auto from = at + std::string_view("client_secret=").size();
      const auto to = e.body.find('&', from);
      e.body.replace(from, to == std::string::npos ? std::string::npos : to - from, "redacted");
    }
  });
}

// Gives an empty string until set_origin has run for the provider.
std::string ProviderStore::origin(std::string_view provider) const {
  auto it = origins_.find(provider);
  return it == origins_.end() ? std::string() : it->second;
}

// Creates the account or replaces its calendars. An account that exists, in whatever letter case,
// keeps its first spelling and creation time, and so its place in accounts().
void ProviderStore::put_account(const std::string& provider, const Account& account) {
  auto& db = ctx_.db();
  must(db.execute("INSERT OR IGNORE INTO provider_accounts(provider, email, created_ms) VALUES(?1, ?2, ?3)", provider,
                  account.email, ctx_.now_ms()));
  must(db.execute("DELETE FROM provider_calendars WHERE provider = ?1 AND email = ?2", provider, account.email));
  std::int64_t position = 0;
  for (const auto& c : account.calendars) {
    // A calendar id that appears twice in the list keeps only the later entry, with the later
    // position.
    must(db.execute(
        "INSERT OR REPLACE INTO provider_calendars(provider, email, position, id, name, is_primary, read_only) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        provider, account.email, position++, c.id, c.name, c.primary, c.read_only));
  }
}

std::vector<Account> ProviderStore::accounts(const std::string& provider) {
  std::vector<Account> out;
  {
    auto st = must(ctx_.db().prepare_cached(
        "SELECT email FROM provider_accounts WHERE provider = ?1 ORDER BY created_ms, rowid"));
    must(st.bind_all(provider));
    while (must(st.step())) out.push_back({st.text(0), {}});
  }
  // The block above ends its statement before account() runs queries of its own. The dereference
  // relies on each email having just been read from the same table.
  for (auto& a : out) a = *account(provider, a.email);
  return out;
}

std::optional<Account> ProviderStore::account(const std::string& provider, const std::string& email) {
  auto found = must(ctx_.db().query_value<std::string>(
      "SELECT email FROM provider_accounts WHERE provider = ?1 AND email = ?2", provider, email));
  if (!found) return std::nullopt;
  Account a{*found, {}};
  auto st = must(ctx_.db().prepare_cached(
      "SELECT id, name, is_primary, read_only FROM provider_calendars WHERE provider = ?1 AND email = ?2 ORDER BY "
      "position"));
  must(st.bind_all(provider, *found));
  while (must(st.step())) a.calendars.push_back({st.text(0), st.text(1), st.int64(2) != 0, st.int64(3) != 0});
  return a;
}

Consent ProviderStore::consent(const std::string& provider) {
  auto mode = must(ctx_.db().query_value<std::string>("SELECT mode FROM provider_consent WHERE provider = ?1", provider));
  if (mode == "allow") return Consent::allow;
  if (mode == "deny") return Consent::deny;
  // A provider with no row yet, like one set to "page", shows the consent page.
  return Consent::page;
}

void ProviderStore::set_consent(const std::string& provider, Consent mode) {
  const char* text = mode == Consent::allow ? "allow" : mode == Consent::deny ? "deny" : "page";
  must(ctx_.db().execute("INSERT OR REPLACE INTO provider_consent(provider, mode) VALUES(?1, ?2)", provider, text));
}

// Keeps all that the later exchange must be checked against: client, redirect URI, challenge and
// scope. The prefix depends on the provider, and the hash covers the whole code with its prefix.
std::string ProviderStore::make_code(const std::string& provider, const CodeGrant& grant) {
  const std::string code = (provider == "google" ? "4/" : "M.") + random_token(24);
  must(ctx_.db().execute(
      "INSERT INTO provider_codes(code_hash, provider, email, client_id, redirect_uri, challenge, scope, refresh, "
      "created_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      sha256_hex(code), provider, grant.email, grant.client_id, grant.redirect_uri, grant.challenge, grant.scope,
      grant.refresh, ctx_.now_ms()));
  return code;
}

// Redeems a code once. An unknown code, or one made for the other provider, gives nullopt and
// leaves the table as it was.
std::optional<CodeGrant> ProviderStore::take_code(const std::string& provider, const std::string& code) {
  auto& db = ctx_.db();
  const std::string hash = sha256_hex(code);
  auto st = must(db.prepare_cached(
      "SELECT email, client_id, redirect_uri, challenge, scope, refresh, created_ms FROM provider_codes WHERE "
      "code_hash = ?1 AND provider = ?2"));
  must(st.bind_all(hash, provider));
  if (!must(st.step())) return std::nullopt;
  // The columns are copied out before the reset, since the statement's row is gone after it.
  CodeGrant g{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.int64(5) != 0};
  const std::int64_t created = st.int64(6);
  st.reset();
  // The delete comes before the age check, so an expired code is used up too. A code aged exactly
  // kCodeLifetimeMs still passes.
  must(db.execute("DELETE FROM provider_codes WHERE code_hash = ?1", hash));
  if (ctx_.now_ms() - created > kCodeLifetimeMs) return std::nullopt;
  return g;
}

ProviderStore::Tokens ProviderStore::open_grant(const std::string& provider, const CodeGrant& grant) {
  auto& db = ctx_.db();
  Tokens t;
  // Without the refresh flag the grant gets an access token alone, and its refresh_hash stays
  // NULL.
  if (grant.refresh) t.refresh = (provider == "google" ? "1//" : "M.R.") + random_token(32);
  must(db.execute(
      "INSERT INTO provider_grants(provider, email, client_id, scope, refresh_hash, created_ms) VALUES(?1, ?2, ?3, ?4, "
      "?5, ?6)",
      provider, grant.email, grant.client_id, grant.scope,
      t.refresh ? std::optional<std::string>(sha256_hex(*t.refresh)) : std::nullopt, ctx_.now_ms()));
  // Must be read before new_access, whose own insert would change the last row id.
  t.grant_id = db.last_insert_rowid();
  t.access = new_access(provider, t.grant_id);
  return t;
}

// Revoked grants do not match, and neither does a token that rotate_refresh has replaced. The two
// fixed flags follow from the query: a match has a refresh token and is not revoked.
std::optional<Grant> ProviderStore::grant_by_refresh(const std::string& provider, const std::string& refresh) {
  auto st = must(ctx_.db().prepare_cached(
      "SELECT id, email, client_id, scope, created_ms FROM provider_grants WHERE provider = ?1 AND refresh_hash = ?2 "
      "AND revoked_ms IS NULL"));
  must(st.bind_all(provider, sha256_hex(refresh)));
  if (!must(st.step())) return std::nullopt;
  return Grant{st.int64(0), st.text(1), st.text(2), st.text(3), true, st.int64(4), false};
}

std::string ProviderStore::new_access(const std::string& provider, std::int64_t grant_id) {
  const std::string token = (provider == "google" ? "ya29." : "EwB") + random_token(32);
  must(ctx_.db().execute("INSERT INTO provider_tokens(token_hash, provider, grant_id, expires_ms) VALUES(?1, ?2, ?3, ?4)",
                         sha256_hex(token), provider, grant_id, ctx_.now_ms() + kAccessLifetimeMs));
  return token;
}

// Overwrites the one hash the grant holds, so the previous refresh token stops working at once.
// Access tokens already issued are untouched, as they hang on the grant's id.
std::string ProviderStore::rotate_refresh(std::int64_t grant_id) {
  const std::string refresh = "M.R." + random_token(32);
  must(ctx_.db().execute("UPDATE provider_grants SET refresh_hash = ?2 WHERE id = ?1", grant_id, sha256_hex(refresh)));
  return refresh;
}

// Accepts either kind of token: it is tried as a refresh token first, then as an access token.
// Either way the whole grant is revoked, so its other tokens fail as well. An access token's
// expiry plays no part here.
bool ProviderStore::revoke_by_token(const std::string& provider, const std::string& token) {
  auto& db = ctx_.db();
  const std::string hash = sha256_hex(token);
  auto id = must(db.query_value<std::int64_t>(
      "SELECT id FROM provider_grants WHERE provider = ?1 AND refresh_hash = ?2 AND revoked_ms IS NULL", provider, hash));
  if (!id) {
    id = must(db.query_value<std::int64_t>(
        "SELECT g.id FROM provider_tokens t JOIN provider_grants g ON g.id = t.grant_id WHERE t.provider = ?1 AND "
        "t.token_hash = ?2 AND g.revoked_ms IS NULL",
        provider, hash));
  }
  if (!id) return false;
  must(db.execute("UPDATE provider_grants SET revoked_ms = ?2 WHERE id = ?1", *id, ctx_.now_ms()));
  return true;
}

void ProviderStore::revoke_grants(const std::string& provider, const std::optional<std::string>& email) {
  // A missing email binds NULL and selects each live grant of the provider. Grants revoked earlier
  // keep their first revocation time. The explicit NOCASE is needed because this table's email
  // column lacks it.
  must(ctx_.db().execute(
      "UPDATE provider_grants SET revoked_ms = ?3 WHERE provider = ?1 AND revoked_ms IS NULL AND (?2 IS NULL OR email "
      "= ?2 COLLATE NOCASE)",
      provider, email, ctx_.now_ms()));
}

void ProviderStore::expire_tokens(const std::string& provider) {
  // min() leaves tokens that ran out earlier with their own time. The grants stay live, so a
  // refresh token can still obtain a new access token.
  must(ctx_.db().execute("UPDATE provider_tokens SET expires_ms = min(expires_ms, ?2) WHERE provider = ?1", provider,
                         ctx_.now_ms() - 1));
}

// Lists revoked grants too, oldest id first, each with flags for having a refresh token and for
// being revoked.
std::vector<Grant> ProviderStore::grants(const std::string& provider) {
  std::vector<Grant> out;
  auto st = must(ctx_.db().prepare_cached(
      "SELECT id, email, client_id, scope, refresh_hash IS NOT NULL, created_ms, revoked_ms IS NOT NULL FROM "
      "provider_grants WHERE provider = ?1 ORDER BY id"));
  must(st.bind_all(provider));
  while (must(st.step())) {
    out.push_back({st.int64(0), st.text(1), st.text(2), st.text(3), st.int64(4) != 0, st.int64(5), st.int64(6) != 0});
  }
  return out;
}

std::optional<std::string> ProviderStore::bearer_account(const std::string& provider, std::string_view authorization) {
  constexpr std::string_view kBearer = "Bearer ";
  // The scheme must match exactly, including case and the single space, and "Bearer " with nothing
  // after it is refused without a query.
  if (!authorization.starts_with(kBearer) || authorization.size() == kBearer.size()) return std::nullopt;
  return must(ctx_.db().query_value<std::string>(
      "SELECT g.email FROM provider_tokens t JOIN provider_grants g ON g.id = t.grant_id WHERE t.provider = ?1 AND "
      "t.token_hash = ?2 AND t.expires_ms > ?3 AND g.revoked_ms IS NULL",
      provider, sha256_hex(authorization.substr(kBearer.size())), ctx_.now_ms()));
}

std::string ProviderStore::add_pending(Pending p) {
  // Consent pages left unanswered are few; a host that somehow collects many drops the oldest.
  if (pending_.size() > 1000) pending_.clear();
  // The caller has to carry this id through the consent page, as take_pending finds the entry by
  // nothing else.
  std::string id = random_token(16);
  pending_[id] = std::move(p);
  return id;
}

// Removes the entry as it hands it over, so answering the same consent page a second time gets
// nullopt.
std::optional<Pending> ProviderStore::take_pending(const std::string& id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  Pending p = std::move(it->second);
  pending_.erase(it);
  return p;
}

// ---- pieces of the protocol ------------------------------------------------------------------

std::optional<std::string> Form::get(const std::string& name) const {
  // Keeps a missing field apart from an empty one: "a=" gives an empty string for a, and nullopt
  // for b.
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one name or value: "a%2Bb+c" becomes "a+b c", where %2B is 2 * 16 + 11 = 43, the plus
// sign. Bad input gives nullopt, not a partial result.
std::optional<std::string> form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%') {
      // Both digits must be there: in "%4" i is 0 and 0 + 2 reaches the size 2, so it is refused,
      // while "%41" has size 3 and passes.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

// Splits on '&' and the first '=' before decoding, so an encoded separator stays inside its value
// and "a=b=c" gives a the value "b=c". Empty pairs, as in "a=1&&b=2", are skipped, but "a" and
// "=1" are errors.
std::expected<Form, std::string> parse_form(std::string_view body) {
  Form form;
  while (!body.empty()) {
    const auto amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) return std::unexpected("a form field without a name or value");
    auto name = form_decode(pair.substr(0, eq));
    auto value = form_decode(pair.substr(eq + 1));
    if (!name || !value) return std::unexpected("a form field with a broken percent-encoding");
    // Names are compared after decoding, so "a=1&%61=2" counts as a duplicate.
    if (!form.values.emplace(*name, *value).second) {
      return std::unexpected(fmt::format("Parameter {} is included more than once", *name));
    }
  }
  return form;
}

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a byte such as 0xC3 must index kHex with 12 and 3 to give "%C3",
  // and a negative char would index outside the table. A space becomes "%20", not '+'.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string with_query(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  // A URL that already has a query is extended with '&'. With no pairs the URL comes back
  // unchanged.
  char sep = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [k, v] : pairs) {
    url += sep;
    url += url_encode(k) + "=" + url_encode(v);
    sep = '&';
  }
  return url;
}

// The S256 check of PKCE: the verifier's SHA-256, in unpadded URL-safe base64, must equal the
// challenge sent at the start of the sign-in.
bool verifier_matches(std::string_view verifier, std::string_view challenge) {
  if (verifier.size() < 43 || verifier.size() > 128) return false;
  if (!std::all_of(verifier.begin(), verifier.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
      })) {
    return false;
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  const std::string_view want(encoded);
  // The lengths are compared first because sodium_memcmp reads want.size() bytes from both sides.
  // A 32-byte digest encodes to 43 characters, so a challenge of any other length fails here.
  return want.size() == challenge.size() && sodium_memcmp(want.data(), challenge.data(), want.size()) == 0;
}

std::optional<LoopbackUrl> parse_loopback(std::string_view url) {
  constexpr std::string_view kHttp = "http://";
  if (!url.starts_with(kHttp)) return std::nullopt;
  // The redirect goes back out in a Location header: no spaces or control bytes.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) return std::nullopt;
  std::string_view rest = url.substr(kHttp.size());
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  LoopbackUrl out;
  out.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  std::string_view port;
  // The IPv6 form is handled apart because its own colons would confuse the search for the port's
  // colon.
  if (authority.starts_with("[::1]")) {
    out.host = "[::1]";
    authority.remove_prefix(5);
  } else {
    const auto colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    authority = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    if (out.host != "127.0.0.1" && out.host != "localhost") return std::nullopt;
  }
  if (!authority.empty()) {
    if (authority.front() != ':') return std::nullopt;
    port = authority.substr(1);
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535) {
      return std::nullopt;
    }
  }
  return out;
}

std::vector<std::string> scope_items(std::string_view scope) {
  std::vector<std::string> out;
  while (!scope.empty()) {
    const auto sp = scope.find(' ');
    // A space at the very front means an empty item, which is dropped: " a  b" gives "a" and "b".
    // Repeated items are kept.
    if (sp != 0) out.emplace_back(scope.substr(0, sp));
    if (sp == std::string_view::npos) break;
    scope.remove_prefix(sp + 1);
  }
  return out;
}

// Compares whole items, with case, so "calendar" is not found in "calendar.readonly".
bool has_item(std::string_view list, std::string_view item) {
  const auto items = scope_items(list);
  return std::find(items.begin(), items.end(), item) != items.end();
}

// Only the title is escaped. body_html goes in as markup, so callers must escape any text they put
// into it. The doubled braces in the style are fmt's way to write a single one.
std::string page(std::string_view title, std::string_view body_html) {
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>{}</title><link rel=\"icon\" href=\"data:,\"><style>body{{font-family:sans-serif;"
      "max-width:46em;margin:2em auto;padding:0 1em}}button{{margin-right:1em}}code{{word-break:break-all}}</style>"
      "</head><body>{}</body></html>",
      zv::escape_html(title), body_html);
}

}  // namespace zv::providers
