/*
 * Creates and seeds the categories table, then reads, edits and orders its rows. A NULL
 * workspace_id marks a global category, and the queries for one workspace combine those with its
 * own rows. Deletion only stamps deleted_at: lists and default lookups skip such rows, while the
 * id-to-name lookups still return them. Names given by the user pass checked_category_name before
 * they are stored, and the id of a built-in is computed from its name, which makes seeding
 * repeatable.
 */
#include "timetrack/categories.h"

#include <array>

#include "core/uuid.h"
#include "timetrack/text.h"
#include "store/account_db.h"
#include "store/row.h"
#include "store/workspaces.h"

namespace zv::timetrack {

namespace {

struct BuiltIn {
  const char* name;
  bool chargeable;
};
// Each name also yields the row's id, so changing one here would add a second row to existing
// databases instead of renaming the first. The General Work and Admin (Non Chargeable) lookups
// below search for these exact texts. The size must match the list, since a spare element would
// have a null name.
constexpr std::array<BuiltIn, 7> kBuiltIns = {{
    {"General Work", true},
    {"Admin (Chargeable)", true},
    {"Admin (Non Chargeable)", false},
    {"Phone call", true},
    {"Meeting", true},
    {"Research", true},
    {"Inbox Management", true},
}};

// A failed query and a query without a row both come back as nullopt.
std::optional<std::string> one_id(store::Db& db, std::string_view sql) {
  auto found = db.query_value<std::string>(sql);
  if (!found) return std::nullopt;
  return *found;
}

}  // namespace

// Works byte by byte. In "Café" the é is two bytes: the lead byte, 0xC0 or above, gives the "-",
// and the continuation byte, 0x80 to 0xBF, matches no branch and adds nothing, so the id is
// "gcat-caf-". Different names can share an id, as "Phone call" and "Phone-call" do.
std::string global_category_id(std::string_view name) {
  std::string id = "gcat-";
  for (unsigned char c : name) {
    if (c >= 'A' && c <= 'Z') id += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) id += static_cast<char>(c);
    // A character outside ASCII is one "-", however many bytes it takes.
    else if (c < 0x80 || c >= 0xC0) id += '-';
  }
  return id;
}

Result<void> ensure_categories_schema(store::Db& db) {
  ZV_CHECK(db.exec(
      "CREATE TABLE IF NOT EXISTS categories (\n"
      "  id TEXT PRIMARY KEY,\n"
      "  workspace_id TEXT,\n"
      "  name TEXT NOT NULL,\n"
      "  chargeable INTEGER NOT NULL DEFAULT 1,\n"
      "  deleted_at TEXT,\n"
      "  created_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
      ")"));
  (void)db.exec("ALTER TABLE categories ADD COLUMN sort_order INTEGER");
  // OR IGNORE works through the primary key: a renamed or deleted built-in still holds its id, so
  // the insert is skipped.
  for (const auto& b : kBuiltIns)
    ZV_CHECK(db.execute("INSERT OR IGNORE INTO categories (id, workspace_id, name, chargeable) VALUES (?1, NULL, ?2, ?3)",
                        global_category_id(b.name), b.name, b.chargeable));
  return {};
}

void register_categories_schema_step() {
  store::register_schema_step(store::SchemaStep::ensure_categories_schema, &ensure_categories_schema);
}

// Copies get new ids and no position. Nothing here looks for earlier copies, so a second call adds
// a second set, and a failed insert leaves the ones before it unless the caller holds a
// transaction.
Result<void> copy_workspace_categories(store::Db& db, const std::string& parent_id, const std::string& workspace_id) {
  auto read = ZV_TRY(db.prepare("SELECT name, chargeable FROM categories WHERE workspace_id = ?1 AND deleted_at IS NULL"));
  ZV_CHECK(read.bind(1, parent_id));
  // The parent's rows are collected before the first insert, so the SELECT is not walking the
  // table while it changes.
  std::vector<std::pair<std::string, bool>> rows;
  while (ZV_TRY(read.step())) rows.emplace_back(read.text(0), read.int64(1) != 0);
  for (const auto& [name, chargeable] : rows)
    ZV_CHECK(db.execute("INSERT INTO categories (id, workspace_id, name, chargeable) VALUES (?1, ?2, ?3, ?4)", uuid_v4(),
                        workspace_id, name, chargeable));
  return {};
}

