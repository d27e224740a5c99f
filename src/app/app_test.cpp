#include "app/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/debug_log.h"
#include "app/startup_stages.h"
#include "platform/headless/headless_platform.h"
#include "platform/headless/headless_shell.h"
#include "store/account_db.h"
#include "store/db_key.h"
#include "store/db_state.h"
#include "sync/round.h"
#include "sync/session.h"
#include "sync/sync_loop.h"
#include "timetrack/timer_start.h"
#include "notices/alerts.h"
#include "calendar/services.h"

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
  // The start-up has the main page loading already, in a window it leaves to the caller to show.
  auto w = shell.window("main");
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->is_visible());
  ASSERT_TRUE(shell.view("main"));
  EXPECT_EQ(shell.view("main")->url(), "zorvane-app://localhost/index.html");
  ASSERT_TRUE(app.open_main_window());
  EXPECT_EQ(shell.window("main"), w);
  EXPECT_TRUE(w->is_visible());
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

// The main window is made before the account database is read, and shown with the theme
// that database keeps: a dark account's window never shows a white ground.
TEST_F(AppTest, TheMainWindowShowsTheGroundOfTheThemeTheAccountKeeps) {
  platform::HeadlessProtector key(std::string(32, 'a'));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "last_account.txt") << "acc-1\n";
  {
    platform::HeadlessShell first;
    App app(first, {.data_dir = dir, .worker_threads = 1, .protector = &key});
    ASSERT_TRUE(app.setup());
    auto db = app.states().get<store::DbState>().lock("test");
    ASSERT_TRUE(db);
    ASSERT_TRUE((**db).execute("INSERT OR REPLACE INTO app_settings VALUES (?1, ?2)", "dark_mode", "1"));
    app.shutdown();
  }
  native_dark() = false;
  App app(shell, {.data_dir = dir, .worker_threads = 1, .protector = &key});
  ASSERT_TRUE(app.setup());
  ASSERT_TRUE(app.open_main_window());
  EXPECT_TRUE(shell.window("main")->dark_background());
  app.shutdown();
  native_dark() = false;
}

TEST_F(AppTest, ADataFolderThatCannotBeMadeFailsTheStartUp) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "file") << "x";
  App app(shell, {.data_dir = dir / "file" / "sub", .worker_threads = 1});
  auto r = app.setup();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("cannot create the data folder"), std::string::npos);
}

