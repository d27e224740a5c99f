/*
 * Exercises the unread webmail figures from address recognition through title counts and
 * notifications to the notices shown to the user and the hooks of the tab model. The counts live
 * in a map of the whole run while the baselines live in the settings store, so the fixture clears
 * the first and the tests seed the second by hand. A figure is count minus baseline, and the tests
 * read it back through the JSON listings. Tests that go through the page services give up the
 * fixture's database lock first.
 */
#include "webviews/webmail.h"

#include "core/test_support.h"
#include "commands/dispatcher.h"
#include "notices/alerts.h"
#include "tabs/hooks.h"
#include "webviews/downloads.h"
#include "webviews/nav_watch.h"
#include "platform/headless/headless_platform.h"
#include "webviews/page_service_commands.h"
#include "webviews/page_services_test_support.h"

namespace zv::webviews {
namespace {

// Holds the database lock for the whole test, as the tracking functions expect of their caller.
// `conn()` reads through that lock, so it must not be called after `lock.reset()`.
class WebmailTest : public testing::PageServicesFixture {
 protected:
  void SetUp() override {
    PageServicesFixture::SetUp();
    // The map outlives a single test and tab ids recur: "n1" is used by two tests, and a count
    // left by the first would shift the second's figures.
    reset_mail_unread_for_tests();
    notices::clear_held_alerts();
    lock.emplace(db().lock("test").value());
  }
  void TearDown() override {
    // Tests that already released the lock pass through here too; resetting an empty optional does
    // nothing.
    lock.reset();
    reset_mail_unread_for_tests();
  }
  store::Db& conn() { return **lock; }
  bool title(const std::string& tab, const std::string& t, const std::string& ws = "w1") {
    return track_mail_unread_from_title(conn(), ws, tab, "https://mail.google.com/mail/u/0/#inbox", t);
  }
  std::optional<store::DbState::Lock> lock;
};

// The Gmail rule is a prefix that includes the slash after the host, so the bare host without a
// path is None. The Outlook rule compares the whole host once the port is dropped, so ":443" still
// matches while a longer host that merely begins with an Outlook host does not.
TEST(WebmailKindTest, HostsOfTheBuild) {
  struct Case {
    const char* url;
    WebmailKind kind;
  } cases[] = {
      {"https://mail.google.com/mail/u/0/", WebmailKind::Gmail},
      {"HTTPS://MAIL.GOOGLE.COM/x", WebmailKind::Gmail},
      {"https://mail.google.com", WebmailKind::None},
      {"http://mail.google.com/", WebmailKind::None},
      {"https://outlook.office.com/mail/", WebmailKind::Outlook},
      {"https://outlook.live.com:443/mail/", WebmailKind::Outlook},
      {"https://outlook.live.com.evil.example/", WebmailKind::None},
      {"https://example.com/mail.google.com/", WebmailKind::None},
      {"", WebmailKind::None},
  };
  for (const auto& c : cases) EXPECT_EQ(webmail_kind(c.url), c.kind) << c.url;
}

// The parsed number is observed through the store: the first readable title of a tab without a
// baseline makes its count the baseline. 4294967295 is the largest value the 32-bit count holds;
// one more is treated as unreadable and does not wrap to 0.
TEST_F(WebmailTest, TitleTable) {
  struct Case {
    const char* title;
    std::optional<std::uint32_t> count;  // none: the title is not read
  } cases[] = {
      {"Inbox (1,234) - me@x - Gmail", 1234}, {"Inbox (1.234) - Gmail", 1234}, {"Inbox (1 234) - Gmail", 1234},
      {"Inbox (99+) - Gmail", std::nullopt},  {"Inbox (12 new) - Gmail", std::nullopt},
      {"Inbox () - Gmail", std::nullopt},     {"Inbox (7) - GMAIL", 7},
      {"Inbox (7) - Mail", std::nullopt},     {"Inbox (4294967296) - Gmail", std::nullopt},
      // Only the first parentheses count, a closing one before them is passed over, blanks
      // round the title are trimmed, and separators alone are no number.
      {"(3) Inbox (5) - Gmail", 3},           {"Gmail) Inbox (6)", 6},
      {"  Inbox (4294967295) - Gmail  ", 4294967295u},
      {"Inbox (5 - Gmail", std::nullopt},     {"Inbox (, .) - Gmail", std::nullopt},
      {"Inbox (+3) - Gmail", std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Each row needs its own tab. With a shared one, the "(99+)" row, which expects no baseline,
    // would find the 1234 stored by the rows before it.
    const std::string tab = "tab-" + std::to_string(i++);
    EXPECT_FALSE(title(tab, c.title)) << "the first title never counts: " << c.title;
    auto baseline = read_mail_baseline(conn(), tab);
    EXPECT_EQ(baseline, c.count) << c.title;
  }
  // Count and baseline are equal after a first title (1234 - 1234 = 0), and zero figures are left
  // out of both listings.
  EXPECT_EQ(mail_unread_tabs_json(), Json::object());
  EXPECT_EQ(mail_unread_workspaces_json(), Json::object());
}

TEST_F(WebmailTest, BaselinesCountsAndOutlookTitles) {
  store_mail_baseline(conn(), "g1", 3);
  // The stored baseline 3 makes the figure 5 - 3 = 2 at once, yet the first title of the tab in
  // this run does not report a change.
  EXPECT_FALSE(title("g1", "Inbox (5) - Gmail"));
  EXPECT_EQ(mail_unread_tabs_json(), (Json{{"g1", 2}}));
  // Count 7 over 5, then 4: the baseline comes down to 4 and is stored.
  // A title without a number leaves the figure as it was.
  EXPECT_FALSE(title("g1", "Inbox - Gmail"));
  EXPECT_EQ(mail_unread_tabs_json(), (Json{{"g1", 2}}));
  store_mail_baseline(conn(), "g2", 5);
  title("g2", "Inbox (7) - Gmail");
  EXPECT_EQ(mail_unread_tabs_json()["g2"], 2);
  // The figure drops from 2 to 0, which is a change. Had the baseline stayed at 5, the next mail
  // would give 5 - 5 = 0 and go unnoticed; from 4 it gives 1.
  EXPECT_TRUE(title("g2", "Inbox (4) - Gmail"));
  EXPECT_EQ(read_mail_baseline(conn(), "g2"), 4u);
  EXPECT_FALSE(mail_unread_tabs_json().contains("g2"));
  EXPECT_FALSE(track_mail_unread_from_title(conn(), "w1", "o1", "https://outlook.office.com/mail/", "Inbox (3) Gmail"));
  EXPECT_FALSE(mail_unread_tabs_json().contains("o1"));

  // The first call lifts the baseline from 3 to the count of 5; the second finds them equal and
  // has nothing to change.
  EXPECT_TRUE(acknowledge_mail_unread(conn(), "g1"));
  EXPECT_FALSE(acknowledge_mail_unread(conn(), "g1"));
  EXPECT_EQ(read_mail_baseline(conn(), "g1"), 5u);
}

TEST_F(WebmailTest, NotificationsCountAndWorkspacesSum) {
  EXPECT_FALSE(count_mail_notification(conn(), "w1", "x", "https://chat.example"));
  store_mail_baseline(conn(), "n1", 3);
  // With no title seen yet, the count starts from the stored baseline: 3 becomes 4 and the figure
  // is 1. Starting from 0 would give 1 against 3, hence no unread mail. The sender comes without a
  // trailing slash and still counts as Gmail.
  EXPECT_TRUE(count_mail_notification(conn(), "w1", "n1", "https://mail.google.com"));
  EXPECT_EQ(mail_unread_tabs_json(), (Json{{"n1", 1}}));
  EXPECT_TRUE(count_mail_notification(conn(), "w1", "n2", "https://outlook.office.com"));
  // A tab whose count fell below its baseline adds nothing.
  store_mail_baseline(conn(), "n3", 9);
  title("n3", "Inbox (2) - Gmail");
  // n1 and n2 give 1 each, and n3 gives 0 because its count of 2 is not above 9.
  EXPECT_EQ(mail_unread_workspaces_json(), (Json{{"w1", 2}}));
}

TEST_F(WebmailTest, AnnouncedOnceUntilItWasZero) {
  ASSERT_TRUE(conn().exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'Acme')"));
  count_mail_notification(conn(), "w1", "n1", "https://mail.google.com");
  // w2 has no row in the workspaces table, so its notice falls back to the name "A workspace".
  count_mail_notification(conn(), "w2", "m1", "https://mail.google.com");
  auto first = announce_mail_unread(app, conn());
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::pair<std::string, std::uint64_t>>{{"A workspace", 1}, {"Acme", 1}}));
  count_mail_notification(conn(), "w1", "n1", "https://mail.google.com");
  EXPECT_TRUE(announce_mail_unread(app, conn()).empty()) << "no change of state: no second notice";
  acknowledge_mail_unread(conn(), "n1");
  // Nothing is returned, but this is the call that sees w1 at zero, so that its next rise is news
  // again. w2 stays at 1 throughout and is not repeated.
  EXPECT_TRUE(announce_mail_unread(app, conn()).empty());
  count_mail_notification(conn(), "w1", "n1", "https://mail.google.com");
  EXPECT_EQ(announce_mail_unread(app, conn()).size(), 1u) << "back above zero: announced again";
  // The event goes out on each of the four calls, also on the two that returned no workspaces.
  EXPECT_EQ(app.events("mail-unread-changed").size(), 4u);
}

TEST_F(WebmailTest, APageNotificationOfAWebmailTabRaisesANewEmailNotice) {
  lock.reset();
  auto notifier = std::make_shared<platform::HeadlessNotifier>();
  app.states().manage<platform::Notifier>(notifier);
  exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'Acme')");
  webmail_hosts().gmail = "127.0.0.1";  // the test's own "webmail" host
  zv::testing::LogCapture log;
  auto view = build("t-1", "https://127.0.0.1/inbox");
  auto other = build("t-2", "https://news.example/");
  other->page_notifies("Breaking");
  view->page_notifies("New message from Ann about the contract");
  // The hosts are shared by the whole run, so they are restored before the checks: a failing
  // ASSERT leaves the test early and would carry the changed host into later tests.
  webmail_hosts() = WebmailHosts{};
  EXPECT_TRUE(log.contains("MAILNOTIF from=https://news.example title_len=8"));
  EXPECT_TRUE(log.contains("MAILNOTIF from=https://127.0.0.1 title_len=39"));
  EXPECT_FALSE(log.contains("Ann")) << "no notification text in the log";
  EXPECT_EQ(mail_unread_tabs_json(), (Json{{"t-1", 1}}));
  auto alerts = notifier->alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "New email");
  EXPECT_EQ(alerts[0].body, "Acme - 1 new email");
  EXPECT_EQ(app.events("mail-unread-changed").size(), 1u);
}


