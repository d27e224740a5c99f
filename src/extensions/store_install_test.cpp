// The store install against the loopback stand-in store: fetch, card, answer, install, in
// the order the page and the front end hear it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "commands/dispatcher.h"
#include "extension_store.h"
#include "extensions/commands.h"
#include "extensions/crx.h"
#include "extensions/folders.h"
#include "extensions/profile_steps.h"
#include "extensions/store_install.h"
#include "extensions/test_crx.h"
#include "tabs/hooks.h"
#include "webviews/extension_hooks.h"
#include "workspaces/profile.h"
#include "workspaces/seams.h"
#include "workspaces/test_support.h"
#include "core/test_support.h"

namespace zv::extensions {
namespace {

namespace fs = std::filesystem;
using namespace workspaces::testing;
using namespace std::chrono_literals;
using Answer = fakes::FakeExtensionStore::Answer;

// The static is built at the first call, so the initialiser of kStoreOrigins can use it before
// main runs. One instance serves the whole test program, so its request counts carry over from
// test to test and are compared only with a count read earlier.
fakes::FakeExtensionStore& fake_store() {
  static fakes::FakeExtensionStore store;
  return store;
}
// The Add-ons store, a stand-in of its own: its pages have another origin.
fakes::FakeExtensionStore& fake_addons() {
  // A second instance keeps its own packages and counters, which lets a test prove which of the
  // two stores was asked.
  static fakes::FakeExtensionStore store;
  return store;
}
// Every store origin points at a stand-in before anything reads them.
const bool kStoreOrigins = [] {
  setenv("ZORVANE_EXTENSION_STORE_ORIGIN", fake_store().origin().c_str(), 1);
  setenv("ZORVANE_EXTENSION_UPDATE_ORIGIN", fake_store().origin().c_str(), 1);
  setenv("ZORVANE_ADDONS_STORE_ORIGIN", fake_addons().origin().c_str(), 1);
  setenv("ZORVANE_ADDONS_UPDATE_ORIGIN", fake_addons().origin().c_str(), 1);
  return true;
}();

// Serves as both workspace id and window id in these tests, so every event name waited for ends in
// it.
constexpr const char* kWs = "aaaaaaaa-1111-4111-8111-111111111111";
// The workspace id with its dashes turned into underscores, after the toolbar prefix. Answers to a
// card are accepted from this view.
constexpr const char* kToolbar = "toolbar_aaaaaaaa_1111_4111_8111_111111111111";
// The view label of the tab whose id is "store"; the closing hook is given the bare id, the other
// calls this label.
constexpr const char* kTab = "tabwv_store";

class StoreInstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key = new testing::Key(testing::make_key(true)); }
  static void TearDownTestSuite() { delete key; }

  StoreInstallTest() : app(dir.path / "data"), dispatcher(2, &app) {
    (void)kStoreOrigins;
    // The database state and the workspace row are in place before the module is registered. The
    // pointer refers to an object the app's state registry owns.
    db = &app.states().emplace<store::DbState>(account_db());
    exec(*db, std::string("INSERT INTO workspaces (id, name) VALUES ('") + kWs + "', 'Work')");
    // The fake shell derives an extension's id from its folder by the program's own rule, so both
    // sides speak of the same id.
    app.shell_.set_extension_id_rule([](const std::string& f) { return workspaces::extension_id_of(f); });
    register_extensions_module(dispatcher, app);
    platform::WindowOptions w;
    w.label = workspaces::workspace_window_label(kWs);
    EXPECT_TRUE(app.shell_.create_window(w));
    // Both views must exist before a test starts: respond() looks its caller up by label, and the
    // scripts sent to the page are read back from the tab's view.
    for (const char* label : {kToolbar, kTab}) {
      platform::ViewOptions v;
      v.label = label;
      EXPECT_TRUE(app.shell_.create_view(w.label, v));
    }
  }
  // Members are destroyed only after this body, so the dispatcher stops while the app and the
  // folder it works with still exist.
  ~StoreInstallTest() override { dispatcher.shutdown(); }

