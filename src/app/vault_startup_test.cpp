// The vault at start: its state registered right after the session is restored, and the
// device unlock run before the session-cookie loop starts, on a real account database.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>

#include "app/app.h"
#include "app/debug_log.h"
#include "core/encode.h"
#include "core/log.h"
#include "core/test_support.h"
#include "extcal/link.h"
#include "extcal/services.h"
#include "platform/headless/headless_shell.h"
#include "platform/protect.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "store/workspaces.h"
#include "sync/pull.h"
#include "vault/roaming.h"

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

// The calendar links' roaming as the start-up wires it: the hooks filled, the keys of both
// sides the same bytes, and a link sealed by the link code's own hook opened at the next
// start's device unlock, its token kept sealed for this user again.
TEST_F(VaultStartupTest, ARoamedLinkComesBackAtTheDeviceUnlockThroughTheLinkCode) {
  EXPECT_EQ(vault::roam_key("w_1.%", "provider"), extcal::extcal_key("w_1.%", "provider"));
  EXPECT_EQ(vault::roam_key("", "status"), extcal::extcal_key("", "status"));
  std::vector<std::string> log;
  std::mutex log_mutex;
  // The program installs its own sink once per process, at its first start: take that turn
  // now, or the first start below would put it in place of this one.
  install_debug_log_sink();
  set_log_sink([&](const std::string& line) {
    std::lock_guard l(log_mutex);
    log.push_back(line);
  });
  const std::string canary = "CANARY-refresh-4c1d";
  std::string sealed_row;
  run([&](App& app) {
    EXPECT_TRUE(sync::pull_hooks(app.states()).roaming);
    EXPECT_TRUE(store::workspace_services(app.states()).forget_roamed_link);
    const auto& hooks = extcal::extcal_services(app.states()).roaming;
    EXPECT_TRUE(hooks.roam_mark_dirty && hooks.forget_roaming_for_workspace && hooks.vault_session_key);
    ASSERT_TRUE(app.dispatcher().call("vault_setup", {{"masterPassword", "the master password"}}));
    {
      auto l = app.states().get<store::DbState>().lock("test").value();
      ASSERT_TRUE(store::set_app_setting(*l, "extcal.w.provider", "google"));
      ASSERT_TRUE(store::set_app_setting(*l, "extcal.w.status", "connected"));
      ASSERT_TRUE(extcal::put_link_secret(*l, protector.get(), "w", "refresh_token", canary));
    }
    extcal::roam_mark_dirty(app, "w");
    auto l = app.states().get<store::DbState>().lock("test").value();
    sealed_row = store::get_app_setting(*l, "extcal.w.roam_stamp").value_or("");
    EXPECT_FALSE(sealed_row.empty());
    // Another computer's view: the row, and no link yet.
    ASSERT_TRUE(l->execute("DELETE FROM app_settings WHERE key LIKE 'extcal.w.%'"));
  });
  run([&](App& app) {
    ASSERT_EQ(status(app), "unlocked");
    auto l = app.states().get<store::DbState>().lock("test").value();
    auto token = extcal::link_secret(*l, protector.get(), "w", "refresh_token");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->view(), canary);
    EXPECT_NE(store::get_app_setting(*l, "extcal.w.refresh_token"), canary);  // sealed here, not in clear
    EXPECT_EQ(store::get_app_setting(*l, "extcal.w.status"), "connected");
    EXPECT_EQ(store::get_app_setting(*l, "extcal.w.roam_stamp"), sealed_row);
  });
  set_log_sink({});
  bool status_line = false;
  for (const auto& line : log) {
    EXPECT_EQ(line.find(canary), std::string::npos) << line;
    status_line |= line.find("extcal: status w none -> connected (roamed link restored from the account)") !=
                   std::string::npos;
  }
  EXPECT_TRUE(status_line);
}

}  // namespace
}  // namespace zv::app
