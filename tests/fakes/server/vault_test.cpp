// The vault group over raw HTTP: ownership of vault ids, the newer stamp, the account's one
// identity, pages behind the cursors, what a restart keeps and what an account's deletion
// takes.
#include "test_support.h"

namespace zv::standin::testing {
namespace {

// Carries each key check_vault requires; `workspaceId` is the one that may be null. Ids and stamps
// vary by case, the kind stays fixed.
Json vault(const std::string& id, std::int64_t at, bool deleted = false) {
  return {{"vaultId", id}, {"kind", "personal"}, {"workspaceId", nullptr}, {"inheritParent", false}, {"updatedAt", at},
          {"deleted", deleted}};
}
// Also serves as the expected value on a pull, since the server returns an entry's record as it
// was pushed.
Json entry(const std::string& id, const std::string& vault_id, const std::string& blob, std::int64_t at) {
  return {{"entryId", id}, {"vaultId", vault_id}, {"encBlob", blob}, {"updatedAt", at}, {"deleted", false}};
}
// Only the public key and the stamp decide whether an identity is stored; the other fields just
// have to be strings.
Json wire_identity(const std::string& public_key, std::int64_t at) {
  return {{"kdfSalt", "a"},        {"recoverySalt", "b"},  {"encUskMaster", "c"}, {"encUskRecovery", "d"},
          {"publicKey", public_key}, {"encPrivateKey", "f"}, {"updatedAt", at}};
}

class VaultGroupTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    ann = control("POST", "/control/accounts", {{"email", "ann@vault.test"}, {"password", "password1"}})["accountId"];
    bo = control("POST", "/control/accounts", {{"email", "bo@vault.test"}, {"password", "password1"}})["accountId"];
    ann_tok = sign_in("ann@vault.test", "password1");
    bo_tok = sign_in("bo@vault.test", "password1");
  }
  Answer push(const std::string& tok, Json body) { return call(*api(), "POST", "/v1/vault/push", body, token(tok)); }
  // A cursor of 0 asks for everything, as sequence numbers start at 1 and a pull takes rows
  // strictly above the cursor. All four are sent because a missing one is refused.
  Answer pull(const std::string& tok, std::int64_t i = 0, std::int64_t v = 0, std::int64_t k = 0, std::int64_t e = 0) {
    return call(*api(), "GET",
                "/v1/vault/pull?identitySince=" + std::to_string(i) + "&vaultsSince=" + std::to_string(v) +
                    "&keysSince=" + std::to_string(k) + "&entriesSince=" + std::to_string(e),
                nullptr, token(tok));
  }
  // Takes entries before keys. All three lists are present even when empty, since a push lacking
  // one is refused; a caller adds `identity` itself.
  static Json body(Json vaults, Json entries = Json::array(), Json keys = Json::array()) {
    return {{"vaults", vaults}, {"keys", keys}, {"entries", entries}};
  }
  // Account ids go into control paths, tokens into the API calls.
  std::string ann, bo, ann_tok, bo_tok;
};

