// Password sharing on a real account database with an unlocked vault: the member keys
// reply, who may share, key pins (a server swapping a key included), the team vault made
// from a workspace's passwords and wrapped to its members, and re-keying on a revoke.
#include <gtest/gtest.h>

#include "core/encode.h"
#include "store/crypto.h"
#include "store/workspaces.h"
#include "sync/session.h"
#include "vault/credentials.h"
#include "vault/sharing.h"
#include "vault/test_world.h"

namespace zv::vault {
namespace {

using testing::VaultWorld;

constexpr const char* kCanary = "Canary-Share-Pw-91!";

// Each row pairs a reply body with whether it must be accepted and, if so, how many members come
// out, so a refused body is told apart from an accepted list that is empty.
TEST(SharingReplies, MemberKeysDecodeStrictly) {
  struct Case {
    const char* body;
    bool ok;
    std::size_t members;
  };
  // Unknown fields are ignored, a null publicKey counts as absent, and a member may come as an
  // array read by position. A body without "members" is an error, not an empty team. A member
  // without accountId, a name repeated within one object and text after the closing brace fail the
  // whole reply instead of dropping a part of it.
  const Case cases[] = {
      {R"({"members": []})", true, 0},
      {R"({"members": [{"accountId": "b", "publicKey": "x"}, {"accountId": "c"}]})", true, 2},
      {R"({"members": [{"accountId": "b", "publicKey": null, "extra": [1]}], "more": {}})", true, 1},
      {R"({"members": [["b", "key"]]})", true, 1},
      {R"({})", false, 0},
      {R"({"members": [{"publicKey": "x"}]})", false, 0},
      {R"({"members": [{"accountId": "b", "accountId": "c"}]})", false, 0},
      {R"({"members": [], "members": []})", false, 0},
      {R"({"members": []} trailing)", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_team_members_keys_reply(c.body);
    EXPECT_EQ(bool(r), c.ok) << c.body;
    if (r && c.ok) {
      EXPECT_EQ(r->size(), c.members) << c.body;
    }
  }
  // Decoding keeps a member who has no key, with an empty optional, and hands a key's text on
  // unchecked: "k" passes here although it is no key. valid_member_key judges the text later, so
  // one member's bad key does not cost the team the whole reply.
  auto r = parse_team_members_keys_reply(R"({"members": [{"accountId": "b"}, {"accountId": "c", "publicKey": "k"}]})");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].account_id, "b");
  EXPECT_FALSE((*r)[0].public_key);
  EXPECT_EQ((*r)[1].public_key, "k");
}

TEST(SharingRules, MayShareOnlyAsOwnerOrWithShareCredsTrue) {
  struct Case {
    const char* role;
    const char* permissions;  // nullptr: absent
    bool may;
  };
  // An owner needs no permissions at all. Any other role needs the JSON value true under
  // "shareCreds": the text "true", the number 1 and an array holding true do not count, and being
  // admin does not help. Role names compare by exact case, so "Owner" is not the owner.
  const Case cases[] = {
      {"owner", nullptr, true},          {"member", R"({"shareCreds": true})", true},
      {"admin", R"({"shareCreds": false})", false}, {"member", R"({"shareCreds": "true"})", false},
      {"member", R"({"shareCreds": 1})", false},    {"member", R"({})", false},
      {"member", R"([true])", false},               {"member", nullptr, false},
      {"Owner", nullptr, false},
  };
  for (const auto& c : cases) {
    std::optional<Json> p;
    // A null pointer leaves the optional empty, so "no permissions were sent" is tried separately
    // from the empty object {}.
    if (c.permissions) p = Json::parse(c.permissions);
    EXPECT_EQ(can_share_creds(c.role, p), c.may) << c.role << " " << (c.permissions ? c.permissions : "-");
  }
}

TEST(SharingRules, MemberKeysMustBeCanonicalThirtyTwoBytesX25519Takes) {
  auto pair = store::generate_key_pair();
  ASSERT_TRUE(pair);
  const auto good = encode_base64(pair->public_key);
  std::string low_order(32, '\0');
  low_order[0] = 1;  // the point of order 1
  // 32 bytes are 256 bits, and base64 needs 43 symbols of 6 bits (258) plus one '=' to carry them.
  // Index 42 is therefore the last symbol before the padding, and flipping its lowest bit changes
  // the text but none of the key's bytes.
  std::string uncanonical = good;
  // The last symbol carries two bits past the key's end; setting one is not canonical.
  uncanonical[42] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[base64_value(good[42]) ^ 1];
  struct Case {
    std::optional<std::string> text;
    bool valid;
  };
  // Besides wrong lengths (31 and 33 bytes) and plain garbage, this refuses the good text cut to
  // 43 characters, which loses only its '='. The values 0 and 1 have the right length and
  // encoding, but X25519 gives an all-zero result for them whatever the secret, so they must fail
  // too.
  const Case cases[] = {
      {good, true},
      {std::nullopt, false},
      {encode_base64(std::string(31, 'k')), false},
      {encode_base64(std::string(33, 'k')), false},
      {"not base64 at all!", false},
      {good.substr(0, 43), false},
      {uncanonical, false},
      {encode_base64(std::string(32, '\0')), false},
      {encode_base64(low_order), false},
  };
  for (const auto& c : cases) {
    auto k = valid_member_key(c.text);
    EXPECT_EQ(bool(k), c.valid) << c.text.value_or("(none)");
    // Only the first row is valid, which is why an accepted key can be compared with that one
    // pair's public key.
    if (k) {
      EXPECT_EQ(*k, pair->public_key);
    }
  }
}

// The three items cover a plain row, a name with quotes and a comma, and a row whose two cells
// begin with '=' and '+'.
TEST(SharingCards, ItemsReadStrictlyAndTheCsvGuardsFormulas) {
  const std::vector<CardItem> items = {
      {"https://a.example", "ann"}, {"https://b.example", "say \"hi\", ok"}, {"=HYPERLINK(1)", "+bob"}};
  const auto json = write_card_items(items);
  // A card tells which sites a removed member could read, so its JSON must not even have a field
  // for the password.
  EXPECT_EQ(json.find("password"), std::string::npos);
  auto back = read_card_items(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, items);
  // Lines end in CRLF. A cell with a comma or quote is wrapped in quotes and its inner quotes are
  // doubled, so say "hi", ok becomes "say ""hi"", ok". A cell starting with '=' or '+' gets a
  // leading apostrophe, which makes a spreadsheet show it as text instead of running it as a
  // formula.
  EXPECT_EQ(card_csv(items),
            "Site,Username\r\nhttps://a.example,ann\r\nhttps://b.example,\"say \"\"hi\"\", ok\"\r\n'=HYPERLINK(1),'+bob\r\n");
  EXPECT_EQ(card_csv({}), "Site,Username\r\n");
  // A missing username, a repeated field, an object in place of the list and text that is not JSON
  // each make the whole read fail. An additional unknown field, tried next, does not.
  for (const char* bad : {R"([{"site": "a"}])", R"([{"site": "a", "username": "b", "site": "c"}])", "{}", "nope"})
    EXPECT_FALSE(read_card_items(bad)) << bad;
  auto extra = read_card_items(R"([{"site": "a", "username": "b", "note": 1}])");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->size(), 1u);
}

