/*
 * Runs the vault commands in a VaultWorld and reads back the settings rows, the count of device
 * rows and the vault status. A new start is played by a restart followed by the device unlock, so
 * what opens the vault then is what the database kept. Time is read from the world's clock, which
 * lets the cases check ages and idle minutes to the millisecond.
 */
#include "store/user_protect.h"
#include "vault/test_world.h"

namespace zv::vault::testing {
namespace {

class DeviceTest : public VaultWorld {
 protected:
  // The lock ends with the helper. settings() needs the same database lock through its command, so
  // a test body should not hold one across these calls.
  std::int64_t autolock() {
    auto l = db_state().lock("test");
    return vault_autolock_secs(**l);
  }
  Json settings() { return *call("get_vault_settings"); }
  std::int64_t device_rows() { return count("SELECT COUNT(*) FROM vault_device WHERE user_id = 'local'"); }
  // Starts again with the vault locked and the device unlock of a new start.
  void start_again(platform::Protector* with = nullptr) {
    // The unlock comes second so that it works on what the restart leaves, with the protector
    // given here.
    restart(with);
    vault_device_unlock(*app);
  }
};

TEST_F(DeviceTest, TheAutoLockTime) {
  struct Case {
    // An empty optional means the row is absent, not that it holds empty text.
    std::optional<std::string> lock_by_default, mins;
    std::int64_t secs;
    std::int64_t reported;
  };
  // Only the exact text "1" turns lock by default on; "true" and "1 " give the ten-year limit.
  // "+30" is read as 30, but " 30" and the 20-digit number are unreadable and fall back to 15
  // minutes, 900 seconds. The last case must stay one that reports 15 with the lock on, because
  // the text check after the loop reads the rows it leaves.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 315360000, 15}, {"1", std::nullopt, 900, 15}, {"true", "5", 315360000, 5},
      {"1 ", "5", 315360000, 5},                   {"1", "abc", 900, 15},        {"1", "0", 60, 0},
      {"1", "5000", 86400, 5000},                  {"1", "+30", 1800, 30},       {"1", "-7", 60, -7},
      {"1", " 30", 900, 15},                       {"1", "99999999999999999999", 900, 15},
  };
  for (const auto& c : cases) {
    // A case with an absent value writes nothing, so without this it would read the row of the
    // case before.
    sql("DELETE FROM app_settings WHERE key LIKE 'vault_%'");
    if (c.lock_by_default) put_setting("vault_lock_by_default", *c.lock_by_default);
    if (c.mins) put_setting("vault_autolock_mins", *c.mins);
    const std::string label = c.lock_by_default.value_or("-") + "/" + c.mins.value_or("-");
    EXPECT_EQ(autolock(), c.secs) << label;
    const Json s = settings();
    EXPECT_EQ(s["autolockMins"], c.reported) << label;
    // An empty optional compares unequal to "1", so an absent row expects false.
    EXPECT_EQ(s["lockByDefault"], c.lock_by_default == "1") << label;
  }
  // The page reads the keys in this order.
  EXPECT_EQ(get_vault_settings(db_state())->text, R"({"lockByDefault":true,"autolockMins":15,"deviceUnlock":false})");
}

TEST_F(DeviceTest, SetAutolockClamps) {
  // Unlike the raw rows of the test above, values given to the command are clamped before they are
  // stored, and both ends of the range, 1 and 1440, are allowed.
  for (auto [given, stored] : std::vector<std::pair<std::int64_t, const char*>>{
           {0, "1"}, {-5, "1"}, {100000, "1440"}, {30, "30"}, {1440, "1440"}}) {
    ASSERT_TRUE(call("set_autolock", {{"mins", given}}));
    EXPECT_EQ(setting("vault_autolock_mins"), stored) << given;
  }
  // A fraction is refused, not rounded.
  EXPECT_NE(error_of("set_autolock", {{"mins", 1.5}}), "");
}

TEST_F(DeviceTest, TheVaultOpensByItselfAtTheNextStart) {
  setup();
  EXPECT_EQ(device_rows(), 1);
  EXPECT_EQ(settings()["deviceUnlock"], true);
  start_again();
  EXPECT_EQ(status(), "unlocked");
  // The clock does not move during the test, so the stamp must match exactly.
  EXPECT_EQ(setting("vault_last_used"), std::to_string(clock.now_ms()));

  // Another user's protector cannot open the copy; the password still can.
  start_again(other_user.get());
  EXPECT_EQ(status(), "locked");
  EXPECT_TRUE(call("vault_unlock", {{"masterPassword", kPassword}}));
}

TEST_F(DeviceTest, TheSevenDayStamp) {
  setup();
  struct Case {
    std::int64_t age_ms;
    bool opens;
  };
  // The first two ages sit on either side of the limit: 604800000 ms opens, one more does not. The
  // negative age is a stamp one day in the future.
  for (const auto& c : std::vector<Case>{{604800000, true}, {604800001, false}, {-86400000, true}, {0, true}}) {
    // Planted anew in each round, since every start replaces the stamp.
    put_setting("vault_last_used", std::to_string(clock.now_ms() - c.age_ms));
    start_again();
    EXPECT_EQ(status(), c.opens ? "unlocked" : "locked") << c.age_ms;
    // Holds for the refused start as well: the stamp is renewed whether or not the vault opens.
    EXPECT_EQ(setting("vault_last_used"), std::to_string(clock.now_ms())) << c.age_ms;
  }
  // After a stale stamp the renewed one opens the next start.
  put_setting("vault_last_used", std::to_string(clock.now_ms() - 604800001));
  start_again();
  EXPECT_EQ(status(), "locked");
  start_again();
  EXPECT_EQ(status(), "unlocked");
  // Unreadable stamps are not stale; one far before 1970 is.
  for (auto [text, opens] : std::vector<std::pair<const char*, bool>>{
           {"soon", true}, {"", true}, {"1e3", true}, {"-9223372036854775808", false}}) {
    // "1e3" is not read as an integer, so it counts like a missing stamp. The lowest 64-bit number
    // is read, and its age overflows, which counts as stale.
    put_setting("vault_last_used", text);
    start_again();
    EXPECT_EQ(status(), opens ? "unlocked" : "locked") << text;
  }
}

TEST_F(DeviceTest, LockByDefault) {
  // Set before the setup, so that the setup already runs under the rule and leaves no device copy.
  put_setting("vault_lock_by_default", "1");
  setup();
  EXPECT_EQ(device_rows(), 0);
  ASSERT_TRUE(call("vault_lock"));
  ASSERT_TRUE(call("vault_unlock", {{"masterPassword", kPassword}}));
  // A password unlock must not bring the copy back either.
  EXPECT_EQ(device_rows(), 0);
  start_again();
  EXPECT_EQ(status(), "locked");

  // Off while locked: refused, and nothing is written.
  EXPECT_EQ(error_of("set_lock_by_default", {{"enabled", false}}), "unlock the vault first");
  EXPECT_EQ(setting("vault_lock_by_default"), "1");
  EXPECT_EQ(device_rows(), 0);

  // Off while open: the device copy appears.
  ASSERT_TRUE(call("vault_unlock", {{"masterPassword", kPassword}}));
  ASSERT_TRUE(call("set_lock_by_default", {{"enabled", false}}));
  EXPECT_EQ(setting("vault_lock_by_default"), "0");
  EXPECT_EQ(device_rows(), 1);
  EXPECT_EQ(settings()["deviceUnlock"], true);

  // On while open: the copy goes, the vault stays open until the idle minutes pass.
  ASSERT_TRUE(call("set_autolock", {{"mins", 5}}));
  ASSERT_TRUE(call("set_lock_by_default", {{"enabled", true}}));
  EXPECT_EQ(device_rows(), 0);
  EXPECT_EQ(status(), "unlocked");
  // 5 * 60000 + 1 = 300001 ms, one past the five minutes set above.
  clock.advance_ms(5 * 60'000 + 1);
  EXPECT_EQ(status(), "locked");
  EXPECT_NE(error_of("set_lock_by_default", {{"enabled", "yes"}}).find("expected a boolean"), std::string::npos);
}

TEST_F(DeviceTest, AProtectorThatRefusesLeavesThePasswordUnlock) {
  // Declared first so that it outlives both starts that are given its address.
  RefusingProtector refusing;
  restart(&refusing);
  setup();
  EXPECT_EQ(device_rows(), 0);
  const Json s = settings();
  // The missing copy does not change the setting: lock by default stays off although the next
  // start will need the password.
  EXPECT_EQ(s["lockByDefault"], false);
  EXPECT_EQ(s["deviceUnlock"], false);
  start_again(&refusing);
  EXPECT_EQ(status(), "locked");
  EXPECT_TRUE(call("vault_unlock", {{"masterPassword", kPassword}}));
}

TEST_F(DeviceTest, ADamagedDeviceCopyLeavesTheVaultLocked) {
  setup();
  // x'00' is a real blob, so it gets as far as the protector; 'text' has the wrong storage type
  // and is stopped before it.
  for (const char* damage : {"UPDATE vault_device SET protected_usk = x'00'", "UPDATE vault_device SET protected_usk = 'text'"}) {
    // A failed device unlock leaves the row in place, so the second update still finds one to
    // damage.
    sql(damage);
    start_again();
    EXPECT_EQ(status(), "locked") << damage;
  }
  // A copy of a key of another length.
  {
    // Protected with the world's own protector, so unprotecting succeeds and the 31 bytes are
    // refused only later, as a key.
    auto blob = store::dpapi_protect(*protector, std::string(31, 'k'));
    // Must be released before start_again, whose device unlock takes the same lock.
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->execute("UPDATE vault_device SET protected_usk = ?1", store::Blob{*blob}));
  }
  start_again();
  EXPECT_EQ(status(), "locked");
}

}  // namespace
}  // namespace zv::vault::testing
