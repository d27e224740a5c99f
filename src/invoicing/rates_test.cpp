/*
 * Checks which cost, bill and currency figures price a day of work, and that the fallback chain is
 * walked in the right order. Each test starts from a fresh account database without the rates
 * table, creates the table, adds bands and compares one compact string per lookup. The bands a
 * test adds accumulate, so later expectations depend on those added earlier.
 */
#include "invoicing/rates.h"

#include "core/test_support.h"
#include "invoicing/rates_test_support.h"
#include "store/account_db.h"
#include "store/db_key.h"

namespace zv::invoicing {
namespace {

using testing::add_band;
using testing::Band;

class RatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::open_account_db(dir.path, "acc", store::DbKey::from_hex(std::string(64, 'b')).value());
    ASSERT_TRUE(opened) << opened.error().message;
    db = std::move(*opened);
  }
  // "cost/bill/currency@from", "-" for a missing figure.
  std::string resolve(const char* ws, const char* person, const char* cat, const char* day) {
    const auto r = resolve_rate_for(db, ws, person, cat, day);
    // Whole rates print without a decimal point, so 100.0 reads "100" in the expected strings.
    auto num = [](const std::optional<double>& v) { return v ? fmt::format("{}", *v) : std::string("-"); };
    return fmt::format("{}/{}/{}@{}", num(r.cost_rate), num(r.bill_rate), r.currency.value_or("-"),
                       r.effective_from.value_or("-"));
  }
  // Declared before the database because members are destroyed in reverse order: the database goes
  // first, then the folder holding its file.
  zv::testing::TempDir dir{"zv-rates"};
  store::Db db;
};

TEST_F(RatesTest, WithoutTheTableOrAnyBandEveryFigureIsMissing) {
  // SetUp creates no billing_rates table, so this lookup's query cannot run and must still give an
  // empty result.
  EXPECT_EQ(resolve("W", "local", "c", "2025-01-01"), "-/-/-@-");
  testing::create_billing_rates(db);
  EXPECT_EQ(resolve("W", "local", "c", "2025-01-01"), "-/-/-@-");
  EXPECT_EQ(resolve("W", "P", "", "2025-01-01"), "-/-/-@-");
}

TEST_F(RatesTest, TheAccountsOwnRatesWalkFromTheWorkspaceCategoryToTheGlobalDefault) {
  testing::create_billing_rates(db);
  add_band(db, {.workspace = "", .bill = 100});
  add_band(db, {.workspace = "W", .from = "2025-01-01", .bill = 120});
  add_band(db, {.workspace = "W", .category = "design", .from = "2024-01-01", .cost = 40});
  add_band(db, {.workspace = "", .category = "design", .currency = "EUR"});
  // Another user's band: were user_id ignored, workspace W on 2024-06-30 would bill 999 from this
  // 2020 band instead of the global 100.
  add_band(db, {.workspace = "W", .from = "2020-01-01", .bill = 999, .user = "someone-else"});
  struct Case {
    const char* ws;
    const char* cat;
    const char* day;
    const char* want;
  } cases[] = {
      // The global default until the workspace's own default starts.
      {"W", "other", "2024-06-30", "-/100/-@1970-01-01"},
      {"W", "other", "2025-01-01", "-/120/-@2025-01-01"},
      // A category band setting only the cost: the bill comes from further down the chain,
      // the currency from the global sheet's band of the category; the date is the bill's.
      {"W", "design", "2025-02-01", "40/120/EUR@2025-01-01"},
      {"W", "design", "2023-12-31", "-/100/EUR@1970-01-01"},
      // Another workspace gets the global sheet only.
      {"X", "design", "2025-02-01", "-/100/EUR@1970-01-01"},
      {"", "", "2025-02-01", "-/100/-@1970-01-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.ws, "local", c.cat, c.day), c.want) << c.ws << " " << c.cat << " " << c.day;
}

TEST_F(RatesTest, ATeamMemberFallsBackToTheAccountsRatesOfTheWorkspaceNeverToTheGlobalSheet) {
  testing::create_billing_rates(db);
  add_band(db, {.workspace = "", .cost = 1, .bill = 2});
  add_band(db, {.workspace = "W", .category = "c", .bill = 80});
  add_band(db, {.workspace = "W", .cost = 30});
  // P has no bands yet, so bill 80 comes from the account's category cell and cost 30 from its
  // default cell; the global 1 and 2 stay out.
  EXPECT_EQ(resolve("W", "P", "c", "2025-01-01"), "30/80/-@1970-01-01");
  EXPECT_EQ(resolve("X", "P", "c", "2025-01-01"), "-/-/-@-");
  add_band(db, {.workspace = "W", .person = "P", .from = "2024-05-01", .bill = 95});
  // P's own default is tried before the account's category band, so 95 beats 80, while the cost
  // still falls through to 30.
  EXPECT_EQ(resolve("W", "P", "c", "2025-01-01"), "30/95/-@2024-05-01");
  EXPECT_EQ(resolve("W", "P", "c", "2024-04-30"), "30/80/-@1970-01-01");
}

TEST_F(RatesTest, TheChainIsTheFourCellsInOrder) {
  auto mine = rate_chain("W", "local", "c");
  // The category outranks the workspace: the global sheet's category cell comes before the
  // workspace's default.
  EXPECT_EQ(mine[1].workspace_id, "");
  EXPECT_EQ(mine[2].category_id, "");
  EXPECT_EQ(mine[3].workspace_id + "|" + mine[3].category_id, "|");
  auto theirs = rate_chain("W", "P", "c");
  EXPECT_EQ(theirs[1].person_id + "|" + theirs[1].category_id, "P|");
  EXPECT_EQ(theirs[2].person_id + "|" + theirs[2].category_id, "local|c");
  EXPECT_EQ(theirs[3].workspace_id + "|" + theirs[3].person_id, "W|local");
}

}  // namespace
}  // namespace zv::invoicing
