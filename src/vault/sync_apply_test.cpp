// Applying pulled pages, collecting and acknowledging the push, the maintenance and the
// split-identity commands, on a real account database without a server.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "store/transaction.h"
#include "vault/credentials.h"
#include "vault/kept_versions.h"
#include "vault/split.h"
#include "vault/sync_test_support.h"
#include "vault/test_world.h"
#include "vault/vault_sync.h"

namespace zv::vault::testing {
namespace {

using store::Blob;
using store::SecretBytes;

// Fixture that calls the sync functions directly on the world's database. Where a helper needs
// both locks it takes DbState first and VaultState second, and it drops them on return; the tests
// close their own lock blocks before calling a helper.
class VaultSyncTest : public VaultWorld {
 protected:
  // The page is applied inside one transaction, and the result is the number of records that
  // changed something here. `kept` collects the local versions saved beside a pulled one; null
  // means that the caller does not want them.
  Result<std::uint64_t> apply(const VaultPullResp& page, std::vector<KeptVersion>* kept = nullptr) {
    auto l = db_state().lock("test");
    const PullApplyContext ctx{clock, account, &vault(), kept};
    return store::in_transaction(**l, [&] { return apply_pulled_identity(**l, page, ctx); });
  }
  // Records a failed apply with its message and then answers 0, so the comparison in the calling
  // test fails as well instead of reading a missing value.
  std::uint64_t applied(const VaultPullResp& page, std::vector<KeptVersion>* kept = nullptr) {
    auto r = apply(page, kept);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : 0;
  }
  // An absent key gives no value, which the tests tell apart from a stored "0" or an empty string.
  std::optional<std::string> state(const std::string& key) {
    auto l = db_state().lock("test");
    return vault_sync_state_get(**l, key);
  }
  void put_state(const std::string& key, const std::string& value) {
    auto l = db_state().lock("test");
    ASSERT_TRUE(vault_sync_state_set(**l, key, value));
  }
  // A vault of this account with its key in the open session.
  std::string own_vault(const std::string& kind, std::optional<std::string> ws = std::nullopt, std::string except = "") {
    // Needs an open vault: the three stars below go through the lock result, the guard and the
    // optional session, and the last has to hold one.
    auto l = db_state().lock("test");
    auto vl = vault().lock();
    auto id = create_vault_with_keys(**l, clock, ***vl, kind, ws, except);
    EXPECT_TRUE(id) << id.error().message;
    return id ? *id : std::string();
  }
  // A copy of the key; at() throws when the session does not hold that vault, so a wrong id stops
  // the test at once.
  SecretBytes key_of(const std::string& vault_id) { return session()->vault_keys.at(vault_id); }
  void add_entry(const std::string& vault_id, const std::string& entry_id, const EntryBlob& blob,
                 std::optional<SecretBytes> key = std::nullopt) {
    auto l = db_state().lock("test");
    const auto sealed = sealed_entry(key ? *key : key_of(vault_id), blob);
    // No dirty value is given, so the column's default marks the row as waiting to be pushed.
    // Passing `key` seals the entry with a key other than the one the session holds for the vault.
    ASSERT_TRUE((*l)->execute(
        "INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at) VALUES (?1, ?2, ?3, ?4)", entry_id,
        vault_id, Blob{sealed}, clock.now_ms()));
  }
  std::string text(const std::string& sql) {
    auto l = db_state().lock("test");
    auto v = (*l)->query_value<std::string>(sql);
    return v && *v ? **v : "<none>";
  }
  std::string blob(const std::string& sql) { return text(sql); }
  // Reads the stored bytes of one entry, with the id bound as a parameter; a missing row is
  // recorded as a failure.
  std::string sql_blob_of(const std::string& entry_id) {
    auto l = db_state().lock("test");
    auto st = (*l)->prepare("SELECT enc_blob FROM vault_entries WHERE entry_id = ?1");
    EXPECT_TRUE(st && st->bind_all(entry_id) && st->step().value_or(false));
    return st ? st->blob(0) : std::string();
  }
  // Counts the lines rather than looking for one, so an expected 1 also proves that a message was
  // not repeated.
  std::size_t lines_with(const std::string& part) {
    const auto lines = log_lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
  // Runs the maintenance on the open session, which it may change: keys of vaults folded away
  // leave it.
  Result<void> maintain() {
    auto l = db_state().lock("test");
    auto vl = vault().lock();
    return run_vault_maintenance(**l, clock, ***vl);
  }
  Json info() { return *call("vault_sync_info"); }
};

// Leaves the identity unset, so pages built here exercise vaults, keys and entries without
// touching vault_identity.
VaultPullResp page_of(std::vector<WireVault> vaults, std::vector<WireKey> keys = {},
                      std::vector<WireEntry> entries = {}) {
  VaultPullResp p;
  p.vaults = std::move(vaults);
  p.keys = std::move(keys);
  p.entries = std::move(entries);
  return p;
}

// ---- applying pulled pages ----------------------------------------------------------------

TEST_F(VaultSyncTest, RowsFollowTheNewerStamp) {
  // An empty page changes nothing and, as the next line shows, does not ask for maintenance.
  EXPECT_EQ(applied({}), 0u);
  EXPECT_FALSE(state("maintenance_pending"));
  sql("INSERT INTO vaults (vault_id, owner_user_id, kind, created_at, updated_at, dirty) VALUES "
      "('v1', 'local', 'personal', 1, 10, 1)");
  // Equal stamps, 10 against 10: the local row stays as it was, its dirty flag included.
  EXPECT_EQ(applied(page_of({{"v1", "workspace", "w", true, 10, false}})), 0u);
  EXPECT_EQ(count("SELECT dirty FROM vaults WHERE vault_id = 'v1' AND kind = 'personal'"), 1);
  // One millisecond newer is enough. The pulled row replaces kind, workspace and inheritance, and
  // the waiting local change is given up, so dirty goes to 0.
  EXPECT_EQ(applied(page_of({{"v1", "workspace", "w", true, 11, false}})), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vaults WHERE vault_id = 'v1' AND kind = 'workspace' AND workspace_id = 'w' AND "
                  "inherit_parent = 1 AND dirty = 0 AND origin = 'mine'"),
            1);
  EXPECT_EQ(state("maintenance_pending"), "1");

  // New vaults: a team vault is not classified yet, the others are this account's.
  clock.advance_ms(5);
  EXPECT_EQ(applied(page_of({{"t", "team", "w", false, 3, false}, {"p", "personal", std::nullopt, false, 3, true}})), 2u);
  // The origin of the team vault is an empty string, so the joined text begins with the slash.
  EXPECT_EQ(text("SELECT origin || '/' || owner_user_id FROM vaults WHERE vault_id = 't'"), "/local");
  EXPECT_EQ(text("SELECT origin FROM vaults WHERE vault_id = 'p'"), "mine");
  // The pulled vault brings no creation time; the row takes this device's clock, which was moved
  // on by 5 ms to make that visible.
  EXPECT_EQ(count("SELECT created_at FROM vaults WHERE vault_id = 'p'"), clock.now_ms());

