/*
 * Answers HTTP requests for a fake server in tests, from a table of routes registered at start-up.
 * A request enters through one of the dispatch calls, is matched to a route, logged, given a
 * scripted fault if one waits for it, and then passed to the handler. Handlers read input through
 * Request and the need_ and opt_ helpers, whose exceptions become error replies. One mutex runs
 * handlers one at a time around the database, settings and clock; a second guards faults, counters
 * and the request log. Registration must be finished before requests arrive, because the route
 * table is read without a lock.
 */
#include "core/context.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include <httplib.h>

#include "core/html.h"
#include "core/log.h"
#include "core/random.h"
#include "core/uuid.h"

namespace zv::standin {

// ---- helpers -------------------------------------------------------------------------------

std::string sha256_hex(std::string_view text) {
  ensure_sodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    // The high half of the byte goes first, so 0x2f is written as "2f" and the text is twice as
    // long as the digest.
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// Writes each random byte as two hex digits, so 16 bytes give a token of 32 characters.
std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  random_bytes(raw.data(), raw.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string random_code() {
  ensure_sodium();
  // randombytes_uniform picks from 0 to 999999 without favouring any value, and the padding keeps
  // six digits: 42 becomes "000042".
  return fmt::format("{:06}", randombytes_uniform(1'000'000));
}

// Splits the time into whole seconds for the calendar part and a remainder for the fraction: 1500
// gives "1970-01-01T00:00:01.500Z".
std::string iso_time(std::int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // gmtime_r fills the caller's own struct, so concurrent requests do not share a buffer as they
  // would with gmtime.
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{:03}Z", buf, ms % 1000);
}

std::string html_escape(std::string_view text) { return zv::escape_html(text); }

// Decodes %XX in either letter case and copies malformed escapes through unchanged, so it cannot
// fail: "a%41" gives "aA", while "%zz" and a trailing "%4" stay as they are. A plus sign is not
// touched here; query handles that itself.
std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. For "%41" the last index is 2 and the size 3, so the
    // test just passes.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// ---- replies -------------------------------------------------------------------------------

Reply Reply::json(int status, const Json& value) {
  Reply r;
  r.status = status;
  // The replace handler turns invalid UTF-8 into U+FFFD where dump would otherwise throw. This
  // matters for replies that echo raw bytes, such as the recorded request bodies from
  // requests_json.
  r.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return r;
}

Reply Reply::error(int status, std::string_view code) { return json(status, {{"error", code}}); }

Reply Reply::html(int status, std::string page) {
  Reply r;
  r.status = status;
  r.body = std::move(page);
  r.content_type = "text/html; charset=utf-8";
  return r;
}

Reply Reply::empty(int status) {
  Reply r;
  r.status = status;
  r.content_type.clear();
  return r;
}

// ---- requests ------------------------------------------------------------------------------

std::string Request::header(std::string_view name) const { return raw->get_header_value(std::string(name)); }
bool Request::has_header(std::string_view name) const { return raw->has_header(std::string(name)); }

// Returns the first parameter whose decoded name matches; later duplicates are ignored. A name
// without "=" yields an empty text, so "?to" differs from a query with no "to" at all, which
// yields nothing.
std::optional<std::string> Request::query(std::string_view name) const {
  // Read from the raw target so that "+" and "%20" both stand for a space.
  const auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(target).substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    std::string key(pair.substr(0, eq)), value(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    // Plus signs are replaced before the percent escapes are decoded. In the other order "%2B"
    // would first become "+" and then wrongly a space.
    std::replace(key.begin(), key.end(), '+', ' ');
    std::replace(value.begin(), value.end(), '+', ' ');
    if (percent_decode(key) == name) return percent_decode(value);
  }
  return std::nullopt;
}

const std::string& Request::body() const { return raw->body; }

Json Request::json() const {
  // Parsing runs with exceptions off, so bad JSON comes back as a discarded value and is turned
  // into InvalidBody, which the dispatch code answers with 400.
  Json value = Json::parse(raw->body, nullptr, false);
  if (value.is_discarded()) throw InvalidBody{"the body is not JSON"};
  return value;
}

Json Request::object() const {
  Json value = json();
  if (!value.is_object()) throw InvalidBody{"the body is not a JSON object"};
  return value;
}

// Hands a path parameter to a handler only when it is a version 4 UUID. Otherwise it throws
// ReplyNow with a 404 and the caller's code, so a malformed id gets the same kind of answer as an
// unknown one and the handler needs no check of its own.
std::string Request::uuid(std::string_view name, std::string_view code) const {
  auto it = params.find(std::string(name));
  if (it == params.end() || !is_uuid_v4(it->second)) throw ReplyNow{Reply::error(404, code)};
  return it->second;
}

std::string need_string(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) throw InvalidBody{fmt::format("\"{}\" must be text", key)};
  return it->get<std::string>();
}

// A missing key and an explicit null both give nothing; a value of another type is still an error.
// Callers that must tell missing from null have to test contains first, as the settings route does
// for "minVersion".
std::optional<std::string> opt_string(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw InvalidBody{fmt::format("\"{}\" must be text or null", key)};
  return it->get<std::string>();
}

bool need_bool(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_boolean()) throw InvalidBody{fmt::format("\"{}\" must be true or false", key)};
  return it->get<bool>();
}

// Numbers written with a fraction are refused even when whole: 5 passes and 5.0 does not, because
// the JSON library keeps the latter as floating point.
std::int64_t need_int(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_number_integer()) throw InvalidBody{fmt::format("\"{}\" must be an integer", key)};
  return it->get<std::int64_t>();
}

