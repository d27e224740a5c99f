// The account tests' world: the in-process stand-in of the maker's server and identity
// service, and a bare application over a temp data folder started the way the program
// starts (account database from "last_account.txt", session restored from it), with the
// account commands registered on a dispatcher.
#pragma once
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "commands/test_app_handle.h"
#include "core/standin.h"
#include "core/test_support.h"
#include "platform/protect.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/workspaces.h"
#include "sync/account.h"
#include "sync/api.h"
#include "sync/push.h"
#include "sync/session.h"
#include "tabs/rows.h"

namespace zv::sync::testing {

// The server, both folders and the protector last the whole test, while boot makes the app and its
// dispatcher and stop_app drops them. A restart therefore keeps what was written to disk and what
// the server holds, and loses the rest. The endpoints and client timeouts are global to the
// process, which is why TearDown puts them back.
class AccountWorld : public ::testing::Test {
 protected:
  // boot comes last: it opens a database, so the schema steps are registered before it, and the
  // endpoints and timeouts are in place before a command can send a request.
  void SetUp() override {
    register_sync_schema_steps();
    start_server();
    ClientTimeouts t;
    t.connect = std::chrono::milliseconds(2000);
    t.request = std::chrono::milliseconds(5000);
    // api_post waits 300 s by default; here a reply that does not come ends the call after five.
    t.post = std::chrono::milliseconds(5000);
    t.long_run = std::chrono::milliseconds(5000);
    t.health = std::chrono::milliseconds(5000);
    set_client_timeouts(t);
    boot();
  }
  void TearDown() override {
    // The app goes first, so nothing of it is left to call a server that is gone.
    stop_app();
    server.reset();
    reset_endpoints();
    set_client_timeouts(ClientTimeouts{});
  }

  void start_server() {
    auto s = standin::StandIn::start({.data_dir = server_dir.path, .keep_alive_seconds = 1});
    ASSERT_TRUE(s) << s.error().message;
    server = std::move(*s);
    // The ports are known only once the server runs. The origins end without a slash because paths
    // such as "/v1/me" are appended as they are.
    Endpoints e;
    e.api = "http://127.0.0.1:" + std::to_string(server->api_port());
    e.identity = "http://127.0.0.1:" + std::to_string(server->identity_port());
    e.bookings = "https://book.zorvane.test";
    set_endpoints(e);
  }

  // Starts the application as the program does: the recorded account's database (or an
  // in-memory one), its stored session, the account commands.
  void boot() {
    app = std::make_unique<commands::testing::TestApp>(data.path);
    auto& states = app->states();
    const std::string account = read_last_account(data.path);
    // Stays in use when no account is recorded; otherwise the account's own database replaces it
    // below.
    Result<store::Db> db = store::open_memory_account_db();
    if (!account.empty()) {
      auto key = store::load_db_key(data.path, *protector);
      // Two checks in one: the key could be read, and there is one. A recorded account without a
      // stored key stops the boot here.
      ASSERT_TRUE(key && *key);
      db = store::open_account_db(data.path, account, *key);
    }
    ASSERT_TRUE(db) << db.error().message;
    auto& state = states.emplace<store::DbState>(std::move(*db));
    // An in-memory database belongs to no account and gets no id. The lock lasts for this
    // statement only, so it is free again when restore_at_start is handed the state.
    if (auto l = state.lock("test boot"); l && !(**l).in_memory()) l->set_account_id(account);
    register_account_state(states, restore_at_start(state));
    auto& hooks = account_hooks(states);
    // key_available is read at each call, so a test can turn it off after boot and see how a
    // command meets a missing key. boot itself loads the key directly and does not heed the flag.
    hooks.load_db_key = [this](const std::filesystem::path& dir) -> Result<std::optional<store::DbKey>> {
      if (!key_available) return fail("no Secret Service answered and the key file is not writable");
      return store::load_db_key(dir, *protector);
    };
    // The counters belong to the fixture, so they add up across restarts.
    hooks.vault_device_unlock = [this](commands::AppHandle&) { ++vault_unlocks; };
    hooks.vault_lock = [this](commands::AppHandle&) { ++vault_locks; };
    dispatcher = std::make_unique<commands::Dispatcher>(2, app.get());
    register_account_commands(*dispatcher);
  }
  void stop_app() {
    // There is no dispatcher when boot ended early on a failed assertion. Otherwise it is shut
    // down and released before the app, because it was given a plain pointer to it.
    if (dispatcher) dispatcher->shutdown();
    dispatcher.reset();
    app.reset();
  }
  // With no recorded account the new app starts on a fresh in-memory database, and what the old
  // one held is gone.
  void restart() {
    stop_app();
    boot();
  }

  Result<Json> call(std::string_view name, Json args = Json::object()) { return dispatcher->call(name, std::move(args)); }

