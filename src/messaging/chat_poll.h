// The chat poll: sends what waits in the outbox, fetches the updates since the stored
// cursor, raises at most one alert for other people's new messages and tells the pages
// with "chat-updates" {count}. The chat screen's poll command and the sync round share it,
// and one flag keeps two polls from overlapping: the one that loses answers 0 at once.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "commands/app_handle.h"
#include "core/clock.h"
#include "core/json.h"

namespace zv::messaging {

inline constexpr int kUpdatePagesPerPoll = 5;
// A queued message older than this is given up.
inline constexpr std::int64_t kOutboxLifetimeSeconds = 7 * 24 * 3600;

std::atomic<bool>& chat_poll_running();

struct FlushResult {
  std::uint64_t delivered = 0;  // sent or given up
  bool stopped = false;         // a failure that may pass kept the rest for later
};
// Sends the oldest queued messages in order; stops at the first failure that may pass.
// A final failure or an expired row is dropped with a log line and "chat-outbox-dropped"
// {conversationId, body, error}, and the next row is tried.
FlushResult flush_chat_outbox(commands::AppHandle& app, const std::string& token, const Clock& clock);

// One poll with the given session (the caller holds the flag); the messages fetched.
std::uint64_t poll_chat_with(commands::AppHandle& app, const std::string& token, const std::string& own_id,
                             const Clock& clock);

// Takes the flag and polls with the signed-in session; 0 when another poll runs or nobody
// is signed in.
std::uint64_t poll_chat_once(commands::AppHandle& app, const Clock& clock = RealClock::instance());

// The alert title of the last notifiable message (pure part, for its table of cases):
// the conversation's and contact lists as the server sent them, or null when not fetched.
std::string chat_alert_title(commands::AppHandle& app, const Json& message, const Json& conversations,
                             const std::function<Json()>& contacts);

// Fills the round's "chat" slot.
void register_chat_round_step(commands::StateRegistry& states);

}  // namespace zv::messaging
