/*
 * Sends queued chat messages, then pages through the server's updates from the stored cursor and
 * turns what came into one event and at most one alert. poll_chat_once and the round's chat step
 * both end in poll_chat_with, which does not look at the shared flag itself, so each of them takes
 * it beforehand. The cursor is stored page by page, so a failure half-way neither loses nor
 * repeats the earlier pages. Replies are read defensively: a field of the wrong type counts as
 * absent.
 */
#include "messaging/chat_poll.h"

#include <limits>

#include "core/log.h"
#include "messaging/chat_call.h"
#include "messaging/chat_known.h"
#include "messaging/chat_store.h"
#include "notices/alerts.h"
#include "sync/round.h"
#include "sync/session.h"

namespace zv::messaging {
namespace {

constexpr std::size_t kAlertBodyScalars = 120;

// The first `n` Unicode scalar values of UTF-8 text (a cut sequence at the end is left whole).
std::string first_scalars(const std::string& text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xC3 shifted right by 5 is 0x6, so two bytes. A
    // stray continuation byte counts as one, so the loop moves on whatever the input.
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // Keeps `i` within the text when a sequence is cut: a final 0xE2 asks for three bytes but only
    // one is left.
    i += std::min(len, text.size() - i);
    ++count;
  }
  return text.substr(0, i);
}

std::string text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_text(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string();
}

// A cursor the server sent: a JSON integer within the signed 64-bit range.
std::optional<std::int64_t> cursor_of(const Json& reply) {
  auto it = reply.find("cursor");
  if (it == reply.end() || !it->is_number_integer()) return std::nullopt;
  // An unsigned number passes the integer test too; 9223372036854775808 would turn negative in the
  // signed read below.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return it->get<std::int64_t>();
}

// The event carries the body because by then the row has been deleted from the outbox.
void drop_row(commands::AppHandle& app, const OutboxRow& row, const std::string& error) {
  logf("chat: outbox message dropped ({})", error);
  delete_outbox_row(app, row.id);
  app.emit("chat-outbox-dropped", Json{{"conversationId", row.conversation_id}, {"body", row.body}, {"error", error}});
}

// exchange returns the earlier value, so just one of several callers sees false and owns the flag.
// The loser's destructor must leave it alone, or it would release the winner's poll.
struct PollFlag {
  bool owned = false;
  PollFlag() : owned(!chat_poll_running().exchange(true)) {}
  ~PollFlag() {
    if (owned) chat_poll_running() = false;
  }
};

}  // namespace

std::atomic<bool>& chat_poll_running() {
  static std::atomic<bool> running{false};
  return running;
}

FlushResult flush_chat_outbox(commands::AppHandle& app, const std::string& token, const Clock& clock) {
  FlushResult out;
  const std::int64_t now = clock.now_seconds();
  for (const auto& row : read_outbox_batch(app)) {
    // The limit itself still counts as alive: at 604800 seconds a row is sent, at 604801 it is
    // dropped without a request.
    if (now - row.queued_at > kOutboxLifetimeSeconds) {
      drop_row(app, row, "expired");
      ++out.delivered;
      continue;
    }
    // An id that cannot form a path, such as an empty one, would fail again on every later flush,
    // so its row is given up.
    auto path = conversation_path(row.conversation_id, "/messages");
    if (!path) {
      drop_row(app, row, path.error().message);
      ++out.delivered;
      continue;
    }
    Json body{{"body", row.body}, {"kind", row.kind ? Json(*row.kind) : Json(nullptr)}};
    auto r = chat_call("POST", *path, body, token);
    if (r) {
      // Deleted only after a successful reply, so a cut connection leads to a second send rather
      // than a lost message.
      delete_outbox_row(app, row.id);
      ++out.delivered;
      continue;
    }
    // Leaves the loop instead of trying the next row, so later messages do not overtake this one.
    if (is_retryable_error(r.error())) {
      out.stopped = true;
      break;
    }
    drop_row(app, row, r.error().text);
    ++out.delivered;
  }
  if (out.delivered > 0) logf("chat: outbox drained {} queued message(s)", out.delivered);
  return out;
}

std::string chat_alert_title(commands::AppHandle& app, const Json& message, const Json& conversations,
                             const std::function<Json()>& contacts) {
  const std::string conversation_id = text_of(message, "conversationId");
  const Json* found = nullptr;
  if (conversations.is_object()) {
    if (auto list = conversations.find("conversations"); list != conversations.end() && list->is_array()) {
      for (const auto& c : *list) {
        // The text check comes first so that a message without a conversation id, read as "",
        // cannot match an entry that has no id.
        if (c.is_object() && is_text(c, "id") && c["id"].get<std::string>() == conversation_id) {
          found = &c;
          break;
        }
      }
    }
  }
  std::string title;
  if (found) {
    const std::string kind = is_text(*found, "kind") ? (*found)["kind"].get<std::string>() : std::string();
    if (kind == "group") {
      // Only a missing title gives "Group chat"; an empty one falls through to "New message" at
      // the end.
      title = is_text(*found, "title") ? (*found)["title"].get<std::string>() : "Group chat";
    } else if (kind == "team") {
      if (is_text(*found, "workspaceId"))
        title = chat_workspace_name(app, (*found)["workspaceId"].get<std::string>()).value_or("");
    } else {
      // Every other kind, a missing or non-text one included, is titled by its sender. The
      // contacts are asked for only here, which spares group and team alerts that request.
      const std::string sender = text_of(message, "senderId");
      const Json people = contacts();
      if (people.is_object()) {
        if (auto list = people.find("contacts"); list != people.end() && list->is_array()) {
          for (const auto& p : *list) {
            if (!p.is_object() || !is_text(p, "accountId") || p["accountId"].get<std::string>() != sender) continue;
            const std::string name = text_of(p, "name");
            title = !name.empty() ? name : text_of(p, "email");
            break;
          }
        }
      }
    }
  }
  return title.empty() ? "New message" : title;
}

