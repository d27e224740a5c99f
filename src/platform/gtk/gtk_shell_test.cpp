// The GTK shell against a real X server and a real WebKit engine. Without a display the
// test starts its own Xvfb; when none can be started the display tests are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <signal.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "core/test_support.h"
#include "platform/gtk/engine_allocator.h"
#include "platform/gtk/own_pages_memory.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/gtk_tab_view_internal.h"
#include "platform/gtk/user_key.h"
#include "platform/tab_view.h"

#include "platform/gtk/gtk_test_support.h"
#include "platform/gtk/other_program_clipboard.h"

namespace zv::platform {
namespace {

using namespace gtk_test;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Changes one environment variable for as long as the object lives and puts the former state back
// at its end. Several of them in one scope undo their changes in reverse order, so nested use of
// the same name also ends at the first value.
class ScopedEnv {
 public:
  // A null value means "unset the variable", which differs from setting it to an empty string. The
  // name is kept as a bare pointer and used again in the destructor, so it must outlive the
  // object; the callers here pass string literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because the pointer from getenv may no longer
    // hold it once setenv or unsetenv has run.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // An engaged optional means the variable existed before, even if it was empty: it is then set
    // back to that text. A variable that was absent is removed again rather than left as an empty
    // one.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Gives each test a shell of its own. The tests still share one process, one GTK and one default
// main context, so what a test leaves queued there must be worked off before the next one starts.
class GtkShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but TearDown still follows. shell_ is null
    // then, and resetting an empty pointer does nothing.
    if (!XServer::ready()) GTEST_SKIP() << "no X server for the GTK shell: " << XServer::why();
    shell_ = make_gtk_shell();
  }
  void TearDown() override {
    // The shell goes first and the loop turns afterwards, so that work queued by its end still
    // runs within this test. Some tests have already reset the shell themselves; this is then a
    // no-op.
    shell_.reset();
    // FALSE makes each turn non-blocking, and the loop stops at the first turn that finds nothing
    // to do. The limit of 100 keeps a source that is always ready from holding the test run up
    // forever.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }
  std::unique_ptr<Shell> shell_;
};

// The worker is started from inside the loop's first task and goes through a fixed chain: it sees
// the loop wait, runs a task on the main thread, posts a delayed one, and that one quits with code
// 3. Every flag is read after run has returned and the worker has been joined.
TEST_F(GtkShellTest, MainLoopRunsWorkPostedFromOtherThreadsUntilQuit) {
  std::thread worker;
  bool worker_is_main = true;
  bool ran_on_main = false;
  std::atomic<bool> seen_waiting{false};
  // Starts with the value the test does not want, as worker_is_main does, so a task that never ran
  // fails the check at the end instead of passing by default.
  bool waiting_in_task = true;
  Result<void> waited;
  int passes = 0;
  bool delayed_on_main = false;
  std::chrono::steady_clock::duration delayed_by{};
  const int code = shell_->run([&] {
    EXPECT_TRUE(shell_->is_main_thread());
    // Counts turns of the loop. The observer is set from within the running loop, so the count at
    // the end comes from turns made after that point.
    shell_->set_dispatch_observer([&] { ++passes; });
    // Starting the thread here, and not before run, makes sure the loop is already running when
    // the worker first asks about it.
    worker = std::thread([&] {
      worker_is_main = shell_->is_main_thread();
      // With nothing to do, the loop waits for events; running a task, it does not.
      for (auto until = std::chrono::steady_clock::now() + 10s; !seen_waiting && std::chrono::steady_clock::now() < until;
           std::this_thread::sleep_for(1ms))
        seen_waiting = shell_->main_loop_waiting();
      waited = shell_->run_on_main([&] {
        ran_on_main = shell_->is_main_thread();
        waiting_in_task = shell_->main_loop_waiting();
      });
      const auto posted = std::chrono::steady_clock::now();
      // The time of posting is captured by value: the worker's function may have returned, and its
      // locals gone, by the time the delayed task runs on the main thread.
      shell_->post_after(30ms, [&, posted] {
        delayed_on_main = shell_->is_main_thread();
        delayed_by = std::chrono::steady_clock::now() - posted;
        shell_->quit(3);
      });
    });
  });
  // The worker's last step is posting the delayed task, and that task is what ends the loop, so
  // the thread is finished or about to finish here. The join also makes its plain, unlocked
  // variables readable from this thread.
  worker.join();
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(delayed_on_main);
  EXPECT_GE(delayed_by, 30ms) << "a delayed task runs no sooner than its delay";
  EXPECT_FALSE(worker_is_main);
  EXPECT_TRUE(waited.has_value());
  EXPECT_TRUE(ran_on_main);
  EXPECT_TRUE(seen_waiting);
  EXPECT_FALSE(waiting_in_task);
  EXPECT_GT(passes, 0) << "the watchdog sees the loop turn";
  // A false result tells the poster that its task will not run. Without it a caller could wait
  // forever for work handed to a loop that has ended.
  EXPECT_FALSE(shell_->post([] {})) << "the loop has ended";
  EXPECT_FALSE(shell_->post_after(1ms, [] {})) << "the loop has ended";
}

// Scripts may come only from the page's own origin and not from inline text, which is why the
// pages under this policy keep their code in files such as /app.js. Inline styles are allowed. The
// ban on frame ancestors means a page served with it cannot itself be shown in a frame.
constexpr const char* kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

// The way the built front end loads: a module script with `crossorigin`, under the CSP.
std::optional<Asset> program_pages(const std::string& path, std::string_view = {}) {
  // Puts the policy on each answer, the script and the style sheet as well as the page, so every
  // file is served with the same header.
  auto page = [](std::string bytes, std::string mime) {
    return Asset{std::move(bytes), std::move(mime), {{"Content-Security-Policy", kCsp}}};
  };
  if (path == "/index.html") {
    return page(R"(<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/app.css"><script type="module" crossorigin src="/app.js"></script>
</head><body></body></html>)",
                "text/html");
  }
  // The fill colour is what the screenshot test looks for: rgb(0, 128, 0) at a point inside the
  // view shows that the style sheet was loaded and the page painted.
  if (path == "/app.css") return page("html, body { margin: 0; height: 100%; background: rgb(0, 128, 0); }", "text/css");
  // The script subscribes to "ping" first and then asks for core_version. The answer ends up in
  // the page title, which the tests watch as their signal: a value when the command succeeded, a
  // text starting with "error" when it failed.
  if (path == "/app.js") {
    return page(R"(window.__ZV__.listen("ping", function (e) { window.__heard = e.payload; });
window.__ZV__.invoke("core_version", { a: 1 }).then(
  function (v) { document.title = v; },
  function (e) { document.title = "error: " + e; });)",
                "text/javascript");
  }
  // Any other path has no asset. The shell gets an empty optional for it and not an empty page.
  return std::nullopt;
}

// Follows one command through the whole chain: page script, bridge handler, a reply from a later
// task, and the title set from it. Then it goes the other way with an event, checks that a script
// error comes back as an error, and compares pixels of the window.
TEST_F(GtkShellTest, ProgramPageCallsTheBackendAndHearsItsEvents) {
  shell_->set_asset_provider(program_pages);
  std::vector<BridgeMessage> messages;
  shell_->set_bridge_handler([&](BridgeMessage m, BridgeReply reply) {
    // The page script also tells of its subscriptions; only the command matters here.
    if (m.body.value("name", "") != "core_version") return reply(Json{{"ok", true}, {"value", nullptr}});
    // Recorded before answering, so the test can check afterwards where the command came from and
    // what it held.
    messages.push_back(m);
    // Answers come later, from a task of their own; a second answer must be harmless.
    shell_->post([reply] {
      // The first answer settles the command. The title must read 2.1.4 at the end, which would
      // fail if the second answer replaced the first.
      reply(Json{{"ok", true}, {"value", "2.1.4"}});
      reply(Json{{"ok", true}, {"value", "a second answer"}});
    });
  });

  WindowOptions wo;
  wo.label = "main";
  wo.title = "zv bridge test";
  wo.size = {480, 320};
  wo.dark_background = true;
  auto window = shell_->create_window(wo);
  ASSERT_TRUE(window) << window.error().message;
  ViewOptions vo;
  vo.label = "main-view";
  vo.bridge = true;
  // The view covers the upper left 240 by 160 of a 480 by 320 window. The rest shows the window's
  // own ground, so one picture can check both the view's place and the background.
  vo.bounds = {0, 0, 240, 160};
  auto view = shell_->create_view("main", vo);
  ASSERT_TRUE(view) << view.error().message;
  ASSERT_TRUE((*view)->load_url("zorvane-app://localhost/index.html"));

  // Waits for either outcome: a failed command sets an "error" title and ends the wait at once,
  // with the reason in the message, rather than running into the time limit.
  ASSERT_TRUE(pump_until([&] { return (*view)->title() == "2.1.4" || (*view)->title().starts_with("error"); }))
      << "the page never got its answer; title: " << (*view)->title();
  EXPECT_EQ((*view)->title(), "2.1.4");
  // One command from the page must arrive as exactly one message. It is an ASSERT because the
  // lines below index into the vector.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].view->label(), "main-view");
  EXPECT_EQ(messages[0].view->window_label(), "main");
  EXPECT_EQ(messages[0].page_url, "zorvane-app://localhost/index.html");
  // The extra parentheses are needed: braces do not shield commas from the preprocessor, and
  // without them the macro would see more than two arguments.
  EXPECT_EQ(messages[0].body, (Json{{"name", "core_version"}, {"args", {{"a", 1}}}}));

  shell_->emit_to_view("main-view", "ping", Json{{"n", 7}});
  EXPECT_EQ(page_value(**view, "window.__heard"), (Json{{"n", 7}}));

  // An exception thrown in the page must come back as an error that carries its text, not as an
  // empty value.
  auto thrown = evaluate(**view, "throw new Error('boom')");
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.error().message.find("boom"), std::string::npos) << thrown.error().message;

  // The view sits at its bounds on the window's dark ground.
  GtkWindow* native = toplevel_titled("zv bridge test");
  ASSERT_NE(native, nullptr);
  const Rgb green{0, 128, 0};
  const Rgb dark{18, 17, 40};
  GdkPixbuf* shot = nullptr;
  // Painting happens some turns after loading, so a new picture is taken on each try and the one
  // before it released. The last picture stays in shot even when the wait fails, so it can still
  // be saved for a look.
  const bool painted = pump_until([&] {
    if (shot) g_object_unref(shot);
    shot = screenshot(native);
    // The first point, (100, 80), lies inside the view's 240 by 160. The second, (400, 260), lies
    // outside it on both axes, where only the window's dark ground can show.
    return pixel(shot, 100, 80) == green && pixel(shot, 400, 260) == dark;
  });
  ASSERT_NE(shot, nullptr);
  // An unset variable and an empty one are treated alike: the picture then goes to the current
  // folder.
  const char* dir = std::getenv("ZV_SCREENSHOT_DIR");
  const fs::path file = fs::path(dir && *dir ? dir : ".") / "gtk_shell_bridge.png";
  EXPECT_TRUE(gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);
  // Checked after the file has been written, so a failure leaves a picture behind that the message
  // can point to.
  EXPECT_TRUE(painted) << "view or background not where expected; see " << file;
  EXPECT_GT(fs::file_size(file), 0u);
}

