/*
 * Drives a running harness server over loopback HTTP and checks what comes back: status codes,
 * headers, JSON answers and the event stream. The fixture starts the app and the server on a loop
 * thread of its own, while the test body acts as the browser from the test's thread. Requests to
 * /invoke run commands, requests to /engine play what a web engine or the desktop would do, and
 * the effects are read back from the answer, from /events, /alerts or /opened. Answers carry "ok"
 * and, on success, "value", so a refused command or event shows up as "ok": false in the body. Two
 * tests outside the fixture start the harness executable as a child process and look at its exit
 * status and its error text.
 */
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/app.h"
#include "commands/command.h"
#include "harness_server.h"
#include "platform/headless/headless_shell.h"

namespace zv::harness {
namespace {

// Runs the harness's start-up on a headless shell whose loop runs on a thread of its own.
class HarnessTest : public ::testing::Test {
 protected:
  // Returns once the server accepts requests. App, window and server are all made inside the
  // shell's loop, so they belong to that thread; a test that needs them there goes through
  // shell.post or shell.run_on_main. The process id in the directory name keeps test processes
  // that run side by side out of each other's data.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("zv-harness-" + std::to_string(::getpid()));
    loop = std::thread([this] {
      shell.run([this] {
        app = std::make_unique<app::App>(shell, app::AppOptions{.data_dir = dir, .worker_threads = 1});
        ASSERT_TRUE(app->setup());
        ASSERT_TRUE(app->open_main_window());
        server = std::make_unique<HarnessServer>(*app, shell);
        // Port 0 lets the system choose a free port, so the tests must build their clients from
        // the returned value.
        port = server->start(0).value();
        // Set last on purpose. The atomic store also publishes app, server and port, which are
        // plain members written on the loop's thread, to the test's thread that polls for it.
        ready = true;
      });
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The order matters. Requests end first, while the loop can still serve them; then the loop is
  // told to quit and joined, so no posted work is left running on the app. The server goes before
  // the app it holds a reference to, and the data directory goes once nobody uses it.
  void TearDown() override {
    server->stop();
    shell.quit(0);
    loop.join();
    server.reset();
    app.reset();
    std::filesystem::remove_all(dir);
  }
  httplib::Headers auth() const { return {{"X-Harness-Token", server->token()}}; }

  // Declared first and so destroyed last: both app and server are built on a reference to it.
  platform::HeadlessShell shell;
  std::filesystem::path dir;
  std::unique_ptr<app::App> app;
  std::unique_ptr<HarnessServer> server;
  std::thread loop;
  std::atomic<bool> ready{false};
  int port = 0;
};

TEST_F(HarnessTest, EveryRouteWantsTheToken) {
  httplib::Client c("127.0.0.1", port);
  // A page, the event stream and an asset stand for the different kinds of GET route. The result
  // is tested before its status because httplib hands back an empty result when the connection
  // itself fails.
  for (const char* path : {"/", "/events", "/assets/app.js"}) {
    auto r = c.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 403) << path;
  }
  // A wrong token is refused like a missing one, even for a command that exists.
  auto bad = c.Post("/invoke", {{"X-Harness-Token", "0000"}}, R"({"name":"core_version"})", "application/json");
  EXPECT_EQ(bad->status, 403);
}

TEST_F(HarnessTest, InvokeTakesTheMainWindowsRoad) {
  httplib::Client c("127.0.0.1", port);
  auto r = c.Post("/invoke", auth(), R"({"name":"core_version","args":{}})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(Json::parse(r->body), (Json{{"ok", true}, {"value", "2.1.4"}}));
  // The answer's text is handed over, not set through the library: it keeps its type and
  // stays uncompressed for a browser that offers Brotli.
  httplib::Headers offers = auth();
  offers.emplace("Accept-Encoding", "br, gzip, deflate");
  // Without this the client would unpack a compressed body by itself, and the comparison of the
  // body further down would not notice.
  c.set_decompress(false);
  r = c.Post("/invoke", offers, R"({"name":"core_version","args":{}})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_FALSE(r->has_header("Content-Encoding"));
  EXPECT_EQ(Json::parse(r->body), (Json{{"ok", true}, {"value", "2.1.4"}}));
  // A body that does not parse gets status 400 and still a JSON answer with "ok": false, so a
  // caller can read both cases the same way.
  r = c.Post("/invoke", auth(), "not json", "application/json");
  EXPECT_EQ(r->status, 400);
  EXPECT_FALSE(Json::parse(r->body)["ok"].get<bool>());
}

// Registers a command whose result is ready-made JSON text and compares the answer byte for byte.
// Comparing parsed trees would hide a re-serialised value, since spacing and escapes are lost in
// parsing.
TEST_F(HarnessTest, InvokeSendsAnAnswerWrittenAsTextAsItIs) {
  // Written as text on purpose in a way a tree would not be: the spaces show it went as it is.
  constexpr const char* kText = R"([ {"note":"caf\u00e9 \"x\""}, 18446744073709551615 ])";
  // Registration runs on the loop's thread, where the app was made, and has to be complete before
  // the request below names the command.
  ASSERT_TRUE(shell.run_on_main([&] {
    app->dispatcher().add(commands::command("text_answer", commands::CommandKind::Async, commands::params(),
                                            [&] { return commands::RawJson{kText}; }));
  }));
  httplib::Client c("127.0.0.1", port);
  auto r = c.Post("/invoke", auth(), R"({"name":"text_answer","args":{}})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  // The text is wrapped, not parsed: the expected body is the fixed prefix, kText unchanged, and
  // the closing brace.
  EXPECT_EQ(r->body, std::string(R"({"ok":true,"value":)") + kText + "}");
  // The real listing answers as text too: an empty window is the empty list.
  r = c.Post("/invoke", auth(), R"({"name":"list_time_entries","args":{"workspaceId":"W","startUnix":10,"endUnix":5}})",
             "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"ok":true,"value":[]})");
}

TEST_F(HarnessTest, ServesTheFrontEndWithTheShim) {
  httplib::Client c("127.0.0.1", port);
  auto r = c.Get("/", auth());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The shim must stand directly before the page's next script tag, because classic scripts run in
  // document order and the page's code relies on what the shim sets up.
  EXPECT_NE(r->body.find("<script src=\"/__harness/shim.js\"></script><script"), std::string::npos);
  EXPECT_EQ(c.Get("/nope.js", auth())->status, 404);
  // The shim carries the token to the page, which has to send it with its own requests.
  EXPECT_NE(c.Get("/__harness/shim.js", auth())->body.find(server->token()), std::string::npos);
  // Offered Brotli, the pages, scripts and style sheets still go out as they are: compressing
  // them on loopback only held each page's first paint.
  auto offered = auth();
  offered.emplace("Accept-Encoding", "gzip, deflate, br");
  for (const char* path : {"/", "/assets/app.js", "/assets/index.css"}) {
    auto a = c.Get(path, offered);
    ASSERT_TRUE(a) << path;
    EXPECT_EQ(a->status, 200) << path;
    EXPECT_FALSE(a->has_header("Content-Encoding")) << path;
    EXPECT_EQ(a->get_header_value("Content-Length"), std::to_string(a->body.size())) << path;
  }
  EXPECT_TRUE(c.Get("/assets/index.css", offered)->get_header_value("Content-Type").starts_with("text/css"));
}

// The stream does not end by itself, so a reader thread holds the request open while the test's
// thread emits. The reader's callback ends the request by returning false.
TEST_F(HarnessTest, EventsStreamAsServerSentEvents) {
  std::string received;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(5, 0);
    c.Get("/events", auth(), [&](const char* data, size_t len) {
      received.append(data, len);
      // Waits for a whole event: the blank line is searched from the first "data: " onwards. With
      // just ": keep-alive\n\n" received, the inner search gives npos, the outer one finds
      // nothing, and reading goes on.
      if (received.find("\n\n", received.find("data: ")) != std::string::npos &&
          received.find("data: ") != std::string::npos) {
        done = true;
        return false;
      }
      return true;
    });
  });
  // Emit until the reader has subscribed and seen one.
  for (int i = 0; i < 200 && !done; ++i) {
    shell.post([this] { shell.emit_to_all("workspaces-changed", Json{{"n", 1}}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Joined before received is examined, since the string has no lock and belongs to the reader
  // until then.
  reader.join();
  EXPECT_NE(received.find(R"(data: {"name":"workspaces-changed","payload":{"n":1}})"), std::string::npos)
      << received;
}

TEST_F(HarnessTest, KeepAlivesAreCleanCommentLines) {
  // A stray byte after a keep-alive would make the page miss the event that follows it.
  std::string received;
  httplib::Client c("127.0.0.1", port);
  // No event is emitted here, so the keep-alive has to arrive within these 5 seconds of silence or
  // the read gives up.
  c.set_read_timeout(5, 0);
  c.Get("/events", auth(), [&](const char* data, size_t len) {
    received.append(data, len);
    // Stops at the first chunk that contains the text. The comparison is exact, so anything before
    // the colon or after the blank line in what was received fails the test.
    return received.find(": keep-alive") == std::string::npos;
  });
  EXPECT_EQ(received, ": keep-alive\n\n");
}

// Plays engine events on a tab view that exists just in the headless shell. Most checks look at
// "ok" alone: they show that an event is known and accepted, not what it changed.
TEST_F(HarnessTest, EngineEventsReachAHeadlessTabView) {
  httplib::Client c("127.0.0.1", port);
  auto post = [&](const Json& body) {
    auto r = c.Post("/engine", auth(), body.dump(), "application/json");
    EXPECT_TRUE(r);
    return r ? Json::parse(r->body, nullptr, false) : Json();
  };
  // Build names no view because it creates one. The answer's value is the new view's label, made
  // from the tab id with the dash turned into an underscore: "t-1" gives "tabwv_t_1". The later
  // events address the view by that label.
  auto built = post({{"event", "build"},
                     {"args", {{"windowLabel", "main"}, {"windowId", "w1"}, {"workspaceId", "w1"}, {"tabId", "t-1"},
                               {"url", "https://a.example/"}}}});
  ASSERT_EQ(built, (Json{{"ok", true}, {"value", "tabwv_t_1"}}));
  // The event is accepted, and its value is the decision on the navigation: a chrome: address is
  // cancelled.
  EXPECT_EQ(post({{"view", "tabwv_t_1"}, {"event", "navigate"}, {"args", {{"url", "chrome://settings"}}}})["value"],
            "cancel");
  EXPECT_EQ(post({{"view", "tabwv_t_1"}, {"event", "audio"}, {"args", {{"playing", true}}}})["ok"], true);
  // An unknown view and, below it, an unknown event on a known view are both refused in the
  // answer's body.
  EXPECT_EQ(post({{"view", "nope"}, {"event", "audio"}})["ok"], false);
  EXPECT_EQ(post({{"view", "tabwv_t_1"}, {"event", "explode"}})["ok"], false);
  // The failing page's events: a hang, held loads, a response, a failure, a crash.
  for (const auto& [event, args] : std::vector<std::pair<std::string, Json>>{
           {"hang", {{"hung", true}}}, {"hang", {{"hung", false}}}, {"hold-loads", {{"hold", true}}},
           {"respond", Json::object()}, {"commit", Json::object()}, {"load-failed", {{"webError", 12}}},
           {"process-failed", {{"kind", 1}, {"reason", 3}}}})
    EXPECT_EQ(post({{"view", "tabwv_t_1"}, {"event", event}, {"args", args}})["ok"], true) << event;
  // An array is valid JSON but not an event object, so it is refused by status, like text that
  // does not parse.
  EXPECT_EQ(c.Post("/engine", auth(), "[]", "application/json")->status, 400);
}

// Follows three downloads of one view, one finished, one failed and one that cannot start, and
// then reads the alerts they left. The steps build on each other: the ids count up from
// download-1, and the alert list is compared whole.
TEST_F(HarnessTest, DownloadEventsPlayDownloadsAndTheirFailuresReachTheAlerts) {
  httplib::Client c("127.0.0.1", port);
  auto post = [&](const std::string& view, const std::string& event, const Json& args = Json::object()) {
    auto r = c.Post("/engine", auth(), Json{{"view", view}, {"event", event}, {"args", args}}.dump(), "application/json");
    EXPECT_TRUE(r);
    return r ? Json::parse(r->body, nullptr, false) : Json();
  };
  auto alerts = [&] {
    auto r = c.Get("/alerts", auth());
    EXPECT_TRUE(r && r->status == 200);
    return r ? Json::parse(r->body, nullptr, false) : Json();
  };
  ASSERT_EQ(post("", "build", {{"windowLabel", "main"}, {"windowId", "w1"}, {"workspaceId", "w1"}, {"tabId", "t-3"},
                               {"url", "https://files.example/"}})["value"],
            "tabwv_t_3");
  const auto folder = dir / "home" / "Downloads";  // not there yet
  shell.set_download_dir(folder.string());

  auto started = post("tabwv_t_3", "download",
                      {{"url", "https://files.example/r.pdf"}, {"name", "r.pdf"}, {"total", 5}, {"gesture", true}});
  ASSERT_EQ(started["ok"], true) << started.dump();
  EXPECT_EQ(started["value"], (Json{{"id", "download-1"}, {"url", "https://files.example/r.pdf"}, {"name", "r.pdf"},
                                    {"destination", (folder / "r.pdf").string()}, {"received", 0}, {"total", 5},
                                    {"state", "running"}}));
  // 5 of the announced 5 bytes. The count comes back in the answer, and the file size checked
  // below shows that as many were written to disk, in a folder that had to be created first.
  EXPECT_EQ(post("tabwv_t_3", "download-data", {{"bytes", 5}})["value"]["received"], 5);
  EXPECT_EQ(post("tabwv_t_3", "download-finish")["value"]["state"], "finished");
  EXPECT_EQ(std::filesystem::file_size(folder / "r.pdf"), 5u);

  // A second download fails in the engine; the first, named by id, is already over.
  EXPECT_EQ(post("tabwv_t_3", "download", {{"url", "https://files.example/s.csv"}, {"name", "s.csv"}})["value"]["id"],
            "download-2");
  // Without an id the event falls on the view's running download, here download-2, as the first
  // has finished.
  EXPECT_EQ(post("tabwv_t_3", "download-fail", {{"reason", "Network error"}})["value"]["state"], "failed");
  // Named by id, no view is needed. The late byte is not counted: received stays at 5 and does not
  // become 6.
  EXPECT_EQ(post("", "download-data", {{"id", "download-1"}, {"bytes", 1}})["value"]["received"], 5);

  // The folder cannot be made: a file stands where its parent would be.
  std::ofstream(dir / "blocked") << "x";
  shell.set_download_dir((dir / "blocked" / "Downloads").string());
  EXPECT_EQ(post("tabwv_t_3", "download", {{"url", "https://files.example/q.pdf"}, {"name", "q.pdf"}})["value"]["state"],
            "cancelled");
  // Exactly two alerts, oldest first. The finished r.pdf left none, and the text "Not a directory"
  // is the system's error for a path that leads through a regular file.
  EXPECT_EQ(alerts(), (Json::array({{{"title", "Download failed"}, {"body", "s.csv: Network error"}},
                                    {{"title", "Download failed"},
                                     {"body", "q.pdf: the download folder " + (dir / "blocked" / "Downloads").string() +
                                                  " cannot be created (Not a directory)"}}})));

  EXPECT_EQ(post("tabwv_t_3", "download-data", {{"id", "download-99"}})["ok"], false);
  EXPECT_EQ(post("nope", "download-finish")["ok"], false);
  EXPECT_EQ(post("nope", "download", {{"url", "https://files.example/x"}})["ok"], false);
}

// Follows permission prompts from the engine event to the page's event stream: asked, remembered,
// asked for another kind, and withdrawn when the view closes.
TEST_F(HarnessTest, PermissionPromptsReachThePagesAndLeaveWithTheirView) {
  // Guards received, which the reader appends to while the test's thread searches it.
  std::mutex m;
  std::string received;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(5, 0);
    c.Get("/events", auth(), [&](const char* data, size_t len) {
      std::lock_guard l(m);
      received.append(data, len);
      // The flag is looked at just when data arrives, so setting it does not end the request by
      // itself.
      return !stop.load();
    });
  });
  auto seen = [&](const std::string& text) {
    std::lock_guard l(m);
    std::size_t n = 0;
    for (auto at = received.find(text); at != std::string::npos; at = received.find(text, at + 1)) ++n;
    return n;
  };
  // Polls for up to 500 rounds of 10 ms, about 5 seconds, and counts once more at the end, so a
  // text that arrives during the last sleep still passes.
  auto wait_for = [&](const std::string& text, std::size_t count) {
    for (int i = 0; i < 500 && seen(text) < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return seen(text) >= count;
  };
  // Subscribed once a probe comes through.
  for (int i = 0; i < 200 && !seen("probe"); ++i) {
    shell.post([this] { shell.emit_to_all("probe", nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  httplib::Client c("127.0.0.1", port);
  auto post = [&](const Json& body) {
    auto r = c.Post("/engine", auth(), body.dump(), "application/json");
    return r ? Json::parse(r->body, nullptr, false) : Json();
  };
  ASSERT_EQ(post({{"event", "build"},
                  {"args", {{"windowLabel", "main"}, {"windowId", "w1"}, {"workspaceId", "w1"}, {"tabId", "t-2"},
                            {"url", "https://cam.example/room"}}}})["ok"],
            true);
  ASSERT_EQ(post({{"view", "tabwv_t_2"}, {"event", "permission"}, {"args", {{"kind", "camera"}}}})["ok"], true);
  ASSERT_TRUE(wait_for(R"("name":"permission-request-w1","payload":{"id":0,"kind":"camera","origin":"https://cam.example"})", 1))
      << received;
  ASSERT_TRUE(app->dispatcher().call("respond_permission", {{"id", 0}, {"allow", true}, {"remember", true}}));
  // Remembered: the second request of that origin prompts no one.
  ASSERT_EQ(post({{"view", "tabwv_t_2"}, {"event", "permission"}, {"args", {{"kind", "camera"}}}})["ok"], true);
  ASSERT_EQ(post({{"view", "tabwv_t_2"}, {"event", "permission"}, {"args", {{"kind", "microphone"}}}})["ok"], true);
  // Id 1 directly after id 0 shows that the remembered camera request used up no id.
  ASSERT_TRUE(wait_for(R"("id":1,"kind":"microphone")", 1)) << received;
  // Counted after the microphone prompt has arrived, so that a wrongly sent camera prompt would
  // have had its chance to show up. The two are id 0 and id 1.
  EXPECT_EQ(seen("permission-request-w1"), 2u);
  // The view closes: its card is withdrawn.
  ASSERT_EQ(post({{"view", "tabwv_t_2"}, {"event", "close"}})["ok"], true);
  EXPECT_TRUE(wait_for(R"("name":"permission-withdrawn-w1","payload":{"id":1})", 1)) << received;
  stop = true;
  // Posted after stop is set: this last event wakes the reader's callback, which then returns
  // false and lets the join finish.
  shell.post([this] { shell.emit_to_all("probe", nullptr); });
  reader.join();
}

// The harness honours the program's server overrides and stops on a refused one.
TEST(HarnessExecutable, ExitsOnARefusedServerOverride) {
  const auto dir = std::filesystem::temp_directory_path() / ("zv-harness-env-" + std::to_string(::getpid()));
  // Beside the data directory, not inside it: the command shell opens this file before the harness
  // starts, when the directory need not exist.
  const auto err = dir.string() + ".err";
  // The variable is set for this one child process. The address is on a private network, which is
  // still not loopback, so plain http to it is refused.
  const std::string cmd = "ZORVANE_API_ORIGIN=http://192.168.1.20:4000 '" + std::string(ZV_HARNESS_EXE) +
                          "' --data-dir '" + dir.string() + "' >/dev/null 2>'" + err + "'";
  const int status = std::system(cmd.c_str());
  std::ifstream in(err);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove_all(dir);
  std::filesystem::remove(err);
  // std::system returns a wait status, not the exit code, hence the macros. WIFEXITED keeps a
  // death by signal from passing as a refusal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
  EXPECT_NE(text.find("ZORVANE_API_ORIGIN: plain http is allowed only to a loopback address"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace zv::harness

namespace zv::harness {
namespace {

// Commands may touch paths that the user has handed over; here a drop and a dialog answer, both
// played through /engine, stand in for the user.
TEST_F(HarnessTest, DialogAnswersAndFileDropsReachTheFileCommands) {
  httplib::Client c("127.0.0.1", port);
  auto post = [&](const char* path, const Json& body) {
    auto r = c.Post(path, auth(), body.dump(), "application/json");
    EXPECT_TRUE(r);
    return r ? Json::parse(r->body, nullptr, false) : Json();
  };
  // A directory apart from the fixture's data directory, with one loose file and one file in a
  // folder, so that both halves of the walk's answer are filled.
  const auto dir = std::filesystem::temp_directory_path() / ("zv-harness-drop-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / "a.txt") << "a";
  std::ofstream(dir / "loose.txt") << "b";
  // Before the drop, nothing may be walked.
  auto refused = post("/invoke", {{"name", "cfm_walk_paths"}, {"args", {{"paths", {(dir / "loose.txt").string()}}}}});
  EXPECT_EQ(refused["ok"], false) << refused;
  ASSERT_EQ(post("/engine", {{"view", "main"}, {"event", "file-drop"},
                             {"args", {{"paths", {(dir / "loose.txt").string(), (dir / "sub").string()}}}}})["ok"],
            true);
  // The same paths as in the drop. A dropped file comes back under "files" with its full path; a
  // dropped folder comes back under "folders" with its entries by name.
  auto walked = post("/invoke", {{"name", "cfm_walk_paths"},
                                 {"args", {{"paths", {(dir / "loose.txt").string(), (dir / "sub").string()}}}}});
  ASSERT_EQ(walked["ok"], true) << walked;
  EXPECT_EQ(walked["value"]["files"], Json::array({(dir / "loose.txt").string()}));
  EXPECT_EQ(walked["value"]["folders"][0]["entries"][0]["name"], "a.txt");
  // The next dialog's answer.
  ASSERT_EQ(post("/engine", {{"event", "dialog"}, {"args", {{"paths", {(dir / "loose.txt").string()}}}}})["ok"], true);
  auto picked = post("/invoke", {{"name", "cfm_pick_files"}, {"args", Json::object()}});
  EXPECT_EQ(picked["value"], Json::array({(dir / "loose.txt").string()})) << picked;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zv::harness

namespace zv::harness {
namespace {

// Test-only: what a command handed to the desktop to open is listed at /opened.
TEST_F(HarnessTest, OpenedListsTheAddressesACommandHandedToTheDesktop) {
  httplib::Client c("127.0.0.1", port);
  auto none = c.Get("/opened", auth());
  ASSERT_TRUE(none);
  // Each test has a shell of its own, so the list starts empty and the exact comparison below
  // holds.
  EXPECT_EQ(Json::parse(none->body), Json::array());
  auto r = c.Post("/invoke", auth(), R"({"name":"open_external","args":{"url":"https://example.test/sign-in?x=1"}})",
                  "application/json");
  ASSERT_TRUE(r);
  ASSERT_TRUE(Json::parse(r->body)["ok"].get<bool>()) << r->body;
  auto listed = c.Get("/opened", auth());
  ASSERT_TRUE(listed);
  // The address is listed with its query, unchanged.
  EXPECT_EQ(Json::parse(listed->body), Json::array({"https://example.test/sign-in?x=1"}));
  EXPECT_EQ(c.Get("/opened")->status, 403);
}

// A refused calendar-provider override stops the start too, naming its variable.
TEST(HarnessExecutable, ExitsOnARefusedProviderOverride) {
  // Both rounds use the same directory and error file, which is why each round removes them before
  // the next begins.
  for (const char* name : {"ZORVANE_GOOGLE_ORIGIN", "ZORVANE_MICROSOFT_ORIGIN"}) {
    const auto dir = std::filesystem::temp_directory_path() / ("zv-harness-provider-" + std::to_string(::getpid()));
    const auto err = dir.string() + ".err";
    const std::string cmd = std::string(name) + "=http://calendar.example.test '" + std::string(ZV_HARNESS_EXE) +
                            "' --data-dir '" + dir.string() + "' >/dev/null 2>'" + err + "'";
    const int status = std::system(cmd.c_str());
    std::ifstream in(err);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove_all(dir);
    std::filesystem::remove(err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << name << ' ' << status;
    // The message must start with the variable of this round, so an error about the other provider
    // would not pass.
    EXPECT_NE(text.find(std::string(name) + ": plain http is allowed only to a loopback address"), std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace zv::harness
