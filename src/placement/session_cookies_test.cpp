// Session cookies: sealed snapshots through the first live non-private tab, restored once
// per tracked workspace before the first load, never through or into private tabs.
#include "placement/session_cookies.h"

#include <sys/stat.h>

#include <fstream>

#include "store/user_protect.h"
#include "placement/placement_test_support.h"

namespace zv::placement {
namespace {

using namespace zv::tabs;

using platform::SessionCookie;
using Stored = platform::HeadlessShell::StoredCookie;

const SessionCookie kSid{"sid", "s3cr3t-value-123", ".app.example", "/", true, true, 2};
const SessionCookie kPref{"pref", "dark", "app.example", "/x", false, false, 1};

TEST(SessionCookieJson, RoundTripsInFixedKeyOrderAndRefusesIncompleteRecords) {
  const std::string text = cookies_to_json({kSid});
  EXPECT_EQ(text, R"([{"name":"sid","value":"s3cr3t-value-123","domain":".app.example","path":"/","secure":true,)"
                  R"("http_only":true,"same_site":2}])");
  EXPECT_EQ(cookies_from_json(text), (std::vector<SessionCookie>{kSid}));
  EXPECT_EQ(cookies_to_json({}), "[]");
  EXPECT_EQ(cookies_from_json("[]"), std::vector<SessionCookie>{});
  for (const char* bad : {R"([{"name":"a","value":"b","domain":"c","path":"/","secure":true,"http_only":true}])",
                          R"([{"name":"a","value":"b","domain":"c","path":"/","secure":1,"http_only":true,"same_site":0}])",
                          R"([{"name":"a","value":"b","domain":"c","path":"/","secure":true,"http_only":true,"same_site":7}])",
                          R"({"name":"a"})", "[1]", "not json", R"([{"name":"a","value":"b","domain":"c")"})
    EXPECT_FALSE(cookies_from_json(bad)) << bad;
}

class SessionCookiesTest : public PlacementFixture {
 protected:
  std::filesystem::path file(const std::string& ws = kW) { return dir.path / "workspaces" / ws / kSessionCookieFile; }
  std::string bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void write_bytes(const std::filesystem::path& p, const std::string& b) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << b;
  }
  void seal_into(const std::filesystem::path& p, const std::string& json, platform::Protector& with) {
    write_bytes(p, *store::dpapi_protect(with, json));
  }
  std::vector<SessionCookie> opened(const std::filesystem::path& p) {
    auto plain = store::dpapi_unprotect(*protector, bytes(p));
    EXPECT_TRUE(plain);
    return plain ? cookies_from_json(plain->view()).value_or(std::vector<SessionCookie>{}) : std::vector<SessionCookie>{};
  }
  void capture(const std::string& ws = kW) {
    capture_session_cookies(app, ws);
    app.shell_.pump();
    ASSERT_TRUE(wait_for_session_snapshots(app, std::chrono::seconds(5)));
  }
};

TEST_F(SessionCookiesTest, SnapshotIsSealedPrivateToTheUserAndHoldsOnlySessionCookies) {
  (void)new_tab("https://app.example/");
  app.shell_.set_profile_cookies(kW, {Stored{kSid, true}, Stored{kPref, true}, Stored{{"keep", "long", "a", "/"}, false}});
  zv::testing::LogCapture log;
  capture();
  ASSERT_TRUE(std::filesystem::exists(file()));
  EXPECT_EQ(opened(file()), (std::vector<SessionCookie>{kSid, kPref}));
  EXPECT_EQ(bytes(file()).find("s3cr3t-value-123"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));
  EXPECT_TRUE(log.contains("SESSSNAP ws=" + kW + ": 2 session cookies"));
  EXPECT_FALSE(log.contains("s3cr3t"));

  // No session cookie: a sealed "[]", logged with 0.
  app.shell_.set_profile_cookies(kW, {});
  capture();
  EXPECT_EQ(opened(file()), std::vector<SessionCookie>{});
  EXPECT_TRUE(log.contains("SESSSNAP ws=" + kW + ": 0 session cookies"));
}

TEST_F(SessionCookiesTest, OnlyLiveNonPrivateTabsAreRead) {
  // All private: never captured.
  ASSERT_TRUE(invoke("create_tab", {{"workspaceId", kW}, {"url", "https://p.example/"}, {"incognito", true}}));
  app.shell_.set_profile_cookies(kW, {Stored{kSid, true}});
  capture();
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(app.shell_.cookie_calls().empty());

  // The first tabs asleep: the first live one serves; none live leaves the file alone.
  const auto a = new_tab("https://a.example/");
  const auto b = new_tab("https://b.example/");
  tabs::sleep_tabs(app, {a});
  capture();
  EXPECT_EQ(opened(file()), std::vector<SessionCookie>{kSid});
  const std::string before = bytes(file());
  // No live web view left (the active one's view is gone too): nothing is read.
  for (const auto& t : list(kW))
    if (auto v = tab_view(t.id)) v->close();
  app.shell_.set_profile_cookies(kW, {});
  const auto calls = app.shell_.cookie_calls().size();
  capture();
  EXPECT_EQ(app.shell_.cookie_calls().size(), calls);
  EXPECT_EQ(bytes(file()), before);
  (void)b;
}

TEST_F(SessionCookiesTest, RestoreFinishesBeforeTheFirstLoadOncePerTrackedWorkspace) {
  seal_into(file(), cookies_to_json({kSid, kPref}), *protector);
  zv::testing::LogCapture log;
  std::vector<std::string> order;
  app.shell_.set_event_observer({});
  const auto a = new_tab("https://app.example/");
  auto view = tab_view(a);
  ASSERT_TRUE(view);
  // The cookies were in the profile before the page's first navigation.
  const auto& calls = app.shell_.cookie_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "add:" + kW);
  EXPECT_EQ(view->url(), "https://app.example/");
  EXPECT_EQ(app.shell_.profile_cookies(kW).size(), 2u);
  EXPECT_TRUE(log.contains("SESSREST ws=" + kW + ": 2/2 session cookies restored"));

