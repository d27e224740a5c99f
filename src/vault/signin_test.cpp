// Sign-in opens the vault with the device copy and sign-out locks it, through the account
// hooks, against the in-process stand-in of the maker's server.
#include "sync/account_test_support.h"
#include "vault/autofill.h"
#include "vault/vault.h"
#include "vault/schema.h"

namespace zv::vault {
namespace {

class VaultSignInTest : public sync::testing::AccountWorld {
 protected:
  void SetUp() override {
    register_vault_schema_step();
    AccountWorld::SetUp();
    attach();
  }
  void TearDown() override {
    AccountWorld::TearDown();
    store::register_schema_step(store::SchemaStep::init_vault_schema, {});
  }
  // The vault as the start-up registers it; the hooks replace the counting ones.
  void attach() {
    register_vault_state(app->states(), {protector.get(), &clock});
    register_vault_module(*dispatcher, app->states());
    register_fill_module(*dispatcher, *app);
  }
  Result<Json> sign_in(const std::string& email) {
    return call("sync_sign_in", {{"email", email}, {"password", "password1"}, {"remember", true}});
  }
  std::string status() {
    auto r = call("vault_status");
    return r ? r->get<std::string>() : r.error().message;
  }
  bool session_open() {
    auto l = app->states().get<VaultState>().lock();
    return l && **l;
  }
  ManualClock clock;
};

TEST_F(VaultSignInTest, SignInUnlocksWithTheDeviceCopyAndSignOutLocks) {
  make_account("val@user.test", "password1");
  make_account("bo@user.test", "password1");
  ASSERT_TRUE(sign_in("val@user.test"));
  EXPECT_EQ(status(), "unset");
  ASSERT_TRUE(call("vault_setup", {{"masterPassword", "val's master password"}}));
  EXPECT_EQ(status(), "unlocked");

  ASSERT_TRUE(call("sync_sign_out"));
  EXPECT_FALSE(session_open());
  EXPECT_EQ(status(), "unset");  // the in-memory database of nobody

  ASSERT_TRUE(sign_in("val@user.test"));
  EXPECT_EQ(status(), "unlocked");
  EXPECT_TRUE(vault_session_key(*app));

  // Another account's database never sees val's session, even without a sign-out between.
  ASSERT_TRUE(sign_in("bo@user.test"));
  EXPECT_FALSE(vault_session_key(*app));
  EXPECT_FALSE(session_open());
  EXPECT_EQ(status(), "unset");

  // Back to val after a restart of the program: the start's device unlock opens it.
  ASSERT_TRUE(sign_in("val@user.test"));
  restart();
  attach();
  EXPECT_EQ(status(), "locked");
  vault_device_unlock(*app);
  EXPECT_EQ(status(), "unlocked");
}

// What an account sent in an earlier run is cut as soon as it is signed in to again, without
// waiting for the next start.
TEST_F(VaultSignInTest, SigningInToAnAccountCutsWhatItSentInEarlierRuns) {
  make_account("val@user.test", "password1");
  make_account("bo@user.test", "password1");
  ASSERT_TRUE(sign_in("val@user.test"));
  {
    auto l = app->states().get<store::DbState>().lock("test");
    ASSERT_TRUE(l);
    const auto& vault = app->states().get<VaultState>();
    ASSERT_TRUE(keep_sent_password(**l, vault.protector(), "Val-Sent-Pw-9", now_unix_ms(vault.clock())));
  }
  ASSERT_TRUE(sign_in("bo@user.test"));
  ASSERT_TRUE(sign_in("val@user.test"));
  EXPECT_EQ(address_without_sent_password(*app, "https://c.test/landing/Val-Sent-Pw-9"), "https://c.test/landing/");
}

}  // namespace
}  // namespace zv::vault
