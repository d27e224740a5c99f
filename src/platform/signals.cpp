#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

namespace zv::platform {

namespace {

// Where the handler below writes a signal that reached a thread without the block (the
// engine's allocator starts a thread while the libraries load, before any code of ours
// runs): without it, such a signal would end the process at once instead of quitting in
// order.
std::atomic<int> g_forward_fd{-1};

extern "C" void forward_quit_signal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  const int fd = g_forward_fd.load();
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

sigset_t quit_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

class Watch final : public QuitSignalWatch {
 public:
  Watch(int sfd, int efd, int forward_read, int forward_write, std::function<void(int)> on_signal)
      : sfd_(sfd), efd_(efd), forward_read_(forward_read), forward_write_(forward_write),
        thread_([this, fn = std::move(on_signal)] { run(fn); }) {}
  ~Watch() override {
    g_forward_fd.store(-1);
    const std::uint64_t one = 1;
    (void)!::write(efd_, &one, sizeof one);
    thread_.join();
    ::close(sfd_);
    ::close(efd_);
    ::close(forward_read_);
    ::close(forward_write_);
  }

 private:
  void run(const std::function<void(int)>& fn) {
    pollfd fds[3] = {{sfd_, POLLIN, 0}, {efd_, POLLIN, 0}, {forward_read_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      // Non-blocking: the poll wakes for a signal that the handler may take first, and a
      // read that waited for the next one would leave the handler's byte unread.
      if (fds[0].revents) {
        signalfd_siginfo info{};
        if (::read(sfd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) fn(static_cast<int>(info.ssi_signo));
      }
      if (fds[2].revents) {
        unsigned char byte = 0;
        if (::read(forward_read_, &byte, 1) == 1) fn(byte);
      }
    }
  }
  int sfd_;
  int efd_;
  int forward_read_;
  int forward_write_;
  std::thread thread_;
};

}  // namespace

void block_quit_signals() {
  const sigset_t set = quit_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Result<std::unique_ptr<QuitSignalWatch>> watch_quit_signals(std::function<void(int)> on_signal) {
  const sigset_t set = quit_set();
  const int sfd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (sfd < 0) return fail("signalfd: {}", std::strerror(errno));
  const int efd = ::eventfd(0, EFD_CLOEXEC);
  if (efd < 0) {
    ::close(sfd);
    return fail("eventfd: {}", std::strerror(errno));
  }
  int forward[2];
  if (::pipe2(forward, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(sfd);
    ::close(efd);
    return fail("pipe: {}", std::strerror(errno));
  }
  try {
    auto watch = std::unique_ptr<QuitSignalWatch>(new Watch(sfd, efd, forward[0], forward[1], std::move(on_signal)));
    g_forward_fd.store(forward[1]);
    struct sigaction act{};
    act.sa_handler = &forward_quit_signal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT}) ::sigaction(s, &act, nullptr);
    return watch;
  } catch (const std::system_error& e) {
    ::close(sfd);
    ::close(efd);
    ::close(forward[0]);
    ::close(forward[1]);
    return fail("signal watch thread: {}", e.what());
  }
}

}  // namespace zv::platform
