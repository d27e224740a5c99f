/*
 * Drives the tab operations against the fixture's database, windows and views, and checks what
 * each leaves behind. A test seeds tab rows, calls an operation, mostly through on_worker since
 * these operations wait on the main thread for their view work, and then compares the rows, the
 * active tab the runtime holds for the window, the views and the events sent. The rows' active
 * mark and the runtime's active tab are separate records, and several tests set them apart on
 * purpose to show which one an operation follows. Others make inserts fail to show that a change
 * is written whole or not at all.
 */
#include "tabs/tab_ops.h"

#include "tabs/test_support.h"

namespace zv::tabs {
namespace {

using testing::LogCapture;
using testing::TabFixture;

// Gives each test an open window labelled "w" for the workspace of the same name. Operations that
// have to show a tab fail without a window, so a test of that failure names another label.
class TabOpsTest : public TabFixture {
 protected:
  void SetUp() override {
    TabFixture::SetUp();
    open_window("w");
  }
  // Leaving out the window means the workspace's own window, and leaving out the address means the
  // new tab page. The call runs on a worker because create holds TabOps while it asks the main
  // thread to show the view.
  Result<void> create(const std::string& ws, std::optional<std::string> window, std::optional<std::string> url,
                      std::optional<bool> priv = std::nullopt) {
    return on_worker([&] { return create_tab_core(app, ws, window, url, priv); });
  }
  // The workspace is fixed to "w"; the window may be named wrongly on purpose, since close goes by
  // the tab's own row.
  Result<void> close(const std::string& tab, std::optional<std::string> window = std::nullopt) {
    return on_worker([&] { return close_tab(app, "w", tab, window); });
  }
  // Makes each insert into the stored tabs table fail with "disk full", while updates and deletes
  // still work. ABORT undoes only the failing statement, so it is up to the operation to roll back
  // what it wrote earlier in its transaction. The trigger lasts until it is dropped or the
  // connection closes.
  void abort_inserts() { exec("CREATE TEMP TRIGGER no_insert BEFORE INSERT ON main.tabs BEGIN SELECT RAISE(ABORT, 'disk full'); END"); }
  // A query that yields no value becomes -1, so that it can't pass for a count of zero.
  std::int64_t count(const std::string& sql) { return query<std::int64_t>(sql).value_or(-1); }
};

TEST_F(TabOpsTest, CreateOpensActiveTabsAtTheEndAndShowsThem) {
  ASSERT_TRUE(create("w", std::nullopt, std::nullopt));
  ASSERT_TRUE(create("w", std::nullopt, std::nullopt, true));
  auto tabs = list("w");
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[0].url, "zorvane://newtab");
  EXPECT_EQ(tabs[0].title, "New tab");
  EXPECT_FALSE(tabs[0].is_active);
  EXPECT_EQ(tabs[1].url, "zorvane://newtab?private=1");
  EXPECT_EQ(tabs[1].title, "Private tab");
  EXPECT_TRUE(tabs[1].is_incognito && tabs[1].is_active);
  // The first tab took position 0, so the second goes to 1.
  EXPECT_EQ(tabs[1].position, 1);
  // The private tab has its view, shown at the tab area, and is the group's active tab.
  auto v = view_of(tabs[1].id);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->bounds(), (platform::Rect{56, 156, 1224, 564}));
  EXPECT_TRUE(built.back().is_private);
  // Showing another tab doesn't close the earlier one's view: it stays alive, parked at the hidden
  // offset.
  EXPECT_EQ(view_of(tabs[0].id)->bounds().y, kHiddenViewY);
  EXPECT_EQ(get_tab_group(app, "w")->active_tab_id, tabs[1].id);
  EXPECT_EQ(event_names("tabs-changed-").size(), 2u);
  EXPECT_EQ(app.events("url-changed-w").back(), "zorvane://newtab?private=1");
  // main.tabs is the stored table. A private tab is listed for the window like the others but must
  // leave no row there.
  EXPECT_EQ(count("SELECT COUNT(*) FROM main.tabs WHERE is_incognito = 1"), 0);
}

TEST_F(TabOpsTest, CreatePositionsRefusalsAndTheMissingWindow) {
  add_tab("a", "w", "w", "https://a/", 0);
  add_tab("b", "w", "w", "https://b/", 1);
  // The gap shows how the end is found: the next tab gets the highest position plus one, 8, and
  // not the number of tabs, 3.
  add_tab("c", "w", "w", "https://c/", 7);
  ASSERT_TRUE(create("w", std::nullopt, "https://d/"));
  EXPECT_EQ(list("w").back().position, 8);

  struct Case {
    std::string url;
    bool opens;
  };
  // A refused address isn't an error: create still succeeds and adds no tab, so only the row count
  // tells the two outcomes apart.
  for (const auto& c : std::vector<Case>{{"chrome://settings", false},
                                         {"chrome-search://local-ntp", false},
                                         {"edge://flags", false},
                                         {"chrome://kill/", true},
                                         {"edge://crash", true},
                                         {"CHROME://settings", true}}) {
    // Counted afresh for each case, since the cases that open leave their tab behind.
    const auto before = list("w").size();
    ASSERT_TRUE(create("w", std::nullopt, c.url)) << c.url;
    EXPECT_EQ(list("w").size(), before + (c.opens ? 1 : 0)) << c.url;
  }
  LogCapture log;
  // No window carries this label, so the new tab could not be shown. The call has to fail and
  // leave no row under the label, or a tab would exist that no window shows.
  auto r = create("w", "torn_gone", "https://x/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Open the Workspace first.");
  EXPECT_TRUE(list("torn_gone").empty());
}