std::vector<std::string> need_string_list(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_array()) throw InvalidBody{fmt::format("\"{}\" must be a list of strings", key)};
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) throw InvalidBody{fmt::format("\"{}\" must be a list of strings", key)};
    out.push_back(v.get<std::string>());
  }
  return out;
}

// ---- the context ---------------------------------------------------------------------------

namespace {

// Cuts after each slash and keeps empty segments: "/a/b" gives {"a", "b"}, "/" gives {""} and
// "/a/" gives {"a", ""}. A trailing slash therefore makes a different path, and text that does not
// begin with a slash gives an empty list.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 1;
  if (path.empty() || path[0] != '/') return out;
  while (start <= path.size()) {
    const auto end = path.find('/', start);
    out.emplace_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// "2.1.4+release-1008-1337" → {2, 1, 4}; none when it does not start with a version.
std::optional<std::vector<long>> parse_version(std::string_view text) {
  // Build details after the plus are dropped before reading; without a plus, find returns npos and
  // the whole text stays.
  text = text.substr(0, text.find('+'));
  std::vector<long> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    // A part takes at most nine digits, so it fits even a 32-bit long. A tenth digit is then found
    // where a dot or the end is expected, and the whole text counts as no version.
    long n = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9' && j - i < 9) n = n * 10 + (text[j++] - '0');
    if (j == i) return std::nullopt;
    parts.push_back(n);
    if (j == text.size()) break;
    if (text[j] != '.') return std::nullopt;
    i = j + 1;
    // A dot must be followed by another number, so "2.1." is no version.
    if (i == text.size()) return std::nullopt;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// Compares part by part as numbers, so 2.9 is below 2.10. The shorter version is filled up with
// zeros, which makes "2.1" equal to "2.1.0" and not below it.
bool version_below(std::string_view client, std::string_view minimum) {
  auto c = parse_version(client);
  auto m = parse_version(minimum);
  // A minimum that cannot be read turns nobody away. This test comes before the client's, so it
  // holds for unreadable client versions too.
  if (!m) return false;
  if (!c) return true;  // "unknown" and other non-versions are below any minimum
  const std::size_t n = std::max(c->size(), m->size());
  for (std::size_t i = 0; i < n; ++i) {
    const long a = i < c->size() ? (*c)[i] : 0, b = i < m->size() ? (*m)[i] : 0;
    if (a != b) return a < b;
  }
  return false;
}

// NOCASE makes email uniqueness and lookups, and the recipient filter on mails, ignore ASCII
// letter case. Sessions hold only a hash of the token and have no foreign key to identities, so
// the code has to remove or filter out sessions of deleted identities itself.
constexpr const char* kCoreSchema = R"SQL(
CREATE TABLE IF NOT EXISTS identities(
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  verified INTEGER NOT NULL,
  traits TEXT NOT NULL,
  created_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  id TEXT PRIMARY KEY,
  token_hash TEXT NOT NULL UNIQUE,
  identity_id TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  authenticated_ms INTEGER NOT NULL,
  revoked_ms INTEGER);
CREATE INDEX IF NOT EXISTS sessions_identity ON sessions(identity_id);
CREATE TABLE IF NOT EXISTS mails(
  id INTEGER PRIMARY KEY,
  recipient TEXT NOT NULL COLLATE NOCASE,
  subject TEXT NOT NULL,
  body TEXT NOT NULL,
  code TEXT NOT NULL,
  created_ms INTEGER NOT NULL);
)SQL";

}  // namespace

// Draws a new control token for each context; every control request must carry it. The account,
// session and mail tables exist only when maker is true, together with the control routes that use
// them, while the fault, log, clock and reset controls are there in both cases.
ServerContext::ServerContext(std::filesystem::path data_dir, store::Db db, bool maker)
    : data_dir_(std::move(data_dir)), db_(std::move(db)), control_token_(random_token(16)) {
  if (maker) {
    schema(kCoreSchema, {"identities", "sessions", "mails"});
    register_maker_control();
  }
  register_core_control();
}

void ServerContext::add_route(Face face, std::string_view spec, bool needs_session, Handler h,
                              std::size_t body_limit, std::string named) {
  // A spec is a method and a pattern with one space between. "GET /control/accounts/{id}" gives
  // the method "GET" and the segments "control", "accounts" and "{id}".
  const auto space = spec.find(' ');
  Route r{face, std::move(named), std::string(spec.substr(0, space)), std::string(spec.substr(space + 1)), {},
          needs_session, std::move(h), body_limit};
  r.segments = split_path(r.pattern);
  // Order matters: match takes the first route that fits, so a fixed path must be registered
  // before a parameter pattern that would also accept it. match also returns a pointer into this
  // container, which is a further reason not to add routes while requests are served.
  routes_.push_back(std::move(r));
}

void ServerContext::api(std::string_view spec, Handler h, std::size_t body_limit) {
  add_route(Face::api, spec, true, std::move(h), body_limit);
}

// Gives the largest body that some route accepts, and at least the default. The limit of the
// matched route is still applied during dispatch.
std::size_t ServerContext::max_body_limit() const {
  std::size_t most = kDefaultBodyLimit;
  for (const auto& r : routes_) most = std::max(most, r.body_limit);
  return most;
}
void ServerContext::api_public(std::string_view spec, Handler h) { add_route(Face::api, spec, false, std::move(h)); }
void ServerContext::identity(std::string_view spec, Handler h) {
  add_route(Face::identity, spec, false, std::move(h));
}
void ServerContext::control(std::string_view spec, Handler h) { add_route(Face::control, spec, false, std::move(h)); }
void ServerContext::updates(std::string_view spec, Handler h) { add_route(Face::updates, spec, false, std::move(h)); }

void ServerContext::add_face(std::string name, FaceErrors errors) { faces_[std::move(name)] = std::move(errors); }

void ServerContext::route(std::string_view face, std::string_view spec, Handler h, std::size_t body_limit) {
  // The face must have been added with add_face before its routes are registered. The Face::api
  // passed below is only a filler: for a route with a name, match looks at the name and not at the
  // enum.
  if (!faces_.contains(face)) throw std::logic_error(fmt::format("no face named {}", face));
  add_route(Face::api, spec, false, std::move(h), body_limit, std::string(face));
}

// Creates the tables and remembers their names, which is how reset knows what to empty. A table
// left out of the list would keep its rows across a reset.
void ServerContext::schema(std::string_view sql, std::vector<std::string> tables) {
  must(db_.exec(sql));
  for (auto& t : tables) tables_.push_back(std::move(t));
}

void ServerContext::on_account_delete(std::function<void(store::Db&, const std::string&)> hook) {
  delete_hooks_.push_back(std::move(hook));
}

void ServerContext::on_describe(std::function<void(store::Db&, const std::string&, Json&)> hook) {
  describe_hooks_.push_back(std::move(hook));
}

std::int64_t ServerContext::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
             .count() +
         clock_offset_ms_;
}

