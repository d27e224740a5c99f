/*
 * Runs dpapi_protect and dpapi_unprotect against the headless protector, first as a round trip and
 * then through the refusals. Two protectors built from different 32-byte keys stand for two OS
 * users.
 */
#include "store/user_protect.h"

#include <gtest/gtest.h>

#include "platform/headless/headless_platform.h"

namespace zv::store {
namespace {

TEST(UserProtectTest, RoundTripsAnyBytes) {
  platform::HeadlessProtector protector(std::string(32, 'k'));
  for (const std::string& plain : {std::string(), std::string(32, '\0'), std::string("cookie list \xff\x01 json")}) {
    auto blob = dpapi_protect(protector, plain);
    ASSERT_TRUE(blob);
    // The empty text is left out because find("") gives 0 and not npos, so this check would fail
    // for it.
    if (!plain.empty()) {
      EXPECT_EQ(blob->find(plain), std::string::npos);
    }
    auto back = dpapi_unprotect(protector, *blob);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->view(), plain);
  }
}

TEST(UserProtectTest, RefusalsGiveNoResult) {
  platform::HeadlessProtector protector(std::string(32, 'k'));
  platform::HeadlessProtector other_user(std::string(32, 'o'));
  const std::string blob = dpapi_protect(protector, "a 32-byte database key.........").value();
  std::string damaged = blob;
  // One flipped bit in the middle of the blob must be enough for a refusal.
  damaged[damaged.size() / 2] ^= 0x01;

  struct Case {
    const char* name;
    std::string blob;
  };
  const Case cases[] = {
      {"never protected", "plain bytes that were never protected at all"},
      {"empty", ""},
      {"one byte changed", damaged},
      {"cut short", blob.substr(0, blob.size() - 1)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(dpapi_unprotect(protector, c.blob)) << c.name;
  }
  EXPECT_FALSE(dpapi_unprotect(other_user, blob));

  // Blob and protector match here, so the refusal has to come from the flag.
  protector.fail_unprotect = true;
  EXPECT_FALSE(dpapi_unprotect(protector, blob));
  protector.fail_protect = true;
  EXPECT_FALSE(dpapi_protect(protector, "secret"));
}

}  // namespace
}  // namespace zv::store
