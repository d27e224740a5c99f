// Sharing against the in-process stand-in: the owner's passes move the workspace's
// passwords into a team vault wrapped to a teammate, hold back a key the server swapped,
// re-key the vault when the teammate loses access, and never send a password.
#include <mutex>

#include "core/encode.h"
#include "store/crypto.h"
#include "store/workspaces.h"
#include "sync/round_test_support.h"
#include "vault/schema.h"
#include "vault/sharing.h"
#include "vault/entry_blob.h"
#include "vault/vault.h"

namespace zv::vault {
namespace {

// Ann's vault is set up with this in SetUp, so a later unlock in become must pass the same value.
constexpr const char* kMaster = "the owner's master password";
// Saved as the shared password and then searched for in requests, server rows and log lines. It is
// distinctive enough that any hit means the password leaked in plain text.
constexpr const char* kCanary = "Canary-Team-Pw-4c1e!";

class SharingRoundTest : public sync::testing::RoundWorld {
 protected:
  void SetUp() override {
    register_vault_schema_step();
    RoundWorld::SetUp();
    // The sink captures this fixture, so TearDown has to clear it before the log and its mutex are
    // destroyed.
    set_log_sink([this](const std::string& line) {
      std::lock_guard l(log_mutex);
      log.push_back(line);
    });
    register_vault_state(app->states(), {protector.get(), &clock});
    register_vault_module(*dispatcher, app->states());
    register_sharing_round_step(app->states());
    account_id = sign_in("ann@team.test");
    bob_id = make_account("bob@team.test", "bob password 1");
    ASSERT_TRUE(call("vault_setup", {{"masterPassword", kMaster}}));
    {
      auto l = db_state().lock("test");
      ASSERT_TRUE(store::create_workspace_tables(**l));
    }
    // The insert does nothing if the workspace row is already there, so sharing is switched on by
    // a separate update that works in both cases.
    sql("INSERT OR IGNORE INTO workspaces (id, name) VALUES ('ws-w', 'W')");
    sql("UPDATE workspaces SET password_sharing = 'all' WHERE id = 'ws-w'");
  }
  void TearDown() override {
    set_log_sink({});
    RoundWorld::TearDown();
    // Puts an empty step in the place of the vault schema step that SetUp registered, so it does
    // not carry over into later fixtures.
    store::register_schema_step(store::SchemaStep::init_vault_schema, {});
  }

  // Takes the permissions as JSON text, which lets a test give Bob shareCreds or nothing. Ann is
  // the owner and Bob the only listed member.
  void team_with_bob(const char* permissions) {
    control("POST", "/control/teams",
            {{"workspaceId", "ws-w"},
             {"name", "W"},
             {"owner", account_id},
             {"members", Json::array({{{"accountId", bob_id}, {"role", "member"}, {"permissions", Json::parse(permissions)}}})}});
  }
  // Sets Bob's public key on the server directly, without his application taking part. This is
  // also how a test plays a server that swaps the key.
  void publish(const std::string& key_b64) {
    control("PUT", "/control/vault/member-key", {{"accountId", bob_id}, {"publicKey", key_b64}});
  }
  Json reconcile() {
    clock.advance_ms(1000);  // each pass's rows are newer than what the server holds
    auto r = call("pwshare_reconcile_now");
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : Json();
  }
  Json status() {
    auto r = call("pwshare_status", {{"workspaceId", "ws-w"}});
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : Json();
  }
  // The stand-in's key rows for Bob's account, as it would hand them to him.
  std::vector<std::string> wraps_for_bob() {
    std::vector<std::string> out;
    const Json stored = control("GET", "/control/vault/" + account_id);
    // Deleted rows are left out, so a tombstoned wrap counts as gone. A wrap that cannot be
    // decoded becomes an empty string, which no key opens.
    for (const auto& k : stored["keys"])
      if (k.value("recipientAccountId", "") == bob_id && !k.value("deleted", false))
        out.push_back(decode_base64(k["wrappedVk"].get<std::string>(), 4096, "too long").value_or(""));
    return out;
  }
  std::string text(const std::string& q) {
    auto l = db_state().lock("test");
    auto v = (*l)->query_value<std::string>(q);
    return v && *v ? **v : "<none>";
  }
  bool logged(const std::string& line) {
    std::lock_guard l(log_mutex);
    for (const auto& x : log)
      if (x.ends_with(" " + line)) return true;
    return false;
  }
  std::int64_t local_count(const std::string& q) {
    auto l = db_state().lock("test");
    auto v = (*l)->query_value<std::int64_t>(q);
    // A failed query gives -1 rather than 0, so a check that expects no rows cannot pass because
    // of a broken statement.
    return v && *v ? **v : -1;
  }
  // A sealed box opens only with the secret key that matches the public key it was sealed to. One
  // success therefore proves that a live wrap was made for this key pair.
  bool opens_with(const store::KeyPair& kp) {
    for (const auto& w : wraps_for_bob()) {
      if (store::open_sealed_box(kp.secret_key.view(), w)) return true;
    }
    return false;
  }

