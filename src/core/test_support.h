// Small fixtures the tests of every module share: a temporary folder that removes itself,
// and a capture of the log lines written while it lives.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace zv::testing {

struct TempDir {
  explicit TempDir(std::string_view prefix = "zv-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

}  // namespace zv::testing
