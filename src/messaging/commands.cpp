/*
 * Registers the chat and mail commands and carries out the chat ones, mostly by relaying them to
 * the server. A relayed command takes the session token, builds its path, makes the call and
 * returns the reply or the error's text. Two commands also use the local outbox: a send that met a
 * passing failure is stored there, and the newest page of a conversation shows the stored rows
 * after the server's messages. Preferences and the open conversation stay on the device and ask
 * for no session.
 */
#include <ctime>

#include "commands/command.h"
#include "messaging/chat_call.h"
#include "messaging/chat_known.h"
#include "messaging/chat_poll.h"
#include "messaging/chat_store.h"
#include "messaging/mail.h"
#include "messaging/mail_in.h"
#include "messaging/mail_tray.h"
#include "messaging/messaging.h"
#include "sync/http.h"
#include "sync/session.h"

namespace zv::messaging {
namespace {

using commands::AppHandle;
using commands::Application;
using commands::Arg;
using commands::CommandKind;
using commands::OptArg;
using commands::State;
using commands::command;
using commands::params;
using sync::SyncSession;

// Fails with the refusal text when nobody is signed in, so a ZV_TRY on it ends the command before
// anything is sent or queued.
Result<std::string> token_of(SyncSession& s) { return sync::session_token_or_refusal(s); }

// The path comes as a Result so that a builder such as conversation_path can be passed in
// directly. The token is checked first: signed out, the id ".." gives "Not signed in."; signed in,
// it gives the path error. Neither reaches the server.
Result<Json> relay(SyncSession& s, std::string_view method, Result<std::string> path, std::optional<Json> body = std::nullopt) {
  auto token = ZV_TRY(token_of(s));
  auto p = ZV_TRY(std::move(path));
  auto r = chat_call(method, p, body, token);
  // Only the text goes on and the status is dropped. A command that must tell a passing failure
  // from a refusal has to use chat_call itself, as chat_send does.
  if (!r) return fail(std::move(r.error().text));
  return std::move(*r);
}

Result<Json> chat_messages(AppHandle& app, SyncSession& s, const std::string& id, std::optional<std::int64_t> before) {
  auto path = ZV_TRY(conversation_path(id, "/messages"));
  if (before) path += "?beforeSeq=" + std::to_string(*before);
  auto reply = ZV_TRY(relay(s, "GET", path));
  // An older page returns before the outbox is read; otherwise the waiting messages would be
  // repeated on each page.
  if (before) return reply;
  const std::string me = sync::current_account_id(s).value_or("");
  // An outbox that cannot be read fails the command here, although the server's reply has already
  // arrived.
  auto rows = ZV_TRY(outbox_rows_of(app, id));
  // The shape is checked before anything is added. A reply that is null or has no "messages" array
  // goes back unchanged.
  if (rows.empty() || !reply.is_object()) return reply;
  auto list = reply.find("messages");
  if (list == reply.end() || !list->is_array()) return reply;
  // The rows come oldest first and are appended, so they stand after the server's messages in the
  // order they were written. Their seq is 0, so the position alone carries that order.
  for (const auto& r : rows) list->push_back(pending_message_json(r.id, id, me, r.kind, r.body, r.queued_at));
  return reply;
}

Result<Json> chat_send(AppHandle& app, SyncSession& s, const std::string& id, const std::string& body,
                       const std::optional<std::string>& kind) {
  // Token and path are settled before the call, so a missing session or an unusable id is an error
  // and never a queued message.
  auto token = ZV_TRY(token_of(s));
  auto path = ZV_TRY(conversation_path(id, "/messages"));
  auto r = chat_call("POST", path, Json{{"body", body}, {"kind", kind ? Json(*kind) : Json(nullptr)}}, token);
  if (r) return std::move(*r);
  // Refused or taken by the server: said as it is, and nothing is kept to send again.
  if (!is_retryable_error(r.error())) return fail(std::move(r.error().text));
  // An unknown account gives an empty senderId; it does not stop the message from being queued.
  const std::string me = sync::current_account_id(s).value_or("");
  auto row = queue_chat_message(app, id, kind, body);
  // The text keeps the reason the send failed, for example "offline, and queueing failed (HTTP
  // 503)".
  if (!row) return fail("offline, and queueing failed ({})", r.error().text);
  // Queueing counts as success, and the id tells the caller that the message is still waiting: row
  // 7 becomes "outbox-7". The time is taken here and not read back from the row.
  return Json{{"message", pending_message_json(*row, id, me, kind, body, static_cast<std::int64_t>(std::time(nullptr)))}};
}

}  // namespace

// The entries in params are handed to the function in the order listed, so a change to one list
// needs the same change in the other.
void register_messaging_module(commands::Dispatcher& d, commands::StateRegistry& states) {
  const auto Sync = CommandKind::Sync;
  const auto Async = CommandKind::Async;
  const auto session = State<SyncSession>("session");

  // Local preferences.
  d.add(command("chat_prefs", Sync, params(Application()), [](AppHandle& app) -> Result<Json> { return read_chat_prefs(app); }));
  d.add(command("chat_set_mute", Sync, params(Application(), Arg<std::string>("id"), Arg<bool>("muted")),
                [](AppHandle& app, std::string id, bool muted) -> Result<Json> {
                  set_chat_mute(app, id, muted);
                  return Json(nullptr);
                }));
  d.add(command("chat_set_notifications", Sync, params(Application(), Arg<bool>("on")),
                [](AppHandle& app, bool on) -> Result<Json> {
                  // Off must be written as exactly "0", since chat_notifications_on reads any
                  // other text, even "false", as on.
                  put_chat_setting(app, kChatNotificationsKey, on ? "1" : "0");
                  return Json(nullptr);
                }));
  d.add(command("chat_set_active", Sync, params(OptArg<std::string>("id")), [](std::optional<std::string> id) -> Result<Json> {
    set_active_chat_conversation(std::move(id));
    return Json(nullptr);
  }));

  // The poll.
  d.add(command("chat_poll_now", Async, params(Application()),
                [](AppHandle& app) -> Result<Json> { return Json(poll_chat_once(app)); }));

  // Conversations and members.
  // The lists pass through unchanged; what they hold is also kept for the badges and for
  // showing while the server cannot be reached.
  d.add(command("chat_conversations", Async, params(Application(), session), [](AppHandle& app, SyncSession& s) {
    auto reply = relay(s, "GET", std::string("/v1/chat/conversations"));
    // Only a successful reply is noted, so a failed call does not overwrite what was kept before.
    if (reply) note_chat_conversations(app, sync::current_account_id(s).value_or(""), *reply);
    return reply;
  }));
  d.add(command("chat_contacts", Async, params(Application(), session), [](AppHandle& app, SyncSession& s) {
    auto reply = relay(s, "GET", std::string("/v1/chat/contacts"));
    if (reply) note_chat_contacts(app, sync::current_account_id(s).value_or(""), *reply);
    return reply;
  }));
  // Asks with the account id that the two commands above note their lists under, or with an empty
  // one when signed out.
  d.add(command("chat_known_lists", Sync, params(Application(), session), [](AppHandle& app, SyncSession& s) -> Result<Json> {
    return known_chat_lists(app, sync::current_account_id(s).value_or(""));
  }));
  // The input must be present but may be any JSON value; it is sent as it stands, and judging its
  // fields is left to the server.
  d.add(command("chat_create", Async, params(session, Arg<Json>("input")),
                [](SyncSession& s, Json input) { return relay(s, "POST", std::string("/v1/chat/conversations"), std::move(input)); }));
  d.add(command("chat_rename", Async, params(session, Arg<std::string>("id"), Arg<std::string>("title")),
                [](SyncSession& s, std::string id, std::string title) {
                  return relay(s, "PATCH", conversation_path(id), Json{{"title", title}});
                }));
  d.add(command("chat_leave", Async, params(session, Arg<std::string>("id")),
                [](SyncSession& s, std::string id) { return relay(s, "POST", conversation_path(id, "/leave")); }));
  d.add(command("chat_add_members", Async, params(session, Arg<std::string>("id"), Arg<std::vector<std::string>>("accountIds")),
                [](SyncSession& s, std::string id, std::vector<std::string> ids) {
                  return relay(s, "POST", conversation_path(id, "/members"), Json{{"accountIds", ids}});
                }));

  // Messages.
  d.add(command("chat_messages", Async, params(Application(), session, Arg<std::string>("id"), OptArg<std::int64_t>("beforeSeq")),
                chat_messages));
  d.add(command("chat_send", Async,
                params(Application(), session, Arg<std::string>("id"), Arg<std::string>("body"), OptArg<std::string>("kind")),
                chat_send));
  d.add(command("chat_edit_message", Async,
                params(session, Arg<std::string>("id"), OptArg<std::string>("body"), OptArg<bool>("delete")),
                [](SyncSession& s, std::string id, std::optional<std::string> body, std::optional<bool> del) {
                  // Only the fields the caller gave are sent, so an edit carries no "delete" and a
                  // deletion needs no "body". With neither, an empty object goes out.
                  Json req = Json::object();
                  if (body) req["body"] = *body;
                  if (del) req["delete"] = *del;
                  return relay(s, "PATCH", message_path(id), std::move(req));
                }));
  d.add(command("chat_read", Async, params(session, Arg<std::string>("id"), Arg<std::int64_t>("seq")),
                [](SyncSession& s, std::string id, std::int64_t seq) {
                  return relay(s, "POST", conversation_path(id, "/read"), Json{{"seq", seq}});
                }));
  d.add(command("chat_receipts", Async, params(session, Arg<std::string>("id")),
                [](SyncSession& s, std::string id) { return relay(s, "GET", conversation_path(id, "/receipts")); }));
  d.add(command("chat_search", Async, params(session, Arg<std::string>("q")), [](SyncSession& s, std::string q) {
    // The query is escaped here because the path is handed on ready-made: "<img" becomes "%3Cimg".
    return relay(s, "GET", "/v1/chat/search?q=" + sync::percent_encode(q));
  }));

  // The mail-in address.
  d.add(command("mail_address", Async, params(session), [](SyncSession& s) -> Result<Json> {
    auto token = ZV_TRY(token_of(s));
    return mail_request("GET", "/v1/mail/address", std::nullopt, token);
  }));
  d.add(command("mail_address_rotate", Async, params(session), [](SyncSession& s) -> Result<Json> {
    auto token = ZV_TRY(token_of(s));
    // This sends an empty object, unlike chat_leave, which sends no body at all.
    return mail_request("POST", "/v1/mail/address/rotate", Json::object(), token);
  }));
  d.add(command("mail_senders_set", Async, params(session, Arg<std::vector<std::string>>("senders")),
                [](SyncSession& s, std::vector<std::string> senders) -> Result<Json> {
                  auto token = ZV_TRY(token_of(s));
                  return mail_request("POST", "/v1/mail/address/senders", Json{{"senders", senders}}, token);
                }));

  // The tray and the filed mail.
  d.add(command("mail_tray", Sync, params(Application()), mail_tray));
  d.add(command("mail_timeline", Sync, params(Application(), Arg<std::string>("contactId")), mail_timeline));
  d.add(command("mail_tray_file", Sync, params(Application(), Arg<std::string>("id"), Arg<std::string>("contactId")), mail_tray_file));
  d.add(command("mail_tray_discard", Sync, params(Application(), Arg<std::string>("id")), mail_tray_discard));
  d.add(command("mail_last_emailed", Sync, params(Application(), Arg<std::string>("workspaceId")), mail_last_emailed));

  register_chat_known(states);
  register_chat_round_step(states);
  register_mail_in(states);
}

}  // namespace zv::messaging
