// The hand-over to a new program, tested by running this test program again as the "new"
// one: started with ZV_RESTART_PROBE set, it writes its arguments and open descriptors to
// that file and ends before any test runs.
#include "platform/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/json.h"

namespace {

const bool probed = [] {
  const char* out = std::getenv("ZV_RESTART_PROBE");
  if (!out) return false;
  zv::Json report{{"argv", zv::Json::array()}, {"fds", zv::Json::array()}};
  std::string all;
  {
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    all.assign(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>());
  }
  for (std::size_t at = 0; at < all.size();) {
    const auto end = all.find('\0', at);
    report["argv"].push_back(all.substr(at, end - at));
    at = end + 1;
  }
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      report["fds"].push_back(std::atoi(e->d_name));
    }
    ::closedir(d);
  }
  std::ofstream(out) << report.dump();
  std::_Exit(0);
}();

TEST(RestartTest, TheNewProgramGetsTheArgumentsAndOnlyTheStandardDescriptors) {
  const std::string report = std::filesystem::temp_directory_path() / ("zv-restart-" + std::to_string(::getpid()));
  const auto self = std::filesystem::canonical("/proc/self/exe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("ZV_RESTART_PROBE", report.c_str(), 1);
    // Descriptors a running program holds: a file, a pipe, a duplicate far up.
    (void)::open("/proc/self/status", O_RDONLY);
    int p[2];
    (void)!::pipe(p);
    (void)::dup2(p[0], 200);
    auto r = zv::platform::exec_in_place(self, {self.string(), "--updated", "two words", "$(not a shell)"});
    ::_exit(r ? 0 : 9);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(report);
  const auto got = zv::Json::parse(in);
  std::filesystem::remove(report);
  EXPECT_EQ(got["argv"], (zv::Json{self.string(), "--updated", "two words", "$(not a shell)"}));
  std::vector<int> fds = got["fds"].get<std::vector<int>>();
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<int>{0, 1, 2}));
}

TEST(RestartTest, AMissingProgramIsAnErrorAndTheCallerGoesOn) {
  auto r = zv::platform::exec_in_place("/nonexistent/zorvane", {"/nonexistent/zorvane"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "can't start /nonexistent/zorvane: No such file or directory");
  // Descriptors stay usable in this process (close-on-exec changes nothing until an exec).
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  EXPECT_EQ(::write(p[1], "x", 1), 1);
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
