// make_user_protector(): the wrapping key lives in the Secret Service when one answers,
// otherwise in a key file only this user can read.
#include <fcntl.h>
#include <libsecret/secret.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "core/log.h"
#include "core/random.h"
#include "platform/user_protector.h"
#include "platform/gtk/session_bus.h"
#include "platform/gtk/user_key.h"

namespace zv::platform {
namespace gtk_detail {
namespace {

std::string config_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw ? pw->pw_dir : "/";
  }
  return std::string(home) + "/.config";
}

Result<void> make_private_dirs(const std::string& dir) {
  for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string prefix = dir.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail("cannot create {}: {}", prefix, std::strerror(errno));
    }
  }
  return {};
}

std::string mode_text(mode_t mode) { return fmt::format("{:04o}", mode & 07777); }

Result<std::string> read_key_file(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("cannot read the key file {}: {}", path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("the key file {} is not a regular file", path);
  if (st.st_uid != ::getuid()) return fail("the key file {} belongs to another user", path);
  if ((st.st_mode & 077) != 0) {
    return fail("the key file {} may be read by other users (mode {}); it was left as it is — "
                "make it readable by its owner only (chmod 600) and start again",
                path, mode_text(st.st_mode));
  }
  if (st.st_size != static_cast<off_t>(kUserKeyBytes)) {
    return fail("the key file {} holds {} bytes instead of {}; it was left as it is", path,
                static_cast<long long>(st.st_size), kUserKeyBytes);
  }
  std::string key(kUserKeyBytes, '\0');
  std::size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot read the key file {}", path);
    got += static_cast<std::size_t>(n);
  }
  return key;
}

// The new key, or none when the file appeared meanwhile.
Result<std::optional<std::string>> create_key_file(const std::string& path) {
  // O_EXCL with mode 0600: the file never exists with looser rights, not even briefly.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return std::optional<std::string>();
    return fail("cannot create the key file {}: {}", path, std::strerror(errno));
  }
  std::string key(kUserKeyBytes, '\0');
  random_bytes(key.data(), key.size());
  std::size_t put = 0;
  bool ok = ::fchmod(fd, 0600) == 0;
  while (ok && put < key.size()) {
    const ssize_t n = ::write(fd, key.data() + put, key.size() - put);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) put += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    // Only a file this call created and could not finish is removed.
    ::unlink(path.c_str());
    sodium_memzero(key.data(), key.size());
    return fail("cannot write the key file {}", path);
  }
  return std::optional<std::string>(std::move(key));
}

// --- Secret Service --------------------------------------------------------------------

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "com.zorvane.app.UserKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

