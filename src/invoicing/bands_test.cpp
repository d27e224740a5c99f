// The rate commands: bands written, listed, deleted and backdated through the dispatcher.
#include "core/zone.h"
#include "invoicing/invoicing_test_support.h"
#include "invoicing/rates.h"

namespace zv::invoicing {
namespace {

// A cell is one combination of workspace, person and category, and its bands differ by start date.
// Leaving out the workspace means the global sheet, and leaving out the person means "local".
class BandsTest : public testing::InvoicingWorld {
 protected:
  // "from:cost/bill" per band of the cell's listing, newest first.
  std::string bands(const Json& args = Json::object()) {
    // Each band adds a trailing space, so the expected texts end with one too. A null rate prints
    // as "-": a band with only a bill rate of 85.5 reads "1970-01-01:-/85.5 ".
    std::string out;
    for (const auto& b : ok("list_rates", args)) {
      auto num = [](const Json& v) { return v.is_null() ? std::string("-") : fmt::format("{}", v.get<double>()); };
      out += fmt::format("{}{}:{}/{} ", b["categoryId"].is_null() ? "" : b["categoryId"].get<std::string>() + "@",
                         b["effectiveFrom"].get<std::string>(), num(b["costRate"]), num(b["billRate"]));
    }
    return out;
  }
};

TEST_F(BandsTest, AWriteWithoutADateOverwritesTheBaseBandUntilTheCellHasAnotherDate) {
  ok("set_rate", {{"workspaceId", "W"}, {"billRate", 80}});
  const auto first = ok("list_rates", {{"workspaceId", "W"}})[0]["id"];
  ok("set_rate", {{"workspaceId", "W"}, {"billRate", 85.5}});
  const auto listed = ok("list_rates", {{"workspaceId", "W"}});
  ASSERT_EQ(listed.size(), 1u);
  // The same id shows that the second write changed the stored row and did not put a new one in
  // its place.
  EXPECT_EQ(listed[0]["id"], first);
  EXPECT_EQ(listed[0].dump(), Json({{"id", first}, {"workspaceId", "W"}, {"personId", "local"}, {"categoryId", nullptr},
                                    {"effectiveFrom", "1970-01-01"}, {"costRate", nullptr}, {"billRate", 85.5},
                                    {"currency", nullptr}})
                                  .dump());
  // A second date in the cell ends the overwriting: the undated 95 below opens a band at today's
  // date and leaves 85.5 at 1970-01-01. Category c is a cell without bands, so its undated write
  // still lands on the base date.
  ok("set_rate", {{"workspaceId", "W"}, {"billRate", 90}, {"effectiveFrom", "2024-06-01"}});
  ok("set_rate", {{"workspaceId", "W"}, {"billRate", 95}});  // today: 1 or 2 January 2025 on the pinned clock
  ok("set_rate", {{"workspaceId", "W"}, {"categoryId", "c"}});
  EXPECT_EQ(bands({{"workspaceId", "W"}}),
            local_today(clock) + ":-/95 2024-06-01:-/90 1970-01-01:-/85.5 c@1970-01-01:-/- ");
  // The global sheet lists with a null workspace.
  ok("set_rate", {{"costRate", 10}, {"currency", "EUR"}});
  const auto global = ok("list_rates");
  ASSERT_EQ(global.size(), 1u);
  EXPECT_TRUE(global[0]["workspaceId"].is_null());
  EXPECT_EQ(global[0]["currency"], "EUR");
  // Three bands without a category and one for c; the global band is not among them.
  EXPECT_EQ(ok("list_workspace_rates_all", {{"workspaceId", "W"}}).size(), 4u);
}

TEST_F(BandsTest, DeletingABandMovesTheCellsEarliestRemainingBandToTheStart) {
  for (const char* from : {"1970-01-01", "2024-03-01", "2025-01-01"})
    ok("set_rate", {{"workspaceId", "W"}, {"billRate", 1}, {"effectiveFrom", from}});
  // Read once and used for both deletes: ids[0] is the 2025-01-01 band and ids[2] the one at
  // 1970-01-01.
  const auto ids = ok("list_rates", {{"workspaceId", "W"}});  // newest first
  ok("delete_rate", {{"id", ids[0]["id"]}});
  EXPECT_EQ(bands({{"workspaceId", "W"}}), "2024-03-01:-/1 1970-01-01:-/1 ");
  // With the base band gone, 2024-03-01 is the earliest left, so its start moves to 1970-01-01 and
  // early days keep a rate.
  ok("delete_rate", {{"id", ids[2]["id"]}});
  EXPECT_EQ(bands({{"workspaceId", "W"}}), "1970-01-01:-/1 ");
  EXPECT_TRUE(ok("delete_rate", {{"id", "nothing"}}).is_null());
}

TEST_F(BandsTest, ResolutionMapsTheSignedInAccountAndCoverageBackdatesTheFirstRatedBand) {
  ok("set_rate", {{"billRate", 100}});
  ok("set_rate", {{"workspaceId", "W"}, {"billRate", 120}, {"effectiveFrom", "2025-01-01"}});
  // W's only band starts on 2025-01-01, so this day falls through to the global 100, and
  // effectiveFrom is the global band's.
  EXPECT_EQ(ok("resolve_rate", {{"workspaceId", "W"}, {"date", "2024-06-30"}}), Json::parse(R"({"costRate":null,"billRate":100.0,"currency":null,"effectiveFrom":"1970-01-01"})"));
  EXPECT_EQ(ok("resolve_rate", {{"workspaceId", "W"}})["billRate"], 120.0);  // today

  // The signed-in account in a workspace it owns (or one it has no membership of) is "local".
  ok("set_rate", {{"workspaceId", "T"}, {"personId", "acc-1"}, {"billRate", 60}, {"effectiveFrom", "2024-01-01"}});
  sign_in("acc-1");
  // T's rate is written before the roles are set, because a member is refused set_rate.
  cache->replace({{"W", "owner"}, {"T", "member"}});
  EXPECT_EQ(ok("resolve_rate", {{"workspaceId", "W"}, {"personId", "acc-1"}})["billRate"], 120.0);
  EXPECT_EQ(ok("resolve_rate", {{"workspaceId", "T"}, {"personId", "acc-1"}, {"date", "2024-02-01"}})["billRate"], 60.0);
  // The account's own work in T falls back to the global sheet; the member's never does.
  EXPECT_EQ(ok("resolve_rate", {{"workspaceId", "T"}, {"date", "2024-02-01"}})["billRate"], 100.0);
  // One day before the member's first band the answer is null, although the global 100 covers that
  // day.
  EXPECT_TRUE(ok("resolve_rate", {{"workspaceId", "T"}, {"personId", "acc-1"}, {"date", "2023-12-31"}})["billRate"].is_null());

  // Coverage: nothing rated before 2025-03-01 in X.
  ok("set_rate", {{"workspaceId", "X"}, {"personId", "P"}, {"categoryId", "c"}, {"costRate", 5}, {"effectiveFrom", "2025-03-01"}});
  const Json cover = {{"workspaceId", "X"}, {"personId", "P"}, {"categoryId", "c"}, {"date", "2025-02-10"}};
  auto dry = cover;
  dry["apply"] = false;
  // Asked twice to show that a dry run moves nothing. backdatedFrom is the start the band has
  // before the move, not the day asked for.
  EXPECT_EQ(ok("ensure_rate_covers", dry), Json::parse(R"({"covered":false,"backdatedFrom":"2025-03-01"})"));
  EXPECT_EQ(ok("ensure_rate_covers", dry), Json::parse(R"({"covered":false,"backdatedFrom":"2025-03-01"})"));
  EXPECT_EQ(ok("ensure_rate_covers", cover), Json::parse(R"({"covered":false,"backdatedFrom":"2025-03-01"})"));  // apply absent: true
  // The applied call moved the band back to 2025-02-10, so the same question now finds the day
  // covered.
  EXPECT_EQ(ok("ensure_rate_covers", cover), Json::parse(R"({"covered":true,"backdatedFrom":null})"));
  // The pinned clock in seconds, 2025-01-01 12:00 UTC, which is why the local date can be the 1st
  // or the 2nd.
  EXPECT_EQ(number("SELECT updated_at FROM billing_rates WHERE workspace_id = 'X'"), 1'735'732'800);
  // Y has no band to move, and the global 100 does not count as cover for Q.
  EXPECT_EQ(ok("ensure_rate_covers", {{"workspaceId", "Y"}, {"personId", "Q"}, {"date", "2025-02-10"}}), Json::parse(R"({"covered":false,"backdatedFrom":null})"));
  // A band without rates at the day already: the move clashes with the cell index.
  ok("set_rate", {{"workspaceId", "Z"}, {"effectiveFrom", "2025-02-10"}});
  ok("set_rate", {{"workspaceId", "Z"}, {"billRate", 1}, {"effectiveFrom", "2025-03-01"}});
  // Q has no band of its own in Z, so the move is tried on the "local" ones: 2025-03-01 would go
  // to 2025-02-10, where the empty band already sits.
  EXPECT_NE(err("ensure_rate_covers", {{"workspaceId", "Z"}, {"personId", "Q"}, {"date", "2025-02-10"}}).find("UNIQUE"),
            std::string::npos);
}

TEST_F(BandsTest, OnlyTheOwnerOrAnAdminChangesAWorkspacesRates) {
  ok("set_rate", {{"workspaceId", "M"}, {"billRate", 50}});
  const auto id = ok("list_rates", {{"workspaceId", "M"}})[0]["id"];
  // The band and its id have to exist before M's role becomes member, since the write would be
  // refused afterwards.
  cache->replace({{"M", "member"}, {"A", "admin"}});
  EXPECT_EQ(err("set_rate", {{"workspaceId", "M"}, {"billRate", 1}}), kRatesOwnerOnly);
  EXPECT_EQ(err("delete_rate", {{"id", id}}), kRatesOwnerOnly);
  // The role decides before coverage does: the 1970-01-01 band already covers this day, yet
  // applying is refused. The dry run below writes nothing and is allowed.
  EXPECT_EQ(err("ensure_rate_covers", {{"workspaceId", "M"}, {"date", "2025-01-01"}, {"apply", true}}), kRatesOwnerOnly);
  ok("ensure_rate_covers", {{"workspaceId", "M"}, {"date", "2025-01-01"}, {"apply", false}});
  ok("set_rate", {{"workspaceId", "A"}, {"billRate", 1}});
  EXPECT_EQ(bands({{"workspaceId", "M"}}), "1970-01-01:-/50 ");
}

TEST_F(BandsTest, BadValuesAreRefusedNamingTheKeyAndNothingIsStored) {
  struct Case {
    Json args;
    const char* key;
  } cases[] = {
      {{{"billRate", -1}}, "billRate"},
      {{{"costRate", 1e10}}, "costRate"},
      {{{"billRate", "20"}}, "billRate"},
      {{{"effectiveFrom", "2025-02-30"}}, "effectiveFrom"},
      {{{"effectiveFrom", "2025-1-01"}}, "effectiveFrom"},
      {{{"currency", "GB"}}, "currency"},
      {{{"currency", "G1P"}}, "currency"},
  };
  // Each case sends one argument, so the key named in the refusal can only be the bad one.
  for (const auto& c : cases) {
    const auto e = err("set_rate", c.args);
    EXPECT_NE(e.find(fmt::format("invalid args `{}` for command `set_rate`", c.key)), std::string::npos) << e;
  }
  EXPECT_NE(err("resolve_rate", {{"date", "2025-13-01"}}).find("`date`"), std::string::npos);
  EXPECT_EQ(err("ensure_rate_covers", {}), "invalid args `date` for command `ensure_rate_covers`: command ensure_rate_covers missing required key date");
  // Without a workspace the refused writes were aimed at the global sheet, so the whole table is
  // counted.
  EXPECT_EQ(number("SELECT COUNT(*) FROM billing_rates"), 0);
}

}  // namespace
}  // namespace zv::invoicing
