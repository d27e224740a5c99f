// Minisign verification with keys made here, signed by the update host stand-in's signer.
#include <sodium.h>

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "updater/minisign.h"
#include "updates/signer.h"

namespace zv::updater {
namespace {

using standin::base64;
using standin::MinisignSigner;

std::string unbase64(std::string_view text) {
  // Decoded data is shorter than its Base64, so the text's own length is room enough. With no end
  // pointer passed, libsodium itself fails on trailing text, and the expectation reports it.
  std::string out(text.size(), '\0');
  std::size_t n = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                              &n, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(n);
  return out;
}

// Returns copies, so a test can edit a line after the decoded file is gone. Unlike lines_of in the
// code under test, it leaves a "\r" in place.
std::vector<std::string> lines(const std::string& file) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < file.size()) {
    const auto nl = file.find('\n', start);
    out.push_back(file.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& ls) {
  std::string out;
  // Ends each line with a newline, the last one too, so lines() followed by joined() gives back a
  // file that ended in a newline.
  for (const auto& l : ls) out += l + "\n";
  return out;
}

// The signature file with line `index` (0-based) changed by `edit`.
std::string edited(const std::string& sig_b64, std::size_t index, const std::function<void(std::string&)>& edit) {
  auto ls = lines(unbase64(sig_b64));
  // at() throws on a line the file doesn't have, so a wrong index can't pass unnoticed.
  edit(ls.at(index));
  return base64(joined(ls));
}

// Flips one byte of a Base64 line's decoded bytes.
void flip_decoded(std::string& line, std::size_t at) {
  // Working on the decoded bytes keeps the line valid Base64 of the same length. The parser
  // therefore accepts it, and the failure comes from the check under test.
  auto bytes = unbase64(line);
  bytes.at(at) ^= 0x01;
  line = base64(bytes);
}

// verify_package takes a digest and not the package, so the tests hash it as a caller must:
// unkeyed BLAKE2b at the full 64 bytes.
Digest digest_of(std::string_view data) {
  Digest d{};
  crypto_generichash(d.data(), d.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  return d;
}

TEST(MinisignTest, KeysAndSignaturesInTheStandardFiles) {
  const auto signer = MinisignSigner::generate();
  const auto pub = signer.public_key_base64();
  // 152 characters decode to at most 114 bytes, 56 of which are the Base64 of the 42-byte key.
  EXPECT_EQ(pub.size(), 152u);  // the form the build setting takes
  auto key = parse_public_key(pub);
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(key->key_id, signer.key_id);
  EXPECT_EQ(key->key, signer.public_key);
  // The key compiled into the build has to parse as well, or no package could be verified with it.
  EXPECT_TRUE(parse_public_key(config::update_public_key()));
  // Twelve characters decode to at most nine bytes, too few for the two lines a key file needs.
  EXPECT_FALSE(parse_public_key("bm90IGEga2V5"));

  // Tabs and spaces both separate tokens, and the version may stand first or last.
  EXPECT_EQ(signed_version("timestamp:1\tfile:p.zip\tversion:2.1.5"), "2.1.5");
  EXPECT_EQ(signed_version("version:2.1.5 file:x"), "2.1.5");
  EXPECT_EQ(signed_version("timestamp:1\tfile:p.zip"), std::nullopt);
  EXPECT_EQ(signed_version("subversion:2.1.5"), std::nullopt);
}

// Changes one thing at a time from a single good signature and expects the exact message, which
// shows which step of verify_package refused it.
TEST(MinisignTest, OnlyTheRightKeyOverTheSamePackageAndVersionPasses) {
  const auto signer = MinisignSigner::generate();
  const std::string package = "PK\x05\x06 the package bytes";
  const std::string comment = "timestamp:1700000000\tfile:zorvane-2.1.5.zip\tversion:2.1.5";
  const std::string good = signer.sign({reinterpret_cast<const unsigned char*>(package.data()), package.size()}, comment);
  auto same_id = MinisignSigner::generate();
  // A different key pair wearing the right id passes the id comparison, so the signature check
  // itself has to refuse it.
  same_id.key_id = signer.key_id;
  const auto other = MinisignSigner::generate();
  // Signs the same package with a chosen key and comment; passing false for `prehashed` yields the
  // legacy form.
  auto sign_with = [&](const MinisignSigner& s, std::string_view c, bool prehashed = true) {
    return s.sign({reinterpret_cast<const unsigned char*>(package.data()), package.size()}, c, prehashed);
  };
  std::string flipped_package = package;
  // Index 5 is the "t" of "the", which becomes "T"; the length stays the same.
  flipped_package[5] ^= 0x20;

  // Offsets count decoded bytes of the signature line: 3 falls in the key id (2 to 9) and 30 in
  // the signature (10 to 73). The version comes last with a default, so a row names it just where
  // it differs from 2.1.5.
  struct Case {
    std::string what;
    std::string signature;
    std::string package;
    std::string error;  // empty: passes
    std::string version = "2.1.5";
  } cases[] = {
      {"good", good, package, ""},
      {"flipped package byte", good, flipped_package, kSignatureMismatch},
      {"flipped signature byte", edited(good, 1, [](std::string& l) { flip_decoded(l, 30); }), package, kSignatureMismatch},
      {"flipped key id", edited(good, 1, [](std::string& l) { flip_decoded(l, 3); }), package, kSignatureMismatch},
      {"flipped global signature byte", edited(good, 3, [](std::string& l) { flip_decoded(l, 0); }), package,
       kSignatureMismatch},
      {"another key with the same id", sign_with(same_id, comment), package, kSignatureMismatch},
      {"another key", sign_with(other, comment), package, kSignatureMismatch},
      {"legacy Ed", sign_with(signer, comment, false), package, kSignatureUnreadable},
      {"edited trusted comment",
       edited(good, 2, [](std::string& l) { l.replace(l.find("2.1.5"), 5, "2.1.6"); }), package, kSignatureMismatch, "2.1.6"},
      {"no version signed", sign_with(signer, "timestamp:1700000000\tfile:zorvane-2.1.5.zip"), package,
       "the package's signature names no version"},
      {"another version signed", sign_with(signer, "timestamp:1\tversion:2.1.3"), package,
       "the package is signed for version 2.1.3, not 2.1.5"},
      {"the manifest's version differs", good, package, "the package is signed for version 2.1.5, not 2.1.6", "2.1.6"},
      {"not Base64", "@@@@", package, kSignatureUnreadable},
      {"over 4 KiB", base64(unbase64(good) + std::string(4096, ' ')), package, kSignatureUnreadable},
      {"three lines", base64(joined({lines(unbase64(good))[0], lines(unbase64(good))[1], lines(unbase64(good))[2]})),
       package, kSignatureUnreadable},
      {"five lines", base64(unbase64(good) + "extra\n"), package, kSignatureUnreadable},
      {"short signature line", edited(good, 1, [](std::string& l) { l = base64(unbase64(l).substr(0, 70)); }), package,
       kSignatureUnreadable},
      {"no trusted comment label", edited(good, 2, [](std::string& l) { l = "comment: version:2.1.5"; }), package,
       kSignatureUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The key is the same in each row; the signature, package and version come from the row.
    auto r = verify_package(signer.public_key_base64(), c.signature, digest_of(c.package), c.version);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // A file without the last newline and with "\r\n" line ends reads the same.
  auto crlf = unbase64(good);
  std::string windows;
  // Drops the final newline and turns each remaining "\n" into "\r\n". The signature still holds
  // because line ends are stripped before the comment joins the globally signed bytes.
  for (char ch : crlf.substr(0, crlf.size() - 1)) windows += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_TRUE(verify_package(signer.public_key_base64(), base64(windows), digest_of(package), "2.1.5"));
}

}  // namespace
}  // namespace zv::updater
