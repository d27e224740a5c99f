// Hostile pages on two loopback origins against the real engine and the program's tab
// views: each attack as a page would try it, beside the same thing done by the user's own
// press (xdotool, through the X server's XTest), which still works.
#include "platform/gtk/gtk_test_support.h"

#include <httplib.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "app/app.h"
#include "core/test_support.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "platform/gtk/gtk_platform.h"
#include "webviews/page_services.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"

#include "native_menu.h"
#include "native_press.h"
#include "tab_rows.h"

namespace zv::webviews {
namespace {

using namespace platform::gtk_test;

class HostilePagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServer::ready()) GTEST_SKIP() << "no X server for the GTK shell: " << XServer::why();
    dir = fs::temp_directory_path() / ("zv-hostile-" + std::to_string(::getpid()));
    fs::create_directories(dir / "pdf");
    ::setenv("ZORVANE_PRINT_PDF_DIR", (dir / "pdf").c_str(), 1);
    // The first origin: the hostile pages.
    site.Get("/storm", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("storm",
                           "var n=0;var t=setInterval(function(){window.open('/opened?q='+(n++));"
                           "if(n>=100){clearInterval(t);window.__done=1}},5);"),
                      "text/html");
    });
    site.Get("/button", [](const httplib::Request& req, httplib::Response& res) {
      const std::string action = req.has_param("do") ? req.get_param_value("do") : "open";
      const std::string js = action == "print"   ? "print()"
                             : action == "popup" ? "window.open('/opened?p=1','signin','width=420,height=360')"
                             // Larger than the screen, and asked to start below and right of it.
                             : action == "tallpopup"
                                 ? "window.open('/opened?p=2','tall','width=700,height=3000,left=5000,top=4000')"
                                 : "window.open('/opened?q=click')";
      res.set_content("<!doctype html><title>button</title><button id=b onclick=\"" + js +
                          "\" style=\"position:fixed;inset:0;width:100%;height:100%\">go</button>",
                      "text/html");
    });
    site.Get("/opened", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("opened", ""), "text/html");
    });
    site.Get("/link", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>link</title><a id=a href=\"/opened?via=menu\" "
                      "style=\"position:fixed;left:0;top:0;width:100%;height:100%;display:block\">link</a>",
                      "text/html");
    });
    site.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "file:///etc/passwd");
    });
    site.Get("/chain", [](const httplib::Request& req, httplib::Response& res) {
      const int k = req.has_param("k") ? std::atoi(req.get_param_value("k").c_str()) : 0;
      const std::string next = k < 3 ? "location.replace('/chain?k=" + std::to_string(k + 1) + "')" : "";
      res.set_content(page("chain " + std::to_string(k),
                           "var a=document.createElement('a');a.href='/file?k=" + std::to_string(k) +
                               "';a.download='f.txt';document.body.appendChild(a);a.click();"
                               "setTimeout(function(){" + next + "},400);"),
                      "text/html");
    });
    site.Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"f.txt\"");
      res.set_content("file", "application/octet-stream");
    });
    // Pages that move themselves between the two origins, or through a blob: page of their
    // own, downloading a file on each stop; the last stop shows a download link over the
    // whole page.
    site.Get("/hop", [this](const httplib::Request& req, httplib::Response& res) { hop(req, res, origin(), other_origin()); });
    site.Get("/blobhop", [this](const httplib::Request& req, httplib::Response& res) {
      const int k = req.has_param("k") ? std::atoi(req.get_param_value("k").c_str()) : 0;
      if (k >= 4) return res.set_content(link_page("blobhop done"), "text/html");
      const std::string blob_page =
          "<title>blob " + std::to_string(k) + "</title><script>var a=document.createElement('a');"
          "a.href=URL.createObjectURL(new Blob(['[Desktop Entry]'],{type:'application/octet-stream'}));"
          "a.download='evil.desktop';document.documentElement.appendChild(a);a.click();"
          "setTimeout(function(){location.href='" + origin() + "/blobhop?k=" + std::to_string(k + 1) + "'},500)</script>";
      res.set_content(page("blobhop " + std::to_string(k),
                           (k == 0 ? download_script("/file?first") : std::string()) +
                               "setTimeout(function(){location.href=URL.createObjectURL(new Blob([" +
                               js_text(blob_page) + "],{type:'text/html'}))},400);"),
                      "text/html");
    });
    site.Get("/five", [](const httplib::Request& req, httplib::Response& res) {
      const bool sized = req.has_param("popup");
      const std::string js = sized ? "for(var i=0;i<5;i++)window.open('/opened?p='+i,'w'+i+'_'+Math.random(),'width=420,height=360')"
                                   : "for(var i=0;i<5;i++)window.open('/opened?q='+i)";
      res.set_content("<!doctype html><title>five</title><button id=b onclick=\"" + js +
                          "\" style=\"position:fixed;inset:0;width:100%;height:100%\">go</button>",
                      "text/html");
    });
    port = site.bind_to_any_port("127.0.0.1");
    site_thread = std::thread([this] { site.listen_after_bind(); });
    // The second origin: frames of another site, and a second site for the tabs.
    other.Get("/frame", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string what = req.has_param("do") ? req.get_param_value("do") : "";
      std::string js;
      if (what == "open") js = "for(var i=0;i<20;i++)window.open('" + origin() + "/opened?frame='+i);";
      if (what == "print") js = "print();";
      if (what == "forge")
        js = "try{window.webkit.messageHandlers.zvpage.postMessage(JSON.stringify({t:'print',src:'frame',"
             "html:'<p>'+'x'.repeat(200)+'</p>',title:'Your bank statement'}))}catch(e){}"
             "try{window.webkit.messageHandlers.zviso.postMessage('{\"t\":\"crashreload\",\"n\":\"00\"}')}catch(e){}";
      res.set_content(page("frame", js), "text/html");
    });
    other.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "file:///etc/passwd");
    });
    other.Get("/typing", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>typing</title><input id=i>", "text/html");
    });
    other.Get("/refresh", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><meta http-equiv=refresh content=\"0;url=file:///etc/passwd\"><title>r</title>",
                      "text/html");
    });
    other.Get("/hop", [this](const httplib::Request& req, httplib::Response& res) { hop(req, res, other_origin(), origin()); });
    other.Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"g.txt\"");
      res.set_content("file", "application/octet-stream");
    });
    other_port = other.bind_to_any_port("127.0.0.1");
    other_thread = std::thread([this] { other.listen_after_bind(); });

    shell = platform::make_gtk_shell();
    app = std::make_unique<app::App>(*shell, app::AppOptions{.data_dir = dir, .worker_threads = 1});
    ASSERT_TRUE(app->setup());
    ASSERT_TRUE(app->open_main_window());
    {
      fs::create_directories(dir / "dl");
      auto db = app->states().get<store::DbState>().lock("test").value();
      ASSERT_TRUE(store::write_setting(*db, "download_dir", (dir / "dl").string()));
    }
    install_fake_tab_rows(app->states(), rows, opened);
    auto& p = page_service_seams(app->states());
    p.open_private_tab = [this](const std::string&, const std::string& url) { opened.push_back("private " + url); };
    p.may_auto_download = [this](const std::string&, const std::string& url, std::function<void(bool)> answer) {
      asked_downloads.push_back(url);
      answer(false);
    };
    p.tab_left_site = [this](const std::string& tab, const std::string& origin) {
      left_sites.push_back(tab + " " + origin);
    };
    platform::WindowOptions w;
    w.label = "ws_w1";
    w.title = "hostile pages";
    w.size = {900, 700};
    ASSERT_TRUE(shell->create_window(w));
  }

  void TearDown() override {
    ::unsetenv("ZORVANE_PRINT_PDF_DIR");
    if (app) app->shutdown();
    app.reset();
    shell.reset();
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    site.stop();
    other.stop();
    if (site_thread.joinable()) site_thread.join();
    if (other_thread.joinable()) other_thread.join();
    remove_folder_when_quiet(dir);
  }

  static std::string page(const std::string& title, const std::string& script) {
    return "<!doctype html><title>" + title + "</title><p>" + title + "</p><script>" + script + "</script>";
  }
  // `text` as a script's string literal that may stand inside a <script> element.
  static std::string js_text(const std::string& text) {
    std::string out = Json(text).dump();
    for (std::size_t at = 0; (at = out.find("</", at)) != std::string::npos; at += 3) out.replace(at, 2, "<\\/");
    return out;
  }
  // A script that downloads `path` of the page's own site with no press.
  static std::string download_script(const std::string& path) {
    return "var a=document.createElement('a');a.href='" + path + "';a.download='f.txt';"
           "document.body.appendChild(a);a.click();";
  }
  // A page whose one download link covers it.
  static std::string link_page(const std::string& title) {
    return "<!doctype html><title>" + title + "</title><a id=a href=\"/file?link\" download=\"f.txt\" "
           "style=\"position:fixed;left:0;top:0;width:100%;height:100%;display:block\">download</a>";
  }
  // One stop of a page hopping between `here` and `there`: a download, then the next stop.
  static void hop(const httplib::Request& req, httplib::Response& res, const std::string& here, const std::string& there) {
    const int k = req.has_param("k") ? std::atoi(req.get_param_value("k").c_str()) : 0;
    if (k >= 7) return res.set_content(link_page("hop done"), "text/html");
    (void)here;
    res.set_content(page("hop " + std::to_string(k), download_script("/file?k=" + std::to_string(k)) +
                                                          "setTimeout(function(){location.href='" + there +
                                                          "/hop?k=" + std::to_string(k + 1) + "'},400);"),
                    "text/html");
  }
  int downloaded() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir / "dl")) n += e.is_regular_file();
    return n;
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string other_origin() const { return "http://127.0.0.1:" + std::to_string(other_port); }

  // A tab of the workspace on `url`, shown in the window's tab area once its title is in.
  std::shared_ptr<platform::TabView> open(const std::string& tab, const std::string& url, const std::string& title,
                                          const std::string& workspace = "w1") {
    rows[tab] = TabRow{"", "", workspace, "w1", true, false, false};
    auto view = build_tab_webview(*app, {"ws_w1", "w1", workspace, tab, url, false, false});
    EXPECT_TRUE(view) << (view ? "" : view.error().message);
    if (!view) return nullptr;
    (*view)->set_bounds({0, 0, 600, 400});
    EXPECT_TRUE(pump_until([&] { return (*view)->title() == title; })) << "page did not load: " << url;
    return *view;
  }
  // A tab of each origin: the page under test ("t-1", the first) and a bystander with a
  // text field ("t-2", the other).
  std::pair<std::shared_ptr<platform::TabView>, std::shared_ptr<platform::TabView>> two_sites() {
    return {open("t-1", origin() + "/opened", "opened"), open("t-2", other_origin() + "/typing", "typing")};
  }
  TabViewEntry& entry(const std::string& tab) { return *webviews_state(app->states()).views.at(tab_webview_label(tab)); }

  // A real press of `button` at (x, y) of the view, through the X server.
  void press(platform::TabView& view, int x, int y, unsigned button = 1) { native_press(view, x, y, button); }

  // How many of the menu's own layers are over the page (the link label's never takes the
  // pointer): a script for `evaluate`.
  static inline const std::string kMenusUp =
      "Array.from(document.body.children).filter(function (e) {"
      " return e.style.zIndex === '2147483647' && e.style.pointerEvents !== 'none'; }).length";

  int pdfs() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir / "pdf")) n += e.path().extension() == ".pdf";
    return n;
  }

  fs::path dir;
  httplib::Server site, other;
  int port = 0, other_port = 0;
  std::thread site_thread, other_thread;
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<app::App> app;
  std::map<std::string, TabRow> rows;
  std::vector<std::string> opened;
  std::vector<std::string> asked_downloads;
  std::vector<std::string> left_sites;
};

