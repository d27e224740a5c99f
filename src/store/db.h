// One SQLite (SQLCipher) connection and its statements, as every store module uses them.
//
// Connections are opened without the engine's own mutex: whoever shares one (DbState)
// serialises its use, so a Db and its statements must only be touched by one thread at a
// time. Failures carry the engine's own wording (sqlite3_errmsg), because the commands
// built on top hand database errors to the front end as the database words them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <sqlcipher/sqlite3.h>

#include "core/error.h"

namespace zv::store {

// Read-write, create when missing, URI names, and no engine mutex.
inline constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// Marks bytes that are to be bound as a BLOB rather than as TEXT.
struct Blob {
  std::string_view bytes;
};

namespace detail {
class StmtCache;
}

// A prepared statement. Parameters are numbered from 1, columns from 0. A statement that
// came from Db::prepare_cached goes back to its connection's cache when dropped.
class Stmt {
 public:
  Stmt() = default;
  ~Stmt();
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Text (std::string, std::string_view, const char*), any integer or bool, double, Blob,
  // nullptr / std::nullopt for NULL, or a std::optional of one of those.
  template <typename T>
  Result<void> bind(int index, const T& value);
  // Binds the values to ?1, ?2, ... in order.
  template <typename... Args>
  Result<void> bind_all(const Args&... values) {
    int index = 0;
    Result<void> r;
    ((r = r ? bind(++index, values) : r), ...);
    return r;
  }

  // true while a row is ready to read, false once the statement has finished.
  Result<bool> step();
  // Steps to the end; rows, if any, are skipped.
  Result<void> run();
  // Makes the statement ready to run again; bindings stay.
  void reset();

  int column_count() const;
  bool is_null(int col) const;
  std::int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;  // "" for NULL
  std::optional<std::string> opt_text(int col) const;
  std::string blob(int col) const;
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Db;
  Stmt(sqlite3_stmt* stmt, std::weak_ptr<detail::StmtCache> home) : stmt_(stmt), home_(std::move(home)) {}
  Result<void> check_bind(int rc);
  Result<void> bind_null(int index);
  Result<void> bind_int64(int index, std::int64_t value);
  Result<void> bind_double(int index, double value);
  Result<void> bind_text(int index, std::string_view value);
  Result<void> bind_blob(int index, std::string_view value);
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  std::weak_ptr<detail::StmtCache> home_;
};

class Db {
 public:
  Db() = default;
  ~Db();
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Opens (and with the default flags creates) a database file; the path is made absolute
  // first so that a relative name can never be read as a "file:" URI.
  static Result<Db> open(const std::filesystem::path& path, int flags = kOpenFlags);
  // A private in-memory database; it is gone when the connection closes.
  static Result<Db> open_memory();

  bool is_open() const { return db_ != nullptr; }
  // The file the connection was opened on, or ":memory:".
  const std::string& name() const { return name_; }
  bool in_memory() const { return name_ == ":memory:"; }

  // One or more statements without parameters (schema batches, pragmas).
  Result<void> exec(std::string_view sql);
  // Exactly one statement; trailing text other than white space and ';' is refused so
  // that a second statement is never silently dropped.
  Result<Stmt> prepare(std::string_view sql);
  // Like prepare, but reuses the compiled statement across calls with the same text.
  Result<Stmt> prepare_cached(std::string_view sql);

  // Runs one statement with its parameters and skips any rows.
  template <typename... Args>
  Result<void> execute(std::string_view sql, const Args&... values) {
    auto stmt = ZV_TRY(prepare_cached(sql));
    ZV_CHECK(stmt.bind_all(values...));
    return stmt.run();
  }
  // The first column of the first row; none when there is no row or the value is NULL.
  // T is std::string, std::int64_t or double.
  template <typename T, typename... Args>
  Result<std::optional<T>> query_value(std::string_view sql, const Args&... values);

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // sqlite3_errmsg of the connection.
  std::string error_text() const;
  sqlite3* raw() const { return db_; }
  // Closes now (the destructor does the same). Statements still alive keep the engine's
  // connection open until they are dropped.
  void close();

 private:
  Db(sqlite3* db, std::string name);
  sqlite3* db_ = nullptr;
  std::string name_;
  std::shared_ptr<detail::StmtCache> cache_;
};

// ---- templates ------------------------------------------------------------------------

namespace detail {
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <typename T>
Result<void> Stmt::bind(int index, const T& value) {
  using V = std::decay_t<T>;
  if constexpr (std::is_same_v<V, std::nullptr_t> || std::is_same_v<V, std::nullopt_t>) {
    return bind_null(index);
  } else if constexpr (detail::is_optional<V>::value) {
    if (!value) return bind_null(index);
    return bind(index, *value);
  } else if constexpr (std::is_same_v<V, Blob>) {
    return bind_blob(index, value.bytes);
  } else if constexpr (std::is_same_v<V, bool>) {
    return bind_int64(index, value ? 1 : 0);
  } else if constexpr (std::is_integral_v<V>) {
    return bind_int64(index, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_floating_point_v<V>) {
    return bind_double(index, static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return bind_text(index, std::string_view(value));
  } else {
    static_assert(sizeof(T) == 0, "no SQL binding for this type");
  }
}

template <typename T, typename... Args>
Result<std::optional<T>> Db::query_value(std::string_view sql, const Args&... values) {
  auto stmt = ZV_TRY(prepare_cached(sql));
  ZV_CHECK(stmt.bind_all(values...));
  if (!ZV_TRY(stmt.step()) || stmt.is_null(0)) return std::optional<T>();
  if constexpr (std::is_same_v<T, std::string>) {
    return std::optional<T>(stmt.text(0));
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return std::optional<T>(stmt.int64(0));
  } else if constexpr (std::is_same_v<T, double>) {
    return std::optional<T>(stmt.real(0));
  } else {
    static_assert(sizeof(T) == 0, "query_value reads std::string, std::int64_t or double");
  }
}

}  // namespace zv::store
