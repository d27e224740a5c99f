// One running program per guard name (the caller puts its data folder in the name): a lock file tells whether an instance runs, and a Unix
// socket beside it lets a later start ask the running one to come forward.
#pragma once
#include <functional>
#include <memory>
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
  static Result<std::unique_ptr<InstanceGuard>> take(const std::string& name, std::function<void()> on_second,
                                                     bool* answered = nullptr);

 private:
  InstanceGuard() = default;
  static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer self);

  int lock_fd_ = -1;
  std::string socket_path_;
  GSocketService* service_ = nullptr;
  std::function<void()> on_second_;
};

// The private folder holding the lock and the socket: $XDG_RUNTIME_DIR when it is this
// user's, otherwise /tmp/<name>-<uid> made 0700.
Result<std::string> instance_dir(const std::string& name);

}  // namespace zv::platform::gtk_detail
