// A calendar world for command tests: the account database, a signed-in session (or none),
// the module's clock pinned, and the commands on a dispatcher called as the front end does.
#pragma once
#include "calendar/commands.h"
#include "calendar/services.h"
#include "calendar/test_support.h"
#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "core/clock.h"
#include "store/db_state.h"

namespace zv::calendar::testing {

class CalendarWorld : public ::testing::Test {
 protected:
  // sign_in writes through `session`, so it has to come after the session is stored in the app. An
  // ASSERT that fails here returns early and leaves `dispatcher` null, which TearDown allows for.
  void SetUp() override {
    register_all_schema_steps();
    set_calendar_clock(&clock);
    app = std::make_unique<commands::testing::TestApp>(dir.path);
    auto db = store::open_account_db(dir.path, "acc", test_key());
    ASSERT_TRUE(db) << db.error().message;
    state = &app->states().emplace<store::DbState>(std::move(*db));
    session = &app->states().emplace<sync::SyncSession>();
    sign_in("A");
    dispatcher = std::make_unique<commands::Dispatcher>(1, app.get());
    register_calendar_commands(*dispatcher);
  }
  // The dispatcher holds a pointer to the app and goes first. The module's clock pointer is
  // cleared because `clock` dies with the fixture.
  void TearDown() override {
    if (dispatcher) dispatcher->shutdown();
    dispatcher.reset();
    set_calendar_clock(nullptr);
  }
  void sign_in(std::optional<std::string> account) {
    auto l = session->slot.lock();
    ASSERT_TRUE(l);
    if (account) **l = sync::ServerSession{"token", *account, *account + "@example.com"};
    else **l = std::nullopt;
  }

  Result<Json> call(std::string_view name, Json args) { return dispatcher->call(name, std::move(args)); }
  // A failure is recorded, but the test goes on with a null Json. The error text is read just when
  // the check fails.
  Json ok(std::string_view name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message;
    return r ? *r : Json();
  }
  std::string err(std::string_view name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r) << name << " answered " << (r ? r->dump() : "");
    return r ? "" : r.error().message;
  }
  // Creates an entry from the given input fields (type task and title "T" unless given).
  std::string create(Json input) {
    if (!input.contains("type")) input["type"] = "task";
    if (!input.contains("title")) input["title"] = "T";
    return ok("create_entry", {{"input", input}}).value("id", "");
  }

  // The text may hold several statements. An ASSERT in here leaves this helper, not the calling
  // test.
  void sql(std::string_view text) {
    auto l = state->lock("test");
    ASSERT_TRUE(l);
    ASSERT_TRUE((*l)->exec(text)) << text << ": " << (*l)->error_text();
  }
  std::string text(std::string_view q) {
    auto l = state->lock("test");
    return (*l)->query_value<std::string>(q).value().value_or("<null>");
  }
  // -1 stands for no value, so a missing row cannot pass for a count of 0.
  std::int64_t number(std::string_view q) {
    auto l = state->lock("test");
    return (*l)->query_value<std::int64_t>(q).value().value_or(-1);
  }
  // Pumps first so that waiting events are included. The list covers the whole test.
  std::vector<std::string> event_names() {
    app->shell_.pump();
    std::vector<std::string> out;
    for (const auto& e : app->shell_.all_events()) out.push_back(e.name);
    return out;
  }

  zv::testing::TempDir dir{"zv-calendar-cmd"};
  ManualClock clock{1'710'000'000'000};  // 2024-03-09 16:00:00 UTC
  std::unique_ptr<commands::testing::TestApp> app;
  // Points into the app's states, like `session`, and is valid as long as `app` lives.
  store::DbState* state = nullptr;
  sync::SyncSession* session = nullptr;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

}  // namespace zv::calendar::testing
