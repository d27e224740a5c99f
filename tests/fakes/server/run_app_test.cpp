// `make run` as a new user meets it: scripts/run-app.sh starts the stand-in beside the data
// folder, the program logs loopback servers, and quitting leaves no stand-in behind; with
// the overrides set no stand-in starts.
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/test_support.h"

namespace {

using namespace std::chrono_literals;
using zv::testing::read_file;

// Runs scripts/run-app.sh as a child process and judges it from outside: by the process tree in
// /proc, the program's debug log and the files left in a temporary home. The fixture passes its
// folders through environment variables, which the spawned script inherits. Tests of a normal run
// start the script, wait for a log line, look through descendants() for the servers, then quit the
// program; the refusal tests only wait for the exit status. descendants() lists each child
// followed by that child's own subtree, and gives an empty list for a process that is gone, since
// its /proc file no longer opens.
std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> out;
  std::ifstream in(fmt::format("/proc/{}/task/{}/children", pid, pid));
  pid_t child;
  while (in >> child) {
    out.push_back(child);
    for (pid_t d : descendants(child)) out.push_back(d);
  }
  return out;
}

// A process that has ended since it was listed gives an empty name, which matches none of the
// names looked for.
std::string comm_of(pid_t pid) {
  std::string name;
  std::getline(std::ifstream(fmt::format("/proc/{}/comm", pid)), name);
  return name;
}

