/*
 * Turns a signed-in session into one authorised call to an accounting package, and the answer into
 * JSON or a sentence for the user. A command gets its connection from fetch_acct_connection,
 * builds the address with acct_url and the request with acct_request, adds a body if it has one,
 * and passes it all to send_acct_request. The external ID is checked while the connection is read,
 * because later steps put it into paths and headers. The host override and the time limit are
 * process-wide, behind a mutex and an atomic.
 */
#include "invoicing/accounting/frame.h"

#include <sodium.h>

#include <array>
#include <atomic>
#include <mutex>

#include "config/accounting.h"
#include "core/log.h"
#include "core/utf8.h"
#include "store/settings_records.h"
#include "sync/api.h"
#include "sync/session.h"
#include "sync/transfer.h"

namespace zv::invoicing::accounting {

namespace {

constexpr const char* kSettingsPlace = "Settings › Invoicing › Accounting";

// Function-local statics are built on first use, so a caller running during static initialisation
// still finds a ready mutex and override.
std::mutex& origins_mutex() {
  static std::mutex m;
  return m;
}
std::optional<config::ProviderOrigins>& origins_override() {
  static std::optional<config::ProviderOrigins> o;
  return o;
}
std::atomic<std::int64_t> request_limit_ms{30'000};

// A slash, question mark or hash would change which part of the URL the ID lands in, and CR or LF
// would break the header that carries Xero's ID. An empty ID passes here; the package rules in
// connection_from_reply decide on that.
bool has_path_breaking_char(std::string_view id) { return id.find_first_of("/?#\r\n") != std::string_view::npos; }

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the 8-4-4-4-12 layout: hyphens at 8, 13, 18 and 23, hex digits of either case elsewhere.
// Version and variant digits are not looked at.
bool is_uuid_text(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

std::string unusable_connection(AcctProvider p) {
  return fmt::format("The server returned an unusable {} connection - reconnect it under {}.", provider_name(p),
                     kSettingsPlace);
}

// The host of an https origin without path, port, user or query; none otherwise.
std::optional<std::string> https_host_only(std::string_view base) {
  if (!base.starts_with("https://")) return std::nullopt;
  std::string_view host = base.substr(8);
  if (host.empty() || host.find_first_of("/?#@:\\ ") != std::string_view::npos) return std::nullopt;
  return std::string(host);
}

bool on_zoho_api_domain(std::string_view host) {
  std::string lower(host);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto domain : config::kZohoApiDomains) {
    if (lower == domain) return true;
    if (lower.size() > domain.size() && lower.ends_with(domain) && lower[lower.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

std::optional<std::string> meta_text(const Json& meta, const char* key) { return json_text_field(meta, key); }

// A JSON Pointer that exists in the body, of whatever type.
const Json* at_pointer(const Json& body, const char* pointer) {
  // The pointer's constructor throws on malformed text and at() on a path that doesn't resolve.
  // Both read as absent, so an odd error body can't turn a failure message into an exception.
  try {
    const Json::json_pointer ptr(pointer);
    if (!body.contains(ptr)) return nullptr;
    return &body.at(ptr);
  } catch (const std::exception&) {
    return nullptr;
  }
}

const Json* member(const Json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

std::optional<std::string> error_detail(AcctProvider p, const Json& body) {
  std::vector<const Json*> sources;
  switch (p) {
    case AcctProvider::xero:
      sources = {at_pointer(body, "/Elements/0/ValidationErrors/0/Message"), member(body, "Message"),
                 member(body, "Detail"), member(body, "Title")};
      break;
    case AcctProvider::quickbooks:
      sources = {at_pointer(body, "/Fault/Error/0/Detail"), at_pointer(body, "/Fault/Error/0/Message")};
      break;
    case AcctProvider::freeagent:
      sources = {at_pointer(body, "/errors/error/message"), at_pointer(body, "/errors/0/message"),
                 member(body, "error_description")};
      break;
    case AcctProvider::zoho:
      sources = {member(body, "message")};
      break;
  }
  // The first source that exists decides, even when it isn't text: a numeric validation message
  // ends the search with no detail instead of falling through to the outer "Message". A blank
  // string counts as found and comes back empty.
  for (const Json* s : sources) {
    if (!s) continue;
    if (s->is_string()) return trimmed(s->get_ref<const std::string&>());
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> kept_intuit_tid(const sync::HttpResponse& r) {
  auto values = r.header_values("intuit_tid");
  if (values.empty()) return std::nullopt;
  const std::string& v = values.front();
  // The value goes into a one-line log entry and into the user's text, so one byte outside tab and
  // printable ASCII drops it whole.
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return v;
}

// Overwrites the bytes in place with zeros; the header entry and its length stay.
void wipe_authorization(sync::HttpRequest& r) {
  for (auto& [name, value] : r.headers) {
    if (name == "Authorization" && !value.empty()) sodium_memzero(value.data(), value.size());
  }
}

}  // namespace

// The enum value is the index into the catalogue table, so the enumerators and the table rows must
// keep the same order. parse_acct_provider relies on the same match in the other direction.
std::string_view provider_key(AcctProvider p) { return config::kAccountingPackages[static_cast<std::size_t>(p)].key; }
std::string_view provider_name(AcctProvider p) { return config::kAccountingPackages[static_cast<std::size_t>(p)].name; }

Result<AcctProvider> parse_acct_provider(std::string_view key) {
  for (std::size_t i = 0; i < config::kAccountingPackages.size(); ++i)
    if (config::kAccountingPackages[i].key == key) return static_cast<AcctProvider>(i);
  return fail(fmt::format("Unknown accounting package '{}'.", key));
}

std::string trimmed(std::string_view text) { return store::trim_unicode_space(text); }

std::string utf8_lossy(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  const auto n = b.size();
  // The bound check makes a sequence cut off by the end of the text invalid instead of reading
  // past it.
  auto cont = [&](std::size_t k) { return k < n && (static_cast<unsigned char>(b[k]) & 0xC0) == 0x80; };
  while (i < n) {
    const auto c = static_cast<unsigned char>(b[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    // Bytes that can't start a sequence, such as a stray continuation byte, C0, C1 or F5 and
    // above, left len at 0 and fail here.
    bool ok = len > 0;
    std::size_t k = 1;
    for (; ok && k < len; ++k) {
      if (!cont(i + k)) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(b[i + k]) & 0x3F);
    }
    // Refuses well-formed sequences with forbidden values: E0 80 80 is an overlong zero, ED A0 80
    // is the surrogate D800, and F4 90 80 80 lies above 10FFFF.
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (ok) {
      out.append(b.substr(i, len));
      i += len;
    } else {
      append_utf8(out, 0xFFFD);
      // k counts the lead byte and the continuation bytes accepted so far. For E2 82 followed by
      // "A" it is 2, so one U+FFFD replaces both bytes and "A" is read afresh. Moving on by at
      // least one byte guarantees that the loop ends.
      i += std::max<std::size_t>(1, k);
    }
  }
  return out;
}

std::optional<std::string> json_text_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string t = trimmed(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return t;
}

// Takes the first of three that is present: the override from set_accounting_origins, this
// process's own origins, then the build's hosts. The last are resolved once, with a lookup that
// finds no setting.
const config::ProviderOrigins& accounting_origins() {
  std::lock_guard lock(origins_mutex());
  if (origins_override()) return *origins_override();
  const auto& own = config::provider_origins();
  if (own) return *own;
  // A refused override was reported at start; the build's hosts serve instead.
  static const config::ProviderOrigins built =
      *config::resolve_provider_origins([](const char*) -> std::optional<std::string> { return std::nullopt; });
  return built;
}

// An empty optional removes the override, and later calls use the normal hosts again.
void set_accounting_origins(std::optional<config::ProviderOrigins> origins) {
  std::lock_guard lock(origins_mutex());
  origins_override() = std::move(origins);
}

std::chrono::milliseconds acct_request_timeout() { return std::chrono::milliseconds(request_limit_ms.load()); }
void set_acct_request_timeout(std::chrono::milliseconds limit) { request_limit_ms = limit.count(); }

Result<AcctConnection> connection_from_reply(AcctProvider p, Json& reply) {
  if (!reply.is_object()) return fail("The server returned no access token.");
  auto token = reply.find("accessToken");
  if (token == reply.end() || !token->is_string()) return fail("The server returned no access token.");
  AcctConnection c;
  c.provider = p;
  // Taken before the ID is checked, so a connection refused below has also given up its token. An
  // empty string is accepted as a token.
  c.access_token = store::SecretBytes::take(token->get_ref<std::string&>());
  // An ID of another type stays empty. QuickBooks and Xero then refuse it by their own rules,
  // while FreeAgent and Zoho go on without one.
  if (auto id = reply.find("externalId"); id != reply.end() && id->is_string()) c.external_id = id->get<std::string>();
  // Copied whatever its type, null included, so readers of meta must check for an object before
  // looking up a key.
  if (auto meta = reply.find("meta"); meta != reply.end()) c.meta = *meta;
  if (has_path_breaking_char(c.external_id)) return fail(unusable_connection(p));
  if (p == AcctProvider::quickbooks && !all_digits(c.external_id)) return fail(unusable_connection(p));
  if (p == AcctProvider::xero && !is_uuid_text(c.external_id)) return fail(unusable_connection(p));
  return c;
}

Result<AcctConnection> fetch_acct_connection(sync::SyncSession& session, AcctProvider p) {
  auto token = sync::current_session_token(session);
  if (!token) return fail("Not signed in.");
  auto reply = sync::api_call_json("POST", fmt::format("/v1/broker/{}/token", provider_key(p)), std::nullopt, *token);
  // Wiped before the reply is examined, so the early returns below leave no readable copy in this
  // string.
  sodium_memzero(token->data(), token->size());
  if (!reply) {
    const std::string& text = reply.error().message;
    // These two codes are matched exactly and reworded with the place to go in Settings; other
    // errors pass through unchanged.
    if (text == "not_connected")
      return fail(fmt::format("{} isn't connected. Connect it under {}.", provider_name(p), kSettingsPlace));
    if (text == "token_failed")
      return fail(fmt::format("{} refused the saved connection - reconnect it under {}.", provider_name(p), kSettingsPlace));
    return std::unexpected(reply.error());
  }
  return connection_from_reply(p, *reply);
}

std::string zoho_api_base(const AcctConnection& c) {
  const auto& o = accounting_origins();
  if (auto base = meta_text(c.meta, "apiBase")) {
    // An exact match with the process's own override is accepted before the https and domain
    // rules, which could otherwise refuse that address.
    if (!o.accounting_override.empty() && *base == o.accounting_override) return *base;
    // The host is extracted only for the check; the base itself is returned as sent. A blank
    // apiBase never gets this far, because meta_text treats it as absent, and so it isn't logged.
    if (auto host = https_host_only(*base); host && on_zoho_api_domain(*host)) return *base;
    log_line(fmt::format("ACCT Zoho Books: ignored the server's API base {}", utf8_lossy(sync::url_without_query(*base))));
  }
  return o.zoho_api;
}

std::string acct_url(const AcctConnection& c, std::string_view path) {
  const auto& o = accounting_origins();
  // Only a JSON true selects the sandbox; "true" and 1 stay on the live host. The object check
  // comes first because value() throws on other types, and the boolean check proves the key exists
  // before the const lookup reads it.
  const bool sandbox = c.meta.is_object() && c.meta.value("sandbox", Json()).is_boolean() && c.meta["sandbox"].get<bool>();
  std::string url;
  switch (c.provider) {
    case AcctProvider::xero:
      url = o.xero_api + "/api.xro/2.0";
      break;
    case AcctProvider::quickbooks:
      url = (sandbox ? o.quickbooks_sandbox_api : o.quickbooks_api) + "/v3/company/" + c.external_id;
      break;
    case AcctProvider::freeagent:
      url = (sandbox ? o.freeagent_sandbox_api : o.freeagent_api) + "/v2";
      break;
    case AcctProvider::zoho:
      url = zoho_api_base(c) + "/books/v3";
      break;
  }
  url += path;
  if (c.provider == AcctProvider::zoho) {
    // The path may bring its own query: "/items?page=2" becomes "/items?page=2&organization_id=9",
    // while "/items" gets the question mark. The ID is percent-encoded because Zoho's may hold
    // characters such as spaces.
    url += url.find('?') == std::string::npos ? "?" : "&";
    url += "organization_id=" + sync::percent_encode(c.external_id);
  }
  return url;
}

sync::HttpRequest acct_request(const AcctConnection& c, std::string method, std::string url) {
  auto r = sync::provider_request(std::move(method), std::move(url), acct_request_timeout());
  std::string auth = c.provider == AcctProvider::zoho ? "Zoho-oauthtoken " : "Bearer ";
  // The token is copied into an ordinary string here, which is why send_acct_request wipes the
  // header after sending.
  auth.append(c.access_token.view());
  r.headers.emplace_back("Authorization", std::move(auth));
  if (c.provider == AcctProvider::xero) r.headers.emplace_back("xero-tenant-id", c.external_id);
  return r;
}

void set_json_body(sync::HttpRequest& r, const Json& body) {
  // With the replace handler, text that is not valid UTF-8 is sent with U+FFFD in it; the default
  // handler would throw.
  r.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  r.headers.emplace_back("Content-Type", "application/json");
}

std::string acct_failure_line(AcctProvider p, int status, std::string_view body, std::string_view label,
                              const std::optional<std::string>& intuit_tid) {
  std::string line = fmt::format("ACCT {} {} failed HTTP {}", provider_name(p), label, status);
  if (intuit_tid) line += " intuit_tid=" + *intuit_tid;
  line += ": ";
  // The first 1,500 characters (code points of the already decoded body).
  std::size_t chars = 0, i = 0;
  while (i < body.size() && chars < 1500) {
    const auto c = static_cast<unsigned char>(body[i]);
    // The lead byte alone gives the length, which relies on a body already cleaned by utf8_lossy.
    // The min on the next step keeps a cut last character inside the text.
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    len = std::min(len, body.size() - i);
    for (std::size_t k = 0; k < len; ++k) line.push_back(body[i + k] == '\n' ? ' ' : body[i + k]);
    i += len;
    ++chars;
  }
  return line;
}

std::string acct_error_text(AcctProvider p, std::uint16_t status, std::string_view body, std::string_view label,
                            const std::optional<std::string>& intuit_tid) {
  const auto name = provider_name(p);
  // These three statuses return before the body is read, so neither the package's detail nor the
  // Intuit reference appears in their texts.
  if (status == 401) return fmt::format("{} refused the connection - reconnect it under {}.", name, kSettingsPlace);
  if (status == 403) return fmt::format("{} doesn't allow this connection to do that ({}).", name, label);
  if (status == 429) return fmt::format("{} is rate-limiting requests - try again in a minute.", name);
  // Every detail lives in an object: a body that is not one (an HTML page) is not parsed.
  Json parsed = nullptr;
  const auto first = body.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && body[first] == '{')
    if (auto v = sync::parse_reply_json(body)) parsed = std::move(*v);
  std::string text = fmt::format("{} {} failed ({})", name, label, status);
  if (auto detail = error_detail(p, parsed)) text += ": " + *detail;
  if (intuit_tid) text += " (Intuit ref " + *intuit_tid + ")";
  return text;
}

Result<Json> send_acct_request(sync::HttpRequest request, std::string_view label, AcctProvider p) {
  auto reply = sync::provider_http_client().send(request);
  // Done before the first return, so the authorisation is overwritten whether or not the package
  // answered. The request was taken by value, so this reaches only the local copy.
  wipe_authorization(request);
  if (!reply) return fail(fmt::format("{} could not be reached ({}): {}", provider_name(p), label, reply.error().text));
  const auto tid = kept_intuit_tid(*reply);
  const std::string body = reply->body_read ? utf8_lossy(reply->body) : std::string();
  if (!reply->success()) {
    log_line(acct_failure_line(p, reply->status, body, label, tid));
    return fail(acct_error_text(p, static_cast<std::uint16_t>(reply->status), body, label, tid));
  }
  // A successful reply without content is JSON null, not an error; callers must be ready for it.
  if (trimmed(body).empty()) return Json(nullptr);
  auto parsed = sync::parse_reply_json(body);
  if (!parsed)
    return fail(fmt::format("{} sent an unreadable reply ({}): {}", provider_name(p), label, parsed.error().message));
  // Zoho can report a failure inside a successful HTTP reply through a non-zero integer "code".
  // The text then shows the HTTP status, as in "failed (200)", and no log line is written. A code
  // of another type is not treated as a failure.
  if (p == AcctProvider::zoho && parsed->is_object()) {
    auto code = parsed->find("code");
    if (code != parsed->end() && code->is_number_integer() && code->get<std::int64_t>() != 0)
      return fail(acct_error_text(p, static_cast<std::uint16_t>(reply->status), body, label, std::nullopt));
  }
  return std::move(*parsed);
}

PushOutcome zoho_invoice_outcome(const AcctConnection& c, const Json& invoice, const std::string& invoice_id) {
  std::string domain(config::kZohoGlobalWebDomain);
  if (auto base = meta_text(c.meta, "apiBase"); base && base->starts_with("https://")) {
    const std::string rest = base->substr(8);
    if (auto dot = rest.find('.'); dot != std::string::npos) {
      std::string after = rest.substr(dot + 1);
      const std::string from = std::string(config::kZohoApiLabel) + ".";
      if (auto at = after.find(from); at != std::string::npos)
        after.replace(at, from.size(), std::string(config::kZohoWebLabel) + ".");
      // Only a region's own web domain takes the link; anything else keeps the global one.
      const std::string web_prefix = std::string(config::kZohoWebLabel) + ".";
      // Checks the result by going back: zoho.eu becomes zohoapis.eu again and must be a listed
      // API domain.
      if (after.starts_with(web_prefix) &&
          on_zoho_api_domain(std::string(config::kZohoApiLabel) + after.substr(config::kZohoWebLabel.size())))
        domain = after;
    }
  }
  PushOutcome out;
  out.provider_invoice_id = invoice_id;
  out.provider_number = json_text_field(invoice, "invoice_number");
  out.provider_status = json_text_field(invoice, "status");
  out.deep_link = fmt::format("https://books.{}/app/{}#/invoices/{}", domain, c.external_id, invoice_id);
  return out;
}

}  // namespace zv::invoicing::accounting
