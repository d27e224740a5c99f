#include "app/app.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/debug_log.h"
#include "app/startup_stages.h"
#include "platform/headless/headless_platform.h"
#include "platform/headless/headless_shell.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "sync/session.h"

namespace zv::app {
namespace {

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("zv-app-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  platform::HeadlessShell shell;
};

TEST_F(AppTest, StartUpOpensTheLogAndTheMainWindow) {
  App app(shell, {.data_dir = dir, .worker_threads = 1});
  ASSERT_TRUE(app.setup());
  EXPECT_TRUE(setup_done());
  EXPECT_TRUE(std::filesystem::exists(dir / "zorvane-debug.log"));
  ASSERT_TRUE(app.open_main_window());
  auto w = shell.window("main");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->options().title, "Zorvane");
  EXPECT_FALSE(w->options().decorations);
  EXPECT_TRUE(w->is_maximized());
  EXPECT_EQ(w->options().min_size, (platform::Size{940, 600}));
  auto v = shell.view("main");
  EXPECT_TRUE(v->options().bridge);
  EXPECT_EQ(v->url(), "zorvane-app://localhost/index.html");
  EXPECT_EQ(v->options().data_dir, (dir / "main-webview").string());
  app.shutdown();
}

TEST_F(AppTest, ADataFolderThatCannotBeMadeFailsTheStartUp) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "file") << "x";
  App app(shell, {.data_dir = dir / "file" / "sub", .worker_threads = 1});
  auto r = app.setup();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("cannot create the data folder"), std::string::npos);
}

TEST_F(AppTest, AnAccountIsNeverOpenedWithoutItsKey) {
  platform::HeadlessProtector first(std::string(32, 'a'));
  {
    App app(shell, {.data_dir = dir, .worker_threads = 1, .protector = &first});
    ASSERT_TRUE(app.setup());  // makes db.key
    app.shutdown();
  }
  ASSERT_TRUE(std::filesystem::exists(dir / "db.key"));
  const std::string key_file = [&] {
    std::ifstream in(dir / "db.key", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  std::ofstream(dir / "last_account.txt") << "acc-1\n";

  // Another user key (a keyring that did not answer in time): the start stops, says why,
  // and leaves the key file as it was.
  platform::HeadlessProtector other(std::string(32, 'b'));
  platform::HeadlessShell shell2;
  App app(shell2, {.data_dir = dir, .worker_threads = 1, .protector = &other});
  auto r = app.setup();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("the database key cannot be opened"), std::string::npos) << r.error().message;
  std::ifstream in(dir / "db.key", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), key_file);
  EXPECT_FALSE(std::filesystem::exists(dir / "zorvane-acc-1.db"));
  app.shutdown();
}

TEST_F(AppTest, ARememberedSessionIsRestoredAtStartWithoutTheServer) {
  platform::HeadlessProtector key(std::string(32, 'a'));
  {
    App app(shell, {.data_dir = dir, .worker_threads = 1, .protector = &key});
    ASSERT_TRUE(app.setup());
    EXPECT_EQ(*app.dispatcher().call("sync_session"), Json(nullptr));
    app.shutdown();
  }
  {
    auto k = store::load_db_key(dir, key);
    ASSERT_TRUE(k && *k);
    auto db = store::open_account_db(dir, "acc-1", *k);
    ASSERT_TRUE(db);
    ASSERT_TRUE(sync::store_session_rows(*db, {"tok-1", "acc-1", "a@user.test"}));
  }
  std::ofstream(dir / "last_account.txt") << "acc-1\n";
  platform::HeadlessShell shell2;
  App app(shell2, {.data_dir = dir, .worker_threads = 1, .protector = &key});
  ASSERT_TRUE(app.setup());
  auto who = app.dispatcher().call("sync_session");
  ASSERT_TRUE(who) << who.error().message;
  EXPECT_EQ(*who, (Json{{"accountId", "acc-1"}, {"email", "a@user.test"}}));
  auto l = app.states().get<store::DbState>().lock("test");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->account_id(), "acc-1");
  app.shutdown();
}

TEST_F(AppTest, ThemeChangeFromAPagePaintsEveryWindow) {
  App app(shell, {.data_dir = dir, .worker_threads = 1});
  ASSERT_TRUE(app.setup());
  ASSERT_TRUE(app.open_main_window());
  struct Case {
    Json payload;
    bool dark;
  } cases[] = {{true, true}, {false, false}, {1, false}, {"true", false}, {nullptr, false}, {true, true}};
  for (const auto& c : cases) {
    shell.post_bridge_message("main", Json{{"name", "plugin:event|emit"}, {"args", {{"event", "theme-changed"}, {"payload", c.payload}}}},
                              [](Json) {});
    EXPECT_EQ(native_dark().load(), c.dark) << c.payload.dump();
    EXPECT_EQ(shell.window("main")->dark_background(), c.dark) << c.payload.dump();
  }
  // An account database opened later (a sign-in) keeps the theme the page reported, not
  // its stored setting: workspace windows opened after sign-in paint dark too.
  auto signed_in = store::open_memory_account_db();
  ASSERT_TRUE(signed_in);
  EXPECT_TRUE(native_dark().load());
  app.shutdown();
}

TEST_F(AppTest, SecondStartBringsTheMainWindowForward) {
  App app(shell, {.data_dir = dir, .worker_threads = 1});
  ASSERT_TRUE(app.setup());
  app.on_second_instance();  // no main window yet: nothing happens
  ASSERT_TRUE(app.open_main_window());
  auto w = shell.window("main");
  w->hide();
  w->minimize();
  app.on_second_instance();
  EXPECT_TRUE(w->is_visible());
  EXPECT_FALSE(w->is_minimized());
  EXPECT_TRUE(w->focused());
  app.shutdown();
}

TEST_F(AppTest, DebugCommandsAnswerThroughTheBridge) {
  App app(shell, {.data_dir = dir, .worker_threads = 1});
  ASSERT_TRUE(app.setup());
  auto& d = app.dispatcher();
  EXPECT_EQ(d.call("core_version").value(), "2.1.4");
  EXPECT_EQ(d.call("debug_note", Json{{"line", "hello\nworld"}}).value(), nullptr);
  const std::string dump = d.call("debug_dump").value().get<std::string>();
  EXPECT_NE(dump.find("UI: hello\\nworld"), std::string::npos);
  EXPECT_EQ(d.call("debug_note", Json::object()).error().message,
            "invalid args `line` for command `debug_note`: command debug_note missing required key line");
  app.shutdown();
}

}  // namespace
}  // namespace zv::app