std::uint64_t poll_chat_with(commands::AppHandle& app, const std::string& token, const std::string& own_id,
                             const Clock& clock) {
  // Goes before the fetch, so messages delivered now can already come back among this poll's
  // updates.
  const FlushResult flushed = flush_chat_outbox(app, token, clock);
  // Screens show queued messages as "sending…" until they hear of a change; a resend the
  // server had already kept brings no update, so the drained outbox is a change of its own.
  auto announce_outbox = [&] {
    if (flushed.delivered > 0) app.emit("chat-updates", Json(0));
  };

  // No stored cursor, an unreadable one and an unavailable database all look like a first poll,
  // which starts from 0.
  const auto stored = load_chat_cursor(app);
  const bool first_poll = !stored;
  std::int64_t since = stored.value_or(0);
  std::vector<Json> fetched;
  for (int page = 1; page <= kUpdatePagesPerPoll; ++page) {
    auto r = chat_call("GET", fmt::format("/v1/chat/updates?since={}&limit=500", since), std::nullopt, token);
    // A page that fails ends the fetching; what earlier pages brought (their cursor is
    // stored) is still announced.
    if (!r) break;
    if (!r->is_object()) break;
    if (auto m = r->find("messages"); m != r->end() && m->is_array())
      for (auto& msg : *m) fetched.push_back(std::move(msg));
    // An unusable or unchanged cursor is not written, but the page's messages still count.
    if (auto next = cursor_of(*r); next && *next != since) {
      since = *next;
      store_chat_cursor(app, since);
    }
    auto more = r->find("hasMore");
    if (more == r->end() || !more->is_boolean() || !more->get<bool>()) break;
  }
  const std::uint64_t count = fetched.size();
  // A first poll brings old history, so it raises no alert and does not announce its count.
  if (first_poll || fetched.empty()) {
    announce_outbox();
    return count;
  }

  const bool on = chat_notifications_on(chat_setting_value(app, kChatNotificationsKey));
  const auto muted = muted_chat_conversations(app);
  const auto active = active_chat_conversation();
  const Json* last = nullptr;
  std::size_t notifiable = 0;
  for (const auto& m : fetched) {
    if (!m.is_object()) continue;
    // With a known own id, a message without a sender counts as somebody else's. With an empty own
    // id it is the reverse: a named sender counts and a nameless message is skipped.
    if (is_text(m, "senderId")) {
      if (!own_id.empty() && m["senderId"].get<std::string>() == own_id) continue;
    } else if (own_id.empty()) {
      continue;
    }
    if (auto d = m.find("deleted"); d != m.end() && d->is_boolean() && d->get<bool>()) continue;
    const std::string conversation = text_of(m, "conversationId");
    if (muted.contains(conversation)) continue;
    if (active && *active == conversation) continue;
    // Points into `fetched`, which must not grow or shrink until the alert is built.
    last = &m;
    ++notifiable;
  }
  if (on && last) {
    const std::string body = first_scalars(text_of(*last, "body"), kAlertBodyScalars);
    auto conversations = chat_call("GET", "/v1/chat/conversations", std::nullopt, token);
    std::string title = chat_alert_title(app, *last, conversations ? *conversations : Json(nullptr), [&]() -> Json {
      auto c = chat_call("GET", "/v1/chat/contacts", std::nullopt, token);
      return c ? *c : Json(nullptr);
    });
    // The title already stands for one message, so three notifiable ones give "(+2 more)".
    if (notifiable > 1) title += fmt::format(" (+{} more)", notifiable - 1);
    notices::alert_or_hold(app, std::nullopt, title, body, "alert");
  }
  // Sent even when no alert was raised, since muted and own messages change the screens too.
  app.emit("chat-updates", Json(count));
  return count;
}

std::uint64_t poll_chat_once(commands::AppHandle& app, const Clock& clock) {
  // Taken before the session is looked up; the early returns below release it through the
  // destructor.
  PollFlag flag;
  if (!flag.owned) return 0;
  auto* session = app.states().try_get<sync::SyncSession>();
  if (!session) return 0;
  auto s = sync::current_server_session(*session);
  if (!s) return 0;
  return poll_chat_with(app, s->token, s->account_id, clock);
}

void register_chat_round_step(commands::StateRegistry& states) {
  sync::RoundStep step;
  // A gate that answers true has taken the flag, so the body must run afterwards; otherwise every
  // later poll answers 0.
  step.gate = [](sync::RoundContext&) { return !chat_poll_running().exchange(true); };
  step.body = [](sync::RoundContext& ctx) -> Result<std::uint64_t> {
    // Clears the flag on every way out of the body, and not before the refresh of the known
    // conversations is done.
    struct Release {
      ~Release() { chat_poll_running() = false; }
    } release;
    const auto fetched = poll_chat_with(ctx.app, ctx.token, ctx.account_id, ctx.clock);
    // Once per round the unread counts come in whatever the updates said: a first poll is
    // silent, and reading on another computer sends no update.
    refresh_known_conversations(ctx.app, ctx.token, ctx.account_id);
    return fetched;
  };
  sync::round_steps(states).fill(sync::RoundSlot::chat, std::move(step));
}

}  // namespace zv::messaging
