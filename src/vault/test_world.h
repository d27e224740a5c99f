// The vault tests' world: a real SQLCipher account database in a temp folder, a manual
// clock, the real key protector with a test key, and the vault's commands on a dispatcher.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/test_support.h"
#include "platform/protect.h"
#include "store/account_db.h"
#include "store/db_key.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "vault/schema.h"
#include "vault/vault.h"

namespace zv::vault::testing {

inline store::DbKey test_db_key() { return store::DbKey::from_hex(std::string(64, 'a')).value(); }

// A protector that refuses everything, as a desktop keyring that does not answer.
class RefusingProtector final : public platform::Protector {
 public:
  Result<std::string> protect(const std::string&) override { return fail("no keyring"); }
  Result<std::string> unprotect(const std::string&) override { return fail("no keyring"); }
  std::string describe() const override { return "refusing"; }
};

class VaultWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    register_vault_schema_step();
    set_log_sink([this](const std::string& line) {
      std::lock_guard l(log_mutex);
      log.push_back(line);
    });
    boot();
  }
  void TearDown() override {
    stop();
    set_log_sink({});
    store::register_schema_step(store::SchemaStep::init_vault_schema, {});
  }

  // Opens the account database and registers the vault as the start-up does; `with`
  // stands for the protector of this run.
  void boot(platform::Protector* with = nullptr) {
    app = std::make_unique<commands::testing::TestApp>(dir.path);
    auto db = store::open_account_db(dir.path, account, test_db_key());
    ASSERT_TRUE(db) << db.error().message;
    auto& state = app->states().emplace<store::DbState>(std::move(*db));
    state.lock("test boot")->set_account_id(account);
    register_vault_state(app->states(), {with ? with : protector.get(), &clock});
    dispatcher = std::make_unique<commands::Dispatcher>(1, app.get());
    register_vault_module(*dispatcher, app->states());
  }
  void stop() {
    if (dispatcher) dispatcher->shutdown();
    dispatcher.reset();
    app.reset();
  }
  void restart(platform::Protector* with = nullptr) {
    stop();
    boot(with);
  }

  Result<Json> call(std::string_view name, Json args = Json::object()) { return dispatcher->call(name, std::move(args)); }
  // The error text of a call that must fail ("" when it succeeded).
  std::string error_of(std::string_view name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    return r ? std::string() : r.error().message;
  }
  std::string setup(const std::string& password = kPassword) {
    auto r = call("vault_setup", {{"masterPassword", password}});
    EXPECT_TRUE(r) << r.error().message;
    return r ? r->get<std::string>() : std::string();
  }
  std::string status() {
    auto r = call("vault_status");
    return r ? r->get<std::string>() : r.error().message;
  }

  store::DbState& db_state() { return app->states().get<store::DbState>(); }
  VaultState& vault() { return app->states().get<VaultState>(); }
  std::int64_t count(const std::string& sql) {
    auto l = db_state().lock("test");
    auto v = (*l)->query_value<std::int64_t>(sql);
    EXPECT_TRUE(v) << sql << ": " << v.error().message;
    return v && *v ? **v : -1;
  }
  void sql(const std::string& text) {
    auto l = db_state().lock("test");
    auto r = (*l)->exec(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message;
  }
  std::optional<std::string> setting(const std::string& key) {
    auto l = db_state().lock("test");
    return store::get_app_setting(**l, key);
  }
  void put_setting(const std::string& key, const std::string& value) {
    auto l = db_state().lock("test");
    ASSERT_TRUE(store::set_app_setting(**l, key, value));
  }
  // The session's keys as they are now (none while locked); no renewal of its last use.
  std::optional<VaultSession> session() {
    auto l = vault().lock();
    if (!l || !**l) return std::nullopt;
    return ***l;
  }
  std::vector<std::string> log_lines() {
    std::lock_guard l(log_mutex);
    return log;
  }

  static constexpr const char* kPassword = "correct horse battery";

  zv::testing::TempDir dir{"zv-vault"};
  std::string account = "acc-1";
  ManualClock clock;
  std::unique_ptr<platform::Protector> protector = platform::make_key_protector(std::string(32, 'k'), "test key");
  std::unique_ptr<platform::Protector> other_user = platform::make_key_protector(std::string(32, 'z'), "another user");
  std::unique_ptr<commands::testing::TestApp> app;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  std::mutex log_mutex;
  std::vector<std::string> log;
};

}  // namespace zv::vault::testing
