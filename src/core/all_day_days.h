// An all-day entry is a set of days, not two instants: its first day and the day after its
// last ("YYYY-MM-DD", the end exclusive as the providers give it). The instants written
// beside them are the midnights of whichever zone the entry was made, edited or pulled in,
// and may be another computer's; the days are the same on every computer. Every road that
// writes an all-day entry (the calendar, a deal's next step, the calendar link's export and
// import, a pulled copy and the merge of two copies) decides its days here.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

struct AllDayDates {
  std::string start, end;  // first day, day after the last
  bool operator==(const AllDayDates&) const = default;
};

// The day a stored all-day instant names: the one date it can be the midnight of in any
// zone (they run from UTC-12 to UTC+14), so another computer's midnight reads as the day it
// was; when two dates can be (an instant between 10:00 and 12:00 UTC), its day in this
// computer's zone. "" out of range.
std::string all_day_date_of(std::int64_t instant);
// The dates of an all-day span written as instants: the start's day, and as many days on
// as the span holds whole days, rounded (at least one).
std::optional<AllDayDates> all_day_dates_of(std::optional<std::int64_t> start, std::optional<std::int64_t> end);
// Both dates when they are days and the end comes after the start; none otherwise.
std::optional<AllDayDates> checked_dates(const std::optional<std::string>& start, const std::optional<std::string>& end);
// The day after a "YYYY-MM-DD" day, by the calendar; none for any other text.
std::optional<std::string> next_date(std::string_view day);

// The dates a write carries with an all-day entry's instants, when they are its days: a first
// day whose midnight in some zone the start is (the start alone: a move by its start keeps the
// end instant it had, and the length its dates say). None when the write carries none, or
// dates its instants left behind (a copy whose time was changed without them).
std::optional<AllDayDates> carried_days(std::optional<std::int64_t> start, const std::optional<std::string>& start_date,
                                        const std::optional<std::string>& end_date);

// The rule: an all-day entry's days are the dates it names on every road. The dates carried
// with its instants when they are its days (carried_days), else the days its instants name
// (all_day_dates_of). Writers that keep a reading of this computer's out of the change
// journal store only the carried half and leave the rest to the reader, which applies the
// whole rule.
std::optional<AllDayDates> all_day_days(std::optional<std::int64_t> start, std::optional<std::int64_t> end,
                                        const std::optional<std::string>& start_date,
                                        const std::optional<std::string>& end_date);

// The seconds a midnight of a day lies from that day's UTC midnight, in the zones there are:
// from 14 hours before (UTC+14) to 12 hours after (UTC-12).
inline constexpr std::int64_t kEarliestMidnight = -14 * 3600;
inline constexpr std::int64_t kLatestMidnight = 12 * 3600;

}  // namespace zv
