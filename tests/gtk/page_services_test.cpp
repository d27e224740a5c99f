// Page services on the real engine with loopback pages: a download with a hostile name, a
// sign-in popup that keeps window.opener, and a frame printed from its own window to PDF.
#include "platform/gtk/gtk_test_support.h"

#include <httplib.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "app/app.h"
#include "core/test_support.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/notify.h"
#include "store/db_state.h"
#include "store/private_files.h"
#include "store/settings.h"
#include "tabs/rows.h"
#include "webviews/page_service_commands.h"
#include "webviews/popups.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"

#include "native_menu.h"
#include "native_press.h"

namespace zv::webviews {
namespace {

using namespace platform::gtk_test;

class PageServicesEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServer::ready()) GTEST_SKIP() << "no X server for the GTK shell: " << XServer::why();
    dir = fs::temp_directory_path() / ("zv-pagesvc-" + std::to_string(::getpid()));
    fs::create_directories(dir / "dl");
    fs::create_directories(dir / "pdf");
    std::ofstream(dir / "dl" / "report.pdf") << "mine";
    ::setenv("ZORVANE_PRINT_PDF_DIR", (dir / "pdf").c_str(), 1);
    server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>outside</title><p>page</p>", "text/html");
    });
    server.Get("/evil", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"../../evil.sh\"");
      res.set_content(std::string(100000, 'z'), "application/octet-stream");
    });
    server.Get("/report", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"q3 report.pdf\"");
      res.set_content(std::string(5000, 'r'), "application/pdf");
    });
    server.Get("/cookie", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "zv=1; Path=/; Max-Age=3600");
      res.set_content("<!doctype html><title>outside</title><script>localStorage.setItem('k','v')</script>",
                      "text/html");
    });
    server.Get("/field", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>outside</title><body style='margin:0'>"
                      "<textarea id=t spellcheck=true lang=en style='position:absolute;left:20px;top:20px;"
                      "width:400px;height:80px;font:20px monospace'>helo</textarea></body>",
                      "text/html");
    });
    server.Get("/popup", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><script>document.title = window.opener ? 'has opener' : 'no opener'</script>",
                      "text/html");
    });
    server.Get("/link", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>outside</title><body style='margin:0'>"
                      "<a id=l href='/page' style='position:absolute;left:20px;top:20px;font:24px sans-serif'>"
                      "a link</a>",
                      "text/html");
    });
    // A page whose one button fills it and opens a window: a popup needs the user's press.
    server.Get("/opener", [](const httplib::Request& req, httplib::Response& res) {
      const std::string to = req.get_param_value("to");
      res.set_content("<!doctype html><title>outside</title><body style='margin:0'><button onclick=\"window.__w="
                      "window.open('" + to + "','signin','width=500,height=600')\" "
                      "style='position:fixed;inset:0;width:100%;height:100%'>open</button>",
                      "text/html");
    });
    server.Get("/signin", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>Sign in</title><body style='font:16px sans-serif;padding:24px'>"
                      "<h2>Sign in</h2><p><input placeholder='Email'></p><p><input type=password "
                      "placeholder='Password'></p><button>Next</button>"
                      "<p id=o></p><script>document.getElementById('o').textContent = window.opener ? "
                      "'opener kept' : 'no opener'; document.title = 'signed page'</script>",
                      "text/html");
    });
    // A page whose source is looked at: its script would change the title and its markup
    // is its own; it says which of the profile's cookies came with the request.
    server.Get("/source", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<!doctype html><title>outside</title><script>document.title='ran'</script>"
                      "<p class=x>caf\xc3\xa9 &amp; <b>bold</b></p><!-- cookie: " + req.get_header_value("Cookie") + " -->",
                      "text/html; charset=utf-8");
    });
    // Files a test puts up: path to type, Content-Disposition and body.
    server.Get("/files/.*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard l(files_mutex);
      auto it = files.find(req.path);
      if (it == files.end()) {
        res.status = 404;
        return;
      }
      if (it->second.mime == "redirect") return res.set_redirect(it->second.body);
      if (!it->second.disposition.empty()) res.set_header("Content-Disposition", it->second.disposition);
      res.set_content(it->second.body, it->second.mime);
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    shell = platform::make_gtk_shell();
    app = std::make_unique<app::App>(*shell, app::AppOptions{.data_dir = dir / "data", .worker_threads = 1});
    ASSERT_TRUE(app->setup());
    ASSERT_TRUE(app->open_main_window());
    auto& s = tab_model_seams(app->states());
    s.tab_row = [](const std::string&) -> std::optional<TabRow> { return TabRow{"", "", "w1", "w1", true}; };
    {
      auto db = app->states().get<store::DbState>().lock("test").value();
      ASSERT_TRUE(store::write_setting(*db, "download_dir", (dir / "dl").string()));
    }
    platform::WindowOptions w;
    w.label = "ws_w1";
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
    server.stop();
    if (thread.joinable()) thread.join();
    // The engine's processes may still be writing their last files into the folder as it goes.
    zv::testing::remove_again_at_exit(dir);
    std::error_code ec;
    EXPECT_TRUE(pump_until([&] {
      fs::remove_all(dir, ec);
      return !ec && !fs::exists(dir);
    })) << dir << ": " << ec.message();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::shared_ptr<platform::TabView> open(const std::string& tab = "t-1", std::string url = "") {
    if (url.empty()) url = origin() + "/page";
    auto view = build_tab_webview(*app, {"ws_w1", "w1", "w1", tab, url, false, false});
    EXPECT_TRUE(view) << (view ? "" : view.error().message);
    if (!view) return nullptr;
    EXPECT_TRUE(pump_until([&] { return (*view)->title() == "outside"; })) << "page did not load";
    return *view;
  }
  // The workspace window titled `title`, kept over the others, with the view 800 x 500 at
  // its top left; none when the toolkit has no such window.
  GtkWindow* window_on_top(platform::TabView& view, const std::string& title) {
    view.set_bounds({0, 0, 800, 500});
    shell->find_window("ws_w1")->set_title(title);
    GtkWindow* top = toplevel_titled(title);
    if (!top) return nullptr;
    gtk_window_set_keep_above(top, TRUE);
    gtk_window_present(top);
    return top;
  }
  // The user's own click in the middle of a view placed at the window's top left.
  void click_in(platform::TabView& view) {
    ASSERT_EQ(std::system("command -v xdotool >/dev/null 2>&1"), 0) << "xdotool is not installed";
    view.set_bounds({0, 0, 800, 500});
    // The page is laid out at its place before the press lands on it.
    ASSERT_TRUE(pump_until([&] { return evaluate(view, "innerWidth").value_or(Json(0)) == 800; }));
    auto window = shell->find_window("ws_w1");
    window->set_title("popup opener");
    GtkWindow* top = toplevel_titled("popup opener");
    ASSERT_TRUE(top);
    gtk_window_set_keep_above(top, TRUE);
    ASSERT_TRUE(raise_and_wait_mapped(top)) << "the opener's window never showed";
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(top)), &x, &y);
    const std::string click = "xdotool mousemove " + std::to_string(x + 200) + " " + std::to_string(y + 150) + " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    gtk_window_set_keep_above(top, FALSE);
  }
  std::string row_state() {
    auto db = app->states().get<store::DbState>().lock("test").value();
    return db->query_value<std::string>("SELECT state FROM downloads").value().value_or("");
  }

  struct File {
    std::string mime, disposition, body;
  };
  std::mutex files_mutex;
  std::map<std::string, File> files;
  fs::path dir;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<app::App> app;
};

