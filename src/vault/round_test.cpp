// The vault's round steps against the in-process stand-in: one vault on two devices, a
// master password changed elsewhere, paging, the failures the round must survive and a
// server that sends what it should not.
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "sync/round_test_support.h"
#include "vault/schema.h"
#include "vault/sync_test_support.h"
#include "vault/vault.h"
#include "vault/vault_sync.h"

namespace zv::vault::testing {
namespace {

using store::Blob;
using store::SecretBytes;

constexpr const char* kMaster = "the first device's password";

// The fixture gives one signed-in app with one account database. A second device is played in two
// ways: forget_vault wipes this one so that it starts afresh, or push_as_other_device writes
// straight to the server and leaves the next round to pull it.
class VaultRoundTest : public sync::testing::RoundWorld {
 protected:
  void SetUp() override {
    // This registration is a free function, not part of the app, so TearDown has to replace it
    // with an empty step or it would carry over into tests of other fixtures.
    register_vault_schema_step();
    RoundWorld::SetUp();
    // Rounds may log from another thread, as in ARoundWhoseAccountChangedWritesNothing, hence the
    // lock.
    set_log_sink([this](const std::string& line) {
      std::lock_guard l(log_mutex);
      log.push_back(line);
    });
    // The vault gets the address of the fixture's clock, so advance_ms moves vault time without
    // any waiting.
    register_vault_state(app->states(), {protector.get(), &clock});
    register_vault_module(*dispatcher, app->states());
    // The sharing slot only counts its runs. Tests read the count to learn whether the round went
    // on after the vault step: 1 after a good pull, 0 when the pull failed.
    sync::round_steps(app->states()).fill(sync::RoundSlot::password_sharing, {[this](sync::RoundContext&) -> Result<std::uint64_t> {
                                            ++sharing_runs;
                                            return 0;
                                          },
                                          {}});
    account_id = sign_in("val@user.test");
  }
  void TearDown() override {
    // The sink captures this fixture, so it is taken out before anything else is torn down.
    set_log_sink({});
    RoundWorld::TearDown();
    store::register_schema_step(store::SchemaStep::init_vault_schema, {});
  }

  VaultState& vault() { return app->states().get<VaultState>(); }
  // Hands out a copy, so the vault's lock is released on return. Empty means either that the lock
  // failed or that the vault is locked; callers here dereference it directly and so need an
  // unlocked vault.
  std::optional<VaultSession> open_session() {
    auto l = vault().lock();
    if (!l || !**l) return std::nullopt;
    return ***l;
  }
  // Takes the database lock before the vault lock; keep that order in new helpers that need both.
  // The session is dereferenced unchecked, so vault_setup or vault_unlock must have come first.
  std::string own_vault(const std::string& kind) {
    auto l = db_state().lock("test");
    auto vl = vault().lock();
    return create_vault_with_keys(**l, clock, ***vl, kind, std::nullopt).value();
  }
  // Seals the entry under the vault's own key, which must already be in the open session, since
  // at() throws for an unknown id. The INSERT doesn't name dirty, yet the next round pushes the
  // row: the first test logs entries=1.
  void add_entry(const std::string& vault_id, const std::string& entry_id, const EntryBlob& blob) {
    const auto key = open_session()->vault_keys.at(vault_id);
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->execute("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at) VALUES (?1, ?2, ?3, ?4)",
                              entry_id, vault_id, Blob{sealed_entry(key, blob)}, clock.now_ms()));
  }
  std::string text(const std::string& sql) {
    auto l = db_state().lock("test");
    auto v = (*l)->query_value<std::string>(sql);
    return v && *v ? **v : "<none>";
  }
  // Empty means the key isn't there, which differs from "0": a cursor is absent until a page has
  // been stored, and "0" after pulling an empty vault.
  std::optional<std::string> state(const std::string& key) {
    auto l = db_state().lock("test");
    return vault_sync_state_get(**l, key);
  }
  // Counts over the whole test, not the last round, so an expected 1 after several rounds also
  // says that the line was not repeated.
  std::size_t lines_with(const std::string& part) {
    std::lock_guard l(log_mutex);
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const std::string& x) { return x.find(part) != std::string::npos; }));
  }
  // This device as a new one: the vault's rows and bookkeeping gone, the vault locked.
  void forget_vault() {
    // Locking comes first because deleting rows would leave the open session's keys in memory.
    // Clearing vault_sync_state drops the cursors too, so the next pull starts from the beginning.
    // The account stays signed in.
    ASSERT_TRUE(call("vault_lock"));
    sql("DELETE FROM vault_identity; DELETE FROM vaults; DELETE FROM vault_keys; DELETE FROM vault_entries; "
        "DELETE FROM vault_sync_state; DELETE FROM vault_device");
  }
  Json stored() { return control("GET", "/control/vault/" + account_id); }
  void push_as_other_device(const VaultPushBody& body) {
    control("POST", "/control/vault/" + account_id + "/push", Json::parse(write_vault_push(body)));
  }

  std::string account_id;
  ManualClock clock;
  int sharing_runs = 0;
  std::mutex log_mutex;
  std::vector<std::string> log;
};

