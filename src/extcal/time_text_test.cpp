#include "extcal/time_text.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>

#include "extcal/fields.h"
#include "extcal/google_pull.h"
#include "extcal/ms_pull.h"

namespace zv::extcal {
namespace {

// The texts written by hand read as the date library writes them, in every range the pull
// and the push send: before 1970, the first and last four-digit years and signed years.
TEST(TimeTextTest, DatesAndClocksReadAsTheDateLibraryWritesThem) {
  const std::int64_t instants[] = {0,
                                   -1,
                                   86'399,
                                   1'710'079'200,
                                   -86'400 * 365,
                                   -62'135'596'800,    // 0001-01-01T00:00:00Z
                                   -62'167'219'200,    // 0000-01-01T00:00:00Z
                                   -62'167'219'201,    // the last second of year -1
                                   -100'000'000'000,   // year -1199
                                   253'402'300'799,    // 9999-12-31T23:59:59Z
                                   253'402'300'800};   // 10000-01-01
  for (const auto s : instants) {
    const date::sys_seconds at{std::chrono::seconds(s)};
    EXPECT_EQ(utc_date(s), date::format("%Y-%m-%d", date::floor<date::days>(at))) << s;
    EXPECT_EQ(utc_clock(s), date::format("%Y-%m-%dT%H:%M:%S", at)) << s;
    EXPECT_EQ(google_time_text(s), date::format("%Y-%m-%dT%H:%M:%S+00:00", at)) << s;
  }
  EXPECT_EQ(graph_time_text(-62'135'596'800), "0001-01-01T00:00:00Z");
  EXPECT_EQ(graph_time_text(-62'135'596'801), "");
  EXPECT_EQ(entry_date_text(-62'167'219'200), "0000-01-01");
  EXPECT_EQ(entry_date_text(-62'167'219'200 - 86'400), "-0001-12-31");
}

TEST(TimeTextTest, ADateIsReadOnlyInItsExactForm) {
  struct Case {
    const char* text;
    const char* want;  // as written back, or "" for none
  };
  const Case cases[] = {{"2024-02-29", "2024-02-29"}, {"0001-01-01", "0001-01-01"}, {"2023-02-29", ""},
                        {"2024-13-01", ""},           {"2024-1-01", ""},            {"2024-01-01T", ""},
                        {"2024/01/01", ""},           {"+024-01-01", ""},           {"", ""}};
  for (const auto& c : cases) {
    const auto day = parse_ymd(c.text);
    EXPECT_EQ(day ? day_text(*day) : "", c.want) << c.text;
  }
}

}  // namespace
}  // namespace zv::extcal
