/*
 * Checks the cryptographic functions against fixed answers, by round trips and with damaged or
 * malformed input. Known answers need known nonces and keys, so QueuedRandom replaces the thread's
 * random source with prepared bytes, while FailingRandom makes every draw fail. Both hold a
 * ScopedRandomSource, so the usual source returns when the object leaves its scope. Failures are
 * compared by their exact message, which makes the texts part of what is tested.
 */
#include "store/crypto.h"

#include <cstring>
#include <set>

#include <gtest/gtest.h>
#include <sodium.h>

namespace zv::store {
namespace {

// Two digits make one byte. The length is compared as well as the return code, so a vector that
// decodes to fewer bytes than expected is reported as a failure.
std::string from_hex(std::string_view hex) {
  std::string out(hex.size() / 2, '\0');
  std::size_t len = 0;
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), hex.data(), hex.size(), nullptr,
                     &len, nullptr) != 0 ||
      len != out.size()) {
    ADD_FAILURE() << "bad hex in test: " << hex;
  }
  return out;
}

// Serves fixed bytes as the random source of this thread, so nonces and ephemeral keys are
// known; a draw past the end fails, which makes an unexpected extra draw visible.
class QueuedRandom {
 public:
  // The function given to scope_ captures this, so the object must stay where it was built. scope_
  // is not copyable, which rules out copying the whole.
  explicit QueuedRandom(std::string bytes)
      : bytes_(std::move(bytes)), scope_([this](unsigned char* out, std::size_t size) {
          // used_ never exceeds the size, so this subtraction cannot wrap. A refused draw consumes
          // nothing.
          if (bytes_.size() - used_ < size) return false;
          std::memcpy(out, bytes_.data() + used_, size);
          used_ += size;
          return true;
        }) {}
  // Shows that the code drew as much as the test supplied, and not less.
  bool drained() const { return used_ == bytes_.size(); }

 private:
  std::string bytes_;
  std::size_t used_ = 0;
  // Declared last, so it is destroyed first: the source is taken out of use before the bytes it
  // reads from are gone.
  detail::ScopedRandomSource scope_;
};

// Stands for an operating system source that does not work, as long as the object lives.
class FailingRandom {
 public:
  FailingRandom() : scope_([](unsigned char*, std::size_t) { return false; }) {}

 private:
  detail::ScopedRandomSource scope_;
};

// The vectors below were computed with an independent implementation (Python: HChaCha20
// written out and checked against the XChaCha draft's vector, then the `cryptography`
// package's ChaCha20-Poly1305, X25519, HMAC and Argon2id), not with the code under test.
// They pin the exchanged byte formats: any change in layout, cipher or key schedule fails.

const std::string kKey = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
// 24 bytes, which seal copies to the front of the blob, so the expected results below begin with
// them.
const std::string kNonce = from_hex("404142434445464748494a4b4c4d4e4f5051525354555657");
// RFC 7748's example key pairs: neither secret is clamped as stored.
const std::string kRecipientSecret = from_hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
const std::string kRecipientPublic = from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
const std::string kEphemeralSecret = from_hex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
const std::string kEphemeralPublic = from_hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
const std::string kSharedSecret = from_hex("4a5a2c0d4eaf78d3bb62920725a17ba97daac1fa1ee86fda5540968d09d91c47");
// Differs from kNonce, and follows the ephemeral secret in the queue when a box is sealed.
const std::string kBoxNonce = from_hex("606162636465666768696a6b6c6d6e6f7071727374757677");

constexpr const char* kOpenFailed = "open failed (wrong key or corrupt data)";

TEST(SealTest, KnownAnswers) {
  struct Case {
    std::string plaintext;
    std::string blob_hex;
  };
  const Case cases[] = {
      {"zorvane sealed blob test",
       "404142434445464748494a4b4c4d4e4f5051525354555657ae567706b18e1c36fc91e6d2caf845f0fed5cfe4673c20ee"
       "cc57a31e7c7706216ffc1e086f79cd79"},
      {"", "404142434445464748494a4b4c4d4e4f505152535455565761d8489bd58cfbe3ec6d5913671c3779"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plaintext);
    // Made anew for each case, since a single seal uses up the whole nonce.
    QueuedRandom rng(kNonce);
    auto blob = seal(kKey, c.plaintext);
    ASSERT_TRUE(blob) << blob.error().message;
    EXPECT_EQ(to_hex(*blob), c.blob_hex);
    EXPECT_EQ(blob->size(), c.plaintext.size() + kSealOverhead);
    EXPECT_TRUE(rng.drained());
    // Opens the expected bytes and not the blob just made, so opening is tested on its own against
    // the fixed format.
    auto opened = open_sealed(kKey, from_hex(c.blob_hex));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->view(), c.plaintext);
  }
}

