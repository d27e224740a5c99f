/*
 * Sends the sync code's HTTP requests over libcurl and turns replies and failures into values. A
 * request goes through HttpClient::send, which checks the address, builds a fresh easy handle per
 * hop, runs it so that a cancel wakes it at once, and follows redirects itself under one deadline.
 * Connections, DNS results and TLS sessions are shared inside a client through its share handle.
 * Cancelling has three sources: the request's token, a per-thread ambient token used when the
 * request has none, and a process-wide quit source linked to both. The remaining functions encode
 * URL pieces, word errors and parse reply JSON within a depth limit.
 */
#include "sync/http.h"

#include <curl/curl.h>
#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stop_token>

#include "core/log.h"
#include "core/uuid.h"
#include "sync/transfer.h"

namespace zv::sync {

namespace {

// Function-local statics are built on first use, so a client made during static initialisation in
// another source file still finds them ready.
std::mutex& timeouts_mutex() {
  static std::mutex m;
  return m;
}
ClientTimeouts& timeouts_value() {
  static ClientTimeouts t;
  return t;
}

// Goes through unsigned char because std::tolower is undefined for negative values, which a plain
// char holding a UTF-8 byte can be.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A null result means the status has no phrase here; status_line then writes, for example, "599
// <unknown status code>".
const char* reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

// Built as a static inside Impl's constructor, so libcurl is initialised once, before the first
// share handle, however many clients there are. Without libcurl no request can work, so failure
// ends the process.
struct CurlGlobal {
  CurlGlobal() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fputs("build http client\n", stderr);
      std::abort();
    }
  }
};

// The shared URL parts of an address; empty when it does not parse.
struct UrlParts {
  std::string scheme, host, port;
};
// The parts are lower-cased so that they can be compared directly. Text without a scheme, such as
// "example.test/a", does not parse and gives nullopt.
std::optional<UrlParts> url_parts(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
      out = UrlParts{lower(scheme), lower(host), port ? port : ""};
    }
    // The strings belong to the caller of curl_url_get. Freeing is fine for those never filled in,
    // as curl_free accepts null.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 in dotted-quad form.
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return dots == 3;
}

}  // namespace

// Hands out a copy taken under the lock. send reads it once at its start, so a change applies to
// later requests and not to one already running.
ClientTimeouts client_timeouts() {
  std::lock_guard l(timeouts_mutex());
  return timeouts_value();
}
void set_client_timeouts(const ClientTimeouts& t) {
  std::lock_guard l(timeouts_mutex());
  timeouts_value() = t;
}

// The name must already be lower-case, because on_header stores names that way. Repeated headers
// such as set-cookie each give an entry, in the order they arrived.
std::vector<std::string> HttpResponse::header_values(std::string_view lower_name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (k == lower_name) out.push_back(v);
  return out;
}

std::string status_line(int status) {
  if (const char* r = reason_phrase(status)) return fmt::format("{} {}", status, r);
  return fmt::format("{} <unknown status code>", status);
}

// Anything below 500 is worded as a client error, so this is meant for statuses already known to
// be failures. The query is left out of the text.
std::string status_error_text(int status, std::string_view url) {
  const char* kind = status >= 500 ? "HTTP status server error" : "HTTP status client error";
  return fmt::format("{} ({}) for url ({})", kind, status_line(status), url_without_query(url));
}

bool transport_allowed(std::string_view url) {
  auto p = url_parts(url);
  if (!p) return false;
  if (p->scheme == "https") return true;
  return p->scheme == "http" && is_loopback_host(p->host);
}

// Missing number fields become 0: "6.8-rc1" on x86_64 reads 6, then 8, stops at '-' and gives
// "linux;6.8.0;x86_64". A release that starts with no digit gives "unknown" as its version.
std::string platform_value(std::string_view release, std::string_view machine) {
  // The leading "major.minor.patch" of a release such as "6.1.0-18-amd64".
  std::array<std::string, 3> parts;
  std::size_t i = 0;
  for (std::size_t field = 0; field < 3; ++field) {
    while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) parts[field] += release[i++];
    if (parts[field].empty()) break;
    if (i < release.size() && release[i] == '.') ++i;
    else break;
  }
  std::string version = "unknown";
  if (!parts[0].empty())
    version = fmt::format("{}.{}.{}", parts[0], parts[1].empty() ? "0" : parts[1], parts[2].empty() ? "0" : parts[2]);
  return fmt::format("linux;{};{}", version, machine.empty() ? "unknown" : machine);
}

