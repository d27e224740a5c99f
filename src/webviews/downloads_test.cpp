/*
 * Exercises downloads from the pure name and address rules, through reservation in a real
 * temporary folder, up to whole downloads run in headless tab views. The fixture tests build a
 * view, mark a press when the download is to count as the user's, start it with page_downloads and
 * drive the returned handle with receive, finish, fail or cancel. Outcomes are read back from the
 * downloads and tabs tables, the app's recorded events and the disk. The order of press,
 * navigation and clock steps matters, because the rule for automatic downloads depends on what
 * came just before.
 */
#include "webviews/downloads.h"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/headless/headless_platform.h"
#include "store/private_files.h"
#include "webviews/page_services_test_support.h"

namespace zv::webviews {
namespace {

namespace fs = std::filesystem;

// The default content "old" is a marker: reading it back later proves that a reservation or a
// download left the existing file alone.
void touch(const fs::path& p, const std::string& bytes = "old") { std::ofstream(p) << bytes; }
// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same here.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The case with an embedded NUL passes its length of 8 explicitly, since a plain literal would end
// at the NUL. Replacement comes before the loss of leading dots: "../../x" turns into ".._.._x"
// and then "_.._x".
TEST(DownloadNamesTest, SuggestedNamesBecomeOneSafeComponent) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../x", "_.._x"},
      {"a\\b", "a_b"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"   ", "download"},
      {".bashrc", "bashrc"},
      {"...", "download"},
      {std::string("a\0b\x01.txt", 8), "a_b_.txt"},
      {"/etc/passwd", "_etc_passwd"},
      // Direction controls (embeddings, overrides, isolates) each become one "_"; their
      // neighbours and a cut-off sequence stay as they are.
      {"invoice\u202Etxt.exe", "invoice_txt.exe"},
      {"\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069x", "_________x"},
      {"a\u202Fb\u2065c\u200Fd\u2029e", "a\u202Fb\u2065c\u200Fd\u2029e"},
      {"tail\xE2\x80", "tail\xE2\x80"},
      {".\u202Ebashrc", "_bashrc"},
      {std::string(300, 'a') + ".pdf", std::string(196, 'a') + ".pdf"},
      {std::string(300, 'b'), std::string(200, 'b')},
      // A cut never splits a character: 150 two-byte letters are 300 bytes.
      {[] {
         std::string s;
         for (int i = 0; i < 150; ++i) s += "\xc3\xa9";
         return s + ".txt";
       }(),
       [] {
         std::string s;
         // 98 letters of two bytes are 196 bytes, and the four of ".txt" fill the limit of 200
         // exactly.
         for (int i = 0; i < 98; ++i) s += "\xc3\xa9";
         return s + ".txt";
       }()},
  };
  for (const auto& c : cases) {
    const auto got = safe_download_name(c.in);
    EXPECT_EQ(got, c.out) << c.in;
    // The limit counts bytes, not characters, and the extension is part of it.
    EXPECT_LE(got.size(), 200u);
  }
  // Only the last dot splits a name, which is why a second "archive.tar.gz" is later numbered as
  // "archive.tar (2).gz".
  EXPECT_EQ(split_extension("archive.tar.gz"), (std::pair<std::string, std::string>{"archive.tar", ".gz"}));
  EXPECT_EQ(split_extension("data"), (std::pair<std::string, std::string>{"data", ""}));
}