TEST_F(HostilePagesTest, WindowOpenNeedsTheUsersPress) {
  testing::LogCapture log;
  auto storm = open("t-1", origin() + "/storm", "storm");
  ASSERT_TRUE(storm);
  ASSERT_TRUE(pump_until([&] { return evaluate(*storm, "window.__done === 1").value_or(Json(false)) == true; }));
  pump_until([&] { return entry("t-1").blocked.count >= 100; });
  EXPECT_TRUE(opened.empty()) << opened.size() << " tabs opened";
  EXPECT_EQ(entry("t-1").blocked.count, 100);
  EXPECT_EQ(log.count("newwindow BLOCKED"), 1) << "one line for the page";
  EXPECT_EQ(entry("t-1").blocked.last_url, origin() + "/opened?q=99");

  // A frame of another origin opens nothing either.
  evaluate(*storm, "var f=document.createElement('iframe');f.src='" + other_origin() +
                       "/frame?do=open';document.body.appendChild(f);1");
  pump_until([&] { return entry("t-1").blocked.count >= 120; });
  EXPECT_TRUE(opened.empty());

  // The user's own click: one tab.
  auto button = open("t-2", origin() + "/button", "button");
  ASSERT_TRUE(button);
  press(*button, 200, 150);
  EXPECT_TRUE(pump_until([&] { return !opened.empty(); }));
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(opened, std::vector<std::string>{origin() + "/opened?q=click"});
}

