/*
 * Keeps the last conversation and contact lists in two layers: a locked copy in memory for this
 * run and JSON text in sync_state rows. A server reply is trimmed, compared with the memory copy
 * and, where it differs, written to its row; a change in the unread payload is also emitted as an
 * event. Readers take each list from memory first and fall back to its row. register_chat_known
 * has to run first, because without its state replies are dropped and only the rows can answer.
 */
#include "messaging/chat_known.h"

#include <optional>

#include "core/guarded.h"
#include "core/log.h"
#include "messaging/chat_call.h"
#include "store/db_state.h"

namespace zv::messaging {
namespace {

// An unset list means none was heard in this run, while an empty array means the server sent an
// empty one. Only conversations set fresh.
struct Lists {
  std::string account;
  std::optional<Json> conversations;  // arrays, trimmed
  std::optional<Json> contacts;
  bool fresh = false;
};

struct ChatKnown {
  Guarded<Lists> lists;
};

// A field missing here reaches neither the screens nor the comparison, so a change in it alone
// counts as no change.
constexpr const char* kConversationKeys[] = {"id",      "kind",        "workspaceId", "title",
                                             "memberIds", "unread", "lastMessage", "lastMsgAt"};
constexpr const char* kContactKeys[] = {"accountId", "name", "email", "avatar", "former", "sharedWorkspaceIds"};

// Returns nothing when the reply has no such array, so callers keep what they hold; an empty array
// is a valid result and replaces it. Items without a string id are dropped, and keys an item lacks
// stay absent instead of becoming null.
template <std::size_t N>
std::optional<Json> trimmed(const Json& reply, const char* list_key, const char* id_key, const char* const (&keys)[N]) {
  if (!reply.is_object()) return std::nullopt;
  auto list = reply.find(list_key);
  if (list == reply.end() || !list->is_array()) return std::nullopt;
  Json out = Json::array();
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    auto id = item.find(id_key);
    if (id == item.end() || !id->is_string()) continue;
    Json kept = Json::object();
    for (const char* k : keys)
      if (auto v = item.find(k); v != item.end()) kept[k] = *v;
    out.push_back(std::move(kept));
  }
  return out;
}

std::optional<Json> stored(commands::AppHandle& app, const char* key) {
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return std::nullopt;
  auto l = state->lock("chat: known lists");
  if (!l) return std::nullopt;
  auto v = (*l)->query_value<std::string>("SELECT value FROM sync_state WHERE key = ?1 AND typeof(value) = 'text'",
                                          std::string(key));
  if (!v || !*v) return std::nullopt;
  // With exceptions turned off, broken text parses to a discarded value, which fails the array
  // test and reads as no copy.
  Json parsed = Json::parse(**v, nullptr, false);
  if (!parsed.is_array()) return std::nullopt;
  return parsed;
}

// A failed write is only logged: the list in memory still serves this run, and the row keeps its
// former value.
void store_list(commands::AppHandle& app, const char* key, const Json& list) {
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return;
  auto l = state->lock("chat: keep known lists");
  if (!l) return;
  auto done = (*l)->execute(
      "INSERT INTO sync_state(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      std::string(key), list.dump());
  if (!done) logf("chat: keeping the last {} failed - {}", key, done.error().message);
}

// The account's lists as this run holds them, starting over for another account.
Lists& for_account(Lists& l, std::string_view account) {
  // The reference points into the guarded lists, so it may be used only while the caller holds the
  // lock. Even a read for another account clears what was held.
  if (l.account != account) l = Lists{std::string(account), std::nullopt, std::nullopt, false};
  return l;
}

}  // namespace

Json chat_unread_payload(const Json& conversations) {
  Json out = Json::array();
  if (conversations.is_array()) {
    for (const auto& c : conversations) {
      const auto unread = c.find("unread");
      // Every entry gets all four keys, so two payloads can be compared directly. An unread of "7"
      // or 1.5 counts as 0, and a missing kind or workspaceId becomes null.
      out.push_back({{"id", c.value("id", "")},
                     {"kind", c.contains("kind") ? c["kind"] : Json(nullptr)},
                     {"workspaceId", c.contains("workspaceId") ? c["workspaceId"] : Json(nullptr)},
                     {"unread", unread != c.end() && unread->is_number_integer() ? *unread : Json(0)}});
    }
  }
  return Json{{"conversations", std::move(out)}};
}

void note_chat_conversations(commands::AppHandle& app, std::string_view account, const Json& reply) {
  auto* known = app.states().try_get<ChatKnown>();
  auto list = trimmed(reply, "conversations", "id", kConversationKeys);
  if (!known || !list) return;
  bool changed = false, counts_changed = false;
  {
    auto l = known->lists.lock();
    if (!l) return;
    Lists& mine = for_account(**l, account);
    // Taken before the list is replaced below, or old and new counts would always match. Null
    // stands for no earlier list and equals no payload.
    const Json before = mine.conversations ? chat_unread_payload(*mine.conversations) : Json(nullptr);
    // The two flags differ on purpose: a new lastMessage with unread still 1 rewrites the row but
    // emits nothing, while unread going from 1 to 0 does both.
    changed = !mine.conversations || *mine.conversations != *list;
    // The first list of a run is said even when it matches: the badges may show a copy.
    counts_changed = !mine.fresh || before != chat_unread_payload(*list);
    mine.conversations = *list;
    mine.fresh = true;
  }
  // The lists lock is released by now, so it is not held while waiting for the database or while
  // the event goes out.
  if (changed) store_list(app, kKnownConversationsKey, *list);
  if (counts_changed) app.emit(kChatUnreadChangedEvent, chat_unread_payload(*list));
}

// Works like the conversations version but emits no event and leaves fresh alone, as contacts
// carry no unread counts.
void note_chat_contacts(commands::AppHandle& app, std::string_view account, const Json& reply) {
  auto* known = app.states().try_get<ChatKnown>();
  auto list = trimmed(reply, "contacts", "accountId", kContactKeys);
  if (!known || !list) return;
  bool changed = false;
  {
    auto l = known->lists.lock();
    if (!l) return;
    Lists& mine = for_account(**l, account);
    changed = !mine.contacts || *mine.contacts != *list;
    mine.contacts = *list;
  }
  if (changed) store_list(app, kKnownContactsKey, *list);
}

Json known_chat_lists(commands::AppHandle& app, std::string_view account) {
  std::optional<Json> conversations, contacts;
  bool fresh = false;
  if (auto* known = app.states().try_get<ChatKnown>()) {
    if (auto l = known->lists.lock()) {
      Lists& mine = for_account(**l, account);
      conversations = mine.conversations;
      contacts = mine.contacts;
      fresh = mine.fresh;
    }
  }
  // Each list falls back on its own, so conversations may come from memory and contacts from the
  // row. The stored copy isn't put into memory, so fresh stays false and the next server list is
  // still announced.
  if (!conversations) conversations = stored(app, kKnownConversationsKey);
  if (!contacts) contacts = stored(app, kKnownContactsKey);
  return Json{{"conversations", conversations.value_or(Json::array())},
              {"contacts", contacts.value_or(Json::array())},
              {"fresh", fresh}};
}

void refresh_known_conversations(commands::AppHandle& app, const std::string& token, const std::string& account) {
  auto r = chat_call("GET", "/v1/chat/conversations", std::nullopt, token);
  // An empty success arrives here as null, which has no list and so changes nothing either.
  if (r) note_chat_conversations(app, account, *r);
}

void register_chat_known(commands::StateRegistry& states) {
  // A repeated call keeps the existing state and the lists already heard.
  if (!states.try_get<ChatKnown>()) states.emplace<ChatKnown>();
}

}  // namespace zv::messaging
