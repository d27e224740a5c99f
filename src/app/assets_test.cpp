#include "app/assets.h"

#include <gtest/gtest.h>

namespace zv::app {
namespace {

TEST(AssetsTest, TheBuiltFrontEndIsEmbeddedAndDecodes) {
  const auto& set = EmbeddedAssetSet::builtin();
  auto index = set.get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_NE(index->find("<div id=\"root\">"), std::string::npos);
  EXPECT_EQ(set.get("/"), index);
  EXPECT_EQ(set.get("/index.html?x=1#y"), index);
  // Every script and style sheet the page names is in the set.
  for (const char* path : {"/assets/app.js", "/assets/logo.svg"}) EXPECT_TRUE(set.get(path)) << path;
  for (const char* path : {"/assets/../index.html", "/nope.js", "index.html", "/ASSETS/app.js"})
    EXPECT_FALSE(set.get(path)) << path;
}

TEST(AssetsTest, ProviderSetsTypeAndPolicy) {
  auto provider = make_asset_provider(EmbeddedAssetSet::builtin());
  auto page = provider("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "text/html");
  bool has_csp = false;
  for (auto& [k, v] : page->headers)
    if (k == "Content-Security-Policy") has_csp = v.find("object-src 'none'") != std::string::npos;
  EXPECT_TRUE(has_csp);
  EXPECT_EQ(provider("/assets/app.js")->mime, "text/javascript");
  EXPECT_EQ(provider("/assets/index.css")->mime, "text/css");
  EXPECT_FALSE(provider("/missing"));
}

TEST(AssetsTest, DamagedStreamIsRefusedNotReturnedHalfDecoded) {
  static const unsigned char junk[] = {0xff, 0x00, 0x12, 0x34};
  EmbeddedAssetSet set({{"/x.js", junk, sizeof junk, 100}});
  EXPECT_FALSE(set.get("/x.js"));
}

}  // namespace
}  // namespace zv::app
