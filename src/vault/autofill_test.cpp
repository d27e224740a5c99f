// Filling saved sign-ins and capturing typed ones, on a real account database with an
// unlocked vault and tab views on the headless engine: which sign-in fills which page,
// the fill commands' outcomes, the probe's page messages and the save decision.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "platform/headless/headless_tab_view.h"
#include "store/workspaces.h"
#include "sync/session.h"
#include "tabs/rows.h"
#include "tabs/runtime.h"
#include "vault/autofill.h"
#include "vault/credentials.h"
#include "vault/test_world.h"
#include "webviews/popups.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"
#include "workspaces/seams.h"
#include "workspaces/url.h"

namespace zv::vault {
namespace {

using namespace std::chrono_literals;
using testing::VaultWorld;

constexpr const char* kCanary = "Canary-Fill-9q4Z!";
const std::string W1 = "11111111-1111-4111-8111-111111111111";
const std::string W2 = "22222222-2222-4222-8222-222222222222";
// Tab ids as the program makes them.
std::string T(int n) { return fmt::format("aaaaaaaa-0000-4000-8000-{:012d}", n); }
std::string P(int n) { return "PWDIAG " + T(n); }

class Autofill : public VaultWorld {
 protected:
  void SetUp() override {
    store::register_workspace_schema_steps();
    tabs::register_tabs_schema_step();
    VaultWorld::SetUp();
    setup();
    sql("INSERT INTO workspaces (id, name, colour) VALUES ('" + W1 + "', 'One', '#112233'), ('" + W2 + "', 'Two', '#445566')");
    app->states().emplace<sync::MembershipCache>();
    app->states().emplace<webviews::WebviewsState>(clock);
    tabs::tab_runtime(app->states());
    auto& s = webviews::tab_model_seams(app->states());
    s.tab_row = [this](const std::string& id) -> std::optional<webviews::TabRow> {
      auto l = db_state().lock("test").value();
      auto row = tabs::read_tab_row(*l, id);
      if (!row) return std::nullopt;
      webviews::TabRow r;
      r.url = row->tab.url;
      r.workspace_id = row->tab.workspace_id;
      r.window_id = row->window_id.value_or("");
      r.is_active = row->tab.is_active;
      return r;
    };
    s.write_navigation = [](const std::string&, const std::string&, const std::optional<std::string>&, bool) {};
    s.tabs_for_app = [](const std::string&) {};
    webviews::register_page_kinds(*app, webviews::webviews_state(app->states()).channel);
    app->states().emplace<CaptureState>();
    register_fill_module(*dispatcher, *app);
    for (const std::string& ws : {W1, W2}) {
      platform::WindowOptions w;
      w.label = "ws_" + ws;
      w.size = {1280, 900};
      ASSERT_TRUE(app->shell_.create_window(w));
    }
  }