TEST_F(TabOpsTest, BuiltInPagesAreReusedOnlyWhenTheyMatchByteForByte) {
  add_tab("inv", "w", "w", "zorvane://invoices?sel=1", 0);
  add_tab("files", "w", "w", "zorvane://files", 1);
  add_tab("pct", "w", "w", "zorvane://chatXs", 2);
  add_tab("web", "w", "w", "https://a/", 3, true);
  // An address without a query matches a tab on the same page whatever query that tab has. The tab
  // is reused, its stored address loses "?sel=1", and the page is told to reset so that it doesn't
  // stay on the old selection.
  ASSERT_TRUE(create("w", std::nullopt, "zorvane://invoices"));
  EXPECT_EQ(list("w").size(), 4u);
  EXPECT_EQ(active_id("w"), "inv");
  EXPECT_EQ(query<std::string>("SELECT url FROM tabs WHERE id = 'inv'"), "zorvane://invoices");
  EXPECT_EQ(app.events("invoices-reset").size(), 1u);
  EXPECT_EQ(app.events("invoices-reset")[0], (Json{{"workspaceId", "w"}}));

  // Another letter case is another page, and a query needs an exact match.
  ASSERT_TRUE(create("w", std::nullopt, "zorvane://Invoices"));
  ASSERT_TRUE(create("w", std::nullopt, "zorvane://files?folder=1"));
  EXPECT_EQ(list("w").size(), 6u);
  EXPECT_TRUE(app.events("cfm-reset").empty());
  // LIKE wildcards in an address are plain characters.
  ASSERT_TRUE(create("w", std::nullopt, "zorvane://chat_s"));
  EXPECT_EQ(list("w").size(), 7u);
}

TEST_F(TabOpsTest, SwitchActsInTheTabsOwnWindowAndWakesSleepingTabs) {
  open_torn_window("w", "torn_1");
  add_tab("a", "w", "w", "https://a/", 0, true);
  add_tab("b", "w", "w", "https://b/", 1);
  add_tab("t", "w", "torn_1", "https://t/", 0, true);
  {
    // The sleeping set belongs to the runtime and not to the rows. Marking "b" here, with no view
    // built for it, makes the switch take the waking path.
    auto l = tab_runtime(app.states()).sleeping_tabs.lock();
    (*l)->insert("b");
  }
  LogCapture log;
  // Tab "b" sits in "w" while the call names "torn_1". The tab's own window wins, so its view must
  // be built in "ws_w" and the torn-off window must keep showing "t".
  ASSERT_TRUE(on_worker([&] { return activate_tab(app, "w", "b", "torn_1"); }));
  EXPECT_EQ(active_id("w"), "b");
  EXPECT_EQ(active_id("torn_1"), "t");  // the named window is left alone
  EXPECT_FALSE(list("w")[1].is_asleep);
  EXPECT_EQ(view_of("b")->window_label(), "ws_w");
  EXPECT_EQ(view_of("b")->navigations().back(), "https://b/");
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "tab wake b (was asleep)"), lines.end());

  // Switching to a tab that has no row succeeds and only logs, so a click that arrives after the
  // tab was closed gives the user no error.
  ASSERT_TRUE(on_worker([&] { return activate_tab(app, "w", "gone", std::nullopt); }));
  EXPECT_EQ(log.lines().back(), "switch_tab gone: tab is gone - ignored");
}

TEST_F(TabOpsTest, CloseChoosesTheLastTabAndKeepsHistory) {
  struct Case {
    std::string close;
    std::string active_before;
    std::optional<std::string> active_after;
  };
  // Closing the active tab moves to the last one left by position: without T2 that is T3, and
  // without T3 it is T2. Closing T1 while T2 is active moves nothing.
  for (const auto& c : std::vector<Case>{{"T2", "T2", "T3"}, {"T3", "T3", "T2"}, {"T1", "T2", "T2"}}) {
    // Deleting rows directly bypasses close_tab and so adds no history, which is why the three
    // cases leave exactly three closed entries.
    exec("DELETE FROM tabs");
    for (int i = 1; i <= 3; ++i) add_tab("T" + std::to_string(i), "w", "w", "https://t" + std::to_string(i) + "/", i, c.active_before == "T" + std::to_string(i));
    ASSERT_TRUE(close(c.close)) << c.close;
    EXPECT_EQ(active_id("w"), c.active_after) << c.close;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM closed_tabs"), 3);

  // The last tab of the workspace window gives way to the start page.
  exec("DELETE FROM tabs");
  add_tab("only", "w", "w", "zorvane://newtab", 0, true);
  ASSERT_TRUE(close("only"));
  auto tabs = list("w");
  // The window is never left empty: closing its only tab puts one active start page there and
  // reports that page's address.
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].url, kDefaultTabUrl);
  EXPECT_TRUE(tabs[0].is_active);
  EXPECT_EQ(count("SELECT COUNT(*) FROM closed_tabs"), 3);  // not a web page: not remembered
  EXPECT_EQ(app.events("url-changed-w").back(), kDefaultTabUrl);
}

TEST_F(TabOpsTest, AClosedTabThatWasPlayingIsPlayingNoMore) {
  add_tab("sound", "w", "w", "https://radio.example/", 0, false);
  add_tab("quiet", "w", "w", "https://t/", 1, true);
  note_tab_audible(app, "sound", true);
  // The audible mark is kept by tab id, apart from the row. If close left it behind,
  // any_tab_audible would go on answering true for a tab that no longer exists.
  ASSERT_TRUE(close("sound"));
  EXPECT_FALSE(is_tab_audible(app, "sound"));
  EXPECT_FALSE(any_tab_audible(app));
}

