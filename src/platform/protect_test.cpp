/*
 * Checks sealing through HeadlessProtector: the blob's size, the way back, and refusal under
 * another key, after damage or when too short.
 */
#include <gtest/gtest.h>

#include "platform/headless/headless_platform.h"

namespace zv::platform {
namespace {

TEST(ProtectTest, RoundTripsAndRefusesOtherKeysAndDamage) {
  HeadlessProtector mine(std::string(32, 'k'));
  HeadlessProtector other(std::string(32, 'o'));
  const std::string secret = "db key 0123456789abcdef";
  auto blob = mine.protect(secret);
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->size(), secret.size() + 24 + 16);
  EXPECT_EQ(blob->find(secret), std::string::npos);
  EXPECT_EQ(mine.unprotect(*blob).value(), secret);
  EXPECT_FALSE(other.unprotect(*blob));
  std::string damaged = *blob;
  // Byte 30 is past the 24-byte nonce, inside the 23 bytes of ciphertext, so the tag has to catch
  // the flipped bit.
  damaged[30] ^= 1;
  EXPECT_FALSE(mine.unprotect(damaged));
  EXPECT_FALSE(mine.unprotect("short"));
  // Two protections of one secret differ (fresh nonce each time).
  EXPECT_NE(mine.protect(secret).value(), *blob);
}

TEST(ProtectTest, AKeyOfTheWrongSizeProtectsNothing) {
  HeadlessProtector bad(std::string(5, 'k'));
  EXPECT_FALSE(bad.protect("x"));
}

}  // namespace
}  // namespace zv::platform
