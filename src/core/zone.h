// The program's one reading of the local time zone, and the days it makes. The zone is the
// one `TZ` names when it names a zone of the zone database (":Area/City" and a path into
// the zone folder included), else the system's, as the front end's engine reads it; a `TZ`
// that names no zone here (a POSIX rule, an empty or unknown text) gives the system's zone
// and one line in the log. Every backend reading of "today" or of a day's start comes from
// here, so both halves of the program file a moment under the same day.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace date {
class time_zone;
}

namespace zv {

// The zone database's zone of that name; nullptr for an empty or unknown name.
const date::time_zone* zone_named(std::string_view name);
// The local zone; UTC when neither `TZ` nor the system names one.
const date::time_zone* local_zone();
// The IANA name of the local zone; none when neither `TZ` nor the system names one.
std::optional<std::string> local_zone_name();

// The local day holding the instant (Unix seconds): its year, month (1-12) and day (1-31).
struct LocalDay {
  int year = 1970;
  unsigned month = 1, day = 1;
};
LocalDay local_day_parts(std::int64_t instant, const date::time_zone* zone = local_zone());
// "YYYY-MM-DD" of that day.
std::string local_day(std::int64_t instant, const date::time_zone* zone = local_zone());
// The day a "YYYY-MM-DD" text names, exactly that form and a day that exists; none otherwise.
std::optional<LocalDay> parse_day_text(std::string_view text);
// The local day holding the clock's now.
std::string local_today(const Clock& clock = RealClock::instance());
// The instant the local day holding `instant` began: its midnight, or when the clocks
// jumped past midnight, the moment they jumped; a midnight that came twice, the first.
std::int64_t day_start(std::int64_t instant, const date::time_zone* zone = local_zone());
// The instant a "YYYY-MM-DD" day began, as above; none for any other text or a day that
// does not exist.
std::optional<std::int64_t> day_start_of(std::string_view day, const date::time_zone* zone = local_zone());

}  // namespace zv