TEST(SealTest, RoundTripsWithFreshNonces) {
  // Kept in a named variable because key is only a view into it.
  const SecretBytes secret = random_key().value();
  const std::string_view key = secret.view();
  for (std::string plaintext : {std::string(), std::string("x"), std::string(1000, 'p')}) {
    auto a = seal(key, plaintext).value();
    auto b = seal(key, plaintext).value();
    // Equal key and plaintext still give different blobs, because each call draws its own nonce.
    // This holds for the empty text too, where only the nonce and tag are there to differ.
    EXPECT_NE(a, b);
    EXPECT_EQ(open_sealed(key, a).value().view(), plaintext);
    EXPECT_EQ(open_sealed(key, b).value().view(), plaintext);
  }
}

TEST(SealTest, OpenRefusesShortWrongAndDamagedBlobs) {
  const std::string blob = from_hex(
      "404142434445464748494a4b4c4d4e4f5051525354555657ae567706b18e1c36fc91e6d2caf845f0fed5cfe4673c20ee"
      "cc57a31e7c7706216ffc1e086f79cd79");
  std::string other_key = kKey;
  // One changed bit in the key is enough for the tag check to fail.
  other_key[0] ^= 1;

  struct Case {
    const char* name;
    std::string key;
    std::string blob;
    std::string error;
  };
  const Case cases[] = {
      {"empty", kKey, "", "ciphertext too short"},
      {"23 bytes", kKey, blob.substr(0, 23), "ciphertext too short"},
      {"nonce only", kKey, blob.substr(0, 24), kOpenFailed},
      {"39 bytes", kKey, blob.substr(0, 39), kOpenFailed},
      {"last byte cut", kKey, blob.substr(0, blob.size() - 1), kOpenFailed},
      {"extra byte", kKey, blob + "x", kOpenFailed},
      {"other key", other_key, blob, kOpenFailed},
      {"short key", kKey.substr(0, 31), blob, kOpenFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = open_sealed(c.key, c.blob);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }

  // Every single-bit change, nonce and tag included, is caught.
  for (std::size_t bit = 0; bit < blob.size() * 8; ++bit) {
    // Starts from the intact blob each time, so exactly one bit is wrong. The blob has 64 bytes,
    // which makes 512 variants.
    std::string damaged = blob;
    damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
    auto r = open_sealed(kKey, damaged);
    ASSERT_FALSE(r) << "bit " << bit;
    EXPECT_EQ(r.error().message, kOpenFailed);
  }
}

TEST(SealTest, RefusesKeysOfTheWrongSize) {
  // Covers an empty key and lengths on both sides of the required 32 bytes.
  for (std::size_t size : {0u, 16u, 31u, 33u}) {
    auto r = seal(std::string(size, 'k'), "data");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "seal failed");
  }
}

TEST(KeyPairTest, PublicKeyOfTheUnclampedSecretDrawn) {
  // The queue supplies the private key, so the public key computed from it can be compared with
  // the published pair.
  QueuedRandom rng(kRecipientSecret);
  auto pair = generate_key_pair();
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->secret_key.view(), kRecipientSecret);  // stored exactly as drawn
  EXPECT_EQ(to_hex(pair->public_key), to_hex(kRecipientPublic));
}

TEST(SealedBoxTest, KnownAnswers) {
  EXPECT_EQ(to_hex(derive_share_key(kSharedSecret, kEphemeralPublic, kRecipientPublic).view()),
            "2eabd4f00b1c40bade4f300305cfa1c998808eeb78d4aabc788fbc19ac2fbdb3");

  const std::string expected =
      "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"
      "606162636465666768696a6b6c6d6e6f7071727374757677"
      "0df2eeb5ef2cf749cc76950be7ca4d95ca5deb2f1ad9a86e68a8f766ab975eedba76dce7ba823f4d";
  // Sealing draws twice, first the 32-byte ephemeral secret and then the 24-byte nonce, so the
  // queue must hold them in this order.
  QueuedRandom rng(kEphemeralSecret + kBoxNonce);
  auto box = seal_to_public_key(kRecipientPublic, "vault key for a teammate");
  ASSERT_TRUE(box) << box.error().message;
  // The expected text shows the layout: 32 bytes of ephemeral public key, 24 of nonce, then 24 of
  // ciphertext and 16 of tag.
  EXPECT_EQ(to_hex(*box), expected);
  EXPECT_TRUE(rng.drained());

  auto opened = open_sealed_box(kRecipientSecret, from_hex(expected));
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->view(), "vault key for a teammate");
}

