// Headless stand-ins for the user-bound protector, input and alerts.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/input.h"
#include "platform/notify.h"
#include "platform/protect.h"

namespace zv::platform {

// Protects with a key the test supplies (32 bytes); a test can switch failures on.
class HeadlessProtector final : public Protector {
 public:
  explicit HeadlessProtector(std::string key);
  Result<std::string> protect(const std::string& plain) override;
  Result<std::string> unprotect(const std::string& blob) override;
  std::string describe() const override { return "test key"; }
  std::atomic<bool> fail_protect{false};
  std::atomic<bool> fail_unprotect{false};

 private:
  std::unique_ptr<Protector> inner_;
};

class HeadlessInput final : public InputMonitor {
 public:
  std::optional<std::int64_t> idle_seconds() override {
    if (!known.load()) return std::nullopt;
    return idle.load();
  }
  bool own_window_in_front() override { return in_front.load(); }
  std::atomic<std::int64_t> idle{0};
  std::atomic<bool> known{true};  // false: the platform cannot tell
  std::atomic<bool> in_front{true};
};

struct Alert {
  std::string title;
  std::string body;
};

class HeadlessNotifier final : public Notifier {
 public:
  bool notify(const std::string& title, const std::string& body) override;
  std::vector<Alert> alerts() const;
  // False: as a desktop where no notification service answers (nothing is shown).
  std::atomic<bool> service{true};

 private:
  mutable std::mutex mutex_;
  std::vector<Alert> alerts_;
};

}  // namespace zv::platform