// Control characters other than tab make the whole value give way to the fallback, since a line
// break would end the header early. Bytes from 0x80 up pass through.
std::string header_value_or(std::string value, std::string_view fallback) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return std::string(fallback);
  return value;
}

// Worked out once, on first use, so every request of the process carries the same run id.
const ProductHeaders& product_headers() {
  static const ProductHeaders h = [] {
    ProductHeaders p;
    p.version = header_value_or("2.1.4+release-1008-1337", "unknown");
    struct utsname u{};
    if (::uname(&u) == 0) p.platform = header_value_or(platform_value(u.release, u.machine), "other;unknown;unknown");
    else p.platform = "linux;unknown;unknown";
    p.run = header_value_or(uuid_v4(), "unknown");
    return p;
  }();
  return h;
}

// Works byte by byte, leaving just the unreserved characters as they are: '&' is 0x26 and becomes
// "%26", a space becomes "%20", and a two-byte UTF-8 letter becomes two escapes.
std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Result<std::string> path_segment(std::string_view text) {
  // Dots survive percent-encoding, so "." and ".." would be resolved as path steps, and an empty
  // segment would change the path's shape. A '/' is no problem, as it becomes "%2F".
  if (text.empty() || text == "." || text == "..") return fail("invalid path segment \"{}\"", text);
  return percent_encode(text);
}

// Counts open brackets outside strings without parsing. With limit 1, "[[1]]" is refused at its
// second '[', while "[\"[[\"]" passes because the inner brackets are text.
bool json_nested_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  // The escaped flag covers exactly one character after a backslash, so an escaped quote does not
  // end the string.
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') --depth;
  }
  return false;
}

Result<Json> parse_reply_json(std::string_view text) {
  // Has to run before the parse: nesting is bounded up front, whatever the depth of the text that
  // arrives.
  if (json_nested_deeper_than(text, 256)) return fail("recursion limit exceeded");
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    std::string what = e.what();
    // The library's messages begin with a bracketed id such as "[json.exception.parse_error.101]
    // "; what follows the first "] " is kept.
    if (auto cut = what.find("] "); cut != std::string::npos) what = what.substr(cut + 2);
    return fail(std::move(what));
  }
}

// ---- the client -------------------------------------------------------------------------

struct HttpClient::Impl {
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, indexed by libcurl's own enum, so a DNS lookup in one
  // thread need not wait for a connection lookup in another.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock_cb(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  Impl() {
    static CurlGlobal global;
    share = curl_share_init();
    if (!share) {
      std::fputs("build http client\n", stderr);
      std::abort();
    }
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock_cb);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock_cb);
    // The share handle keeps this pointer for the lock callbacks, so an Impl must stay at its
    // address for as long as the share lives.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // Cleanup may still call the lock callbacks, which works because members are destroyed only
  // after this body. Every send on the client must have finished first.
  ~Impl() { curl_share_cleanup(share); }
};

namespace {

struct Transfer {
  HttpResponse* response;
  std::size_t limit = kMaxBodyBytes;
  bool too_large = false;
};

// Receives decoded bytes, so the limit applies to the unpacked size. A body of exactly the limit
// is accepted; one byte more sets too_large and returns a short count, which libcurl reports as a
// write error.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * n;
  if (t->response->body.size() + bytes > t->limit) {
    t->too_large = true;
    return 0;  // stops the transfer
  }
  t->response->body.append(data, bytes);
  return bytes;
}

// Called once per header line. Lines without a colon, such as the blank one at the end, are
// skipped, and names are stored in lower case.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * n;
  std::string_view line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    t->response->headers.clear();  // an interim reply (100 Continue) came first
    return bytes;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->response->headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
  return bytes;
}

