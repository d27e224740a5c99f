// The next-step tasks of sales deals: one task per open deal with a dated next step, linked
// by `deal_id`. The deals module calls these on its own connection, inside its lock and its
// transaction, and emits the calendar events itself after its lock; no module but the
// calendar writes `calendar_entries`.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "store/db.h"

namespace zv::calendar {

struct DealTaskFields {
  std::string workspace_id;
  std::string next_step;       // the task's title
  std::string next_step_date;  // its planned day
  std::string deal_title;      // trimmed; the notes read "Pipeline: " + it
  std::optional<std::string> created_by;  // the signed-in account on insert
  std::optional<std::string> attendee;    // the invited account, if any
};

class DealTasks {
 public:
  // The first task linked to the deal; none when there is none or the lookup fails.
  static std::optional<std::string> find(store::Db& db, std::string_view deal_id);
  // Updates the deal's task (re-opening it) or inserts a fresh one; the task's id.
  static Result<std::string> upsert(store::Db& db, std::string_view deal_id, const DealTaskFields& f, std::int64_t now);
  // Removes the deal's task, when it has one.
  static Result<void> remove(store::Db& db, std::string_view deal_id);
};

}  // namespace zv::calendar
