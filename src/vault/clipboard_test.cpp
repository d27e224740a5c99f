// A secret copied through the program: on both selections, taken off 30 seconds later or
// at lock and quit, and only while the clipboard still holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "commands/quit_hooks.h"
#include "vault/clipboard.h"
#include "vault/test_world.h"

namespace zv::vault {
namespace {

using testing::VaultWorld;
using Selection = platform::Shell::Selection;

constexpr const char* kSecret = "Clip-Secret-9d2!";

class Clipboard : public VaultWorld {
 protected:
  void SetUp() override {
    VaultWorld::SetUp();
    setup();
  }
  std::string copy(const std::string& text, bool secret = true) {
    return error_of("copy_to_clipboard", {{"text", text}, {"secret", secret}});
  }
  std::optional<std::string> held(Selection which = Selection::Clipboard) {
    app->shell_.pump();
    std::optional<std::string> out;
    app->shell_.read_clipboard_text(which, [&](std::optional<std::string> t) { out = std::move(t); });
    return out;
  }
  // Waits, running the main thread's queue, until the clipboard holds `text`; the deadline
  // only keeps a broken build from hanging.
  bool holds_soon(const std::string& text, Selection which = Selection::Clipboard) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (held(which) != text) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // The watcher had every chance to act (it looks every 100 ms) and the clipboard still
  // holds `text`.
  bool still_holds(const std::string& text) {
    for (int i = 0; i < 30; ++i) {
      if (held() != text) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return held() == text;
  }
};

TEST_F(Clipboard, ASecretLeavesBothSelectionsThirtySecondsLaterAndNothingLogsIt) {
  ASSERT_EQ(copy(kSecret), "");
  EXPECT_EQ(held(Selection::Clipboard), kSecret);
  EXPECT_EQ(held(Selection::Primary), kSecret);
  clock.advance_ms(kClipboardClearsMs - 100);
  EXPECT_TRUE(still_holds(kSecret));
  clock.advance_ms(100);
  EXPECT_TRUE(holds_soon(""));
  EXPECT_TRUE(holds_soon("", Selection::Primary));
  EXPECT_FALSE(secret_clipboard(app->states()).pending());
  for (const auto& line : log_lines()) EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
}

TEST_F(Clipboard, TheClearTakesOffOnlyWhatTheClipboardStillHolds) {
  struct Case {
    const char* name;
    std::function<void(platform::HeadlessShell&)> meanwhile;
    std::string clipboard_after;
  };
  const std::vector<Case> cases = {
      {"the user copied something else", [](auto& s) { s.put_on_clipboard_elsewhere(Selection::Clipboard, "mine"); }, "mine"},
      {"a clipboard manager took the same text over",
       [](auto& s) { s.put_on_clipboard_elsewhere(Selection::Clipboard, std::string(kSecret)); }, ""},
      {"the clipboard was emptied", [](auto& s) { s.put_on_clipboard_elsewhere(Selection::Clipboard, std::nullopt); }, "none"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(copy(kSecret), "") << c.name;
    c.meanwhile(app->shell_);
    clock.advance_ms(kClipboardClearsMs);
    EXPECT_TRUE(holds_soon("", Selection::Primary)) << c.name;
    EXPECT_EQ(held().value_or("none"), c.clipboard_after) << c.name;
  }
}

TEST_F(Clipboard, ALaterCopyReplacesTheEarlierAndAPlainCopyIsNeverTakenOff) {
  ASSERT_EQ(copy("first-secret"), "");
  clock.advance_ms(20'000);
  ASSERT_EQ(copy(kSecret), "");
  clock.advance_ms(10'000);  // the first copy's time: the second is not taken off with it
  EXPECT_TRUE(still_holds(kSecret));
  clock.advance_ms(20'000);
  EXPECT_TRUE(holds_soon(""));

  ASSERT_EQ(copy(kSecret), "");
  ASSERT_EQ(copy("ann@example.com", false), "");  // a user name stays where it was put
  EXPECT_FALSE(secret_clipboard(app->states()).pending());
  clock.advance_ms(kClipboardClearsMs * 2);
  EXPECT_TRUE(still_holds("ann@example.com"));
  ASSERT_TRUE(call("vault_lock"));
  EXPECT_EQ(held(), "ann@example.com");
}

TEST_F(Clipboard, LockResetAndQuitTakeASecretOffAtOnce) {
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const std::vector<Case> cases = {
      {"lock", [&] { ASSERT_TRUE(call("vault_lock")); }},
      {"quit",
       [&] {
         // The hooks run off the main thread, whose loop they need.
         std::atomic<bool> done = false;
         std::thread quitting([&] {
           commands::quit_hooks(app->states()).run_all();
           done = true;
         });
         while (!done) app->shell_.pump();
         quitting.join();
       }},
      {"reset", [&] { ASSERT_TRUE(call("vault_reset")); }},
  };
  for (const auto& c : cases) {
    if (status() != "unlocked") {
      ASSERT_TRUE(call("vault_unlock", {{"masterPassword", kPassword}}));
    }
    ASSERT_EQ(copy(kSecret), "") << c.name;
    c.act();
    EXPECT_EQ(held(), "") << c.name;
    EXPECT_EQ(held(Selection::Primary), "") << c.name;
  }
}

TEST_F(Clipboard, ADesktopWithoutAClipboardGetsASentence) {
  app->shell_.set_has_clipboard(false);
  EXPECT_EQ(copy(kSecret), kCouldNotCopy);
  EXPECT_FALSE(secret_clipboard(app->states()).pending());
}

}  // namespace
}  // namespace zv::vault