// A window of its own holding one bridge view, its page not yet loaded.
Result<std::shared_ptr<View>> bridge_view_in_window(Shell& shell, const std::string& window, const std::string& title,
                                                     const std::string& label, Rect bounds) {
  WindowOptions wo;
  wo.label = window;
  wo.title = title;
  // The window's error is handed on as the view's, so a caller has one result to check for both
  // steps.
  if (auto made = shell.create_window(wo); !made) return std::unexpected(made.error());
  ViewOptions vo;
  vo.label = label;
  vo.bridge = true;
  vo.bounds = bounds;
  return shell.create_view(window, vo);
}

// A bridge that answers every command with "answered" and counts them.
void answer_and_count(Shell& shell, int& handled) {
  // The counter is captured by reference and changed on each command, so the caller's variable
  // must stay alive for as long as commands can arrive.
  shell.set_bridge_handler([&handled](BridgeMessage, BridgeReply reply) {
    ++handled;
    reply(Json{{"ok", true}, {"value", "answered"}});
  });
}

// Two outside pages try to get in: one in a plain view, one in a view that has the bridge. The
// counters for served files and handled commands must both stay at zero, which shows that the
// refusal comes before the asset provider or the handler is asked.
TEST_F(GtkShellTest, OutsidePagesNeitherReachTheBridgeNorLoadProgramPages) {
  int served = 0;
  shell_->set_asset_provider([&](const std::string& path, std::string_view) {
    ++served;
    return program_pages(path);
  });
  int handled = 0;
  answer_and_count(*shell_, handled);
  WindowOptions wo;
  wo.label = "outside";
  wo.title = "zv outside test";
  ASSERT_TRUE(shell_->create_window(wo));

  // A view without the bridge option, as a web page's tab has. The page is given as text with an
  // http base address, so it has an outside origin without any server running.
  ViewOptions tab_options;
  tab_options.label = "tab";
  tab_options.bounds = {0, 0, 400, 300};
  auto tab = shell_->create_view("outside", tab_options);
  ASSERT_TRUE(tab);
  // The page plants its own __ZV__ to notice any event that reaches it.
  (*tab)->load_html(R"(<!doctype html><script>
window.__ZV__ = { emit: function () { window.__leak = "event"; } };
var w = window.webkit;
window.__handler = typeof (w && w.messageHandlers && w.messageHandlers.zv);
fetch("zorvane-app://localhost/index.html").then(function (r) { return r.text(); }).then(
  function () { window.__fetch = "served"; }, function () { window.__fetch = "refused"; });
</script>)",
                    "http://127.0.0.1/");

  // A bridge view that has come to show an outside page gets no answers either.
  ViewOptions stray_options;
  stray_options.label = "stray";
  stray_options.bridge = true;
  stray_options.bounds = {400, 0, 400, 300};
  auto stray = shell_->create_view("outside", stray_options);
  ASSERT_TRUE(stray);
  (*stray)->load_html(R"(<!doctype html><script>
window.__ZV__.invoke("core_version", {}).then(
  function () { window.__result = "answered"; }, function (e) { window.__result = "refused: " + e; });
</script>)",
                      "http://127.0.0.1/");

  EXPECT_EQ(page_value(**tab, "window.__fetch"), "refused");
  // The page stored the result of typeof, so "undefined" is a string here. It means that the
  // message handler does not exist in this view at all, not that it exists and refuses.
  EXPECT_EQ(page_value(**tab, "window.__handler"), "undefined");
  const Json stray_result = page_value(**stray, "window.__result");
  // Checked first because taking a string out of a JSON value of another type throws, which would
  // hide what the page really held.
  ASSERT_TRUE(stray_result.is_string()) << stray_result;
  EXPECT_TRUE(stray_result.get<std::string>().starts_with("refused")) << stray_result;

  shell_->emit_to_all("ping", Json::object());
  // The script returns a word in the good case, so a script that failed, whose result becomes a
  // JSON null through value_or, cannot pass for a page without a leak.
  EXPECT_EQ(evaluate(**tab, "window.__leak === undefined ? 'clean' : window.__leak").value_or(Json()), "clean");
  EXPECT_EQ(served, 0);
  EXPECT_EQ(handled, 0);
}

// What the toolkit reads from a selection now ("<none>" when it holds no text).
std::string selection_text(GdkAtom which) {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get_for_display(gdk_display_get_default(), which));
  std::string out = text ? text : "<none>";
  g_free(text);
  return out;
}

// The copy is made once from a page's command and then again for each case. The clear must take
// away the shell's text wherever it still stands, leave another program's text alone, and report
// whether it emptied anything.
TEST_F(GtkShellTest, APageCopiesThroughTheShellWithoutAGestureAndOnlyItsOwnCopyIsTakenOff) {
  // The page asks from a timer, which the engine never counts as the user's activation.
  shell_->set_asset_provider([](const std::string& path, std::string_view) -> std::optional<Asset> {
    if (path == "/index.html")
      return Asset{R"(<!doctype html><script type="module" src="/app.js"></script>)", "text/html", {}};
    if (path == "/app.js")
      return Asset{R"(setTimeout(function () {
  window.__ZV__.invoke("copy", {}).then(function () { document.title = "copied"; },
                                      function (e) { document.title = "error: " + e; });
}, 50);)",
                   "text/javascript", {}};
    return std::nullopt;
  });
  shell_->set_bridge_handler([&](BridgeMessage m, BridgeReply reply) {
    // Other commands, such as the page's subscriptions, get an empty success, so that they neither
    // copy nor turn into page errors.
    if (m.body.value("name", "") != "copy") return reply(Json{{"ok", true}, {"value", nullptr}});
    // The result of the copy decides the reply, so the page's title says "copied" only if the
    // shell reported success.
    const bool copied = shell_->copy_text("S3cret-ClipBoard");
    reply(copied ? Json{{"ok", true}, {"value", nullptr}} : Json{{"ok", false}, {"error", "no clipboard"}});
  });
  auto view = bridge_view_in_window(*shell_, "main", "zv clipboard test", "main-view", {0, 0, 200, 100});
  ASSERT_TRUE(view) << view.error().message;
  ASSERT_TRUE((*view)->load_url("zorvane-app://localhost/index.html"));
  ASSERT_TRUE(pump_until([&] { return (*view)->title() == "copied" || (*view)->title().starts_with("error"); }));
  ASSERT_EQ((*view)->title(), "copied");
  EXPECT_EQ(selection_text(GDK_SELECTION_CLIPBOARD), "S3cret-ClipBoard");
  EXPECT_EQ(selection_text(GDK_SELECTION_PRIMARY), "S3cret-ClipBoard");

  // Each case: what another program puts on the clipboard before the clear, and what the
  // clipboard holds after it. The primary selection was left as copied, so it is emptied.
  struct Case {
    const char* name;
    // A null pointer means that nobody touches the clipboard between the copy and the clear.
    const char* meanwhile;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"nothing happened", nullptr, ""},
      {"a clipboard manager took the text over", "S3cret-ClipBoard", ""},
      {"the user copied something else", "mine", "mine"},
  };
  // Each case copies anew, which fills both selections again, so no case depends on what the one
  // before left behind.
  for (const auto& c : cases) {
    ASSERT_TRUE(shell_->copy_text("S3cret-ClipBoard")) << c.name;
    if (c.meanwhile) {
      // Another owner of the selection: GTK's own, as another program's would be.
      gtk_clipboard_set_text(gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD),
                             c.meanwhile, -1);
    }
    // Empty until the callback has run, so the wait can tell "no answer yet" from an answer of
    // false.
    std::optional<bool> emptied;
    shell_->clear_copied_text([&](bool e) { emptied = e; });
    ASSERT_TRUE(pump_until([&] { return emptied.has_value(); })) << c.name;
    // True in the last case too: the clipboard then holds the user's "mine" and is left as it is,
    // but the primary selection still held the shell's text and was emptied.
    EXPECT_TRUE(*emptied) << c.name;
    EXPECT_EQ(selection_text(GDK_SELECTION_CLIPBOARD), c.after) << c.name;
    EXPECT_EQ(selection_text(GDK_SELECTION_PRIMARY), "") << c.name;
  }

  // Read through the shell too, as its callers do; a second clear finds nothing of ours.
  std::optional<std::optional<std::string>> read;
  shell_->read_clipboard_text(Shell::Selection::Clipboard, [&](std::optional<std::string> t) { read = std::move(t); });
  ASSERT_TRUE(pump_until([&] { return read.has_value(); }));
  EXPECT_EQ(read->value_or("<none>"), "mine");
  std::optional<bool> again;
  shell_->clear_copied_text([&](bool e) { again = e; });
  // Asserted without turning the loop first: with nothing of its own left to clear, the shell must
  // have answered before clear_copied_text returned.
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
}

// Whoever puts something new on the clipboard is told apart: the program's own windows, or
// another program on the display (here a client of its own connection, as a clipboard
// manager or another application is).
TEST_F(GtkShellTest, EachNewOwnerOfTheClipboardIsToldAsTheProgramsOrAnothers) {
  std::vector<bool> heard;
  shell_->on_clipboard_change([&](bool ours) { heard.push_back(ours); });
  // Returns a marker when no answer came. The check inside is an EXPECT because gtest's ASSERT
  // macros can only be used in functions that return nothing.
  const auto read = [&] {
    std::optional<std::optional<std::string>> got;
    shell_->read_clipboard_text(Shell::Selection::Clipboard, [&](std::optional<std::string> t) { got = std::move(t); });
    EXPECT_TRUE(pump_until([&] { return got.has_value(); }));
    return got ? got->value_or("<none>") : "<unread>";
  };
  ASSERT_TRUE(shell_->copy_text("Ours-1"));
  ASSERT_TRUE(pump_until([&] { return heard.size() == 1u; }));
  EXPECT_TRUE(heard.back());
  {
    // Holds the clipboard until the end of this block. Its text must be read while it lives, since
    // an X selection is served by its owner on request.
    gtk_detail::OtherProgramClipboard other("Theirs-1");
    ASSERT_TRUE(other.holding());
    ASSERT_TRUE(pump_until([&] { return heard.size() == 2u; }));
    EXPECT_FALSE(heard.back());
    EXPECT_EQ(read(), "Theirs-1");
  }
  // The toolkit's own copy, as the engine makes a page's.
  gtk_clipboard_set_text(gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD), "Ours-2", -1);
  // Here the count is a lower bound and the last report must be the program's own, so a further
  // report around the other client's end does not upset the test.
  ASSERT_TRUE(pump_until([&] { return heard.size() >= 3u && heard.back(); }));
  EXPECT_EQ(read(), "Ours-2");
}