TEST_F(HostilePagesTest, PrintNeedsThePressAndNoPageForgesAPrintWindow) {
  testing::LogCapture log;
  const auto windows = shell->windows().size();
  auto view = open("t-1", origin() + "/button?do=print", "button");
  ASSERT_TRUE(view);
  // A forged frame print from the page's world and from a frame of another origin.
  evaluate(*view, "try{window.webkit.messageHandlers.zvpage.postMessage(JSON.stringify({t:'print',src:'frame',"
                  "html:'<p>'+'x'.repeat(200)+'</p>',title:'Your bank statement'}))}catch(e){};1");
  EXPECT_EQ(evaluate(*view, "typeof (window.webkit && window.webkit.messageHandlers.zvpage)").value(), "undefined");
  evaluate(*view, "var f=document.createElement('iframe');f.src='" + other_origin() +
                      "/frame?do=forge';document.body.appendChild(f);"
                      "var g=document.createElement('iframe');g.src='" + other_origin() +
                      "/frame?do=print';document.body.appendChild(g);1");
  // print() from a timer, with no press.
  evaluate(*view, "setTimeout(function(){print()},10);1");
  EXPECT_TRUE(pump_until([&] { return log.contains("print: tab=t-1 page print refused - no user gesture"); }));
  pump_until([] { return false; }, std::chrono::seconds(2));
  EXPECT_EQ(shell->windows().size(), windows) << "no print window";
  EXPECT_EQ(pdfs(), 0);
  EXPECT_FALSE(log.contains("dialog requested"));

  // print() from the user's click: one.
  press(*view, 200, 150);
  EXPECT_TRUE(pump_until([&] { return pdfs() == 1; }, kHangLimit));
  EXPECT_EQ(log.count("print: browser dialog requested ok tab=t-1"), 1);
  if (HasFailure()) for (const auto& l : log.lines()) std::fprintf(stderr, "LOG %s\n", l.c_str());
}

