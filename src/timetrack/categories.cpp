#include "timetrack/categories.h"

#include <array>

#include "core/uuid.h"
#include "store/account_db.h"
#include "store/workspaces.h"

namespace zv::timetrack {

namespace {

struct BuiltIn {
  const char* name;
  bool chargeable;
};
constexpr std::array<BuiltIn, 7> kBuiltIns = {{
    {"General Work", true},
    {"Admin (Chargeable)", true},
    {"Admin (Non Chargeable)", false},
    {"Phone call", true},
    {"Meeting", true},
    {"Research", true},
    {"Inbox Management", true},
}};

std::optional<std::string> one_id(store::Db& db, std::string_view sql) {
  auto found = db.query_value<std::string>(sql);
  if (!found) return std::nullopt;
  return *found;
}

}  // namespace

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
  for (const auto& b : kBuiltIns)
    ZV_CHECK(db.execute("INSERT OR IGNORE INTO categories (id, workspace_id, name, chargeable) VALUES (?1, NULL, ?2, ?3)",
                        global_category_id(b.name), b.name, b.chargeable));
  return {};
}

void register_categories_schema_step() {
  store::register_schema_step(store::SchemaStep::ensure_categories_schema, &ensure_categories_schema);
}

Result<void> copy_workspace_categories(store::Db& db, const std::string& parent_id, const std::string& workspace_id) {
  auto read = ZV_TRY(db.prepare("SELECT name, chargeable FROM categories WHERE workspace_id = ?1 AND deleted_at IS NULL"));
  ZV_CHECK(read.bind(1, parent_id));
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

std::map<std::string, CategoryInfo> category_lookup(store::Db& db) {
  std::map<std::string, CategoryInfo> out;
  auto stmt = db.prepare_cached("SELECT id, name, chargeable FROM categories");
  if (!stmt) return out;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    out[stmt->text(0)] = CategoryInfo{stmt->text(1), stmt->int64(2) != 0};
  }
  return out;
}

}  // namespace zv::timetrack