// now_ms already contains the old offset, so the difference is added to it. With a real time of
// 800 and an offset of 200, setting 5000 adds 4000; the offset becomes 4200 and the clock runs on
// from 5000.
void ServerContext::set_clock(std::int64_t wall_ms) { clock_offset_ms_ += wall_ms - now_ms(); }

// ---- identities and sessions ------------------------------------------------------------------

namespace {

std::string hash_password(const std::string& password) {
  ensure_sodium();
  char out[crypto_pwhash_STRBYTES];
  // The least work libsodium allows: the stand-in proves the hashing road, not its cost.
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                            crypto_pwhash_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("Argon2id hashing failed");
  }
  // The result is a zero-terminated text that holds the salt and cost settings beside the hash, so
  // check_password needs nothing else to verify it.
  return out;
}

// Reads columns by position, so each SELECT that uses it must list id, email, verified, traits and
// created_ms in this order. Stored traits that are not a JSON object are replaced by an empty one,
// which lets callers index them without a check.
Identity read_identity(store::Stmt& st) {
  Identity i;
  i.id = st.text(0);
  i.email = st.text(1);
  i.verified = st.int64(2) != 0;
  i.traits = Json::parse(st.text(3), nullptr, false);
  if (!i.traits.is_object()) i.traits = Json::object();
  i.created_ms = st.int64(4);
  return i;
}

}  // namespace

std::optional<Identity> ServerContext::identity_by_id(const std::string& id) {
  auto st = must(db_.prepare_cached("SELECT id, email, verified, traits, created_ms FROM identities WHERE id = ?1"));
  must(st.bind_all(id));
  if (!must(st.step())) return std::nullopt;
  return read_identity(st);
}

std::optional<Identity> ServerContext::identity_by_email(const std::string& email) {
  auto st = must(db_.prepare_cached("SELECT id, email, verified, traits, created_ms FROM identities WHERE email = ?1"));
  must(st.bind_all(email));
  if (!must(st.step())) return std::nullopt;
  return read_identity(st);
}

std::optional<std::string> ServerContext::create_identity(const std::string& email, const std::string& password,
                                                          bool verified, Json traits) {
  if (identity_by_email(email)) return std::nullopt;
  if (!traits.is_object()) traits = Json::object();
  // The email trait follows the account's address and overwrites one that the caller supplied.
  traits["email"] = email;
  const std::string id = uuid_v4();
  must(db_.execute(
      "INSERT INTO identities(id, email, password_hash, verified, traits, created_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
      id, email, hash_password(password), verified, traits.dump(), now_ms()));
  return id;
}

bool ServerContext::check_password(const std::string& identity_id, const std::string& password) {
  auto hash = must(db_.query_value<std::string>("SELECT password_hash FROM identities WHERE id = ?1", identity_id));
  if (!hash) return false;
  return crypto_pwhash_str_verify(hash->c_str(), password.data(), password.size()) == 0;
}

// Changes the hash alone: existing sessions stay valid, and an unknown id updates no row.
void ServerContext::set_password(const std::string& identity_id, const std::string& password) {
  must(db_.execute("UPDATE identities SET password_hash = ?2 WHERE id = ?1", identity_id, hash_password(password)));
}

