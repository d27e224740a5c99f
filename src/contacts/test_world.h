// The contacts tests' world: a real SQLCipher account database in a temp folder with the
// workspace, journal and contacts tables, the contacts commands on a dispatcher, and the
// headless shell playing the desktop.
#pragma once
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "commands/test_app_handle.h"
#include "contacts/commands.h"
#include "contacts/hooks.h"
#include "contacts/records.h"
#include "core/test_support.h"
#include "core/uuid.h"
#include "platform/protect.h"
#include "store/account_db.h"
#include "store/db_key.h"
#include "store/db_state.h"
#include "store/workspaces.h"
#include "sync/session.h"

namespace zv::contacts::testing {

// Test fixture that joins the account database, the signed-in session and the contacts commands
// into one running setup. Tests send commands through the dispatcher, then read or change the
// tables behind them through the same locked DbState. Each test starts signed in as "acct-me" with
// workspaces W1 and W2.
class ContactsWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    store::register_workspace_schema_steps();
    sync::register_sync_schema_steps();
    register_contacts_schema_steps();
    app = std::make_unique<commands::testing::TestApp>(data.path);
    auto key = store::load_db_key(data.path, *protector);
    ASSERT_TRUE(key && *key);
    auto db = store::open_account_db(data.path, "acct-me", *key);
    ASSERT_TRUE(db) << db.error().message;
    // The open database is moved into the app's states, so from here on it is reached only through
    // the DbState lock, as sql, number and text do.
    app->states().emplace<store::DbState>(std::move(*db));
    app->states().emplace<sync::SyncSession>();
    app->states().emplace<sync::MembershipCache>();
    // Needs the SyncSession emplaced above, since sign_in writes into its slot.
    sign_in("acct-me");
    dispatcher = std::make_unique<commands::Dispatcher>(2, app.get());
    register_contacts_module(*dispatcher, app->states());
    sql("INSERT INTO workspaces (id, name) VALUES ('W1', 'Acme'), ('W2', 'Beta')");
  }
  void TearDown() override {
    // The dispatcher was given a bare pointer to the app, so it is shut down and destroyed while
    // the app still exists.
    dispatcher->shutdown();
    dispatcher.reset();
    app.reset();
  }

  void sign_in(std::optional<std::string> account) {
    auto l = app->states().get<sync::SyncSession>().slot.lock();
    ASSERT_TRUE(l);
    if (account) {
      **l = sync::ServerSession{"tok", *account, *account + "@x.test"};
    } else {
      **l = std::nullopt;
    }
  }

  Result<Json> call(std::string_view name, Json args = Json::object()) { return dispatcher->call(name, std::move(args)); }
  // For commands that ask the desktop something: the call waits on another thread while
  // this one plays the main loop.
  Result<Json> call_pumping(std::string_view name, Json args) {
    // The lambda borrows name and args by reference, which holds because this function does not
    // return before the future is ready.
    auto f = std::async(std::launch::async, [&] { return call(name, args); });
    while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) app->shell_.pump();
    return f.get();
  }
  // Success reads as "<ok>", so a test that expects a refusal shows a plain text mismatch when the
  // command went through.
  std::string error_of(std::string_view name, Json args) {
    auto r = call(name, std::move(args));
    return r ? std::string("<ok>") : r.error().message;
  }

  // A failed ASSERT leaves only this helper; the calling test is marked failed but runs on.
  void sql(const std::string& q) {
    auto l = app->states().get<store::DbState>().lock("test");
    ASSERT_TRUE(l);
    auto done = (*l)->exec(q);
    ASSERT_TRUE(done) << done.error().message << "\n" << q;
  }
  // Gives -1 when the query yields no value, so a stored -1 looks the same.
  std::int64_t number(const std::string& q) {
    auto l = app->states().get<store::DbState>().lock("test");
    return (*l)->query_value<std::int64_t>(q).value().value_or(-1);
  }
  // Failures and missing values come back as marked text, so a comparison in a test prints the
  // cause.
  std::string text(const std::string& q) {
    auto l = app->states().get<store::DbState>().lock("test");
    auto v = (*l)->query_value<std::string>(q);
    if (!v) return "<error: " + v.error().message + ">";
    return v->value_or("<none>");
  }
  std::size_t events(std::string_view name) { return app->events(name).size(); }

  // Declared first and so destroyed last: the folder outlives the members whose files lie in it.
  zv::testing::TempDir data{"zv-contacts"};
  std::unique_ptr<platform::Protector> protector = platform::make_key_protector(std::string(32, 'k'), "test key");
  std::unique_ptr<commands::testing::TestApp> app;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

}  // namespace zv::contacts::testing
