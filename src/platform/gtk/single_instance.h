// One running program per data folder: a lock file inside the folder tells whether an
// instance runs, and a Unix socket lets a later start ask the running one to come forward.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "core/error.h"

namespace zv::platform::gtk_detail {

class InstanceGuard {
 public:
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // First start: the guard, whose `on_second` runs from the calling thread's main context
  // each time the program is started again. Later start: nullptr, after telling the
  // running instance; `answered` says whether it took the message.
  // `lock_dir` (absolute) holds the lock; `name` names the socket where it cannot live
  // beside the lock. Fails, and nothing is guarded, when the lock cannot be taken.
  static Result<std::unique_ptr<InstanceGuard>> take(const std::string& name, const std::string& lock_dir,
                                                     std::function<void()> on_second, bool* answered = nullptr);

 private:
  InstanceGuard() = default;
  Result<void> listen(const std::string& lock_dir, const std::string& name);
  static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer self);

  int lock_fd_ = -1;
  std::string socket_path_;
  GSocketService* service_ = nullptr;
  std::function<void()> on_second_;
};

inline constexpr char kInstanceLockFile[] = "instance.lock";
inline constexpr char kInstanceSocketFile[] = "instance.sock";

// Where the socket lives: beside the lock when the address can hold that path, else in
// $XDG_RUNTIME_DIR when it is this user's private folder, else in /tmp/<name>-<uid> when
// that is a folder of this user closed to everyone else; none otherwise.
std::optional<std::string> instance_socket_path(const std::string& lock_dir, const std::string& name);

}  // namespace zv::platform::gtk_detail