TEST_F(HostilePagesTest, ASiteThatReloadsItselfGetsOneFreeDownloadPerTab) {
  auto view = open("t-1", origin() + "/chain", "chain 0");
  ASSERT_TRUE(view);
  EXPECT_TRUE(pump_until([&] { return view->title() == "chain 3"; }, kHangLimit));
  EXPECT_TRUE(pump_until([&] { return asked_downloads.size() >= 1; }, kHangLimit));
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(asked_downloads.size(), 1u) << "the first went, the next asked once for the site, the user's no holds";
  for (const auto& url : asked_downloads) EXPECT_TRUE(url.starts_with(origin() + "/chain")) << url;
  EXPECT_EQ(std::count(left_sites.begin(), left_sites.end(), "t-1 " + origin()), 1) << "one site all along";
  view->load_url(other_origin() + "/typing");
  EXPECT_TRUE(pump_until([&] { return !left_sites.empty() && left_sites.back() == "t-1 " + other_origin(); }));
}

TEST_F(HostilePagesTest, TheMenuOpensOnlyForANativeRightClick) {
  auto view = open("t-1", origin() + "/link", "link");
  ASSERT_TRUE(view);
  // With words of the page's choosing selected: its own event reports no selection either.
  evaluate(*view, "var r=document.createRange();r.selectNodeContents(document.getElementById('a'));"
                  "getSelection().removeAllRanges();getSelection().addRange(r);"
                  "document.getElementById('a').dispatchEvent(new MouseEvent('contextmenu',"
                  "{bubbles:true,cancelable:true,clientX:50,clientY:50,button:2}));1");
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(shown_native_menu(), nullptr) << "a page's own event opens no menu";
  EXPECT_EQ(entry("t-1").services->menu_selection, "");
  evaluate(*view, "getSelection().removeAllRanges();1");

  press(*view, 40, 40, 3);
  ASSERT_TRUE(native_menu_shows());
  EXPECT_EQ(evaluate(*view, kMenusUp).value(), 0) << "nothing of the menu is in the page";
  ASSERT_NO_FATAL_FAILURE(native_menu_pick("Open in Private Tab"));
  EXPECT_TRUE(pump_until([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{"private " + origin() + "/opened?via=menu"});
}

// The menu of a right-click inside a frame of the page's own site: one there at load, the
// same frame on its next document, and a frame the page adds later.
TEST_F(HostilePagesTest, TheMenuOpensInTheFramesOfThePagesOwnSite) {
  auto view = open("t-1", origin() + "/opened", "opened");
  ASSERT_TRUE(view);
  const auto frame_on = [&](const std::string& id, const std::string& path) {
    evaluate(*view, "var f=document.getElementById('" + id + "');if(!f){f=document.createElement('iframe');f.id='" + id +
                        "';f.style.cssText='position:fixed;left:0;top:0;width:100%;height:100%;border:0';"
                        "document.body.appendChild(f)}f.src='" + path + "';1");
    return pump_until([&] {
      return evaluate(*view, "(function(){var f=document.getElementById('" + id + "');var d=f&&f.contentDocument;"
                             "return !!d&&d.readyState==='complete'&&d.location.pathname+d.location.search==='" + path + "'})()")
                 .value_or(Json(false)) == Json(true);
    });
  };
  const auto menu_opens = [&] {
    press(*view, 40, 40, 3);
    const bool up = native_menu_shows();
    const auto labels = native_menu_labels();
    native_menu_escape();
    return up && !labels.empty() && labels.front() == "Back" && labels.back() == "Inspect";
  };
  ASSERT_TRUE(frame_on("f", "/opened"));
  EXPECT_TRUE(menu_opens()) << "in a frame that was there";
  ASSERT_TRUE(frame_on("f", "/opened?next=1"));
  EXPECT_TRUE(menu_opens()) << "in the frame's next document";
  evaluate(*view, "document.getElementById('f').remove();1");
  ASSERT_TRUE(frame_on("g", "/opened"));
  EXPECT_TRUE(menu_opens()) << "in a frame added later";
}

TEST_F(HostilePagesTest, ALocalFileIsOutOfReachAndItsCrashIsNoLoop) {
  testing::LogCapture log;
  auto [view, bystander] = two_sites();
  ASSERT_TRUE(view && bystander);
  // Navigations to a local file, of the page and of a frame, go nowhere.
  evaluate(*view, "location.href='file:///etc/passwd';1");
  evaluate(*view, "var f=document.createElement('iframe');f.id='f';f.src='file:///etc/passwd';"
                  "document.body.appendChild(f);1");
  pump_until([] { return false; }, std::chrono::seconds(2));
  EXPECT_FALSE(log.contains("PROCESS_FAILED"));
  EXPECT_EQ(view->url(), origin() + "/opened");
  EXPECT_EQ(evaluate(*view, "document.title").value(), "opened") << "the page still answers";

  // A server's 302 to a file reaches no decision of the program: the engine ends the
  // page's process by itself. The tab stays on the crash page: no reload into the same
  // crash, no repair scheduled, and the other site's tab goes on.
  evaluate(*view, "location.href='/redirect';1");
  EXPECT_TRUE(pump_until([&] { return log.contains("PROCESS_FAILED tab=t-1 -> crash page"); }));
  pump_until([] { return false; }, std::chrono::seconds(25));  // past every stall fuse
  EXPECT_EQ(log.count("PROCESS_FAILED tab=t-1 kind=1"), 1) << "one crash, not a loop";
  EXPECT_FALSE(log.contains("recovery: navigate issued"));
  EXPECT_FALSE(fs::exists(dir / "workspaces" / "w1" / "repair.pending"));
  EXPECT_FALSE(log.contains("PROCESS_FAILED tab=t-2"));
  EXPECT_EQ(evaluate(*bystander, "document.title").value(), "typing");
  if (HasFailure()) for (const auto& l : log.lines()) std::fprintf(stderr, "LOG %s\n", l.c_str());
}

// A frame of another site that its server redirects to a file: the engine ends the page's
// process as it does for the top document (no decision of the program comes first). The
// tab shows the crash page once, the file's text reaches no page, the other tab goes on.
TEST_F(HostilePagesTest, AFramesRedirectToALocalFileEndsOnlyItsOwnTabOnce) {
  testing::LogCapture log;
  auto [view, bystander] = two_sites();
  ASSERT_TRUE(view && bystander);
  evaluate(*bystander, "document.getElementById('i').value='typed text';1");
  evaluate(*view, "var h=document.createElement('iframe');h.src='" + other_origin() + "/redirect';"
                  "document.body.appendChild(h);1");
  EXPECT_TRUE(pump_until([&] { return log.contains("PROCESS_FAILED tab=t-1 -> crash page"); }));
  pump_until([] { return false; }, std::chrono::seconds(3));
  EXPECT_EQ(log.count("PROCESS_FAILED tab=t-1 kind=1"), 1);
  EXPECT_FALSE(log.contains("PROCESS_FAILED tab=t-2"));
  EXPECT_EQ(evaluate(*bystander, "document.getElementById('i').value").value(), "typed text");
  const auto text = evaluate(*view, "document.documentElement.innerText");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->get<std::string>().find("root:"), std::string::npos) << "the file's text reached the tab";
  EXPECT_FALSE(fs::exists(dir / "workspaces" / "w1" / "repair.pending"));
  if (HasFailure()) for (const auto& l : log.lines()) std::fprintf(stderr, "LOG %s\n", l.c_str());
}

TEST_F(HostilePagesTest, OneSitesCrashLeavesTheOtherSitesTab) {
  testing::LogCapture log;
  auto [a, b] = two_sites();
  ASSERT_TRUE(a && b);
  evaluate(*b, "document.getElementById('i').value='typed text';1");
  ASSERT_TRUE(a->terminate());
  EXPECT_TRUE(pump_until([&] { return log.contains("PROCESS_FAILED tab=t-1 -> crash page"); }));
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_FALSE(log.contains("PROCESS_FAILED tab=t-2"));
  EXPECT_EQ(evaluate(*b, "document.getElementById('i').value").value(), "typed text");
  EXPECT_EQ(b->url(), other_origin() + "/typing");
}

TEST_F(HostilePagesTest, APopupShowsItsSiteAndTheLinkLabelTakesNoMessages) {
  auto view = open("t-1", origin() + "/button?do=popup", "button");
  ASSERT_TRUE(view);
  // The link label of the top window ignores what a page posts to it.
  evaluate(*view, "window.postMessage({__zorvaneLinkStatus:'https://bank.example/'},'*');1");
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(evaluate(*view, "document.querySelectorAll('div[style*=\"66vw\"]').length").value(), 0);

  // The user's click opens the sign-in popup: its site is in a strip and leads its title.
  press(*view, 200, 150);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  GtkWindow* window = nullptr;
  EXPECT_TRUE(pump_until([&] { return (window = toplevel_titled(host + " - opened")) != nullptr; }));
  ASSERT_TRUE(window);
  GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(window));
  std::string strip;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(overlay));
  for (GList* k = kids; k; k = k->next)
    if (GTK_IS_LABEL(k->data)) strip = gtk_label_get_text(GTK_LABEL(k->data));
  g_list_free(kids);
  EXPECT_EQ(strip, host);
}

