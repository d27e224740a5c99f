// What this device keeps for chat: the outbox of messages waiting to be sent, the poll
// cursor, the per-conversation mutes, the notification switch, and the conversation open on
// screen (memory only). Each operation takes the database lock for its own statement and
// never across a server call. A database that cannot be read gives nothing and a write
// that fails is dropped: chat lives on the server, these are conveniences.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"
#include "core/json.h"

namespace zv::messaging {

inline constexpr const char* kChatCursorKey = "chat.cursor";
inline constexpr const char* kChatNotificationsKey = "chat.notifications";
inline constexpr const char* kChatMutePrefix = "chat.mute.";
inline constexpr std::size_t kOutboxBatch = 50;

struct OutboxRow {
  std::int64_t id = 0;
  std::string conversation_id;
  std::optional<std::string> kind;
  std::string body;
  std::int64_t queued_at = 0;  // Unix seconds
};

// A signed 64-bit decimal: an optional sign, then digits only.
std::optional<std::int64_t> parse_chat_cursor(std::string_view text);
std::optional<std::int64_t> load_chat_cursor(commands::AppHandle& app);
void store_chat_cursor(commands::AppHandle& app, std::int64_t cursor);

// The oldest 50 rows; rows whose columns are not of their types are left out.
std::vector<OutboxRow> read_outbox_batch(commands::AppHandle& app);
// One conversation's rows, oldest first; fails with the lock's or the database's text.
Result<std::vector<OutboxRow>> outbox_rows_of(commands::AppHandle& app, std::string_view conversation_id);
void delete_outbox_row(commands::AppHandle& app, std::int64_t id);
// The new row's id; none when nothing was written.
std::optional<std::int64_t> queue_chat_message(commands::AppHandle& app, std::string_view conversation_id,
                                               const std::optional<std::string>& kind, std::string_view body);

// A waiting message in the server's message shape: "outbox-{id}", seq 0, kind "text" when
// none was asked for, createdAt in milliseconds.
Json pending_message_json(std::int64_t row_id, std::string_view conversation_id, std::string_view sender_id,
                          const std::optional<std::string>& kind, std::string_view body, std::int64_t queued_at_seconds);

std::set<std::string> muted_chat_conversations(commands::AppHandle& app);
std::optional<std::string> chat_setting_value(commands::AppHandle& app, std::string_view key);
void put_chat_setting(commands::AppHandle& app, std::string_view key, std::string_view value);
// Off only when the stored value is exactly "0".
bool chat_notifications_on(const std::optional<std::string>& value);
std::optional<std::string> chat_workspace_name(commands::AppHandle& app, std::string_view workspace_id);

void set_active_chat_conversation(std::optional<std::string> id);
std::optional<std::string> active_chat_conversation();

// {"notificationsOn": bool, "muted": [ids]}
Json read_chat_prefs(commands::AppHandle& app);
void set_chat_mute(commands::AppHandle& app, std::string_view id, bool muted);

}  // namespace zv::messaging
