#include "platform/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

namespace zv::platform {

namespace {

sigset_t quit_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

class Watch final : public QuitSignalWatch {
 public:
  Watch(int sfd, int efd, std::function<void(int)> on_signal)
      : sfd_(sfd), efd_(efd), thread_([this, fn = std::move(on_signal)] { run(fn); }) {}
  ~Watch() override {
    const std::uint64_t one = 1;
    (void)!::write(efd_, &one, sizeof one);
    thread_.join();
    ::close(sfd_);
    ::close(efd_);
  }

 private:
  void run(const std::function<void(int)>& fn) {
    pollfd fds[2] = {{sfd_, POLLIN, 0}, {efd_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      signalfd_siginfo info{};
      if (::read(sfd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) fn(static_cast<int>(info.ssi_signo));
    }
  }
  int sfd_;
  int efd_;
  std::thread thread_;
};

}  // namespace

void block_quit_signals() {
  const sigset_t set = quit_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Result<std::unique_ptr<QuitSignalWatch>> watch_quit_signals(std::function<void(int)> on_signal) {
  const sigset_t set = quit_set();
  const int sfd = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (sfd < 0) return fail("signalfd: {}", std::strerror(errno));
  const int efd = ::eventfd(0, EFD_CLOEXEC);
  if (efd < 0) {
    ::close(sfd);
    return fail("eventfd: {}", std::strerror(errno));
  }
  try {
    return std::unique_ptr<QuitSignalWatch>(new Watch(sfd, efd, std::move(on_signal)));
  } catch (const std::system_error& e) {
    ::close(sfd);
    ::close(efd);
    return fail("signal watch thread: {}", e.what());
  }
}

}  // namespace zv::platform
