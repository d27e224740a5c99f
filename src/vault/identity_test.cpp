/*
 * Runs the vault's identity commands through the fixture's dispatcher and checks both the answers
 * and the rows they leave. Tests take a copy of the identity row before and after a command, so
 * that a column which must change and one which must stay are told apart byte by byte. Time comes
 * from the fixture's clock, which moves only when a test advances it, so stamps are compared for
 * equality. The vault and poisoning tests take the locks themselves, because they work on the
 * session and its state directly.
 */
#include <regex>

#include <sodium.h>

#include "core/uuid.h"
#include "store/crypto.h"
#include "vault/test_world.h"

namespace zv::vault::testing {
namespace {

using store::SecretBytes;

// The identity row's columns as bytes.
struct Identity {
  // Strings serve as byte buffers here: they keep their length, so a zero byte inside a salt or
  // sealed key does not cut a comparison short.
  std::string kdf_salt, recovery_salt, enc_usk_master, enc_usk_recovery, public_key, enc_private_key;
  std::int64_t created_at = 0, updated_at = 0, dirty = 0;
};

class IdentityTest : public VaultWorld {
 protected:
  // Returns a copy and gives the database lock back on return, so a command called next can take
  // it.
  Identity identity() {
    Identity id;
    auto l = db_state().lock("test");
    auto st = (*l)->prepare(
        "SELECT kdf_salt, recovery_salt, enc_usk_master, enc_usk_recovery, public_key, enc_private_key, created_at, "
        "updated_at, dirty FROM vault_identity WHERE user_id = 'local'");
    // EXPECT and not ASSERT, because the fatal form needs a function that returns void. With no
    // identity row the test is marked failed here but goes on.
    EXPECT_TRUE(st && *st->step());
    // Filled by position: the SELECT list, these indexes and the order of the struct's members
    // have to change together.
    id = {st->blob(0), st->blob(1), st->blob(2), st->blob(3), st->blob(4), st->blob(5),
          st->int64(6), st->int64(7), st->int64(8)};
    return id;
  }
  // A failed ASSERT leaves only this helper; the calling test carries on, already marked as
  // failed.
  void reset() { ASSERT_TRUE(call("vault_reset")); }
  // The default password has 15 characters, enough for the ten-character rule, so a refusal in a
  // test that uses it comes from the key.
  Result<Json> recover(const std::string& key, const std::string& password = "a new password!") {
    return call("vault_unlock_with_recovery", {{"recoveryKey", key}, {"newMasterPassword", password}});
  }
};

TEST_F(IdentityTest, SetUpMakesTheIdentityAndOpensTheVault) {
  EXPECT_EQ(status(), "unset");
  const std::string code = setup();
  // Eight groups of four symbols from a 32-letter alphabet without I, L, O and U. At 5 bits a
  // symbol, 32 symbols carry 160 bits, the 20 random bytes of the code.
  EXPECT_TRUE(std::regex_match(code, std::regex("([0-9A-HJKMNP-TV-Z]{4}-){7}[0-9A-HJKMNP-TV-Z]{4}"))) << code;
  EXPECT_EQ(status(), "unlocked");
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_device WHERE user_id = 'local'"), 1);
  // Set-up makes no vault; vaults come later, through create_vault_with_keys.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vaults"), 0);

  const auto id = identity();
  EXPECT_EQ(id.created_at, clock.now_ms());
  EXPECT_EQ(id.updated_at, id.created_at);
  EXPECT_EQ(id.dirty, 1);
  EXPECT_EQ(id.kdf_salt.size(), 16u);
  // Each of the two copies has a salt of its own.
  EXPECT_NE(id.kdf_salt, id.recovery_salt);
  EXPECT_EQ(id.enc_usk_master.size(), 72u);
  // Both copies open to one user secret key, which opens the private key of the public key.
  auto master = store::derive_password_key(kPassword, id.kdf_salt);
  // The recovery copy's key is derived from what keep_alnum_upper leaves of the code, not from the
  // dashed text that the user is shown.
  auto recovery = store::derive_password_key(keep_alnum_upper(code).view(), id.recovery_salt);
  auto usk1 = store::open_sealed(master->view(), id.enc_usk_master);
  auto usk2 = store::open_sealed(recovery->view(), id.enc_usk_recovery);
  // Fatal, since the lines below dereference both results.
  ASSERT_TRUE(usk1 && usk2);
  EXPECT_TRUE(*usk1 == *usk2);
  auto secret = store::open_sealed(usk1->view(), id.enc_private_key);
  ASSERT_TRUE(secret);
  unsigned char pub[32];
  // Computes the X25519 public key from the opened private key. Equality with the stored column
  // proves that the two belong together, which opening the seal alone would not.
  ASSERT_EQ(crypto_scalarmult_base(pub, secret->data()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pub), 32), id.public_key);
  // The open session must hold the very key that both sealed copies give; otherwise what it seals
  // could not be opened after the next unlock.
  EXPECT_TRUE(session()->usk == *usk1);

