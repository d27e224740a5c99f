// Extensions on the desktop engine, which runs none: tab views build with extension
// folders present and say so once, the audit reports the profile unavailable, a page
// package download is cancelled before any downloads row, and the popup window shows the
// program's notice page.
#include "platform/gtk/gtk_test_support.h"

#include <httplib.h>

#include <fstream>

#include "app/app.h"
#include "core/test_support.h"
#include "extensions/manifest.h"
#include "platform/extension_profile.h"
#include "platform/gtk/gtk_platform.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"
#include "workspaces/extension_ids.h"
#include "workspaces/profile.h"
#include "workspaces/seams.h"

namespace zv::extensions {
namespace {

using namespace platform::gtk_test;

constexpr const char* kWs = "aaaaaaaa-1111-4111-8111-111111111111";

class ExtensionsEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServer::ready()) GTEST_SKIP() << "no X server for the GTK shell: " << XServer::why();
    dir = fs::temp_directory_path() / ("zv-extensions-engine-" + std::to_string(::getpid()));
    server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>outside</title><a id=pkg href=\"/x.crx\">package</a>", "text/html");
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
    if (app) app->shutdown();
    app.reset();
    shell.reset();
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    server.stop();
    if (thread.joinable()) thread.join();
    fs::remove_all(dir);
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
  testing::LogCapture log;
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

}  // namespace
}  // namespace zv::extensions
