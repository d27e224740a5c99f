// The calendar's tables in the account database: entries (tasks, events, reminders and
// series masters), per-occurrence overrides, the external calendar's bookkeeping, projects,
// board columns, tags, the activity log and the invitation answers; their indexes and the
// external-calendar triggers. Run at every opening of the account database.
#pragma once
#include "core/error.h"
#include "store/db.h"

namespace zv::calendar {

inline constexpr const char* kWritebackMigrationKey = "extcalmigr.writeback_v1";

// Creates and migrates everything; fails only when the creating batch, the activity log or
// one of the two invitation tables cannot be made (the earlier steps stay applied).
Result<void> ensure_calendar_schema(store::Db& db);
// Puts the step above in its place of the account database's schema sequence.
void register_calendar_schema_step();

}  // namespace zv::calendar