TEST_F(PageServicesEngineTest, AHostileDownloadNameStaysInTheFolderAndNeverOverwrites) {
  auto view = open();
  ASSERT_TRUE(view);
  evaluate(*view, "location.href = '/evil'; 1");
  ASSERT_TRUE(pump_until([&] { return row_state() == "completed"; }, kHangLimit)) << row_state();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "dl")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "report.pdf");
  const auto saved = dir / "dl" / names[0];
  EXPECT_EQ(fs::file_size(saved), 100000u) << names[0];
  std::ifstream mine(dir / "dl" / "report.pdf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine");
  EXPECT_FALSE(fs::exists(dir / "evil.sh"));
  EXPECT_FALSE(fs::exists(dir / "data" / "evil.sh"));
}

// A 2 x 2 PNG, which the engine shows as an image.
std::string tiny_png() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2);
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  gchar* bytes = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  std::string out = saved ? std::string(bytes, size) : std::string();
  g_free(bytes);
  return out;
}

// A plain link to a file: what the engine cannot show, or what comes as an attachment, is
// saved in the download folder like any download, the tab stays on its page and the file
// leaves no history; what the engine shows stays a page.
TEST_F(PageServicesEngineTest, APlainLinkToAFileDownloadsItAndWhatTheEngineShowsStaysAPage) {
  struct Case {
    const char* path;
    const char* mime;
    const char* disposition;
    std::string body;
    bool download;
  } cases[] = {
      {"/files/report.zip", "application/zip", "", std::string(3000, 'z'), true},
      {"/files/q4.pdf", "application/pdf", "attachment; filename=\"q4.pdf\"", "%PDF-1.4\n" + std::string(2000, 'p'), true},
      {"/files/blob", "application/octet-stream", "", std::string(1234, 'o'), true},
      {"/files/notes.html", "text/html", "", "<!doctype html><title>notes</title><p>shown", false},
      {"/files/pic.png", "image/png", "", tiny_png(), false},
      // A download link that sends the browser on to the file: neither address is a visit.
      {"/files/get?report=7", "redirect", "", "/files/archive.zip", true},
  };
  ASSERT_FALSE(cases[4].body.empty());
  {
    std::lock_guard l(files_mutex);
    for (const auto& c : cases) files[std::string(c.path).substr(0, std::string(c.path).find('?'))] = {c.mime, c.disposition, c.body};
    files["/files/archive.zip"] = {"application/zip", "", std::string(777, 'a')};
  }
  // The tab's row as the tab model keeps it: the navigation writes it.
  std::map<std::string, std::string> rows;
  auto& seams = tab_model_seams(app->states());
  seams.tab_row = [&rows](const std::string& id) -> std::optional<TabRow> {
    return TabRow{rows[id], "", "w1", "w1", true};
  };
  seams.write_navigation = [&rows](const std::string& id, const std::string& url, const std::optional<std::string>&,
                                   bool) { rows[id] = url; };
  auto query = [&](const std::string& sql, const std::string& url) {
    auto db = app->states().get<store::DbState>().lock("test").value();
    return db->query_value<std::string>(sql, url).value().value_or("");
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string tab = "t-" + std::to_string(++n);
    auto view = open(tab);
    ASSERT_TRUE(view);
    const std::string page = origin() + "/page";
    const std::string asked = origin() + c.path;
    const bool redirect = std::string(c.mime) == "redirect";
    const std::string file = redirect ? origin() + c.body : asked;
    const std::size_t size = redirect ? 777 : c.body.size();
    evaluate(*view, "location.href = '" + std::string(c.path) + "'; 1");
    if (!c.download) {
      ASSERT_TRUE(pump_until([&] { return view->url() == file && !view->title().empty() && view->title() != "outside"; },
                             kHangLimit)) << view->url() << " " << view->title();
      EXPECT_EQ(query("SELECT CAST(COUNT(*) AS TEXT) FROM downloads WHERE url = ?1", file), "0");
      EXPECT_EQ(query("SELECT CAST(COUNT(*) AS TEXT) FROM browsing_history WHERE url = ?1", file), "1");
      continue;
    }
    const std::string name = file.substr(file.rfind('/') + 1);
    ASSERT_TRUE(pump_until([&] { return query("SELECT state FROM downloads WHERE filename = ?1", name) == "completed"; },
                           kHangLimit)) << query("SELECT state FROM downloads WHERE filename = ?1", name);
    const fs::path saved = query("SELECT path FROM downloads WHERE filename = ?1", name);
    EXPECT_EQ(saved.parent_path(), dir / "dl");
    EXPECT_EQ(fs::file_size(saved), size);
    // The engine's fall back to the page it showed comes after the file's answer.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(view->url(), page);
    EXPECT_EQ(rows[tab], page) << "the tab stays on its page";
    EXPECT_EQ(query("SELECT CAST(COUNT(*) AS TEXT) FROM browsing_history WHERE url = ?1", file), "0");
    EXPECT_EQ(query("SELECT CAST(COUNT(*) AS TEXT) FROM browsing_history WHERE url = ?1", asked), "0");
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "dl")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"archive.zip", "blob", "q4.pdf", "report.pdf", "report.zip"}));
  for (const auto& e : fs::recursive_directory_iterator(dir / "data"))
    EXPECT_NE(e.path().filename(), "report.zip") << e.path();
}