  // A second set-up changes nothing.
  EXPECT_EQ(error_of("vault_setup", {{"masterPassword", "another long password"}}), "vault already set up");
  const auto after = identity();
  // The same sealed bytes as before mean that the refused call did not seal the key again under
  // the other password.
  EXPECT_EQ(after.enc_usk_master, id.enc_usk_master);
  EXPECT_TRUE(session()->usk == *usk1);
}

// The length is counted after outer white space is dropped, yet the password itself is used as
// typed. Each case starts without an identity, so the row count shows whether that one call wrote
// anything.
TEST_F(IdentityTest, TheMasterPasswordRule) {
  struct Case {
    std::string password;
    const char* error;  // "" = accepted
  };
  // In UTF-8 these nine letters take 18 bytes. Their refusal shows that characters are counted,
  // not bytes; the next case adds a tenth letter and passes.
  const std::string accented9 = "ééééééééé";
  // Worked cases: two spaces, nine letters and two spaces are 13 characters but count as 9, so
  // they are refused. The no-break and ideographic spaces are trimmed like ASCII ones. Six letters
  // with five spaces between them count as 11 and pass. At the upper end 1024 is taken and 1025 is
  // not.
  const std::vector<Case> cases = {
      {"   abc   ", "master password must be at least 10 characters"},
      {"  abcdefghi  ", "master password must be at least 10 characters"},
      {"\t\u00a0abcdefghi\u3000\n", "master password must be at least 10 characters"},
      {" " + accented9 + " ", "master password must be at least 10 characters"},
      {" " + accented9 + "é ", ""},
      {"  abcdefghij  ", ""},
      {"a b c d e f", ""},  // inner spaces count
      {std::string(1024, 'x'), ""},
      {std::string(1025, 'x'), "master password is too long"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of("vault_setup", {{"masterPassword", c.password}}), c.error) << c.password;
    // The first character of an empty error text is the terminating zero, so an accepted case
    // expects one row and a refused one none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM vault_identity"), *c.error ? 0 : 1) << c.password;
    // Without this, the case after an accepted one would get "vault already set up" in place of
    // its own answer.
    if (!*c.error) reset();
  }
  // The derivation takes the spaces too.
  setup("  abcdefghij  ");
  ASSERT_TRUE(call("vault_lock"));
  // The trimmed form has ten characters and would pass the length rule, so only the derivation can
  // tell it from the real password.
  EXPECT_EQ(error_of("vault_unlock", {{"masterPassword", "abcdefghij"}}), "wrong password");
  EXPECT_EQ(error_of("vault_unlock", {{"masterPassword", "  abcdefghij  "}}), "");
  // Unlocking checks the upper limit too and names it, instead of answering "wrong password".
  EXPECT_EQ(error_of("vault_unlock", {{"masterPassword", std::string(1025, 'x')}}), "master password is too long");
  // Wrong types get the dispatcher's texts, naming no value.
  EXPECT_EQ(error_of("vault_unlock", {{"masterPassword", 5}}),
            "invalid args `masterPassword` for command `vault_unlock`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of("vault_unlock"),
            "invalid args `masterPassword` for command `vault_unlock`: command vault_unlock missing required key "
            "masterPassword");
}

TEST_F(IdentityTest, RecoveryKeyForms) {
  // The code's 20 random bytes are zero, so every symbol is "0".
  store::detail::ScopedRandomSource zeros([](unsigned char* out, std::size_t n) {
    // Static, so the count runs on from call to call and the salts and keys drawn differ from each
    // other. Only a draw of exactly 20 bytes gets zeros; another value of that length drawn here
    // would be zero as well.
    static unsigned char counter = 1;
    for (std::size_t i = 0; i < n; ++i) out[i] = n == 20 ? 0 : counter++;
    return true;
  });
  const std::string code = setup();
  ASSERT_EQ(code, "0000-0000-0000-0000-0000-0000-0000-0000");
  // The letter O is not in the alphabet and is not read as the digit 0, although the two look
  // alike.
  EXPECT_EQ(error_of("vault_unlock_with_recovery", {{"recoveryKey", "OOOO-OOOO-OOOO-OOOO-OOOO-OOOO-OOOO-OOOO"},
                                                    {"newMasterPassword", "a new password!"}}),
            "invalid recovery key");
  std::string lower = code, spaced = code, bare;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  for (char& c : spaced) c = c == '-' ? ' ' : c;
  for (char c : code) if (c != '-') bare += c;
  // The recovery key is not used up: the same code opens the vault in each round, while every
  // round sets the master password anew.
  for (const auto& form : {lower, spaced, bare, code}) {
    // Locked first, so that "unlocked" below can only come from the recovery.
    ASSERT_TRUE(call("vault_lock"));
    auto r = recover(form);
    EXPECT_TRUE(r) << form << ": " << r.error().message;
    EXPECT_EQ(status(), "unlocked");
  }
  // Every symbol here is a valid one, so the length is all that is wrong.
  EXPECT_EQ(error_of("vault_unlock_with_recovery", {{"recoveryKey", std::string(257, '0')},
                                                    {"newMasterPassword", "a new password!"}}),
            "invalid recovery key");
}

TEST_F(IdentityTest, RecoveryUnlockChangesTheMasterPasswordAndKeepsTheKey) {
  const std::string code = setup();
  const auto before = identity();
  ASSERT_TRUE(call("vault_lock"));
  // Moves the clock away from the set-up time; otherwise an updated_at that was never written
  // would still equal now.
  clock.advance_ms(5000);
  // A short new password is refused first, even with a wrong key.
  EXPECT_EQ(error_of("vault_unlock_with_recovery", {{"recoveryKey", "nonsense"}, {"newMasterPassword", "short"}}),
            "master password must be at least 10 characters");
  // These symbols are all in the alphabet, but there are 8 of them and not 32.
  EXPECT_EQ(error_of("vault_unlock_with_recovery", {{"recoveryKey", "AAAA-AAAA"}, {"newMasterPassword", "long enough now"}}),
            "invalid recovery key");
  ASSERT_TRUE(recover(code, "long enough now"));
  EXPECT_EQ(status(), "unlocked");
  const auto after = identity();
  // Recovery replaces the master salt and master copy only. The recovery pair and the key pair
  // stay byte for byte, so the same code still works afterwards.
  EXPECT_NE(after.kdf_salt, before.kdf_salt);
  EXPECT_NE(after.enc_usk_master, before.enc_usk_master);
  EXPECT_EQ(after.recovery_salt, before.recovery_salt);
  EXPECT_EQ(after.enc_usk_recovery, before.enc_usk_recovery);
  EXPECT_EQ(after.public_key, before.public_key);
  EXPECT_EQ(after.enc_private_key, before.enc_private_key);
  EXPECT_EQ(after.created_at, before.created_at);
  EXPECT_EQ(after.updated_at, clock.now_ms());
  ASSERT_TRUE(call("vault_lock"));
  EXPECT_EQ(error_of("vault_unlock", {{"masterPassword", kPassword}}), "wrong password");
  EXPECT_TRUE(call("vault_unlock", {{"masterPassword", "long enough now"}}));

  // With no identity the short password still comes first, then "vault is not set up".
  reset();
  EXPECT_EQ(error_of("vault_unlock_with_recovery", {{"recoveryKey", code}, {"newMasterPassword", "short"}}),
            "master password must be at least 10 characters");
  EXPECT_EQ(error_of("vault_unlock_with_recovery", {{"recoveryKey", code}, {"newMasterPassword", "long enough now"}}),
            "vault is not set up");
}

TEST_F(IdentityTest, ChangeAndNewRecoveryKey) {
  const std::string code = setup();
  ASSERT_TRUE(call("vault_lock"));
  const auto before = identity();
  clock.advance_ms(7000);
  EXPECT_EQ(error_of("vault_change_master", {{"oldPassword", "not the password"}, {"newPassword", "the next password"}}),
            "wrong password");
  EXPECT_EQ(error_of("vault_change_master", {{"oldPassword", kPassword}, {"newPassword", "tiny"}}),
            "master password must be at least 10 characters");
  // Neither the wrong old password nor the short new one may touch the stored copy.
  EXPECT_EQ(identity().enc_usk_master, before.enc_usk_master);
  ASSERT_TRUE(call("vault_change_master", {{"oldPassword", kPassword}, {"newPassword", "the next password"}}));
  // Changed while locked: still locked.
  EXPECT_EQ(status(), "locked");
  const auto changed = identity();
  EXPECT_EQ(changed.updated_at, clock.now_ms());
  EXPECT_EQ(changed.dirty, 1);
  // Only the wrapping of the user secret key changes, so the key pair keeps its identity.
  EXPECT_EQ(changed.public_key, before.public_key);
  EXPECT_EQ(changed.created_at, before.created_at);
  EXPECT_EQ(error_of("vault_unlock", {{"masterPassword", kPassword}}), "wrong password");
  // The device copy still opens the vault: the user secret key did not change.
  vault_device_unlock(*app);
  EXPECT_EQ(status(), "unlocked");

  // An open vault is not enough for a new recovery key: the current master password is asked for,
  // and the one replaced above no longer counts.
  EXPECT_EQ(error_of("regenerate_recovery_key", {{"masterPassword", kPassword}}), "wrong password");
  clock.advance_ms(1000);
  auto fresh = call("regenerate_recovery_key", {{"masterPassword", "the next password"}});
  ASSERT_TRUE(fresh) << fresh.error().message;
  const std::string next = fresh->get<std::string>();
  EXPECT_NE(next, code);
  // 32 symbols and 7 dashes.
  EXPECT_EQ(next.size(), 39u);
  EXPECT_EQ(identity().updated_at, clock.now_ms());
  EXPECT_NE(identity().recovery_salt, before.recovery_salt);
  EXPECT_EQ(status(), "unlocked");
  // The new key takes the place of the old one in the row, so the old code has nothing left to
  // open.
  EXPECT_EQ(recover(code).error().message, "invalid recovery key");
  EXPECT_TRUE(recover(next));
}

TEST_F(IdentityTest, AnIdentityThatDoesNotReadIsNotSetUp) {
  setup();
  // The text is exactly 16 characters long, so only its SQLite type is wrong, not its length.
  sql("UPDATE vault_identity SET kdf_salt = 'sixteen chars!!!'");  // text, not bytes
  EXPECT_EQ(error_of("vault_unlock", {{"masterPassword", kPassword}}), "vault is not set up");
  EXPECT_EQ(error_of("vault_change_master", {{"oldPassword", kPassword}, {"newPassword", "the next password"}}),
            "vault is not set up");
  sql("UPDATE vault_identity SET kdf_salt = x'00112233'");  // bytes of another length
  EXPECT_EQ(error_of("vault_unlock", {{"masterPassword", kPassword}}), "vault is not set up");
  EXPECT_EQ(error_of("regenerate_recovery_key", {{"masterPassword", kPassword}}), "vault is not set up");
  // The refused calls leave the damaged row as it was: not repaired, replaced or deleted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_identity WHERE length(kdf_salt) = 4"), 1);
}

TEST_F(IdentityTest, VaultsAreFoundOrMadeWithTheirKeys) {
  setup();
  // Database lock first, vault lock second, the same order as in import_legacy_list; taking them
  // in opposite orders on two threads could deadlock.
  auto dbl = db_state().lock("test");
  auto vl = vault().lock();
  // Dereferenced without a check, which is why set-up has to come first: it opens the session.
  VaultSession& s = ***vl;
  auto personal = create_vault_with_keys(**dbl, clock, s, "personal", std::nullopt);
  ASSERT_TRUE(personal) << personal.error().message;
  EXPECT_TRUE(is_uuid_v4(*personal));
  // The kind together with the workspace id picks the vault, so asking again gives the same id and
  // adds no row.
  EXPECT_EQ(*create_vault_with_keys(**dbl, clock, s, "personal", std::nullopt), *personal);
  auto w1 = create_vault_with_keys(**dbl, clock, s, "workspace", std::string("ws-1"));
  auto w2 = create_vault_with_keys(**dbl, clock, s, "workspace", std::string("ws-2"));
  ASSERT_TRUE(w1 && w2);
  EXPECT_NE(*w1, *w2);
  // Reads through the connection already locked here. A query that gives no value counts as -1,
  // which matches no expected count.
  auto one = [&](const char* q) { return (*dbl)->query_value<std::int64_t>(q)->value_or(-1); };
  EXPECT_EQ(one("SELECT COUNT(*) FROM vaults"), 3);
  EXPECT_EQ(one("SELECT COUNT(*) FROM vault_keys WHERE recipient_user_id = 'local' AND wrap_kind = 'usk' AND dirty = 1"), 3);
  EXPECT_EQ(s.vault_keys.size(), 3u);
  // The wrap is the session's key sealed under the user secret key.
  auto wrapped = (*dbl)->query_value<std::string>("SELECT wrapped_vk FROM vault_keys WHERE vault_id = ?1", *personal);
  auto opened = store::open_sealed(s.usk.view(), **wrapped);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(*opened == s.vault_keys[*personal]);

  // A deleted vault is not found again.
  ASSERT_TRUE((*dbl)->execute("UPDATE vaults SET deleted = 1 WHERE vault_id = ?1", *personal));
  auto again = create_vault_with_keys(**dbl, clock, s, "personal", std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *personal);

  // A key row that cannot be written leaves no vault row behind.
  ASSERT_TRUE((*dbl)->exec("CREATE TRIGGER no_keys BEFORE INSERT ON vault_keys BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  auto failed = create_vault_with_keys(**dbl, clock, s, "team", std::string("ws-9"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "disk full");
  EXPECT_EQ(one("SELECT COUNT(*) FROM vaults WHERE kind = 'team'"), 0);
  // Two personal vaults, the deleted one and its successor, and two workspaces make four. The
  // failed team vault must leave no key in memory either.
  EXPECT_EQ(s.vault_keys.size(), 4u);
}

TEST_F(IdentityTest, APoisonedVaultStateWritesNoIdentity) {
  {
    // The inner block gives the lock back before the command runs, so the command meets the poison
    // mark and not a held lock.
    auto l = vault().lock();
    l->poison();
  }
  EXPECT_EQ(error_of("vault_setup", {{"masterPassword", kPassword}}), "poisoned lock: another task failed inside");
  // Set-up writes two rows, and the failure must leave neither of them behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_identity"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_device"), 0);
  // With no identity the status needs no session.
  EXPECT_EQ(status(), "unset");
}

}  // namespace
}  // namespace zv::vault::testing