// Prefers libcurl's detailed message and falls back to its general text when the buffer is empty.
// Cases that set no kind keep the default of TransportError.
TransportError transport_error(std::string_view url, CURLcode code, const char* detail) {
  const std::string what = (detail && *detail) ? detail : curl_easy_strerror(code);
  TransportError e;
  std::string cause;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      e.kind = TransportKind::timeout;
      cause = "operation timed out";
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      e.kind = TransportKind::connect;
      cause = fmt::format("error trying to connect: dns error: {}", what);
      break;
    case CURLE_COULDNT_CONNECT:
      e.kind = TransportKind::connect;
      cause = fmt::format("error trying to connect: tcp connect error: {}", what);
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      e.kind = TransportKind::connect;
      cause = fmt::format("error trying to connect: {}", what);
      break;
    case CURLE_GOT_NOTHING:
      cause = "connection closed before message completed";
      break;
    default:
      cause = fmt::format("connection error: {}", what);
  }
  e.text = fmt::format("error sending request for url ({}): {}", url_without_query(url), cause);
  return e;
}

bool same_origin(std::string_view a, std::string_view b) {
  auto pa = url_parts(a), pb = url_parts(b);
  return pa && pb && pa->scheme == pb->scheme && pa->host == pb->host && pa->port == pb->port;
}

bool header_is(const std::pair<std::string, std::string>& h, std::string_view lower_name) {
  return lower(h.first) == lower_name;
}

// One per thread, so a ScopedRequestCancel affects only requests sent from the thread that made
// it.
thread_local CancelToken ambient_cancel;

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const CancelToken*>(user)->cancelled() ? 1 : 0;
}

// curl_easy_perform waits up to a second between looks at the progress callback; every
// request (any may be cancelled, by the quit at least) runs on a multi handle of its own
// instead, whose wait the cancel wakes at once. The connection still comes from (and goes back to) the shared pool.
CURLcode perform_cancellable(CURL* h, const CancelToken& cancel) {
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &cancel);
  CURLM* m = curl_multi_init();
  if (!m) return CURLE_OUT_OF_MEMORY;
  CURLcode rc = CURLE_OK;
  if (curl_multi_add_handle(m, h) != CURLM_OK) {
    curl_multi_cleanup(m);
    return CURLE_FAILED_INIT;
  }
  {
    // Wakes the poll below from whichever thread cancels; if the token is already stopped, it runs
    // right here. The inner block destroys it before curl_multi_cleanup, and its destructor waits
    // for a running callback, so the wake-up can't touch a freed handle.
    std::stop_callback wake(cancel.stop_token(), [m] { curl_multi_wakeup(m); });
    int running = 1;
    for (;;) {
      if (curl_multi_perform(m, &running) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
      // Looked at before the cancel check, so a transfer that has already finished keeps its own
      // result even if a cancel arrives at the same moment.
      if (!running) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &left))
          if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
        break;
      }
      if (cancel.cancelled()) {
        rc = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  // Detaches the easy handle without freeing it, as send still reads the status and redirect
  // address from it.
  curl_multi_remove_handle(m, h);
  curl_multi_cleanup(m);
  return rc;
}

TransportError cancelled_error(std::string_view url) {
  TransportError e;
  e.text = fmt::format("error sending request for url ({}): operation was cancelled", url_without_query(url));
  return e;
}

struct QuitCancel {
  std::mutex mutex;
  // Replaced, never reset: a token handed out keeps the state it was made from.
  std::shared_ptr<std::stop_source> source = std::make_shared<std::stop_source>();
};
QuitCancel& quit_cancel() {
  static QuitCancel q;
  return q;
}
std::stop_token quit_token() {
  auto& q = quit_cancel();
  std::lock_guard l(q.mutex);
  return q.source->get_token();
}

}  // namespace

