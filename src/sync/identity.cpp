/*
 * Talks to the identity service through flows: one request creates a flow and yields its id, a
 * second submits the user's input under that id. Both go out through identity_send, and replies
 * are read with lookups that treat a missing or oddly shaped field as absent. Three text
 * functions, for no reply, an unusable body and a refusing status, log the detail and return words
 * for the user. Recovery alone carries cookies and a CSRF token from one request to the next, and
 * it shares a SettingsSlot with later attempts, so the order of its steps matters.
 */
#include "sync/identity.h"

#include <map>

#include "core/log.h"
#include "sync/api.h"

namespace zv::sync {

namespace {

// A non-object or a missing key gives a shared null, so lookups can be chained without checks. For
// {"error": "x"}, member(member(v, "error"), "id") first yields the string and then null. The
// reference points into `v` or at the static, so `v` must outlive it.
const Json& member(const Json& v, const char* key) {
  static const Json null_value;
  if (!v.is_object()) return null_value;
  auto it = v.find(key);
  return it == v.end() ? null_value : *it;
}

std::optional<std::string> string_at(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

// A readable candidate: a string that names no internal failure.
std::optional<std::string> readable(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  auto s = v.get<std::string>();
  // Dropping the text here lets the message loops of parse_identity_error move on to their next
  // candidate instead of showing the user the service's internals.
  if (is_internal_service_text(s)) return std::nullopt;
  return s;
}

// Creates an API flow: the flow id, or the failure text.
Result<std::string> create_flow(const IdentityCall& call, std::string_view act, std::string_view missing_id) {
  auto r = identity_send(call);
  if (!r) return fail(sign_in_unreachable_text(act, r.error()));
  auto body = parse_reply_json(r->body_read ? r->body : std::string());
  if (!body) return fail(identity_bad_response_text(act, body.error().message));
  // The HTTP status is not consulted: a refusal whose JSON body has no top-level "id" ends here,
  // with `missing_id` as the logged detail.
  auto id = string_at(member(*body, "id"));
  if (!id) return fail(identity_bad_response_text(act, missing_id));
  return *id;
}

// Builds the second request of a flow, a POST with the flow id in the query: path
// "/self-service/login" and id "ab12" go out as "/self-service/login?flow=ab12". Nothing is sent
// until the result is passed to identity_send.
IdentityCall submit(std::string path, const std::string& flow_id, Json body, bool accept = false) {
  IdentityCall c;
  c.method = "POST";
  c.path = std::move(path);
  c.query_name = "flow";
  c.query_value = flow_id;
  c.accept_json = accept;
  c.body = std::move(body);
  return c;
}

std::string error_id_for_log(const Json& body) { return error_id_of(body).value_or("none"); }

}  // namespace

// ---- reading replies -------------------------------------------------------------------------

std::optional<std::string> session_token_from_reply(const Json& reply) {
  // A top-level token wins; the "continue_with" items are searched in order only when there is
  // none.
  if (auto t = string_at(member(reply, "session_token"))) return t;
  const Json& cw = member(reply, "continue_with");
  if (cw.is_array())
    for (const auto& item : cw)
      if (auto t = string_at(member(item, "ory_session_token"))) return t;
  return std::nullopt;
}

std::optional<std::string> flow_id_from_redirect(const std::optional<std::string>& address) {
  if (!address) return std::nullopt;
  // Everything after the first "flow=" is cut twice: at a second "flow=", then at the first "&".
  // "?flow=a&x=flow=b" becomes "a&x=" and then "a". An empty value, as in "?flow=&x=1", gives an
  // empty string, which is not the same as no id.
  const auto at = address->find("flow=");
  if (at == std::string::npos) return std::nullopt;
  std::string part = address->substr(at + 5);
  if (auto next = part.find("flow="); next != std::string::npos) part = part.substr(0, next);
  if (auto amp = part.find('&'); amp != std::string::npos) part = part.substr(0, amp);
  return part;
}

// Finds the token among the form nodes of a flow. An empty result means none was found;
// recovery_start relies on that to keep the token it already has.
std::string csrf_token_of(const Json& reply) {
  const Json& nodes = member(member(reply, "ui"), "nodes");
  if (!nodes.is_array()) return {};
  for (const auto& node : nodes) {
    const Json& attrs = member(node, "attributes");
    // A node with the right name but a value that is not text is passed over, and the search goes
    // on.
    if (member(attrs, "name") == "csrf_token" && member(attrs, "value").is_string())
      return member(attrs, "value").get<std::string>();
  }
  return {};
}

// Folds new Set-Cookie headers into a jar already in the form of a Cookie header. The jar is read
// first and the headers after it in order, so for a repeated name the latest value wins.
// Attributes such as Path are dropped, and the map makes the result come out sorted by name.
std::string merge_set_cookies(std::string_view jar, const std::vector<std::string>& set_cookies) {
  std::map<std::string, std::string> pairs;
  std::size_t start = 0;
  // The bound includes jar.size() so that a jar ending in "; " gives one last empty piece, which
  // is skipped. An empty jar passes through once in the same way.
  while (start <= jar.size()) {
    auto end = jar.find("; ", start);
    std::string_view piece = jar.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty()) {
      if (auto eq = piece.find('='); eq != std::string_view::npos)
        pairs[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
    }
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  for (const auto& header : set_cookies) {
    bool clean = true;
    // One byte outside tab and printable ASCII drops the whole header, so nothing of it can end up
    // in a Cookie header sent later.
    for (unsigned char c : header)
      if (c != 9 && (c < 32 || c > 126)) clean = false;
    if (!clean) continue;
    std::string_view v = header;
    v = v.substr(0, v.find(';'));
    // Only the first "=" separates name from value: "k=v=w" is stored as name "k" and value "v=w".
    // A header with no "=" before its first ";" is ignored.
    auto eq = v.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = v.substr(0, eq);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    pairs[std::string(name)] = std::string(v.substr(eq + 1));
  }
  std::string out;
  for (const auto& [k, val] : pairs) {
    if (!out.empty()) out += "; ";
    out += k + "=" + val;
  }
  return out;
}

// Matches by case-sensitive substring, so a phrase anywhere in a longer sentence marks the whole
// text as internal.
bool is_internal_service_text(std::string_view text) {
  for (auto phrase : {"net/http", "request canceled", "Unable to initialize", "context deadline", "context cancellation"})
    if (text.find(phrase) != std::string_view::npos) return true;
  return false;
}

// Searches from the most specific place to the most general: the form's first message, then the
// messages on its nodes, then the "error" object. None means the reply holds nothing fit to show,
// and the caller supplies its own words.
std::optional<std::string> parse_identity_error(const Json& reply) {
  const Json& ui = member(reply, "ui");
  const Json& messages = member(ui, "messages");
  if (messages.is_array() && !messages.empty())
    if (auto t = readable(member(messages[0], "text"))) return t;
  const Json& nodes = member(ui, "nodes");
  if (nodes.is_array()) {
    // Two passes over the same nodes: errors first, then everything else, so an info message on an
    // early node cannot hide an error on a later one. A message without a "type" belongs to the
    // second pass.
    for (bool want_error : {true, false}) {
      for (const auto& node : nodes) {
        const Json& ms = member(node, "messages");
        if (!ms.is_array()) continue;
        for (const auto& m : ms) {
          const bool is_error = member(m, "type") == "error";
          if (is_error != want_error) continue;
          if (auto t = readable(member(m, "text"))) return t;
        }
      }
    }
  }
  const Json& error = member(reply, "error");
  // A textual reason settles the result even when it is internal: the answer is then none, and
  // "message" is not tried. "message" counts only when the reason is absent or not text.
  if (member(error, "reason").is_string()) return readable(member(error, "reason"));
  return readable(member(error, "message"));
}

std::optional<std::string> error_id_of(const Json& reply) { return string_at(member(member(reply, "error"), "id")); }

// ---- failure texts ---------------------------------------------------------------------------

std::string identity_status_error_text(std::string_view act, int status, const Json& body) {
  // Logged before any branch, since the texts below carry no status.
  logf("kratos HTTP {} while {}", status, act);
  // 429 and the 5xx range are decided before the body is read, so whatever text the service sent
  // with them is not shown. A 403, by contrast, shows the body's readable text if it has one.
  if (status == 429) return "Too many attempts. Wait a minute, then try again.";
  if (status >= 500 && status <= 599)
    return "Zorvane's sign-in service hit a problem. It's not you - please try again in a moment.";
  if (auto t = parse_identity_error(body)) return *t;
  return "Something went wrong. Please try again.";
}

std::string identity_bad_response_text(std::string_view act, std::string_view detail) {
  logf("kratos bad response while {}: {}", act, detail);
  return kBadResponseText;
}

// `act` has to read well after both "while" and "interrupted", as "signing you in" does. The
// transport's own wording goes to the log only.
std::string sign_in_unreachable_text(std::string_view act, const TransportError& e) {
  logf("net fail while {}: {}", act, e.text);
  switch (e.kind) {
    case TransportKind::timeout:
      return fmt::format("The connection timed out while {}. Check your internet connection and try again.", act);
    case TransportKind::connect:
      return fmt::format("Couldn't reach Zorvane's sign-in service while {}. Check your internet connection, then try again.",
                         act);
    case TransportKind::other:
      break;
  }
  return fmt::format("A network problem interrupted {}. Please try again.", act);
}

std::string code_mismatch_text_or(std::optional<std::string> text) { return text ? *text : kCodeMismatchText; }

std::string reset_unfinished_text() { return "Couldn't finish the reset. Please try again."; }

// Folds an unread body and one that does not parse into null, on which every lookup here finds
// nothing. That suits refusals, where the status already tells the failure; successful replies
// that must hold an id or token are parsed directly, so that the parse error can be logged.
Json json_or_null(const HttpResponse& r) {
  if (!r.body_read) return nullptr;
  auto v = parse_reply_json(r.body);
  return v ? *v : Json(nullptr);
}

// ---- requests ----------------------------------------------------------------------------------

std::expected<HttpResponse, TransportError> identity_send(const IdentityCall& call) {
  HttpRequest req;
  req.method = call.method;
  req.url = endpoints().identity + call.path;
  // Only the value is encoded; the name is appended as it stands and so must be a plain literal.
  if (call.query_name) req.url += "?" + *call.query_name + "=" + percent_encode(call.query_value);
  if (call.accept_json) req.headers.emplace_back("Accept", "application/json");
  // An empty jar sends no Cookie header at all, rather than an empty one.
  if (call.cookie && !call.cookie->empty()) req.headers.emplace_back("Cookie", *call.cookie);
  if (call.token) req.headers.emplace_back("X-Session-Token", *call.token);
  if (call.body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = call.body->dump();
  }
  return api_client().send(req);
}

// ---- flows ------------------------------------------------------------------------------------

Result<std::string> sign_in(const std::string& email, const std::string& password) {
  const auto act = activity::signing_in;
  auto flow = ZV_TRY(create_flow({"GET", "/self-service/login/api"}, act, "no login flow id"));
  auto r = identity_send(
      submit("/self-service/login", flow, Json{{"method", "password"}, {"identifier", email}, {"password", password}}));
  if (!r) return fail(sign_in_unreachable_text(act, r.error()));
  if (r->success()) {
    auto body = parse_reply_json(r->body_read ? r->body : std::string());
    if (!body) return fail(identity_bad_response_text(act, body.error().message));
    auto token = string_at(member(*body, "session_token"));
    if (!token) return fail(identity_bad_response_text(act, "no session token in response"));
    return *token;
  }
  // Answered before the body is read, so the check for an unverified address below is reached only
  // with other statuses.
  if (r->status == 400) return fail("Incorrect email or password.");
  const Json body = json_or_null(*r);
  if (error_id_of(body) == "session_verified_address_required")
    return fail("verify_email: This email hasn't been verified yet. Enter the code we emailed you to finish setting up.");
  return fail(identity_status_error_text(act, r->status, body));
}

Result<std::string> send_verification_code(const std::string& email) {
  const auto act = activity::sending_code;
  IdentityCall create{"GET", "/self-service/verification/api"};
  create.accept_json = true;
  auto flow = ZV_TRY(create_flow(create, act, "no verification flow id"));
  auto r = identity_send(submit("/self-service/verification", flow, Json{{"method", "code"}, {"email", email}}, true));
  if (!r) return fail(sign_in_unreachable_text(act, r.error()));
  // The id returned is the one the code belongs to, so the caller must keep it for the code check.
  if (r->success()) return flow;
  return fail(identity_status_error_text(act, r->status, json_or_null(*r)));
}

Result<std::string> sign_up_start(const std::string& email, const std::string& password) {
  const auto act = activity::creating_account;
  auto flow = ZV_TRY(create_flow({"GET", "/self-service/registration/api"}, act, "no registration flow id"));
  auto r = identity_send(submit("/self-service/registration", flow,
                                Json{{"method", "password"}, {"traits", {{"email", email}}}, {"password", password}}));
  if (!r) return fail(sign_in_unreachable_text(act, r.error()));
  if (!r->success()) return fail(identity_status_error_text(act, r->status, json_or_null(*r)));
  auto body = parse_reply_json(r->body_read ? r->body : std::string());
  if (!body) return fail(identity_bad_response_text(act, body.error().message));
  // The registration reply may already name a verification flow. Its id is preferred, because
  // starting another flow would mail another code.
  const Json& cw = member(*body, "continue_with");
  if (cw.is_array())
    for (const auto& item : cw)
      if (member(item, "action") == "show_verification_ui")
        if (auto id = string_at(member(member(item, "flow"), "id"))) return *id;
  // The registration has been accepted by now, so a failure from here on does not mean that no
  // account was made.
  return send_verification_code(email);
}

namespace {
// The code check both sign-up and the account settings make; none when accepted.
Result<std::optional<HttpResponse>> check_code(const std::string& flow_id, const std::string& code, Json* body) {
  // Three outcomes: a failure when no reply came, an empty optional when the code was accepted,
  // and the response itself when it was refused. `body` is filled in the last two, so callers can
  // look for the reason there.
  auto r = identity_send(submit("/self-service/verification", flow_id, Json{{"method", "code"}, {"code", code}}, true));
  if (!r) return fail(sign_in_unreachable_text(activity::checking_code, r.error()));
  *body = json_or_null(*r);
  // A success status is not enough: the service can answer 200 with the form shown again for a
  // wrong code, so the state must also say the challenge was passed.
  if (r->success() && member(*body, "state") == "passed_challenge") return std::optional<HttpResponse>();
  return std::optional<HttpResponse>(std::move(*r));
}
}  // namespace

Result<void> sign_up_check_code(const std::string& flow_id, const std::string& code) {
  Json body;
  auto refused = ZV_TRY(check_code(flow_id, code, &body));
  if (!refused) return {};
  logf("signup verify: HTTP {} state={}", refused->status, string_at(member(body, "state")).value_or("none"));
  if (error_id_of(body) == "self_service_flow_expired") return fail(kExpiredSignUpText);
  // A refusal may carry a 200, so the words come from the body and not from the status.
  return fail(code_mismatch_text_or(parse_identity_error(body)));
}

Result<void> verify_email_code(const std::string& flow_id, const std::string& code) {
  Json body;
  auto refused = ZV_TRY(check_code(flow_id, code, &body));
  if (!refused) return {};
  if (error_id_of(body) == "self_service_flow_expired")
    return fail("That code has expired or was already used. Start the change again to get a fresh one.");
  return fail(identity_status_error_text(activity::checking_code, refused->status, body));
}

// Returns nothing, so callers cannot tell whether the session ended. `why` only labels the log
// line, and the token itself is not logged.
void end_identity_session(const std::string& token, std::string_view why) {
  IdentityCall c;
  c.method = "DELETE";
  c.path = "/self-service/logout/api";
  c.accept_json = true;
  c.body = Json{{"session_token", token}};
  auto r = identity_send(c);
  if (!r) logf("identity logout ({}) failed: {}", why, r.error().text);
  else if (!r->success()) logf("identity logout ({}): HTTP {}", why, r->status);
}

// ---- recovery -----------------------------------------------------------------------------------

void SettingsSlot::empty() {
  // A lock that cannot be had makes this and fill do nothing, without an error.
  if (auto l = slot_.lock()) (*l)->reset();
}
void SettingsSlot::fill(LiveSettingsFlow flow) {
  if (auto l = slot_.lock()) **l = std::move(flow);
}
// Hands out a snapshot taken under the lock, which later calls of fill or empty do not alter. None
// stands both for an empty slot and for a lock that could not be had.
std::optional<LiveSettingsFlow> SettingsSlot::copy() {
  auto l = slot_.lock();
  if (!l) return std::nullopt;
  return **l;
}

Result<RecoveryFlow> recovery_start(SettingsSlot& slot, const std::string& email) {
  const auto act = activity::sending_code;
  // Emptied before the first request, so a settings flow left by an earlier recovery is gone even
  // if this start fails.
  slot.empty();
  IdentityCall create{"GET", "/self-service/recovery/browser"};
  create.accept_json = true;
  auto r = identity_send(create);
  if (!r) return fail(sign_in_unreachable_text(act, r.error()));
  // A browser flow ties its CSRF token to a cookie set by this reply. Both must go back with the
  // submit, or the service refuses it.
  std::string jar = merge_set_cookies("", r->header_values("set-cookie"));
  auto body = parse_reply_json(r->body_read ? r->body : std::string());
  if (!body) return fail(identity_bad_response_text(act, body.error().message));
  auto flow = string_at(member(*body, "id"));
  if (!flow) return fail("Password reset isn't available right now. Please try again in a moment.");
  std::string csrf = csrf_token_of(*body);

  IdentityCall send = submit("/self-service/recovery", *flow,
                             Json{{"method", "code"}, {"email", email}, {"csrf_token", csrf}}, true);
  send.cookie = jar;
  auto s = identity_send(send);
  if (!s) return fail(sign_in_unreachable_text(act, s.error()));
  jar = merge_set_cookies(jar, s->header_values("set-cookie"));
  const Json reply = json_or_null(*s);
  if (!s->success()) {
    logf("recovery start: HTTP {}", s->status);
    return fail(parse_identity_error(reply).value_or("Couldn't start the reset. Check the email address and try again."));
  }
  // The reply may render the form again with a new token; the earlier one is replaced only when
  // there is one.
  if (auto fresh = csrf_token_of(reply); !fresh.empty()) csrf = std::move(fresh);
  return RecoveryFlow{*flow, jar, csrf};
}

// Reads the settings flow for its current CSRF token and cookies, then posts the password with
// them. Of `owner` only the address and the recovery flow id are used, to label the flow if it is
// kept. A request that gets no reply leaves the slot as it was.
Result<void> set_password_flow(SettingsSlot& slot, const std::string& jar_in, const std::string& flow_id,
                               const std::string& password, const LiveSettingsFlow& owner) {
  const auto act = activity::setting_password;
  IdentityCall read{"GET", "/self-service/settings/flows"};
  read.query_name = "id";
  read.query_value = flow_id;
  read.accept_json = true;
  read.cookie = jar_in;
  auto r = identity_send(read);
  if (!r) return fail(sign_in_unreachable_text(act, r.error()));
  std::string jar = merge_set_cookies(jar_in, r->header_values("set-cookie"));
  const Json flow = json_or_null(*r);
  const std::string csrf = csrf_token_of(flow);
  logf("recovery settings GET: HTTP {} csrf_found={}", r->status, csrf.empty() ? "false" : "true");
  if (!r->success()) {
    slot.empty();
    // Status and error id only: the flow's body carries its CSRF value and the address.
    logf("recovery settings GET refused: HTTP {} error.id={}", r->status, error_id_for_log(flow));
    return fail(kSettingsTimedOutText);
  }
  IdentityCall post = submit("/self-service/settings", flow_id,
                             Json{{"method", "password"}, {"password", password}, {"csrf_token", csrf}}, true);
  post.cookie = jar;
  auto p = identity_send(post);
  if (!p) return fail(sign_in_unreachable_text(act, p.error()));
  jar = merge_set_cookies(jar, p->header_values("set-cookie"));
  if (p->success()) {
    slot.empty();
    return {};
  }
  const Json body = json_or_null(*p);
  logf("recovery settings POST: HTTP {} error.id={}", p->status, error_id_for_log(body));
  // A 400 means the password was refused while the flow remains usable, so it is kept with the
  // newest jar for another try. After any other refusal, such as a 403 or 500, the slot is
  // emptied.
  if (p->status == 400) slot.fill({flow_id, jar, owner.email, owner.recovery_flow_id});
  else slot.empty();
  return fail(parse_identity_error(body).value_or("Couldn't set that password just now. Please try again."));
}

// ---- account settings -------------------------------------------------------------------------

Result<std::string> identity_email(const std::string& token) {
  IdentityCall c{"GET", "/sessions/whoami"};
  c.token = token;
  auto r = identity_send(c);
  // Passes on the transport's own text, without the activity wording the flows use.
  if (!r) return fail(std::move(r.error().text));
  if (r->status >= 400 && r->status <= 599) return fail(status_error_text(r->status, r->url));
  auto body = parse_reply_json(r->body_read ? r->body : std::string());
  if (!body) return fail(kDecodeText);
  if (auto email = string_at(member(member(member(*body, "identity"), "traits"), "email"))) return *email;
  return fail("No email on this session.");
}

// `act` is the caller's, since the flow serves more than one kind of change. Unless `need_traits`
// is set, the traits stay null and their absence from the reply is no failure.
Result<SettingsFlow> create_settings_flow(const std::string& token, std::string_view act, bool need_traits) {
  IdentityCall c{"GET", "/self-service/settings/api"};
  c.token = token;
  auto r = identity_send(c);
  if (!r) return fail(sign_in_unreachable_text(act, r.error()));
  auto body = parse_reply_json(r->body_read ? r->body : std::string());
  if (!body) return fail(identity_bad_response_text(act, body.error().message));
  auto id = string_at(member(*body, "id"));
  if (!id) return fail(identity_bad_response_text(act, "no settings flow id"));
  SettingsFlow flow{*id, nullptr};
  if (need_traits) {
    const Json& traits = member(member(*body, "identity"), "traits");
    if (!traits.is_object()) return fail(identity_bad_response_text(act, "no identity traits on the flow"));
    flow.traits = traits;
  }
  return flow;
}

}  // namespace zv::sync
