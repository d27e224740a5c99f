// What both providers' fakes share: their accounts and calendars, the sign-in's codes, the
// grants and their tokens, kept in the host's database by provider ("google",
// "microsoft"), and the small pieces of OAuth both faces check the same way (form bodies,
// PKCE, loopback redirects). Every function here runs under the context's lock.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"

namespace zv::providers {

using zv::Json;
using standin::Reply;
using standin::Request;
using standin::ServerContext;

inline constexpr std::int64_t kCodeLifetimeMs = 10 * 60 * 1000;
inline constexpr std::int64_t kAccessLifetimeMs = 3600 * 1000;

// The clients the fakes know: the build's values unless a host is told otherwise.
struct Clients {
  std::string google_id;
  std::string google_secret;
  std::string microsoft_id;
};
Clients built_clients();

struct Calendar {
  std::string id;
  std::string name;
  bool primary = false;
  bool read_only = false;
};

struct Account {
  std::string email;
  std::vector<Calendar> calendars;
};

// How an authorisation answers: a consent page, or at once.
enum class Consent { page, allow, deny };

// A sign-in the user agreed to, waiting for its code exchange.
struct CodeGrant {
  std::string email;
  std::string client_id;
  std::string redirect_uri;
  std::string challenge;
  std::string scope;
  bool refresh = false;  // the grant may have a refresh token
};

struct Grant {
  std::int64_t id = 0;
  std::string email;
  std::string client_id;
  std::string scope;
  bool has_refresh = false;
  std::int64_t created_ms = 0;
  bool revoked = false;
};

// An authorisation waiting on the consent page's answer (memory only).
struct Pending {
  std::string provider;
  CodeGrant grant;
  std::string state;
};

class ProviderStore {
 public:
  explicit ProviderStore(ServerContext& ctx);

  ServerContext& ctx() { return ctx_; }
  const Clients& clients() const { return clients_; }
  void set_clients(Clients c) { clients_ = std::move(c); }
  // The origin a face answers on, for the links it writes ("@odata.nextLink").
  std::string origin(std::string_view provider) const;
  void set_origin(const std::string& provider, std::string origin) { origins_[provider] = std::move(origin); }

  // Accounts: adding one again replaces its calendars.
  void put_account(const std::string& provider, const Account& account);
  std::vector<Account> accounts(const std::string& provider);
  std::optional<Account> account(const std::string& provider, const std::string& email);

  Consent consent(const std::string& provider);
  void set_consent(const std::string& provider, Consent mode);

  // Codes: single use, ten minutes by the server clock.
  std::string make_code(const std::string& provider, const CodeGrant& grant);
  // The code's grant when it is known, unused and young enough; it is spent either way.
  std::optional<CodeGrant> take_code(const std::string& provider, const std::string& code);

  struct Tokens {
    std::string access;
    std::optional<std::string> refresh;
    std::int64_t grant_id = 0;
  };
  Tokens open_grant(const std::string& provider, const CodeGrant& grant);
  // A live grant of the refresh token and its client; `rotate` swaps its refresh token.
  std::optional<Grant> grant_by_refresh(const std::string& provider, const std::string& refresh);
  std::string new_access(const std::string& provider, std::int64_t grant_id);
  std::string rotate_refresh(std::int64_t grant_id);
  // A refresh or an access token's grant, live or not; false when none matches.
  bool revoke_by_token(const std::string& provider, const std::string& token);
  void revoke_grants(const std::string& provider, const std::optional<std::string>& email);
  void expire_tokens(const std::string& provider);
  std::vector<Grant> grants(const std::string& provider);
  // The account whose live, unexpired access token `authorization` ("Bearer …") carries.
  std::optional<std::string> bearer_account(const std::string& provider, std::string_view authorization);

  std::string add_pending(Pending p);
  std::optional<Pending> take_pending(const std::string& id);

 private:
  ServerContext& ctx_;
  Clients clients_;
  std::map<std::string, std::string, std::less<>> origins_;
  std::map<std::string, Pending> pending_;
};

// ---- pieces of the protocol ------------------------------------------------------------------

// A form body (application/x-www-form-urlencoded): none with the reason when a pair is
// malformed or a name repeats.
struct Form {
  std::map<std::string, std::string> values;
  std::optional<std::string> get(const std::string& name) const;
};
std::expected<Form, std::string> parse_form(std::string_view body);

// Percent-encoding of a query value (unreserved bytes kept).
std::string url_encode(std::string_view text);
// The URL with `pairs` added to its query.
std::string with_query(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs);

// base64url(SHA-256(verifier)) without padding equals the challenge, and the verifier is
// 43 to 128 unreserved characters.
bool verifier_matches(std::string_view verifier, std::string_view challenge);

struct LoopbackUrl {
  std::string host;  // "127.0.0.1", "[::1]" or "localhost"
  std::string path;  // "" when none
};
// An http URL to a loopback host with any port, without query or fragment.
std::optional<LoopbackUrl> parse_loopback(std::string_view url);

// Scope elements (split on spaces).
std::vector<std::string> scope_items(std::string_view scope);
bool has_item(std::string_view list, std::string_view item);

// Small HTML pages of the faces.
std::string page(std::string_view title, std::string_view body_html);

}  // namespace zv::providers