std::optional<std::string> general_work_category_id(store::Db& db) {
  return one_id(db,
                  "SELECT id FROM categories WHERE workspace_id IS NULL AND name = 'General Work' AND deleted_at IS NULL "
                  "LIMIT 1");
}

std::optional<std::string> admin_non_chargeable_category_id(store::Db& db) {
  return one_id(db,
                  "SELECT id FROM categories WHERE workspace_id IS NULL AND name = 'Admin (Non Chargeable)' "
                  "AND deleted_at IS NULL LIMIT 1");
}

// `workspace_id IS NOT NULL` is 0 for a global and 1 for an own row, which puts globals first. The
// position set by store_category_order plays no part here, unlike in
// list_categories_for_workspace.
std::optional<std::string> default_category_for_workspace(store::Db& db, std::string_view workspace_id) {
  auto found = db.query_value<std::string>(
      "SELECT id FROM categories WHERE deleted_at IS NULL AND (workspace_id IS NULL OR workspace_id = ?1) "
      "ORDER BY workspace_id IS NOT NULL, name COLLATE NOCASE LIMIT 1",
      workspace_id);
  if (!found) return std::nullopt;
  return *found;
}

std::optional<std::string> stored_default_category(store::Db& db, std::string_view workspace_id) {
  return store::get_account_pref(db, workspace_id);
}

Result<std::map<std::string, CategoryInfo>> read_category_lookup(store::Db& db) {
  std::map<std::string, CategoryInfo> out;
  auto stmt = ZV_TRY(db.prepare_cached("SELECT id, name, chargeable FROM categories"));
  while (true) {
    auto row = stmt.step();
    // An error while stepping ends the loop like the end of the rows does, so the map then holds
    // what was read so far.
    if (!row || !*row) break;
    auto read = store::columns<std::string, std::string, bool>(stmt);
    if (!read) continue;
    auto& [id, name, chargeable] = *read;
    out[std::move(id)] = CategoryInfo{std::move(name), chargeable};
  }
  return out;
}

// A failed read gives an empty map, which the caller cannot tell from an empty table.
std::map<std::string, CategoryInfo> category_lookup(store::Db& db) {
  auto read = read_category_lookup(db);
  return read ? std::move(*read) : std::map<std::string, CategoryInfo>{};
}

Json category_json(const Category& c) {
  Json out = Json::object();
  out["id"] = c.id;
  out["workspaceId"] = c.workspace_id ? Json(*c.workspace_id) : Json(nullptr);
  out["name"] = c.name;
  out["chargeable"] = c.chargeable;
  out["global"] = !c.workspace_id.has_value();
  return out;
}

Json category_name_json(const CategoryName& c) {
  Json out = Json::object();
  out["id"] = c.id;
  out["name"] = c.name;
  out["hidden"] = c.hidden;
  return out;
}

// Length is measured after trimming and in code points, so 200 two-byte letters pass although they
// take 400 bytes.
Result<std::string> checked_category_name(std::string_view name) {
  const auto trimmed = trim_white_space(name);
  if (trimmed.empty()) return fail("Category name is required");
  if (code_point_count(trimmed) > kLongestCategoryName) return fail("Category name is too long");
  return std::string(trimmed);
}