// Returns the plain token, which is the caller's one chance to get it because only its SHA-256 is
// stored. Creation and authentication get the same time, as ?4 is used twice. session_id may be
// null when the caller has no use for the row's id.
std::string ServerContext::create_session(const std::string& identity_id, std::string* session_id) {
  const std::string token = "zvs_" + random_token();
  const std::string id = uuid_v4();
  const auto now = now_ms();
  must(db_.execute(
      "INSERT INTO sessions(id, token_hash, identity_id, created_ms, authenticated_ms) VALUES(?1, ?2, ?3, ?4, ?4)",
      id, sha256_hex(token), identity_id, now));
  if (session_id) *session_id = id;
  return token;
}

// Hashes the given token and searches for the hash. The join leaves out sessions whose identity is
// gone, and revoked sessions are not found, so a result means that both the session and its
// account exist.
std::optional<Session> ServerContext::session_by_token(const std::string& token) {
  if (token.empty()) return std::nullopt;
  auto st = must(db_.prepare_cached(
      "SELECT s.id, s.identity_id, s.created_ms, s.authenticated_ms FROM sessions s JOIN identities i "
      "ON i.id = s.identity_id WHERE s.token_hash = ?1 AND s.revoked_ms IS NULL"));
  must(st.bind_all(sha256_hex(token)));
  if (!must(st.step())) return std::nullopt;
  return Session{st.text(0), st.text(1), st.int64(2), st.int64(3)};
}

std::optional<Session> ServerContext::session_by_id(const std::string& id) {
  auto st = must(db_.prepare_cached(
      "SELECT id, identity_id, created_ms, authenticated_ms FROM sessions WHERE id = ?1 AND revoked_ms IS NULL"));
  must(st.bind_all(id));
  if (!must(st.step())) return std::nullopt;
  return Session{st.text(0), st.text(1), st.int64(2), st.int64(3)};
}

void ServerContext::revoke_session(const std::string& session_id) {
  // The NULL test keeps the time of the first revocation when a session is revoked again.
  must(db_.execute("UPDATE sessions SET revoked_ms = ?2 WHERE id = ?1 AND revoked_ms IS NULL", session_id, now_ms()));
}

// Removes an account in one transaction. The hooks go first, while the identity and its sessions
// can still be read, and an exception from one of them undoes the deletions made so far. Hooks
// must not issue their own BEGIN, since SQLite does not nest transactions.
void ServerContext::delete_account(const std::string& account_id) {
  must(db_.exec("BEGIN"));
  try {
    for (auto& hook : delete_hooks_) hook(db_, account_id);
    must(db_.execute("DELETE FROM sessions WHERE identity_id = ?1", account_id));
    must(db_.execute("DELETE FROM identities WHERE id = ?1", account_id));
    must(db_.exec("COMMIT"));
  } catch (...) {
    (void)db_.exec("ROLLBACK");
    // The result of the rollback is dropped so that the caller sees the error that caused it.
    throw;
  }
}

// Returns JSON null for an unknown account, which callers must check before use. The hooks run
// last and receive the finished object, so they can add to it or change what is there.
Json ServerContext::describe_account(const std::string& account_id) {
  auto identity = identity_by_id(account_id);
  if (!identity) return nullptr;
  Json out = {{"id", identity->id},
              {"email", identity->email},
              {"verified", identity->verified},
              {"traits", identity->traits},
              {"createdAt", iso_time(identity->created_ms)}};
  Json sessions = Json::array();
  // Revoked sessions are listed too, with their time in "revokedAt". The rowid settles the order
  // of sessions created in the same millisecond.
  auto st = must(db_.prepare_cached(
      "SELECT id, created_ms, authenticated_ms, revoked_ms FROM sessions WHERE identity_id = ?1 ORDER BY created_ms, "
      "rowid"));
  must(st.bind_all(account_id));
  while (must(st.step())) {
    sessions.push_back({{"id", st.text(0)},
                        {"createdAt", iso_time(st.int64(1))},
                        {"authenticatedAt", iso_time(st.int64(2))},
                        {"revokedAt", st.is_null(3) ? Json(nullptr) : Json(iso_time(st.int64(3)))}});
  }
  out["sessions"] = std::move(sessions);
  for (auto& hook : describe_hooks_) hook(db_, account_id, out);
  return out;
}

// ---- mail ----------------------------------------------------------------------------------

void ServerContext::send_mail(const std::string& to, const std::string& subject, const std::string& body,
                              const std::string& code) {
  // The time is read once so that the table row and the entry in mail.log agree.
  const auto now = now_ms();
  must(db_.execute("INSERT INTO mails(recipient, subject, body, code, created_ms) VALUES(?1, ?2, ?3, ?4, ?5)", to,
                   subject, body, code, now));
  const std::string line = code.empty() ? fmt::format("mail to {}: {}", to, subject)
                                        : fmt::format("mail to {}: your Zorvane code is {}", to, code);
  std::ofstream log(data_dir_ / "mail.log", std::ios::app);
  log << iso_time(now) << ' ' << line << '\n' << body << "\n\n";
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// ---- dispatch ------------------------------------------------------------------------------

const ServerContext::Route* ServerContext::match(Face face, std::string_view named, const std::string& method,
                                                 const std::string& path, std::map<std::string, std::string>& params,
                                                 bool& path_known) const {
  // Walks the routes in registration order and returns the first that fits both path and method.
  // path_known becomes true as soon as a path fits, whatever its method, so a caller can tell a
  // wrong method from an unknown address. params is filled only on a full match.
  const auto segs = split_path(path);
  for (const auto& r : routes_) {
    if (r.named != named || (named.empty() && r.face != face) || r.segments.size() != segs.size()) continue;
    std::map<std::string, std::string> found;
    bool ok = true;
    for (std::size_t i = 0; i < segs.size() && ok; ++i) {
      const auto& p = r.segments[i];
      // The path was split before decoding, so an encoded slash stays inside its segment:
      // "/a/x%2Fy" has two segments, and the second is "x/y".
      const std::string value = percent_decode(segs[i]);
      if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
        // A parameter does not accept an empty segment, so "/a/{id}" does not match "/a/".
        ok = !value.empty();
        found[p.substr(1, p.size() - 2)] = value;
      } else {
        ok = p == value;
      }
    }
    if (!ok) continue;
    path_known = true;
    if (r.method != method) continue;
    params = std::move(found);
    return &r;
  }
  return nullptr;
}