// A popup that asks for more room than the screen has, or a place beyond it, opens within
// the work area of the opener's monitor, whole.
TEST_F(HostilePagesTest, APopupOpensWithinTheScreensWorkArea) {
  auto view = open("t-1", origin() + "/button?do=tallpopup", "button");
  ASSERT_TRUE(view);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  GtkWindow* window = nullptr;
  // A press the X server drops, or that comes before the page takes presses, is made again.
  for (int i = 0; i < 5 && !window; ++i) {
    press(*view, 200, 150);
    pump_until([&] { return (window = toplevel_titled(host + " - opened")) != nullptr; }, std::chrono::seconds(5));
  }
  ASSERT_TRUE(window) << "no popup opened";
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  GdkDisplay* display = gdk_display_get_default();
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(window))), &area);
  GdkRectangle frame{};
  // The window's place is the X server's once it is shown.
  EXPECT_TRUE(pump_until([&] {
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window)), &frame);
    return frame.x >= area.x && frame.y >= area.y && frame.x + frame.width <= area.x + area.width &&
           frame.y + frame.height <= area.y + area.height;
  })) << "frame " << frame.x << "," << frame.y << " " << frame.width << "x" << frame.height << " in the work area "
      << area.x << "," << area.y << " " << area.width << "x" << area.height;
}