// A member of the team: an X25519 key pair, as the member's own vault identity holds.
struct Teammate {
  std::string account;
  std::string label;
  store::KeyPair keys;
  // The public key in the base64 form that a member keys reply carries.
  std::string key_b64() const { return encode_base64(keys.public_key); }
};
Teammate make_teammate(std::string account, std::string label) {
  auto kp = store::generate_key_pair();
  EXPECT_TRUE(kp);
  return {std::move(account), std::move(label), std::move(*kp)};
}

// Fixture that plays a workspace owner's computer. The usual path is save() into the workspace
// vault, migrate() into the team vault, plan() to compare the server's keys and roster with the
// stored pins and wraps, and carry_out() to apply the result. key_for(), sites_under() and
// session_key() then check the outcome by really opening what was stored, not by trusting the
// reported counts.
class Sharing : public VaultWorld {
 protected:
  // The workspace tables must exist before the row for ws-a goes in, and the inner scope gives up
  // the database lock before that statement runs. The membership cache starts empty, so the user
  // has no known role in ws-a until a test sets one. The fixed clock lets tests compare stored
  // times exactly.
  void SetUp() override {
    VaultWorld::SetUp();
    setup();
    {
      auto l = db_state().lock("test");
      ASSERT_TRUE(store::create_workspace_tables(**l));
    }
    sql("INSERT INTO workspaces (id, name, colour) VALUES ('ws-a', 'Agency', '#112233')");
    app->states().emplace<sync::MembershipCache>();
    clock.set_wall_ms(1'800'000'000'000);
  }

  // Saves through the real command, so the entry lands encrypted in the vault of ws-a. A failed
  // ASSERT in a helper leaves only the helper, so the calling test goes on after it.
  void save(const std::string& origin, const std::string& user, const std::string& pw) {
    auto r = call("save_credential",
                  {{"scope", "workspace"}, {"workspaceId", "ws-a"}, {"origin", origin}, {"username", user}, {"password", pw}});
    ASSERT_TRUE(r) << r.error().message;
  }
  // Builds a roster with the user as owner followed by the given teammates, all with the role
  // "member", so that their access depends on the permissions alone. A null permissions pointer
  // leaves the field unset. A default sync::Roster{} is the opposite case: nobody is in it, and
  // every pinned teammate loses access.
  sync::Roster roster_of(const std::vector<std::pair<const Teammate*, const char*>>& members) {
    sync::Roster r;
    r.my_role = "owner";
    sync::RosterMember me;
    me.account_id = account;
    me.email = "me@example.com";
    me.role = "owner";
    r.active_members.push_back(me);
    for (const auto& [t, perms] : members) {
      sync::RosterMember m;
      m.account_id = t->account;
      m.email = t->account + "@example.com";
      m.name = t->label;
      m.role = "member";
      if (perms) m.permissions = Json::parse(perms);
      r.active_members.push_back(std::move(m));
    }
    return r;
  }
  // Looks the id up on each call and gives an empty string while ws-a has no team vault, which is
  // how a test sees whether migrate() made one.
  std::string team_vault() {
    auto l = db_state().lock("test");
    auto v = lookup_vault_id(**l, "team", std::string("ws-a"));
    return v.value_or("");
  }
  // One pass of the local side of the reconcile for the team vault, as the server described it.
  VaultPlanning plan(const std::vector<TeamMemberKey>& keys, const sync::Roster& roster) {
    auto members = sharing_members(keys, roster, account);
    // team_vault() takes the database lock itself, so it has to finish before the lock below is
    // taken.
    const auto vault_id = team_vault();
    auto l = db_state().lock("test");
    // Planning already writes to the database: a key seen for the first time is pinned with this
    // time, and a differing one is stored as pending. Only wraps and re-keying wait for
    // carry_out().
    return plan_team_vault(**l, vault_id, members, clock.now_ms());
  }
  // A pass with nothing to do has no plan and gives an all-zero outcome, so tests can hand any
  // planning result straight in. A failed rotation is reported here and also gives the empty
  // outcome.
  RotationOutcome carry_out(const VaultPlanning& p) {
    if (!p.plan) return {};
    auto r = rotate_team_vault(db_state(), vault(), {*p.plan});
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : RotationOutcome{};
  }
  // The flag beside the workspace id says whether a missing team vault may be created. It is true
  // here, as for an owner; with false the workspace is counted as skipped.
  void migrate() {
    auto r = migrate_workspace_vault_to_team(db_state(), vault(), {{"ws-a", true}});
    ASSERT_TRUE(r) << r.error().message;
  }
  // The team key as a member's wrap gives it; empty when there is no live wrap or it does not open.
  std::string key_for(const Teammate& t) {
    const auto vault_id = team_vault();
    auto l = db_state().lock("test");
    // Tombstoned rows stay in the table with deleted = 1, so without this filter a revoked member
    // would still seem to hold the key.
    auto st = (*l)->prepare("SELECT wrapped_vk FROM vault_keys WHERE vault_id = ?1 AND recipient_user_id = ?2 AND deleted = 0");
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->bind_all(vault_id, t.account));
    if (!*st->step()) return "";
    auto opened = store::open_sealed_box(t.keys.secret_key.view(), st->blob(0));
    return opened ? std::string(opened->view()) : "";
  }
  // Whether any wrap in the table opens with this secret key.
  bool any_wrap_opens_for(const store::SecretBytes& secret) {
    auto l = db_state().lock("test");
    // Tombstones and other vaults are left in on purpose: a key that must not have received a wrap
    // should open no row whatsoever, live or not.
    auto st = (*l)->prepare("SELECT wrapped_vk FROM vault_keys");
    while (*st->step())
      if (store::open_sealed_box(secret.view(), st->blob(0))) return true;
    return false;
  }
  // Sites of the team vault's live entries that open with `key`.
  std::vector<std::string> sites_under(const std::string& key) {
    std::vector<std::string> out;
    const auto vault_id = team_vault();
    auto l = db_state().lock("test");
    // Table order lets the tests expect sites in the order they were saved. Entries that do not
    // open are skipped, so an empty result under an old key shows that no live entry is still
    // sealed with it.
    auto st = (*l)->prepare("SELECT enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0 ORDER BY rowid");
    EXPECT_TRUE(st->bind_all(vault_id));
    while (*st->step()) {
      auto plain = store::open_sealed(key, st->blob(0));
      if (!plain) continue;
      auto b = read_entry_blob(plain->view());
      if (b) out.push_back(b->origin);
    }
    return out;
  }
  // The match must reach the end of the line, so a message with anything after the expected text,
  // or with a different count inside it, is not found.
  bool logged(const std::string& line) {
    for (const auto& l : log_lines())  // after the time of day
      if (l.ends_with(" " + line)) return true;
    return false;
  }
  // Locking drops the keys held in memory and unlocking reads them back from the stored wraps, so
  // a key seen after this call comes from the database and not from what the session remembered.
  void lock_and_unlock() {
    ASSERT_EQ(error_of("vault_lock"), "");
    ASSERT_EQ(error_of("vault_unlock", {{"masterPassword", kPassword}}), "");
  }
  // Gives an empty string both when the vault is locked and when the session holds no key for this
  // id. Tests that go on to use the key therefore check for a length of 32 first.
  std::string session_key(const std::string& vault_id) {
    auto s = session();
    if (!s || !s->vault_keys.contains(vault_id)) return "";
    return std::string(s->vault_keys.at(vault_id).view());
  }

  // gtest builds a new fixture object for each test, so the two teammates get fresh key pairs each
  // time while their account ids and labels stay the same.
  Teammate bob = make_teammate("acc-bob", "Bob");
  Teammate cat = make_teammate("acc-cat", "Cat");
};