// A frame sandboxed without allow-same-origin gets an opaque origin, although its files come from
// the program's own address. So the address asked for is not enough to tell the page from the
// frame; both of the frame's posts and the page's own plain GET must be refused.
TEST_F(GtkShellTest, OnlyTheProgramPageItselfPostsCommands) {
  // A program page with a sandboxed frame of its own files (an origin of its own, as a
  // shown mail would get): the frame posts a command as JSON and as plain text, which needs
  // no asking first; the page itself fetches the bridge without posting.
  shell_->set_asset_provider([](const std::string& path, std::string_view) -> std::optional<Asset> {
    if (path == "/framed.html")
      return Asset{R"(<!doctype html><script src="/framed.js"></script><iframe sandbox="allow-scripts" src="/frame.html"></iframe>)",
                   "text/html", {{"Content-Security-Policy", kCsp}}};
    // A fetch without options is a GET. It asks the same address that commands are posted to, so
    // an answer here would show that the bridge replies to something that is no command.
    if (path == "/framed.js")
      return Asset{R"(window.addEventListener("message", function (e) { window.__frame = e.data; });
fetch("/__invoke").then(function (r) { return r.text(); }).then(
  function (t) { window.__get = "answered: " + t; }, function () { window.__get = "refused"; });)",
                   "text/javascript", {{"Content-Security-Policy", kCsp}}};
    // Served without the policy on purpose of the test: kCsp contains frame-ancestors 'none',
    // under which the engine would refuse to show this page in a frame and the posts would never
    // be tried.
    if (path == "/frame.html") return Asset{R"(<!doctype html><script src="/frame.js"></script>)", "text/html", {}};
    // The two posts differ in their content type. JSON makes the engine ask the server first for
    // another origin's request, plain text does not, so the second one reaches the shell directly.
    // Promise.all keeps the order: JSON first, then text.
    if (path == "/frame.js")
      return Asset{R"(var body = JSON.stringify({ name: "core_version", args: {} });
function post(type) {
  return fetch("zorvane-app://localhost/__invoke", { method: "POST", headers: { "Content-Type": type }, body: body })
    .then(function (r) { return r.text(); }).then(function (t) { return "answered: " + t; }, function () { return "refused"; });
}
Promise.all([post("application/json"), post("text/plain")]).then(function (r) { parent.postMessage(r, "*"); });)",
                   "text/javascript", {}};
    return std::nullopt;
  });
  int handled = 0;
  answer_and_count(*shell_, handled);
  auto view = bridge_view_in_window(*shell_, "framed", "zv framed test", "framed-view", {0, 0, 400, 300});
  ASSERT_TRUE(view) << view.error().message;
  ASSERT_TRUE((*view)->load_url("zorvane-app://localhost/framed.html"));

  EXPECT_EQ(page_value(**view, "window.__frame"), (Json{"refused", "refused"}));
  EXPECT_EQ(page_value(**view, "window.__get"), "refused");
  // Checked after both results are in, so the zero covers the frame's two posts and the page's
  // GET.
  EXPECT_EQ(handled, 0);
  // The page's own commands still go through.
  EXPECT_TRUE(evaluate(**view, "window.__ZV__.invoke('core_version', {}).then(function (v) { window.__own = v; }); 1"));
  EXPECT_EQ(page_value(**view, "window.__own"), "answered");
  // Goes from 0 to 1 with the page's own command, which shows that the counter works and the zero
  // above was not due to a bridge that answers nobody.
  EXPECT_EQ(handled, 1);
}

// One value is answered twice, once as a JSON tree and once as ready text from another thread, and
// the page must end up with equal values. The value is chosen to hurt a careless writer: quotes, a
// backslash, a line break, a control character and a byte that is not valid UTF-8.
TEST_F(GtkShellTest, AnAnswerGivenAsTextReachesThePageAsTheSameValueAsItsTree) {
  shell_->set_asset_provider(program_pages);
  // The number is -(2^53 - 1), the lowest integer up to which a script's numbers are exact without
  // gaps, so a detour through a less exact form would show.
  const Json value = Json{{"ok", true},
                          {"value", {{{"note", "q\"\\\n\x01 caf\xc3\xa9 bad\xff"}, {"n", -9007199254740991}, {"p", nullptr}}}}};
  // Threads are kept here and joined before the test ends normally: destroying a std::thread that
  // is still joinable ends the whole process.
  std::vector<std::thread> workers;
  shell_->set_bridge_handler([&](BridgeMessage m, BridgeReply reply) {
    const std::string name = m.body.value("name", "");
    if (name == "as_tree") return reply(value);
    if (name != "as_text") return reply(Json{{"ok", true}, {"value", nullptr}});
    // From a worker, as a command on the pool answers.
    workers.emplace_back([reply, text = text_of(value)] { reply(BridgeAnswer::from_text(text)); });
  });
  auto view = bridge_view_in_window(*shell_, "text", "zv text answer test", "text-view", {0, 0, 240, 160});
  ASSERT_TRUE(view) << view.error().message;
  ASSERT_TRUE((*view)->load_url("zorvane-app://localhost/index.html"));
  // The page script sets the title once its first command is answered, so any title shows that the
  // page has loaded and the bridge works in it.
  ASSERT_TRUE(pump_until([&] { return !(*view)->title().empty(); }));
  // Each command writes its answer to a variable of its own, window.__got_ plus the name, so a
  // late answer to one cannot be read as the other's. The trailing 1 makes the script's own value
  // a number and not the promise.
  const auto page_gets = [&](const char* name) {
    const std::string slot = std::string("window.__got_") + name;
    EXPECT_TRUE(evaluate(**view, "window.__ZV__.invoke('" + std::string(name) + "', {}).then(function (v) { " + slot +
                                     " = JSON.stringify(v); }); 1"));
    return page_value(**view, slot);
  };
  const Json tree = page_gets("as_tree");
  const Json text = page_gets("as_text");
  // Both answers have reached the page by the time page_gets returns them, so the workers have
  // little or nothing left to do and the join does not wait on the main loop.
  for (auto& w : workers) w.join();
  ASSERT_TRUE(tree.is_string() && text.is_string()) << tree << " " << text;
  // The engine hands the page its objects with their keys in an order of its own, so the
  // values are compared, not the page's texts.
  EXPECT_EQ(Json::parse(text.get<std::string>()), Json::parse(tree.get<std::string>()));
  // The expected side is also written with text_of and parsed back. The original value holds the
  // byte 0xff, which is not UTF-8, so it cannot be compared directly with what came out of the
  // page.
  EXPECT_EQ(Json::parse(text.get<std::string>()), Json::parse(text_of(value["value"])));
}

// Eight commands asked in one go, each with a different fate: answered at once, failed, never
// answered, held back, very long, written with line breaks, answered twice, and a plain last one.
// Each caller must get its own result, and the one held back must not hold up the other seven.
TEST_F(GtkShellTest, CommandsAskedTogetherGoInOnePostAndEachCallerGetsOnlyItsOwnAnswerAsItComes) {
  shell_->set_asset_provider(program_pages);
  // Over a megabyte: more than the engine takes from the response in one read.
  const std::string long_text(1'500'000, 'x');
  std::vector<std::string> asked;
  // Keeping a copy of the reply is what leaves the slow caller waiting; the test answers through
  // it later.
  std::optional<BridgeReply> slow;
  std::vector<std::thread> workers;
  shell_->set_bridge_handler([&](BridgeMessage m, BridgeReply reply) {
    const std::string name = m.body.value("name", "");
    // Messages without a name and the page's event subscriptions are answered but not recorded, so
    // the list below holds commands alone.
    if (name.empty() || name == "plugin:event|listen") return reply(Json{{"ok", true}, {"value", nullptr}});
    asked.push_back(name);
    if (name == "fails") return reply(Json{{"ok", false}, {"error", "it failed"}});
    // Returning here lets go of the reply unused. The page is not left hanging: the caller's
    // promise is rejected with "no answer", as the expected values below show.
    if (name == "dropped") return;  // never answered
    if (name == "slow") {
      slow = reply;
      return;
    }
    if (name == "long") return reply(Json{{"ok", true}, {"value", long_text}});
    // Line breaks between the tokens of an answer written as text, and one inside a string.
    if (name == "spaced") {
      // The next test shows the form in which a batch is answered: one line per command, holding
      // its index and its answer. A raw line break between tokens would cut such a line in two, so
      // it must not reach the page as it stands, while the escaped one inside the string must
      // survive as part of the value.
      workers.emplace_back([reply] { reply(BridgeAnswer::from_text("{\n\"ok\": true,\n\"value\": [1,\n\"a\\nb\"]\n}")); });
      return;
    }
    if (name == "twice") {
      reply(Json{{"ok", true}, {"value", "first"}});
      return reply(Json{{"ok", true}, {"value", "second"}});
    }
    reply(Json{{"ok", true}, {"value", name + " answered"}});
  });
  auto view = bridge_view_in_window(*shell_, "batch", "zv batch test", "batch-view", {0, 0, 240, 160});
  ASSERT_TRUE(view) << view.error().message;
  ASSERT_TRUE((*view)->load_url("zorvane-app://localhost/index.html"));
  ASSERT_TRUE(pump_until([&] { return !(*view)->title().empty(); }));
  // Forgets what the page asked while loading, so the order checked below starts with the batch.
  asked.clear();

  // Every caller writes down what it got; "done" counts the callers that have.
  ASSERT_TRUE(evaluate(**view, R"(window.__got = {}; window.__done = 0;
["first", "fails", "dropped", "slow", "long", "spaced", "twice", "last"].forEach(function (name) {
  window.__ZV__.invoke(name, {}).then(
    function (v) { window.__got[name] = typeof v === "string" && v.length > 100 ? "long of " + v.length : v; },
    function (e) { window.__got[name] = "error: " + e; }).then(function () { window.__done += 1; });
}); 1)"));
  // Everything but the slow one is answered while the slow one still waits.
  const bool all_but_slow = pump_until([&] { return page_value(**view, "window.__done") == 7; });
  // Joined before the assertion, because a failed ASSERT returns from the test and would destroy a
  // joinable thread.
  for (auto& w : workers) w.join();
  ASSERT_TRUE(all_but_slow);
  // The commands reach the handler in the order in which the page called them, even though their
  // answers finish in another order.
  EXPECT_EQ(asked, (std::vector<std::string>{"first", "fails", "dropped", "slow", "long", "spaced", "twice", "last"}));
  const Json got = page_value(**view, "JSON.stringify(window.__got)");
  ASSERT_TRUE(got.is_string()) << got;
  // The long text is compared by its length: the page wrote "long of" and the number instead of
  // 1,500,000 characters, so a cut or doubled piece would change the number.
  EXPECT_EQ(Json::parse(got.get<std::string>()),
            Json({{"first", "first answered"},
                  {"fails", "error: it failed"},
                  {"dropped", "error: no answer"},
                  {"long", "long of 1500000"},
                  {"spaced", {1, "a\nb"}},
                  {"twice", "first"},
                  {"last", "last answered"}}));
  ASSERT_TRUE(slow.has_value());
  (*slow)(Json{{"ok", true}, {"value", "slow answered"}});
  // Drops the test's last hold on the reply after it was used. The answer given before must stand
  // and must not turn into "no answer".
  slow.reset();
  EXPECT_EQ(page_value(**view, "window.__got.slow"), "slow answered");
  // Eight and not nine: the late answer settled its own caller once and called no other caller
  // again.
  EXPECT_EQ(page_value(**view, "window.__done"), 8);
}

// The batch form must not be a way round the check that single commands go through. Both commands
// in it have to be refused, and neither may reach the handler.
TEST_F(GtkShellTest, ABatchFromAnywhereButTheProgramsOwnPageIsRefusedAsAWhole) {
  // A sandboxed frame of a program page posts two commands as one batch.
  shell_->set_asset_provider([](const std::string& path, std::string_view) -> std::optional<Asset> {
    if (path == "/framed.html")
      return Asset{R"(<!doctype html><script src="/framed.js"></script><iframe sandbox="allow-scripts" src="/frame.html"></iframe>)",
                   "text/html", {{"Content-Security-Policy", kCsp}}};
    if (path == "/framed.js")
      return Asset{R"(window.addEventListener("message", function (e) { window.__frame = e.data; });)", "text/javascript",
                   {{"Content-Security-Policy", kCsp}}};
    if (path == "/frame.html") return Asset{R"(<!doctype html><script src="/frame.js"></script>)", "text/html", {}};
    // No content type is given, so the engine labels the string body as plain text. Such a request
    // to another origin goes out without asking first, which brings the batch to the shell's own
    // check.
    if (path == "/frame.js")
      return Asset{R"(var body = JSON.stringify({ batch: [{ name: "core_version", args: {} }, { name: "core_version", args: {} }] });
fetch("zorvane-app://localhost/__invoke", { method: "POST", body: body })
  .then(function (r) { return r.text(); }).then(function (t) { return "answered: " + t; }, function () { return "refused"; })
  .then(function (r) { parent.postMessage(r, "*"); });)",
                   "text/javascript", {}};
    return std::nullopt;
  });
  int handled = 0;
  answer_and_count(*shell_, handled);
  auto view = bridge_view_in_window(*shell_, "framed", "zv framed batch test", "framed-view", {0, 0, 400, 300});
  ASSERT_TRUE(view) << view.error().message;
  ASSERT_TRUE((*view)->load_url("zorvane-app://localhost/framed.html"));
  const Json got = page_value(**view, "window.__frame");
  ASSERT_TRUE(got.is_string()) << got;
  const std::string refused = R"({"ok":false,"error":"the command bridge answers only the program's own pages"})";
  // Two outcomes are accepted, since either keeps the commands from running: the engine withholds
  // the response from the frame, or the frame can read it and finds a refusal for index 0 and one
  // for index 1, a line each.
  EXPECT_TRUE(got == "refused" || got == "answered: [0," + refused + "]\n[1," + refused + "]\n") << got;
  EXPECT_EQ(handled, 0);
}

