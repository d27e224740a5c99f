// Time categories: the kinds of work time is tracked under ("Meeting", "Research"), with a
// chargeable flag. Global ones are shared by every workspace of the account, others belong
// to one workspace. This is the table, its seven built-in globals and the lookups the timer,
// the calendar and workspace creation make; the commands that edit categories sit on top.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "store/db.h"

namespace zv::timetrack {

// "gcat-" and the name with ASCII letters lower-cased, digits kept and every other
// character (space, punctuation, anything not ASCII) a "-": every device of an account
// seeds the same ids.
std::string global_category_id(std::string_view name);

// Creates and migrates the table and seeds the built-in globals; a built-in the user
// deleted or renamed stays as the user left it. Safe to repeat.
Result<void> ensure_categories_schema(store::Db& db);
// Puts the step above in the account database's schema sequence.
void register_categories_schema_step();

// A new sub-workspace's own copies of its parent's live categories (globals are visible
// everywhere already).
Result<void> copy_workspace_categories(store::Db& db, const std::string& parent_id, const std::string& workspace_id);

// By exact name among the live globals: a renamed built-in is no longer found.
std::optional<std::string> general_work_category_id(store::Db& db);
std::optional<std::string> admin_non_chargeable_category_id(store::Db& db);
// The first live category visible in the workspace: globals first, then by name.
std::optional<std::string> default_category_for_workspace(store::Db& db, std::string_view workspace_id);
// The workspace's chosen default, roaming value first.
std::optional<std::string> stored_default_category(store::Db& db, std::string_view workspace_id);

struct CategoryInfo {
  std::string name;
  bool chargeable = true;
  bool operator==(const CategoryInfo&) const = default;
};
// Every category, deleted ones included, so that old time keeps a name.
std::map<std::string, CategoryInfo> category_lookup(store::Db& db);

}  // namespace zv::timetrack
