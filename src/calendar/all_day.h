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

#include "core/all_day_days.h"
#include "core/error.h"
#include "store/db.h"

namespace zv::calendar {

// The rule and its readings, for the calendar's writers (core/all_day_days.h).
using zv::AllDayDates;
using zv::all_day_date_of;
using zv::all_day_dates_of;
using zv::all_day_days;
using zv::carried_days;
using zv::checked_dates;
using zv::next_date;

// The dates of an all-day span moved to start on the day of `start`: to the day after the
// day before `end` when one is given, else as many days long as `was`.
std::optional<AllDayDates> moved_dates(const std::optional<AllDayDates>& was, std::int64_t start,
                                       std::optional<std::int64_t> end);

struct DayInstants {
  std::int64_t start = 0, end = 0;
};
// The dates placed at this computer's midnights (core/zone.h's day start).
std::optional<DayInstants> instants_of_dates(const AllDayDates& dates);

// An all-day row's instants as this computer reads them: its days (the rule) placed at this
// computer's midnights; as stored when it has none. `start`/`end` are updated in place.
void place_all_day(bool all_day, const std::optional<std::string>& start_date, const std::optional<std::string>& end_date,
                   std::optional<std::int64_t>& start, std::optional<std::int64_t>& end);

// Gives every all-day row without its dates the days its instants name (the rule), once; kept out of the change journal (each computer reads its own rows
// so). The rows given dates.
Result<std::int64_t> fill_all_day_dates(store::Db& db);

}  // namespace zv::calendar
