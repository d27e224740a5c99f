// The day planner's two readings of the open tasks: in the morning what to work on today
// (rolled over, planned for today, the best of the backlog, work in flight), in the evening
// what the day did (completed, still open, in flight). Both only read.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/entry.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db_state.h"

namespace zv::calendar {

// Open tasks (not completed, not series masters) of the local user meeting `condition`,
// which may use ?2 for today; ?3 is the workspace when one is given. The caller holds the lock.
Result<std::vector<CalendarEntry>> query_open_tasks(store::Db& db, const OptText& workspace_id, std::string_view today,
                                                    std::string_view condition, std::string_view order);

struct PlannerCandidates {
  std::vector<CalendarEntry> rolled_over, due_today, backlog, in_flight;
};
Json serialize_planner_candidates(const PlannerCandidates& c);
Result<PlannerCandidates> planner_candidates(store::DbState& state, const OptText& workspace_id,
                                             const std::string& today);

struct ShutdownSummary {
  std::vector<CalendarEntry> completed_today, unfinished_today, in_flight;
};
Json serialize_shutdown_summary(const ShutdownSummary& s);
// The day runs from day_start to day_end (the next local midnight, so a 23- or 25-hour day
// is whole); without day_end it is 86,400 seconds long.
Result<ShutdownSummary> shutdown_summary(store::DbState& state, const OptText& workspace_id, const std::string& today,
                                         std::int64_t day_start, const OptInt& day_end);

}  // namespace zv::calendar
