// Two computers of one account over the in-process stand-in: a calendar link written on the
// first follows the user to the second, sealed under the vault key, and a disconnect on the
// first ends it on the second. The server never sees the link's refresh token.
#include <algorithm>
#include <mutex>

#include "store/settings.h"
#include "sync/account.h"
#include "sync/account_test_support.h"
#include "sync/pull.h"
#include "vault/roaming.h"
#include "vault/schema.h"
#include "vault/vault.h"

namespace zv::vault::testing {
namespace {

constexpr const char* kMaster = "the account's master password";
constexpr const char* kEmail = "roam@user.test";
constexpr const char* kCanary = "CANARY-refresh-token-9e7d2b";

class RoamingTwoComputersTest : public sync::testing::SyncWorld {
 protected:
  void SetUp() override {
    register_vault_schema_step();
    SyncWorld::SetUp();
    set_log_sink([this](const std::string& line) {
      std::lock_guard l(log_mutex);
      log.push_back(line);
    });
    with_vault(*app, *dispatcher);
  }
  void TearDown() override {
    if (other_dispatcher) other_dispatcher->shutdown();
    other_dispatcher.reset();
    other.reset();
    set_log_sink({});
    SyncWorld::TearDown();
    store::register_schema_step(store::SchemaStep::init_vault_schema, {});
  }
  // The vault and the roaming hook of the pull, as the start-up wires them.
  void with_vault(commands::testing::TestApp& a, commands::Dispatcher& d) {
    register_vault_state(a.states(), {protector.get(), &clock});
    register_vault_module(d, a.states());
    sync::pull_hooks(a.states()).roaming = [](commands::AppHandle& h,
                                              const std::vector<std::pair<std::string, bool>>& rows) {
      apply_roaming_row(h, rows);
    };
  }
  // The second computer: its own data folder, signed in to the same account.
  void start_other() {
    other = std::make_unique<commands::testing::TestApp>(other_data.path);
    auto& states = other->states();
    auto& state = states.emplace<store::DbState>(store::open_memory_account_db().value());
    sync::register_account_state(states, sync::restore_at_start(state));
    sync::account_hooks(states).load_db_key = [this](const std::filesystem::path& dir) {
      return store::load_db_key(dir, *protector);
    };
    other_dispatcher = std::make_unique<commands::Dispatcher>(2, other.get());
    sync::register_account_commands(*other_dispatcher);
    sync::register_sync_commands(*other_dispatcher);
    with_vault(*other, *other_dispatcher);
    auto r = other_dispatcher->call("sync_sign_in", {{"email", kEmail}, {"password", "password1"}, {"remember", true}});
    ASSERT_TRUE(r) << r.error().message;
  }
  // A computer's turn online; signing in on one ends the other's session.
  void turn(commands::Dispatcher& d) {
    auto in = d.call("sync_sign_in", {{"email", kEmail}, {"password", "password1"}, {"remember", true}});
    ASSERT_TRUE(in) << in.error().message;
    auto pushed = d.call("sync_push");
    ASSERT_TRUE(pushed) << pushed.error().message;
    auto pulled = d.call("sync_pull");
    ASSERT_TRUE(pulled) << pulled.error().message;
  }
  store::DbState& db_of(commands::testing::TestApp& a) { return a.states().get<store::DbState>(); }
  std::optional<std::string> setting_of(commands::testing::TestApp& a, const std::string& key) {
    auto l = db_of(a).lock("test");
    return store::get_app_setting(**l, key);
  }
  void put(commands::testing::TestApp& a, const std::string& ws, const std::string& name, const std::string& value) {
    auto l = db_of(a).lock("test");
    ASSERT_TRUE(store::set_app_setting(**l, roam_key(ws, name), value));
  }
  void link(commands::testing::TestApp& a, const std::string& ws, const std::string& token) {
    put(a, ws, "provider", "google");
    put(a, ws, "refresh_token", token);
    put(a, ws, "status", "connected");
    put(a, ws, "calendar_id", "cal-" + ws);
    put(a, ws, "access_token", "local-access-" + ws);
  }
  std::int64_t rows_on(commands::testing::TestApp& a, const std::string& id) {
    auto l = db_of(a).lock("test");
    return (*l)
        ->query_value<std::int64_t>("SELECT COUNT(*) FROM roaming_secrets WHERE id = ?1", id)
        .value()
        .value_or(-1);
  }
  // The second computer gets the account's vault identity (the vault's own sync is tested
  // with the vault), so that the same master password opens the same key there.
  void copy_identity() {
    std::vector<std::string> cols;
    std::string kdf, rsalt, master, recovery, pub, priv;
    std::int64_t created = 0, updated = 0;
    {
      auto l = db_of(*app).lock("test");
      auto st = (*l)->prepare(
          "SELECT kdf_salt, recovery_salt, enc_usk_master, enc_usk_recovery, public_key, enc_private_key, created_at, "
          "updated_at FROM vault_identity WHERE user_id = 'local'");
      ASSERT_TRUE(*st->step());
      kdf = st->blob(0), rsalt = st->blob(1), master = st->blob(2), recovery = st->blob(3), pub = st->blob(4),
      priv = st->blob(5);
      created = st->int64(6), updated = st->int64(7);
    }
    auto l = db_of(*other).lock("test");
    using store::Blob;
    ASSERT_TRUE((*l)->execute(
        "INSERT INTO vault_identity (user_id, kdf_salt, recovery_salt, enc_usk_master, enc_usk_recovery, public_key, "
        "enc_private_key, created_at, updated_at, dirty) VALUES ('local', ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0)",
        Blob{kdf}, Blob{rsalt}, Blob{master}, Blob{recovery}, Blob{pub}, Blob{priv}, created, updated));
  }
  std::size_t lines_with(const std::string& part) {
    std::lock_guard l(log_mutex);
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const std::string& x) { return x.find(part) != std::string::npos; }));
  }
  std::vector<std::string> calendar_events(commands::testing::TestApp& a) {
    a.shell_.pump();
    std::vector<std::string> out;
    for (const auto& e : a.shell_.all_events())
      if (e.name.starts_with("calendar-changed")) out.push_back(e.name);
    return out;
  }

  ManualClock clock;
  zv::testing::TempDir other_data{"zv-roam-other"};
  std::unique_ptr<commands::testing::TestApp> other;
  std::unique_ptr<commands::Dispatcher> other_dispatcher;
  std::mutex log_mutex;
  std::vector<std::string> log;
};