// The calls build on each other: a reservation leaves an empty file behind, so asking for the same
// name again must give the next number.
TEST(DownloadNamesTest, FreeNamesAreReservedAndNeverOverwrite) {
  zv::testing::TempDir dir{"zv-dlnames"};
  touch(dir.path / "report.pdf");
  touch(dir.path / "report (2).pdf");
  // Numbering starts at 2; the plain name and "(2)" are taken by the files above, so 3 is the
  // first free one.
  EXPECT_EQ(reserve_download_path(dir.path, "report.pdf").value(), dir.path / "report (3).pdf");
  EXPECT_EQ(reserve_download_path(dir.path, "data").value(), dir.path / "data");
  EXPECT_EQ(reserve_download_path(dir.path, "data").value(), dir.path / "data (2)");
  EXPECT_EQ(reserve_download_path(dir.path, "archive.tar.gz").value(), dir.path / "archive.tar.gz");
  EXPECT_EQ(reserve_download_path(dir.path, "archive.tar.gz").value(), dir.path / "archive.tar (2).gz");
  EXPECT_EQ(read(dir.path / "report.pdf"), "old");

  // 2..100 taken: no stop at 99, the next free number is used.
  touch(dir.path / "x.bin");
  // Makes 99 numbered files beside the plain "x.bin", leaving 101 as the first free number.
  for (int n = 2; n <= 100; ++n) touch(dir.path / fmt::format("x ({}).bin", n));
  EXPECT_EQ(reserve_download_path(dir.path, "x.bin").value(), dir.path / "x (101).bin");
  EXPECT_EQ(read(dir.path / "x (99).bin"), "old");

  // A folder by the name counts as taken too.
  fs::create_directory(dir.path / "folder");
  EXPECT_EQ(reserve_download_path(dir.path, "folder").value(), dir.path / "folder (2)");
  // A missing folder is an error here, not something to create; making the folder is left to
  // ready_download_folder.
  EXPECT_FALSE(reserve_download_path(dir.path / "missing", "a.txt"));
}

// Looking for a free name and creating it in two separate steps could hand both threads the same
// path. With exclusive create one gets "report0.pdf" and the other "report0 (2).pdf". Twenty
// rounds with a fresh name each give the race several chances to show.
TEST(DownloadNamesTest, TwoConcurrentSameNameDownloadsGetTwoFiles) {
  zv::testing::TempDir dir{"zv-dlrace"};
  for (int round = 0; round < 20; ++round) {
    const std::string name = fmt::format("report{}.pdf", round);
    fs::path a, b;
    std::thread t1([&] { a = reserve_download_path(dir.path, name).value(); });
    std::thread t2([&] { b = reserve_download_path(dir.path, name).value(); });
    // Both threads must have ended before a and b are compared, as nothing else orders their
    // writes.
    t1.join();
    t2.join();
    EXPECT_NE(a, b) << name;
  }
}

// The suffix is matched on the path alone, in any case, so a query after it does not hide it and
// ".crx.pdf" does not count. The third address has no ".crx" suffix and is known by the update
// service's path instead.
TEST(DownloadNamesTest, ExtensionPackagesAreRecognised) {
  EXPECT_TRUE(is_extension_package("https://store.test/x/pkg.CRX"));
  EXPECT_TRUE(is_extension_package("https://store.test/x/pkg.crx?v=2"));
  EXPECT_TRUE(is_extension_package("https://clients2.google.com/service/update2/crx?response=redirect"));
  EXPECT_FALSE(is_extension_package("https://store.test/x/pkg.crx.pdf"));
  EXPECT_FALSE(is_extension_package("https://store.test/report.pdf"));
}

// Gives each test a download folder of its own inside the temporary directory, with helpers that
// read the downloads table as text.
class DownloadsTest : public testing::PageServicesFixture {
 protected:
  void SetUp() override {
    PageServicesFixture::SetUp();
    // The folder has to exist before a download starts, because a setting that names no existing
    // folder is passed over for the desktop's.
    fs::create_directories(folder);
    // The spaces around the path make the tests that keep this setting also check that surrounding
    // white space is ignored.
    setting("download_dir", "  " + folder.string() + "  ");
  }
  // Reads one column of the newest download. The rowid breaks the tie when two downloads share a
  // start time, and the cast lets numbers and text be compared alike.
  std::string row(const std::string& col) {
    return query("SELECT CAST(" + col + " AS TEXT) FROM downloads ORDER BY started_at DESC, rowid DESC LIMIT 1");
  }
  std::string rows() { return query("SELECT CAST(COUNT(*) AS TEXT) FROM downloads"); }
  // The user's own click in the view, which the download then follows.
  platform::HeadlessTabView& pressed(const std::shared_ptr<platform::HeadlessTabView>& view) {
    // One press covers one download, so a test calls this again before each download that is to
    // pass as the user's.
    view->user_input();
    return *view;
  }
  // Built from the inherited temporary directory, which is constructed before this member.
  fs::path folder = dir.path / "dl";
};

