/*
 * Sends one chat request and sorts its outcome into a JSON value or a failure with text and
 * status. chat_call builds on send_request, and the status it keeps is what is_retryable_error
 * decides from. The path builders come first, since they can refuse an id before a request exists.
 */
#include "messaging/chat_call.h"

#include "sync/api.h"
#include "sync/http.h"

namespace zv::messaging {

Result<sync::HttpResponse> send_request(std::string_view method, std::string_view path, const std::optional<Json>& body,
                                        const std::string& token, std::chrono::milliseconds timeout) {
  sync::DirectRequest req;
  req.method = std::string(method);
  req.path = std::string(path);
  req.body = body;
  req.token = token;
  req.timeout = timeout;
  return sync::direct(req);
}

ChatReply chat_call(std::string_view method, std::string_view path, const std::optional<Json>& body,
                    const std::string& token) {
  auto r = send_request(method, path, body, token);
  // Status 0 marks a failure without a reply, which is_retryable_error takes as worth another try.
  if (!r) return std::unexpected(ChatFailure{std::move(r.error().message), 0});
  const int status = r->status;
  if (r->success()) {
    // Tested before the blank check, or a body that was never read could pass for an empty one and
    // return null.
    if (!r->body_read) return std::unexpected(ChatFailure{sync::kDecodeText, status});
    if (r->body.find_first_not_of(" \t\r\n") == std::string::npos) return Json(nullptr);
    auto v = sync::parse_reply_json(r->body);
    if (!v) return std::unexpected(ChatFailure{sync::kDecodeText, status});
    return std::move(*v);
  }
  if (r->body_read) {
    if (auto v = sync::parse_reply_json(r->body); v && v->is_object()) {
      // A 404 with {"error":"gone"} fails as "gone"; with an empty or non-string error it fails as
      // "HTTP 404".
      if (auto it = v->find("error"); it != v->end() && it->is_string() && !it->get<std::string>().empty())
        return std::unexpected(ChatFailure{it->get<std::string>(), status});
    }
  }
  return std::unexpected(ChatFailure{fmt::format("HTTP {}", status), status});
}

bool is_retryable_error(const ChatFailure& f) {
  return f.status == 0 || f.status >= 500 || f.status == 408 || f.status == 429;
}

// The suffix is appended unencoded: "c1" with "/read" gives "/v1/chat/conversations/c1/read".
Result<std::string> conversation_path(std::string_view id, std::string_view suffix) {
  auto segment = ZV_TRY(sync::path_segment(id));
  return "/v1/chat/conversations/" + segment + std::string(suffix);
}

Result<std::string> message_path(std::string_view id) {
  auto segment = ZV_TRY(sync::path_segment(id));
  return "/v1/chat/messages/" + segment;
}

}  // namespace zv::messaging