TEST_F(VaultRoundTest, OneVaultOnTwoDevices) {
  ASSERT_TRUE(call("vault_setup", {{"masterPassword", kMaster}}));
  const auto personal = own_vault("personal");
  add_entry(personal, "e1", {"https://a.test", "me", "secret one", "", ""});
  // Kept for byte comparison: the server must hold this very blob and the wiped device must get it
  // back unchanged, so a round carries entries without re-sealing them.
  const auto sealed = text("SELECT enc_blob FROM vault_entries WHERE entry_id = 'e1'");
  round();
  EXPECT_EQ(lines_with("VAULTSYNC pushed identity=true vaults=1 keys=1 entries=1"), 1u);
  // Counts can't be negative, so a sum of 0 means that each of the three tables has no dirty row.
  EXPECT_EQ(number("SELECT COUNT(*) FROM vault_entries WHERE dirty = 1") + number("SELECT COUNT(*) FROM vaults WHERE dirty = 1") +
                number("SELECT COUNT(*) FROM vault_identity WHERE dirty = 1"),
            0);
  const auto rows = stored();
  EXPECT_EQ(rows["entries"][0]["encBlob"], b64(sealed));
  EXPECT_EQ(sharing_runs, 1);
  // Nothing new: no push, and the pull brings nothing back.
  round();
  EXPECT_EQ(count("POST /v1/vault/push"), 1u);

  // A second computer: it adopts the account's identity and opens with the same password.
  forget_vault();
  // The vault is still locked here: adopting the identity and storing the pulled rows needs no
  // master password.
  round();
  EXPECT_EQ(lines_with("VAULTSYNC adopted account identity (fresh device)"), 1u);
  EXPECT_EQ(state("merge_pending"), "0");
  EXPECT_EQ(text("SELECT enc_blob FROM vault_entries WHERE entry_id = 'e1'"), sealed);
  EXPECT_FALSE(app->events("vault-changed").empty());
  EXPECT_NE(state("last_sync_ms"), std::nullopt);
  ASSERT_TRUE(call("vault_unlock", {{"masterPassword", kMaster}}));
  EXPECT_EQ(open_entry(open_session()->vault_keys.at(personal), sealed)->password, "secret one");
  // The sync time isn't predictable, so the expected reply is built around the stored value; the
  // rest of the reply is fixed.
  EXPECT_EQ(*call("vault_sync_info"), Json::parse(R"({"mergePending":false,"hasBak":false,"lastSyncMs":)" +
                                                  *state("last_sync_ms") + R"(,"sealedItems":1})"));
}

