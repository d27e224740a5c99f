/*
 * Checks the tab address rules in two ways: tables of inputs and expected results for the
 * functions that work from their arguments alone, and step-by-step scenarios for those that read
 * the runtime records, the database or a view. The scenarios run on TabFixture, which supplies the
 * app handle, the database helpers and a clock moved by hand, so time limits are tested without
 * waiting. Within a scenario the order of the calls matters, because an earlier call changes the
 * counters, links or settings that a later expectation reads. LogCapture holds the log lines,
 * which tell apart refusals that return the same false.
 */
#include "tabs/rules.h"

#include "tabs/test_support.h"

namespace zv::tabs {
namespace {

using testing::LogCapture;
using testing::TabFixture;

TEST(SearchUrlTest, TypedTextBecomesAnAddressOrASearch) {
  struct Case {
    std::string text, engine, want;
  };
  const Case cases[] = {
      {"localhost:3000/x", "google", "http://localhost:3000/x"},
      {"10.1.2.3/admin", "google", "http://10.1.2.3/admin"},
      {"[::1]:8080", "google", "http://[::1]:8080"},
      {"172.16.0.1", "google", "http://172.16.0.1"},
      {"172.32.0.1", "google", "https://172.32.0.1"},
      {"8.8.8.8", "google", "https://8.8.8.8"},
      {"printer.local", "google", "http://printer.local"},
      {"app.test/a", "google", "http://app.test/a"},
      {"user@localhost/x", "google", "http://user@localhost/x"},
      {"example.com", "google", "https://example.com"},
      {"a.b c", "google", "https://www.google.com/search?q=a.b+c"},
      {" example.com", "google", "https://www.google.com/search?q=+example.com"},
      {"fish & chips", "bing", "https://www.bing.com/search?q=fish+%26+chips"},
      {"café", "duckduckgo", "https://duckduckgo.com/?q=caf%C3%A9"},
      {"trees", "ecosia", "https://www.ecosia.org/search?q=trees"},
      {"trees", "Bing", "https://www.google.com/search?q=trees"},
      {"", "google", "https://www.google.com/search?q="},
      {"chrome://kill//", "google", "chrome://kill//"},
      {"chrome://settings", "google", "https://www.google.com/search?q=chrome%3A%2F%2Fsettings"},
      {"zorvane://newtab", "google", "zorvane://newtab"},
      {"zorvane://", "google", "zorvane://"},
      {"HTTP://x", "google", "https://www.google.com/search?q=HTTP%3A%2F%2Fx"},
      // Paths on this computer are searched as typed, never read as a host.
      {"/tmp/report.pdf", "google", "https://www.google.com/search?q=%2Ftmp%2Freport.pdf"},
      {"~/notes.txt", "google", "https://www.google.com/search?q=~%2Fnotes.txt"},
      {"file:///tmp/a.pdf", "duckduckgo", "https://duckduckgo.com/?q=file%3A%2F%2F%2Ftmp%2Fa.pdf"},
      {"C:\\Users\\a.pdf", "google", "https://www.google.com/search?q=C%3A%5CUsers%5Ca.pdf"},
      {"c:/x.pdf", "google", "https://www.google.com/search?q=c%3A%2Fx.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(search_url(c.text, c.engine), c.want) << c.text;
}

TEST(PageKeyTest, SamePageKeys) {
  struct Case {
    std::string url;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"https://Example.COM/Path/?a=1#frag", "https://example.com/Path?a=1"},
      {"https://example.com", "https://example.com/"},
      {"https://example.com///", "https://example.com/"},
      {"http://u@Host:81/p", "http://u@host:81/p"},
      {"https://example.com/SEARCH/x", std::nullopt},
      {"https://example.com/?q=1", std::nullopt},
      {"https://example.com/a#x&query=2", std::nullopt},
      {"HTTPS://example.com/", std::nullopt},
      {"ftp://example.com/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(page_key(c.url), c.key) << c.url;
  // Servers may treat paths that differ in case as different pages, so these two must not share a
  // key.
  EXPECT_NE(page_key("https://a/Path"), page_key("https://a/path"));
}

TEST(BuiltinPagesTest, TitlesAndFrontEndPages) {
  struct Case {
    std::string url;
    std::optional<std::string> title;
  };
  // Trailing slashes and the query do not change the title, with one exception: "private=1" turns
  // "New tab" into "Private tab". Names are case-sensitive, and a further path segment such as
  // "/more" gives no title.
  const Case titles[] = {
      {"zorvane://chat//", "Chat"},        {"zorvane://chat?x=1", "Chat"},      {"zorvane://Chat", std::nullopt},
      {"zorvane://chat/more", std::nullopt}, {"zorvane://newtab?private=1", "Private tab"},
      {"zorvane://newtab?x=1", "New tab"}, {"zorvane://rates", "Billing rates"}, {"https://a/", std::nullopt},
      {"zorvane://projects?new=1", "Projects"},
  };
  for (const auto& c : titles) EXPECT_EQ(builtin_page_title(c.url), c.title) << c.url;

  struct Page {
    std::string url;
    std::optional<std::string> page;
  };
  const Page pages[] = {
      {"zorvane://newtab///", "index.html?view=newtab&ws=W"},
      {"zorvane://newtab/?private=1", "index.html?view=newtab&ws=W&private=1"},
      {"zorvane://files?", "index.html?view=files&ws=W"},
      {"zorvane://projects?new=1", "index.html?view=projects&ws=W&new=1"},
      {"zorvane://Newtab", std::nullopt},
      {"zorvane://newtab/extra", std::nullopt},
      {"zorvane://history", std::nullopt},
      {"zorvane://", std::nullopt},
      {"https://a/", std::nullopt},
  };
  for (const auto& c : pages) EXPECT_EQ(new_tab_url(c.url, "W"), c.page) << c.url;
  // The bare scheme is exactly 10 bytes long and counts; one slash less leaves 9 bytes and does
  // not.
  EXPECT_TRUE(is_builtin_address("zorvane://"));
  EXPECT_FALSE(is_builtin_address("zorvane:/"));
}

TEST(ShortcutActionTest, VirtualKeysToActions) {
  struct Case {
    int vk;
    bool ctrl, shift, alt;
    std::optional<std::string> action;
  };
  // Key codes 48 to 57 are the digits and 65 to 90 the letters. With Ctrl, key 57 (the 9) goes to
  // the last tab rather than the ninth, and Shift makes no difference to Ctrl+5. Ctrl+O (79) does
  // nothing until Shift is added. Ctrl together with Alt gives no action, which matters because
  // Windows reports AltGr as that pair. Shift is ignored for F5 (116) and for Alt+Left (37).
  const Case cases[] = {
      {9, true, false, false, "next-tab"},      {9, true, true, false, "prev-tab"},
      {87, true, true, false, "close-tab"},     {53, true, true, false, "switch-5"},
      {49, true, false, false, "switch-1"},     {57, true, false, false, "switch-last"},
      {79, true, false, false, std::nullopt},   {79, true, true, false, "bookmarks"},
      {84, true, true, true, std::nullopt},     {84, true, false, false, "new-tab"},
      {84, true, true, false, "reopen-tab"},    {82, true, true, false, "hard-reload"},
      {80, true, true, false, "print-system"},  {187, true, false, false, "zoom-in"},
      {109, true, false, false, "zoom-out"},    {48, true, false, false, "zoom-reset"},
      {70, true, false, false, "find"},         {65, true, false, false, std::nullopt},
      {116, false, true, false, "reload"},      {122, false, false, false, "fullscreen"},
      {37, false, true, true, "back"},          {39, false, false, true, "forward"},
      {38, false, false, true, std::nullopt},   {65, false, false, false, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shortcut_action(c.vk, c.ctrl, c.shift, c.alt), c.action) << c.vk << c.ctrl << c.shift << c.alt;
}

// GoogleTest builds a new fixture object for each TEST_F, so what one scenario sets up through its
// fixture members is not handed on to the next.
class GuardsTest : public TabFixture {};

TEST_F(GuardsTest, TheNewTabStormGuard) {
  LogCapture log;
  const std::string u = "https://storm/";
  EXPECT_TRUE(guard_newtab_storm(app, u));
  clock.advance_ms(1000);
  EXPECT_TRUE(guard_newtab_storm(app, u));
  // A different address has its own count and is let through even while the first one is at its
  // limit.
  EXPECT_TRUE(guard_newtab_storm(app, "https://other/"));
  EXPECT_FALSE(guard_newtab_storm(app, u));
  // The count in the message covers accepted opens of this address. The refused attempt is not
  // recorded as an open; otherwise two entries from second 1 would still be recent at second 30
  // and the next open would fail.
  EXPECT_EQ(log.lines().back(), "newtab STORM suppressed url=https://storm/ (2 recent opens)");
  // The first open ages out 30 s after it happened.
  clock.advance_ms(29'000);
  // The clock now stands at exactly 30 s, and an open that old no longer counts. The open at
  // second 1 is left, so this one is accepted as the second recent open and the next call meets
  // the limit again.
  EXPECT_TRUE(guard_newtab_storm(app, u));
  EXPECT_FALSE(guard_newtab_storm(app, u));
  // The second refusal blocks the address for the rest of the run, which is why its message
  // differs from the first.
  EXPECT_EQ(log.lines().back(), "newtab STORM blacklisted for session url=https://storm/");
  clock.advance_ms(3600'000);
  // An hour later no recent opens remain, yet the block holds. This refusal writes nothing, so the
  // log still has two lines.
  EXPECT_FALSE(guard_newtab_storm(app, u));
  EXPECT_EQ(log.lines().size(), 2u);

  EXPECT_TRUE(auto_open_allowed(app, "https://a/"));
  EXPECT_TRUE(auto_open_allowed(app, "https://a/"));
  EXPECT_TRUE(auto_open_allowed(app, "https://a/#x"));
  EXPECT_FALSE(auto_open_allowed(app, "https://a/"));
  EXPECT_EQ(log.lines().back(), "newtab AUTO-OPEN suppressed url=https://a/ (open #3 this session)");
}

TEST_F(GuardsTest, OfficeDocumentsAndTheBusyDatabase) {
  // The host is compared without the user name, the port or regard to case. A subdomain such as
  // team.notion.so matches, but "mynotion.so" merely ends in the same letters and must not.
  add_tab("doc", "w", "w", "https://user@Docs.Google.com:443/document/d/1", 0);
  add_tab("sub", "w", "w", "https://team.notion.so/page", 1);
  add_tab("near", "w", "w", "https://mynotion.so/", 2);
  EXPECT_TRUE(is_office_document_tab(app, "doc"));
  EXPECT_TRUE(is_office_document_tab(app, "sub"));
  EXPECT_FALSE(is_office_document_tab(app, "near"));
  EXPECT_FALSE(is_office_document_tab(app, "missing"));
  // The same tab answered true above. With the lock held on this very thread, an implementation
  // that waited for it would hang here instead of returning false.
  auto held = state().lock("a command");
  EXPECT_FALSE(is_office_document_tab(app, "doc"));
}

TEST_F(GuardsTest, TheSearchEngineOfAWindow) {
  exec("INSERT INTO workspaces (id, name, search_engine) VALUES ('w1', 'One', 'bing'), ('w2', 'Two', 'Bing')");
  exec("INSERT INTO torn_windows (label, workspace_id) VALUES ('torn_1', 'w1')");
  EXPECT_EQ(workspace_search_engine(app, "w1"), "bing");
  EXPECT_EQ(workspace_search_engine(app, "torn_1"), "bing");
  // The stored "Bing" is no known engine name, so the lookup moves on as if the workspace had
  // none: first to "google", and to "ecosia" once the setting exists.
  EXPECT_EQ(workspace_search_engine(app, "w2"), "google");
  exec("INSERT INTO app_settings (key, value) VALUES ('default_search_engine', 'ecosia')");
  EXPECT_EQ(workspace_search_engine(app, "w2"), "ecosia");
  EXPECT_EQ(workspace_search_engine(app, "nowhere"), "ecosia");
  {
    // The lock is poisoned inside a block so that it is released before the next lookup. That
    // lookup gives "google" although w1 stores "bing" and the setting says "ecosia", because
    // neither can be read any more.
    auto l = state().lock("test").value();
    l.poison();
  }
  EXPECT_EQ(workspace_search_engine(app, "w1"), "google");
}

TEST_F(GuardsTest, InvoiceLinksAreReissuedOnceAfterLandingOnAnOverview) {
  platform::WindowOptions wo;
  wo.label = "ws_w";
  ASSERT_TRUE(app.shell().create_window(wo));
  platform::ViewOptions o;
  o.label = "tabwv_t";
  auto view = app.shell().create_view("ws_w", o).value();
  // The parameter name is case-sensitive: "txnId" is remembered, while "txnid" in the second link
  // below is not.
  const std::string link = "https://app.qbo.intuit.com/app/invoice?txnId=42";
  remember_invoice_link(app, "t", link);
  remember_invoice_link(app, "u", "https://app.qbo.intuit.com/app/invoice?txnid=42");  // not the parameter
  LogCapture log;
  // A sign-in page on another host must not use up the link, since the user may still be on the
  // way to the invoice.
  check_invoice_tab_landing(app, "t", "https://accounts.intuit.com/signin", view);  // elsewhere: kept
  check_invoice_tab_landing(app, "t", "https://app.qbo.intuit.com/app/invoices/", view);  // not one of the four
  check_invoice_tab_landing(app, "t", "https://app.qbo.intuit.com/app/homepage", view);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "FOLLOW-THROUGH t: landed on /app/homepage without the invoice - reissuing the link once"});
  auto& rt = tab_runtime(app.states());
  // Due times are passed in directly, so the clock need not move. The step is not ready at 399 ms
  // and runs at exactly 400 ms.
  EXPECT_EQ(rt.delayed.run_due(clock.steady_ms() + 399), 0);
  EXPECT_EQ(rt.delayed.run_due(clock.steady_ms() + 400), 1);
  // The reissue finishes on the main thread, so the shell's queue is pumped before the view's
  // navigations are read.
  app.shell_.pump();
  EXPECT_EQ(app.shell_.view("tabwv_t")->navigations(), std::vector<std::string>{link});
  // The first reissue took the link out of the list, so landing on the overview again neither logs
  // nor navigates. This is what keeps a redirecting site from causing a loop.
  check_invoice_tab_landing(app, "t", "https://app.qbo.intuit.com/app/homepage", view);
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(rt.follow_through_links.get().value().size(), 0u);
}

}  // namespace
}  // namespace zv::tabs