TEST_F(Sharing, MigrationMovesTheWorkspacePasswordsOnceIntoANewTeamVault) {
  save("https://a.example", "ann", kCanary);
  save("https://b.example", "ann", "pw-b");
  {
    // With the flag false and no team vault yet, the call succeeds and counts one skipped
    // workspace. It must run before migrate(), since afterwards the vault exists and this case
    // could not be reached.
    auto r = migrate_workspace_vault_to_team(db_state(), vault(), {{"ws-a", false}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->skipped, 1u) << "an admin's missing team vault is not created";
  }
  migrate();
  ASSERT_FALSE(team_vault().empty());
  // Both counts are needed: two live entries in the team vault show that they arrived, and none in
  // the workspace vault shows that they were moved rather than copied.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries e JOIN vaults v ON v.vault_id = e.vault_id "
                  "WHERE v.kind = 'team' AND e.deleted = 0"),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries e JOIN vaults v ON v.vault_id = e.vault_id "
                  "WHERE v.kind = 'workspace' AND e.deleted = 0"),
            0);
  // A later save with a pair already shared stays where it is and counts as already there.
  save("https://a.example", "ann", "newer");
  auto again = migrate_workspace_vault_to_team(db_state(), vault(), {{"ws-a", true}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->migrated, 0u);
  EXPECT_EQ(again->already_there, 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vaults WHERE kind = 'team'"), 1);
}

TEST_F(Sharing, FirstSightPinsAndWrapsTheTeamKeyToEachMember) {
  save("https://a.example", "ann", kCanary);
  migrate();
  // The server lists the user's own account too, here with text that is no key. That entry has to
  // be dropped before keys are judged: three go in, two are added, and the user gets no pin.
  const std::vector<TeamMemberKey> keys = {{account, "ignored"}, {bob.account, bob.key_b64()}, {cat.account, cat.key_b64()}};
  auto p = plan(keys, roster_of({{&bob, R"({"shareCreds": true})"}, {&cat, R"({"shareCreds": true})"}}));
  ASSERT_TRUE(p.plan);
  // A newcomer gets the existing team key wrapped to them. Drawing a new key is needed only when
  // somebody loses access.
  EXPECT_FALSE(p.plan->rotate);
  EXPECT_EQ(p.plan->add.size(), 2u);
  // These pins are checked before carry_out(), so they come from the planning step alone. Both
  // carry the fixed clock time and no pending key.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_member_pins WHERE pending_key IS NULL AND label IN ('Bob', 'Cat') "
                  "AND pinned_at = 1800000000000"),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_member_pins WHERE account_id = 'acc-1'"), 0) << "never the user";
  const auto out = carry_out(p);
  EXPECT_EQ(out.wrapped, 2u);
  const auto team_key = session_key(team_vault());
  ASSERT_EQ(team_key.size(), 32u);
  // Opening each wrap with the member's own secret key must give exactly the key the owner's
  // session uses. The check on sites_under() then proves that this key really decrypts the shared
  // entry.
  EXPECT_EQ(key_for(bob), team_key);
  EXPECT_EQ(key_for(cat), team_key);
  EXPECT_EQ(sites_under(key_for(bob)), std::vector<std::string>{"https://a.example"});
  // Only the teammates' wraps are of kind x25519, so the owner's own wrap is not in this count.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_keys WHERE wrap_kind = 'x25519' AND dirty = 1"), 2);
  // Nothing to do on the next pass.
  EXPECT_FALSE(plan(keys, roster_of({{&bob, R"({"shareCreds": true})"}, {&cat, R"({"shareCreds": true})"}})).plan);
}

