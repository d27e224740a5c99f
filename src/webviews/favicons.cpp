/*
 * Keeps PNG bytes by tab id behind one mutex, with order_ listing the same tabs as images_ by
 * first arrival, so that the oldest goes once there are more than kMaxTabs.
 */
#include "webviews/favicons.h"

#include <algorithm>

namespace zv::webviews {

void Favicons::set(const std::string& tab_id, std::string png) {
  std::lock_guard l(mutex_);
  auto it = images_.find(tab_id);
  if (png.empty() || png.size() > kMaxBytes) {
    if (it != images_.end()) {
      images_.erase(it);
      order_.erase(std::remove(order_.begin(), order_.end(), tab_id), order_.end());
    }
    return;
  }
  if (it != images_.end()) {
    // The tab keeps its place in order_, so a newer image does not put off its removal.
    it->second = std::move(png);
    return;
  }
  images_.emplace(tab_id, std::move(png));
  order_.push_back(tab_id);
  while (order_.size() > kMaxTabs) {
    images_.erase(order_.front());
    order_.pop_front();
  }
}

void Favicons::drop(const std::string& tab_id) { set(tab_id, {}); }

std::optional<std::string> Favicons::get(std::string_view tab_id) const {
  std::lock_guard l(mutex_);
  auto it = images_.find(tab_id);
  if (it == images_.end()) return std::nullopt;
  return it->second;
}

}  // namespace zv::webviews