// The alerts the program raised (main thread only here).
struct RecordingNotifier final : platform::Notifier {
  bool notify(const std::string& title, const std::string& body) override {
    alerts.emplace_back(title, body);
    return true;
  }
  std::vector<std::pair<std::string, std::string>> alerts;
};

// Points the desktop's download folder (as GLib reads it) at `folder` through a user-dirs
// file of the test's own, and puts the caller's back when it goes.
class DesktopDownloadFolder {
 public:
  DesktopDownloadFolder(const fs::path& config) : config_(config) {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    fs::create_directories(config_);
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  ~DesktopDownloadFolder() {
    if (old_) {
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    g_reload_user_special_dirs_cache();
  }
  void point_at(const fs::path& folder) {
    std::ofstream(config_ / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << folder.string() << "\"\n";
    g_reload_user_special_dirs_cache();
  }

 private:
  fs::path config_;
  std::optional<std::string> old_;
};

TEST_F(PageServicesEngineTest, AMissingDownloadFolderIsMadeAndOneThatCannotBeIsToldOf) {
  auto alerts = std::make_shared<RecordingNotifier>();
  app->states().manage<platform::Notifier>(alerts);
  {
    auto db = app->states().get<store::DbState>().lock("test").value();
    ASSERT_TRUE(store::write_setting(*db, "download_dir", ""));
  }
  DesktopDownloadFolder desktop(dir / "config");
  const fs::path missing = dir / "home" / "Downloads";
  desktop.point_at(missing);
  ASSERT_EQ(shell->download_dir(), missing.string());
  auto view = open();
  ASSERT_TRUE(view);
  evaluate(*view, "location.href = '/report'; 1");
  ASSERT_TRUE(pump_until([&] { return row_state() == "completed"; }, kHangLimit)) << row_state();
  ASSERT_TRUE(fs::is_directory(missing));
  EXPECT_EQ(fs::file_size(missing / "q3 report.pdf"), 5000u);
  EXPECT_TRUE(alerts->alerts.empty());

  // Tests run as root, whom no mode bit stops: a file stands where the folder's parent would.
  std::ofstream(dir / "blocked") << "x";
  desktop.point_at(dir / "blocked" / "Downloads");
  auto second = open("t-2");  // a document's second download without a click would need the user's word
  ASSERT_TRUE(second);
  evaluate(*second, "location.href = '/report'; 1");
  ASSERT_TRUE(pump_until([&] { return !alerts->alerts.empty(); }, kHangLimit));
  const auto told = alerts->alerts.front();
  EXPECT_EQ(told.first, "Download failed");
  EXPECT_EQ(told.second, "q3 report.pdf: the download folder " + (dir / "blocked" / "Downloads").string() +
                           " cannot be created (Not a directory)");
  auto db = app->states().get<store::DbState>().lock("test").value();
  EXPECT_EQ(db->query_value<std::int64_t>("SELECT COUNT(*) FROM downloads").value().value_or(-1), 1)
      << "the refused download left no row";
}

TEST_F(PageServicesEngineTest, ASizedWindowOpenIsAPopupWhoseOpenerAnswersAndWhichCloses) {
  auto view = open("t-1", origin() + "/opener?to=/popup");
  ASSERT_TRUE(view);
  click_in(*view);
  ASSERT_TRUE(pump_until([&] {
    for (const auto& w : shell->windows()) {
      if (!w->label().starts_with("popup_")) continue;
      auto v = shell->find_view(w->label() + "_view");
      if (v && v->title() == "has opener") return true;
    }
    return false;
  }, kHangLimit));
  EXPECT_EQ(open_popup_count(*app, "t-1"), 1);
  evaluate(*view, "window.__w.close(); 1");
  EXPECT_TRUE(pump_until([&] { return open_popup_count(*app, "t-1") == 0; }, kHangLimit));
}

TEST_F(PageServicesEngineTest, AFrameDocumentPrintsToPdfFromItsOwnWindow) {
  auto view = open();
  ASSERT_TRUE(view);
  const Json message{{"t", "print"}, {"src", "frame"}, {"via", "call"}, {"top", false},
                     {"html", "<html><head></head><body><h1>Invoice 42</h1><p>" + std::string(200, 'x') +
                                  "</p><script>document.title='ran'</script></body></html>"},
                     {"base", origin() + "/"}, {"title", "Invoice"}};
  print_frame_document(*app, *view, message, "t-1");
  fs::path printed;
  ASSERT_TRUE(pump_until([&] {
    for (const auto& e : fs::directory_iterator(dir / "pdf"))
      if (e.path().extension() == ".pdf" && fs::file_size(e.path()) > 0) {
        printed = e.path();
        return true;
      }
    return false;
  }, kHangLimit));
  // The file printed for the user has the modes every file handed to the user has (their
  // umask's), not the program's private 0600.
  const auto mode = [](const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  const fs::path handed = dir / "handed";
  std::ofstream(handed) << "x";
  ::chmod(handed.c_str(), 0600);
  store::hand_to_user(handed);
  ASSERT_NE(mode(handed), 0600u) << "the user's umask gives group or others no read: nothing to tell apart";
  EXPECT_TRUE(pump_until([&] { return mode(printed) == mode(handed); }, kHangLimit)) << std::oct << mode(printed);
}

TEST_F(PageServicesEngineTest, ClearingOneSiteLeavesTheOthersCookieAndStorage) {
  const std::string local = "http://localhost:" + std::to_string(port) + "/cookie";
  const std::string loop = origin() + "/cookie";
  {
    auto db = app->states().get<store::DbState>().lock("test").value();
    ASSERT_TRUE(tabs::insert_tab(*db, {"t-1", "w1", "w1", loop, std::nullopt, 0, true, false}));
  }
  auto a = open("t-1", loop);
  auto b = open("t-2", local);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(evaluate(*a, "document.cookie").value(), "zv=1");
  const auto cleared = clear_site_data(*app, "t-1");
  ASSERT_TRUE(cleared) << cleared.error().message;
  // The reload after the clear sets the cookie again: look before the page's script runs.
  ASSERT_TRUE(pump_until([&] {
    auto c = evaluate(*b, "document.cookie + '|' + localStorage.getItem('k')");
    return c && *c == "zv=1|v";
  }));
  testing::LogCapture log;
  EXPECT_TRUE(pump_until([&] { return evaluate(*a, "performance.navigation.type").value_or(0) == 1; }))
      << "the tab reloaded";
}

TEST_F(PageServicesEngineTest, APageNotificationReachesTheHandler) {
  auto& s = tab_model_seams(app->states());
  s.on_permission = [](const std::string&, std::shared_ptr<void> request, const std::string&) {
    std::static_pointer_cast<platform::PermissionRequest>(request)->allow();
  };
  auto view = open();
  ASSERT_TRUE(view);
  testing::LogCapture log;
  evaluate(*view, "Notification.requestPermission().then(function(p){ new Notification('hi there'); }); 1");
  EXPECT_TRUE(pump_until([&] { return log.contains("MAILNOTIF from=" + origin() + " title_len=8"); }));
}

TEST_F(PageServicesEngineTest, ARightClickOnAMisspeltWordShowsGuessesAndAGuessReplacesIt) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  auto view = open("t-1", origin() + "/field");
  ASSERT_TRUE(view);
  GtkWindow* top = window_on_top(*view, "page menu screenshot");
  ASSERT_TRUE(top);
  evaluate(*view, "var t = document.getElementById('t'); t.focus(); t.setSelectionRange(4, 4); 1");
  pump_until([] { return false; }, std::chrono::seconds(1));  // the spell checker marks the word
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(top)), &x, &y);
  const std::string click = "xdotool mousemove " + std::to_string(x + 40) + " " + std::to_string(y + 34) + " click 3";
  ASSERT_EQ(std::system(click.c_str()), 0);
  // The engine's guesses head the program's menu, in the toolkit's window.
  ASSERT_TRUE(native_menu_shows());
  const auto labels = native_menu_labels();
  ASSERT_GT(labels.size(), 2u);
  EXPECT_NE(labels[0], "Cut") << "no guesses";
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Fill username & password"), labels.end());
  pump_until([] { return false; }, std::chrono::seconds(1));
  if (GdkPixbuf* shot = screenshot(top)) {
    gdk_pixbuf_save(shot, (fs::path(::testing::TempDir()) / "page-menu-field.png").c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
  }
  ASSERT_NO_FATAL_FAILURE(native_menu_pick(labels[0]));
  EXPECT_TRUE(pump_until([&] {
    auto v = evaluate(*view, "document.getElementById('t').value");
    return v && *v != "helo";
  })) << evaluate(*view, "document.getElementById('t').value").value_or("?");
}

void save_shot(GtkWindow* window, const std::string& name) {
  if (GdkPixbuf* shot = screenshot(window)) {
    gdk_pixbuf_save(shot, (fs::path(::testing::TempDir()) / name).c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
  }
}

TEST_F(PageServicesEngineTest, ARightClickOnALinkShowsTheProgramsMenuInTheToolkitAndNothingInThePage) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  auto view = open("t-1", origin() + "/link");
  ASSERT_TRUE(view);
  GtkWindow* top = window_on_top(*view, "link menu screenshot");
  ASSERT_TRUE(top);
  pump_until([] { return false; }, std::chrono::seconds(1));
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(top)), &x, &y);
  const std::string click = "xdotool mousemove " + std::to_string(x + 40) + " " + std::to_string(y + 34) + " click 3";
  ASSERT_EQ(std::system(click.c_str()), 0);
  ASSERT_TRUE(native_menu_shows()) << "the menu did not open";
  EXPECT_EQ(native_menu_labels(), (std::vector<std::string>{"Open in New Tab", "Open in Private Tab", "",
                                                            "Copy Link Address", "Save Link As\u2026", "", "Inspect"}));
  // Nothing of it over the page: no layer of the program's in the page's body.
  const auto layers =
      "Array.from(document.body.children).filter(function (e) {"
      " return e.style.zIndex === '2147483647' && e.style.pointerEvents !== 'none'; }).length";
  EXPECT_EQ(evaluate(*view, layers).value_or(1), 0);
  save_shot(top, "page-menu-link.png");
  native_menu_escape();
}