TEST_F(Sharing, AServerSwappingAKeyIsHeldBackAndGetsNoWrap) {
  save("https://a.example", "ann", kCanary);
  migrate();
  const auto roster = roster_of({{&bob, R"({"shareCreds": true})"}});
  // The first pass pins the teammate's key and writes a wrap, giving the later passes something to
  // differ from.
  carry_out(plan({{bob.account, bob.key_b64()}}, roster));
  ASSERT_FALSE(key_for(bob).empty());

  // Same account id, different key pair: to the planner this is the known member whose key has
  // changed.
  const auto attacker = make_teammate(bob.account, "Mallory");
  auto swapped = plan({{bob.account, attacker.key_b64()}}, roster);
  EXPECT_EQ(swapped.blocked, 1u);
  EXPECT_FALSE(swapped.plan) << "neither added nor revoked";
  // The new key is kept beside the pinned one as pending. It is not used for any wrap until
  // pwshare_confirm_member_key accepts it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_member_pins WHERE account_id = 'acc-bob' AND pending_key IS NOT NULL"), 1);
  EXPECT_FALSE(any_wrap_opens_for(attacker.keys.secret_key));
  EXPECT_FALSE(key_for(bob).empty()) << "the existing wrap stays live";

  // Another swap replaces the held key; the pinned one coming back clears it.
  const auto third = make_teammate(bob.account, "Eve");
  // The count is still one member, since there is room for a single pending key per account. When
  // the pinned key is reported again in the next pass, the pending one is cleared without anyone
  // confirming, and no plan results because the old wrap is still live.
  EXPECT_EQ(plan({{bob.account, third.key_b64()}}, roster).blocked, 1u);
  auto back = plan({{bob.account, bob.key_b64()}}, roster);
  EXPECT_EQ(back.blocked, 0u);
  EXPECT_FALSE(back.plan);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_member_pins WHERE account_id = 'acc-bob' AND pending_key IS NULL"), 1);
  EXPECT_FALSE(any_wrap_opens_for(attacker.keys.secret_key));
  EXPECT_FALSE(any_wrap_opens_for(third.keys.secret_key));
}

TEST_F(Sharing, MembersWithoutAValidKeyWaitAndKeepTheirWrap) {
  save("https://a.example", "ann", kCanary);
  migrate();
  const auto roster = roster_of({{&bob, R"({"shareCreds": true})"}});
  carry_out(plan({{bob.account, bob.key_b64()}}, roster));
  // No key at all, text that is not base64, and keys one byte short or long all put the member in
  // waiting, not in blocked. Treating a bad key as lost access would cause a re-key each time the
  // server briefly sent no usable key.
  for (std::optional<std::string> bad :
       {std::optional<std::string>(), std::optional<std::string>("%%%"), std::optional(encode_base64(std::string(31, 'x'))),
        std::optional(encode_base64(std::string(33, 'x')))}) {
    auto p = plan({{bob.account, bad}}, roster);
    EXPECT_EQ(p.waiting, 1u);
    EXPECT_FALSE(p.plan) << "not revoked";
  }
  // An unusable key must not be stored as pending either, or the user could be asked to confirm
  // something that can never be wrapped to.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_member_pins WHERE pending_key IS NOT NULL"), 0);
  EXPECT_FALSE(key_for(bob).empty());
}

TEST_F(Sharing, LosingAccessReKeysTheVaultAndCardsTheSites) {
  save("https://a.example", "ann", kCanary);
  save("https://b.example", "ben", "pw-b");
  migrate();
  const auto both = roster_of({{&bob, R"({"shareCreds": true})"}, {&cat, R"({"shareCreds": true})"}});
  carry_out(plan({{bob.account, bob.key_b64()}, {cat.account, cat.key_b64()}}, both));
  const auto old_key = session_key(team_vault());
  // A damaged entry stays as it was and names no site.
  sql("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at) SELECT 'damaged', vault_id, "
      "x'00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff0011223344', 1 FROM vaults WHERE kind = 'team'");

  // "shareCreds" as text does not grant it: Cat is revoked.
  auto p = plan({{bob.account, bob.key_b64()}, {cat.account, cat.key_b64()}},
                roster_of({{&bob, R"({"shareCreds": true})"}, {&cat, R"({"shareCreds": "true"})"}}));
  ASSERT_TRUE(p.plan);
  EXPECT_TRUE(p.plan->rotate);
  // The server still reports a good key for this member, so it is the roster permission alone that
  // decides the revoke.
  EXPECT_EQ(p.plan->revoke, std::vector<std::string>{cat.account});
  const auto out = carry_out(p);
  EXPECT_EQ(out.rotated, 1u);
  // The teammate who stays does receive the new key, but as part of the rotation. The wrapped
  // count covers only members being added.
  EXPECT_EQ(out.wrapped, 0u);
  ASSERT_EQ(out.cards.size(), 1u);
  EXPECT_EQ(out.cards[0].workspace_id, "ws-a");
  EXPECT_EQ(out.cards[0].account_id, cat.account);
  // The card lists sites and usernames of the entries that could be read, in the order saved. The
  // damaged entry cannot be opened, so it has nothing to show here.
  EXPECT_EQ(out.cards[0].items, (std::vector<CardItem>{{"https://a.example", "ann"}, {"https://b.example", "ben"}}));

  const auto new_key = session_key(team_vault());
  ASSERT_EQ(new_key.size(), 32u);
  EXPECT_NE(new_key, old_key);
  EXPECT_EQ(key_for(bob), new_key);
  EXPECT_EQ(key_for(cat), "") << "tombstoned";
  // The revoked wrap stays as a row marked deleted and dirty instead of being removed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_keys WHERE recipient_user_id = 'acc-cat' AND deleted = 1 AND dirty = 1"), 1);
  // Entries must move to the new key completely: both sites open under the new key and none under
  // the old one, which the revoked member may still have.
  EXPECT_EQ(sites_under(new_key), (std::vector<std::string>{"https://a.example", "https://b.example"}));
  EXPECT_TRUE(sites_under(old_key).empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries WHERE entry_id = 'damaged' AND updated_at = 1"), 1);
  EXPECT_TRUE(logged("PWSHARE rotated a team vault (2 entries re-encrypted, 1 revoked)"));

  // The owner's wrap opens under the user secret key to the new key, so a restart reads the vault.
  lock_and_unlock();
  EXPECT_EQ(session_key(team_vault()), new_key);

  // Cat gains access again: the tombstone comes back to life under the current key.
  auto revived = plan({{bob.account, bob.key_b64()}, {cat.account, cat.key_b64()}}, both);
  ASSERT_TRUE(revived.plan);
  EXPECT_EQ(revived.plan->add.size(), 1u);
  EXPECT_EQ(carry_out(revived).wrapped, 1u);
  EXPECT_EQ(key_for(cat), new_key);
  // Sharing again reuses the tombstoned row, so there is still one row for this account and vault,
  // not a deleted one beside a live one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_keys WHERE recipient_user_id = 'acc-cat'"), 1);
}

TEST_F(Sharing, TwoRemovedMembersGiveOneRotationAndTwoCardsEvenWithNoEntries) {
  save("https://a.example", "ann", kCanary);
  migrate();
  const auto both = roster_of({{&bob, R"({"shareCreds": true})"}, {&cat, R"({"shareCreds": true})"}});
  carry_out(plan({{bob.account, bob.key_b64()}, {cat.account, cat.key_b64()}}, both));
  // With every entry deleted there is nothing to re-encrypt, yet the team key must still change,
  // because the removed members know it and later entries would be sealed with it.
  sql("UPDATE vault_entries SET deleted = 1");
  sync::Roster empty;
  auto p = plan({{bob.account, bob.key_b64()}, {cat.account, cat.key_b64()}}, empty);
  ASSERT_TRUE(p.plan);
  EXPECT_EQ(p.plan->revoke.size(), 2u);
  const auto out = carry_out(p);
  // Two members leaving in one pass cost one new key, not two, while each of them gets a card of
  // their own.
  EXPECT_EQ(out.rotated, 1u);
  ASSERT_EQ(out.cards.size(), 2u);
  EXPECT_TRUE(out.cards[0].items.empty());
  EXPECT_TRUE(logged("PWSHARE rotated a team vault (0 entries re-encrypted, 2 revoked)"));
  {
    auto l = db_state().lock("test");
    store_revoke_cards(**l, out.cards, 5);
  }
  // The outcome carries account ids only. The names on the cards come from the pins made when the
  // members were first seen, so they are still known once the roster no longer lists anyone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pwshare_cards WHERE member_label IN ('Bob', 'Cat') AND items_json = '[]' "
                  "AND created_at = 5"),
            2);
  {
    auto l = db_state().lock("test");
    // An account without a pin has no stored name, so its card falls back to a general label
    // instead of failing or showing the raw id.
    store_revoke_cards(**l, {{"ws-a", "acc-never-pinned", {}}}, 6);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM pwshare_cards WHERE member_label = 'a removed member'"), 1);
}

