// The identity service: login, registration, verification, recovery and settings flows of
// the self-service protocol, the session check and the API logout. Flows live in the
// database with their expiry; codes are stored hashed and used once.
#include <map>

#include "core/log.h"
#include "core/standin.h"
#include "core/uuid.h"

namespace zv::standin {
namespace {

// Runs self-service flows over HTTP: a GET stores a flow row and answers with a form to fill in,
// and a POST that names the flow submits it. flow_for() loads and checks the row, the submit
// handlers validate the body and call ServerContext for identities, passwords and sessions, and
// save_flow() writes the new state back. Registration and a change of address open a verification
// flow with a mailed code, and login is refused until the address is verified. Recovery trades a
// code for a session and, depending on a setting, a settings flow. Requests share state through
// the database; a Flow in memory is just a copy.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS flows(
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  type TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  expires_ms INTEGER NOT NULL,
  state TEXT NOT NULL,
  email TEXT,
  identity_id TEXT,
  session_id TEXT,
  csrf TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS codes(
  id INTEGER PRIMARY KEY,
  flow_id TEXT NOT NULL,
  code_hash TEXT NOT NULL,
  used INTEGER NOT NULL DEFAULT 0,
  created_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS codes_flow ON codes(flow_id);
)SQL";

// Set when a browser recovery flow starts and read back by check_csrf().
constexpr const char* kCsrfCookie = "csrf_token_zv";
// Set when a recovery ends in the browser, and read by session_of() for browser flows.
constexpr const char* kSessionCookie = "ory_kratos_session";
// A settings change wants a sign-in this recent.
constexpr std::int64_t kPrivilegedMs = 10 * 60 * 1000;
// The fifth wrong guess spends the codes of the flow. The count belongs to the flow, not to one
// code, and send_code_step() sets it back to zero.
constexpr int kMaxCodeAttempts = 5;

// Every identity has the one schema: its id, and the id as it stands in the schema's
// address (base64url of the id, as the identity service writes it).
constexpr const char* kSchemaId = "default";
// The schema route compares against this form, not the plain id. Nothing derives one from the
// other, so the two constants must change together.
constexpr const char* kSchemaPathId = "ZGVmYXVsdA";

// What an identity's traits hold: an e-mail address, which is also its login and where
// its codes go.
Json identity_schema() {
  // This is only served to clients. The handlers check traits themselves with need_string() and
  // looks_like_email(), so a rule changed here must be changed there too.
  return {{"$schema", "http://json-schema.org/draft-07/schema#"},
          {"title", "Person"},
          {"type", "object"},
          {"properties",
           {{"traits",
             {{"type", "object"},
              {"properties",
               {{"email",
                 {{"type", "string"},
                  {"format", "email"},
                  {"title", "E-Mail"},
                  {"ory.sh/kratos",
                   {{"credentials", {{"password", {{"identifier", true}}}}},
                    {"verification", {{"via", "email"}}},
                    {"recovery", {{"via", "email"}}}}}}}}},
              {"required", Json::array({"email"})}}}}}};
}

// One row of the flows table. The state starts as choose_method, or as sent_email when a code is
// mailed at once, and ends as passed_challenge or, for settings, success.
struct Flow {
  std::string id, kind, type;
  std::int64_t created_ms = 0, expires_ms = 0;
  std::string state;
  // An empty string means not set: a recovery flow has no address until a code is asked for, and
  // an API flow has no csrf value.
  std::string email, identity_id, session_id, csrf;
  std::int64_t attempts = 0;
};

// A status without a case here is written as "Error", so a new status passed to service_error()
// needs its phrase added.
const char* status_text(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 422: return "Unprocessable Entity";
    default: return "Error";
  }
}

// The HTTP status and the code in the body come from the same argument, so they cannot disagree.
Reply service_error(int status, std::string_view id, std::string_view reason, std::string_view message) {
  return Reply::json(status, {{"error",
                               {{"id", id},
                                {"code", status},
                                {"status", status_text(status)},
                                {"reason", reason},
                                {"message", message}}}});
}

// The type defaults to "error"; confirmations and notes have to pass "success" or "info"
// themselves. The context is present even when there is nothing to put in it.
Json message(std::int64_t id, std::string_view text, std::string_view type = "error") {
  return {{"id", id}, {"text", text}, {"type", type}, {"context", Json::object()}};
}

// Splits the header at semicolons and each piece at its first equals sign, so "a=1; b=x=y" gives a
// as "1" and b as "x=y". A piece without an equals sign is dropped, and a repeated name keeps its
// last value.
std::map<std::string, std::string> cookies_of(const Request& req) {
  std::map<std::string, std::string> out;
  const std::string header = req.header("Cookie");
  std::size_t start = 0;
  while (start < header.size()) {
    auto end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(start, end - start);
    const auto first = pair.find_first_not_of(' ');
    // For a piece that is empty or only spaces, first is npos, and substr(npos) would throw.
    pair = first == std::string::npos ? "" : pair.substr(first);
    const auto eq = pair.find('=');
    if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
    start = end + 1;
  }
  return out;
}

// Length in characters, as the password rule counts them.
std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted. An accented letter stored
  // as C3 A9 counts once: C3 masks to C0 and counts, A9 masks to 80 and does not.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// A shape check only: one @ with something on both sides and no white space. "a@b" passes, while
// "@b", "a@" and "a@b@c" fail.
bool looks_like_email(std::string_view s) {
  const auto at = s.find('@');
  return at != std::string_view::npos && at > 0 && at + 1 < s.size() && s.find('@', at + 1) == std::string_view::npos &&
         s.find_first_of(" \t\r\n") == std::string_view::npos;
}

// Holds no state but the context reference. The route handlers capture its this pointer, so the
// object must live as long as the routes can be called.
class IdentityGroup {
 public:
  explicit IdentityGroup(ServerContext& ctx) : ctx_(ctx) {}