void cancel_all_requests() {
  auto& q = quit_cancel();
  std::lock_guard l(q.mutex);
  // Stop callbacks run inside this call, on this thread and with the mutex held, so a callback
  // must not ask for quit_token.
  q.source->request_stop();
}

bool all_requests_cancelled() { return quit_token().stop_requested(); }

void allow_requests_again() {
  auto& q = quit_cancel();
  std::lock_guard l(q.mutex);
  // Requests holding the old token stay cancelled, while later ones get a token from the new
  // source. If no quit was requested, nothing changes.
  if (q.source->stop_requested()) q.source = std::make_shared<std::stop_source>();
}

// Joins the two tokens into source_. A token that is already stopped runs its callback during
// construction, so source_ must exist before on_own_ and on_quit_.
QuitLinkedCancel::QuitLinkedCancel(const CancelToken& own)
    : own_(own.stop_token()),
      quit_(quit_token()),
      on_own_(own_, Stop{&source_}),
      on_quit_(quit_, Stop{&source_}) {}

namespace {

void log_quit_cancel(const QuitLinkedCancel& linked, std::string_view method, std::string_view url) {
  if (linked.by_quit()) logf("quit: cancelled {} {}", method, url_without_query(url));
}

}  // namespace

// Saves the thread's earlier token and puts it back at the end, so scopes can nest. Each must end
// on the thread that began it, innermost first.
ScopedRequestCancel::ScopedRequestCancel(CancelToken token) : previous_(std::move(ambient_cancel)) {
  ambient_cancel = std::move(token);
}
ScopedRequestCancel::~ScopedRequestCancel() { ambient_cancel = std::move(previous_); }
CancelToken ambient_request_cancel() { return ambient_cancel; }

HttpClient::HttpClient() : impl_(new Impl) {}
HttpClient::~HttpClient() { delete impl_; }