// The data folder is the user's alone, whatever the umask: made 0700 at the first start,
// an older folder that others could read is tightened (said once in the log), and the
// account's database with its side files, the last account's name, the time journal, the
// key and the log are 0600.
TEST_F(AppTest, TheDataFolderAndItsFilesAreTheUsersAlone) {
  const mode_t old_umask = ::umask(022);
  auto mode = [](const std::filesystem::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? fmt::format("{:04o}", st.st_mode & 07777) : "missing";
  };
  // Lines of the program's own log that hold the text (the log sink stays the program's).
  auto said = [](std::string_view text) {
    const auto lines = debug_log().lines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
  };
  platform::HeadlessProtector key(std::string(32, 'a'));
  auto start = [&] {
    platform::HeadlessShell s;
    App app(s, {.data_dir = dir, .worker_threads = 1, .protector = &key});
    EXPECT_TRUE(app.setup());
    app.shutdown();
  };
  const std::vector<std::string> files = {"zorvane-debug.log", "db.key", "last_account.txt", "zorvane-acc-1.db",
                                          "zorvane-acc-1.db-wal", "zorvane-acc-1.db-shm", "timer-journal.db"};
  auto expect_private = [&](const char* when) {
    EXPECT_EQ(mode(dir), "0700") << when;
    for (const auto& f : files) EXPECT_EQ(mode(dir / f), "0600") << when << ": " << f;
  };

  // First start, then a signed-in account as a sign-in leaves it, and a time journal.
  start();
  EXPECT_EQ(mode(dir), "0700");
  {
    auto k = store::load_db_key(dir, key);
    ASSERT_TRUE(k && *k);
    auto db = store::open_account_db(dir, "acc-1", *k);
    ASSERT_TRUE(db);
    ASSERT_TRUE(sync::store_session_rows(*db, {"tok-1", "acc-1", "a@user.test"}));
    sync::write_last_account(dir, "acc-1");
    // The start made the time journal, keyed.
    auto journal = store::Db::open(dir / "timer-journal.db");
    ASSERT_TRUE(journal && store::apply_key(*journal, **k) && journal->exec("PRAGMA journal_mode=WAL; CREATE TABLE t (x)"));
    // Open: the write-ahead side files are there too.
    expect_private("made by this version");
  }

  // An older version's folder: everything readable by others.
  {
    std::ofstream(dir / "zorvane-acc-1.db-wal");
    std::ofstream(dir / "zorvane-acc-1.db-shm");
  }
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  for (const auto& f : files) ASSERT_EQ(::chmod((dir / f).c_str(), 0644), 0) << f;
  // An engine's store deep in a workspace's profile, as the engine writes it (its HTTP cache
  // no longer lives there: an older version's goes at start).
  const auto cache = dir / "workspaces" / "w1" / "webkit" / "data" / "storage" / "Records";
  std::filesystem::create_directories(cache);
  std::ofstream(cache / "entry") << "GET https://a.test/?password=x";
  for (auto p = cache; p != dir; p = p.parent_path()) ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((cache / "entry").c_str(), 0644), 0);
  {
    const auto told = said("others could read it (mode 0755) - tightened to 0700");
    platform::HeadlessShell s;
    App app(s, {.data_dir = dir, .worker_threads = 1, .protector = &key});
    ASSERT_TRUE(app.setup());
    EXPECT_EQ(app.states().get<store::DbState>().lock("test").value().account_id(), "acc-1");
    expect_private("started on a 0755 folder");
    for (auto p = cache; p != dir; p = p.parent_path()) EXPECT_EQ(mode(p), "0700") << p;
    EXPECT_EQ(mode(cache / "entry"), "0600");
    // What the program and its engines make after that walk (the start's backup here, an
    // engine's cache mid-run) is private from its first byte.
    std::size_t made_later = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "backups")) {
      EXPECT_EQ(mode(e.path()), e.is_directory() ? "0700" : "0600") << e.path();
      ++made_later;
    }
    EXPECT_GT(made_later, 1u);
    EXPECT_EQ(said("others could read it (mode 0755) - tightened to 0700"), told + 1);
    app.shutdown();
  }
  const auto lines = said("data folder");
  start();
  EXPECT_EQ(said("data folder"), lines) << "in order: nothing to say";

  // A folder of another user is used as it is, with one warning.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chown(dir.c_str(), 54321, static_cast<gid_t>(-1)), 0);
    const auto warned = said("belongs to another user (uid 54321) - used as it is");
    start();
    EXPECT_EQ(mode(dir), "0755");
    EXPECT_EQ(said("belongs to another user (uid 54321) - used as it is"), warned + 1);
    ASSERT_EQ(::chown(dir.c_str(), 0, static_cast<gid_t>(-1)), 0);
  }
  ::umask(old_umask);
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

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The time journal opens keyed at start, records through the timer's commands, and keeps
// what an earlier run recorded; a clean end closes the running entry itself.
TEST_F(AppTest, TheTimeJournalKeepsTodaysTimeAcrossARestart) {
  platform::HeadlessProtector key(std::string(32, 'a'));
  ManualClock clock(RealClock::instance().now_ms());
  {
    App app(shell, {.data_dir = dir, .worker_threads = 1, .protector = &key, .clock = &clock});
    ASSERT_TRUE(app.setup());
    auto started = app.dispatcher().call("timer_start", {{"workspaceId", "W"}, {"categoryId", "gcat-meeting"}});
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ((*started)["tracking"], true);
    clock.advance_ms(40'000);
    app.shutdown();  // writes the open entry's 40 s
  }
  EXPECT_FALSE(store::Db::open(dir / "timer-journal.db")->exec("SELECT count(*) FROM time_segments"));
  platform::HeadlessShell shell2;
  App app(shell2, {.data_dir = dir, .worker_threads = 1, .protector = &key, .clock = &clock});
  ASSERT_TRUE(app.setup());
  EXPECT_EQ(app.dispatcher().call("get_time_today", {{"workspaceId", "W"}}).value(), 40);
  EXPECT_EQ(app.dispatcher().call("timer_status").value()["tracking"], false);
  app.shutdown();
}

// A run killed while the timer records and a workspace is open: the next start closes the
// entry, tells once how much time was kept and on which task, marks the entry in the
// timesheet, and repairs and tells of the workspace's profile then, not at its next opening.
// The start after that tells nothing more.
TEST_F(AppTest, AnUncleanEndIsToldOnceAtTheNextStart) {
  platform::HeadlessProtector key(std::string(32, 'a'));
  ManualClock clock(1'781'265'600'000);  // 2026-06-12 12:00 UTC
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "last_account.txt") << "acc-1\n";
  notices::clear_unseen_alerts();
  std::string ws;
  {
    App app(shell, {.data_dir = dir, .worker_threads = 1, .protector = &key, .clock = &clock});
    ASSERT_TRUE(app.setup());
    auto made = app.dispatcher().call("create_workspace", {{"input", {{"name", "Acme Client"}, {"colour", "#534AB7"}}}});
    ASSERT_TRUE(made) << made.error().message;
    ws = (*made)["id"].get<std::string>();
    ASSERT_TRUE(app.dispatcher().call("timer_start", {{"workspaceId", ws}, {"categoryId", "gcat-meeting"}}));
    for (int beat = 0; beat < 20; ++beat) {  // five minutes of heartbeat writes
      clock.advance_ms(15'000);
      ASSERT_TRUE(app.dispatcher().call("timer_status"));
    }
    app.shutdown();
  }
  EXPECT_TRUE(notices::unseen_alerts().empty());
  // What a kill leaves instead of that clean end: the entry open at its last heartbeat's
  // length, and the profile's "session.open" with the engine's stores beside it.
  {
    auto db_key = store::load_db_key(dir, key).value();
    ASSERT_TRUE(db_key);
    auto journal = timetrack::open_timer_journal(dir, &*db_key, std::nullopt, clock).value();
    EXPECT_EQ(journal.db.query_value<std::string>("SELECT close_reason FROM time_segments").value(), "user");
    ASSERT_TRUE(journal.db.exec("UPDATE time_segments SET closed = 0, close_reason = NULL"));
  }
  const auto profile = dir / "workspaces" / ws;
  for (const char* file : {"webkit/cache/WebKitCache/0", "webkit/data/serviceworkers/0", "webkit/data/cookies.db"}) {
    std::filesystem::create_directories((profile / file).parent_path());
    std::ofstream(profile / file) << "x";
  }
  std::ofstream(profile / "session.open") << "open";

  const auto start = [&](platform::HeadlessShell& on) {
    App app(on, {.data_dir = dir, .worker_threads = 1, .protector = &key, .clock = &clock});
    EXPECT_TRUE(app.setup());
    auto rows = app.dispatcher().call("list_time_entries", {{"workspaceId", ws}, {"startUnix", 0}, {"endUnix", 4'000'000'000}});
    EXPECT_TRUE(rows && rows->size() == 1) << (rows ? rows->dump() : rows.error().message);
    if (rows && rows->size() == 1) {
      EXPECT_EQ((*rows)[0]["durationSeconds"], 300);
      EXPECT_EQ((*rows)[0]["crashRecovered"], true);
    }
    app.shutdown();
  };
  platform::HeadlessShell shell2;
  start(shell2);
  const auto told = notices::unseen_alerts();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].title, "Repaired Acme Client's browser storage");
  EXPECT_NE(told[0].body.find("service workers"), std::string::npos) << told[0].body;
  EXPECT_TRUE(std::filesystem::exists(profile / "webkit/data/cookies.db"));
  EXPECT_FALSE(std::filesystem::exists(profile / "webkit/cache/WebKitCache"));
  EXPECT_FALSE(std::filesystem::exists(profile / "session.open"));
  EXPECT_EQ(told[1].title, "Timer recovered");
  EXPECT_NE(told[1].body.find("5m on Meeting in Acme Client was kept"), std::string::npos) << told[1].body;

  notices::clear_unseen_alerts();
  platform::HeadlessShell shell3;
  start(shell3);
  EXPECT_TRUE(notices::unseen_alerts().empty());
}

// Bringing the main window to the front ends the running entry, and the closed entry asks
// the background sync to come round soon.
TEST_F(AppTest, TheMainWindowInFrontEndsTheRunningEntry) {
  platform::HeadlessProtector key(std::string(32, 'a'));
  ManualClock clock(RealClock::instance().now_ms());
  App app(shell, {.data_dir = dir, .worker_threads = 1, .protector = &key, .clock = &clock});
  ASSERT_TRUE(app.setup());
  ASSERT_TRUE(app.dispatcher().call("timer_start", {{"workspaceId", "W"}, {"categoryId", "gcat-meeting"}}));
  clock.advance_ms(30'000);
  const auto wakes = sync::sync_soon_wakes();
  auto& focus = sync::sync_seams(app.states()).main_window_focus;
  ASSERT_TRUE(focus);
  focus(app);
  EXPECT_EQ(app.dispatcher().call("timer_status").value()["tracking"], false);
  EXPECT_EQ(app.dispatcher().call("get_time_today", {{"workspaceId", "W"}}).value(), 30);
  EXPECT_GT(sync::sync_soon_wakes(), wakes);
  app.shutdown();
}

// A deal's next step becomes a task in the calendar's own table through the program's
// wiring, and deleting the deal takes the task with it.
TEST_F(AppTest, ADealsNextStepIsACalendarTaskUntilTheDealGoes) {
  platform::HeadlessProtector key(std::string(32, 'a'));
  App app(shell, {.data_dir = dir, .worker_threads = 1, .protector = &key});
  ASSERT_TRUE(app.setup());
  auto& d = app.dispatcher();
  auto made = d.call("create_workspace", {{"input", {{"name", "Acme"}, {"colour", "#534AB7"}}}});
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = (*made)["id"];
  auto saved = d.call("deal_save", {{"input", {{"id", "d1"}, {"workspaceId", ws}, {"title", " Big deal "}, {"stage", "lead"},
                                               {"nextStep", "Call back"}, {"nextStepDate", "2030-01-02"}}}});
  ASSERT_TRUE(saved) << saved.error().message;
  auto tasks = [&] {
    auto l = app.states().get<store::DbState>().lock("test");
    return l.value()
        ->query_value<std::string>("SELECT group_concat(type || '|' || title || '|' || notes || '|' || planned_date) "
                                   "FROM calendar_entries WHERE deal_id = 'd1'")
        .value()
        .value_or("none");
  };
  EXPECT_EQ(tasks(), "task|Call back|Pipeline: Big deal|2030-01-02");
  ASSERT_TRUE(d.call("deal_delete", {{"id", "d1"}}));
  EXPECT_EQ(tasks(), "none");
  app.shutdown();
}

// The calendar reads a task's recorded time through the timesheet's rows, and the focus
// timer is there from the start.
TEST_F(AppTest, TheCalendarReadsRecordedTimeAndTheFocusTimerIsReadyAtStart) {
  platform::HeadlessProtector key(std::string(32, 'a'));
  ManualClock clock(RealClock::instance().now_ms());
  App app(shell, {.data_dir = dir, .worker_threads = 1, .protector = &key, .clock = &clock});
  ASSERT_TRUE(app.setup());
  const std::int64_t now = clock.now_ms() / 1000;
  ASSERT_TRUE(app.dispatcher().call("add_time_entry", {{"workspaceId", "W"},
                                                       {"categoryId", "gcat-meeting"},
                                                       {"startedAtUnix", now - 3600},
                                                       {"durationSeconds", 1800}}));
  auto& rows_of = calendar::calendar_services(app.states()).list_time_entries_rows;
  ASSERT_TRUE(rows_of);
  auto rows = rows_of(app, "W", now - 7200, now);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]["durationSeconds"], 1800);
  EXPECT_EQ((*rows)[0]["categoryName"], "Meeting");
  auto pomodoro = app.dispatcher().call("pomodoro_get");
  ASSERT_TRUE(pomodoro) << pomodoro.error().message;
  EXPECT_EQ((*pomodoro)["running"], false);
  app.shutdown();
}

// A journal an older build wrote in plain is encrypted before it opens, its time kept; a
// plain one that cannot be converted stops the start saying so, left as it was.
TEST_F(AppTest, APlainJournalIsEncryptedBeforeItOpens) {
  platform::HeadlessProtector key(std::string(32, 'a'));
  ManualClock clock(RealClock::instance().now_ms());
  std::filesystem::create_directories(dir);
  {
    auto file = store::Db::open(dir / "timer-journal.db");
    ASSERT_TRUE(file && file->exec("PRAGMA journal_mode=DELETE"));
    ASSERT_TRUE(file->exec(
        "CREATE TABLE time_segments (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, category_id TEXT NOT NULL, "
        "started_at_unix INTEGER NOT NULL, duration_seconds INTEGER NOT NULL DEFAULT 0, closed INTEGER NOT NULL "
        "DEFAULT 0, close_reason TEXT, synced INTEGER NOT NULL DEFAULT 0)"));
    ASSERT_TRUE(file->execute("INSERT INTO time_segments VALUES ('old', 'W', 'gcat-meeting', ?1, 90, 1, 'user', 0)",
                              clock.now_seconds() - 100));
  }
  ASSERT_TRUE(store::is_plain_sqlite_file(dir / "timer-journal.db"));
  {
    App app(shell, {.data_dir = dir, .worker_threads = 1, .protector = &key, .clock = &clock});
    ASSERT_TRUE(app.setup());
    EXPECT_EQ(app.dispatcher().call("get_time_today", {{"workspaceId", "W"}}).value(), 90);
    app.shutdown();
  }
  EXPECT_FALSE(store::is_plain_sqlite_file(dir / "timer-journal.db"));

  // A plain journal whose conversion fails stops the journal's stage with the reason.
  auto k = store::DbKey::from_hex(std::string(64, 'a')).value();
  std::filesystem::remove(dir / "timer-journal.db");
  {
    auto file = store::Db::open(dir / "timer-journal.db");
    ASSERT_TRUE(file && file->exec("PRAGMA journal_mode=DELETE; CREATE TABLE t (x); INSERT INTO t VALUES (1)"));
  }
  const auto before = file_bytes(dir / "timer-journal.db");
  // The work file's place is taken by a folder that cannot be cleared away.
  std::filesystem::create_directories(dir / "timer-journal.encrypting" / "held");
  auto opened = timetrack::open_timer_journal(dir, &k, std::nullopt, clock);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().message.find("not encrypted and could not be encrypted"), std::string::npos)
      << opened.error().message;
  EXPECT_EQ(file_bytes(dir / "timer-journal.db"), before);
}

