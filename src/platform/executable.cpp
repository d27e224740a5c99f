/*
 * Judges a file by its name, then its mode bits, then its first four bytes, going on to the next
 * check only while the answer is still no. The name check touches no disk, so it also serves for
 * files that don't exist yet.
 */
#include "platform/executable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

namespace zv::platform {

namespace {

// Windows' own list, then what a Linux desktop would launch or install from a double-click.
constexpr std::array<std::string_view, 48> kKeys = {
    "js",       "sh",     "exe",     "msi",      "msp",   "bat",     "cmd",        "com",
    "scr",      "pif",    "cpl",     "scf",      "ps1",   "vbs",     "vbe",        "jse",
    "wsf",      "wsh",    "hta",     "reg",      "lnk",   "inf",     "msc",        "jar",
    "run",      "app",    "psm1",    "psd1",     "gadget", "command", "application",
    // Linux
    "desktop",  "appimage", "bin",   "deb",      "rpm",   "snap",    "flatpakref", "flatpakrepo",
    "py",       "pl",     "rb",      "bash",     "zsh",   "ksh",     "csh",        "fish",
    "jnlp"};

}  // namespace

bool looks_executable(std::string_view name) {
  const auto dot = name.rfind('.');
  std::string key(dot == std::string_view::npos ? name : name.substr(dot + 1));
  // Bytes outside A to Z stay as they are, whatever the locale.
  std::ranges::transform(key, key.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  // "name." gives an empty key, which matches nothing as long as the array's size equals its
  // number of entries; spare slots would be empty strings.
  return std::ranges::find(kKeys, key) != kKeys.end();
}

bool file_looks_executable(const std::filesystem::path& path) {
  if (looks_executable(path.filename().string())) return true;
  struct stat st{};
  // Directories usually carry execute bits too, hence the regular-file test.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
    return true;
  // Without O_NONBLOCK, opening a FIFO that has no writer would block here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char head[4] = {};
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (n >= 2 && head[0] == '#' && head[1] == '!') return true;
  // The literal is split because \x would otherwise take the E as another hex digit.
  return n == 4 && std::string_view(head, 4) == std::string_view("\x7f" "ELF", 4);
}

}  // namespace zv::platform
