// Two computers of one account finalise offline under the same number, then sync through
// the stand-in: each keeps the number it issued, both hold both invoices, and the next
// number either computer issues is free.
#include "invoicing/invoicing.h"
#include "store/settings.h"
#include "sync/account.h"
#include "sync/account_test_support.h"
#include "sync/push.h"

namespace zv::invoicing {
namespace {

class TwoDevicesTest : public sync::testing::SyncWorld {
 protected:
  void SetUp() override {
    register_invoicing_schema_steps();
    SyncWorld::SetUp();
    register_invoicing_module(*dispatcher);
  }
  void TearDown() override {
    set_invoicing_clock(nullptr);
    if (other_dispatcher) other_dispatcher->shutdown();
    other_dispatcher.reset();
    other.reset();
    SyncWorld::TearDown();
  }
  // The second computer: its own data folder, signed in to the same account.
  void start_other(const std::string& email) {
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
    register_invoicing_module(*other_dispatcher);
    auto r = other_dispatcher->call("sync_sign_in", {{"email", email}, {"password", "password1"}, {"remember", true}});
    ASSERT_TRUE(r) << r.error().message;
  }
  static Json draft(const std::string& id) {
    return {{"invoice",
             {{"id", id}, {"wsId", "W"}, {"currency", "GBP"}, {"taxRateBps", 0},
              {"lines", Json::array({{{"kind", "manual"}, {"description", "Work"}, {"amountMinor", 100}, {"taxable", true}}})}}}};
  }
  std::string finalise(commands::Dispatcher& d, const std::string& id) {
    auto saved = d.call("save_invoice", draft(id));
    EXPECT_TRUE(saved) << saved.error().message;
    auto done = d.call("finalise_invoice", {{"id", id}});
    EXPECT_TRUE(done) << done.error().message;
    return done ? (*done)["number"].get<std::string>() : "";
  }
  std::map<std::string, std::string> numbers(commands::Dispatcher& d) {
    std::map<std::string, std::string> out;
    auto all = d.call("list_all_invoices");
    EXPECT_TRUE(all);
    if (all)
      for (const auto& i : *all) out[i["id"]] = i["number"].is_null() ? "" : i["number"].get<std::string>();
    return out;
  }
  // A computer's turn online. Signing in on one computer ends the other's session, as the
  // account's single-session rule has it, so each turn signs in again first.
  void round(commands::Dispatcher& d) {
    auto in = d.call("sync_sign_in", {{"email", "bills@user.test"}, {"password", "password1"}, {"remember", true}});
    ASSERT_TRUE(in) << in.error().message;
    auto pushed = d.call("sync_push");
    EXPECT_TRUE(pushed) << pushed.error().message;
    auto pulled = d.call("sync_pull");
    EXPECT_TRUE(pulled) << pulled.error().message;
  }

  zv::testing::TempDir other_data{"zv-invoicing-other"};
  std::unique_ptr<commands::testing::TestApp> other;
  std::unique_ptr<commands::Dispatcher> other_dispatcher;
};

TEST_F(TwoDevicesTest, NumbersIssuedOfflineStayAndTheNextOneIsFree) {
  sign_in_as("bills@user.test");
  start_other("bills@user.test");
  // Offline: neither has pushed anything yet.
  EXPECT_EQ(finalise(*dispatcher, "laptop-1"), "INV-0001");
  EXPECT_EQ(finalise(*other_dispatcher, "desk-1"), "INV-0001");
  EXPECT_EQ(finalise(*other_dispatcher, "desk-2"), "INV-0002");
  round(*dispatcher);
  round(*other_dispatcher);
  round(*dispatcher);
  const std::map<std::string, std::string> both{{"laptop-1", "INV-0001"}, {"desk-1", "INV-0001"}, {"desk-2", "INV-0002"}};
  EXPECT_EQ(numbers(*dispatcher), both);
  EXPECT_EQ(numbers(*other_dispatcher), both);
  EXPECT_EQ(finalise(*dispatcher, "laptop-2"), "INV-0003");
  round(*dispatcher);
  round(*other_dispatcher);
  EXPECT_EQ(finalise(*other_dispatcher, "desk-3"), "INV-0004");
}

TEST_F(TwoDevicesTest, FinalisingOnlineBringsInTheOtherComputersNumbersAndSendsItsOwnAtOnce) {
  sign_in_as("bills@user.test");
  start_other("bills@user.test");
  // A second apart, each computer online in its turn, and no round of either in between.
  auto in = dispatcher->call("sync_sign_in", {{"email", "bills@user.test"}, {"password", "password1"}, {"remember", true}});
  ASSERT_TRUE(in) << in.error().message;
  EXPECT_EQ(finalise(*dispatcher, "laptop-1"), "INV-0001");
  in = other_dispatcher->call("sync_sign_in", {{"email", "bills@user.test"}, {"password", "password1"}, {"remember", true}});
  ASSERT_TRUE(in) << in.error().message;
  EXPECT_EQ(finalise(*other_dispatcher, "desk-1"), "INV-0002");
  auto desk = other_dispatcher->call("get_invoice", {{"id", "desk-1"}});
  ASSERT_TRUE(desk);
  EXPECT_EQ((*desk)["numberedOnline"], true);
  // The server cannot be reached: the invoice is finalised from what this computer holds.
  fault({{"route", "GET /v1/sync/pull"}, {"status", 503}, {"times", 1}});
  EXPECT_EQ(finalise(*other_dispatcher, "desk-2"), "INV-0003");
  auto away = other_dispatcher->call("get_invoice", {{"id", "desk-2"}});
  ASSERT_TRUE(away);
  EXPECT_EQ((*away)["numberedOnline"], false);
  EXPECT_EQ((*away)["status"], "finalised");
}

TEST_F(TwoDevicesTest, TwoBandsOfOneCellAndDateKeepTheLaterWriteOnBothComputers) {
  ManualClock clock{1'735'732'800'000};
  set_invoicing_clock(&clock);
  sign_in_as("bills@user.test");
  start_other("bills@user.test");
  ASSERT_TRUE(dispatcher->call("set_rate", {{"workspaceId", "W"}, {"billRate", 80}}));
  clock.advance_ms(5000);
  ASSERT_TRUE(other_dispatcher->call("set_rate", {{"workspaceId", "W"}, {"billRate", 90}}));
  round(*dispatcher);
  round(*other_dispatcher);
  round(*dispatcher);
  for (auto* d : {dispatcher.get(), other_dispatcher.get()}) {
    auto bands = d->call("list_rates", {{"workspaceId", "W"}});
    ASSERT_TRUE(bands);
    ASSERT_EQ(bands->size(), 1u) << bands->dump();
    EXPECT_EQ((*bands)[0]["billRate"], 90.0);
  }
}

}  // namespace
}  // namespace zv::invoicing
