/*
 * Each class puts a test's switch in front of simple behaviour: the protector refuses or passes on
 * to a real key protector, and the notifier drops or records the alert.
 */
#include "platform/headless/headless_platform.h"

namespace zv::platform {

HeadlessProtector::HeadlessProtector(std::string key)
    : inner_(make_key_protector(std::move(key), "test key")) {}

Result<std::string> HeadlessProtector::protect(const std::string& plain) {
  if (fail_protect) return fail("protect: refused (test)");
  return inner_->protect(plain);
}

Result<std::string> HeadlessProtector::unprotect(const std::string& blob) {
  if (fail_unprotect) return fail("unprotect: refused (test)");
  return inner_->unprotect(blob);
}

bool HeadlessNotifier::notify(const std::string& title, const std::string& body) {
  if (!service.load()) return false;
  std::lock_guard l(mutex_);
  alerts_.push_back({title, body});
  return true;
}

std::vector<Alert> HeadlessNotifier::alerts() const {
  // The alerts are copied under the lock, so the caller's list is unaffected by later notify
  // calls.
  std::lock_guard l(mutex_);
  return alerts_;
}

}  // namespace zv::platform