  // ---- the stand-in's control face ----
  Json control(const std::string& method, const std::string& path, const Json& body = nullptr) {
    httplib::Client c("127.0.0.1", server->control_port());
    c.set_read_timeout(5, 0);
    httplib::Headers h{{"X-Control-Token", server->token()}};
    // Sent with PUT and POST only; a method other than GET, DELETE or PUT goes out as POST.
    const std::string text = body.is_null() ? "" : body.dump();
    auto r = method == "GET"      ? c.Get(path, h)
             : method == "DELETE" ? c.Delete(path, h)
             : method == "PUT"    ? c.Put(path, h, text, "application/json")
                                  : c.Post(path, h, text, "application/json");
    EXPECT_TRUE(r) << method << ' ' << path;
    // No reply gives null. A status of 300 or more fails the test but still returns the body, and
    // text that is not JSON becomes a discarded value instead of an exception.
    if (!r) return nullptr;
    EXPECT_LT(r->status, 300) << method << ' ' << path << ": " << r->body;
    return Json::parse(r->body, nullptr, false);
  }
  std::string make_account(const std::string& email, const std::string& password, bool verified = true) {
    return control("POST", "/control/accounts", {{"email", email}, {"password", password}, {"verified", verified}})
        ["accountId"];
  }
  std::string last_code(const std::string& to) {
    return control("GET", "/control/mail/last-code?to=" + to)["code"].get<std::string>();
  }
  // The requests the stand-in logged (all, or one route such as "GET /v1/me").
  Json requests(const std::string& route = "") {
    std::string q;
    // Spaces alone are escaped: "GET /v1/me" becomes "GET%20/v1/me".
    for (char c : route) q += c == ' ' ? std::string("%20") : std::string(1, c);
    return control("GET", "/control/requests" + (route.empty() ? "" : "?route=" + q))["requests"];
  }
  std::size_t count(const std::string& route) { return requests(route).size(); }
  void fault(Json f) { control("POST", "/control/faults", f); }
  void settings(Json s) { control("PUT", "/control/settings", s); }

  // A token of the account made straight on the identity service (a session of "another device").
  std::string other_device_token(const std::string& email, const std::string& password) {
    // Two steps: the first reply names a login flow, then the password is posted against that
    // flow's id. The app's client and session slot take no part in it.
    httplib::Client c("127.0.0.1", server->identity_port());
    auto flow = Json::parse(c.Get("/self-service/login/api")->body);
    auto r = c.Post("/self-service/login?flow=" + flow["id"].get<std::string>(),
                    Json{{"method", "password"}, {"identifier", email}, {"password", password}}.dump(),
                    "application/json");
    return Json::parse(r->body)["session_token"];
  }
  // Asks the server past the app's client, so the status shows whether the server takes the token,
  // whatever the app believes.
  int api_status_with(const std::string& token, const std::string& path = "/v1/me") {
    httplib::Client c("127.0.0.1", server->api_port());
    return c.Get(path, {{"X-Session-Token", token}})->status;
  }

  // ---- the application's side ----
  std::optional<ServerSession> session() {
    // A lock that cannot be had reads as no session. The first star opens the lock, the second the
    // guard, giving the optional inside.
    auto l = app->states().get<SyncSession>().slot.lock();
    return l ? **l : std::nullopt;
  }
  std::string current_db_account() {
    auto l = app->states().get<store::DbState>().lock("test");
    return l ? l->account_id() : "poisoned";
  }
  // False also when the lock is refused, so false alone does not prove a database on disk.
  bool current_db_in_memory() {
    auto l = app->states().get<store::DbState>().lock("test");
    return l && (**l).in_memory();
  }
  // Opens the account's file anew instead of asking the running app, so it shows what a restart
  // would find. Nothing comes back both when the file cannot be opened and when no session is
  // restored from it.
  std::optional<ServerSession> stored_rows(const std::string& account) {
    auto key = store::load_db_key(data.path, *protector);
    auto db = store::open_account_db(data.path, account, *key);
    if (!db) return std::nullopt;
    return restore_session(*db);
  }
  std::optional<std::string> stored_row(const std::string& account, const std::string& key_name) {
    auto key = store::load_db_key(data.path, *protector);
    auto db = store::open_account_db(data.path, account, *key);
    if (!db) return std::nullopt;
    return sync_state_get(*db, key_name);
  }
  bool last_account_file() { return std::filesystem::exists(data.path / kLastAccountFile); }

  // Members are destroyed in reverse order, so the folders outlast the server and the app that use
  // them.
  zv::testing::TempDir data{"zv-account"};
  zv::testing::TempDir server_dir{"zv-standin"};
  std::unique_ptr<standin::StandIn> server;
  // One fixed 32-byte key for the whole test, so a database key stored before a restart can be
  // read after it.
  std::unique_ptr<platform::Protector> protector = platform::make_key_protector(std::string(32, 'k'), "test key");
  std::unique_ptr<commands::testing::TestApp> app;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  bool key_available = true;
  int vault_unlocks = 0;
  int vault_locks = 0;
};

// An account world with the sync commands and the workspace and tab tables, for tests that
// sign in and read or write the account's database directly.
class SyncWorld : public AccountWorld {
 protected:
  // Both schema steps precede the base SetUp, whose boot opens the database; the sync commands
  // follow it because boot makes the dispatcher. restart() makes another one with the account
  // commands alone, so a test that restarts registers the sync commands again before calling them.
  void SetUp() override {
    store::register_workspace_schema_steps();
    tabs::register_tabs_schema_step();
    AccountWorld::SetUp();
    register_sync_commands(*dispatcher);
  }

  // Signs in (making the account) and starts from an empty outbox; the account's id.
  std::string sign_in_as(const std::string& email) {
    make_account(email, "password1");
    auto r = call("sync_sign_in", {{"email", email}, {"password", "password1"}, {"remember", true}});
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    if (!r) return {};
    // Changes journalled during sign-in are dropped, so a test can count its own from zero.
    sql("DELETE FROM sync_outbox");
    return (*r)["accountId"];
  }
  store::DbState& db_state() { return app->states().get<store::DbState>(); }
  void sql(const std::string& text) {
    auto l = db_state().lock("test");
    ASSERT_TRUE(l);
    ASSERT_TRUE((*l)->exec(text)) << text << ": " << (*l)->error_text();
  }
  // No value gives -1, which a COUNT cannot return, so an empty result is not taken for zero.
  std::int64_t number(const std::string& text) {
    auto l = db_state().lock("test");
    return (*l)->query_value<std::int64_t>(text).value().value_or(-1);
  }
};

}  // namespace zv::sync::testing
