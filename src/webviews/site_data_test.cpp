/*
 * Checks how an address becomes an origin, and how clearing a tab's site data uses it. The fixture
 * supplies the app, its database, fake views and a clock the test moves by hand. Posted work runs
 * only when the shell is pumped, so a test can look at the state before and after each step.
 */
#include "core/test_support.h"
#include "webviews/page_service_commands.h"
#include "webviews/page_services_test_support.h"
#include "workspaces/url.h"

namespace zv::webviews {
namespace {

// User data and the scheme's default port are dropped and the host is lower-cased; port 8443 is
// not the default and stays. Addresses without a web origin give none.
TEST(SiteOriginTest, CanonicalOrigins) {
  struct Case {
    const char* url;
    std::optional<std::string> origin;
  } cases[] = {
      {"https://user@Example.COM:443/p", "https://example.com"},
      {"https://user:pw@host.example:8443/a?q#f", "https://host.example:8443"},
      {"https://host.example?x", "https://host.example"},
      {"http://127.0.0.1:80/", "http://127.0.0.1"},
      {"HTTPS://Example.com/", "https://example.com"},
      {"zorvane://newtab", std::nullopt},
      {"about:blank", std::nullopt},
      {"file:///tmp/a.html", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(workspaces::site_origin(c.url), c.origin) << c.url;
}

class SiteDataTest : public testing::PageServicesFixture {};

TEST_F(SiteDataTest, TextsOfEachRefusal) {
  EXPECT_EQ(clear_site_data(app, "no-such-tab").error().message, "tab not found");
  build("t-newtab", "zorvane://newtab");
  EXPECT_EQ(clear_site_data(app, "t-newtab").error().message, "this page has no clearable site data");
  {
    auto l = db().lock("test").value();
    // A row without a built view, which gets past the first two refusals and stops at the third.
    tabs::NewTab t{"t-asleep", "w1", "w1", "https://a.example/", std::nullopt, 1, false, false};
    ASSERT_TRUE(tabs::insert_tab(*l, t));
  }
  zv::testing::LogCapture log;
  EXPECT_EQ(clear_site_data(app, "t-asleep").error().message, "tab has no webview");
  EXPECT_FALSE(log.contains("clear_site_data")) << "no line before a view is found";
}

TEST_F(SiteDataTest, ClearsTheCanonicalOriginAndReloadsWhenTheEngineIsThrough) {
  auto view = build("t-1", "https://a.example/start");
  {
    auto l = db().lock("test").value();
    // The stored address differs from the one the view was built with, so the origin below can
    // only come from the row.
    ASSERT_TRUE(tabs::set_tab_url(*l, "t-1", "https://me@A.Example:443/page?q=1#top"));
  }
  zv::testing::LogCapture log;
  ASSERT_TRUE(clear_site_data(app, "t-1"));
  EXPECT_TRUE(log.contains("clear_site_data tab=t-1 origin=https://a.example"));
  ASSERT_EQ(view->site_data_clears().size(), 1u);
  EXPECT_EQ(view->site_data_clears()[0], (std::pair<std::string, std::string>{"https://a.example", "a.example"}));
  const auto loads = view->inner()->reloads();
  app.shell_.pump();
  EXPECT_EQ(view->inner()->reloads(), loads) << "not before the engine is through";
  // The delay is over before the engine reports, so the reload comes with the next pump.
  clock.advance_ms(kClearReloadDelayMs);
  view->complete_site_data_clears();
  app.shell_.pump();
  EXPECT_EQ(view->inner()->reloads(), loads + 1);

  // Through at once: the reload still waits out the 400 ms.
  ASSERT_TRUE(clear_site_data(app, "t-1"));
  view->complete_site_data_clears();
  app.shell_.pump();
  EXPECT_EQ(view->inner()->reloads(), loads + 1);
  // The fake clock stands still here, so the loop waits in real time; the limit turns a missing
  // reload into a failed test, not a hang.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (view->inner()->reloads() == loads + 1 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    app.shell_.pump();
  }
  EXPECT_EQ(view->inner()->reloads(), loads + 2);
}

}  // namespace
}  // namespace zv::webviews
