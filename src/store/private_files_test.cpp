#include "store/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/test_support.h"

namespace zv::store {
namespace {

namespace fs = std::filesystem;
using zv::testing::TempDir;

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// Each way the program hands a file or a folder over, made as the program makes its own (0600,
// 0700), then handed over: `tag` names it in the mismatches written to stderr. Answers how many
// came out other than the user's umask gives.
int hand_over_each(const fs::path& dir, const std::string& tag, mode_t mask) {
  int wrong = 0;
  const auto expect = [&](const char* road, const fs::path& p, unsigned want) {
    if (const unsigned got = mode_of(p); got != want) {
      std::fprintf(stderr, "%s, %s: %04o, not %04o\n", tag.c_str(), road, got, want);
      ++wrong;
    }
  };
  const unsigned file = 0666 & ~mask;
  const unsigned folder = 0777 & ~mask;

  const fs::path by_path = dir / (tag + "-by-path.csv");
  const int made = ::open(by_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (made >= 0) ::close(made);
  hand_to_user(by_path);
  expect("a file by its path", by_path, file);

  // The exports write through a descriptor they opened, and hand it over before closing it.
  const fs::path by_fd = dir / (tag + "-by-fd.csv");
  const int fd = ::open(by_fd.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) {
    (void)!::write(fd, "a,b\n", 4);
    hand_to_user(fd);
    ::close(fd);
  }
  expect("a file by its descriptor", by_fd, file);

  const fs::path folder_path = dir / (tag + "-folder-by-path");
  ::mkdir(folder_path.c_str(), 0700);
  hand_to_user(folder_path);
  expect("a folder by its path", folder_path, folder);

  const fs::path folder_fd_path = dir / (tag + "-folder-by-fd");
  ::mkdir(folder_fd_path.c_str(), 0700);
  if (const int dfd = ::open(folder_fd_path.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
    hand_to_user(dfd);
    ::close(dfd);
  }
  expect("a folder by its descriptor", folder_fd_path, folder);
  return wrong;
}

// What the program hands the user (an export, a download, a page saved) has the modes the
// user's own umask gives, whichever umask that is and on each road: before the program made
// its files private (the umask in force) and after (the one it started with). The group's
// bits only show under a umask that leaves them, such as 002. Each umask runs in a fresh
// process: the program keeps the umask it started with once, for the whole run.
TEST(HandToUserTest, WhatTheProgramHandsOverHasTheUsersUmaskOnEveryRoad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const mode_t mask : {mode_t{022}, mode_t{002}, mode_t{077}, mode_t{0}}) {
    TempDir dir;
    EXPECT_EXIT(
        {
          ::umask(mask);
          int wrong = hand_over_each(dir.path, "before", mask);
          keep_new_files_private();
          wrong += hand_over_each(dir.path, "after", mask);
          // What the program makes for itself meanwhile stays its own.
          const fs::path own = dir.path / "own.db";
          create_private_file(own);
          if (mode_of(own) != 0600) {
            std::fprintf(stderr, "the program's own file: %04o\n", mode_of(own));
            ++wrong;
          }
          std::exit(wrong == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "umask " << std::oct << mask;
  }
}

}  // namespace
}  // namespace zv::store
