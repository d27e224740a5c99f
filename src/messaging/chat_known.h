// What this computer last heard of the user's conversations and chat contacts. The chat
// screen shows it while the server cannot be reached, and every unread badge (the home
// rail, the workspace cards, the toolbar, the planner) reads its numbers from here, so
// that they all show the same count. The screens' list loads and the round's refresh keep
// it; a change of any conversation's unread count, or of the set of conversations, goes to
// every window as "chat-unread-changed". A copy is kept in the account database so that a
// program started without the server still has it.
#pragma once
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "commands/state_registry.h"
#include "core/json.h"

namespace zv::messaging {

inline constexpr const char* kChatUnreadChangedEvent = "chat-unread-changed";
inline constexpr const char* kKnownConversationsKey = "chat.known_conversations";
inline constexpr const char* kKnownContactsKey = "chat.known_contacts";

// Keeps the list of a conversations reply or a contacts reply, only the keys the screens
// read. A reply without its list changes nothing.
void note_chat_conversations(commands::AppHandle& app, std::string_view account, const Json& reply);
void note_chat_contacts(commands::AppHandle& app, std::string_view account, const Json& reply);

// {"conversations": [...], "contacts": [...], "fresh": bool} as last heard for the account,
// empty lists when nothing ever was; "fresh" once the server's list came in this run.
Json known_chat_lists(commands::AppHandle& app, std::string_view account);

// {"conversations": [{"id", "kind", "workspaceId", "unread"}]}: what the badges count.
Json chat_unread_payload(const Json& conversations);

// The round's refresh: the server's list, noted when it answers (a failure keeps what was
// heard).
void refresh_known_conversations(commands::AppHandle& app, const std::string& token, const std::string& account);

void register_chat_known(commands::StateRegistry& states);

}  // namespace zv::messaging
