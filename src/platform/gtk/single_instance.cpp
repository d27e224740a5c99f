#include "platform/gtk/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"

namespace zv::platform::gtk_detail {
namespace {

bool private_dir_of_user(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return fail("the instance socket path is too long: {}", path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// The running instance holds the lock from before it listens, so a start that lost the
// lock may arrive in that gap: keep knocking for a moment.
bool tell_running_instance(const std::string& path) {
  auto addr = socket_address(path);
  if (!addr) return false;
  int err = 0;
  for (int attempt = 0; attempt < 40; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      // The running instance counts the connection itself as the message and may close it
      // before the line arrives, so a failed send still means it was told.
      static constexpr char kLine[] = "activate\n";
      (void)::send(fd, kLine, sizeof(kLine) - 1, MSG_NOSIGNAL);
      ::close(fd);
      return true;
    }
    err = errno;
    ::close(fd);
    if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  logf("single instance: could not reach {}: {}", path, std::strerror(err));
  return false;
}

}  // namespace

std::optional<std::string> instance_socket_path(const std::string& lock_dir, const std::string& name) {
  constexpr std::size_t kLongest = sizeof(sockaddr_un::sun_path) - 1;
  // Beside the lock, in the data folder, whenever the address can hold the path.
  std::string beside = lock_dir + "/" + kInstanceSocketFile;
  if (beside.size() <= kLongest) return beside;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/' &&
                                                             private_dir_of_user(runtime)) {
    std::string path = fmt::format("{}/{}.sock", runtime, name);
    if (path.size() <= kLongest) return path;
  }
  // /tmp is shared: only a folder made by this user and closed to everyone else will do.
  const std::string dir = fmt::format("/tmp/{}-{}", name, ::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!private_dir_of_user(dir)) return std::nullopt;
  std::string path = dir + "/" + name + ".sock";
  if (path.size() <= kLongest) return path;
  return std::nullopt;
}

Result<std::unique_ptr<InstanceGuard>> InstanceGuard::take(const std::string& name, const std::string& lock_dir,
                                                           std::function<void()> on_second, bool* answered) {
  if (answered) *answered = false;
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
    return fail("invalid instance name `{}`", name);
  }
  if (lock_dir.empty() || lock_dir[0] != '/') return fail("the instance lock needs an absolute folder, not `{}`", lock_dir);
  const std::string lock_path = lock_dir + "/" + kInstanceLockFile;

  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail("cannot open {}: {}", lock_path, std::strerror(errno));
  // A lock file someone else made could be swapped under us, so two programs would each hold one.
  struct stat st {};
  if (::fstat(lock_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(lock_fd);
    return fail("{} is not a file of this user", lock_path);
  }
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) return fail("cannot lock {}: {}", lock_path, std::strerror(err));
    const auto socket_path = instance_socket_path(lock_dir, name);
    const bool told = socket_path && tell_running_instance(*socket_path);
    if (!told) logf("single instance: another instance holds {} but did not answer", lock_path);
    if (answered) *answered = told;
    return std::unique_ptr<InstanceGuard>();
  }

  std::unique_ptr<InstanceGuard> guard(new InstanceGuard());
  guard->lock_fd_ = lock_fd;
  guard->on_second_ = std::move(on_second);
  // The lock alone keeps a second program off the folder; without the socket a second start
  // only cannot bring this one forward.
  if (auto listening = guard->listen(lock_dir, name); !listening)
    logf("single instance: a second start cannot reach this one - {}", listening.error().message);
  return guard;
}

Result<void> InstanceGuard::listen(const std::string& lock_dir, const std::string& name) {
  const auto found = instance_socket_path(lock_dir, name);
  if (!found) return fail("no private folder for the instance socket");
  const std::string& socket_path = *found;
  auto addr = ZV_TRY(socket_address(socket_path));
  // Whoever left a socket behind no longer holds the lock, so nobody listens on it.
  ::unlink(socket_path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("cannot create the instance socket: {}", std::strerror(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    const int err = errno;
    ::close(fd);
    return fail("cannot bind {}: {}", socket_path, std::strerror(err));
  }
  socket_path_ = socket_path;
  if (::chmod(socket_path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    const int err = errno;
    ::close(fd);
    return fail("cannot listen on {}: {}", socket_path, std::strerror(err));
  }
  GError* error = nullptr;
  GSocket* socket = g_socket_new_from_fd(fd, &error);
  if (!socket) {
    ::close(fd);
    auto out = fail("cannot listen on {}: {}", socket_path, error->message);
    g_error_free(error);
    return out;
  }
  service_ = g_socket_service_new();
  const bool added = g_socket_listener_add_socket(G_SOCKET_LISTENER(service_), socket, nullptr, &error);
  g_object_unref(socket);
  if (!added) {
    auto out = fail("cannot listen on {}: {}", socket_path, error->message);
    g_error_free(error);
    return out;
  }
  g_signal_connect(service_, "incoming", G_CALLBACK(&InstanceGuard::on_incoming), this);
  g_socket_service_start(service_);
  return {};
}

gboolean InstanceGuard::on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer self) {
  // Any connection is a second start; what it wrote carries nothing the first one needs.
  auto* guard = static_cast<InstanceGuard*>(self);
  if (guard->on_second_) guard->on_second_();
  return TRUE;
}

InstanceGuard::~InstanceGuard() {
  if (service_) {
    g_signal_handlers_disconnect_by_data(service_, this);
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
  // Remove the socket while still holding the lock, so no new first instance loses its own.
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace zv::platform::gtk_detail
