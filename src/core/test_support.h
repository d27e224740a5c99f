// Small fixtures the tests of every module share: a temporary folder that removes itself,
// a capture of the log lines written while it lives, and a time zone set for one test.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace zv::testing {

// True in the process a "threadsafe" death test starts: a fresh run of the same test up to
// the statement that ends it, so nothing of its world is ever torn down.
inline bool in_death_test_child() {
  static const bool child = [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string args{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return args.find("--gtest_internal_run_death_test") != std::string::npos;
  }();
  return child;
}

// Where the death-test children of process `parent` make their folders; the parent removes it.
inline std::filesystem::path death_test_folders(pid_t parent) {
  return std::filesystem::temp_directory_path() / ("zv-death-test-" + std::to_string(parent));
}

// Folders removed at a test's end that an outside process may still write into (a web
// engine's network process flushes its cache when it likes): at the program's exit each is
// looked at again, removed if it came back, and named on stderr.
inline void remove_again_at_exit(const std::filesystem::path& dir) {
  static std::mutex mutex;
  static std::vector<std::filesystem::path> dirs;
  static const bool armed = [] {
    return std::atexit([] {
      std::lock_guard l(mutex);
      for (const auto& d : dirs) {
        std::error_code ec;
        if (!std::filesystem::exists(d, ec)) continue;
        std::filesystem::remove_all(d, ec);
        std::fprintf(stderr, "TempDir: %s was written again after its removal%s%s\n", d.c_str(),
                     ec ? "; still there: " : "", ec ? ec.message().c_str() : "");
      }
    }) == 0;
  }();
  (void)armed;
  std::lock_guard l(mutex);
  if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
}

struct TempDir {
  explicit TempDir(std::string_view prefix = "zv-test") {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    if (in_death_test_child()) {
      // The child dies holding its folders: they go where the test's own process, which waits
      // for that death, finds and removes them.
      base = death_test_folders(::getppid());
      std::error_code ec;
      std::filesystem::create_directories(base, ec);
    }
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (const char* made = ::mkdtemp(pattern.data())) path = made;
  }
  // A folder that cannot be removed is named on stderr: it is almost always something of the
  // test's world still holding or writing it (a connection left open, a thread not joined).
  ~TempDir() {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) {
      std::fprintf(stderr, "TempDir: could not remove %s: %s\n", path.c_str(), ec.message().c_str());
    } else if (std::filesystem::exists(path, ec)) {
      std::fprintf(stderr, "TempDir: %s is still there after its removal\n", path.c_str());
    }
    std::filesystem::remove_all(death_test_folders(::getpid()), ec);
    remove_again_at_exit(path);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether the shared library SONAME is mapped into this process.
inline bool library_mapped(std::string_view soname) {
  return read_file("/proc/self/maps").find("/" + std::string(soname)) != std::string::npos;
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Replaces the log sink for its lifetime; only one capture may live at a time.
class LogCapture {
 public:
  LogCapture() {
    set_log_sink([this](const std::string& line) {
      std::lock_guard l(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { set_log_sink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines without their time stamp.
  std::vector<std::string> lines() const {
    std::lock_guard l(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
  int count(std::string_view text) const {
    int n = 0;
    for (const auto& line : lines()) n += line.find(text) != std::string::npos;
    return n;
  }
  bool contains(std::string_view text) const { return count(text) > 0; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Sets TZ for the scope of one test and puts the old value back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::optional<std::string> old_;
};

// A zone where something was made or pulled, and the zone it is read in afterwards.
struct ZonePair {
  const char* made;
  const char* read;
};
inline void PrintTo(const ZonePair& p, std::ostream* os) { *os << p.made << " -> " << p.read; }

// The pairs that dates are tried across: west of UTC to east, to past +12, and across the
// date line back to -11.
inline constexpr ZonePair kZonePairs[] = {{"America/Denver", "Asia/Karachi"},
                                          {"America/Denver", "Pacific/Kiritimati"},
                                          {"Pacific/Kiritimati", "Pacific/Pago_Pago"}};

// A test name for a pair: "America_Denver_to_Asia_Karachi".
template <class Info>
std::string zone_pair_name(const Info& info) {
  std::string name = std::string(info.param.made) + "_to_" + info.param.read;
  for (auto& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

}  // namespace zv::testing