std::expected<HttpResponse, TransportError> HttpClient::send(const HttpRequest& request) {
  const auto limits = client_timeouts();
  const auto total = request.timeout.count() > 0 ? request.timeout : limits.request;
  // One deadline covers all hops: with 10 seconds in total, a first hop that takes 4 leaves 6 for
  // the redirect's target.
  const auto deadline = std::chrono::steady_clock::now() + total;
  const auto& product = product_headers();

  // Working copies, because a redirect may change the address, switch the method, or drop the body
  // and some headers.
  std::string method = request.method;
  std::string url = request.url;
  std::optional<std::string> body = request.body;
  Headers headers = request.headers;
  // The quit's cancel reaches every request, with a token of its own or without.
  const QuitLinkedCancel linked(request.cancel.can_cancel() ? request.cancel : ambient_cancel);
  const CancelToken cancel = linked.token();
  auto cancelled = [&] {
    log_quit_cancel(linked, method, url);
    return std::unexpected(cancelled_error(url));
  };

  for (int hop = 0;; ++hop) {
    if (cancel.cancelled()) return cancelled();
    // Checked again on every hop, so a redirect can't lead from https to plain http on another
    // host.
    if (!transport_allowed(url)) {
      TransportError e;
      e.kind = TransportKind::connect;
      e.text = fmt::format("error sending request for url ({}): refused: only https, or http to this computer, is allowed",
                           url_without_query(url));
      return std::unexpected(e);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Must come before the options are set, because libcurl reads a timeout of 0 as no limit at
    // all.
    if (left.count() <= 0) return std::unexpected(transport_error(url, CURLE_OPERATION_TIMEDOUT, nullptr));

    CURL* h = curl_easy_init();
    if (!h) {
      std::fputs("build http client\n", stderr);
      std::abort();
    }
    HttpResponse response;
    Transfer transfer{&response, request.max_body ? request.max_body : kMaxBodyBytes};
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_slist* list = nullptr;
    if (request.send_product_headers) {
      list = curl_slist_append(list, ("x-zorvane-version: " + product.version).c_str());
      list = curl_slist_append(list, ("x-zorvane-platform: " + product.platform).c_str());
      list = curl_slist_append(list, ("x-zorvane-run: " + product.run).c_str());
    }
    // A name with nothing after the colon removes libcurl's own header, so a large body is not
    // held back waiting for "100 Continue".
    list = curl_slist_append(list, "Expect:");
    // libcurl would label a body as a form; only a caller's own type is sent.
    if (std::none_of(headers.begin(), headers.end(), [](const auto& hd) { return header_is(hd, "content-type"); }))
      list = curl_slist_append(list, "Content-Type:");
    for (const auto& [k, v] : headers) {
      // A header with line breaks would split the request; such a value is never sent.
      if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) continue;
      // For an empty value libcurl wants "name;", as "name:" would remove the header instead of
      // sending it empty.
      list = curl_slist_append(list, v.empty() ? (k + ";").c_str() : (k + ": " + v).c_str());
    }

    curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are left to this loop, which checks each target's address and strips headers
    // before going on.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which would not suit a process with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(limits.connect, left).count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 60L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    // An empty string offers every compression this libcurl supports and has replies unpacked
    // before they reach on_body.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      // libcurl keeps the pointer and makes no copy, so body must stay unchanged until the
      // transfer ends. The size is given separately, so zero bytes inside the body are sent too.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    } else if (method != "GET" && method != "HEAD") {
      // No body: an explicit empty one, so the request says Content-Length: 0.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }

    const CURLcode rc = perform_cancellable(h, cancel);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* next = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    // Copied before the cleanup below, because the string belongs to the handle. libcurl has
    // already resolved a relative Location against the current address.
    std::string next_url = next ? next : "";
    curl_slist_free_all(list);
    curl_easy_cleanup(h);

    // Tested before the general failure so that a cancel is not reported as a connection error. A
    // transfer that completed is returned even if the cancel came just after.
    if (rc != CURLE_OK && cancel.cancelled()) return cancelled();
    if (rc != CURLE_OK) {
      // An oversized body is not a transport failure: the caller still gets status and headers,
      // with an empty body and body_read false.
      if (!(rc == CURLE_WRITE_ERROR && transfer.too_large)) return std::unexpected(transport_error(url, rc, errbuf));
      response.body_read = false;
      response.body.clear();
    }
    response.status = static_cast<int>(status);
    response.url = url;

    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect || next_url.empty() || request.max_redirects <= 0) return response;
    // With max_redirects 2, hops 0 and 1 are followed and a third redirect, met at hop 2, is an
    // error. With 0, the line above has already returned the redirect reply itself.
    if (hop >= request.max_redirects) {
      TransportError e;
      e.text = fmt::format("error sending request for url ({}): error following redirect: too many redirects", url);
      return std::unexpected(e);
    }
    // A 303 turns any method into GET, and a 301 or 302 does so for methods such as POST. 307 and
    // 308 repeat the method and body unchanged.
    if (status == 303 || ((status == 301 || status == 302) && method != "GET" && method != "HEAD")) {
      method = "GET";
      body.reset();
      std::erase_if(headers, [](const auto& hd) { return header_is(hd, "content-type"); });
    }
    // The session header and cookies go only back to the origin they were meant for.
    if (!same_origin(url, next_url)) {
      // Erased from the working copy, so they stay gone even if a later hop leads back to the
      // first origin.
      std::erase_if(headers, [](const auto& hd) {
        return header_is(hd, "x-session-token") || header_is(hd, "cookie") || header_is(hd, "authorization");
      });
    }
    url = std::move(next_url);
  }
}

HttpClient& api_client() {
  static HttpClient client;
  return client;
}

// Separate from api_client, so the two share no connections, DNS results or TLS sessions.
HttpClient& provider_http_client() {
  static HttpClient client;
  return client;
}

// Leaves out the product headers, and with max_redirects 0 a redirect comes back to the caller as
// an ordinary reply instead of being followed.
HttpRequest provider_request(std::string method, std::string url, std::chrono::milliseconds timeout) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.timeout = timeout;
  r.send_product_headers = false;
  r.max_redirects = 0;
  r.headers = {{"User-Agent", "Zorvane"}, {"Accept", "application/json"}};
  return r;
}

}  // namespace zv::sync
