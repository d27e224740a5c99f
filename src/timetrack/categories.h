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
#include <vector>

#include "core/error.h"
#include "core/json.h"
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
// Every category, deleted ones included, so that old time keeps a name. A row that does
// not read (a NULL name, a chargeable flag that is no integer) is left out.
std::map<std::string, CategoryInfo> category_lookup(store::Db& db);
// The same, failing when the statement cannot be prepared.
Result<std::map<std::string, CategoryInfo>> read_category_lookup(store::Db& db);

// ---- the records the category commands answer with ----------------------------------------

inline constexpr std::size_t kLongestCategoryName = 200;  // code points

struct Category {
  std::string id;
  std::optional<std::string> workspace_id;  // none: global
  std::string name;
  bool chargeable = true;
  bool operator==(const Category&) const = default;
};
// {"id", "workspaceId", "name", "chargeable", "global"}, in that order.
Json category_json(const Category& c);

struct CategoryName {
  std::string id;
  std::string name;
  bool hidden = false;  // deleted
  bool operator==(const CategoryName&) const = default;
};
// {"id", "name", "hidden"}, in that order.
Json category_name_json(const CategoryName& c);

// The name as stored: trimmed of white space; "Category name is required" when nothing is
// left, "Category name is too long" past 200 code points.
Result<std::string> checked_category_name(std::string_view name);

// Live globals and the workspace's own, by position (never ordered: after every ordered
// one), then globals first, then by name ignoring case. An empty id lists the globals.
Result<std::vector<Category>> list_categories_for_workspace(store::Db& db, std::string_view workspace_id);
// A new category under a new id, with no position; `global` leaves the workspace out.
Result<Category> create_category_row(store::Db& db, std::string_view workspace_id, std::string_view name,
                                     bool chargeable, bool global);
// A new name and flag; an id naming no row changes nothing and is no error.
Result<void> update_category_row(store::Db& db, std::string_view id, std::string_view name, bool chargeable);
// Stamps deleted_at; the row stays so old time keeps its name.
Result<void> soft_delete_category(store::Db& db, std::string_view id);
// Each id takes its index as its position, one statement each, stopping at the first
// failure. Unknown ids change nothing; an id given twice keeps its last position.
Result<void> store_category_order(store::Db& db, const std::vector<std::string>& ids);
// The ids that name a row, in the order asked, deleted ones marked hidden.
std::vector<CategoryName> lookup_category_names(store::Db& db, const std::vector<std::string>& ids);

}  // namespace zv::timetrack
