#include "webviews/navdiag.h"

#include <cstdlib>
#include <fstream>

#include "core/test_support.h"
#include "tabs/views.h"
#include "webviews/page_services_test_support.h"

namespace zv::webviews {
namespace {

TEST(NetlogTest, NamesAndTheSwitch) {
  struct Case {
    std::optional<std::string> dir;
    std::string name;
  } cases[] = {{"/data/workspaces/ws-42", "ws-42"},  {"/data/workspaces/ws-42/", "ws-42"},
               {"/x/Team Space.beta", "Team_Space_beta"}, {"/x/abc/EBWebView", "abc"},
               {"/EBWebView", "EBWebView"},           {std::nullopt, "default"},
               {"", "default"},                        {"/x/Équipe-1", "Équipe-1"}};
  for (const auto& c : cases) EXPECT_EQ(netlog_name(c.dir), c.name) << c.dir.value_or("<none>");
  EXPECT_FALSE(netlog_dir_from(nullptr));
  EXPECT_FALSE(netlog_dir_from(""));
  EXPECT_FALSE(netlog_dir_from("   "));
  EXPECT_FALSE(netlog_dir_from("/tmp/a\"b"));
  EXPECT_EQ(netlog_dir_from("/tmp/logs dir//"), "/tmp/logs dir");
}

TEST(RedactionTest, LogsCarryNoSecretsOfAnAddress) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://user:pw@Example.com:8443/a/b?token=1#frag", "https://example.com:8443/a/b"},
      {"https://a.example/reset/3f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c", "https://a.example/reset/…"},
      {"https://a.example/t/ab12cd34ef56gh78ij90kl/x", "https://a.example/t/…/x"},
      {"https://a.example/s/eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.abcdefghij", "https://a.example/s/…"},
      {"https://a.example/docs/getting-started.html", "https://a.example/docs/getting-started.html"},
      {"mailto:me@x.example?subject=hi", "mailto:me"},
      {"not a url://user:pw@host/x?y", "not a url://host/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(tabs::redact_url_for_log(c.url), c.shown) << c.url;
}

class NavDiagTest : public testing::PageServicesFixture {};

TEST_F(NavDiagTest, TimelineInTheEnginesOrderWithElapsedTimes) {
  auto view = build("t-1", "https://a.example/start");
  zv::testing::LogCapture log;
  auto& ev = view->events();
  ev.on_load({platform::LoadPhase::Started, "https://a.example/page?q=secret#part"});
  clock.advance_ms(30);
  ev.on_resource("https://a.example/page?q=secret", 200);
  clock.advance_ms(20);
  ev.on_load({platform::LoadPhase::Committed, "https://a.example/page"});
  ev.on_resource("https://a.example/style.css", 200);
  clock.advance_ms(35);
  ev.on_load({platform::LoadPhase::DocumentLoaded, "https://a.example/page"});
  clock.advance_ms(15);
  ev.on_load({platform::LoadPhase::Finished, "https://a.example/page", platform::LoadStatus::Ok});
  std::vector<std::string> diag;
  for (const auto& l : log.lines())
    if (l.starts_with("NAVDIAG t-1 ") && l.find("page-load") == std::string::npos && l.find(" starting ") == std::string::npos)
      diag.push_back(l);
  EXPECT_EQ(diag, (std::vector<std::string>{
                      "NAVDIAG t-1 nav-starting url=https://a.example/page",
                      "NAVDIAG t-1 first-response status=200 (+30ms) url=https://a.example/page",
                      "NAVDIAG t-1 content-loading (+50ms)",
                      "NAVDIAG t-1 dom-content-loaded (+85ms)",
                      "NAVDIAG t-1 nav-completed ok=true err=0 (+100ms)",
                  }));
  EXPECT_FALSE(log.contains("secret"));
  EXPECT_FALSE(log.contains("EXTDIAG")) << "a fast document with no extension";
}

TEST_F(NavDiagTest, SlowDocumentsAndTheResponseBudget) {
  auto view = build("t-1", "https://a.example/start");
  zv::testing::LogCapture log;
  auto& ev = view->events();
  ev.on_load({platform::LoadPhase::Started, "https://a.example/slow"});
  clock.advance_ms(1600);
  ev.on_resource("chrome-extension://abcdef/x.js", 200);
  ev.on_resource("chrome-extension://abcdef/y.js", 200);
  ev.on_resource("https://a.example/slow#f", 200);
  EXPECT_TRUE(log.contains("EXTDIAG t-1 document-response (+1600ms) first-served=1 [abcdef]"));

  ev.on_load({platform::LoadPhase::Started, "https://a.example/other"});
  clock.advance_ms(2000);
  for (int i = 0; i < 60; ++i) ev.on_resource("https://cdn.example/" + std::to_string(i), 200);
  ev.on_resource("https://cdn.example/61", 200);  // the 61st only ends the watch
  ev.on_resource("https://a.example/other", 200);
  EXPECT_EQ(log.count("EXTDIAG"), 1);
}

TEST_F(NavDiagTest, NetworkLogPerProfileHoldsNoQueryOrHeaders) {
  zv::testing::TempDir logs{"zv-netlog"};
  ::setenv("ZORVANE_NETLOG_DIR", (logs.path.string() + "/").c_str(), 1);
  auto web = build("t-1", "https://a.example/start");
  auto priv = build("t-2", "https://b.example/", true);
  ::unsetenv("ZORVANE_NETLOG_DIR");
  web->page_loads_resource("https://a.example/api?token=abc", 200);
  priv->page_loads_resource("https://b.example/x", 0);
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string web_log = read(logs.path / "netlog-w1.json");
  const std::string priv_log = read(logs.path / "netlog-w1-private.json");
  ASSERT_FALSE(web_log.empty());
  Json line = Json::parse(web_log.substr(0, web_log.find('\n')));
  EXPECT_EQ(line["url"], "https://a.example/api");
  EXPECT_EQ(line["status"], 200);
  EXPECT_EQ(line["tab"], "t-1");
  EXPECT_EQ(web_log.find("token"), std::string::npos);
  EXPECT_NE(priv_log.find("\"status\":0"), std::string::npos);
}

}  // namespace
}  // namespace zv::webviews
