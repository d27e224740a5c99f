// Extensions on the desktop engine, which runs none: tab views build with extension
// folders present and say so once, the audit reports the profile unavailable, a page
// package download is cancelled before any downloads row, the popup window shows the
// program's notice page, and an install from the loopback store page takes the user's
// click and the toolbar's confirmation.
#include "platform/gtk/gtk_test_support.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <future>

#include "app/app.h"
#include "core/test_support.h"
#include "extension_store.h"
#include "extensions/folders.h"
#include "extensions/manifest.h"
#include "extensions/store_install.h"
#include "extensions/test_crx.h"
#include "extensions/windows.h"
#include "platform/extension_profile.h"
#include "platform/gtk/gtk_platform.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"
#include "workspaces/extension_ids.h"
#include "workspaces/profile.h"
#include "workspaces/seams.h"

#include "native_press.h"

namespace zv::extensions {
namespace {

using namespace platform::gtk_test;

constexpr const char* kWs = "aaaaaaaa-1111-4111-8111-111111111111";

// The store's stand-in, where both store origins point before the program reads them.
fakes::FakeExtensionStore& fake_store() {
  static fakes::FakeExtensionStore store;
  return store;
}
// The Add-ons store's stand-in, on an origin of its own.
fakes::FakeExtensionStore& fake_addons() {
  static fakes::FakeExtensionStore store;
  return store;
}
const bool kStoreOrigins = [] {
  ::setenv("ZORVANE_EXTENSION_STORE_ORIGIN", fake_store().origin().c_str(), 1);
  ::setenv("ZORVANE_EXTENSION_UPDATE_ORIGIN", fake_store().origin().c_str(), 1);
  ::setenv("ZORVANE_ADDONS_STORE_ORIGIN", fake_addons().origin().c_str(), 1);
  ::setenv("ZORVANE_ADDONS_UPDATE_ORIGIN", fake_addons().origin().c_str(), 1);
  return true;
}();

std::string detail_page(const std::string& name, const std::string& id) {
  return "<!doctype html><html><head><title>" + name + "</title></head><body><h1>" + name + "</h1><a href=\"/detail/" +
         name + "/" + id + "\">details</a><button id=\"get\">Add to Chrome</button></body></html>";
}

class ExtensionsEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServer::ready()) GTEST_SKIP() << "no X server for the GTK shell: " << XServer::why();
    (void)kStoreOrigins;
    dir = fs::temp_directory_path() / ("zv-extensions-engine-" + std::to_string(::getpid()));
    std::error_code gone;
    fs::remove_all(dir, gone);  // what an earlier test's engine wrote after its tear-down
    server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>outside</title><a id=pkg href=\"/x.crx\">package</a>", "text/html");
    });
    // A page of another origin that looks like the store's.
    server.Get(R"(/detail/([^/]+)/([a-p]{32}))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(detail_page(req.matches[1].str(), req.matches[2].str()), "text/html");
    });
    // A page whose link, over all of it, downloads a package named by a store id.
    server.Get("/pkgpage", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<!doctype html><title>pkgpage</title><a id=pkg href=\"/evil.crx?prod=chrome&x=id%3D" +
                          req.get_param_value("id") +
                          "\" style=\"position:fixed;left:0;top:0;width:100%;height:100%;display:block\">get</a>",
                      "text/html");
    });
    server.Get("/evil.crx", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=evil.crx");
      res.set_content("Cr24 not really", "application/x-chrome-extension");
    });
    server.Get("/x.crx", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=x.crx");
      res.set_content("Cr24 not really", "application/x-chrome-extension");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    shell = platform::make_gtk_shell();
    app = std::make_unique<app::App>(*shell, app::AppOptions{.data_dir = dir, .worker_threads = 1});
    ASSERT_TRUE(app->setup());
    ASSERT_TRUE(app->open_main_window());
    auto& s = webviews::tab_model_seams(app->states());
    s.tab_row = [](const std::string&) -> std::optional<webviews::TabRow> {
      return webviews::TabRow{"", "", kWs, kWs, true, false, false};
    };
    platform::WindowOptions w;
    w.label = workspaces::workspace_window_label(kWs);
    w.size = {1200, 800};
    ASSERT_TRUE(shell->create_window(w));
    extensions_dir = workspaces::workspace_extensions_dir(*app, kWs).value();
    fs::create_directories(extensions_dir / "store_x");
    std::ofstream(extensions_dir / "store_x" / "manifest.json")
        << R"({"name":"Xt","key":"TWFu","action":{"default_popup":"pop.html"}})";
  }
  void TearDown() override {
    if (app) {
      // The pages' commands may wait for this thread, which joining the workers holds: with
      // the workspace's window gone no page sends more, and what the worker still has ends
      // before the join instead of each waiting out its bound.
      if (auto w = shell->find_window(workspaces::workspace_window_label(kWs))) w->destroy();
      std::atomic<bool> drained = false;
      asio::post(app->dispatcher().pool(), [&] { drained = true; });
      EXPECT_TRUE(pump_until([&] { return drained.load(); }));
      app->shutdown();
    }
    app.reset();
    shell.reset();
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    server.stop();
    if (thread.joinable()) thread.join();
    // The engine's processes of the released profiles may still be writing their last files
    // into the folder as it goes; take it again until nothing comes back.
    zv::testing::remove_again_at_exit(dir);
    std::error_code ec;
    EXPECT_TRUE(pump_until([&] {
      fs::remove_all(dir, ec);
      return !ec && !fs::exists(dir);
    })) << dir << ": " << ec.message();
  }

  fs::path dir;
  fs::path extensions_dir;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<app::App> app;
};

