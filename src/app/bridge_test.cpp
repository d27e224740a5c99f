/*
 * Drives the bridge through a headless shell: a test posts a message as the main page would and
 * compares the answer object that comes back. The same fixture shows the way out to the page,
 * where an emitted event becomes a recorded event and a script. Extra commands are registered on
 * the live dispatcher, so an answer built as a tree and one written as text pass through the same
 * path. The last tests leave the bridge aside and check the origin rule and the choice of data
 * folder as plain functions, the latter by changing environment variables of the whole process.
 */
#include "app/bridge.h"

#include <chrono>
#include <limits>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/assets.h"
#include "app/debug_log.h"
#include "app/test_support.h"
#include "commands/command.h"
#include "platform/headless/headless_shell.h"
#include "timetrack/time_entries.h"

namespace zv::app {
namespace {

using BridgeTest = testing::HeadlessAppTest;

TEST_F(BridgeTest, MainWindowPageRoundTripAndEvent) {
  auto main_view = shell.view("main");
  ASSERT_TRUE(main_view);
  EXPECT_EQ(main_view->url(), "zorvane-app://localhost/index.html");
  EXPECT_EQ(post("main", Json{{"name", "core_version"}, {"args", Json::object()}}),
            (Json{{"ok", true}, {"value", "2.1.4"}}));
  // Names are matched by exact case, and the error repeats the name as it was sent.
  EXPECT_EQ(post("main", Json{{"name", "Core_version"}}),
            (Json{{"ok", false}, {"error", "Command Core_version not found"}}));
  // Messages without a command name in text form are answered, never thrown on.
  for (const Json& bad : {Json("junk"), Json{{"name", 42}}, Json{{"name", nullptr}}, Json{{"name", Json::array()}},
                          Json{{"args", Json::object()}}, Json::array()}) {
    // Text, an array, an absent name and a name of the wrong type must all give this one answer.
    // The dump tells which message failed.
    EXPECT_EQ(post("main", bad), (Json{{"ok", false}, {"error", "malformed command message"}})) << bad.dump();
  }

  shell.emit_to_all("workspaces-changed", Json{{"id", "w1"}});
  // Exactly one event after all the posts above: answers to messages are not recorded as events.
  ASSERT_EQ(main_view->events().size(), 1u);
  EXPECT_EQ(main_view->events()[0].name, "workspaces-changed");
  // The script tests window.__ZV__ before it calls emit, so a page that has not set that object up
  // skips the event instead of throwing.
  EXPECT_EQ(main_view->scripts().back(),
            R"(window.__ZV__&&window.__ZV__.emit("workspaces-changed",{"id":"w1"});)");
}

TEST_F(BridgeTest, AnAnswerWrittenAsTextReachesThePageAsTheSameTextAsItsTree) {
  // Rows a page cannot take as they are: quotes, control characters, bytes that are not
  // UTF-8, empty and missing texts, the ends of the integers.
  const std::vector<timetrack::TimeEntryRow> rows = {
      {"e1", "c\"1", "Caf\xc3\xa9", true, 1'717'372'800, 600, true, "line\n\t\"q\" \\ \x01", "acct-1", std::nullopt, "P"},
      {"e2", "c2", "bad \xff\xc3", false, std::numeric_limits<std::int64_t>::min(),
       std::numeric_limits<std::int64_t>::max(), false, "", std::nullopt, "inv", ""},
  };
  auto& d = app->dispatcher();
  // One command is Sync and the other Async, so the comparison below covers an answer given at
  // once as well as one from a worker. Both bodies hold the rows by reference, so the rows must
  // outlive every call.
  d.add(commands::command("rows_as_tree", commands::CommandKind::Sync, commands::params(),
                          [&] { return timetrack::time_entry_rows_json(rows); }));
  d.add(commands::command("rows_as_text", commands::CommandKind::Async, commands::params(),
                          [&] { return commands::RawJson{timetrack::time_entry_rows_text(rows)}; }));
  // Posts a command without args and returns its answer, or an empty optional if none came within
  // the 5000 rounds, so a lost answer fails the test instead of hanging it.
  const auto page_gets = [&](const char* name) {
    std::optional<platform::BridgeAnswer> answer;
    EXPECT_TRUE(shell.post_bridge_message("main", Json{{"name", name}},
                                          [&](platform::BridgeAnswer a) { answer.emplace(std::move(a)); }));
    // The worker's answer comes back through the main loop, as the engine wants it.
    for (int i = 0; i < 5000 && !answer; ++i) {
      shell.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return answer;
  };
  auto tree = page_gets("rows_as_tree");
  auto text = page_gets("rows_as_text");
  ASSERT_TRUE(tree && text);
  EXPECT_FALSE(tree->is_text());
  EXPECT_TRUE(text->is_text());
  // Taking the text uses the answer up, hence the is_text checks first and the copy kept in `sent`
  // for the comparisons that follow.
  const std::string sent = std::move(*text).text();
  EXPECT_EQ(sent, std::move(*tree).text());
  // The replace handler is needed for row e2: its bytes \xff\xc3 are not UTF-8, and dump throws on
  // such bytes by default. The text writer must therefore put in the same replacement characters
  // as the library does.
  EXPECT_EQ(sent, answer_json(timetrack::time_entry_rows_json(rows)).dump(-1, ' ', false, Json::error_handler_t::replace));
  // A receiver that reads values gets the text parsed.
  auto again = page_gets("rows_as_text");
  // A fresh request, because the earlier answer was moved out when its text was taken.
  ASSERT_TRUE(again);
  const Json value = std::move(*again);
  EXPECT_EQ(value, Json::parse(sent));
}

TEST_F(BridgeTest, APageThatLeftTheProgramsSchemeIsRefused) {
  install_debug_log_sink();
  // The program's own origin stands in the path here, so a check that looked for it anywhere in
  // the address would let this page in.
  shell.view("main")->load_url("https://evil.example/zorvane-app://localhost/?session=s3cret#k");
  EXPECT_EQ(post("main", Json{{"name", "core_version"}}),
            (Json{{"ok", false}, {"error", "Command core_version not allowed by ACL"}}));
  // The refusal names the page without what follows its ? or #.
  const auto lines = debug_log().lines();
  ASSERT_FALSE(lines.empty());
  // Only the end of the line is compared, which leaves room for whatever the log puts before the
  // message.
  EXPECT_TRUE(lines.back().ends_with("bridge: refused core_version from main (https://evil.example/zorvane-app://localhost/)"))
      << lines.back();
}

TEST(OwnPagesOnlyTest, AcceptsOnlyTheProgramsOrigin) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"zorvane-app://localhost/index.html", true},
      {"zorvane-app://localhost", true},
      {"zorvane-app://localhost.evil.test/index.html", false},
      {"zorvane-app://localhostx/", false},
      {"http://localhost/index.html", false},
      {"https://example.com/", false},
      {"", false},
  };
  // The check returns a refusal text or nothing, so the negation reads as "allowed".
  for (const auto& c : cases) EXPECT_EQ(!own_pages_only("core_version", "main", "main", c.url), c.allowed) << c.url;
}

TEST(AppDataDirTest, EnvironmentDecidesTheFolder) {
  ::setenv("ZORVANE_DATA_DIR", "/tmp/zv-custom", 1);
  // The program's own variable wins and is used as it stands, with no folder name added.
  EXPECT_EQ(resolve_data_dir().value(), "/tmp/zv-custom");
  ::unsetenv("ZORVANE_DATA_DIR");
  ::setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
  // Under XDG_DATA_HOME the program's folder is appended. This step needs ZORVANE_DATA_DIR unset
  // first, since that one takes precedence.
  EXPECT_EQ(resolve_data_dir().value(), "/tmp/xdg/zorvane");
  ::setenv("XDG_DATA_HOME", "relative/not/allowed", 1);
  ::setenv("HOME", "/home/someone", 1);
  // A relative XDG_DATA_HOME is passed over as if it were not set, and the folder is built from
  // HOME instead.
  EXPECT_EQ(resolve_data_dir().value(), "/home/someone/.local/share/zorvane");
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace zv::app
