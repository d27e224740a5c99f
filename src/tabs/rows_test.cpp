#include "tabs/rows.h"

#include "tabs/test_support.h"

namespace zv::tabs {
namespace {

using testing::LogCapture;
using testing::TabFixture;

class RowsTest : public TabFixture {};

TEST_F(RowsTest, AnOldTableGainsItsColumnsAndItsRowsLandInTheirWorkspaceWindow) {
  testing::TempDir old_dir("zv-tabs-old");
  {
    auto db = store::Db::open(old_dir.path / "old.db").value();
    ASSERT_TRUE(db.exec("CREATE TABLE tabs (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, url TEXT NOT NULL, "
                        "title TEXT, position INTEGER NOT NULL DEFAULT 0, is_active INTEGER NOT NULL DEFAULT 0, "
                        "is_pinned INTEGER NOT NULL DEFAULT 0, is_focused INTEGER NOT NULL DEFAULT 0, "
                        "created_at TEXT NOT NULL DEFAULT (datetime('now')));"
                        "INSERT INTO tabs (id, workspace_id, url) VALUES ('t1', 'w1', 'https://a.example/');"));
    ASSERT_TRUE(create_tabs_table(db));
    EXPECT_EQ(db.template query_value<std::string>("SELECT window_id FROM tabs WHERE id = 't1'").value(), "w1");
    ASSERT_TRUE(db.exec("INSERT INTO tabs (id, workspace_id, url, window_id, is_incognito) "
                        "VALUES ('p', 'w1', 'https://p.example/', 'w1', 1);"
                        "INSERT INTO tabs (id, workspace_id, url, window_id) VALUES ('e', 'w2', 'x', '');"));
    // Every column exists now: a second opening adds nothing, back-fills the empty window
    // id and removes the stored private row.
    ASSERT_TRUE(create_tabs_table(db));
    EXPECT_EQ(db.template query_value<std::string>("SELECT window_id FROM tabs WHERE id = 'e'").value(), "w2");
    EXPECT_EQ(db.template query_value<std::int64_t>("SELECT COUNT(*) FROM tabs WHERE id = 'p'").value(), 0);
    EXPECT_EQ(db.template query_value<std::int64_t>("SELECT COUNT(*) FROM pragma_table_info('tabs')").value(), 12);
    EXPECT_EQ(db.template query_value<std::int64_t>(
                  "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_tabs_window_position'").value(), 1);
  }
}

TEST_F(RowsTest, ListingOrdersByPositionHealsSeveralActiveRowsAndReadsFlags) {
  LogCapture log;
  add_tab("c", "w", "w", "https://c/", 3, true);
  add_tab("a", "w", "w", "https://a/", 1, true);
  add_tab("b", "w", "w", "https://b/", 2);
  add_tab("other", "w", "torn_x", "https://o/", 0, true);
  note_tab_audible(app, "b", true);
  {
    auto rt = tab_runtime(app.states()).sleeping_tabs.lock();
    (*rt)->insert("c");
  }
  auto tabs = list("w");
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(tabs[0].id, "a");
  EXPECT_TRUE(tabs[0].is_active);
  EXPECT_FALSE(tabs[2].is_active);
  EXPECT_TRUE(tabs[1].is_audible);
  EXPECT_TRUE(tabs[2].is_asleep);
  EXPECT_EQ(query<std::int64_t>("SELECT is_active FROM tabs WHERE id = 'c'"), 0);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"tabs_for: healed multiple active rows in w (kept a)"});
  // Healed: the next listing writes and logs nothing.
  list("w");
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(list("empty").empty());
}

TEST_F(RowsTest, TheRecordCarriesTwelveKeysAndANullTitle) {
  add_tab("a", "w", "w", "https://a/", 0);
  const Json j = serialize_tab(list("w").at(0));
  std::set<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"id", "workspaceId", "url", "title", "position", "isActive", "isPinned",
                                         "isFocused", "isMuted", "isIncognito", "isAudible", "isAsleep"}));
  EXPECT_TRUE(j["title"].is_null());
  EXPECT_EQ(serialize_tab_list_payload({})["tabs"], Json::array());
}

TEST_F(RowsTest, AnUnreadableRowFailsTheWholeListing) {
  add_tab("a", "w", "w", "https://a/", 0);
  exec("INSERT INTO tabs (id, workspace_id, url, window_id, position) VALUES ('bad', 'w', x'4142', 'w', 1)");
  auto l = state().lock("test").value();
  auto r = tabs_for(app, *l, "w");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("index: 2"), std::string::npos) << r.error().message;
}

TEST_F(RowsTest, PrivateTabsAreListedButNeverStored) {
  add_tab("a", "w", "w", "https://a/", 0);
  add_tab("p", "w", "w", "https://secret/", 1, true, true);
  auto tabs = list("w");
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_TRUE(tabs[1].is_incognito);
  {
    auto l = state().lock("test").value();
    EXPECT_EQ(next_tab_position(*l, "w").value(), 2);
    EXPECT_EQ(tab_url(*l, "p").value(), "https://secret/");
    EXPECT_EQ(tab_window_and_active(*l, "p").value(), (std::pair<std::string, bool>("w", true)));
    ASSERT_TRUE(set_tab_title(*l, "p", "Secret"));
    ASSERT_TRUE(set_tab_muted_flag(*l, "p", true));
    EXPECT_EQ(set_tab_url(*l, "nope", "x").error().message, kNoRowText);
    EXPECT_EQ(tab_url(*l, "nope").error().message, kNoRowText);
    EXPECT_EQ(l->query_value<std::int64_t>("SELECT COUNT(*) FROM main.tabs WHERE is_incognito = 1").value(), 0);
  }
  // A second connection on the same file sees only the ordinary tab.
  auto other = store::open_account_db(dir.path, "acc", testing::test_key());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->query_value<std::int64_t>("SELECT COUNT(*) FROM tabs").value(), 1);
  EXPECT_EQ(other->query_value<std::string>("SELECT id FROM tabs").value(), "a");
}

TEST_F(RowsTest, ATransactionCoversBothTablesAndAFailureUndoesBoth) {
  add_tab("a", "w", "w", "https://a/", 0, true);
  add_tab("p", "w", "w", "https://p/", 1, false, true);
  auto l = state().lock("test").value();
  auto r = store::in_transaction(*l, [&]() -> Result<void> {
    ZV_CHECK(delete_tab_row(*l, "a"));
    ZV_CHECK(delete_tab_row(*l, "p"));
    return fail("stop");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(l->query_value<std::int64_t>("SELECT COUNT(*) FROM main.tabs").value(), 1);
  EXPECT_EQ(l->query_value<std::int64_t>("SELECT COUNT(*) FROM temp.private_tabs").value(), 1);
}

}  // namespace
}  // namespace zv::tabs
