/*
 * Wraps one SQLite connection and its prepared statements, turning engine return codes into Result
 * values that carry the engine's message. A connection shares ownership of a cache of idle
 * statements; a cached statement holds only a weak reference to it, so dropping the statement
 * either returns it for reuse or, once the connection has closed, finalises it. Control runs from
 * opening to preparing, binding, stepping and reading columns, and the statement's destructor ends
 * the cycle. Nothing here locks, so the cache and the connection's last error message rely on one
 * thread at a time.
 */
#include "store/db.h"

#include <map>

#include "store/private_files.h"

namespace zv::store {

namespace detail {

// Idle compiled statements of one connection, keyed by their SQL text. A statement in use
// is taken out of the map, so two users of the same text at once (a nested query) each
// get their own and never share bindings or a cursor.
class StmtCache {
 public:
  static constexpr std::size_t kCapacity = 64;

  explicit StmtCache(sqlite3* db) : db_(db) {}
  ~StmtCache() { clear(); }

  sqlite3_stmt* take(std::string_view sql) {
    auto it = idle_.find(sql);
    if (it == idle_.end()) return nullptr;
    sqlite3_stmt* stmt = it->second;
    idle_.erase(it);
    return stmt;
  }

  // Reset ends the cursor and clearing drops the bound values, so the next user starts with every
  // parameter NULL. Its return code is ignored because it only repeats a failure that step already
  // reported.
  void give_back(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (idle_.size() < kCapacity) {
      // emplace fails when the same text is already idle: of two nested users of one query, the
      // first to finish is kept and the second falls through to be finalised. The same happens to
      // a statement returned while 64 are idle.
      if (idle_.emplace(sqlite3_sql(stmt), stmt).second) return;
    }
    sqlite3_finalize(stmt);
  }

  void clear() {
    for (auto& [sql, stmt] : idle_) sqlite3_finalize(stmt);
    idle_.clear();
  }

  sqlite3* db() const { return db_; }