  // A second tab of the tracked workspace does not restore again.
  (void)new_tab("https://two.example/");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "add:" + kW), 1);
  // Forgotten with the window, restored again at the next build.
  forget_session_workspace(app, kW);
  (void)new_tab("https://three.example/");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "add:" + kW), 2);
  // Private tabs never receive them.
  forget_session_workspace(app, kW);
  ASSERT_TRUE(invoke("create_tab", {{"workspaceId", kW}, {"url", "https://p.example/"}, {"incognito", true}}));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "add:" + kW), 2);
}

TEST_F(SessionCookiesTest, RefusedCookiesAreCountedAndBadFilesIgnored) {
  std::vector<SessionCookie> ten;
  for (int i = 0; i < 10; ++i) ten.push_back({fmt::format("c{}", i), "v", "x.example", "/", false, false, 0});
  seal_into(file(), cookies_to_json(ten), *protector);
  app.shell_.refuse_cookies_named("c4");
  zv::testing::LogCapture log;
  (void)new_tab("https://x.example/");
  EXPECT_TRUE(log.contains("SESSREST ws=" + kW + ": 9/10 session cookies restored"));

  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    bool unseal_logged;
  };
  auto other_user = platform::make_key_protector(std::string(32, 'z'), "another user");
  const std::string good = *store::dpapi_protect(*protector, cookies_to_json({kSid}));
  const std::vector<Case> cases{
      {"another user's", [&](auto& p) { seal_into(p, cookies_to_json({kSid}), *other_user); }, true},
      {"tampered", [&](auto& p) { std::string b = good; b[b.size() / 2] ^= 1; write_bytes(p, b); }, true},
      {"cut short", [&](auto& p) { write_bytes(p, good.substr(0, good.size() - 5)); }, true},
      {"over 4 MiB", [&](auto& p) { write_bytes(p, std::string(kMaxCookieFileBytes + 1, 'x')); }, false},
      {"without same_site",
       [&](auto& p) {
         seal_into(p, R"([{"name":"a","value":"b","domain":"c","path":"/","secure":true,"http_only":true}])", *protector);
       },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string ws = fmt::format("00000000-0000-4000-8000-{:012}", n++);
    open_window(ws);
    c.make(file(ws));
    zv::testing::LogCapture case_log;
    const auto tab = new_tab("https://x.example/", ws);
    EXPECT_EQ(case_log.count("snapshot unseal failed"), c.unseal_logged ? 1 : 0) << c.name;
    EXPECT_FALSE(case_log.contains("session cookies restored")) << c.name;
    EXPECT_TRUE(tab_view(tab) && tab_view(tab)->url() == "https://x.example/") << c.name;  // the page still loads
    // The next capture replaces the bad file.
    app.shell_.set_profile_cookies(ws, {Stored{kPref, true}});
    capture(ws);
    EXPECT_EQ(opened(file(ws)), std::vector<SessionCookie>{kPref}) << c.name;
  }
}

TEST_F(SessionCookiesTest, ACrashMidWriteLeavesTheOldFile) {
  (void)new_tab("https://app.example/");
  app.shell_.set_profile_cookies(kW, {Stored{kSid, true}});
  capture();
  // A side file left by a crash is never read and is replaced by the next write.
  write_bytes(file().string() + ".tmp", "half a file");
  forget_session_workspace(app, kW);
  zv::testing::LogCapture log;
  (void)new_tab("https://again.example/");
  EXPECT_TRUE(log.contains("SESSREST ws=" + kW + ": 1/1 session cookies restored"));
  app.shell_.set_profile_cookies(kW, {Stored{kPref, true}});
  capture();
  EXPECT_EQ(opened(file()), std::vector<SessionCookie>{kPref});
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));
}

TEST_F(SessionCookiesTest, TheLoopSnapshotsTrackedWorkspacesEveryMinute) {
  (void)new_tab("https://app.example/");  // tracks kW
  app.shell_.set_profile_cookies(kW, {Stored{kSid, true}});
  start_session_cookie_loop(app);
  advance(kSessionSnapshotIntervalMs - 1);
  EXPECT_FALSE(std::filesystem::exists(file()));
  advance(1);
  ASSERT_TRUE(wait_for_session_snapshots(app, std::chrono::seconds(5)));
  EXPECT_EQ(opened(file()), std::vector<SessionCookie>{kSid});
}

}  // namespace
}  // namespace zv::placement