TEST(SealedBoxTest, RoundTripsToAGeneratedKeyPair) {
  for (int i = 0; i < 4; ++i) {
    auto pair = generate_key_pair().value();
    for (std::string plaintext : {std::string(), std::string(32, '\x07')}) {
      auto box = seal_to_public_key(pair.public_key, plaintext).value();
      // An empty plaintext gives a box of 72 bytes and the 32-byte one a box of 104.
      EXPECT_EQ(box.size(), plaintext.size() + kBoxOverhead);
      EXPECT_EQ(open_sealed_box(pair.secret_key.view(), box).value().view(), plaintext);
    }
  }
}

TEST(SealedBoxTest, RefusesDegenerateShortAndForeignBoxes) {
  const std::string box = [] {
    QueuedRandom rng(kEphemeralSecret + kBoxNonce);
    return seal_to_public_key(kRecipientPublic, "vault key for a teammate").value();
  }();
  std::string tampered = box;
  // Byte 40 lies in the nonce, which takes up bytes 32 to 55 of the box. The curve step therefore
  // succeeds, and the damage is found by the tag check.
  tampered[40] ^= 0x20;
  std::string other_secret = kRecipientSecret;
  // X25519 clamping changes bits in the first and last byte only. A flip in byte 5 is therefore
  // sure to give a different scalar, whereas one in a clamped bit could go unnoticed.
  other_secret[5] ^= 1;
  // Low-order points: any secret gives an all-zero shared secret with them.
  const std::string zero(32, '\0');
  const std::string order4 = from_hex("0100000000000000000000000000000000000000000000000000000000000000");
  const std::string order8 = from_hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");

  struct Case {
    const char* name;
    std::string secret;
    std::string box;
    std::string error;
  };
  const Case cases[] = {
      {"55 bytes", kRecipientSecret, box.substr(0, 55), "sealed box too short"},
      {"56 bytes", kRecipientSecret, box.substr(0, 56), kOpenFailed},
      {"71 bytes", kRecipientSecret, box.substr(0, 71), kOpenFailed},
      {"zero ephemeral key", kRecipientSecret, zero + box.substr(32), "degenerate sealed box"},
      {"order-4 ephemeral key", kRecipientSecret, order4 + box.substr(32), "degenerate sealed box"},
      {"order-8 ephemeral key", kRecipientSecret, order8 + box.substr(32), "degenerate sealed box"},
      {"other secret", other_secret, box, kOpenFailed},
      {"tampered", kRecipientSecret, tampered, kOpenFailed},
      {"ephemeral key swapped", kRecipientSecret, kRecipientPublic + box.substr(32), kOpenFailed},
  };
  // The messages show how far each box gets: below 56 bytes the length check stops it, a low-order
  // key stops it at the shared secret, and the others fail when the inner blob is opened.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = open_sealed_box(c.secret, c.box);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }

  // The first three have the right length and are refused by the curve operation. The 31-byte key
  // is refused by its length, with the same message.
  for (const std::string& bad : {zero, order4, order8, std::string(31, '\x09')}) {
    auto r = seal_to_public_key(bad, "secret");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "degenerate recipient key");
  }
}

TEST(PasswordKeyTest, KnownAnswersAndSaltSensitivity) {
  const std::string salt = from_hex("101112131415161718191a1b1c1d1e1f");
  auto key = derive_password_key("correct horse battery staple", salt);
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(to_hex(key->view()), "2a45fe290a3d07e80c1c9e1017ec44fc4f3c6456ceb21455c733900278f1c374");
  // An empty password is accepted and has a fixed answer of its own.
  EXPECT_EQ(to_hex(derive_password_key("", std::string(16, '\0')).value().view()),
            "f83320d07b31c7609918e28bff0685160f36cd7c065dd08853937548de9728f4");

  std::string other_salt = salt;
  // One bit in the last salt byte must give another key, which shows that the salt is used to its
  // end.
  other_salt[15] ^= 1;
  EXPECT_NE(derive_password_key("correct horse battery staple", other_salt).value(), *key);
  // Taken exactly as given: a trailing space is a different password.
  EXPECT_NE(derive_password_key("correct horse battery staple ", salt).value(), *key);

  // The salt length is checked for equality, so 17 and 32 bytes are refused as well as the shorter
  // ones; a longer salt is not cut down.
  for (std::size_t size : {0u, 8u, 15u, 17u, 32u}) {
    EXPECT_FALSE(derive_password_key("pw", std::string(size, 's'))) << size;
  }
}