TEST_F(Sharing, AFailureMidRotationChangesNothingAndKeepsTheOldKey) {
  save("https://a.example", "ann", kCanary);
  save("https://b.example", "ben", "pw-b");
  migrate();
  const auto both = roster_of({{&bob, R"({"shareCreds": true})"}, {&cat, R"({"shareCreds": true})"}});
  carry_out(plan({{bob.account, bob.key_b64()}, {cat.account, cat.key_b64()}}, both));
  const auto old_key = session_key(team_vault());
  // The revoke is the last write of the rotation: failing it must undo the re-sealed entries.
  sql("CREATE TRIGGER fail_revoke BEFORE UPDATE OF deleted ON vault_keys WHEN NEW.deleted = 1 "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  // The revoked member is missing from both the server's keys and the roster here, which leads to
  // a revoke just as a withdrawn permission does.
  auto p = plan({{bob.account, bob.key_b64()}}, roster_of({{&bob, R"({"shareCreds": true})"}}));
  ASSERT_TRUE(p.plan);
  auto r = rotate_team_vault(db_state(), vault(), {*p.plan});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("disk says no"), std::string::npos) << r.error().message;
  // The key in memory may change only once the database has committed. If the session had already
  // taken the new key, it could no longer open the entries that were rolled back.
  EXPECT_EQ(session_key(team_vault()), old_key);
  EXPECT_EQ(sites_under(old_key), (std::vector<std::string>{"https://a.example", "https://b.example"}));
  EXPECT_EQ(key_for(bob), old_key);
  EXPECT_EQ(key_for(cat), old_key);
  lock_and_unlock();
  // Read back from disk, the owner's own wrap must also hold the old key. A wrap left on the new
  // key would make the vault unreadable after the next unlock.
  EXPECT_EQ(session_key(team_vault()), old_key);
}

TEST_F(Sharing, WrapsAndRotationsNeedTheUnlockedVaultAndItsKey) {
  save("https://a.example", "ann", kCanary);
  migrate();
  auto p = plan({{bob.account, bob.key_b64()}}, roster_of({{&bob, R"({"shareCreds": true})"}}));
  ASSERT_TRUE(p.plan);
  // A plan that is valid except for its vault id, so that the missing session key is the only
  // reason to skip it.
  TeamVaultPlan unknown = *p.plan;
  unknown.vault_id = "no-such-vault";
  auto skipped = rotate_team_vault(db_state(), vault(), {unknown});
  // A vault whose key the session lacks is logged and passed over without failing the call,
  // whereas a locked vault, tried next, is an error for the whole call.
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->wrapped, 0u);
  EXPECT_TRUE(logged("PWSHARE wrap skipped - no session key for vault"));
  ASSERT_EQ(error_of("vault_lock"), "");
  // The plan was made while the vault was open. The rotation must check the lock again itself, as
  // the vault can be locked between planning and carrying out.
  auto locked = rotate_team_vault(db_state(), vault(), {*p.plan});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message, "vault is locked");
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_keys WHERE wrap_kind = 'x25519'"), 0);
}

TEST_F(Sharing, ACanaryPasswordNeverReachesACardOrTheLog) {
  save("https://a.example", "ann", kCanary);
  migrate();
  carry_out(plan({{bob.account, bob.key_b64()}}, roster_of({{&bob, R"({"shareCreds": true})"}})));
  // The empty roster revokes the only teammate, which is what makes the rotation read the
  // decrypted entry and produce a card from it.
  auto out = carry_out(plan({{bob.account, bob.key_b64()}}, sync::Roster{}));
  ASSERT_EQ(out.cards.size(), 1u);
  {
    auto l = db_state().lock("test");
    store_revoke_cards(**l, out.cards, 7);
  }
  auto l = db_state().lock("test");
  auto items = (*l)->query_value<std::string>("SELECT items_json FROM pwshare_cards");
  ASSERT_TRUE(items && *items);
  EXPECT_EQ((*items)->find(kCanary), std::string::npos);
  for (const auto& line : log_lines()) EXPECT_EQ(line.find(kCanary), std::string::npos) << line;
}