// The engine's views of a window, bottom to top.
std::vector<WebKitWebView*> web_views_of(GtkWindow* window) {
  std::vector<WebKitWebView*> out;
  // The window's single child is the container that holds the views. Other widgets in it are
  // passed over, so a position in the result counts web views and not children.
  GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(window));
  GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
  for (GList* it = children; it; it = it->next)
    if (WEBKIT_IS_WEB_VIEW(it->data)) out.push_back(WEBKIT_WEB_VIEW(it->data));
  // Frees the list itself and not the widgets in it. The pointers handed out are borrowed and hold
  // for as long as the views exist.
  g_list_free(children);
  return out;
}

// Shows which views share a process by ending one process and seeing which views report it. Four
// views are made in a known order, so their places in the window's stack tell them apart: stray,
// first, second, outside.
TEST_F(GtkShellTest, ProgramPagesShareOneWebProcessThatNoOutsidePageEnters) {
  shell_->set_asset_provider(program_pages);
  shell_->set_bridge_handler([](BridgeMessage, BridgeReply reply) { reply(Json{{"ok", true}, {"value", "v"}}); });
  WindowOptions wo;
  wo.label = "shared";
  wo.title = "zv shared process test";
  ASSERT_TRUE(shell_->create_window(wo));
  // The first program page keeps its storage in a folder of its own, as the home screen does.
  const fs::path folder = fs::temp_directory_path() / ("zv-shared-process-" + std::to_string(::getpid()));
  // Without a data folder the options keep their defaults. A failed creation is recorded here and
  // gives null, which the caller must not use.
  auto make = [&](const char* label, bool bridge, fs::path data = {}) {
    ViewOptions vo;
    vo.label = label;
    vo.bridge = bridge;
    vo.bounds = {0, 0, 200, 100};
    if (!data.empty()) {
      vo.data_dir = (data / "data").string();
      vo.cache_dir = (data / "cache").string();
    }
    auto v = shell_->create_view("shared", vo);
    EXPECT_TRUE(v) << label;
    return v ? *v : nullptr;
  };
  // The handler answers "v" to everything and the page puts the answer in its title, so "v" means
  // loaded and connected to the bridge.
  auto loaded = [](View& v) { return pump_until([&] { return v.title() == "v"; }); };
  // A bridge view that went to an outside page first lends its process to nobody.
  auto stray = make("stray", true);
  ASSERT_TRUE(stray->load_html("<!doctype html><p>outside</p>", "http://127.0.0.1/"));
  auto first = make("first", true, folder);
  ASSERT_TRUE(first->load_url("zorvane-app://localhost/index.html"));
  ASSERT_TRUE(loaded(*first));
  auto second = make("second", true);
  ASSERT_TRUE(second->load_url("zorvane-app://localhost/index.html"));
  ASSERT_TRUE(loaded(*second));
  auto outside = make("outside", false);
  ASSERT_TRUE(outside->load_html("<!doctype html><p>outside</p>", "http://127.0.0.1/"));

  // Sharing program pages take no outside address, by the shell's calls or by their own
  // navigation.
  EXPECT_FALSE(second->load_url("http://127.0.0.1:9/"));
  // Refused as text as well as by address, and with an empty base address too. Letting one of
  // these through would bring outside content into the process that the program pages share.
  EXPECT_FALSE(first->load_html("<!doctype html><p>outside</p>", "http://127.0.0.1/"));
  EXPECT_FALSE(first->load_html("<!doctype html><p>outside</p>", ""));
  EXPECT_TRUE(second->load_url("zorvane-app://localhost/index.html"));
  ASSERT_TRUE(loaded(*second));

  GtkWindow* native = toplevel_titled("zv shared process test");
  ASSERT_NE(native, nullptr);
  auto webs = web_views_of(native);
  ASSERT_EQ(webs.size(), 4u);
  // The signal handlers get pointers to the values in this map. That works because a std::map does
  // not move its elements when others are inserted; a vector that grew would.
  std::map<WebKitWebView*, bool> ended;
  for (auto* web : webs) {
    ended[web] = false;
    // The plus sign turns the lambda into a plain function pointer, which is what G_CALLBACK can
    // cast. The flag arrives through the last argument, as such a lambda can capture nothing.
    g_signal_connect(web, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer flag) {
                       *static_cast<bool*>(flag) = true;
                     }),
                     &ended[web]);
  }
  // Ending the first program page's process ends the second's, and only that.
  webkit_web_view_terminate_web_process(webs[1]);
  // Index 1 is the first program page and index 2 the second. One process was ended, so both flags
  // can only be set if the two views lived in it.
  ASSERT_TRUE(pump_until([&] { return ended[webs[1]] && ended[webs[2]]; }));
  // Turns the loop for a full second with a condition that is never met. The two checks that
  // follow are about something not happening, so a late signal must get its time to arrive.
  pump_until([] { return false; }, 1s);
  EXPECT_FALSE(ended[webs[0]]) << "the stray bridge view has its own process";
  EXPECT_FALSE(ended[webs[3]]) << "the outside page has its own process";
  // Disconnected while the flags still exist: the views outlast this point, and a process ending
  // later would otherwise write into a map that is gone.
  for (auto* web : webs) g_signal_handlers_disconnect_by_data(web, &ended[web]);
  // The views end before their storage folder is deleted, so the engine is not left working on
  // files that are taken away.
  shell_.reset();
  fs::remove_all(folder);
}

// The engine's page processes this process started.
std::set<int> page_processes() {
  // Walks /proc and reads one line per process. With "412 (WebKitWebProces) S 400 ..." the
  // brackets are at 4 and 20, the name between them is 15 characters long, and the text from 22 on
  // gives the state S and the parent 400.
  std::set<int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    // A process may end between the listing of the folder and the opening of its file. It is
    // passed over like one that never was there.
    if (!std::getline(in, line)) continue;
    // The name may itself contain spaces and brackets, so it is taken from the first opening
    // bracket to the last closing one. Splitting the line at spaces could take a part of the name
    // for the state or the parent.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    // The kernel cuts this name to 15 characters, which is why the comparison ends in "Proces".
    // The parent check leaves out pages of other programs and those of other test runs.
    if (parent == ::getpid() && line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces"))
      out.insert(std::stoi(pid));
  }
  return out;
}

// The value a process started with for name ("" when it had none).
std::string started_with(int pid, std::string_view name) {
  // The file shows the environment as it was when the process started, with a zero byte after each
  // entry. That is what the test needs: what was set at the moment of starting, not what this
  // process has set since.
  std::ifstream in(fs::path("/proc") / std::to_string(pid) / "environ", std::ios::binary);
  // The equals sign belongs to the prefix, so a variable whose name merely begins with the one
  // asked for does not match.
  const std::string prefix = std::string(name) + "=";
  for (std::string entry; std::getline(in, entry, '\0');)
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  return "";
}

// The setting is passed through the environment, which a child process takes over when it starts.
// The test therefore reads it from the children: one must have the value for the program's own
// pages and all other new ones the default.
TEST_F(GtkShellTest, OnlyTheProgramPagesProcessStartsWithoutTheOptimisingCompilers) {
  // Processes of earlier tests may still be there; they are remembered so that only the ones
  // started from here on are judged.
  const auto before = page_processes();
  shell_->set_asset_provider(program_pages);
  shell_->set_bridge_handler([](BridgeMessage, BridgeReply reply) { reply(Json{{"ok", true}, {"value", "v"}}); });
  WindowOptions wo;
  wo.label = "tiers";
  ASSERT_TRUE(shell_->create_window(wo));
  ViewOptions page;
  page.label = "page";
  page.bridge = true;
  auto own = shell_->create_view("tiers", page);
  ASSERT_TRUE(own);
  ASSERT_TRUE((*own)->load_url("zorvane-app://localhost/index.html"));
  ViewOptions site;
  site.label = "site";
  auto outside = shell_->create_view("tiers", site);
  ASSERT_TRUE(outside);
  ASSERT_TRUE((*outside)->load_html("<!doctype html><title>o</title>", "http://127.0.0.1/"));
  // Both pages must have loaded before the processes are listed, since a loaded page is proof that
  // its process has started.
  ASSERT_TRUE(pump_until([&] { return (*own)->title() == "v" && (*outside)->title() == "o"; }));

  std::vector<std::string> values;
  for (int pid : page_processes())
    if (!before.contains(pid)) values.push_back(started_with(pid, kOptimisingTiersOption));
  // At least two, not exactly two: the engine may have started further page processes. The counts
  // that follow take any number into account, with one special value and the default for all the
  // rest.
  ASSERT_GE(values.size(), 2u) << "the program page and the outside page each have a process";
  EXPECT_EQ(std::ranges::count(values, std::string(kOptimisingTiersOwnPages)), 1);
  EXPECT_EQ(std::ranges::count(values, std::string(kOptimisingTiersDefault)), static_cast<long>(values.size()) - 1);
  // This process's own variable must be back at the default after the program page's process has
  // started. If it stayed changed, the next outside page would start with the wrong setting.
  EXPECT_STREQ(std::getenv(kOptimisingTiersOption), kOptimisingTiersDefault) << "processes started later get the default";
}

