// The round's tests: a signed-in account world whose database also has the money, CRM and
// invitation tables other modules will own (made here until those modules are built in),
// with the round's own slots filled.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/test_support.h"
#include "store/account_db.h"
#include "sync/account_test_support.h"
#include "sync/journal.h"
#include "sync/purge.h"
#include "sync/round.h"
#include "sync/session.h"

namespace zv::sync::testing {

// Puts a step that creates the borrowed tables into each schema slot, or with `on` false an empty
// function. The registry is not tied to a world, so what is set here lasts until it is set again.
inline void register_borrowed_tables(bool on) {
  using store::SchemaStep;
  // The returned step keeps just the pointer to the SQL, so pass string literals, which live as
  // long as the program.
  auto step = [on](const char* sql) -> store::SchemaStepFn {
    if (!on) return {};
    return [sql](store::Db& db) { return db.exec(sql); };
  };
  store::register_schema_step(SchemaStep::create_billing_settings_table,
                              step("CREATE TABLE IF NOT EXISTS billing_settings(workspace_id TEXT PRIMARY KEY, "
                                   "retainer_minor INTEGER, bill_rate_minor INTEGER, cost_rate_minor INTEGER)"));
  store::register_schema_step(
      SchemaStep::create_billing_rates_table,
      step("CREATE TABLE IF NOT EXISTS billing_rates(id TEXT PRIMARY KEY, user_id TEXT, workspace_id TEXT, "
           "person_id TEXT, category_id TEXT, effective_from TEXT, bill_rate INTEGER, cost_rate INTEGER, "
           "updated_at INTEGER)"));
  store::register_schema_step(SchemaStep::ensure_contacts_schema,
                              step("CREATE TABLE IF NOT EXISTS contacts(id TEXT PRIMARY KEY, workspace_id TEXT, name TEXT)"));
  store::register_schema_step(SchemaStep::ensure_deals_schema,
                              step("CREATE TABLE IF NOT EXISTS deals(id TEXT PRIMARY KEY, workspace_id TEXT, title TEXT)"));
  store::register_schema_step(
      SchemaStep::ensure_calendar_schema,
      step("CREATE TABLE IF NOT EXISTS calendar_invite_acks(entry_id TEXT PRIMARY KEY, status TEXT, at INTEGER);"
           "CREATE TABLE IF NOT EXISTS calendar_invite_answers(entry_id TEXT PRIMARY KEY, status TEXT, at INTEGER);"));
}

class RoundWorld : public SyncWorld {
 protected:
  void SetUp() override {
    // Registered before the base SetUp, so the steps are already in place when an account schema
    // is built.
    register_borrowed_tables(true);
    SyncWorld::SetUp();
    // These two need `app` and `dispatcher` from the base fixture, so they come after its SetUp.
    register_round_steps(app->states());
    register_purge_command(*dispatcher);
  }
  void TearDown() override {
    SyncWorld::TearDown();
    // Empties the slots again, since the registrations would otherwise outlive this world and
    // reach later tests in the same process.
    register_borrowed_tables(false);
  }

  // Signs in and forgets what the sign-in's own pull state would decide for the round.
  std::string sign_in(const std::string& email) {
    auto id = sign_in_as(email);
    sql("DELETE FROM sync_state WHERE key IN ('cursor', 'first_pull', 'memberships')");
    return id;
  }
  // Runs one round directly on the calling thread; with nobody signed in it runs nothing and
  // returns a default outcome.
  RoundOutcome round() {
    auto s = session();
    if (!s) return {};
    return run_sync_round(*app, s->token, s->account_id);
  }
  void member(const std::string& ws, const std::string& account, const std::string& role, Json permissions = nullptr) {
    Json body{{"workspaceId", ws}, {"accountId", account}, {"role", role}};
    // A null `permissions` leaves the key out of the body instead of sending a null.
    if (!permissions.is_null()) body["permissions"] = permissions;
    control("PUT", "/control/teams/members", body);
  }
  std::optional<std::string> state(const std::string& key) {
    auto l = db_state().lock("test");
    return sync_state_get(**l, key);
  }
  // The routes of the requests the stand-in saw from the `from`th on, in order.
  std::vector<std::string> routes(std::size_t from = 0) {
    std::vector<std::string> out;
    auto all = requests();
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i]["route"]);
    return out;
  }
  // The number of requests seen so far, to hand to routes() later: after three requests it is 3,
  // and routes(3) starts at the fourth.
  std::size_t mark() { return requests().size(); }
  // The workspace ids the backfills asked for, in order.
  std::vector<std::string> backfills() {
    std::vector<std::string> out;
    for (const auto& r : requests("GET /v1/sync/pull")) {
      const std::string target = r["target"];
      const auto at = target.find("workspaceId=");
      // A pull that names no workspace is not a backfill and is left out.
      if (at == std::string::npos) continue;
      const auto end = target.find('&', at);
      // 12 is the length of "workspaceId=". With the parameter at 14 and the '&' at 28, the id
      // starts at 26 and is 2 long. When no '&' follows, `end` is npos and the huge count makes
      // substr stop at the end of the target.
      out.push_back(target.substr(at + 12, end - at - 12));
    }
    return out;
  }
  // Polls `f` on the calling thread until it holds. `f` is tried before the deadline is looked at,
  // so it runs at least once.
  template <typename F>
  bool eventually(F f) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!f()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

}  // namespace zv::sync::testing
