// The provider's body of an entry made here: its times in Google's and Outlook's forms, its
// title, notes and repeat rule; an entry the provider could not show as it is stays here.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "extcal/push_reads.h"
#include "store/db.h"

namespace zv::extcal {

// {"date"} for an all-day time, else {"dateTime" in UTC with "+00:00", "timeZone"}; an
// update clears the other form with nulls.
Json google_event_time(std::int64_t seconds, bool all_day, const std::optional<std::string>& zone, bool update);
Json graph_utc_time(std::int64_t seconds);
Json graph_all_day_time(std::int64_t seconds);

// Under the caller's lock: one entry's sync state, set as the calendar's own change.
void set_entry_sync_state(store::Db& db, const std::string& entry_id, std::string_view state);

// The provider's body for a dirty entry, or none when it stays here (its state then set).
struct EventBody {
  Json body;
  std::int64_t start = 0, end = 0;
};
std::optional<EventBody> build_event_body(store::Db& db, const DirtyEntryRow& row, bool microsoft);

}  // namespace zv::extcal
