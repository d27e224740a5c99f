// Two computers of one account finalise offline under the same number, then sync through
// the stand-in: each keeps the number it issued, both hold both invoices, and the next
// number either computer issues is free.
#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "invoicing/finalise.h"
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

// The account's other computer, as the server sees it: a push of invoice records made
// straight on the stand-in, which no run of this computer waits for.
Json other_computers_invoice(const std::string& id, const Json& fields) {
  Json payload{{"id", id}, {"ws_id", "W"}, {"status", "finalised"}, {"number", "INV-0001"}, {"currency", "GBP"}};
  payload.update(fields);
  return {{"collection", "invoices"}, {"id", id},         {"workspaceId", nullptr},
          {"updatedAt", 1'767'225'600'000}, {"deleted", false}, {"payload", payload}};
}

TEST_F(TwoDevicesTest, AnInvoiceWhoseRecordReachesTheServerAfterAnotherOfItsNumberTakesTheNextFreeOne) {
  const std::string account = sign_in_as("bills@user.test");
  struct Case {
    const char* what;
    Json arriving;  // what the other computer's push brings while this one's push is held
    const char* number;
  };
  Json deleted = other_computers_invoice("desk-gone", Json::object());
  deleted["deleted"] = true;
  deleted["payload"] = nullptr;
  const Case cases[] = {
      {"a draft, a package's own number and a deleted invoice hold no number here",
       Json::array({other_computers_invoice("desk-draft", {{"status", "draft"}, {"number", "INV-0001"}}),
                    other_computers_invoice("desk-raised", {{"provider", "xero"}, {"provider_number", " INV-0001 "}}),
                    deleted}),
       "INV-0001"},
      {"a finalised invoice of the same number came first",
       Json::array({other_computers_invoice("desk-first", {{"number", "INV-0002"}})}), "INV-0003"},
  };
  std::string id = "laptop-0";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    id.back() += 1;
    auto saved = call("save_invoice", draft(id));
    ASSERT_TRUE(saved) << saved.error().message;
    fault({{"route", "POST /v1/sync/push"}, {"delayMs", 2000}, {"times", 1}});
    const std::size_t pushes = count("POST /v1/sync/push");
    auto finalising = std::async(std::launch::async, [&] { return call("finalise_invoice", {{"id", id}}); });
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         count("POST /v1/sync/push") == pushes && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(count("POST /v1/sync/push"), pushes) << "this computer never pushed";
    control("POST", "/control/sync/changes", {{"accountId", account}, {"changes", c.arriving}});
    auto done = finalising.get();
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ((*done)["number"], c.number);
    auto stored = call("get_invoice", {{"id", id}});
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["number"], c.number);
    // The server holds the number this computer shows.
    const auto records = control("GET", "/control/sync/records?collection=invoices")["records"];
    const auto own = std::find_if(records.begin(), records.end(), [&](const Json& r) { return r["id"] == id; });
    ASSERT_NE(own, records.end());
    EXPECT_EQ((*own)["payload"]["number"], c.number);
  }
  // The counter moved past the number taken instead.
  EXPECT_EQ(finalise(*dispatcher, "laptop-next"), "INV-0004");
}

TEST_F(TwoDevicesTest, ADraftTheOtherComputerFinalisedIsNotIssuedAgainUnderANewNumber) {
  const std::string account = sign_in_as("bills@user.test");
  // The draft was made here and opened again (an edit waiting to go) while the account's
  // other computer finalised it as INV-0001, earlier by the clock.
  ASSERT_TRUE(call("save_invoice", draft("shared-1")));
  control("POST", "/control/sync/changes",
          {{"accountId", account},
           {"changes", Json::array({other_computers_invoice("shared-1", {{"number", "INV-0001"}})})}});
  auto again = call("finalise_invoice", {{"id", "shared-1"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, kAlreadyFinalised);
  auto stored = call("get_invoice", {{"id", "shared-1"}});
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["status"], "finalised");
  EXPECT_EQ((*stored)["number"], "INV-0001");
  // The server keeps the issued copy, and no number was spent on the one invoice.
  const auto records = control("GET", "/control/sync/records?collection=invoices")["records"];
  const auto own = std::find_if(records.begin(), records.end(), [](const Json& r) { return r["id"] == "shared-1"; });
  ASSERT_NE(own, records.end());
  EXPECT_EQ((*own)["payload"]["status"], "finalised");
  EXPECT_EQ(finalise(*dispatcher, "laptop-next"), "INV-0002");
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
