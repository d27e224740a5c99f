// The calendar world with the planning commands on its dispatcher, and helpers that write
// projects, columns and task rows directly.
#pragma once
#include "calendar/commands_test_support.h"
#include "calendar/planning.h"

namespace zv::calendar::testing {

class PlanningWorld : public CalendarWorld {
 protected:
  void SetUp() override {
    CalendarWorld::SetUp();
    register_planning_commands(*dispatcher);
  }
  // Names of the events sent since the last call.
  std::vector<std::string> new_events() {
    auto all = event_names();
    std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return out;
  }
  // A project through the command; its id. Forgets the events it sent.
  std::string project(Json input) {
    auto id = ok("create_project", {{"input", std::move(input)}}).value("id", "");
    new_events();
    return id;
  }
  // The id of the project's column of that name.
  std::string column(const std::string& project_id, const std::string& name) {
    return text("SELECT id FROM calendar_statuses WHERE project_id = '" + project_id + "' AND name = '" + name + "'");
  }
  // A task row written directly: `extra` is ", column = value, ..." after the fixed ones.
  void task(const std::string& id, const std::string& extra_columns = "", const std::string& extra_values = "") {
    sql("INSERT INTO calendar_entries (id, user_id, type, title, updated_at" + extra_columns + ") VALUES ('" + id +
        "', 'local', 'task', '" + id + "', 0" + extra_values + ")");
  }
  // The ids of one list of entry records.
  static std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.value("id", ""));
    return out;
  }
  void set_levels(const std::string& json) {
    auto l = state->lock("test");
    ASSERT_TRUE(sync::sync_state_set(**l, "perm_levels", json));
  }

  std::size_t seen_ = 0;
};

}  // namespace zv::calendar::testing
