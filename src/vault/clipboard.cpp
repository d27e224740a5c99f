#include "vault/clipboard.h"

#include <sodium.h>

#include <chrono>

#include "commands/command.h"
#include "commands/quit_hooks.h"
#include "core/log.h"
#include "vault/state.h"

namespace zv::vault {

namespace {

// The watcher looks at the clock this often while a secret waits, so that a clock moved
// by hand (tests) or a machine waking from sleep is seen without a wait of its own.
constexpr std::chrono::milliseconds kLook{100};
constexpr std::chrono::seconds kMainAnswers{2};

}  // namespace

SecretClipboard::~SecretClipboard() {
  if (watcher_.joinable()) {
    watcher_.request_stop();
    watcher_.join();
  }
}

Result<void> SecretClipboard::copy(platform::Shell& shell, const Clock& clock, std::string_view text, bool secret) {
  {
    std::lock_guard l(mutex_);
    shell_ = &shell;
    clock_ = &clock;
  }
  // What the main thread works on is its own: a main thread that answers too late finds the
  // copy given up and copies nothing, rather than text the caller no longer holds.
  struct Ask {
    std::mutex m;
    std::string text;
    bool given_up = false;
    bool copied = false;
    ~Ask() {
      if (!text.empty()) sodium_memzero(text.data(), text.size());
    }
  };
  auto ask = std::make_shared<Ask>();
  ask->text.assign(text);
  auto ran = shell.run_on_main(
      [this, ask, secret, shell = &shell, clock = &clock] {
        std::lock_guard a(ask->m);
        if (ask->given_up) return;
        ask->copied = shell->copy_text(ask->text);
        std::lock_guard l(mutex_);
        ++generation_;
        if (!ask->copied || !secret) {
          due_boot_ms_.reset();
          return;
        }
        due_boot_ms_ = clock->boot_ms() + kClipboardClearsMs;
        if (!watcher_.joinable()) watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
        wake_.notify_all();
      },
      kMainAnswers);
  bool copied;
  {
    std::lock_guard a(ask->m);
    ask->given_up = true;
    copied = ask->copied;
  }
  if (!ran || !copied) {
    log_line(fmt::format("clipboard: the desktop took no text ({})", ran ? "no clipboard" : ran.error().message));
    return fail(kCouldNotCopy);
  }
  return {};
}

bool SecretClipboard::pending() const {
  std::lock_guard l(mutex_);
  return due_boot_ms_.has_value();
}

void SecretClipboard::clear_now() {
  platform::Shell* shell;
  std::uint64_t generation;
  {
    std::lock_guard l(mutex_);
    if (!due_boot_ms_ || !shell_) return;
    shell = shell_;
    generation = generation_;
  }
  (void)shell->run_on_main([this, generation] { clear_on_main(generation); }, kMainAnswers);
}

void SecretClipboard::clear_on_main(std::uint64_t generation) {
  platform::Shell* shell;
  {
    std::lock_guard l(mutex_);
    if (generation != generation_ || !due_boot_ms_ || !shell_) return;
    due_boot_ms_.reset();
    shell = shell_;
  }
  shell->clear_copied_text([](bool emptied) {
    if (emptied) log_line("clipboard: a copied secret was taken off");
  });
}

void SecretClipboard::watch(std::stop_token stop) {
  std::unique_lock l(mutex_);
  while (!stop.stop_requested()) {
    if (!due_boot_ms_) {
      wake_.wait(l, stop, [&] { return due_boot_ms_.has_value(); });
      continue;
    }
    if (clock_->boot_ms() < *due_boot_ms_) {
      wake_.wait_for(l, stop, kLook, [] { return false; });
      continue;
    }
    // Due: the main thread checks again that no copy came since, then takes it off.
    const auto generation = generation_;
    platform::Shell* shell = shell_;
    l.unlock();
    const bool posted = shell->post([this, generation] { clear_on_main(generation); });
    l.lock();
    // A loop that has ended takes nothing more; nothing is left to look after then.
    if (!posted && generation == generation_) due_boot_ms_.reset();
    // The posted clear settles it; until it has run the watcher waits.
    wake_.wait_for(l, stop, kLook, [&] { return !due_boot_ms_ || generation != generation_; });
  }
}

SecretClipboard& secret_clipboard(commands::StateRegistry& states) { return states.get<SecretClipboard>(); }

void register_clipboard_command(commands::Dispatcher& d, commands::StateRegistry& states) {
  states.emplace<SecretClipboard>();
  commands::quit_hooks(states).add("clipboard", std::chrono::seconds(3), [&states](std::stop_token) {
    if (auto* clip = states.try_get<SecretClipboard>()) clip->clear_now();
  });
  d.add(commands::command(
      "copy_to_clipboard", commands::CommandKind::Sync,
      commands::params(commands::Application{}, commands::State<VaultState>("vault"), store::SecretArg("text"),
                       commands::OptArg<bool>("secret")),
      [](commands::AppHandle& app, VaultState& vault, store::SecretBytes text, std::optional<bool> secret) {
        return secret_clipboard(app.states()).copy(app.shell(), vault.clock(), text.view(), secret.value_or(true));
      }));
}

}  // namespace zv::vault
