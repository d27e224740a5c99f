// Tabs of a team workspace across computers on one stand-in: the owner's laptop (the
// world's own application), the owner's desk computer and a teammate's computer. A tab
// closed on any of them leaves the workspace's tab list on the others, the way its open
// reached them.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/test_app_handle.h"
#include "sync/account.h"
#include "sync/account_test_support.h"
#include "sync/journal.h"
#include "sync/push.h"
#include "tabs/rows.h"

namespace zv::sync {
namespace {

// Another computer: its own data folder and account database, signed in through the
// stand-in like the world's own application.
struct Computer {
  explicit Computer(const std::string& name) : data("zv-tabs-" + name) {}
  zv::testing::TempDir data;
  std::unique_ptr<commands::testing::TestApp> app;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

class SharedTabsTest : public testing::SyncWorld {
 protected:
  void SetUp() override {
    SyncWorld::SetUp();
    owner = sign_in_as("owner@tabs.test");
    mate = make_account("mate@tabs.test", "password1");
    control("POST", "/control/teams",
            {{"workspaceId", "W"}, {"name", "Team"}, {"owner", owner}, {"members", {{{"accountId", mate}}}}});
    start(desk, "owner@tabs.test");
    start(teammate, "mate@tabs.test");
    // Signing in on the desk ended the laptop's session: both computers stay signed in.
    control("POST", "/control/sync/keep-sessions", {{"accountId", owner}});
    sql("INSERT INTO workspaces(id, name) VALUES('W', 'Team')");
  }
  void TearDown() override {
    for (auto* c : {&desk, &teammate}) {
      if (c->dispatcher) c->dispatcher->shutdown();
      c->dispatcher.reset();
      c->app.reset();
    }
    SyncWorld::TearDown();
  }
  void start(Computer& c, const std::string& email) {
    c.app = std::make_unique<commands::testing::TestApp>(c.data.path);
    auto& states = c.app->states();
    auto& state = states.emplace<store::DbState>(store::open_memory_account_db().value());
    register_account_state(states, restore_at_start(state));
    account_hooks(states).load_db_key = [this](const std::filesystem::path& dir) {
      return store::load_db_key(dir, *protector);
    };
    c.dispatcher = std::make_unique<commands::Dispatcher>(2, c.app.get());
    register_account_commands(*c.dispatcher);
    register_sync_commands(*c.dispatcher);
    auto r = c.dispatcher->call("sync_sign_in", {{"email", email}, {"password", "password1"}, {"remember", true}});
    ASSERT_TRUE(r) << r.error().message;
  }

  commands::Dispatcher& on(const char* who) {
    const std::string name = who;
    if (name == "desk") return *desk.dispatcher;
    if (name == "teammate") return *teammate.dispatcher;
    return *dispatcher;
  }
  store::DbState& db_of(const char* who) {
    const std::string name = who;
    if (name == "desk") return desk.app->states().get<store::DbState>();
    if (name == "teammate") return teammate.app->states().get<store::DbState>();
    return db_state();
  }
  // One sync round of a computer: its outbox out, then what the others sent in.
  void round(const char* who) {
    auto r = on(who).call("sync_now");
    ASSERT_TRUE(r) << who << ": " << r.error().message;
  }
  void everyone_syncs() {
    for (const char* who : {"laptop", "desk", "teammate"}) round(who);
  }
  void open_tab(const char* who, const std::string& id, const std::string& url, std::int64_t position) {
    auto l = db_of(who).lock("test");
    ASSERT_TRUE(l);
    ASSERT_TRUE(tabs::insert_tab(**l, {id, "W", "W", url, std::nullopt, position, false, false}));
  }
  void close_tab(const char* who, const std::string& id) {
    auto l = db_of(who).lock("test");
    ASSERT_TRUE(l);
    auto gone = tabs::delete_tab_row(**l, id);
    ASSERT_TRUE(gone && *gone) << id;
  }
  // The workspace window's tab list on a computer, as ids in order.
  std::vector<std::string> tab_list(const char* who) {
    auto l = db_of(who).lock("test");
    EXPECT_TRUE(l);
    if (!l) return {};
    auto rows = tabs::list_window_rows(**l, "W");
    EXPECT_TRUE(rows) << rows.error().message;
    std::vector<std::string> out;
    if (rows)
      for (const auto& t : *rows) out.push_back(t.id);
    return out;
  }