// Runs the same checks for a close from code and one from the title bar. Closing is a request that
// takes effect on a later turn; after that the handles still point to live objects, but each call
// on them reports failure.
TEST_F(GtkShellTest, ClosingQueuesTheEndAndLeavesHandlesHarmless) {
  struct Case {
    const char* how;
    std::function<void(Window&, GtkWindow*)> close;
  };
  const Case cases[] = {
      {"close()", [](Window& w, GtkWindow*) { EXPECT_TRUE(w.close()); }},
      {"the title-bar button", [](Window&, GtkWindow* native) { gtk_window_close(native); }},
  };
  std::vector<std::string> destroyed;
  bool gone_when_told = false;
  shell_->on_window_destroyed([&](const std::string& label) {
    destroyed.push_back(label);
    // Asked from inside the callback: the owner must find the window already gone from the shell,
    // so it could make a new one with the same label there.
    gone_when_told = shell_->find_window(label) == nullptr;
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    destroyed.clear();
    WindowOptions wo;
    // Both cases use the same labels, so the second also shows that the first has freed them.
    wo.label = "doomed";
    wo.title = "zv doomed";
    auto window = shell_->create_window(wo);
    ASSERT_TRUE(window);
    ViewOptions vo;
    vo.label = "doomed-view";
    auto view = shell_->create_view("doomed", vo);
    ASSERT_TRUE(view);
    GtkWindow* native = toplevel_titled("zv doomed");
    ASSERT_NE(native, nullptr);
    // The title-bar case needs this: gtk_window_close does nothing for a window that has not been
    // realized yet, and the wait for its end would then run out.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(native)); }));

    c.close(**window, native);
    EXPECT_TRUE(destroyed.empty()) << "closing must not happen inside the caller";
    // The close has been asked for but has not happened, so code further up the call chain can
    // still use the window and its views.
    EXPECT_TRUE((*window)->alive());

    ASSERT_TRUE(pump_until([&] { return !destroyed.empty(); }));
    EXPECT_EQ(destroyed, std::vector<std::string>{"doomed"});
    EXPECT_TRUE(gone_when_told);
    // From here on the handles are used after the end. The test's pointers keep the objects
    // themselves in memory, while what they stood for is gone.
    EXPECT_FALSE((*window)->alive());
    EXPECT_FALSE((*view)->alive());
    EXPECT_FALSE((*window)->show());
    EXPECT_FALSE((*window)->set_title("again"));
    EXPECT_FALSE((*window)->close());
    EXPECT_FALSE((*window)->geometry());
    EXPECT_TRUE((*window)->views().empty());
    EXPECT_FALSE((*view)->load_url("http://127.0.0.1/"));
    // A refused script must be reported by the return value alone. If the callback ran as well,
    // the caller would hear of one failure twice.
    EXPECT_FALSE((*view)->evaluate_script("1", [](Result<Json>) { ADD_FAILURE() << "a dead view ran a script"; }));
    EXPECT_FALSE((*view)->set_bounds({0, 0, 10, 10}));
    EXPECT_FALSE((*view)->close());
    EXPECT_EQ(shell_->find_window("doomed"), nullptr);
    EXPECT_EQ(shell_->find_view("doomed-view"), nullptr);
    EXPECT_FALSE(shell_->reparent_view("doomed-view", "doomed"));
  }
}

// Searches depth first and returns the first web view, or null when there is none. The pointer is
// borrowed. The search ends as soon as one is found, but the list of children is freed on both
// ways out.
WebKitWebView* first_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c && !found; c = c->next) found = first_web_view(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// A tab view's owner keeps what it held for the view until the view goes: it is told once,
// on a later turn, by every road a view goes (its own close, its window's end).
TEST_F(GtkShellTest, ATabViewTellsItsOwnerOnceWhenItHasGone) {
  zv::testing::TempDir profile{"zv-gtk-tab-gone"};
  struct Case {
    const char* how;
    std::function<void(Window&, TabView&)> end;
  };
  const Case cases[] = {
      {"its close()", [](Window&, TabView& v) { EXPECT_TRUE(v.close()); }},
      {"the shell's view closed", [this](Window&, TabView&) { shell_->find_view("gone-tab")->close(); }},
      {"its window closed", [](Window& w, TabView&) { EXPECT_TRUE(w.close()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    WindowOptions wo;
    wo.label = "gone-window";
    wo.title = "zv gone";
    auto window = shell_->create_window(wo);
    ASSERT_TRUE(window);
    TabViewOptions o;
    o.label = "gone-tab";
    o.profile_key = "gone-profile";
    o.data_dir = (profile.path / "data").string();
    o.cache_dir = (profile.path / "cache").string();
    // Counts the notices instead of noting one, so a second notice for the same view does not go
    // unseen.
    int told = 0;
    TabViewEvents events;
    events.on_closed = [&] { ++told; };
    auto view = shell_->create_tab_view("gone-window", o, std::move(events));
    ASSERT_TRUE(view);
    // The engine's view itself must go with the tab, not only the handles to it.
    GtkWindow* native = toplevel_titled("zv gone");
    ASSERT_NE(native, nullptr);
    // A weak reference does not keep the engine's view alive, so it can be used to see whether the
    // object still exists.
    GWeakRef engine_view;
    g_weak_ref_init(&engine_view, first_web_view(GTK_WIDGET(native)));
    ASSERT_NE(g_weak_ref_get(&engine_view), nullptr);
    g_object_unref(g_weak_ref_get(&engine_view));
    c.end(**window, **view);
    EXPECT_EQ(told, 0) << "told inside the caller";
    ASSERT_TRUE(pump_until([&] { return told > 0; }));
    // In two of the three cases the window is still open after the tab has gone. It must be closed
    // as well, since the next case creates a window with the same label.
    if (shell_->find_window("gone-window")) (*window)->close();
    pump_until([&] { return !shell_->find_window("gone-window"); });
    // Works off what is still queued before the count is checked; a second notice waiting in the
    // loop would otherwise be missed.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    EXPECT_EQ(told, 1);
    EXPECT_FALSE((*view)->alive());
    GObject* left = nullptr;
    pump_until([&] {
      if (left) g_object_unref(left);
      left = static_cast<GObject*>(g_weak_ref_get(&engine_view));
      return left == nullptr;
    });
    EXPECT_EQ(left, nullptr) << "the engine's view outlived its tab, with " << (left ? left->ref_count - 1 : 0)
                             << " references";
    if (left) g_object_unref(left);
    g_weak_ref_clear(&engine_view);
  }
  // All cases share one profile key, so it is released after the last view that used it has gone.
  shell_->release_profile("gone-profile");
}

// Back and Forward answer from the engine's own back list whether they moved: the toolbar
// turns "nothing before the first page" into the program page the tab was opened from.
TEST_F(GtkShellTest, ATabViewsHistoryStepsSayWhetherTheyMoved) {
  zv::testing::TempDir profile{"zv-gtk-tab-history"};
  WindowOptions wo;
  wo.label = "history-window";
  auto window = shell_->create_window(wo);
  ASSERT_TRUE(window);
  TabViewOptions o;
  o.label = "history-tab";
  o.profile_key = "history-profile";
  o.data_dir = (profile.path / "data").string();
  o.cache_dir = (profile.path / "cache").string();
  auto view = shell_->create_tab_view("history-window", o, TabViewEvents{});
  ASSERT_TRUE(view);
  TabView& v = **view;
  // Pages of their own address each, as loads the engine keeps in its list (a page given
  // as text replaces the one before).
  auto page = [](const std::string& name) { return "data:text/html,<title>" + name + "</title>"; };
  // Waits for the address and the document's title together. The address alone can change before
  // the new document is there, and the next step would then be taken from the wrong page. A failed
  // script gives null, which equals no name.
  auto shows = [&](const std::string& name) {
    return pump_until([&] { return v.url() == page(name) && evaluate(v, "document.title").value_or(Json()) == name; }, 20s);
  };
  EXPECT_FALSE(v.go_back()) << "a new view has nothing before it";
  ASSERT_TRUE(v.load_url(page("one")));
  ASSERT_TRUE(shows("one"));
  EXPECT_FALSE(v.go_back()) << "the first page has nothing before it";
  ASSERT_TRUE(v.load_url(page("two")));
  ASSERT_TRUE(shows("two"));
  EXPECT_FALSE(v.go_forward());
  EXPECT_TRUE(v.go_back());
  ASSERT_TRUE(shows("one"));
  EXPECT_FALSE(v.go_back());
  EXPECT_TRUE(v.go_forward());
  ASSERT_TRUE(shows("two"));
  EXPECT_TRUE(v.close());
  pump_until([&] { return !v.alive(); });
  // v refers to the object that the view handle still holds, so calling it after the close is
  // valid; it must answer false.
  EXPECT_FALSE(v.go_back()) << "a closed view moves nowhere";
  (*window)->close();
  // The window has to be gone before the profile is released, as its end may still be waiting in
  // the loop.
  pump_until([&] { return !shell_->find_window("history-window"); });
  shell_->release_profile("history-profile");
}

// The title-bar button of a window whose handler holds the close: it stays, and a later
// request that is not held closes it.
TEST_F(GtkShellTest, AHandlerHoldsACloseRequest) {
  WindowOptions wo;
  wo.label = "held";
  wo.title = "zv held";
  auto window = shell_->create_window(wo);
  ASSERT_TRUE(window);
  int heard = 0;
  (*window)->add_event_handler([&, w = window->get()](const WindowEvent& e) {
    // The counter goes up for close requests alone, because the right side of && is not evaluated
    // for other events. The first request makes it 1 and is held; the second makes it 2 and
    // passes.
    if (e.kind == WindowEventKind::CloseRequested && ++heard == 1) {
      EXPECT_TRUE(w->hold_close());
    }
  });
  GtkWindow* native = toplevel_titled("zv held");
  ASSERT_NE(native, nullptr);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(native)); }));
  gtk_window_close(native);
  ASSERT_TRUE(pump_until([&] { return heard == 1; }));
  // A full second of turns, since the window staying open is something that can only be seen by
  // waiting.
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE((*window)->alive());
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(native)));
  EXPECT_TRUE((*window)->close());
  EXPECT_TRUE(pump_until([&] { return !(*window)->alive(); }));
  // The close from code has asked the handler too: one request from the title bar and one from
  // close() make two.
  EXPECT_EQ(heard, 2);
}

// The expected titles show two treatments of invisible direction characters. Overrides, isolates
// and the characters that end them (U+202E, U+202C, U+2067, U+2069) each become an underscore, so
// a reader sees that something stood there. The plain mark U+200F is dropped: "a b", the mark and
// " c" become "a b c".
TEST_F(GtkShellTest, AWindowsTitleFromAGivenNameReadsAsItWasWritten) {
  // A workspace or a page named so that an override turns its end around.
  WindowOptions wo;
  wo.label = "named";
  wo.title = "bank\u202Emoc.evil\u202C.example.com \u200Fa b\u200F c";
  auto window = shell_->create_window(wo);
  ASSERT_TRUE(window);
  EXPECT_NE(toplevel_titled("bank_moc.evil_.example.com a b c"), nullptr);
  // A later title must go through the same treatment as the one given at creation, otherwise
  // renaming would bring the characters back.
  ASSERT_TRUE((*window)->set_title("\u2067Acme\u2069 - Zorvane"));
  EXPECT_NE(toplevel_titled("_Acme_ - Zorvane"), nullptr);
  EXPECT_TRUE((*window)->close());
  EXPECT_TRUE(pump_until([&] { return !(*window)->alive(); }));
}