TEST(RecoveryCodeTest, KnownAnswersAndShape) {
  struct Case {
    std::string raw;
    const char* code;
  };
  const Case cases[] = {
      {from_hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3"), "M2GT-58X4-MPKA-FA59-NANT-SBDE-NYRB-3CNK"},
      {std::string(20, '\0'), "0000-0000-0000-0000-0000-0000-0000-0000"},
      {std::string(20, '\xff'), "ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ"},
  };
  // A code needs exactly 20 raw bytes. All zero bits pick the first character each time, and all
  // one bits pick index 31, the last.
  for (const auto& c : cases) {
    QueuedRandom rng(c.raw);
    EXPECT_EQ(make_recovery_code().value(), c.code);
    EXPECT_TRUE(rng.drained());
  }

  const std::string alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string code = make_recovery_code().value();
    ASSERT_EQ(code.size(), 39u);
    for (std::size_t pos = 0; pos < code.size(); ++pos) {
      // Dashes are at positions 4, 9, 14 and so on up to 34, after every four characters. The last
      // position, 38, gives 39 % 5 = 4 and so must hold a character.
      if ((pos + 1) % 5 == 0) {
        EXPECT_EQ(code[pos], '-') << code;
      } else {
        EXPECT_NE(alphabet.find(code[pos]), std::string::npos) << code;
      }
    }
    seen.insert(code);
  }
  // The set drops duplicates, so 20 entries mean that no code came up twice.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(DigestTest, StandardVectors) {
  EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Hashing nothing is valid and has a fixed digest; this also takes the path for an empty view.
  EXPECT_EQ(to_hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231 test case 2.
  EXPECT_EQ(to_hex(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Keys longer than the block are hashed first (RFC 4231 test case 6).
  EXPECT_EQ(to_hex(hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(RandomSourceTest, FailureStopsEveryOperationWithItsText) {
  // Lives until the end of the test, so each call below meets the failing source.
  FailingRandom rng;
  const std::string text = "OS CSPRNG unavailable";
  EXPECT_EQ(random_bytes(16).error().message, text);
  EXPECT_EQ(random_key().error().message, text);
  EXPECT_EQ(generate_key_pair().error().message, text);
  EXPECT_EQ(seal(kKey, "x").error().message, text);
  // Fails at its first draw, the ephemeral secret, before the recipient key is used in any
  // computation.
  EXPECT_EQ(seal_to_public_key(kRecipientPublic, "x").error().message, text);
  EXPECT_EQ(make_recovery_code().error().message, text);
  // Opening draws nothing.
  EXPECT_TRUE(open_sealed(kKey, from_hex("404142434445464748494a4b4c4d4e4f505152535455565761d8489bd58cfbe3ec6d5913671c3779")));
}

TEST(RandomSourceTest, DrawsFromTheOperatingSystem) {
  // A count of zero succeeds without asking the source for anything.
  EXPECT_EQ(random_bytes(0).value(), "");
  const std::string a = random_bytes(32).value();
  EXPECT_EQ(a.size(), 32u);
  // Two equal draws of 32 bytes are so unlikely that a match would mean the source repeats itself.
  EXPECT_NE(a, random_bytes(32).value());
  EXPECT_NE(a, std::string(32, '\0'));
}

TEST(SecretBytesTest, CopiesMovesAndTakes) {
  SecretBytes a(std::string_view("key material"));
  // A copy has its own buffer, so it keeps its content when the original is moved from below.
  SecretBytes copy = a;
  EXPECT_EQ(copy, a);
  SecretBytes moved = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the contract
  EXPECT_EQ(moved.view(), "key material");
  // Assigns over existing content of another length, which takes the path that wipes the old bytes
  // first.
  copy = SecretBytes(std::string_view("other"));
  EXPECT_FALSE(copy == moved);
  // One is a prefix of the other, so the length has to take part in the comparison.
  EXPECT_FALSE(SecretBytes(std::string_view("ab")) == SecretBytes(std::string_view("abc")));
  EXPECT_EQ(SecretBytes(3).view(), std::string(3, '\0'));

  // Long enough not to fit the small inline buffer of common string implementations, so the wiping
  // of a heap buffer is exercised.
  std::string source = "a secret that arrived as a string";
  SecretBytes taken = SecretBytes::take(source);
  EXPECT_EQ(taken.view(), "a secret that arrived as a string");
  // The source is left as an empty string. The wiping of its old buffer cannot be seen from here.
  EXPECT_TRUE(source.empty());
}

}  // namespace
}  // namespace zv::store
