/*
 * Exercises the home picture from three sides: placing it into a page, deciding which markup may
 * be kept, and saving and taking it through an in-memory account database. The store tests share a
 * fixture that starts with no account, so a picture is kept there after a sign-in. A successful
 * take also removes the picture, so the order of the save, take and stored calls is part of what
 * those tests assert. The last test goes through the asset provider to see which view's page
 * receives the picture.
 */
#include "app/first_screen.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "app/assets.h"
#include "store/account_db.h"
#include "store/settings.h"

namespace zv::app {
namespace {

// Holds both markers in the order page_with_picture needs, entry script before root, with a
// stylesheet link between them to show that what lies between is carried over.
constexpr std::string_view kPage =
    "<head><script type=\"module\" crossorigin src=\"/assets/app.js\"></script>"
    "<link rel=\"stylesheet\" crossorigin href=\"/assets/index.css\"></head>"
    "<body><div id=\"root\"></div></body>";

TEST(FirstScreenTest, ThePictureGoesIntoTheRootAndTheEntryScriptWaitsForItsFrame) {
  const std::string page = page_with_picture(kPage, "<main>Home</main>");
  EXPECT_EQ(page,
            "<head><link rel=\"modulepreload\" crossorigin data-entry href=\"/assets/app.js\">"
            "<script defer src=\"/assets/first-screen.js\"></script>"
            "<link rel=\"stylesheet\" crossorigin href=\"/assets/index.css\"></head>"
            "<body><div id=\"root\"><div class=\"first-screen\" inert aria-busy=\"true\"><main>Home</main></div></div>"
            "</body>");

  // The built page has both markers, and its starter is in the build.
  const auto& set = EmbeddedAssetSet::builtin();
  const std::string built = page_with_picture(*set.get("/index.html"), "<p>x</p>");
  // The built page is searched for fragments rather than compared whole, so the rest of it can
  // change without touching this test.
  EXPECT_NE(built.find("<div class=\"first-screen\" inert aria-busy=\"true\"><p>x</p></div>"), std::string::npos);
  EXPECT_EQ(built.find("<script type=\"module\""), std::string::npos);
  EXPECT_NE(built.find("rel=\"modulepreload\""), std::string::npos);
  EXPECT_TRUE(set.get("/assets/first-screen.js"));
}

TEST(FirstScreenTest, APageWithoutTheExpectedMarkersIsServedAsItIs) {
  // In order: no entry script; no root marker; the root ahead of the script; a quote inside the
  // script's address, which would break out of the href it is copied into; and a script tag never
  // closed, so the closing marker is not found.
  const std::string_view pages[] = {
      "<body><div id=\"root\"></div></body>",  // no entry script
      "<script type=\"module\" crossorigin src=\"/assets/app.js\"></script><div id=\"app\"></div>",
      "<div id=\"root\"></div><script type=\"module\" crossorigin src=\"/assets/app.js\"></script>",
      "<script type=\"module\" crossorigin src=\"/a\"b.js\"></script><div id=\"root\"></div>",
      "<script type=\"module\" crossorigin src=\"/assets/app.js\"><div id=\"root\"></div>",
  };
  for (auto page : pages) EXPECT_EQ(page_with_picture(page, "<p>x</p>"), page) << page;
}

TEST(FirstScreenTest, OnlyInertWellFormedMarkupOfBoundedSizeIsKept) {
  struct Case {
    std::string html;
    const char* refusal;  // nullptr: kept
  };
  const char* malformed = "the home picture is not well-formed markup";
  // The tag name is checked before the nesting, so an unclosed plaintext or iframe is reported as
  // active markup, not as malformed. A quoted ">" does not end a tag, which keeps the "a > b"
  // title whole, and the path element passes because of its trailing slash. The size limit is
  // inclusive: 524288 bytes are kept, 524289 are refused.
  const Case cases[] = {
      {"", nullptr},
      {"<div class=\"home\"><button>Add Workspace</button><img src=\"https://x.test/logo.png\"></div>", nullptr},
      {"<span>&lt;script&gt; is a fine workspace name</span>", nullptr},
      {"<p title=\"a > b\">x<br>y</p><svg viewBox=\"0 0 1 1\"><path d=\"M0 0\"/></svg><input value=\"q\">", nullptr},
      // Each of these would close, swallow or replace part of the page around the picture.
      {"</div></div><button>over the app</button>", malformed},
      {"<div><span>left open</div>", malformed},
      {"<div>", malformed},
      {"<!-- swallows the rest", malformed},
      {"<?xml x?>", malformed},
      {"< span>", malformed},
      {"<p class=\"x\"", malformed},
      {"<img name=\"querySelector\" src=\"x.png\">", "the home picture holds active markup"},
      {"<body style=\"display:none\"></body>", "the home picture holds active markup"},
      {"<plaintext>", "the home picture holds active markup"},
      {std::string(kHomePictureMaxBytes, 'a'), nullptr},
      {std::string(kHomePictureMaxBytes + 1, 'a'), "the home picture is larger than 512 KiB"},
      {"<div><SCRIPT>alert(1)</SCRIPT></div>", "the home picture holds active markup"},
      {"<iframe src=\"https://x.test\">", "the home picture holds active markup"},
      {"<Meta http-equiv=\"refresh\" content=\"0;url=https://x.test\">", "the home picture holds active markup"},
      {"<base href=\"https://x.test/\">", "the home picture holds active markup"},
      {"<link rel=\"stylesheet\" href=\"/x.css\">", "the home picture holds active markup"},
      {"<object data=\"x\"></object>", "the home picture holds active markup"},
      {"<form action=\"https://x.test\"></form>", "the home picture holds active markup"},
  };
  for (const auto& c : cases) {
    auto why = home_picture_refusal(c.html);
    // A null refusal cannot be compared with a string, so the kept cases are compared with nullopt
    // instead.
    if (c.refusal) EXPECT_EQ(why, c.refusal) << c.html.substr(0, 60);
    else EXPECT_EQ(why, std::nullopt) << c.html.substr(0, 60);
  }
}

class HomePictureStoreTest : public ::testing::Test {
 protected:
  HomePictureStoreTest() : state(std::move(store::open_memory_account_db().value())) {}
  // The lock is a temporary that ends with the statement, so a following take finds the database
  // free.
  void sign_in(std::string id) { state.lock("test").value().set_account_id(std::move(id)); }
  // Reads the setting without removing it, unlike take, so a test can tell a picture that was
  // withheld from one that was deleted.
  std::optional<std::string> stored() {
    auto db = state.lock("test").value();
    return store::get_app_setting(*db, kHomePictureKey);
  }
  std::optional<std::string> take(std::string_view build = "b1") { return take_home_picture(state, "acct-1", build); }
  store::DbState state;
};

TEST_F(HomePictureStoreTest, KeptForTheAccountSignedInAndServedOnce) {
  // Nobody's home is never kept nor served.
  ASSERT_TRUE(save_home_picture(state, "<p>nobody</p>", "b1"));
  // Saving with nobody signed in reports success yet writes nothing.
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(take_home_picture(state, "", "b1"), std::nullopt);

  sign_in("acct-1");
  ASSERT_TRUE(save_home_picture(state, "<p>one</p>", "b1"));
  // The account is compared before the setting is read or deleted, so the wrong account leaves the
  // picture for the take that follows.
  EXPECT_EQ(take_home_picture(state, "acct-2", "b1"), std::nullopt) << "served for another session";
  EXPECT_EQ(take(), "<p>one</p>");
  EXPECT_EQ(take(), std::nullopt) << "a picture serves one launch";

  ASSERT_TRUE(save_home_picture(state, "<p>one</p>", "b1"));
  EXPECT_EQ(take("b2"), std::nullopt) << "a picture of another build was shown";
  // The picture is deleted before its build mark is compared, so a mismatch uses it up as well.
  EXPECT_EQ(stored(), std::nullopt);

  ASSERT_TRUE(save_home_picture(state, "<p>two</p>", "b1"));
  ASSERT_TRUE(save_home_picture(state, "", "b1"));
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(HomePictureStoreTest, ARefusedPictureLeavesNoneBehind) {
  sign_in("acct-1");
  ASSERT_TRUE(save_home_picture(state, "<p>one</p>", "b1"));
  // The refusal comes back as an error, but the deletion of the earlier picture has already
  // happened by then.
  auto refused = save_home_picture(state, "<script>x</script>", "b1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the home picture holds active markup");
  EXPECT_EQ(stored(), std::nullopt) << "the out-of-date picture stayed";

  ASSERT_FALSE(save_home_picture(state, std::string(kHomePictureMaxBytes + 1, 'a'), "b1"));
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(HomePictureStoreTest, AStoredPictureThatFailsTheCheckOrABusyDatabaseServesNone) {
  sign_in("acct-1");
  {
    // Written straight into the settings because save_home_picture would refuse this markup. The
    // "b1" line matches the build, so the markup check is what turns it down. The scope must end
    // before the take: with the lock still held, take would return nothing for being busy and the
    // check would go untested.
    auto db = state.lock("test").value();
    ASSERT_TRUE(store::set_app_setting(*db, kHomePictureKey, "b1\n<p>x</p><script src=\"/evil.js\"></script>"));
  }
  EXPECT_EQ(take(), std::nullopt);

  ASSERT_TRUE(save_home_picture(state, "<p>fine</p>", "b1"));
  // Another thread holds the database: the page is served without waiting for it.
  std::latch held(1), done(1);
  auto holder = std::async(std::launch::async, [&] {
    auto db = state.lock("holder").value();
    held.count_down();
    done.wait();
  });
  // Without this wait the take could run before the other thread has the lock, and would then
  // succeed.
  held.wait();
  EXPECT_EQ(take(), std::nullopt);
  // Must come before get, since the holder keeps the lock until this latch opens and get waits for
  // the holder to finish.
  done.count_down();
  holder.get();
  // The failed try_lock returned before anything was deleted, so the picture is still there once
  // the database is free.
  EXPECT_EQ(take(), "<p>fine</p>");
}

TEST_F(HomePictureStoreTest, OnlyTheMainViewsPageStartsFromThePicture) {
  // This source hands out the same picture at every call, so the provider can be asked repeatedly
  // without a store behind it.
  auto provider = make_asset_provider(EmbeddedAssetSet::builtin(), {}, [] { return std::optional<std::string>("<p>pic</p>"); });
  const std::string marker = "<div class=\"first-screen\" inert aria-busy=\"true\"><p>pic</p></div>";
  for (const char* path : {"/", "/index.html"})
    EXPECT_NE(provider(path, "main")->bytes.find(marker), std::string::npos) << path;
  // Names that contain "main" are included, so a match on part of the view's name would fail here.
  for (const char* view : {"", "ws_main", "main_toolbar", "billing_x"})
    EXPECT_EQ(provider("/index.html", view)->bytes.find("first-screen"), std::string::npos) << view;
  // The main view's other files pass through byte for byte, and so does its page when the source
  // has no picture.
  EXPECT_EQ(provider("/assets/app.js", "main")->bytes, *EmbeddedAssetSet::builtin().get("/assets/app.js"));
  auto without = make_asset_provider(EmbeddedAssetSet::builtin(), {}, [] { return std::optional<std::string>(); });
  EXPECT_EQ(without("/index.html", "main")->bytes, *EmbeddedAssetSet::builtin().get("/index.html"));
}

}  // namespace
}  // namespace zv::app
