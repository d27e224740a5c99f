// The account's mail-in address on the maker's server: read it, replace it, set the
// senders the server accepts mail from. Mail requests go on the shared client with a
// 30-second limit each, so a stalled mailbox never holds a caller for long.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "sync/http.h"

namespace zv::messaging {

inline constexpr std::chrono::milliseconds kMailRequestTimeout{30'000};
// The limit in force (tests shorten it; nothing else changes it).
std::chrono::milliseconds mail_request_timeout();
void set_mail_request_timeout(std::chrono::milliseconds limit);

// 503: {"enabled": false} (mail-in is not offered to the account); another failure status:
// "Server error ({n})."; a 2xx object gains "enabled": true; any other JSON value passes.
Result<Json> read_mail_reply(const sync::HttpResponse& r);

// One mail request with the session token; "Couldn't reach the server: {text}" when no
// reply came.
Result<Json> mail_request(std::string_view method, std::string_view path, const std::optional<Json>& body,
                          const std::string& token);

}  // namespace zv::messaging