// The page services join the tab model (a shown tab is a seen tab) and the navigation
// watch (a navigation that became a download is left alone for three seconds).
TEST_F(WebmailTest, TheModuleJoinsTheTabModelAndTheNavigationWatch) {
  lock.reset();
  commands::Dispatcher d(1, &app);
  register_page_services_module(d, app);
  // With no entries both commands answer an empty object.
  EXPECT_EQ(d.call("mail_unread_tabs", Json::object()).value(), Json::object());
  EXPECT_EQ(d.call("mail_unread_workspaces", Json::object()).value(), Json::object());
  {
    auto l = db().lock("test").value();
    store_mail_baseline(*l, "t-1", 2);
    track_mail_unread_from_title(*l, "w1", "t-1", "https://mail.google.com/mail/u/0/#inbox", "Inbox (5) - Gmail");
  }
  ASSERT_EQ(mail_unread_tabs_json(), (Json{{"t-1", 3}}));
  auto& ack = tabs::tab_view_hooks(app.states()).acknowledge_mail_unread;
  ASSERT_TRUE(ack);
  {
    // The hook is handed the open database, so its caller takes the lock; the block gives it back
    // afterwards.
    auto l = db().lock("test").value();
    EXPECT_TRUE(ack(app, *l, "t-1"));
    EXPECT_FALSE(ack(app, *l, "t-1"));
  }
  EXPECT_EQ(mail_unread_tabs_json(), Json::object());

  auto& downloaded = download_seam(app.states()).recently_downloaded;
  ASSERT_TRUE(downloaded);
  EXPECT_FALSE(downloaded("tabwv_never"));
  note_recent_download("tabwv_x", clock.steady_ms());
  // The download counts as recent at 2999 ms and no longer at exactly 3000 ms.
  clock.advance_ms(2999);
  EXPECT_TRUE(downloaded("tabwv_x"));
  clock.advance_ms(1);
  EXPECT_FALSE(downloaded("tabwv_x"));
}

}  // namespace
}  // namespace zv::webviews