TEST_F(ExtensionsEngineTest, TabsBuildWithExtensionsKeptAndNotRun) {
  zv::testing::LogCapture log;
  const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/page";
  const std::string label = workspaces::workspace_window_label(kWs);
  auto first = webviews::build_tab_webview(*app, {label, kWs, kWs, "t-1", page, false, false});
  ASSERT_TRUE(first) << first.error().message;
  auto second = webviews::build_tab_webview(*app, {label, kWs, kWs, "t-2", page, false, false});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(pump_until([&] { return (*first)->title() == "outside"; }));
  EXPECT_EQ(log.count(std::string("EXT engine: 1 extension(s) kept for ws=") + kWs + ", not run by this browser engine"), 1);
  EXPECT_TRUE(pump_until([&] {
    return log.contains(std::string("EXTENSIONS ws=") + kWs + " profile unavailable: " + platform::kExtensionsNotRunNotice);
  }));

  // A package the page downloads is cancelled and never becomes a downloads row.
  (void)evaluate(**first, "document.getElementById('pkg').click(); 1");
  EXPECT_TRUE(pump_until([&] { return log.contains("DOWNLOAD extension package cancelled"); }));
  EXPECT_FALSE(log.contains("DOWNLOAD completed"));
}

TEST_F(ExtensionsEngineTest, ThePopupShowsTheNoticePage) {
  const auto id = workspaces::extension_id_from_manifest_key(extensions_dir / "store_x");
  ASSERT_TRUE(id);
  ASSERT_TRUE(save_extension_meta(extensions_dir, *id, read_extension_manifest(extensions_dir / "store_x")));
  auto opened =
      app->dispatcher().call("open_extension_popup", Json{{"workspaceId", kWs}, {"extensionId", *id}, {"title", "Xt"}});
  ASSERT_TRUE(opened) << opened.error().message;
  std::shared_ptr<platform::View> view;
  ASSERT_TRUE(pump_until([&] { return (view = shell->find_view("extpop_aaaaaaaa_1111_4111_8111_111111111111")) != nullptr; }));
  const Json text = page_value(*view, "document.body && document.body.innerText.includes('does not run extensions') ? document.body.innerText : null");
  ASSERT_TRUE(text.is_string());
  EXPECT_NE(text.get<std::string>().find("Xt"), std::string::npos);
  EXPECT_EQ(page_value(*view, "typeof window.__ZV__"), "undefined") << "no bridge";
  if (GtkWindow* w = toplevel_titled("Xt")) {
    if (GdkPixbuf* shot = screenshot(w)) {
      gdk_pixbuf_save(shot, (fs::temp_directory_path() / "extensions-popup-notice.png").c_str(), "png", nullptr, nullptr);
      g_object_unref(shot);
    }
  }
}

