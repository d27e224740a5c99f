// What other subsystems lend the contacts commands, kept in the state registry. Each slot
// may stay empty: the step that needs it is then skipped.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "commands/state_registry.h"
#include "store/db.h"

namespace zv::contacts {

struct ContactHooks {
  // Files the tray's unfiled e-mails from or to `email` onto the contact. Takes the
  // database lock itself; called with no lock held.
  std::function<void(commands::AppHandle& app, const std::string& contact_id, const std::string& email,
                     const std::string& workspace_id)>
      relink_contact_emails;
};

// A deal's next-step task on the calendar, reached only through the calendar's own
// functions; every call runs on the deal command's connection, under its lock.
struct DealTaskWrite {
  std::string title;                      // the next step
  std::string planned_date;               // its date
  std::optional<std::string> attendees;   // JSON array text of the invited account, or none
  std::optional<std::string> attendee;    // that account itself
  std::string deal_title;                 // the deal's trimmed title
  std::int64_t now = 0;
  // Only for a new task:
  std::string workspace_id;
  std::string notes;                      // "Pipeline: " and the deal's title
  std::optional<std::string> created_by;
};

struct DealTasks {
  // The id of the deal's task, or none (a failed lookup counts as none).
  std::function<std::optional<std::string>(store::Db& db, const std::string& deal_id)> find;
  // Updates the task `task_id` (re-opening it) or, with no id, inserts a new one for the deal.
  std::function<Result<void>(store::Db& db, const std::optional<std::string>& task_id, const std::string& deal_id,
                             const DealTaskWrite& write)>
      upsert;
  // Removes the deal's task, when it has one.
  std::function<Result<void>(store::Db& db, const std::string& deal_id)> remove;

  bool connected() const { return find && upsert && remove; }
};

inline ContactHooks& contact_hooks(commands::StateRegistry& states) {
  if (auto* h = states.try_get<ContactHooks>()) return *h;
  return states.emplace<ContactHooks>();
}
inline DealTasks& deal_tasks(commands::StateRegistry& states) {
  if (auto* h = states.try_get<DealTasks>()) return *h;
  return states.emplace<DealTasks>();
}

}  // namespace zv::contacts