// The row keeps the name the page suggested while the path holds the numbered name that was
// reserved. Progress reaches the row in steps of 524288 bytes (512 KiB), not with each chunk.
TEST_F(DownloadsTest, ARowFollowsTheDownloadAndProgressIsThrottled) {
  auto view = build("t-1", "https://a.example/page");
  touch(folder / "report.pdf");
  touch(folder / "report (2).pdf");
  const std::int64_t total = 10 << 20;
  auto d = pressed(view).page_downloads("https://a.example/files/report.pdf?sig=abc", "report.pdf", total);
  EXPECT_EQ(d->destination(), (folder / "report (3).pdf").string());
  EXPECT_EQ(row("filename"), "report.pdf");
  EXPECT_EQ(row("path"), (folder / "report (3).pdf").string());
  EXPECT_EQ(row("state"), "in_progress");
  EXPECT_EQ(row("total_bytes"), std::to_string(total));
  EXPECT_EQ(row("url"), "https://a.example/files/report.pdf?sig=abc");
  EXPECT_EQ(app.events("downloads-changed-w1").size(), 1u);
  ASSERT_TRUE(recent_downloads(view->label()));

  int writes = 0;
  std::string last = "0";
  // 160 steps of 65536 bytes make exactly the 10485760 of the total.
  for (int i = 0; i < 160; ++i) {  // 64 KiB steps over 10 MiB
    d->receive(64 << 10);
    // A change of the stored value stands for a write, so this counts the writes that can be seen
    // from outside.
    if (row("received_bytes") != last) {
      ++writes;
      last = row("received_bytes");
    }
  }
  EXPECT_EQ(row("received_bytes"), std::to_string(total));
  // The total divided by 524288 is 20, so 20 to 22 writes are accepted for 160 chunks.
  EXPECT_LE(writes, total / 524288 + 2);
  EXPECT_GE(writes, total / 524288);
  d->finish();
  EXPECT_EQ(row("state"), "completed");
  EXPECT_EQ(app.events("downloads-changed-w1").size(), 2u) << "insert and end, never progress";
  EXPECT_EQ(fs::file_size(folder / "report (3).pdf"), static_cast<std::uintmax_t>(total));
  EXPECT_EQ(read(folder / "report.pdf"), "old");
}