class RunApp : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((home.path / "run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (home.path / "run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path / "config").c_str(), 1);
    ::setenv("ZORVANE_DATA_DIR", data.c_str(), 1);
    // Environment changes outlive a test within one process, so overrides set by an earlier test
    // are cleared before the script can inherit them.
    for (const char* v : {"ZORVANE_API_ORIGIN", "ZORVANE_IDENTITY_ORIGIN", "ZORVANE_BOOKINGS_ORIGIN"}) ::unsetenv(v);
    for (const char* v : {"ZORVANE_GOOGLE_ORIGIN", "ZORVANE_MICROSOFT_ORIGIN"}) ::unsetenv(v);
  }

  // Returns the pid of bash, which the caller must reap. Output is appended, so a second start in
  // the same home adds to the earlier text instead of replacing it.
  pid_t start_script() {
    const std::string out = (home.path / "script.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in the order they were added: descriptor 1 is already the log file here, so
    // standard error joins it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string bash = "bash", script = ZV_SOURCE_DIR "/scripts/run-app.sh", exe = ZV_BINARY_DIR "/zorvane";
    char* argv[] = {bash.data(), script.data(), exe.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawnp(&pid, "bash", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Waits for a line of the program's debug log that contains `text`.
  bool wait_for_log(const std::string& text) {
    // Rereads the whole log every 50 ms for up to 60 s, so a line written before the call counts
    // too.
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      if (read_file(data / "zorvane-debug.log").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Ends the program as a user quitting would, then waits for the script.
  int quit_and_wait(pid_t script) {
    for (pid_t p : descendants(script)) {
      // The exact name leaves zorvane-server unsignalled: stopping the servers is the script's
      // job.
      if (comm_of(p) == "zorvane") ::kill(p, SIGTERM);
    }
    int status = 0;
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      // WNOHANG gives 0 while the script still runs, which keeps the loop going. The status
      // returned is the raw wait status, not an exit code.
      if (::waitpid(script, &status, WNOHANG) == script) return status;
      std::this_thread::sleep_for(50ms);
    }
    // The descendants go first: once the script is dead they get another parent and can no longer
    // be found through its pid.
    for (pid_t p : descendants(script)) ::kill(p, SIGKILL);
    ::kill(script, SIGKILL);
    ::waitpid(script, &status, 0);
    ADD_FAILURE() << "the script did not end";
    return status;
  }

  zv::testing::TempDir home{"zv-run-app"};
  // Built from home, so it must stay declared after it. The folder itself is not made here, which
  // lets a test check that a refused start made none.
  std::filesystem::path data = home.path / "zorvane";
};

TEST_F(RunApp, StartsTheStandInBesideTheDataFolderAndStopsItAfterwards) {
  const pid_t script = start_script();
  ASSERT_TRUE(wait_for_log("servers: api=http://127.0.0.1:")) << read_file(home.path / "script.log");
  const std::string log = read_file(data / "zorvane-debug.log");
  EXPECT_NE(log.find(" identity=http://127.0.0.1:"), std::string::npos);
  EXPECT_NE(log.find(" bookings=http://127.0.0.1:"), std::string::npos);
  // The accounting packages answer on the stand-in's own accounting face.
  EXPECT_NE(log.find(" accounting=http://127.0.0.1:"), std::string::npos);
  const auto server_dir = home.path / "zorvane-server";
  EXPECT_TRUE(std::filesystem::exists(server_dir / "zorvane-server.db"));
  bool server_running = false;
  for (pid_t p : descendants(script)) server_running |= comm_of(p) == "zorvane-server";
  EXPECT_TRUE(server_running);

  quit_and_wait(script);
  for (pid_t p : descendants(script)) ADD_FAILURE() << "left running: " << comm_of(p);
  // Quitting in order, not ended by the signal: the engine starts threads of its own
  // before ours can block the signal for them.
  EXPECT_NE(read_file(data / "zorvane-debug.log").find("quit: signal 15 - quitting as from the main window"),
            std::string::npos);
  const int fd = ::open((server_dir / "zorvane-server.lock").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // With LOCK_NB a lock still held elsewhere fails at once instead of hanging the test.
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "no stand-in holds its folder";
  ::close(fd);
  const std::string said = read_file(home.path / "script.log");
  EXPECT_NE(said.find("sign-up and reset codes appear here and in " + (server_dir / "mail.log").string()),
            std::string::npos)
      << said;
}

TEST_F(RunApp, WithTheOverridesSetNoStandInStarts) {
  ::setenv("ZORVANE_API_ORIGIN", "http://127.0.0.1:9", 1);
  ::setenv("ZORVANE_IDENTITY_ORIGIN", "http://127.0.0.1:9", 1);
  ::setenv("ZORVANE_BOOKINGS_ORIGIN", "https://book.example.test", 1);
  const pid_t script = start_script();
  // Waiting for the program's own line means the search for a server below is made once the
  // program is up, not while the script is still starting.
  ASSERT_TRUE(wait_for_log("servers: api=http://127.0.0.1:9 identity=http://127.0.0.1:9 bookings=https://book.example.test"))
      << read_file(home.path / "script.log");
  for (pid_t p : descendants(script)) EXPECT_NE(comm_of(p), "zorvane-server");
  EXPECT_FALSE(std::filesystem::exists(home.path / "zorvane-server"));
  quit_and_wait(script);
}

TEST_F(RunApp, SettingOnlySomeOverridesIsRefused) {
  ::setenv("ZORVANE_API_ORIGIN", "http://127.0.0.1:9", 1);
  int status = 0;
  ::waitpid(start_script(), &status, 0);
  // WEXITSTATUS has a meaning only after a normal exit, hence the WIFEXITED check before it.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  // Compared whole, so any further output from the script would fail the test as well.
  EXPECT_EQ(read_file(home.path / "script.log"),
            "run-app: set all three of ZORVANE_API_ORIGIN, ZORVANE_IDENTITY_ORIGIN and ZORVANE_BOOKINGS_ORIGIN, or "
            "none of them\n");
  EXPECT_FALSE(std::filesystem::exists(data));
}

// The calendar providers' fakes start beside the stand-in, the program is pointed at them,
// and quitting stops them too ("/proc/…/comm" keeps 15 characters of the name).
TEST_F(RunApp, StartsTheProviderFakesBesideTheStandInAndStopsThemAfterwards) {
  const pid_t script = start_script();
  ASSERT_TRUE(wait_for_log(" google=http://127.0.0.1:")) << read_file(home.path / "script.log");
  EXPECT_NE(read_file(data / "zorvane-debug.log").find(" microsoft=http://127.0.0.1:"), std::string::npos);
  const auto fakes_dir = home.path / "zorvane-provider-fakes";
  EXPECT_TRUE(std::filesystem::exists(fakes_dir / "zorvane-provider-fakes.db"));
  bool fakes_running = false, server_running = false;
  for (pid_t p : descendants(script)) {
    // "zorvane-provider-fakes" is cut after 15 characters to "zorvane-provide"; "zorvane-server"
    // has 14 and shows whole.
    fakes_running |= comm_of(p) == "zorvane-provide";
    server_running |= comm_of(p) == "zorvane-server";
  }
  EXPECT_TRUE(fakes_running);
  EXPECT_TRUE(server_running);
  quit_and_wait(script);
  for (pid_t p : descendants(script)) ADD_FAILURE() << "left running: " << comm_of(p);
  // Quitting in order, not ended by the signal: the engine starts threads of its own
  // before ours can block the signal for them.
  EXPECT_NE(read_file(data / "zorvane-debug.log").find("quit: signal 15 - quitting as from the main window"),
            std::string::npos);
  const int fd = ::open((fakes_dir / "zorvane-provider-fakes.lock").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "no fakes hold their folder";
  ::close(fd);
  const std::string said = read_file(home.path / "script.log");
  EXPECT_NE(said.find("run-app: calendar provider fakes at google=http://127.0.0.1:"), std::string::npos) << said;
}

TEST_F(RunApp, SettingOnlyOneProviderOverrideIsRefused) {
  // Each variable is tried alone: SetUp cleared both, and each round unsets its own at the end.
  for (const char* v : {"ZORVANE_GOOGLE_ORIGIN", "ZORVANE_MICROSOFT_ORIGIN"}) {
    ::setenv(v, "http://127.0.0.1:9", 1);
    // The script's log is opened for appending, so without this the second round would find the
    // message twice and the exact comparison would fail.
    std::filesystem::remove(home.path / "script.log");
    int status = 0;
    ::waitpid(start_script(), &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << v;
    EXPECT_EQ(read_file(home.path / "script.log"),
              "run-app: set both of ZORVANE_GOOGLE_ORIGIN and ZORVANE_MICROSOFT_ORIGIN, or neither of them\n");
    EXPECT_FALSE(std::filesystem::exists(home.path / "zorvane-provider-fakes"));
    ::unsetenv(v);
  }
}

}  // namespace
