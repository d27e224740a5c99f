// The program started as a person starts it, twice: one program per data folder. Two data
// folders run side by side; a second start on the same folder hands over and ends.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "app/app.h"
#include "config/app_config.h"
#include "core/test_support.h"
#include "platform/gtk/gtk_test_support.h"

// Starts the built program as a child process with a rebuilt environment and judges it from
// outside, by its exit code, its stderr file and the log in its data folder. Both tests wait for
// the first start's log line before starting again on the same folder, so which of the two hands
// over is not left to chance. Children are polled without blocking, and a poll that sees one end
// also reaps it, so its pid must not be waited on again. The second test plants files of another
// user and skips unless it runs as root.
extern char** environ;

namespace {

using namespace zv::platform::gtk_test;
using namespace std::chrono_literals;

struct Started {
  pid_t pid = -1;
  std::filesystem::path err;
};

// `runtime`: whether the start has a private runtime folder ($XDG_RUNTIME_DIR) at all.
Started start_program(const std::filesystem::path& data_dir, const std::filesystem::path& home, bool runtime = true) {
  // The four inherited variables are dropped, not just overridden, so no name appears twice and a
  // start with `runtime` false has no runtime folder at all. The session bus address is never put
  // back.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("ZORVANE_DATA_DIR=") || v.starts_with("XDG_CONFIG_HOME=") ||
        v.starts_with("XDG_RUNTIME_DIR=") || v.starts_with("DBUS_SESSION_BUS_ADDRESS="))
      continue;
    env_text.emplace_back(v);
  }
  env_text.push_back("ZORVANE_DATA_DIR=" + data_dir.string());
  env_text.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  // The guard's folder: a private runtime folder of the test, shared by its starts.
  if (runtime) env_text.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
  std::vector<char*> env;
  // These pointers lead into the strings of `env_text`. Add variables above this loop: a later
  // push_back could move the strings and leave the pointers dangling.
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  Started s;
  // The file lies beside the data folder, as in `a.stderr` for `a`, so the folder need not exist
  // yet. Starts on one folder share it and each truncates it, so read the first one's output
  // before starting again.
  s.err = data_dir.string() + ".stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string exe = ZV_PROGRAM_PATH;
  char* argv[] = {exe.data(), nullptr};
  if (posix_spawn(&s.pid, exe.c_str(), &actions, nullptr, argv, env.data()) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return s;
}