TEST_F(VaultRoundTest, TwoVaultsMadeBeforeTheFirstSyncAreJoinedOnTheUsersWord) {
  ASSERT_TRUE(call("vault_setup", {{"masterPassword", kMaster}}));
  add_entry(own_vault("personal"), "first", {"https://a.test", "me", "one", "", ""});
  round();
  const auto account_public = stored()["identity"]["publicKey"];
  // This computer made its own vault before it ever synced.
  forget_vault();
  ASSERT_TRUE(call("vault_setup", {{"masterPassword", "this computer's password"}}));
  add_entry(own_vault("personal"), "second", {"https://b.test", "me", "two", "", ""});
  round();
  EXPECT_EQ(stored()["identity"]["publicKey"], account_public);  // the account keeps its identity
  EXPECT_EQ(state("merge_pending"), "1");
  EXPECT_EQ(lines_with("VAULTSYNC split-brain: cloud identity differs - merge pending"), 1u);
  // While split, this computer's identity stays here.
  const auto pushes = count("POST /v1/vault/push");
  round();
  EXPECT_EQ(count("POST /v1/vault/push"), pushes);

  clock.advance_ms(1000);  // the moves are newer than what the server holds
  auto moved = call("vault_adopt_cloud", {{"accountPassword", kMaster}, {"localPassword", "this computer's password"}});
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(*moved, Json(1));
  round();
  // Both entries now live in the account's personal vault, here and on the server.
  const auto keeper = text("SELECT vault_id FROM vault_entries WHERE entry_id = 'first'");
  EXPECT_EQ(text("SELECT vault_id FROM vault_entries WHERE entry_id = 'second'"), keeper);
  EXPECT_EQ(*call("vault_sync_info"), Json::parse(R"({"mergePending":false,"hasBak":false,"lastSyncMs":)" +
                                                  *state("last_sync_ms") + R"(,"sealedItems":2})"));
  // A set folds duplicates: two live entries in one vault leave one element, while a live entry
  // still in the vault made here would add a second. Deleted rows are left out, as they may name
  // the old vault.
  std::set<std::string> server_vaults;
  const auto rows = stored();
  for (const auto& e : rows["entries"])
    if (!e["deleted"].get<bool>()) server_vaults.insert(e["vaultId"].get<std::string>());
  EXPECT_EQ(server_vaults, std::set<std::string>{keeper});
}