// The selection under the right-click names the menu's search, as the page script saw it
// just before the engine asked for the menu.
TEST_F(PageServicesEngineTest, ARightClickOnSelectedWordsOffersToSearchForThem) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  auto view = open("t-1", origin() + "/link");
  ASSERT_TRUE(view);
  GtkWindow* top = window_on_top(*view, "selection menu");
  ASSERT_TRUE(top);
  evaluate(*view, "var p=document.createElement('p');p.id='w';p.textContent='zorvane docs';"
                  "p.style.cssText='position:absolute;left:20px;top:200px;font:24px sans-serif;margin:0';"
                  "document.body.appendChild(p);getSelection().selectAllChildren(p);1");
  ASSERT_TRUE(pump_until([&] { return evaluate(*view, "String(getSelection())").value_or(Json()) == "zorvane docs"; }));
  const Json at = evaluate(*view, "(function(){var r=document.getElementById('w').getBoundingClientRect();"
                                  "return [Math.round(r.x+20),Math.round(r.y+r.height/2)]})()").value_or(Json());
  ASSERT_TRUE(at.is_array());
  native_press(*view, at[0].get<int>(), at[1].get<int>(), 3, 800);
  ASSERT_TRUE(native_menu_shows());
  EXPECT_EQ(native_menu_labels(),
            (std::vector<std::string>{"Copy", "Search for \u201czorvane docs\u201d", "", "Print", "", "Inspect"}));
  native_menu_escape();
}

