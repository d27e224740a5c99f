// A project's board: its columns (rows of calendar_statuses) and its tasks as cards. Moving a
// card into a done column completes it, into another re-opens it, into a column whose name
// says work is under way starts it, and each move leaves lines in the card's activity log.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/entry.h"
#include "calendar/projects.h"
#include "commands/app_handle.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "store/db_state.h"

namespace zv::calendar {

inline constexpr const char* kColumnNameRequired = "Column name is required";

struct CalendarStatus {
  std::string id;
  std::string project_id;
  std::string name;
  std::int64_t sort_order = 0;
  bool is_done = false;
};
// Row of "SELECT id, project_id, name, sort_order, is_done".
Result<CalendarStatus> read_status_row(const store::Stmt& row);
Json serialize_status(const CalendarStatus& s);

struct ProjectBoard {
  CalendarProject project;
  std::vector<CalendarStatus> statuses;
  std::vector<CalendarEntry> cards;
};
Json serialize_board(const ProjectBoard& b);

// True when the lower-cased name holds one of the words anywhere ("Undone" is a done name).
bool name_has_word(std::string_view name, const auto& words) {
  std::string lower(name);
  for (auto& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  for (std::string_view w : words)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

Result<ProjectBoard> list_board(store::DbState& state, const std::string& project_id);
Result<Json> create_status(store::DbState& state, commands::AppHandle& app, const std::string& project_id,
                           const std::string& name);
Result<void> update_status(store::DbState& state, commands::AppHandle& app, const std::string& id,
                           const OptText& name, const std::optional<bool>& is_done);
Result<void> reorder_statuses(store::DbState& state, commands::AppHandle& app,
                              const std::vector<std::string>& ordered_ids);
Result<void> delete_status(store::DbState& state, commands::AppHandle& app, const std::string& id,
                           const OptText& reassign_to);
// An unknown card, or one of another owner, answers "Query returned no rows" and changes
// nothing, so no log line speaks of a move that did not happen.
Result<void> move_card(store::DbState& state, commands::AppHandle& app, const std::string& entry_id,
                       const std::string& status_id, const std::optional<double>& sort_order);

}  // namespace zv::calendar
