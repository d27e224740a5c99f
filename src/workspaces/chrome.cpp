#include "workspaces/chrome.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/guarded.h"

namespace zv::workspaces {
namespace {

// A short list: a handful of windows per run, and a lookup must see the first entry of a
// label, so a vector under one lock is all this needs.
Guarded<std::vector<std::pair<std::string, double>>>& heights() {
  static Guarded<std::vector<std::pair<std::string, double>>> store;
  return store;
}
Guarded<std::set<std::string, std::less<>>>& expanded() {
  static Guarded<std::set<std::string, std::less<>>> store;
  return store;
}

}  // namespace

std::optional<double> chrome_height_of(std::string_view label) {
  auto l = heights().lock();
  if (!l) return std::nullopt;
  for (const auto& [name, h] : **l)
    if (name == label) return h;
  return std::nullopt;
}

void remember_chrome_height(std::string_view label, double height) {
  auto l = heights().lock();
  if (!l) return;
  auto& list = **l;
  std::erase_if(list, [&](const auto& e) { return e.first == label; });
  list.emplace_back(std::string(label), height < 0 ? 0.0 : height);
}

void set_toolbar_expanded_flag(std::string_view label, bool expand) {
  auto l = expanded().lock();
  if (!l) return;
  if (expand) {
    (*l)->emplace(label);
  } else if (auto it = (*l)->find(label); it != (*l)->end()) {
    (*l)->erase(it);
  }
}

bool is_toolbar_expanded(std::string_view label) {
  auto l = expanded().lock();
  return l && (*l)->contains(label);
}

void reset_chrome_state_for_tests() {
  if (auto l = heights().lock()) (*l)->clear();
  if (auto l = expanded().lock()) (*l)->clear();
}

}  // namespace zv::workspaces