// A frame of another site that sends itself to a local file, by its server's redirect or
// by a refresh of its own: whatever the engine does with the page's process, the tab keeps
// the address and title of the page the user opened, the crash page names that page, and
// no run of such crashes offers the repair.
TEST_F(HostilePagesTest, AFramesWayToALocalFileNeverTakesTheTabsAddressTitleOrRepair) {
  auto [view, bystander] = two_sites();
  ASSERT_TRUE(view && bystander);
  const std::string page = origin() + "/opened";
  const std::string other_port_text = ":" + std::to_string(other_port);
  for (const char* frame : {"/redirect", "/refresh", "/redirect", "/refresh"}) {
    testing::LogCapture log;
    evaluate(*view, "var h=document.createElement('iframe');h.src='" + other_origin() + frame +
                        "';document.body.appendChild(h);1");
    const bool crashed = pump_until([&] { return log.contains("PROCESS_FAILED tab=t-1 -> crash page"); },
                                    std::chrono::seconds(5));
    pump_until([] { return false; }, std::chrono::seconds(1));
    std::fprintf(stderr, "frame %s: crashed=%d guard=%d\n", frame, crashed, log.contains("nav guard t-1"));
    EXPECT_EQ(rows["t-1"].url, page) << frame;
    EXPECT_EQ(rows["t-1"].title.find(other_port_text), std::string::npos) << frame << ": " << rows["t-1"].title;
    EXPECT_EQ(view->url(), page) << frame;
    if (crashed) {
      // The crash page is put in the view after the line is logged: a busy machine shows it
      // a moment later.
      std::string shown;
      pump_until([&] {
        const auto text = evaluate(*view, "document.body ? document.body.innerText : ''");
        shown = text && text->is_string() ? text->get<std::string>() : "";
        return shown.find("127.0.0.1:" + std::to_string(port)) != std::string::npos;
      });
      EXPECT_NE(shown.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << frame << ": " << shown;
      EXPECT_EQ(shown.find(other_port_text), std::string::npos) << shown;
      EXPECT_EQ(shown.find("Repair &"), std::string::npos) << frame << ": " << shown;
      // The user reloads the page.
      view->load_url(page);
      EXPECT_TRUE(pump_until([&] { return view->title() == "opened"; })) << frame;
    }
    if (HasFailure()) for (const auto& l : log.lines()) std::fprintf(stderr, "LOG %s\n", l.c_str());
  }
  EXPECT_FALSE(fs::exists(dir / "workspaces" / "w1" / "repair.pending"));
}

// A page that moves itself (between its two origins, or through blob: pages of its own)
// gets its one free download in the tab, then a question per site; the fixture's user
// says no to each. A press on a download link still downloads at once.
TEST_F(HostilePagesTest, DownloadsOfAPageThatMovesItselfWaitForTheUser) {
  struct Case {
    std::string tab, start, done;
    std::size_t questions;  // one per site the page showed
  } cases[] = {
      {"t-1", origin() + "/hop", "hop done", 2},
      {"t-2", origin() + "/blobhop", "blobhop done", 1},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    asked_downloads.clear();
    const int before = downloaded();
    auto view = open(c.tab, c.start, c.start.ends_with("/hop") ? "hop 0" : "blobhop 0");
    ASSERT_TRUE(view);
    ASSERT_TRUE(pump_until([&] { return view->title() == c.done; }, std::chrono::seconds(40)))
        << c.start << " stopped at " << view->title();
    pump_until([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(downloaded(), before + 1) << c.start << ": only the first landed";
    EXPECT_EQ(asked_downloads.size(), c.questions) << c.start;
    EXPECT_FALSE(log.contains("evil.desktop")) << "no page-made name in the log";
    EXPECT_GE(log.count("DOWNLOAD automatic download refused tab=" + c.tab), 1);

    // The user's press on the page's link: downloaded at once, no question.
    press(*view, 200, 150);
    EXPECT_TRUE(pump_until([&] { return downloaded() == before + 2; })) << c.start;
    EXPECT_TRUE(pump_until([&] { return running_downloads(*app, "w1") == 0; })) << c.start;
    EXPECT_EQ(asked_downloads.size(), c.questions);
    std::fprintf(stderr, "%s: %d files, %zu questions\n", c.start.c_str(), downloaded() - before, asked_downloads.size());
    if (HasFailure()) for (const auto& l : log.lines()) std::fprintf(stderr, "LOG %s\n", l.c_str());
  }
}

// One press opens one window: the page's further calls in the same click are blocked and
// counted for the tab's "Pop-up blocked" notice; the next press opens the next one.
TEST_F(HostilePagesTest, OnePressOpensOneWindowOrTab) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  auto popups = [&] {
    int n = 0;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next) {
      const char* title = gtk_window_get_title(GTK_WINDOW(t->data));
      n += title && std::string(title) == host + " - opened" && gtk_widget_get_visible(GTK_WIDGET(t->data));
    }
    g_list_free(tops);
    return n;
  };
  struct Case {
    std::string tab, url;
    std::function<int()> windows;
  } cases[] = {
      {"t-1", origin() + "/five", [&] { return static_cast<int>(opened.size()); }},
      {"t-2", origin() + "/five?popup=1", popups},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    auto view = open(c.tab, c.url, "five");
    ASSERT_TRUE(view);
    press(*view, 200, 150);
    EXPECT_TRUE(pump_until([&] { return c.windows() >= 1 && entry(c.tab).blocked.count >= 4; })) << c.url;
    pump_until([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(c.windows(), 1) << c.url;
    EXPECT_EQ(entry(c.tab).blocked.count, 4) << c.url;
    EXPECT_EQ(log.count("newwindow BLOCKED tab=" + c.tab), 1) << "one line for the page";
    EXPECT_TRUE(log.contains("the press opened a window already"));
    press(*view, 200, 150);
    EXPECT_TRUE(pump_until([&] { return c.windows() == 2; })) << c.url << ": the next press opens the next one";
    if (HasFailure()) for (const auto& l : log.lines()) std::fprintf(stderr, "LOG %s\n", l.c_str());
  }
  EXPECT_EQ(opened, (std::vector<std::string>{origin() + "/opened?q=0", origin() + "/opened?q=0"}));
}

}  // namespace
}  // namespace zv::webviews
