/*
 * Runs the reset command against a real set-up and looks at what it leaves in the tables, the
 * session, the sync state and the log. Rows are planted with SQL in each state that matters (own
 * or shared, live or deleted, dirty or not), so one reset shows which are pushed as deletions and
 * which only vanish here. The last test makes the vault lock fail, to fix the order of the steps.
 */
#include <algorithm>

#include "vault/test_world.h"

namespace zv::vault::testing {
namespace {

class ResetTest : public VaultWorld {
 protected:
  bool logged_reset() {
    const auto lines = log_lines();
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& l) { return l.find("VAULTSYNC vault RESET by user") != std::string::npos; });
  }
  // Gives nothing when the key has no row, which is how the tests tell a deleted key from one set
  // to "0".
  std::optional<std::string> sync_state(const std::string& key) {
    auto l = db_state().lock("test");
    return vault_sync_state_get(**l, key);
  }
};

// With nothing set up the statements match no rows, which is no error, and the command still
// writes merge_pending and the log line.
TEST_F(ResetTest, WithoutAnIdentity) {
  EXPECT_EQ(*call("vault_reset"), Json(nullptr));
  EXPECT_EQ(sync_state("merge_pending"), "0");
  EXPECT_TRUE(logged_reset());
  EXPECT_EQ(status(), "unset");
}

TEST_F(ResetTest, EveryRowOfThisAccountBecomesADirtyTombstoneAndTeamCopiesStayHere) {
  const std::string code = setup();
  // Row 'unsorted' has an empty origin. The reset asks for 'mine' exactly, so it is handled like a
  // team copy and its dirty mark is taken away. Rows 'gone' and 'e2' are tombstones from the
  // start.
  sql(R"SQL(
    INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, updated_at, dirty, deleted, origin) VALUES
      ('p', 'local', 'personal', NULL, 1, 10, 0, 0, 'mine'),
      ('gone', 'local', 'workspace', 'w', 1, 11, 0, 1, 'mine'),
      ('team', 'local', 'team', 'w', 1, 12, 0, 0, 'shared'),
      ('unsorted', 'local', 'team', 'w', 1, 13, 1, 0, '');
    INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, dirty, deleted) VALUES
      ('p', 'local', x'01', 1, 20, 0, 0), ('p', 'member-2', x'02', 1, 21, 0, 0),
      ('gone', 'local', x'03', 1, 22, 0, 1), ('team', 'local', x'04', 1, 23, 1, 0);
    INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, dirty, deleted) VALUES
      ('e1', 'p', x'05', 30, 0, 0), ('e2', 'gone', x'06', 31, 0, 1), ('e3', 'team', x'07', 32, 1, 0),
      ('e4', 'unsorted', x'08', 33, 0, 0);
    INSERT INTO vault_sync_state (k, v) VALUES ('pending_cloud_identity', '{}'), ('bak_identity', '{}'),
      ('merge_pending', '1'), ('cur_keys', '9'), ('backfill_team', '1'), ('maintenance_pending', '1');
    INSERT INTO vault_ignored VALUES ('local', 'w', 'https://a.test');
  )SQL");
  // Moves the time on from the set-up, so the stamp checked below can only come from the reset.
  clock.advance_ms(1000);
  const std::int64_t now = clock.now_ms();
  ASSERT_TRUE(call("vault_reset"));

  EXPECT_EQ(status(), "unset");
  EXPECT_FALSE(session());
  EXPECT_EQ(call("vault_unlock", {{"masterPassword", kPassword}}).error().message, "vault is not set up");
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_identity"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_device"), 0);
  // This account's live rows: tombstones to push, stamped now.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vaults WHERE vault_id = 'p' AND deleted = 1 AND dirty = 1 AND updated_at = " +
                  std::to_string(now)),
            1);
  // Two rows: the key wrapped for this user and the one for member-2 both belong to vault 'p', and
  // the reset goes by vault, not by recipient.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_keys WHERE vault_id = 'p' AND deleted = 1 AND dirty = 1 AND updated_at = " +
                  std::to_string(now)),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries WHERE entry_id = 'e1' AND deleted = 1 AND dirty = 1 AND "
                  "updated_at = " + std::to_string(now)),
            1);
  // Rows that were tombstones already keep their stamps.
  EXPECT_EQ(count("SELECT updated_at FROM vaults WHERE vault_id = 'gone'"), 11);
  EXPECT_EQ(count("SELECT updated_at FROM vault_keys WHERE vault_id = 'gone'"), 22);
  EXPECT_EQ(count("SELECT updated_at FROM vault_entries WHERE entry_id = 'e2'"), 31);
  // Team copies shared by others: gone here, never pushed as deletions.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vaults WHERE vault_id IN ('team', 'unsorted') AND deleted = 1 AND dirty = 0"), 2);
  // This key and entry e3 were dirty before. Had the mark stayed, the next push would have sent
  // their deletion to the whole team.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_keys WHERE vault_id = 'team' AND deleted = 1 AND dirty = 0"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries WHERE entry_id IN ('e3', 'e4') AND deleted = 1 AND dirty = 0"), 2);
  // A copy dropped only here keeps its old stamp of 32, since the time is set just on rows that
  // are to be pushed.
  EXPECT_EQ(count("SELECT updated_at FROM vault_entries WHERE entry_id = 'e3'"), 32);
  // The split-identity state is cleared; the other bookkeeping stays.
  EXPECT_EQ(sync_state("pending_cloud_identity"), std::nullopt);
  EXPECT_EQ(sync_state("bak_identity"), std::nullopt);
  EXPECT_EQ(sync_state("merge_pending"), "0");
  EXPECT_EQ(sync_state("cur_keys"), "9");
  EXPECT_EQ(sync_state("backfill_team"), "1");
  EXPECT_EQ(sync_state("maintenance_pending"), "1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_ignored"), 1);
  EXPECT_TRUE(logged_reset());

  // No device unlock until a new set-up, whose keys the old secrets do not open.
  vault_device_unlock(*app);
  EXPECT_EQ(status(), "unset");
  setup("a brand new password");
  // Locked first, so that the two attempts below depend on the old password and the old recovery
  // key and not on a session left open by the set-up.
  ASSERT_TRUE(call("vault_lock"));
  EXPECT_EQ(call("vault_unlock", {{"masterPassword", kPassword}}).error().message, "wrong password");
  EXPECT_EQ(call("vault_unlock_with_recovery", {{"recoveryKey", code}, {"newMasterPassword", "whatever it is"}})
                .error()
                .message,
            "invalid recovery key");
}

TEST_F(ResetTest, APoisonedVaultStateFailsAfterTheTablesAreReset) {
  setup();
  {
    // Held in a block of its own, so the lock is free again when the command asks for it.
    auto l = vault().lock();
    l->poison();
  }
  // The reset takes the vault lock after its SQL statements. The error therefore reaches the
  // caller with the identity row already gone, and the log line, which comes last, is never
  // written.
  EXPECT_EQ(call("vault_reset").error().message, "poisoned lock: another task failed inside");
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_identity"), 0);
  EXPECT_FALSE(logged_reset());
}

}  // namespace
}  // namespace zv::vault::testing
