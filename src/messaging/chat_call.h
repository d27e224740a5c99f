// The one road of chat to the maker's server: a request on the shared client whose reply
// is read as the server's other JSON calls are (the reply's own "error" text, else
// "HTTP n"; an empty success body is null), keeping the status, because whether a failed
// send may be tried again depends on it.
#pragma once
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "sync/http.h"

namespace zv::messaging {

struct ChatFailure {
  std::string text;
  int status = 0;  // the reply's status; 0 when no reply came
};
using ChatReply = std::expected<Json, ChatFailure>;

// One request of chat or mail-in on the shared client, with the session token.
Result<sync::HttpResponse> send_request(std::string_view method, std::string_view path, const std::optional<Json>& body,
                                        const std::string& token, std::chrono::milliseconds timeout = {});

ChatReply chat_call(std::string_view method, std::string_view path, const std::optional<Json>& body,
                    const std::string& token);

// Whether a failed call may pass later: no reply, a server failure (5xx), a time-out (408)
// or a rate limit (429). Every other answer is final: the server saw the request and said no,
// or took it (a success whose body cannot be read is still a success on its side).
bool is_retryable_error(const ChatFailure& failure);

// "/v1/chat/conversations/{id}{suffix}" and "/v1/chat/messages/{id}", the id as one
// percent-encoded segment; "", "." and ".." are refused before anything is sent.
Result<std::string> conversation_path(std::string_view id, std::string_view suffix = "");
Result<std::string> message_path(std::string_view id);

}  // namespace zv::messaging