TEST_F(VaultRoundTest, AMasterPasswordChangedElsewhereWorksHereAfterARound) {
  ASSERT_TRUE(call("vault_setup", {{"masterPassword", kMaster}}));
  round();
  // The other device changes it: the same keys, sealed under a new password.
  const auto usk = open_session()->usk;
  const auto salt = store::random_bytes(store::kSaltBytes).value();
  const auto mk = store::derive_password_key("a password made elsewhere", salt).value();
  auto id = read_wire_identity(stored()["identity"].dump()).value();
  id.kdf_salt = b64(salt);
  id.enc_usk_master = b64(store::seal(mk.view(), usk.view()).value());
  // The stamp must be newer than the one this device holds, or the re-wrap would not count as a
  // change.
  id.updated_at += 1000;
  push_as_other_device({id, {}, {}, {}});
  round();
  EXPECT_EQ(lines_with("VAULTSYNC identity re-wrap applied (changed on another device)"), 1u);
  // Without locking, the open session would hide which password the stored identity now accepts.
  ASSERT_TRUE(call("vault_lock"));
  EXPECT_EQ(call("vault_unlock", {{"masterPassword", kMaster}}).error().message, "wrong password");
  EXPECT_TRUE(call("vault_unlock", {{"masterPassword", "a password made elsewhere"}}));
  // And back: a change here reaches the server.
  clock.advance_ms(10'000);
  // The clock went forward 10'000 ms because the other device's stamp was 1000 ahead: a change
  // stamped at the old time would look older than the row it replaces.
  ASSERT_TRUE(call("vault_change_master", {{"oldPassword", "a password made elsewhere"}, {"newPassword", kMaster}}));
  round();
  // A different salt from the one pushed above shows that the server now holds the wrap made here.
  EXPECT_NE(stored()["identity"]["kdfSalt"], id.kdf_salt);
}

TEST_F(VaultRoundTest, FivePagesARoundAndTheRestNextRound) {
  // With one row per page, six entries need six pages. The single vault row costs no page of its
  // own, as five pulls bring in five entries.
  control("PUT", "/control/vault/page-size", {{"size", 1}});
  VaultPushBody body;
  body.vaults.push_back({"v", "personal", std::nullopt, false, 1, false});
  // The blob is no sealed entry and no vault is set up here; pulling stores it without trying to
  // open it.
  for (int i = 0; i < 6; ++i) body.entries.push_back({"e" + std::to_string(i), "v", b64("x"), 1, false});
  push_as_other_device(body);
  round();
  EXPECT_EQ(count("GET /v1/vault/pull"), 5u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM vault_entries"), 5);
  // Stopping at the page limit is not a failure, so sharing still runs.
  EXPECT_EQ(sharing_runs, 1);
  round();
  EXPECT_EQ(number("SELECT COUNT(*) FROM vault_entries"), 6);
  EXPECT_EQ(count("GET /v1/vault/pull"), 6u);  // the sixth entry, the last page
  // One event for each stored page: five from the first round and one from the second.
  EXPECT_EQ(app->events("vault-changed").size(), 6u);
}

TEST_F(VaultRoundTest, PullFailuresEndTheStepAndSkipSharing) {
  struct Case {
    Json fault;
    std::string line;  // empty: silent
  };
  // Each fault serves one request, so the loop needs no clean-up and the round after it succeeds.
  // The trailing-characters body is otherwise complete, with cursors of 1, so the decoder has to
  // reject it for what follows the object.
  const Case cases[] = {
      {{{"route", "GET /v1/vault/pull"}, {"status", 404}}, ""},
      {{{"route", "GET /v1/vault/pull"}, {"status", 503}}, "VAULTSYNC pull http 503 Service Unavailable"},
      {{{"route", "GET /v1/vault/pull"}, {"status", 200}, {"body", R"({"vaults":[]})"}},
       "VAULTSYNC pull decode failed - missing field `keys`"},
      {{{"route", "GET /v1/vault/pull"}, {"status", 200}, {"body", R"({"vaults":[],"keys":[],"entries":[],"cursors":{"identity":1,"vaults":1,"keys":1,"entries":1}} x)"}},
       "VAULTSYNC pull decode failed - trailing characters"},
      {{{"route", "GET /v1/vault/pull"}, {"cut", true}}, "VAULTSYNC pull failed - "},
  };
  for (const auto& c : cases) {
    sharing_runs = 0;
    // The log grows from case to case; this index limits the search to lines written by this
    // case's round.
    const auto lines = log.size();
    fault(c.fault);
    round();
    EXPECT_EQ(sharing_runs, 0) << c.fault.dump();
    std::lock_guard l(log_mutex);
    const auto found = std::count_if(log.begin() + static_cast<std::ptrdiff_t>(lines), log.end(),
                                     [](const std::string& x) { return x.find("VAULTSYNC pull") != std::string::npos; });
    // A 404 is silent but still ends the step: the sharing count above is 0 for it as well.
    if (c.line.empty()) {
      EXPECT_EQ(found, 0) << c.fault.dump();
    } else {
      EXPECT_EQ(found, 1) << c.fault.dump();
      EXPECT_TRUE(std::any_of(log.begin() + static_cast<std::ptrdiff_t>(lines), log.end(),
                              [&](const std::string& x) { return x.find(c.line) != std::string::npos; }))
          << c.line;
    }
  }
  // None of the five failures moved a cursor, not even the body that carried cursors of 1.
  EXPECT_FALSE(state("cur_entries"));
  round();
  EXPECT_EQ(sharing_runs, 1);
  EXPECT_EQ(state("cur_entries"), "0");
}

TEST_F(VaultRoundTest, APageThatCannotBeStoredComesAgain) {
  VaultPushBody body;
  body.vaults.push_back({"v", "personal", std::nullopt, false, 1, false});
  body.entries.push_back({"e", "v", b64("x"), 1, false});
  push_as_other_device(body);
  // Only the entry insert fails; the vault row in the same page could be stored. This tells a page
  // that is applied as a whole from one applied row by row.
  sql("CREATE TEMP TRIGGER full BEFORE INSERT ON vault_entries BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  round();
  EXPECT_EQ(lines_with("VAULTSYNC pull apply failed - disk full"), 1u);
  // The vault row and the cursor are both rolled back with the failed entry. Had the cursor moved,
  // the next pull would start past rows that were never stored.
  EXPECT_FALSE(state("cur_vaults"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM vaults"), 0);
  EXPECT_EQ(sharing_runs, 0);
  sql("DROP TRIGGER full");
  round();
  EXPECT_EQ(number("SELECT COUNT(*) FROM vault_entries"), 1);
  EXPECT_NE(state("cur_vaults"), "0");
}

TEST_F(VaultRoundTest, AFailedPushKeepsItsRowsDirty) {
  ASSERT_TRUE(call("vault_setup", {{"masterPassword", kMaster}}));
  fault({{"route", "POST /v1/vault/push"}, {"status", 500}});
  round();
  EXPECT_EQ(lines_with("VAULTSYNC push http 500 Internal Server Error"), 1u);
  EXPECT_EQ(number("SELECT dirty FROM vault_identity"), 1);
  // A broken connection is treated like an error status: the row stays dirty and goes out again in
  // the next round.
  fault({{"route", "POST /v1/vault/push"}, {"cut", true}});
  round();
  EXPECT_EQ(lines_with("VAULTSYNC push failed - "), 1u);
  EXPECT_EQ(number("SELECT dirty FROM vault_identity"), 1);
  round();
  EXPECT_EQ(number("SELECT dirty FROM vault_identity"), 0);
  // Equal stamps show that the retry sent the current row.
  EXPECT_EQ(stored()["identity"]["updatedAt"].get<std::int64_t>(), number("SELECT updated_at FROM vault_identity"));
}

TEST_F(VaultRoundTest, AHostileServerCannotTakeOverThePersonalVault) {
  ASSERT_TRUE(call("vault_setup", {{"masterPassword", kMaster}}));
  const auto personal = own_vault("personal");
  const auto key = open_session()->vault_keys.at(personal);
  round();
  const auto pub = text("SELECT public_key FROM vault_identity");
  const auto attacker_key = store::random_key().value();
  // Sealing to a public key needs no secret, so this box opens correctly with the user's private
  // key. Opening it therefore proves nothing about who made it.
  const auto box = b64(store::seal_to_public_key(pub, attacker_key.view()).value());
  auto id = read_wire_identity(stored()["identity"].dump()).value();
  const auto other = make_identity("attacker password", 1);
  // A foreign private key sealed under the real usk: the seal opens, but the key inside does not
  // belong to the account's public key.
  id.enc_private_key = b64(store::seal(open_session()->usk.view(), other.private_key.view()).value());
  id.updated_at += 1000;
  // Later than the stored rows, so that being out of date can't be the reason these rows are
  // refused.
  const std::int64_t later = clock.now_ms() + 10'000;
  VaultPushBody inject;
  inject.identity = id;
  inject.keys.push_back({personal, std::nullopt, box, later, false});
  inject.keys.push_back({"elsewhere", std::string("someone-else"), b64(std::string(72, 'k')), later, false});
  control("POST", "/control/vault/" + account_id + "/inject", Json::parse(write_vault_push(inject)));
  round();
  EXPECT_EQ(lines_with("VAULTSYNC identity re-wrap skipped"), 1u);
  EXPECT_EQ(lines_with("VAULTSYNC pulled key skipped"), 1u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM vault_keys WHERE vault_id = 'elsewhere'"), 0);
  // The personal vault's key keeps its own "usk" wrap; the box sealed to the public key has not
  // replaced it.
  EXPECT_EQ(text("SELECT wrap_kind FROM vault_keys WHERE vault_id = '" + personal + "'"), "usk");
  // Lock and unlock make the session load its keys from the stored rows again; the session from
  // before the round would hold the right key in any case.
  ASSERT_TRUE(call("vault_lock"));
  ASSERT_TRUE(call("vault_unlock", {{"masterPassword", kMaster}}));
  EXPECT_TRUE(open_session()->vault_keys.at(personal) == key);
}

TEST_F(VaultRoundTest, ARoundWhoseAccountChangedWritesNothing) {
  VaultPushBody body;
  body.vaults.push_back({"v", "personal", std::nullopt, false, 1, false});
  push_as_other_device(body);
  // The delay keeps the answer in flight while the account is signed out. The body is well formed,
  // so only the account change can keep it from being stored.
  fault({{"route", "GET /v1/vault/pull"}, {"delayMs", 1500}, {"status", 200}, {"body",
        R"({"vaults":[{"vaultId":"v","kind":"personal","inheritParent":false,"updatedAt":1,"deleted":false}],"keys":[],"entries":[],"cursors":{"identity":1,"vaults":1,"keys":1,"entries":1}})"}});
  const auto s = session();
  std::thread t([&] { (void)sync::run_sync_round(*app, s->token, s->account_id); });
  // Waits until the server has seen the pull; signing out sooner could stop the round before it
  // asked for anything.
  ASSERT_TRUE(eventually([&] { return count("GET /v1/vault/pull") == 1; }));
  ASSERT_TRUE(call("sync_sign_out"));
  t.join();
  EXPECT_TRUE(app->events("vault-changed").empty());
  // Signing in again makes the account's database readable for the two checks that follow.
  ASSERT_TRUE(call("sync_sign_in", {{"email", "val@user.test"}, {"password", "password1"}, {"remember", true}}));
  EXPECT_FALSE(state("cur_vaults"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM vaults"), 0);
}

// The master password, the recovery key and an entry's text never leave in the clear.
TEST_F(VaultRoundTest, SecretsStayOnTheDevice) {
  // Both master passwords and three of the entry's fields contain this marker, so one search finds
  // any of them.
  const std::string canary = "CanaryZq7xW3";
  auto code = call("vault_setup", {{"masterPassword", canary + " master"}});
  ASSERT_TRUE(code);
  const std::string recovery = code->get<std::string>();
  const auto personal = own_vault("personal");
  add_entry(personal, "e1", {"https://a.test", canary + "-user", canary + "-password", canary + "-notes", ""});
  round();
  // Wiping the device sends the next round through pull and adoption as well, so their requests
  // and log lines are searched too.
  forget_vault();
  round();
  ASSERT_TRUE(call("vault_unlock", {{"masterPassword", canary + " master"}}));
  ASSERT_TRUE(call("vault_change_master", {{"oldPassword", canary + " master"}, {"newPassword", canary + " second"}}));
  round();
  ASSERT_TRUE(call("vault_reset"));
  round();

  // The recovery key is searched with and without its dashes, since a leak could take either form.
  std::string recovery_bare;
  for (char c : recovery)
    if (c != '-') recovery_bare += c;
  auto has_secret = [&](const std::string& hay) {
    return hay.find(canary) != std::string::npos || hay.find(recovery) != std::string::npos ||
           hay.find(recovery_bare) != std::string::npos;
  };
  EXPECT_FALSE(has_secret(stored().dump()));
  EXPECT_FALSE(has_secret(requests().dump()));
  {
    // Read as raw bytes rather than by query, so remains of deleted rows in the file are searched
    // as well.
    std::ifstream f(server_dir.path / "zorvane-server.db", std::ios::binary);
    std::stringstream all;
    all << f.rdbuf();
    EXPECT_FALSE(has_secret(all.str()));
  }
  {
    std::lock_guard l(log_mutex);
    for (const auto& line : log) EXPECT_FALSE(has_secret(line)) << line;
  }
  // Every text and blob column of the account database, read with its key.
  auto l = db_state().lock("test");
  auto tables = (*l)->prepare("SELECT name FROM sqlite_master WHERE type = 'table'").value();
  std::vector<std::string> names;
  while (*tables.step()) names.push_back(tables.text(0));
  // The names are collected and this statement is reset before the tables themselves are read.
  tables.reset();
  for (const auto& t : names) {
    auto st = (*l)->prepare("SELECT * FROM \"" + t + "\"").value();
    while (*st.step())
      for (int c = 0; c < st.column_count(); ++c) EXPECT_FALSE(has_secret(st.is_null(c) ? "" : st.blob(c))) << t;
  }
}

}  // namespace
}  // namespace zv::vault::testing