// One view has fill_window and follows the window, the other has bounds of its own. The sizes are
// read from inside the pages, so they are what the engine really laid out and not what the shell
// has noted.
TEST_F(GtkShellTest, ViewsTakeTheirBoundsOrFollowTheWindow) {
  WindowOptions wo;
  wo.label = "sized";
  wo.size = {480, 320};
  auto window = shell_->create_window(wo);
  ASSERT_TRUE(window);
  ViewOptions fill;
  fill.label = "fill";
  fill.fill_window = true;
  ViewOptions placed;
  placed.label = "placed";
  placed.bounds = {10, 20, 240, 160};
  auto fill_view = shell_->create_view("sized", fill);
  auto placed_view = shell_->create_view("sized", placed);
  ASSERT_TRUE(fill_view && placed_view);
  for (auto* v : {&*fill_view, &*placed_view}) (*v)->load_html("<!doctype html><body></body>", "http://127.0.0.1/");
  const std::string size = "[window.innerWidth, window.innerHeight]";
  // A new size reaches the page some turns later, so the page is asked again until it reports the
  // wanted size or ten seconds have passed. A failed script counts as a wrong size and is tried
  // again.
  auto size_is = [&](View& v, Json want) {
    return pump_until([&] { return evaluate(v, size).value_or(Json()) == want; }, 10s);
  };
  EXPECT_TRUE(size_is(**fill_view, Json{480, 320})) << evaluate(**fill_view, size).value_or(Json()).dump();
  EXPECT_TRUE(size_is(**placed_view, Json{240, 160})) << evaluate(**placed_view, size).value_or(Json()).dump();

  ASSERT_TRUE((*window)->set_geometry({0, 0, 600, 400}));
  // The placed view has to be given its new size by hand: 600 by 400 for the window alone would
  // not change it, whereas the other view follows without a call.
  ASSERT_TRUE((*placed_view)->set_bounds({0, 0, 300, 200}));
  EXPECT_TRUE(size_is(**fill_view, Json{600, 400})) << evaluate(**fill_view, size).value_or(Json()).dump();
  EXPECT_TRUE(size_is(**placed_view, Json{300, 200})) << evaluate(**placed_view, size).value_or(Json()).dump();
  EXPECT_EQ((*placed_view)->bounds(), (Rect{0, 0, 300, 200}));
}

// The order of views() is the stacking order from bottom to top, which starts as the order of
// creation. Bringing "one" to the front therefore moves it from the first place to the last.
TEST_F(GtkShellTest, ViewsStackAndMoveBetweenWindows) {
  WindowOptions a;
  a.label = "a";
  WindowOptions b;
  b.label = "b";
  auto wa = shell_->create_window(a);
  auto wb = shell_->create_window(b);
  ASSERT_TRUE(wa && wb);
  for (const char* label : {"one", "two", "three"}) {
    ViewOptions vo;
    vo.label = label;
    ASSERT_TRUE(shell_->create_view("a", vo));
  }
  auto labels = [](Window& w) {
    std::vector<std::string> out;
    for (auto& v : w.views()) out.push_back(v->label());
    return out;
  };
  auto one = shell_->find_view("one");
  one->load_html("<!doctype html><script>window.__kept = 42;</script>", "http://127.0.0.1/");
  // Read before the move, so that the same value afterwards shows the page was carried over. A
  // reload in the new window would have run without this state if the view had been made anew.
  EXPECT_EQ(page_value(*one, "window.__kept"), 42);

  ASSERT_TRUE(one->bring_to_front());
  EXPECT_EQ(labels(**wa), (std::vector<std::string>{"two", "three", "one"}));

  ASSERT_TRUE(shell_->reparent_view("one", "b"));
  EXPECT_EQ(one->window_label(), "b");
  EXPECT_EQ(labels(**wa), (std::vector<std::string>{"two", "three"}));
  EXPECT_EQ(labels(**wb), (std::vector<std::string>{"one"}));
  EXPECT_EQ(page_value(*one, "window.__kept"), 42) << "the page must survive the move";

  ASSERT_TRUE(shell_->find_view("two")->close());
  // Checked without turning the loop: a view leaves its window's list and the shell's index within
  // the call, unlike a window, whose end comes on a later turn.
  EXPECT_EQ(labels(**wa), (std::vector<std::string>{"three"}));
  EXPECT_EQ(shell_->find_view("two"), nullptr);
}

// Goes through the answers a start can get: First when it holds the lock, HandedOver when the
// holder took the message, NoAnswer when the lock is held but nobody listens. The several shells
// stand in for several programs within one process.
TEST_F(GtkShellTest, SecondStartTellsTheFirstAndStepsBack) {
  zv::testing::TempDir data{"zv-gtk-instance"};
  const std::string folder = data.path.string();
  const std::string app_id = "com.zorvane.test";
  const std::string socket_path = (data.path / "instance.sock").string();

  // A socket file left by a crashed instance: nobody listens on it.
  {
    // Binding creates the socket's file and closing the descriptor does not remove it. What is
    // left is what a crash leaves: a path that exists and refuses connections. The first start
    // must still succeed over it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte less than the field is copied into a structure that was zeroed, so the path always
    // ends with a zero.
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
  }

  int second_starts = 0;
  auto first = shell_->acquire_single_instance(app_id, folder, [&] { ++second_starts; });
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, InstanceClaim::First);
  struct stat st {};
  ASSERT_EQ(::stat(socket_path.c_str(), &st), 0);
  // Read and write for the owner and nothing for others, so that no other user can connect to the
  // socket; the lock file must have the same mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((data.path / "instance.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Two shells in one process can compete for the lock because flock belongs to the opened file
  // and not to the process: each opening counts as a holder of its own.
  auto other = make_gtk_shell();
  auto second =
      other->acquire_single_instance(app_id, folder, [] { ADD_FAILURE() << "the second start is not the first"; });
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, InstanceClaim::HandedOver);
  // The second start has its answer already, but the first learns of it through its main loop,
  // which has to turn for the callback to run.
  EXPECT_TRUE(pump_until([&] { return second_starts == 1; }));

  // Another data folder is a first start of its own.
  zv::testing::TempDir elsewhere{"zv-gtk-instance-other"};
  auto beside = make_gtk_shell();
  auto own = beside->acquire_single_instance(app_id + "-other", elsewhere.path.string(), [] {});
  ASSERT_TRUE(own) << own.error().message;
  EXPECT_EQ(*own, InstanceClaim::First);
  beside.reset();

  // The second shell goes before the first, so the check for the socket's file that follows is
  // about the end of the instance that owned it.
  other.reset();
  shell_.reset();
  EXPECT_FALSE(fs::exists(socket_path)) << "the first instance removes its socket";

  // A holder of the lock that never listens: the start is told nobody answered.
  const int held = ::open((data.path / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  // LOCK_NB makes this fail at once instead of hanging should the lock still be held, so it also
  // shows that the ended shell let go of it.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto silent = make_gtk_shell();
  auto unanswered = silent->acquire_single_instance(app_id, folder, [] {});
  ASSERT_TRUE(unanswered) << unanswered.error().message;
  EXPECT_EQ(*unanswered, InstanceClaim::NoAnswer);
  ::close(held);
}

// Another local user can make folders in /tmp and files where this user lets them: the guard
// never leans on either, and it never lets a program run unguarded.
TEST_F(GtkShellTest, TheGuardUsesNothingAnotherUserMade) {
  // Giving a file to another user with chown needs root, and without foreign files the test would
  // prove nothing.
  if (::geteuid() != 0) GTEST_SKIP() << "making files of another user needs root; this test runs as uid " << ::geteuid();
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user `nobody` on this machine to own the planted files";
  // Takes the user's private runtime folder out of the picture, so the shell has no such place to
  // turn to and the paths under /tmp are put to use.
  ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  // The process number makes the planted path unique, so two runs at the same time do not remove
  // each other's folder.
  const std::string app_id = "com.zorvane.test-planted-" + std::to_string(::getpid());
  // What another user would plant first: the guard's old shared folder, open to all.
  const fs::path planted = fmt::format("/tmp/{}-{}", app_id, ::getuid());
  auto plant = [&] {
    fs::remove_all(planted);
    ASSERT_EQ(::mkdir(planted.c_str(), 0777), 0);
    // The mode given to mkdir is reduced by the process's umask. The separate chmod makes the
    // folder open to all whatever the umask is.
    ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
    ASSERT_EQ(::chown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  };
  plant();

  // The lock and the socket live in the data folder; the planted folder stays untouched.
  zv::testing::TempDir data{"zv-gtk-planted"};
  int second_starts = 0;
  auto first = shell_->acquire_single_instance(app_id, data.path.string(), [&] { ++second_starts; });
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, InstanceClaim::First);
  auto other = make_gtk_shell();
  auto second = other->acquire_single_instance(app_id, data.path.string(), [] {});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, InstanceClaim::HandedOver);
  EXPECT_TRUE(pump_until([&] { return second_starts == 1; }));
  // HandedOver was reached while this folder stayed empty, so neither the lock nor the socket was
  // put there.
  EXPECT_TRUE(fs::is_empty(planted));
  other.reset();
  shell_.reset();

  // A data folder whose path is too long for a socket address: the socket would go to /tmp,
  // but not into the planted folder. The lock still keeps a second program off.
  const fs::path deep = data.path / std::string(100, 'd');
  fs::create_directories(deep);
  {
    zv::testing::LogCapture log;
    auto guarded = make_gtk_shell();
    auto lone = guarded->acquire_single_instance(app_id, deep.string(), [] {});
    ASSERT_TRUE(lone) << lone.error().message;
    // The lock fits into the long folder, so this start is the first although it has no socket
    // that others could reach. The log must say so, since the result alone does not.
    EXPECT_EQ(*lone, InstanceClaim::First);
    EXPECT_TRUE(log.contains("single instance: a second start cannot reach this one"));
    auto late = make_gtk_shell();
    auto refused = late->acquire_single_instance(app_id, deep.string(), [] {});
    ASSERT_TRUE(refused) << refused.error().message;
    // The lock is held and there is no socket to knock on. Refusing to be First matters more here
    // than reaching the other program.
    EXPECT_EQ(*refused, InstanceClaim::NoAnswer) << "never two programs on one folder";
    EXPECT_TRUE(fs::is_empty(planted));
  }
  // Without the planted folder the guard makes its own, private one there.
  fs::remove_all(planted);
  {
    int told = 0;
    auto guarded = make_gtk_shell();
    auto lone = guarded->acquire_single_instance(app_id, deep.string(), [&] { ++told; });
    ASSERT_TRUE(lone) << lone.error().message;
    struct stat st {};
    // lstat looks at the entry itself. With stat a link to a private folder elsewhere would pass
    // the checks of owner and mode.
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto late = make_gtk_shell();
    // If the call failed, value_or would turn the error into First, which differs from the
    // expected HandedOver, so an error fails the check as well.
    EXPECT_EQ(late->acquire_single_instance(app_id, deep.string(), [] {}).value_or(InstanceClaim::First),
              InstanceClaim::HandedOver);
    EXPECT_TRUE(pump_until([&] { return told == 1; }));
  }
  fs::remove_all(planted);

  // A lock file of another user in the data folder: no guard, and the caller is told so.
  zv::testing::TempDir theirs{"zv-gtk-theirs"};
  const fs::path lock = theirs.path / "instance.lock";
  const int planted_lock = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(planted_lock, 0);
  ::close(planted_lock);
  ASSERT_EQ(::chown(lock.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  // The shell is a temporary and ends with this statement; the result is a value of its own and
  // can still be read below.
  auto refused = make_gtk_shell()->acquire_single_instance(app_id, theirs.path.string(), [] {});
  ASSERT_FALSE(refused);
  // The message has to name the reason, because to the user this looks like a program that will
  // not start although no other one runs.
  EXPECT_NE(refused.error().message.find("is not a file of this user"), std::string::npos) << refused.error().message;
  // Nor a link planted in its place.
  fs::remove(lock);
  fs::create_symlink("/tmp/zv-gtk-elsewhere.lock", lock);
  EXPECT_FALSE(make_gtk_shell()->acquire_single_instance(app_id, theirs.path.string(), [] {}));
  // The link points to a file that does not exist. Opening it with permission to create would have
  // made that file, so its absence shows that the link was not followed.
  EXPECT_FALSE(fs::exists("/tmp/zv-gtk-elsewhere.lock"));
}

// The open file dialog, once it shows: its folder and proposed name, then it is cancelled.
struct SeenDialog {
  std::string folder;
  std::string name;
  bool seen = false;
  // Counts the looks at a dialog that is open but names no folder yet.
  int looks = 0;
};
// A timer callback that works while the shell's dialog call is waiting, since that call turns the
// same main loop. It keeps itself alive until a mapped file dialog is there, notes what it shows
// and then cancels it, which lets the waiting call return.
gboolean look_at_dialog(gpointer data) {
  auto* seen = static_cast<SeenDialog*>(data);
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* it = toplevels; it; it = it->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data))) dialog = GTK_WIDGET(it->data);
  g_list_free(toplevels);
  if (!dialog) return G_SOURCE_CONTINUE;
  // The chooser loads its folder after it shows; it names none until then.
  gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
  // Looks are counted only while the folder is missing. At one look every 50 ms the limit of 100
  // gives the chooser about five seconds; after that an empty folder is noted and the dialog is
  // closed anyway, so the test fails rather than hangs.
  if (!folder && ++seen->looks < 100) return G_SOURCE_CONTINUE;
  gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
  seen->folder = folder ? folder : "";
  seen->name = name ? name : "";
  seen->seen = true;
  g_free(folder);
  g_free(name);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  // Ends the timer for good. The test checks the seen flag for this reason: removing a source that
  // has already gone makes GLib complain.
  return G_SOURCE_REMOVE;
}