// Accepts "POST /x", or "/x" for any method. The text is compared with the registered pattern,
// braces included, so a concrete path with an id filled in is not found. Control routes are
// skipped because dispatch neither logs them nor applies faults to them.
bool ServerContext::route_exists(std::string_view route) const {
  const auto space = route.find(' ');
  const std::string_view method = space == std::string_view::npos ? std::string_view() : route.substr(0, space);
  const std::string_view pattern = space == std::string_view::npos ? route : route.substr(space + 1);
  for (const auto& r : routes_) {
    if (r.face == Face::control) continue;
    if (r.pattern == pattern && (method.empty() || r.method == method)) return true;
  }
  for (const auto& key : storage_routes_) {
    const auto at = key.find(' ');
    if (key.substr(at + 1) == pattern && (method.empty() || key.substr(0, at) == method)) return true;
  }
  return false;
}

void ServerContext::add_storage_route(std::string key) { storage_routes_.push_back(std::move(key)); }

// Does for storage routes what dispatch does for its own: it logs, takes a fault and waits out the
// delay. The rest of the fault is returned for the caller to apply.
std::optional<Fault> ServerContext::storage_fault(const std::string& key, const httplib::Request& raw) {
  log_request(key, raw);
  auto f = take_fault(key);
  if (f && f->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f->delay_ms));
  return f;
}

// Takes the oldest fault set for this route, written with or without its method, and uses up one
// of its times. With times at 2, two requests get it and the second removes it.
std::optional<Fault> ServerContext::take_fault(const std::string& route) {
  std::lock_guard l(faults_mutex_);
  const auto pattern = route.substr(route.find(' ') + 1);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->route != route && it->route != pattern) continue;
    // The copy is made first because erasing the entry invalidates the iterator.
    Fault f = *it;
    if (--it->times <= 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

void ServerContext::log_request(const std::string& route, const httplib::Request& raw) {
  LoggedRequest e{route, raw.method, raw.target, {}, raw.body};
  for (const auto& [k, v] : raw.headers) {
    // cpp-httplib adds these entries to the headers itself; the client did not send them.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    e.headers.emplace_back(k, v);
  }
  // Hooks run before the lock is taken, so they may call methods that lock faults_mutex_ without a
  // deadlock.
  for (const auto& hook : log_hooks_) hook(e);
  std::lock_guard l(faults_mutex_);
  ++counts_[route];
  // The log keeps the latest requests; counters keep counting past it.
  if (log_.size() >= 20000) log_.erase(log_.begin(), log_.begin() + 10000);
  // When the log reaches 20000 entries the oldest 10000 go in one step, so it holds 10001 after
  // this push and the costly erase happens once in 10000 requests.
  log_.push_back(std::move(e));
}

Result<void> ServerContext::add_fault(Fault f) {
  if (!route_exists(f.route)) return fail("unknown_route");
  if (f.times < 1) return fail("invalid_body");
  std::lock_guard l(faults_mutex_);
  faults_.push_back(std::move(f));
  return {};
}

void ServerContext::clear_faults() {
  std::lock_guard l(faults_mutex_);
  faults_.clear();
}

Json ServerContext::requests_json(const std::optional<std::string>& route) {
  std::lock_guard l(faults_mutex_);
  Json list = Json::array();
  std::int64_t count = 0;
  // A route without a space has no method, so it selects that pattern under all methods; with a
  // method, only the exact key counts.
  const std::string pattern = route ? route->substr(route->find(' ') == std::string::npos ? 0 : route->find(' ') + 1)
                                    : std::string();
  auto wanted = [&](const std::string& r) {
    return !route || r == *route || (route->find(' ') == std::string::npos && r.substr(r.find(' ') + 1) == pattern);
  };
  // The count comes from the counters and not from the list, so it can be larger than the number
  // of requests returned once old entries have been dropped.
  for (const auto& [r, n] : counts_) {
    if (wanted(r)) count += n;
  }
  for (const auto& e : log_) {
    if (!wanted(e.route)) continue;
    Json headers = Json::object();
    for (const auto& [k, v] : e.headers) {
      std::string key = k;
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
      // Names are put in lower case, so repeated headers fall on one key and their values are
      // joined: "Accept: a" and "accept: b" become "a, b".
      if (headers.contains(key)) {
        headers[key] = headers[key].get<std::string>() + ", " + v;
      } else {
        headers[key] = v;
      }
    }
    list.push_back({{"route", e.route}, {"method", e.method}, {"target", e.target}, {"headers", headers},
                    {"body", e.body}});
  }
  return {{"count", count}, {"requests", std::move(list)}};
}

namespace {

// A scripted fault first waits its delay, then answers in the route's place when it has a
// status of its own.
std::optional<Reply> delay_or_reply(const FaultPlan& plan) {
  // Such a fault must let the handler run first, so neither its delay nor its status may apply
  // yet; after_commit deals with it later.
  if (plan.fault && plan.fault->after_commit) return std::nullopt;
  if (plan.fault && plan.fault->delay_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(plan.fault->delay_ms));
  }
  // A fault with no status only delays: the empty result tells the caller to go on to the handler.
  if (!plan.fault || !plan.fault->status) return std::nullopt;
  Reply r;
  r.status = *plan.fault->status;
  r.body = plan.fault->body.value_or("");
  r.content_type = r.body.empty() ? "" : plan.fault->content_type;
  r.headers = plan.fault->headers;
  return r;
}

// A fault after the handler: its delay, then its status in the handler's place.
Reply after_commit(const FaultPlan& plan, Reply done) {
  if (!plan.fault || !plan.fault->after_commit) return done;
  // The flag is cleared on a copy, since delay_or_reply would otherwise return at once. The
  // caller's plan keeps its flag. Without a status of its own the fault only delays the handler's
  // reply.
  FaultPlan late = plan;
  late.fault->after_commit = false;
  if (auto scripted = delay_or_reply(late)) return std::move(*scripted);
  return done;
}

}  // namespace

