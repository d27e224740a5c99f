#include "workspaces/extension_ids.h"

#include <gtest/gtest.h>

#include "store/crypto.h"
#include "workspaces/test_support.h"

namespace zv::workspaces {
namespace {

using namespace testing;

TEST(ExtensionIdsTest, StrictBase64) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"+/+/", "\xfb\xff\xbf"},
      {"TWE", std::nullopt},     // padding required
      {"TWF=", std::nullopt},    // unused bits not zero
      {"TR==", std::nullopt},    // unused bits not zero
      {"TQ=A", std::nullopt},    // data after padding
      {"T===", std::nullopt},
      {"TW Fu", std::nullopt},   // white space
      {"TWFu\n", std::nullopt},
      {"TW-_", std::nullopt},    // URL-safe alphabet
      {"TQ==TWFu", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) {
    EXPECT_EQ(decode_base64_strict(text), bytes) << text;
    // Every valid text is also what encoding its bytes gives.
    if (bytes) {
      EXPECT_EQ(encode_base64(*bytes), text);
    }
  }
}

TEST(ExtensionIdsTest, IdsFromKeysAndPaths) {
  // Each nibble of the first 16 digest bytes becomes a letter "a" to "p".
  const std::string digest = store::sha256("abc");
  std::string expected;
  for (int i = 0; i < 16; ++i) {
    expected += static_cast<char>('a' + (static_cast<unsigned char>(digest[static_cast<std::size_t>(i)]) >> 4));
    expected += static_cast<char>('a' + (static_cast<unsigned char>(digest[static_cast<std::size_t>(i)]) & 15));
  }
  EXPECT_EQ(extension_id_from_bytes("abc"), expected);
  EXPECT_EQ(expected.substr(0, 4), "lkhi") << "SHA-256 of abc begins ba 78";

  TempDir dir;
  const auto keyed = dir.path / "keyed";
  write_file(keyed / "manifest.json", R"({"name":"K","key":"TWFu"})");
  EXPECT_EQ(extension_id_from_manifest_key(keyed), extension_id_from_bytes("Man"));
  EXPECT_EQ(extension_id_of(keyed), extension_id_from_bytes("Man"));

  const auto plain = dir.path / "plain";
  write_file(plain / "manifest.json", R"({"name":"P"})");
  EXPECT_FALSE(extension_id_from_manifest_key(plain));
  const auto path_id = extension_id_for_path(plain);
  ASSERT_TRUE(path_id);
  EXPECT_EQ(path_id->size(), 32u);
  EXPECT_EQ(extension_id_of(plain), path_id);
  // The same folder reached another way has the same id; a copy elsewhere has another.
  EXPECT_EQ(extension_id_for_path(dir.path / "keyed" / ".." / "plain"), path_id);
  fs::copy(plain, dir.path / "copy", fs::copy_options::recursive);
  EXPECT_NE(extension_id_for_path(dir.path / "copy"), path_id);
  // Path text is hashed as UTF-16LE.
  std::string utf16;
  for (const char c : fs::canonical(plain).string()) utf16 += std::string{c, '\0'};
  EXPECT_EQ(path_id, extension_id_from_bytes(utf16));

  for (const char* manifest : {"not json", "[\"key\"]", R"({"key": 5})", R"({"key": "not base64!"})"}) {
    write_file(dir.path / "bad" / "manifest.json", manifest);
    EXPECT_FALSE(extension_id_from_manifest_key(dir.path / "bad")) << manifest;
  }
  EXPECT_FALSE(extension_id_from_manifest_key(dir.path / "missing"));
  EXPECT_FALSE(extension_id_for_path(dir.path / "missing"));
}

}  // namespace
}  // namespace zv::workspaces