 private:
  sqlite3* db_;
  // std::less<> lets take() search with a string_view without building a std::string first.
  std::map<std::string, sqlite3_stmt*, std::less<>> idle_;
};

}  // namespace detail

namespace {

std::string engine_error(sqlite3* db, int rc) {
  if (db) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

// Accepts "SELECT 1; \n" but not "SELECT 1; -- note": a trailing comment counts as further text.
bool only_trailing_noise(const char* tail, const char* end) {
  for (const char* p = tail; p < end; ++p) {
    if (*p != ';' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
  }
  return true;
}

}  // namespace

// ---- Stmt -----------------------------------------------------------------------------

Stmt::~Stmt() { release(); }

Stmt::Stmt(Stmt&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), home_(std::move(other.home_)) {}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    home_ = std::move(other.home_);
  }
  return *this;
}

void Stmt::release() {
  if (!stmt_) return;
  // The lock is empty both for a statement from plain prepare, which never had a home, and for one
  // whose connection has closed its cache. In either case this object is the sole owner and must
  // finalise.
  if (auto cache = home_.lock()) {
    cache->give_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  // A null handle makes a second release, or the destruction of a moved-from statement, do
  // nothing.
  stmt_ = nullptr;
  home_.reset();
}

Result<void> Stmt::check_bind(int rc) {
  if (rc == SQLITE_OK) return {};
  return fail(engine_error(sqlite3_db_handle(stmt_), rc));
}

Result<void> Stmt::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<void> Stmt::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Stmt::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Result<void> Stmt::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes the engine copy the bytes, so the caller's view need not outlive this
  // call.
  return check_bind(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Stmt::bind_blob(int index, std::string_view value) {
  // A zero-length blob must still be a blob, not NULL: sqlite3 reads a null pointer as NULL.
  static const char kEmpty = 0;
  return check_bind(
      sqlite3_bind_blob64(stmt_, index, value.empty() ? &kEmpty : value.data(), value.size(), SQLITE_TRANSIENT));
}

Result<bool> Stmt::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // sqlite3_errmsg still describes this failure until the next call on the connection.
  std::string text = engine_error(sqlite3_db_handle(stmt_), rc);
  sqlite3_reset(stmt_);
  return fail(std::move(text));
}

Result<void> Stmt::run() {
  // ZV_TRY leaves the function on a failed step, so the loop ends either at completion or with
  // that error.
  while (ZV_TRY(step())) {
  }
  return {};
}

void Stmt::reset() { sqlite3_reset(stmt_); }

int Stmt::column_count() const { return sqlite3_column_count(stmt_); }
bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
std::int64_t Stmt::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Stmt::real(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Stmt::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  // The length is asked for after sqlite3_column_text, since that call may convert the value to
  // UTF-8 and change its size. Using the byte count keeps embedded zero bytes.
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Stmt::opt_text(int col) const {
  // The type is checked before reading, because sqlite3_column_type is undefined once a read has
  // converted the value.
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::string Stmt::blob(int col) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
  // The engine returns a null pointer for a zero-length blob as well as for NULL, so both come
  // back as "".
  if (!p) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

// ---- Db -------------------------------------------------------------------------------

Db::Db(sqlite3* db, std::string name)
    : db_(db), name_(std::move(name)), cache_(std::make_shared<detail::StmtCache>(db)) {}

Db::~Db() { close(); }

Db::Db(Db&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), name_(std::move(other.name_)), cache_(std::move(other.cache_)) {}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    name_ = std::move(other.name_);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

void Db::close() {
  if (cache_) {
    // Idle statements must be finalised before the close, or they would keep the connection alive.
    cache_->clear();
    cache_.reset();  // statements still out finalise themselves instead of coming back
  }
  if (db_) {
    // close_v2 leaves the connection as a zombie until the last statement is finalised.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Result<Db> Db::open(const std::filesystem::path& path, int flags) {
  std::error_code ec;
  auto full = std::filesystem::absolute(path, ec);
  if (ec) return fail(ec.message());
  std::string name = full.string();
  // Our databases are the user's alone: a new file is made 0600 before the engine writes
  // to it (its side files take the main file's mode), and an older one is tightened.
  if (flags & SQLITE_OPEN_CREATE) create_private_file(full);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed. The
    // text is copied first because closing frees it.
    std::string text = engine_error(raw, rc);
    sqlite3_close_v2(raw);
    return fail(std::move(text));
  }
  for (const char* suffix : {"", "-wal", "-shm"}) make_private_file(name + suffix);
  return Db(raw, std::move(name));
}

Result<Db> Db::open_memory() {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &raw, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = engine_error(raw, rc);
    sqlite3_close_v2(raw);
    return fail(std::move(text));
  }
  return Db(raw, ":memory:");
}

Result<void> Db::exec(std::string_view sql) {
  if (!db_) return fail("database connection is closed");
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string out = message ? std::string(message) : engine_error(db_, rc);
  sqlite3_free(message);
  return fail(std::move(out));
}

Result<Stmt> Db::prepare(std::string_view sql) {
  if (!db_) return fail("database connection is closed");
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return fail(engine_error(db_, rc));
  // Empty or comment-only SQL compiles successfully but yields no statement.
  if (!stmt) return fail("no SQL statement to prepare");
  if (tail && !only_trailing_noise(tail, sql.data() + sql.size())) {
    sqlite3_finalize(stmt);
    return fail("more than one SQL statement given where one was expected");
  }
  return Stmt(stmt, {});
}

Result<Stmt> Db::prepare_cached(std::string_view sql) {
  if (!db_) return fail("database connection is closed");
  if (sqlite3_stmt* stmt = cache_->take(sql)) return Stmt(stmt, cache_);
  auto fresh = ZV_TRY(prepare(sql));
  // The home is attached only after a successful compile; the statement first enters the cache
  // when it is dropped.
  fresh.home_ = cache_;
  return fresh;
}

std::int64_t Db::changes() const { return sqlite3_changes64(db_); }
std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::string Db::error_text() const { return db_ ? sqlite3_errmsg(db_) : "database connection is closed"; }

}  // namespace zv::store
