/*
 * Drives the failure handling of tab views on the headless platform and compares what comes out:
 * page text, log lines, events, alerts and windows. Most tests build a tab, report a process
 * failure through its view or call a bookkeeping function directly, then move time with `advance`,
 * so limits such as ten minutes or one second are met to the millisecond. Work meant for the main
 * thread takes effect once `app.shell_.pump()` has run, which is why window checks follow a pump.
 * The log and the event lists grow over a whole test, so later expectations are totals, not
 * differences. Recovery threads are replaced through `start_thread`, except where the recovery
 * body itself is under test.
 */
#include "webviews/tab_health.h"

#include <filesystem>
#include <thread>

#include "platform/headless/headless_platform.h"
#include "store/workspaces.h"
#include "webviews/tab_health_test_support.h"
#include "workspaces/seams.h"
#include "workspaces/window_registry.h"

namespace zv::webviews {
namespace {

using platform::HeadlessTabView;
using platform::ProcessFailure;
using platform::ScriptWorld;
using testing::HealthTest;

// --- The crash page --------------------------------------------------------------------

std::string golden_page(const std::string& host_line, bool repeated, const std::string& nonce) {
  // The page is written out here independently of the code under test, so a change to its markup,
  // styles or wording has to be made in both places. `host_line` comes as a finished paragraph; an
  // empty one leaves just the line break that follows it.
  std::string s =
      "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><style>\n"
      "*{box-sizing:border-box}html,body{height:100%;margin:0}\n"
      "body{display:flex;align-items:center;justify-content:center;background:#f6f7fb;color:#1f2330;font-family:"
      "-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,Helvetica,Arial,sans-serif;-webkit-user-select:none;"
      "user-select:none}\n"
      ".card{max-width:430px;padding:40px 32px;text-align:center}\n"
      ".face{width:72px;height:72px;margin:0 auto 22px;border-radius:20px;background:#ece9fb;display:flex;"
      "align-items:center;justify-content:center;color:#534ab7}\n"
      "h1{font-size:20px;font-weight:600;margin:0 0 10px}\n"
      "p{font-size:14px;line-height:1.5;color:#5b6072;margin:0 0 6px}\n"
      ".host{font-weight:600;color:#1f2330;word-break:break-all;margin:0 0 4px}\n"
      ".hint{font-size:12.5px;color:#8a8fa0;margin:18px 0 26px}\n"
      "button{appearance:none;border:0;cursor:pointer;font:inherit;font-weight:600;font-size:14px;color:#fff;"
      "background:#534ab7;padding:11px 26px;border-radius:999px}\n"
      "button:hover{background:#463db0}button:active{transform:translateY(1px)}\n"
      "</style></head><body><div class=\"card\">\n"
      "<div class=\"face\"><svg width=\"40\" height=\"40\" viewBox=\"0 0 24 24\" fill=\"none\" "
      "stroke=\"currentColor\" stroke-width=\"1.8\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
      "<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M8.5 15.5c.9-1 2.1-1.5 3.5-1.5s2.6.5 3.5 1.5\"/>"
      "<line x1=\"9\" y1=\"9.5\" x2=\"9.01\" y2=\"9.5\"/><line x1=\"15\" y1=\"9.5\" x2=\"15.01\" y2=\"9.5\"/>"
      "</svg></div>\n"
      "<h1>This page stopped working</h1>\n" +
      host_line + "\n";
  // The variants differ in this paragraph and in the second button below; everything else is
  // shared.
  if (repeated) {
    s += "<p>This page keeps stopping - that usually means this Workspace's browser cache has a damaged entry, and "
         "reloading will never fix it.</p><p class=\"hint\">Repair clears this Workspace's page cache and reopens "
         "it. You stay signed in to your sites.</p>";
  } else {
    s += "<p>Something went wrong while displaying it. Reloading the page usually fixes it.</p><p class=\"hint\">"
         "If it keeps happening, you'll get a Repair option here.</p>";
  }
  // The nonce sits on the button itself, and a press posts it back with the message kind. The key
  // bindings belong to this button alone, so Enter and Ctrl+R reload and a repair has no key of
  // its own.
  s += "\n<button id=\"r\" autofocus data-zv-post=\"crashreload\" data-zv-keys=\"enter ctrl-r\" data-zv-n=\"" + nonce +
       "\">Reload page</button>\n";
  if (repeated)
    s += "<button data-zv-post=\"crashrepair\" data-zv-n=\"" + nonce +
         "\" style=\"margin-left:10px;background:#1f2330\">Repair &amp; reopen</button>";
  s += "\n</div><script>\n"
       "try{document.getElementById('r').focus();}catch(e){}\n"
       "</script></body></html>";
  return s;
}

// Whole strings are compared, so a changed space or line break fails too. The nonces passed in are
// pure hex: `golden_page` inserts its argument unchanged, while the real page drops other
// characters.
TEST(CrashPage, MatchesTheGoldenTextInBothVariants) {
  EXPECT_EQ(crash_page_html("a.example", false, "abc123"),
            golden_page("<p class=\"host\">a.example</p>", false, "abc123"));
  // The repeated variant has both buttons, and they carry the same nonce.
  EXPECT_EQ(crash_page_html("a.example", true, "abc123"), golden_page("<p class=\"host\">a.example</p>", true, "abc123"));
  // No host: no paragraph at all.
  EXPECT_EQ(crash_page_html("", false, "ff"), golden_page("", false, "ff"));
}

TEST(CrashPage, EscapesTheHostAndKeepsTheNonceToHexDigits) {
  // The host already contains entities, and they are escaped again: "&lt;" must come out as
  // "&amp;lt;", because the host is plain text and not markup. Of the nonce, "0a" survives, then
  // "a" and "e" from "alert", then "1", which gives "0aae1".
  const auto page = crash_page_html("<b>\"x\"&amp;&lt;", false, "0a'});alert(1)//");
  EXPECT_NE(page.find("<p class=\"host\">&lt;b&gt;&quot;x&quot;&amp;amp;&amp;lt;</p>"), std::string::npos);
  EXPECT_NE(page.find("data-zv-n=\"0aae1\""), std::string::npos) << "only hex digits of a nonce reach the page";
  // Counts opening tags. The style sheet's "button{" rules do not match, since they lack the "<".
  auto buttons = [](const std::string& p) {
    std::size_t n = 0;
    for (auto at = p.find("<button"); at != std::string::npos; at = p.find("<button", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(buttons(crash_page_html("h", false, "1")), 1u);
  const auto repeated = crash_page_html("h", true, "1");
  EXPECT_EQ(buttons(repeated), 2u);
  EXPECT_LT(repeated.find("Reload page"), repeated.find("Repair &amp; reopen"));
  EXPECT_EQ(crash_nonce().size(), 32u);
  EXPECT_NE(crash_nonce(), crash_nonce());
}

TEST(CrashPage, DisplayHost) {
  // User name and password are dropped and the port is kept; path, query and fragment end the
  // host. An address without "://" comes back whole, and an empty host gives an empty string, for
  // which the crash page has no host paragraph.
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:pw@a.example:8443/x?y#z", "a.example:8443"},
      {"about:blank", "about:blank"},
      {"https://", ""},
      {"http://b.example?q=1", "b.example"},
      {"https://c.example#frag", "c.example"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(display_host(url), host) << url;
}

TEST(CrashPage, ExitCountsForgetAfterTenMinutes) {
  struct Case {
    std::vector<std::int64_t> at_s;
    std::vector<std::uint32_t> counts;
  };
  // The ten minutes run from the previous exit, not from the first. Exits at 0, 599 and 1198 s are
  // 599 s apart, so the third still counts as 3, although the first is almost twenty minutes old.
  // A gap of exactly 600 s starts again at 1.
  const Case cases[] = {{{0, 599, 1198}, {1, 2, 3}}, {{0, 600}, {1, 1}}, {{0, 1, 2, 601}, {1, 2, 3, 4}}};
  for (const auto& c : cases) {
    ManualClock clock;
    RendererExits exits(clock);
    std::int64_t now = 0;
    for (std::size_t i = 0; i < c.at_s.size(); ++i) {
      // The clock takes a step, not a point in time, so the time already passed is subtracted. For
      // {0, 599, 1198} the steps are 0, 599 and 599 s.
      clock.advance_ms((c.at_s[i] - now) * 1000);
      now = c.at_s[i];
      EXPECT_EQ(exits.count_renderer_exits("t"), c.counts[i]) << "exit at " << now << " s";
    }
  }
  ManualClock clock;
  RendererExits exits(clock);
  EXPECT_EQ(exits.count_renderer_exits("a"), 1u);
  EXPECT_EQ(exits.count_renderer_exits("b"), 1u);
  EXPECT_EQ(exits.count_renderer_exits("a"), 2u);
  EXPECT_EQ(exits.count_renderer_exits("b"), 2u);
  // Reading the count adds no exit: tab "a" has had two and still reports 2. At exactly 600 s the
  // same query gives 0, the limit that counting uses as well.
  EXPECT_EQ(exits.renderer_failure_count("a"), 2u);
  clock.advance_ms(600'000);
  EXPECT_EQ(exits.renderer_failure_count("a"), 0u);
  exits.poison_for_tests();
  EXPECT_EQ(exits.count_renderer_exits("a"), 1u) << "a poisoned list gives the first-failure page";
  EXPECT_EQ(exits.count_renderer_exits("a"), 1u);
}

// --- The failure handler ---------------------------------------------------------------

TEST_F(HealthTest, EachEngineReasonHasItsKindNameLineAndReaction) {
  struct Case {
    ProcessFailure failure;
    const char* line;
    const char* reaction;  // "crash", "watch", "reload", "browser", "none"
  };
  // The initializers are kind, reason, exit code, while the log prints kind, exit code, reason.
  // The code appears twice, signed and as its 32-bit pattern: -1073741819 is 0xC0000005. The kind
  // picks the reaction: three different reasons of kind 1 all lead to the crash page, and an
  // unknown kind is just logged.
  const Case cases[] = {
      {{1, 3, -1}, "kind=1 exit=-1 (0xFFFFFFFF) reason=3:crashed", "crash"},
      {{1, 5, -1}, "kind=1 exit=-1 (0xFFFFFFFF) reason=5:OUT-OF-MEMORY", "crash"},
      {{1, 2, -1}, "kind=1 exit=-1 (0xFFFFFFFF) reason=2:terminated", "crash"},
      {{2, 1, -1}, "kind=2 exit=-1 (0xFFFFFFFF) reason=1:unresponsive", "watch"},
      {{3, 0, 7}, "kind=3 exit=7 (0x00000007) reason=0:unexpected", "reload"},
      {{0, 4, -1073741819}, "kind=0 exit=-1073741819 (0xC0000005) reason=4:launch-failed", "browser"},
      {{5, 9, -1}, "kind=5 exit=-1 (0xFFFFFFFF) reason=9:?", "none"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A tab of its own for each case keeps the exit count, the watch and the log lines of earlier
    // cases from satisfying this one.
    const std::string tab = "t-" + std::to_string(++n);
    auto view = build(tab, "https://site.example/page");
    rows[tab].url = "https://site.example/page";
    ASSERT_TRUE(view);
    // Returning true matters: false would mean that the thread could not start, and the handler
    // would roll its stamp back.
    health().start_thread = [](std::function<void()>) { return true; };  // no recovery here
    view->process_fails(c.failure);
    app.shell_.pump();
    EXPECT_TRUE(log.contains("PROCESS_FAILED tab=" + tab + " " + c.line)) << c.line;
    const std::string r = c.reaction;
    EXPECT_EQ(view->alternate_pages().size(), r == "crash" ? 1u : 0u) << c.line;
    EXPECT_EQ(log.contains("PROCESS_FAILED tab=" + tab + " -> crash page (host=site.example)"), r == "crash");
    EXPECT_EQ(log.contains("PROCESS_FAILED tab=" + tab + " frame crash -> reload"), r == "reload");
    EXPECT_EQ(health().watched.get()->contains(tab), r == "watch");
    // The log is shared by all cases. The sixth is the browser exit, so the line is absent before
    // it and stays at one afterwards, the unknown kind of the seventh adding none.
    EXPECT_EQ(log.count("BROWSER_CRASH ws=w1 -> closing windows, reopen=true"), n >= 6 ? 1 : 0) << c.line;
  }
}

TEST_F(HealthTest, ShowingTheCrashPageIsNoNavigationOfTheTab) {
  auto view = build("t-1", "https://site.example/a?b=1");
  // Building the tab may itself write the row, add a visit or start timers, so the numbers are
  // taken here and compared after the failure.
  const auto writes = row_writes;
  const auto visits = history.size();
  const auto waiting = health().timers.waiting();
  view->process_fails({1, 3, -1});
  ASSERT_EQ(view->alternate_pages().size(), 1u);
  // An alternate page is a pair of its HTML and the address it is shown for. The tab keeps its own
  // address, which is what a later reload goes back to.
  EXPECT_EQ(view->alternate_pages()[0].second, "https://site.example/a?b=1");
  EXPECT_NE(view->alternate_pages()[0].first.find("<p class=\"host\">site.example</p>"), std::string::npos);
  EXPECT_EQ(row_writes, writes);
  EXPECT_EQ(history.size(), visits);
  EXPECT_EQ(health().timers.waiting(), waiting) << "no stall watch for the crash page";
  EXPECT_FALSE(std::filesystem::exists(dir.path / "workspaces/w1/repair.pending"));

  // The second exit within ten minutes: the repair offer, but no marker until the user
  // presses it (one page crashing again is no damaged profile).
  advance(60'000);
  view->process_fails({1, 3, -1});
  ASSERT_EQ(view->alternate_pages().size(), 2u);
  EXPECT_NE(view->alternate_pages()[1].first.find("Repair &amp; reopen"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "workspaces/w1/repair.pending"));
}

// The engine ends a page's process when the page (or a frame of it) asks for a local file:
// a crash right after the guard refused such a navigation is the page's doing and never
// leads to the repair offer; a crash long after one counts as any other.
TEST_F(HealthTest, ACrashRightAfterARefusedNavigationDoesNotCountTowardTheRepair) {
  // Hides the fixture's member of the same name, so the checks below read this capture.
  zv::testing::LogCapture log;
  auto view = build("t-1", "https://site.example/a");
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(view->page_navigates("file:///etc/passwd"), platform::NavigationDecision::Cancel);
    // The limit is inclusive: a crash exactly 5000 ms after the refused navigation is still put
    // down to it. The three rounds lie 65 s apart, well inside ten minutes, so without this rule
    // the second page would already offer the repair.
    advance(kPageNavigationCrashMs);
    view->process_fails({1, 3, -1});
    advance(60'000);
  }
  ASSERT_EQ(view->alternate_pages().size(), 3u);
  for (const auto& [html, url] : view->alternate_pages()) {
    EXPECT_EQ(html.find("Repair &amp; reopen"), std::string::npos);
    EXPECT_EQ(url, "https://site.example/a") << "the page the user opened";
  }
  EXPECT_EQ(log.count("PROCESS_FAILED tab=t-1 right after a navigation of the page's own - not counted"), 3);
  view->page_navigates("file:///etc/passwd");
  // One millisecond past the limit the crash counts. The next one comes 60 s later with no new
  // navigation before it, so it is the second counted exit and brings the repair offer.
  advance(kPageNavigationCrashMs + 1);
  view->process_fails({1, 3, -1});
  advance(60'000);
  view->process_fails({1, 3, -1});
  ASSERT_EQ(view->alternate_pages().size(), 5u);
  EXPECT_NE(view->alternate_pages()[4].first.find("Repair &amp; reopen"), std::string::npos)
      << "two crashes of the page's own count as before";
}

// Cuts out the first nonce of a page, that of the reload button; 11 is the length of the searched
// text including its opening quote. The page must contain the attribute, as the result of the
// search is not checked.
std::string nonce_of(const std::string& page) {
  const auto at = page.find("data-zv-n=\"") + 11;
  return page.substr(at, page.find('"', at) - at);
}

TEST_F(HealthTest, CrashMessagesCountOnlyWithTheirPagesNonceAndRepairOnlyAfterAPress) {
  std::vector<std::string> repairs;
  // Records the workspace id in place of carrying out a repair, so an accepted request shows up as
  // an entry in `repairs`.
  store::workspace_services(app.states()).request_workspace_repair = [&](commands::AppHandle&, const std::string& ws) {
    repairs.push_back(ws);
  };
  auto view = build("t-1", "https://site.example/a");
  auto post = [&](const std::string& kind, const std::string& n) {
    view->page_posts(ScriptWorld::Isolated, Json{{"t", kind}, {"n", n}}.dump());
  };
  view->process_fails({1, 3, -1});
  const std::string first = nonce_of(view->alternate_pages().back().first);
  // A second crash page replaces the first and brings a nonce of its own, which makes `first`
  // stale. As the second exit in ten minutes it is also the page that offers the repair.
  view->process_fails({1, 3, -1});
  const std::string second = nonce_of(view->alternate_pages().back().first);
  ASSERT_NE(first, second);
  auto& channel = webviews_state(app.states()).channel;

  struct Case {
    const char* what;
    std::function<void()> act;
    bool handled;
  };
  // The channel's count of handled messages must not move for the five posts below: a stale nonce,
  // an empty one, a missing one, a correct one from the page's own world, and a repair without a
  // press.
  const auto handled_before = channel.handled();
  post("crashreload", first);  // the old page's nonce
  post("crashreload", "");
  view->page_posts(ScriptWorld::Isolated, R"({"t":"crashreload"})");
  view->page_posts(ScriptWorld::Page, Json{{"t", "crashreload"}, {"n", second}}.dump());  // the page's world
  post("crashrepair", second);  // no press in the view
  EXPECT_EQ(channel.handled(), handled_before);
  EXPECT_TRUE(repairs.empty());

  view->user_input(false);  // Enter on the page
  // 999 ms after the press is still within `kRepairGestureMs`. The same request without a press
  // was refused above and did not use up the nonce, so it can succeed now.
  advance(999);
  post("crashrepair", second);
  EXPECT_EQ(repairs, std::vector<std::string>{"w1"});
  EXPECT_TRUE(log.contains("crash repair requested tab=t-1 ws=w1"));
  // The repair has spent the nonce, so a reload with the same one is refused although the page was
  // the current one.
  post("crashreload", second);
  EXPECT_FALSE(log.contains("crash reload")) << "a nonce answers once";

  // A fresh page, then a forged page with its nonce, a navigated tab, a deleted row.
  view->process_fails({1, 3, -1});
  const std::string third = nonce_of(view->alternate_pages().back().first);
  view->user_input(false);
  // One millisecond beyond the gesture limit, so the repair is turned down. A reload needs no
  // press, and the refusal left the nonce unspent, so the reload that follows is accepted.
  advance(1001);
  post("crashrepair", third);
  EXPECT_EQ(repairs.size(), 1u) << "a press more than a second ago";
  post("crashreload", third);
  EXPECT_TRUE(log.contains("crash reload tab=t-1 -> https://site.example/a"));
  EXPECT_EQ(view->url(), "https://site.example/a");

  view->process_fails({1, 3, -1});
  const std::string fourth = nonce_of(view->alternate_pages().back().first);
  // Leaving the crash page ends the validity of its nonce, so a page that the tab has moved on to
  // cannot use it. The log total stays at the one reload from before.
  view->page_navigates("https://evil.example/");
  post("crashreload", fourth);
  EXPECT_EQ(log.count("crash reload tab=t-1"), 1) << "the tab navigated away";

  view->process_fails({1, 3, -1});
  const std::string fifth = nonce_of(view->alternate_pages().back().first);
  // The reload takes its address from the tab's row; with the row erased there is nothing to load,
  // even with a current nonce.
  rows.erase("t-1");
  post("crashreload", fifth);
  EXPECT_EQ(log.count("crash reload tab=t-1"), 1) << "the row is gone";
}

// --- Unresponsive watch ----------------------------------------------------------------

TEST_F(HealthTest, UnresponsiveWatchRounds) {
  auto view = build("t-1", "https://site.example/");
  // A blip: the first probe answers.
  EXPECT_TRUE(watch_unresponsive_tab(app, "t-1"));
  // The tab is already in the set of watched tabs. Without this refusal, repeated engine reports
  // would run several watches side by side, each with its own banner events.
  EXPECT_FALSE(watch_unresponsive_tab(app, "t-1")) << "one watch per tab";
  advance(5000);
  EXPECT_TRUE(log.contains("UNRESP tab=t-1 was a blip - probe answered, no banner"));
  EXPECT_EQ(count("tab-health-w1"), 0u);
  EXPECT_EQ(view->isolated_scripts_run().back(), "1");

  // Hung for 12 s, then answering: banner after round 1, cleared at round 3.
  view->hold_script_answers(true);
  EXPECT_TRUE(watch_unresponsive_tab(app, "t-1")) << "a report after the watch ended starts a new one";
  // The first round ends without an answer, so the banner goes up. The round that ends at 10 s is
  // silent as well but must not raise it again.
  advance(5000);
  EXPECT_EQ(log.count("UNRESP tab=t-1 confirmed hung - raising banner"), 1);
  advance(5000);
  advance(2000);
  // Holding is switched off first, so later probes answer by themselves, and then the held answers
  // are released. This happens at 12 s, but the watch looks at the end of a round, so the recovery
  // is reported at 15 s, in round 3.
  view->hold_script_answers(false);
  view->answer_held(Json(1));
  advance(3000);
  EXPECT_EQ(log.count("UNRESP tab=t-1 confirmed hung - raising banner"), 1);
  EXPECT_TRUE(log.contains("UNRESP tab=t-1 recovered (round 3) - clearing banner"));
  auto events = app.events("tab-health-w1");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (Json{{"tabId", "t-1"}, {"responsive", false}}));
  EXPECT_EQ(events[1], (Json{{"tabId", "t-1"}, {"responsive", true}}));
  EXPECT_TRUE(health().watched.get()->empty());
}

TEST_F(HealthTest, AWatchEndsAfterSixtyRoundsAndClearsTheBannerWhenTheViewGoes) {
  auto view = build("t-1", "https://site.example/");
  view->hold_script_answers(true);
  watch_unresponsive_tab(app, "t-1");
  // Sixty rounds of 5000 ms, five minutes in all. The watch then gives up without a clearing
  // event, since the page has not answered; just the one event from round 1 exists.
  for (int i = 0; i < 60; ++i) advance(5000);
  EXPECT_TRUE(health().watched.get()->empty()) << "ended after round 60";
  EXPECT_EQ(app.events("tab-health-w1").size(), 1u) << "the banner stays up";
  EXPECT_EQ(health().timers.waiting(), 0u);

  // Once the first watch has ended a second can start. Its banner and the clearing after the view
  // closes bring the total to three events: false, false, true.
  watch_unresponsive_tab(app, "t-1");
  advance(5000);
  view->close();
  advance(5000);
  auto events = app.events("tab-health-w1");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.back(), (Json{{"tabId", "t-1"}, {"responsive", true}})) << "no banner outlives its view";
  EXPECT_TRUE(health().watched.get()->empty());
}

TEST_F(HealthTest, AWatchThatCannotStartLeavesNothingBehind) {
  build("t-1", "https://site.example/");
  // A stopped queue takes no new timer. The tab must leave the watched set again, otherwise later
  // reports would be refused as if a watch were running.
  health().timers.stop();
  EXPECT_FALSE(watch_unresponsive_tab(app, "t-1"));
  EXPECT_TRUE(health().watched.get()->empty());
  EXPECT_TRUE(log.contains("UNRESP tab=t-1 watch could not start"));
}

TEST_F(HealthTest, TabHealthReachesTheTornToolbarJsonQuoted) {
  platform::WindowOptions w;
  w.label = "torn_9";
  ASSERT_TRUE(app.shell_.create_window(w));
  platform::ViewOptions v;
  v.label = "torntoolbar_torn_9";
  v.bridge = true;
  ASSERT_TRUE(app.shell_.create_view("torn_9", v));
  // This tab belongs to workspace "w1" but sits in the torn window, and the event name follows the
  // window: "tab-health-torn_9". The id holds a quote and a backslash, which have to be escaped
  // before they go into a script.
  rows["t\"\\1"] = TabRow{"", "", "w1", "torn_9", true, false, false};
  rows["t-2"] = TabRow{"", "", "w1", "w1", true, false, false};
  probe_tab_health(app, "t\"\\1", false);
  probe_tab_health(app, "t-2", true);
  // A tab without a row has no window to tell, so this call adds neither an event nor a script.
  probe_tab_health(app, "gone", true);
  app.shell_.pump();
  EXPECT_EQ(app.events("tab-health-torn_9").size(), 1u);
  EXPECT_EQ(app.events("tab-health-w1").size(), 1u);
  std::vector<std::string> scripts;
  for (const auto& s : app.shell_.view("torntoolbar_torn_9")->scripts())
    if (s.find("__zorvaneTabHealth") != std::string::npos) scripts.push_back(s);
  // Just the tab in the torn window leads to a toolbar script; "t-2" sits in the workspace's own
  // window and gets the event alone.
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], R"(window.__zorvaneTabHealth&&window.__zorvaneTabHealth("t\"\\1",false))");
}

// --- Bookkeeping -------------------------------------------------------------------------

TEST_F(HealthTest, RendererBurstsOncePerWorkspaceAMinute) {
  platform::WindowOptions w;
  w.label = "main";
  ASSERT_TRUE(app.shell_.create_window(w));
  platform::ViewOptions v;
  v.label = "main";
  v.bridge = true;
  ASSERT_TRUE(app.shell_.create_view("main", v));
  rows["a"] = TabRow{"", "", "w1", "w1", true, false, false};
  rows["b"] = TabRow{"", "", "w2", "w2", true, false, false};
  // Two failures within a minute make a burst, and a workspace reports one at most once a minute.
  // At 30 s the list holds 0 and 30, so it reports 2. At 45 and 61 s the last report is too
  // recent. At 91 s the failures at 0 and 30 have dropped out, 61 s have passed since the report,
  // and 45, 61 and 91 give 3.
  const std::pair<std::int64_t, const char*> failures[] = {
      {0, "crashed"}, {30, "terminated"}, {45, "unresponsive"}, {61, "OUT-OF-MEMORY"}, {91, "crashed"}};
  std::int64_t now = 0;
  for (const auto& [at, reason] : failures) {
    advance((at - now) * 1000);
    now = at;
    note_renderer_failure(app, "a", reason);
  }
  auto bursts = app.events("renderer-burst-telemetry");
  ASSERT_EQ(bursts.size(), 2u);
  EXPECT_EQ(bursts[0], (Json{{"workspaceId", "w1"}, {"count", 2}, {"reasons", {"crashed", "terminated"}}}));
  EXPECT_EQ(bursts[1],
            (Json{{"workspaceId", "w1"}, {"count", 3}, {"reasons", {"unresponsive", "OUT-OF-MEMORY", "crashed"}}}));
  EXPECT_TRUE(log.contains("PROCESS_FAILED burst in w1: 2 renderer deaths in 60s [crashed,terminated]"));
  EXPECT_EQ(app.shell_.view("main")->events().size(), 2u) << "sent to the main window";

  // Eight in one second, and a second workspace of its own.
  advance(200'000);
  // The second failure sends the report, so its count is 2, and the other six fall into the quiet
  // minute. Workspace "w2" has its own list and its own minute. The tab without a row belongs to
  // no workspace and is counted nowhere.
  for (int i = 0; i < 8; ++i) note_renderer_failure(app, "a", "crashed");
  note_renderer_failure(app, "b", "crashed");
  note_renderer_failure(app, "b", "crashed");
  note_renderer_failure(app, "gone", "crashed");
  bursts = app.events("renderer-burst-telemetry");
  ASSERT_EQ(bursts.size(), 4u);
  EXPECT_EQ(bursts[2]["count"], 2);
  EXPECT_EQ(bursts[3]["workspaceId"], "w2");

  // A wall-clock jump merges nothing: the list runs on the monotonic clock.
  advance(61'000);
  // The wall clock goes back an hour after 61 s of real progress. Measured by it, the earlier
  // failures of "w2" would no longer look old, and this single one would complete a burst.
  clock.jump_wall_ms(-3'600'000);
  note_renderer_failure(app, "b", "crashed");
  EXPECT_EQ(app.events("renderer-burst-telemetry").size(), 4u);
}

TEST_F(HealthTest, BrowserExitsGiveOneRecoveryAndTheReopenRule) {
  std::vector<std::pair<std::string, bool>> recoveries;
  // Counts the starts without running the body, so no window closes and nothing reopens here.
  health().start_thread = [&](std::function<void()>) {
    recoveries.emplace_back("started", true);
    return true;
  };
  // At 10 s the report is taken as part of the exit already handled. At 30 s it is a new crash,
  // but too soon after the last one to reopen. At 200 s, 170 s after the one handled before,
  // reopening is allowed again.
  const std::pair<std::int64_t, const char*> exits[] = {
      {0, "reopen=true"}, {10, nullptr}, {30, "reopen=false"}, {200, "reopen=true"}};
  std::int64_t now = 0;
  for (const auto& [at, expected] : exits) {
    advance((at - now) * 1000);
    now = at;
    const int before = log.count("BROWSER_CRASH ws=w1 -> closing windows");
    note_browser_crash(app, "w1");
    if (expected) {
      EXPECT_TRUE(log.lines().back().ends_with(expected)) << at;
    } else {
      EXPECT_EQ(log.count("BROWSER_CRASH ws=w1 -> closing windows"), before) << at;
    }
  }
  EXPECT_EQ(recoveries.size(), 3u);

  // Eight tabs of one browser process report its exit: one recovery.
  advance(300'000);
  for (int i = 0; i < 8; ++i) {
    const std::string tab = "t-" + std::to_string(i);
    auto view = build(tab, "https://site.example/");
    // The reports arrive at the same instant. The first stamps the workspace and starts a
    // recovery; the other seven find the stamp and stop there.
    view->process_fails({0, 0, -1});
  }
  EXPECT_EQ(recoveries.size(), 4u);

  // A recovery that cannot start gives the next report its chance.
  advance(300'000);
  health().start_thread = [](std::function<void()>) { return false; };
  note_browser_crash(app, "w1");
  EXPECT_TRUE(log.contains("BROWSER_CRASH ws=w1 recovery could not start - stamp rolled back"));
  health().start_thread = [&](std::function<void()>) {
    recoveries.emplace_back("again", true);
    return true;
  };
  // No time has passed since the failed start. Had its stamp stayed, this report would be dropped
  // as a repeat and the workspace would get no recovery at all.
  note_browser_crash(app, "w1");
  EXPECT_EQ(recoveries.size(), 5u);
}

TEST_F(HealthTest, RecoveryWaitsForTheOldWindowAndTellsTheUser) {
  auto notifier = std::make_shared<platform::HeadlessNotifier>();
  app.states().manage<platform::Notifier>(notifier);
  health().timings.recovery_pause = std::chrono::milliseconds(1);
  // The wait is far longer than the 200 ms or more that the loop below keeps the id registered, so
  // the recovery cannot time out first. Pause and poll are short to keep the test quick.
  health().timings.recovery_wait = std::chrono::milliseconds(20'000);
  health().timings.recovery_poll = std::chrono::milliseconds(5);
  auto& registry = workspaces::window_registry(app.states());
  (*registry.ids.lock())->emplace("w1", false);

  // The recovery blocks until the id has left the registry, while its close request needs the main
  // thread. It therefore runs beside this thread, which goes on pumping.
  std::thread recovery([&] { recover_crashed_workspace(app, "w1", true); });
  // The close is asked for on the main thread; the window lingers meanwhile.
  for (int i = 0; i < 40; ++i) {
    app.shell_.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(app.shell_.find_window("ws_w1")) << "the workspace window was asked to close";
  EXPECT_TRUE(notifier->alerts().empty()) << "nothing reopens while the old window is registered";
  (*registry.ids.lock())->erase("w1");
  // The alert is raised at the end of the recovery, so the notifier is read after the join.
  recovery.join();
  ASSERT_EQ(notifier->alerts().size(), 1u);
  EXPECT_EQ(notifier->alerts()[0].title, "Zorvane");
  // No account database in this test: the opening fails, and says so.
  EXPECT_EQ(notifier->alerts()[0].body,
            "A Workspace crashed and could not be reopened - open it from the Home screen.");
  EXPECT_TRUE(log.contains("BROWSER_CRASH ws=w1 reopen ok=false"));

  recover_crashed_workspace(app, "w1", false);
  EXPECT_EQ(notifier->alerts().back().body,
            "A Workspace crashed twice in a row, so it was left closed. Reopen it from the Home screen.");
}

TEST_F(HealthTest, RecoveryClosesEveryWindowOfTheWorkspace) {
  // Labels carry the workspace id with "-" turned into "_", so "w-1" becomes "ws_w_1" and
  // "extpop_w_1". The two labels of other workspaces must survive.
  for (const char* label : {"ws_w_1", "extpop_w_1", "torn_5", "ws_w_2", "extpop_w_2x"}) {
    platform::WindowOptions w;
    w.label = label;
    ASSERT_TRUE(app.shell_.create_window(w));
  }
  // A torn window's label does not name its workspace, so its owner is asked for through this
  // seam. It receives the id in its original form, "w-1", not the form used in labels.
  workspaces::workspace_seams(app.states()).torn_windows_of = [](commands::AppHandle&, const std::string& id) {
    return id == "w-1" ? std::vector<std::string>{"torn_5"} : std::vector<std::string>{};
  };
  close_crashed_workspace_windows(app, "w-1");
  app.shell_.pump();
  EXPECT_FALSE(app.shell_.find_window("ws_w_1"));
  EXPECT_FALSE(app.shell_.find_window("extpop_w_1"));
  EXPECT_FALSE(app.shell_.find_window("torn_5"));
  EXPECT_TRUE(app.shell_.find_window("ws_w_2"));
  EXPECT_TRUE(app.shell_.find_window("extpop_w_2x"));
}

TEST_F(HealthTest, ExtensionSuspicionCountsAndAsksFromTheSecond) {
  note_extension_suspicion(app, "w1");
  EXPECT_TRUE(log.contains("EXTWATCH ws=w1 suspicion #1"));
  EXPECT_EQ(count("ext-suspect-w1"), 0u);
  // The first suspicion is just logged; from the second on, an event carries the running count.
  // The one for "w2" in between has its own count of 1, so it sends nothing and does not disturb
  // the 3 that follows for "w1".
  note_extension_suspicion(app, "w1");
  note_extension_suspicion(app, "w2");
  note_extension_suspicion(app, "w1");
  auto events = app.events("ext-suspect-w1");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (Json{{"count", 2}}));
  EXPECT_EQ(events[1], (Json{{"count", 3}}));
  EXPECT_EQ(count("ext-suspect-w2"), 0u);
}

// --- Panels ------------------------------------------------------------------------------

TEST_F(HealthTest, PasswordSavePanelsCloseByIdAndOnBlur) {
  for (const char* label : {"pwsave_ab_1", "pwsave_abc_1", "pwsave_a_b_2"}) {
    platform::WindowOptions w;
    w.label = label;
    ASSERT_TRUE(app.shell_.create_window(w));
  }
  // Called from a second thread because callers need not be on the main one; the window is gone
  // after the pump. The underscore after the id in the searched prefix keeps "ab" from matching
  // "pwsave_abc_1".
  std::thread other([&] { close_pw_save_panels_now(app, "ab"); });
  other.join();
  app.shell_.pump();
  EXPECT_FALSE(app.shell_.find_window("pwsave_ab_1"));
  EXPECT_TRUE(app.shell_.find_window("pwsave_abc_1"));
  close_pw_save_panels_now(app, "a-b");
  app.shell_.pump();
  EXPECT_FALSE(app.shell_.find_window("pwsave_a_b_2"));

  auto panel = app.shell_.find_window("pwsave_abc_1");
  auto handler = close_panel_on_blur(panel);
  // The last field says whether the window has the focus. Gaining it closes nothing, and neither
  // does the resize below, although its flag is false: the handler has to check the event's kind
  // as well as the flag.
  handler({platform::WindowEventKind::Focus, {}, {}, 1.0, true});
  handler({platform::WindowEventKind::Resized, {10, 10}, {}, 1.0, false});
  app.shell_.pump();
  EXPECT_TRUE(app.shell_.find_window("pwsave_abc_1"));
  handler({platform::WindowEventKind::Focus, {}, {}, 1.0, false});
  app.shell_.pump();
  EXPECT_FALSE(app.shell_.find_window("pwsave_abc_1"));
  handler({platform::WindowEventKind::Focus, {}, {}, 1.0, false});  // gone: nothing
}

}  // namespace
}  // namespace zv::webviews
