/*
 * Sends JSON requests to the server through the shared client and turns replies into values or
 * error texts. The origins sit in one process-wide value behind a mutex; api_call_json and direct
 * read it anew for each request, while api_post takes a full URL. The first two senders share
 * success_body and differ in how they word a failure. direct hands back the reply unjudged, for
 * direct_status or direct_json to read.
 */
#include "sync/api.h"

#include <mutex>

#include "config/origins.h"

namespace zv::sync {

namespace {

std::mutex& endpoints_mutex() {
  static std::mutex m;
  return m;
}
Endpoints built_endpoints() {
  const auto& b = config::built_origins();
  return {b.api, b.identity, b.bookings};
}
// The reference is handed out without locking, so callers hold endpoints_mutex while they use it.
// The build's origins are filled in on the first call.
Endpoints& endpoints_value() {
  static Endpoints e = built_endpoints();
  return e;
}

// The first n characters (UTF-8 code points) of the text.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    // Unsigned, because a signed byte above 0x7F would be negative and pass the one-byte test
    // below.
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length: 0xC3 >> 5 is 0x6, so two bytes; 0xE2 >> 4 is 0xE,
    // so three. A stray continuation byte counts as one character, so the loop moves on through
    // malformed text.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A character cut off at the end of the text must not carry i past it.
    i += std::min(len, text.size() - i);
    ++count;
  }
  return std::string(text.substr(0, i));
}

Headers json_headers(const std::string& token, bool with_body) {
  Headers h{{"X-Session-Token", token}};
  if (with_body) h.emplace_back("Content-Type", "application/json");
  return h;
}

// A 2xx body of P and J: empty reads as null, anything else must be JSON.
Result<Json> success_body(const HttpResponse& r) {
  if (!r.body_read) return fail(kDecodeText);
  // A body of white space alone counts as empty too.
  if (r.body.find_first_not_of(" \t\r\n") == std::string::npos) return Json(nullptr);
  auto v = parse_reply_json(r.body);
  if (!v) return fail(kDecodeText);
  return v;
}

}  // namespace

// Returns a copy, so the caller builds its URL without the lock and a later set_endpoints cannot
// change it midway.
Endpoints endpoints() {
  std::lock_guard l(endpoints_mutex());
  return endpoints_value();
}
void set_endpoints(Endpoints e) {
  std::lock_guard l(endpoints_mutex());
  endpoints_value() = std::move(e);
}
// Takes no lock itself: set_endpoints does, and the mutex is not recursive.
void reset_endpoints() { set_endpoints(built_endpoints()); }

std::string server_error_text(std::string_view code) {
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"use_leave", "To remove yourself, use Leave team."},
      {"not_owner", "Only the workspace owner can transfer ownership."},
      {"not_a_member", "They're not a member of this workspace."},
      {"already_owner", "That's you \u2014 you already own this workspace."},
      {"already_member", "They're already a member of this workspace."},
      {"not_authorized", "Only the workspace owner or an admin can do that."},
      {"no_such_invite", "That invitation is no longer available."},
      {"not_your_invite", "That invitation isn't addressed to you."},
      {"owner_cannot_leave", "You own this workspace \u2014 transfer it before leaving."},
      {"cannot_remove_owner", "You can't remove the workspace owner."},
  };
  for (const auto& [k, v] : table)
    if (k == code) return std::string(v);
  // Unknown and empty codes end here. api_post compares with this exact text to tell them from
  // known ones, so the two must change together.
  return "Something went wrong.";
}

Result<Json> api_post(const std::string& url, const std::string& token, const std::optional<Json>& body) {
  HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = json_headers(token, body.has_value());
  if (body) req.body = body->dump();
  req.timeout = client_timeouts().post;
  auto r = api_client().send(req);
  if (!r) return fail(std::move(r.error().text));
  if (r->success()) return success_body(*r);
  // An unread body is treated as empty: no code is found, and the message ends in "<empty body>".
  const std::string text = r->body_read ? r->body : "";
  std::string code;
  if (auto v = parse_reply_json(text); v && v->is_object()) {
    if (auto it = v->find("error"); it != v->end() && it->is_string()) code = it->get<std::string>();
  }
  std::string message = server_error_text(code);
  // A known code gives its text alone: {"error":"not_owner"} reads as the ownership sentence. A
  // 500 with the body "oops" goes on to "Something went wrong (HTTP 500): oops".
  if (message != "Something went wrong.") return fail(std::move(message));
  // Counted in characters, not bytes, so the cut does not split one in well-formed text.
  std::string excerpt = first_chars(text, 300);
  if (excerpt.empty()) excerpt = "<empty body>";
  return fail("Something went wrong (HTTP {}): {}", r->status, excerpt);
}

Result<Json> api_call_json(std::string_view method, std::string_view path, const std::optional<Json>& body,
                           const std::string& token) {
  HttpRequest req;
  req.method = std::string(method);
  req.url = endpoints().api + std::string(path);
  req.headers = json_headers(token, body.has_value());
  if (body) req.body = body->dump();
  // No timeout is set, so the client's default limits apply.
  auto r = api_client().send(req);
  if (!r) return fail(std::move(r.error().text));
  if (r->success()) return success_body(*r);
  if (r->body_read) {
    if (auto v = parse_reply_json(r->body); v && v->is_object()) {
      // The server's code is passed on untranslated: {"error":"not_owner"} fails with "not_owner".
      // A missing, empty or non-text code falls through to the status, such as "HTTP 500".
      if (auto it = v->find("error"); it != v->end() && it->is_string() && !it->get<std::string>().empty())
        return fail(it->get<std::string>());
    }
  }
  return fail("HTTP {}", r->status);
}

// Fails only when the client brings no reply; a 404 comes back as a result, so the caller has to
// check the status.
Result<HttpResponse> direct(const DirectRequest& d) {
  HttpRequest req;
  req.method = d.method;
  req.url = endpoints().api + d.path;
  if (d.token) req.headers.emplace_back("X-Session-Token", *d.token);
  if (d.json_text) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = *d.json_text;
  } else if (d.body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = d.body->dump();
  }
  req.timeout = d.timeout;
  req.max_body = d.max_body;
  auto r = api_client().send(req);
  if (!r) return fail(std::move(r.error().text));
  return std::move(*r);
}

Result<void> direct_status(const HttpResponse& r) {
  // Statuses outside 400–599 pass, redirects included, and are left to the caller.
  if (r.status >= 400 && r.status <= 599) return fail(status_error_text(r.status, r.url));
  return {};
}

Result<Json> direct_json(const HttpResponse& r) {
  // The status is judged first, so an error page that is not JSON yields the status text and not
  // the decode text.
  ZV_CHECK(direct_status(r));
  if (!r.body_read) return fail(kDecodeText);
  auto v = parse_reply_json(r.body);
  if (!v) return fail(kDecodeText);
  return v;
}

}  // namespace zv::sync