  Json tab_records() { return control("GET", "/control/sync/records?collection=tabs")["records"]; }
  // The laptop's tab triggers as an older build wrote them: no workspace in the journal.
  void older_triggers() {
    auto l = db_state().lock("test");
    ASSERT_TRUE(l);
    for (const char* suffix : {"ai", "au", "ad"}) {
      const std::string name = fmt::format("trg_sync_tabs_{}", suffix);
      std::string sql = (*l)->query_value<std::string>("SELECT sql FROM sqlite_master WHERE name = ?1", name)->value();
      for (const char* row : {"NEW.workspace_id", "OLD.workspace_id"})
        if (auto at = sql.find(row); at != std::string::npos) sql.replace(at, std::string_view(row).size(), "NULL");
      ASSERT_TRUE((*l)->exec(fmt::format("DROP TRIGGER {}; {}", name, sql)));
    }
  }

  std::string owner, mate;
  Computer desk{"desk"}, teammate{"mate"};
};

TEST_F(SharedTabsTest, AClosedTabLeavesEveryOtherComputer) {
  struct Case {
    const char* closer;
    const char* tab;
  };
  // Each case closes one more tab; every computer then lists the same tabs.
  const Case cases[] = {{"laptop", "t1"}, {"teammate", "t2"}, {"desk", "t3"}};
  open_tab("laptop", "t1", "https://one.test/", 0);
  open_tab("laptop", "t2", "https://two.test/", 1);
  open_tab("laptop", "t3", "https://three.test/", 2);
  open_tab("laptop", "t4", "https://four.test/", 3);
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE(tabs::insert_tab(**l, {"p", "W", "W", "https://secret.test/", std::nullopt, 4, false, true}));
  }
  everyone_syncs();
  EXPECT_EQ(tab_list("laptop"), (std::vector<std::string>{"t1", "t2", "t3", "t4", "p"}));
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE(tabs::delete_tab_row(**l, "p"));
  }
  std::vector<std::string> left{"t1", "t2", "t3", "t4"};
  for (const char* who : {"laptop", "desk", "teammate"}) ASSERT_EQ(tab_list(who), left) << who;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.closer) + " closes " + c.tab);
    close_tab(c.closer, c.tab);
    left.erase(std::find(left.begin(), left.end(), c.tab));
    round(c.closer);
    everyone_syncs();
    for (const char* who : {"laptop", "desk", "teammate"}) EXPECT_EQ(tab_list(who), left) << who;
  }
  // The private tab never reached the server, open or closed.
  for (const auto& r : tab_records()) EXPECT_NE(r["id"], "p");
}

// Rows an older build queued without a workspace still go out after the upgrade: an open
// tab's in the workspace its row names, a closed tab's, whose row is gone, in the account
// as before, which reaches the account's other computer.
TEST_F(SharedTabsTest, RowsQueuedBeforeTheUpgradeStillGoOut) {
  open_tab("laptop", "t1", "https://one.test/", 0);
  everyone_syncs();
  older_triggers();
  close_tab("laptop", "t1");
  open_tab("laptop", "t2", "https://two.test/", 1);
  // The upgraded program opens the laptop's database again.
  restart();
  register_sync_commands(*dispatcher);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE id = 't2' AND workspace_id = 'W'"), 1);
  control("POST", "/control/sync/keep-sessions", {{"accountId", owner}});
  everyone_syncs();
  const std::vector<std::string> open{"t2"};
  EXPECT_EQ(tab_list("laptop"), open);
  EXPECT_EQ(tab_list("desk"), open);
  std::vector<std::string> mates = tab_list("teammate");
  EXPECT_NE(std::find(mates.begin(), mates.end(), "t2"), mates.end());
  std::vector<std::string> closed_in;
  for (const auto& r : tab_records()) {
    if (r["id"] == "t1" && r["deleted"] == true) closed_in.push_back(r["scope"]);
  }
  EXPECT_EQ(closed_in, std::vector<std::string>{"acct:" + owner});
}

}  // namespace
}  // namespace zv::sync
