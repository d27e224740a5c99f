// An invoice's period is its days: made in Denver and read in zones on either side of the
// date line, from both lists and the invoice itself, finalised, re-saved as a draft in
// another zone and carried in its synced record; rows kept before the dates were, and
// copies from computers that keep none, take them once from the zone that made them.
#include "invoicing/periods.h"

#include <date/date.h>

#include "core/zone.h"
#include "invoicing/invoices.h"
#include "invoicing/invoicing_test_support.h"
#include "sync/apply.h"
#include "sync/push.h"

namespace zv::invoicing {
namespace {

using zv::testing::ZoneScope;

// The midnight that begins a day in a zone.
std::int64_t midnight_in(const char* zone, const char* day) {
  ZoneScope at(zone);
  return *day_start_of(day);
}

struct PeriodDays {
  const char* first;
  const char* after;
};
constexpr PeriodDays kPeriods[] = {{"2026-12-01", "2027-01-01"}, {"2027-01-01", "2027-02-01"}};
constexpr const char* kViewers[] = {"Pacific/Pago_Pago", "Pacific/Kiritimati", "America/Denver", "UTC"};

using PeriodsTest = testing::InvoicingWorld;

TEST_F(PeriodsTest, ADenverPeriodNamesItsDaysInEveryZoneListedFinalisedAndSynced) {
  std::vector<std::string> ids;
  {
    ZoneScope denver("America/Denver");
    for (const auto& p : kPeriods) {
      const Json draft = {{"wsId", "W"},
                          {"currency", "GBP"},
                          {"taxRateBps", 0},
                          {"periodStart", midnight_in("America/Denver", p.first)},
                          {"periodEnd", midnight_in("America/Denver", p.after)},
                          {"lines", Json::array({{{"kind", "manual"}, {"description", "Work"}, {"amountMinor", 100},
                                                  {"taxable", false}}})}};
      ids.push_back(ok("save_invoice", {{"invoice", draft}})["id"]);
    }
    ok("finalise_invoice", {{"id", ids[1]}});
  }
  for (const char* zone : kViewers) {
    ZoneScope viewer(zone);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const Json got = ok("get_invoice", {{"id", ids[i]}});
      EXPECT_EQ(got["periodStartDate"], kPeriods[i].first) << zone;
      EXPECT_EQ(got["periodEndDate"], kPeriods[i].after) << zone;
      for (const char* list : {"list_invoices", "list_all_invoices"}) {
        const Json rows = ok(list, list == std::string("list_invoices") ? Json{{"wsId", "W"}} : Json::object());
        for (const auto& row : rows) {
          if (row["id"] != ids[i]) continue;
          EXPECT_EQ(row["periodStartDate"], kPeriods[i].first) << zone << " " << list;
          EXPECT_EQ(row["periodEndDate"], kPeriods[i].after) << zone << " " << list;
        }
      }
    }
    // The draft re-saved here keeps its days, sent back or left to its instants.
    Json again = ok("get_invoice", {{"id", ids[0]}});
    Json input = {{"id", ids[0]}, {"wsId", "W"}, {"currency", "GBP"}, {"taxRateBps", 0},
                  {"periodStart", again["periodStart"]}, {"periodEnd", again["periodEnd"]}, {"lines", Json::array()}};
    EXPECT_EQ(ok("save_invoice", {{"invoice", input}})["periodStartDate"], kPeriods[0].first) << zone;
    input["periodStartDate"] = again["periodStartDate"];
    input["periodEndDate"] = again["periodEndDate"];
    EXPECT_EQ(ok("save_invoice", {{"invoice", input}})["periodEndDate"], kPeriods[0].after) << zone;
  }
  // Days that are not days are refused, and nothing is written.
  for (const auto& [first, after] : {std::pair<Json, Json>{"yesterday", "2027-01-01"}, {"2026-12-01", "2026-12-01"},
                                     {"2026-12-01", nullptr}, {"2026-02-30", "2026-03-01"}}) {
    const Json bad = {{"id", ids[0]}, {"wsId", "W"}, {"currency", "GBP"}, {"taxRateBps", 0}, {"lines", Json::array()},
                      {"periodStart", 0}, {"periodEnd", 86400}, {"periodStartDate", first}, {"periodEndDate", after}};
    EXPECT_NE(err("save_invoice", {{"invoice", bad}}).find("periodStartDate"), std::string::npos) << first << " " << after;
  }
  EXPECT_EQ(ok("get_invoice", {{"id", ids[0]}})["periodStartDate"], kPeriods[0].first);
  // The record the push sends carries the days for the other computers.
  auto l = state->lock("test");
  ASSERT_TRUE(l);
  auto record = sync::read_synced_record(**l, "invoices", "id", ids[1]);
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((**record)["period_start_date"], kPeriods[1].first);
  EXPECT_EQ((**record)["period_end_date"], kPeriods[1].after);
}

// Issued at 23:55 in Los Angeles on the first of January: the first in every zone, on the
// invoice, in both lists and in the record the other computers get; a row issued before
// the day was kept takes it once from this computer's zone.
TEST_F(PeriodsTest, AnInvoiceIssuedLateInLosAngelesReadsItsDayEverywhere) {
  clock.set_wall_ms((midnight_in("America/Los_Angeles", "2027-01-02") - 5 * 60) * 1000);
  std::string id;
  {
    ZoneScope la("America/Los_Angeles");
    const Json draft = {{"wsId", "W"}, {"currency", "GBP"}, {"taxRateBps", 0},
                        {"lines", Json::array({{{"kind", "manual"}, {"description", "Work"}, {"amountMinor", 100},
                                                {"taxable", false}}})}};
    id = ok("save_invoice", {{"invoice", draft}})["id"];
    EXPECT_EQ(ok("finalise_invoice", {{"id", id}})["issueDay"], "2027-01-01");
  }
  for (const char* zone : {"Asia/Kolkata", "Pacific/Tongatapu", "Pacific/Niue", "America/Los_Angeles"}) {
    ZoneScope viewer(zone);
    EXPECT_EQ(ok("get_invoice", {{"id", id}})["issueDay"], "2027-01-01") << zone;
    for (const char* list : {"list_invoices", "list_all_invoices"})
      for (const auto& row : ok(list, list == std::string("list_invoices") ? Json{{"wsId", "W"}} : Json::object())) {
        if (row["id"] != id) continue;
        EXPECT_EQ(row["issueDay"], "2027-01-01") << zone << " " << list;
      }
  }
  {
    auto l = state->lock("test");
    ASSERT_TRUE(l);
    EXPECT_EQ((*sync::read_synced_record(**l, "invoices", "id", id))->at("issue_day"), "2027-01-01");
  }
  // A row issued before the day was kept, and a copy from a computer that keeps none.
  sql(fmt::format("INSERT INTO invoices (id, ws_id, status, number, issue_date) VALUES ('old', 'W', 'finalised', "
                  "'INV-0009', {})",
                  midnight_in("Asia/Kolkata", "2027-01-02") - 60));
  {
    auto l = state->lock("test");
    ASSERT_TRUE(l);
    const Json copy = {{"id", id}, {"ws_id", "W"}, {"status", "finalised"}, {"number", "INV-0001"}};
    ASSERT_TRUE(sync::without_journal(**l, [&] { return sync::apply_remote_row(**l, "invoices", "id", copy); }));
  }
  EXPECT_EQ(text("SELECT COALESCE(issue_day, 'none') FROM invoices WHERE id = '" + id + "'"), "none");
  ZoneScope kolkata("Asia/Kolkata");
  const auto journalled = number("SELECT COALESCE(MAX(change_seq), 0) FROM sync_outbox");
  {
    auto l = state->lock("test");
    ASSERT_TRUE(create_invoice_tables(**l));
  }
  EXPECT_EQ(text("SELECT issue_day FROM invoices WHERE id = 'old'"), "2027-01-01");
  EXPECT_EQ(number("SELECT COALESCE(MAX(change_seq), 0) FROM sync_outbox"), journalled);
}

TEST_F(PeriodsTest, RowsWithoutDatesTakeThemOnceFromTheZoneThatMadeThem) {
  struct Case {
    const char* maker;
    const char* reader;
  };
  const Case cases[] = {
      {"America/Denver", "Pacific/Pago_Pago"},   {"America/Denver", "Pacific/Kiritimati"},
      {"Pacific/Kiritimati", "Pacific/Kiritimati"}, {"Pacific/Pago_Pago", "Asia/Karachi"},
      {"America/St_Johns", "Europe/Zurich"},     {"Asia/Tokyo", "America/Sao_Paulo"},
      // The guess's two ends: a zone of +12 all year, and one of -11.
      {"Pacific/Tarawa", "America/Denver"},      {"Pacific/Niue", "Pacific/Tarawa"},
  };
  // A copy from a computer that keeps no dates clears the days its period may have left.
  sql("INSERT INTO invoices (id, ws_id, status, period_start, period_end, period_start_date, period_end_date) "
      "VALUES ('peer', 'W', 'draft', 0, 86400, '1999-01-01', '1999-01-02')");
  {
    auto l = state->lock("test");
    ASSERT_TRUE(l);
    const Json copy = {{"id", "peer"}, {"ws_id", "W"}, {"status", "draft"},
                       {"period_start", midnight_in("America/Denver", "2026-12-01")},
                       {"period_end", midnight_in("America/Denver", "2027-01-01")}};
    ASSERT_TRUE(sync::without_journal(**l, [&] { return sync::apply_remote_row(**l, "invoices", "id", copy); }));
  }
  EXPECT_EQ(text("SELECT COALESCE(period_start_date, 'none') FROM invoices WHERE id = 'peer'"), "none");
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "old-" + std::to_string(n++);
    sql(fmt::format("INSERT INTO invoices (id, ws_id, status, period_start, period_end) VALUES ('{}', 'W', 'finalised', {}, {})",
                    id, midnight_in(c.maker, "2026-12-01"), midnight_in(c.maker, "2027-01-01")));
    ZoneScope reader(c.reader);
    // Not sent again: an issued invoice changes only in its paid time.
    const auto journalled = number("SELECT COALESCE(MAX(change_seq), 0) FROM sync_outbox");
    {
      auto l = state->lock("test");
      ASSERT_TRUE(l);
      ASSERT_TRUE(create_invoice_tables(**l));
    }
    EXPECT_EQ(text("SELECT period_start_date || ' ' || period_end_date FROM invoices WHERE id = '" + id + "'"),
              "2026-12-01 2027-01-01")
        << c.maker << " read in " << c.reader;
    EXPECT_EQ(number("SELECT COALESCE(MAX(change_seq), 0) FROM sync_outbox"), journalled);
  }
  EXPECT_EQ(text("SELECT period_start_date || ' ' || period_end_date FROM invoices WHERE id = 'peer'"),
            "2026-12-01 2027-01-01");
  // Once: dates the row has are its own.
  sql("UPDATE invoices SET period_start_date = '2026-12-02' WHERE id = 'old-0'");
  {
    auto l = state->lock("test");
    ASSERT_TRUE(create_invoice_tables(**l));
  }
  EXPECT_EQ(text("SELECT period_start_date FROM invoices WHERE id = 'old-0'"), "2026-12-02");
}