// A service that is installed but stuck (or waits on an unlock prompt nobody answers) must
// not hold up the start: the call is cancelled after a short while.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
    watcher_ = std::thread([this, limit] {
      std::unique_lock l(mutex_);
      if (!cv_.wait_for(l, limit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      std::lock_guard l(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    watcher_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* cancellable() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watcher_;
};

constexpr auto kServiceWait = std::chrono::seconds(3);

GHashTable* key_attributes() {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("purpose"), const_cast<char*>("wrapping-key"));
  return attributes;
}

std::string take_error(GError* error, const char* fallback) {
  std::string text = error ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

// The stored key (none when the service holds none), or an error when no service answered;
// `absent` says the bus has no secret service at all (nothing owns its name or could start it).
Result<std::optional<std::string>> service_lookup(bool& absent) {
  Deadline deadline(kServiceWait);
  GHashTable* attributes = key_attributes();
  GError* error = nullptr;
  gchar* secret = secret_password_lookupv_sync(key_schema(), attributes, deadline.cancellable(), &error);
  g_hash_table_unref(attributes);
  absent = error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                     g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
  if (error) return fail(take_error(error, ""));
  if (!secret) return std::optional<std::string>();
  gsize size = 0;
  guchar* raw = g_base64_decode(secret, &size);
  secret_password_free(secret);
  std::string key(reinterpret_cast<const char*>(raw), size);
  sodium_memzero(raw, size);
  g_free(raw);
  if (key.size() != kUserKeyBytes) {
    return std::optional<std::string>(std::string());  // present but damaged
  }
  return std::optional<std::string>(std::move(key));
}

Result<void> service_store(const std::string& key) {
  Deadline deadline(kServiceWait);
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(key.data()), key.size());
  GHashTable* attributes = key_attributes();
  GError* error = nullptr;
  const bool stored = secret_password_storev_sync(key_schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                  "Zorvane user key", encoded, deadline.cancellable(), &error);
  g_hash_table_unref(attributes);
  sodium_memzero(encoded, std::strlen(encoded));
  g_free(encoded);
  if (!stored) return fail(take_error(error, "the secret service refused the key"));
  return {};
}

// Seals with the current key; opens with it or, failing that, with the key that sealed
// data while the secret service was away, so switching stores never strands data.
class TwoKeyProtector final : public Protector {
 public:
  TwoKeyProtector(std::unique_ptr<Protector> current, std::unique_ptr<Protector> older)
      : current_(std::move(current)), older_(std::move(older)) {}
  Result<std::string> protect(const std::string& plain) override { return current_->protect(plain); }
  Result<std::string> unprotect(const std::string& blob) override {
    auto out = current_->unprotect(blob);
    if (!out) {
      if (auto second = older_->unprotect(blob)) return second;
    }
    return out;
  }
  std::string describe() const override { return current_->describe(); }

 private:
  std::unique_ptr<Protector> current_;
  std::unique_ptr<Protector> older_;
};

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string user_key_file_path() { return config_home() + "/zorvane/user.key"; }

Result<std::string> load_or_create_key_file(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return fail("invalid key file path {}", path);
  ZV_CHECK(make_private_dirs(path.substr(0, slash)));
  // Two attempts: another start may create the file between our open and our create.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      auto key = read_key_file(fd, path);
      ::close(fd);
      return key;
    }
    if (errno != ENOENT) return fail("cannot open the key file {}: {}", path, std::strerror(errno));
    auto created = ZV_TRY(create_key_file(path));
    if (created) return std::move(*created);
  }
  return fail("cannot open the key file {}", path);
}

}  // namespace gtk_detail

Result<std::unique_ptr<Protector>> make_user_protector() {
  using namespace gtk_detail;
  const std::string path = user_key_file_path();

  bool service_answers = false;
  bool service_failed = false;
  if (session_bus_reachable()) {
    bool absent = false;
    auto found = service_lookup(absent);
    if (!found && absent) {
      // A desktop without a keyring: the same as no bus, not a service that may answer later.
      logf("protect: no secret service on the session bus ({})", found.error().message);
    } else if (!found) {
      logf("protect: the secret service did not answer ({})", found.error().message);
      service_failed = true;
    } else {
      service_answers = true;
      if (*found && (*found)->empty()) return fail("the user key in the secret service is damaged");
      if (*found) {
        std::string key = std::move(**found);
        log_line("protect: user key from the secret service");
        auto current = make_key_protector(std::move(key), "secret service");
        if (!file_exists(path)) return current;
        auto older = load_or_create_key_file(path);
        if (!older) {
          logf("protect: ignoring the key file beside the secret service: {}", older.error().message);
          return current;
        }
        return std::unique_ptr<Protector>(std::make_unique<TwoKeyProtector>(
            std::move(current), make_key_protector(std::move(*older), "key file " + path)));
      }
    }
  }

  // A key file that exists already sealed data: it stays in use even when a service has
  // appeared since, instead of a new key that could not open that data.
  if (service_answers && !file_exists(path)) {
    std::string key(kUserKeyBytes, '\0');
    random_bytes(key.data(), key.size());
    if (auto stored = service_store(key)) {
      log_line("protect: user key from the secret service");
      return make_key_protector(std::move(key), "secret service");
    } else {
      logf("protect: the secret service did not keep the key ({})", stored.error().message);
    }
    sodium_memzero(key.data(), key.size());
  }

  // A service that is there but slow may hold the key our data was sealed with; a fresh key
  // file now would only seal new data under a key that the next start no longer prefers.
  if (service_failed && !file_exists(path)) {
    return fail("the secret service did not answer; try again once the desktop session is ready");
  }
  auto key = ZV_TRY(load_or_create_key_file(path));
  logf("protect: user key file {}", path);
  return make_key_protector(std::move(key), "key file " + path);
}

}  // namespace zv::platform
