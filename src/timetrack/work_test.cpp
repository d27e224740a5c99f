// The time screens' backend against real encrypted files: the account database and the
// time journal opened with a key in a folder of their own, the timer on a manual clock,
// the headless shell answering dialogs.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>

#include <date/tz.h>
#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "core/log.h"
#include "notices/alerts.h"
#include "platform/headless/headless_platform.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "store/workspaces.h"
#include "sync/session.h"
#include "timetrack/billing.h"
#include "timetrack/categories.h"
#include "timetrack/description.h"
#include "timetrack/pomodoro.h"
#include "timetrack/time_entries.h"
#include "timetrack/timer.h"
#include "timetrack/timer_commands.h"
#include "timetrack/timer_services.h"
#include "timetrack/timesheet_files.h"
#include "timetrack/work_commands.h"

namespace zv::timetrack {
namespace {

namespace fs = std::filesystem;

// 2024-06-03 10:00:00 UTC, a Monday.
constexpr std::int64_t kStartMs = 1'717'408'800'000;
// In seconds, while kStartMs is in milliseconds: 1'717'408'800 - 1'717'372'800 = 36'000 seconds,
// the ten hours between them. Commands that take a start want seconds, so kStartMs has to be
// divided by 1000 before it is passed to them.
constexpr std::int64_t kDay = 1'717'372'800;  // its midnight

// Takes over the log sink for as long as it lives and keeps each line. The sink holds a pointer to
// this object, so it must stay where it was made; the destructor clears the sink before the mutex
// and the lines are destroyed. Lines logged before it was constructed are not in it.
struct LogCapture {
  LogCapture() {
    set_log_sink([this](const std::string& line) {
      std::lock_guard l(mutex);
      lines.push_back(line);
    });
  }
  ~LogCapture() { set_log_sink({}); }
  // Matches any part of a line, under the lock because commands may log from another thread while
  // the test is looking.
  bool has(std::string_view text) {
    std::lock_guard l(mutex);
    for (const auto& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// Reads as binary so that the bytes compare exactly. A file that cannot be opened reads as an
// empty string, so an expected empty file needs an existence check besides.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fixture runs real commands through the dispatcher against stores in a temporary folder. The
// order of its members matters: they are destroyed in reverse, so the dispatcher goes before the
// app it points to, and the app before the clock, the mutex, the account and the notifier that its
// services use.
class WorkTest : public ::testing::Test {
 protected:
  // The order here is deliberate: the folder, then the schema steps, then the database opened with
  // them, then the timer's state, and last the commands that look these states up.
  void SetUp() override {
    static std::atomic<int> n{0};
    // The process id keeps test programs running side by side apart, and the counter keeps the
    // tests of one program apart. The folder is still removed first, since an earlier process with
    // the same id may have left one behind.
    dir = fs::temp_directory_path() / ("zv-work-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    store::register_workspace_schema_steps();
    store::register_settings_schema_steps();
    register_categories_schema_step();
    register_billing_schema_step();
    // Sixty-four hex digits make a 32-byte key. The account database and the time journal are both
    // opened with it.
    const auto key = store::DbKey::from_hex(std::string(64, 'b')).value();
    app.states().emplace<store::DbState>(store::open_account_db(dir, "acct-1", key).value());
    notifier = std::make_shared<platform::HeadlessNotifier>();
    app.states().manage<platform::Notifier>(notifier);
    // A world in which nothing happens by itself: the user is never idle, no window is in front,
    // and no tab or device makes sound. Any change in recorded time therefore comes from the
    // commands and the manual clock.
    TimerEnv env;
    env.idle_seconds = [] { return std::optional<std::int64_t>(0); };
    env.foreground = [] { return Foreground{}; };
    env.any_tab_audible = [] { return false; };
    env.any_media_capture = [] { return false; };
    // Reads the fixture's account at each call instead of copying it, so sign_in takes effect at
    // once without rebuilding the timer. The lock is needed because a command may run on another
    // thread.
    env.account = [this] {
      std::lock_guard l(mutex);
      return account;
    };
    env.sync_soon = [] {};
    env.zone = date::locate_zone("UTC");
    // The journal is opened on the fixture's manual clock, so recorded time grows only when a test
    // calls advance_ms. The environment is moved in and must be complete by this line.
    app.states().emplace<TimerState>(open_time_store(dir / kJournalFile, &key, clock).value(), std::move(env));
    register_timer_commands(d);
    register_time_work_commands(d);
    // The held alerts and the focus flag belong to the whole process, not to the app, so a test
    // would inherit them from the one before. They are reset here and again in TearDown.
    notices::clear_held_alerts();
    notices::focus_block_active() = false;
  }
  void TearDown() override {
    // The ticker goes first, because its thread uses the app and its states. Only the pomodoro
    // tests have this state, hence try_get. The dispatcher is then shut down before the folder
    // with the files is deleted.
    if (auto* p = app.states().try_get<PomodoroState>()) p->stop_ticker();
    notices::clear_held_alerts();
    notices::focus_block_active() = false;
    d.shutdown();
    fs::remove_all(dir);
  }

  // Changes who is signed in for every later command of the test; nullopt means nobody is.
  void sign_in(std::optional<std::string> who) {
    std::lock_guard l(mutex);
    account = std::move(who);
  }
  // Runs a statement directly on the account database, for states that no command would produce. A
  // failed ASSERT in a helper leaves only the helper, so the test itself goes on after it.
  void sql(const std::string& statement) {
    auto l = app.states().get<store::DbState>().lock("test");
    ASSERT_TRUE((*l)->exec(statement)) << statement;
  }
  // The same for the time journal, under the timer's lock. Tests use it to make entries running,
  // invoiced, synced or another person's without going through the commands' own checks.
  void journal_sql(const std::string& statement) {
    auto m = lock_timer(app.states().get<TimerState>());
    ASSERT_TRUE(m->journal.db.exec(statement)) << statement;
  }
  // Gives nullopt for an id that has no entry. It takes the timer's lock itself, so code that
  // already holds that lock calls read_segment directly, as the running-entry test does at its
  // end.
  std::optional<TimeSegment> entry(const std::string& id) {
    auto m = lock_timer(app.states().get<TimerState>());
    return read_segment(m->journal, id).value();
  }
  // The ids of deleted entries only, with the workspace dropped. The order is whatever the journal
  // lists, so tests that expect several compare them as a set or by number.
  std::vector<std::string> tombstones() {
    std::vector<std::string> out;
    const auto listed = timer_list_tombstones(app).value();
    for (const auto& [id, ws] : listed) out.push_back(id);
    return out;
  }
  // Adds an entry through the command itself, so its rules on accounts apply here too. The start
  // and the length are in seconds. A refusal is recorded as a failure and gives an empty id, and
  // the test carries on with it.
  std::string add(const std::string& ws, const std::string& category, std::int64_t start, std::int64_t duration,
                  Json note = nullptr, Json account_id = nullptr, Json project = nullptr) {
    auto r = d.call("add_time_entry", {{"workspaceId", ws},
                                       {"categoryId", category},
                                       {"startedAtUnix", start},
                                       {"durationSeconds", duration},
                                       {"note", note},
                                       {"account", account_id},
                                       {"projectId", project}});
    EXPECT_TRUE(r) << r.error().message;
    return r ? r->get<std::string>() : "";
  }
  // The message after EXPECT_TRUE is built only when the check fails, so error() is never asked of
  // a successful result. After a failure the caller gets a null value, and its own checks then
  // fail as well.
  Json call_ok(std::string_view name, Json args) {
    auto r = d.call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message;
    return r ? *r : Json();
  }
  // The mirror image of call_ok: a command that succeeds is the failure, reported with what it
  // returned, and an empty string comes back in place of the message.
  std::string call_error(std::string_view name, Json args) {
    auto r = d.call(name, std::move(args));
    EXPECT_FALSE(r) << name << " succeeded: " << r->dump();
    return r ? "" : r.error().message;
  }
  // A command that waits for the main thread (a dialog), with this thread pumping it.
  Result<Json> call_pumping(std::string_view name, Json args) {
    // The command needs a thread of its own, since this one has to stay free to pump the dialog it
    // waits for. The async policy is essential: a deferred call would never report ready and the
    // loop would not end. Capturing the arguments by reference holds because the function returns
    // only after get().
    auto running = std::async(std::launch::async, [&] { return d.call(name, std::move(args)); });
    while (running.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) app.shell_.pump();
    return running.get();
  }
  // For the commands that save files and open a dialog. Called through call_ok instead, they would
  // wait for a main thread that nobody pumps.
  Json save_ok(std::string_view name, Json args) {
    auto r = call_pumping(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message;
    return r ? *r : Json();
  }
  // Counts from the start of the test, including events sent by its own preparations. Most checks
  // therefore take the number before a step and compare the difference.
  std::size_t count(std::string_view event) { return app.events(event).size(); }
  std::vector<std::string> alert_titles() {
    std::vector<std::string> out;
    for (const auto& a : notifier->alerts()) out.push_back(a.title);
    return out;
  }

  fs::path dir;
  ManualClock clock{kStartMs};
  // Guards account alone, which the timer's environment may read from another thread while a test
  // signs in or out.
  std::mutex mutex;
  std::optional<std::string> account = "acct-1";
  std::shared_ptr<platform::HeadlessNotifier> notifier;
  commands::testing::TestApp app;
  commands::Dispatcher d{0, &app};
};

// ---- categories --------------------------------------------------------------------------------

TEST_F(WorkTest, CategoryNamesAreTrimmedAndBlankOrOverlongOnesRefusedWithoutAnEvent) {
  // The second field is the stored name when ok is true and the error message when it is false.
  // Trimming covers Unicode spaces too, and the limit is inclusive: 200 characters pass and 201 do
  // not.
  struct Case {
    std::string name;
    std::string stored_or_error;
    bool ok;
  } cases[] = {
      {"  Deep work \t", "Deep work", true},
      {"\u00a0Design\u3000", "Design", true},
      {"   ", "Category name is required", false},
      {"", "Category name is required", false},
      {std::string(200, 'x'), std::string(200, 'x'), true},
      {std::string(201, 'x'), "Category name is too long", false},
  };
  // Four hundred bytes in all, so a limit counted in bytes would refuse this name.
  std::string long_accented;
  for (int i = 0; i < 200; ++i) long_accented += "\u00e9";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    const auto before = count("categories-changed");
    auto r = d.call("create_category", {{"workspaceId", "W"}, {"name", c.name}, {"chargeable", true}, {"global", false}});
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ((*r)["name"], c.stored_or_error);
      EXPECT_EQ(count("categories-changed"), before + 1);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.stored_or_error);
      // A refused name must not make the screens reload, so the number of events stays where it
      // was.
      EXPECT_EQ(count("categories-changed"), before);
    }
  }
  // Two hundred characters of two bytes each are still two hundred.
  EXPECT_TRUE(d.call("create_category", {{"workspaceId", "W"}, {"name", long_accented}, {"chargeable", true}, {"global", false}}));
  // Renaming applies the same rule as creating, here on a category that exists from the start.
  EXPECT_EQ(call_error("update_category", {{"id", "gcat-meeting"}, {"name", " "}, {"chargeable", true}}),
            "Category name is required");
}

TEST_F(WorkTest, GlobalCategoriesShowEverywhereAndAnEmptyWorkspaceListsOnlyThem) {
  // The global flag wins over the workspace given: "W" is passed, yet the category is stored with
  // no workspace.
  auto global = call_ok("create_category", {{"workspaceId", "W"}, {"name", "Travel"}, {"chargeable", false}, {"global", true}});
  EXPECT_TRUE(global["workspaceId"].is_null());
  EXPECT_EQ(global["global"], true);
  EXPECT_EQ(global["chargeable"], false);
  auto own = call_ok("create_category", {{"workspaceId", "W"}, {"name", "Own"}, {"chargeable", true}, {"global", false}});
  EXPECT_EQ(own["workspaceId"], "W");
  const auto ids = [&](const std::string& ws) {
    std::vector<std::string> out;
    for (const auto& c : call_ok("list_categories", {{"workspaceId", ws}})) out.push_back(c["id"]);
    return out;
  };
  const auto in = [](const std::vector<std::string>& v, const Json& id) {
    return std::find(v.begin(), v.end(), id.get<std::string>()) != v.end();
  };
  EXPECT_TRUE(in(ids("W"), global["id"]));
  EXPECT_TRUE(in(ids("V"), global["id"]));
  EXPECT_TRUE(in(ids("W"), own["id"]));
  EXPECT_FALSE(in(ids("V"), own["id"]));
  EXPECT_FALSE(in(ids(""), own["id"]));
  // Travel, created above, is one of the eight, so seven global categories exist before any test
  // adds its own. A change to the built-in set has to change this number.
  EXPECT_EQ(ids("").size(), 8u);
}

TEST_F(WorkTest, OrderingPutsOrderedFirstIgnoresUnknownIdsAndTakesARepeatsLastPlace) {
  auto own = call_ok("create_category", {{"workspaceId", "W"}, {"name", "alpha"}, {"chargeable", true}, {"global", false}});
  const std::string a = own["id"];
  // Each id takes its index as its place, and a later occurrence overwrites an earlier one. The
  // unknown id uses up place 1 without having any effect.
  call_ok("set_category_order", {{"ids", {"gcat-research", "nope", a, "gcat-research"}}});
  auto list = call_ok("list_categories", {{"workspaceId", "W"}});
  // alpha at 2, research at 3 (its last place); then the unordered: globals by name.
  EXPECT_EQ(list[0]["id"], a);
  EXPECT_EQ(list[1]["id"], "gcat-research");
  EXPECT_EQ(list[2]["name"], "Admin (Chargeable)");
  EXPECT_EQ(list[3]["name"], "Admin (Non Chargeable)");
  EXPECT_EQ(list.back()["name"], "Phone call");
  // One event for creating the category and one for ordering, however many ids the order named.
  EXPECT_EQ(count("categories-changed"), 2u);
  // An empty order clears nothing: the places set above stay, as the equal list below shows. The
  // event is sent all the same.
  call_ok("set_category_order", {{"ids", Json::array()}});
  EXPECT_EQ(count("categories-changed"), 3u);
  EXPECT_EQ(call_ok("list_categories", {{"workspaceId", "W"}}), list);
}

TEST_F(WorkTest, ADeletedCategoryLeavesTheListButKeepsItsNameMarkedHidden) {
  // Deleting only hides. The row stays, so entries recorded under the category can still show its
  // name.
  call_ok("delete_category", {{"id", "gcat-meeting"}});
  for (const auto& c : call_ok("list_categories", {{"workspaceId", "W"}})) EXPECT_NE(c["id"], "gcat-meeting");
  // The id that names nothing is left out of the answer, so the result may be shorter than the
  // request and must be matched by id, not by position.
  auto names = call_ok("category_names", {{"ids", {"gcat-meeting", "never", "gcat-research"}}});
  EXPECT_EQ(names, Json::parse(R"([{"id":"gcat-meeting","name":"Meeting","hidden":true},
                                   {"id":"gcat-research","name":"Research","hidden":false}])"));
  EXPECT_EQ(call_ok("category_names", {{"ids", Json::array()}}), Json::array());
  // An id naming nothing is no error, and still tells the screens.
  const auto before = count("categories-changed");
  call_ok("update_category", {{"id", "never"}, {"name", "X"}, {"chargeable", true}});
  call_ok("delete_category", {{"id", "never"}});
  EXPECT_EQ(count("categories-changed"), before + 2);
  // A single string in place of a list is refused while the arguments are read, with the name of
  // the argument in the message.
  EXPECT_NE(call_error("set_category_order", {{"ids", "gcat-meeting"}}).find("invalid args `ids`"), std::string::npos);
}

TEST_F(WorkTest, TheCategoryWindowOpensOncePerWorkspaceAndRefusesAnythingButAnId) {
  const std::string w1 = "0b7e8c1a-1d2f-4a3b-9c4d-5e6f7a8b9c0d";
  const std::string w2 = "1b7e8c1a-1d2f-4a3b-9c4d-5e6f7a8b9c0d";
  EXPECT_TRUE(call_ok("open_category_manager", {{"workspaceId", w1}}).is_null());
  // Pumping between the two requests lets the shell act on the first, so the second one meets a
  // window that is already open and has to focus it instead of making another.
  app.shell_.pump();
  EXPECT_TRUE(call_ok("open_category_manager", {{"workspaceId", w1}}).is_null());
  app.shell_.pump();
  // The label is the prefix followed by the workspace id with its dashes turned into underscores.
  // Being derived from the id, it is what makes a second request find the same window.
  const std::string label = "catmgr_0b7e8c1a_1d2f_4a3b_9c4d_5e6f7a8b9c0d";
  ASSERT_NE(app.shell_.find_window(label), nullptr);
  EXPECT_TRUE(app.shell_.window(label)->focused());
  call_ok("open_category_manager", {{"workspaceId", w2}});
  app.shell_.pump();
  std::size_t managers = 0;
  for (const auto& w : app.shell_.windows()) managers += w->label().starts_with("catmgr_");
  // Three requests, two workspaces, two windows.
  EXPECT_EQ(managers, 2u);
  // An id with any other characters is refused as a bad argument before a window label is made
  // from it.
  EXPECT_NE(call_error("open_category_manager", {{"workspaceId", "a&b"}}).find("invalid args `workspaceId`"),
            std::string::npos);
}

// ---- editing recorded time ------------------------------------------------------------------

TEST_F(WorkTest, AMergeKeepsTheEarliestEntryWithTheTotalAndTheDistinctNotes) {
  LogCapture log;
  // The entries run 09:00 for 600 s, 08:00 for 300 s and 10:00 for 900 s. The one that starts at
  // 08:00 remains, with 600 + 300 + 900 = 1800 s, although it was neither given first nor the
  // longest.
  const auto e1 = add("W", "gcat-meeting", kDay + 9 * 3600, 600, " call ");
  const auto e2 = add("W", "gcat-meeting", kDay + 8 * 3600, 300);
  const auto e3 = add("W", "gcat-meeting", kDay + 10 * 3600, 900, "call");
  const auto before = count("time-today-changed");
  EXPECT_EQ(call_ok("merge_time_entries", {{"workspaceId", "W"}, {"ids", {e1, e2, e3}}}), e2);
  auto kept = entry(e2).value();
  EXPECT_EQ(kept.started_at_unix, kDay + 8 * 3600);
  EXPECT_EQ(kept.duration_seconds, 1800);
  // Notes are trimmed before they are compared, so " call " and "call" count once, and the entry
  // without a note adds nothing.
  EXPECT_EQ(kept.note, "call");
  // The remaining entry has changed, so it must count as not yet synced; the two that went leave
  // tombstones.
  EXPECT_FALSE(kept.synced);
  EXPECT_FALSE(entry(e1));
  EXPECT_FALSE(entry(e3));
  const auto gone = tombstones();
  EXPECT_EQ(std::set<std::string>(gone.begin(), gone.end()), (std::set<std::string>{e1, e3}));
  EXPECT_TRUE(log.has("timesheet: merged 3 entries into one (1800 s)"));
  // One event for the whole merge, not one for each entry touched.
  EXPECT_EQ(count("time-today-changed"), before + 1);

  // Equal starts: the one given first remains; distinct notes are joined.
  const auto a = add("W", "gcat-meeting", kDay, 60, "one");
  const auto b = add("W", "gcat-meeting", kDay, 60, "two");
  EXPECT_EQ(call_ok("merge_time_entries", {{"workspaceId", "W"}, {"ids", {b, a}}}), b);
  EXPECT_EQ(entry(b)->note, "two \u00b7 one");
}

TEST_F(WorkTest, AMergeIsRefusedWithTheFirstReasonThatAppliesAndChangesNothing) {
  sql("SELECT 1");
  // The base entry starts an hour after the others. That decides which entry is left in the
  // successful merge at the end.
  const auto base = add("W", "gcat-meeting", kDay + 3600, 60, nullptr, nullptr, "P");
  const auto other_ws = add("V", "gcat-meeting", kDay, 60, nullptr, nullptr, "P");
  const auto other_cat = add("W", "gcat-research", kDay, 60, nullptr, nullptr, "P");
  const auto other_person = add("W", "gcat-meeting", kDay, 60, nullptr, "acct-1", "P");
  const auto someone = add("W", "gcat-meeting", kDay, 60, nullptr, nullptr, "P");
  // The owner is changed in the journal directly, because add_time_entry has its own rule about
  // recording time for someone else.
  journal_sql("UPDATE time_segments SET account = 'acct-2' WHERE id = '" + someone + "'");
  const auto other_project = add("W", "gcat-meeting", kDay, 60, nullptr, nullptr, "Q");
  const auto invoiced = add("W", "gcat-meeting", kDay, 60, nullptr, nullptr, "P");
  journal_sql("UPDATE time_segments SET invoice_id = 'inv' WHERE id = '" + invoiced + "'");
  const auto running = add("W", "gcat-meeting", kDay, 60, nullptr, nullptr, "P");
  journal_sql("UPDATE time_segments SET closed = 0 WHERE id = '" + running + "'");
  // Most cases break two rules at once, so each also fixes the order of the checks: enough
  // distinct entries, all existing, none running, none invoiced, then the same workspace,
  // category, person and project. For example, an invoiced entry beside a running one is reported
  // as running. Moving a check changes which message the user sees.
  struct Case {
    std::vector<std::string> ids;
    std::string error;
  } cases[] = {
      {{base}, "Pick at least two entries to merge."},
      {{base, base}, "Pick at least two entries to merge."},
      {{base, "gone"}, "One of those entries no longer exists."},
      {{invoiced, running}, "One of those entries is still running."},
      {{base, other_ws, invoiced}, "One of those entries is already on an invoice."},
      {{base, other_cat, other_ws}, "Those entries belong to different Workspaces."},
      {{base, someone, other_cat}, "Those entries have different categories."},
      {{base, other_project, someone}, "Those entries were logged by different people."},
      {{base, other_person, other_project}, "Those entries are on different projects."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(call_error("merge_time_entries", {{"workspaceId", "W"}, {"ids", c.ids}}), c.error);
  }
  // After all the refusals the base entry still has its own 60 seconds and nothing has been
  // deleted.
  EXPECT_EQ(entry(base)->duration_seconds, 60);
  EXPECT_TRUE(tombstones().empty());
  {
    // One entry is refused without waiting for the timer.
    auto held = lock_timer(app.states().get<TimerState>());
    auto refused = std::async(std::launch::async, [&] {
      return d.call("merge_time_entries", {{"workspaceId", "W"}, {"ids", {base}}});
    });
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(refused.get().error().message, "Pick at least two entries to merge.");
  }
  // The signed-in account's own entry and one without an account are the same person's,
  // unless nobody is signed in.
  sign_in(std::nullopt);
  // With nobody signed in, an entry without an account can no longer be taken as acct-1's, so the
  // two count as different people.
  EXPECT_EQ(call_error("merge_time_entries", {{"workspaceId", "W"}, {"ids", {base, other_person}}}),
            "Those entries were logged by different people.");
  sign_in("acct-1");
  // other_person starts at midnight and base at 01:00, so the former is the one that remains.
  EXPECT_EQ(call_ok("merge_time_entries", {{"workspaceId", "W"}, {"ids", {base, other_person}}}), other_person);
}

TEST_F(WorkTest, AMergeWhoseDeletionFailsLeavesEveryEntryAsItWas) {
  const auto e1 = add("W", "gcat-meeting", kDay + 9 * 3600, 600, "a");
  const auto e2 = add("W", "gcat-meeting", kDay + 8 * 3600, 300, "b");
  const auto e3 = add("W", "gcat-meeting", kDay + 10 * 3600, 900, "c");
  // The trigger makes only the deletion of e3 fail. SQLite's ABORT undoes just the statement it
  // stops and keeps the earlier ones of the transaction, so the merge has to roll back the longer
  // entry and the deletion of e1 itself.
  journal_sql("CREATE TRIGGER refuse BEFORE DELETE ON time_segments WHEN old.id = '" + e3 +
              "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_NE(call_error("merge_time_entries", {{"workspaceId", "W"}, {"ids", {e1, e2, e3}}}).find("refused"),
            std::string::npos);
  EXPECT_EQ(entry(e1)->duration_seconds, 600);
  // e2 starts earliest and would have been the one to grow to 1800 s; it must be back at its own
  // 300 s and its own note.
  EXPECT_EQ(entry(e2)->duration_seconds, 300);
  EXPECT_EQ(entry(e2)->note, "b");
  EXPECT_EQ(entry(e3)->duration_seconds, 900);
  EXPECT_TRUE(tombstones().empty());
}

TEST_F(WorkTest, TheRunningEntryEditedGoesOnFromItsNewLengthAndDeletedGoesOnInAFreshOne) {
  timer_start_entry(app, "W", "gcat-meeting", std::string("P"));
  clock.advance_ms(100'000);
  // The lock is a temporary that is released at the end of this statement, so the commands below
  // can take it again.
  const std::string running = lock_timer(app.states().get<TimerState>())->current_segment->id;
  call_ok("update_time_entry", {{"workspaceId", "W"},
                                {"id", running},
                                {"categoryId", "gcat-meeting"},
                                {"startedAtUnix", kStartMs / 1000},
                                {"durationSeconds", 600},
                                {"note", "edited"},
                                {"projectId", "P"}});
  clock.advance_ms(30'000);
  auto rows = call_ok("list_time_entries", {{"workspaceId", "W"}, {"startUnix", kDay}, {"endUnix", kDay + 86400}});
  ASSERT_EQ(rows.size(), 1u);
  // The edit replaces the 100 seconds recorded so far with 600, and the timer adds the 30 that
  // passed afterwards: 630. Had it kept counting from the old start, the edit would have been
  // lost.
  EXPECT_EQ(rows[0]["durationSeconds"], 630);
  EXPECT_EQ(rows[0]["closed"], false);
  EXPECT_EQ(rows[0]["note"], "edited");

  // Deleting closed entries only leaves the timer alone.
  const auto closed = add("W", "gcat-meeting", kDay, 60);
  // A repeated id is deleted once and an unknown one is skipped, so a single tombstone remains.
  call_ok("delete_time_entries", {{"workspaceId", "W"}, {"ids", {closed, closed, "never"}}});
  EXPECT_EQ(tombstones(), std::vector<std::string>{closed});
  EXPECT_EQ(lock_timer(app.states().get<TimerState>())->current_segment->id, running);

  // Deleting the running entry does not stop the timer. It goes on in a new entry with the same
  // workspace, category and project, so time after the deletion is still recorded.
  call_ok("delete_time_entries", {{"workspaceId", "W"}, {"ids", {running}}});
  EXPECT_FALSE(entry(running));
  EXPECT_EQ(tombstones().size(), 2u);
  // Held to the end of the test, so the new id and the entry read by it belong to the same moment.
  auto m = lock_timer(app.states().get<TimerState>());
  ASSERT_TRUE(m->current_segment);
  EXPECT_NE(m->current_segment->id, running);
  auto fresh = read_segment(m->journal, m->current_segment->id).value().value();
  EXPECT_EQ(fresh.workspace_id, "W");
  EXPECT_EQ(fresh.category_id, "gcat-meeting");
  EXPECT_EQ(fresh.project_id, "P");
}

TEST_F(WorkTest, TimeForSomeoneElseNeedsTheOwnerOrAnAdmin) {
  auto& cache = app.states().emplace<sync::MembershipCache>();
  // The signed-in account's role in each workspace. X is left out on purpose: an unknown role gets
  // the same refusal as a plain member.
  cache.replace({{"W", "member"}, {"O", "owner"}, {"A", "admin"}});
  const auto args = [](const std::string& ws, Json who) {
    return Json{{"workspaceId", ws}, {"categoryId", "gcat-meeting"}, {"startedAtUnix", kDay},
                {"durationSeconds", 0},  {"account", who}};
  };
  EXPECT_EQ(call_error("add_time_entry", args("W", "acct-2")), kLogForSomeoneElse);
  EXPECT_EQ(call_error("add_time_entry", args("X", "acct-2")), kLogForSomeoneElse);
  call_ok("add_time_entry", args("W", "acct-1"));
  // A null account stands for the person at the computer, so it needs no role.
  call_ok("add_time_entry", args("W", nullptr));
  call_ok("add_time_entry", args("O", "acct-2"));
  call_ok("add_time_entry", args("A", "acct-2"));
  sign_in(std::nullopt);
  // With nobody signed in, even acct-1 counts as someone else, while an entry without an account,
  // as below, is still accepted.
  EXPECT_EQ(call_error("add_time_entry", args("W", "acct-1")), kLogForSomeoneElse);
  // Stored as given: a zero length and a start in the future are the dialog's to prevent.
  const auto id = add("W", "gcat-meeting", kStartMs / 1000 + 86400, 0);
  EXPECT_EQ(entry(id)->duration_seconds, 0);
  // The close reason marks time typed in by hand, which the overlap rule for the timesheet's rows
  // treats differently from time the timer recorded.
  EXPECT_EQ(entry(id)->close_reason, "manual");
}

TEST_F(WorkTest, ProjectAndCategoryMovesReachAnyWorkspaceAndOnlyTheProjectOneAnnounces) {
  const auto a = add("W", "gcat-meeting", kDay, 60);
  const auto b = add("V", "gcat-meeting", kDay, 60);
  // All entries are marked as synced first, so that the check below can show the move clearing the
  // mark.
  journal_sql("UPDATE time_segments SET synced = 1");
  const auto before = count("time-today-changed");
  // This command takes no workspace, which is how one call reaches entries of both W and V. The
  // unknown id is skipped.
  call_ok("recategorise_time_entries", {{"ids", {a, b, "never"}}, {"categoryId", "gcat-research"}});
  EXPECT_EQ(count("time-today-changed"), before);
  EXPECT_EQ(entry(b)->category_id, "gcat-research");
  EXPECT_FALSE(entry(b)->synced);
  call_ok("set_time_entries_project", {{"workspaceId", "W"}, {"ids", {a}}, {"projectId", "P"}});
  EXPECT_EQ(entry(a)->project_id, "P");
  // A null project takes the entry off its project.
  call_ok("set_time_entries_project", {{"workspaceId", "W"}, {"ids", {a}}, {"projectId", nullptr}});
  EXPECT_FALSE(entry(a)->project_id);
  // One event for each of the two project calls, none for the category move.
  EXPECT_EQ(count("time-today-changed"), before + 2);
}

// ---- timesheet rows -----------------------------------------------------------------------

TEST_F(WorkTest, RowsCoverTheWindowAndNameEveryCategoryTheyCan) {
  // Hidden before the rows are read: the first row must still carry the category's name and its
  // chargeable flag.
  call_ok("delete_category", {{"id", "gcat-research"}});
  // This entry ends exactly at the window's start and must not be listed. The window is chosen by
  // the start of an entry, from startUnix inclusive to endUnix exclusive, so the one at kDay +
  // 3600 is left out too.
  const auto before_window = add("W", "gcat-meeting", kDay - 600, 600);
  const auto at_start = add("W", "gcat-research", kDay, 60, "n", "acct-1", "P");
  const auto unknown = add("W", "never", kDay + 10, 60);
  const auto empty = add("W", "", kDay + 20, 60);
  const auto at_end = add("W", "gcat-meeting", kDay + 3600, 60);
  add("V", "gcat-meeting", kDay + 30, 60);
  (void)before_window;
  (void)at_end;
  auto rows = call_ok("list_time_entries", {{"workspaceId", "W"}, {"startUnix", kDay}, {"endUnix", kDay + 3600}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], Json::parse(R"({"id":")" + at_start +
                                        R"(","categoryId":"gcat-research","categoryName":"Research","chargeable":true,)"
                                        R"("startedAtUnix":1717372800,"durationSeconds":60,"closed":true,"crashRecovered":false,"note":"n",)"
                                        R"("account":"acct-1","invoiceId":null,"projectId":"P"})"));
  EXPECT_EQ(rows[1]["id"], unknown);
  EXPECT_EQ(rows[1]["categoryName"], "Uncategorised");
  EXPECT_EQ(rows[1]["chargeable"], false);
  EXPECT_EQ(rows[2]["id"], empty);
  EXPECT_EQ(rows[2]["categoryName"], "Uncategorised");
  // An empty window and one that ends before it begins both give an empty list, not an error.
  for (auto [from, to] : {std::pair{kDay, kDay}, std::pair{kDay + 10, kDay}})
    EXPECT_EQ(call_ok("list_time_entries", {{"workspaceId", "W"}, {"startUnix", from}, {"endUnix", to}}), Json::array());
  // A category row that does not read leaves its entries uncategorised rather than failing.
  sql("UPDATE categories SET chargeable = 'yes' WHERE id = 'gcat-research'");
  rows = call_ok("list_time_entries", {{"workspaceId", "W"}, {"startUnix", kDay}, {"endUnix", kDay + 3600}});
  EXPECT_EQ(rows[0]["categoryName"], "Uncategorised");
  sql("DELETE FROM categories");
  rows = call_ok("list_time_entries", {{"workspaceId", "W"}, {"startUnix", kDay}, {"endUnix", kDay + 3600}});
  for (const auto& r : rows) EXPECT_EQ(r["categoryName"], "Uncategorised");
}

// One person's overlapping entries (two computers of the account recording the same minutes)
// list each minute once: a later row starts where the earlier ended, one inside another
// counts nothing, an entry from before the window still covers what it ran into, and a
// teammate's entry over the same minutes is theirs and stays whole.
TEST_F(WorkTest, RowsCountOnePersonsOverlappingMinutesOnce) {
  // In clock times: first 10:38-10:44, second 10:40-10:45, inside 10:39-10:40, mate 10:39-10:49,
  // morning 00:01-00:11, and one entry from 23:55 to 00:05. Entries without an account and those
  // of acct-1 are the same person here, since acct-1 is signed in.
  const std::int64_t h10 = kDay + 10 * 3600;
  add("W", "gcat-meeting", kDay - 300, 600, "across midnight");
  const auto first = add("W", "gcat-meeting", h10 + 38 * 60, 6 * 60, "first");
  const auto second = add("W", "gcat-meeting", h10 + 40 * 60, 5 * 60, "second", "acct-1");
  const auto inside = add("W", "gcat-meeting", h10 + 39 * 60, 60, "inside");
  const auto mate = add("W", "gcat-meeting", h10 + 39 * 60, 10 * 60, "mate");
  const auto morning = add("W", "gcat-meeting", kDay + 60, 600, "morning");
  {
    // The command stores entries as typed in by hand, and such entries are never trimmed. The
    // reason is therefore rewritten for all of them, and one is handed to a teammate.
    auto m = lock_timer(app.states().get<TimerState>());
    ASSERT_TRUE(m->journal.db.execute("UPDATE time_segments SET account = 'acct-2' WHERE id = ?1", mate));
    // All of them recorded by the timers of two computers, none typed in.
    ASSERT_TRUE(m->journal.db.execute("UPDATE time_segments SET close_reason = 'user'"));
  }
  auto rows = call_ok("list_time_entries", {{"workspaceId", "W"}, {"startUnix", kDay}, {"endUnix", kDay + 86400}});
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> shown;
  std::int64_t mine = 0;
  for (const auto& r : rows) {
    shown[r["id"].get<std::string>()] = {r["startedAtUnix"].get<std::int64_t>(), r["durationSeconds"].get<std::int64_t>()};
    if (r["account"] != "acct-2") mine += r["durationSeconds"].get<std::int64_t>();
  }
  // Five rows of six entries: the one from before midnight is not listed itself, though it still
  // trims the morning.
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[first], std::pair(h10 + 38 * 60, std::int64_t{360}));
  // The first entry covers up to 10:44, which leaves the second only its last minute.
  EXPECT_EQ(shown[second], std::pair(h10 + 44 * 60, std::int64_t{60}));
  // Wholly covered, the row stays in the list with zero length and its own start, so it can still
  // be seen and edited.
  EXPECT_EQ(shown[inside], std::pair(h10 + 39 * 60, std::int64_t{0}));
  EXPECT_EQ(shown[mate], std::pair(h10 + 39 * 60, std::int64_t{600}));
  // The entry from the evening before runs to 00:05, so of 00:01-00:11 six minutes remain: 360 s.
  EXPECT_EQ(shown[morning], std::pair(kDay + 300, std::int64_t{360}));
  // 360 + 60 + 0 for the overlapping hour and 360 for the morning, 780 s in all without the
  // teammate's.
  EXPECT_EQ(mine, 7 * 60 + 360);
  // Time typed in by hand over recorded minutes (a call inside an hour of sketching) counts
  // whole and trims nothing.
  const auto typed = add("W", "gcat-meeting", h10 + 38 * 60, 120, "typed");
  rows = call_ok("list_time_entries", {{"workspaceId", "W"}, {"startUnix", kDay}, {"endUnix", kDay + 86400}});
  for (const auto& r : rows) {
    if (r["id"] == typed) {
      EXPECT_EQ(r["durationSeconds"], 120);
    }
    if (r["id"] == first) {
      EXPECT_EQ(r["durationSeconds"], 360);
    }
  }
  // Listed alone, a row is trimmed the same way.
  rows = call_ok("list_time_entries", {{"workspaceId", "W"}, {"startUnix", h10 + 40 * 60}, {"endUnix", kDay + 86400}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["startedAtUnix"], h10 + 44 * 60);
  EXPECT_EQ(rows[0]["durationSeconds"], 60);
}

// The rows have a text writer besides the JSON tree. The tree's own output is the measure, so a
// field added to one has to be added to the other.
TEST(TimeEntryRowsText, IsTheTextOfTheRowsTreeByteForByte) {
  const auto row = [](std::string note) {
    return TimeEntryRow{"e1", "c1", "Meeting", true, 1'717'372'800, 600, true, std::move(note), "acct-1",
                        std::nullopt, "P"};
  };
  std::vector<TimeEntryRow> rows = {
      row(R"(say "hi" \ C:\temp\ /slash/)"),
      row(std::string("\x01\x1f\b\f\n\r\t\x7f end\0nul", 16)),
      row("\u00e9t\u00e9 \u6f22\u5b57 \U0001f600 \u2028 line"),
      // Bytes that are not UTF-8: cut short, a lone continuation, a surrogate, an overlong.
      row("ab\xc3"),
      row("\xff\x80x\xed\xa0\x80\xc0\xaf"),
      row(""),
      TimeEntryRow{"", "", "", false, 0, 0, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      TimeEntryRow{"e3", "c2", "Uncategorised", false, std::numeric_limits<std::int64_t>::min(),
                   std::numeric_limits<std::int64_t>::max(), false, "", "", "inv-9", ""},
      TimeEntryRow{"e4", "c3", "x", true, -1, -86400, true, "n", std::nullopt, "inv", std::nullopt, true},
      TimeEntryRow{"\xfe", "c\"", "Caf\xe9 \\", true, 1, 2, true, "\t", "a\xc3\xa9", "\"", "p\x1b"},
  };
  const auto tree_text = [](const std::vector<TimeEntryRow>& r) {
    // Compact, with characters beyond ASCII left as they are and invalid UTF-8 replaced by U+FFFD
    // instead of throwing. The text writer has to follow all three choices.
    return time_entry_rows_json(r).dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  EXPECT_EQ(time_entry_rows_text({}), "[]");
  // Each row is checked alone first, so a difference points at the row that causes it. The full
  // list afterwards adds the commas between rows.
  for (const auto& r : rows) {
    const std::vector<TimeEntryRow> one{r};
    EXPECT_EQ(time_entry_rows_text(one), tree_text(one)) << tree_text(one);
  }
  const std::string all = time_entry_rows_text(rows);
  EXPECT_EQ(all, tree_text(rows));
  EXPECT_EQ(Json::parse(all)[1]["note"], std::string("\x01\x1f\b\f\n\r\t\x7f end\0nul", 16));
  EXPECT_TRUE(Json::parse(all)[4]["note"].get<std::string>().starts_with("\ufffd"));
}

// ---- billing settings ---------------------------------------------------------------------

TEST_F(WorkTest, BillingSettingsAreReadStrictlyAndNothingIsWrittenOnARefusal) {
  // The burn of 99 is there to be ignored: after storing this record the one set by the separate
  // command must remain.
  const Json good = {{"retainerMinor", 50000}, {"incrementMinutes", 15}, {"billingMode", "end"},
                     {"currency", "EUR"},      {"periodStart", "day-15"}, {"retainerBurnPct", 99}};
  // The settings may come as an object or as a list in the order of the fields. The list must have
  // exactly six elements, while an object may leave out the fields that can be null. The largest
  // unsigned 64-bit number is refused, not wrapped to a negative one.
  struct Case {
    Json settings;
    std::string error;  // empty: accepted
  } cases[] = {
      {good, ""},
      {Json::parse(R"([null, 6, "start", "USD", "last-day", null])"), ""},
      {Json::parse(R"([null, 6, "start", "USD", "last-day"])"),
       "invalid length 5, expected struct BillingSettings with 6 elements"},
      {Json::parse(R"([null, 6, "start", "USD", "last-day", null, 1])"),
       "invalid length 7, expected fewer elements in array"},
      {Json::parse(R"({"billingMode":"start","currency":"GBP","periodStart":"quarterly"})"),
       "missing field `incrementMinutes`"},
      {Json::parse(R"({"incrementMinutes":6.5,"billingMode":"start","currency":"GBP","periodStart":"x"})"),
       "invalid type: floating point `6.5`, expected an integer"},
      {Json::parse(R"({"incrementMinutes":"6","billingMode":"start","currency":"GBP","periodStart":"x"})"),
       "invalid type: string \"6\", expected an integer"},
      {Json::parse(R"({"incrementMinutes":6,"billingMode":"start","currency":"GBP","periodStart":"x","retainerMinor":18446744073709551615})"),
       "invalid value: integer `18446744073709551615`, out of range"},
      {"text", "invalid type: string \"text\", expected struct BillingSettings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    // The table is emptied before each case, so reading the defaults after a refusal proves that
    // nothing was written.
    sql("DELETE FROM billing_settings");
    auto r = d.call("set_billing_settings", {{"workspaceId", "W"}, {"settings", c.settings}});
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message,
                "invalid args `settings` for command `set_billing_settings`: " + c.error);
      EXPECT_EQ(call_ok("get_billing_settings", {{"workspaceId", "W"}}),
                serialize_billing_settings(BillingSettings{.currency = "GBP"}));
    }
  }
  // The whole record but the retainer burn, which has its own command.
  call_ok("set_retainer_burn_pct", {{"workspaceId", "W"}, {"pct", 120}});
  call_ok("set_billing_settings", {{"workspaceId", "W"}, {"settings", good}});
  auto read = call_ok("get_billing_settings", {{"workspaceId", "W"}});
  EXPECT_EQ(read, Json::parse(R"({"retainerMinor":50000,"incrementMinutes":15,"billingMode":"end","currency":"EUR",)"
                              R"("periodStart":"day-15","retainerBurnPct":120})"));
  // Leaving out the percentage clears it, just as a null would.
  call_ok("set_retainer_burn_pct", {{"workspaceId", "W"}});
  EXPECT_TRUE(call_ok("get_billing_settings", {{"workspaceId", "W"}})["retainerBurnPct"].is_null());
  // The record is stored whole: a retainer that is left out becomes null and does not keep the
  // earlier 50000.
  Json no_retainer = good;
  no_retainer.erase("retainerMinor");
  call_ok("set_billing_settings", {{"workspaceId", "W"}, {"settings", no_retainer}});
  EXPECT_TRUE(call_ok("get_billing_settings", {{"workspaceId", "W"}})["retainerMinor"].is_null());
}

TEST_F(WorkTest, ABlankCurrencyComesFromTheParentsOwnRowThenTheSettingThenGbp) {
  // Two lines of descent from G: P with its child C, and Q with its child D. Giving P a currency
  // and Q a blank one lets C and D show the two outcomes.
  sql("INSERT INTO workspaces (id, name, parent_id) VALUES ('G', 'grand', NULL), ('P', 'parent', 'G'), "
      "('C', 'child', 'P'), ('Q', 'blank parent', 'G'), ('D', 'child of blank', 'Q')");
  const auto currency = [&](const std::string& ws) {
    return call_ok("get_billing_settings", {{"workspaceId", ws}})["currency"].get<std::string>();
  };
  // Sends the settings in their list form; the third and fourth elements are the billing mode and
  // the currency.
  const auto set = [&](const std::string& ws, const std::string& cur) {
    call_ok("set_billing_settings",
            {{"workspaceId", ws}, {"settings", {nullptr, 6, "start", cur, "first-of-month", nullptr}}});
  };
  EXPECT_EQ(currency("C"), "GBP");
  EXPECT_EQ(call_ok("get_billing_settings", {{"workspaceId", "nowhere"}}),
            serialize_billing_settings(BillingSettings{.currency = "GBP"}));
  set("G", "JPY");
  set("P", " USD ");
  set("Q", " \u00a0");
  // Spaces count only when deciding whether a currency is blank. The value itself is handed on
  // untrimmed.
  EXPECT_EQ(currency("C"), " USD ");  // as stored
  // Q holds only a space and a no-break space, which is blank, and no default is set yet. G's JPY
  // is not used, because the search goes up one level only.
  EXPECT_EQ(currency("D"), "GBP");    // the grandparent is never asked
  {
    // In a block of its own, so the database is released before the next command needs it.
    auto db = app.states().get<store::DbState>().lock("test");
    ASSERT_TRUE(store::write_setting(**db, "default_currency", "CHF"));
  }
  EXPECT_EQ(currency("D"), "CHF");
  set("C", "\t");
  // Only the currency is inherited. The other fields come from C's own row, as its increment of 6
  // shows.
  auto child = call_ok("get_billing_settings", {{"workspaceId", "C"}});
  EXPECT_EQ(child["currency"], " USD ");
  EXPECT_EQ(child["incrementMinutes"], 6);
  // A row made by the retainer burn alone has the column's currency and inherits nothing.
  sql("INSERT INTO workspaces (id, name, parent_id) VALUES ('R', 'burn only', 'P')");
  call_ok("set_retainer_burn_pct", {{"workspaceId", "R"}, {"pct", 40}});
  EXPECT_EQ(currency("R"), "GBP");
  // An unreadable row reads as the defaults.
  sql("UPDATE billing_settings SET increment_minutes = 'many' WHERE workspace_id = 'G'");
  // G was stored with an increment of 6, so a 1 here can only come from the defaults.
  EXPECT_EQ(call_ok("get_billing_settings", {{"workspaceId", "G"}})["incrementMinutes"], 1);
}

// ---- pomodoro -------------------------------------------------------------------------------

class PomodoroTest : public WorkTest {
 protected:
  // The state is created without its ticker thread, so phases change only when a test ticks. The
  // one test that wants the thread starts it itself.
  void SetUp() override {
    WorkTest::SetUp();
    app.states().emplace<PomodoroState>(Pomodoro{}, clock);
  }
  PomodoroState& state() { return app.states().get<PomodoroState>(); }
  Json start(Json f, Json b, Json r) { return call_ok("pomodoro_start", {{"focusMin", f}, {"breakMin", b}, {"reps", r}}); }
  // The record as text, straight from the database. It is empty when nothing has been stored.
  std::string stored() {
    auto db = app.states().get<store::DbState>().lock("test");
    return store::get_app_setting(**db, "pomodoro").value_or("");
  }
  // Moves the clock and makes one tick by hand, on the test's own thread.
  void tick_after(std::int64_t ms) {
    clock.advance_ms(ms);
    pomodoro_tick(app, state());
  }
};

TEST_F(PomodoroTest, StartLimitsItsNumbersAndRefusesAnythingButWholeNumbers) {
  // Numbers outside the limits are moved to the nearest one instead of being refused: focus 5 to
  // 90 minutes, break 5 to 30, repetitions 1 to 8. So 3, 45, 0 becomes 5, 30, 1. The extreme
  // 64-bit values check that limiting comes before any multiplication.
  struct Case {
    Json f, b, r;
    std::int64_t focus, brk, reps;
  } cases[] = {
      {3, 45, 0, 5, 30, 1},
      {120, 45, 12, 90, 30, 8},
      {-10, -10, -10, 5, 5, 1},
      {25, 10, 4, 25, 10, 4},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 9, 5, 30, 8},
  };
  for (const auto& c : cases) {
    auto p = start(c.f, c.b, c.r);
    EXPECT_EQ(p["focusMin"], c.focus);
    EXPECT_EQ(p["breakMin"], c.brk);
    EXPECT_EQ(p["reps"], c.reps);
    EXPECT_EQ(p["remainingSec"], c.focus * 60);
    EXPECT_EQ(p["endsAtMs"], clock.now_ms() + c.focus * 60'000);
  }
  const std::string before = stored();
  // A fraction, a text, a null and a number beyond the signed 64-bit range are wrong arguments,
  // not numbers to be limited. The stored record must not change.
  for (Json bad : {Json(25.5), Json("25"), Json(nullptr), Json(18446744073709551615ull)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_NE(call_error("pomodoro_start", {{"focusMin", bad}, {"breakMin", 5}, {"reps", 3}})
                  .find("invalid args `focusMin`"),
              std::string::npos);
  }
  EXPECT_NE(call_error("pomodoro_start", {{"focusMin", 5}, {"reps", 3}}).find("missing required key breakMin"),
            std::string::npos);
  EXPECT_EQ(stored(), before);
}

TEST_F(PomodoroTest, AThreeBlockRunGoesFocusBreakFocusBreakFocusThenCompletes) {
  start(20, 5, 3);
  EXPECT_TRUE(notices::focus_block_active());
  // One millisecond short of the block nothing may happen; the next tick lands exactly on the end,
  // and that is enough to change the phase.
  tick_after(20 * 60'000 - 1);  // not yet
  EXPECT_EQ(count("pomodoro-phase"), 0u);
  tick_after(1);
  tick_after(5 * 60'000);
  tick_after(20 * 60'000);
  tick_after(5 * 60'000);
  tick_after(20 * 60'000);
  auto phases = app.events("pomodoro-phase");
  // Three focus blocks make four changes of phase. The end of the last block sends the completion
  // event instead of another break.
  EXPECT_EQ(phases, (std::vector<Json>{"break", "focus", "break", "focus"}));
  EXPECT_EQ(count("pomodoro-complete"), 1u);
  const auto alerts = notifier->alerts();
  // Four alerts for the changes of phase and one for the completion.
  ASSERT_EQ(alerts.size(), 5u);
  EXPECT_TRUE(alerts[0].title.starts_with("Break time - "));
  EXPECT_EQ(alerts[0].body, "5 minutes. The timer will call you back.");
  EXPECT_EQ(alerts[1].title, "Back to focus");
  EXPECT_EQ(alerts[1].body, "Session 2 of 3.");
  EXPECT_EQ(alerts[3].body, "Session 3 of 3.");
  EXPECT_NE(alerts[0].title, alerts[2].title);
  EXPECT_EQ(alerts[4].title, "Pomodoro complete");
  EXPECT_EQ(alerts[4].body, "That's the run done - well done. Time to step away properly.");
  auto p = parse_pomodoro(stored());
  EXPECT_FALSE(p.running);
  // Back to the first session, ready for the next run.
  EXPECT_EQ(p.current_rep, 1);
  EXPECT_FALSE(p.break_prompt.empty());  // kept through a completed run
  EXPECT_FALSE(notices::focus_block_active());
  // Every change went out as "pomodoro", the last one not running.
  EXPECT_EQ(app.events("pomodoro").back()["running"], false);
}

TEST_F(PomodoroTest, PauseRoundsTheTimeLeftUpAndSkipAndEndFollowTheirRules) {
  start(20, 5, 3);
  clock.advance_ms(20 * 60'000 - 90'200);  // 90.2 s left
  auto p = call_ok("pomodoro_pause", {});
  // The time left is rounded up to whole seconds, 90.2 to 91, so a block with any time left never
  // shows zero.
  EXPECT_EQ(p["remainingSec"], 91);
  EXPECT_TRUE(p["endsAtMs"].is_null());
  const auto events = count("pomodoro");
  EXPECT_EQ(call_ok("pomodoro_pause", {}), p);  // again: unchanged, still stored and sent
  EXPECT_EQ(count("pomodoro"), events + 1);
  clock.advance_ms(3'600'000);
  EXPECT_EQ(call_ok("pomodoro_get", {})["remainingSec"], 91);
  p = call_ok("pomodoro_resume", {});
  // The resumed phase ends 91 s from now: it goes on from the rounded number, not from the 90.2 s
  // that were left.
  EXPECT_EQ(p["endsAtMs"], clock.now_ms() + 91'000);
  clock.advance_ms(500);
  EXPECT_EQ(call_ok("pomodoro_get", {})["remainingSec"], 91);  // 90.5 s, rounded up
  // Skip while paused resumes and moves on, the new phase at full length from now.
  call_ok("pomodoro_pause", {});
  p = call_ok("pomodoro_skip", {});
  EXPECT_EQ(p["phase"], "break");
  EXPECT_EQ(p["paused"], false);
  EXPECT_EQ(p["endsAtMs"], clock.now_ms() + 5 * 60'000);
  p = call_ok("pomodoro_skip", {});
  EXPECT_EQ(p["phase"], "focus");
  EXPECT_EQ(p["currentRep"], 2);
  // End: no alert, no phase event, the prompt emptied; a read then shows 0 left.
  const auto alerts = notifier->alerts().size();
  const auto phases = count("pomodoro-phase");
  p = call_ok("pomodoro_end", {});
  EXPECT_EQ(p["running"], false);
  // The time left is set back to a full focus block, 20 * 60 seconds.
  EXPECT_EQ(p["remainingSec"], 1200);
  EXPECT_EQ(p["breakPrompt"], "");
  EXPECT_EQ(notifier->alerts().size(), alerts);
  EXPECT_EQ(count("pomodoro-phase"), phases);
  EXPECT_EQ(call_ok("pomodoro_get", {})["remainingSec"], 0);
  // Not running: pause, resume and skip change nothing but still go out.
  for (const char* name : {"pomodoro_pause", "pomodoro_resume", "pomodoro_skip"}) EXPECT_EQ(call_ok(name, {}), p);
  // Reps 1: the first block's end completes the run with no break.
  start(5, 5, 1);
  // Skipping the only block finishes the run: a completion event, but no change of phase.
  p = call_ok("pomodoro_skip", {});
  EXPECT_EQ(p["running"], false);
  EXPECT_EQ(count("pomodoro-phase"), phases);
  EXPECT_EQ(count("pomodoro-complete"), 1u);
  // Paused at or after the end: 0 left, and the resumed phase ends at the next tick.
  start(5, 5, 2);
  // Six minutes into a five-minute block that no tick has ended yet, so the pause finds it
  // overdue. The time left stops at 0 and does not go negative.
  clock.advance_ms(6 * 60'000);
  EXPECT_EQ(call_ok("pomodoro_pause", {})["remainingSec"], 0);
  EXPECT_EQ(call_ok("pomodoro_resume", {})["endsAtMs"], clock.now_ms());
  tick_after(0);
  EXPECT_EQ(parse_pomodoro(stored()).phase, "break");
}

TEST_F(PomodoroTest, APausedFocusBlockReleasesTheHeldAlerts) {
  start(20, 5, 3);
  // A precondition: without the silence in force the reminder would be shown at once and nothing
  // would be held.
  ASSERT_TRUE(notices::focus_silence_on(app));
  notices::alert_or_hold(app, std::string("Work"), "Reminder", "Call back", "alert");
  EXPECT_EQ(notices::held_alerts().size(), 1u);
  // The focus flag follows the running countdown: a pause clears it and lets the held alerts go,
  // and a resume sets it again.
  call_ok("pomodoro_pause", {});
  EXPECT_TRUE(notices::held_alerts().empty());
  EXPECT_FALSE(notices::focus_block_active());
  call_ok("pomodoro_resume", {});
  EXPECT_TRUE(notices::focus_block_active());
  // Phase alerts are never held.
  call_ok("pomodoro_skip", {});
  EXPECT_TRUE(alert_titles().back().starts_with("Break time - "));
}

TEST_F(WorkTest, TheStoredPomodoroIsReadLenientlyAndSurvivesARestartAnHourPastItsEnd) {
  EXPECT_EQ(serialize_pomodoro(Pomodoro{}),
            R"({"focusMin":20,"breakMin":5,"reps":3,"running":false,"paused":false,"phase":"focus",)"
            R"("currentRep":1,"endsAtMs":null,"remainingSec":1200,"breakPrompt":""})");
  EXPECT_EQ(parse_pomodoro(serialize_pomodoro(Pomodoro{})), Pomodoro{});
  // The flag says whether the text falls back to the defaults as a whole. Missing endsAtMs and
  // breakPrompt, unknown keys and an unknown phase are accepted. A missing number, a fraction such
  // as 25.0 or a number given as text gives up the entire record.
  struct Case {
    const char* text;
    bool defaults;
  } cases[] = {
      {R"({"focusMin":25,"breakMin":5,"reps":3,"running":false,"paused":false,"phase":"focus","currentRep":1,"remainingSec":1500})", false},
      {R"({"focusMin":200,"breakMin":5,"reps":3,"running":false,"paused":false,"phase":"x","currentRep":1,"remainingSec":1,"extra":1})", false},
      {R"({"focusMin":25.0,"breakMin":5,"reps":3,"running":false,"paused":false,"phase":"focus","currentRep":1,"remainingSec":1500})", true},
      {R"({"focusMin":"25","breakMin":5,"reps":3,"running":false,"paused":false,"phase":"focus","currentRep":1,"remainingSec":1500})", true},
      {R"({"breakMin":5,"reps":3,"running":false,"paused":false,"phase":"focus","currentRep":1,"remainingSec":1500})", true},
      {"not json", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_pomodoro(c.text) == Pomodoro{}, c.defaults);
  }
  // The limits apply when a run is started, not when it is read, so a stored 200 stays 200.
  EXPECT_EQ(parse_pomodoro(cases[1].text).focus_min, 200);

  Pomodoro overdue;
  overdue.running = true;
  overdue.remaining_sec = 1500;
  overdue.focus_min = 25;
  overdue.ends_at_ms = clock.now_ms() - 3'600'000;
  {
    auto db = app.states().get<store::DbState>().lock("test");
    ASSERT_TRUE(store::set_app_setting(**db, "pomodoro", serialize_pomodoro(overdue)));
  }
  start_pomodoro(app, clock);  // the start-up's own steps: load, register, tick
  auto& state = app.states().get<PomodoroState>();
  EXPECT_EQ(pomodoro_read(state).value().running, true);
  EXPECT_FALSE(notices::focus_block_active());
  // The change comes from the ticker's own thread, so the test waits for the event and reads the
  // phase only afterwards.
  auto phase = app.wait_events("pomodoro-phase", 1);
  ASSERT_EQ(phase.size(), 1u);
  EXPECT_EQ(phase[0], "break");
  auto p = pomodoro_read(state).value();
  EXPECT_EQ(p.phase, "break");
  // The hour that passed is not taken off the break, nor are the blocks that would have fitted
  // into it played through.
  EXPECT_EQ(p.ends_at_ms, clock.now_ms() + 5 * 60'000);  // from the moment of the change, once
  // Stopped before counting, so the thread cannot add an event between the count and the end of
  // the test.
  stop_pomodoro(app);
  EXPECT_EQ(count("pomodoro-phase"), 1u);
}

// The ticker sleeps untimed while nothing counts down, so each change has to wake it: a run
// started, or resumed, from rest must still end on time.
TEST_F(PomodoroTest, TheTickerAtRestWakesForARunStartedOrResumed) {
  // From here the real thread does the ticking. The manual clock decides when a phase is over, and
  // the thread has to notice.
  state().start_ticker(app);
  start(5, 5, 2);
  clock.advance_ms(5 * 60'000);
  auto phase = app.wait_events("pomodoro-phase", 1);
  ASSERT_EQ(phase.size(), 1u);
  EXPECT_EQ(phase[0], "break");

  call_ok("pomodoro_pause", Json::object());
  clock.advance_ms(10 * 60'000);  // paused: the break does not run out
  call_ok("pomodoro_resume", Json::object());
  // Ten minutes went by in a pause of a five-minute break, and it is still the break.
  EXPECT_EQ(pomodoro_read(state()).value().phase, "break");
  clock.advance_ms(5 * 60'000);
  phase = app.wait_events("pomodoro-phase", 2);
  ASSERT_EQ(phase.size(), 2u);
  EXPECT_EQ(phase[1], "focus");

  call_ok("pomodoro_end", Json::object());
  // The result tells whether anything is counting down: false at rest, true during a run.
  EXPECT_FALSE(pomodoro_tick(app, state()));  // at rest
  start(5, 5, 1);
  EXPECT_TRUE(pomodoro_tick(app, state()));  // counting down
  state().stop_ticker();
}

TEST_F(PomodoroTest, AFailingStoreStillChangesAndPublishesTheRecord) {
  // Without its table every write of the record fails. The run must still start in memory and
  // reach the screens; only a restart loses it, as the load at the end gives the defaults.
  sql("DROP TABLE app_settings");
  auto p = start(25, 5, 3);
  EXPECT_EQ(p["running"], true);
  EXPECT_EQ(app.events("pomodoro").back(), p);
  EXPECT_EQ(load_pomodoro(&app.states().get<store::DbState>()), Pomodoro{});
}

TEST(PomodoroPrompts, TwoBreaksInARowNeverShareAPrompt) {
  std::optional<int> last;
  std::set<int> seen;
  // Five thousand draws at neighbouring milliseconds, each told the previous one. This checks the
  // range and the difference from the last, and that every prompt comes up at some time.
  for (std::int64_t now = 1'700'000'000'000; now < 1'700'000'000'000 + 5000; ++now) {
    const int i = draw_break_prompt(now, last);
    ASSERT_GE(i, 0);
    ASSERT_LT(i, kBreakPromptCount);
    ASSERT_NE(std::optional<int>(i), last);
    seen.insert(i);
    last = i;
  }
  EXPECT_EQ(seen.size(), 30u);
  EXPECT_EQ(std::string(break_prompt(0)), "do some star jumps!");
  EXPECT_EQ(std::string(break_prompt(29)), "high-five yourself!");
  // A negative time must still give a valid prompt; -5 draws the same one as 1.
  EXPECT_EQ(draw_break_prompt(-5, std::nullopt), draw_break_prompt(1, std::nullopt));
}

// ---- saving files -------------------------------------------------------------------------

TEST_F(WorkTest, SavingDecodesAsksWritesAndTellsTheUserWhenItCannot) {
  LogCapture log;
  auto& shell = app.shell_;
  // Bad data: no dialog at all.
  for (const char* bad : {"abc", "ab=c", "YQ=!"}) {
    // No pumping is needed, as the data is decoded before any dialog is asked for. The three are a
    // wrong length, padding in the middle and a character that does not belong to base64.
    auto e = call_error("save_timesheet_pdf", {{"defaultName", "a.pdf"}, {"dataBase64", bad}});
    EXPECT_TRUE(e.starts_with("decode: ")) << e;
  }
  EXPECT_TRUE(shell.file_dialogs().empty());
  // Cancelled: false and nothing written.
  shell.set_file_dialog_answer({});
  EXPECT_EQ(save_ok("save_timesheet_xlsx", {{"defaultName", "T.xlsx"}, {"dataBase64", "aGk="}}), false);
  ASSERT_EQ(shell.file_dialogs().size(), 1u);
  const auto& asked = shell.file_dialogs()[0];
  EXPECT_TRUE(asked.save);
  EXPECT_EQ(asked.default_path, "T.xlsx");
  ASSERT_EQ(asked.filters.size(), 1u);
  EXPECT_EQ(asked.filters[0].first, "Excel workbook");
  EXPECT_EQ(asked.title, "Save timesheet as Excel workbook");
  // Written over an existing file, with nothing left beside it.
  const auto target = dir / "T.xlsx";
  std::ofstream(target) << "old contents";
  shell.set_file_dialog_answer({target.string()});
  EXPECT_EQ(save_ok("save_timesheet_xlsx", {{"defaultName", "T.xlsx"}, {"dataBase64", "aGk="}}), true);
  EXPECT_EQ(read_file(target), "hi");
  // Empty data: an empty file.
  const auto empty = dir / "E.pdf";
  shell.set_file_dialog_answer({empty.string()});
  // No data is valid data: the save succeeds and leaves a file of zero bytes.
  EXPECT_EQ(save_ok("save_timesheet_pdf", {{"defaultName", "E.pdf"}, {"dataBase64", ""}}), true);
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_EQ(fs::file_size(empty), 0u);
  EXPECT_EQ(shell.file_dialogs().back().filters[0].first, "PDF document");
  EXPECT_EQ(shell.file_dialogs().back().title, "Save timesheet as PDF");
  // A folder that does not exist: the log line, one dialog, false.
  const auto nowhere = dir / "missing" / "R.pdf";
  shell.set_file_dialog_answer({nowhere.string()});
  // The command itself succeeds with false, because the user has already been told in a dialog. An
  // error would have the caller report it a second time.
  EXPECT_EQ(save_ok("save_timesheet_pdf", {{"defaultName", "R.pdf"}, {"dataBase64", "aGk="}}), false);
  ASSERT_EQ(shell.message_dialogs().size(), 1u);
  EXPECT_EQ(shell.message_dialogs()[0].title, "Couldn't save the file");
  EXPECT_EQ(shell.message_dialogs()[0].message,
            "Zorvane couldn't save the report here: No such file or directory. Try a different folder or name.");
  // The log names the full path, while the dialog gives only the reason.
  EXPECT_TRUE(log.has("export: report not saved to " + nowhere.string() + " - No such file or directory"));
  // Checked after all the saves, the failed one included: no file with ".zv-" in its name may
  // remain in the folder.
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".zv-"), std::string::npos) << e.path();
}

TEST(ExportMessages, ABusyFileAndADeniedFolderGiveTheirOwnMessages) {
  // Both error numbers mean that another program has the file in use, so both advise closing it
  // there, where any other error gives the system's own reason.
  for (int e : {EBUSY, ETXTBSY})
    EXPECT_EQ(export_failure_message("workbook", e),
              "Zorvane couldn't save the workbook because that file is open in another program (probably Excel or "
              "a PDF viewer). Close it there and export again, or choose a different name.");
  EXPECT_EQ(export_failure_message("workbook", EACCES),
            "Zorvane couldn't save the workbook here: Permission denied. Try a different folder or name.");
}

TEST_F(WorkTest, AFolderWithoutWritePermissionIsToldAsSuch) {
  // Permission bits do not stop the super-user, so the save would succeed and the test would fail
  // for no fault of the code.
  if (::geteuid() == 0) GTEST_SKIP() << "the super-user writes into any folder";
  const auto locked = dir / "locked";
  // Mode 0500 lets the owner list and enter the folder but not create anything in it. It is opened
  // again at the end of the test.
  fs::create_directories(locked);
  ::chmod(locked.c_str(), 0500);
  app.shell_.set_file_dialog_answer({(locked / "T.xlsx").string()});
  EXPECT_EQ(save_ok("save_timesheet_xlsx", {{"defaultName", "T.xlsx"}, {"dataBase64", "aGk="}}), false);
  EXPECT_EQ(app.shell_.message_dialogs().back().message, export_failure_message("workbook", EACCES));
  ::chmod(locked.c_str(), 0700);
}

TEST(ExportDecode, TooLargeDataIsRefusedBeforeDecoding) {
  // Four characters decode to three bytes, so this stands for (kLargestExport / 3 + 2) * 3 bytes,
  // at least four over the limit even after the division rounds down. The length is a multiple of
  // four, so size is the only reason to refuse it.
  const std::string big((kLargestExport / 3 + 2) * 4, 'A');
  auto r = decode_export_base64(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the file is too large");
  EXPECT_EQ(decode_export_base64("").value(), "");
  // The expected text is given its length because it begins with a zero byte.
  EXPECT_EQ(decode_export_base64("AAEC/w==").value(), std::string("\x00\x01\x02\xff", 4));
}

// ---- description text ---------------------------------------------------------------------

TEST(Description, TheComparisonTextIgnoresLinksSpacingMarkupAndCase) {
  // Links go first, then white space, angle brackets and the zero-width space, and the rest is put
  // in lower case. The dot after a link is not part of it and stays, hence "see.". Where one link
  // is the beginning of another, the longer must go whole, or "ath" would be left of "/path".
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {" \n\t\u00a0<>\u200b\r\n", ""},
      {"https://a.example/x \n http://b.example", ""},
      {"Agenda:\n  Budget Review", "agenda:budgetreview"},
      {"<b>Hello</b>", "bhello/b"},
      {"See https://meet.example/abc.", "see."},
      {"a https://x.example/p and https://x.example/path", "aand"},
      {"https://x.example https://x.example https://x.example", ""},
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c3"},
      {"\u0130", "i\u0307"},
      {"a\u200cb\u200dc\ufeff", "a\u200cb\u200dc\ufeff"},
      {std::string("a\xff") + "B\xc3", "a\ufffdb\ufffd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalised_description(c.text), c.expected);
  }
  // Adding a meeting link on a line of its own does not count as a change of the description.
  EXPECT_EQ(normalised_description("Notes\nhttps://zoom.example/j/1"), normalised_description("Notes"));
}

TEST(Description, LinksAreExactStretchesTrimmedOfTrailingPunctuationAndListedOnce) {
  // A link needs a host and may not start in the middle of a word. A closing bracket at the end
  // belongs to it only when its opening one is inside, as in "A_(b)". Upper case is accepted and
  // kept, so two spellings of one address are two links, while an exact repeat is listed once.
  struct Case {
    std::string text;
    std::vector<std::string> links;
  } cases[] = {
      {"go to https://a.example/x. now", {"https://a.example/x"}},
      {"(see https://a.example/x)", {"https://a.example/x"}},
      {"https://en.example/wiki/A_(b)", {"https://en.example/wiki/A_(b)"}},
      {"xhttps://a.example", {}},
      {"https://", {}},
      {"https://?q", {}},
      {"HTTPS://A.EXAMPLE and https://A.EXAMPLE", {"HTTPS://A.EXAMPLE", "https://A.EXAMPLE"}},
      {"https://a.example https://a.example", {"https://a.example"}},
      {"\"https://a.example/q\"", {"https://a.example/q"}},
      {"https://a.example/\u201cq", {"https://a.example/"}},
      {"https://\u00e9t\u00e9.example", {"https://\u00e9t\u00e9.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_links(c.text), c.links);
  }
}

}  // namespace
}  // namespace zv::timetrack

namespace zv::timetrack {
namespace {
// An edit that leaves the times (a note, a task) keeps the start and length the entry
// recorded, to the second; the times given are taken; one time alone is refused.
TEST_F(WorkTest, AnEditWithoutTimesKeepsTheSecondsTheEntryRecorded) {
  // Both numbers are deliberately not whole minutes: the start has 37 seconds and 6157 is 102
  // minutes and 37 seconds. A form that works in minutes would lose them, and the checks below
  // would show it.
  const auto id = add("W", "gcat-meeting", kDay + 9 * 3600 + 37, 6157, "a");
  Json edit = {{"workspaceId", "W"}, {"id", id}, {"categoryId", "gcat-meeting"}, {"note", "edited"}};
  call_ok("update_time_entry", edit);
  EXPECT_EQ(entry(id)->started_at_unix, kDay + 9 * 3600 + 37);
  EXPECT_EQ(entry(id)->duration_seconds, 6157);
  EXPECT_EQ(entry(id)->note, "edited");
  // A length without a start is refused as a whole, so the entry keeps its 6157 seconds.
  edit["durationSeconds"] = 600;
  EXPECT_EQ(call_error("update_time_entry", edit), "Give both the start and the length of the entry, or neither.");
  EXPECT_EQ(entry(id)->duration_seconds, 6157);
  // The length of 600 is still in the edit, so the command now gets both times and takes them.
  edit["startedAtUnix"] = kDay + 10 * 3600;
  call_ok("update_time_entry", edit);
  EXPECT_EQ(entry(id)->started_at_unix, kDay + 10 * 3600);
  EXPECT_EQ(entry(id)->duration_seconds, 600);
}
}  // namespace
}  // namespace zv::timetrack