// A draft's period days taken at the start from this computer's zone are its reading of the
// instants, no change of the user's: the other computer's newer copy with its own reading is
// no clash with them, and the notes changed here meanwhile are merged, nothing offered.
TEST_F(PeriodsTest, PeriodDaysTakenAtTheStartAreNoChangeOfTheUsers) {
  ZoneScope denver("America/Denver");
  const std::int64_t start = midnight_in("America/Denver", "2026-12-01"), end = midnight_in("America/Denver", "2027-01-01");
  const Json copy = {{"id", "d"}, {"ws_id", "W"}, {"status", "draft"}, {"period_start", start}, {"period_end", end},
                     {"notes", "n0"}, {"client_name", "Acme"}};
  {
    auto l = state->lock("test");
    ASSERT_TRUE(sync::without_journal(**l, [&] { return sync::apply_remote_row(**l, "invoices", "id", copy); }));
  }
  sql("UPDATE invoices SET notes = 'n1 typed here' WHERE id = 'd'");
  {
    auto l = state->lock("test");
    ASSERT_TRUE(create_invoice_tables(**l));
  }
  ASSERT_EQ(text("SELECT period_start_date || ' ' || period_end_date FROM invoices WHERE id = 'd'"), "2026-12-01 2027-01-01");
  const std::int64_t made = number("SELECT stamp_ms FROM sync_outbox WHERE collection = 'invoices' AND id = 'd'");
  Json theirs = copy;
  theirs["client_name"] = "Acme Ltd";
  theirs["period_start_date"] = "2026-12-02";  // read in a zone far east of Denver
  theirs["period_end_date"] = "2027-01-02";
  sync::PullChange c;
  c.collection = "invoices";
  c.id = "d";
  c.payload = theirs;
  c.updated_at = made + 60'000;
  sync::PullResp page;
  page.changes = {c};
  auto l = state->lock("test");
  auto merged = sync::apply_page(**l, page, {});
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_TRUE(merged->replaced.empty()) << merged->replaced.size();
  EXPECT_EQ((*l)->query_value<std::string>("SELECT notes || ' / ' || client_name FROM invoices WHERE id = 'd'").value(),
            "n1 typed here / Acme Ltd");
}

}  // namespace
}  // namespace zv::invoicing
