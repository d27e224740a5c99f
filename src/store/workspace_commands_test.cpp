/*
 * Calls the workspace commands by name with JSON arguments, the way the bridge does, over an
 * in-memory account database and a headless app. The fixture gives each test a fresh folder, app,
 * database and dispatcher. Tests prepare rows with exec, go through call or error_of, and then
 * compare answers, exact error texts, the number of change events and log lines. Work on the
 * dispatcher's pool is awaited by shutting the dispatcher down.
 */
#include "store/workspace_commands.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "commands/test_app_handle.h"

#include "core/test_support.h"

#include <fstream>
#include <iterator>
#include <mutex>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/log.h"
#include "core/uuid.h"
#include "platform/headless/headless_shell.h"
#include "store/account_db.h"
#include "store/workspaces.h"

namespace zv::store {
namespace {

using zv::testing::LogCapture;
using zv::testing::TempDir;
namespace fs = std::filesystem;

using commands::testing::TestApp;

// Kept in alphabetical order, since the test below sorts the registered names and compares the two
// lists as a whole. A new command has to be entered here at its sorted place.
const std::vector<std::string> kCommands = {
    "archive_workspace",      "clear_archived_roster",          "create_workspace",
    "delete_workspace_permanently", "get_archived_roster",      "get_default_category",
    "get_workspace",          "home_search",                    "list_pending_workspaces",
    "list_workspaces",        "rename_workspace",               "repair_workspace_now",
    "set_archived_roster",    "set_default_category",           "set_workspace_auto_share",
    "set_workspace_password_sharing", "unarchive_workspace",    "update_workspace_props",
    "workspace_auto_share",   "workspace_password_sharing",
};

class WorkspaceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the pattern must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/zv-wscmd-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    app_ = std::make_unique<TestApp>(dir_);
    register_workspace_schema_steps();
    auto db = open_memory_account_db();
    register_schema_step(SchemaStep::create_workspace_tables, {});
    ASSERT_TRUE(db) << db.error().message;
    // The app's state registry owns the DbState; state_ merely points into it and is valid while
    // app_ lives.
    state_ = &app_->states().emplace<DbState>(std::move(*db));
    // Built after the state is in place, because the commands look up DbState under the app they
    // are given here.
    dispatcher_ = std::make_unique<commands::Dispatcher>(1, app_.get());
    register_workspace_commands(*dispatcher_);
  }
  void TearDown() override {
    // Shutdown comes before the folder is removed, so that no background work is still using the
    // app or its files.
    dispatcher_->shutdown();
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }

  Result<Json> call(std::string_view name, Json args = Json::object()) { return dispatcher_->call(name, std::move(args)); }
  // An unexpected success comes back as "(ok) " and the answer, so a failing comparison shows what
  // the command returned instead of an error.
  std::string error_of(std::string_view name, Json args) {
    auto r = call(name, std::move(args));
    return r ? "(ok) " + r->dump() : r.error().message;
  }
  // Counts from the start of the test, as the shell keeps its events. Tests therefore compare
  // running totals and not the events of a single call.
  int changed_events() const {
    int n = 0;
    for (const auto& e : app_->shell_.all_events()) {
      if (e.name == "workspaces-changed") {
        EXPECT_TRUE(e.payload.is_null());
        ++n;
      }
    }
    return n;
  }
  void exec(const std::string& sql) {
    // The lock is released when this helper returns. Held any longer, it would stand in the way of
    // the next command, which takes the same lock.
    auto l = state_->lock("test").value();
    ASSERT_TRUE(l->exec(sql)) << sql;
  }

  fs::path dir_;
  std::unique_ptr<TestApp> app_;
  DbState* state_ = nullptr;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
};

TEST_F(WorkspaceCommandsTest, EveryCommandIsRegisteredAsSynchronous) {
  // names() is sorted first, so the order of registration does not matter; a missing, extra or
  // renamed command still fails the comparison.
  auto names = dispatcher_->names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, kCommands);
  for (const auto& name : kCommands) EXPECT_EQ(dispatcher_->find(name)->kind, commands::CommandKind::Sync) << name;
}