TEST_F(TabOpsTest, TheTwentySixthCloseDropsTheOldestAndPrivateTabsLeaveNoHistory) {
  for (int i = 0; i < 26; ++i) {
    add_tab("k" + std::to_string(i), "w", "w", "https://k" + std::to_string(i) + "/", i);
    clock.advance_ms(5);
    // The fixture's clock and the real one both move on between closes, so whichever one stamps
    // the entries, they have distinct times and "the oldest" has a single answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(close("k" + std::to_string(i)));
  }
  // k0 to k25 make 26 closes. The last one pushes out k0, and k1 to k25 remain.
  EXPECT_EQ(count("SELECT COUNT(*) FROM closed_tabs WHERE group_key = 'w'"), 25);
  EXPECT_EQ(count("SELECT COUNT(*) FROM closed_tabs WHERE url = 'https://k0/'"), 0);
  add_tab("p", "w", "w", "https://private/", 40, false, true);
  ASSERT_TRUE(close("p"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM closed_tabs WHERE url = 'https://private/'"), 0);
}

TEST_F(TabOpsTest, ClosingTheLastTabOfATornWindowClosesIt) {
  open_torn_window("w", "torn_2");
  add_tab("t", "w", "torn_2", "https://t/", 0, true);
  // Unlike the workspace window, a torn-off window gets no start page when its last tab goes: the
  // window itself closes, and no tab change is announced for a label that has no window any more.
  ASSERT_TRUE(close("t", "torn_2"));
  EXPECT_FALSE(app.shell().find_window("torn_2"));
  EXPECT_TRUE(app.events("tabs-changed-torn_2").empty());
}

TEST_F(TabOpsTest, AFailedInsertLeavesTheClosedTabInPlace) {
  add_tab("only", "w", "w", "https://a/", 0, true);
  // Closing the only tab needs an insert, for the start page that replaces it. With that insert
  // refused, the tab's deletion has to be undone too, or the window would be left with no tab.
  abort_inserts();
  auto r = close("only");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "disk full");
  EXPECT_EQ(ids("w"), std::vector<std::string>{"only"});
  EXPECT_EQ(active_id("w"), "only");
}

TEST_F(TabOpsTest, FaultsNeverLoseATabOrTheActiveTab) {
  add_tab("a", "w", "w", "https://a/", 0, true);
  abort_inserts();
  // A refused insert of a new tab leaves the window's active tab as it was.
  ASSERT_FALSE(create("w", std::nullopt, "https://new/"));
  EXPECT_EQ(active_id("w"), "a");
  ASSERT_FALSE(on_worker([&] { return send_tab_to_workspace(app, "a", "w2"); }));
  EXPECT_TRUE(list("w2").empty());
  // The tabs seeded below are inserted into the same table, so the trigger has to go first.
  exec("DROP TRIGGER no_insert");

  // A close that names another window acts in the tab's own window.
  open_torn_window("w", "torn_3");
  add_tab("t1", "w", "torn_3", "https://t1/", 0);
  add_tab("t2", "w", "torn_3", "https://t2/", 1, true);
  // "t2" lives in "torn_3" although the call names "w". The next active tab is chosen in "torn_3",
  // "w" is not touched, and the history entry is filed under "torn_3".
  ASSERT_TRUE(close("t2", std::string("w")));
  EXPECT_EQ(active_id("torn_3"), "t1");
  EXPECT_EQ(active_id("w"), "a");
  EXPECT_EQ(count("SELECT COUNT(*) FROM closed_tabs WHERE group_key = 'torn_3'"), 1);
}

TEST_F(TabOpsTest, PrivateTabOperationsNeverReachTheStoredTable) {
  add_tab("src", "w", "w", "https://src/", 0, true);
  ASSERT_TRUE(create("w", std::nullopt, std::nullopt, true));
  // The active tab is the private new tab page, so it is swapped for the address, not added to.
  // The replacement has to stay private.
  ASSERT_TRUE(on_worker([&] { return open_url_here(app, "w", "https://private.example/", std::nullopt, nullptr); }));
  // The last tab in the list is the private one just swapped in, and a link opened from it
  // inherits its privacy.
  on_worker([&] { open_in_new_tab_core(app, list("w").back().id, "https://second.example/", false, true); return 0; });
  // Here the source is an ordinary tab, so the privacy comes from the operation and not from the
  // tab.
  on_worker([&] { open_private_tab_from(app, "src", "https://third.example/"); return 0; });
  const auto tabs = list("w");
  // One ordinary source, the swapped tab and the two opened from links make four. The swap itself
  // added none.
  ASSERT_EQ(tabs.size(), 4u);
  for (std::size_t i = 1; i < tabs.size(); ++i) EXPECT_TRUE(tabs[i].is_incognito) << tabs[i].url;
  ASSERT_TRUE(close(tabs[1].id));
  EXPECT_EQ(count("SELECT COUNT(*) FROM main.tabs WHERE is_incognito = 1"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM main.tabs"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM closed_tabs"), 0);
  auto other = store::open_account_db(dir.path, "acc", testing::test_key());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->query_value<std::int64_t>("SELECT COUNT(*) FROM tabs WHERE url LIKE '%example%'").value(), 0);
}

TEST_F(TabOpsTest, TheSwapKeepsTheTabInItsOwnWorkspace) {
  add_tab("n", "home", "w", "zorvane://newtab", 0, true);
  ASSERT_TRUE(on_worker([&] { return open_url_here(app, "elsewhere", "https://x/", std::string("w"), nullptr); }));
  // windowId that is no torn label: the workspace named acts; here that window is empty.
  EXPECT_EQ(list("w").at(0).id, "n");
  platform::ViewOptions o;
  // A tab's view is labelled "tabwv_" followed by the tab's id, and by that label the sender
  // stands for tab "n".
  o.label = "tabwv_n";
  auto sender = app.shell().create_view("ws_w", o).value();
  // The sender decides which tab is swapped, even though the call names another workspace. The new
  // tab must take its workspace from the tab it replaces, "home", and not from the caller's
  // "elsewhere".
  ASSERT_TRUE(on_worker([&] { return open_url_here(app, "elsewhere", "https://x/", std::nullopt, sender); }));
  auto tabs = list("w");
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].workspace_id, "home");
  EXPECT_EQ(tabs[0].url, "https://x/");
}

