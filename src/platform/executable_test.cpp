/*
 * Checks the name rule on a table of plain strings, then the file rule on real files in a
 * temporary directory. Most of those files have a harmless name and mode 0600, so that a single
 * trait decides each result.
 */
#include "platform/executable.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/test_support.h"

namespace {

using zv::platform::file_looks_executable;
using zv::platform::looks_executable;

TEST(LooksExecutable, JudgesOnlyTheLastKey) {
  struct Case {
    const char* name;
    bool runs;
  } cases[] = {
      {"Setup.EXE", true},     {"x.Command", true},      {"tool.ps1", true},
      {"module.psm1", true},   {"installer.msi", true},  {"start.sh", true},
      {"exe", true},           {"launcher.desktop", true}, {"App.AppImage", true},
      {"pkg.deb", true},       {"tool.py", true},        {"x.application", true},
      {"report.exe.pdf", false}, {"notes.txt", false},   {"archive.tar.gz", false},
      {"script.ps2", false},   {"name.", false},         {"README", false},
      {"", false},             {"photo.ÉXE", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_executable(c.name), c.runs) << c.name;
}

TEST(LooksExecutable, LooksInsideFilesWithHarmlessNames) {
  zv::testing::TempDir dir;
  const auto write = [&](const char* name, std::string_view body, mode_t mode) {
    const auto p = dir.path / name;
    // The temporary stream closes at the end of this statement, so the body is written out before
    // the mode is set and the path is returned.
    std::ofstream(p, std::ios::binary) << body;
    ::chmod(p.c_str(), mode);
    return p;
  };
  EXPECT_FALSE(file_looks_executable(write("plain.txt", "hello", 0600)));
  EXPECT_TRUE(file_looks_executable(write("script.txt", "#!/bin/sh\nrm -rf ~\n", 0600)));
  // The length counts 0x7f, the three letters and two more bytes; only the first four are
  // compared.
  EXPECT_TRUE(file_looks_executable(write("prog.pdf", std::string("\x7f" "ELF\2\1", 6), 0600)));
  EXPECT_TRUE(file_looks_executable(write("marked.txt", "data", 0700)));
  EXPECT_TRUE(file_looks_executable(write("named.desktop", "[Desktop Entry]", 0600)));
  EXPECT_FALSE(file_looks_executable(dir.path / "missing.txt"));
  // One byte is read, so n is 1 and both content checks fail on length.
  EXPECT_FALSE(file_looks_executable(write("ab.txt", "#", 0600)));
}

}  // namespace
