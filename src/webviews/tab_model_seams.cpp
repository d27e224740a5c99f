/*
 * Creates the seams on first request and returns that same object afterwards.
 */
#include "webviews/tab_model_seams.h"

#include <mutex>

namespace zv::webviews {

TabModelSeams& tab_model_seams(commands::StateRegistry& states) {
  static std::mutex once;
  // Keeps two first callers from both registering.
  std::lock_guard l(once);
  if (auto* s = states.try_get<TabModelSeams>()) return *s;
  return states.emplace<TabModelSeams>();
}

}  // namespace zv::webviews
