/*
 * Tests category ids, seeding, default lookup and copying against a real in-memory database. The
 * fixture builds the schema before each of its tests, so they start with the seven built-ins in
 * place and change rows with plain SQL. The id test needs no database.
 */
#include "timetrack/categories.h"

#include <gtest/gtest.h>

#include "store/account_db.h"
#include "store/workspaces.h"

namespace zv::timetrack {
namespace {

class CategoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = store::Db::open_memory().value();
    ASSERT_TRUE(ensure_categories_schema(db));
  }
  // Collects the first column of each row as text, so a query can join several values into one
  // string to compare.
  std::vector<std::string> names(std::string_view sql) {
    auto s = db.prepare(sql).value();
    std::vector<std::string> out;
    while (s.step().value()) out.push_back(s.text(0));
    return out;
  }
  store::Db db;
};

// The double dashes come from two neighbouring replaced characters, such as the space and the
// bracket in "Admin (Chargeable)".
TEST(GlobalCategoryId, MakesTheSameIdOnEveryDevice) {
  struct Case {
    const char* name;
    const char* id;
  } cases[] = {
      {"General Work", "gcat-general-work"},
      {"Admin (Chargeable)", "gcat-admin--chargeable-"},
      {"Admin (Non Chargeable)", "gcat-admin--non-chargeable-"},
      {"Phone call", "gcat-phone-call"},
      {"Inbox Management", "gcat-inbox-management"},
      {"Café 24/7", "gcat-caf--24-7"},
  };
  for (const auto& c : cases) EXPECT_EQ(global_category_id(c.name), c.id) << c.name;
}

TEST_F(CategoriesTest, SeedsTheSevenBuiltInsOnceAndKeepsTheUsersChanges) {
  EXPECT_EQ(names("SELECT name FROM categories WHERE workspace_id IS NULL ORDER BY name COLLATE NOCASE"),
            (std::vector<std::string>{"Admin (Chargeable)", "Admin (Non Chargeable)", "General Work",
                                      "Inbox Management", "Meeting", "Phone call", "Research"}));
  // W has no categories of its own, so the first global by name is chosen; "Admin (C" sorts before
  // "Admin (N".
  EXPECT_EQ(default_category_for_workspace(db, "W"), "gcat-admin--chargeable-");
  EXPECT_EQ(general_work_category_id(db), "gcat-general-work");
  EXPECT_EQ(admin_non_chargeable_category_id(db), "gcat-admin--non-chargeable-");
  EXPECT_FALSE(category_lookup(db).at("gcat-admin--non-chargeable-").chargeable);

  // Deleted and renamed built-ins stay so when the schema runs again at the next opening.
  ASSERT_TRUE(db.exec("UPDATE categories SET deleted_at = datetime('now') WHERE id = 'gcat-meeting'"));
  ASSERT_TRUE(db.exec("UPDATE categories SET name = 'Work' WHERE id = 'gcat-general-work'"));
  ASSERT_TRUE(ensure_categories_schema(db));
  EXPECT_EQ(names("SELECT id FROM categories WHERE deleted_at IS NOT NULL"), (std::vector<std::string>{"gcat-meeting"}));
  // The lookup goes by name, so after the rename it finds nothing, although the row and its id are
  // still there.
  EXPECT_FALSE(general_work_category_id(db));
  EXPECT_EQ(category_lookup(db).at("gcat-meeting").name, "Meeting");  // deleted, still named
  // Still seven: an eighth row would mean the second run had seeded a changed built-in again.
  EXPECT_EQ(category_lookup(db).size(), 7u);
}

// Of the parent P's three rows only two are live. The deleted one, and the one belonging to Q,
// must not be copied.
TEST_F(CategoriesTest, ASubWorkspaceGetsCopiesOfItsParentsLiveCategories) {
  ASSERT_TRUE(db.exec("INSERT INTO categories (id, workspace_id, name, chargeable) VALUES "
                      "('a', 'P', 'Design', 1), ('b', 'P', 'Travel', 0), ('c', 'P', 'Old', 1), ('d', 'Q', 'Other', 1);"
                      "UPDATE categories SET deleted_at = datetime('now') WHERE id = 'c'"));
  ASSERT_TRUE(copy_workspace_categories(db, "P", "S"));
  EXPECT_EQ(names("SELECT name || ':' || chargeable FROM categories WHERE workspace_id = 'S' ORDER BY name"),
            (std::vector<std::string>{"Design:1", "Travel:0"}));
  // The sub-workspace's own come after the globals when picking a default.
  EXPECT_EQ(default_category_for_workspace(db, "S"), "gcat-admin--chargeable-");
  // With the globals gone the choice falls to the workspace's own rows, where Design sorts before
  // Travel.
  ASSERT_TRUE(db.exec("UPDATE categories SET deleted_at = datetime('now') WHERE workspace_id IS NULL"));
  auto first = default_category_for_workspace(db, "S");
  ASSERT_TRUE(first);
  // The copy's id is newly generated, so the test checks the name behind it.
  EXPECT_EQ(category_lookup(db).at(*first).name, "Design");
}

}  // namespace
}  // namespace zv::timetrack
