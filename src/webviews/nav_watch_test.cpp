/*
 * Drives tab views through navigations, responses, commits and failures, moves the time forward by
 * hand, and reads the results from log lines, emitted events and the tab rows. Many tests stop one
 * millisecond before a delay ends and then take the last step, which pins the delay exactly. Loads
 * are held open so that the test decides when a page answers or fails. The later tests cover the
 * commit wedge, whose timers run next to those of the stall watchdog, so the times in one test
 * have to be added up with both in mind.
 */
#include "webviews/nav_watch.h"

#include <filesystem>

#include "webviews/tab_health_test_support.h"

namespace zv::webviews {
namespace {

using platform::HeadlessTabView;
using platform::LoadStatus;
using testing::HealthTest;

TEST(NavWatchRules, RetryableStatusesLocationsAndLogAddresses) {
  // Running past both ends of the list also pins the gap at 8, which is not retried.
  for (int s = 0; s < 20; ++s) EXPECT_EQ(retryable_web_error(s), s == 6 || s == 7 || (s >= 9 && s <= 13)) << s;
  // The rows cover a third segment with query and fragment, a port without a path, empty segments,
  // and a text that is no address and must give empty strings.
  const std::tuple<const char*, const char*, const char*> where[] = {
      {"https://a.example/x/y/z?q=1#f", "https://a.example", "/x/y"},
      {"http://a.example:8080", "http://a.example:8080", "/"},
      {"https://a.example//x//", "https://a.example", "/x"},
      {"not a url", "", ""},
  };
  for (const auto& [url, origin, path] : where) {
    auto loc = telemetry_location(url);
    EXPECT_EQ(loc.origin, origin) << url;
    EXPECT_EQ(loc.path, path) << url;
  }
  std::string long_path = "https://a.example";
  // The address has 17 + 60 * 3 = 197 characters before its query, so the cut at 120 falls inside
  // the path.
  for (int i = 0; i < 60; ++i) long_path += "/ab";
  long_path += "?token=secret";
  const auto shown = watch_log_url(long_path);
  EXPECT_EQ(shown.size(), 120u);
  EXPECT_EQ(shown.find("secret"), std::string::npos);
}

// Tests here work on tab t-1 of workspace w1 unless they build further tabs themselves.
class NavWatchTest : public HealthTest {
 protected:
  std::shared_ptr<HeadlessTabView> loaded(const std::string& url) {
    auto view = build("t-1", url);
    return view;
  }
  // The page's load fails with a network error.
  void fail_load(HeadlessTabView& view, const std::string& url, int status) {
    // Holding comes before the navigation, so the load is still open when the next lines fail it
    // with the chosen status.
    view.hold_loads(true);
    view.page_navigates(url);
    view.page_finishes(LoadStatus::Failed, status, "failed");
  }
};

// Walks one address through both retries to the give-up, then another address through three.
TEST_F(NavWatchTest, RetriesNetworkFailuresTwiceOrThriceAfterARendererFailure) {
  auto view = loaded("https://a.example/");
  fail_load(*view, "https://down.example/p?x=1", 13);
  EXPECT_TRUE(log.contains("NAVRETRY t-1 err=13 retry #1 in 1200ms url=https://down.example/p"));
  // The engine falls back to the old page's address after a failed load: no navigation.
  view->page_changes_address("https://a.example/");
  // One millisecond short of the first delay: the tab's row already holds the failed address while
  // the view is back at the old one.
  advance(1199);
  EXPECT_EQ(rows["t-1"].url, "https://down.example/p?x=1");
  EXPECT_EQ(view->url(), "https://a.example/");
  // Snapshot of the row writes; the two retries and the final page must not add to it.
  const auto loads = row_writes;
  advance(1);
  // The retry's own load fails. It went to the same address, so the count goes on from 1 to 2
  // instead of starting over.
  view->page_finishes(LoadStatus::Failed, 13);
  EXPECT_TRUE(log.contains("NAVRETRY t-1 err=13 retry #2 in 4000ms url=https://down.example/p"));
  advance(4000);
  view->page_finishes(LoadStatus::Failed, 13);
  EXPECT_TRUE(log.contains("NAVRETRY t-1 giving up err=13 after 2 tries url=https://down.example/p"));
  EXPECT_EQ(row_writes, loads) << "a retry of the same address is no new address";
  // Given up: the tab shows what failed, in place of the address, as no navigation.
  ASSERT_EQ(view->alternate_pages().size(), 1u);
  EXPECT_EQ(view->alternate_pages()[0].second, "https://down.example/p?x=1");
  EXPECT_EQ(rows["t-1"].url, "https://down.example/p?x=1");
  EXPECT_EQ(row_writes, loads);

  // With a renderer failure of the tab in the last ten minutes: a third, later try.
  health().exits.count_renderer_exits("t-1");
  // A new address starts with a count of 0, so the third try seen below comes from the renderer
  // failure and not from leftover tries.
  fail_load(*view, "https://other.example/", 12);
  advance(1200);
  view->page_finishes(LoadStatus::Failed, 12);
  advance(4000);
  view->page_finishes(LoadStatus::Failed, 12);
  EXPECT_TRUE(log.contains("NAVRETRY t-1 err=12 retry #3 in 15000ms - waiting for the renderer url=https://other.example/"));
  // The third delay is 15000 ms; the failure after it is the fourth of this address and finds all
  // three tries used.
  advance(15000);
  view->page_finishes(LoadStatus::Failed, 12);
  EXPECT_TRUE(log.contains("NAVRETRY t-1 giving up err=12 after 3 tries"));
}

// Each row is one reason why a failed load is not loaded again: a status that is not retried, a
// download seen at the failure or only at the retry, or a newer navigation.
TEST_F(NavWatchTest, EdgeCasesOfRetries) {
  bool downloading = false;
  download_seam(app.states()).recently_downloaded = [&](std::string_view label) {
    // The seam is asked by the view's label, not by the tab id: t-1 becomes tabwv_t_1.
    EXPECT_EQ(label, "tabwv_t_1");
    return downloading;
  };
  auto view = loaded("https://a.example/");
  struct Case {
    const char* what;
    std::function<void()> between;  // after the failure, before the retry is due
    int status;
    bool download_at_failure;
    const char* line;  // expected, or "" for no NAVRETRY line at all
  };
  const Case cases[] = {
      {"not retryable (cancelled, TLS, other)", [] {}, 0, false, ""},
      {"download at failure", [] {}, 13, true, "NAVRETRY t-1 skipped - navigation became a download"},
      {"download before the retry", [&] { downloading = true; }, 13, false,
       "NAVRETRY t-1 cancelled - became a download"},
      {"a newer navigation", [&] { view->page_navigates("https://newer.example/"); }, 7, false,
       "NAVRETRY t-1 superseded - skipping retry"},
  };
  int n = 0;
  for (const auto& c : cases) {
    downloading = c.download_at_failure;
    const int before = log.count("NAVRETRY");
    // A host of its own for each case makes the address new, so tries counted for an earlier case
    // do not carry over.
    fail_load(*view, "https://case" + std::to_string(++n) + ".example/", c.status);
    view->hold_loads(false);
    c.between();
    // Exactly the first retry's delay, so a retry that was scheduled reaches its checks here.
    advance(1200);
    downloading = false;
    if (std::string(c.line).empty()) {
      // Compared with the count from before the case, since earlier cases have left NAVRETRY lines
      // in the log.
      EXPECT_EQ(log.count("NAVRETRY"), before) << c.what;
    } else {
      EXPECT_TRUE(log.contains(c.line)) << c.what;
    }
  }
}

// A page that does not answer leaves the tab area blank: the tab says it is loading from
// the first moment, through its retries, until the program's page says what failed.
TEST_F(NavWatchTest, AnUnreachablePageLoadsThroughItsRetriesUntilItsOwnPage) {
  auto view = loaded("https://a.example/");
  // The payload of the latest loading event for w1, or a null Json if none was sent; only the last
  // one tells what the tab shows.
  const auto loading = [&] {
    const auto sent = app.events("tab-loading-w1");
    return sent.empty() ? Json() : sent.back();
  };
  view->hold_loads(true);
  view->page_navigates("https://down.example/");
  EXPECT_EQ(loading(), (Json{{"tabId", "t-1"}, {"loading", true}})) << "at once, before any answer";
  view->page_finishes(LoadStatus::Failed, 13, "Could not connect");
  EXPECT_EQ(loading()["loading"], true) << "the first failure is tried again";
  advance(1200);
  EXPECT_EQ(loading()["loading"], true);
  // The second failure is tried again as well, so the tab must not flicker to "not loading"
  // between the tries.
  view->page_finishes(LoadStatus::Failed, 13, "Could not connect");
  EXPECT_EQ(loading()["loading"], true);
  advance(4000);
  view->page_finishes(LoadStatus::Failed, 13, "Could not connect");
  EXPECT_EQ(loading()["loading"], false) << "given up";
  ASSERT_EQ(view->alternate_pages().size(), 1u);
  EXPECT_EQ(view->alternate_pages()[0].second, "https://down.example/");

  // A failure that is not tried again ends the loading at once.
  view->page_navigates("https://bad-cert.example/");
  EXPECT_EQ(loading()["loading"], true);
  // Status 0 is not retryable, so the first failure already ends the loading.
  view->page_finishes(LoadStatus::Failed, 0, "Unacceptable TLS certificate");
  EXPECT_EQ(loading()["loading"], false);
}

// Cuts out the text between the quotes after data-zv-n=; 11 is the length of that prefix with its
// opening quote. The page must contain the attribute.
std::string nonce_of(const std::string& page) {
  const auto at = page.find("data-zv-n=\"") + 11;
  return page.substr(at, page.find('"', at) - at);
}

// A failed load that nothing tries again shows the program's page at once (after the
// retries for a network failure); its "Try again" loads the address once more.
TEST_F(NavWatchTest, AFailedLoadNotTriedAgainShowsItsOwnPageWhoseButtonLoadsItAgain) {
  bool downloading = false;
  download_seam(app.states()).recently_downloaded = [&](std::string_view) { return downloading; };
  auto view = loaded("https://a.example/");

  // A download is no failure to show.
  downloading = true;
  // Status 0 would show the failure page at once, so an empty list proves that the download check
  // comes before it.
  fail_load(*view, "https://file.example/report.pdf", 0);
  downloading = false;
  EXPECT_TRUE(view->alternate_pages().empty());

  view->hold_loads(true);
  view->page_navigates("https://bad-cert.example/x");
  view->page_finishes(LoadStatus::Failed, 0, "Unacceptable TLS certificate");
  ASSERT_EQ(view->alternate_pages().size(), 1u);
  // A copy, not a reference: the page and its nonce are still used after further messages and
  // pages.
  const auto [page, url] = view->alternate_pages().back();
  EXPECT_EQ(url, "https://bad-cert.example/x");
  // The nonce is read back from the page itself, so the comparison fixes all the rest of the text.
  EXPECT_EQ(page, load_failed_page_html("bad-cert.example", 0, "Unacceptable TLS certificate", nonce_of(page)));
  EXPECT_TRUE(log.contains("LOADFAIL tab=t-1 err=0 -> own page (host=bad-cert.example)"));
  EXPECT_EQ(health().timers.waiting(), 0u) << "no retry and no stall watch for the page";

  auto post = [&](const std::string& kind, const std::string& n) {
    // Sends from the isolated world, from which the button's message is accepted.
    view->page_posts(platform::ScriptWorld::Isolated, Json{{"t", kind}, {"n", n}}.dump());
  };
  auto& channel = webviews_state(app.states()).channel;
  // The next three messages are each wrong in one way: an unknown nonce, another page's word, and
  // the page's own script world. None may raise this count.
  const auto handled = channel.handled();
  post("loadretry", "0123");
  post("crashreload", nonce_of(page));  // the crash page's word from this page
  view->page_posts(platform::ScriptWorld::Page, Json{{"t", "loadretry"}, {"n", nonce_of(page)}}.dump());
  EXPECT_EQ(channel.handled(), handled);
  const auto loads = view->inner()->navigations().size();
  // Now word, nonce and world are all right, and exactly one load of the failed address must
  // follow.
  post("loadretry", nonce_of(page));
  EXPECT_TRUE(log.contains("load retry tab=t-1 -> https://bad-cert.example/x"));
  ASSERT_EQ(view->inner()->navigations().size(), loads + 1);
  EXPECT_EQ(view->inner()->navigations().back(), "https://bad-cert.example/x");
  // Sent again with the same nonce, as by a second click; the log still has one retry.
  post("loadretry", nonce_of(page));
  EXPECT_EQ(log.count("load retry tab=t-1"), 1) << "a nonce answers once";

  // The crash page's own messages still need the crash page.
  view->process_fails({1, 3, -1});
  const auto crash = view->alternate_pages().back().first;
  const auto crash_nonce = nonce_of(crash);
  // The nonce is valid for the crash page, but the word belongs to the failure page, so nothing is
  // loaded.
  post("loadretry", crash_nonce);
  EXPECT_EQ(log.count("load retry tab=t-1"), 1);
}

// Host and reason carry markup that must come out escaped. The quote inside the nonce is dropped,
// so it cannot end the attribute early: ab"cd becomes abcd.
TEST(LoadFailedPage, SaysWhatFailedEscapedInBothSchemes) {
  const auto page = load_failed_page_html("<b>&.example", 13, "Error resolving \u201c<b>\u201d", "ab\"cd");
  for (const char* part : {"<title>&lt;b&gt;&amp;.example</title>", "<p class=\"host\">&lt;b&gt;&amp;.example</p>",
                           "<h1>This page can\u2019t be reached</h1>", "<p>The server\u2019s address could not be found.</p>",
                           "<p class=\"hint\">Error resolving \u201c&lt;b&gt;\u201d</p>", ">Try again</button>",
                           "data-zv-n=\"abcd\"", "@media (prefers-color-scheme: dark)"})
    EXPECT_NE(page.find(part), std::string::npos) << part;
  // Without a host or the engine's words: no empty host line, and a plain hint.
  const auto bare = load_failed_page_html("", 99, "", "ff");
  // Status 99 has no text of its own and falls back to the general sentence.
  EXPECT_EQ(bare.find("class=\"host\""), std::string::npos);
  EXPECT_NE(bare.find("<p>The page could not be loaded.</p><p class=\"hint\">Check the address"), std::string::npos);
  // One sentence for each retryable status except 13, which the page above covers; 0 stands for
  // the rest.
  const std::pair<int, const char*> texts[] = {
      {6, "The server could not be reached from this network."}, {7, "The server took too long to answer."},
      {9, "The connection was cut off."}, {10, "The connection was reset."}, {11, "The network connection was lost."},
      {12, "The server refused the connection."}, {0, "The page could not be loaded."}};
  for (const auto& [status, text] : texts) EXPECT_EQ(load_failure_text(status), text) << status;
}

// Guards against a loop of crash and reload: when the process ends, the watch must drop the load
// it was following.
TEST_F(NavWatchTest, ALoadThatEndedThePagesProcessIsNotLoadedAgainByItself) {
  auto view = loaded("https://a.example/");
  view->hold_loads(true);
  view->page_navigates("https://crash.example/boom");
  // The crash comes while the 5 s check is still pending, so there is a timer that has to be
  // dropped.
  advance(1000);
  view->process_fails({1, 3, -1});
  ASSERT_EQ(view->alternate_pages().size(), 1u) << "the crash page";
  // Longer than the 5, 7 and 20 s checks together would need, so silence here means the watch has
  // ended.
  advance(30'000);
  EXPECT_EQ(log.count("NAVSTALL t-1 no response"), 0) << "no reload into the same crash";
  EXPECT_FALSE(log.contains("recovery: navigate issued"));
}

// Follows one silent address through the whole chain: note at 5 s, reload at 7 s, give-up at 14 s.
TEST_F(NavWatchTest, ASilentPageGetsTheWaitNoteAReloadAndThenIsGivenUp) {
  auto view = loaded("https://a.example/");
  view->hold_loads(true);
  // The login_hint must be missing from the events while q=1 stays; the log lines drop the whole
  // query.
  view->page_navigates("https://slow.example/a/b/c?login_hint=me%40x.example&q=1");
  advance(4999);
  EXPECT_EQ(count("tab-stall-waiting"), 0u);
  advance(1);
  auto waiting = app.events("tab-stall-waiting");
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0], (Json{{"tabId", "t-1"}, {"url", "https://slow.example/a/b/c?q=1"}}))
      << "the stripped address";
  EXPECT_TRUE(log.contains("NAVSTALL t-1 quiet 5s - wait note shown url=https://slow.example/a/b/c"));
  // 5000 + 2000 ms reaches the silence fuse.
  advance(2000);
  EXPECT_TRUE(log.contains("NAVSTALL t-1 no response in 7s (total silence) - reloading url=https://slow.example/a/b/c"));
  EXPECT_TRUE(log.contains("NAVSTALL t-1 recovery: navigate issued"));
  EXPECT_EQ(count("tab-stalled"), 0u);
  // The reload is a new navigation of the same address: its own stall gives up.
  advance(7000);
  EXPECT_TRUE(log.contains("NAVSTALL t-1 still dead after reload - giving up url=https://slow.example/a/b/c"));
  auto stalled = app.events("tab-stalled");
  ASSERT_EQ(stalled.size(), 1u);
  EXPECT_EQ(stalled[0]["url"], "https://slow.example/a/b/c?q=1");
  auto telemetry = app.events("stall-telemetry");
  // One report only: the first stall sends none, because the reload may still help.
  ASSERT_EQ(telemetry.size(), 1u);
  // Of the three segments /a/b/c two are sent. The null for recoveredMs marks a load that never
  // came back.
  EXPECT_EQ(telemetry[0], (Json{{"workspaceId", "w1"},
                                {"origin", "https://slow.example"},
                                {"path", "/a/b"},
                                {"fuse", 7},
                                {"recoveredMs", nullptr},
                                {"extCount", 0},
                                {"extNames", Json::array()},
                                {"renderCrashes", 0}}));
  // After giving up nothing may be armed any more, or the address would stall again and again.
  EXPECT_EQ(health().timers.waiting(), 0u);
}

// Each case gets its own tab and is acted on at 3 s, before the first check. What happened by then
// decides which fuse applies, if any.
TEST_F(NavWatchTest, TheWatchdogsTimelineAsATable) {
  struct Case {
    const char* what;
    std::string url;
    std::function<void(HeadlessTabView&)> at_3s;
    // Counted at 6 s: after the note due at 5 s, but before the reload at 7 s can start a cycle
    // with a note of its own.
    int waiting_notes;
    const char* stall_line;  // "" for none within 25 s
  };
  const Case cases[] = {
      {"silent", "https://s.example/", [](HeadlessTabView&) {}, 1, "no response in 7s (total silence)"},
      {"sign-in page waits for the content fuse", "https://accounts.google.com/signin", [](HeadlessTabView&) {}, 1,
       "no response in 20s - reloading"},
      {"forms page waits for the content fuse", "https://s.example/_forms/x", [](HeadlessTabView&) {}, 1,
       "no response in 20s - reloading"},
      {"answered but never shown", "https://s.example/",
       [](HeadlessTabView& v) { v.page_responds("https://s.example/"); }, 0, "no response in 20s - reloading"},
      {"content arrives", "https://s.example/", [](HeadlessTabView& v) { v.page_commits(); }, 0, ""},
      {"completes with an error page", "https://s.example/",
       [](HeadlessTabView& v) { v.page_finishes(LoadStatus::Failed, 0); }, 0, ""},
      {"a built-in or data page has no watchdog", "data:text/html,x", [](HeadlessTabView&) {}, 0, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new tab id per case keeps the log lines apart, since the expected line is searched with
    // the id in front.
    const std::string tab = "t-" + std::to_string(++n);
    auto view = build(tab, "about:blank");
    view->hold_loads(true);
    const auto notes = count("tab-stall-waiting");
    view->page_navigates(c.url);
    advance(3000);
    c.at_3s(*view);
    advance(3000);
    EXPECT_EQ(count("tab-stall-waiting") - notes, static_cast<std::size_t>(c.waiting_notes)) << c.what;
    // 3000 + 3000 + 14500 = 20500 ms, just past the 20 s fuse, so a stall of either kind has been
    // logged.
    advance(14500);
    view->close();  // ends the reload's own cycle
    advance(10000);
    if (std::string(c.stall_line).empty()) {
      // Only the line of a first stall is looked for; it comes before any reload, so its absence
      // means no fuse blew.
      EXPECT_EQ(log.count("NAVSTALL " + tab + " no response"), 0) << c.what;
    } else {
      EXPECT_TRUE(log.contains("NAVSTALL " + tab + " " + c.stall_line)) << c.what;
    }
  }
  // The clear event comes from the case in which content arrived.
  EXPECT_GE(count("tab-stall-clear"), 1u);
}

// A recovery is reported only by a successful completion that finds the record left by the stall.
TEST_F(NavWatchTest, AStalledPageThatLoadsAfterItsReloadReportsItsRecovery) {
  auto view = loaded("https://a.example/");
  view->hold_loads(true);
  view->page_navigates("https://slow.example/x");
  advance(7000);  // stall, reload
  advance(1500);
  view->page_commits();
  view->page_finishes();
  auto telemetry = app.events("stall-telemetry");
  ASSERT_EQ(telemetry.size(), 1u);
  // Stalled at 7000 ms and finished at 8500 ms: the time counts from the stall, not from the
  // navigation.
  EXPECT_EQ(telemetry[0]["recoveredMs"], 1500);
  EXPECT_EQ(telemetry[0]["fuse"], 7);
  EXPECT_EQ(app.events("tab-stall-clear").back(), (Json{{"tabId", "t-1"}}));
}

// The view is gone when the fuse blows, in two variants: with the tab's row still there it is a
// loss, without the row the user closed the tab.
TEST_F(NavWatchTest, ALostViewReportsItsRealFuseAndMarksTheProfile) {
  auto view = loaded("https://a.example/");
  view->hold_loads(true);
  // A sign-in address, chosen because it skips the 7 s fuse and so must be reported with 20.
  view->page_navigates("https://accounts.google.com/o/x");
  advance(19000);
  // Closed 1 s before the fuse, with the row of t-1 and its window left in place, so it does not
  // look like a close by the user.
  view->close();
  advance(1000);
  EXPECT_TRUE(log.contains("NAVSTALL t-1 recovery: webview gone - reporting unrecovered"));
  auto telemetry = app.events("stall-telemetry");
  ASSERT_EQ(telemetry.size(), 1u);
  EXPECT_EQ(telemetry[0]["fuse"], 20) << "the fuse that blew, not always 7";
  // The suffix follows the shortened path and tells this report from one of a view that still
  // existed.
  EXPECT_EQ(telemetry[0]["path"], "/o/x [webview-gone]");
  EXPECT_EQ(app.events("tab-stalled").size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir.path / "workspaces/w1/repair.pending"));

  // The user closed the tab: nothing to report.
  auto second = build("t-2", "about:blank");
  second->hold_loads(true);
  second->page_navigates("https://slow.example/");
  advance(6000);
  second->close();
  // Erasing the row is what makes this a close by the user; the fuse still blows at 6000 + 1000
  // ms.
  rows.erase("t-2");
  advance(1000);
  EXPECT_TRUE(log.contains("NAVSTALL t-2 recovery: webview gone after user close - ignored"));
  // Still the one event of the first tab.
  EXPECT_EQ(app.events("tab-stalled").size(), 1u);
}

// --- Commit wedge ------------------------------------------------------------------------

TEST_F(NavWatchTest, AWedgedCommitGetsADefibViewClosedAfterTwoAndAHalfSeconds) {
  auto view = loaded("https://a.example/");
  view->hold_loads(true);
  view->page_navigates("https://wedged.example/p");
  for (int i = 0; i < 5; ++i) view->page_responds("https://wedged.example/p");  // one watch per navigation
  // One millisecond before the wedge check; the log must be silent until then.
  advance(11999);
  EXPECT_FALSE(log.contains("COMMIT-WEDGE"));
  advance(1);
  // Five responses, yet one line: only the first of them armed a timer.
  EXPECT_EQ(log.count("EXTWATCH tab=t-1 COMMIT-WEDGE: response received, unsettled 12s (host=wedged.example) - defib"),
            1);
  EXPECT_TRUE(log.contains("EXTWATCH defib #0 webview up for tab=t-1 -> https://wedged.example/"));
  auto defib = app.shell_.tab_view("defib_0");
  ASSERT_TRUE(defib);
  EXPECT_FALSE(defib->visible());
  EXPECT_EQ(defib->bounds(), (platform::Rect{0, 100000, 320, 240}));
  EXPECT_EQ(defib->options().profile_key, "w1");
  EXPECT_EQ(defib->options().data_dir, view->options().data_dir) << "the tab's own profile";
  // The view lives 2500 ms from its creation and must still exist one millisecond earlier.
  advance(2499);
  EXPECT_TRUE(app.shell_.find_view("defib_0"));
  advance(1);
  EXPECT_FALSE(app.shell_.find_view("defib_0"));
  // 2500 + 3500 ms makes the 6 s to the verdict. In all 18 s have passed since the navigation, so
  // the 20 s stall fuse has not reloaded the page in between.
  advance(3500);
  EXPECT_TRUE(log.contains("EXTWATCH tab=t-1 defib FAILED - commit still held"));
  EXPECT_TRUE(log.contains("EXTWATCH ws=w1 suspicion #1"));

  // The next navigation can be watched again; released during the wait.
  view->page_navigates("https://wedged.example/q");
  view->page_responds("https://wedged.example/q");
  advance(12000);
  EXPECT_TRUE(app.shell_.find_view("defib_1"));
  // The commit comes after the wedge check has built its view and before the verdict, so the
  // verdict must find the page released.
  view->page_commits();
  advance(6000);
  EXPECT_FALSE(app.shell_.find_view("defib_1"));
  EXPECT_TRUE(log.contains("EXTWATCH tab=t-1 defib ok - page released"));
  // Both verdicts noted a suspicion, the failed one and the good one, but only one event has gone
  // out.
  EXPECT_EQ(app.events("ext-suspect-w1").size(), 1u);
}

// Two limits of the wedge watch: content that came first prevents it, and a tab without a row gets
// the log line but no second view.
TEST_F(NavWatchTest, NoWedgeWatchAfterContentAndNoDefibForAGoneRow) {
  auto view = loaded("https://a.example/");
  view->hold_loads(true);
  view->page_navigates("https://b.example/");
  view->page_commits();
  // A response after the commit must not arm the watch, since nothing is held any more.
  view->page_responds("https://b.example/");
  // Well past the 12 s after which a wedge would have been logged.
  advance(20000);
  EXPECT_FALSE(log.contains("COMMIT-WEDGE"));

  view->page_navigates("https://c.example/");
  view->page_responds("https://c.example/");
  // The row disappears while the wedge check is pending, so the check runs but the view's window
  // can no longer be looked up.
  rows.erase("t-1");
  advance(12000);
  EXPECT_TRUE(log.contains("COMMIT-WEDGE"));
  // Matches the lines for a built and for a failed view, so it proves that creation was not even
  // tried.
  EXPECT_FALSE(log.contains("EXTWATCH defib #"));
  EXPECT_FALSE(app.shell_.find_view("defib_0"));
}

}  // namespace
}  // namespace zv::webviews
