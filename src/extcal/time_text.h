// Date and clock texts as the providers take them, written by hand: the stream formatting of
// the date library is most of a body's cost, and the push writes several for every entry.
#pragma once
#include <date/date.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::extcal {

// "YYYY-MM-DD".
std::string day_text(date::sys_days day);
// "YYYY-MM-DDTHH:MM:SS" of a day and a time of it (0 ≤ seconds_of_day < 86400).
std::string clock_text(std::int64_t seconds_of_day, date::sys_days day);
// The UTC date, and the UTC date and clock, of Unix seconds.
std::string utc_date(std::int64_t seconds);
std::string utc_clock(std::int64_t seconds);
// "YYYY-MM-DD" exactly, a real date; none for anything else.
std::optional<date::sys_days> parse_ymd(std::string_view text);

// The machine's zone name (none when it cannot be read), and that name or "Europe/London".
std::optional<std::string> machine_zone_name();
std::string machine_zone();

}  // namespace zv::extcal
