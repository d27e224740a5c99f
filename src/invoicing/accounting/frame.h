// The road of every accounting command to its package: the package catalogue, the
// brokered connection (a fresh token from the maker's server per command, never kept), the
// request with the package's base, authorisation and headers, and the one reading of its
// reply, failures worded for the user with one debug-log line per failed reply.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/origins.h"
#include "core/error.h"
#include "core/json.h"
#include "store/crypto.h"
#include "sync/http.h"

namespace zv::sync {
struct SyncSession;
}

namespace zv::invoicing::accounting {

enum class AcctProvider { xero, quickbooks, freeagent, zoho };

std::string_view provider_key(AcctProvider p);
std::string_view provider_name(AcctProvider p);
// Exact keys only: "Unknown accounting package '{key}'."
Result<AcctProvider> parse_acct_provider(std::string_view key);

// What one command knows of its connection; it lives for that command only.
struct AcctConnection {
  AcctProvider provider = AcctProvider::xero;
  store::SecretBytes access_token;
  std::string external_id;
  Json meta = Json::object();
};

// The token reply of the broker read into a connection (the reply's token is wiped).
Result<AcctConnection> connection_from_reply(AcctProvider p, Json& reply);
// POST /v1/broker/{key}/token with the session; the reply checked as a usable connection.
Result<AcctConnection> fetch_acct_connection(sync::SyncSession& session, AcctProvider p);

// The hosts the requests and links use: this process's, or a test's.
const config::ProviderOrigins& accounting_origins();
void set_accounting_origins(std::optional<config::ProviderOrigins> origins);
// Each request's whole limit (30 s); tests shorten it.
std::chrono::milliseconds acct_request_timeout();
void set_acct_request_timeout(std::chrono::milliseconds limit);

// The full URL of an API path (which may carry its own query).
std::string acct_url(const AcctConnection& c, std::string_view path);
std::string zoho_api_base(const AcctConnection& c);
sync::HttpRequest acct_request(const AcctConnection& c, std::string method, std::string url);
// Sets the JSON body and its content type.
void set_json_body(sync::HttpRequest& r, const Json& body);
// Sends and reads the reply; the request's authorisation is wiped afterwards.
Result<Json> send_acct_request(sync::HttpRequest request, std::string_view label, AcctProvider p);

// The member as trimmed text; absent when missing, not a string, or blank.
std::optional<std::string> json_text_field(const Json& object, std::string_view key);

std::string acct_error_text(AcctProvider p, std::uint16_t status, std::string_view body, std::string_view label,
                            const std::optional<std::string>& intuit_tid);
// "ACCT {Name} {label} failed HTTP {status}[ intuit_tid=…]: {first 1,500 characters, LF as space}"
std::string acct_failure_line(AcctProvider p, int status, std::string_view body, std::string_view label,
                              const std::optional<std::string>& intuit_tid);

// The package's record of an invoice made there.
struct PushOutcome {
  std::string provider_invoice_id;
  std::optional<std::string> provider_number;
  std::optional<std::string> provider_status;
  std::optional<std::string> deep_link;
};
PushOutcome zoho_invoice_outcome(const AcctConnection& c, const Json& invoice, const std::string& invoice_id);

// Text helpers shared by the package code.
std::string trimmed(std::string_view text);
// Bytes that are not UTF-8 become U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace zv::invoicing::accounting
