// The stand-in's core: one database, a route table per listener, the session and version
// checks, scripted faults, counters and the request log, the mail outbox and the server
// clock. Endpoint groups add their schema, routes, control routes and account hooks here
// through `register_<group>(ServerContext&)`; nothing in a group talks to a listener.
//
// Every handler runs with the context's lock held, so a handler may use `db()` freely;
// scripted delays and cut replies happen outside it.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "store/db.h"

namespace httplib {
struct Request;
}

namespace zv::standin {

// The listeners: the maker's API, the identity service, the tests' control face, and the
// update host. Other hosts over the same core (the calendar providers' fakes) add named
// faces instead (`add_face`).
enum class Face { api, identity, control, updates };

// ---- replies ----------------------------------------------------------------------------

// A body written piece by piece after the handler has returned, outside the context's lock
// (large files, slow replies). `read` fills up to `max` bytes at `offset` and returns how
// many: 0 ends the body, -1 drops the connection. Without a length the body is chunked.
struct BodyStream {
  std::optional<std::uint64_t> length;
  std::function<std::int64_t(std::uint64_t offset, char* buffer, std::size_t max)> read;
};

struct Reply {
  int status = 200;
  std::string body;
  // With its charset named, the HTTP library leaves a JSON reply uncompressed: it would
  // otherwise brotli every reply at its slowest setting, which costs a large reply (a pull
  // page, a 500-member roster) far more than the client takes to read it.
  std::string content_type = "application/json; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<BodyStream> stream;  // when set, the body instead of `body`

  static Reply json(int status, const Json& value);
  // {"error": code}, the API's error shape.
  static Reply error(int status, std::string_view code);
  static Reply html(int status, std::string page);
  static Reply empty(int status);
};

// Thrown by handlers and helpers to answer at once with the given reply.
struct ReplyNow {
  Reply reply;
};

// Thrown when a body is not the JSON the route wants; the route answers it in its face's
// error shape (API: {"error":"invalid_body"}; identity: the protocol's error object).
struct InvalidBody {
  std::string detail;
};

// Evaluates a database result; a failure is a fault of the stand-in, answered with 500.
template <typename T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error().message);
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// ---- sessions ---------------------------------------------------------------------------

struct Session {
  std::string id;
  std::string identity_id;
  std::int64_t created_ms = 0;
  std::int64_t authenticated_ms = 0;
};

struct Identity {
  std::string id;
  std::string email;
  bool verified = false;
  Json traits = Json::object();
  std::int64_t created_ms = 0;
};

// ---- requests ---------------------------------------------------------------------------

struct Request {
  const httplib::Request* raw = nullptr;
  std::string method;
  std::string target;  // as received: raw path and query
  std::string route;   // "METHOD /pattern" of the matched route
  std::map<std::string, std::string> params;  // path parameters, percent-decoded
  std::optional<Session> session;             // set on routes that need one

  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // A query parameter ("+" and "%20" both read as a space).
  std::optional<std::string> query(std::string_view name) const;
  // The body parsed as JSON; throws InvalidBody when it is not JSON.
  Json json() const;
  // The body as a JSON object; throws InvalidBody otherwise.
  Json object() const;
  // A path parameter that must be a v4 UUID; any other text answers 404 with `code`.
  std::string uuid(std::string_view name, std::string_view code = "not_found") const;
  const std::string& body() const;
};

// Typed members of a parsed body; each throws InvalidBody on a missing or wrong member.
std::string need_string(const Json& body, const char* key);
std::optional<std::string> opt_string(const Json& body, const char* key);  // absent or null: none
bool need_bool(const Json& body, const char* key);
std::int64_t need_int(const Json& body, const char* key);
// A member that must be a list of strings.
std::vector<std::string> need_string_list(const Json& body, const char* key);

using Handler = std::function<Reply(Request&)>;

// The largest request body a route reads unless it asks for more; the push of the change
// journal takes batches of 500 whole records.
inline constexpr std::size_t kDefaultBodyLimit = 1024 * 1024;
inline constexpr std::size_t kPushBodyLimit = 32u * 1024 * 1024;

// ---- faults, log, settings -----------------------------------------------------------------