TEST_F(WorkspaceCommandsTest, CreateReadAndListThroughTheBridge) {
  // An empty input object is enough: name, colour and engine then come from the defaults checked
  // below.
  auto created = call("create_workspace", Json{{"input", Json::object()}});
  ASSERT_TRUE(created) << created.error().message;
  const Json& w = *created;
  EXPECT_TRUE(is_uuid_v4(w.at("id").get<std::string>()));
  EXPECT_EQ(w.at("name"), "Unnamed Workspace");
  EXPECT_EQ(w.at("colour"), "#534AB7");
  EXPECT_EQ(w.at("searchEngine"), "default");
  EXPECT_EQ(w.at("parentId"), nullptr);
  EXPECT_EQ(changed_events(), 1);

  // The creation answers with the stored row, so reading it again must give the same JSON, field
  // for field.
  EXPECT_EQ(call("get_workspace", Json{{"id", w.at("id")}}).value(), w);
  EXPECT_EQ(call("list_workspaces").value(), Json::array({w}));
  // The input may also be an array of its seven fields by position. "Arr" is the name and the last
  // element, "google", the search engine.
  EXPECT_TRUE(call("create_workspace", Json{{"input", Json::array({"Arr", nullptr, nullptr, nullptr, nullptr,
                                                                   nullptr, "google"})}}));

  // The first case fails on a field, the second on the input's own type and the third on the
  // missing key. The texts are part of what callers see, hence the exact comparison.
  const std::pair<Json, std::string> refused[] = {
      {Json{{"input", {{"name", 5}}}},
       "invalid args `input` for command `create_workspace`: invalid type: integer `5`, expected a string"},
      {Json{{"input", "x"}},
       "invalid args `input` for command `create_workspace`: invalid type: string \"x\", expected struct "
       "CreateWorkspaceInput"},
      {Json::object(),
       "invalid args `input` for command `create_workspace`: command create_workspace missing required key input"},
  };
  for (const auto& [args, text] : refused) EXPECT_EQ(error_of("create_workspace", args), text);
  // One event for the object form and one for the array form; the three refusals added none.
  EXPECT_EQ(changed_events(), 2);
  EXPECT_EQ(error_of("get_workspace", Json{{"id", "nope"}}), "Query returned no rows");
}

TEST_F(WorkspaceCommandsTest, ChangesAnnounceThemselvesAndDeletionDoesNot) {
  exec("INSERT INTO workspaces (id, name) VALUES ('w', 'W'), ('s', 'S')");
  exec("UPDATE workspaces SET parent_id = 'w' WHERE id = 's'");
  // Sends the nullable fields as explicit nulls and a name with outer spaces, which the stored
  // name must have lost.
  const Json props = {{"id", "w"},      {"name", " Edited "},   {"colour", "#000000"},   {"logo", nullptr},
                      {"homepageUrl", ""}, {"companyUrl", nullptr}, {"searchEngine", "bing"}};
  // The steps run in order on the same row, so the name from the update replaces the one from the
  // rename. The last step names an unknown id and is still expected to succeed and to announce
  // itself.
  struct Step {
    const char* command;
    Json args;
  } steps[] = {
      {"rename_workspace", {{"id", "w"}, {"name", " Renamed "}}},
      {"update_workspace_props", props},
      {"archive_workspace", {{"id", "w"}}},
      {"unarchive_workspace", {{"id", "w"}}},
      {"unarchive_workspace", {{"id", "unknown"}}},
  };
  int expected = 0;
  for (const auto& s : steps) {
    EXPECT_EQ(call(s.command, s.args).value(), nullptr) << s.command;
    // Exactly one more event for each step, even where an archive also reaches the sub-workspace
    // "s".
    EXPECT_EQ(changed_events(), ++expected) << s.command;
  }
  EXPECT_EQ(call("get_workspace", Json{{"id", "w"}})->at("name"), "Edited");

  // A name of spaces is refused by the store function, while the number 3 as a logo is refused
  // earlier, when the arguments are read. Neither may send an event.
  EXPECT_EQ(error_of("rename_workspace", Json{{"id", "w"}, {"name", "  "}}), "Name is required");
  EXPECT_EQ(error_of("update_workspace_props",
                     Json{{"id", "w"}, {"name", "N"}, {"colour", "c"}, {"homepageUrl", ""}, {"logo", 3}}),
            "invalid args `logo` for command `update_workspace_props`: invalid type: integer `3`, expected a string");
  EXPECT_EQ(changed_events(), expected);

  // Deleting "w" takes its child "s" along, which leaves the list empty. The event count stays
  // where it was.
  EXPECT_EQ(call("delete_workspace_permanently", Json{{"id", "w"}}).value(), nullptr);
  EXPECT_EQ(call("list_workspaces").value(), Json::array());
  EXPECT_EQ(changed_events(), expected);
}