// "View Source" opens "view-source:" and the page's address: the tab shows the page's
// source as the server sent it, fetched in the tab's profile, as text that never runs.
TEST_F(PageServicesEngineTest, AViewSourceTabShowsThePagesSourceAsTextThatNeverRuns) {
  auto page = open("t-1", origin() + "/cookie");
  ASSERT_TRUE(page);
  auto built = build_tab_webview(*app, {"ws_w1", "w1", "w1", "t-2", "view-source:" + origin() + "/source", false, false});
  ASSERT_TRUE(built) << built.error().message;
  auto view = *built;
  const std::string want = "<!doctype html><title>outside</title><script>document.title='ran'</script>"
                           "<p class=x>caf\xc3\xa9 &amp; <b>bold</b></p><!-- cookie: zv=1 -->";
  Json text;
  EXPECT_TRUE(pump_until([&] {
    text = evaluate(*view, "document.body ? document.body.innerText : ''").value_or(Json(""));
    return text == want;
  }, kHangLimit)) << text.dump();
  EXPECT_EQ(evaluate(*view, "document.contentType").value_or(Json()), "text/plain");
  EXPECT_EQ(evaluate(*view, "document.getElementsByTagName('b').length").value_or(Json(-1)), 0) << "no markup made";
  EXPECT_NE(view->title(), "ran") << "the page's script ran";
  EXPECT_EQ(view->url(), "view-source:" + origin() + "/source");
  // Nothing but a web page has a source to show.
  auto other = build_tab_webview(*app, {"ws_w1", "w1", "w1", "t-3", "view-source:file:///etc/passwd", false, false});
  ASSERT_TRUE(other) << other.error().message;
  pump_until([] { return false; }, std::chrono::seconds(2));
  EXPECT_EQ(evaluate(**other, "document.body ? document.body.innerText.indexOf('root:') : -1").value_or(Json(-1)), -1);
}