TEST_F(GtkShellTest, ASaveDialogWithoutAFolderStartsInTheDownloadFolderMadeForIt) {
  const fs::path root = fs::temp_directory_path() / ("zv-savedlg-" + std::to_string(::getpid()));
  fs::create_directories(root / "config");
  const fs::path downloads = root / "home" / "Downloads";  // not there yet
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before GLib is told to read it.
  std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
  {
    ScopedEnv config("XDG_CONFIG_HOME", (root / "config").c_str());
    // GLib remembers the user's special folders after it has read them once, so a changed
    // configuration folder has no effect until this call.
    g_reload_user_special_dirs_cache();
    EXPECT_EQ(shell_->download_dir(), downloads.string());
    // Started from another folder, as the program may be.
    const fs::path was = fs::current_path();
    // Makes the current folder differ from the download folder. A dialog that fell back to the
    // current one would then show root and fail the check.
    fs::current_path(root);
    SeenDialog seen;
    const guint timer = g_timeout_add(50, &look_at_dialog, &seen);
    FileDialogOptions o;
    o.save = true;
    // A bare file name without a folder: the name must be proposed as it is, and the folder must
    // come from somewhere else.
    o.default_path = "report.pdf";
    auto chosen = shell_->file_dialog(o);
    if (!seen.seen) g_source_remove(timer);
    // Restored before any ASSERT can leave the test, as later tests would otherwise run in a
    // folder that is deleted below.
    fs::current_path(was);
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_TRUE(chosen->empty()) << "cancelled";
    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(seen.folder, downloads.string());
    EXPECT_EQ(seen.name, "report.pdf");
    // The folder did not exist when the test began, and the dialog was cancelled; it must have
    // been made for the dialog's start and not for a saved file.
    EXPECT_TRUE(fs::is_directory(downloads));
  }
  // Runs after the block has put the old configuration folder back, so later tests see the real
  // special folders again.
  g_reload_user_special_dirs_cache();
  fs::remove_all(root);
}

// A page that notes the drop events it hears.
std::optional<Asset> drop_page(const std::string& path, std::string_view = {}) {
  if (path == "/index.html") {
    return Asset{R"(<!doctype html><html><head><meta charset="utf-8"><script src="/drop.js"></script></head>
<body style="margin:0;height:100vh;background:#fff"></body></html>)",
                 "text/html", {}};
  }
  if (path == "/drop.js") {
    // Three of the events are noted by name, while the drop itself is noted as its list of paths.
    // An array in __heard therefore marks the drop, and the test waits for one as the last entry.
    return Asset{R"(window.__heard = [];
["file-drop-enter", "file-drop-over", "file-drop-leave", "file-drop"].forEach(function (n) {
  window.__ZV__.listen(n, function (e) { window.__heard.push(n === "file-drop" ? e.payload.paths : n); });
});)",
                 "text/javascript", {}};
  }
  return std::nullopt;
}

// A depth-first search that gives the web view as a plain widget, which is what the window and
// position calls in the drag test take. Null means there is none below w.
GtkWidget* find_web_view(GtkWidget* w) {
  if (WEBKIT_IS_WEB_VIEW(w)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  GtkWidget* found = nullptr;
  for (GList* k = kids; k && !found; k = k->next) found = find_web_view(GTK_WIDGET(k->data));
  g_list_free(kids);
  return found;
}

// A real drag with a moved pointer, from a window of this test to the shell's view. The file must
// reach both the shell's observer and the page's events, and the engine must not open it as it
// would a file dropped on a plain web view.
TEST_F(GtkShellTest, FilesDraggedFromTheDesktopReachThePageAndNeverNavigateIt) {
  ASSERT_EQ(std::system("command -v xdotool >/dev/null 2>&1"), 0) << "xdotool is not installed";
  const fs::path dir = fs::temp_directory_path() / ("zv-drop-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The space in the name is deliberate for the check: in the address that is dragged it is
  // written as %20, so a path that was not decoded would not be equal.
  const fs::path file = dir / "report one.txt";
  std::ofstream(file) << "x";
  shell_->set_asset_provider(drop_page);
  shell_->set_bridge_handler([](BridgeMessage, BridgeReply reply) { reply(Json{{"ok", true}, {"value", nullptr}}); });
  std::vector<std::string> observed;
  shell_->set_file_drop_observer([&](const std::string& view, const std::vector<std::string>& paths) {
    EXPECT_EQ(view, "drop-view");
    observed = paths;
  });

  WindowOptions wo;
  wo.label = "main";
  wo.title = "zv drop test";
  wo.size = {400, 300};
  // A fixed place, as the pointer moves over real screen coordinates. The view takes the columns 0
  // to 400 and the source window starts at 600, so the two do not cover each other.
  wo.position = Point{0, 0};
  ASSERT_TRUE(shell_->create_window(wo));
  ViewOptions vo;
  vo.label = "drop-view";
  vo.bridge = true;
  vo.file_drops = true;
  vo.fill_window = true;
  auto view = shell_->create_view("main", vo);
  ASSERT_TRUE(view) << view.error().message;
  const std::string page = "zorvane-app://localhost/index.html";
  ASSERT_TRUE((*view)->load_url(page));
  ASSERT_TRUE(pump_until([&] { return page_value(**view, "Array.isArray(window.__heard)") == Json(true); }));

  // The desktop's side: a window whose box drags a local file and a web address.
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(source), 120, 120);
  gtk_window_move(GTK_WINDOW(source), 600, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(source), box);
  GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
  // Static, because the signal handler below has to be a plain function pointer and so can capture
  // nothing from the test.
  static std::string dragged_uri;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  dragged_uri = uri;
  g_free(uri);
  using DataGet = void (*)(GtkWidget*, GdkDragContext*, GtkSelectionData*, guint, guint, gpointer);
  DataGet give = [](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    // GTK expects a list that ends with null. The web address is there to be sorted out: the shell
    // has to report the file and leave the address aside.
    const gchar* uris[] = {dragged_uri.c_str(), "https://example.com/page", nullptr};
    gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
  };
  g_signal_connect(box, "drag-data-get", G_CALLBACK(give), nullptr);
  gtk_widget_show_all(source);

  GtkWindow* target = toplevel_titled("zv drop test");
  ASSERT_NE(target, nullptr);
  GtkWidget* web = find_web_view(GTK_WIDGET(target));
  ASSERT_NE(web, nullptr);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(box) && gtk_widget_get_mapped(web); }));
  pump_until([] { return false; }, std::chrono::seconds(1));
  // The positions on the screen are asked for and not assumed, since a window manager or frame may
  // have shifted the windows from where they were put.
  int sx = 0, sy = 0, tx = 0, ty = 0;
  gdk_window_get_origin(gtk_widget_get_window(box), &sx, &sy);
  gdk_window_get_origin(gtk_widget_get_window(web), &tx, &ty);
  auto at = [](int x, int y) { return " mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.15"; };
  // Presses at (60, 60) in the 120 by 120 box and moves by 10 and then by 20 more, far enough for
  // GTK to take it for a drag. Three moves over the view give it an entry and motions before the
  // button is let go at (170, 120).
  const std::string gesture = "xdotool" + at(sx + 60, sy + 60) + " mousedown 1" + at(sx + 70, sy + 70) +
                              at(sx + 90, sy + 90) + at(tx + 150, ty + 100) + at(tx + 160, ty + 110) +
                              at(tx + 170, ty + 120) + " mouseup 1";
  // The drag runs on this thread's main loop, so the pointer moves from another.
  std::atomic<bool> moved{false};
  std::thread hand([&] {
    EXPECT_EQ(std::system(gesture.c_str()), 0);
    moved = true;
  });
  // Waits for both ends: the pointer's program has finished, and the shell has reported paths. On
  // a time-out the loop gives up and the thread is still joined before the assertion.
  const bool dropped = pump_until([&] { return moved.load() && !observed.empty(); });
  hand.join();
  ASSERT_TRUE(dropped) << "no drop reached the shell";
  EXPECT_EQ(observed, std::vector<std::string>{file.string()}) << "web addresses are not files";
  ASSERT_TRUE(pump_until([&] {
    const Json heard = page_value(**view, "window.__heard");
    // The events reach the page one after another, so the wait is for the list of paths at the end
    // and not for any event at all.
    return heard.is_array() && !heard.empty() && heard.back().is_array();
  }));
  const Json heard = page_value(**view, "window.__heard");
  EXPECT_EQ(heard.front(), "file-drop-enter") << heard;
  EXPECT_EQ(heard.back(), Json::array({file.string()})) << heard;
  // The page stays where it was: the engine never saw the drop.
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ((*view)->url(), page);
  // Asked in the page as well as of the shell, so a navigation that one of them had not noticed
  // would still show.
  EXPECT_EQ(page_value(**view, "location.href"), Json(page));
  gtk_widget_destroy(source);
  fs::remove_all(dir);
}

// The files are made by a plain stream and get no execute permission, and the two scripts have no
// extension. The answer can thus come from the first line of the content, and a file of plain
// words must not count as a program.
TEST_F(GtkShellTest, TheDesktopTypesProgramsByContentAndTheEngineSaysWhatItShows) {
  const fs::path dir = fs::temp_directory_path() / ("zv-types-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    const char* name;
    std::string content;
    bool program;
  };
  const Case cases[] = {
      {"tool", "#!/bin/sh\necho hi\n", true},
      {"runme", "#!/usr/bin/env python3\nprint(1)\n", true},
      {"notes", "just some words\n", false},
      {"page.pdf", "%PDF-1.4\n", false},
  };
  for (const auto& c : cases) {
    std::ofstream(dir / c.name) << c.content;
    EXPECT_EQ(shell_->typed_as_program((dir / c.name).string()), c.program) << c.name;
  }
  // A file that does not exist is no program; the question must be answered with false and not
  // fail.
  EXPECT_FALSE(shell_->typed_as_program((dir / "missing").string()));
  EXPECT_TRUE(shell_->engine_shows("text/html"));
  EXPECT_FALSE(shell_->engine_shows("application/x-zorvane-nothing"));
  fs::remove_all(dir);
}

