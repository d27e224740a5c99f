// A headless application over a real encrypted account database in a temp folder, a manual
// clock and the browsing commands, for the tests of this module.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "browsing/commands.h"
#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "core/clock.h"
#include "core/test_support.h"
#include "store/account_db.h"
#include "store/db_key.h"
#include "store/db_state.h"
#include "store/workspaces.h"
#include "tabs/rows.h"

namespace zv::browsing::testing {

inline const std::string kW = "11111111-1111-4111-8111-111111111111";
inline const std::string kW2 = "22222222-2222-4222-8222-222222222222";

class BrowsingFixture : public ::testing::Test {
 protected:
  // The schema steps are registered before the database is opened. The module is registered before
  // the database joins the app's states, so a command can look the database up only when it is
  // called, not at registration.
  void SetUp() override {
    store::register_workspace_schema_steps();
    tabs::register_tabs_schema_step();
    register_browsing_module(dispatcher, app, BrowsingOptions{&clock});
    auto db = store::open_account_db(dir.path, "acc", store::DbKey::from_hex(std::string(64, 'b')).value());
    ASSERT_TRUE(db) << db.error().message;
    app.states().emplace<store::DbState>(std::move(*db));
  }

  // Calls a command as the bridge does and plays the main loop until it is answered.
  Result<Json> call(const std::string& name, Json args) {
    // Shared with the answer callback, because an answer may come after this function has given
    // up: it then writes into the slot the callback keeps alive, not into a stack frame that is
    // gone.
    auto done = std::make_shared<std::optional<Result<Json>>>();
    commands::CommandCall c{name, std::move(args), nullptr,
                            commands::AnswerChannel([done](Result<Json> r) { *done = std::move(r); })};
    // A name the dispatcher does not take comes back as an ordinary failure, so err() can compare
    // its text.
    if (!dispatcher.dispatch(std::move(c))) return fail(commands::not_found_text(name));
    // Real time, not the fixture's manual clock, limits the wait.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!*done && std::chrono::steady_clock::now() < give_up) {
      app.shell_.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One more turn for main-loop work queued by the time the answer came, so that a test counting
    // events afterwards sees it.
    app.shell_.pump();
    return done->value_or(fail("no answer"));
  }
  // The answer of a command that must succeed.
  Json ok(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  }
  std::string err(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r) << name << " succeeded";
    return r ? "" : r.error().message;
  }

  store::DbState& state() { return app.states().get<store::DbState>(); }
  void sql(const std::string& text) {
    auto db = state().lock("test").value();
    auto r = db->exec(text);
    // The assertion leaves only this helper: the test is marked failed but runs on.
    ASSERT_TRUE(r) << r.error().message << "\n" << text;
  }
  std::int64_t count(const std::string& query) {
    auto db = state().lock("test").value();
    // A query that finds no value reads as -1, which no COUNT can give.
    return db->query_value<std::int64_t>(query).value().value_or(-1);
  }
  std::string text(const std::string& query) {
    auto db = state().lock("test").value();
    return db->query_value<std::string>(query).value().value_or("<none>");
  }
  std::size_t events(const std::string& name) { return app.events(name).size(); }

  ::zv::testing::TempDir dir;
  commands::testing::TestApp app;
  ManualClock clock{1'772'700'000'000};  // 2026-03-05, mid-day UTC
  // Declared last and so destroyed first, while the app and the clock are still there; the temp
  // folder outlives all three.
  commands::Dispatcher dispatcher{2, &app};
};

}  // namespace zv::browsing::testing