  std::string package(const std::string& name) {
    const auto zip = testing::zip_bytes(dir.path / "p.zip",
                                        {{"manifest.json", R"({"name":")" + name +
                                                               R"(","version":"3.1","permissions":["storage"],)"
                                                               R"("content_scripts":[{"matches":["https://*/*"]}]})"},
                                         {"bg.js", "code"}});
    return testing::crx3(*key, zip);
  }
  // Returns the first card of the test, however many follow. A test that raises a second card has
  // to wait for two events and take the last one.
  Json wait_card() {
    auto cards = app.wait_events(std::string("extension-install-confirm-") + kWs, 1);
    EXPECT_EQ(cards.size(), 1u);
    return cards.empty() ? Json() : cards[0];
  }
  // Like wait_card this gives the first error of the test, and an empty string when none came in
  // time.
  std::string wait_error() {
    auto errors = app.wait_events(std::string("extension-install-error-") + kWs, 1);
    return errors.empty() ? std::string() : errors[0].get<std::string>();
  }
  // Sends the answer through the dispatcher as a front end would, so the check of the calling view
  // is part of what is tested, and blocks until the command is answered.
  Result<Json> respond(const std::string& caller, std::uint64_t id, bool allow) {
    commands::CommandCall call;
    call.name = "respond_extension_install";
    call.args = Json{{"id", id}, {"allow", allow}};
    call.view = app.shell_.find_view(caller);
    std::promise<Result<Json>> done;
    // The lambda refers to a promise on this stack frame. That holds because the function does not
    // return before get() has the result.
    call.answer = commands::AnswerChannel([&](Result<Json> r) { done.set_value(std::move(r)); });
    dispatcher.dispatch(std::move(call));
    return done.get_future().get();
  }
  // Reads the folder names from disk, so an empty list shows that nothing was unpacked for the
  // workspace.
  std::vector<std::string> store_folders_now() {
    std::vector<std::string> out;
    for (const auto& f : store_folders(workspaces::workspace_extensions_dir(app, kWs).value()))
      out.push_back(f.path.filename().string());
    return out;
  }
  // Cuts the window id off by its length, so "extension-installed-" plus the id becomes
  // "extension-installed-". The cut is right only for events addressed to kWs, the one window
  // these tests use.
  std::vector<std::string> events_in_order() {
    std::vector<std::string> out;
    for (const auto& e : app.shell_.all_events())
      if (e.name.starts_with("extension-")) out.push_back(e.name.substr(0, e.name.size() - std::string(kWs).size()));
    return out;
  }

  static testing::Key* key;
  // The order of these members matters: the app keeps its data in the folder and the dispatcher
  // points to the app, so they are built in this order and destroyed in reverse.
  TempDir dir;
  TestApp app;
  commands::Dispatcher dispatcher;
  // Not owned; valid as long as app lives.
  store::DbState* db;
};
testing::Key* StoreInstallTest::key = nullptr;