  // Entries, with Base64 that is not canonical and unusable ids skipped one by one.
  const std::string long_id(65, 'x');
  // Two of the five land: e1, and e3, whose vault id has exactly 64 characters and whose vault is
  // not known here. e2 has a padding sign after a complete group; the other two have an empty id
  // and one of 65 characters.
  EXPECT_EQ(applied(page_of({}, {},
                            {{"e1", "v1", b64("sealed"), 4, false},
                             {"e2", "v1", "c2VhbGVk=", 4, false},
                             {"", "v1", b64("x"), 4, false},
                             {long_id, "v1", b64("x"), 4, false},
                             {"e3", std::string(64, 'v'), b64("y"), 4, true}})),
            2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries"), 2);
  // The count in the log covers the two unusable ids; the entry with bad Base64 is not part of it.
  EXPECT_EQ(lines_with("VAULTSYNC skipped 2 pulled records with unusable ids"), 1u);
  // The same stamp, 4, with another vault and other bytes: an entry neither moves nor changes
  // without a newer stamp.
  EXPECT_EQ(applied(page_of({}, {}, {{"e1", "v2", b64("older"), 4, false}})), 0u);
  EXPECT_EQ(blob("SELECT enc_blob FROM vault_entries WHERE entry_id = 'e1'"), "sealed");
}

// A sign-in deleted on another computer arrives as a newer tombstone of a row that is live
// here: it goes from every listing and from every fill; a tombstone older than the row is a
// delete the row has already outlived, and changes nothing.
TEST_F(VaultSyncTest, ANewerTombstoneDeletesALiveEntryAndAnOlderOneDoesNot) {
  setup();
  const auto v = own_vault("personal");
  const auto sealed = b64(sealed_entry(key_of(v), {"https://bank.example", "ann", "Kept-1", "", ""}));
  // Counts by id, so other sign-ins in the list would not disturb the result.
  const auto listed = [&] {
    auto r = call("list_all_credentials");
    EXPECT_TRUE(r) << r.error().message;
    return r ? std::count_if(r->begin(), r->end(), [](const Json& row) { return row.value("id", "") == "e-live"; })
             : 0;
  };
  // Asks for a fill in workspace "ws" although the entry lies in a personal vault. The locks are
  // taken in the required order, DbState first.
  const auto fills = [&] {
    auto l = db_state().lock("test");
    auto vl = vault().lock();
    return find_entry_for_origin(**l, ***vl, "ws", "https://bank.example").has_value();
  };

  // These have to hold first; otherwise the checks for an entry that is gone would prove nothing.
  ASSERT_EQ(applied(page_of({}, {}, {{"e-live", v, sealed, 100, false}})), 1u);
  ASSERT_EQ(listed(), 1);
  ASSERT_TRUE(fills());

  // 90 is older than the row's 100, so the live row stays listed and still fills.
  EXPECT_EQ(applied(page_of({}, {}, {{"e-live", v, sealed, 90, true}})), 0u);
  EXPECT_EQ(count("SELECT deleted FROM vault_entries WHERE entry_id = 'e-live'"), 0);
  EXPECT_EQ(listed(), 1);
  EXPECT_TRUE(fills());

  // 110 is newer than 100. The row is kept as a tombstone with deleted = 1, not removed from the
  // table.
  EXPECT_EQ(applied(page_of({}, {}, {{"e-live", v, sealed, 110, true}})), 1u);
  EXPECT_EQ(count("SELECT deleted FROM vault_entries WHERE entry_id = 'e-live'"), 1);
  EXPECT_EQ(listed(), 0);
  EXPECT_FALSE(fills());
}

// Walks one device through the cases in order, each building on the row the last one left: stamp
// 50 adopted, 60 re-wrapped, 70 refused twice, then an identity with other keys.
TEST_F(VaultSyncTest, IdentityAdoptedSplitOrRewrapped) {
  const auto cloud = make_identity("the account's password", 50);
  VaultPullResp p;
  p.identity = cloud.wire;
  // A fresh device takes the account's identity.
  EXPECT_EQ(applied(p), 1u);
  EXPECT_EQ(state("merge_pending"), "0");
  EXPECT_EQ(lines_with("VAULTSYNC adopted account identity (fresh device)"), 1u);
  EXPECT_EQ(count("SELECT updated_at FROM vault_identity"), 50);
  EXPECT_EQ(count("SELECT dirty FROM vault_identity"), 0);
  EXPECT_EQ(applied(p), 0u);  // the same stamp again
  // Shows that the adopted row is complete: the account's password alone opens the vault on a
  // device that had none.
  ASSERT_TRUE(call("vault_unlock", {{"masterPassword", "the account's password"}}));

  // A new master password made on the other device.
  p.identity = rewrapped(cloud, "a newer master password", 60);
  // 60 is newer than 50 and the keys inside are the same, so the row is replaced without any
  // question to the user.
  EXPECT_EQ(applied(p), 1u);
  EXPECT_EQ(lines_with("VAULTSYNC identity re-wrap applied (changed on another device)"), 1u);
  // The vault is locked first, so that the new password has to open the stored row and not just
  // find an open session.
  ASSERT_TRUE(call("vault_lock"));
  EXPECT_TRUE(call("vault_unlock", {{"masterPassword", "a newer master password"}}));

  // Re-wraps that would leave the vault unopenable are refused.
  auto short_salt = rewrapped(cloud, "third password!!", 70);
  // Five bytes of salt: the master key could not be derived from it as expected, so the working
  // row must not be overwritten.
  short_salt.kdf_salt = b64("short");
  auto foreign = rewrapped(cloud, "third password!!", 70);
  const auto other = make_identity("x password 1", 1);
  // Opens correctly under the account's key but holds the private key of another identity, so it
  // does not belong to the public key beside it.
  foreign.enc_private_key = b64(store::seal(cloud.usk.view(), other.private_key.view()).value());
  for (const auto& bad : {short_salt, foreign}) {
    p.identity = bad;
    // Both carry stamp 70, newer than the stored 60, so they are refused for what they contain and
    // not for their age.
    EXPECT_EQ(applied(p), 0u);
  }
  EXPECT_EQ(lines_with("VAULTSYNC identity re-wrap skipped"), 2u);
  EXPECT_EQ(count("SELECT updated_at FROM vault_identity"), 60);

  // Another device's identity: the split waits for the user; logged once.
  p.identity = other.wire;
  // This identity has stamp 1, older than the local 60, and is still reported: a different
  // identity is a split whatever its age. The second pull finds it already pending and adds no log
  // line.
  EXPECT_EQ(applied(p), 0u);
  EXPECT_EQ(applied(p), 0u);
  EXPECT_EQ(state("merge_pending"), "1");
  EXPECT_EQ(state("pending_cloud_identity"), write_wire_identity(other.wire));
  EXPECT_EQ(lines_with("VAULTSYNC split-brain: cloud identity differs - merge pending"), 1u);
  // The local row is untouched while the split waits, so this device keeps working with its own
  // password.
  EXPECT_EQ(count("SELECT updated_at FROM vault_identity"), 60);
}

// Covers which pulled keys are stored, what a revoked one takes with it, and when the backfill and
// rekey marks are set. The "shared" vault has an entry with a waiting edit so that the revocation
// has something to drop.
TEST_F(VaultSyncTest, KeysGrantRevokeAndOnlyTrustedWraps) {
  setup();
  const auto personal = own_vault("personal");
  const auto pub = text("SELECT public_key FROM vault_identity");
  sql("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, updated_at, origin) VALUES "
      "('shared', 'local', 'team', 'w', 1, 1, 'shared'), ('ws', 'local', 'workspace', 'w', 1, 1, 'mine');"
      "INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at) VALUES "
      "('shared', 'local', x'01', 1, 1);"
      "INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, dirty) VALUES ('se', 'shared', x'02', 1, 1)");
  const auto team_key = store::random_key().value();
  // `box` is sealed to the account's public key, as a grant to a team vault comes. `wrap` on the
  // next line opens with nothing here; it serves where just the storing is tested.
  const auto box = b64(store::seal_to_public_key(pub, team_key.view()).value());
  const auto wrap = b64(std::string(72, 'w'));
  // The three that count are the new team vault, its key and the key of "ws". The key for
  // recipient "acc-9", the one with bad Base64 and the box for the personal vault are left out.
  EXPECT_EQ(applied(page_of({{"new-team", "team", "w", false, 5, false}}, {{"new-team", std::nullopt, box, 5, false},
                                 {"ws", std::nullopt, wrap, 5, false},
                                 {"other", std::string("acc-9"), wrap, 5, false},
                                 {"bad", std::nullopt, "AA=", 5, false},
                                 {personal, std::nullopt, box, clock.now_ms() + 5, false}})),
            3u);
  // A new key for a team vault asks for a backfill; the workspace vault's key, stored from the
  // same page, does not.
  EXPECT_EQ(state("backfill_new-team"), "1");
  EXPECT_FALSE(state("backfill_ws"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_keys WHERE vault_id IN ('other', 'bad')"), 0);
  // A box sealed to the public key is accepted for a team vault, but not for the account's own
  // personal vault.
  EXPECT_EQ(lines_with("VAULTSYNC pulled key skipped - not sealed for this account's own vault"), 1u);

  // The open session gains the newly granted key at once; the personal key stays its own.
  {
    auto l = db_state().lock("test");
    // Called with just DbState held, since this function is given the VaultState and not a lock on
    // it.
    load_new_vault_keys(**l, vault());
  }
  EXPECT_TRUE(session()->vault_keys.at("new-team") == team_key);
  EXPECT_EQ(text("SELECT wrap_kind FROM vault_keys WHERE vault_id = 'new-team'"), "x25519");
  // A fresh unlock reads the keys from the stored rows again, so it would miss the personal key
  // had the refused wrap replaced it.
  ASSERT_TRUE(call("vault_lock"));
  ASSERT_TRUE(call("vault_unlock", {{"masterPassword", kPassword}}));
  EXPECT_TRUE(session()->vault_keys.contains(personal));

  // A revoked share drops this device's copy, waiting edits included, and pushes nothing.
  EXPECT_EQ(applied(page_of({}, {{"shared", std::nullopt, wrap, 9, true}, {"ws", std::nullopt, wrap, 9, true}})), 2u);
  // deleted * 10 + dirty puts both flags in one number: 10 is deleted and not waiting to be
  // pushed, 11 would be a deletion that goes out.
  EXPECT_EQ(count("SELECT deleted * 10 + dirty FROM vault_entries WHERE entry_id = 'se'"), 10);
  EXPECT_EQ(count("SELECT deleted * 10 + dirty FROM vaults WHERE vault_id = 'shared'"), 10);
  // The key of "ws" was revoked by the same page, but that vault is this account's own, so the
  // vault itself stays.
  EXPECT_EQ(count("SELECT deleted FROM vaults WHERE vault_id = 'ws'"), 0);
  EXPECT_EQ(lines_with("PWSHARE grant revoked - dropped the local copy of a team vault"), 1u);
  // Granted again later: a team vault is backfilled anew.
  EXPECT_EQ(applied(page_of({}, {{"shared", std::nullopt, wrap, 10, false}})), 1u);
  EXPECT_EQ(state("backfill_shared"), "1");

  // A new wrap of this account's own team vault, drawn on its other computer (a teammate
  // lost access there), is marked so that this computer's pass puts up the card too; the
  // same wrap coming back, or a workspace vault's, is not.
  sql("UPDATE vaults SET origin = 'mine' WHERE vault_id = 'new-team'");
  const auto rewrap = b64(std::string(72, 'r'));
  // Both wraps are new and both are stored, but just the team vault marked 'mine' gets the rekey
  // mark. The pulled vault had an empty origin until the statement above.
  EXPECT_EQ(applied(page_of({}, {{"new-team", std::nullopt, rewrap, 20, false}, {"ws", std::nullopt, rewrap, 20, false}})), 2u);
  EXPECT_EQ(state("rekeyed_new-team"), "1");
  EXPECT_FALSE(state("rekeyed_ws"));
  // Set to "0" by hand so that a mark written again would be seen.
  put_state("rekeyed_new-team", "0");
  // Stamp 21 with the same bytes: the row is updated and counted, yet an unchanged wrap is not a
  // new key.
  EXPECT_EQ(applied(page_of({}, {{"new-team", std::nullopt, rewrap, 21, false}})), 1u);
  EXPECT_EQ(state("rekeyed_new-team"), "0");
}

// ---- the push -----------------------------------------------------------------------------

TEST_F(VaultSyncTest, ASignInChangedHereAndReplacedByALaterChangeIsKeptBesideIt) {
  setup();
  const auto v = own_vault("personal");
  // The two versions differ in the password alone, so it shows which of them a row holds.
  const EntryBlob here{"https://bank.example.com", "ann", "changed-here", "door code 4411", ""};
  const EntryBlob there{"https://bank.example.com", "ann", "changed-there", "door code 4411", ""};
  // The rows of the vault, each opened: the replaced entry first, then what was kept.
  auto opened = [&] {
    // The first sort term is 1 for e1 and 0 for the rest, so descending order puts the replaced
    // row first; rowid then lists the kept rows as they were added.
    std::vector<std::pair<EntryBlob, std::int64_t>> out;
    auto l = db_state().lock("test");
    auto st = (*l)->prepare("SELECT enc_blob, dirty FROM vault_entries WHERE vault_id = ?1 AND deleted = 0 "
                            "ORDER BY entry_id = 'e1' DESC, rowid");
    EXPECT_TRUE(st && st->bind_all(v));
    while (st && st->step().value_or(false)) out.emplace_back(open_entry(key_of(v), st->blob(0)).value(), st->int64(1));
    return out;
  };
  // One way the local row can stand when a newer version arrives, with the expected outcome in
  // `kept`.
  struct Case {
    const char* name;
    // How the local row stands when the newer version arrives.
    std::int64_t dirty;
    // When true, the state key "sent:e1" holds the local row's stamp, the sign that this version
    // was pushed from this computer.
    bool pushed_from_here;
    bool pulled_deleted;
    bool pulled_is_ours;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"changed here, still waiting to push", 1, false, false, false, true},
      {"changed here, pushed, and a later change won on the server", 0, true, false, false, true},
      {"never changed here", 0, false, false, false, false},
      {"our own push coming back", 0, true, false, true, false},
      {"deleted on the other computer", 1, false, true, false, false},
  };
  for (const auto& c : cases) {
    // Each case starts with no entries and no sent marks; the kept row of the previous case would
    // otherwise be counted.
    sql("DELETE FROM vault_entries; DELETE FROM vault_sync_state WHERE k LIKE 'sent:%'");
    add_entry(v, "e1", here);
    const auto local_at = clock.now_ms();
    sql("UPDATE vault_entries SET dirty = " + std::to_string(c.dirty));
    if (c.pushed_from_here) put_state("sent:e1", std::to_string(local_at));
    // One minute after the local stamp, so in each case the pulled version wins and the question
    // is just what becomes of the local one.
    const auto pulled_at = local_at + 60'000;
    // The stored bytes are reused for the case of our own push coming back, so the pulled version
    // equals the local one byte for byte.
    const auto sealed = sql_blob_of("e1");
    const std::string wire = c.pulled_is_ours ? sealed : sealed_entry(key_of(v), there);
    std::vector<KeptVersion> told;
    // A kept version counts as a second change: one for the replaced row and one for the new row
    // beside it.
    ASSERT_EQ(applied(page_of({}, {}, {{"e1", v, b64(wire), pulled_at, c.pulled_deleted}}), &told), c.kept ? 2u : 1u)
        << c.name;
    const auto rows = opened();
    // A pulled deletion leaves no live row and keeps nothing, even though the local change was
    // still waiting to be pushed.
    ASSERT_EQ(rows.size(), (c.pulled_deleted ? 0u : 1u) + (c.kept ? 1u : 0u)) << c.name;
    ASSERT_EQ(told.size(), c.kept ? 1u : 0u) << c.name;
    if (c.kept) {
      // The notice names the site as the sign-in is named, not the wider site it fills on.
      EXPECT_EQ(told[0].site, "bank.example.com") << c.name;
      EXPECT_EQ(rows[0].first.password, "changed-there") << c.name;
      // An ordinary entry for the same site, waiting to be pushed, its notes saying why.
      EXPECT_EQ(rows[1].first.origin, here.origin) << c.name;
      EXPECT_EQ(rows[1].first.username, here.username) << c.name;
      EXPECT_EQ(rows[1].first.password, "changed-here") << c.name;
      EXPECT_EQ(rows[1].first.notes, "door code 4411\n" + kept_version_note(pulled_at)) << c.name;
      EXPECT_EQ(rows[1].second, 1) << c.name;
    }
    EXPECT_FALSE(state("sent:e1")) << c.name << ": the pulled version settles what was pushed";
  }
  // Passwords stay out of the log while versions are being kept.
  EXPECT_EQ(lines_with("changed-here"), 0u);

  // Locked: the version is kept as it was, and noted once the key is at hand.
  sql("DELETE FROM vault_entries");
  add_entry(v, "e1", here);
  // Copied before the lock, since the session and its keys are gone afterwards and the pulled
  // entry still has to be sealed.
  const auto key = key_of(v);
  ASSERT_TRUE(call("vault_lock"));
  const auto pulled_at = clock.now_ms() + 60'000;
  // Two changes even without a key: keeping the local version does not need the entry to be
  // opened. Its note does, and waits for the unlock.
  ASSERT_EQ(applied(page_of({}, {}, {{"e1", v, b64(sealed_entry(key, there)), pulled_at, false}})), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries WHERE deleted = 0"), 2);
  ASSERT_TRUE(call("vault_unlock", {{"masterPassword", kPassword}}));
  std::vector<KeptVersion> noted;
  {
    auto l = db_state().lock("test");
    auto vl = vault().lock();
    // The pass after the unlock opens what was kept, adds the note and returns the sites to
    // report.
    noted = note_versions_kept_while_locked(**l, ***vl, clock.now_ms());
  }
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0].site, "bank.example.com");
  const auto rows = opened();
  ASSERT_EQ(rows.size(), 2u);
  // The note gives the time of the replacement, pulled_at, and not the time at which the vault was
  // opened.
  EXPECT_EQ(rows[1].first.notes, "door code 4411\n" + kept_version_note(pulled_at));
  {
    auto l = db_state().lock("test");
    auto vl = vault().lock();
    // A second pass finds nothing more to note, so running it again adds no second note and gives
    // no second notice.
    EXPECT_TRUE(note_versions_kept_while_locked(**l, ***vl, clock.now_ms()).empty()) << "noted once";
  }
}

// A key drawn for this account's own team vault on its other computer: the open session here
// takes it from the pull, so the entries sealed with it open here too.
TEST_F(VaultSyncTest, TheOpenVaultTakesAKeyDrawnOnTheOtherComputer) {
  setup();
  const auto v = own_vault("team", std::string("w"));
  // The rekey mark depends on the vault being this account's own, so its origin is set here
  // explicitly.
  sql("UPDATE vaults SET origin = 'mine' WHERE vault_id = '" + v + "'");
  const auto old_key = key_of(v);
  const auto drawn = store::random_key().value();
  // Sealed under the user secret key and not to the public key: both computers of the account hold
  // that secret key.
  const auto wrap = b64(store::seal(session()->usk.view(), drawn.view()).value());
  // The pulled stamp lies a minute ahead of the local key row, so the new wrap replaces it.
  ASSERT_EQ(applied(page_of({}, {{v, std::nullopt, wrap, clock.now_ms() + 60'000, false}})), 1u);
  EXPECT_EQ(state("rekeyed_" + v), "1");
  {
    auto l = db_state().lock("test");
    load_new_vault_keys(**l, vault());
  }
  // The session already had a key for this vault, so loading has to replace a held key and not
  // just add missing ones.
  EXPECT_TRUE(key_of(v) == drawn);
  EXPECT_FALSE(key_of(v) == old_key);
  // An entry sealed with the new key, as it comes from the other computer, reads here.
  add_entry(v, "t1", {"https://team.example.com", "ann", "pw-new", "", ""}, drawn);
  auto read = open_entry(key_of(v), sql_blob_of("t1"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->password, "pw-new");
}

// Home's offer of a kept sign-in: by site alone, newest first, until it is opened or put
// away, its sign-in goes, or 30 days pass.
TEST_F(VaultSyncTest, AKeptSignInIsOfferedBySiteUntilPutAwayGoneOrOld) {
  setup();
  const auto v = own_vault("personal");
  add_entry(v, "k1", {"https://bank.example.com", "ann", "pw-one", "", ""});
  add_entry(v, "k2", {"https://vpn.example.org", "ann", "pw-two", "", ""});
  add_entry(v, "k3", {"https://mail.example.net", "ann", "pw-three", "", ""});
  const auto t0 = now_unix_ms(clock);
  {
    auto l = db_state().lock("test");
    // The notice "locked" has an empty site and no entry behind its id; it does not appear in the
    // list.
    note_kept_notices(**l, {{"k1", "example.com", std::nullopt}, {"locked", "", std::nullopt}}, t0);
    // One second later than k1, so k2 and k3 are expected before it.
    note_kept_notices(**l, {{"k2", "example.org", std::nullopt}, {"k3", "example.net", std::nullopt}}, t0 + 1000);
  }
  auto listed = [&] {
    std::vector<std::string> out;
    auto r = call("vault_kept_list");
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    if (r)
      for (const auto& k : *r) out.push_back(k["id"].get<std::string>() + " " + k["site"].get<std::string>());
    return out;
  };
  EXPECT_EQ(listed(), (std::vector<std::string>{"k2 example.org", "k3 example.net", "k1 example.com"}));
  const auto all = call("vault_kept_list");
  ASSERT_TRUE(all);
  // The listing offers a site and an id; neither the passwords nor the user name may be in it.
  EXPECT_EQ(all->dump().find("pw-"), std::string::npos);
  EXPECT_EQ(all->dump().find("ann"), std::string::npos);

  // Two ways out of the list: k3 is put away by the user, and the entry of k2 is deleted. k1
  // remains.
  ASSERT_TRUE(call("vault_kept_dismiss", {{"id", "k3"}}));
  sql("UPDATE vault_entries SET deleted = 1 WHERE entry_id = 'k2'");
  EXPECT_EQ(listed(), (std::vector<std::string>{"k1 example.com"}));
  // The entry was deleted by a plain statement that knows nothing of notices, so the notice is
  // cleared by the listing that ran after it.
  EXPECT_FALSE(state("kept_notice:k2")) << "forgotten with its sign-in";
  // One millisecond past the limit, counted from t0, when k1 was noted.
  clock.advance_ms(kKeptNoticeMs + 1);
  EXPECT_EQ(listed(), (std::vector<std::string>{}));
  // k1 and k3 are left: putting a notice away or letting it grow old does not delete the sign-in,
  // and k2 was deleted above by the test itself.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries WHERE deleted = 0"), 2) << "the sign-ins themselves stay";
}

TEST(KeptVersionNote, SaysWhenInThisComputersZone) {
  // Noon UTC on 31 Dec 2026 is the 31st from UTC-11 to UTC+11; the text follows the zone.
  const std::int64_t noon = 1'798'718'400'000;
  // The constant is in milliseconds and time_t counts seconds, so 1798718400 is what is converted
  // to local time.
  std::time_t t = noon / 1000;
  std::tm local{};
  localtime_r(&t, &local);
  char day[8];
  std::strftime(day, sizeof day, "%d", &local);
  // %d writes two digits, so a leading zero is cut: "01" becomes "1". tm_year counts from 1900, so
  // 126 is 2026; in a zone far enough east the same moment is already 1 January 2027.
  const std::string date = std::string(day[0] == '0' ? day + 1 : day) + (local.tm_year == 126 ? " Dec 2026" : " Jan 2027");
  EXPECT_EQ(kept_version_note(noon), "Kept from this computer: replaced on " + date + " by a change made on another computer");
}

// A dirty row that does not read as written stays out of the push; its readable
// neighbours go.
TEST_F(VaultSyncTest, ThePushLeavesOutRowsStoredAsAnotherClass) {
  // A readable row stands beside rows with one value of another class: a word as the vault's
  // stamp, text as a wrapped key, text as an entry's sealed bytes, and an entry id stored as a
  // blob. SQLite keeps such values as they were given.
  sql("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, updated_at, dirty, origin) VALUES "
      "('ok', 'local', 'personal', NULL, 1, 2, 1, 'mine'), ('odd', 'local', 'personal', NULL, 1, 'two', 1, 'mine');"
      "INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, dirty) VALUES "
      "('ok', 'local', x'aa', 1, 3, 1), ('odd', 'local', 'aa', 1, 3, 1);"
      "INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at) VALUES ('ok-e', 'ok', x'00', 1),"
      "('odd-e', 'ok', 'text', 1), (x'6f6464', 'ok', x'00', 1)");
  auto l = db_state().lock("test");
  // The push still succeeds: an unreadable row costs that row and not the collection.
  auto p = collect_vault_push(**l);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->body.vaults.size(), 1u);
  EXPECT_EQ(p->body.vaults[0].vault_id, "ok");
  ASSERT_EQ(p->body.keys.size(), 1u);
  EXPECT_EQ(p->body.keys[0].vault_id, "ok");
  ASSERT_EQ(p->body.entries.size(), 1u);
  EXPECT_EQ(p->body.entries[0].entry_id, "ok-e");
}

TEST_F(VaultSyncTest, CollectingThePush) {
  auto collect = [&] {
    auto l = db_state().lock("test");
    return collect_vault_push(**l);
  };
  // With nothing waiting there is no push at all, which callers can tell from a push with empty
  // lists.
  EXPECT_FALSE(collect());
  // The rows differ in one point each: a team vault of this account, one shared by somebody else,
  // one not yet classified, and a personal vault that is not dirty but has two dirty keys.
  sql("INSERT INTO vault_identity (user_id, kdf_salt, recovery_salt, enc_usk_master, enc_usk_recovery, public_key, "
      "enc_private_key, created_at, updated_at, dirty) VALUES ('local', x'01', x'02', x'03', x'04', x'05', x'06', 1, 7, 1);"
      "INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, updated_at, dirty, origin) VALUES "
      "('mine-team', 'local', 'team', 'w', 1, 2, 1, 'mine'), ('shared', 'local', 'team', 'w', 1, 2, 1, 'shared'),"
      "('unsorted', 'local', 'team', 'w', 1, 2, 1, ''), ('p', 'local', 'personal', NULL, 1, 2, 0, 'mine');"
      "INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, dirty) VALUES "
      "('p', 'local', x'aa', 1, 3, 1), ('p', 'acc-2', x'bb', 1, 3, 1), ('shared', 'local', x'cc', 1, 3, 1)");
  // An open split holds the identity back, so this device does not push its own over the one in
  // the account.
  put_state("merge_pending", "1");
  auto p = collect();
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->body.identity);
  // The shared and the unclassified team vault stay here although both are dirty; the personal one
  // has nothing to send.
  ASSERT_EQ(p->body.vaults.size(), 1u);
  EXPECT_EQ(p->body.vaults[0].vault_id, "mine-team");
  // Both keys of "p" go, while the key of the shared vault stays. Keys are picked by their own
  // dirty flag, not by that of their vault.
  ASSERT_EQ(p->body.keys.size(), 2u);
  EXPECT_EQ(write_vault_push(p->body).find("\"identity\""), std::string::npos);
  // The local user id does not go out: the account's own key has no recipient, and the key for the
  // other account names "acc-2".
  for (const auto& k : p->body.keys)
    EXPECT_EQ(k.recipient_account_id, k.wrapped_vk == b64("\xbb") ? std::optional<std::string>("acc-2") : std::nullopt);
  put_state("merge_pending", "0");
  // Once the split is settled the same dirty identity row goes out.
  EXPECT_EQ(collect()->body.identity->kdf_salt, b64("\x01"));

  // Entries: 16384 Base64 characters go, 16388 stay behind (logged); 500 at a time.
  sql("DELETE FROM vault_identity; UPDATE vaults SET dirty = 0; UPDATE vault_keys SET dirty = 0");
  // Base64 writes 4 characters for every 3 bytes begun: 12288 bytes make 4096 groups, 16384
  // characters; one byte more begins a further group and gives 16388.
  sql("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at) VALUES ('fits', 'p', zeroblob(12288), 1),"
      "('big', 'p', zeroblob(12289), 1)");
  p = collect();
  ASSERT_EQ(p->body.entries.size(), 1u);
  EXPECT_EQ(p->body.entries[0].entry_id, "fits");
  EXPECT_EQ(lines_with("VAULTSYNC entry big oversize (16388) - skipped"), 1u);
  // The recursive query makes 501 rows, one more than a push takes, all with stamp 5.
  sql("DELETE FROM vault_entries; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
      "INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at) SELECT 'e' || i, 'p', x'00', 5 FROM n");
  p = collect();
  ASSERT_EQ(p->body.entries.size(), 500u);
  // A row written again while the push was out keeps its flag.
  sql("UPDATE vault_entries SET updated_at = 6 WHERE entry_id = '" + p->body.entries[0].entry_id + "'");
  {
    auto l = db_state().lock("test");
    // The flag is cleared where the stamp still equals the one that was sent. The row changed to
    // stamp 6 differs from the 5 in the push, so its newer content still has to go.
    clear_vault_dirty(**l, *p);
  }
  // Two remain: the row that did not fit into the 500 and the one written again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries WHERE dirty = 1"), 2);
  EXPECT_EQ(collect()->body.entries.size(), 2u);
}

// ---- maintenance ----------------------------------------------------------------------------

TEST_F(VaultSyncTest, MaintenanceRunsOnlyWhenAsked) {
  setup();
  const auto a = own_vault("personal");
  // Passing the first id as `except` gives a second live vault in the same scope, something the
  // maintenance would fold if it ran.
  const auto b = own_vault("personal", std::nullopt, a);
  add_entry(b, "e1", {"https://a.test", "u", "p", "", ""});
  // The empty string stands for a flag that is not written at all. "true" shows that it is
  // compared with "1" and not read as a yes.
  for (const char* flag : {"", "0", "true"}) {
    if (*flag) put_state("maintenance_pending", flag);
    ASSERT_TRUE(maintain());
    EXPECT_EQ(count("SELECT COUNT(*) FROM vaults WHERE deleted = 0"), 2);
    // A pass that does nothing leaves the flag exactly as it found it.
    EXPECT_EQ(state("maintenance_pending"), *flag ? std::optional<std::string>(flag) : std::nullopt);
  }
}

TEST_F(VaultSyncTest, ConsolidationFoldsEachScopeIntoItsFirstVault) {
  setup();
  // Ids fixed so that the keeper is known: the smallest of each scope.
  auto vault_named = [&](const std::string& id, const std::string& kind, std::optional<std::string> ws,
                         bool with_key = true) {
    auto key = store::random_key().value();
    // Wrapped under the session's own key, so the stored row is a proper one whether or not the
    // key is also put into the session.
    const auto wrapped = store::seal(session()->usk.view(), key.view()).value();
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->execute("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, updated_at) "
                              "VALUES (?1, 'local', ?2, ?3, 1, 1)",
                              id, kind, ws));
    ASSERT_TRUE((*l)->execute("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at) "
                              "VALUES (?1, 'local', ?2, 1, 1)",
                              id, Blob{wrapped}));
    // Without this step the vault exists in the database but is closed to the open session.
    if (with_key) {
      auto vl = vault().lock();
      (**vl)->vault_keys[id] = key;
    }
  };
  vault_named("p1", "personal", std::nullopt);
  vault_named("p2", "personal", std::nullopt);
  vault_named("p3", "personal", std::nullopt);
  vault_named("w1", "workspace", "w");
  // The same workspace as w1 but another kind. A scope is the kind together with the workspace, so
  // these two do not fold into each other.
  vault_named("t1", "team", "w");
  vault_named("x1", "workspace", "x", false);  // keeper without a key: its group stays
  vault_named("x2", "workspace", "x");
  add_entry("p2", "a", {"https://a.test", "u", "1", "", ""});
  add_entry("p3", "b", {"https://b.test", "u", "2", "", ""});
  add_entry("p3", "c", {"https://c.test", "u", "3", "", ""}, store::random_key().value());  // does not open
  put_state("maintenance_pending", "1");
  ASSERT_TRUE(maintain());
  EXPECT_EQ(state("maintenance_pending"), "0");
  // Only p2 is gone. p3 could not be emptied, and x2 stays because the keeper of its scope, x1,
  // has no key here to seal its entries with.
  EXPECT_EQ(text("SELECT group_concat(vault_id) FROM (SELECT vault_id FROM vaults WHERE deleted = 0 ORDER BY vault_id)"),
            "p1,p3,t1,w1,x1,x2");
  EXPECT_EQ(text("SELECT group_concat(entry_id) FROM (SELECT entry_id FROM vault_entries WHERE vault_id = 'p1' "
                 "ORDER BY entry_id)"),
            "a,b");
  // The vault still holding an entry it could not move stays, with its key.
  EXPECT_EQ(text("SELECT vault_id FROM vault_entries WHERE entry_id = 'c'"), "p3");
  EXPECT_TRUE(session()->vault_keys.contains("p3"));
  EXPECT_FALSE(session()->vault_keys.contains("p2"));
  // 11 is deleted and dirty, so the end of the folded vault's key is pushed to the other devices
  // too.
  EXPECT_EQ(count("SELECT deleted * 10 + dirty FROM vault_keys WHERE vault_id = 'p2'"), 11);
  // Opening with the key of p1 shows that the moved entry was sealed anew; the key of p3 was
  // another one.
  EXPECT_EQ(*open_entry(key_of("p1"), blob("SELECT enc_blob FROM vault_entries WHERE entry_id = 'b'")),
            (EntryBlob{"https://b.test", "u", "2", "", ""}));
  EXPECT_EQ(lines_with("VAULTSYNC consolidated duplicate-scope vault"), 2u);
}

TEST_F(VaultSyncTest, DeduplicationKeepsTheFirstOfEachSignIn) {
  setup();
  const auto v = own_vault("personal");
  const auto w = own_vault("workspace", "w");
  // The keeper for its site: it comes first, and "b" and "g" below count as the same sign-in
  // although the scheme, host and path are written differently.
  add_entry(v, "a", {"https://login.example.com/x", "me", "pw", "", ""});
  // Differing notes do not save a copy from being removed: the site, the user name and the
  // password decide.
  add_entry(v, "b", {"http://example.com", "me", "pw", "notes differ", ""});
  // "Me" is not "me": user names are compared with their case, so this one stays.
  add_entry(v, "c", {"https://example.com", "Me", "pw", "", ""});
  // This origin and the next are the same text, so "e" goes as a copy of "d".
  add_entry(v, "d", {"android://app", "me", "pw", "", ""});
  add_entry(v, "e", {"android://app", "me", "pw", "", ""});
  // Stays: with its scheme in capitals this origin is not matched to the site of "a".
  add_entry(v, "f", {"HTTPS://example.com", "me", "pw", "", ""});
  add_entry(v, "g", {"example.com", "me", "pw", "", ""});  // the same as the site of "a"
  // The same sign-in in another vault is no duplicate; the comparison ends at the vault's border.
  add_entry(w, "h", {"https://example.com", "me", "pw", "", ""});
  // One byte that no key opens. An entry that cannot be read is left alone and not taken for a
  // copy.
  sql("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at) VALUES ('i', '" + v + "', x'00', 1)");
  put_state("maintenance_pending", "1");
  ASSERT_TRUE(maintain());
  EXPECT_EQ(text("SELECT group_concat(entry_id) FROM (SELECT entry_id FROM vault_entries WHERE deleted = 1 "
                 "ORDER BY entry_id)"),
            "b,e,g");
  // The removals are dirty tombstones, so they reach the other devices instead of coming back from
  // them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries WHERE deleted = 1 AND dirty = 1"), 3);
  EXPECT_EQ(lines_with("VAULTSYNC deduped same-secret entry"), 3u);
}

TEST_F(VaultSyncTest, RehomingMovesThenTombstones) {
  // An older identity's vaults, opened by its key only.
  const auto older = make_identity("older password!", 1);
  setup();
  // Makes a vault whose key is wrapped for the older identity. The key is returned so that entries
  // can be sealed with it, and is not put into the session.
  auto old_vault = [&](const std::string& id, const std::string& kind, std::optional<std::string> ws) {
    auto key = store::random_key().value();
    auto l = db_state().lock("test");
    EXPECT_TRUE((*l)->execute("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, updated_at) "
                              "VALUES (?1, 'local', ?2, ?3, 1, 1)",
                              id, kind, ws));
    EXPECT_TRUE((*l)->execute("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at) "
                              "VALUES (?1, 'local', ?2, 1, 1)",
                              id, Blob{store::seal(older.usk.view(), key.view()).value()}));
    return key;
  };
  const auto k_personal = old_vault("old-p", "personal", std::nullopt);
  const auto k_empty = old_vault("old-w", "workspace", "w");
  const auto k_blocked = old_vault("old-x", "workspace", "x");
  // Scope x already has a live vault that only another key opens.
  sql("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, updated_at) VALUES "
      "('foreign-x', 'local', 'workspace', 'x', 1, 1)");
  add_entry("old-p", "e1", {"https://a.test", "u", "1", "", ""}, k_personal);
  add_entry("old-p", "e2", {"https://b.test", "u", "2", "", ""}, k_personal);
  add_entry("old-x", "e3", {"https://c.test", "u", "3", "", ""}, k_blocked);
  // Runs the move with the open session as the target and the older secret key as the one that
  // opens the sources.
  auto rehome = [&] {
    auto l = db_state().lock("test");
    auto vl = vault().lock();
    return rehome_vaults(**l, clock, ***vl, older.usk);
  };
  // e1 and e2 move. e3 does not, because the live vault of its scope, foreign-x, has no key here.
  EXPECT_EQ(rehome(), 2u);
  const auto target = text("SELECT vault_id FROM vaults WHERE kind = 'personal' AND deleted = 0");
  EXPECT_NE(target, "old-p");
  // The entry opens with the target's key, so it was sealed anew and not just given another vault
  // id.
  EXPECT_EQ(*open_entry(key_of(target), blob("SELECT enc_blob FROM vault_entries WHERE entry_id = 'e2'")),
            (EntryBlob{"https://b.test", "u", "2", "", ""}));
  // Moved entries are dirty, so the other devices learn of the new vault id and the new bytes.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries WHERE dirty = 1 AND entry_id IN ('e1', 'e2') AND vault_id = '" +
                  target + "'"),
            2);
  EXPECT_EQ(count("SELECT deleted FROM vaults WHERE vault_id = 'old-p'"), 1);
  // An empty old vault goes, and its scope still has a vault.
  EXPECT_EQ(count("SELECT deleted FROM vaults WHERE vault_id = 'old-w'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vaults WHERE kind = 'workspace' AND workspace_id = 'w' AND deleted = 0"), 1);
  // Where the scope's vault does not open here, the old vault keeps its entries.
  EXPECT_EQ(count("SELECT deleted FROM vaults WHERE vault_id = 'old-x'"), 0);
  EXPECT_EQ(text("SELECT vault_id FROM vault_entries WHERE entry_id = 'e3'"), "old-x");
  EXPECT_EQ(lines_with("VAULTSYNC re-home kept an old vault"), 1u);
  (void)k_empty;
  // Nothing new to re-home: old-x is still refused, the rest is done.
  EXPECT_EQ(rehome(), 0u);
}

// ---- split identities ---------------------------------------------------------------------

TEST_F(VaultSyncTest, SyncInfo) {
  // A database without a vault gives plain defaults and not an error; the missing stamp is null
  // and not 0.
  EXPECT_EQ(info(), Json::parse(R"({"mergePending":false,"hasBak":false,"lastSyncMs":null,"sealedItems":0})"));
  // Two live entries and one tombstone, with no vault or key behind them: the count needs neither,
  // and the tombstone is left out.
  sql("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, deleted) VALUES "
      "('a', 'nobody-opens', x'00', 1, 0), ('b', 'v', x'00', 1, 0), ('c', 'v', x'00', 1, 1)");
  put_state("merge_pending", "1");
  put_state("bak_identity", "{}");
  put_state("last_sync_ms", "+1234");
  EXPECT_EQ(info(), Json::parse(R"({"mergePending":true,"hasBak":true,"lastSyncMs":1234,"sealedItems":2})"));
  // None of these is a whole number, so the stamp falls back to null.
  for (const char* v : {"12a", "", "01x"}) {
    put_state("last_sync_ms", v);
    // "01" is not "1", so no merge is reported; likewise a saved identity that is an empty string
    // does not count as one.
    put_state("merge_pending", "01");
    put_state("bak_identity", "");
    EXPECT_EQ(info(), Json::parse(R"({"mergePending":false,"hasBak":false,"lastSyncMs":null,"sealedItems":2})"));
  }
}

// Goes through the refusals in the order in which the command tests for them, then through an
// adoption with the local identity set aside, and at last through the later merge.
TEST_F(VaultSyncTest, AdoptionAndItsRefusals) {
  const auto cloud = make_identity("account master pw", 40);
  EXPECT_EQ(error_of("vault_adopt_cloud", {{"accountPassword", "account master pw"}}), "nothing to adopt");
  put_state("pending_cloud_identity", "{\"kdfSalt\":1}");
  EXPECT_EQ(error_of("vault_adopt_cloud", {{"accountPassword", "x"}}),
            "invalid type: integer `1`, expected a string");
  auto corrupt = cloud.wire;
  // Valid JSON with one field that is not Base64. The fields are decoded before the password is
  // tried, so "x" gets the answer for corrupt data.
  corrupt.enc_private_key = "not base64";
  put_state("pending_cloud_identity", write_wire_identity(corrupt));
  EXPECT_EQ(error_of("vault_adopt_cloud", {{"accountPassword", "x"}}), "stored account identity is corrupt");
  put_state("pending_cloud_identity", write_wire_identity(cloud.wire));
  EXPECT_EQ(error_of("vault_adopt_cloud", {{"accountPassword", "wrong one"}}), "wrong account master password");
  // The account's password is right here; the call fails later, because there is no identity row
  // for the local password to open.
  EXPECT_EQ(error_of("vault_adopt_cloud", {{"accountPassword", "account master pw"}, {"localPassword", "x"}}),
            "no local vault");

  // This device's own identity, locked; the adoption leaves the vault open with the account's.
  setup();
  const auto mine = own_vault("personal");
  add_entry(mine, "local-entry", {"https://a.test", "u", "p", "", ""});
  // The adoption does not need an open vault: it proves itself by the passwords and installs its
  // own session at the end.
  ASSERT_TRUE(call("vault_lock"));
  EXPECT_EQ(error_of("vault_adopt_cloud", {{"accountPassword", "account master pw"}, {"localPassword", "wrong"}}),
            "wrong password for this device's vault");
  // A refused password leaves the pending identity in place, so the user can try again.
  EXPECT_TRUE(state("pending_cloud_identity"));

  // Setting this device's identity aside must succeed before its row goes.
  sql("CREATE TEMP TRIGGER no_bak BEFORE INSERT ON vault_sync_state WHEN NEW.k = 'bak_identity' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  // The database's own error text comes through to the caller when the identity cannot be set
  // aside.
  EXPECT_NE(error_of("vault_adopt_cloud", {{"accountPassword", "account master pw"}, {"localPassword", nullptr}})
                .find("disk full"),
            std::string::npos);
  // 40 is the stamp of the account's identity; no row has it, so the local one was not replaced.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_identity WHERE updated_at = 40"), 0);
  sql("DROP TRIGGER no_bak");

  auto moved = call("vault_adopt_cloud", {{"accountPassword", "account master pw"}, {"localPassword", nullptr}});
  ASSERT_TRUE(moved) << moved.error().message;
  // No local password was given, so nothing moves; the older identity waits in bak_identity
  // instead.
  EXPECT_EQ(*moved, Json(0));
  EXPECT_EQ(status(), "unlocked");
  EXPECT_TRUE(session()->usk == cloud.usk);
  // The local entry is still counted although the session just opened has no key for its vault.
  EXPECT_EQ(info(), Json::parse(R"({"mergePending":false,"hasBak":true,"lastSyncMs":null,"sealedItems":1})"));
  EXPECT_EQ(count("SELECT dirty FROM vault_identity WHERE updated_at = 40"), 0);
  EXPECT_EQ(error_of("vault_adopt_cloud", {{"accountPassword", "account master pw"}}), "nothing to adopt");
  EXPECT_EQ(lines_with("VAULTSYNC adopted account identity (merged 0 entries)"), 1u);

  // The saved identity's passwords join later.
  EXPECT_EQ(error_of("vault_merge_bak", {{"oldPassword", "not it"}}), "wrong password for the saved vault");
  // A wrong password does not use up the saved identity; hasBak stays true for the next try.
  EXPECT_EQ(info(), Json::parse(R"({"mergePending":false,"hasBak":true,"lastSyncMs":null,"sealedItems":1})"));
  moved = call("vault_merge_bak", {{"oldPassword", kPassword}});
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(*moved, Json(1));
  EXPECT_FALSE(state("bak_identity"));
  EXPECT_EQ(state("maintenance_pending"), "0");  // set, and the maintenance ran
  const auto now_in = text("SELECT vault_id FROM vault_entries WHERE entry_id = 'local-entry'");
  // The entry now lies in a vault that the open session has a key for, so it can be read again.
  EXPECT_TRUE(session()->vault_keys.contains(now_in));
  EXPECT_EQ(lines_with("VAULTSYNC merged saved vault (1 entries)"), 1u);
  EXPECT_EQ(error_of("vault_merge_bak", {{"oldPassword", kPassword}}), "no saved vault to merge");
  // Only the two that changed what the vault shows tell its views; no refusal does.
  EXPECT_EQ(app->events("vault-changed"), (std::vector<Json>{Json(0), Json(1)}));
  ASSERT_TRUE(call("vault_lock"));
  // The saved identity is gone too, but the answer is about the lock, since the gate is tested
  // first.
  EXPECT_EQ(error_of("vault_merge_bak", {{"oldPassword", kPassword}}), "vault is locked");
}

TEST_F(VaultSyncTest, AdoptionWithThisDevicesPasswordMovesItsEntries) {
  const auto cloud = make_identity("account master pw", 40);
  setup();
  const auto mine = own_vault("personal");
  add_entry(mine, "local-entry", {"https://a.test", "u", "p", "", ""});
  // The split is set up by hand, as a pull of a different identity would leave it.
  put_state("pending_cloud_identity", write_wire_identity(cloud.wire));
  put_state("merge_pending", "1");
  auto moved = call("vault_adopt_cloud", {{"accountPassword", "account master pw"}, {"localPassword", kPassword}});
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(*moved, Json(1));
  // The entries have moved at once, so there is no older identity left to keep for later.
  EXPECT_FALSE(state("bak_identity"));
  EXPECT_EQ(state("merge_pending"), "0");
  const auto target = text("SELECT vault_id FROM vault_entries WHERE entry_id = 'local-entry'");
  // The entry leaves its old vault for one of the account's identity, and the emptied vault ends
  // as a tombstone.
  EXPECT_NE(target, mine);
  EXPECT_EQ(count("SELECT deleted FROM vaults WHERE vault_id = '" + mine + "'"), 1);
  // The account's password opens it from now on, with the moved entry.
  ASSERT_TRUE(call("vault_lock"));
  ASSERT_TRUE(call("vault_unlock", {{"masterPassword", "account master pw"}}));
  // Read after a fresh unlock, so the key of the target vault comes from its stored row and not
  // from the session that made the move.
  EXPECT_EQ(open_entry(key_of(target), blob("SELECT enc_blob FROM vault_entries WHERE entry_id = 'local-entry'"))->origin,
            "https://a.test");
}

// ---- the frozen rows ------------------------------------------------------------------------

namespace fixture {

// Takes two digits at a time; a single digit left at the end is dropped, so "0aff1" gives two
// bytes. A pair that does not begin with a hex digit makes std::stoi throw.
std::string unhex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}
// Reads pairs of words separated by white space. A file that cannot be opened gives an empty map,
// so callers test for that; of two equal names the later one stays.
std::map<std::string, std::string> read(const std::filesystem::path& p) {
  std::map<std::string, std::string> out;
  std::ifstream in(p);
  std::string name, value;
  while (in >> name >> value) out[name] = value;
  return out;
}
const std::filesystem::path kDir = ZV_VAULT_TESTDATA;
// The plain content of the frozen entry. Changing it calls for new fixture files, as the sealed
// bytes on disk are opened and compared with it.
const EntryBlob kEntry{"https://login.example.com", "fixture user", "fixture secret", "a note", ""};

}  // namespace fixture

// The first set-up's frozen identity and vault keys, with an entry sealed under the personal
// key: what goes out is the frozen push body, and what comes back makes the same rows.
TEST_F(VaultSyncTest, TheFrozenRowsGoOutAndComeBackByteForByte) {
  auto f = fixture::read(fixture::kDir / "identity.txt");
  ASSERT_FALSE(f.empty());
  // Writing is asked for by setting this variable to something that is not empty; a normal run
  // just reads the files.
  const bool write = std::getenv("ZV_WRITE_VAULT_FIXTURE") && *std::getenv("ZV_WRITE_VAULT_FIXTURE");
  auto entry = fixture::read(fixture::kDir / "entry.txt");
  if (write)
    entry["enc_blob"] = store::to_hex(sealed_entry(SecretBytes(fixture::unhex(f.at("key_personal"))), fixture::kEntry));
  // Stops here when entry.txt is missing, except in a writing run, which has just made the value
  // itself.
  ASSERT_TRUE(entry.contains("enc_blob"));
  // Puts in the identity, two vaults with their keys and one entry, each kind with its own fixed
  // stamp. Fixed values matter, since they all end up in the frozen body.
  auto insert_rows = [&](int dirty) {
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->execute(
        "INSERT INTO vault_identity (user_id, kdf_salt, recovery_salt, enc_usk_master, enc_usk_recovery, public_key, "
        "enc_private_key, created_at, updated_at, dirty) VALUES ('local', ?1, ?2, ?3, ?4, ?5, ?6, 1, 1700000000000, ?7)",
        Blob{fixture::unhex(f.at("kdf_salt"))}, Blob{fixture::unhex(f.at("recovery_salt"))},
        Blob{fixture::unhex(f.at("enc_usk_master"))}, Blob{fixture::unhex(f.at("enc_usk_recovery"))},
        Blob{fixture::unhex(f.at("public_key"))}, Blob{fixture::unhex(f.at("enc_private_key"))}, dirty));
    for (const char* name : {"personal", "workspace"}) {
      // ?1 is used twice: the vault's id and its kind are the same word here. Just the workspace
      // vault gets a workspace id.
      ASSERT_TRUE((*l)->execute(
          "INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, updated_at, dirty) "
          "VALUES (?1, 'local', ?1, ?2, 1, 1700000000001, ?3)",
          std::string(name), std::string(name) == "workspace" ? std::optional<std::string>("ws-1") : std::nullopt, dirty));
      ASSERT_TRUE((*l)->execute(
          "INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, dirty) "
          "VALUES (?1, 'local', ?2, 1, 1700000000002, ?3)",
          std::string(name), Blob{fixture::unhex(f.at(std::string("wrapped_") + name))}, dirty));
    }
    ASSERT_TRUE((*l)->execute("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, dirty) "
                              "VALUES ('entry-1', 'personal', ?1, 1700000000003, ?2)",
                              Blob{fixture::unhex(entry.at("enc_blob"))}, dirty));
  };
  // The rows have to be dirty, or the push would leave them out.
  insert_rows(1);
  std::string body;
  {
    auto l = db_state().lock("test");
    auto p = collect_vault_push(**l);
    ASSERT_TRUE(p);
    // The database's order is not fixed; the frozen body lists the rows by id.
    std::ranges::sort(p->body.vaults, {}, &WireVault::vault_id);
    // There is a single entry, so just the vaults and the keys need a fixed order.
    std::ranges::sort(p->body.keys, {}, &WireKey::vault_id);
    body = write_vault_push(p->body);
  }
  if (write) {
    std::ofstream(fixture::kDir / "entry.txt") << "enc_blob " << entry.at("enc_blob") << '\n';
    std::ofstream(fixture::kDir / "push.json") << body;
    // A writing run ends as skipped, so that it is not taken for a passed comparison with files it
    // has just made.
    GTEST_SKIP() << "fixture written";
  }
  std::ifstream frozen(fixture::kDir / "push.json");
  // The stream iterators read every character, white space included, so the comparison is byte for
  // byte.
  const std::string expected((std::istreambuf_iterator<char>(frozen)), std::istreambuf_iterator<char>());
  EXPECT_EQ(body, expected);

  // Pulled into a device that has nothing: the same bytes in every column.
  sql("DELETE FROM vault_identity; DELETE FROM vaults; DELETE FROM vault_keys; DELETE FROM vault_entries");
  const auto pushed = read_vault_push(expected).value();
  VaultPullResp page{pushed.identity, pushed.vaults, pushed.keys, pushed.entries, {1, 2, 3, 4}, false};
  // Six changes: one identity, two vaults, two keys and one entry. The page is written and read
  // again first, so the wire format of the pull is part of the trip.
  EXPECT_EQ(applied(read_vault_pull(write_vault_pull(page)).value()), 6u);
  for (const char* c : {"kdf_salt", "recovery_salt", "enc_usk_master", "enc_usk_recovery", "public_key", "enc_private_key"})
    EXPECT_EQ(store::to_hex(text(std::string("SELECT ") + c + " FROM vault_identity")), f.at(c)) << c;
  EXPECT_EQ(store::to_hex(text("SELECT wrapped_vk FROM vault_keys WHERE vault_id = 'workspace'")), f.at("wrapped_workspace"));
  EXPECT_EQ(store::to_hex(text("SELECT enc_blob FROM vault_entries WHERE entry_id = 'entry-1'")), entry.at("enc_blob"));
  // The last proof: equal columns are worth something only if the password still opens them and
  // the entry inside is the expected one.
  ASSERT_TRUE(call("vault_unlock", {{"masterPassword", "fixture password 1"}}));
  EXPECT_EQ(open_entry(key_of("personal"), text("SELECT enc_blob FROM vault_entries WHERE entry_id = 'entry-1'")),
            fixture::kEntry);
}

}  // namespace
}  // namespace zv::vault::testing
