#include "core/all_day_days.h"

#include <date/date.h>

#include <algorithm>

#include "core/zone.h"

namespace zv {

namespace {

constexpr std::int64_t kMaxAbsUnix = 253'402'300'799;  // 9999-12-31T23:59:59Z
constexpr std::int64_t kDay = 86400;

date::sys_days day_of(const LocalDay& d) {
  return date::sys_days{date::year{d.year} / date::month{d.month} / date::day{d.day}};
}

std::int64_t utc_midnight(const LocalDay& d) { return day_of(d).time_since_epoch().count() * kDay; }

// Whether the instant is a midnight of the day in some zone.
bool is_a_midnight_of(std::int64_t instant, std::string_view day) {
  const auto d = parse_day_text(day);
  if (!d) return false;
  const std::int64_t from = instant - utc_midnight(*d);
  return from >= kEarliestMidnight && from <= kLatestMidnight;
}

}  // namespace

std::string all_day_date_of(std::int64_t instant) {
  if (instant > kMaxAbsUnix || instant < -kMaxAbsUnix) return {};
  // The latest UTC midnight the instant can be a zone's midnight of, and the day before it.
  const auto latest = date::floor<date::days>(date::sys_seconds{std::chrono::seconds{instant - kEarliestMidnight}});
  const std::int64_t before = (latest - date::days{1}).time_since_epoch().count() * kDay;
  if (instant - before > kLatestMidnight) return date::format("%Y-%m-%d", latest);
  return local_day(instant);
}

std::optional<std::string> next_date(std::string_view day) {
  const auto d = parse_day_text(day);
  if (!d) return std::nullopt;
  return date::format("%Y-%m-%d", day_of(*d) + date::days{1});
}

std::optional<AllDayDates> all_day_dates_of(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  if (!start) return std::nullopt;
  AllDayDates out{all_day_date_of(*start), {}};
  const auto first = parse_day_text(out.start);
  if (!first) return std::nullopt;
  // As many days as the span holds, rounded: a day is 23 or 25 hours when the clocks
  // change, and midnights of another zone are hours off this one's.
  std::int64_t days = 1;
  if (end && *end > *start && *end <= kMaxAbsUnix) days = std::max<std::int64_t>(1, (*end - *start + kDay / 2) / kDay);
  out.end = date::format("%Y-%m-%d", day_of(*first) + date::days{days});
  return out;
}

std::optional<AllDayDates> checked_dates(const std::optional<std::string>& start, const std::optional<std::string>& end) {
  if (!start || !end || !parse_day_text(*start) || !parse_day_text(*end) || *end <= *start) return std::nullopt;
  return AllDayDates{*start, *end};
}

std::optional<AllDayDates> carried_days(std::optional<std::int64_t> start, const std::optional<std::string>& start_date,
                                        const std::optional<std::string>& end_date) {
  auto dates = checked_dates(start_date, end_date);
  if (!dates) return std::nullopt;
  if (start && !is_a_midnight_of(*start, dates->start)) return std::nullopt;
  return dates;
}

std::optional<AllDayDates> all_day_days(std::optional<std::int64_t> start, std::optional<std::int64_t> end,
                                        const std::optional<std::string>& start_date,
                                        const std::optional<std::string>& end_date) {
  if (auto carried = carried_days(start, start_date, end_date)) return carried;
  return all_day_dates_of(start, end);
}

}  // namespace zv
