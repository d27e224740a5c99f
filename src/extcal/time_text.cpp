#include "extcal/time_text.h"

#include <fmt/format.h>

#include <chrono>

#include "core/zone.h"

namespace zv::extcal {

namespace {

void put_two(char* at, unsigned v) {
  at[0] = static_cast<char>('0' + v / 10 % 10);
  at[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

std::string day_text(date::sys_days day) {
  const date::year_month_day ymd{day};
  const int y = static_cast<int>(ymd.year());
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
  return std::string(b, sizeof b);
}
std::string clock_text(std::int64_t seconds_of_day, date::sys_days day) {
  const auto s = static_cast<unsigned>(seconds_of_day);
  std::string out = day_text(day);
  char b[9] = {'T', 0, 0, ':', 0, 0, ':', 0, 0};
  put_two(b + 1, s / 3600);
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
  const auto day = date::floor<date::days>(at);
  return clock_text((at - day).count(), day);
}
std::optional<std::string> machine_zone_name() { return local_zone_name(); }
std::string machine_zone() { return machine_zone_name().value_or("Europe/London"); }
// "YYYY-MM-DD" exactly.
std::optional<date::sys_days> parse_ymd(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  int v[3] = {0, 0, 0};
  const std::size_t at[3] = {0, 5, 8}, len[3] = {4, 2, 2};
  for (int k = 0; k < 3; ++k) {
    for (std::size_t i = at[k]; i < at[k] + len[k]; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v[k] = v[k] * 10 + (t[i] - '0');
    }
  }
  const date::year_month_day ymd{date::year{v[0]}, date::month{static_cast<unsigned>(v[1])},
                                 date::day{static_cast<unsigned>(v[2])}};
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days{ymd};
}

}  // namespace zv::extcal
