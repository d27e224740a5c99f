/*
 * Checks that the store replaces and forgets favicons by tab id and, when full, gives up the tab
 * set first.
 */
#include "webviews/favicons.h"

#include <gtest/gtest.h>

namespace zv::webviews {
namespace {

TEST(FaviconsTest, KeepsReplacesAndForgetsByTab) {
  Favicons f;
  EXPECT_EQ(f.get("a"), std::nullopt);
  f.set("a", "png-1");
  f.set("a", "png-2");
  EXPECT_EQ(f.get("a"), "png-2");
  f.set("a", std::string(Favicons::kMaxBytes + 1, 'x'));  // too big: not kept, old one gone too
  EXPECT_EQ(f.get("a"), std::nullopt);
  f.set("b", "png");
  f.drop("b");
  EXPECT_EQ(f.get("b"), std::nullopt);
}

TEST(FaviconsTest, HoldsAtMostSoManyTabsDroppingTheOldest) {
  Favicons f;
  // The loop includes kMaxTabs itself, so 257 tabs meet a limit of 256: exactly one, t0, has to
  // go.
  for (std::size_t i = 0; i <= Favicons::kMaxTabs; ++i) f.set("t" + std::to_string(i), "png");
  EXPECT_EQ(f.get("t0"), std::nullopt);
  EXPECT_EQ(f.get("t1"), "png");
  EXPECT_EQ(f.get("t" + std::to_string(Favicons::kMaxTabs)), "png");
}

}  // namespace
}  // namespace zv::webviews