Reply ServerContext::dispatch(Face face, const httplib::Request& raw, FaultPlan& plan) {
  if (face == Face::control) {
    const std::string given = raw.get_header_value("X-Control-Token");
    // sodium_memcmp reads the same number of bytes from both sides, so the lengths have to be
    // equal before it is called. Its running time does not depend on where the tokens differ.
    if (given.size() != control_token_.size() ||
        sodium_memcmp(given.data(), control_token_.data(), given.size()) != 0) {
      return Reply::error(403, "forbidden");
    }
  }
  const std::string path = raw.target.substr(0, raw.target.find('?'));
  std::map<std::string, std::string> params;
  bool path_known = false;
  const Route* route = match(face, {}, raw.method, path, params, path_known);
  // A request that fits no route is logged under its method and literal path, so it still shows up
  // in the request list.
  const std::string key = route ? route->key() : raw.method + " " + path;
  // Too long a body is refused before any scripted fault is spent on it.
  const bool too_large = route && raw.body.size() > route->body_limit;
  // Control calls stay out of the log and the fault queue, so a test that inspects the server does
  // not change what it measures. Requests with too long a body are logged all the same.
  if (face != Face::control) {
    log_request(key, raw);
    if (route && !too_large) plan.fault = take_fault(key);
  }
  if (too_large) return Reply::error(413, "payload_too_large");
  if (!route) {
    if (face == Face::identity) {
      return Reply::json(404, {{"error", {{"id", "not_found"}, {"code", 404}, {"status", "Not Found"},
                                          {"reason", "no such address"}, {"message", "The requested resource could not be found"}}}});
    }
    return Reply::error(404, "not_found");
  }
  // The delay is waited out before mutex_ is taken, so a slow scripted reply does not hold up
  // other requests. The same holds for after_commit below, which runs once the lock is released.
  if (auto scripted = delay_or_reply(plan)) return std::move(*scripted);
  Request req{&raw, raw.method, raw.target, key, std::move(params)};
  Reply done;
  {
    std::lock_guard l(mutex_);
    done = run_route(*route, req, face);
  }
  return after_commit(plan, std::move(done));
}

Reply ServerContext::dispatch(std::string_view face, const httplib::Request& raw, FaultPlan& plan) {
  auto it = faces_.find(face);
  if (it == faces_.end()) throw std::logic_error(fmt::format("no face named {}", face));
  return dispatch_named(it->first, it->second, raw, plan);
}

Reply ServerContext::dispatch_named(const std::string& face, const FaceErrors& errors, const httplib::Request& raw,
                                    FaultPlan& plan) {
  const std::string path = raw.target.substr(0, raw.target.find('?'));
  std::map<std::string, std::string> params;
  bool path_known = false;
  // Because the face name is given, the enum argument plays no part in the match.
  const Route* route = match(Face::api, face, raw.method, path, params, path_known);
  const std::string key = route ? route->key() : raw.method + " " + path;
  const bool too_large = route && raw.body.size() > route->body_limit;
  log_request(key, raw);
  if (route && !too_large) plan.fault = take_fault(key);
  if (too_large) return errors(path, 413, "the body is too large");
  // Unlike the enum faces, a named face tells a known path with the wrong method, 405, from an
  // unknown path, 404. Both go through the face's own error function, which decides the shape of
  // the reply.
  if (!route) return path_known ? errors(path, 405, "method not allowed") : errors(path, 404, "no such address");
  if (auto scripted = delay_or_reply(plan)) return std::move(*scripted);
  Request req{&raw, raw.method, raw.target, key, std::move(params)};
  Reply done;
  {
    std::lock_guard l(mutex_);
    // Exceptions are handled here and not in run_route because the replies need the face's error
    // function. No session or version check takes place; routes of named faces are registered
    // without the need for a session.
    try {
      done = route->handler(req);
    } catch (ReplyNow& now) {
      done = std::move(now.reply);
    } catch (InvalidBody& bad) {
      done = errors(path, 400, bad.detail);
    } catch (const std::exception& e) {
      logf("fakes: {} failed: {}", route->key(), e.what());
      done = errors(path, 500, "internal error");
    }
  }
  return after_commit(plan, std::move(done));
}

