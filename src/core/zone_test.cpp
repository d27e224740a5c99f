/*
 * Checks the zone reading and the day arithmetic by changing TZ in the process's own environment.
 * ZoneScope sets it and puts it back, and the expected values come from the date library directly.
 * The missing and doubled midnights are tried with a zone passed by pointer, so they do not depend
 * on TZ.
 */
#include "core/zone.h"

#include <date/tz.h>

#include <gtest/gtest.h>

#include "core/test_support.h"

namespace zv {
namespace {

using testing::LogCapture;
using testing::ZoneScope;

std::string system_zone_name() {
  try {
    return std::string(date::current_zone()->name());
  } catch (const std::exception&) {
    return "UTC";
  }
}

// Counts in UTC from sys_days, so the expected instants owe nothing to TZ or to the functions
// under test.
std::int64_t unix_of(int y, unsigned mo, unsigned d, int h = 0, int mi = 0) {
  using namespace std::chrono;
  return duration_cast<seconds>(
             (date::sys_days{date::year{y} / mo / d} + hours{h} + minutes{mi}).time_since_epoch())
      .count();
}

TEST(LocalZone, TzNamesTheZoneInEveryFormTheCLibraryTakesAName) {
  const std::string system = system_zone_name();
  struct Case {
    const char* tz;
    std::string zone;
    bool logged;
  } cases[] = {
      {"America/Denver", "America/Denver", false},
      {":America/Denver", "America/Denver", false},
      {"/usr/share/zoneinfo/Pacific/Kiritimati", "Pacific/Kiritimati", false},
      {":/usr/share/zoneinfo/Pacific/Pago_Pago", "Pacific/Pago_Pago", false},
      {"posix/Europe/London", "Europe/London", false},
      {"UTC", "UTC", false},
      {"EST5EDT", "EST5EDT", false},
      // What the zone database cannot read falls back to the system's zone, said once.
      {"CET-1CEST,M3.5.0,M10.5.0/3", system, true},
      {"", system, true},
      {"Mars/Olympus_Mons", system, true},
      {"/etc/not-a-zone", system, true},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so the count below covers this TZ text alone.
    LogCapture log;
    ZoneScope zone(c.tz);
    EXPECT_EQ(local_zone()->name(), c.zone) << c.tz;
    EXPECT_EQ(local_zone_name(), c.zone) << c.tz;
    // Asked again under the same TZ: a notice repeated on later calls would raise the count above
    // 1.
    EXPECT_EQ(local_zone()->name(), c.zone) << c.tz;
    EXPECT_EQ(log.count("names no known zone"), c.logged ? 1 : 0) << c.tz;
  }
}

TEST(LocalZone, FollowsTzWhenItChangesAndTheSystemWithoutIt) {
  {
    ZoneScope zone("Asia/Tokyo");
    EXPECT_EQ(local_zone()->name(), "Asia/Tokyo");
  }
  {
    ZoneScope zone("America/Denver");
    EXPECT_EQ(local_zone()->name(), "America/Denver");
  }
  // Here for its destructor: TZ is removed next, which forces a new reading, and the scope's end
  // puts the earlier value back.
  ZoneScope zone("UTC");
  ::unsetenv("TZ");
  EXPECT_EQ(local_zone()->name(), system_zone_name());
}

TEST(LocalZone, DaysAndDayStartsAreTheLocalOnes) {
  // 1 January 2027 05:30 UTC is still 31 December west of Greenwich and already the 1st
  // (evening) in Kiritimati.
  const std::int64_t at = unix_of(2027, 1, 1, 5, 30);
  struct Case {
    const char* zone;
    const char* day;
    // The local midnight as an instant: Denver, at UTC-7, began the 31st at 07:00 UTC, while
    // Kiritimati, at UTC+14, began the 1st at 10:00 UTC on the 31st.
    std::int64_t start;
  } cases[] = {
      {"UTC", "2027-01-01", unix_of(2027, 1, 1)},
      {"America/Denver", "2026-12-31", unix_of(2026, 12, 31, 7)},
      {"Pacific/Pago_Pago", "2026-12-31", unix_of(2026, 12, 31, 11)},
      {"Pacific/Kiritimati", "2027-01-01", unix_of(2026, 12, 31, 10)},
  };
  for (const auto& c : cases) {
    ZoneScope zone(c.zone);
    // The zone is left to its default argument, evaluated at each call, so these calls see the TZ
    // just set.
    EXPECT_EQ(local_day(at), c.day) << c.zone;
    const LocalDay parts = local_day_parts(at);
    EXPECT_EQ(fmt::format("{:04}-{:02}-{:02}", parts.year, parts.month, parts.day), c.day) << c.zone;
    EXPECT_EQ(day_start(at), c.start) << c.zone;
    EXPECT_EQ(day_start_of(c.day), c.start) << c.zone;
    ManualClock clock(at * 1000);
    EXPECT_EQ(local_today(clock), c.day) << c.zone;
  }
}

TEST(LocalZone, ADayStartsAtItsFirstInstantAlsoWhenMidnightIsMissingOrDoubled) {
  const auto* havana = zone_named("America/Havana");
  ASSERT_NE(havana, nullptr);
  // Havana skips 00:00-01:00 on 10 March 2024 (05:00 UTC) and goes back from 01:00 to
  // 00:00 on 3 November 2024 (first midnight 04:00 UTC).
  EXPECT_EQ(day_start(unix_of(2024, 3, 10, 15), havana), unix_of(2024, 3, 10, 5));
  EXPECT_EQ(day_start_of("2024-03-10", havana), unix_of(2024, 3, 10, 5));
  // Midnight comes at 04:00 UTC with offset -4 and again at 05:00 UTC with offset -5; the first
  // offset must be the one used.
  EXPECT_EQ(day_start(unix_of(2024, 11, 3, 15), havana), unix_of(2024, 11, 3, 4));
  EXPECT_EQ(day_start_of("2024-11-03", havana), unix_of(2024, 11, 3, 4));
  // "2024-02-30" and "yyyy-mm-dd" have the right length and hyphens, so they reach the calendar
  // check and the digit check; the others fail on length.
  for (const char* bad : {"", "2024-02-30", "2024-2-03", "2024-02-03T00:00", "yyyy-mm-dd"}) {
    EXPECT_EQ(day_start_of(bad, havana), std::nullopt) << bad;
  }
  EXPECT_EQ(zone_named(""), nullptr);
  EXPECT_EQ(zone_named("Mars/Olympus_Mons"), nullptr);
}

}  // namespace
}  // namespace zv
