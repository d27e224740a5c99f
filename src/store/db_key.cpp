#include "store/db_key.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sodium.h>

#include "core/log.h"
#include "store/private_files.h"
#include "store/user_protect.h"

namespace zv::store {
namespace fs = std::filesystem;

namespace {

constexpr char kSqliteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

std::atomic<detail::ConversionProbe> g_probe{nullptr};

void probe(std::string_view step) {
  if (auto p = g_probe.load()) p(step);
}

// A std::string that is zeroed before its memory goes back to the allocator.
struct WipedString {
  std::string s;
  ~WipedString() { sodium_memzero(s.data(), s.size()); }
};

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Best effort: makes a rename or a new directory entry survive a power cut.
void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes a new file completely and durably; the file is readable only by its owner.
Result<void> write_new_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return fail(errno_text(errno));
  return {};
}

Result<std::optional<DbKey>> read_existing_key(const fs::path& file, platform::Protector& protector) {
  std::ifstream in(file, std::ios::binary);
  std::string blob;
  if (in) blob.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    const std::string text = fmt::format("db.key exists but cannot be read: {}", errno_text(errno));
    logf("db: {} (the file is left unchanged)", text);
    return fail(text);
  }
  auto bytes = dpapi_unprotect(protector, blob);
  if (!bytes) {
    const std::string text =
        "db.key cannot be unprotected for this user; the file is left unchanged and the encrypted "
        "databases stay closed";
    logf("db: {}", text);
    return fail(text);
  }
  if (bytes->size() != kKeyBytes) {
    const std::string text =
        fmt::format("db.key holds {} bytes instead of a 32-byte key; the file is left unchanged and the "
                    "encrypted databases stay closed",
                    bytes->size());
    logf("db: {}", text);
    return fail(text);
  }
  return std::optional<DbKey>(ZV_TRY(DbKey::from_bytes(*bytes)));
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

}  // namespace

// ---- DbKey ----------------------------------------------------------------------------

Result<DbKey> DbKey::from_hex(std::string_view hex) {
  if (hex.size() != 2 * kKeyBytes) return fail("database key must be 64 lowercase hex digits");
  for (const char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return fail("database key must be 64 lowercase hex digits");
    }
  }
  return DbKey(SecretBytes(hex));
}

Result<DbKey> DbKey::from_bytes(const SecretBytes& bytes) {
  if (bytes.size() != kKeyBytes) return fail("database key must be 32 bytes");
  SecretBytes hex(2 * kKeyBytes + 1);  // sodium_bin2hex writes a terminating zero
  sodium_bin2hex(reinterpret_cast<char*>(hex.data()), hex.size(), bytes.data(), bytes.size());
  return DbKey(SecretBytes(hex.view().substr(0, 2 * kKeyBytes)));
}

