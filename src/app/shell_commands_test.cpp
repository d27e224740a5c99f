/*
 * Drives the window, event, opener and path commands as a page would: a message is posted from the
 * main window's view on a headless shell, and the JSON answer is compared along with what the
 * shell recorded. The fixture gives each test a fresh app and temp folder. Its `invoke` also pumps
 * the main loop before returning, so work queued there has had its turn when the checks run.
 * Refusals are expected as answers with "ok" false or an "error" text.
 */
#include "app/shell_commands.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/test_support.h"
#include "platform/headless/headless_shell.h"

namespace zv::app {
namespace {

using ShellCommandsTest = testing::HeadlessAppTest;

TEST_F(ShellCommandsTest, WindowControlsActOnTheNamedOrOwnWindow) {
  auto w = shell.window("main");
  // The fixture's main window opens maximized, so the first toggle restores it and the second
  // maximizes it again.
  EXPECT_EQ(invoke("plugin:window|is_maximized", {{"label", "main"}})["value"], true);
  invoke("plugin:window|toggle_maximize", {{"label", "main"}});
  EXPECT_FALSE(w->is_maximized());
  // Without a label the command acts on the window whose view sent the message, here "main".
  invoke("plugin:window|internal_toggle_maximize");
  EXPECT_TRUE(w->is_maximized());
  invoke("plugin:window|minimize", {{"label", "main"}});
  EXPECT_TRUE(w->is_minimized());
  invoke("plugin:window|start_dragging");
  EXPECT_EQ(w->drags(), 1);
  EXPECT_EQ(invoke("plugin:window|minimize", {{"label", "nope"}})["error"], "window not found");
  Json closed;
  // Posted directly because `invoke` would pump the loop: the answer and the quitting flag must
  // both be there before it turns.
  shell.post_bridge_message("main", Json{{"name", "plugin:window|close"}, {"args", {{"label", "main"}}}},
                            [&](Json a) { closed = std::move(a); });
  EXPECT_EQ(closed["ok"], true);
  // The main window's close is the quit's: held back, while any other window closes.
  EXPECT_TRUE(app->quitting());
  shell.pump();
  EXPECT_TRUE(shell.find_window("main"));
  ASSERT_TRUE(shell.create_window({.label = "other"}));
  EXPECT_EQ(invoke("plugin:window|close", {{"label", "other"}})["ok"], true);
  EXPECT_FALSE(shell.find_window("other"));
}

TEST_F(ShellCommandsTest, PageEventsReachBackendListenersAndEveryPage) {
  std::vector<Json> heard;
  app->shell_commands().on_page_event("theme-changed", [&](const Json& p) { heard.push_back(p); });
  EXPECT_EQ(invoke("plugin:event|emit", {{"event", "theme-changed"}, {"payload", true}})["ok"], true);
  EXPECT_EQ(heard, std::vector<Json>{true});
  EXPECT_EQ(shell.view("main")->events().back().name, "theme-changed");
  // Two subscriptions to the same event must get different ids, or one could not be told from the
  // other.
  const Json a = invoke("plugin:event|listen", {{"event", "workspaces-changed"}, {"handler", 3}});
  const Json b = invoke("plugin:event|listen", {{"event", "workspaces-changed"}, {"handler", 4}});
  EXPECT_NE(a["value"], b["value"]);
  EXPECT_EQ(invoke("plugin:event|emit", Json::object())["ok"], false);
}

TEST_F(ShellCommandsTest, MalformedArgumentsAreAnsweredNotFatal) {
  // "ok" may be true or false here; what matters is that an answer comes back whatever JSON type
  // the target has.
  for (const Json& target : {Json{{"label", 5}}, Json{{"label", nullptr}}, Json(7), Json::array()}) {
    const Json a = invoke("plugin:event|emit_to", {{"event", "x"}, {"target", target}});
    EXPECT_TRUE(a.contains("ok")) << target.dump();
  }
  EXPECT_EQ(invoke("plugin:event|emit_to", Json("junk"))["ok"], false);
  // A label that is not text counts as no label and falls back to the calling window, whereas an
  // unknown text such as "nope" is an error.
  EXPECT_EQ(invoke("plugin:window|minimize", {{"label", 3}})["ok"], true);  // its own window
}

TEST_F(ShellCommandsTest, RevealOpensOnlyTheFolderThatHoldsTheItem) {
  const auto file = dir.path / "tool.jar";
  std::ofstream(file) << "x";
  struct Case {
    std::string path;
    std::string opened;  // "" when refused
  } cases[] = {
      {file.string(), dir.path.string()},
      {file.string() + "/", dir.path.string()},  // a trailing slash must not open the file itself
      {(dir.path / "sub" / ".." / "tool.jar").string(), dir.path.string()},
      {"/no/such/folder/x", ""},
      {"relative/x", ""},
  };
  for (const auto& c : cases) {
    // The shell's list grows from case to case, so a refusal is proved by an unchanged size; the
    // last entry alone could be an earlier case's folder.
    const auto before = shell.opened_with_system().size();
    const Json a = invoke("plugin:opener|reveal_item_in_dir", {{"path", c.path}});
    if (c.opened.empty()) {
      EXPECT_EQ(a["ok"], false) << c.path;
      EXPECT_EQ(shell.opened_with_system().size(), before) << c.path;
    } else {
      ASSERT_EQ(a["ok"], true) << c.path << " " << a.dump();
      EXPECT_EQ(shell.opened_with_system().back(), c.opened) << c.path;
    }
  }
}

TEST_F(ShellCommandsTest, DownloadsFolderCannotBeClimbedOutOf) {
  ::setenv("HOME", "/home/tester", 1);
  ::setenv("XDG_CONFIG_HOME", "/nonexistent-zv", 1);
  // With the config folder pointed at a path that does not exist, the result rests on HOME alone.
  EXPECT_EQ(invoke("plugin:path|resolve_directory", {{"directory", "download"}})["value"], "/home/tester/Downloads");
  EXPECT_EQ(invoke("plugin:path|resolve_directory", {{"directory", "download"}, {"path", "a/b.txt"}})["value"],
            "/home/tester/Downloads/a/b.txt");
  // "a/../../x" goes one folder down and two up, so it ends beside Downloads; an absolute path
  // would replace the base when joined.
  for (const char* bad : {"../x", "/etc/passwd", "a/../../x"})
    EXPECT_EQ(invoke("plugin:path|resolve_directory", {{"directory", "download"}, {"path", bad}})["ok"], false) << bad;
}

TEST_F(ShellCommandsTest, OpenerOpensOnlyWhatTheCheckAllows) {
  app->shell_commands().set_open_url_check([](std::string_view url, bool with_program) -> std::optional<std::string> {
    if (!with_program && url.starts_with("https://")) return std::nullopt;
    return fmt::format("Not allowed to open url {}", url);
  });
  EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "https://example.com/"}})["ok"], true);
  EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}})["error"],
            "Not allowed to open url file:///etc/passwd");
  // The same address passed without a program; naming one sets `with_program`, which this check
  // refuses.
  EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "https://example.com/"}, {"with", "firefox"}})["ok"], false);
  // Comparing the whole list shows that the two refused calls opened nothing.
  EXPECT_EQ(shell.opened_with_system(), std::vector<std::string>{"https://example.com/"});
}

}  // namespace
}  // namespace zv::app
