// An all-day entry is a set of days, not two instants: its first day and the day after its
// last ("YYYY-MM-DD", the end exclusive as the providers give it) are stored beside the
// instants and travel with the entry, so it covers the same dates in every zone, on every
// computer. The instants stay as they were written (the local midnights of the zone the
// entry was made or pulled in), for rows and peers that know no dates; readers place the
// dates at this computer's midnights instead.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/db.h"

namespace zv::calendar {

struct AllDayDates {
  std::string start, end;  // first day, day after the last
  bool operator==(const AllDayDates&) const = default;
};

// The day a stored all-day instant names: the UTC date of a UTC midnight (as the earliest
// rows hold it), else its day in this computer's zone; "" out of range.
std::string all_day_date_of(std::int64_t instant);
// The dates of an all-day span written as instants: the start's day, and as many days on
// as the span holds whole days, rounded (at least one).
std::optional<AllDayDates> all_day_dates_of(std::optional<std::int64_t> start, std::optional<std::int64_t> end);
// Both dates when they are days and the end comes after the start; none otherwise.
std::optional<AllDayDates> checked_dates(const std::optional<std::string>& start, const std::optional<std::string>& end);
// The day after a "YYYY-MM-DD" day, by the calendar; none for any other text.
std::optional<std::string> next_date(std::string_view day);

// The dates of an all-day span moved to start on the day of `start`: to the day after the
// day before `end` when one is given, else as many days long as `was`.
std::optional<AllDayDates> moved_dates(const std::optional<AllDayDates>& was, std::int64_t start,
                                       std::optional<std::int64_t> end);

struct DayInstants {
  std::int64_t start = 0, end = 0;
};
// The dates placed at this computer's midnights (core/zone.h's day start).
std::optional<DayInstants> instants_of_dates(const AllDayDates& dates);

// An all-day row's instants as this computer reads them: placed from its dates when it has
// them, else as stored. `start`/`end` are updated in place.
void place_all_day(bool all_day, const std::optional<std::string>& start_date, const std::optional<std::string>& end_date,
                   std::optional<std::int64_t>& start, std::optional<std::int64_t>& end);

// Gives every all-day row without its dates the dates its instants name in this
// computer's zone, once; kept out of the change journal (each computer reads its own rows
// so). The rows given dates.
Result<std::int64_t> fill_all_day_dates(store::Db& db);

}  // namespace zv::calendar