// A journal that does not open with the key (another key's, damaged) stops the start with
// the engine's words and is left byte for byte; no key at all keeps the journal in memory.
TEST_F(AppTest, AJournalThatDoesNotOpenStopsTheStartUntouched) {
  platform::HeadlessProtector key(std::string(32, 'a'));
  std::filesystem::create_directories(dir);
  {
    auto other = store::Db::open(dir / "timer-journal.db");
    ASSERT_TRUE(other && store::apply_key(*other, store::DbKey::from_hex(std::string(64, '7')).value()) &&
                other->exec("CREATE TABLE t (x)"));
  }
  const auto before = file_bytes(dir / "timer-journal.db");
  {
    App app(shell, {.data_dir = dir, .worker_threads = 1, .protector = &key});
    auto r = app.setup();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("open timer journal: ", 0), 0u) << r.error().message;
    app.shutdown();
  }
  EXPECT_EQ(file_bytes(dir / "timer-journal.db"), before);

  std::filesystem::remove_all(dir);
  platform::HeadlessShell shell2;
  App app(shell2, {.data_dir = dir, .worker_threads = 1});
  ASSERT_TRUE(app.setup());
  EXPECT_FALSE(std::filesystem::exists(dir / "timer-journal.db"));
  EXPECT_EQ(app.dispatcher().call("timer_status").value()["tracking"], false);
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
