/*
 * Turns days and Unix seconds into fixed-width text by filling small character buffers digit by
 * digit, and reads such dates back. The UTC functions first floor an instant to its day, so the
 * time left over runs from 0 to 86399 even before 1970, and day_text writes the date part for both
 * forms.
 */
#include "extcal/time_text.h"

#include <fmt/format.h>

#include <chrono>

#include "core/zone.h"

namespace zv::extcal {

namespace {

// Writes the last two decimal digits of v and drops higher ones: 7 gives "07", 123 gives "23".
void put_two(char* at, unsigned v) {
  at[0] = static_cast<char>('0' + v / 10 % 10);
  at[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

std::string day_text(date::sys_days day) {
  const date::year_month_day ymd{day};
  const int y = static_cast<int>(ymd.year());
  // The ten-byte buffer below has room for four year digits and no sign. fmt counts the sign in
  // the width, so year -1 needs width 5 to read "-0001".
  if (y < 0 || y > 9999) {
    // As the date library writes them: at least four digits after a sign.
    return fmt::format("{:0{}}-{:02}-{:02}", y, y < 0 ? 5 : 4, static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
  }
  char b[10] = {0, 0, 0, 0, '-', 0, 0, '-', 0, 0};
  put_two(b, static_cast<unsigned>(y / 100));
  put_two(b + 2, static_cast<unsigned>(y % 100));
  put_two(b + 5, static_cast<unsigned>(ymd.month()));
  put_two(b + 8, static_cast<unsigned>(ymd.day()));
  // The length is passed because b has no terminating zero.
  return std::string(b, sizeof b);
}
std::string clock_text(std::int64_t seconds_of_day, date::sys_days day) {
  const auto s = static_cast<unsigned>(seconds_of_day);
  std::string out = day_text(day);
  char b[9] = {'T', 0, 0, ':', 0, 0, ':', 0, 0};
  put_two(b + 1, s / 3600);
  // 3661 seconds give 1, 1 and 1, so "T01:01:01".
  put_two(b + 4, s / 60 % 60);
  put_two(b + 7, s % 60);
  out.append(b, sizeof b);
  return out;
}
std::string utc_date(std::int64_t seconds) {
  return day_text(date::floor<date::days>(date::sys_seconds{std::chrono::seconds(seconds)}));
}
std::string utc_clock(std::int64_t seconds) {
  const auto at = date::sys_seconds{std::chrono::seconds(seconds)};
  // Rounding down matters before 1970: -1 falls on 1969-12-31 with 86399 seconds left, so
  // "T23:59:59"; rounding toward zero would leave a negative time.
  const auto day = date::floor<date::days>(at);
  return clock_text((at - day).count(), day);
}
std::optional<std::string> machine_zone_name() { return local_zone_name(); }
std::string machine_zone() { return machine_zone_name().value_or("Europe/London"); }
std::optional<date::sys_days> parse_ymd(std::string_view t) {
  const auto day = parse_day_text(t);
  if (!day) return std::nullopt;
  return date::sys_days{date::year{day->year} / date::month{day->month} / date::day{day->day}};
}

}  // namespace zv::extcal