TEST_F(Sharing, CardsListNewestFirstDismissAndExportAsCsv) {
  // The rows go in out of time order, so the list can come out as 20, 10, 5 only by sorting. One
  // card's items are not JSON: it must still be listed and exported, with no items, and must not
  // make the whole list fail.
  sql("INSERT INTO pwshare_cards (id, workspace_id, member_label, items_json, created_at) VALUES "
      "('c-old', 'ws-a', 'Bob', '[{\"site\":\"=cmd\",\"username\":\"a,b\"}]', 10), "
      "('c-new', 'ws-a', 'Cat', '[]', 20), ('c-bad', 'ws-a', 'Dan', 'not json', 5)");
  auto cards = call("pwshare_cards");
  ASSERT_TRUE(cards) << cards.error().message;
  ASSERT_EQ(cards->size(), 3u);
  EXPECT_EQ((*cards)[0]["id"], "c-new");
  EXPECT_EQ((*cards)[1]["memberLabel"], "Bob");
  EXPECT_EQ((*cards)[1]["workspaceId"], "ws-a");
  EXPECT_EQ((*cards)[1]["createdAt"], 10);
  EXPECT_EQ((*cards)[1]["items"], Json::parse(R"([{"site": "=cmd", "username": "a,b"}])"));
  EXPECT_EQ((*cards)[2]["items"], Json::array()) << "unreadable items give none";

  auto csv = call("pwshare_card_csv", {{"id", "c-old"}});
  ASSERT_TRUE(csv);
  EXPECT_EQ(*csv, "Site,Username\r\n'=cmd,\"a,b\"\r\n");
  EXPECT_EQ(call("pwshare_card_csv", {{"id", "c-bad"}}).value(), "Site,Username\r\n");
  EXPECT_EQ(error_of("pwshare_card_csv", {{"id", "nope"}}), "card not found");

  EXPECT_EQ(error_of("pwshare_dismiss_card", {{"id", "c-new"}}), "");
  // Dismissing an unknown card counts as done, so repeating the command does no harm. Exporting an
  // unknown card is an error, because there is nothing to return.
  EXPECT_EQ(error_of("pwshare_dismiss_card", {{"id", "unknown"}}), "");
  cards = call("pwshare_cards");
  ASSERT_EQ(cards->size(), 2u);
  EXPECT_EQ((*cards)[0]["id"], "c-old");
}

