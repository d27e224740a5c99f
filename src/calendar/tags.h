// Account-wide colour tags: one list for every workspace and the personal calendar, and the
// links that put them on entries.
#pragma once
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db_state.h"

namespace zv::calendar {

inline constexpr const char* kTagNameRequired = "Tag name is required";

struct Tag {
  std::string id;
  std::string name;
  std::string colour;
};
Json serialize_tag(const Tag& t);

Result<Json> list_tags(store::DbState& state);
Result<Json> create_tag(store::DbState& state, commands::AppHandle& app, const std::string& name,
                        const std::string& colour);
Result<void> update_tag(store::DbState& state, commands::AppHandle& app, const std::string& id,
                        const std::string& name, const std::string& colour);
Result<void> delete_tag(store::DbState& state, commands::AppHandle& app, const std::string& id);
// Replaces the entry's tags in one step: a failed insert leaves the old set in place.
Result<void> set_entry_tags(store::DbState& state, commands::AppHandle& app, const std::string& entry_id,
                            const std::vector<std::string>& tag_ids);

}  // namespace zv::calendar
