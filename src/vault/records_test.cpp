/*
 * Checks the vault's JSON readers and writers against fixed texts, along with strict base64, the
 * entry blob, and the two functions that turn a URL into a site. The readers are held to accepting
 * a whole body or failing with a given message. The writers are held to exact bytes, and what they
 * write has to read back equal. Most tests are tables of input and expected output, so a new rule
 * usually means one more row.
 */
#include <gtest/gtest.h>

#include "core/encode.h"
#include "vault/entry_blob.h"
#include "vault/records.h"

namespace zv::vault {
namespace {

// The members stand in the order the writer emits them, because a test below reads this text and
// expects the same bytes back.
constexpr const char* kIdentity =
    R"({"kdfSalt":"a","recoverySalt":"b","encUskMaster":"c","encUskRecovery":"d","publicKey":"e","encPrivateKey":"f","updatedAt":7})";

// Adds only the outer braces, so a case can append members to a list text and still get one
// object.
std::string page(const std::string& inner) { return "{" + inner + "}"; }
const std::string kCursors = R"("cursors":{"identity":1,"vaults":2,"keys":3,"entries":4})";
// Built from kCursors at start-up, so it has to stay below it: globals in one source file are
// initialised from top to bottom.
const std::string kLists = R"("vaults":[],"keys":[],"entries":[],)" + kCursors;

// A body is refused as a whole at its first fault. Members the reader doesn't know are skipped,
// nested or repeated, but a known member given twice is an error. Names match by case, so "Vaults"
// counts as unknown and `vaults` is then missing.
TEST(VaultRecordsTest, PullPagesReadOrRefuseWhole) {
  struct Case {
    std::string body;
    // Compared as a part of the message, so a case names only the piece that tells its fault
    // apart.
    std::string error;  // empty: reads
  };
  const std::string entry = R"({"entryId":"e1","vaultId":"v1","encBlob":"QQ==","updatedAt":5,"deleted":false})";
  // The number cases mark the edge of a signed 64-bit value: 9223372036854775807 reads, one more
  // is refused, and so are 5.0 and "5". A null is accepted for `identity` but not for `more`. An
  // entry given as an array needs its five elements. White space may follow the page, a second
  // value may not, and 300 open brackets go past the limit of 256 levels.
  const Case cases[] = {
      {page(kLists), ""},
      {page(kLists + R"(,"more":null)"), "invalid type: null, expected a boolean"},
      {page(kLists + R"(,"identity":null)"), ""},
      {page(kLists + R"(,"extra":{"deep":[1,2,{"x":null}]},"extra":3)"), ""},
      {page(R"("vaults":[],"keys":[],"entries":[],"cursors":{"identity":1,"vaults":2,"keys":3})"),
       "missing field `entries`"},
      {page(R"("vaults":[],"keys":[],"entries":[])"), "missing field `cursors`"},
      {page(std::string(R"("vaults":[{"vaultId":"v","vaultId":"v","kind":"personal","inheritParent":false,"updatedAt":1,"deleted":false}],)") +
            R"("keys":[],"entries":[],)" + kCursors),
       "duplicate field `vaultId`"},
      {page(R"("vaults":[],"keys":[],"entries":[)" + entry + "]," + kCursors), ""},
      {page(R"("vaults":[],"keys":[],"entries":[{"entryId":"e1","vaultId":"v1","encBlob":"QQ==","updatedAt":5.0,"deleted":false}],)" +
            kCursors),
       "invalid type: floating point `5`, expected i64"},
      {page(R"("vaults":[],"keys":[],"entries":[{"entryId":"e1","vaultId":"v1","encBlob":"QQ==","updatedAt":"5","deleted":false}],)" +
            kCursors),
       "invalid type: string \"5\", expected i64"},
      {page(R"("vaults":[],"keys":[],"entries":[{"entryId":"e1","vaultId":"v1","encBlob":"QQ==","updatedAt":9223372036854775807,"deleted":false}],)" +
            kCursors),
       ""},
      {page(R"("vaults":[],"keys":[],"entries":[{"entryId":"e1","vaultId":"v1","encBlob":"QQ==","updatedAt":9223372036854775808,"deleted":false}],)" +
            kCursors),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {page(R"("vaults":[],"keys":[],"entries":[{"entryId":"e1","vaultId":"v1","encBlob":"QQ==","updatedAt":1,"deleted":1}],)" +
            kCursors),
       "invalid type: integer `1`, expected a boolean"},
      {page(R"("vaults":[],"keys":[],"entries":[["e1","v1","QQ==",5]],)" + kCursors),
       "invalid length 4, expected struct WireEntry with 5 elements"},
      {page(R"("vaults":[],"keys":[],"entries":[7],)" + kCursors), "invalid type: integer `7`, expected struct WireEntry"},
      {page(kLists) + "\n", ""},
      {page(kLists) + " {}", "trailing characters"},
      {page(R"("Vaults":[],"keys":[],"entries":[],"cursors":{"identity":1,"vaults":2,"keys":3,"entries":4})"),
       "missing field `vaults`"},
      {page(kLists + R"(,"identity":{"kdfSalt":"a"})"), "missing field `recoverySalt`"},
      {std::string(300, '[') + std::string(300, ']'), "nested deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    auto r = read_vault_pull(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.body << ": " << r.error().message;
    } else {
      // An assert and not an expect, because the next line asks for the error, which a page that
      // was read doesn't have.
      ASSERT_FALSE(r) << c.body;
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.body << " → " << r.error().message;
    }
  }
}

TEST(VaultRecordsTest, ArrayFormsAndOptionalMembers) {
  // A page as an array may stop before `more`; a vault without workspaceId has none.
  auto p = read_vault_pull(
      R"([null,[["v1","personal",null,false,3,false],{"vaultId":"v2","kind":"team","inheritParent":true,"updatedAt":4,"deleted":true}],)"
      R"([{"vaultId":"v1","wrappedVk":"QQ==","updatedAt":3,"deleted":false}],[],[1,2,3,4]])");
  // The page above is an array whose places stand for identity, vaults, keys, entries and cursors.
  // Its first vault is itself an array with null as the workspace, and its second is an object
  // that leaves the member out. Both forms may be mixed within one list.
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_FALSE(p->identity);
  EXPECT_FALSE(p->more);
  ASSERT_EQ(p->vaults.size(), 2u);
  EXPECT_FALSE(p->vaults[0].workspace_id);
  EXPECT_FALSE(p->vaults[1].workspace_id);
  EXPECT_TRUE(p->vaults[1].inherit_parent);
  // The key object has no recipient member, which reads as no recipient and not as an error.
  EXPECT_FALSE(p->keys[0].recipient_account_id);
  EXPECT_EQ(p->cursors, (VaultCursors{1, 2, 3, 4}));
  // Four elements stop before the cursors, which have no default. The message still names 6
  // elements, although five are enough, as the page above shows.
  EXPECT_EQ(read_vault_pull(R"([null,[],[],[]])").error().message,
            "invalid length 4, expected struct VaultPullResp with 6 elements");

  // A backfill page needs `more`.
  const std::string vault = R"({"vaultId":"v","kind":"team","workspaceId":"w","inheritParent":false,"updatedAt":1,"deleted":false})";
  EXPECT_TRUE(read_backfill(R"({"vault":)" + vault + R"(,"entries":[],"nextSince":3,"more":true})"));
  EXPECT_EQ(read_backfill(R"({"vault":)" + vault + R"(,"entries":[],"nextSince":3})").error().message,
            "missing field `more`");
  // The vault inside the page is checked as strictly as the page itself: with only an id, the next
  // member found missing is `kind`.
  EXPECT_NE(read_backfill(R"({"vault":{"vaultId":"v"},"entries":[],"nextSince":3,"more":true})")
                .error()
                .message.find("missing field `kind`"),
            std::string::npos);
  // An entry of a backfill page needs five elements in array form too, and the message names its
  // own struct and not WireEntry.
  EXPECT_NE(read_backfill(R"({"vault":)" + vault + R"(,"entries":[["e","v","QQ==",1]],"nextSince":3,"more":true})")
                .error()
                .message.find("struct BackfillEntry with 5 elements"),
            std::string::npos);
}

TEST(VaultRecordsTest, WritersAreCompactAndOrdered) {
  VaultPushBody body;
  // The two optional members are written differently. A vault without a workspace gets
  // "workspaceId":null, while a key without a recipient leaves "recipientAccountId" out, so the
  // first key below has four members and the second has five.
  body.vaults.push_back({"v1", "personal", std::nullopt, false, 3, false});
  body.keys.push_back({"v1", std::nullopt, "QQ==", 3, false});
  body.keys.push_back({"v1", std::string("acc-2"), "Qg==", 4, true});
  body.entries.push_back({"e1", "v1", "Qw==", 5, false});
  EXPECT_EQ(write_vault_push(body),
            R"({"vaults":[{"vaultId":"v1","kind":"personal","workspaceId":null,"inheritParent":false,"updatedAt":3,"deleted":false}],)"
            R"("keys":[{"vaultId":"v1","wrappedVk":"QQ==","updatedAt":3,"deleted":false},)"
            R"({"vaultId":"v1","recipientAccountId":"acc-2","wrappedVk":"Qg==","updatedAt":4,"deleted":true}],)"
            R"("entries":[{"entryId":"e1","vaultId":"v1","encBlob":"Qw==","updatedAt":5,"deleted":false}]})");
  // Without an identity the member is left out, but empty lists are still written as [].
  EXPECT_EQ(write_vault_push({}), R"({"vaults":[],"keys":[],"entries":[]})");
  auto id = read_wire_identity(kIdentity);
  ASSERT_TRUE(id);
  EXPECT_EQ(write_wire_identity(*id), kIdentity);
  // Set only after the exact text was compared, so the round trip below also covers a push that
  // carries an identity.
  body.identity = *id;
  EXPECT_EQ(*read_vault_push(write_vault_push(body)), body);
  VaultPullResp p;
  p.identity = *id;
  p.entries = body.entries;
  // Four different values, so that two cursors swapped by the writer or the reader would make the
  // pages unequal.
  p.cursors = {9, 8, 7, 6};
  p.more = true;
  EXPECT_EQ(*read_vault_pull(write_vault_pull(p)), p);
  EXPECT_NE(read_wire_identity(std::string(kIdentity) + "x").error().message.find("trailing characters"),
            std::string::npos);
}

TEST(VaultRecordsTest, Base64IsStrict) {
  // RFC 4648 vectors, and the refusals of padding that is not canonical.
  const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (auto [plain, coded] : vectors) {
    EXPECT_EQ(encode_base64(plain), coded);
    // The limit of 100 is far above these inputs, so a refusal in the loop below comes from the
    // text and not from its length.
    EXPECT_EQ(*decode_base64(coded, 100, "big"), plain);
  }
  // One byte leaves four spare bits in the second character, and they must be zero: "f" is Zg==,
  // and Zh== sets the lowest of them. In the same way Zm9= sets a spare bit where "fo" has Zm8=.
  // The others have missing or surplus padding, a line break, a space, or the "-" of the URL
  // alphabet.
  for (const char* bad : {"Zg", "Zh==", "Zm9=", "Zg=", "Zg===", "Zm9v\n", "Z-8=", "Zm 9v"})
    EXPECT_FALSE(decode_base64(bad, 100, "big")) << bad;
}

TEST(VaultRecordsTest, EntryBlobs) {
  // The password ends in a quote and a backslash, so the text below shows both escapes, and the
  // empty notes show that an empty member is still written.
  EntryBlob b{"https://a.test", "me", "pw\"\\", "", "otp"};
  const auto text = write_entry_blob(b);
  EXPECT_EQ(text, R"({"origin":"https://a.test","username":"me","password":"pw\"\\","notes":"","totp":"otp"})");
  EXPECT_EQ(*read_entry_blob(text), b);
  // Notes and totp may be missing from a stored blob, and missing notes read as empty. The
  // password has no such default, as the next line shows.
  EXPECT_EQ(read_entry_blob(R"({"origin":"o","username":"u","password":"p"})")->notes, "");
  EXPECT_EQ(read_entry_blob(R"({"origin":"o","username":"u"})").error().message, "missing field `password`");
  EXPECT_FALSE(read_entry_blob("not json"));
  EXPECT_FALSE(read_entry_blob(R"({"origin":"o","origin":"o","username":"u","password":"p"})"));
}

TEST(VaultRecordsTest, SiteOfUrl) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://login.example.com/path", "example.com"},
      {"http://example.com", "example.com"},
      {"https://Mail.Example.COM:8443/x", "example.com"},
      {"https://a.b.example.co.uk?q", "example.co.uk"},
      {"https://alice.github.io/", "alice.github.io"},
      {"https://bob.github.io#x", "bob.github.io"},
      {"https://github.io", "github.io"},
      {"https://co.uk", "co.uk"},
      // Without a domain, another port is another site; the scheme's own port is no port.
      {"https://192.168.1.10:8080/", "192.168.1.10:8080"},
      {"http://[::1]:8080/", "[::1]:8080"},
      {"http://localhost:3000", "localhost:3000"},
      {"http://127.0.0.1:28801?x", "127.0.0.1:28801"},
      {"http://Intranet:8080#x", "intranet:8080"},
      {"http://localhost", "localhost"},
      {"http://localhost:80/", "localhost"},
      {"https://127.0.0.1:443/", "127.0.0.1"},
      {"http://127.0.0.1:443/", "127.0.0.1:443"},
      {"https://example.com:8443/", "example.com"},
      {"https://", std::nullopt},
      {"https:///path", std::nullopt},
      {"HTTPS://example.com", std::nullopt},
      {"android://com.example.app", std::nullopt},
      {"example.com", std::nullopt},
  };
  for (const auto& [url, site] : cases) EXPECT_EQ(site_of_url(url), site) << url;
}

// Unlike the site above, the shown form keeps the whole host, and a port that isn't the scheme's
// own even on a domain name. User name and password are cut off, so they don't appear on screen.
// Text without a scheme is read as host and path, and text without a host comes back as it was.
TEST(VaultRecordsTest, ShownSite) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://bank.example.com", "bank.example.com"},
      {"https://Mail.Example.COM/login?next=1", "mail.example.com"},
      {"https://a.example.com:8443/x", "a.example.com:8443"},
      {"https://a.example.com:443", "a.example.com"},
      {"http://a.example.com:80/", "a.example.com"},
      {"http://a.example.com:443", "a.example.com:443"},
      {"http://localhost:3000", "localhost:3000"},
      {"https://ann:pw@shop.example.com", "shop.example.com"},
      {"http://[::1]:8080/", "[::1]:8080"},
      {"shop.example.com/login", "shop.example.com"},
      {"https://", "https://"},
      {"", ""},
  };
  for (const auto& [origin, shown] : cases) EXPECT_EQ(shown_site(origin), shown) << origin;
}

}  // namespace
}  // namespace zv::vault