// The idle time is first read on the main thread and then from a worker while the main loop turns.
// The source it came from may be logged once, however often and from whichever thread it is asked.
TEST_F(GtkShellTest, IdleTimeIsReadFromAnyThread) {
  std::mutex mutex;
  std::vector<std::string> lines;
  set_log_sink([&](const std::string& line) {
    // The sink can be called from the worker and from the main thread, so the list is locked while
    // a line is added.
    std::lock_guard l(mutex);
    lines.push_back(line);
  });
  auto monitor = make_x11_input_monitor(*shell_);
  EXPECT_TRUE(monitor->idle_seconds().has_value()) << "the X server has the screen-saver extension";
  std::optional<std::int64_t> from_worker;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    from_worker = monitor->idle_seconds();
    done = true;
  });
  pump_until([&] { return done.load(); });
  worker.join();
  EXPECT_TRUE(from_worker.has_value());
  // The sink is taken away before the lines are read and before they go out of scope, so nothing
  // can be added while they are counted and no later log line reaches a dead list.
  set_log_sink({});
  // No desktop idle monitor answers under Xvfb: the screen-saver extension, said once.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("timer: idle time from") != l.npos; }), 1);
  // One line in all about the source, and the same number that name libXss: together the two
  // counts say that the single line is the one about the screen-saver extension.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("(libXss)") != l.npos; }), 1);
}

// --- The key file, without any display --------------------------------------------------


class UserKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zv-user-key-" + std::to_string(::getpid()));
    // An earlier run may have had the same process number and left its folder behind. A key file
    // found there would change what these tests see.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Gives an empty string for a file that cannot be opened, so a missing file and an empty one
  // look alike here.
  static std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void write_file(const fs::path& p, const std::string& bytes, fs::perms mode) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    // Sets exactly this mode whatever the umask made of the new file, since the modes are what the
    // test is about.
    fs::permissions(p, mode, fs::perm_options::replace);
  }
  fs::path root_;
};

TEST_F(UserKeyTest, WithoutSecretServiceAPrivateKeyFileProtects) {
  ScopedEnv config("XDG_CONFIG_HOME", (root_ / "config").c_str());
  // Both are needed: without an address a client may still look for the session bus in the runtime
  // folder. With neither of them no Secret Service can be reached, and the key file has to do.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  const fs::path key_file = root_ / "config" / "zorvane" / "user.key";
  ASSERT_EQ(gtk_detail::user_key_file_path(), key_file.string());

  auto protector = make_user_protector();
  ASSERT_TRUE(protector) << protector.error().message;
  EXPECT_EQ((*protector)->describe(), "key file " + key_file.string());
  // Exactly read and write for the owner, and the folder open to the owner alone. A looser mode
  // would be refused at the next start, as the test of unsafe files shows.
  EXPECT_EQ(fs::status(key_file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(key_file.parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::file_size(key_file), gtk_detail::kUserKeyBytes);

  auto sealed = (*protector)->protect("database key");
  ASSERT_TRUE(sealed);
  // A later start finds the same key and opens what the first sealed.
  auto again = make_user_protector();
  ASSERT_TRUE(again);
  // Opening with a second protector shows that the key was read back from the file. Had the second
  // start made a new key, the sealed text could not be opened.
  EXPECT_EQ((*again)->unprotect(*sealed).value_or(""), "database key");
}

TEST_F(UserKeyTest, ABusWithoutASecretServiceIsLikeNoBusAndAPrivateKeyFileProtects) {
  // A desktop session whose bus has no keyring: nothing owns the service's name, and no
  // service file could start one.
  fs::create_directories(root_ / "services");
  const fs::path socket = root_ / "bus";
  std::ofstream(root_ / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
         "<busconfig><type>session</type><listen>unix:path=" << socket.string() << "</listen>"
      << "<servicedir>" << (root_ / "services").string() << "</servicedir>"
      << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
         "<allow own=\"*\"/></policy></busconfig>";
  // The bus runs as a child in the foreground, so that its process number is known here and the
  // test can end it.
  const pid_t daemon = ::fork();
  ASSERT_GE(daemon, 0);
  // The child either becomes the daemon or leaves through _exit with 127. It must not return into
  // the test, or two copies of the test program would go on running.
  if (daemon == 0) {
    const std::string config = "--config-file=" + (root_ / "bus.conf").string();
    ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct Reap {
    pid_t pid;
    // Ends the bus on every way out of the test, failed assertions included. The wait after the
    // signal collects the child, so no dead entry stays behind. The object is made before the
    // changed variables, so they are restored first.
    ~Reap() {
      if (pid <= 0) return;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{daemon};
  // The socket's file is there from the daemon's bind, a moment before it listens: a
  // client in between is refused, so the bus is up once a connection is taken.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ended = false;
  while (!can_connect(socket.string()) && !ended && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int status = 0;
    // WNOHANG returns at once: zero while the daemon runs, its number once it has ended. The wait
    // can then stop early, for example when the program is not installed and the child left with
    // 127.
    if (::waitpid(daemon, &status, WNOHANG) == daemon) {
      ended = true;
      // The child has been collected, so its number may be given to another process. The
      // destructor must not send a signal to it.
      reap.pid = -1;
    }
  }
  ASSERT_TRUE(can_connect(socket.string()))
      << (ended ? "dbus-daemon could not start (scripts/install-deps.sh installs it)" : "the test's bus did not start");

  ScopedEnv config("XDG_CONFIG_HOME", (root_ / "config").c_str());
  const std::string address = "unix:path=" + socket.string();
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());
  const fs::path key_file = root_ / "config" / "zorvane" / "user.key";
  auto protector = make_user_protector();
  ASSERT_TRUE(protector) << protector.error().message;
  // The bus answers but has no keyring, which must lead to the same result as having no bus: the
  // key file, and not an error.
  EXPECT_EQ((*protector)->describe(), "key file " + key_file.string());
  EXPECT_EQ(fs::file_size(key_file), gtk_detail::kUserKeyBytes);
}

// A key file with the wrong mode or length is an error that names the path and the remedy or the
// size. It is not repaired and not replaced, because a new key could no longer open what the old
// one had sealed.
TEST_F(UserKeyTest, UnsafeOrDamagedKeyFilesAreRefusedAndKept) {
  struct Case {
    const char* what;
    std::string bytes;
    fs::perms mode;
    const char* says;
  };
  const auto private_mode = fs::perms::owner_read | fs::perms::owner_write;
  const Case cases[] = {
      {"readable by others", std::string(32, 'k'), private_mode | fs::perms::group_read | fs::perms::others_read,
       "chmod 600"},
      {"readable by the group", std::string(32, 'k'), private_mode | fs::perms::group_read, "chmod 600"},
      {"too short", std::string(16, 'k'), private_mode, "16 bytes instead of 32"},
      {"empty", std::string(), private_mode, "0 bytes instead of 32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a folder named after it, so no key file of one case is seen by another.
    const fs::path key_file = root_ / c.what / "user.key";
    write_file(key_file, c.bytes, c.mode);
    auto key = gtk_detail::load_or_create_key_file(key_file.string());
    ASSERT_FALSE(key);
    EXPECT_NE(key.error().message.find(c.says), std::string::npos) << key.error().message;
    EXPECT_NE(key.error().message.find(key_file.string()), std::string::npos) << key.error().message;
    EXPECT_EQ(contents(key_file), c.bytes) << "a refused key file must never be replaced";
    // The mode must stay as found as well: tightening it silently would hide that others could
    // have read the key.
    EXPECT_EQ(fs::status(key_file).permissions(), c.mode);
  }
}

// A page's window: centred over its opener, moved into the work area at each of its edges,
// no larger than it, on a monitor that does not start at the screen's corner too.
TEST(PopupFrame, APagesWindowLiesWithinTheWorkAreaOfItsOpenersMonitor) {
  // The area starts at 30 and not at 0, so a frame that is pushed to the top must land on y = 30.
  // A calculation that took the screen's corner for the area's would give 0.
  const Rect area{0, 30, 1600, 970};
  struct Case {
    const char* what;
    Rect opener, work;
    Size size;
    Rect want;
  } cases[] = {
      {"centred over its opener", {100, 100, 900, 700}, area, {420, 388}, {340, 256, 420, 388}},
      {"past the right and bottom edges", {1200, 800, 900, 700}, area, {420, 388}, {1180, 612, 420, 388}},
      {"past the left and top edges", {-800, -600, 900, 700}, area, {420, 388}, {0, 30, 420, 388}},
      {"taller than the area", {100, 100, 900, 700}, area, {700, 3028}, {200, 30, 700, 970}},
      {"wider and taller", {100, 100, 900, 700}, area, {5000, 5000}, {0, 30, 1600, 970}},
      {"on a second monitor", {1700, 100, 900, 700}, {1600, 0, 1280, 1024}, {420, 3000}, {1940, 0, 420, 1024}},
  };
  // The first case centres: x = 100 + (900 - 420) / 2 = 340 and y = 100 + (700 - 388) / 2 = 256.
  // The second would start at 1440 and 956 and is moved back to 1600 - 420 = 1180 and 30 + 970 -
  // 388 = 612. On the second monitor the height of 3000 is cut to 1024 and x = 1700 + 240 = 1940
  // already fits.
  for (const auto& c : cases) EXPECT_EQ(gtk_detail::popup_frame(c.opener, c.size, c.work), c.want) << c.what;
}

TEST(EngineAllocator, OursFollowOtherTunablesAndTheUsersAllocatorSettingsStand) {
  const std::string ours(kEngineAllocatorTunables);
  struct Case {
    // Null stands for a variable that is not set, as getenv reports it. It must give the same
    // result as an empty one.
    const char* present;
    std::string want;
  };
  // Settings are joined with a colon. A list without a glibc.malloc entry gets ours at its end; a
  // list with one, at the start or behind another setting, comes back unchanged, so the user's
  // choice is not mixed with ours.
  for (const auto& c : std::vector<Case>{
           {nullptr, ours},
           {"", ours},
           {"glibc.rtld.optional_static_tls=2048", "glibc.rtld.optional_static_tls=2048:" + ours},
           {"glibc.malloc.arena_max=8", "glibc.malloc.arena_max=8"},
           {"glibc.pthread.rseq=0:glibc.malloc.check=3", "glibc.pthread.rseq=0:glibc.malloc.check=3"},
       })
    EXPECT_EQ(engine_allocator_tunables(c.present), c.want) << (c.present ? c.present : "(unset)");
}

// With no bus to reach, notify returns false and the alert's title and text are written to the
// log, so a reminder is not lost without a trace.
TEST(DesktopNotifier, WithoutANotificationServiceTheAlertGoesToTheLog) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  std::vector<std::string> lines;
  set_log_sink([&](const std::string& line) { lines.push_back(line); });
  auto notifier = make_desktop_notifier("Zorvane test");
  const bool shown = notifier->notify("Meeting", "Stand-up in 5 minutes");
  // The sink refers to a list of this test, so it is removed as soon as the call is over and
  // before anything is checked.
  set_log_sink({});
  EXPECT_FALSE(shown);
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) {
    // Compares the end of the line alone, so whatever the log writes in front of the message does
    // not matter.
    return l.ends_with("notify: Meeting — Stand-up in 5 minutes");
  })) << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace zv::platform
