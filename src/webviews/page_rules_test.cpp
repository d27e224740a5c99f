/*
 * Checks the page rules with hand-built requests, messages and plain numbers for time, so no web
 * engine or real clock takes part. The larger decisions are tables of cases run in one loop, with
 * expected log lines checked apart where the wording matters. The print and find tests are
 * different: they drive one object through a sequence, so each expectation there depends on the
 * calls before it. Sign-in markers, the find tracker and site origins come from neighbouring
 * headers and are tested here as well.
 */
#include "webviews/page_rules.h"

#include <gtest/gtest.h>

#include "core/test_support.h"
#include "webviews/find_state.h"
#include "webviews/signin.h"
#include "workspaces/url.h"

namespace zv::webviews {
namespace {

using platform::NavigationRequest;
using platform::TabViewKind;

TEST(NavigationGuard, DecidesEachKindOfAddress) {
  struct Case {
    TabViewKind kind;
    NavigationRequest request;
    GuardAction action;
  };
  const Case cases[] = {
      {TabViewKind::Web, {"https://example.com/"}, GuardAction::Allow},
      {TabViewKind::Web, {"about:blank"}, GuardAction::Allow},
      {TabViewKind::Web, {"chrome://settings"}, GuardAction::Cancel},
      {TabViewKind::Web, {"edge://flags"}, GuardAction::Cancel},
      {TabViewKind::Web, {"webkit://gpu"}, GuardAction::Cancel},
      {TabViewKind::Web, {"chrome://newtab/"}, GuardAction::CancelToNewTab},
      {TabViewKind::Web, {"chrome-search://local-ntp/local-ntp.html"}, GuardAction::CancelToNewTab},
      {TabViewKind::Web, {"edge://newtab"}, GuardAction::CancelToNewTab},
      // Upper-case schemes are not the browser's addresses, and no web address either.
      {TabViewKind::Web, {"CHROME://settings"}, GuardAction::Cancel},
      // A page reaches web addresses only, also by a redirect; local files never.
      {TabViewKind::Web, {"HTTPS://example.com/"}, GuardAction::Allow},
      {TabViewKind::Web, {"blob:https://example.com/5f0e"}, GuardAction::Allow},
      {TabViewKind::Web, {"data:text/html,x"}, GuardAction::Allow},
      {TabViewKind::Web, {"about:srcdoc"}, GuardAction::Allow},
      {TabViewKind::Web, {"about:config"}, GuardAction::Cancel},
      {TabViewKind::Web, {"file:///etc/passwd"}, GuardAction::Cancel},
      {TabViewKind::Web, {"file:///etc/passwd", false, true}, GuardAction::Cancel},
      {TabViewKind::Web, {"FILE:///etc/passwd", false, false, true}, GuardAction::Cancel},
      {TabViewKind::Private, {"ftp://example.com/x"}, GuardAction::Cancel},
      {TabViewKind::Web, {"intent://scan#Intent;end"}, GuardAction::Cancel},
      {TabViewKind::Web, {"mailto:a@example.com", true}, GuardAction::Cancel},  // no press seen
      {TabViewKind::Web, {"view-source:https://example.com/", false, false, true}, GuardAction::Allow},
      // The program's pages never open in a web view.
      {TabViewKind::Web, {"zorvane-app://localhost/index.html"}, GuardAction::Cancel},
      {TabViewKind::Private, {"zorvane://newtab"}, GuardAction::Cancel},
      // Kill pages end the page only for the user's own load.
      {TabViewKind::Web, {"chrome://kill//", false, false, true}, GuardAction::CancelAndKill},
      {TabViewKind::Web, {"chrome://kill", true, false, false}, GuardAction::Cancel},
      {TabViewKind::BuiltIn, {"zorvane-app://localhost/index.html#/newtab"}, GuardAction::Allow},
      {TabViewKind::BuiltIn, {"https://example.com/"}, GuardAction::Cancel},
      // Its own blobs (a PDF it drew, shown in a frame), never another origin's.
      {TabViewKind::BuiltIn, {"blob:zorvane-app://localhost/5f0e"}, GuardAction::Allow},
      {TabViewKind::BuiltIn, {"blob:https://example.com/5f0e"}, GuardAction::Cancel},
      {TabViewKind::BuiltIn, {"blob:zorvane-app://localhost.example.com/5f0e"}, GuardAction::Cancel},
  };
  // The fourth argument is left at its default of false, which is why the mailto: row with the
  // click flag set still ends in Cancel.
  for (const auto& c : cases) {
    EXPECT_EQ(guard_navigation("t1", c.kind, c.request).action, c.action) << c.request.url;
  }
  // The log gives the address as requested, here without the trailing slash that the table's row
  // has; both forms lead to the new-tab page.
  EXPECT_EQ(guard_navigation("t1", TabViewKind::Web, {"chrome://newtab"}).log,
            "nav guard t1: cancelled browser-internal url chrome://newtab -> zorvane://newtab");
  // mailto: and tel: reach the desktop's handler only from the user's click, never from a
  // redirect or a script.
  struct Link {
    NavigationRequest request;
    bool activated;
    GuardAction action;
  };
  // Each refused row takes away one condition: the third has no click flag, the fourth is a
  // redirect, and the fifth has the click flag but no recent press in the view.
  const Link links[] = {
      {{"mailto:a@example.com", true}, true, GuardAction::CancelToDesktop},
      {{"tel:+4930123", true}, true, GuardAction::CancelToDesktop},
      {{"mailto:a@example.com", false}, true, GuardAction::Cancel},
      {{"mailto:a@example.com", true, true}, true, GuardAction::Cancel},
      {{"tel:+4930123", true}, false, GuardAction::Cancel},
  };
  for (const auto& l : links)
    EXPECT_EQ(guard_navigation("t1", TabViewKind::Web, l.request, l.activated).action, l.action) << l.request.url;
  // The address is logged without its query, so "?x=secret" must not show up in the line.
  EXPECT_EQ(guard_navigation("t1", TabViewKind::Web, {"file:///etc/passwd?x=secret", false, true}).log,
            "nav guard t1: refused a redirect navigation to file:///etc/passwd");
}

TEST(NavigationGuard, BookkeepingSkipsNonPages) {
  for (const char* url : {"", "about:blank", "data:text/html,x", "chrome-extension://abc/x", "chrome://crash/"})
    EXPECT_TRUE(skips_address_bookkeeping(url)) << url;
  EXPECT_FALSE(skips_address_bookkeeping("https://a.example/"));
}

// An ordinary https address becomes a Popup when the request has the extra flag and a size of 500
// by 400, and a plain Open without them. Sign-in addresses become a Popup with no size given. The
// last row shows the order of the checks: an internal address is skipped even without a gesture,
// so the address is judged before the press.
TEST(NewWindow, DecisionTable) {
  struct Case {
    platform::NewWindowRequest r;
    bool gesture;
    NewWindowAction action;
  };
  const Case cases[] = {
      {{"https://a.example/", true, true, 500, 400}, true, NewWindowAction::Popup},
      {{"https://accounts.google.com/o/oauth2", true}, true, NewWindowAction::Popup},
      {{"https://x.example/AUTHORIZE?x", true}, true, NewWindowAction::Popup},
      {{"", true}, true, NewWindowAction::Popup},
      {{"chrome://settings", true}, true, NewWindowAction::Skip},
      {{"zorvane://newtab", true}, true, NewWindowAction::Skip},
      {{"https://b.example/", true}, true, NewWindowAction::Open},
      // Without the user's press nothing opens: no tab, popup or sign-in window.
      {{"https://b.example/", true}, false, NewWindowAction::Blocked},
      {{"https://a.example/", true, true, 500, 400}, false, NewWindowAction::Blocked},
      {{"https://accounts.google.com/o/oauth2", false}, false, NewWindowAction::Blocked},
      {{"about:blank", true}, false, NewWindowAction::Blocked},
      {{"chrome://settings", false}, false, NewWindowAction::Skip},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_new_window(c.r, c.gesture), c.action) << c.r.url;
}

// Markers count in the path and in the query, whatever their case. The word "login" alone is not
// enough: it matches on github.com with return_to but not on example.com.
TEST(Signin, RecognisesMarkersAnywhereInAnyCase) {
  EXPECT_TRUE(is_signin_url("https://site.example/x/GSI/y"));
  EXPECT_TRUE(is_signin_url("https://site.example/?next=oauth"));
  EXPECT_TRUE(is_signin_url("https://github.com/login?return_to=x"));
  EXPECT_FALSE(is_signin_url(""));
  EXPECT_FALSE(is_signin_url("https://example.com/login"));
  // User name and password are dropped, while the port and the host's upper-case letter stay. Text
  // with no "//" part comes back whole, as the next check shows.
  EXPECT_EQ(url_host_part("https://user:pw@Host.example:8443/p?q#f"), "Host.example:8443");
  EXPECT_EQ(url_host_part("about:blank"), "about:blank");
}

// The table runs before the first mark, so its decisions come from the message alone; the calls
// after the mark then test the time window.
TEST(PrintRequests, ClassifiesEachSourceAndIgnoresEchoes) {
  OwnPreviewMarks marks;
  struct Case {
    Json message;
    PrintDecision decision;
  };
  const Case cases[] = {
      {Json{{"t", "print"}}, PrintDecision::PageCall},
      {Json{{"t", "print"}, {"src", "script"}}, PrintDecision::ScriptBeforePrint},
      {Json{{"t", "print"}, {"src", "browser"}}, PrintDecision::Ignore},
      {Json{{"t", "print"}, {"src", "call-other"}}, PrintDecision::OtherWindow},
      {Json{{"t", "print"}, {"src", "frame"}, {"html", "<p>"}}, PrintDecision::FramePrint},
      {Json{{"t", "print"}, {"src", "frame-dropped"}}, PrintDecision::Ignore},
      {Json{{"t", "print"}, {"src", 7}}, PrintDecision::PageCall},  // wrong type counts as absent
  };
  for (const auto& c : cases) EXPECT_EQ(classify_print_request("t1", c.message, marks, 0), c.decision) << c.message;

  testing::LogCapture log;
  // The mark at 10'000 opens a window of 2000 ms that excludes its end: a request at 11'999 is
  // 1999 ms old and ignored, one at 12'000 counts as the page's own again.
  marks.mark("t1", 10'000);
  EXPECT_EQ(classify_print_request("t1", Json{{"t", "print"}, {"src", "after"}, {"dt", 120}}, marks, 10'500),
            PrintDecision::Ignore);
  // At 10'500 the echo window alone would also give Ignore, so this line is what shows that the
  // "after" message was recognised and its "dt" read.
  EXPECT_TRUE(log.contains("print: t1 afterprint 120 ms after beforeprint"));
  EXPECT_EQ(classify_print_request("t1", Json{{"t", "print"}}, marks, 11'999), PrintDecision::Ignore);
  EXPECT_TRUE(log.contains("echo, ignored"));
  EXPECT_EQ(classify_print_request("t1", Json{{"t", "print"}}, marks, 12'000), PrintDecision::PageCall);
}

TEST(PageText, EscapesAndCuts) {
  // Quote and newline get their short escapes, other control characters the form \x01, so page
  // text cannot end the quoted part or begin a new log line.
  EXPECT_EQ(page_text("a\"b\nc\x01"), "a\\\"b\\nc\\x01");
  // The ellipsis comes on top of the 200 characters and is not counted among them.
  EXPECT_EQ(page_text(std::string(300, 'x')), std::string(200, 'x') + "…");
  // Built up by appending, since the count-and-character constructor repeats a single byte. 250 of
  // these are 500 bytes and the cut keeps 200 characters, or 400 bytes; counting bytes would keep
  // only 100 of them.
  const std::string accents = "é";  // two bytes, one character
  std::string many;
  for (int i = 0; i < 250; ++i) many += accents;
  std::string cut;
  for (int i = 0; i < 200; ++i) cut += accents;
  EXPECT_EQ(page_text(many), cut + "…");
}

// Letters map to the upper-case code from either case, and two key values (0xff09 and 0xfe20)
// share the code 9. The last pair expects 0, the answer for a key that is never a shortcut.
TEST(Keys, MapsKeyValuesToVirtualKeys) {
  const std::pair<unsigned, int> cases[] = {{'f', 'F'},  {'T', 'T'},   {'5', '5'},      {0xffc2, 0x74},
                                            {0xff09, 9}, {0xfe20, 9},  {'=', 0xBB},     {'-', 0xBD},
                                            {0xff55, 0x21}, {0xffab, 0x6B}, {0xffe3, 0}};
  // A failure prints the key value in hexadecimal, as most of the table writes it.
  for (auto [keyval, vk] : cases) EXPECT_EQ(virtual_key_of(keyval), vk) << std::hex << keyval;
}

TEST(Find, ActiveIndexFollowsStepsWithWrap) {
  using platform::FindOutcome;
  // State holds the total and then the active match, counted from 1. The index goes 1, 2, 3, wraps
  // forward to 1, then wraps back to 3.
  FindTracker f;
  f.started();
  EXPECT_EQ(f.report({FindOutcome::Found, 3}), (FindTracker::State{3, 1}));
  f.stepped(true);
  EXPECT_EQ(f.report({FindOutcome::Found, 3}), (FindTracker::State{3, 2}));
  f.stepped(true);
  f.report({FindOutcome::Found, 3});
  f.stepped(true);
  EXPECT_EQ(f.report({FindOutcome::Found, 3}), (FindTracker::State{3, 1}));
  f.stepped(false);
  EXPECT_EQ(f.report({FindOutcome::Found, 3}), (FindTracker::State{3, 3}));
  // A new count of 2 while match 3 is active pulls the index back to 2, so it never exceeds the
  // total.
  EXPECT_EQ(f.report({FindOutcome::Counted, 2}), (FindTracker::State{2, 2}));
  f.started();
  // With no match the index is -1, not 0.
  EXPECT_EQ(f.report({FindOutcome::NotFound, 0}), (FindTracker::State{0, -1}));
}

// The real engine answers a search and each step with no total (0) and counts once, later.
TEST(Find, TotalCountedAfterTheFirstMatch) {
  using platform::FindOutcome;
  FindTracker f;
  f.started();
  // Until a count arrives the total shown is the index itself, which keeps the pair consistent: 1
  // of 1, then 2 of 2 after a step.
  EXPECT_EQ(f.report({FindOutcome::Found, 0}), (FindTracker::State{1, 1})) << "shown before the count";
  f.stepped(true);
  EXPECT_EQ(f.report({FindOutcome::Found, 0}), (FindTracker::State{2, 2})) << "no wrap before the total";
  // The count replaces the provisional total and leaves the active match where it was.
  EXPECT_EQ(f.report({FindOutcome::Counted, 3}), (FindTracker::State{3, 2}));
  f.stepped(true);
  EXPECT_EQ(f.report({FindOutcome::Found, 0}), (FindTracker::State{3, 3})) << "a step keeps the total";
  f.stepped(true);
  // Wrapping uses the counted total of 3, though the report itself carries 0.
  EXPECT_EQ(f.report({FindOutcome::Found, 0}), (FindTracker::State{3, 1}));
  f.stepped(false);
  EXPECT_EQ(f.report({FindOutcome::Found, 0}), (FindTracker::State{3, 3}));
  // A new term forgets the old total until its own is counted.
  f.started();
  // Had the old total survived the restart, this would read 3 and 1.
  EXPECT_EQ(f.report({FindOutcome::Found, 0}), (FindTracker::State{1, 1}));
  EXPECT_EQ(f.report({FindOutcome::Counted, 0}), (FindTracker::State{0, -1})) << "the page changed under the count";
}

TEST(Addresses, CanonicalOriginAndShortestNumbers) {
  // User name, default port, path and query are dropped and the host is put in lower case; a port
  // other than the default stays, as in the next check.
  EXPECT_EQ(workspaces::site_origin("https://User@EXAMPLE.com:443/a?b"), "https://example.com");
  EXPECT_EQ(workspaces::site_origin("http://example.com:8080/"), "http://example.com:8080");
  // A local file has no origin, and clear_site_data refuses a tab whose address gives none.
  EXPECT_EQ(workspaces::site_origin("file:///tmp/x"), std::nullopt);
  // 1.1 has no exact binary form, so printing it with full precision would add digits; the
  // shortest text that reads back the same is wanted.
  EXPECT_EQ(shortest_number(1.1), "1.1");
  EXPECT_EQ(shortest_number(1.0), "1");
}

}  // namespace
}  // namespace zv::webviews