// Whether the program reached its main page (the start-up's last log line for a window).
bool wait_for_log(const std::filesystem::path& log, std::string_view text, pid_t pid) {
  // Up to 600 rounds of 50 ms, about 30 s. The log is read before the child is polled, so a line
  // already written counts even if the program has since ended.
  for (int i = 0; i < 600; ++i) {
    if (zv::testing::read_file(log).find(text) != std::string::npos) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Gives the exit code, -1 for a child ended by a signal, or nullopt if it still runs after about
// 20 s (400 rounds of 50 ms).
std::optional<int> wait_exit(pid_t pid) {
  for (int i = 0; i < 400; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

void end(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // A death by SIGTERM yields -1, which is still a value, so SIGKILL follows only when the wait
  // ran out.
  if (!wait_exit(pid)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

TEST(SingleInstanceTest, OneProgramPerDataFolder) {
  if (!XServer::ready()) GTEST_SKIP() << "no X server: " << XServer::why();
  zv::testing::TempDir home{"zv-instance"};
  std::filesystem::create_directories(home.path / "run");
  std::filesystem::permissions(home.path / "run", std::filesystem::perms::owner_all);
  const auto a = home.path / "a", b = home.path / "b";

  Started first = start_program(a, home.path);
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(wait_for_log(a / "zorvane-debug.log", "app start", first.pid)) << zv::testing::read_file(first.err);

  Started beside = start_program(b, home.path);
  ASSERT_GT(beside.pid, 0);
  EXPECT_TRUE(wait_for_log(b / "zorvane-debug.log", "app start", beside.pid))
      << "a program on another data folder runs: " << zv::testing::read_file(beside.err);

  Started again = start_program(a, home.path);
  ASSERT_GT(again.pid, 0);
  EXPECT_EQ(wait_exit(again.pid), 0);
  EXPECT_NE(zv::testing::read_file(again.err).find("it was asked to show its window"), std::string::npos)
      << zv::testing::read_file(again.err);

  // With WNOHANG, 0 means the child exists and has not ended; an ended one would give its pid.
  EXPECT_EQ(::waitpid(first.pid, nullptr, WNOHANG), 0) << "the first program still runs";
  EXPECT_EQ(::waitpid(beside.pid, nullptr, WNOHANG), 0) << "the second program still runs";
  end(beside.pid);
  end(first.pid);
}

// Without a runtime folder, and with the guard's old folder in /tmp made first by another
// user (open to all), the lock in the data folder still keeps a second program off it.
TEST(SingleInstanceTest, WithoutARuntimeFolderAnotherUsersTmpFolderChangesNothing) {
  if (!XServer::ready()) GTEST_SKIP() << "no X server: " << XServer::why();
  if (::geteuid() != 0) GTEST_SKIP() << "planting a folder of another user needs root; this runs as uid " << ::geteuid();
  // The entry is in static storage that another getpw call may overwrite, and it is read again for
  // the lock file below.
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user `nobody` on this machine to own the planted folder";
  zv::testing::TempDir home{"zv-instance-tmp"};
  const auto a = home.path / "a";
  std::filesystem::create_directories(a);
  const std::filesystem::path planted =
      fmt::format("/tmp/{}-{}", zv::app::single_instance_name(zv::config::app_identifier(), a), ::getuid());
  std::filesystem::remove_all(planted);
  ASSERT_EQ(::mkdir(planted.c_str(), 0777), 0);
  // mkdir's mode is cut by the umask (0777 under 022 becomes 0755); chmod's is not.
  ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
  ASSERT_EQ(::chown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

  Started first = start_program(a, home.path, false);
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(wait_for_log(a / "zorvane-debug.log", "app start", first.pid)) << zv::testing::read_file(first.err);
  Started again = start_program(a, home.path, false);
  ASSERT_GT(again.pid, 0);
  EXPECT_EQ(wait_exit(again.pid), 0);
  const std::string said = zv::testing::read_file(again.err);
  EXPECT_NE(said.find("it was asked to show its window"), std::string::npos) << said;
  EXPECT_EQ(::waitpid(first.pid, nullptr, WNOHANG), 0) << "the first program still runs";
  const std::string log = zv::testing::read_file(a / "zorvane-debug.log");
  EXPECT_EQ(log.find("single-instance guard unavailable"), std::string::npos) << log;
  // The second search begins one character past the first match, so it finds only a further start.
  EXPECT_EQ(log.find("app start", log.find("app start") + 1), std::string::npos) << "one start wrote the log";
  EXPECT_TRUE(std::filesystem::is_empty(planted)) << "nothing went into the other user's folder";
  end(first.pid);
  std::filesystem::remove_all(planted);

  // A lock the program cannot take: it refuses to start, and says why.
  const auto b = home.path / "b";
  std::filesystem::create_directories(b);
  const auto lock = b / "instance.lock";
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The descriptor is already closed, so the test holds no lock on the file; it only gives it
  // another owner.
  ASSERT_EQ(::chown(lock.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  Started refused = start_program(b, home.path, false);
  ASSERT_GT(refused.pid, 0);
  // Exactly 1 tells a refusal from a hand-over (0) and from a death by signal (-1).
  EXPECT_EQ(wait_exit(refused.pid), 1);
  const std::string why = zv::testing::read_file(refused.err);
  EXPECT_NE(why.find("Zorvane cannot start on " + b.string()), std::string::npos) << why;
  EXPECT_FALSE(std::filesystem::exists(b / "zorvane-debug.log")) << "nothing of the folder was touched";
}

}  // namespace
