// One push of a workspace's linked calendar: the deletes waiting in the tombstones, then the
// entries made here that are marked dirty, created at the provider or updated there. The
// round shares the pull's claim on the workspace and its rate-limit registry.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "sync/round.h"

namespace zv::extcal {

// ---- work lists -------------------------------------------------------------------------------

struct DirtyEntryRow {
  std::string id;
  std::optional<std::string> external_id, etag;
  std::string title;
  std::optional<std::string> notes;
  std::optional<std::int64_t> start_unix, end_unix;
  bool all_day = false;
  std::optional<std::string> tz, recurrence_rule, planned_date;
  bool completed = false, away = false, has_project = false;
  std::optional<std::string> prov_notes;
};

struct TombstoneRow {
  std::string external_id;
  bool from_provider = false;
};

// The entries made here (or exported from here to the bound calendar, without guests) that
// wait to be sent: at most 50, the oldest change first.
Result<std::vector<DirtyEntryRow>> read_dirty_entries(store::Db& db, const std::string& workspace_id,
                                                      const std::optional<std::string>& account_id, bool owner,
                                                      const std::string& provider, const std::string& calendar_id);
Result<std::vector<TombstoneRow>> read_tombstones(store::Db& db, const std::string& workspace_id,
                                                  const std::string& provider, const std::string& calendar_id);

// ---- bodies -----------------------------------------------------------------------------------

// {"date"} for an all-day time, else {"dateTime" in UTC with "+00:00", "timeZone"}; an
// update clears the other form with nulls.
Json google_event_time(std::int64_t seconds, bool all_day, const std::optional<std::string>& zone, bool update);
Json graph_utc_time(std::int64_t seconds);
Json graph_all_day_time(std::int64_t seconds);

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

// The provider's body for a dirty entry, or none when it stays here (its state then set).
struct EventBody {
  Json body;
  std::int64_t start = 0, end = 0;
};
std::optional<EventBody> build_event_body(store::Db& db, const DirtyEntryRow& row, bool microsoft);

// A refusal that says the calendar takes no writes from this account (Outlook 400 "read-only
// calendar", Google 403 "writer access" or "requiredAccessLevel"; ASCII case folded).
bool is_read_only_refusal(bool microsoft, int status, std::string_view text);

// What the provider's copy says before a delete is sent.
enum class EventCheck { Clear, HasGuests, SeriesMaster, NotOrganiser, Gone, RateLimited, CheckFailed };
// A check's reply (`body` null when unread or not JSON).
EventCheck classify_google_event(int status, const Json& body);
EventCheck classify_graph_event(int status, const Json& body);

// ---- the round --------------------------------------------------------------------------------

// The changes sent, with the failure's text when one ended the round early.
sync::ExtcalPushOutcome extcal_push(commands::AppHandle& app, const std::string& workspace_id);

// Fills the sync round's push seam. Once at start-up.
void register_extcal_push(commands::StateRegistry& states);

// "Sync now" for one workspace: a push, then a pull; the changes of both. A failed push is
// logged and its count kept; a failed pull fails the command (the push's changes still
// tell the calendar). An unlinked workspace answers 0.
Result<std::uint64_t> extcal_sync_now(commands::AppHandle& app, const std::string& workspace_id);
// The asynchronous command `extcal_sync_now` {"workspaceId"}.
void register_extcal_push_commands(commands::Dispatcher& dispatcher);

}  // namespace zv::extcal
