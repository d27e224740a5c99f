/*
 * Exercises the front end linked into the executable, first through the asset set's lookup, then
 * through the provider that adds type, headers, favicons and the root class to what the lookup
 * returns. The smaller helpers behind the provider are also called directly, so a failure there
 * points at the helper and not at the whole path. The tests of the security policy depend on the
 * process-wide sync endpoints, and the one that changes them puts the defaults back before it
 * ends.
 */
#include "app/assets.h"
#include "sync/api.h"

#include <gtest/gtest.h>

namespace zv::app {
namespace {

TEST(AssetsTest, TheBuiltFrontEndIsEmbeddedAndDecodes) {
  const auto& set = EmbeddedAssetSet::builtin();
  auto index = set.get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_NE(index->find("<div id=\"root\">"), std::string::npos);
  EXPECT_EQ(set.get("/"), index);
  // The query is cut at the first "?" or "#", so "/index.html?x=1#y" is looked up as
  // "/index.html".
  EXPECT_EQ(set.get("/index.html?x=1#y"), index);
  // Every script and style sheet the page names is in the set.
  for (const char* path : {"/assets/app.js", "/assets/logo.svg"}) EXPECT_TRUE(set.get(path)) << path;
  // Lookup compares whole paths byte for byte: ".." is not resolved, the leading slash is required
  // and case counts.
  for (const char* path : {"/assets/../index.html", "/nope.js", "index.html", "/ASSETS/app.js"})
    EXPECT_FALSE(set.get(path)) << path;
}

TEST(AssetsTest, ProviderSetsTypeAndPolicy) {
  auto provider = make_asset_provider(EmbeddedAssetSet::builtin());
  auto page = provider("/index.html", "");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "text/html");
  bool has_csp = false;
  for (auto& [k, v] : page->headers)
    if (k == "Content-Security-Policy") has_csp = v.find("object-src 'none'") != std::string::npos;
  EXPECT_TRUE(has_csp);
  EXPECT_EQ(provider("/assets/app.js", "")->mime, "text/javascript");
  EXPECT_EQ(provider("/assets/index.css", "")->mime, "text/css");
  EXPECT_FALSE(provider("/missing", ""));
}

TEST(AssetsTest, PagesCarryThePlainFontClassOnlyWhenTheShellSaysSo) {
  struct Case {
    std::string page, want;
  } cases[] = {
      {"<!doctype html>\n<html lang=\"en\">\n<head>", "<!doctype html>\n<html lang=\"en\" class=\"plain-sans-font\">\n<head>"},
      {"<html><body>", "<html class=\"plain-sans-font\"><body>"},
      // A root that names its own classes, or no root at all: left as it was.
      {"<html class=\"x\"><body>", "<html class=\"x\"><body>"},
      {"<!doctype html><body>", "<!doctype html><body>"},
      {"<html lang=\"en\"", "<html lang=\"en\""},
  };
  // The class goes in just before the ">" that closes the root tag: in "<html><body>" that is
  // index 5. The last case has no ">" at all and comes back unchanged.
  for (const auto& c : cases) EXPECT_EQ(page_with_root_class(c.page, "plain-sans-font"), c.want) << c.page;

  for (bool plain : {false, true}) {
    auto provider = make_asset_provider(EmbeddedAssetSet::builtin(), {}, {}, [plain] { return plain; });
    // Every page of the program, whichever view shows it; never a script or style sheet.
    for (const char* view : {"main", "toolbar-ws1"}) {
      auto page = provider("/index.html", view);
      ASSERT_TRUE(page);
      EXPECT_EQ(page->bytes.find("class=\"plain-sans-font\"") != std::string::npos, plain) << view;
    }
    // Compared with the set's own decoded bytes, so any rewriting of a script by the provider
    // would show.
    EXPECT_EQ(provider("/assets/app.js", "main")->bytes, *EmbeddedAssetSet::builtin().get("/assets/app.js"));
  }
}

TEST(AssetsTest, DamagedStreamIsRefusedNotReturnedHalfDecoded) {
  static const unsigned char junk[] = {0xff, 0x00, 0x12, 0x34};
  // The entry declares 100 decoded bytes. A lookup succeeds only if the decoder reports success
  // and has written exactly that many.
  EmbeddedAssetSet set({{"/x.js", junk, sizeof junk, 100}});
  EXPECT_FALSE(set.get("/x.js"));
}

TEST(AssetsTest, FaviconsAreServedByTabIdFromTheSource) {
  auto provider = make_asset_provider(EmbeddedAssetSet::builtin(), [](std::string_view tab) -> std::optional<std::string> {
    if (tab == "0f-aa") return std::string("\x89PNG");
    return std::nullopt;
  });
  auto icon = provider("/favicon/0f-aa", "");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->bytes, "\x89PNG");
  EXPECT_EQ(icon->mime, "image/png");
  EXPECT_FALSE(provider("/favicon/0f-ab", ""));
  // Without a favicon source the path still counts as a favicon request and yields nothing; it
  // does not fall through to the asset set.
  EXPECT_FALSE(make_asset_provider(EmbeddedAssetSet::builtin())("/favicon/0f-aa", ""));
  // In turn: an empty id, then ids holding ".", "/" or "%", which are outside hex digits and
  // hyphens, and last a path without the exact "/favicon/" prefix.
  for (const char* bad : {"/favicon/", "/favicon/../index.html", "/favicon/a/b", "/favicon/%2e%2e", "/favicons/0f-aa"})
    EXPECT_EQ(favicon_path_tab(bad), std::nullopt) << bad;
  EXPECT_EQ(favicon_path_tab("/favicon/0f-aa?x=1"), "0f-aa");
}

}  // namespace
}  // namespace zv::app

namespace zv::app {
namespace {

TEST(AssetsTest, LoopbackImagesOnlyUnderALoopbackApi) {
  sync::reset_endpoints();
  // The default endpoint may or may not be a loopback one, so the expectation is worked out from
  // it.
  const bool built_loopback = sync::endpoints().api.starts_with("http://127.0.0.1:");
  EXPECT_EQ(app_content_security_policy().find("http://127.0.0.1:*") != std::string::npos, built_loopback);
  auto e = sync::endpoints();
  e.api = "http://127.0.0.1:4000";
  sync::set_endpoints(e);
  // The policy is built anew on each call, so the changed endpoint shows at once. The semicolon in
  // the expected text proves the loopback source ends the image list.
  EXPECT_NE(app_content_security_policy().find("img-src 'self' data: https: http://127.0.0.1:*;"), std::string::npos);
  e.api = "https://api.zorvane.test";
  sync::set_endpoints(e);
  EXPECT_EQ(app_content_security_policy().find("http://127.0.0.1"), std::string::npos);
  sync::reset_endpoints();
}

TEST(AssetsTest, InvoicePreviewsMayShowInAFrameOfTheProgramsOwnOrABlobAddress) {
  EXPECT_NE(app_content_security_policy().find("frame-src 'self' blob:;"), std::string::npos);
  // The preview's blob document inherits the policy: a frame of it is let through only
  // when the program's origin is named.
  EXPECT_TRUE(app_content_security_policy().ends_with("; frame-ancestors zorvane-app://localhost"));
}

}  // namespace
}  // namespace zv::app
