/*
 * Pins down which texts pass as one file or folder name and how the others are refused. Accepted
 * ids must come back byte for byte; a refusal is matched by its reason and its fixed opening
 * words.
 */
#include "store/paths.h"

#include <gtest/gtest.h>

#include <vector>

namespace zv::store {
namespace {

TEST(SafePathComponentTest, AcceptsIdsAsTheyAre) {
  // "..." passes because only the exact names "." and ".." are special. The last id is 128 bytes,
  // the longest allowed; 129 is refused below.
  for (const std::string& id : std::vector<std::string>{"6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f", "acc_42", "A.b-C", "...", "x",
                               std::string(kMaxPathComponentBytes, 'a')}) {
    auto r = safe_path_component(id);
    ASSERT_TRUE(r) << id << ": " << r.error().message;
    EXPECT_EQ(*r, id);
  }
}

TEST(SafePathComponentTest, RefusesAnythingThatIsNotOneName) {
  struct Case {
    std::string text;
    const char* reason;
  };
  // The explicit length 3 keeps the NUL inside its text; a plain literal would end at "a", which
  // is accepted.
  const Case cases[] = {
      {"", "empty"},
      {".", "\".\" or \"..\""},
      {"..", "\".\" or \"..\""},
      {"../etc", "path separator"},
      {"a/b", "path separator"},
      {"a\\b", "path separator"},
      {std::string("a\0b", 3), "control character"},
      {"a\nb", "control character"},
      {"a\x7f", "control character"},
      {std::string(kMaxPathComponentBytes + 1, 'a'), "longer than 128 bytes"},
      {"a b", "character other than"},
      {"a:b", "character other than"},
      {"caf\xc3\xa9", "character other than"},
      {"x'y", "character other than"},
  };
  for (const auto& c : cases) {
    auto r = safe_path_component(c.text);
    ASSERT_FALSE(r) << c.reason;
    EXPECT_NE(r.error().message.find(c.reason), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().message.rfind("unsafe name for a file: ", 0), 0u);
  }
}

}  // namespace
}  // namespace zv::store