TEST_F(WorkspaceCommandsTest, NewSubWorkspaceIsSharedWithTheParentsTeamInTheBackground) {
  exec("INSERT INTO workspaces (id, name, auto_share_subs) VALUES ('shared', 'S', 1), ('private', 'P', 0)");
  LogCapture log;
  // The share runs on a pool thread, so the vector it fills is guarded by a mutex.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> shares;
  workspace_services(app_->states()).team_share_sub = [&](commands::AppHandle& app, const std::string& parent,
                                                          const std::string& sub) -> Result<void> {
    EXPECT_EQ(&app, app_.get());
    std::lock_guard l(mutex);
    shares.emplace_back(parent, sub);
    // The share is made to fail on purpose: the creation has succeeded by then, and the log line
    // is the one trace of the failure.
    return fail("Not signed in.");
  };
  // Three parents are tried: one with the flag set, one with it at 0 and one that does not exist.
  // All three creations succeed, but the first alone may lead to a share.
  const auto shared_sub = call("create_workspace", Json{{"input", {{"parentId", "shared"}}}}).value().at("id");
  ASSERT_TRUE(call("create_workspace", Json{{"input", {{"parentId", "private"}}}}));
  ASSERT_TRUE(call("create_workspace", Json{{"input", {{"parentId", "missing"}}}}));
  dispatcher_->shutdown();  // waits for the background share
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares[0], std::make_pair(std::string("shared"), shared_sub.get<std::string>()));
  EXPECT_EQ(log.count(fmt::format("auto-share sub {} failed - Not signed in.", shared_sub.get<std::string>())), 1);
}

// team_share_sub is left unset here, so the flag on the parent leads to the skip message and the
// creation still succeeds.
TEST_F(WorkspaceCommandsTest, WithoutTeamsTheShareIsSkippedAndLogged) {
  exec("INSERT INTO workspaces (id, name, auto_share_subs) VALUES ('shared', 'S', 1)");
  LogCapture log;
  auto sub = call("create_workspace", Json{{"input", {{"parentId", "shared"}}}});
  ASSERT_TRUE(sub);
  EXPECT_EQ(log.count(fmt::format("auto-share sub {} skipped", sub->at("id").get<std::string>())), 1);
}

TEST_F(WorkspaceCommandsTest, FlagsCategoryAndRosterByTheirArgumentKeys) {
  exec("INSERT INTO workspaces (id, name) VALUES ('w', 'W')");
  // The row was inserted without the flag, so this reads the column default of 0.
  EXPECT_EQ(call("workspace_auto_share", Json{{"id", "w"}}).value(), false);
  EXPECT_EQ(call("set_workspace_auto_share", Json{{"id", "w"}, {"enabled", true}}).value(), nullptr);
  EXPECT_EQ(call("workspace_auto_share", Json{{"id", "w"}}).value(), true);
  // A JSON number is not taken for a boolean, not even 1.
  EXPECT_EQ(error_of("set_workspace_auto_share", Json{{"id", "w"}, {"enabled", 1}}),
            "invalid args `enabled` for command `set_workspace_auto_share`: invalid type: integer `1`, expected a "
            "boolean");

  // "all" is the column default for a row that exists, whereas the unknown id further down falls
  // back to "approve".
  EXPECT_EQ(call("workspace_password_sharing", Json{{"id", "w"}}).value(), "all");
  // The mode is compared with its case, so "ALL" is unknown.
  EXPECT_EQ(error_of("set_workspace_password_sharing", Json{{"id", "w"}, {"mode", "ALL"}}),
            "Unknown password sharing mode.");
  EXPECT_EQ(call("set_workspace_password_sharing", Json{{"id", "w"}, {"mode", "approve"}}).value(), nullptr);
  EXPECT_EQ(call("workspace_password_sharing", Json{{"id", "w"}}).value(), "approve");
  EXPECT_EQ(call("workspace_password_sharing", Json{{"id", "unknown"}}).value(), "approve");

  EXPECT_EQ(call("get_default_category", Json{{"workspaceId", "w"}}).value(), nullptr);
  EXPECT_EQ(call("set_default_category", Json{{"workspaceId", "w"}, {"categoryId", "c1"}}).value(), nullptr);
  EXPECT_EQ(call("get_default_category", Json{{"workspaceId", "w"}}).value(), "c1");
  // No categoryId in the call: the default that was "c1" is cleared, and the next read gives null.
  EXPECT_EQ(call("set_default_category", Json{{"workspaceId", "w"}}).value(), nullptr);
  EXPECT_EQ(call("get_default_category", Json{{"workspaceId", "w"}}).value(), nullptr);

  EXPECT_EQ(call("get_archived_roster", Json{{"workspaceId", "w"}}).value(), nullptr);
  EXPECT_EQ(call("set_archived_roster", Json{{"workspaceId", "w"}, {"rosterJson", "[]"}}).value(), nullptr);
  EXPECT_EQ(call("get_archived_roster", Json{{"workspaceId", "w"}}).value(), "[]");
  EXPECT_EQ(call("clear_archived_roster", Json{{"workspaceId", "w"}}).value(), nullptr);
  EXPECT_EQ(call("get_archived_roster", Json{{"workspaceId", "w"}}).value(), nullptr);

  EXPECT_EQ(call("list_pending_workspaces").value(), Json::array());
  auto found = call("home_search", Json{{"q", "w"}}).value();
  EXPECT_EQ(found.at("workspaces").size(), 1u);
  // The search text belongs under "q"; another key counts as missing.
  EXPECT_EQ(error_of("home_search", Json{{"query", "w"}}),
            "invalid args `q` for command `home_search`: command home_search missing required key q");
}

