// The program's real start-up on the real desktop layer: the main window shows the
// embedded front end, whose script reaches the backend through the bridge; an account is
// signed in first, so the page is the home screen.
#include "platform/gtk/gtk_test_support.h"

#include <set>
#include <tuple>

#include "app/app.h"
#include "platform/gtk/gtk_platform.h"
#include "signed_in.h"

namespace zv::app {
namespace {

using namespace platform::gtk_test;

TEST(MainWindowTest, ShowsTheEmbeddedFrontEndWhichCallsTheBackend) {
  if (!XServer::ready()) GTEST_SKIP() << "no X server for the GTK shell: " << XServer::why();
  const fs::path dir = fs::temp_directory_path() / ("zv-main-window-" + std::to_string(::getpid()));
  gtk_test::StandInAccount account;
  ASSERT_TRUE(account.start(dir / "server"));
  auto shell = platform::make_gtk_shell();
  {
    App app(*shell, account.options(dir / "data", 1));
    ASSERT_TRUE(app.setup());
    account.point(app);
    ASSERT_TRUE(account.sign_in(app));
    auto opened = app.open_main_window();
    ASSERT_TRUE(opened) << opened.error().message;
    auto view = shell->find_view("main");
    ASSERT_TRUE(view);

    // The version text arrives only by a command round trip from the page's own script.
    Json version;
    const bool answered = pump_until([&] {
      auto r = evaluate(*view, "(function(){var e=document.querySelector('[data-testid=version]');"
                               "return e ? e.textContent : null;})()");
      version = r ? *r : Json();
      return version == "2.1.4";
    }, kHangLimit);  // the engine's first start is slow on a busy machine
    EXPECT_TRUE(answered) << "the page showed " << version.dump() << " at " << view->url();

    // The home screen has read the workspace list: nothing is left to arrive.
    EXPECT_TRUE(pump_until([&] {
      auto r = evaluate(*view, "!!document.querySelector('[data-testid=workspace-grid]') && "
                               "document.body.innerText.indexOf('Preparing your workspaces') < 0");
      return r && *r == true;
    })) << "the home screen never showed its workspaces; the page showed "
        << evaluate(*view, "document.body.innerText.slice(0, 400)").value_or(Json()).dump();
    pump_until([] { return false; }, std::chrono::seconds(1));
    // Every style sheet of the page loaded (the engine drops one silently on a bad type).
    EXPECT_EQ(evaluate(*view, "Array.from(document.styleSheets).every(function(s){return s.cssRules.length > 0})")
                  .value_or(Json(false)),
              true);

    GtkWindow* native = toplevel_titled("Zorvane");
    ASSERT_NE(native, nullptr);
    // The engine paints a moment after the page answers; wait until the window shows the
    // page itself (several colours), not only the plain ground behind it.
    GdkPixbuf* shot = nullptr;
    const bool painted = pump_until([&] {
      if (shot) g_object_unref(shot);
      shot = screenshot(native);
      if (!shot) return false;
      const int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot);
      std::set<std::tuple<int, int, int>> colours;
      for (int y = 4; y < std::min(h, 200); y += 3)
        for (int x = 4; x < w; x += 7)
          if (auto p = pixel(shot, x, y)) colours.insert({p->r, p->g, p->b});
      return colours.size() >= 4;
    });
    EXPECT_TRUE(painted) << "the window never showed the page";
    ASSERT_NE(shot, nullptr);
    const char* out = std::getenv("ZV_SCREENSHOT_DIR");
    const fs::path file = fs::path(out && *out ? out : ".") / "main_window.png";
    EXPECT_TRUE(gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr));
    g_object_unref(shot);
    EXPECT_GT(fs::file_size(file), 0u);
    app.shutdown();
  }
  shell.reset();
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  account.stop();
  remove_folder_when_quiet(dir);
}

}  // namespace
}  // namespace zv::app
