/*
 * Checks the money functions against a JSON table of cases, then against a few fixed values. Each
 * table entry holds the inputs plus either an expected amount or an error message, and
 * expect_case() compares a result with whichever is there.
 */
#include "invoicing/money.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json.h"

namespace zv::invoicing {
namespace {

// The same table the front end's money rule is tested against.
Json cases() {
  std::ifstream in(ZV_MONEY_CASES);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// Amounts may be written as strings, since a JSON reader that stores numbers as doubles loses
// exact integers past 2^53.
std::int64_t big(const Json& v) { return v.is_string() ? std::stoll(v.get<std::string>()) : v.get<std::int64_t>(); }

void expect_case(const Json& c, const Result<std::int64_t>& got) {
  if (c.contains("error")) {
    // ASSERT leaves only this helper, so a wrong outcome skips the second comparison while the
    // caller goes on to the next case.
    ASSERT_FALSE(got) << c.dump() << " gave " << *got;
    EXPECT_EQ(got.error().message, c["error"].get<std::string>()) << c.dump();
  } else {
    ASSERT_TRUE(got) << c.dump() << ": " << got.error().message;
    EXPECT_EQ(*got, big(c["expected"])) << c.dump();
  }
}

TEST(MoneyTest, EveryCaseOfTheSharedTableHolds) {
  const Json all = cases();
  // A loop over an empty section would pass without checking anything, so emptiness fails first.
  for (const char* section : {"typed", "tax", "time", "rates", "overflow"}) ASSERT_FALSE(all[section].empty()) << section;
  for (const auto& c : all["typed"]) expect_case(c, parse_typed_amount(c["currency"].get<std::string>(), c["input"].get<std::string>()));
  for (const auto& c : all["tax"])
    expect_case(c, tax_minor(c["currency"].get<std::string>(), big(c["baseMinor"]), big(c["bps"])));
  for (const auto& c : all["time"])
    expect_case(c, time_value_minor(c["currency"].get<std::string>(), big(c["seconds"]), big(c["rateMinorPerHour"])));
  for (const auto& c : all["rates"]) expect_case(c, rate_to_minor(c["rate"].get<double>()));
  for (const auto& c : all["overflow"]) {
    const std::string op = c["op"], currency = c["currency"];
    if (op == "sum") {
      std::vector<std::int64_t> amounts;
      for (const auto& a : c["amounts"]) amounts.push_back(big(a));
      expect_case(c, checked_sum(amounts));
    } else if (op == "tax") {
      expect_case(c, tax_minor(currency, big(c["baseMinor"]), big(c["bps"])));
    } else if (op == "time") {
      expect_case(c, time_value_minor(currency, big(c["seconds"]), big(c["rateMinorPerHour"])));
    } else if (op == "typed") {
      expect_case(c, parse_typed_amount(currency, c["input"].get<std::string>()));
    } else {
      // A misspelt op must fail, or its case would be skipped silently.
      ADD_FAILURE() << "unknown op " << op;
    }
  }
}

TEST(MoneyTest, StepsFollowTheCurrencysMinorUnit) {
  EXPECT_EQ(currency_step("JPY"), 100);
  EXPECT_EQ(currency_step("KWD"), 1);
  // ZZZ is not in the digits table and so takes the default of two digits.
  EXPECT_EQ(currency_step("ZZZ"), 1);
  EXPECT_TRUE(on_currency_step("JPY", 123400));
  EXPECT_FALSE(on_currency_step("JPY", 123450));
  EXPECT_FALSE(rate_to_minor(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(rate_to_minor(std::numeric_limits<double>::quiet_NaN()));
  // 1e30 is finite and passes the first guard; the scaling loop refuses it once the mantissa
  // exceeds 64 bits.
  EXPECT_FALSE(rate_to_minor(1e30));
}

}  // namespace
}  // namespace zv::invoicing
