// Repeat rules sent to Outlook: a rule's text as Outlook's {"pattern", "range"}, and a
// series' start and end in its zone. A rule Outlook has no exact form for has none here.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace zv::extcal {

// A weekday code "MO" … "SU" as Graph names it ("monday" …); none for any other text.
std::optional<std::string> graph_day_name(std::string_view code);
// One item of a BYDAY list ("-1FR", "MO"): its ordinal (none when it has none) and day name.
struct ByDayItem {
  std::optional<std::int32_t> ordinal;
  std::string day;
};
std::optional<ByDayItem> parse_byday_item(std::string_view item);
// A repeat rule as Outlook's {"pattern", "range"}, from the series' first local date
// ("YYYY-MM-DD"); none when Outlook has no exact equivalent.
std::optional<Json> graph_recurrence(std::string_view rule, const std::string& start_date);

// An Outlook series' start, end and recurrence for a rule: wall times of the series' zone
// (the entry's when known, else the machine's, else UTC), all-day dates as dates; an UNTIL
// given in UTC becomes that zone's date. None when the rule has no Outlook form.
struct GraphSeriesTimes {
  Json start, end, recurrence;
};
std::optional<GraphSeriesTimes> graph_series_times(const std::string& rule, std::int64_t start, std::int64_t end,
                                                   bool all_day, const std::optional<std::string>& tz);

}  // namespace zv::extcal
