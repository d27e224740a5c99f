// The vault at start: its state registered right after the session is restored, and the
// device unlock run before the session-cookie loop starts, on a real account database.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "app/app.h"
#include "core/test_support.h"
#include "platform/headless/headless_shell.h"
#include "platform/protect.h"
#include "store/db_state.h"

namespace zv::app {
namespace {

class VaultStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir.path / "last_account.txt") << "acc-1\n";
  }
  // One run of the program: its start, then `work` on the started program.
  template <typename F>
  void run(F&& work) {
    platform::HeadlessShell shell;
    App app(shell, {.data_dir = dir.path, .worker_threads = 1, .protector = protector.get(), .clock = &clock});
    ASSERT_TRUE(app.setup());
    work(app);
    app.shutdown();
  }
  static std::string status(App& app) {
    auto r = app.dispatcher().call("vault_status", Json::object());
    return r ? r->get<std::string>() : r.error().message;
  }

  zv::testing::TempDir dir{"zv-vault-start"};
  ManualClock clock;
  std::unique_ptr<platform::Protector> protector = platform::make_key_protector(std::string(32, 'k'), "test key");
};

TEST_F(VaultStartupTest, TheDeviceUnlockRunsBeforeTheSessionCookieLoop) {
  run([](App& app) {
    std::vector<std::string> stages;
    for (const auto& s : app.steps())
      if (s.stage) stages.emplace_back(s.stage);
    auto at = [&](const char* name) { return std::find(stages.begin(), stages.end(), name) - stages.begin(); };
    ASSERT_LT(at("vault device-unlock"), static_cast<long>(stages.size()));
    EXPECT_EQ(at("vault device-unlock") + 1, at("session-cookie loop"));
    EXPECT_LT(at("restore session"), at("vault device-unlock"));
    EXPECT_EQ(status(app), "unset");
    auto code = app.dispatcher().call("vault_setup", {{"masterPassword", "the master password"}});
    ASSERT_TRUE(code) << code.error().message;
  });
  // A stored device copy: the next start opens the vault by itself.
  run([](App& app) { EXPECT_EQ(status(app), "unlocked"); });

  // A stamp more than 7 days old: locked at this start, open at the next.
  clock.advance_ms(604800001);
  run([](App& app) { EXPECT_EQ(status(app), "locked"); });
  run([](App& app) {
    EXPECT_EQ(status(app), "unlocked");
    ASSERT_TRUE(app.dispatcher().call("set_lock_by_default", {{"enabled", true}}));
  });
  // Lock by default: the lock screen at start, the password still opens.
  run([](App& app) {
    EXPECT_EQ(status(app), "locked");
    EXPECT_TRUE(app.dispatcher().call("vault_unlock", {{"masterPassword", "the master password"}}));
    EXPECT_EQ(status(app), "unlocked");
  });
}

}  // namespace
}  // namespace zv::app