TEST_F(PageServicesEngineTest, ASignInPopupShowsItsPageWithTheOpenerKept) {
  auto view = open("t-1", origin() + "/opener?to=/signin");
  ASSERT_TRUE(view);
  click_in(*view);
  std::shared_ptr<platform::Window> popup;
  ASSERT_TRUE(pump_until([&] {
    for (const auto& w : shell->windows()) {
      if (!w->label().starts_with("popup_")) continue;
      auto v = shell->find_view(w->label() + "_view");
      if (v && v->title() == "signed page") popup = w;
    }
    return popup != nullptr;
  }, kHangLimit));
  auto popup_view = shell->find_view(popup->label() + "_view");
  EXPECT_EQ(evaluate(*popup_view, "document.getElementById('o').textContent").value_or(std::string()), "opener kept");
  popup->set_title("sign-in popup screenshot");
  GtkWindow* top = toplevel_titled("sign-in popup screenshot");
  ASSERT_TRUE(top);
  gtk_window_present(top);
  pump_until([] { return false; }, std::chrono::seconds(1));
  save_shot(top, "signin-popup.png");
}

// A sign-in popup's box takes a right-click as a tab's does: the toolkit shows the engine's
// edit entries and the fill (the popup has no toolbar for the tab's other entries); the
// page's scripts are there, the password probe's fill among them.
TEST_F(PageServicesEngineTest, ARightClickOnABoxOfASignInPopupOffersTheFillWhichGoesIntoThePopup) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  auto view = open("t-1", origin() + "/opener?to=/signin");
  ASSERT_TRUE(view);
  click_in(*view);
  std::shared_ptr<platform::View> popup;
  ASSERT_TRUE(pump_until([&] {
    for (const auto& w : shell->windows()) {
      if (!w->label().starts_with("popup_")) continue;
      auto v = shell->find_view(w->label() + "_view");
      if (v && v->title() == "signed page") popup = v;
    }
    return popup != nullptr;
  }, kHangLimit));
  const Json at = evaluate(*popup, "(function(){var r=document.querySelector('input').getBoundingClientRect();"
                                   "return [Math.round(r.x+20),Math.round(r.y+r.height/2)]})()")
                      .value_or(Json());
  ASSERT_TRUE(at.is_array());
  native_press(*popup, at[0].get<int>(), at[1].get<int>(), 3, 500);
  ASSERT_TRUE(native_menu_shows()) << "the popup showed no menu";
  EXPECT_EQ(native_menu_labels(), (std::vector<std::string>{"Cut", "Copy", "Paste", "Paste as Plain Text", "",
                                                            "Select All", "", "Fill username & password"}));
  native_menu_escape();
  // The user pressed in it: the window's key fills there, through the password probe in
  // the popup's page.
  auto inner = signin_popup_view(*app, "t-1");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->url(), popup->url());
  Json filled;
  ASSERT_TRUE(inner->evaluate_isolated("window.__zfillAsked('ida', 'pid', location.origin)",
                                       [&](Result<Json> r) { filled = r.value_or(Json("failed")); }));
  EXPECT_TRUE(pump_until([&] { return !filled.is_null(); }));
  EXPECT_EQ(filled, true);
  EXPECT_EQ(evaluate(*popup, "document.querySelector('input[type=password]').value").value_or(Json()), "pid");
}

}  // namespace
}  // namespace zv::webviews
