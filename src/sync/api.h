// The ways commands reach the maker's server, each with its own reading of the reply:
//   P  api_post       POST, session header, 300 s; failures through server_error_text
//   J  api_call_json  any method, default limits; failures: the reply's "error" or "HTTP n"
//   D  direct         the caller reads the status; default: 400–599 → the status text
// plus the origins every request is built on.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "sync/http.h"

namespace zv::sync {

// The origins of the maker's API, the identity service and the public bookings site
// (scheme and host, no trailing slash). Until the start-up sets the resolved ones, the
// build's own.
struct Endpoints {
  std::string api;
  std::string identity;
  std::string bookings;
};
Endpoints endpoints();
void set_endpoints(Endpoints e);
// Back to the build's origins (tests).
void reset_endpoints();

// The user's text for an error code of the server.
std::string server_error_text(std::string_view code);

// P: POSTs `body` (or nothing) as JSON to the full `url`. An empty 2xx body reads as null.
Result<Json> api_post(const std::string& url, const std::string& token, const std::optional<Json>& body);

// J: `path` is appended to the API origin. An empty 2xx body reads as null.
Result<Json> api_call_json(std::string_view method, std::string_view path, const std::optional<Json>& body,
                           const std::string& token);

// D: one request on the shared client; transport failures become the client's text.
struct DirectRequest {
  std::string method = "GET";
  std::string path;  // appended to the API origin
  std::optional<Json> body;
  std::optional<std::string> token;  // the session header, when given
  std::chrono::milliseconds timeout{0};
  std::size_t max_body = 0;  // zero: the client's default
  // A body already written as JSON text (keys in a fixed order), sent as is; wins over `body`.
  std::optional<std::string> json_text;
};
Result<HttpResponse> direct(const DirectRequest& r);
// D's default reading: 400–599 → the status text; otherwise the body as JSON (an empty
// body is the decode text).
Result<Json> direct_json(const HttpResponse& r);
// D's default status check alone: 400–599 → the status text.
Result<void> direct_status(const HttpResponse& r);

}  // namespace zv::sync