TEST_F(VaultGroupTest, OwnershipStampsAndTheOneIdentity) {
  auto b = body({vault("v1", 5)}, {entry("e1", "v1", "AAAA", 5)},
                {{{"vaultId", "v1"}, {"wrappedVk", "Kw=="}, {"updatedAt", 5}, {"deleted", false}}});
  b["identity"] = wire_identity("PK-ann", 5);
  // Four rows: identity, vault, key, entry, numbered 1 to 4 in that order. The key and entry are
  // accepted because their vault is stored earlier in the same push.
  EXPECT_EQ(push(ann_tok, b).body, (Json{{"stored", 4}, {"ignored", 0}}));
  // Bo may not write into ann's vault, nor take its id.
  EXPECT_EQ(push(bo_tok, body({vault("v1", 9)}, {entry("e2", "v1", "BBBB", 9)})).body, (Json{{"stored", 0}, {"ignored", 2}}));
  // An equal stamp keeps the stored row; a newer one replaces it.
  EXPECT_EQ(push(ann_tok, body(Json::array(), {entry("e1", "v1", "CCCC", 5)})).body["stored"], 0);
  EXPECT_EQ(push(ann_tok, body(Json::array(), {entry("e1", "v1", "DDDD", 6)})).body["stored"], 1);
  // Another device's own identity does not replace the account's; a new wrap of it does.
  b = body(Json::array());
  b["identity"] = wire_identity("PK-other", 50);
  // The public key is compared before the stamp, so 50 against the stored 5 does not help. A stale
  // stamp, by contrast, raises neither count.
  EXPECT_EQ(push(ann_tok, b).body, (Json{{"stored", 0}, {"ignored", 1}}));
  b["identity"] = wire_identity("PK-ann", 51);
  EXPECT_EQ(push(ann_tok, b).body["stored"], 1);

  auto p = pull(ann_tok);
  ASSERT_EQ(p.status, 200) << p.raw;
  EXPECT_EQ(p.body["identity"]["publicKey"], "PK-ann");
  EXPECT_EQ(p.body["entries"], (Json{entry("e1", "v1", "DDDD", 6)}));
  EXPECT_FALSE(p.body["keys"][0].contains("recipientAccountId"));
  EXPECT_EQ(p.body["more"], false);
  // Bo owns no vault and holds no key, so his refused push left nothing for him to read.
  EXPECT_EQ(pull(bo_tok).body["vaults"], Json::array());
  // Pulled again from the cursors it gave: nothing.
  const auto& c = p.body["cursors"];
  // The replaced rows took new numbers: entry 5, then identity 6, while the vault stays at 2 and
  // the key at 3. Those are the cursors sent back here.
  auto again = pull(ann_tok, c["identity"], c["vaults"], c["keys"], c["entries"]);
  EXPECT_FALSE(again.body.contains("identity"));
  EXPECT_EQ(again.body["entries"], Json::array());
  // With no rows to deliver, each cursor comes back as it was sent.
  EXPECT_EQ(again.body["cursors"], c);

  EXPECT_EQ(push(ann_tok, {{"vaults", Json::array()}, {"keys", Json::array()}}).status, 400);
  // The integer 0 is not accepted as a boolean. The absent `workspaceId` is allowed, so it is not
  // the cause.
  EXPECT_EQ(push(ann_tok, body({{{"vaultId", "v"}, {"kind", "personal"}, {"inheritParent", 0}, {"updatedAt", 1}, {"deleted", false}}})).status,
            400);
  EXPECT_EQ(call(*api(), "GET", "/v1/vault/pull?identitySince=x&vaultsSince=0&keysSince=0&entriesSince=0", nullptr,
                 token(ann_tok))
                .status,
            400);
  EXPECT_EQ(call(*api(), "GET", "/v1/vault/pull?identitySince=0&vaultsSince=0&keysSince=0&entriesSince=0").status, 401);
}

TEST_F(VaultGroupTest, PagesRestartsAndAccountDeletion) {
  Json entries = Json::array();
  for (int i = 0; i < 3; ++i) entries.push_back(entry("e" + std::to_string(i), "v1", "AAAA", 1));
  ASSERT_EQ(push(ann_tok, body({vault("v1", 1)}, entries)).status, 200);
  control("PUT", "/control/vault/page-size", {{"size", 2}});
  auto p = pull(ann_tok);
  // The vault is number 1 and the entries 2 to 4. The query fetches one row beyond the page; that
  // third entry only sets `more`, and the cursor stays at 3, so the next pull begins with it.
  EXPECT_EQ(p.body["entries"].size(), 2u);
  EXPECT_EQ(p.body["more"], true);
  const auto& c = p.body["cursors"];
  auto rest = pull(ann_tok, c["identity"], c["vaults"], c["keys"], c["entries"]);
  EXPECT_EQ(rest.body["entries"].size(), 1u);
  EXPECT_EQ(rest.body["more"], false);

  // Injected records come in the next pull whole, and only once.
  control("POST", "/control/vault/" + ann + "/inject", {{"entries", {entry("evil", "elsewhere", "!!", 1)}}});
  // Cursors of 99 lie above every stored number, leaving only the injected record.
  EXPECT_EQ(pull(ann_tok, 99, 99, 99, 99).body["entries"], (Json{entry("evil", "elsewhere", "!!", 1)}));
  EXPECT_EQ(pull(ann_tok, 99, 99, 99, 99).body["entries"], Json::array());

  restart();
  ann_tok = sign_in("ann@vault.test", "password1");
  // This view ignores the page size of 2, and the injected entry is not counted because it never
  // reached a table.
  EXPECT_EQ(control("GET", "/control/vault/" + ann)["entries"].size(), 3u);
  EXPECT_EQ(call(*api(), "POST", "/v1/me/delete", {{"confirm", "DELETE"}}, token(ann_tok)).status, 200);
  EXPECT_EQ(control("GET", "/control/vault/" + ann)["vaults"], Json::array());
}

}  // namespace
}  // namespace zv::standin::testing
