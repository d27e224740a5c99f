// An invoicing world for command tests: the account database and the time journal as real
// SQLCipher files in a temp folder, the module's clock pinned, a notifier that records, and
// the commands on a dispatcher called as the front end calls them.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "core/clock.h"
#include "core/test_support.h"
#include "invoicing/invoicing.h"
#include "notices/alerts.h"
#include "platform/headless/headless_platform.h"
#include "store/account_db.h"
#include "store/db_key.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "store/workspaces.h"
#include "sync/journal.h"
#include "sync/session.h"
#include "timetrack/journal.h"
#include "timetrack/timer.h"

namespace zv::invoicing::testing {

// The 64 hex digits spell a 32-byte key, and `SetUp` opens both the account database and the time
// journal with it.
inline store::DbKey test_key() { return store::DbKey::from_hex(std::string(64, 'd')).value(); }

// GoogleTest builds a new instance for each test, so folder, databases, clock and dispatcher start
// afresh, while the module's clock pointer and the notices state outlive the instance and have to
// be put back by hand.
class InvoicingWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    // The schema steps are registered before `open_account_db` below, so they are in place when
    // the account database is opened.
    store::register_workspace_schema_steps();
    store::register_settings_schema_steps();
    sync::register_sync_schema_steps();
    register_invoicing_schema_steps();
    set_invoicing_clock(&clock);
    app = std::make_unique<commands::testing::TestApp>(dir.path);
    notifier = std::make_shared<platform::HeadlessNotifier>();
    app->states().manage<platform::Notifier>(notifier);
    auto db = store::open_account_db(dir.path, "acc", test_key());
    // A failed assertion leaves `SetUp` at once: the test body is skipped but `TearDown` still
    // runs, with `dispatcher` still null.
    ASSERT_TRUE(db) << db.error().message;
    state = &app->states().emplace<store::DbState>(std::move(*db));
    session = &app->states().emplace<sync::SyncSession>();
    cache = &app->states().emplace<sync::MembershipCache>();
    // `open_time_store` takes the key by address, so it needs a named object that lives through
    // the call.
    const auto key = test_key();
    auto journal = timetrack::open_time_store(dir.path / "timer-journal.db", &key, clock);
    ASSERT_TRUE(journal) << journal.error().message;
    app->states().emplace<timetrack::TimerState>(std::move(*journal), timetrack::TimerEnv{});
    dispatcher = std::make_unique<commands::Dispatcher>(1, app.get());
    register_invoicing_module(*dispatcher);
    notices::clear_held_alerts();
    notices::focus_block_active() = false;
  }
  void TearDown() override {
    // The dispatcher holds a raw pointer to `app`, so it is shut down and destroyed while the app
    // and its states still exist.
    if (dispatcher) dispatcher->shutdown();
    dispatcher.reset();
    // The module was given the address of a member; dropping it here keeps a later reader from
    // following a dangling pointer.
    set_invoicing_clock(nullptr);
    notices::focus_block_active() = false;
    notices::clear_held_alerts();
  }
  void sign_in(const std::string& account) {
    auto l = session->slot.lock();
    ASSERT_TRUE(l);
    **l = sync::ServerSession{"token", account, account + "@example.com"};
  }

  Result<Json> call(std::string_view name, Json args = Json::object()) { return dispatcher->call(name, std::move(args)); }
  // A refused command is recorded as a test failure and gives a default `Json`, so the test runs
  // on instead of dereferencing an error.
  Json ok(std::string_view name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message;
    return r ? *r : Json();
  }
  // The reverse of `ok`: a command that succeeds fails the test, prints its answer and gives an
  // empty string.
  std::string err(std::string_view name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r) << name << " answered " << (r ? r->dump() : "");
    return r ? "" : r.error().message;
  }

  void sql(std::string_view text) {
    auto l = state->lock("test");
    ASSERT_TRUE(l);
    ASSERT_TRUE((*l)->exec(text)) << text << ": " << (*l)->error_text();
  }
  // A query that runs but yields no value gives "<null>"; one that fails gives "<error>" and also
  // fails the test.
  std::string text(std::string_view q) {
    auto l = state->lock("test");
    auto v = (*l)->query_value<std::string>(q);
    EXPECT_TRUE(v) << q << ": " << v.error().message;
    return v ? v->value_or("<null>") : "<error>";
  }
  // No value reads as -1 and a failed query as -2, so a stored -1 can't be told from a missing
  // one.
  std::int64_t number(std::string_view q) {
    auto l = state->lock("test");
    auto v = (*l)->query_value<std::int64_t>(q);
    EXPECT_TRUE(v) << q << ": " << v.error().message;
    return v ? v->value_or(-1) : -2;
  }
  void setting(std::string_view name, std::string_view value) {
    auto l = state->lock("test");
    ASSERT_TRUE(store::write_setting(**l, name, value));
  }
  void workspace(const std::string& id, const std::string& name, const std::optional<std::string>& parent = std::nullopt) {
    auto l = state->lock("test");
    ASSERT_TRUE((*l)->execute("INSERT INTO workspaces (id, name, parent_id) VALUES (?1, ?2, ?3)", id, name, parent))
        << (*l)->error_text();
  }

  // The time journal.
  std::string segment(const std::string& ws, const std::string& category, std::int64_t start, std::int64_t seconds) {
    auto m = timetrack::lock_timer(app->states().get<timetrack::TimerState>());
    auto id = timetrack::insert_manual_segment(m->journal, ws, category, start, seconds, std::nullopt, std::nullopt,
                                               std::nullopt);
    EXPECT_TRUE(id) << id.error().message;
    return id ? *id : "";
  }
  std::string stamp_of(const std::string& segment_id) {
    auto m = timetrack::lock_timer(app->states().get<timetrack::TimerState>());
    auto v = m->journal.db.query_value<std::string>("SELECT invoice_id FROM time_segments WHERE id = ?1", segment_id);
    return v && *v ? **v : "<none>";
  }
  void journal_sql(std::string_view text) {
    auto m = timetrack::lock_timer(app->states().get<timetrack::TimerState>());
    ASSERT_TRUE(m->journal.db.exec(text)) << text << ": " << m->journal.db.error_text();
  }

  // Members are destroyed in reverse order, so the folder declared first outlasts the app whose
  // stores have files in it.
  zv::testing::TempDir dir{"zv-invoicing"};
  // Milliseconds since the Unix epoch: 1,735,689,600 s is midnight, and 43,200 s more makes noon.
  ManualClock clock{1'735'732'800'000};  // 2025-01-01 12:00:00 UTC
  std::unique_ptr<commands::testing::TestApp> app;
  // Shared with the app's states, so a test can inspect the same notifier the commands reach.
  std::shared_ptr<platform::HeadlessNotifier> notifier;
  // This pointer and the two below borrow objects owned by the app's states; they are null until
  // `SetUp` fills them and must not be used once `app` is gone.
  store::DbState* state = nullptr;
  sync::SyncSession* session = nullptr;
  sync::MembershipCache* cache = nullptr;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

}  // namespace zv::invoicing::testing