  void register_routes();

 private:
  // ---- flows ----
  Flow create_flow(std::string kind, std::string type, std::string csrf = "", std::string email = "",
                   std::string identity_id = "", std::string session_id = "", std::string state = "choose_method") {
    // The values follow the member order of Flow. The zero after the creation time is the expiry,
    // filled in on the next line.
    Flow f{uuid_v4(), std::move(kind), std::move(type), ctx_.now_ms(), 0, std::move(state), std::move(email),
           std::move(identity_id), std::move(session_id), std::move(csrf), 0};
    // The expiry is counted from the stored creation time, so both rest on one reading of the
    // clock. Created at 1000 with a lifetime of 600, a flow ends at 1600.
    f.expires_ms = f.created_ms + ctx_.settings().flow_lifetime_ms;
    must(ctx_.db().execute(
        "INSERT INTO flows(id, kind, type, created_ms, expires_ms, state, email, identity_id, session_id, csrf) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        f.id, f.kind, f.type, f.created_ms, f.expires_ms, f.state, f.email, f.identity_id, f.session_id, f.csrf));
    return f;
  }

  // Returns the row whatever its kind or expiry; flow_for() makes those checks. The column order
  // of the SELECT must match the indexes below and the member order of Flow.
  std::optional<Flow> find_flow(const std::string& id) {
    auto st = must(ctx_.db().prepare_cached(
        "SELECT id, kind, type, created_ms, expires_ms, state, email, identity_id, session_id, csrf, attempts FROM "
        "flows WHERE id = ?1"));
    must(st.bind_all(id));
    if (!must(st.step())) return std::nullopt;
    return Flow{st.text(0), st.text(1),  st.text(2),  st.int64(3), st.int64(4), st.text(5),
                st.text(6), st.text(7),  st.text(8),  st.text(9), st.int64(10)};
  }

  // Writes just the columns that may change after creation; kind, type, csrf and the times stay as
  // inserted. A handler that changes a Flow without calling this shows the client a state that the
  // next request will not find.
  void save_flow(const Flow& f) {
    must(ctx_.db().execute(
        "UPDATE flows SET state = ?2, email = ?3, identity_id = ?4, session_id = ?5, attempts = ?6 WHERE id = ?1", f.id,
        f.state, f.email, f.identity_id, f.session_id, f.attempts));
  }

  // The flow named by the query parameter, of the given kind, still valid; otherwise the
  // service's answer is thrown.
  Flow flow_for(const Request& req, std::string_view kind, const char* param = "flow") {
    // Most callers use the "flow" parameter; the route that reads a settings flow again passes
    // "id".
    const auto id = req.query(param);
    if (!id || id->empty()) {
      throw ReplyNow{service_error(400, "self_service_flow_id_missing", "The flow query parameter is missing.",
                                   "The request was malformed or contained invalid parameters")};
    }
    auto f = find_flow(*id);
    // A flow of another kind is answered as if it did not exist, so the id of a login flow cannot
    // be used to submit a recovery.
    if (!f || f->kind != kind) {
      throw ReplyNow{service_error(404, "self_service_flow_not_found", "The requested flow does not exist.",
                                   "The requested resource could not be found")};
    }
    // The flow is already over in the very millisecond of its expiry: one that ends at 1600 is
    // refused at 1600 and accepted at 1599.
    if (ctx_.now_ms() >= f->expires_ms) {
      throw ReplyNow{service_error(410, "self_service_flow_expired",
                                   "The self-service flow expired, initialize a new one.",
                                   "self-service flow expired")};
    }
    return *f;
  }

  // API flows pass unchecked, as they are created without a csrf value. For a browser flow three
  // values must agree: the one stored in the flow, the cookie and the csrf_token field of the
  // body. Handlers call this before they act on the body, so a refused request changes nothing.
  void check_csrf(const Request& req, const Flow& f, const Json& body) {
    if (f.type != "browser") return;
    const auto cookies = cookies_of(req);
    const auto it = cookies.find(kCsrfCookie);
    const auto token = body.find("csrf_token");
    // The order matters: the iterators are tested before they are read, and is_string() comes
    // before get(), which throws on another type.
    const bool ok = it != cookies.end() && it->second == f.csrf && token != body.end() && token->is_string() &&
                    token->get<std::string>() == f.csrf;
    if (!ok) {
      throw ReplyNow{service_error(403, "csrf_mismatch",
                                   "The request was rejected to protect you from Cross-Site-Request-Forgery. Please "
                                   "retry the flow.",
                                   "the request was rejected to protect you from Cross-Site-Request-Forgery")};
    }
  }

  // ---- replies ----
  Json node(std::string_view group, std::string_view name, std::string_view type, Json value,
            const std::map<std::string, Json>& messages) {
    // Messages are matched to form fields by name. A key that equals no node name, such as "email"
    // where the node is "traits.email", would be dropped without notice.
    auto m = messages.find(std::string(name));
    return {{"type", "input"},
            {"group", group},
            {"attributes",
             {{"name", name}, {"type", type}, {"value", std::move(value)}, {"required", type != "hidden"},
              {"disabled", false}, {"node_type", "input"}}},
            {"messages", m == messages.end() ? Json::array() : m->second},
            {"meta", Json::object()}};
  }

  // The addresses are built from the email column, while the traits are passed on as stored. Code
  // that changes one must change the other, as settings_submit() does in a single UPDATE. Both the
  // verified flag and its status text come from i.verified.
  Json identity_json(const Identity& i) {
    return {{"id", i.id},
            {"schema_id", kSchemaId},
            {"schema_url", ctx_.origins().identity + "/schemas/" + kSchemaPathId},
            {"state", "active"},
            {"traits", i.traits},
            {"verifiable_addresses",
             Json::array({{{"value", i.email}, {"verified", i.verified}, {"via", "email"},
                           {"status", i.verified ? "completed" : "pending"}}})},
            {"recovery_addresses", Json::array({{{"value", i.email}, {"via", "email"}}})},
            {"created_at", iso_time(i.created_ms)}};
  }

  // Writes the session as active without checking it, so callers must pass one they have just
  // created or found by its token.
  Json session_json(const Session& s, const Identity& i) {
    return {{"id", s.id},
            {"active", true},
            {"authenticated_at", iso_time(s.authenticated_ms)},
            {"issued_at", iso_time(s.created_ms)},
            {"identity", identity_json(i)}};
  }

  // Messages about the whole form go into ui_messages; messages about one field go into
  // node_messages under that field's name. The nodes depend on the kind, type and state of the
  // flow, so the handler must set the state before calling this.
  Json flow_json(const Flow& f, Json ui_messages = Json::array(), const std::map<std::string, Json>& node_messages = {}) {
    const std::string path = f.kind == "settings" ? "settings" : f.kind;
    Json nodes = Json::array();
    // The client sends this hidden value back as csrf_token, where check_csrf() compares it with
    // the flow and the cookie.
    if (f.type == "browser") nodes.push_back(node("default", "csrf_token", "hidden", f.csrf, node_messages));
    if (f.kind == "login") {
      nodes.push_back(node("default", "identifier", "text", "", node_messages));
      nodes.push_back(node("password", "password", "password", nullptr, node_messages));
      nodes.push_back(node("password", "method", "submit", "password", node_messages));
    } else if (f.kind == "registration") {
      nodes.push_back(node("password", "traits.email", "email", "", node_messages));
      nodes.push_back(node("password", "password", "password", nullptr, node_messages));
      nodes.push_back(node("password", "method", "submit", "password", node_messages));
    } else if (f.kind == "verification" || f.kind == "recovery") {
      nodes.push_back(node("code", "email", "email", f.email, node_messages));
      // The code field appears only while a code is awaited. Before one is asked for, and after it
      // has been accepted, the form has just the address.
      if (f.state == "sent_email") nodes.push_back(node("code", "code", "text", "", node_messages));
      nodes.push_back(node("code", "method", "submit", "code", node_messages));
    } else if (f.kind == "settings") {
      // The identity is read afresh, so a form built after a saved change shows the new address.
      // If the identity is gone, the field is blank.
      auto identity = ctx_.identity_by_id(f.identity_id);
      nodes.push_back(node("profile", "traits.email", "email", identity ? identity->email : "", node_messages));
      nodes.push_back(node("password", "password", "password", nullptr, node_messages));
      nodes.push_back(node("password", "method", "submit", "password", node_messages));
    }
    // The action address carries the flow id in its query, which is where flow_for() looks for it
    // when the form is posted.
    Json out = {{"id", f.id},
                {"type", f.type},
                {"state", f.state},
                {"issued_at", iso_time(f.created_ms)},
                {"expires_at", iso_time(f.expires_ms)},
                {"request_url", ctx_.origins().identity + "/self-service/" + path + "/" + f.type},
                {"ui",
                 {{"action", ctx_.origins().identity + "/self-service/" + path + "?flow=" + f.id},
                  {"method", "POST"},
                  {"nodes", std::move(nodes)},
                  {"messages", std::move(ui_messages)}}}};
    if (f.kind == "settings") {
      if (auto identity = ctx_.identity_by_id(f.identity_id)) out["identity"] = identity_json(*identity);
    }
    return out;
  }

  // Failures use the same body as successes with another status, so a client can redraw the form
  // straight from a 400.
  Reply flow_reply(int status, const Flow& f, Json ui_messages = Json::array(),
                   const std::map<std::string, Json>& node_messages = {}) {
    return Reply::json(status, flow_json(f, std::move(ui_messages), node_messages));
  }

  // ---- codes ----
  void mail_code(Flow& f, const std::string& to, std::string_view what) {
    // The plain code leaves only with the mail; the database gets its hash.
    const std::string code = random_code();
    // Older codes of the flow are spent first, so a flow has at most one live code and asking
    // again makes the earlier mail useless.
    must(ctx_.db().execute("UPDATE codes SET used = 1 WHERE flow_id = ?1", f.id));
    // The flow id is part of the hashed text, so the same code in two flows gives two different
    // hashes. take_code() must build the text in the same way or no code would match.
    must(ctx_.db().execute("INSERT INTO codes(flow_id, code_hash, created_ms) VALUES(?1, ?2, ?3)", f.id,
                           sha256_hex(f.id + ":" + code), ctx_.now_ms()));
    // A code has no expiry of its own: the mail quotes the flow's, and flow_for() refuses the flow
    // after that.
    ctx_.send_mail(to, fmt::format("Your Zorvane {} code", what),
                   fmt::format("Your Zorvane {} code is {}. It is valid for one use until {}.", what, code,
                               iso_time(f.expires_ms)),
                   code);
  }

  // True when the code is the flow's live one; it is then spent. Wrong guesses count, and
  // too many spend the code.
  bool take_code(Flow& f, const std::string& code) {
    // The flow id, the unused mark and the hash must all match, so a code that was spent or
    // belongs to another flow looks the same as a wrong one.
    auto id = must(ctx_.db().query_value<std::int64_t>(
        "SELECT id FROM codes WHERE flow_id = ?1 AND used = 0 AND code_hash = ?2", f.id,
        sha256_hex(f.id + ":" + code)));
    if (id) {
      must(ctx_.db().execute("UPDATE codes SET used = 1 WHERE id = ?1", *id));
      return true;
    }
    // Guesses one to four leave the code live. The fifth spends it, and after that even the right
    // code fails until a new one is mailed.
    if (++f.attempts >= kMaxCodeAttempts) must(ctx_.db().execute("UPDATE codes SET used = 1 WHERE flow_id = ?1", f.id));
    // The count must be saved here, because the next guess arrives as a new request and loads the
    // flow again.
    save_flow(f);
    return false;
  }

  std::string set_csrf_cookie_value(const Request& req, Reply& reply) {
    const auto cookies = cookies_of(req);
    auto it = cookies.find(kCsrfCookie);
    // A cookie of the expected length is kept, so an older flow still open in the same browser
    // goes on matching it. Any other length is replaced with a fresh token.
    std::string value = it != cookies.end() && it->second.size() == 64 ? it->second : random_token();
    reply.headers.emplace_back("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Lax", kCsrfCookie, value));
    return value;
  }

  // Counts with utf8_length(), the same measure the length check uses, so the number shown fits
  // the refusal.
  std::string password_message_text(const std::string& password) {
    return fmt::format("The password must be at least 8 characters long, but got {}.", utf8_length(password));
  }

  // A session named by the token header, or on browser flows by the session cookie.
  std::optional<Session> session_of(const Request& req, bool browser) {
    // The caller decides where to look, and there is no fallback from one place to the other; the
    // whoami route adds its own.
    if (browser) {
      const auto cookies = cookies_of(req);
      auto it = cookies.find(kSessionCookie);
      return it == cookies.end() ? std::nullopt : ctx_.session_by_token(it->second);
    }
    return ctx_.session_by_token(req.header("X-Session-Token"));
  }

  // One answer for a missing session, a session of another identity and an identity that no longer
  // exists, so the caller does not learn which it was.
  Reply no_session() {
    return service_error(401, "session_inactive", "No active session was found in this request.",
                         "request does not have a valid authentication session");
  }

  // Tells the client which flow to go on with. The code has already been mailed when this is sent,
  // so the client can ask for it right away.
  Json verification_continue(const Flow& v) {
    return Json::array({{{"action", "show_verification_ui"},
                         {"flow",
                          {{"id", v.id},
                           {"verifiable_address", v.email},
                           {"url", ctx_.origins().identity + "/verification?flow=" + v.id}}}}});
  }

  // ---- handlers ----
  Reply login_submit(Request& req);
  Reply registration_submit(Request& req);
  Reply verification_submit(Request& req);
  Reply recovery_submit(Request& req);
  void send_code_step(Flow& f, const std::string& email, const char* purpose);
  Reply settings_submit(Request& req);

  ServerContext& ctx_;
};

// Login flows are created with type "api" only, so there is no csrf step here. A failed try does
// not change the flow, which can be submitted again until it expires.
Reply IdentityGroup::login_submit(Request& req) {
  Flow f = flow_for(req, "login");
  const Json body = req.object();
  if (need_string(body, "method") != "password") throw InvalidBody{"unknown method"};
  const std::string identifier = need_string(body, "identifier");
  const std::string password = need_string(body, "password");
  auto identity = ctx_.identity_by_email(identifier);
  // An unknown address and a wrong password get the same answer. The first test also keeps
  // identity->id from being read when there is no identity.
  if (!identity || !ctx_.check_password(identity->id, password)) {
    return flow_reply(400, f,
                      Json::array({message(4000006,
                                           "The provided credentials are invalid, check for spelling mistakes in "
                                           "your password or username, email address, or phone number.")}));
  }
  // This comes after the password check, so only someone who knows the password learns that the
  // address is unverified.
  if (!identity->verified) {
    return service_error(403, "session_verified_address_required", "Your email address has not yet been verified.",
                         "Your email address has not yet been verified. Please verify it first.");
  }
  std::string session_id;
  // create_session() returns the token and writes the session id through the pointer; the id is
  // then used to load the session for the reply.
  const std::string token = ctx_.create_session(identity->id, &session_id);
  f.state = "passed_challenge";
  save_flow(f);
  return Reply::json(200, {{"session_token", token}, {"session", session_json(*ctx_.session_by_id(session_id), *identity)}});
}

// The input is checked before create_identity(), so a refused form leaves no identity behind.
// Success gives no session: the client has to verify the address and then log in.
Reply IdentityGroup::registration_submit(Request& req) {
  Flow f = flow_for(req, "registration");
  const Json body = req.object();
  if (need_string(body, "method") != "password") throw InvalidBody{"unknown method"};
  auto traits = body.find("traits");
  if (traits == body.end() || !traits->is_object()) throw InvalidBody{"\"traits\" must be an object"};
  const std::string email = need_string(*traits, "email");
  const std::string password = need_string(body, "password");
  if (!looks_like_email(email)) {
    // The list for the whole form is empty here; the message is attached to the field at fault.
    return flow_reply(400, f, Json::array(),
                      {{"traits.email", Json::array({message(4000001, fmt::format("\"{}\" is not valid \"email\"", email))})}});
  }
  if (utf8_length(password) < 8) {
    return flow_reply(400, f, Json::array(), {{"password", Json::array({message(4000032, password_message_text(password))})}});
  }
  // An empty result is answered as an address already in use.
  auto id = ctx_.create_identity(email, password, false, *traits);
  if (!id) {
    return flow_reply(400, f,
                      Json::array({message(4000007,
                                           "An account with the same identifier (email, phone, username, ...) "
                                           "exists already.")}));
  }
  f.state = "passed_challenge";
  save_flow(f);
  // The new flow starts as sent_email because its code is mailed on the next line, so the client
  // can go straight to entering it.
  Flow v = create_flow("verification", "api", "", email, *id, "", "sent_email");
  mail_code(v, email, "verification");
  return Reply::json(200, {{"identity", identity_json(*ctx_.identity_by_id(*id))},
                           {"continue_with", verification_continue(v)}});
}

// One route serves both steps: a body with a code has it checked, and a body without one asks for
// a code to be mailed to its address.
Reply IdentityGroup::verification_submit(Request& req) {
  Flow f = flow_for(req, "verification");
  const Json body = req.object();
  check_csrf(req, f, body);
  if (need_string(body, "method") != "code") throw InvalidBody{"unknown method"};
  if (auto code = opt_string(body, "code")) {
    // A flow without an address never had a code mailed, so it is refused before take_code() and
    // no guess is counted.
    if (!f.email.empty() && take_code(f, *code)) {
      // The identity is looked up by the address the flow mailed to, not by an id. If the identity
      // has moved to another address since, the old code does not mark the new address as
      // verified.
      if (auto identity = ctx_.identity_by_email(f.email)) {
        must(ctx_.db().execute("UPDATE identities SET verified = 1 WHERE id = ?1", identity->id));
      }
      f.state = "passed_challenge";
      save_flow(f);
      return flow_reply(200, f, Json::array({message(1080002, "You successfully verified your email address.", "success")}));
    }
    return flow_reply(400, f,
                      Json::array({message(4070006,
                                           "The verification code is invalid or has already been used. Please try "
                                           "again.")}));
  }
  send_code_step(f, need_string(body, "email"), "verification");
  return flow_reply(200, f,
                    Json::array({message(1080003,
                                         "An email containing a verification code has been sent to the email address "
                                         "you provided. If you have not received an email, check the spelling of the "
                                         "address and make sure to use the address you registered with.",
                                         "info")}));
}

// The "send me a code" step of verification and recovery. Only a known address gets a
// code, and the answer is the same either way, so nobody learns which addresses exist.
void IdentityGroup::send_code_step(Flow& f, const std::string& email, const char* purpose) {
  f.email = email;
  f.state = "sent_email";
  // A new request for a code brings back the full number of guesses.
  f.attempts = 0;
  save_flow(f);
  if (ctx_.identity_by_email(email)) {
    mail_code(f, email, purpose);
  } else {
    // The flow now names the new address, so a code mailed earlier to another one must not be
    // accepted for it.
    must(ctx_.db().execute("UPDATE codes SET used = 1 WHERE flow_id = ?1", f.id));
  }
}

// Works in the same two steps as verification, but a right code also signs the person in. How the
// session is handed over depends on the recovery_road setting.
Reply IdentityGroup::recovery_submit(Request& req) {
  Flow f = flow_for(req, "recovery");
  const Json body = req.object();
  check_csrf(req, f, body);
  if (need_string(body, "method") != "code") throw InvalidBody{"unknown method"};
  if (auto code = opt_string(body, "code")) {
    // The identity is needed for the session, so it is found first. If there is none, take_code()
    // is not called and no guess is counted.
    auto identity = f.email.empty() ? std::nullopt : ctx_.identity_by_email(f.email);
    if (!identity || !take_code(f, *code)) {
      return flow_reply(400, f,
                        Json::array({message(4060006,
                                             "The recovery code is invalid or has already been used. Please try "
                                             "again.")}));
    }
    // The code proves the address as well.
    must(ctx_.db().execute("UPDATE identities SET verified = 1 WHERE id = ?1", identity->id));
    f.state = "passed_challenge";
    save_flow(f);
    std::string session_id;
    // The new session counts as a recent sign-in, which settings_submit() demands before it lets a
    // password be changed.
    const std::string token = ctx_.create_session(identity->id, &session_id);
    const std::string road = ctx_.settings().recovery_road;
    // The shortest form returns just the token; the client can start a settings flow with it
    // through the API route.
    if (road == "token") {
      return Reply::json(200, {{"id", f.id}, {"state", f.state}, {"session_token", token}});
    }
    if (road == "continue_with") {
      // An API settings flow takes its session from the token header, so the reply has to carry
      // the token beside the flow id.
      Flow s = create_flow("settings", "api", "", "", identity->id, session_id);
      return Reply::json(200, {{"id", f.id},
                               {"state", f.state},
                               {"continue_with",
                                Json::array({{{"action", "show_settings_ui"}, {"flow", {{"id", s.id}}}},
                                             {{"action", "set_ory_session_token"}, {"ory_session_token", token}}})}});
    }
    // Any other setting ends here, with a browser flow. It takes over the csrf value of the
    // recovery flow, because the browser still holds that value in its cookie and a new one would
    // fail check_csrf().
    Flow s = create_flow("settings", "browser", f.csrf, "", identity->id, session_id);
    const std::string to = ctx_.origins().identity + "/settings?flow=" + s.id;
    // The 422 is not a failure of the code: it tells a script in the browser to move to the
    // settings page, whose address stands in redirect_browser_to.
    Reply r = Reply::json(422, {{"error",
                                 {{"id", "browser_location_change_required"},
                                  {"code", 422},
                                  {"status", "Unprocessable Entity"},
                                  {"reason", "In order to complete this flow please redirect the browser to: " + to},
                                  {"message", "browser location change required"}}},
                                {"redirect_browser_to", to}});
    // The settings page has no token header to send, so the session travels as a cookie, where
    // session_of() looks for browser flows.
    r.headers.emplace_back("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Lax", kSessionCookie, token));
    return r;
  }
  send_code_step(f, need_string(body, "email"), "recovery");
  return flow_reply(200, f,
                    Json::array({message(1060003,
                                         "An email containing a recovery code has been sent to the email address you "
                                         "provided. If you have not received an email, check the spelling of the "
                                         "address and make sure to use the address you registered with.",
                                         "info")}));
}

// The checks run from the outside in: the flow, the csrf value, the session and its age, then the
// body. Nothing is written before all of them pass.
Reply IdentityGroup::settings_submit(Request& req) {
  Flow f = flow_for(req, "settings");
  const Json body = req.object();
  const bool browser = f.type == "browser";
  check_csrf(req, f, body);
  auto session = session_of(req, browser);
  // The flow id alone is not enough: the session must belong to the identity the flow was made
  // for.
  if (!session || session->identity_id != f.identity_id) return no_session();
  // The age is counted from the last authentication. At exactly 600000 ms, ten minutes, the change
  // still goes through; one millisecond later it needs a new sign-in.
  if (ctx_.now_ms() - session->authenticated_ms > kPrivilegedMs) {
    return service_error(403, "reauthentication_needed",
                         "The login session is too old and thus not allowed to update these fields. Please "
                         "re-authenticate.",
                         "The requested action was forbidden");
  }
  auto identity = ctx_.identity_by_id(f.identity_id);
  if (!identity) return no_session();
  const std::string method = need_string(body, "method");
  if (method == "password") {
    const std::string password = need_string(body, "password");
    if (utf8_length(password) < 8) {
      return flow_reply(400, f, Json::array(), {{"password", Json::array({message(4000032, password_message_text(password))})}});
    }
    ctx_.set_password(identity->id, password);
    f.state = "success";
    save_flow(f);
    return flow_reply(200, f, Json::array({message(1050001, "Your changes have been saved!", "success")}));
  }
  if (method != "profile") throw InvalidBody{"unknown method"};
  auto traits = body.find("traits");
  if (traits == body.end() || !traits->is_object()) throw InvalidBody{"\"traits\" must be an object"};
  const std::string email = need_string(*traits, "email");
  if (!looks_like_email(email)) {
    return flow_reply(400, f, Json::array(),
                      {{"traits.email", Json::array({message(4000001, fmt::format("\"{}\" is not valid \"email\"", email))})}});
  }
  // Finding the identity itself is fine, as when only other traits change; an address held by
  // someone else is refused.
  auto other = ctx_.identity_by_email(email);
  if (other && other->id != identity->id) {
    return flow_reply(400, f,
                      Json::array({message(4000007,
                                           "An account with the same identifier (email, phone, username, ...) "
                                           "exists already.")}));
  }
  Json merged = identity->traits;
  // Traits that are sent replace the stored ones and the rest stay. Stored email "a" and name "N"
  // with a sent email "b" give email "b" and name "N".
  for (auto it = traits->begin(); it != traits->end(); ++it) merged[it.key()] = it.value();
  const bool changed = !other;  // the same address (in any case) is no change of address
  // Traits and email are written together so that they cannot drift apart. The verified mark is
  // cleared only when the address changes; otherwise it keeps its value.
  must(ctx_.db().execute("UPDATE identities SET traits = ?2, email = ?3, verified = CASE WHEN ?4 THEN 0 ELSE verified END "
                         "WHERE id = ?1",
                         identity->id, merged.dump(), email, changed));
  f.state = "success";
  save_flow(f);
  // Built after the UPDATE because flow_json() reads the identity from the database and should
  // show the saved values.
  Json out = flow_json(f, Json::array({message(1050001, "Your changes have been saved!", "success")}));
  if (changed) {
    // The new address is unverified now, and login refuses it until the code mailed here has been
    // entered.
    Flow v = create_flow("verification", "api", "", email, identity->id, "", "sent_email");
    mail_code(v, email, "verification");
    out["continue_with"] = verification_continue(v);
  }
  return Reply::json(200, out);
}

// Sets up the tables and the clean-up on account deletion, then ties each route to its handler.
// Short handlers stand here as lambdas; the submit handlers are members.
void IdentityGroup::register_routes() {
  ctx_.schema(kSchema, {"flows", "codes"});
  ctx_.on_account_delete([](store::Db& db, const std::string& id) {
    // The codes go first because they are found through the flow rows, which the second statement
    // removes.
    must(db.execute("DELETE FROM codes WHERE flow_id IN (SELECT id FROM flows WHERE identity_id = ?1)", id));
    must(db.execute("DELETE FROM flows WHERE identity_id = ?1", id));
  });

  // These kinds can start without a session and with no cookie, so one loop serves them. Recovery
  // needs a csrf cookie and settings a session, so each has its own route below.
  for (const char* kind : {"login", "registration", "verification"}) {
    ctx_.identity(fmt::format("GET /self-service/{}/api", kind), [this, k = std::string(kind)](Request&) {
      return flow_reply(200, create_flow(k, "api"));
    });
  }
  ctx_.identity("POST /self-service/login", [this](Request& req) { return login_submit(req); });
  ctx_.identity("POST /self-service/registration", [this](Request& req) { return registration_submit(req); });
  ctx_.identity("POST /self-service/verification", [this](Request& req) { return verification_submit(req); });

  ctx_.identity("GET /self-service/recovery/browser", [this](Request& req) {
    // The flow stores the cookie's value, so that value must be settled before the flow is
    // created. This reply only collects the header, which is then moved to the real one.
    Reply r;
    const std::string csrf = set_csrf_cookie_value(req, r);
    Reply body = flow_reply(200, create_flow("recovery", "browser", csrf));
    body.headers = std::move(r.headers);
    return body;
  });
  ctx_.identity("POST /self-service/recovery", [this](Request& req) { return recovery_submit(req); });

  // A settings flow is tied to an identity from the start, so it needs a session first, here from
  // the token header.
  ctx_.identity("GET /self-service/settings/api", [this](Request& req) {
    auto session = session_of(req, false);
    if (!session) return no_session();
    return flow_reply(200, create_flow("settings", "api", "", "", session->identity_id, session->id));
  });
  ctx_.identity("GET /self-service/settings/flows", [this](Request& req) {
    // Lets a client fetch an existing flow, such as the one a recovery redirect names. The type of
    // the flow decides whether the session is sought in the cookie or the header.
    Flow f = flow_for(req, "settings", "id");
    auto session = session_of(req, f.type == "browser");
    if (!session || session->identity_id != f.identity_id) return no_session();
    return flow_reply(200, f);
  });
  ctx_.identity("POST /self-service/settings", [this](Request& req) { return settings_submit(req); });

  // The one identity schema, where every identity's "schema_url" points.
  ctx_.identity("GET /schemas/{id}", [](Request& req) {
    if (req.params["id"] != kSchemaPathId) return Reply::error(404, "not_found");
    return Reply::json(200, identity_schema());
  });
  ctx_.identity("GET /sessions/whoami", [this](Request& req) {
    auto session = session_of(req, false);
    // The cookie is tried only when no token header was sent. A header with a bad token gives 401
    // even if the browser also holds a good cookie.
    if (!session && !req.has_header("X-Session-Token")) session = session_of(req, true);
    if (!session) return no_session();
    auto identity = ctx_.identity_by_id(session->identity_id);
    if (!identity) return no_session();
    return Reply::json(200, session_json(*session, *identity));
  });
  ctx_.identity("DELETE /self-service/logout/api", [this](Request& req) {
    const Json body = req.object();
    // A token that names no session is passed over and still answered with 204, so logging out
    // twice succeeds.
    if (auto session = ctx_.session_by_token(need_string(body, "session_token"))) ctx_.revoke_session(session->id);
    return Reply::empty(204);
  });

  ctx_.control("POST /control/flows/{id}/expire", [this](Request& req) {
    const std::string id = req.uuid("id", "no_such_flow");
    // One millisecond before now is enough, since flow_for() refuses a flow from its expiry
    // onwards.
    must(ctx_.db().execute("UPDATE flows SET expires_ms = ?2 WHERE id = ?1", id, ctx_.now_ms() - 1));
    // The count belongs to the UPDATE just above, so no other statement may come between them.
    // Zero means no flow has that id.
    if (ctx_.db().changes() == 0) return Reply::error(404, "no_such_flow");
    return Reply::json(200, {{"ok", true}});
  });
  ctx_.control("GET /control/flows", [this](Request& req) {
    // The flows of one address, newest first: tests find a pending verification this way.
    const auto email = req.query("email");
    Json flows = Json::array();
    // Without an email parameter the first condition holds for every row and all flows are listed.
    // Letter case in the address is ignored, and rowid orders flows created in the same
    // millisecond.
    auto st = must(ctx_.db().prepare_cached(
        "SELECT id, kind, type, state, expires_ms FROM flows WHERE ?1 IS NULL OR email = ?1 COLLATE NOCASE ORDER BY "
        "created_ms DESC, rowid DESC"));
    must(st.bind_all(email));
    while (must(st.step())) {
      flows.push_back({{"id", st.text(0)}, {"kind", st.text(1)}, {"type", st.text(2)}, {"state", st.text(3)},
                       {"expiresAt", iso_time(st.int64(4))}});
    }
    return Reply::json(200, {{"flows", flows}});
  });
}

}  // namespace

void register_identity(ServerContext& ctx) {
  auto group = std::make_shared<IdentityGroup>(ctx);
  group->register_routes();
  // The handlers hold a plain this pointer, so the context must keep the group; otherwise it would
  // be destroyed when this function returns.
  ctx.keep(std::move(group));
}

}  // namespace zv::standin
