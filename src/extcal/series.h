// A whole Outlook series changed or deleted from one of its dates. Outlook is asked first;
// only what it accepted is applied here (titles and notes of every date, or the removal of
// every date), under the external-calendar applying flag so nothing is pushed back, and a
// pull then brings the provider's own state, times included. Google series, series with
// guests and series that are not the user's are refused by one guard before anything is sent.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"

namespace date {
class time_zone;
}

namespace zv::extcal {

// The guard's refusals, in the order they are tested.
// The first is kEntryGone ("That entry no longer exists.", description.h).
inline constexpr const char* kSeriesNoWorkspace = "That entry is not in a Workspace.";
inline constexpr const char* kSeriesNotOutlook =
    "Only a series in a connected Outlook calendar can be changed as a whole from here.";
inline constexpr const char* kSeriesUnknown =
    "Zorvane does not yet know which Outlook series this date belongs to. Let the calendar sync once and try again.";
inline constexpr const char* kSeriesNotConnected = "The Outlook calendar is not connected on this computer.";
inline constexpr const char* kSeriesHasGuests =
    "This series has guests. Change the whole series in Outlook, so everyone is told.";
inline constexpr const char* kSeriesSomeoneElses = "This series is someone else's. Change it in Outlook.";
inline constexpr const char* kSeriesTeammates =
    "This date came in through a teammate's calendar. Change the series in Outlook.";
inline constexpr const char* kSeriesNoCalendar = "No calendar is bound on this computer.";

// The time conversion's texts.
inline constexpr const char* kSeriesNoTimeToMove = "This date has no time to move from.";
inline constexpr const char* kSeriesAllDay = "An all-day series cannot be given a time from here. Change it in Outlook.";
inline constexpr const char* kSeriesNoStart = "The series has no start in Outlook.";
inline constexpr const char* kSeriesStartInvalid = "The series start is not a valid time in its zone.";
inline constexpr const char* kSeriesCannotConvert = "Could not convert the new time.";

// What the guard hands on: the edited date's own start and where the series lives.
struct SeriesTarget {
  std::optional<std::int64_t> start_unix;
  std::string workspace_id;
  std::string calendar_id;
  std::string prov_series;
};

// Whether the whole series of the date may be changed from here; the first refusal's text
// otherwise. The caller holds the DbState lock.
Result<SeriesTarget> resolve_series_target(store::Db& db, std::string_view entry_id,
                                           const std::optional<std::string>& account_id);

// Whether the stored guest list (a JSON array of addresses) names anyone but the account
// (`account_email` in lower case); blanks and "(…)" markers are nobody.
bool series_has_guests(const std::optional<std::string>& attendee_emails, std::string_view account_email);

// One "start" or "end" value for Graph: the instant as wall time in the zone, with the zone
// text as Graph gave it.
Result<Json> provider_zone_datetime(const date::time_zone* zone, std::string_view zone_text, std::int64_t instant);

// The series' new "start" and "end": its start (read from Graph's answer) moved as far as
// the edited date moved, its end the edited date's new length after that.
Result<std::pair<Json, Json>> series_time_values(const Json& series, std::int64_t entry_start, std::int64_t new_start,
                                                 std::int64_t new_end);

// Title and notes (each when given) of every local date of the series, in one savepoint
// under the applying flag; a failure leaves every row as it was and is logged.
void apply_series_change_locally(store::Db& db, std::string_view workspace_id, std::string_view series_id,
                                 const std::optional<std::string>& title, const std::optional<std::string>& notes);
// Every local date of the series, under the applying flag (no tombstones).
void delete_series_locally(store::Db& db, std::string_view workspace_id, std::string_view series_id);

// What the front end asks for: any of title, notes and a new time of the edited date.
struct SeriesChange {
  std::string entry_id;
  std::optional<std::string> title, notes;
  std::optional<std::int64_t> start_unix, end_unix;
};
// Null on success or when nothing was to be sent; otherwise the text for the user.
Result<void> extcal_series_change(commands::AppHandle& app, const SeriesChange& change);
Result<void> extcal_series_delete(commands::AppHandle& app, const std::string& entry_id);

// The asynchronous commands `extcal_series_change` and `extcal_series_delete`.
void register_series_commands(commands::Dispatcher& d);

}  // namespace zv::extcal