Reply ServerContext::run_route(const Route& route, Request& req, Face face) {
  try {
    if (route.needs_session) {
      // The version is checked before the session, so an outdated client gets 426 even when its
      // token is invalid. A request without the version header passes this check, as do all
      // requests while no minimum is set.
      if (settings_.min_version && req.has_header("x-zorvane-version") &&
          version_below(req.header("x-zorvane-version"), *settings_.min_version)) {
        return Reply::error(426, "upgrade_required");
      }
      // A missing header reads as an empty text, for which session_by_token finds nothing, so it
      // ends in the same 401 as a bad token.
      req.session = session_by_token(req.header("X-Session-Token"));
      if (!req.session) return Reply::error(401, "unauthorized");
    }
    return route.handler(req);
  } catch (ReplyNow& now) {
    return std::move(now.reply);
  } catch (InvalidBody& bad) {
    // The reply's shape follows the face: identity gets the nested error object with the reason,
    // control gets the detail beside the code, and the api face gets the code alone.
    if (face == Face::identity) {
      return Reply::json(400, {{"error", {{"id", "invalid_body"}, {"code", 400}, {"status", "Bad Request"},
                                          {"reason", bad.detail},
                                          {"message", "The request was malformed or contained invalid parameters"}}}});
    }
    if (face == Face::control) return Reply::json(400, {{"error", "invalid_body"}, {"detail", bad.detail}});
    return Reply::error(400, "invalid_body");
  } catch (const std::exception& e) {
    logf("stand-in: {} failed: {}", route.key(), e.what());
    return Reply::error(500, "internal");
  }
}

// Empties the tables and restores default settings and the real clock. The schema, routes, faces,
// hooks and control token stay, so the server can be used again at once. The reset hooks run
// before faults_mutex_ is taken and may therefore use methods that lock it.
void ServerContext::reset() {
  for (const auto& t : tables_) must(db_.exec(fmt::format("DELETE FROM {}", t)));
  settings_ = Settings{};
  clock_offset_ms_ = 0;
  for (const auto& hook : reset_hooks_) hook();
  std::lock_guard l(faults_mutex_);
  faults_.clear();
  counts_.clear();
  log_.clear();
}

void ServerContext::request_stop() {
  std::lock_guard l(stop_mutex_);
  stop_ = true;
  stop_cv_.notify_all();
}

bool ServerContext::stop_requested() const {
  std::lock_guard l(stop_mutex_);
  return stop_;
}

void ServerContext::wait_for_stop() {
  std::unique_lock l(stop_mutex_);
  // The predicate makes the wait return at once when the stop came first, and sends the thread
  // back to waiting after a spurious wake-up.
  stop_cv_.wait(l, [this] { return stop_; });
}

// ---- the core's control routes -----------------------------------------------------------------

void ServerContext::register_maker_control() {
  control("GET /control/mail", [this](Request& req) {
    Json mails = Json::array();
    // Without "to" the parameter is null, and the first half of the SQL condition then lets every
    // mail through.
    const auto to = req.query("to");
    auto st = must(db_.prepare_cached(
        "SELECT id, recipient, subject, body, code, created_ms FROM mails WHERE ?1 IS NULL OR recipient = ?1 ORDER BY "
        "id"));
    must(st.bind_all(to));
    while (must(st.step())) {
      mails.push_back({{"id", st.int64(0)}, {"to", st.text(1)}, {"subject", st.text(2)}, {"body", st.text(3)},
                       {"code", st.text(4)}, {"createdAt", iso_time(st.int64(5))}});
    }
    return Reply::json(200, {{"mails", mails}});
  });
  control("GET /control/mail/last-code", [this](Request& req) {
    const auto to = req.query("to");
    if (!to) return Reply::error(400, "invalid_query");
    // The newest mail is chosen by id and not by time, because the clock can be moved back between
    // two mails. Mails without a code are passed over.
    auto code = must(db_.query_value<std::string>(
        "SELECT code FROM mails WHERE recipient = ?1 AND code <> '' ORDER BY id DESC LIMIT 1", *to));
    if (!code) return Reply::error(404, "no_mail");
    return Reply::json(200, {{"code", *code}});
  });
  control("POST /control/accounts", [this](Request& req) {
    const Json body = req.object();
    const std::string email = need_string(body, "email");
    const std::string password = need_string(body, "password");
    // Accounts made this way count as verified unless the body says otherwise.
    const bool verified = body.contains("verified") ? need_bool(body, "verified") : true;
    Json traits = body.value("traits", Json::object());
    if (!traits.is_object()) throw InvalidBody{"\"traits\" must be an object"};
    auto id = create_identity(email, password, verified, traits);
    if (!id) return Reply::error(409, "email_taken");
    return Reply::json(200, {{"accountId", *id}});
  });
  control("GET /control/accounts/{id}", [this](Request& req) {
    Json out = describe_account(req.uuid("id", "no_such_account"));
    if (out.is_null()) return Reply::error(404, "no_such_account");
    return Reply::json(200, out);
  });
  control("PUT /control/settings", [this](Request& req) {
    const Json body = req.object();
    // Changes go into a copy that replaces the settings only at the end, so an invalid field later
    // in the body leaves all settings as they were. Fields that are absent keep their current
    // value.
    Settings next = settings_;
    if (body.contains("recoveryRoad")) {
      next.recovery_road = need_string(body, "recoveryRoad");
      if (next.recovery_road != "browser" && next.recovery_road != "token" && next.recovery_road != "continue_with") {
        throw InvalidBody{"\"recoveryRoad\" is browser, token or continue_with"};
      }
    }
    // An explicit null removes the minimum version and so switches the check off.
    if (body.contains("minVersion")) next.min_version = opt_string(body, "minVersion");
    if (body.contains("health")) {
      if (!body["health"].is_object()) throw InvalidBody{"\"health\" must be an object"};
      next.health = body["health"];
    }
    if (body.contains("broker")) next.broker_enabled = need_bool(body, "broker");
    if (body.contains("probeCount")) next.probe_count = need_int(body, "probeCount");
    if (body.contains("flowLifetimeMs")) {
      next.flow_lifetime_ms = need_int(body, "flowLifetimeMs");
      if (next.flow_lifetime_ms < 0) throw InvalidBody{"\"flowLifetimeMs\" must not be negative"};
    }
    if (body.contains("legacyPasswords")) next.legacy_passwords = need_bool(body, "legacyPasswords");
    settings_ = std::move(next);
    return Reply::json(200, {{"ok", true}});
  });
}

