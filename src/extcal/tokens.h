// The access tokens of a calendar link: the stored one while more than a minute of it is
// left, else a refresh-token grant at the provider, with a guard against a link that
// changed while the request ran. Tokens are sealed with the user-bound protector; none of
// them, nor the client secret, ever reaches a log line, an event or an error text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/app_handle.h"
#include "config/origins.h"
#include "core/error.h"
#include "platform/protect.h"
#include "store/db.h"
#include "sync/http.h"

namespace zv::extcal {

inline constexpr const char* kGoogleScope = "https://www.googleapis.com/auth/calendar";
inline constexpr const char* kMicrosoftScope = "https://graph.microsoft.com/Calendars.ReadWrite offline_access";
inline constexpr const char* kNoRefreshToken = "Not connected \u2014 no refresh token for this workspace.";
inline constexpr const char* kLinkChanged = "The calendar link changed while its token was refreshed.";

// A token endpoint's reply; members matched by exact name, others ignored.
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;
};
// Strict: an object with a text "access_token", no member given twice; else the reader's
// text naming the member or "struct TokenResponse".
Result<TokenResponse> parse_token_response(std::string_view body);

// The provider that "ms" names exactly; every other value (and none) is Google.
bool is_microsoft(const std::optional<std::string>& provider);

// The one request form of every call to a provider: no product headers, no redirect
// followed, 20 s at most, through the process's HTTP client.
sync::HttpRequest provider_request(std::string method, std::string url);
sync::HttpClient& provider_http_client();

using FormFields = std::vector<std::pair<std::string, std::string>>;
std::string form_body(const FormFields& fields);
// POSTs the form; "token endpoint HTTP {status}: {body}" outside 2xx.
Result<TokenResponse> post_token_request(const std::string& endpoint, const FormFields& fields);

// Unix seconds of the module's clock (0 before 1970).
std::int64_t now_seconds();

std::optional<std::string> cached_access_token(store::Db& db, platform::Protector* protector,
                                               std::string_view workspace_id);
void store_access_token(store::Db& db, platform::Protector* protector, std::string_view workspace_id,
                        const TokenResponse& reply);

struct RefreshOutcome {
  Result<std::string> token;
  bool refresh_replaced = false;
};
RefreshOutcome refresh_access_token(store::Db& db, platform::Protector* protector, std::string_view workspace_id,
                                    std::string_view refresh_used, std::string_view provider_used,
                                    const Result<TokenResponse>& reply);

// A usable access token for the link, refreshing it when needed. Takes the lock itself.
Result<std::string> extcal_access_token(commands::AppHandle& app, const std::string& workspace_id);

}  // namespace zv::extcal