  // A command as the front end calls it, the main loop played meanwhile.
  Result<Json> run(std::string_view name, Json args = Json::object()) {
    auto f = std::async(std::launch::async, [&] { return dispatcher->call(name, args); });
    while (f.wait_for(1ms) != std::future_status::ready) app->shell_.pump();
    app->shell_.pump();
    return f.get();
  }
  std::string err(std::string_view name, Json args) {
    auto r = run(name, std::move(args));
    return r ? std::string() : r.error().message;
  }
  Json ok(std::string_view name, Json args = Json::object()) {
    auto r = run(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message;
    return r ? *r : Json();
  }
  void save(const std::string& scope, std::optional<std::string> ws, const std::string& origin,
            const std::string& user, const std::string& pw) {
    Json a{{"scope", scope}, {"origin", origin}, {"username", user}, {"password", pw}};
    if (ws) a["workspaceId"] = *ws;
    EXPECT_EQ(err("save_credential", a), "") << origin;
  }
  // A tab of the workspace showing `url`, active in the workspace's window.
  std::shared_ptr<platform::HeadlessTabView> tab(const std::string& id, const std::string& url,
                                                 const std::string& ws = W1, bool is_private = false) {
    {
      auto l = db_state().lock("test").value();
      tabs::NewTab t;
      t.id = id;
      t.workspace_id = ws;
      t.window_id = ws;
      t.url = url;
      t.active = true;
      EXPECT_TRUE(tabs::insert_tab(*l, t));
    }
    auto made = webviews::build_tab_webview(*app, {"ws_" + ws, ws, ws, id, url, is_private, false});
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    tabs::register_workspace_group(*app, ws, id);
    auto view = app->shell_.tab_view(webviews::tab_webview_label(id));
    view->page_navigates(url);
    view->page_changes_address(url);
    return view;
  }
  std::vector<std::string> fills_run(const std::shared_ptr<platform::HeadlessTabView>& v) {
    std::vector<std::string> out;
    for (const auto& s : v->isolated_scripts_run())
      if (s.find("__zfill") != std::string::npos || s.find("setVal") != std::string::npos) out.push_back(s);
    return out;
  }
  // Plays the main loop until `done` holds (10 s at most, only so a fault cannot hang).
  bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      app->shell_.pump();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool logged(const std::string& part) {
    for (const auto& l : log_lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  void post(const std::shared_ptr<platform::HeadlessTabView>& v, const Json& body,
            platform::ScriptWorld world = platform::ScriptWorld::Isolated) {
    v->page_posts(world, body.dump());
  }
};

TEST(JsonStringLiteral, EscapesOnlyQuotesBackslashesAndControls) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "\"abc\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"</script>", "\"</script>\""},
      {"\xe2\x80\xa8\x7f", "\"\xe2\x80\xa8\x7f\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_string_literal(c.in), c.out) << c.in;
    EXPECT_EQ(Json::parse(json_string_literal(c.in)).get<std::string>(), c.in);
  }
  EXPECT_EQ(focused_fill_script("u", "p", "https://a.test"),
            "window.__zfillFocused&&window.__zfillFocused(\"u\",\"p\",\"https://a.test\");");
  EXPECT_EQ(asked_fill_script("u", "p", "https://a.test"),
            "window.__zfillAsked&&window.__zfillAsked(\"u\",\"p\",\"https://a.test\");");
  EXPECT_TRUE(pwgen_script("x\"y").ends_with("})(\"x\\\"y\");"));
}

TEST_F(Autofill, MatchingRanksExactBeforeSiteAndKeepsHttpsOutOfHttp) {
  save("personal", std::nullopt, "https://login.example.com", "exact", "p1");
  save("workspace", W1, "https://www.example.com", "site", "p2");
  save("workspace", W1, "http://example.org", "plain", "p3");
  save("workspace", W1, "https://secure.example.net", "secure", "p4");
  save("workspace", W2, "https://login.example.com", "other-ws", "p5");

  auto listed = ok("credentials_for_origin", {{"workspaceId", W1}, {"origin", "https://login.example.com"}});
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_EQ(listed[0]["username"], "exact");
  EXPECT_EQ(listed[0]["scope"], "personal");
  EXPECT_EQ(listed[1]["username"], "site");
  EXPECT_EQ(listed[1]["origin"], "https://www.example.com");
  EXPECT_EQ(listed[1]["scope"], "workspace");
  EXPECT_FALSE(listed[0].contains("password"));

  struct Case {
    std::string origin;
    bool has;
    Json match;
  } cases[] = {
      {"https://login.example.com", true, Json{{"username", "exact"}, {"password", "p1"}}},
      // http saved, https page: a site match.
      {"https://example.org:8443", true, Json{{"username", "plain"}, {"password", "p3"}}},
      // https saved, http page: never.
      {"http://secure.example.net", false, nullptr},
      {"https://example.co.uk", false, nullptr},
      {"", false, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok("origin_has_credential", {{"workspaceId", W1}, {"origin", c.origin}}), c.has) << c.origin;
    EXPECT_EQ(ok("match_credentials", {{"workspaceId", W1}, {"origin", c.origin}}), c.match) << c.origin;
  }
  EXPECT_EQ(err("origin_has_credential", {{"workspaceId", W1}, {"origin", std::string(2049, 'a')}}),
            kBadOrigin);
  EXPECT_EQ(err("match_credentials", {{"workspaceId", W1}, {"origin", "https://a\x01.test"}}), kBadOrigin);

  ASSERT_TRUE(call("vault_lock"));
  EXPECT_EQ(ok("origin_has_credential", {{"workspaceId", W1}, {"origin", "https://login.example.com"}}), false);
  EXPECT_EQ(ok("match_credentials", {{"workspaceId", W1}, {"origin", "https://login.example.com"}}), nullptr);
  EXPECT_EQ(err("credentials_for_origin", {{"workspaceId", W1}, {"origin", "https://login.example.com"}}),
            kVaultLocked);
}

TEST_F(Autofill, TheWarmSiteIndexFollowsEveryChangeOfTheEntriesAndGoesWithTheLock) {
  const auto match = [&](const std::string& origin) {
    return ok("match_credentials", {{"workspaceId", W1}, {"origin", origin}});
  };
  save("workspace", W1, "https://a.test", "alice", "p1");
  EXPECT_EQ(match("https://a.test"), (Json{{"username", "alice"}, {"password", "p1"}}));  // builds it
  EXPECT_TRUE(session()->site_index);
  // A new sign-in, one taken away behind the commands' back (as a sync does), a newer edit.
  save("workspace", W1, "https://login.b.test", "bob", "p2");
  EXPECT_EQ(match("https://www.b.test"), (Json{{"username", "bob"}, {"password", "p2"}}));
  sql("UPDATE vault_entries SET deleted = 1 WHERE entry_id IN (SELECT entry_id FROM vault_entries ORDER BY rowid LIMIT 1)");
  EXPECT_EQ(match("https://a.test"), nullptr);
  clock.advance_ms(1000);
  save("workspace", W1, "https://login.b.test", "bob", "p3");
  EXPECT_EQ(match("https://login.b.test"), (Json{{"username", "bob"}, {"password", "p3"}}));
  ASSERT_TRUE(call("vault_lock"));
  EXPECT_FALSE(session());
  ASSERT_TRUE(call("vault_unlock", {{"masterPassword", kPassword}}));
  EXPECT_FALSE(session()->site_index);
  EXPECT_EQ(match("https://login.b.test"), (Json{{"username", "bob"}, {"password", "p3"}}));
}

TEST_F(Autofill, LookingUpACredentialDoesNotKeepAnIdleVaultOpen) {
  save("workspace", W1, "https://a.test", "u", "p");
  put_setting("vault_lock_by_default", "1");
  put_setting("vault_autolock_mins", "1");
  clock.advance_ms(40000);
  EXPECT_EQ(ok("origin_has_credential", {{"workspaceId", W1}, {"origin", "https://a.test"}}), true);
  clock.advance_ms(30000);
  // 70 s since the user's last act: the page's lookup did not renew the clock.
  EXPECT_EQ(ok("origin_has_credential", {{"workspaceId", W1}, {"origin", "https://a.test"}}), false);
  EXPECT_FALSE(session());
}

TEST_F(Autofill, FillActiveFillsTheActiveTabsOriginOnly) {
  save("workspace", W1, "https://a.test", "alice", "q\"uote</script>");
  auto v = tab(T(1), "https://a.test/login");
  EXPECT_EQ(ok("autofill_fill_active", {{"workspaceId", W1}}), true);
  EXPECT_EQ(ok("autofill_fill_active", {{"workspaceId", W1}, {"focused", true}, {"windowId", nullptr}}), true);
  auto run_ = fills_run(v);
  ASSERT_EQ(run_.size(), 2u);
  EXPECT_EQ(run_[0], asked_fill_script("alice", "q\"uote</script>", "https://a.test"));
  EXPECT_EQ(run_[1], focused_fill_script("alice", "q\"uote</script>", "https://a.test"));
  ASSERT_EQ(recent_fills(*app).size(), 1u);
  EXPECT_EQ(recent_fills(*app)[0].username, "alice");

  // Another origin of the site (the key, the menu): nothing goes in; its sign-in waits for
  // the user's pick by name.
  auto site = tab(T(6), "https://login.a.test/");
  EXPECT_EQ(ok("autofill_fill_active", {{"workspaceId", W1}}), false);
  EXPECT_EQ(ok("autofill_fill_active", {{"workspaceId", W1}, {"focused", true}}), false);
  EXPECT_TRUE(fills_run(site).empty());
  EXPECT_TRUE(logged(P(6) + " manual fill: only a sign-in saved for a.test fits https://login.a.test"));

  // No credential for the page: false and one line naming the tab and the origin.
  auto w = tab(T(2), "https://b.test/");
  EXPECT_EQ(ok("autofill_fill_active", {{"workspaceId", W1}}), false);
  EXPECT_TRUE(logged(P(2) + " manual fill: no credential for https://b.test"));
  EXPECT_TRUE(fills_run(w).empty());

  // Not a web page; no window; the setting off.
  auto x = tab(T(3), "zorvane://newtab/");
  EXPECT_EQ(err("autofill_fill_active", {{"workspaceId", W1}}), kNotAWebPage);
  EXPECT_EQ(ok("autofill_fill_active", {{"workspaceId", W1}, {"windowId", "torn_" + T(8)}}), false);
  tab(T(4), "https://a.test/");
  put_setting("password_manager_enabled", "FALSE");
  EXPECT_EQ(ok("autofill_fill_active", {{"workspaceId", W1}}), false);
  put_setting("password_manager_enabled", "1");
  // The view gone: nothing reached a page.
  app->shell_.tab_view(webviews::tab_webview_label(T(4)))->close();
  EXPECT_EQ(ok("autofill_fill_active", {{"workspaceId", W1}}), false);
}

// A tab's sign-in popup that shows a sign-in form is where the user signs in: the window's
// key (and a pick from its list) fills there, with the popup's own site's sign-in, and the
// tab again once the popup shows no form or has gone. A generated password still goes to
// the tab whose box asked for it.
TEST_F(Autofill, TheKeyFillsTheSignInPopupOfTheActiveTabWhileItShowsAForm) {
  webviews::connect_popups(*app);
  save("workspace", W1, "https://a.test", "alice", "pa");
  save("workspace", W1, "https://id.test", "ida", "pid");
  auto v = tab(T(1), "https://a.test/app");
  v->user_input(true);
  platform::NewWindowRequest r;
  r.url = "https://id.test/login";
  r.user_gesture = true;
  r.has_size = true;
  r.width = 500;
  r.height = 600;
  v->page_opens_window(r);
  ASSERT_EQ(v->popups().size(), 1u);
  auto popup = v->popups().back();
  popup->page_navigates(r.url);
  popup->page_changes_address(r.url);
  const auto scan = [&](bool form) {
    clock.advance_ms(1000);  // the popup's page, after the press in the tab that opened it
    post(popup, {{"t", "scan"}, {"pw", form}, {"user", form}, {"fillable", form}, {"inputs", form ? 2 : 0}});
    app->shell_.pump();
  };
  const auto id_of = [&](const std::string& origin) {
    for (const auto& e : ok("list_credentials", {{"workspaceId", W1}}))
      if (e["origin"] == origin) return e["id"].get<std::string>();
    return std::string();
  };
  struct Step {
    const char* what;
    std::function<void()> before;
    const char* fills;  // "tab" or "popup"
  } steps[] = {
      {"the popup has shown no form yet", [] {}, "tab"},
      {"the popup shows a sign-in form", [&] { scan(true); }, "popup"},
      {"the popup's next page has none", [&] { scan(false); }, "tab"},
      {"a form again", [&] { scan(true); }, "popup"},
      {"the popup closed", [&] { popup->close(); app->shell_.pump(); }, "tab"},
  };
  for (const auto& step : steps) {
    step.before();
    const auto tab_before = fills_run(v).size(), popup_before = fills_run(popup).size();
    EXPECT_EQ(ok("autofill_fill_active", {{"workspaceId", W1}}), true) << step.what;
    const bool into_popup = std::string(step.fills) == "popup";
    EXPECT_EQ(fills_run(v).size(), tab_before + (into_popup ? 0 : 1)) << step.what;
    EXPECT_EQ(fills_run(popup).size(), popup_before + (into_popup ? 1 : 0)) << step.what;
    if (into_popup) {
      EXPECT_EQ(fills_run(popup).back(), asked_fill_script("ida", "pid", "https://id.test")) << step.what;
      // A pick from the key's list goes there too, and only an entry of the popup's site.
      EXPECT_EQ(ok("autofill_fill_entry", {{"workspaceId", W1}, {"entryId", id_of("https://id.test")}}), true);
      EXPECT_EQ(fills_run(popup).size(), popup_before + 2) << step.what;
      EXPECT_EQ(ok("autofill_fill_entry", {{"workspaceId", W1}, {"entryId", id_of("https://a.test")}}), false);
      // The tab's own generated password stays the tab's.
      EXPECT_EQ(ok("pwgen_fill", {{"tabId", T(1)}, {"password", "Gen-1"}}), nullptr);
      EXPECT_EQ(fills_run(v).size(), tab_before + 1) << step.what;
      EXPECT_EQ(fills_run(popup).size(), popup_before + 2) << step.what;
    } else {
      EXPECT_EQ(fills_run(v).back(), asked_fill_script("alice", "pa", "https://a.test")) << step.what;
    }
  }
}

TEST_F(Autofill, FillEntryGoesOnlyToTheEntrysOwnSite) {
  save("workspace", W1, "https://a.test", "alice", "pa");
  save("workspace", W1, "https://secure.b.test", "bob", "pb");
  auto id_of = [&](const std::string& origin) {
    for (const auto& r : ok("list_credentials", {{"workspaceId", W1}}))
      if (r["origin"] == origin) return r["id"].get<std::string>();
    return std::string();
  };
  auto v = tab(T(1), "https://login.a.test/");
  EXPECT_EQ(ok("autofill_fill_entry", {{"workspaceId", W1}, {"entryId", id_of("https://a.test")}}), true);
  ASSERT_EQ(fills_run(v).size(), 1u);
  // The page side fills only the document of the page's own origin.
  EXPECT_EQ(fills_run(v)[0], asked_fill_script("alice", "pa", "https://login.a.test"));
  // Another site's entry: nothing.
  EXPECT_EQ(ok("autofill_fill_entry", {{"workspaceId", W1}, {"entryId", id_of("https://secure.b.test")}}), false);
  EXPECT_TRUE(logged(P(1) + " manual fill: entry saved for another site"));
  auto h = tab(T(2), "http://b.test/");
  EXPECT_EQ(err("autofill_fill_entry", {{"workspaceId", W1}, {"entryId", id_of("https://secure.b.test")}}),
            kSecureOnly);
  EXPECT_TRUE(fills_run(h).empty());
  EXPECT_EQ(err("autofill_fill_entry", {{"workspaceId", W1}, {"entryId", "nope"}}), "Query returned no rows");
  const auto a_id = id_of("https://a.test");
  ASSERT_TRUE(call("vault_lock"));
  EXPECT_EQ(err("autofill_fill_entry", {{"workspaceId", W1}, {"entryId", a_id}}), kVaultLocked);
}

TEST_F(Autofill, PwgenFillNeedsAView) {
  auto v = tab(T(1), "https://a.test/signup");
  EXPECT_EQ(ok("pwgen_fill", {{"tabId", T(1)}, {"password", "Gen-123"}}), nullptr);
  ASSERT_EQ(fills_run(v).size(), 1u);
  EXPECT_TRUE(fills_run(v)[0].ends_with("})(\"Gen-123\");"));
  EXPECT_EQ(err("pwgen_fill", {{"tabId", T(9)}, {"password", "x"}}), kTabHasNoWebview);
  put_setting("password_manager_enabled", "0");
  EXPECT_EQ(ok("pwgen_fill", {{"tabId", T(1)}, {"password", "Gen-456"}}), nullptr);
  EXPECT_EQ(fills_run(v).size(), 1u);
}

TEST_F(Autofill, RecentFillsKeepOneRecordPerTabAndAtMost64) {
  note_recent_fill(*app, "t0", "https://a.test", "");
  EXPECT_TRUE(recent_fills(*app).empty());
  note_recent_fill(*app, "t0", "zorvane://x", "u");
  EXPECT_TRUE(recent_fills(*app).empty());
  note_recent_fill(*app, "t0", "https://a.test", "first");
  note_recent_fill(*app, "t0", "https://www.a.test", "second");
  ASSERT_EQ(recent_fills(*app).size(), 1u);
  EXPECT_EQ(recent_fill_username(*app, "t0", "https://login.a.test"), "second");
  EXPECT_EQ(recent_fill_username(*app, "t0", "https://b.test"), std::nullopt);
  for (int i = 1; i <= 64; ++i) note_recent_fill(*app, "t" + std::to_string(i), "https://a.test", "u");
  auto all = recent_fills(*app);
  ASSERT_EQ(all.size(), 64u);
  EXPECT_EQ(all.front().tab_id, "t1");
}

// A page's sign-in form brings the offer in the toolbar, never a fill: whatever the page
// reports, nothing goes to it until the user presses the key.
TEST_F(Autofill, AScanOffersTheSignInInTheToolbarAndFillsNothing) {
  save("workspace", W1, "https://a.test", "alice", kCanary);
  const std::string offer = "signin-offer-" + W1;
  auto exact = tab(T(1), "https://a.test/login");
  post(exact, {{"t", "scan"}, {"pw", true}, {"user", true}, {"fillable", true}, {"inputs", 2}});
  ASSERT_EQ(app->wait_events(offer, 1).size(), 1u);
  EXPECT_EQ(app->events(offer)[0], (Json{{"tabId", T(1)}, {"origin", "https://a.test"}}));
  EXPECT_TRUE(logged(P(1) + " scan origin=https://a.test pw=true user=true inputs=2 shadow=0 frames=0 "
                     "matched=true fillable=true"));
  EXPECT_TRUE(logged(P(1) + " sign-in offered in the toolbar for https://a.test"));
  // What the page says of the user acting in it changes nothing.
  post(exact, {{"t", "scan"}, {"pw", true}, {"user", true}, {"fillable", true}, {"acted", true}, {"inputs", 2}});
  ASSERT_EQ(app->wait_events(offer, 2).size(), 2u);
  EXPECT_TRUE(fills_run(exact).empty());

  // A site-only match and a page not fillable are offered nothing.
  auto site = tab(T(2), "https://login.a.test/");
  post(site, {{"t", "scan"}, {"pw", true}, {"fillable", true}});
  auto unfillable = tab(T(3), "https://a.test/other");
  post(unfillable, {{"t", "scan"}, {"pw", true}, {"fillable", false}, {"inputs", 2.5}});
  ASSERT_TRUE(until([&] { return logged(P(2) + " scan") && logged(P(3) + " scan"); }));
  EXPECT_TRUE(logged(P(3) + " scan origin=https://a.test pw=true user=false inputs=0"));
  EXPECT_TRUE(logged("matched=true fillable=false"));
  // A later page of the offered tab with no form to fill takes the offer back.
  const std::string gone = "signin-offer-gone-" + W1;
  EXPECT_EQ(app->wait_events(gone, 1), (std::vector<Json>{Json{{"tabId", T(3)}, {"origin", "https://a.test"}}}));
  post(exact, {{"t", "scan"}, {"pw", false}, {"user", false}, {"fillable", false}});
  ASSERT_EQ(app->wait_events(gone, 2).size(), 2u);
  EXPECT_EQ(app->events(gone)[1], (Json{{"tabId", T(1)}, {"origin", "https://a.test"}}));
  // Private tabs, the page's own world and oversize messages get nothing.
  auto priv = tab(T(4), "https://a.test/", W1, true);
  post(priv, {{"t", "scan"}, {"pw", true}, {"fillable", true}});
  post(exact, {{"t", "scan"}, {"pw", true}, {"fillable", true}}, platform::ScriptWorld::Page);
  exact->page_posts(platform::ScriptWorld::Isolated,
                    Json{{"t", "scan"}, {"fillable", true}, {"pad", std::string(70000, 'x')}}.dump());
  // Page work runs in order on the one worker: a third offer for the exact tab means every
  // report before it is through.
  post(exact, {{"t", "scan"}, {"pw", true}, {"fillable", true}});
  ASSERT_EQ(app->wait_events(offer, 3).size(), 3u);
  for (const auto& e : app->events(offer)) EXPECT_EQ(e["tabId"], T(1));
  for (const auto& v : {exact, site, unfillable, priv}) EXPECT_TRUE(fills_run(v).empty());
  EXPECT_FALSE(logged(P(4)));

  // With the manager off a scan does nothing at all.
  put_setting("password_manager_enabled", "False");
  auto off = tab(T(5), "https://a.test/");
  post(off, {{"t", "scan"}, {"pw", true}, {"fillable", true}});
  post(off, {{"t", "filled"}, {"ok", true}});
  ASSERT_TRUE(until([&] { return logged(P(5) + " filled ok=true manual=false hadPw=false hadUser=false"); }));
  EXPECT_FALSE(logged(P(5) + " scan"));
  EXPECT_EQ(app->events(offer).size(), 3u);
  for (const auto& l : log_lines()) EXPECT_EQ(l.find(kCanary), std::string::npos) << l;
}

TEST_F(Autofill, PwgenMessageOffersOnlyWithTheManagerOn) {
  auto v = tab(T(1), "https://a.test/signup");
  post(v, {{"t", "pwgen"}});
  auto got = app->wait_events("pwgen-offer", 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Json{{"workspaceId", W1}, {"tabId", T(1)}}));
  post(v, {{"t", "scan-parked"}});
  EXPECT_TRUE(logged("PWDIAG https://a.test scan PARKED nodes=-1 shadow=-1 frames=-1 tab=" + T(1)));
  put_setting("password_manager_enabled", "false");
  post(v, {{"t", "pwgen"}});
  EXPECT_EQ(app->events("pwgen-offer").size(), 1u);
}

TEST_F(Autofill, TheProbeGoesOnlyIntoTabsThatAreNotPrivateWithTheManagerOn) {
  auto has_probe = [](const std::shared_ptr<platform::HeadlessTabView>& v) {
    for (const auto& s : v->options().isolated_scripts)
      if (s.find("__zpw") != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has_probe(tab(T(1), "https://a.test/")));
  EXPECT_FALSE(has_probe(tab(T(2), "https://a.test/", W1, true)));
  put_setting("password_manager_enabled", "0");
  EXPECT_FALSE(has_probe(tab(T(3), "https://a.test/")));
}

class Capture : public Autofill {
 protected:
  std::vector<Json> offers(const std::string& ws = W1) { return app->events("password-capture-" + ws); }
  std::vector<Json> resolved(const std::string& ws = W1) { return app->events("password-capture-resolved-" + ws); }
  static constexpr const char* kDoc = "0123456789abcdef0123456789abcdef";
  static std::string origin_of(const std::shared_ptr<platform::HeadlessTabView>& v) {
    return workspaces::site_origin(v->url()).value_or("");
  }
  // The probe of the tab's document `doc` says the user entered a password in it.
  void typed(const std::shared_ptr<platform::HeadlessTabView>& v, const std::string& doc = kDoc) {
    post(v, {{"t", "typed"}, {"doc", doc}, {"origin", origin_of(v)}});
  }
  // The probe of the document `doc`, of `origin`, reports a sign-in sent.
  void send(const std::shared_ptr<platform::HeadlessTabView>& v, const std::string& user, const std::string& pw,
            const std::string& doc, const std::string& origin) {
    post(v, {{"t", "submit"}, {"doc", doc}, {"origin", origin}, {"username", user}, {"password", pw}});
  }
  // The user types a sign-in into the tab's page and sends it.
  void submit(const std::shared_ptr<platform::HeadlessTabView>& v, const std::string& user, const std::string& pw) {
    typed(v);
    send(v, user, pw, kDoc, origin_of(v));
  }
  // The workspace's window closes, as the program tells its modules.
  void window_closes(const std::string& ws) {
    if (auto& f = workspaces::workspace_seams(app->states()).forget_workspace_tab_views) f(*app, ws);
  }
  bool wait_line(const std::string& part) {
    return until([&] { return logged(part); });
  }
};

TEST_F(Capture, SubmitOffersAndSaveStoresAndTheNextVisitFills) {
  auto v = tab(T(1), "https://a.test/login");
  submit(v, "alice", kCanary);
  ASSERT_EQ(app->wait_events("password-capture-" + W1, 1).size(), 1u);
  EXPECT_EQ(offers()[0], (Json{{"origin", "https://a.test"}, {"username", "alice"}}));
  EXPECT_EQ(ok("capture_pending"), (Json{{"workspace_id", W1}, {"origin", "https://a.test"}, {"username", "alice"}}));
  EXPECT_EQ(err("save_captured_credential", {{"scope", "bogus"}}), "Unknown credential scope 'bogus'.");
  EXPECT_NE(ok("capture_pending"), nullptr);
  const auto changes = app->events("vault-changed").size();
  EXPECT_EQ(ok("save_captured_credential", {{"scope", "workspace"}}), nullptr);
  EXPECT_EQ(ok("capture_pending"), nullptr);
  EXPECT_EQ(resolved().size(), 1u);
  // Every view of the vault (the open passwords screen, its count, the toolbars' key) hears it.
  EXPECT_EQ(app->events("vault-changed").size(), changes + 1);
  EXPECT_EQ(err("save_captured_credential", {{"scope", "workspace"}}), kNothingToSave);

  // The next visit offers it in the toolbar, and the key fills it.
  auto again = tab(T(2), "https://a.test/login");
  post(again, {{"t", "scan"}, {"pw", true}, {"fillable", true}});
  ASSERT_EQ(app->wait_events("signin-offer-" + W1, 1).size(), 1u);
  EXPECT_TRUE(fills_run(again).empty());
  EXPECT_EQ(ok("autofill_fill_active", {{"workspaceId", W1}}), true);
  EXPECT_EQ(fills_run(again), std::vector<std::string>{asked_fill_script("alice", kCanary, "https://a.test")});
  // The same sign-in again is no offer.
  submit(again, "alice", kCanary);
  ASSERT_TRUE(wait_line("PWDIAG capture skip origin=https://a.test (already saved)"));
  EXPECT_EQ(offers().size(), 1u);
  for (const auto& l : log_lines()) EXPECT_EQ(l.find(kCanary), std::string::npos) << l;
  for (const auto& e : app->shell_.all_events()) EXPECT_EQ(e.payload.dump().find(kCanary), std::string::npos);
}

TEST_F(Capture, AChangedPasswordUpdatesTheEntryKeepingItsNotes) {
  EXPECT_EQ(err("save_credential", {{"scope", "workspace"},
                                    {"workspaceId", W1},
                                    {"origin", "https://a.test"},
                                    {"username", "alice"},
                                    {"password", "old"},
                                    {"notes", "keep me"}}),
            "");
  auto v = tab(T(1), "https://a.test/");
  submit(v, "alice", "new-pw");
  ASSERT_EQ(app->wait_events("password-capture-" + W1, 1).size(), 1u);
  EXPECT_EQ(ok("save_captured_credential", {{"scope", "workspace"}}), nullptr);
  auto rows = ok("list_credentials", {{"workspaceId", W1}});
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(ok("reveal_credential", {{"id", rows[0]["id"]}}), "new-pw");
  EXPECT_EQ(ok("match_credentials", {{"workspaceId", W1}, {"origin", "https://a.test"}}),
            (Json{{"username", "alice"}, {"password", "new-pw"}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries WHERE deleted = 0"), 1);
}

TEST_F(Capture, SkipsIgnoredLockedAndNonWebAndCreditsTheDocumentTypedIn) {
  auto v = tab(T(1), "https://a.test/login");
  // The password typed on a.test; the form lands on sso.b.test, and the leaving document
  // reports it from there.
  typed(v);
  v->page_navigates("https://sso.b.test/done");
  v->page_changes_address("https://sso.b.test/done");
  clock.advance_ms(20000);
  send(v, "", "pw1", kDoc, "https://a.test");
  ASSERT_EQ(app->wait_events("password-capture-" + W1, 1).size(), 1u);
  EXPECT_EQ(offers()[0]["origin"], "https://a.test");

  // "Never for this site" holds in that workspace only.
  EXPECT_EQ(err("ignore_origin", {{"workspaceId", W1}, {"origin", std::string(3000, 'x')}}), kBadOrigin);
  EXPECT_EQ(ok("ignore_origin", {{"workspaceId", W1}, {"origin", "https://a.test"}}), nullptr);
  EXPECT_EQ(ok("capture_pending"), nullptr);
  EXPECT_EQ(resolved().size(), 1u);
  auto u = tab(T(2), "https://a.test/login");
  submit(u, "bob", "pw2");
  ASSERT_TRUE(wait_line("PWDIAG capture skip origin=https://a.test (origin ignored by user)"));
  auto w2 = tab(T(3), "https://a.test/login", W2);
  submit(w2, "bob", "pw2");
  ASSERT_EQ(app->wait_events("password-capture-" + W2, 1).size(), 1u);

  // A newer offer in w1 replaces w2's, whose panel is told it is settled.
  auto c = tab(T(4), "https://c.test/", W1);
  clock.advance_ms(31000);
  submit(c, "carol", "pw3");
  ASSERT_EQ(app->wait_events("password-capture-" + W1, 2).size(), 2u);
  EXPECT_EQ(app->wait_events("password-capture-resolved-" + W2, 1).size(), 1u);
  EXPECT_EQ(ok("capture_pending")["workspace_id"], W1);
  EXPECT_EQ(ok("dismiss_capture"), nullptr);
  EXPECT_EQ(resolved().size(), 2u);
  EXPECT_EQ(ok("dismiss_capture"), nullptr);
  EXPECT_EQ(resolved().size(), 2u);

  // An empty password or a locked vault makes no offer; an oversize password is dropped.
  submit(c, "carol", "");
  post(c, {{"t", "submit"}, {"username", "carol"}, {"password", std::string(4097, 'p')}});
  ASSERT_TRUE(call("vault_lock"));
  submit(c, "carol", "pw4");
  ASSERT_TRUE(wait_line("PWDIAG capture skip origin=https://c.test (vault locked)"));
  EXPECT_EQ(offers().size(), 2u);
  EXPECT_EQ(ok("capture_pending"), nullptr);
}

// Who may raise an offer: only a document in which the user entered a password, for the
// origin the tab showed then; a document whose origin the view does not show gets no record.
TEST_F(Capture, OnlyTheDocumentTheUserTypedInIsOffered) {
  auto v = tab(T(1), "https://a.test/login");
  typed(v);
  v->page_navigates("https://evil.test/");
  v->page_changes_address("https://evil.test/");
  const std::string other = "fedcba9876543210fedcba9876543210";
  struct Case {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Case> cases = {
      {"another document of the tab", [&] { send(v, "mallory", "chosen", other, "https://evil.test"); }},
      {"another document claiming the typed one's origin", [&] { send(v, "mallory", "chosen", other, "https://a.test"); }},
      {"the typed document claiming another origin", [&] { send(v, "mallory", "chosen", kDoc, "https://evil.test"); }},
      {"no document named", [&] { post(v, {{"t", "submit"}, {"username", "m"}, {"password", "chosen"}}); }},
      // Its typing is heard while the view shows evil.test: it is not that document's.
      {"a typing the view does not show", [&] {
         post(v, {{"t", "typed"}, {"doc", other}, {"origin", "https://a.test"}});
         send(v, "mallory", "chosen", other, "https://a.test");
       }},
  };
  for (const auto& c : cases) {
    const auto n = offers().size() + 1;
    c.act();
    // The real one goes through after each, in order on the one worker: an offer before
    // it would be the page's.
    send(v, "alice", "typed-pw", kDoc, "https://a.test");
    ASSERT_EQ(app->wait_events("password-capture-" + W1, n).size(), n) << c.what;
    EXPECT_EQ(offers().back(), (Json{{"origin", "https://a.test"}, {"username", "alice"}})) << c.what;
    ASSERT_EQ(ok("dismiss_capture"), nullptr);
  }
  EXPECT_TRUE(logged(P(1) + " typed in a document the tab no longer shows"));
}

// Which addresses carry a password sent from a tab, and what is kept of them: the form's
// encoding of it in the query or the fragment, or the password in the path, as sent or
// escaped, in any tab of any workspace (a popup it opened, a tab it led to), however late,
// also after the sending tab and its window are closed, and in the next run.
TEST_F(Capture, AnAddressCarryingASentPasswordIsKeptWithoutItInEveryWorkspaceAndLaterRuns) {
  auto v = tab(T(1), "https://a.test/login");
  tab(T(2), "https://a.test/");
  tab(T(3), "https://a.test/", W2);
  const std::string pw = "p&ss w+rd/\xc3\xa9";
  submit(v, "alice", pw);
  ASSERT_EQ(app->wait_events("password-capture-" + W1, 1).size(), 1u);
  const auto without = [&](const std::string&, const std::string& url) {
    return address_without_sent_password(*app, url);
  };
  const std::string encoded = workspaces::serialize_form_urlencoded({{"password", pw}});
  struct Case {
    std::string tab, url;
    std::optional<std::string> kept;
  };
  const std::vector<Case> cases = {
      {T(1), "https://a.test/welcome?email=alice&" + encoded, "https://a.test/welcome"},
      {T(1), "https://a.test/welcome?" + encoded + "&next=%2F", "https://a.test/welcome"},
      {T(1), "https://a.test/welcome#" + encoded, "https://a.test/welcome"},
      {T(1), "https://a.test/welcome", std::nullopt},
      {T(1), "https://a.test/welcome?email=alice&password=other", std::nullopt},
      // In the path, escaped as a browser writes it, as a script's own escapes write it, or
      // inside a segment: the path keeps what comes before the segment it starts in.
      {T(1), "https://a.test/landing/p&ss%20w+rd/%C3%A9", "https://a.test/landing/"},
      {T(1), "https://a.test/landing/p%26ss%20w%2Brd%2F%C3%A9?x=1#top", "https://a.test/landing/"},
      {T(1), "https://a.test/a/b/x-p&ss%20w+rd/%C3%A9-y/c", "https://a.test/a/b/"},
      {T(1), "https://a.test/p&ss%20w+rd/%C3%A9", "https://a.test/"},
      {T(1), "https://a.test/p&ss", std::nullopt},
      // Another tab of the workspace, of any origin, and a tab of another workspace.
      {T(2), "https://a.test/welcome?email=alice&" + encoded, "https://a.test/welcome"},
      {T(2), "https://elsewhere.test/landing/p&ss%20w+rd/%C3%A9", "https://elsewhere.test/landing/"},
      {T(3), "https://a.test/landing/p&ss%20w+rd/%C3%A9", "https://a.test/landing/"},
  };
  for (const auto& c : cases) EXPECT_EQ(without(c.tab, c.url), c.kept) << c.tab << " " << c.url;
  // Much later, still; and a second password sent from another tab is cut beside it.
  clock.advance_ms(65000);
  EXPECT_EQ(without(T(1), cases[5].url), "https://a.test/landing/");
  auto w = tab(T(4), "https://b.test/login");
  submit(w, "bob", "Second-Pw");
  ASSERT_EQ(app->wait_events("password-capture-" + W1, 2).size(), 2u);
  EXPECT_EQ(without(T(2), "https://a.test/x?a=Second-Pw#" + encoded), "https://a.test/x");
  // The sending tab closed: another tab of the workspace still has it cut, and so has the
  // closed tab's own last address.
  sql("DELETE FROM tabs WHERE id = '" + T(1) + "'");
  EXPECT_EQ(without(T(2), cases[5].url), "https://a.test/landing/");
  EXPECT_EQ(without(T(1), cases[5].url), "https://a.test/landing/");
  EXPECT_EQ(without(T(3), cases[5].url), "https://a.test/landing/");
  // The window closed: still, and in the next run, from what the database kept.
  window_closes(W1);
  EXPECT_EQ(without(T(2), cases[5].url), "https://a.test/landing/");
  ASSERT_TRUE(until([&] { return count("SELECT COUNT(*) FROM vault_sent_marks") == 2; }));
  fill_memory(app->states()).sent->list.clear();
  EXPECT_EQ(without(T(2), cases[5].url), std::nullopt);
  load_sent_passwords(*app);
  EXPECT_EQ(without(T(3), cases[5].url), "https://a.test/landing/");
  EXPECT_EQ(without(T(3), "https://a.test/x?a=Second-Pw"), "https://a.test/x");
  // Kept encrypted in the account database only: nothing of it in the clear on disk.
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path)) {
    if (!f.is_regular_file()) continue;
    std::ifstream in(f.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("Second-Pw"), std::string::npos) << f.path();
  }
}

// A page that writes a password sent from a tab into its own title: the title is stored
// (the tab's row, the history) without it, in any tab of any workspace, also once the
// window has closed; the page's host when nothing else is left.
TEST_F(Capture, ATitleCarryingASentPasswordIsStoredWithoutItInEveryWorkspace) {
  std::map<std::string, std::string> rows, history;
  auto& s = webviews::tab_model_seams(app->states());
  s.write_title = [&](const std::string& tab, const std::string& title) {
    rows[tab] = title;
    return true;
  };
  s.update_history_title = [&](const std::string&, const std::string& url, const std::string& title) {
    history[url] = title;
  };
  auto v = tab(T(1), "https://a.test/login");
  auto other = tab(T(2), "https://b.test/news");
  auto elsewhere = tab(T(3), "https://a.test/", W2);
  const std::string pw = "Tt-Secret 9";
  submit(v, "alice", pw);
  ASSERT_EQ(app->wait_events("password-capture-" + W1, 1).size(), 1u);
  // A second password, with runs of spaces the engine shows as one and spaces at its ends.
  auto w = tab(T(4), "https://c.test/login");
  submit(w, "bob", "  two   words ");
  ASSERT_EQ(app->wait_events("password-capture-" + W1, 2).size(), 2u);

  const std::map<std::string, std::shared_ptr<platform::HeadlessTabView>> views = {
      {T(1), v}, {T(2), other}, {T(3), elsewhere}};
  struct Case {
    std::string tab, title, stored;
  };
  const std::vector<Case> cases = {
      {T(1), pw, "a.test"},
      {T(1), "Welcome, " + pw + "!", "Welcome, !"},
      {T(1), pw + " | " + pw + " | Tt-Secret", "| | Tt-Secret"},
      {T(1), "Tt-Secret%209 escaped", "a.test"},
      {T(1), "Just a page", "Just a page"},
      {T(2), "Hello " + pw + " and two words", "Hello and"},
      {T(2), "two words", "b.test"},
      {T(3), "Hello " + pw, "Hello"},
  };
  for (const auto& c : cases) {
    views.at(c.tab)->page_sets_title(c.title);
    EXPECT_EQ(rows[c.tab], c.stored) << c.title;
  }
  EXPECT_EQ(history["https://b.test/news"], "b.test");
  EXPECT_EQ(history["https://a.test/login"], "Just a page");
  for (const auto& l : log_lines()) EXPECT_EQ(l.find(pw), std::string::npos) << l;

  // A page that wrote the password into its title before it sent the form.
  auto early = tab(T(5), "https://d.test/login");
  early->page_sets_title("Typed: Early-Pw-5");
  ASSERT_EQ(rows[T(5)], "Typed: Early-Pw-5");
  submit(early, "carol", "Early-Pw-5");
  ASSERT_EQ(app->wait_events("password-capture-" + W1, 3).size(), 3u);
  EXPECT_EQ(rows[T(5)], "Typed:");
  EXPECT_EQ(history["https://d.test/login"], "Typed:");

  // The sending tab closed, and then its window: both still are.
  sql("DELETE FROM tabs WHERE id = '" + T(1) + "'");
  other->page_sets_title("Bye " + pw + " two words");
  EXPECT_EQ(rows[T(2)], "Bye");
  window_closes(W1);
  other->page_sets_title("Bye " + pw + " words two " + pw);
  EXPECT_EQ(rows[T(2)], "Bye words two");
}

// A password shorter than 8 characters, or of digits only, is an everyday word or number
// too: cut only where it stands whole (a whole segment of the path, a whole name or value of
// the query or the fragment, a whole word of the title), never from inside other text. A
// longer one is cut wherever it stands.
TEST_F(Capture, AShortOrAllDigitPasswordIsCutOnlyWhereItStandsWhole) {
  std::map<std::string, std::string> rows;
  auto& s = webviews::tab_model_seams(app->states());
  s.write_title = [&](const std::string& tab, const std::string& title) {
    rows[tab] = title;
    return true;
  };
  s.update_history_title = [](const std::string&, const std::string&, const std::string&) {};
  const auto without = [&](const std::string&, const std::string& url) {
    return address_without_sent_password(*app, url);
  };
  struct Sent {
    int tab;
    const char* password;
  };
  // A word, a PIN, seven characters, a long one of digits only, a long one, and one of
  // exactly eight characters (the first length cut anywhere).
  const std::vector<Sent> sent = {{1, "admin"}, {2, "2024"}, {3, "Pw-1234"}, {4, "123456789"}, {5, "Pass-word-9"},
                                  {6, "a/b1"},  {7, "Eight-c8"}};
  std::map<int, std::shared_ptr<platform::HeadlessTabView>> views;
  for (const auto& p : sent) {
    views[p.tab] = tab(T(p.tab), "https://a.test/login");
    submit(views[p.tab], "alice", p.password);
  }
  ASSERT_EQ(app->wait_events("password-capture-" + W1, sent.size()).size(), sent.size());
  auto v = tab(T(9), "https://b.test/");
  struct Case {
    std::string url;
    std::optional<std::string> kept;
  };
  const std::vector<Case> addresses = {
      // Inside other text: kept as it is.
      {"https://b.test/administrator/settings", std::nullopt},
      {"https://b.test/reports/2024-q1?year=20245#top", std::nullopt},
      {"https://b.test/x-Pw-1234-y?q=Pw-12345", std::nullopt},
      {"https://b.test/admin.html?u=superadmin&n=12024#sadmin", std::nullopt},
      {"mailto:superadmin@b.test", std::nullopt},
      // Whole: a segment, raw or escaped, a name or a value of the query or fragment, a step
      // of the fragment's route, the whole fragment.
      {"https://b.test/landing/admin", "https://b.test/landing/"},
      {"https://b.test/pin/2024/next", "https://b.test/pin/"},
      {"https://b.test/landing/Pw%2D1234", "https://b.test/landing/"},
      {"https://b.test/a?user=me&pin=2024", "https://b.test/a"},
      {"https://b.test/a?admin", "https://b.test/a"},
      {"https://b.test/a?p=Pw-1234", "https://b.test/a"},
      {"https://b.test/a#/landing/admin", "https://b.test/a"},
      {"https://b.test/a#2024", "https://b.test/a"},
      {"mailto:admin", "mailto:"},
      // One with a slash fills whole segments: from the first of them.
      {"https://b.test/x/a/b1/y", "https://b.test/x/"},
      {"https://b.test/x/ya/b1", std::nullopt},
      // Long, of digits only: whole only; long of anything else: inside other text too.
      {"https://b.test/order/x123456789y?n=0123456789", std::nullopt},
      {"https://b.test/order/123456789", "https://b.test/order/"},
      {"https://b.test/order/x-Pass-word-9y", "https://b.test/order/"},
      {"https://b.test/a?n=Pass-word-99", "https://b.test/a"},
      {"https://b.test/order/xEight-c8y", "https://b.test/order/"},
      {"https://b.test/a?n=Eight-c89", "https://b.test/a"},
  };
  for (const auto& c : addresses) EXPECT_EQ(without(T(9), c.url), c.kept) << c.url;
  const std::vector<std::pair<std::string, std::string>> titles = {
      {"Administration", "Administration"},
      {"Report 20245", "Report 20245"},
      {"Q2024 plan", "Q2024 plan"},
      {"Pw-12345 and xPw-1234", "Pw-12345 and xPw-1234"},
      {"Welcome back admin", "Welcome back"},
      {"Welcome back, admin!", "Welcome back, !"},
      {"PIN 2024 saved", "PIN saved"},
      {"Pw-1234", "b.test"},
      {"Ref x123456789y", "Ref x123456789y"},
      {"Ref 123456789", "Ref"},
      {"Ref xPass-word-9y", "Ref xy"},
      {"Escaped%20admin here", "b.test"},
      {"Escaped%20superadmin here", "Escaped%20superadmin here"},
      {"Ref xEight-c8y", "Ref xy"},
  };
  for (const auto& [title, stored] : titles) {
    v->page_sets_title(title);
    EXPECT_EQ(rows[T(9)], stored) << title;
  }
}

// Free text that carries a sent password (a log line, a file name a page chose): an address
// in it as an address, the password elsewhere replaced, a word that carries it escaped
// replaced whole; the short-password rule holds here too. Every log line goes through it.
TEST_F(Capture, ALogLineOrANameCarryingASentPasswordIsKeptWithoutIt) {
  auto v = tab(T(1), "https://a.test/login");
  submit(v, "alice", "Log-Secret 7");
  auto w = tab(T(2), "https://a.test/login");
  submit(w, "bob", "pin5");
  ASSERT_EQ(app->wait_events("password-capture-" + W1, 2).size(), 2u);
  const auto& sent = *fill_memory(app->states()).sent;
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"DOWNLOAD start https://a.test/dl/Log-Secret%207?name=receipt.txt", "DOWNLOAD start https://a.test/dl/"},
      {"opened (https://a.test/x?pw=Log-Secret+7), done", "opened (https://a.test/x), done"},
      {"title=\"Hi Log-Secret 7!\"", "title=\"Hi \u2026!\""},
      {"name Log-Secret%207.txt", "name \u2026"},
      {"pin5 and pin55 and spin5", "\u2026 and pin55 and spin5"},
      {"nothing here", std::nullopt},
  };
  for (const auto& [line, kept] : cases) EXPECT_EQ(text_without_sent_password(sent, line), kept) << line;
  logf("PAGE said https://a.test/landing/Log-Secret%207 and Log-Secret 7");
  ASSERT_TRUE(logged("PAGE said https://a.test/landing/ and \u2026"));
  for (const auto& l : log_lines()) EXPECT_EQ(l.find("Secret"), std::string::npos) << l;
}

// A sign-in sent by GET leaves the password in the page's address, which the engine's cache
// keeps: the site's cache entries go once that page has loaded and again as the tab goes
// on, each time again later; a page whose address carries none leaves the cache alone.
TEST_F(Capture, ThePageOfAnAddressCarryingASentPasswordLeavesNothingInTheCache) {
  auto v = tab(T(1), "https://login.a.test/signin");
  submit(v, "alice", "Get-Sent-Pw1");
  ASSERT_EQ(app->wait_events("password-capture-" + W1, 1).size(), 1u);
  v->page_navigates("https://login.a.test/welcome");
  EXPECT_EQ(v->cache_clears(), std::vector<std::string>{});
  app->shell_.hold_delayed();
  v->page_navigates("https://login.a.test/signin?user=alice&pw=Get-Sent-Pw1");
  EXPECT_EQ(v->cache_clears(), std::vector<std::string>{"login.a.test"});
  // Later clears after the load, and after the tab left the page: the engine files a page's
  // subresources under its address once their loads have gone quiet.
  EXPECT_EQ(app->shell_.release_delayed(), 2u);
  app->shell_.pump();
  EXPECT_EQ(v->cache_clears().size(), 3u);
  app->shell_.hold_delayed();
  v->page_navigates("https://b.test/");
  EXPECT_EQ(v->cache_clears().size(), 4u);
  EXPECT_EQ(app->shell_.release_delayed(), 2u);
  app->shell_.pump();
  EXPECT_EQ(v->cache_clears(), std::vector<std::string>(6, "login.a.test"));
  app->shell_.hold_delayed();
  v->page_navigates("https://b.test/next");
  EXPECT_EQ(app->shell_.release_delayed(), 0u);
  app->shell_.pump();
  EXPECT_EQ(v->cache_clears().size(), 6u);
  // A tab closed on such a page: its profile's cache is cleared then and later, with the
  // view gone.
  v->page_navigates("https://login.a.test/signin?user=alice&pw=Get-Sent-Pw1");
  app->shell_.pump();
  ASSERT_EQ(v->cache_clears().size(), 9u);
  app->shell_.hold_delayed();
  v->close();
  app->shell_.pump();
  EXPECT_EQ(app->shell_.release_delayed(), 2u);
  app->shell_.pump();
  EXPECT_EQ(app->shell_.profile_cache_clears(), std::vector<std::string>(3, W1 + " login.a.test"));
}

// A sent password is cut for 30 days from its last send, to the millisecond, and not a
// moment longer: saved or not, with the vault unlocked or locked, in this run's memory and
// in what the next run reads.
TEST_F(Capture, ASentPasswordIsCutFor30DaysFromItsLastSendAndNoLonger) {
  save("personal", std::nullopt, "https://b.test", "bob", "Saved-Pw-77");
  auto v = tab(T(1), "https://a.test/login");
  const auto t0 = now_unix_ms(clock);
  submit(v, "alice", "Lapsed-Pw-1");
  auto w = tab(T(2), "https://b.test/login");
  submit(w, "bob", "Saved-Pw-77");
  ASSERT_TRUE(until([&] { return count("SELECT COUNT(*) FROM vault_sent_marks") == 2; }));
  // Sent again ten days later: its 30 days run from then.
  clock.advance_ms(10LL * 24 * 3600 * 1000);
  submit(v, "alice", "Lapsed-Pw-1");
  ASSERT_TRUE(until([&] { return count("SELECT MAX(sent_at) FROM vault_sent_marks") > t0; }));
  const auto cut = [&](const std::string& pw) { return address_without_sent_password(*app, "https://c.test/" + pw); };
  const auto next_run = [&] {
    auto& sent = *fill_memory(app->states()).sent;
    {
      std::lock_guard l(sent.mutex);
      sent.list.clear();
      sent.marks.clear();
    }
    load_sent_passwords(*app);
  };
  ASSERT_EQ(error_of("vault_lock"), "");
  struct Step {
    std::int64_t at;  // since the first send
    bool saved_cut, lapsed_cut;
  };
  const std::int64_t day = 24LL * 3600 * 1000;
  const std::vector<Step> steps = {
      {kSentPasswordKeptMs - 1, true, true},
      {kSentPasswordKeptMs, true, true},
      {kSentPasswordKeptMs + 1, false, true},
      {10 * day + kSentPasswordKeptMs, false, true},
      {10 * day + kSentPasswordKeptMs + 1, false, false},
  };
  for (const bool later_run : {false, true}) {
    clock.set_wall_ms(t0);
    if (later_run) {
      // The database read again from the start: what was let go stays gone.
      sql("DELETE FROM vault_sent_marks");
      submit(v, "alice", "Lapsed-Pw-1");
      submit(w, "bob", "Saved-Pw-77");
      ASSERT_TRUE(until([&] { return count("SELECT COUNT(*) FROM vault_sent_marks") == 2; }));
      clock.set_wall_ms(t0 + 10 * day);
      submit(v, "alice", "Lapsed-Pw-1");
      ASSERT_TRUE(until([&] { return count("SELECT MAX(sent_at) FROM vault_sent_marks") > t0; }));
    }
    for (const auto& s : steps) {
      clock.set_wall_ms(t0 + s.at);
      if (later_run) next_run();
      prune_sent_passwords(*app);
      const auto what = std::string(later_run ? "next run" : "this run") + " at " + std::to_string(s.at);
      EXPECT_EQ(cut("Saved-Pw-77").has_value(), s.saved_cut) << what;
      EXPECT_EQ(cut("Lapsed-Pw-1").has_value(), s.lapsed_cut) << what;
      EXPECT_EQ(count("SELECT COUNT(*) FROM vault_sent_marks"), int(s.saved_cut) + int(s.lapsed_cut)) << what;
    }
  }
}

// A document of one of the program's views wrote the clipboard: every later document of any
// tab, of any workspace, is told so when it asks, also once the window has closed; the
// page's own world claims nothing.
TEST_F(Capture, EveryLaterDocumentIsToldThatAPageWroteTheClipboard) {
  auto v = tab(T(1), "https://a.test/");
  auto u = tab(T(2), "https://a.test/");
  auto x = tab(T(3), "https://a.test/", W2);
  const auto told = [&](const std::shared_ptr<platform::HeadlessTabView>& view, bool wrote,
                        platform::ScriptWorld world = platform::ScriptWorld::Isolated) -> std::string {
    const auto before = view->isolated_scripts_run().size();
    post(view, {{"t", "clip"}, {"wrote", wrote}}, world);
    const auto& run = view->isolated_scripts_run();
    if (run.size() == before) return "nothing";
    return run.back().find("__zclipTold(true)") != std::string::npos ? "wrote" : "not";
  };
  struct Case {
    const char* what;
    std::function<std::string()> act;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"a document asks first", [&] { return told(v, false); }, "not"},
      {"the page's own world claims a write", [&] { return told(u, true, platform::ScriptWorld::Page); }, "nothing"},
      {"another tab asks", [&] { return told(u, false); }, "not"},
      {"the page writes", [&] { return told(v, true); }, "wrote"},
      {"a later document asks", [&] { return told(v, false); }, "wrote"},
      {"another tab asks again", [&] { return told(u, false); }, "wrote"},
      {"another workspace's tab asks", [&] { return told(x, false); }, "wrote"},
      {"the window closed, a document asks", [&] {
         window_closes(W1);
         return told(v, false);
       }, "wrote"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.act(), c.answer) << c.what;
}

// The program remembers the last 16 texts it put on the clipboard: a clipboard manager that
// offers any of them again offers the page's text, and only one the program no longer
// remembers counts as another program's own.
TEST_F(Capture, TheSixteenLastTextsThePagesWroteStayThePagesWhenOfferedAgain) {
  auto v = tab(T(1), "https://a.test/");
  auto u = tab(T(2), "https://a.test/", W2);
  auto& shell = app->shell_;
  using Sel = platform::Shell::Selection;
  const auto told = [&](const std::shared_ptr<platform::HeadlessTabView>& view, bool wrote) -> std::string {
    post(view, {{"t", "clip"}, {"wrote", wrote}});
    return view->isolated_scripts_run().back().find("__zclipTold(true)") != std::string::npos ? "wrote" : "not";
  };
  const auto page_writes = [&](int n) {
    shell.page_puts_on_clipboard("Page-Text-" + std::to_string(n));
    return told(v, true);
  };
  const auto offered_again = [&](int n) {
    shell.put_on_clipboard_elsewhere(Sel::Clipboard, "Page-Text-" + std::to_string(n));
    return told(u, false);
  };
  for (int n = 1; n <= 16; ++n) ASSERT_EQ(page_writes(n), "wrote") << n;
  struct Case {
    const char* what;
    std::function<std::string()> act;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"the first of 16 offered again", [&] { return offered_again(1); }, "wrote"},
      {"the 16th offered again", [&] { return offered_again(16); }, "wrote"},
      {"a 17th write, then the first offered again", [&] {
         EXPECT_EQ(page_writes(17), "wrote");
         return offered_again(1);
       }, "not"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.act(), c.answer) << c.what;
}

// The note lasts while the clipboard may hold what a page wrote: another program that puts
// a text of its own there lifts it, and every open document hears so at once; a clipboard
// manager taking over the page's text, an emptied clipboard, or a page writing after that
// program do not.
TEST_F(Capture, AnotherProgramsOwnTextOnTheClipboardIsNoLongerThePages) {
  auto v = tab(T(1), "https://a.test/");
  auto u = tab(T(2), "https://a.test/", W2);
  auto& shell = app->shell_;
  const auto told = [&](const std::shared_ptr<platform::HeadlessTabView>& view, bool wrote) -> std::string {
    post(view, {{"t", "clip"}, {"wrote", wrote}});
    return view->isolated_scripts_run().back().find("__zclipTold(true)") != std::string::npos ? "wrote" : "not";
  };
  // What an open document was told last, unasked.
  const auto heard = [](const std::shared_ptr<platform::HeadlessTabView>& view) -> std::string {
    const auto& run = view->isolated_scripts_run();
    for (auto it = run.rbegin(); it != run.rend(); ++it) {
      if (it->find("__zclipTold(true)") != std::string::npos) return "wrote";
      if (it->find("__zclipTold(false)") != std::string::npos) return "not";
    }
    return "nothing";
  };
  const auto page_writes = [&](const std::string& text) {
    shell.page_puts_on_clipboard(text);
    return told(v, true);
  };
  using Sel = platform::Shell::Selection;
  struct Case {
    const char* what;
    std::function<std::string()> act;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"a page writes", [&] { return page_writes("Page-Chosen-1"); }, "wrote"},
      {"a clipboard manager takes the page's text over", [&] {
         shell.put_on_clipboard_elsewhere(Sel::Clipboard, "Page-Chosen-1");
         return told(u, false);
       }, "wrote"},
      {"another program empties it", [&] {
         shell.put_on_clipboard_elsewhere(Sel::Clipboard, std::nullopt);
         return told(u, false);
       }, "wrote"},
      {"the primary selection takes another text", [&] {
         shell.put_on_clipboard_elsewhere(Sel::Primary, "Elsewhere-0");
         return told(u, false);
       }, "wrote"},
      {"another program puts its own text there", [&] {
         shell.put_on_clipboard_elsewhere(Sel::Clipboard, "Users-Own-Pw-1");
         return told(u, false);
       }, "not"},
      {"an open document heard it at once", [&] { return heard(v); }, "not"},
      {"a page writes again", [&] { return page_writes("Page-Chosen-2"); }, "wrote"},
      {"the other workspace's open document heard that", [&] { return heard(u); }, "wrote"},
      {"an earlier text of a page comes back from another program", [&] {
         shell.put_on_clipboard_elsewhere(Sel::Clipboard, "Page-Chosen-1");
         return told(u, false);
       }, "wrote"},
      {"the program's own copy, then another program's text", [&] {
         shell.copy_text("From-The-Vault");
         shell.put_on_clipboard_elsewhere(Sel::Clipboard, "Users-Own-Pw-2");
         return told(v, false);
       }, "not"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.act(), c.answer) << c.what;
}

}  // namespace
}  // namespace zv::vault
