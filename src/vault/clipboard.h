// Copying a secret (a password, the recovery key) to the desktop's clipboard through the
// program itself, and taking it off again: 30 seconds later, or at once when the vault is
// locked or the program quits, and each time only while the clipboard still holds it, so
// that what the user copied afterwards stays. A page's own clipboard call needs a fresh
// user activation, which an answer awaited from the backend or a timer never is.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "commands/dispatcher.h"
#include "commands/state_registry.h"
#include "core/clock.h"
#include "core/error.h"
#include "platform/shell.h"
#include "store/secret_arg.h"

namespace zv::vault {

inline constexpr std::int64_t kClipboardClearsMs = 30'000;
inline constexpr const char* kCouldNotCopy = "Couldn't copy - try again";

// Registered once with the vault's commands; it learns the shell and the clock at the
// first copy.
class SecretClipboard {
 public:
  SecretClipboard() = default;
  ~SecretClipboard();
  SecretClipboard(const SecretClipboard&) = delete;
  SecretClipboard& operator=(const SecretClipboard&) = delete;

  // Any thread. A secret is taken off after kClipboardClearsMs of the clock's boot time
  // (time asleep counts); anything else stays, and a secret copied before it is no longer
  // looked after (the clipboard no longer holds it). Fails with kCouldNotCopy.
  Result<void> copy(platform::Shell& shell, const Clock& clock, std::string_view text, bool secret);
  // Any thread: a secret still waiting to be taken off goes now (the vault locks, the
  // program quits). Returns once the shell has been told.
  void clear_now();
  // Whether a secret waits to be taken off.
  bool pending() const;

 private:
  void watch(std::stop_token stop);
  // Main thread: takes the copy of `generation` off, unless a later copy replaced it.
  void clear_on_main(std::uint64_t generation);

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  platform::Shell* shell_ = nullptr;
  const Clock* clock_ = nullptr;
  std::optional<std::int64_t> due_boot_ms_;
  std::uint64_t generation_ = 0;
  std::jthread watcher_;
};

// The registered one; registering it first when there is none.
SecretClipboard& secret_clipboard(commands::StateRegistry& states);

// "copy_to_clipboard" {text, secret}, and the quit hook that takes a secret off at quit.
void register_clipboard_command(commands::Dispatcher& dispatcher, commands::StateRegistry& states);

}  // namespace zv::vault
