// The engine's favicon of each tab, as PNG bytes, kept in memory for the program's own
// pages (the tab strips ask for it by tab id from the program's scheme). No favicon is
// fetched from anywhere: the engine reports what the page declared.
#pragma once
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zv::webviews {

class Favicons {
 public:
  static constexpr std::size_t kMaxBytes = 64 * 1024;
  static constexpr std::size_t kMaxTabs = 256;

  // Empty bytes forget the tab's favicon; an image above kMaxBytes is not kept.
  void set(const std::string& tab_id, std::string png);
  void drop(const std::string& tab_id);
  std::optional<std::string> get(std::string_view tab_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> images_;
  std::deque<std::string> order_;  // oldest first, to bound the memory
};

}  // namespace zv::webviews
