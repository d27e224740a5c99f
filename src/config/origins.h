// Where the program finds the maker's API, the identity service and the bookings site.
// The three origins are values of the build (CMake cache: ZV_API_ORIGIN,
// ZV_IDENTITY_ORIGIN, ZV_BOOKINGS_ORIGIN; by default under the reserved ".invalid" domain,
// so nothing leaves the machine until the maker's addresses are set). For development and
// tests ZORVANE_API_ORIGIN, ZORVANE_IDENTITY_ORIGIN and ZORVANE_BOOKINGS_ORIGIN override
// them. The update host is a build value too (ZV_UPDATE_ORIGIN), overridden by
// ZORVANE_UPDATE_ORIGIN on its own. An override must be an origin; plain http is accepted only to a loopback host. A
// refused override is an error naming the variable, never a silent fall-back.
#pragma once
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zv::config {

struct ServerOrigins {
  std::string api;
  std::string identity;
  std::string bookings;
  std::string updates;
  bool operator==(const ServerOrigins&) const = default;
};

// The build's origins, without overrides.
const ServerOrigins& built_origins();

// The override `value` of `variable` as a normalised origin (scheme and host lower-case,
// trailing "/" dropped), or the refusal: "ZORVANE_API_ORIGIN: plain http is allowed only
// to a loopback address".
Result<std::string> check_origin(std::string_view variable, std::string_view value);

// True for 127.0.0.0/8 in dotted form, "[::1]" and "localhost".
bool is_loopback_host(std::string_view host);

// The build's origins with the overrides that `env` reports applied.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;
Result<ServerOrigins> resolve_origins(const EnvReader& env);

// The origins of this process, from its environment, resolved on the first call.
const Result<ServerOrigins>& server_origins();

// The browser-extension stores: for each, the host whose pages may ask for an install,
// and the origin of its package (update) service. Build values (ZV_EXTENSION_STORE_ORIGIN,
// ZV_EXTENSION_UPDATE_ORIGIN, and ZV_ADDONS_STORE_ORIGIN, ZV_ADDONS_UPDATE_ORIGIN for the
// Add-ons store), overridden by ZORVANE_EXTENSION_STORE_ORIGIN,
// ZORVANE_EXTENSION_UPDATE_ORIGIN, ZORVANE_ADDONS_STORE_ORIGIN and
// ZORVANE_ADDONS_UPDATE_ORIGIN under the same rules as the servers'.
struct ExtensionOrigins {
  std::string store;
  std::string update;
  std::string addons_store;
  std::string addons_update;
  bool operator==(const ExtensionOrigins&) const = default;
};
Result<ExtensionOrigins> resolve_extension_origins(const EnvReader& env);
// This process's, from its environment, resolved on the first call.
const Result<ExtensionOrigins>& extension_origins();

// The calendar providers: Google's sign-in pages (accounts), token and revoke endpoints
// (oauth) and Calendar API, Microsoft's identity platform (login) and Graph, and this
// program's clients there. Build values (ZV_GOOGLE_ACCOUNTS_ORIGIN, ZV_GOOGLE_OAUTH_ORIGIN,
// ZV_GOOGLE_API_ORIGIN, ZV_MICROSOFT_LOGIN_ORIGIN, ZV_MICROSOFT_GRAPH_ORIGIN,
// ZV_GOOGLE_CLIENT_ID, ZV_GOOGLE_CLIENT_SECRET, ZV_MICROSOFT_CLIENT_ID). ZORVANE_GOOGLE_ORIGIN
// and ZORVANE_MICROSOFT_ORIGIN each override all of their provider's hosts, under the
// servers' rules. The client secret is never logged.
//
// The accounting packages: the API origins of Xero, QuickBooks Online (production and
// sandbox), FreeAgent (production and sandbox) and Zoho's global region, and the web hosts
// their invoice links open (build values ZV_XERO_API_ORIGIN, ZV_QUICKBOOKS_API_ORIGIN,
// ZV_QUICKBOOKS_SANDBOX_API_ORIGIN, ZV_FREEAGENT_API_ORIGIN, ZV_FREEAGENT_SANDBOX_API_ORIGIN,
// ZV_ZOHO_API_ORIGIN, ZV_XERO_WEB_HOST, ZV_QUICKBOOKS_APP_HOST, ZV_QUICKBOOKS_SANDBOX_APP_HOST,
// ZV_FREEAGENT_WEB_DOMAIN). ZORVANE_ACCOUNTING_ORIGIN sends the six API origins to one.
struct ProviderOrigins {
  std::string google_accounts;
  std::string google_oauth;
  std::string google_api;
  std::string microsoft_login;
  std::string microsoft_graph;
  std::string google_client_id;
  std::string google_client_secret;
  std::string microsoft_client_id;
  std::string xero_api;
  std::string quickbooks_api;
  std::string quickbooks_sandbox_api;
  std::string freeagent_api;
  std::string freeagent_sandbox_api;
  std::string zoho_api;
  std::string xero_web;               // host
  std::string quickbooks_app;         // host
  std::string quickbooks_sandbox_app; // host
  std::string freeagent_web;          // the domain under a company's subdomain
  // Set when ZORVANE_ACCOUNTING_ORIGIN sent the APIs to one origin.
  std::string accounting_override;
  bool operator==(const ProviderOrigins&) const = default;
};

// Zoho's regional API domains ("zohoapis.eu") and the labels that turn one into the
// region's web domain ("zohoapis" -> "zoho"); the global region's web domain.
inline constexpr std::string_view kZohoApiLabel = "zohoapis";
inline constexpr std::string_view kZohoWebLabel = "zoho";
inline constexpr std::string_view kZohoGlobalWebDomain = "zoho.com";
inline constexpr std::array<std::string_view, 9> kZohoApiDomains = {
    "zohoapis.com", "zohoapis.eu", "zohoapis.in", "zohoapis.com.au", "zohoapis.jp",
    "zohoapis.ca",  "zohoapis.com.cn", "zohoapis.sa", "zohoapis.uk"};
Result<ProviderOrigins> resolve_provider_origins(const EnvReader& env);
// This process's, from its environment, resolved on the first call.
const Result<ProviderOrigins>& provider_origins();
// "google=… microsoft=… accounting=…" for the start-up's "servers:" line: one origin when a
// provider's hosts are one, else its hosts joined by ",". No client value.
std::string provider_servers_text(const ProviderOrigins& origins);

}  // namespace zv::config