struct Fault {
  std::string route;  // "METHOD /pattern", or "/pattern" for every method
  int times = 1;
  std::optional<int> status;
  std::optional<std::string> body;  // exact bytes; with a status and no body: empty reply
  std::string content_type = "application/json";
  std::int64_t delay_ms = 0;
  bool cut = false;
  // The handler runs first (its change is made), then the delay, the scripted status or the
  // cut take the reply: a reply lost after the work was done.
  bool after_commit = false;
  // Extra reply headers of a scripted status ("Retry-After", any name).
  std::vector<std::pair<std::string, std::string>> headers;
};

struct LoggedRequest {
  std::string route;
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Memory-only switches of the control face.
struct Settings {
  // How a right recovery code answers: "browser" (redirect to a settings flow), "token"
  // (top-level session_token) or "continue_with" (only continue_with[].ory_session_token).
  std::string recovery_road = "browser";
  std::optional<std::string> min_version;
  Json health = {{"xero", true}, {"quickbooks", true}, {"freeagent", true}, {"zoho", true}};
  bool broker_enabled = true;
  std::int64_t probe_count = 3;
  std::int64_t flow_lifetime_ms = 60 * 60 * 1000;
  // Whether the first version's password list is handed over (off: 503).
  bool legacy_passwords = true;
};

// What a fault does to one request, decided before the handler runs.
struct FaultPlan {
  std::optional<Fault> fault;
};

// ---- the context --------------------------------------------------------------------------

struct Origins {
  std::string api, identity, control, updates;
  std::string storage;  // the file store's bytes
  std::string accounting;  // the accounting providers' fakes
};

// How a named face words its own errors: a bad body (400), an unknown path (404), a wrong
// method (405) and a fault of a handler (500), for the path that was asked.
using FaceErrors = std::function<Reply(std::string_view path, int status, std::string_view detail)>;

class ServerContext {
 public:
  // `maker` adds the maker's core: identities, sessions, the mail outbox and their control
  // routes. A host of other services leaves it out and keeps faults, the request log, the
  // clock, reset and shutdown.
  ServerContext(std::filesystem::path data_dir, store::Db db, bool maker = true);

  // Routes. `spec` is "METHOD /path/{param}/...". API routes under /v1 want a session
  // unless registered public. A longer body than the route's limit is answered 413.
  void api(std::string_view spec, Handler h, std::size_t body_limit = kDefaultBodyLimit);
  void api_public(std::string_view spec, Handler h);
  void identity(std::string_view spec, Handler h);
  void control(std::string_view spec, Handler h);
  void updates(std::string_view spec, Handler h);

  // A named face of the host (no session or version check on its routes) and its routes.
  void add_face(std::string name, FaceErrors errors);
  void route(std::string_view face, std::string_view spec, Handler h, std::size_t body_limit = kDefaultBodyLimit);

  // Schema statements of a group (run now, and idempotent), the tables a reset empties.
  void schema(std::string_view sql, std::vector<std::string> tables);
  // Removes a deleted account's rows from a group's tables.
  void on_account_delete(std::function<void(store::Db&, const std::string& account_id)> hook);
  // Adds a group's view of an account to GET /control/accounts/{id}.
  void on_describe(std::function<void(store::Db&, const std::string& account_id, Json& out)> hook);

  // Empties a host's memory-only state on a reset, beside the tables.
  void on_reset(std::function<void()> hook) { reset_hooks_.push_back(std::move(hook)); }
  // Rewrites each request before it enters the log: a host keeps secrets out of it.
  void on_log(std::function<void(LoggedRequest&)> hook) { log_hooks_.push_back(std::move(hook)); }

  // Keeps a group's state alive as long as the routes that use it.
  void keep(std::shared_ptr<void> owned) { owned_.push_back(std::move(owned)); }

