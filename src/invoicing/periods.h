// An invoice's period is a run of days, not two instants: its first day and the day after
// its last ("YYYY-MM-DD", the end exclusive as an all-day entry's) are stored beside the
// instants and travel in the invoice's record, so the document, its PDF and the lists name
// the same days in every zone and on every computer. The instants stay as they were
// written (the local midnights of the zone the invoice was made in): the time a period
// bills and the peers that know no dates read them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "store/db.h"

namespace zv::invoicing {

struct PeriodDates {
  std::string start, end;  // first day, day after the last
  bool operator==(const PeriodDates&) const = default;
};

// The day a period bound written as a midnight names: this computer's day when it is a
// midnight here, else the day of the zone whose midnight it is (UTC-11 to UTC+12 tell
// apart; further zones read as their neighbours across the date line); "" out of range.
std::string period_date_of(std::int64_t instant);
// The dates of a period written as instants; none without both or when they run backwards.
std::optional<PeriodDates> period_dates_of(std::optional<std::int64_t> start, std::optional<std::int64_t> end);
// Both dates when they are days and the end comes after the start; none otherwise.
std::optional<PeriodDates> checked_period_dates(const std::optional<std::string>& start,
                                                const std::optional<std::string>& end);

// Gives every invoice with a period but without its dates the dates its instants name,
// once; kept out of the change journal as the all-day dates are (each computer reads its
// own rows so, and an issued invoice is not sent again for it). The rows given dates.
Result<std::int64_t> fill_period_dates(store::Db& db);

// An invoice's issue date is a day too: the day it was issued where it was issued, stored
// beside the instant, so that every zone and computer reads the one day. This computer's
// day of the instant ("" out of range).
std::string issue_day_of(std::int64_t instant);
// Gives every issued invoice without its day the day its instant falls on here, once, out
// of the change journal as the period's dates are. The rows given days.
Result<std::int64_t> fill_issue_days(store::Db& db);

}  // namespace zv::invoicing
