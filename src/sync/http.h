// The one HTTP client of the process for the maker's server and the identity service,
// on libcurl: product headers on every request, fixed time-outs, one connection pool
// shared by every thread, and a transport rule checked on every request and redirect:
// https anywhere, plain http only to a loopback host.
//
// Failures keep the wording other modules match on: "error sending request for url (…)",
// "error decoding response body", "HTTP status client error (404 Not Found) for url (…)".
#pragma once
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel.h"
#include "core/error.h"
#include "core/json.h"

namespace zv::sync {

using Headers = std::vector<std::pair<std::string, std::string>>;

// How a request that got no usable reply failed; the identity texts word each kind.
enum class TransportKind { timeout, connect, other };

struct TransportError {
  TransportKind kind = TransportKind::other;
  // "error sending request for url ({url}): {cause}"
  std::string text;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;  // sent as is; set the content type in `headers`
  // Whole-request limit; zero keeps the client's default.
  std::chrono::milliseconds timeout{0};
  // Largest reply body read; zero keeps kMaxBodyBytes.
  std::size_t max_body = 0;
  // Ends the request within about 100 ms of a cancel ("… operation was cancelled"). A
  // default token leaves it to the thread's ambient one (`ScopedRequestCancel`).
  CancelToken cancel;
  // The three product headers go to the maker's servers; calls to outside providers turn
  // them off.
  bool send_product_headers = true;
  // Redirects followed before "too many redirects"; with 0 a redirect is the reply.
  int max_redirects = 10;
};

// For the requests made on this thread while it lives, the cancel token of any request that
// brings none of its own: a background loop's stop token reaches every request its work
// makes, however deep in other modules' calls. Scopes nest; the inner one holds.
class ScopedRequestCancel {
 public:
  explicit ScopedRequestCancel(CancelToken token);
  ~ScopedRequestCancel();
  ScopedRequestCancel(const ScopedRequestCancel&) = delete;
  ScopedRequestCancel& operator=(const ScopedRequestCancel&) = delete;

 private:
  CancelToken previous_;
};
// The token a request without its own is cancelled by on this thread (default: none).
CancelToken ambient_request_cancel();

// Quitting: every request in flight, of the server client and of the transfer client, ends
// within moments (its own token or none), and every later one fails at once, each logged
// once as "quit: cancelled {METHOD} {address without query}". The program calls it when the
// quit's last network work is done; nothing waits on the network after that.
void cancel_all_requests();
// Whether cancel_all_requests() was called and not undone.
bool all_requests_cancelled();
// Lets requests through again (a new start-up in the same process, as tests make).
void allow_requests_again();

// A request's own cancel token joined with the quit's: cancelled when either is. Lives on
// the stack of the request it serves.
class QuitLinkedCancel {
 public:
  explicit QuitLinkedCancel(const CancelToken& own);
  QuitLinkedCancel(const QuitLinkedCancel&) = delete;
  QuitLinkedCancel& operator=(const QuitLinkedCancel&) = delete;
  CancelToken token() const { return CancelToken(source_.get_token()); }
  // Whether the quit, not the request's own token, ended it.
  bool by_quit() const { return quit_.stop_requested() && !own_.stop_requested(); }

 private:
  struct Stop {
    std::stop_source* source;
    void operator()() const noexcept { source->request_stop(); }
  };
  std::stop_source source_;
  std::stop_token own_;
  std::stop_token quit_;
  std::stop_callback<Stop> on_own_;
  std::stop_callback<Stop> on_quit_;
};

struct HttpResponse {
  int status = 0;
  std::string url;       // the address that answered (after redirects)
  Headers headers;       // names in lower case, in arrival order
  std::string body;
  bool body_read = true;  // false: the body could not be read whole (cut off, or over the limit)

  std::vector<std::string> header_values(std::string_view lower_name) const;
  bool success() const { return status >= 200 && status <= 299; }
};

// Largest reply body read unless a request says otherwise; a longer one counts as unreadable.
inline constexpr std::size_t kMaxBodyBytes = 16u << 20;

// The client's limits. Tests shorten them; nothing else changes them.
struct ClientTimeouts {
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds request{90'000};
  std::chrono::milliseconds post{300'000};       // api_post
  std::chrono::milliseconds long_run{1'800'000};  // account deletion, migration run
  std::chrono::milliseconds health{8'000};
};
ClientTimeouts client_timeouts();
void set_client_timeouts(const ClientTimeouts& t);

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request with the product headers, following up to 10 redirects, unless the
  // request turns either off. A reply of any status is a response; only a request that got
  // no reply is an error.
  std::expected<HttpResponse, TransportError> send(const HttpRequest& request);

 private:
  struct Impl;
  Impl* impl_;
};

// The shared client, built on first use.
HttpClient& api_client();

// The client of outside providers' APIs, with connections of its own apart from the maker's.
HttpClient& provider_http_client();
// A request for it: none of the product headers, no redirect followed (a 3xx is the reply),
// the given whole-request limit, "User-Agent: Zorvane" and "Accept: application/json". The
// caller adds its authorisation.
HttpRequest provider_request(std::string method, std::string url, std::chrono::milliseconds timeout);

// The three product headers as this process sends them.
struct ProductHeaders {
  std::string version;   // x-zorvane-version
  std::string platform;  // x-zorvane-platform
  std::string run;       // x-zorvane-run
};
const ProductHeaders& product_headers();

// Pieces of the product headers, exposed for their tests.
// "linux;{major}.{minor}.{patch};{machine}", "unknown" for a release without a number.
std::string platform_value(std::string_view kernel_release, std::string_view machine);
// The value, or the fallback when it holds a byte below 0x20 other than tab, or 0x7F.
std::string header_value_or(std::string value, std::string_view fallback);

// https anywhere; http only when the host is a loopback address or "localhost".
bool transport_allowed(std::string_view url);

// "{code} {reason}" or "{code} <unknown status code>".
std::string status_line(int status);
// "HTTP status client error (404 Not Found) for url ({url})" (400–499) or the server form.
std::string status_error_text(int status, std::string_view url);
inline constexpr const char* kDecodeText = "error decoding response body";

// JSON parse of a reply body, refusing nesting deeper than 256 levels; the error is the
// reader's message.
Result<Json> parse_reply_json(std::string_view text);
// Whether JSON text nests arrays and objects deeper than `limit` (strings skipped): the
// reader takes any depth, but a value nested thousands deep could not be written back out
// without exhausting the stack.
bool json_nested_deeper_than(std::string_view text, int limit);

// Percent-encodes every byte but the RFC 3986 unreserved ones (upper-case hex).
std::string percent_encode(std::string_view text);
// One path segment: "", "." and ".." are refused.
Result<std::string> path_segment(std::string_view text);

}  // namespace zv::sync
