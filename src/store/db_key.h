// The one key of the local databases and the conversion of plain databases to it.
//
// The key is 32 random bytes kept in "db.key" in the data folder, wrapped by the user-bound
// protector (DPAPI on Windows, platform::Protector here). That file is the only copy of
// the key of every encrypted database, so nothing in this module ever replaces an existing
// one: a "db.key" that cannot be read or unwrapped is reported, never regenerated.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "platform/protect.h"
#include "store/crypto.h"
#include "store/db.h"

namespace zv::store {

inline constexpr const char* kDbKeyFile = "db.key";

// The database key as it leaves load_db_key: 64 lowercase hex digits, two per byte in
// byte order, wiped from memory when dropped.
class DbKey {
 public:
  // Refuses anything but exactly 64 lowercase hex digits (the text is later written
  // into a PRAGMA, so nothing else may get through).
  static Result<DbKey> from_hex(std::string_view hex);
  // From the 32 key bytes.
  static Result<DbKey> from_bytes(const SecretBytes& bytes);
  std::string_view hex() const { return hex_.view(); }

 private:
  explicit DbKey(SecretBytes hex) : hex_(std::move(hex)) {}
  SecretBytes hex_;
};

// Keys the connection in SQLCipher's raw-key form (no key derivation):
//   PRAGMA key = "x'<64 hex digits>'";
// Applying a key does not check it; a wrong key shows on the first statement that reads.
Result<void> apply_key(Db& db, const DbKey& key);

// The key from "db.key" in the data folder, creating the file when it does not exist.
//   key   - read and unwrapped, or newly made and stored ("db: created a new encryption key")
//   none  - no "db.key" existed and a new key could not be protected or written; the
//           new key is dropped, since a key that is not stored would lose the data
//   error - "OS CSPRNG unavailable" (the caller stops), or a "db.key" that exists but
//           cannot be read or unwrapped to 32 bytes for this user. That file is left exactly
//           as it is: it may be the only way back into every encrypted database.
Result<std::optional<DbKey>> load_db_key(const std::filesystem::path& data_dir,
                                         platform::Protector& protector);

// True when the file starts with the 16-byte SQLite header "SQLite format 3\0". Missing,
// unreadable and shorter files are not plain databases.
bool is_plain_sqlite_file(const std::filesystem::path& path);

// Converts a plain SQLite database file in place to one encrypted with the key:
//   false - nothing to do (missing, unreadable, under 16 bytes, already encrypted or not
//           a database); the file is untouched
//   true  - converted ("db: migrated {} to encrypted at rest")
//   error - the engine's or the system's text; the plain file is still whole and usable.
// The export goes to a work file beside it (extension "encrypting") that replaces the
// plain file by one atomic rename, so a crash at any point leaves either the plain
// database or the encrypted one at the path, never neither.
Result<bool> encrypt_plaintext_db(const std::filesystem::path& path, const DbKey& key);

namespace detail {
// Called by encrypt_plaintext_db as it passes each of its steps ("exported",
// "side files removed", "renamed"). Tests use it to stop a conversion at a known point;
// production code never sets it.
using ConversionProbe = void (*)(std::string_view step);
void set_conversion_probe(ConversionProbe probe);
}  // namespace detail

}  // namespace zv::store
