#include "store/crypto.h"
#include "vault/test_world.h"

namespace zv::vault::testing {
namespace {

using store::Blob;
using store::SecretBytes;

class UnlockTest : public VaultWorld {
 protected:
  Result<Json> unlock(const std::string& password = kPassword) {
    return call("vault_unlock", {{"masterPassword", password}});
  }
  std::string public_key() {
    auto l = db_state().lock("test");
    return (*l)->query_value<std::string>("SELECT public_key FROM vault_identity")->value();
  }
  // A vault and its key row, the key wrapped as given.
  void add_vault(const std::string& id, const std::string& origin, const std::string& wrapped,
                 const std::string& wrap_kind = "usk") {
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->execute(
        "INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, origin) VALUES (?1, 'local', "
        "'team', 'ws', 1, ?2)",
        id, origin));
    ASSERT_TRUE((*l)->execute(
        "INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, wrap_kind) VALUES (?1, 'local', "
        "?2, 1, ?3)",
        id, Blob{wrapped}, wrap_kind));
  }
  std::string wrap_kind(const std::string& id) {
    auto l = db_state().lock("test");
    return (*l)->query_value<std::string>("SELECT wrap_kind FROM vault_keys WHERE vault_id = ?1", id)->value();
  }
};

TEST_F(UnlockTest, StatusUnlockAndLock) {
  EXPECT_EQ(status(), "unset");
  EXPECT_EQ(unlock().error().message, "vault is not set up");
  EXPECT_EQ(*call("vault_lock"), Json(nullptr));  // locking a locked vault is fine
  setup();
  ASSERT_TRUE(call("vault_lock"));
  EXPECT_EQ(status(), "locked");
  EXPECT_EQ(unlock("correct horse battery ").error().message, "wrong password");
  EXPECT_EQ(unlock(" correct horse battery").error().message, "wrong password");
  EXPECT_EQ(status(), "locked");
  ASSERT_TRUE(unlock());
  EXPECT_EQ(status(), "unlocked");
  const auto first = session();
  // Unlocking again replaces the session with a fresh one of the same keys.
  clock.advance_ms(1000);
  ASSERT_TRUE(unlock());
  EXPECT_EQ(session()->last_use_ms, clock.boot_ms());
  EXPECT_TRUE(session()->usk == first->usk);
  EXPECT_EQ(session()->account_id, "acc-1");

  // An identity row whose count cannot be taken reads as unset, even with a session open.
  sql("DELETE FROM vault_identity");
  EXPECT_EQ(status(), "unset");
}

TEST_F(UnlockTest, TheIdleGate) {
  setup();
  put_setting("vault_lock_by_default", "1");
  put_setting("vault_autolock_mins", "1");
  ASSERT_TRUE(unlock());
  clock.advance_ms(59'000);
  EXPECT_EQ(status(), "unlocked");  // and the clock starts again
  clock.advance_ms(60'000);
  EXPECT_EQ(status(), "unlocked");  // exactly the timeout still counts as open
  clock.advance_ms(60'001);
  EXPECT_EQ(status(), "locked");
  EXPECT_FALSE(session());
  clock.advance_ms(1);
  EXPECT_EQ(status(), "locked");

  // Time asleep counts as idle time.
  ASSERT_TRUE(unlock());
  clock.suspend_ms(61'000);
  EXPECT_FALSE(vault_is_unlocked(*app));
  EXPECT_FALSE(vault_session_key(*app));

  // The other readers renew the last use like any access.
  ASSERT_TRUE(unlock());
  clock.advance_ms(50'000);
  EXPECT_TRUE(vault_session_key(*app));
  clock.advance_ms(50'000);
  EXPECT_TRUE(vault_is_unlocked(*app));
  clock.advance_ms(50'000);
  EXPECT_EQ(status(), "unlocked");
  // A lookup that is not the user's own use does not keep the vault open.
  {
    auto vl = vault().lock();
    clock.advance_ms(40'000);
    EXPECT_TRUE(vault_session_peek(vault(), *vl, 60, "acc-1"));
    clock.advance_ms(40'000);
    EXPECT_FALSE(vault_session_peek(vault(), *vl, 60, "acc-1"));
  }
  EXPECT_EQ(status(), "locked");
}

TEST_F(UnlockTest, TheSessionBelongsToItsAccount) {
  setup();
  EXPECT_EQ(status(), "unlocked");
  db_state().lock("test")->set_account_id("acc-2");
  EXPECT_EQ(status(), "locked");
  EXPECT_FALSE(session());
  db_state().lock("test")->set_account_id("acc-1");
  EXPECT_EQ(status(), "locked");
}

TEST_F(UnlockTest, OwnVaultsTakeOnlyWrapsUnderTheUserSecretKey) {
  setup();
  const auto usk = session()->usk;
  const std::string pub = public_key();
  const SecretBytes k_mine(std::string(32, 'm')), k_shared(std::string(32, 's')), k_new(std::string(32, 'n'));
  // Own vault: a proper wrap, and a sealed box (anyone with the public key, a server say,
  // could have made it) under both labels.
  add_vault("mine-ok", "mine", *store::seal(usk.view(), k_mine.view()));
  add_vault("mine-box", "mine", *store::seal_to_public_key(pub, k_new.view()));
  add_vault("mine-x", "mine", *store::seal_to_public_key(pub, k_new.view()), "x25519");
  // Team vaults of others: the box is theirs to use, and is relabelled.
  add_vault("shared-box", "shared", *store::seal_to_public_key(pub, k_shared.view()));
  add_vault("new-box", "", *store::seal_to_public_key(pub, k_shared.view()));
  // An x25519 row that does not open as a box is not tried under the user secret key.
  add_vault("shared-x-bad", "shared", *store::seal(usk.view(), k_shared.view()), "x25519");
  // Rows that do not read, or keys of another length, are passed over.
  add_vault("short", "mine", *store::seal(usk.view(), "short"));
  sql("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at) VALUES ('text', 'local', 'abc', 1)");
  ASSERT_TRUE(call("vault_lock"));
  ASSERT_TRUE(unlock());
  const auto s = session();
  std::set<std::string> ids;
  for (const auto& [id, key] : s->vault_keys) ids.insert(id);
  EXPECT_EQ(ids, (std::set<std::string>{"mine-ok", "shared-box", "new-box"}));
  EXPECT_TRUE(s->vault_keys.at("mine-ok") == k_mine);
  EXPECT_TRUE(s->vault_keys.at("shared-box") == k_shared);
  EXPECT_EQ(wrap_kind("mine-box"), "usk");
  EXPECT_EQ(wrap_kind("shared-box"), "x25519");
  EXPECT_EQ(wrap_kind("new-box"), "x25519");
  EXPECT_EQ(wrap_kind("shared-x-bad"), "x25519");

  // The usk-only reader takes what opens under the given key, whatever the label.
  auto l = db_state().lock("test");
  auto plain = load_usk_vault_keys(**l, usk);
  std::set<std::string> plain_ids;
  for (const auto& [id, key] : plain) plain_ids.insert(id);
  EXPECT_EQ(plain_ids, (std::set<std::string>{"mine-ok", "shared-x-bad"}));
}

TEST_F(UnlockTest, APrivateKeyThatIsNotThePublishedOneRefusesTheUnlock) {
  setup();
  ASSERT_TRUE(call("vault_lock"));
  sql("UPDATE vault_identity SET public_key = zeroblob(32)");
  EXPECT_EQ(unlock().error().message, "open failed (wrong key or corrupt data)");
  EXPECT_EQ(status(), "locked");
  sql("UPDATE vault_identity SET enc_private_key = x'0011'");
  EXPECT_EQ(unlock().error().message, "ciphertext too short");
}

TEST_F(UnlockTest, KeyFromBytes) {
  EXPECT_TRUE(key_from_bytes(SecretBytes(std::string(32, 'a'))));
  EXPECT_EQ(key_from_bytes(SecretBytes(std::string(31, 'a'))).error().message, "bad key length");
  EXPECT_EQ(key_from_bytes(SecretBytes(std::string(33, 'a'))).error().message, "bad key length");
  EXPECT_EQ(now_unix_ms(clock), clock.now_ms());
  clock.set_wall_ms(-5);
  EXPECT_EQ(now_unix_ms(clock), 0);
}

}  // namespace
}  // namespace zv::vault::testing