Result<void> apply_key(Db& db, const DbKey& key) {
  if (!db.is_open()) return fail("database connection is closed");
  WipedString sql;
  sql.s.reserve(24 + key.hex().size());
  sql.s.append("PRAGMA key = \"x'").append(key.hex()).append("'\";");
  char* message = nullptr;
  const int rc = sqlite3_exec(db.raw(), sql.s.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string text = message ? std::string(message) : db.error_text();
  sqlite3_free(message);
  return fail(std::move(text));
}

// ---- load_db_key ----------------------------------------------------------------------

Result<std::optional<DbKey>> load_db_key(const fs::path& data_dir, platform::Protector& protector) {
  const fs::path file = data_dir / kDbKeyFile;
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  if (status.type() != fs::file_type::not_found) {
    if (ec) {
      const std::string text = fmt::format("db.key exists but cannot be read: {}", ec.message());
      logf("db: {} (the file is left unchanged)", text);
      return fail(text);
    }
    return read_existing_key(file, protector);
  }

  auto bytes = ZV_TRY(random_key(kKeyBytes));
  auto blob = dpapi_protect(protector, bytes.view());
  if (!blob) {
    log_line("db: NO DATABASE KEY — the new key could not be protected for this user; nothing is written "
             "to an account database file until a key exists");
    return std::optional<DbKey>();
  }

  // The blob goes to a side file first and is then linked in under the final name: a crash
  // never leaves a half-written "db.key", and a "db.key" that appeared meanwhile (another
  // start) is never replaced.
  const fs::path staged = with_suffix(file, ".new");
  if (auto written = write_new_file(staged, *blob); !written) {
    remove_quietly(staged);
    logf("db: NO DATABASE KEY — db.key could not be written — {}", written.error().message);
    return std::optional<DbKey>();
  }
  int err = ::link(staged.c_str(), file.c_str()) == 0 ? 0 : errno;
  if (err == EPERM || err == EOPNOTSUPP) {
    // A file system without hard links: rename, after one last look for a key file.
    err = file_exists(file) ? EEXIST : (::rename(staged.c_str(), file.c_str()) == 0 ? 0 : errno);
  }
  remove_quietly(staged);
  if (err == EEXIST) return read_existing_key(file, protector);
  if (err != 0) {
    logf("db: NO DATABASE KEY — db.key could not be written — {}", errno_text(err));
    return std::optional<DbKey>();
  }
  sync_directory(data_dir);
  log_line("db: created a new encryption key");
  return std::optional<DbKey>(ZV_TRY(DbKey::from_bytes(bytes)));
}

// ---- conversion -----------------------------------------------------------------------

bool is_plain_sqlite_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char head[sizeof kSqliteHeader];
  if (!in.read(head, sizeof head)) return false;
  return std::memcmp(head, kSqliteHeader, sizeof head) == 0;
}

Result<bool> encrypt_plaintext_db(const fs::path& path, const DbKey& key) {
  if (!is_plain_sqlite_file(path)) return false;

  fs::path work = path;
  work.replace_extension("encrypting");
  // A work file left by an interrupted attempt, and above all its rollback journal, must
  // go: SQLite would play a stale journal back into the new work file.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) remove_quietly(with_suffix(work, suffix));
  // Renamed over the database at the end: it must be as private as the file it replaces.
  create_private_file(work);

  auto export_to_work = [&]() -> Result<void> {
    auto db = ZV_TRY(Db::open(path));
    // Committed pages still in the write-ahead log are folded into the main file, so that
    // removing the side files below can never drop a committed transaction.
    auto ckpt = ZV_TRY(db.prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
    if (ZV_TRY(ckpt.step()) && ckpt.int64(0) != 0) return fail(sqlite3_errstr(SQLITE_BUSY));
    ckpt = Stmt();

    // Path and key are bound, never spliced: a data folder may contain a quote.
    WipedString raw_key;
    raw_key.s.append("x'").append(key.hex()).append("'");
    auto attach = ZV_TRY(db.prepare("ATTACH DATABASE ?1 AS enc KEY ?2"));
    ZV_CHECK(attach.bind_all(work.generic_string(), raw_key.s));
    ZV_CHECK(attach.run());
    attach = Stmt();
    if (auto exported = db.exec("SELECT sqlcipher_export('enc');"); !exported) {
      (void)db.exec("DETACH DATABASE enc;");
      return exported;
    }
    return db.exec("DETACH DATABASE enc;");
  };
  if (auto exported = export_to_work(); !exported) {
    for (const char* suffix : {"", "-journal"}) remove_quietly(with_suffix(work, suffix));
    return std::unexpected(exported.error());
  }
  probe("exported");

  // Side files of the plain database would be read as pages of the encrypted one.
  remove_quietly(with_suffix(path, "-wal"));
  remove_quietly(with_suffix(path, "-shm"));
  probe("side files removed");

  std::error_code ec;
  fs::rename(work, path, ec);
  if (ec) return fail(ec.message());
  sync_directory(path.parent_path().empty() ? fs::path(".") : path.parent_path());
  probe("renamed");

  logf("db: migrated {} to encrypted at rest", path.string());
  return true;
}

namespace detail {
void set_conversion_probe(ConversionProbe p) { g_probe.store(p); }
}  // namespace detail

}  // namespace zv::store
