// Projects: a named group of one workspace's tasks (or of the personal calendar) with its
// own board, billing settings and estimates. The project record and its JSON form, the input
// the screens send, the shared read, and the commands' bodies.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/entry.h"
#include "commands/app_handle.h"
#include "commands/command.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "store/db_state.h"

namespace zv::calendar {

inline constexpr const char* kProjectNameRequired = "Project name is required";
inline constexpr const char* kReadOnlyProjects = "You have read-only access to this workspace's projects.";
inline constexpr const char* kDefaultProjectColour = "#534AB7";

inline constexpr const char* PROJECT_COLUMNS =
    "id, workspace_id, name, description, colour, lead_user_id, start_date, due_date, status, priority, "
    "billing_type, fee_amount, budget_amount, currency, sort_order, archived_at";

struct CalendarProject {
  std::string id;
  OptText workspace_id;
  std::string name;
  OptText description;
  std::string colour;
  OptText lead_user_id, start_date, due_date;
  std::string status;
  std::int64_t priority = 1;
  std::string billing_type;
  std::optional<double> fee_amount, budget_amount;
  OptText currency;
  double sort_order = 0;
  bool archived = false;
};

// Strict about storage classes: a value of another class fails with the column's complaint.
Result<CalendarProject> read_project_row(const store::Stmt& row);
Json serialize_project(const CalendarProject& p);
// By id whoever owns it; "Query returned no rows" when there is none. The caller holds the lock.
Result<CalendarProject> load_project(store::Db& db, std::string_view id);

struct ProjectInput {
  OptText workspace_id;
  std::string name;
  OptText description, colour, lead_user_id, start_date, due_date, status;
  OptInt priority;
  OptText billing_type;
  std::optional<double> fee_amount, budget_amount;
  OptText currency;
};

// An object by key (unknown keys skipped) or an array of exactly 13 values by position.
Result<ProjectInput> read_project_input(const Json& value);
// The same from JSON text, where a key given twice can still be seen and is refused.
Result<ProjectInput> read_project_input_text(std::string_view text);

struct ProjectInputArg {
  explicit ProjectInputArg(const char* k) : key(k) {}
  const char* key;
};
Result<ProjectInput> read(commands::detail::CallContext& c, const ProjectInputArg& p);

// Refuses a write into a workspace whose stored "projects" access is "read" or "none".
Result<void> check_projects_write(store::Db& db, const OptText& workspace_id);

Result<Json> list_projects(store::DbState& state, const OptText& workspace_id, bool include_archived);
Result<Json> create_project(store::DbState& state, commands::AppHandle& app, const ProjectInput& in);
Result<Json> update_project(store::DbState& state, commands::AppHandle& app, const std::string& id,
                            const ProjectInput& in);
Result<void> archive_project(store::DbState& state, commands::AppHandle& app, const std::string& id, bool archived);
Result<void> delete_project(store::DbState& state, commands::AppHandle& app, const std::string& id);

struct ProjectTaskCounts {
  std::string project_id;
  std::int64_t total = 0, done = 0, overdue = 0;
};

// Per project with tasks (of one workspace when given): its tasks, those completed, and the
// open ones past their due time (`now`) or planned day (before `today`).
Result<std::vector<ProjectTaskCounts>> project_task_counts(store::Db& db, const OptText& workspace_id,
                                                           const std::string& today, std::int64_t now);

// Per project with tasks: counts, and the tasks' estimates priced at the bands of their day.
// Money priced by bands that name a currency is kept apart per currency ("estByCurrency").
Result<Json> project_summaries(store::DbState& state, const OptText& workspace_id, const std::string& today);

}  // namespace zv::calendar