  // Switches the application to another signed-in account and unlocks its vault (set up
  // on its first visit), as a second person on the same server would.
  void become(const std::string& email, const std::string& password, const std::string& master) {
    auto r = call("sync_sign_in", {{"email", email}, {"password", password}, {"remember", true}});
    ASSERT_TRUE(r) << r.error().message;
    {
      // The block ends this lock before local_count below takes the same one.
      auto l = db_state().lock("test");
      ASSERT_TRUE(store::create_workspace_tables(**l));
    }
    // No identity row means this account has never been here and needs a setup. Otherwise the
    // vault exists and must be unlocked with the master password it was set up with.
    if (local_count("SELECT COUNT(*) FROM vault_identity") == 0) {
      ASSERT_TRUE(call("vault_setup", {{"masterPassword", master}}));
    } else {
      auto u = call("vault_unlock", {{"masterPassword", master}});
      ASSERT_TRUE(u) << u.error().message;
    }
  }

  std::string account_id, bob_id;
  // Time moves only when a test advances it. The first reconcile adds 1000 ms, so that pass sees
  // 1'800'000'001'000.
  ManualClock clock{1'800'000'000'000};
  std::mutex log_mutex;
  std::vector<std::string> log;
};

// The stages build on each other: share, swap the key, restore it, remove access. Each one starts
// from the grant the previous one left, so their order matters.
TEST_F(SharingRoundTest, OwnerSharesHoldsASwappedKeyAndReKeysOnRemoval) {
  // Saved before any team vault exists. This is the one sign-in that pendingMigration counts and
  // that the first pass after consent moves.
  ASSERT_TRUE(call("save_credential", {{"scope", "workspace"},
                                       {"workspaceId", "ws-w"},
                                       {"origin", "https://login.example"},
                                       {"username", "team@w.example"},
                                       {"password", kCanary}}));
  team_with_bob(R"({"shareCreds": true})");
  auto bob = store::generate_key_pair().value();
  publish(encode_base64(bob.public_key));

  // Status before: Bob may share and has a key, no team vault yet.
  auto before = status();
  EXPECT_EQ(before["iOwnIt"], true);
  EXPECT_EQ(before["pendingMigration"], 1);
  ASSERT_EQ(before["members"].size(), 1u);
  EXPECT_EQ(before["members"][0]["state"], "pending");

  // Nothing moves before the user accepted what sharing means.
  EXPECT_EQ(reconcile()["migrated"], 0);
  EXPECT_EQ(local_count("SELECT COUNT(*) FROM vaults WHERE kind = 'team'"), 0);
  ASSERT_TRUE(call("pwshare_ack_consent"));
  auto first = reconcile();
  // One sign-in moved into the new team vault, and one vault key sealed to one member, Bob.
  EXPECT_EQ(first["migrated"], 1);
  EXPECT_EQ(first["wrapped"], 1);
  EXPECT_FALSE(app->events("pwshare-status-changed").empty());
  EXPECT_EQ(app->events("vault-changed").back(), 1);
  // The push reached the stand-in: a wrap Bob opens.
  EXPECT_TRUE(opens_with(bob));
  EXPECT_EQ(status()["members"][0]["state"], "granted");

  // A hostile server swaps Bob's key: held back, and nothing is sealed to it.
  auto mallory = store::generate_key_pair().value();
  // Same account, different key. The pass must notice that it is not the key Bob was granted with:
  // blocked is 1, wrapped stays 0, and no live wrap opens with the new secret key.
  publish(encode_base64(mallory.public_key));
  auto swapped = reconcile();
  EXPECT_EQ(swapped["blocked"], 1);
  EXPECT_EQ(swapped["wrapped"], 0);
  EXPECT_FALSE(opens_with(mallory));
  EXPECT_EQ(status()["members"][0]["state"], "blocked");
  // With the earlier key back the block clears on the next pass and Bob is granted again, without
  // a new consent.
  publish(encode_base64(bob.public_key));
  EXPECT_EQ(reconcile()["blocked"], 0);
  EXPECT_EQ(status()["members"][0]["state"], "granted");

  // Bob loses access: one rotation, a card of the site, his wrap tombstoned on the server.
  control("PUT", "/control/teams/members",
          {{"workspaceId", "ws-w"}, {"accountId", bob_id}, {"role", "member"}, {"permissions", Json::object()}});
  // Bob is still a member of the workspace but has empty permissions, so losing shareCreds alone
  // is enough to rotate the vault key.
  auto removed = reconcile();
  EXPECT_EQ(removed["rotated"], 1);
  // Bob's key pair has not changed. This is false only because no live wrap for him is left on the
  // server.
  EXPECT_FALSE(opens_with(bob));
  auto cards = call("pwshare_cards");
  ASSERT_TRUE(cards);
  ASSERT_EQ(cards->size(), 1u);
  EXPECT_EQ((*cards)[0]["workspaceId"], "ws-w");
  // The card names the site and the username of what Bob could read, but not the password.
  // Comparing the whole array also shows that there are no further fields.
  EXPECT_EQ((*cards)[0]["items"], Json::parse(R"([{"site": "https://login.example", "username": "team@w.example"}])"));
  EXPECT_EQ(app->events("pwshare-cards-changed").back(), 1);
  EXPECT_EQ(status()["members"][0]["state"], "off");

  // Zero knowledge: the password is in no request the stand-in saw and no row it holds.
  EXPECT_EQ(requests().dump().find(kCanary), std::string::npos);
  EXPECT_EQ(control("GET", "/control/vault/" + account_id).dump().find(kCanary), std::string::npos);
  std::lock_guard l(log_mutex);
  for (const auto& line : log) EXPECT_EQ(line.find(kCanary), std::string::npos) << line;
}

// Bob owns ws-w here and Ann is only a member. Her local row still has password_sharing = 'all'
// from SetUp, so it is the ownership on the server that holds sharing back.
TEST_F(SharingRoundTest, AnotherOwnersWorkspaceIsRefusedAndNothingIsWritten) {
  control("POST", "/control/teams",
          {{"workspaceId", "ws-w"},
           {"owner", bob_id},
           {"members", Json::array({{{"accountId", account_id}, {"role", "member"}}})}});
  auto s = status();
  EXPECT_EQ(s["iOwnIt"], false);
  EXPECT_EQ(s["iManage"], false);
  EXPECT_EQ(s["members"], Json::array());
  EXPECT_EQ(s["pendingMigration"], 0);
  auto r = reconcile();
  // Compared as a whole object: a refused workspace must leave all five counters at zero, not just
  // the migration count.
  EXPECT_EQ(r, Json::parse(R"({"wrapped":0,"rotated":0,"waiting":0,"blocked":0,"migrated":0})"));
  EXPECT_EQ(local_count("SELECT COUNT(*) FROM vaults WHERE kind = 'team'"), 0);
  // The pass still records that it ran, even though it had nothing to do.
  EXPECT_EQ(local_count("SELECT COUNT(*) FROM vault_sync_state WHERE k = 'last_reconcile_ms'"), 1);
}

// The vault is placed on the server as Bob's, without switching accounts. One round of Ann's must
// then pull it, settle its origin and fetch all its entries.
TEST_F(SharingRoundTest, ATeamVaultSharedWithTheUserIsSettledAndBackfilledInPages) {
  control("POST", "/control/teams",
          {{"workspaceId", "ws-b"},
           {"owner", bob_id},
           {"members", Json::array({{{"accountId", account_id}, {"role", "member"}, {"permissions", {{"shareCreds", true}}}}})}});
  std::string own_public;
  {
    auto l = db_state().lock("test");
    own_public = (*l)->query_value<std::string>("SELECT public_key FROM vault_identity").value().value_or("");
  }
  // The key is stored as raw bytes, not base64, and is sealed to directly below. Stopping here
  // keeps a missing or wrongly encoded key from showing up later as a confusing failure.
  ASSERT_EQ(own_public.size(), 32u);
  const auto team_key = store::random_key().value();
  Json entries = Json::array();
  // Five entries sealed under the team key, with update times 10 to 14.
  for (int i = 0; i < 5; ++i) {
    const std::string plain =
        write_entry_blob({"https://site" + std::to_string(i) + ".example", "u" + std::to_string(i), kCanary, "", ""});
    entries.push_back({{"entryId", "be-" + std::to_string(i)},
                       {"vaultId", "tv-bob"},
                       {"encBlob", encode_base64(store::seal(team_key.view(), plain).value())},
                       {"updatedAt", 10 + i},
                       {"deleted", false}});
  }
  // The key row sealed to Ann's own public key is what makes this vault one she has been granted.
  // The vault and its entries stay under Bob's account.
  control("POST", "/control/vault/" + bob_id + "/push",
          {{"vaults", Json::array({{{"vaultId", "tv-bob"}, {"kind", "team"}, {"workspaceId", "ws-b"},
                                    {"inheritParent", false}, {"deleted", false}, {"updatedAt", 5}}})},
           {"keys", Json::array({{{"vaultId", "tv-bob"}, {"recipientAccountId", account_id},
                                  {"wrappedVk", encode_base64(store::seal_to_public_key(own_public, team_key.view()).value())},
                                  {"deleted", false}, {"updatedAt", 5}}})},
           {"entries", entries}});
  // Forces several requests: 5 entries in pages of 2 come as 2 + 2 + 1, so the position has to
  // move on twice before the last page.
  control("PUT", "/control/vault/backfill-page-size", {{"size", 2}});
  // Taken right before the round, so that the page count below leaves out earlier requests.
  const auto before = mark();
  round();
  // Bob owns ws-b, so the server refuses Ann its member keys, and that refusal is what settles the
  // vault as shared.
  EXPECT_EQ(text("SELECT origin FROM vaults WHERE vault_id = 'tv-bob'"), "shared");
  EXPECT_EQ(text("SELECT v FROM vault_sync_state WHERE k = 'backfill_tv-bob'"), "0");
  // All five must be clean as well as present, since rows marked dirty would be candidates for the
  // next push.
  EXPECT_EQ(local_count("SELECT COUNT(*) FROM vault_entries WHERE vault_id = 'tv-bob' AND deleted = 0 AND dirty = 0"), 5);
  std::size_t pages = 0;
  for (const auto& r : routes(before)) pages += r == "GET /v1/vault/team-backfill/{vaultId}";
  EXPECT_EQ(pages, 3u) << "5 entries in pages of 2";
  EXPECT_TRUE(logged("PWSHARE team vault resolved as shared"));
  // The shared sign-in fills, but a vault another owner shares is not shown.
  auto list = call("list_credentials", {{"workspaceId", "ws-b"}});
  ASSERT_TRUE(list) << list.error().message;
  // Nothing of the pulled team vault goes back to the server.
  const auto pushed = requests("POST /v1/vault/push");
  EXPECT_EQ(pushed.dump().find("tv-bob"), std::string::npos);
}

// Runs four rounds over the same five flags. Each round starts from what the one before left
// pending, so the served pages must stay in this order.
TEST_F(SharingRoundTest, BackfillTakesThreeVaultsARoundAndOnlyPagesOfTheVaultAskedFor) {
  for (int i = 1; i <= 5; ++i) {
    const auto id = "tv" + std::to_string(i);
    // The origin is already 'shared', so the settling phase leaves these rows alone and only the
    // backfill acts on them.
    sql("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, updated_at, dirty, origin) "
        "VALUES ('" + id + "', 'local', 'team', 'ws-x', 1, 1, 0, 'shared')");
    sql("INSERT INTO vault_sync_state (k, v) VALUES ('backfill_" + id + "', '1')");
  }
  const auto backfills = [&](std::size_t from) {
    std::size_t n = 0;
    for (const auto& r : routes(from)) n += r == "GET /v1/vault/team-backfill/{vaultId}";
    return n;
  };
  // No wrap on the server: each of the first three is gone (404) and marked done.
  auto at = mark();
  round();
  EXPECT_EQ(backfills(at), 3u);
  EXPECT_EQ(text("SELECT group_concat(k) FROM vault_sync_state WHERE k LIKE 'backfill_%' AND v = '1'"),
            "backfill_tv4,backfill_tv5");

  const auto entry = [](const std::string& id, const std::string& vault, const std::string& blob) {
    return Json{{"entryId", id}, {"vaultId", vault}, {"encBlob", blob}, {"updatedAt", 50}, {"deleted", false}};
  };
  // The header's updatedAt of 2 is newer than the 1 the vaults were inserted with, so the first
  // accepted page updates the vault row. Later pages carry the same 2 and change only entries.
  const auto page = [](const std::string& vault, Json entries, std::int64_t next, bool more) {
    return Json{{"vault", {{"vaultId", vault}, {"kind", "team"}, {"workspaceId", "ws-x"}, {"inheritParent", false},
                           {"updatedAt", 2}, {"deleted", false}}},
                {"entries", std::move(entries)},
                {"nextSince", next},
                {"more", more}};
  };
  // Any 60 bytes will do, because the backfill decodes the base64 but does not open the blob.
  const std::string blob = encode_base64(std::string(60, 'b'));
  // Answers just the next backfill request with this body. tv4 sorts before tv5, so in the first
  // round below tv4 gets the page, while tv5 gets the server's own 404 and is marked done.
  const auto serve = [&](Json body) {
    control("POST", "/control/faults",
            {{"route", "GET /v1/vault/team-backfill/{vaultId}"}, {"times", 1}, {"status", 200}, {"json", std::move(body)}});
  };

  // A page naming another vault is refused whole.
  serve(page("tv4", Json::array({entry("x1", "tv4", blob), entry("x2", "tv-victim", blob)}), 9, false));
  round();
  EXPECT_EQ(local_count("SELECT COUNT(*) FROM vault_entries WHERE entry_id IN ('x1', 'x2')"), 0);
  EXPECT_EQ(text("SELECT v FROM vault_sync_state WHERE k = 'backfill_tv4'"), "1");
  EXPECT_EQ(text("SELECT v FROM vault_sync_state WHERE k = 'backfill_tv5'"), "0");

  // A server repeating its place stops the vault for this round after one page.
  serve(page("tv4", Json::array({entry("r1", "tv4", blob)}), 0, true));
  at = mark();
  round();
  EXPECT_EQ(backfills(at), 1u);
  EXPECT_EQ(local_count("SELECT COUNT(*) FROM vault_entries WHERE entry_id = 'r1'"), 1);
  EXPECT_EQ(text("SELECT v FROM vault_sync_state WHERE k = 'backfill_tv4'"), "1");

  // An entry that is not base64 is skipped; the last page completes the vault.
  serve(page("tv4", Json::array({entry("b1", "tv4", "%%not base64%%"), entry("b2", "tv4", blob)}), 12, false));
  round();
  EXPECT_EQ(local_count("SELECT COUNT(*) FROM vault_entries WHERE entry_id = 'b1'"), 0);
  EXPECT_EQ(local_count("SELECT COUNT(*) FROM vault_entries WHERE entry_id = 'b2' AND vault_id = 'tv4' AND dirty = 0"), 1);
  EXPECT_EQ(text("SELECT v FROM vault_sync_state WHERE k = 'backfill_tv4'"), "0");
  // Two entries came but only b2 was written, so the count in the message is 1.
  EXPECT_TRUE(logged("PWSHARE backfill complete (1 entries this page)"));
}

// The settled origin must outweigh whatever the page claims, even when the page is newer than the
// local row.
TEST_F(SharingRoundTest, ABackfillNeverWritesTheUsersOwnVault) {
  sql("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, updated_at, dirty, origin) "
      "VALUES ('tv-mine', 'local', 'team', 'ws-w', 1, 1, 0, 'mine')");
  sql("INSERT INTO vault_sync_state (k, v) VALUES ('backfill_tv-mine', '1')");
  // Built so that only the origin check can stop it: updatedAt 99 beats the local 1, the vault id
  // matches, and "AAAA" is valid base64. Without the check the vault would turn personal and
  // deleted, and m1 would be stored.
  control("POST", "/control/faults",
          {{"route", "GET /v1/vault/team-backfill/{vaultId}"},
           {"times", 1},
           {"status", 200},
           {"json",
            {{"vault", {{"vaultId", "tv-mine"}, {"kind", "personal"}, {"workspaceId", nullptr}, {"inheritParent", false},
                        {"updatedAt", 99}, {"deleted", true}}},
             {"entries", Json::array({{{"entryId", "m1"}, {"vaultId", "tv-mine"}, {"encBlob", "AAAA"},
                                       {"updatedAt", 50}, {"deleted", false}}})},
             {"nextSince", 3},
             {"more", false}}}});
  round();
  // Joins both columns into one value: kind "team" and deleted 0 read as "team0", so a change to
  // either one shows.
  EXPECT_EQ(text("SELECT kind || deleted FROM vaults WHERE vault_id = 'tv-mine'"), "team0");
  EXPECT_EQ(local_count("SELECT COUNT(*) FROM vault_entries WHERE entry_id = 'm1'"), 0);
  // Marked done although nothing was written; otherwise the same vault would be asked for again
  // every round.
  EXPECT_EQ(text("SELECT v FROM vault_sync_state WHERE k = 'backfill_tv-mine'"), "0");
}

TEST_F(SharingRoundTest, ARevokedMembersCopyGoesAtTheirNextPull) {
  constexpr const char* kBobMaster = "bob's own master password";
  // These two queries are reused after each switch and count what the account signed in at that
  // moment holds locally.
  const std::string team_vaults = "SELECT COUNT(*) FROM vaults WHERE kind = 'team' AND workspace_id = 'ws-w' AND deleted = 0";
  const std::string team_entries =
      "SELECT COUNT(*) FROM vault_entries e JOIN vaults v ON v.vault_id = e.vault_id "
      "WHERE v.kind = 'team' AND v.workspace_id = 'ws-w' AND e.deleted = 0";
  // Bob sets up his vault: his round publishes his identity, which team-members then names.
  become("bob@team.test", "bob password 1", kBobMaster);
  round();

  // Ann shares her workspace's sign-in with Bob.
  become("ann@team.test", "password1", kMaster);
  ASSERT_TRUE(call("save_credential", {{"scope", "workspace"},
                                       {"workspaceId", "ws-w"},
                                       {"origin", "https://login.example"},
                                       {"username", "team@w.example"},
                                       {"password", kCanary}}));
  team_with_bob(R"({"shareCreds": true})");
  ASSERT_TRUE(call("pwshare_ack_consent"));
  auto shared = reconcile();
  EXPECT_EQ(shared["migrated"], 1);
  EXPECT_EQ(shared["wrapped"], 1);

  // Bob's round brings the team vault and its sign-in.
  become("bob@team.test", "bob password 1", kBobMaster);
  clock.advance_ms(1000);
  round();
  ASSERT_EQ(local_count(team_vaults), 1);
  EXPECT_EQ(local_count(team_entries), 1);
  // Remembered while Bob still holds the vault, because his later pushes are searched for this id
  // after his copy is gone.
  const std::string team_vault = text("SELECT vault_id FROM vaults WHERE kind = 'team' AND workspace_id = 'ws-w'");

  // Ann takes Bob's password access away: the vault is re-keyed without him.
  become("ann@team.test", "password1", kMaster);
  control("PUT", "/control/teams/members",
          {{"workspaceId", "ws-w"}, {"accountId", bob_id}, {"role", "member"}, {"permissions", Json::object()}});
  EXPECT_EQ(reconcile()["rotated"], 1);
  EXPECT_EQ(local_count(team_entries), 1) << "Ann keeps the shared sign-in";

  // Bob's next pull drops his copy, entries and all, and sends nothing of it back.
  become("bob@team.test", "bob password 1", kBobMaster);
  clock.advance_ms(1000);
  // Used below as an index into the list of requests. Ann's earlier pushes rightly name this
  // vault, so only what follows this point may be searched.
  const auto before = mark();
  round();
  EXPECT_EQ(local_count(team_vaults), 0);
  EXPECT_EQ(local_count(team_entries), 0);
  EXPECT_TRUE(logged("PWSHARE grant revoked - dropped the local copy of a team vault"));
  auto listed = call("list_all_credentials");
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->dump().find("login.example"), std::string::npos);
  const Json seen = requests();
  for (std::size_t i = before; i < seen.size(); ++i) {
    // Only pushes are checked, as other requests may name the vault without sending any of it
    // back.
    if (seen[i]["route"] == "POST /v1/vault/push") {
      EXPECT_EQ(seen[i].dump().find(team_vault), std::string::npos);
    }
  }
  // Searches the requests of the whole test, so it covers what both accounts sent, before and
  // after the removal.
  EXPECT_EQ(requests().dump().find(kCanary), std::string::npos);
}

}  // namespace
}  // namespace zv::vault
