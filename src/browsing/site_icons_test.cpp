/*
 * Checks the icon store against a real table: what is written, what is refused, which icons the
 * cap drops and what a workspace's deletion removes. The tests go through two fixture helpers that
 * lock the database for one call each, and they count rows with SQL where a return value alone
 * would not show what was stored.
 */
#include "browsing/site_icons.h"

#include "browsing/test_support.h"
#include "core/secret_cut.h"

namespace zv::browsing {
namespace {

using testing::kW;
using testing::kW2;

class SiteIconsTest : public testing::BrowsingFixture {
 protected:
  Result<bool> remember(const std::string& ws, const std::string& host, const std::string& png, std::int64_t at) {
    auto db = state().lock("test").value();
    return remember_site_icon(*db, ws, host, png, at);
  }
  std::optional<std::string> stored(const std::string& ws, const std::string& host) {
    auto db = state().lock("test").value();
    return stored_site_icon(*db, ws, host).value();
  }
};

TEST_F(SiteIconsTest, KeepsOneIconPerHostOfEachWorkspaceAndWritesOnlyWhatChanged) {
  EXPECT_EQ(remember(kW, "a.test", "PNG-1", 100), true);
  EXPECT_EQ(remember(kW, "a.test", "PNG-1", 200), false) << "the same bytes are not written again";
  // The time is still that of the first call, which shows that the second wrote nothing at all
  // rather than only returning false.
  EXPECT_EQ(count("SELECT seen_at FROM site_icons WHERE host = 'a.test'"), 100);
  EXPECT_EQ(remember(kW, "a.test", "PNG-2", 300), true);
  EXPECT_EQ(remember(kW2, "a.test", "PNG-3", 300), true);
  EXPECT_EQ(stored(kW, "a.test"), "PNG-2");
  EXPECT_EQ(stored(kW2, "a.test"), "PNG-3");
  EXPECT_EQ(stored(kW, "b.test"), std::nullopt);
  // Bytes, not text: an image with a zero byte in it comes back whole.
  const std::string binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // The length 16 is spelled out above because a string built from the bare literal would end at
  // its first zero byte, after 8 bytes.
  EXPECT_EQ(remember(kW, "b.test", binary, 400), true);
  EXPECT_EQ(stored(kW, "b.test"), binary);
}

TEST_F(SiteIconsTest, KeepsNothingOfAnEmptyHostOrImageAnOversizedImageOrAHostCarryingASentPassword) {
  auto cut = std::make_shared<SecretCut>();
  // For "sent-pw.evil.test" the find gives 0 and the 7 bytes of the word are left out, so
  // ".evil.test" comes back; it differs from the host, which is what makes the store refuse it.
  cut->text = [](std::string_view t) -> std::optional<std::string> {
    auto at = t.find("sent-pw");
    if (at == std::string_view::npos) return std::nullopt;
    return std::string(t.substr(0, at)) + std::string(t.substr(at + 7));
  };
  set_secret_cut(cut);
  struct Case {
    const char* why;
    std::string ws, host, png;
  };
  const std::vector<Case> cases = {
      {"no workspace", "", "a.test", "PNG"},
      {"no host", kW, "", "PNG"},
      {"no image", kW, "a.test", ""},
      {"too large", kW, "a.test", std::string(kMaxSiteIconBytes + 1, 'x')},
      {"a sent password in the host", kW, "sent-pw.evil.test", "PNG"},
  };
  // EXPECT rather than ASSERT, so that a failed case does not leave the test before the cut is
  // removed below.
  for (const auto& c : cases) EXPECT_EQ(remember(c.ws, c.host, c.png, 1), false) << c.why;
  // The cut is set through a free function and not held by the fixture, so it is taken away here
  // before other hosts are stored.
  set_secret_cut(nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM site_icons"), 0);
  EXPECT_EQ(remember(kW, "a.test", std::string(kMaxSiteIconBytes, 'x'), 1), true) << "the largest that is kept";
}

TEST_F(SiteIconsTest, AWorkspaceKeepsSoManyIconsDroppingTheOnesSeenLongestAgo) {
  // Fills the workspace exactly to its cap with times running against the order of insertion: h0
  // gets 1000 and h499, entered last, gets 501. A trim that went by insertion would drop h0
  // instead and fail below.
  for (std::int64_t i = 0; i < kMaxSiteIconsPerWorkspace; ++i)
    ASSERT_EQ(remember(kW, "h" + std::to_string(i) + ".test", "PNG", 1000 - i), true);
  ASSERT_EQ(remember(kW2, "other.test", "PNG", 1), true);
  EXPECT_EQ(remember(kW, "new.test", "PNG", 5000), true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM site_icons WHERE workspace_id = '" + kW + "'"), kMaxSiteIconsPerWorkspace);
  const std::string oldest = "h" + std::to_string(kMaxSiteIconsPerWorkspace - 1) + ".test";
  EXPECT_EQ(stored(kW, oldest), std::nullopt);
  EXPECT_TRUE(stored(kW, "h0.test"));
  EXPECT_TRUE(stored(kW, "new.test"));
  EXPECT_TRUE(stored(kW2, "other.test")) << "another workspace's icons are not its to drop";
}

TEST_F(SiteIconsTest, AWorkspaceDeletedTakesItsIconsWithIt) {
  const std::string gone = kW2;
  ASSERT_EQ(remember(gone, "a.test", "PNG", 1), true);
  ASSERT_EQ(remember(kW, "a.test", "PNG", 1), true);
  // Both workspaces hold the same host, so a deletion that went by host would take the other one's
  // icon too.
  ASSERT_TRUE(store::delete_workspace_data(state(), gone, nullptr));
  EXPECT_EQ(stored(gone, "a.test"), std::nullopt);
  EXPECT_EQ(stored(kW, "a.test"), "PNG");
}

}  // namespace
}  // namespace zv::browsing
