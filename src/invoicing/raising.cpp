/*
 * Keeps the ids of marked invoices in one set for the whole process, guarded by a mutex: a
 * RaisingMark adds its id and removes it when destroyed.
 */
#include "invoicing/raising.h"

#include <mutex>
#include <set>

namespace zv::invoicing {

namespace {
std::mutex raising_mutex;
std::set<std::string>& raising() {
  static std::set<std::string> ids;
  return ids;
}
}  // namespace

Result<RaisingMark> RaisingMark::take(const std::string& id) {
  std::lock_guard lock(raising_mutex);
  if (!raising().insert(id).second) return fail(kBeingRaised);
  return RaisingMark(id);
}

RaisingMark::~RaisingMark() {
  // A moved-from mark has an empty id and must not release the one its successor holds.
  if (id_.empty()) return;
  std::lock_guard lock(raising_mutex);
  raising().erase(id_);
}

Result<void> refuse_while_raising(const std::string& id) {
  std::lock_guard lock(raising_mutex);
  if (raising().contains(id)) return fail(kBeingRaised);
  return {};
}

}  // namespace zv::invoicing