// A link to a file the engine cannot show, or one the server sends as an attachment, is a
// download like any other; the tab stays on its page and the file leaves no visit.
TEST_F(DownloadsTest, ANavigationToAFileDownloadsItAndLeavesTheTabAndHistoryOnThePage) {
  std::vector<std::pair<std::string, std::string>> visits;  // id, address
  auto& s = tab_model_seams(app.states());
  s.record_history_visit = [&](const std::string&, const std::string& url,
                               const std::string&) -> std::optional<std::string> {
    visits.emplace_back(std::to_string(visits.size() + 100), url);
    return visits.back().first;
  };
  s.forget_history_visit = [&](const std::string& id) {
    std::erase_if(visits, [&](const auto& v) { return v.first == id; });
  };
  // The first word of the disposition decides, trimmed and in any case: " ATTACHMENT " downloads a
  // page the engine could show, while "attachmentx" does not. A type the engine cannot show is a
  // download with status 200, but the 404 and 204 answers stay navigations.
  struct Case {
    const char* path;
    const char* mime;
    bool shown;
    const char* disposition;
    int status;
    bool download;
  } cases[] = {
      {"/report.zip", "application/zip", false, "", 200, true},
      {"/q3.pdf", "application/pdf", true, "attachment; filename=\"q3.pdf\"", 200, true},
      {"/blob", "application/octet-stream", false, "", 200, true},
      {"/notes.html", "text/html", true, " ATTACHMENT ", 200, true},
      {"/shown.pdf", "application/pdf", true, "inline; filename=\"shown.pdf\"", 200, false},
      {"/pic.png", "image/png", true, "", 200, false},
      {"/page.html", "text/html", true, "attachmentx", 200, false},
      {"/missing.zip", "application/zip", false, "", 404, false},
      {"/nothing", "", false, "", 204, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string tab = "t-" + std::to_string(++n);
    const std::string page = "https://a.example/page";
    const std::string file = std::string("https://a.example/files") + c.path;
    auto view = build(tab, page);
    // Cleared after the view is built, so that only the visits of the navigation below are
    // counted.
    visits.clear();
    view->hold_loads(true);
    view->user_input();
    view->page_navigates(file, true);
    // Rows pile up over the cases, so a case without a download compares with the count just
    // before it.
    const auto rows_before = rows();
    auto d = view->page_responds_with(file, c.mime, c.shown, c.disposition, c.status);
    app.shell_.pump();
    const auto tab_url = [&] { return query("SELECT url FROM tabs WHERE id = '" + tab + "'"); };
    if (!c.download) {
      // No download handle comes back, and the navigation counts as usual: the tab holds the
      // file's address and one visit is recorded.
      EXPECT_FALSE(d);
      EXPECT_EQ(tab_url(), file);
      EXPECT_EQ(visits.size(), 1u);
      EXPECT_EQ(rows(), rows_before);
      continue;
    }
    ASSERT_TRUE(d);
    // The tab's address had moved to the file when the navigation began; the download puts it
    // back.
    EXPECT_EQ(tab_url(), page);
    EXPECT_TRUE(visits.empty()) << "neither the file nor the page it fell back to is a visit";
    EXPECT_EQ(fs::path(d->destination()).parent_path(), folder);
    d->receive(12);
    d->finish();
    EXPECT_EQ(row("state"), "completed");
    EXPECT_EQ(row("url"), file);
    EXPECT_EQ(fs::file_size(d->destination()), 12u);
  }
}

TEST_F(DownloadsTest, UnknownSizeFailuresAndCancelsLeaveNoPartialFile) {
  auto view = build("t-1", "https://a.example/page");
  // A size of -1 means that the server gave none, and the row stores it as it is.
  auto d = pressed(view).page_downloads("https://a.example/stream", "stream.bin", -1);
  EXPECT_EQ(row("total_bytes"), "-1");
  // 600 KiB is past the 512 KiB progress step, so the row is written again and could lose its -1
  // if progress touched the total.
  d->receive(600 << 10);
  EXPECT_EQ(row("total_bytes"), "-1") << "a total that was never given stays";
  d->fail("network");
  EXPECT_EQ(row("state"), "interrupted");
  EXPECT_FALSE(fs::exists(folder / "stream.bin"));

  auto c = pressed(view).page_downloads("https://a.example/other", "other.bin", 100);
  c->receive(10);
  c->cancel();
  // A cancel and a failure end in the same state; only the alert to the user tells them apart.
  EXPECT_EQ(row("state"), "interrupted");
  EXPECT_FALSE(fs::exists(folder / "other.bin"));
  // Two downloads with two events each, one for the insert and one for the end.
  EXPECT_EQ(app.events("downloads-changed-w1").size(), 4u);
}

TEST_F(DownloadsTest, HostileNamesStayInTheFolder) {
  auto view = build("t-1", "https://a.example/page");
  // For instance "a\..\..\b" becomes "a_.._.._b", a single file name with no separator left in it.
  for (const char* name : {"../../evil.sh", "/etc/passwd", "..", "a\\..\\..\\b"}) {
    auto d = pressed(view).page_downloads("https://a.example/x", name, 3);
    // Checked first, since an empty destination would mean that the download never got a file at
    // all.
    ASSERT_FALSE(d->destination().empty()) << name;
    EXPECT_EQ(fs::path(d->destination()).parent_path(), folder) << name;
  }
  EXPECT_FALSE(fs::exists(dir.path / "evil.sh"));
}

// Asking where downloads go must not create anything, whether the setting names a missing folder
// or holds only white space.
TEST_F(DownloadsTest, FolderFallsBackWithoutCreatingOne) {
  app.shell_.set_download_dir((dir.path / "desktop-dl").string());
  setting("download_dir", (dir.path / "nowhere").string());
  EXPECT_EQ(download_folder(app), dir.path / "desktop-dl");
  EXPECT_FALSE(fs::exists(dir.path / "nowhere"));
  setting("download_dir", "   ");
  EXPECT_EQ(download_folder(app), dir.path / "desktop-dl");
}

TEST_F(DownloadsTest, ExtensionPackagesGetNoRowNoEventAndAreCancelled) {
  auto view = build("t-1", "https://a.example/page");
  // The press rules out the limit on automatic downloads as the reason for the cancel; the package
  // rule alone stops this one.
  auto d = pressed(view).page_downloads("https://store.example/pkg.CRX", "pkg.crx", 10);
  EXPECT_TRUE(d->cancelled());
  EXPECT_EQ(rows(), "0");
  EXPECT_TRUE(app.events("downloads-changed-w1").empty());
  EXPECT_TRUE(recent_downloads(view->label())) << "the start is still noted";
}

TEST_F(DownloadsTest, AutomaticDownloadsOnePerTabAndWindowThenTheSeamDecides) {
  auto view = build("t-1", "https://a.example/page");
  // No press came before, so this spends the one automatic download the tab has in the window.
  auto first = view->page_downloads("https://a.example/1", "1.bin", 1, false);
  EXPECT_FALSE(first->cancelled());
  auto second = view->page_downloads("https://a.example/2", "2.bin", 1, false);
  EXPECT_TRUE(second->cancelled()) << "no seam: cancelled";
  auto flag_only = view->page_downloads("https://a.example/3", "3.bin", 1, true);
  EXPECT_TRUE(flag_only->cancelled()) << "the engine's gesture flag without a press is the page's word";
  view->user_input();
  auto pressed = view->page_downloads("https://a.example/3", "3.bin", 1, true);
  EXPECT_FALSE(pressed->cancelled()) << "the user's own download goes at once";
  EXPECT_TRUE(view->page_downloads("https://a.example/3b", "3b.bin", 1, true)->cancelled()) << "one per press";
  view->user_input(false);
  EXPECT_TRUE(view->page_downloads("https://a.example/k", "k.bin", 1, false)->cancelled())
      << "a key without the engine's flag (typing in a field)";
  view->user_input(true);
  EXPECT_FALSE(view->page_downloads("https://a.example/m", "m.bin", 1, false)->cancelled())
      << "a click on a link with a download attribute, which carries no flag";

  // The answers are kept instead of given at once, so that the test can look at downloads still
  // waiting for one.
  std::vector<std::function<void(bool)>> asked;
  page_service_seams(app.states()).may_auto_download = [&](const std::string& tab, const std::string& url,
                                                           std::function<void(bool)> answer) {
    EXPECT_EQ(tab, "t-1");
    EXPECT_EQ(url, "https://a.example/page") << "the page whose site asks";
    asked.push_back(std::move(answer));
  };
  auto fourth = view->page_downloads("https://a.example/4", "4.bin", 1, false);
  // Joins the question already open for the site instead of asking again; the one answer releases
  // both.
  auto fifth = view->page_downloads("https://a.example/5", "5.bin", 1, false);
  ASSERT_EQ(asked.size(), 1u) << "one question for the site";
  EXPECT_TRUE(fourth->destination().empty()) << "waits for the answer";
  asked[0](true);
  app.shell_.pump();
  EXPECT_EQ(fourth->destination(), (folder / "4.bin").string());
  EXPECT_EQ(fifth->destination(), (folder / "5.bin").string());
  EXPECT_FALSE(view->page_downloads("https://a.example/6", "6.bin", 1, false)->destination().empty())
      << "the answer holds for the site";
  EXPECT_EQ(asked.size(), 1u);
  // Rows exist for 1.bin, the pressed 3.bin, m.bin, 4.bin, 5.bin and 6.bin; the cancelled
  // downloads left none.
  EXPECT_EQ(rows(), "6");
}

// What gives a tab its free download again: only a navigation the user started. A page
// that moves itself to another site, a blob: page or a reload keeps the count it had.
TEST_F(DownloadsTest, OnlyTheUsersNavigationRenewsTheAllowance) {
  zv::testing::LogCapture log;
  auto view = build("t-1", "https://a.example/page");
  int asks = 0;
  // Refuses at once, so a download passes in this test only when the tab has its free one.
  page_service_seams(app.states()).may_auto_download = [&](const std::string&, const std::string&,
                                                           std::function<void(bool)> answer) {
    ++asks;
    answer(false);
  };
  // Tries an automatic download and says whether it went through. Moving the clock past
  // kUserActivationMs keeps a press made by the step itself from excusing the download.
  auto page_download = [&](const std::string& url) {
    clock.advance_ms(kUserActivationMs + 1);  // no press of the user's leads to it
    auto d = view->page_downloads(url, "f.bin", 1, false);
    app.shell_.pump();
    return !d->cancelled();
  };
  std::vector<std::string> left;
  page_service_seams(app.states()).tab_left_site = [&](const std::string& tab, const std::string& origin) {
    left.push_back(tab + " " + origin);
  };
  // Spends the free download first; otherwise the steps below would pass without any renewal.
  ASSERT_TRUE(page_download("https://a.example/f"));
  // The steps run in order in one view, each starting from the page the step before left it on.
  // free_again says whether the step gives the tab its free download back.
  struct Step {
    const char* what;
    std::function<void()> move;
    bool free_again;
  } steps[] = {
      {"a reload of the page", [&] { view->page_navigates("https://a.example/page"); }, false},
      {"the page moves to another site", [&] { view->page_navigates("https://b.example/"); }, false},
      {"back to the first site", [&] { view->page_navigates("https://a.example/again"); }, false},
      {"a blob: page of its own", [&] { view->page_navigates("blob:https://a.example/0b1c"); }, false},
      {"a redirect", [&] { view->page_navigates("https://b.example/r", false, true); }, false},
      {"the gesture flag without a press", [&] { view->page_navigates("https://b.example/flag", true); }, false},
      {"the program's retry of a load", [&] {
         // Has to come before load_url: the note marks the load as the program's own. Without it
         // the same call counts as an address the user typed, as the next step shows.
         note_program_load(app, view->label(), "https://b.example/retry");
         view->load_url("https://b.example/retry");
       }, false},
      {"an address the user typed", [&] { view->load_url("https://c.example/typed"); }, true},
      {"a link the user pressed", [&] {
         view->user_input();
         view->page_navigates("https://d.example/clicked", true);
       }, true},
  };
  for (const auto& step : steps) {
    step.move();
    EXPECT_EQ(page_download(view->url() + "/f"), step.free_again) << step.what;
  }
  // a: asked once and refused; b: asked once (its blob: and later pages are refused
  // without a second question); c and d: each free download of theirs, then one question.
  EXPECT_EQ(asks, 2);
  // Each entry names the site arrived at, and only a change of site makes one. The reload, the
  // blob: page and the moves within b.example add nothing.
  EXPECT_EQ(left, (std::vector<std::string>{"t-1 https://b.example", "t-1 https://a.example", "t-1 https://b.example",
                                            "t-1 https://c.example", "t-1 https://d.example"}));
  // The pressed link's free download was used up in the loop, so this one leads to a question for
  // d.example.
  EXPECT_FALSE(page_download("https://d.example/f2"));
  EXPECT_EQ(asks, 3);
  // A minute on, one more goes by itself; a tab of its own has its own.
  clock.advance_ms(kAutoDownloadWindowMs);
  EXPECT_TRUE(page_download("https://d.example/f3"));
  EXPECT_FALSE(page_download("https://d.example/f4"));
  auto other = build("t-2", "https://a.example/page");
  // The allowance belongs to the tab: t-2 has its own, even though a.example was refused in t-1.
  EXPECT_FALSE(other->page_downloads("https://a.example/10", "10.bin", 1, false)->cancelled());
  // One line per page for what was refused (seven pages above and this one), and the
  // count when a page refused more than one goes.
  view->page_navigates("https://d.example/next");
  EXPECT_EQ(log.count("DOWNLOAD automatic download refused tab=t-1 site="), 8);
  // The two are f2 and f4, both refused on the clicked page of d.example. The count is written
  // when the view leaves the page, hence the navigation above.
  EXPECT_EQ(log.count("DOWNLOAD automatic downloads refused tab=t-1 site=https://d.example/: 2 on the page"), 1);
  EXPECT_FALSE(log.contains("before it had a destination"));
  if (HasFailure())
    for (const auto& l : log.lines()) std::fprintf(stderr, "LOG %s\n", l.c_str());
}

TEST_F(DownloadsTest, ATabLeftOnTheFileGoesBack) {
  auto view = build("t-1", "https://a.example/page");
  view->page_navigates("https://a.example/files/r.pdf?login_hint=me%40x.example");
  // The stored address has lost login_hint while the download's address below still carries it, so
  // the two match only with sign-in parameters left aside.
  EXPECT_EQ(query("SELECT url FROM tabs WHERE id = 't-1'"), "https://a.example/files/r.pdf");
  tabs_changed.clear();
  pressed(view).page_downloads("https://a.example/files/r.pdf?login_hint=me%40x.example", "r.pdf", 5);
  EXPECT_EQ(query("SELECT url FROM tabs WHERE id = 't-1'"), "https://a.example/page");

  // A script's download while the tab stays on its page changes nothing.
  pressed(view).page_downloads("https://a.example/other.zip", "other.zip", 5);
  EXPECT_EQ(query("SELECT url FROM tabs WHERE id = 't-1'"), "https://a.example/page");

  // No earlier page known: the new-tab page.
  build("t-2", "https://b.example/file.zip");
  // The tab was built on the file's own address, so it has no page before it to return to.
  restore_tab_after_download(app, "t-2", "https://b.example/file.zip");
  EXPECT_EQ(query("SELECT url FROM tabs WHERE id = 't-2'"), "zorvane://newtab");
  // An id without a row has nothing to put back; the call only has to return.
  restore_tab_after_download(app, "no-such-tab", "https://b.example/file.zip");
}

// Downloads into the desktop's folder ("download_dir" unset), with the user's alerts heard.
class DesktopFolderDownloadsTest : public DownloadsTest {
 protected:
  void SetUp() override {
    // The base class sets "download_dir", so it must run before the setting is emptied.
    DownloadsTest::SetUp();
    setting("download_dir", "");
    // The fixture keeps its own pointer to the registered notifier, which is how told() reads the
    // alerts afterwards.
    app.states().manage<platform::Notifier>(alerts);
  }
  std::vector<std::string> told() {
    std::vector<std::string> out;
    for (const auto& a : alerts->alerts()) out.push_back(a.title + " | " + a.body);
    return out;
  }
  std::shared_ptr<platform::HeadlessNotifier> alerts = std::make_shared<platform::HeadlessNotifier>();
};

// The program keeps what it makes private, but the folder and the file are the user's: they
// take the modes the user's own umask gives.
TEST_F(DesktopFolderDownloadsTest, AMissingDownloadFolderIsMadeAndTheFileLandsInIt) {
  // The mask is fixed so that the expected modes do not depend on who runs the test. It holds for
  // the whole process, so it is put back at the end; the checks are EXPECTs, which let a failing
  // test still get there.
  const mode_t old_umask = ::umask(022);
  store::keep_new_files_private();
  // Neither "home" nor "Downloads" exists yet, so the parent has to be made as well.
  const fs::path desktop = dir.path / "home" / "Downloads";
  app.shell_.set_download_dir(desktop.string());
  auto view = build("t-1", "https://a.example/page");
  auto d = pressed(view).page_downloads("https://a.example/report.pdf", "report.pdf", 3);
  EXPECT_TRUE(fs::is_directory(desktop));
  EXPECT_EQ(d->destination(), (desktop / "report.pdf").string());
  d->receive(3);
  d->finish();
  EXPECT_EQ(read(desktop / "report.pdf"), "xxx");
  EXPECT_EQ(row("state"), "completed");
  EXPECT_TRUE(told().empty());
  // Masks off the file type and keeps the permission bits. A path that cannot be read gives 0,
  // which matches neither mode expected below.
  const auto mode = [](const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  // With the mask 022 a folder's 0777 becomes 0755 and a file's 0666 becomes 0644.
  EXPECT_EQ(mode(desktop), 0755u);
  EXPECT_EQ(mode(desktop / "report.pdf"), 0644u);
  ::umask(old_umask);
}

TEST_F(DesktopFolderDownloadsTest, AFolderThatCannotBeMadeTellsTheUserAndNothingStarts) {
  // Tests run as root, whom no mode bit stops: a regular file stands where a folder must be.
  touch(dir.path / "plain-file");
  // The first case has a file as the parent of the folder and expects the whole message; the
  // second has a file where the folder itself should be and leaves the system's reason open.
  struct Case {
    fs::path folder;
    std::string said;  // how the alert begins
  } cases[] = {
      {dir.path / "plain-file" / "Downloads", "Download failed | q3 report.pdf: the download folder " +
                                                  (dir.path / "plain-file" / "Downloads").string() +
                                                  " cannot be created (Not a directory)"},
      {dir.path / "plain-file",
       "Download failed | q3 report.pdf: the download folder " + (dir.path / "plain-file").string() + " cannot be created ("},
  };
  auto view = build("t-1", "https://a.example/page");
  for (const auto& c : cases) {
    app.shell_.set_download_dir(c.folder.string());
    // Alerts add up over the cases, so each case looks for exactly one more than before.
    const auto before = told().size();
    auto d = pressed(view).page_downloads("https://a.example/files/q3 report.pdf", "q3 report.pdf", 10);
    EXPECT_TRUE(d->cancelled()) << c.folder;
    EXPECT_TRUE(d->destination().empty()) << c.folder;
    EXPECT_EQ(rows(), "0") << c.folder;
    // Stops the test here when no alert came, as back() on an empty list is undefined.
    ASSERT_EQ(told().size(), before + 1) << c.folder;
    EXPECT_TRUE(told().back().starts_with(c.said)) << told().back();
  }
  // The file standing in the way must be neither replaced nor emptied.
  EXPECT_EQ(read(dir.path / "plain-file"), "old");
}

TEST_F(DesktopFolderDownloadsTest, AFailedDownloadTellsTheUserAndACancelledOneDoesNot) {
  app.shell_.set_download_dir((dir.path / "dl2").string());
  auto view = build("t-1", "https://a.example/page");
  auto failed = pressed(view).page_downloads("https://a.example/data.csv", "data.csv", 100);
  failed->receive(10);
  failed->fail("Connection reset by peer");
  auto cancelled = pressed(view).page_downloads("https://a.example/other.csv", "other.csv", 100);
  cancelled->cancel();
  // Comparing the whole list also proves that the cancel added no alert of its own.
  EXPECT_EQ(told(), std::vector<std::string>{"Download failed | data.csv: Connection reset by peer"});
  EXPECT_FALSE(fs::exists(dir.path / "dl2" / "data.csv")) << "no partial file stays";
}

}  // namespace
}  // namespace zv::webviews