TEST_F(WorkspaceCommandsTest, APoisonedDatabaseLockFailsEveryDatabaseCommand) {
  {
    auto l = state_->lock("test").value();
    l.poison();
  }
  // One set of arguments serves the whole list, as keys that a command does not use are ignored. A
  // command with a new required key needs it here, or it fails on its arguments before it reaches
  // the lock.
  const Json args = {{"id", "w"},          {"name", "N"},          {"colour", "c"},    {"homepageUrl", "h"},
                     {"input", Json::object()}, {"enabled", true},    {"mode", "all"},    {"workspaceId", "w"},
                     {"rosterJson", "[]"},  {"q", "query"}};
  for (const auto& name : kCommands) {
    // The repair works on the profile folder and the services, without the database lock.
    if (name == "repair_workspace_now") continue;
    EXPECT_EQ(error_of(name, args), "poisoned lock: another task failed inside") << name;
  }
  EXPECT_EQ(changed_events(), 0);
}

TEST_F(WorkspaceCommandsTest, RepairRequestLogsThenRepairsOrMarksTheProfile) {
  LogCapture log;
  const std::string one = "11111111-1111-4111-8111-111111111111";
  const std::string two = "22222222-2222-4222-8222-222222222222";
  const std::string no_profile = "33333333-3333-4333-8333-333333333333";
  // Without the profile subsystem: the profile is marked for repair at its next use.
  fs::create_directories(dir_ / "workspaces" / one);
  // No services object exists yet, so the request falls back to the marker file.
  EXPECT_EQ(call("repair_workspace_now", Json{{"workspaceId", one}}).value(), nullptr);
  std::ifstream in(dir_ / "workspaces" / one / "repair.pending");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1");
  // For a profile without a folder the command still answers null, and it must not create the
  // folder.
  EXPECT_EQ(call("repair_workspace_now", Json{{"workspaceId", no_profile}}).value(), nullptr);
  EXPECT_FALSE(fs::exists(dir_ / "workspaces" / no_profile));

  std::vector<std::string> repaired;
  // From here on the hook is present and takes the place of the marker.
  workspace_services(app_->states()).request_workspace_repair = [&](commands::AppHandle&, const std::string& ws) {
    // The request is logged before anything else happens.
    EXPECT_EQ(log.count("repair requested from settings ws=" + ws), 1);
    repaired.push_back(ws);
  };
  EXPECT_EQ(call("repair_workspace_now", Json{{"workspaceId", two}}).value(), nullptr);
  EXPECT_EQ(repaired, std::vector<std::string>{two});
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  // The log begins with the first request, before the text about the marker.
  EXPECT_NE(lines.front().find("repair requested from settings ws=" + one), std::string::npos);
}

}  // namespace
}  // namespace zv::store