TEST_F(RoamingTwoComputersTest, ALinkFollowsTheUserAndADisconnectEndsItElsewhere) {
  sign_in_as(kEmail);
  ASSERT_TRUE(call("vault_setup", {{"masterPassword", kMaster}}));
  start_other();
  copy_identity();

  // Sealed on the first computer while its vault is open.
  clock.advance_ms(1000);
  link(*app, "w1", kCanary);
  roam_mark_dirty(*app, "w1");
  EXPECT_EQ(rows_on(*app, "extcal:w1"), 1);

  // Written while locked: marked, and sealed at the next unlock.
  ASSERT_TRUE(call("vault_lock"));
  clock.advance_ms(1000);
  link(*app, "w2", "second-token");
  roam_mark_dirty(*app, "w2");
  EXPECT_EQ(lines_with("ROAM extcal w2: vault locked - sealed at next unlock"), 1u);
  EXPECT_EQ(setting_of(*app, "extcal.w2.roam_dirty"), "1");
  EXPECT_EQ(rows_on(*app, "extcal:w2"), 0);
  ASSERT_TRUE(call("vault_unlock", {{"masterPassword", kMaster}}));
  EXPECT_EQ(rows_on(*app, "extcal:w2"), 1);
  EXPECT_EQ(setting_of(*app, "extcal.w2.roam_dirty"), std::nullopt);
  EXPECT_EQ(lines_with("ROAM unlock: restored 0 calendar link(s), sealed 1"), 1u);
  turn(*dispatcher);

  // The second computer pulls while locked: the rows wait for its unlock.
  turn(*other_dispatcher);
  EXPECT_EQ(rows_on(*other, "extcal:w1"), 1);
  EXPECT_EQ(setting_of(*other, "extcal.w1.provider"), std::nullopt);
  ASSERT_TRUE(other_dispatcher->call("vault_unlock", {{"masterPassword", kMaster}}));
  EXPECT_EQ(setting_of(*other, "extcal.w1.provider"), "google");
  EXPECT_EQ(setting_of(*other, "extcal.w1.refresh_token"), kCanary);
  EXPECT_EQ(setting_of(*other, "extcal.w1.calendar_id"), "cal-w1");
  EXPECT_EQ(setting_of(*other, "extcal.w1.status"), "connected");
  EXPECT_EQ(setting_of(*other, "extcal.w1.access_token"), std::nullopt);  // stays on its computer
  EXPECT_EQ(setting_of(*other, "extcal.w2.refresh_token"), "second-token");
  EXPECT_EQ(lines_with("ROAM unlock: restored 2 calendar link(s), sealed 0"), 1u);
  // The locked pull said only that the calendar changed; the unlock names the two links,
  // then says it once more.
  auto events = calendar_events(*other);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(std::count(events.begin(), events.end(), "calendar-changed"), 2);
  const auto at = [&](const char* name) { return std::find(events.begin(), events.end(), name) - events.begin(); };
  EXPECT_LT(at("calendar-changed-w1"), at("calendar-changed-w2"));
  EXPECT_EQ(events[at("calendar-changed-w2") + 1], "calendar-changed");

  // Disconnected on the first: dropped on the second at its next pull.
  clock.advance_ms(1000);
  {
    // As the disconnect does it: the link's settings first, then its roaming copy.
    auto l = db_of(*app).lock("test");
    ASSERT_TRUE((*l)->execute("DELETE FROM app_settings WHERE key LIKE 'extcal.w1.%'"));
  }
  forget_roaming_for_workspace(*app, "w1");
  turn(*dispatcher);
  turn(*other_dispatcher);
  EXPECT_EQ(rows_on(*other, "extcal:w1"), 0);
  EXPECT_EQ(setting_of(*other, "extcal.w1.provider"), std::nullopt);
  EXPECT_EQ(setting_of(*other, "extcal.w1.refresh_token"), std::nullopt);
  EXPECT_EQ(lines_with("ROAM extcal w1: disconnected elsewhere - link dropped here"), 1u);
  EXPECT_EQ(setting_of(*other, "extcal.w2.provider"), "google");

  // The server held only ciphertext: the token is in no row, request or log line.
  const auto records = control("GET", "/control/sync/records");
  const auto sent = requests();
  ASSERT_NE(records.dump().find("roaming_secrets"), std::string::npos);
  EXPECT_EQ(records.dump().find(kCanary), std::string::npos);
  EXPECT_EQ(sent.dump().find(kCanary), std::string::npos);
  EXPECT_EQ(lines_with(kCanary), 0u);
}

}  // namespace
}  // namespace zv::vault::testing