namespace {

// Expects a statement already stepped to a row and selecting id, workspace_id, name, chargeable in
// that order. A column that does not read is an error, so one bad row fails the whole list, where
// read_category_lookup would skip it.
Result<Category> read_category_row(store::Stmt& stmt) {
  auto id = ZV_TRY(store::column<std::string>(stmt, 0));
  auto name = ZV_TRY(store::column<std::string>(stmt, 2));
  const bool chargeable = ZV_TRY(store::column<bool>(stmt, 3));
  return Category{std::move(id), stmt.opt_text(1), std::move(name), chargeable};
}

}  // namespace

Result<std::vector<Category>> list_categories_for_workspace(store::Db& db, std::string_view workspace_id) {
  // SQLite sorts NULL first, so a category without a position is given 999999 to place it after
  // the ordered ones.
  auto stmt = ZV_TRY(db.prepare_cached(
      "SELECT id, workspace_id, name, chargeable FROM categories "
      "WHERE deleted_at IS NULL AND (workspace_id IS NULL OR workspace_id = ?1) "
      "ORDER BY COALESCE(sort_order, 999999), workspace_id IS NOT NULL, name COLLATE NOCASE"));
  ZV_CHECK(stmt.bind(1, workspace_id));
  std::vector<Category> out;
  while (ZV_TRY(stmt.step())) out.push_back(ZV_TRY(read_category_row(stmt)));
  return out;
}

Result<Category> create_category_row(store::Db& db, std::string_view workspace_id, std::string_view name,
                                     bool chargeable, bool global) {
  const std::string trimmed = ZV_TRY(checked_category_name(name));
  const std::string id = uuid_v4();
  // Left empty for a global category, which stores NULL as its workspace.
  std::optional<std::string_view> owner;
  if (!global) owner = workspace_id;
  ZV_CHECK(db.execute("INSERT INTO categories (id, workspace_id, name, chargeable) VALUES (?1, ?2, ?3, ?4)", id, owner,
                      trimmed, chargeable));
  // The row is read back so that the answer shows what the table holds.
  auto stmt = ZV_TRY(db.prepare_cached("SELECT id, workspace_id, name, chargeable FROM categories WHERE id = ?1"));
  ZV_CHECK(stmt.bind(1, id));
  if (!ZV_TRY(stmt.step())) return fail(store::kNoRowsText);
  return read_category_row(stmt);
}

// Only the id is matched, so a deleted category can be renamed too, and it stays deleted.
Result<void> update_category_row(store::Db& db, std::string_view id, std::string_view name, bool chargeable) {
  const std::string trimmed = ZV_TRY(checked_category_name(name));
  return db.execute("UPDATE categories SET name = ?2, chargeable = ?3 WHERE id = ?1", id, trimmed, chargeable);
}

// Deleting a category again replaces the earlier time stamp.
Result<void> soft_delete_category(store::Db& db, std::string_view id) {
  return db.execute("UPDATE categories SET deleted_at = datetime('now') WHERE id = ?1", id);
}

// For the ids a, b, a the first gets 0, b gets 1, then a gets 2, so b ends up first. Categories
// not in the list keep the position they had.
Result<void> store_category_order(store::Db& db, const std::vector<std::string>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i)
    ZV_CHECK(db.execute("UPDATE categories SET sort_order = ?1 WHERE id = ?2", static_cast<std::int64_t>(i), ids[i]));
  return {};
}

// An id that is unknown or cannot be read is left out, so the result may be shorter than `ids`;
// match entries by id and not by index. An id asked for twice appears twice.
std::vector<CategoryName> lookup_category_names(store::Db& db, const std::vector<std::string>& ids) {
  std::vector<CategoryName> out;
  for (const auto& id : ids) {
    auto stmt = db.prepare_cached("SELECT name, deleted_at IS NOT NULL FROM categories WHERE id = ?1");
    if (!stmt || !stmt->bind(1, id)) continue;
    auto row = stmt->step();
    if (!row || !*row) continue;
    auto name = store::column<std::string>(*stmt, 0);
    if (!name) continue;
    out.push_back({id, std::move(*name), stmt->int64(1) != 0});
  }
  return out;
}

}  // namespace zv::timetrack