TEST_F(TabOpsTest, ReopenWalksBackAndKeepsTheEntryWhenItFails) {
  add_tab("a", "w", "w", "https://a/", 0);
  add_tab("b", "w", "w", "https://b/", 1, true);
  add_tab("c", "w", "w", "https://c/", 2);
  ASSERT_TRUE(close("a"));
  // The pause gives "c" a later closing time than "a", so the newest entry is certain.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  ASSERT_TRUE(close("c"));
  ASSERT_TRUE(on_worker([&] { return reopen_closed_tab(app, "w", std::nullopt); }));
  EXPECT_EQ(list("w").back().url, "https://c/");
  // No window for the entry's group: the reopen fails and the entry stays.
  exec("INSERT INTO closed_tabs VALUES ('e1', 'local', 'w', 'torn_closed', 'https://t/', 1)");
  // The entry may be removed only once its tab is open again. Here there is no window to open it
  // in, so it has to remain for a later try.
  auto r = on_worker([&] { return reopen_closed_tab(app, "w", std::string("torn_closed")); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Open the Workspace first.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM closed_tabs WHERE id = 'e1'"), 1);
  // The entry for "c" was used up by the first reopen, so this one goes a step further back, to
  // "a". The entry under "torn_closed" belongs to another group and is passed over.
  ASSERT_TRUE(on_worker([&] { return reopen_closed_tab(app, "w", std::nullopt); }));
  EXPECT_EQ(list("w").back().url, "https://a/");
  ASSERT_TRUE(on_worker([&] { return reopen_closed_tab(app, "w", std::nullopt); }));  // empty history
  EXPECT_EQ(count("SELECT COUNT(*) FROM closed_tabs WHERE group_key = 'w'"), 0);
}

// The rows' active mark can be another computer's (a teammate's click, pulled): closing the
// tab it marks, while this window shows another, leaves the window where it is.
TEST_F(TabOpsTest, ClosingATabBehindTheShownOneKeepsTheWindowWhereItIs) {
  add_tab("a", "w", "w", "https://a/", 0, true);
  add_tab("b", "w", "w", "https://b/", 1);
  add_tab("c", "w", "w", "https://c/", 2);
  // Activating sets both records to "a", the row's mark and the runtime's active tab; the update
  // below then moves only the mark.
  ASSERT_TRUE(on_worker([&] { return activate_tab(app, "w", "a", std::nullopt); }));
  exec("UPDATE tabs SET is_active = (id = 'b')");  // the mark another computer's pull left
  const auto told = app.events("url-changed-w").size();
  ASSERT_TRUE(close("b"));
  EXPECT_EQ(get_tab_group(app, "w")->active_tab_id, "a");
  // The closed row carried the mark, so it has to pass to the tab the window really shows.
  // Choosing the last tab here would have given "c".
  EXPECT_EQ(active_id("w"), "a");
  // The window still shows the same page, so no new address may be announced.
  EXPECT_EQ(app.events("url-changed-w").size(), told);
  // The shown tab closed while the rows mark another: the window moves on.
  exec("UPDATE tabs SET is_active = (id = 'c')");
  ASSERT_TRUE(close("a"));
  EXPECT_EQ(get_tab_group(app, "w")->active_tab_id, "c");
  EXPECT_EQ(active_id("w"), "c");
}

// A pull removed rows of tabs this computer has views of: the views close, and the window
// that showed one follows the rows' active tab, else its last one, else a start page.
TEST_F(TabOpsTest, TabsClosedElsewhereLeaveTheirViewsAndTheWindowFollows) {
  struct Case {
    const char* name;
    std::vector<std::string> removed;
    std::optional<std::string> marked;  // the row the other computer made active
    std::string shown_after;            // "" for a new start page
  };
  const std::vector<Case> cases = {
      {"the shown tab, another marked active", {"a"}, "b", "b"},
      {"the shown tab, none marked", {"a"}, std::nullopt, "c"},
      {"a tab behind the shown one", {"b"}, "a", "a"},
      {"every tab", {"a", "b", "c"}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM tabs");
    add_tab("a", "w", "w", "https://a/", 0, true);
    add_tab("b", "w", "w", "https://b/", 1);
    add_tab("c", "w", "w", "https://c/", 2);
    // Each activation builds a view, so all three tabs have one to lose, and "a" comes last to be
    // the one shown.
    for (const char* id : {"b", "c", "a"}) ASSERT_TRUE(on_worker([&] { return activate_tab(app, "w", id, std::nullopt); }));
    ASSERT_EQ(get_tab_group(app, "w")->active_tab_id, "a");
    // The row goes without close_tab, as a pulled deletion would remove it. The view and the
    // runtime's active tab are still there and are what settling has to put right.
    for (const auto& id : c.removed) exec("DELETE FROM tabs WHERE id = '" + id + "'");
    if (c.marked) exec(std::string("UPDATE tabs SET is_active = (id = '") + *c.marked + "')");
    else exec("UPDATE tabs SET is_active = 0");
    // The result counts closed views, one for each removed row here. A start page opened in their
    // place doesn't change it.
    EXPECT_EQ(on_worker([&] { return settle_removed_tabs(app); }), c.removed.size());
    for (const auto& id : c.removed) EXPECT_FALSE(view_of(id) && view_of(id)->alive()) << id;
    const auto now = get_tab_group(app, "w")->active_tab_id;
    ASSERT_TRUE(now);
    if (c.shown_after.empty()) {
      ASSERT_EQ(list("w").size(), 1u);
      EXPECT_EQ(list("w")[0].url, kDefaultTabUrl);
      EXPECT_EQ(*now, list("w")[0].id);
    } else {
      // With no row marked, the last by position is shown, so removing "a" leads to "c" and not to
      // its neighbour "b".
      EXPECT_EQ(*now, c.shown_after);
    }
    EXPECT_EQ(active_id("w"), *now);
    EXPECT_TRUE(view_of(*now) && view_of(*now)->alive());
  }
  // Nothing gone: nothing closed, nothing told.
  const auto told = event_names("url-changed-").size();
  // The last case left a single start page with its row and view in step, so a second round finds
  // no work and must not announce an address.
  EXPECT_EQ(on_worker([&] { return settle_removed_tabs(app); }), 0u);
  EXPECT_EQ(event_names("url-changed-").size(), told);
}

// Closed elsewhere (the row's deletion pulled) while a form of its page holds what the user
// typed: the tab stays, with its page and its place in the strip, on this computer only, and
// is told once; once its page no longer holds typing (the form sent, the page left), the next
// settling closes it as asked. Without typing it closes as before.
TEST_F(TabOpsTest, ATabWhoseFormHoldsTypingIsNotClosedUnderItByAPulledDeletion) {
  struct Case {
    const char* name;
    bool typing;
  };
  for (const Case c : {Case{"typing in a form", true}, Case{"nothing typed", false}}) {
    SCOPED_TRACE(c.name);
    // Both tables are emptied, so that no row from the case before can be listed here.
    exec("DELETE FROM tabs; DELETE FROM temp.private_tabs");
    add_tab("a", "w", "w", "https://a/", 0, true);
    add_tab("b", "w", "w", "https://b/", 1);
    exec("UPDATE tabs SET title = 'Design review' WHERE id = 'a'");
    for (const char* id : {"b", "a"}) ASSERT_TRUE(on_worker([&] { return activate_tab(app, "w", id, std::nullopt); }));
    ASSERT_TRUE(view_of("a") && view_of("a")->alive());
    note_form_typing(app, "a", c.typing);
    // The pull's write of the deletion: kept, or written as it came.
    {
      // The lock is held only for the pull's own write, as in a real pull. It must be released
      // before settling, which needs the database itself.
      auto l = state().lock("test").value();
      auto kept = keep_tab_holding_typing(app.states().get<TabRuntime>(), *l, "a");
      ASSERT_TRUE(kept) << kept.error().message;
      EXPECT_EQ(*kept, c.typing);
      // False means that nothing was kept and the deletion is still the caller's to write. After
      // true it must not be written.
      if (!*kept) {
        ASSERT_TRUE(l->exec("DELETE FROM main.tabs WHERE id = 'a'"));
      }
    }
    // The stored row is gone in both cases. When the tab is kept, the window's list below still
    // holds it, so its row now lives outside the stored table.
    EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM main.tabs WHERE id = 'a'"), 0) << "never on the server again";
    const auto closed = on_worker([&] { return settle_removed_tabs(app); });
    const auto told = take_tabs_kept_for_typing(app);
    if (!c.typing) {
      EXPECT_EQ(closed, 1u);
      EXPECT_FALSE(view_of("a") && view_of("a")->alive());
      EXPECT_EQ(ids("w"), std::vector<std::string>{"b"});
      EXPECT_TRUE(told.empty());
      continue;
    }
    EXPECT_EQ(closed, 0u);
    ASSERT_TRUE(view_of("a") && view_of("a")->alive());
    EXPECT_EQ(view_of("a")->url(), "https://a/") << "the page, and what was typed in it, stay";
    EXPECT_EQ(get_tab_group(app, "w")->active_tab_id, "a");
    EXPECT_EQ(ids("w"), (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(kept_for_typing_text(told[0]),
              "Design review was closed on another computer or by a teammate. It stays open here, since a form in it "
              "holds what you typed: send the form or close the tab when you are done.");
    EXPECT_EQ(told[0].workspace_id, "w");
    EXPECT_TRUE(take_tabs_kept_for_typing(app).empty()) << "told once";
    // Settling again while the typing is there changes nothing.
    EXPECT_EQ(on_worker([&] { return settle_removed_tabs(app); }), 0u);
    EXPECT_TRUE(view_of("a") && view_of("a")->alive());
    // The form sent: the page that held the typing is gone, and the tab closes as asked.
    note_form_typing(app, "a", false);
    EXPECT_EQ(on_worker([&] { return settle_removed_tabs(app); }), 1u);
    EXPECT_FALSE(view_of("a") && view_of("a")->alive());
    EXPECT_EQ(ids("w"), std::vector<std::string>{"b"});
    EXPECT_EQ(get_tab_group(app, "w")->active_tab_id, "b");
  }
}

TEST_F(TabOpsTest, SendMakesAnOrdinaryInactiveCopyAtTheEndOfTheTarget) {
  add_tab("p", "w", "w", "https://secret/", 0, true, true);
  add_tab("x", "w2", "w2", "https://x/", 4, true);
  // The source is private and active, yet the copy is neither. It goes behind "x", at 4 + 1 = 5,
  // and the target window keeps showing "x".
  ASSERT_TRUE(send_tab_to_workspace(app, "p", "w2"));
  auto tabs = list("w2");
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[1].position, 5);
  EXPECT_FALSE(tabs[1].is_incognito || tabs[1].is_active);
  EXPECT_EQ(active_id("w2"), "x");
  ASSERT_TRUE(send_tab_to_workspace(app, "p", "empty"));
  EXPECT_EQ(list("empty").at(0).position, 0);
  // An unknown tab is an error, and it must not leave a half-made copy in the target.
  auto r = send_tab_to_workspace(app, "nope", "w2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kNoRowText);
  EXPECT_EQ(list("w2").size(), 2u);
}

TEST_F(TabOpsTest, OpenHereSwapsABuiltInPageAtItsPlace) {
  add_tab("a", "w", "w", "https://a/", 0);
  // Position 3 leaves a gap after 0, so taking over the old place (3) can't be confused with
  // renumbering, which would give 1, or with adding at the end, which would give 4.
  add_tab("n", "w", "w", "zorvane://newtab?private=1", 3, true, true);
  on_worker([&] { return activate_tab(app, "w", "n", std::nullopt); });
  // An address typed without a scheme gets https. The quote mark reaches the new view unchanged,
  // since it is loaded by a navigation and not through a script.
  ASSERT_TRUE(on_worker([&] { return open_url_here(app, "w", "example.com/a\"b", std::nullopt, nullptr); }));
  auto tabs = list("w");
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_NE(tabs[1].id, "n");
  EXPECT_EQ(tabs[1].position, 3);
  EXPECT_TRUE(tabs[1].is_incognito && tabs[1].is_active);
  EXPECT_EQ(tabs[1].url, "https://example.com/a\"b");
  EXPECT_FALSE(app.shell().find_view("tabwv_n"));
  EXPECT_EQ(view_of(tabs[1].id)->navigations().back(), "https://example.com/a\"b");
  EXPECT_EQ(app.events("url-changed-w").back(), "https://example.com/a\"b");
}

TEST_F(TabOpsTest, AProgramPageTypedOnTheNewTabPageOpensInThatTab) {
  struct Case {
    const char* what;
    const char* current;  // the active tab's page
    const char* typed;
    bool invoices_elsewhere;
    const char* active_after;  // "new": a tab at the current one's place; else the id
    std::size_t tabs_after;
  };
  const Case cases[] = {
      {"the new tab page takes the program page's place", "zorvane://newtab", "zorvane://invoices", false, "new", 2},
      {"so does a private one", "zorvane://newtab?private=1", "zorvane://invoices?open=a1", false, "new", 2},
      {"a page another tab shows is shown there", "zorvane://newtab", "zorvane://invoices", true, "inv", 2},
      {"another program page is left as it is", "zorvane://files", "zorvane://invoices", false, "cur", 2},
      {"a web page is left as it is", "https://a.test/", "zorvane://invoices", false, "cur", 2},
      {"the new tab page typed on itself changes nothing", "zorvane://newtab", "zorvane://newtab", false, "cur", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM main.tabs");
    exec("DELETE FROM temp.private_tabs");
    const bool priv = std::string_view(c.current).find("private") != std::string_view::npos;
    // Either way there is one other tab beside the current one, so two tabs before and two after
    // show that the swap replaced a tab and did not add one.
    if (c.invoices_elsewhere) add_tab("inv", "w", "w", "zorvane://invoices", 0);
    else add_tab("web", "w", "w", "https://b.test/", 0);
    add_tab("cur", "w", "w", c.current, 4, true, priv);
    ASSERT_TRUE(on_worker([&] { return activate_tab(app, "w", "cur", std::nullopt); }));
    ASSERT_TRUE(on_worker([&] { return open_url_here(app, "w", c.typed, std::nullopt, nullptr); }));
    auto tabs = list("w");
    const auto active = std::find_if(tabs.begin(), tabs.end(), [](const auto& t) { return t.is_active; });
    ASSERT_NE(active, tabs.end());
    if (std::string_view(c.active_after) == "new") {
      EXPECT_NE(active->id, "cur");
      EXPECT_EQ(active->url, c.typed);
      // The other tab is at 0 and the current one at 4, so 4 proves that the new tab took over the
      // old one's place.
      EXPECT_EQ(active->position, 4);
      EXPECT_EQ(active->is_incognito, priv);
      EXPECT_FALSE(app.shell().find_view("tabwv_cur"));
      // Named as the page it shows, not left as the new tab page it replaced.
      EXPECT_EQ(active->title, std::optional<std::string>("Invoices"));
      // The program's own page for it.
      EXPECT_NE(view_of(active->id)->navigations().back().find("view=invoices"), std::string::npos);
    } else {
      EXPECT_EQ(active->id, c.active_after);
    }
    EXPECT_EQ(tabs.size(), c.tabs_after);
  }
}

TEST_F(TabOpsTest, AFailedSwapKeepsTheTab) {
  add_tab("n", "w", "w", "zorvane://newtab", 0, true);
  // The swap inserts the new tab and removes the old one as a single change. With the insert
  // refused, the new tab page has to survive and stay active.
  abort_inserts();
  auto r = on_worker([&] { return open_url_here(app, "w", "https://x/", std::nullopt, nullptr); });
  ASSERT_FALSE(r);
  EXPECT_EQ(ids("w"), std::vector<std::string>{"n"});
  EXPECT_EQ(active_id("w"), "n");
}

TEST_F(TabOpsTest, AWebPageIsNavigatedInPlaceThroughAJsonStringLiteral) {
  add_tab("a", "w", "w", "https://a/", 0, true);
  on_worker([&] { return activate_tab(app, "w", "a", std::nullopt); });
  // The length is given because the text holds a zero character: without it the string would end
  // there, at 14 characters instead of 16.
  ASSERT_TRUE(on_worker([&] { return navigate_workspace(app, "w", std::string("https://q/\"x\\y\0z", 16), nullptr); }));
  // The quote, the backslash and the zero character arrive escaped, so none of them can end the
  // string literal early and turn the rest of the address into script.
  EXPECT_EQ(view_of("a")->scripts().back(), "window.location.href = \"https://q/\\\"x\\\\y\\u0000z\";");
  EXPECT_EQ(list("w").size(), 1u);
  // Built-in addresses are left to the toolbar.
  ASSERT_TRUE(on_worker([&] { return navigate_workspace(app, "w", "zorvane://bookmarks", nullptr); }));
  EXPECT_EQ(view_of("a")->scripts().size(), 1u);
}

TEST_F(TabOpsTest, NavigatingASleepingTab) {
  open_torn_window("w", "torn_s");
  add_tab("a", "w", "w", "https://a/", 0, true);
  add_tab("t", "w", "torn_s", "https://t/", 0, true);
  // This sets only the runtime's active tab and builds no view, which leaves both windows with a
  // sleeping active tab.
  set_group_active_tab(app, "w", "a");
  set_group_active_tab(app, "torn_s", "t");
  ASSERT_TRUE(on_worker([&] { return navigate_workspace(app, "w", "hello world", nullptr); }));
  auto tabs = list("w");
  // With no view to navigate, the workspace window opens a new tab instead, and text that isn't an
  // address becomes a search. The torn-off window below reports an error and gains no tab.
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[1].url, "https://www.google.com/search?q=hello+world");
  EXPECT_FALSE(tabs[1].is_incognito);
  auto r = on_worker([&] { return torn_navigate(app, "torn_s", "https://x/", nullptr); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "active tab webview not found");
  EXPECT_EQ(list("torn_s").size(), 1u);
}

TEST_F(TabOpsTest, ReorderPinAndFocus) {
  for (int i = 0; i < 4; ++i) add_tab("t" + std::to_string(i), "w", "w", "https://x/", i);
  add_tab("other", "w", "w2", "https://o/", 9);
  // "t1" is listed twice and its last place counts, which puts it behind "t2". "other" belongs to
  // another window, so it is skipped and keeps position 9.
  ASSERT_TRUE(reorder_tabs(app, {"t3", "t1", "other", "t0", "t2", "t1"}));
  EXPECT_EQ(ids("w"), (std::vector<std::string>{"t3", "t0", "t2", "t1"}));
  EXPECT_EQ(query<std::int64_t>("SELECT position FROM tabs WHERE id = 'other'"), 9);
  EXPECT_TRUE(reorder_tabs(app, {}));
  EXPECT_FALSE(reorder_tabs(app, {"nope", "t0"}));

  ASSERT_TRUE(set_tab_pinned(app, "t2", true));
  EXPECT_EQ(ids("w"), (std::vector<std::string>{"t2", "t3", "t0", "t1"}));
  ASSERT_TRUE(set_tab_pinned(app, "t1", true));
  // A newly pinned tab joins the end of the pinned ones, behind "t2", and all of them come before
  // the rest.
  EXPECT_EQ(ids("w"), (std::vector<std::string>{"t2", "t1", "t3", "t0"}));
  ASSERT_TRUE(set_tab_pinned(app, "t2", false));
  // An unpinned tab goes to the front of the ordinary ones, directly after the pinned "t1", not
  // back to where it was before.
  EXPECT_EQ(ids("w"), (std::vector<std::string>{"t1", "t2", "t3", "t0"}));
  // Positions are renumbered from 0 without gaps, so the last of four is at 3.
  EXPECT_EQ(list("w").back().position, 3);

  const auto notices = app.events("tabs-changed-w").size();
  ASSERT_TRUE(set_tab_focused(app, "t3", true));
  EXPECT_TRUE(list("w")[2].is_focused);
  EXPECT_FALSE(set_tab_focused(app, "nope", true));
  EXPECT_FALSE(set_tab_pinned(app, "nope", true));
  // Only the focus change that succeeded sends a notice; the two failed calls send none.
  EXPECT_EQ(app.events("tabs-changed-w").size(), notices + 1);
}

TEST_F(TabOpsTest, SnapshotReportsTheLiveAddressOfWebPagesOnly) {
  EXPECT_TRUE(active_tab_snapshot(app, "w", std::nullopt).is_null());
  add_tab("a", "w", "w", "https://a/", 0);
  add_tab("b", "w", "w", "https://b/", 1);
  // Neither tab is marked active, so the first by position stands in.
  EXPECT_EQ(active_tab_snapshot(app, "w", std::nullopt)["id"], "a");
  on_worker([&] { return activate_tab(app, "w", "b", std::nullopt); });
  {
    // The lock is confined to this block, as the snapshot that follows reads the database itself.
    auto l = state().lock("test").value();
    ASSERT_TRUE(set_tab_title(*l, "b", "Bee"));
  }
  EXPECT_EQ(active_tab_snapshot(app, "w", std::nullopt), (Json{{"id", "b"}, {"url", "https://b/"}, {"title", "Bee"}}));
  view_of("b")->load_url("https://b/moved");
  LogCapture log;
  EXPECT_EQ(active_tab_snapshot(app, "w", std::nullopt),
            (Json{{"id", "b"}, {"url", "https://b/moved"}, {"title", nullptr}}));
  // A blank view doesn't count as having moved, so the stored title is reported again.
  view_of("b")->load_url("about:blank");
  EXPECT_EQ(active_tab_snapshot(app, "w", std::nullopt)["title"], "Bee");
  // The runtime names a tab that has no row. The answer is null, and the snapshot doesn't fall
  // back to the first tab here.
  set_group_active_tab(app, "w", "deleted");
  EXPECT_TRUE(active_tab_snapshot(app, "w", std::nullopt).is_null());
}

TEST_F(TabOpsTest, WorkspaceReload) {
  EXPECT_TRUE(on_worker([&] { return workspace_reload(app, "w"); }));  // no tabs
  add_tab("a", "w", "w", "https://a/", 0, true);
  LogCapture log;
  // Asleep: rebuilt at the stored address and shown.
  ASSERT_TRUE(on_worker([&] { return workspace_reload(app, "w"); }));
  ASSERT_TRUE(view_of("a"));
  EXPECT_EQ(view_of("a")->navigations(), std::vector<std::string>{"https://a/"});
  EXPECT_EQ(log.lines().front(), "reload a: active webview gone - rebuilding https://a/");
  // Blank: navigated back to the stored address.
  view_of("a")->load_url("about:blank");
  ASSERT_TRUE(on_worker([&] { return workspace_reload(app, "w"); }));
  EXPECT_EQ(view_of("a")->navigations().back(), "https://a/");
  // Otherwise reloaded.
  ASSERT_TRUE(on_worker([&] { return workspace_reload(app, "w"); }));
  EXPECT_EQ(view_of("a")->scripts().back(), "window.location.reload()");
}

TEST_F(TabOpsTest, OpeningLinksFromATab) {
  add_tab("src", "w", "w", "https://src/", 0, true);
  add_tab("psrc", "w", "w", "https://p/", 1, false, true);
  add_tab("dup", "w", "w", "https://dup.example/page/", 2);
  // The match ignores the fragment and the trailing slash, so this link shows the open "dup" tab.
  // Nothing is added.
  on_worker([&] { open_in_new_tab_core(app, "src", "https://dup.example/page#top", true, false); return 0; });
  EXPECT_EQ(list("w").size(), 3u);
  EXPECT_EQ(active_id("w"), "dup");
  // Nearly the same link from a private tab must not lead to the ordinary "dup" tab: it gets a
  // private tab of its own.
  on_worker([&] { open_in_new_tab_core(app, "psrc", "https://dup.example/page", true, false); return 0; });
  EXPECT_EQ(list("w").size(), 4u);
  EXPECT_TRUE(list("w").back().is_incognito);
  on_worker([&] { open_in_new_tab_core(app, "src", "https://bg.example:8080/x", false, false); return 0; });
  // Until the page gives a title, the tab is named by host and port.
  EXPECT_EQ(list("w").back().title, "bg.example:8080");
  EXPECT_FALSE(list("w").back().is_active);
  // A page's mail link reaches the system handler only with a user gesture.
  on_worker([&] { open_in_new_tab_core(app, "src", "mailto:a@b", true, false); return 0; });
  EXPECT_TRUE(app.shell_.opened_with_system().empty());
  on_worker([&] { open_in_new_tab_core(app, "src", "tel:", true, true); return 0; });
  EXPECT_EQ(app.shell_.opened_with_system(), std::vector<std::string>{"tel:"});
  on_worker([&] { open_private_tab_from(app, "src", "https://new/"); return 0; });
  EXPECT_TRUE(list("w").back().is_incognito);
  // Three seeded tabs, one private from "psrc", one in the background and one private from "src"
  // make six. The mail and telephone links add none.
  EXPECT_EQ(list("w").size(), 6u);
}

TEST_F(TabOpsTest, OpeningAWorkspaceBringsOrphansHomeAndPicksAnActiveTab) {
  // This row is what lets the tabs of "torn_kept" stay where they are. "torn_lost" has no such
  // row, so its tab is brought back to the workspace window.
  exec("INSERT INTO torn_windows (label, workspace_id, seq) VALUES ('torn_kept', 'w', 1)");
  add_tab("kept", "w", "torn_kept", "https://k/", 0, true);
  add_tab("orphan", "w", "torn_lost", "https://o/", 0, true);
  // This label would fit a LIKE pattern such as 'torn_%' if the underscore were a wildcard, so the
  // tab moves home unless the prefix is compared literally.
  add_tab("like", "w", "tornXlike", "https://l/", 0, true);  // not a torn label
  add_tab("a", "w", "w", "https://a/", 5);
  // ensure_workspace_tabs works on the caller's lock, so the checks below read through the same
  // handle instead of locking again.
  auto l = state().lock("test").value();
  auto r = ensure_workspace_tabs(*l, "w", "https://start/");
  ASSERT_TRUE(r) << r.error().message;
  // The orphan came home inactive at position 0: with no active tab the first one shows.
  EXPECT_EQ(r->id, "orphan");
  EXPECT_EQ(l->query_value<std::string>("SELECT window_id FROM tabs WHERE id = 'orphan'").value(), "w");
  EXPECT_EQ(l->query_value<std::string>("SELECT window_id FROM tabs WHERE id = 'kept'").value(), "torn_kept");
  EXPECT_EQ(l->query_value<std::string>("SELECT window_id FROM tabs WHERE id = 'like'").value(), "tornXlike");
  // A workspace with no tabs gets the start address as its single tab, already marked active.
  auto fresh = ensure_workspace_tabs(*l, "empty", "https://start/");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->url, "https://start/");
  EXPECT_EQ(l->query_value<std::int64_t>("SELECT is_active FROM tabs WHERE window_id = 'empty'").value(), 1);
}

TEST_F(TabOpsTest, TornWindowsAreListedInSeqOrderAndRestored) {
  put_torn_window(app, "torn_b", {"w", 7});
  put_torn_window(app, "torn_a", {"w", 3});
  put_torn_window(app, "torn_z", {"other", 1});
  // The titles number the windows by their order and not by seq itself: 3 and 7 become 1 and 2,
  // and the window of the other workspace isn't counted.
  EXPECT_EQ(list_torn_windows(app, "w"), (Json::parse(R"([{"id":"torn_a","title":"Window 1"},{"id":"torn_b","title":"Window 2"}])")));
  {
    auto l = state().lock("test").value();
    // The next number comes from the torn_windows table, which is still empty, and not from the
    // runtime entries added above; otherwise it would be 8.
    EXPECT_EQ(next_torn_seq(*l, "w"), 1);
  }
  // "torn_stale" gets no tabs, so restoring has nothing to show in it and drops its row.
  // "torn_live" gets two and is reopened.
  exec("INSERT INTO torn_windows (label, workspace_id, seq) VALUES ('torn_stale', 'w', 1), ('torn_live', 'w', 2)");
  add_tab("t1", "w", "torn_live", "https://t1/", 0);
  add_tab("t2", "w", "torn_live", "https://t2/", 1);
  std::vector<OpenTornWindowArgs> opened;
  // Takes the place of the real window opener: it records the request, then opens and registers
  // the window as restoring expects.
  tab_view_hooks(app.states()).open_torn_window = [&](commands::AppHandle& a, const OpenTornWindowArgs& args) {
    opened.push_back(args);
    open_torn_window(args.workspace_id, args.label);
    put_torn_window(a, args.label, {args.workspace_id, args.seq});
    return true;
  };
  restore_torn_windows(app, "w");
  ASSERT_EQ(opened.size(), 1u);
  // The window is opened with its first tab by position.
  EXPECT_EQ(opened[0].tab_id, "t1");
  EXPECT_FALSE(opened[0].geometry);
  EXPECT_EQ(count("SELECT COUNT(*) FROM torn_windows WHERE label = 'torn_stale'"), 0);
  // Seq 2 sorts before the entries with 3 and 7 registered earlier, so this window is number 1.
  EXPECT_EQ(app.shell_.window("torn_live")->options().title, "Window 1 — Zorvane");
  EXPECT_TRUE(view_of("t1"));
  {
    auto l = state().lock("test").value();
    // The stale row is gone and the highest seq left is 2, so the next is 3.
    EXPECT_EQ(next_torn_seq(*l, "w"), 3);
  }
}

}  // namespace
}  // namespace zv::tabs
