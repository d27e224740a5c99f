/*
 * Decides which hosts the process talks to. Each resolver starts from the build's values, asks an
 * EnvReader for overrides, runs every override through check_origin() and returns either a
 * complete record or the refusal. The accessors without arguments run their resolver once with a
 * getenv reader and keep the outcome in a function-local static, so later changes to the
 * environment are not seen. Passing the reader in lets a caller resolve against any set of
 * variables without touching the process environment.
 */
#include "config/origins.h"

#include <cstdlib>

#ifndef ZV_API_ORIGIN
#error "the build passes ZV_API_ORIGIN, ZV_IDENTITY_ORIGIN and ZV_BOOKINGS_ORIGIN"
#endif

namespace zv::config {

namespace {

// False for empty text and for signs, so a string that passes can go to std::stoi once its length
// is bounded.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower has undefined behaviour for negative values
  // other than EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_hostname(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

// Tests the form only: brackets, at least one colon, and hex digits, colons or dots inside. The
// shortest text accepted is "[::]", four characters. Whether the address is loopback is decided
// later.
bool is_bracketed_ipv6(std::string_view host) {
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
  const auto inner = host.substr(1, host.size() - 2);
  return inner.find(':') != std::string_view::npos &&
         std::all_of(inner.begin(), inner.end(), [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
}

}  // namespace

const ServerOrigins& built_origins() {
  // The values fill the fields by position: api, identity, bookings, updates. All are strings, so
  // a swapped pair would still compile.
  static const ServerOrigins origins{ZV_API_ORIGIN, ZV_IDENTITY_ORIGIN, ZV_BOOKINGS_ORIGIN, ZV_UPDATE_ORIGIN};
  return origins;
}

bool is_loopback_host(std::string_view host) {
  const std::string h = lower(host);
  if (h == "localhost" || h == "[::1]") return true;
  // Exactly four decimal parts, each 0-255, the first 127.
  int parts = 0;
  std::size_t start = 0;
  int first = -1;
  while (true) {
    const auto dot = h.find('.', start);
    const std::string_view part = std::string_view(h).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // The digit and length tests come first, so std::stoi sees at most three digits and cannot
    // throw.
    if (!is_digits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
    if (parts == 0) first = std::stoi(std::string(part));
    ++parts;
    // Leaving only after the part was counted includes the last one; "127.1" ends with two parts
    // and is refused below.
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4 && first == 127;
}

Result<std::string> check_origin(std::string_view variable, std::string_view value) {
  // The refusal names the variable and the reason but does not quote the value, which might
  // contain a password.
  auto refuse = [&](std::string_view why) { return fail("{}: {}", variable, why); };
  const auto not_origin = "not an origin (expected https://host[:port], or http:// to a loopback address)";
  const auto sep = value.find("://");
  if (sep == std::string_view::npos) return refuse(not_origin);
  const std::string scheme = lower(value.substr(0, sep));
  if (scheme != "https" && scheme != "http") return refuse(not_origin);
  std::string_view rest = value.substr(sep + 3);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  const auto tail = rest.find_first_of("/?#");
  // Cutting at the first "/", "?" or "#" keeps an "@" inside a path from being taken for a user
  // name.
  const std::string_view authority = rest.substr(0, tail);
  if (authority.find('@') != std::string_view::npos) return refuse("an origin has no user name or password");
  if (tail != std::string_view::npos) return refuse("an origin has no path, query or fragment");

  // From here on an empty port means that none was given, so a colon with nothing after it has to
  // be refused where it is found.
  std::string_view host = authority, port;
  // An IPv6 address contains colons itself, so the port is looked for only after the closing
  // bracket. The host keeps its brackets, which the checks and the rebuilt origin rely on.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return refuse(not_origin);
    host = authority.substr(0, close + 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return refuse(not_origin);
      port = after.substr(1);
      if (port.empty()) return refuse(not_origin);
    }
    if (!is_bracketed_ipv6(host)) return refuse(not_origin);
  } else {
    // Splits at the first colon, so a second one ends up in the port: "a:1:2" gives port "1:2",
    // which fails the digit test.
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty()) return refuse(not_origin);
    }
    if (!is_hostname(host)) return refuse(not_origin);
  }
  // Five digits at most keeps std::stoi within range; 70000 passes the length test and fails the
  // upper limit.
  if (!port.empty() && (!is_digits(port) || port.size() > 5 || std::stoi(std::string(port)) < 1 ||
                        std::stoi(std::string(port)) > 65535)) {
    return refuse("the port must be a number from 1 to 65535");
  }
  if (scheme == "http" && !is_loopback_host(host)) return refuse("plain http is allowed only to a loopback address");
  std::string out = scheme + "://" + lower(host);
  if (!port.empty()) out += ":" + std::string(port);
  return out;
}

// Begins with a copy of the build's record, and the table's pointers lead into that copy. A
// refused override yields the error instead of a partly overridden record. A variable that is set
// but empty counts as an override and is refused, because it has no "://".
Result<ServerOrigins> resolve_origins(const EnvReader& env) {
  ServerOrigins out = built_origins();
  const std::pair<const char*, std::string*> overrides[] = {
      {"ZORVANE_API_ORIGIN", &out.api},
      {"ZORVANE_IDENTITY_ORIGIN", &out.identity},
      {"ZORVANE_BOOKINGS_ORIGIN", &out.bookings},
      {"ZORVANE_UPDATE_ORIGIN", &out.updates},
  };
  for (const auto& [name, slot] : overrides) {
    if (auto value = env(name)) *slot = ZV_TRY(check_origin(name, *value));
  }
  return out;
}

// The stored value is the whole Result, so a refusal is kept for the life of the process just as a
// success is.
const Result<ServerOrigins>& server_origins() {
  static const Result<ServerOrigins> origins = resolve_origins([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    // Copies the text, since getenv's buffer may change when the environment does.
    return std::string(v);
  });
  return origins;
}

Result<ExtensionOrigins> resolve_extension_origins(const EnvReader& env) {
  ExtensionOrigins out{ZV_EXTENSION_STORE_ORIGIN, ZV_EXTENSION_UPDATE_ORIGIN, ZV_ADDONS_STORE_ORIGIN,
                       ZV_ADDONS_UPDATE_ORIGIN};
  const std::pair<const char*, std::string*> overrides[] = {
      {"ZORVANE_EXTENSION_STORE_ORIGIN", &out.store},
      {"ZORVANE_EXTENSION_UPDATE_ORIGIN", &out.update},
      {"ZORVANE_ADDONS_STORE_ORIGIN", &out.addons_store},
      {"ZORVANE_ADDONS_UPDATE_ORIGIN", &out.addons_update},
  };
  for (const auto& [name, slot] : overrides) {
    if (auto value = env(name)) *slot = ZV_TRY(check_origin(name, *value));
  }
  return out;
}

const Result<ExtensionOrigins>& extension_origins() {
  static const Result<ExtensionOrigins> origins =
      resolve_extension_origins([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
      });
  return origins;
}

Result<ProviderOrigins> resolve_provider_origins(const EnvReader& env) {
  // Filled by position in the order of the struct's fields, all of them strings; a new field needs
  // its value at the matching place.
  ProviderOrigins out{ZV_GOOGLE_ACCOUNTS_ORIGIN, ZV_GOOGLE_OAUTH_ORIGIN,  ZV_GOOGLE_API_ORIGIN,
                      ZV_MICROSOFT_LOGIN_ORIGIN, ZV_MICROSOFT_GRAPH_ORIGIN, ZV_GOOGLE_CLIENT_ID,
                      ZV_GOOGLE_CLIENT_SECRET,   ZV_MICROSOFT_CLIENT_ID,   ZV_XERO_API_ORIGIN,
                      ZV_QUICKBOOKS_API_ORIGIN,  ZV_QUICKBOOKS_SANDBOX_API_ORIGIN, ZV_FREEAGENT_API_ORIGIN,
                      ZV_FREEAGENT_SANDBOX_API_ORIGIN, ZV_ZOHO_API_ORIGIN, ZV_XERO_WEB_HOST,
                      ZV_QUICKBOOKS_APP_HOST,    ZV_QUICKBOOKS_SANDBOX_APP_HOST, ZV_FREEAGENT_WEB_DOMAIN,
                      ""};
  // One value replaces all three Google hosts, while the client id and secret keep their build
  // values.
  if (auto value = env("ZORVANE_GOOGLE_ORIGIN")) {
    const std::string origin = ZV_TRY(check_origin("ZORVANE_GOOGLE_ORIGIN", *value));
    out.google_accounts = out.google_oauth = out.google_api = origin;
  }
  if (auto value = env("ZORVANE_MICROSOFT_ORIGIN")) {
    const std::string origin = ZV_TRY(check_origin("ZORVANE_MICROSOFT_ORIGIN", *value));
    out.microsoft_login = out.microsoft_graph = origin;
  }
  if (auto value = env("ZORVANE_ACCOUNTING_ORIGIN")) {
    const std::string origin = ZV_TRY(check_origin("ZORVANE_ACCOUNTING_ORIGIN", *value));
    // The accepted origin is also recorded in accounting_override, so a reader can tell that the
    // APIs were redirected. The web hosts are not changed.
    out.xero_api = out.quickbooks_api = out.quickbooks_sandbox_api = out.freeagent_api = out.freeagent_sandbox_api =
        out.zoho_api = out.accounting_override = origin;
  }
  return out;
}

const Result<ProviderOrigins>& provider_origins() {
  static const Result<ProviderOrigins> origins =
      resolve_provider_origins([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
      });
  return origins;
}

// Reads only the origin fields, which is what keeps client ids and the secret out of the text.
std::string provider_servers_text(const ProviderOrigins& o) {
  // Takes pointers because an initializer_list of strings would copy each one.
  auto hosts = [](std::initializer_list<const std::string*> list) {
    std::string out;
    for (const auto* h : list) {
      if (!out.empty()) out += ",";
      out += *h;
    }
    return out;
  };
  const std::string google = o.google_accounts == o.google_oauth && o.google_oauth == o.google_api
                                 ? o.google_accounts
                                 : hosts({&o.google_accounts, &o.google_oauth, &o.google_api});
  const std::string microsoft = o.microsoft_login == o.microsoft_graph ? o.microsoft_login
                                                                       : hosts({&o.microsoft_login, &o.microsoft_graph});
  // Equality is checked along a chain, so five comparisons establish that all six origins are the
  // same.
  const bool one = o.xero_api == o.quickbooks_api && o.quickbooks_api == o.quickbooks_sandbox_api &&
                   o.quickbooks_sandbox_api == o.freeagent_api && o.freeagent_api == o.freeagent_sandbox_api &&
                   o.freeagent_sandbox_api == o.zoho_api;
  const std::string accounting =
      one ? o.xero_api
          : hosts({&o.xero_api, &o.quickbooks_api, &o.quickbooks_sandbox_api, &o.freeagent_api,
                   &o.freeagent_sandbox_api, &o.zoho_api});
  return "google=" + google + " microsoft=" + microsoft + " accounting=" + accounting;
}

}  // namespace zv::config