  store::Db& db() { return db_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  Settings& settings() { return settings_; }
  const Origins& origins() const { return origins_; }
  void set_origins(Origins o) { origins_ = std::move(o); }
  const std::string& control_token() const { return control_token_; }

  // Server clock: the real wall clock plus a control-face offset.
  std::int64_t now_ms() const;
  void advance_clock(std::int64_t ms) { clock_offset_ms_ += ms; }
  void set_clock(std::int64_t wall_ms);

  // Identities and sessions, shared by both services.
  std::optional<Identity> identity_by_id(const std::string& id);
  std::optional<Identity> identity_by_email(const std::string& email);
  // Creates an identity; none when the address is taken.
  std::optional<std::string> create_identity(const std::string& email, const std::string& password, bool verified,
                                             Json traits);
  bool check_password(const std::string& identity_id, const std::string& password);
  void set_password(const std::string& identity_id, const std::string& password);
  // Creates a session and returns its token; `session_id` receives its id.
  std::string create_session(const std::string& identity_id, std::string* session_id = nullptr);
  std::optional<Session> session_by_token(const std::string& token);
  std::optional<Session> session_by_id(const std::string& id);
  void revoke_session(const std::string& session_id);
  // Removes the identity, its sessions and every group's rows.
  void delete_account(const std::string& account_id);
  Json describe_account(const std::string& account_id);

  // Stores a message, appends it to mail.log and prints it on standard error.
  void send_mail(const std::string& to, const std::string& subject, const std::string& body,
                 const std::string& code = "");

  // Dispatch, called by the listeners.
  Reply dispatch(Face face, const httplib::Request& raw, FaultPlan& plan);
  Reply dispatch(std::string_view face, const httplib::Request& raw, FaultPlan& plan);
  // Empties every table and the memory-only state.
  void reset();
  std::mutex& mutex() { return mutex_; }

  // Faults and the log.
  Result<void> add_fault(Fault f);
  void clear_faults();
  Json requests_json(const std::optional<std::string>& route);
  bool route_exists(std::string_view route) const;
  // Routes served beside the dispatcher (the storage host): their requests are logged and
  // take scripted faults like any other, through storage_fault.
  void add_storage_route(std::string key);
  std::optional<Fault> storage_fault(const std::string& key, const httplib::Request& raw);
  // The largest body any route reads: what the listeners accept before routing.
  std::size_t max_body_limit() const;

  // Stop requests (POST /control/shutdown, signals).
  void request_stop();
  bool stop_requested() const;
  void wait_for_stop();

 private:
  struct Route {
    Face face;
    std::string named;  // a named face's routes; empty for the four above
    std::string method;
    std::string pattern;
    std::vector<std::string> segments;
    bool needs_session;
    Handler handler;
    std::size_t body_limit = kDefaultBodyLimit;
    std::string key() const { return method + " " + pattern; }
  };
  void add_route(Face face, std::string_view spec, bool needs_session, Handler h,
                 std::size_t body_limit = kDefaultBodyLimit, std::string named = {});
  const Route* match(Face face, std::string_view named, const std::string& method, const std::string& path,
                     std::map<std::string, std::string>& params, bool& path_known) const;
  Reply dispatch_named(const std::string& face, const FaceErrors& errors, const httplib::Request& raw,
                       FaultPlan& plan);
  std::optional<Fault> take_fault(const std::string& route);
  void log_request(const std::string& route, const httplib::Request& raw);
  void register_core_control();
  void register_maker_control();
  Reply run_route(const Route& route, Request& req, Face face);

  std::filesystem::path data_dir_;
  store::Db db_;
  std::vector<std::shared_ptr<void>> owned_;
  std::mutex mutex_;
  std::vector<Route> routes_;
  std::map<std::string, FaceErrors, std::less<>> faces_;
  std::vector<std::string> storage_routes_;
  std::vector<std::string> tables_;
  std::vector<std::function<void(store::Db&, const std::string&)>> delete_hooks_;
  std::vector<std::function<void(store::Db&, const std::string&, Json&)>> describe_hooks_;
  std::vector<std::function<void(LoggedRequest&)>> log_hooks_;
  std::vector<std::function<void()>> reset_hooks_;
  Settings settings_;
  Origins origins_;
  std::string control_token_;
  std::int64_t clock_offset_ms_ = 0;

  std::mutex faults_mutex_;
  std::deque<Fault> faults_;
  std::map<std::string, std::int64_t> counts_;
  std::vector<LoggedRequest> log_;

  mutable std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
};

// ---- helpers shared by the groups -----------------------------------------------------------

// Lower-case hex SHA-256 of the text.
std::string sha256_hex(std::string_view text);
// 32 random bytes as hex: session tokens, one-time states.
std::string random_token(std::size_t bytes = 32);
// Six random digits.
std::string random_code();
// "2026-01-02T03:04:05.678Z"
std::string iso_time(std::int64_t ms);
// Minimal HTML escaping for the few pages the stand-in serves.
std::string html_escape(std::string_view text);
std::string percent_decode(std::string_view text);

}  // namespace zv::standin
