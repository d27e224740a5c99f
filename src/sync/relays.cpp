/*
 * Registers commands that pass a screen's request on to the server and hand back its answer,
 * keeping nothing here between calls. Commands that take the session read its token first and stop
 * with an error if there is none; then they build the path and body and send through one of the
 * shared call helpers. The accounting check asks the health endpoint without a token, and the
 * booking base is answered from configuration with no request. Failures travel back as the
 * command's own error result.
 */
#include "sync/relays.h"

#include "config/accounting.h"

#include "commands/command.h"
#include "sync/api.h"
#include "sync/session.h"

namespace zv::sync {

namespace {

using commands::Arg;
using commands::CommandKind;
using commands::OptArg;
using commands::State;
using commands::command;
using commands::params;

// Turns a missing session token into the kNotSignedIn error, so a signed-out caller gets that
// answer before any request is built or sent.
Result<std::string> token_of(SyncSession& s) {
  auto t = current_session_token(s);
  if (!t) return fail(kNotSignedIn);
  return *t;
}

// A D request read the default way: 400–599 → the status text, else the body as JSON.
Result<Json> direct_read(SyncSession& s, std::string method, std::string path, std::optional<Json> body = std::nullopt,
                         std::chrono::milliseconds timeout = {}) {
  auto token = ZV_TRY(token_of(s));
  // The zero default timeout is passed on as it stands; only a caller that expects a long wait
  // gives its own.
  auto r = ZV_TRY(direct({std::move(method), std::move(path), std::move(body), token, timeout}));
  return direct_json(r);
}

// For fixed paths only: a path with an id or provider in it can fail to build, so those commands
// take the token and path themselves and make the same call.
Result<Json> relay(SyncSession& s, std::string_view method, const std::string& path, std::optional<Json> body = std::nullopt) {
  auto token = ZV_TRY(token_of(s));
  return api_call_json(method, path, body, token);
}

// "/v1/broker/{provider}{suffix}" with the provider as one encoded segment.
Result<std::string> broker_path(const std::string& provider, std::string_view suffix) {
  auto segment = ZV_TRY(path_segment(provider));
  // Only the provider is encoded. The suffix is appended as it stands, so it has to be a literal
  // with its own leading slash, or empty: provider "abc" with "/start" gives
  // "/v1/broker/abc/start".
  return "/v1/broker/" + segment + std::string(suffix);
}

// The id is encoded as a single segment, so a slash in it cannot lead to another route; an id that
// cannot be encoded fails here, before the request.
Result<std::string> widget_path(const std::string& id) {
  auto segment = ZV_TRY(path_segment(id));
  return "/v1/booking-widgets/" + segment;
}

// Keeps three outcomes apart: no reply is an error with the transport's text, a reply with a
// failure status is null, and a successful reply whose body cannot be read or parsed is a decode
// error.
Result<Json> providers_enabled() {
  HttpRequest req;
  req.url = endpoints().api + "/health";
  req.timeout = client_timeouts().health;
  auto r = api_client().send(req);
  if (!r) return fail(std::move(r.error().text));
  if (!r->success()) return Json(nullptr);
  if (!r->body_read) return fail(kDecodeText);
  auto v = parse_reply_json(r->body);
  if (!v) return fail(kDecodeText);
  return enabled_accounting_providers(*v);
}

}  // namespace

// Null means the reply has no usable "config" object, so nothing is known; an empty array means it
// has one and no known package is on. Callers need to keep the two apart.
Json enabled_accounting_providers(const Json& health) {
  if (!health.is_object()) return nullptr;
  auto it = health.find("config");
  if (it == health.end() || !it->is_object()) return nullptr;
  Json list = Json::array();
  // Walks the local table, not the reply, so unknown keys in the reply are ignored and the result
  // keeps the table's order. With table keys a, b and c, a config of {"c": true, "a": true, "b":
  // 1} gives ["a", "c"].
  for (const auto& package : config::kAccountingPackages) {
    auto k = it->find(package.key);
    // The type is tested before get<bool>(), which throws on a value that is not a boolean.
    if (k != it->end() && k->is_boolean() && k->get<bool>()) list.push_back(package.key);
  }
  return list;
}

// Each params list matches its handler's arguments by position, so the two must change together;
// two strings swapped in one of them would still compile.
void register_relay_commands(commands::Dispatcher& d) {
  const auto Async = CommandKind::Async;
  const auto session = State<SyncSession>("session");

  // Notices and consents.
  d.add(command("notices_list", Async, params(session),
                [](SyncSession& s) { return direct_read(s, "GET", "/v1/me/notices"); }));
  d.add(command("notice_dismiss", Async, params(session, Arg<std::string>("id")),
                [](SyncSession& s, std::string id) -> Result<Json> {
                  auto token = ZV_TRY(token_of(s));
                  // api_post is given the full address, base included, while the direct and
                  // api_call_json calls here are given the path alone.
                  return api_post(endpoints().api + "/v1/me/notices/dismiss", token, Json{{"id", id}});
                }));
  d.add(command("consents_get", Async, params(session),
                [](SyncSession& s) { return direct_read(s, "GET", "/v1/me/consents"); }));
  d.add(command("consents_set", Async, params(session, Arg<Json>("payload")),
                [](SyncSession& s, Json payload) -> Result<Json> {
                  auto token = ZV_TRY(token_of(s));
                  auto r = ZV_TRY(direct({"POST", "/v1/me/consents", std::move(payload), token, {}}));
                  // Only the status counts: the reply's body is not parsed, so an empty one cannot
                  // turn a saved consent into an error.
                  ZV_CHECK(direct_status(r));
                  return Json(nullptr);
                }));

  // Feedback and accounting availability.
  d.add(command("send_feedback", Async,
                params(session, Arg<std::string>("kind"), Arg<std::string>("message"), OptArg<std::string>("build"),
                       OptArg<std::string>("reference")),
                [](SyncSession& s, std::string kind, std::string message, std::optional<std::string> build,
                   std::optional<std::string> reference) {
                  // Absent options are sent as explicit nulls, so all four keys are in the body
                  // every time.
                  Json body{{"kind", kind},
                            {"message", message},
                            {"build", build ? Json(*build) : Json(nullptr)},
                            {"reference", reference ? Json(*reference) : Json(nullptr)}};
                  return direct_read(s, "POST", "/v1/feedback", std::move(body));
                }));
  d.add(command("accounting_providers_enabled", Async, params(), [] { return providers_enabled(); }));

  // Self-service migration.
  d.add(command("migration_self_status", Async, params(session),
                [](SyncSession& s) { return direct_read(s, "GET", "/v1/migration/self/status"); }));
  d.add(command("migration_self_run", Async, params(session), [](SyncSession& s) {
    // The run gets the long_run timeout, as the work happens while the request is open.
    return direct_read(s, "POST", "/v1/migration/self/run", std::nullopt, client_timeouts().long_run);
  }));

  // CRM action notice.
  d.add(command("crm_notify_action", Async,
                params(session, Arg<std::string>("email"), Arg<std::string>("dealTitle"), Arg<std::string>("nextStep"),
                       OptArg<std::string>("due"), OptArg<std::string>("company"), OptArg<std::string>("notes")),
                [](SyncSession& s, std::string email, std::string title, std::string next_step,
                   std::optional<std::string> due, std::optional<std::string> company,
                   std::optional<std::string> notes) -> Result<Json> {
                  auto token = ZV_TRY(token_of(s));
                  auto text_or_null = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
                  Json body{{"email", email},           {"dealTitle", title},
                            {"nextStep", next_step},    {"due", text_or_null(due)},
                            {"company", text_or_null(company)}, {"notes", text_or_null(notes)}};
                  // The reply's content is dropped, but a failed call still returns its error from
                  // here.
                  ZV_TRY(api_post(endpoints().api + "/v1/crm/notify-action", token, body));
                  return Json(nullptr);
                }));

  // Broker of outside connections.
  d.add(command("broker_start", Async, params(session, Arg<std::string>("provider")),
                [](SyncSession& s, std::string provider) -> Result<Json> {
                  auto token = ZV_TRY(token_of(s));
                  auto path = ZV_TRY(broker_path(provider, "/start"));
                  return api_call_json("POST", path, std::nullopt, token);
                }));
  d.add(command("broker_connections", Async, params(session),
                [](SyncSession& s) { return relay(s, "GET", "/v1/broker/connections"); }));
  d.add(command("broker_probe", Async, params(session, Arg<std::string>("provider")),
                [](SyncSession& s, std::string provider) -> Result<Json> {
                  auto token = ZV_TRY(token_of(s));
                  auto path = ZV_TRY(broker_path(provider, "/probe"));
                  return api_call_json("GET", path, std::nullopt, token);
                }));
  d.add(command("broker_disconnect", Async, params(session, Arg<std::string>("provider")),
                [](SyncSession& s, std::string provider) -> Result<Json> {
                  auto token = ZV_TRY(token_of(s));
                  // With no suffix the path is the provider's own, and the DELETE method alone
                  // says what is to happen to it.
                  auto path = ZV_TRY(broker_path(provider, ""));
                  return api_call_json("DELETE", path, std::nullopt, token);
                }));

  // Booking widgets.
  d.add(command("booking_widgets_list", Async, params(session),
                [](SyncSession& s) { return relay(s, "GET", "/v1/booking-widgets"); }));
  d.add(command("booking_widget_create", Async, params(session, Arg<Json>("input")),
                [](SyncSession& s, Json input) { return relay(s, "POST", "/v1/booking-widgets", std::move(input)); }));
  d.add(command("booking_widget_update", Async, params(session, Arg<std::string>("id"), Arg<Json>("input")),
                [](SyncSession& s, std::string id, Json input) -> Result<Json> {
                  auto token = ZV_TRY(token_of(s));
                  auto path = ZV_TRY(widget_path(id));
                  return api_call_json("PUT", path, std::move(input), token);
                }));
  d.add(command("booking_widget_delete", Async, params(session, Arg<std::string>("id")),
                [](SyncSession& s, std::string id) -> Result<Json> {
                  auto token = ZV_TRY(token_of(s));
                  auto path = ZV_TRY(widget_path(id));
                  return api_call_json("DELETE", path, std::nullopt, token);
                }));
  d.add(command("booking_widgets_identity_refresh", Async, params(session, Arg<Json>("identity")),
                [](SyncSession& s, Json identity) {
                  return relay(s, "POST", "/v1/booking-widgets/identity", std::move(identity));
                }));
  // Sync and without a session: it only reads configuration, so it also answers when signed out.
  d.add(command("booking_base", CommandKind::Sync, params(), [] { return Json(endpoints().bookings); }));
}

}  // namespace zv::sync