// Every computer of the account puts up its own card for one re-key; putting one away on any
// of them leaves a synced mark that puts the same card away on the others.
TEST_F(Sharing, ACardPutAwayOnOneComputerGoesOnTheOthers) {
  auto text = [&](const std::string& q) {
    auto l = db_state().lock("test");
    auto v = (*l)->query_value<std::string>(q);
    return v && *v ? **v : std::string("<none>");
  };
  save("https://a.example", "ann", kCanary);
  migrate();
  carry_out(plan({{bob.account, bob.key_b64()}}, roster_of({{&bob, R"({"shareCreds": true})"}})));
  auto out = carry_out(plan({{bob.account, bob.key_b64()}}, sync::Roster{}));
  ASSERT_EQ(out.cards.size(), 1u);
  // The mark is what the other computer reads from the owner's wrap it pulls.
  EXPECT_EQ(out.cards[0].rekey,
            rekey_mark(team_vault(), count("SELECT updated_at FROM vault_keys WHERE recipient_user_id = 'local' AND "
                                           "vault_id = '" + team_vault() + "'")));
  {
    auto l = db_state().lock("test");
    store_revoke_cards(**l, out.cards, 30);
  }
  const auto here = text("SELECT id FROM pwshare_cards");
  ASSERT_EQ(error_of("pwshare_dismiss_card", {{"id", here}}), "");
  // The synced key is pwshare_done, then the re-key's mark, then the member's account, joined by
  // dots.
  EXPECT_EQ(text("SELECT value FROM account_prefs WHERE key = 'pwshare_done." + out.cards[0].rekey + "." + bob.account + "'"),
            "1");

  // Cards as the other computer holds them, and the marks its pulls bring.
  sql("DELETE FROM pwshare_cards; DELETE FROM account_prefs WHERE key LIKE 'pwshare_done.%'");
  // v2.300 and v2.3000 differ by one trailing digit, so matching marks by prefix would wrongly
  // take the second card away as well. The card 'old' has neither a mark nor an account.
  sql("INSERT INTO pwshare_cards (id, workspace_id, member_label, items_json, created_at, rekey, member_account) VALUES "
      "('bob-1', 'ws-a', 'Bob', '[]', 1, 'v1.100', 'acc-bob'), ('cat-1', 'ws-a', 'Cat', '[]', 2, 'v1.100', 'acc-cat'), "
      "('nobody-2', 'ws-a', 'a removed member', '[]', 3, 'v1.200', ''), ('dan-3', 'ws-a', 'Dan', '[]', 4, 'v2.300', 'acc-dan'), "
      "('dan-3b', 'ws-a', 'Dan', '[]', 5, 'v2.3000', 'acc-dan'), ('old', 'ws-a', 'Eve', '[]', 6, '', '')");
  // The first mark takes bob-1 only. The second names an account with no card, but takes nobody-2,
  // whose account is empty. The third ends in an empty account and takes dan-3. The last has an
  // empty re-key and must not take 'old', whose re-key is empty too. Newest first, that leaves
  // 'old' (6), dan-3b (5) and cat-1 (2).
  sql("INSERT INTO account_prefs (key, value, updated_at) VALUES ('pwshare_done.v1.100.acc-bob', '1', 1), "
      "('pwshare_done.v1.200.acc-fay', '1', 1), ('pwshare_done.v2.300.', '1', 1), ('pwshare_done..acc-eve', '1', 1)");
  auto cards = call("pwshare_cards");
  ASSERT_TRUE(cards) << cards.error().message;
  std::vector<std::string> ids;
  for (const auto& c : *cards) ids.push_back(c["id"]);
  // Bob's card went there; the card naming nobody goes with any of its re-key, a card
  // naming nobody there takes every card of its re-key; another re-key and a card from
  // before the marks stay.
  EXPECT_EQ(ids, (std::vector<std::string>{"old", "dan-3b", "cat-1"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM pwshare_cards WHERE dismissed = 1"), 0) << "put away there, not here";
}

TEST_F(Sharing, ConsentIsStoredAsOne) {
  EXPECT_EQ(error_of("pwshare_ack_consent"), "");
  EXPECT_EQ(setting("pwshare_consent_ack"), "1");
}

TEST_F(Sharing, AReconcileIsDueTenMinutesAfterTheLastWhileUnlocked) {
  const auto now = clock.now_ms();
  struct Case {
    std::optional<std::string> stamp;
    bool due;
  };
  // The limit is 600,000 ms and must be passed, not just reached: exactly ten minutes is not yet
  // due, one millisecond more is. A stamp in the future is not due. A stamp that is not wholly a
  // number counts as no stamp, so a bad value cannot stop the passes for good.
  const Case cases[] = {
      {std::nullopt, true},
      {std::to_string(now - 600'000), false},
      {std::to_string(now - 600'001), true},
      {std::to_string(now + 5'000'000), false},
      {"soon", true},
      {std::to_string(now - 600'001) + "x", true},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM vault_sync_state WHERE k = 'last_reconcile_ms'");
    if (c.stamp) sql("INSERT INTO vault_sync_state (k, v) VALUES ('last_reconcile_ms', '" + *c.stamp + "')");
    EXPECT_EQ(pwshare_reconcile_due(*app), c.due) << c.stamp.value_or("(none)");
  }
  ASSERT_EQ(error_of("vault_lock"), "");
  // With no stamp a pass would be due at once, so the false below can come only from the lock.
  sql("DELETE FROM vault_sync_state WHERE k = 'last_reconcile_ms'");
  EXPECT_FALSE(pwshare_reconcile_due(*app)) << "locked";
}

TEST_F(Sharing, APassIsDueAtOnceWhenSharingChangedOrATeammateWaits) {
  register_sharing_round_step(app->states());
  save("https://a.example", "ann", kCanary);
  // Consent and the owner role are both set up first, because the case that shares a sign-in would
  // otherwise be refused.
  ASSERT_EQ(error_of("pwshare_ack_consent"), "");
  auto& cache = app->states().get<sync::MembershipCache>();
  cache.replace({{"ws-a", "owner"}});
  // Puts the state back to a pass that has just finished: a fresh stamp, nobody waiting and no
  // re-key notes. The time limit is then out of play, and whatever a case does next is the only
  // thing that can make a pass due.
  const auto just_ran = [&] {
    sql("DELETE FROM vault_sync_state WHERE k IN ('last_reconcile_ms', 'reconcile_waiting') OR k LIKE 'rekeyed_%'");
    sql("INSERT INTO vault_sync_state (k, v) VALUES ('last_reconcile_ms', '" + std::to_string(clock.now_ms()) + "')");
  };
  struct Case {
    const char* name;
    std::function<void()> since;
    bool due;
  };
  // The cases run in order on one database, so entries saved by earlier ones are still there. That
  // is why the lookup in the later move case filters on the personal vault, while the first lookup
  // can take the only live entry.
  const std::vector<Case> cases = {
      {"nothing since the last pass", [] {}, false},
      {"a teammate still waits for a key", [&] { sql("INSERT INTO vault_sync_state (k, v) VALUES ('reconcile_waiting', '1')"); }, true},
      {"nobody waits", [&] { sql("INSERT INTO vault_sync_state (k, v) VALUES ('reconcile_waiting', '0')"); }, false},
      {"another computer drew a new team key", [&] { sql("INSERT INTO vault_sync_state (k, v) VALUES ('rekeyed_v1', '1')"); }, true},
      {"a sign-in was shared",
       [&] {
         std::string id;
         {
           auto l = db_state().lock("test");
           auto v = (*l)->query_value<std::string>("SELECT entry_id FROM vault_entries WHERE deleted = 0");
           if (v && *v) id = **v;
         }
         ASSERT_FALSE(id.empty());
         ASSERT_EQ(error_of("set_credential_shared", {{"id", id}, {"shared", true}}), "");
       },
       true},
      // A sign-in landing in the workspace's own vault is for the pass to take into the
      // team's, however it came there.
      {"a sign-in was saved to the workspace", [&] { save("https://b.example", "ann", kCanary); }, true},
      {"a sign-in was moved into the workspace",
       [&] {
         auto r = call("save_credential",
                       {{"scope", "personal"}, {"origin", "https://c.example"}, {"username", "ann"}, {"password", kCanary}});
         ASSERT_TRUE(r) << r.error().message;
         std::string id;
         {
           auto l = db_state().lock("test");
           auto v = (*l)->query_value<std::string>(
               "SELECT e.entry_id FROM vault_entries e JOIN vaults v ON v.vault_id = e.vault_id WHERE v.kind = 'personal' "
               "AND e.deleted = 0");
           if (v && *v) id = **v;
         }
         ASSERT_FALSE(id.empty());
         // Saving the personal sign-in is only preparation. Resetting again here makes sure that
         // the move itself is what makes the pass due.
         just_ran();
         auto moved = call("move_credentials", {{"ids", Json::array({id})}, {"scope", "workspace"}, {"workspaceId", "ws-a"}});
         ASSERT_TRUE(moved) << moved.error().message;
       },
       true},
      {"the memberships changed (a teammate joined, a grant changed)",
       [&] { ASSERT_TRUE(cache.note_reply(cache.generation(), R"([{"id":"ws-a","grants":["passwords"]}])")); },
       true},
  };
  for (const auto& c : cases) {
    // The reset has to come before the case's own change, or it would wipe the very trace being
    // tested.
    just_ran();
    c.since();
    EXPECT_EQ(pwshare_reconcile_due(*app), c.due) << c.name;
  }
}

TEST_F(Sharing, ConfirmingAHeldKeyRepinsAndTombstonesTheWraps) {
  save("https://a.example", "ann", kCanary);
  migrate();
  const auto roster = roster_of({{&bob, R"({"shareCreds": true})"}});
  carry_out(plan({{bob.account, bob.key_b64()}}, roster));
  // To the planner this looks the same as a swapped key, so it is held back until the user
  // confirms it.
  const auto reset = make_teammate(bob.account, "Bob");  // Bob reset his vault
  EXPECT_EQ(plan({{bob.account, reset.key_b64()}}, roster).blocked, 1u);

  // An empty id and an unknown account get the same answer as a member without a held key, so the
  // command only ever acts on a key that is pending.
  EXPECT_EQ(error_of("pwshare_confirm_member_key", {{"accountId", ""}}), "nothing pending for that member");
  EXPECT_EQ(error_of("pwshare_confirm_member_key", {{"accountId", "acc-nobody"}}), "nothing pending for that member");
  // Moving the clock by one second shows that confirming stamps a new pin time: 1800000000000
  // becomes 1800000001000.
  clock.advance_ms(1000);
  auto r = call("pwshare_confirm_member_key", {{"accountId", bob.account}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_member_pins WHERE account_id = 'acc-bob' AND pending_key IS NULL "
                  "AND pinned_at = 1800000001000"),
            1);
  // The old wrap was sealed to the key the member no longer has. Marking it deleted is also what
  // lets the next pass see a member without a wrap and add one for the new key.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_keys WHERE recipient_user_id = 'acc-bob' AND deleted = 1 AND dirty = 1"), 1);
  EXPECT_EQ(error_of("pwshare_confirm_member_key", {{"accountId", bob.account}}), "nothing pending for that member");

  // The next pass wraps to the confirmed key, reviving the row.
  auto p = plan({{bob.account, reset.key_b64()}}, roster);
  ASSERT_TRUE(p.plan);
  EXPECT_EQ(carry_out(p).wrapped, 1u);
  EXPECT_EQ(key_for(reset), session_key(team_vault()));
}

TEST_F(Sharing, SignedOutTheStatusRefusesAndThePassTouchesNothing) {
  EXPECT_EQ(error_of("pwshare_status", {{"workspaceId", "ws-a"}}), "not signed in");
  // Unlike the status command, a pass while signed out succeeds with nothing done. It must not
  // write last_reconcile_ms, or the first real pass after signing in would be put off by ten
  // minutes.
  auto r = call("pwshare_reconcile_now");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["wrapped"], 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_sync_state WHERE k = 'last_reconcile_ms'"), 0);
  EXPECT_TRUE(app->events("pwshare-status-changed").empty());
}

TEST_F(Sharing, ShareAndKeepPrivateMoveOnlyWorkspacePasswordsWithConsentAndTheRole) {
  save("https://a.example", "ann", kCanary);
  // Finds the live entry in a vault of the given kind, or gives an empty string. It is clear only
  // while each kind holds at most one live entry, which the test keeps to.
  auto id_in = [&](const char* kind) {
    auto l = db_state().lock("test");
    auto v = (*l)->query_value<std::string>(
        std::string("SELECT e.entry_id FROM vault_entries e JOIN vaults v ON v.vault_id = e.vault_id WHERE v.kind = '") +
        kind + "' AND e.deleted = 0");
    return v && *v ? **v : std::string();
  };
  const auto first = id_in("workspace");
  ASSERT_FALSE(first.empty());
  auto& cache = app->states().get<sync::MembershipCache>();
  const auto shared = [&](const std::string& id, bool on) {
    return error_of("set_credential_shared", {{"id", id}, {"shared", on}});
  };
  // The refusals come in a fixed order: an unknown id first, then missing consent, then the role.
  // With consent given and the cache still empty, an unknown role is refused just as "member" is.
  EXPECT_EQ(shared("nope", true), "not found");
  EXPECT_EQ(shared(first, true), kConsentFirst);
  ASSERT_EQ(error_of("pwshare_ack_consent"), "");
  EXPECT_EQ(shared(first, true), kOwnerOrAdminShares);
  cache.replace({{"ws-a", "member"}});
  EXPECT_EQ(shared(first, true), kOwnerOrAdminShares);
  // Asking for the state an entry is already in changes nothing, so it succeeds even for a plain
  // member and leaves the id as it was.
  EXPECT_EQ(shared(first, false), "") << "already private: nothing changes";
  EXPECT_EQ(id_in("workspace"), first);
  cache.replace({{"ws-a", "owner"}});
  EXPECT_EQ(shared(first, true), "");
  const auto moved = id_in("team");
  ASSERT_FALSE(moved.empty());
  // Sharing stores the entry in the other vault under a new id, so a caller must not go on using
  // the old one after a move.
  EXPECT_NE(moved, first);
  EXPECT_EQ(shared(moved, true), "");
  EXPECT_EQ(id_in("team"), moved) << "already shared keeps its id";
  EXPECT_EQ(shared(moved, false), "");
  EXPECT_FALSE(id_in("workspace").empty());

  ASSERT_TRUE(call("save_credential", {{"scope", "personal"}, {"origin", "https://p.example"}, {"username", "me"},
                                       {"password", "pw"}}));
  const auto personal = id_in("personal");
  // A personal entry is refused in both directions. Keeping it private is not treated as already
  // done, since sharing does not apply to it at all.
  EXPECT_EQ(shared(personal, false), "Only a Workspace's passwords can be shared.");
  EXPECT_EQ(shared(personal, true), "Only a Workspace's passwords can be shared.");

  // A damaged entry cannot move, and says so.
  const auto again = id_in("workspace");
  // The entry lies in the workspace vault again, and the role and consent are in place, so the
  // unreadable blob is the only thing left that can stop the move.
  sql("UPDATE vault_entries SET enc_blob = x'00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff0011' "
      "WHERE entry_id = '" + again + "'");
  EXPECT_EQ(shared(again, true), kCannotMove);
  ASSERT_EQ(error_of("vault_lock"), "");
  EXPECT_EQ(shared(again, true), "vault is locked");
}

TEST_F(Sharing, ThePreviewListsSitesByBytesStablyAndNoPassword) {
  save("https://b.example", "first-b", kCanary);
  save("https://a.example", "only-a", kCanary);
  save("https://b.example", "second-b", kCanary);
  auto r = call("pwshare_shared_preview", {{"workspaceId", "ws-a"}});
  ASSERT_TRUE(r) << r.error().message;
  // Sites sort by their bytes, and entries of the same site keep the order in which they were
  // saved: first-b comes before second-b although only-a was saved between them.
  EXPECT_EQ(*r, Json::parse(R"([{"site": "https://a.example", "username": "only-a"},
                                {"site": "https://b.example", "username": "first-b"},
                                {"site": "https://b.example", "username": "second-b"}])"));
  EXPECT_EQ(r->dump().find(kCanary), std::string::npos);
  // A workspace without any vault gives an empty list. A locked vault gives an error instead, so
  // that "nothing is shared" is not shown when the entries simply cannot be read.
  EXPECT_EQ(call("pwshare_shared_preview", {{"workspaceId", "ws-none"}}).value(), Json::array());
  ASSERT_EQ(error_of("vault_lock"), "");
  EXPECT_EQ(error_of("pwshare_shared_preview", {{"workspaceId", "ws-a"}}), "vault is locked");
}

}  // namespace
}  // namespace zv::vault
