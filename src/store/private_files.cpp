/*
 * Sets permission bits so that the program's own files stay with their owner, while what it makes
 * for the user gets the modes the user's umask would give. keep_new_files_private records the
 * starting umask in one process-wide value, and both hand_to_user overloads read it through
 * user_umask. Only make_private_folder and write_private_file report failures; the other functions
 * do what they can and stay silent.
 */
#include "store/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace zv::store {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kOthers = S_IRWXG | S_IRWXO;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The umask the process started with; set once, before the first private one.
std::optional<mode_t>& started_umask() {
  // Empty until keep_new_files_private has run, which is how user_umask tells the two phases
  // apart.
  static std::optional<mode_t> mask;
  return mask;
}

std::once_flag& private_once() {
  static std::once_flag once;
  return once;
}

// The user's own umask: the one the process started with, or, before the program made its
// files private, the one in force now (read without changing it).
mode_t user_umask() {
  if (started_umask()) return *started_umask();
  // umask has no call that only reads, so a strict value is set and the old one put back at once.
  const mode_t now = ::umask(077);
  ::umask(now);
  return now;
}

}  // namespace

void keep_new_files_private() {
  const mode_t before = ::umask(077);
  // Only the first call's answer is kept. A second call gets 077 back, and recording that would
  // make hand_to_user give files 0600 instead of, say, 0644.
  std::call_once(private_once(), [before] { started_umask() = before; });
}

void hand_to_user(const fs::path& path) {
  struct stat st{};
  // lstat looks at a link itself, which is neither folder nor regular file and so is left as it
  // is.
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
  // The mode is replaced, not widened: under a starting umask of 022 a folder becomes 0755 and a
  // file 0644.
  if (S_ISDIR(st.st_mode)) {
    (void)::chmod(path.c_str(), 0777 & ~user_umask());
  } else if (S_ISREG(st.st_mode)) {
    (void)::chmod(path.c_str(), 0666 & ~user_umask());
  }
}

void hand_to_user(int fd) {
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return;
  if (S_ISDIR(st.st_mode)) {
    (void)::fchmod(fd, 0777 & ~user_umask());
  } else if (S_ISREG(st.st_mode)) {
    (void)::fchmod(fd, 0666 & ~user_umask());
  }
}

Result<std::optional<std::string>> make_private_folder(const fs::path& dir) {
  std::error_code ec;
  // A failure here is not reported on its own, because the mkdir below then fails and gives the
  // reason.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("cannot create the data folder {}: {}", dir.string(), errno_text(errno));
  }
  struct stat st{};
  // After EEXIST the name may be anything. stat follows links, so a link to a folder is accepted
  // as the data folder.
  if (::stat(dir.c_str(), &st) != 0) return fail("cannot read the data folder {}: {}", dir.string(), errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail("the data folder {} is not a folder", dir.string());
  if ((st.st_mode & kOthers) == 0) return std::optional<std::string>();
  // Drops the file type and keeps the permission and special bits, so the log shows 0755 and the
  // like.
  const unsigned mode = st.st_mode & 07777;
  if (st.st_uid != ::geteuid()) {
    return std::optional<std::string>(
        fmt::format("data folder {}: others may read it (mode {:04o}) and it belongs to another user (uid {}) - used "
                    "as it is",
                    dir.string(), mode, st.st_uid));
  }
  if (::chmod(dir.c_str(), 0700) != 0) {
    return std::optional<std::string>(fmt::format("data folder {}: others may read it (mode {:04o}) and it cannot be "
                                                  "tightened ({}) - used as it is",
                                                  dir.string(), mode, errno_text(errno)));
  }
  return std::optional<std::string>(
      fmt::format("data folder {}: others could read it (mode {:04o}) - tightened to 0700", dir.string(), mode));
}

void make_private_file(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // The owner's bits stay as they were: 0644 becomes 0600 and 0444 becomes 0400.
  if ((st.st_mode & kOthers) == 0 || st.st_uid != ::geteuid()) return;
  (void)::chmod(path.c_str(), st.st_mode & 0700);
}

void make_private_tree(const fs::path& dir) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    struct stat st{};
    // Skipping an entry skips only its chmod. A folder already at 0700 is still entered, since
    // files below it may be open to others.
    if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & kOthers) == 0) continue;
    if (S_ISDIR(st.st_mode)) {
      (void)::chmod(it->path().c_str(), 0700);
    } else if (S_ISREG(st.st_mode)) {
      (void)::chmod(it->path().c_str(), st.st_mode & 0700);
    }
  }
}

void create_private_file(const fs::path& path) {
  // O_EXCL makes the open fail on any existing name, a link included, so existing content is never
  // touched.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

Result<void> write_private_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("{}: {}", path.string(), errno_text(errno));
  // An existing file keeps its mode through O_CREAT.
  bool ok = ::fchmod(fd, 0600) == 0;
  // The mode is set before the first byte is written. errno is saved at once because close may
  // change it.
  int err = ok ? 0 : errno;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    // write may take less than it was given: if 4 of 10 bytes go out, the next round sends 6 from
    // offset 4.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a late write error; it counts only when nothing failed earlier, so the first
  // cause is the one reported.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return fail("{}: {}", path.string(), errno_text(err));
  return {};
}

}  // namespace zv::store