void ServerContext::register_core_control() {
  control("POST /control/faults", [this](Request& req) {
    const Json body = req.object();
    Fault f;
    f.route = need_string(body, "route");
    if (body.contains("times")) f.times = static_cast<int>(need_int(body, "times"));
    if (body.contains("status") && !body["status"].is_null()) {
      const auto s = need_int(body, "status");
      if (s < 100 || s > 599) throw InvalidBody{"\"status\" out of range"};
      f.status = static_cast<int>(s);
    }
    if (body.contains("json") && body.contains("body")) throw InvalidBody{"either \"json\" or \"body\""};
    if (body.contains("json")) f.body = body["json"].dump();
    // This comes after "json" because plain text needs its own content type. An explicit
    // "contentType" is read last so that it overrides both cases.
    if (auto text = opt_string(body, "body")) {
      f.body = *text;
      f.content_type = "text/plain; charset=utf-8";
    }
    if (auto type = opt_string(body, "contentType")) f.content_type = *type;
    // Out-of-range delays are pulled to the nearest limit and not refused: -5 becomes 0 and 900000
    // becomes 600000, which is ten minutes.
    if (body.contains("delayMs")) f.delay_ms = std::clamp<std::int64_t>(need_int(body, "delayMs"), 0, 600'000);
    if (body.contains("cut")) f.cut = need_bool(body, "cut");
    if (body.contains("afterCommit")) f.after_commit = need_bool(body, "afterCommit");
    if (body.contains("headers")) {
      const Json& headers = body["headers"];
      if (!headers.is_object()) throw InvalidBody{"\"headers\" must be an object of texts"};
      for (const auto& [name, value] : headers.items()) {
        const bool token = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
          return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c);
        });
        if (!token || !value.is_string()) throw InvalidBody{"\"headers\" must be an object of texts"};
        const auto text = value.get<std::string>();
        // Control characters are refused because a carriage return or line feed would end the
        // header line early.
        if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
          throw InvalidBody{"\"headers\" must be an object of texts"};
        }
        f.headers.emplace_back(name, text);
      }
    }
    // Without a status the handler's reply is sent, so scripted headers or a body would never be
    // used; an error shows the test that its script is incomplete.
    if (body.contains("headers") && !f.status) throw InvalidBody{"scripted headers need a status"};
    if (f.body && !f.status) throw InvalidBody{"a scripted body needs a status"};
    auto added = add_fault(std::move(f));
    if (!added) return Reply::error(400, added.error().message);
    return Reply::json(200, {{"ok", true}});
  });
  control("DELETE /control/faults", [this](Request&) {
    clear_faults();
    return Reply::json(200, {{"ok", true}});
  });
  control("GET /control/requests", [this](Request& req) {
    const auto route = req.query("route");
    // An unknown route is an error, so that a mistyped name is not read as a route with no
    // requests.
    if (route && !route_exists(*route)) return Reply::error(400, "unknown_route");
    return Reply::json(200, requests_json(route));
  });
  control("POST /control/clock", [this](Request& req) {
    const Json body = req.object();
    // The step is applied before the absolute time, so when both are given "nowMs" decides the
    // result.
    if (body.contains("advanceMs")) advance_clock(need_int(body, "advanceMs"));
    if (body.contains("nowMs")) set_clock(need_int(body, "nowMs"));
    return Reply::json(200, {{"nowMs", now_ms()}});
  });
  control("POST /control/reset", [this](Request&) {
    reset();
    return Reply::json(200, {{"ok", true}});
  });
  control("POST /control/shutdown", [this](Request&) {
    // Only raises the flag and wakes the waiting thread; the handler goes on to return its reply.
    request_stop();
    return Reply::json(200, {{"ok", true}});
  });
}

}  // namespace zv::standin