TEST_F(StoreInstallTest, AConfirmedInstallIsPinnedAndAnnouncedInOrder) {
  fake_store().set_package(key->id(), package("Clipper"), Answer::Redirects);
  start_store_install(app, key->id(), kWs, kWs, kTab);
  const Json card = wait_card();
  EXPECT_EQ(card["name"], "Clipper");
  EXPECT_EQ(card["version"], "3.1");
  EXPECT_EQ(card["storeId"], key->id());
  EXPECT_EQ(card["running"], true);
  EXPECT_EQ(card["permissions"], Json::parse(R"(["storage","https://*/*"])"));
  EXPECT_TRUE(store_folders_now().empty()) << "nothing is unpacked before the user says so";
  // The version is the one in kChromeUserAgent, which shows that the fetch used that header and
  // not the Add-ons store's.
  EXPECT_TRUE(fake_store().user_agents().back().find("Chrome/124.0.6367.91") != std::string::npos);

  const auto id = card["id"].get<std::uint64_t>();
  // A refused answer must not use up the card: the next line answers the same id from the toolbar
  // and succeeds.
  EXPECT_EQ(respond(kTab, id, true).error().message, "not allowed from this view");
  ASSERT_TRUE(respond(kToolbar, id, true));
  // The pin change is the last event expected, so waiting for it makes sure the whole sequence is
  // there before it is compared.
  app.wait_events(std::string("extension-pins-changed-") + kWs, 1);
  // The list is compared whole, so a missing, extra or misplaced event fails. The card is
  // withdrawn before the install is announced, and the announcement is expected twice.
  EXPECT_EQ(events_in_order(),
            (std::vector<std::string>{"extension-install-confirm-", "extension-install-withdrawn-",
                                      "extension-installed-", "extension-installed-", "extension-pins-changed-"}));
  EXPECT_EQ(store_folders_now().size(), 1u);
  EXPECT_EQ(query<std::int64_t>(*db, "SELECT COUNT(*) FROM extension_pins WHERE extension_id = ?1", key->id()), 1);
  const auto& scripts = app.shell_.view(kTab)->scripts();
  ASSERT_FALSE(scripts.empty());
  // The leading test of the name makes the call do nothing on a page that has not defined the
  // function.
  EXPECT_EQ(scripts.back(), "window.__zextDone&&window.__zextDone()");
  EXPECT_EQ(respond(kToolbar, id, true).error().message, "unknown install request") << "answered once";
}

TEST_F(StoreInstallTest, EveryFailureReachesThePageAndTheFrontEnd) {
  // Only whether package_id is empty matters below; the text itself is not compared with anything.
  const std::string other = "another";
  struct Case {
    Answer answer;
    std::string package_id;  // whose package the store serves
    std::string error;
  } cases[] = {
      {Answer::NotFound, "", "Chrome Web Store returned HTTP 404 Not Found"},
      {Answer::Forbidden, "", "Chrome Web Store returned HTTP 403 Forbidden"},
      {Answer::NoContent, "", "Chrome Web Store returned an empty response"},
      {Answer::Package, other, kWrongId},
  };
  // Events pile up for the life of the app, so the first case waits for one error, the second for
  // two, and so on. Waiting for one each time would return at once with an old error.
  std::size_t n = 0;
  for (const auto& c : cases) {
    const std::string asked = testing::make_key(true).id();
    if (c.package_id.empty()) {
      fake_store().set_package(asked, package("X"), c.answer);
    } else {
      // The store answers with another extension's package.
      auto other_key = testing::make_key(true);
      // The package is properly signed, but by a key whose id is not the one asked for. Its
      // manifest is a bare {}, and the error expected is still the wrong id.
      fake_store().set_package(asked, testing::crx3(other_key, testing::zip_bytes(dir.path / "o.zip", {{"manifest.json", "{}"}})));
    }
    start_store_install(app, asked, kWs, kWs, kTab);
    auto errors = app.wait_events(std::string("extension-install-error-") + kWs, ++n);
    ASSERT_EQ(errors.size(), n) << c.error;
    EXPECT_EQ(errors.back(), c.error);
    // Dumping the text as JSON yields a quoted and escaped string, which is also a valid script
    // literal; quotes in an error would otherwise break the call.
    EXPECT_EQ(app.shell_.view(kTab)->scripts().back(), "window.__zextFail&&window.__zextFail(" + Json(c.error).dump() + ")");
  }
  EXPECT_TRUE(store_folders_now().empty());
}

// The Add-ons store's pages ask its own package service, with its own request header, and
// its failures name it; its card says where the request came from.
TEST_F(StoreInstallTest, TheAddOnsStoreAsksItsOwnPackageService) {
  // The x parameter holds a query of its own, so its signs are percent-encoded: %3D stands for "="
  // and %26 for "&". Decoded it reads id=, the id, &installsource=ondemand&uc.
  EXPECT_EQ(addons_package_url("https://u.test", key->id()),
            "https://u.test/extensionwebstorebase/v1/crx?response=redirect&prod=chromiumcrx&prodchannel=&x=id%3D" +
                key->id() + "%26installsource%3Dondemand%26uc");
  fake_addons().set_package(key->id(), package("Edgy"));
  StoreMessageSource page{kWs, kWs, kTab, fake_addons().origin(), true};
  const auto chrome_requests = fake_store().package_requests();
  ASSERT_TRUE(on_store_page_message(app, page, Json{{"t", "zext"}, {"id", key->id()}}));
  const Json card = wait_card();
  EXPECT_EQ(card["source"], "edge");
  EXPECT_EQ(card["name"], "Edgy");
  EXPECT_EQ(card["site"], fake_addons().origin().substr(7));
  EXPECT_EQ(fake_store().package_requests(), chrome_requests) << "the other store is never asked";
  ASSERT_FALSE(fake_addons().package_paths().empty());
  EXPECT_EQ(fake_addons().package_paths().back(), "/extensionwebstorebase/v1/crx");
  EXPECT_EQ(fake_addons().user_agents().back(), kEdgeUserAgent);
  ASSERT_TRUE(respond(kToolbar, card["id"].get<std::uint64_t>(), true));
  app.wait_events(std::string("extension-pins-changed-") + kWs, 1);
  EXPECT_EQ(query<std::int64_t>(*db, "SELECT COUNT(*) FROM extension_pins WHERE extension_id = ?1", key->id()), 1);

  struct Case {
    Answer answer;
    std::string error;
  } cases[] = {
      {Answer::NotFound, "Edge Add-ons store returned HTTP 404 Not Found"},
      {Answer::Forbidden, "Edge Add-ons store returned HTTP 403 Forbidden"},
      {Answer::NoContent, "Edge Add-ons store returned an empty response"},
  };
  // The count starts from the errors already sent, so each case waits for exactly one more.
  std::size_t n = app.events(std::string("extension-install-error-") + kWs).size();
  for (const auto& c : cases) {
    const std::string asked = testing::make_key(true).id();
    fake_addons().set_package(asked, package("X"), c.answer);
    // Called directly, without a page message: the last argument alone picks the Add-ons service
    // and the store's name in the error.
    start_store_install(app, asked, kWs, kWs, kTab, "", kEdgeSource);
    auto errors = app.wait_events(std::string("extension-install-error-") + kWs, ++n);
    ASSERT_EQ(errors.size(), n) << c.error;
    EXPECT_EQ(errors.back(), c.error);
    EXPECT_EQ(app.shell_.view(kTab)->scripts().back(), "window.__zextFail&&window.__zextFail(" + Json(c.error).dump() + ")");
  }

  // A page of neither store asks for nothing; a diagnostic asks for nothing either.
  const auto asked_before = fake_addons().package_requests();
  // The press is reported as recent, so the foreign origin alone is what gets this message
  // dropped.
  EXPECT_FALSE(on_store_page_message(app, {kWs, kWs, kTab, "http://127.0.0.1:1", true}, Json{{"t", "zext"}, {"id", key->id()}}));
  // A message with "op" set to "diag" counts as handled, hence true, but the request count below
  // must stay as it was.
  EXPECT_TRUE(on_store_page_message(app, page, Json{{"t", "zext"}, {"op", "diag"}, {"detail", true}}));
  EXPECT_EQ(fake_addons().package_requests(), asked_before);

  // A package the Add-ons page starts to download by its address is the extension store's.
  auto& hook = webviews::extension_view_hooks(app.states()).on_store_download_starting;
  // An unset hook is an empty function, and calling that would throw, so the test stops here
  // instead.
  ASSERT_TRUE(hook);
  fake_store().set_package(key->id(), package("ById"));
  // The address names a foreign host, yet it has the prod and id parameters that mark a store
  // package. The id is read from it, and the package comes from the extension store's service even
  // though the page is the Add-ons store's.
  hook(app, {kWs, kTab, "https://elsewhere.example/p.crx?prod=chromiumcrx&x=id%3D" + key->id(),
             fake_addons().origin() + "/addons/detail/edgy/" + key->id(), true});
  // The card answered earlier in this test is still in the event list, so the new one is the
  // second.
  const auto cards = app.wait_events(std::string("extension-install-confirm-") + kWs, 2);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards.back()["source"], "chrome");
  EXPECT_EQ(fake_store().package_requests(), chrome_requests + 1);
  EXPECT_EQ(fake_addons().package_requests(), asked_before);
}

TEST_F(StoreInstallTest, ADeclinedOrWithdrawnCardInstallsNothing) {
  fake_store().set_package(key->id(), package("Declined"), Answer::Slow);
  start_store_install(app, key->id(), kWs, kWs, kTab);
  const auto id = wait_card()["id"].get<std::uint64_t>();
  // The command itself succeeds, because declining is a valid answer; that nothing was installed
  // is told by the error event.
  ASSERT_TRUE(respond(kToolbar, id, false));
  EXPECT_EQ(wait_error(), "The install was declined.");
  EXPECT_TRUE(store_folders_now().empty());

  fake_store().set_answer(key->id(), Answer::Package);
  start_store_install(app, key->id(), kWs, kWs, kTab);
  // The declined card stays in the list as the first event, so cards[1] is the one now open.
  auto cards = app.wait_events(std::string("extension-install-confirm-") + kWs, 2);
  ASSERT_EQ(cards.size(), 2u);
  withdraw_install_cards(app, kTab);
  // Read without waiting, so the withdrawal has to send its event before withdraw_install_cards
  // returns.
  EXPECT_EQ(app.events(std::string("extension-install-withdrawn-") + kWs).back(), (Json{{"id", cards[1]["id"]}}));
  EXPECT_EQ(respond(kToolbar, cards[1]["id"].get<std::uint64_t>(), true).error().message, "unknown install request");

  // The tab closes while its window stays open: its card goes at once.
  start_store_install(app, key->id(), kWs, kWs, kTab);
  cards = app.wait_events(std::string("extension-install-confirm-") + kWs, 3);
  ASSERT_EQ(cards.size(), 3u);
  auto& closed = tabs::tab_view_hooks(app.states()).tab_view_closed;
  ASSERT_TRUE(closed);
  // Takes the tab id, not the label kTab. The card was raised for that label, so this also checks
  // that the hook turns the one into the other.
  closed(app, "store");
  EXPECT_EQ(app.events(std::string("extension-install-withdrawn-") + kWs).back(), (Json{{"id", cards[2]["id"]}}));
  EXPECT_EQ(app.events(std::string("extension-install-error-") + kWs).back(),
            "The tab that asked for the extension was closed.");
  EXPECT_TRUE(store_folders_now().empty());
}

// A package download asks for an install only from the store's own page, right after the
// user's press there; anything else is cancelled, logged once for its page and fetches
// nothing. The card names the site that asked.
TEST_F(StoreInstallTest, PageDownloadsInstallOnlyFromTheStorePageAfterAPress) {
  // Created before the hook is called, so that it sees the lines of every case.
  zv::testing::LogCapture log;
  auto& hook = webviews::extension_view_hooks(app.states()).on_store_download_starting;
  ASSERT_TRUE(hook);
  fake_store().set_package(key->id(), package("ById"));
  // Host and file name have nothing to do with the store; only the query carries the id.
  const std::string by_id = "https://elsewhere.example/evil.crx?prod=chrome&x=id%3D" + key->id();
  const std::string store_page = fake_store().origin() + "/detail/byid/" + key->id();
  // The rows also fix the order of the checks: address, then page, then press. The second row
  // fails on both page and press and must name the page. Each refused row has a page address of
  // its own, with "?x" added for the last one, because a page gets its line and notice only once.
  struct Case {
    std::string page;
    bool press;
    std::string url;
    const char* why;  // empty: it asks
  } cases[] = {
      {"https://elsewhere.example/a", true, "https://elsewhere.example/x.crx", "not a store package"},
      {"https://elsewhere.example/b", false, by_id, "not the store's page"},
      {"https://elsewhere.example/c", true, by_id, "not the store's page"},
      {"http://127.0.0.1:1/lookalike", true, by_id, "not the store's page"},
      {store_page, false, by_id, "no press in the view before the request"},
      {store_page + "?x", true, "https://elsewhere.example/x.crx", "not a store package"},
      {store_page, true, by_id, ""},
  };
  // Counts are read anew for each row, as earlier rows have added to them. Just one row may ask,
  // since wait_card expects exactly one card.
  for (const auto& c : cases) {
    const auto fetched = fake_store().package_requests();
    const auto errors = app.events(std::string("extension-install-error-") + kWs).size();
    hook(app, {kWs, kTab, c.url, c.page, c.press});
    if (*c.why) {
      EXPECT_TRUE(log.contains(std::string("DOWNLOAD extension package cancelled - ") + c.why)) << c.page;
      EXPECT_EQ(app.events(std::string("extension-install-error-") + kWs).size(), errors + 1) << c.page;
      EXPECT_EQ(fake_store().package_requests(), fetched) << c.page << ": nothing fetched";
      continue;
    }
    const Json card = wait_card();
    EXPECT_EQ(card["storeId"], key->id());
    EXPECT_EQ(card["site"], fake_store().origin().substr(7)) << "the card names the site that asked";
  }
  EXPECT_TRUE(store_folders_now().empty());
  EXPECT_FALSE(log.contains(key->id() + "%")) << "no package address whole in the log";

  // A page that keeps asking: one line and one notice for the page, the count once it goes.
  const auto lines = log.count("DOWNLOAD extension package cancelled - ");
  // Five requests from one page give one line. The request from the next page gives a second line
  // and also brings out the total for the page before.
  for (int i = 0; i < 5; ++i) hook(app, {kWs, kTab, by_id, "https://elsewhere.example/storm", true});
  hook(app, {kWs, kTab, by_id, "https://elsewhere.example/next", true});
  // The text searched for ends in "cancelled - ", which the line with the total does not contain,
  // so only the two refusals are counted here.
  EXPECT_EQ(log.count("DOWNLOAD extension package cancelled - "), lines + 2);
  EXPECT_EQ(log.count("DOWNLOAD extension packages cancelled on https://elsewhere.example/storm: 5 in all"), 1);
}

}  // namespace
}  // namespace zv::extensions