TEST_F(ExtensionsEngineTest, AStoreInstallTakesTheUsersClickAndTheToolbarsAllow) {
  zv::testing::LogCapture log;
  const auto key = testing::make_key(true);
  const std::string zip =
      testing::zip_bytes(dir / "p.zip", {{"manifest.json", R"({"name":"Clipper","version":"1.0","permissions":["storage"]})"}});
  fake_store().set_package(key.id(), testing::crx3(key, zip));
  const std::string window = workspaces::workspace_window_label(kWs);
  // The workspace toolbar, the front end itself, below the tab.
  platform::ViewOptions tv;
  tv.label = "toolbar_aaaaaaaa_1111_4111_8111_111111111111";
  tv.bounds = {0, 450, 1200, 340};
  tv.bridge = true;
  auto toolbar = shell->create_view(window, tv);
  ASSERT_TRUE(toolbar) << toolbar.error().message;
  ASSERT_TRUE((*toolbar)->load_url(std::string(platform::kAppOrigin) + "/index.html?view=toolbar&ws=" + kWs));

  // Another origin's look-alike page gets no install button.
  const std::string lookalike = "http://127.0.0.1:" + std::to_string(port) + "/detail/clipper/" + key.id();
  auto other = webviews::build_tab_webview(*app, {window, kWs, kWs, "t-2", lookalike, false, false});
  ASSERT_TRUE(other) << other.error().message;
  ASSERT_TRUE(pump_until([&] { return (*other)->title() == "clipper"; }));

  auto tab = webviews::build_tab_webview(
      *app, {window, kWs, kWs, "t-1", fake_store().origin() + "/detail/clipper/" + key.id(), false, false});
  ASSERT_TRUE(tab) << tab.error().message;
  (*tab)->set_bounds({0, 0, 600, 400});
  const std::string button = "document.querySelector('button[data-zext]')";
  EXPECT_EQ(page_value(**tab, button + "&&" + button + ".textContent"), "Add to Zorvane");
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(page_value(**other, "document.querySelectorAll('button[data-zext]').length"), 0);
  if (GtkWidget* web = engine_widget(**tab)) {
    if (GdkPixbuf* shot = screenshot(GTK_WINDOW(gtk_widget_get_toplevel(web)))) {
      gdk_pixbuf_save(shot, (fs::temp_directory_path() / "extensions-store-add.png").c_str(), "png", nullptr, nullptr);
      g_object_unref(shot);
    }
  }

  // The page's own click asks for nothing.
  (void)evaluate(**tab, button + ".click();1");
  EXPECT_TRUE(pump_until([&] { return log.contains("zext dropped: no press in the view before the request"); }));
  EXPECT_EQ(store_folders(extensions_dir).size(), 1u);

  // The user's click leads to the toolbar's card; its Allow installs, pins and tells the page.
  const Json rect = page_value(**tab, "(function(){var r=" + button + ".getBoundingClientRect();return [r.x+r.width/2,r.y+r.height/2]})()");
  ASSERT_TRUE(rect.is_array());
  native_press_seen(**tab, static_cast<int>(rect[0].get<double>()), static_cast<int>(rect[1].get<double>()));
  const std::string card = "document.querySelector('[data-testid=install-card]')";
  ASSERT_EQ(page_value(**toolbar, card + "&&" + card + ".textContent.includes('Add Clipper 1.0 to this Workspace?')"), true);
  EXPECT_EQ(store_folders(extensions_dir).size(), 1u) << "nothing is unpacked before the answer";
  (void)evaluate(**toolbar, card + ".querySelector('.btn-primary').click();1");
  EXPECT_EQ(page_value(**tab, button + ".textContent==='Added (not running)'||null"), true);
  EXPECT_EQ(store_folders(extensions_dir).size(), 2u);
  auto asked = std::async(std::launch::async,
                          [&] { return app->dispatcher().call("list_extensions", Json{{"workspaceId", kWs}}); });
  pump_until([&] { return asked.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
  auto listed = asked.get();
  ASSERT_TRUE(listed) << listed.error().message;
  bool pinned = false;
  for (const auto& row : *listed)
    if (row.value("id", "") == key.id()) pinned = row.value("pinned", false) && !row.value("running", true);
  EXPECT_TRUE(pinned) << listed->dump();
  if (HasFailure()) for (const auto& l : log.lines()) std::fprintf(stderr, "LOG %s\n", l.c_str());
}

// The Add-ons store's page in the engine: its "Get" gives way to "Add to Zorvane", its notice
// to a browser it does not know is hidden, and the user's press asks that store's own
// package service for the add-on.
TEST_F(ExtensionsEngineTest, TheAddOnsStoresGetAsksItsOwnPackageServiceAfterThePress) {
  zv::testing::LogCapture log;
  const auto key = testing::make_key(true);
  const std::string zip = testing::zip_bytes(dir / "p.zip", {{"manifest.json", R"({"name":"Edgy","version":"1.0"})"}});
  fake_addons().set_package(key.id(), testing::crx3(key, zip));
  const std::string window = workspaces::workspace_window_label(kWs);
  auto tab = webviews::build_tab_webview(
      *app, {window, kWs, kWs, "t-1", fake_addons().origin() + "/addons/detail/edgy/" + key.id(), false, false});
  ASSERT_TRUE(tab) << tab.error().message;
  (*tab)->set_bounds({0, 0, 600, 400});
  const std::string button = "document.querySelector('button[data-zext]')";
  EXPECT_EQ(page_value(**tab, button + "&&" + button + ".textContent"), "Add to Zorvane");
  EXPECT_EQ(page_value(**tab, "document.getElementById('get').style.display"), "none");
  EXPECT_EQ(page_value(**tab, "document.querySelector('p span').style.display"), "none");

  const Json rect = page_value(**tab, "(function(){var r=" + button + ".getBoundingClientRect();return [r.x+r.width/2,r.y+r.height/2]})()");
  ASSERT_TRUE(rect.is_array());
  native_press_seen(**tab, static_cast<int>(rect[0].get<double>()), static_cast<int>(rect[1].get<double>()));
  EXPECT_TRUE(pump_until([&] { return fake_addons().package_requests() == 1; }));
  ASSERT_FALSE(fake_addons().user_agents().empty());
  EXPECT_EQ(fake_addons().user_agents().back(), kEdgeUserAgent);
  EXPECT_TRUE(log.contains("zext install request: " + key.id() + " ws=" + kWs + " from the edge store"));
  if (HasFailure()) for (const auto& l : log.lines()) std::fprintf(stderr, "LOG %s\n", l.c_str());
}

// A package download asks for an install only from the store's own page and only after the
// user's press in it; a page of another site gets nothing fetched, with or without a press.
TEST_F(ExtensionsEngineTest, APackageDownloadInstallsOnlyFromTheStorePageAfterAPress) {
  zv::testing::LogCapture log;
  const auto key = testing::make_key(true);
  const std::string zip = testing::zip_bytes(dir / "p.zip", {{"manifest.json", R"({"name":"Linked","version":"2.0"})"}});
  fake_store().set_package(key.id(), testing::crx3(key, zip));
  const std::string window = workspaces::workspace_window_label(kWs);
  platform::ViewOptions tv;
  tv.label = "toolbar_aaaaaaaa_1111_4111_8111_111111111111";
  tv.bounds = {0, 450, 1200, 340};
  tv.bridge = true;
  auto toolbar = shell->create_view(window, tv);
  ASSERT_TRUE(toolbar) << toolbar.error().message;
  ASSERT_TRUE((*toolbar)->load_url(std::string(platform::kAppOrigin) + "/index.html?view=toolbar&ws=" + kWs));

  // The store page's own link to the package, over all of the page.
  const std::string store_link =
      "var a=document.createElement('a');a.id='pkg';a.download='';a.href=" +
      Json(store_package_url(fake_store().origin(), key.id())).dump() +
      ";a.style.cssText='position:fixed;left:0;top:0;width:100%;height:100%;display:block;z-index:2147483647';"
      "a.textContent='get';document.body.appendChild(a);1";
  const std::string outside = "http://127.0.0.1:" + std::to_string(port) + "/pkgpage?id=" + key.id();
  struct Case {
    std::string page, title;
    bool store, press;
    const char* refused;  // the log's reason; empty: it asks
  } cases[] = {
      {outside + "&n=1", "pkgpage", false, false, "not the store's page"},
      {outside + "&n=2", "pkgpage", false, true, "not the store's page"},
      {fake_store().origin() + "/detail/linked/" + key.id(), "linked", true, false,
       "no press in the view before the request"},
      {fake_store().origin() + "/detail/linked/" + key.id() + "?again", "linked", true, true, ""},
  };
  // The program's own fetches of the package (the engine's request for the page's link
  // reaches the store too, under the engine's name).
  auto fetches = [] {
    const auto agents = fake_store().user_agents();
    return std::count(agents.begin(), agents.end(), std::string(kChromeUserAgent));
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string tab = "t-" + std::to_string(++n);
    const auto fetched = fetches();
    auto view = webviews::build_tab_webview(*app, {window, kWs, kWs, tab, c.page, false, false});
    ASSERT_TRUE(view) << view.error().message;
    (*view)->set_bounds({0, 0, 600, 400});
    ASSERT_TRUE(pump_until([&] { return (*view)->title() == c.title; })) << c.page;
    if (c.store) {
      ASSERT_EQ(page_value(**view, store_link), 1);
    }
    if (c.press) {
      native_press(**view, 200, 150);
    } else {
      (void)evaluate(**view, "document.getElementById('pkg').click();1");
    }
    if (*c.refused) {
      EXPECT_TRUE(pump_until([&] {
        return log.count(std::string("DOWNLOAD extension package cancelled - ") + c.refused) >= (n == 2 ? 2 : 1);
      })) << c.page;
      pump_until([] { return false; }, std::chrono::seconds(1));
      EXPECT_EQ(fetches(), fetched) << c.page << ": nothing fetched";
      EXPECT_FALSE(log.contains("zext install request")) << c.page;
      continue;
    }
    const std::string card = "document.querySelector('[data-testid=install-card]')";
    ASSERT_EQ(page_value(**toolbar, card + "&&" + card + ".textContent.includes('Add Linked 2.0 to this Workspace?')"), true);
    EXPECT_EQ(page_value(**toolbar, card + ".querySelector('[data-testid=install-card-site]').textContent"),
              "Requested by " + fake_store().origin().substr(7));
    EXPECT_TRUE(pump_until([&] { return fetches() == fetched + 1; }));
  }
  EXPECT_EQ(store_folders(extensions_dir).size(), 1u) << "nothing unpacked without the answer";
  if (HasFailure()) for (const auto& l : log.lines()) std::fprintf(stderr, "LOG %s\n", l.c_str());
}

// The popup's answer to "which tab is active": the page the user was on when they clicked
// the toolbar button, among the web pages the extension API lists, run on the real engine.
TEST_F(ExtensionsEngineTest, ThePopupsActiveTabIsThePageTheUserWasOn) {
  platform::ViewOptions v;
  v.label = "active_tab_probe";
  auto view = shell->create_view(workspaces::workspace_window_label(kWs), v);
  ASSERT_TRUE(view) << view.error().message;
  ASSERT_TRUE((*view)->load_html("<!doctype html><title>probe</title>", "http://127.0.0.1/"));
  ASSERT_TRUE(pump_until([&] { return (*view)->title() == "probe"; }));
  const std::string tabs =
      R"([{"id":1,"url":"chrome-extension://abcdefghijklmnopabcdefghijklmnop/popup.html"},)"
      R"({"id":2,"url":"https://mail.example/inbox"},{"id":3,"url":"https://docs.example/a#part"},{"id":4,"url":"about:blank"}])";
  struct Case {
    std::optional<std::string> active;
    std::string query;  // the extension's query
    std::string ids;    // the tab ids it gets, and whether the first says active
  };
  const Case cases[] = {
      {"https://docs.example/a#part", "{active:true,currentWindow:true}", "3 active"},
      {"https://docs.example/a", "{active:true}", "3 active"},          // the fragment aside
      {"https://gone.example/", "{active:true}", "2 active"},           // else the first web page
      {std::nullopt, "{active:true}", "2 active"},
      {"https://docs.example/a#part", "{}", "1,2,3,4"},                 // other queries as they were
      {"https://docs.example/a#part", "{active:false}", "1,2,3,4"},
  };
  for (const auto& c : cases) {
    const std::string setup = "window.chrome={tabs:{query:function(q,cb){var t=" + tabs +
                              ";if(cb){cb(t);return;}return Promise.resolve(t);}}};window.__r=null;window.__p=null;" +
                              popup_active_tab_script(c.active) + ";1";
    ASSERT_TRUE(evaluate(**view, setup)) << setup;
    const std::string show = "function(t){return t.map(function(x){return x.id}).join(',')+(t[0]&&t[0].active?' active':'')}";
    (void)evaluate(**view, "var show=" + show + ";chrome.tabs.query(" + c.query + ",function(t){window.__r=show(t)});"
                           "chrome.tabs.query(" + c.query + ").then(function(t){window.__p=show(t)});1");
    EXPECT_EQ(page_value(**view, "window.__r"), c.ids) << c.active.value_or("(none)") << " " << c.query;
    EXPECT_EQ(page_value(**view, "window.__p"), c.ids) << "promise form: " << c.query;
  }
  // A page without the extension API is left as it was.
  ASSERT_TRUE(evaluate(**view, "delete window.chrome;" + popup_active_tab_script("https://a.example/") + ";typeof window.chrome"));
  EXPECT_EQ(page_value(**view, "typeof window.chrome"), "undefined");
}

// An extension window's page (a plain view of the engine) asks for a new window: the
// engine makes none, the view's owner hears the address and the user's part in it.
TEST_F(ExtensionsEngineTest, APlainViewsNewWindowsReachItsOwner) {
  platform::ViewOptions v;
  v.label = "new_window_probe";
  v.bounds = {0, 0, 600, 400};
  auto view = shell->create_view(workspaces::workspace_window_label(kWs), v);
  ASSERT_TRUE(view) << view.error().message;
  std::vector<platform::PageWindowRequest> asked;
  (*view)->on_new_window([&](const platform::PageWindowRequest& r) { asked.push_back(r); });
  const std::string target = "http://127.0.0.1:" + std::to_string(port) + "/page";
  ASSERT_TRUE((*view)->load_html("<!doctype html><title>links</title><a id=a target=_blank href=\"" + target +
                                     "\" style=\"position:fixed;inset:0;display:block\">link</a>",
                                 "http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_TRUE(pump_until([&] { return (*view)->title() == "links"; }));
  native_press(**view, 200, 150);
  ASSERT_TRUE(pump_until([&] { return !asked.empty(); }));
  EXPECT_EQ(asked[0].url, target);
  EXPECT_TRUE(asked[0].user_gesture);
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(toplevel_titled("outside"), nullptr) << "the engine opened a window of its own";
}

}  // namespace
}  // namespace zv::extensions
