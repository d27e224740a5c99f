/*
 * Runs the home search against an in-memory account database and checks which ids come back and in
 * what order. The fixture owns the state; its helpers insert rows, each taking the lock for the
 * length of one call, and search() reduces a result to three id lists that compare as one value.
 * The tests cover literal matching, blank queries, hidden rows, ordering with limits, and failure
 * on an unreadable column.
 */
#include "store/home_search.h"

#include <gtest/gtest.h>

#include "store/account_db.h"
#include "store/workspaces.h"

namespace zv::store {
namespace {

Db search_db() {
  // Comes before the open, so that the new database has the workspace and sticky tables the
  // helpers insert into.
  register_workspace_schema_steps();
  auto db = open_memory_account_db();
  register_schema_step(SchemaStep::create_workspace_tables, {});
  EXPECT_TRUE(db) << db.error().message;
  // The tab table as the tabs subsystem makes it (the columns the search reads).
  EXPECT_TRUE(db->exec(
      "CREATE TABLE tabs (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, url TEXT NOT NULL, title TEXT,"
      " position INTEGER NOT NULL DEFAULT 0, window_id TEXT)"));
  return std::move(*db);
}

class HomeSearchTest : public ::testing::Test {
 protected:
  void exec(const std::string& sql) {
    auto l = state.lock("test").value();
    auto r = l->exec(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }
  void workspace(const std::string& id, const std::string& name, std::optional<std::string> parent = std::nullopt,
                 bool archived = false) {
    // The flag is bound as ?4; a CASE without ELSE yields NULL when it is false, which is how a
    // live workspace is marked.
    auto l = state.lock("test").value();
    ASSERT_TRUE(l->execute(
        "INSERT INTO workspaces (id, name, parent_id, archived_at) VALUES (?1, ?2, ?3, CASE WHEN ?4 THEN "
        "datetime('now') END)",
        id, name, parent, archived));
  }
  void sticky(const std::string& id, const std::string& ws, const std::string& name, const std::string& url) {
    auto l = state.lock("test").value();
    ASSERT_TRUE(l->execute("INSERT INTO stickies (id, workspace_id, name, url) VALUES (?1, ?2, ?3, ?4)", id, ws, name,
                           url));
  }
  // Without a window the tab gets the workspace id as its window label.
  void tab(const std::string& id, const std::string& ws, std::optional<std::string> title, const std::string& url,
           int position = 0, std::optional<std::string> window = std::nullopt) {
    auto l = state.lock("test").value();
    ASSERT_TRUE(l->execute("INSERT INTO tabs (id, workspace_id, title, url, position, window_id) VALUES (?1, ?2, ?3, "
                           "?4, ?5, ?6)",
                           id, ws, title, url, position, window.value_or(ws)));
  }
  // The ids of each list, in order.
  struct Ids {
    std::vector<std::string> workspaces, stickies, tabs;
    bool operator==(const Ids&) const = default;
  };
  // A failed search is reported here and then yields empty lists, so callers can compare without
  // checking the result themselves.
  Ids search(std::string_view q) {
    auto r = home_search(state, q);
    EXPECT_TRUE(r) << q << ": " << (r ? "" : r.error().message);
    Ids ids;
    if (!r) return ids;
    for (const auto& h : r->workspaces) ids.workspaces.push_back(h.id);
    for (const auto& h : r->stickies) ids.stickies.push_back(h.id);
    for (const auto& h : r->tabs) ids.tabs.push_back(h.tab_id);
    return ids;
  }

  // GoogleTest builds a new fixture object for each test, so every test starts with empty tables.
  DbState state{search_db()};
};

TEST_F(HomeSearchTest, QueryTextIsMatchedLiterallyAndWithoutAsciiCase) {
  // Names come in pairs in which only one holds the character literally: an unescaped "50%" would
  // also find "500 club", and an unescaped "a_b" would also find "axb team".
  workspace("w1", "50% off");
  workspace("w2", "500 club");
  workspace("w3", "a_b team");
  workspace("w4", "axb team");
  workspace("w5", R"(back\slash)");
  workspace("w6", "backslash");
  workspace("w7", "abc corp");
  workspace("w8", "\xc3\xa9t\xc3\xa9");  // été
  // The "team" query shows trimming, and its order follows the bytes of the names: '_' sorts
  // before 'x', so w3 precedes w4.
  struct Case {
    const char* q;
    std::vector<std::string> workspaces;
  } cases[] = {
      {"50%", {"w1"}},
      {"a_b", {"w3"}},
      {R"(\)", {"w5"}},
      {R"(k\s)", {"w5"}},
      {"ABC", {"w7"}},
      {"  team \t", {"w3", "w4"}},
      {"\xc3\xa9t\xc3\xa9", {"w8"}},
      {"\xc3\x89T\xc3\x89", {}},  // ÉTÉ: only ASCII letters fold
      {"%", {"w1"}},
      {"_", {"w3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(search(c.q).workspaces, c.workspaces) << c.q;
}

TEST_F(HomeSearchTest, BlankQueryAnswersEmptyListsWithoutTheDatabase) {
  workspace("w1", "anything");
  {
    auto l = state.lock("test").value();
    // With the state poisoned every attempt to lock fails, so a successful answer below proves
    // that the lock was never asked for.
    l.poison();
  }
  // The last entry is a no-break space and an ideographic space in UTF-8, so trimming has to know
  // more than ASCII blanks.
  for (const char* blank : {"", "   ", "\t\n", "\xc2\xa0\xe3\x80\x80"}) {
    auto r = home_search(state, blank);
    ASSERT_TRUE(r) << blank;
    EXPECT_EQ(Json(*r), (Json{{"workspaces", Json::array()}, {"stickies", Json::array()}, {"tabs", Json::array()}}));
  }
  // The counter-check: a query with text does reach the lock and gets its error.
  EXPECT_EQ(home_search(state, "any").error().message, "poisoned lock: another task failed inside");
}

TEST_F(HomeSearchTest, ArchivedWorkspacesAndTheProgramsOwnPagesNeverAppear) {
  workspace("live", "Match live");
  workspace("gone", "Match gone", std::nullopt, true);
  sticky("s-live", "live", "match sticky", "https://a.example/");
  sticky("s-gone", "gone", "match sticky", "https://a.example/");
  sticky("s-url", "live", "other", "https://match.example/");
  tab("t-live", "live", "match tab", "https://x.example/", 1);
  tab("t-gone", "gone", "match tab", "https://x.example/", 2);
  tab("t-own", "live", "match settings", "zorvane://settings", 3);
  // The NULL title cannot match, so this tab is found by its address alone; t-nulltitle-nomatch
  // matches by neither.
  tab("t-null", "live", std::nullopt, "https://match.example/", 4, "torn_7");
  tab("t-nulltitle-nomatch", "live", std::nullopt, "https://other.example/", 5);

  // Stickies sort by name, "match sticky" before "other"; the two tabs share a workspace and so
  // follow their positions, 1 then 4.
  EXPECT_EQ(search("match"), (Ids{{"live"}, {"s-live", "s-url"}, {"t-live", "t-null"}}));
  auto r = home_search(state, "match").value();
  EXPECT_EQ(Json(r.tabs[1]), (Json{{"tabId", "t-null"},
                                   {"workspaceId", "live"},
                                   {"workspaceName", "Match live"},
                                   {"group", "torn_7"},
                                   {"title", ""},
                                   {"url", "https://match.example/"}}));
  EXPECT_EQ(Json(r.stickies[0]).at("icon"), nullptr);
  EXPECT_EQ(Json(r.stickies[0]).at("workspaceName"), "Match live");
}

TEST_F(HomeSearchTest, LimitsOrderAndParentNames) {
  // Inserted from 9 down to 1, so the ascending result can only come from the ORDER BY. Nine
  // top-level matches against a limit of 8 push out top9.
  for (int i = 9; i >= 1; --i) workspace(fmt::format("top{}", i), fmt::format("Proj {}", i));
  // "Proj 0 sub" would sort first by name alone; as a child it ranks after the top-level
  // workspaces and falls past the limit.
  workspace("sub", "Proj 0 sub", "top1");
  workspace("orphan", "Orphan proj", "deleted-parent");
  // Names run against the ids: s0 is "proj 8" and s8 is "proj 0". Sorted by name, s8 leads and s0
  // is the ninth, cut by the limit.
  for (int i = 0; i < 9; ++i) sticky(fmt::format("s{}", i), "top1", fmt::format("proj {}", 8 - i), "u");
  // Twelve tabs against a limit of 10. Those of "Proj 1" come first; in "Proj 2" b5 has position
  // 0, so b1 and b0 are cut.
  for (int i = 0; i < 6; ++i) {
    tab(fmt::format("b{}", i), "top2", "proj", "u", 5 - i);
    tab(fmt::format("a{}", i), "top1", "proj", "u", i);
  }

  const auto ids = search("proj");
  EXPECT_EQ(ids.workspaces,
            (std::vector<std::string>{"top1", "top2", "top3", "top4", "top5", "top6", "top7", "top8"}));
  EXPECT_EQ(ids.stickies, (std::vector<std::string>{"s8", "s7", "s6", "s5", "s4", "s3", "s2", "s1"}));
  EXPECT_EQ(ids.tabs, (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4", "a5", "b5", "b4", "b3", "b2"}));

  const auto hits = home_search(state, "sub").value().workspaces;
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].parent_name, "Proj 1");
  const auto orphan = home_search(state, "orphan").value().workspaces;
  ASSERT_EQ(orphan.size(), 1u);
  EXPECT_EQ(orphan[0].parent_id, "deleted-parent");
  // The parent id survives although no such row exists, and only the name is missing.
  EXPECT_FALSE(orphan[0].parent_name);
}

TEST_F(HomeSearchTest, AnUnreadableColumnFailsTheWholeSearch) {
  workspace("w", "match");
  sticky("s", "w", "match", "u");
  // SQLite does not convert a blob stored in a text column. The sticky still matches by name, so
  // its row is reached and reading the address, index 4 of the SELECT, fails.
  exec("UPDATE stickies SET url = x'00'");
  EXPECT_EQ(home_search(state, "match").error().message, "Invalid column type Blob at index: 4, name: url");

  // Without the tab table there are simply no open tabs.
  exec("UPDATE stickies SET url = 'u'; DROP TABLE tabs;");
  EXPECT_EQ(search("match"), (Ids{{"w"}, {"s"}, {}}));
}

}  // namespace
}  // namespace zv::store
