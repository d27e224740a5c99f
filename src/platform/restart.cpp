/*
 * Replaces the running program within the same process, keeping only standard input, output and
 * error open across the change. exec_in_place returns only when it fails.
 */
#include "platform/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>

namespace zv::platform {

namespace {

void close_on_exec_above_stderr() {
  // The descriptors this process has open, as the kernel lists them.
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      const long fd = std::strtol(e->d_name, &end, 10);
      // Skips "." and "..", which are not numbers, the three standard streams, and the listing's
      // own descriptor, which closedir closes.
      if (!end || *end || end == e->d_name || fd <= 2 || fd == own) continue;
      const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
      // Marked rather than closed, so that the descriptors still work if execv fails and the
      // program goes on.
      if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(d);
    return;
  }
  // Without /proc: every possible descriptor.
  const long max = ::sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd) {
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

Result<void> exec_in_place(const std::filesystem::path& exe, const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("can't start {}: no arguments", exe.string());
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // execv wants non-const pointers but does not write through them; they point into argv, which
  // outlives the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  close_on_exec_above_stderr();
  ::execv(exe.c_str(), args.data());
  return fail("can't start {}: {}", exe.string(), std::strerror(errno));
}

}  // namespace zv::platform
