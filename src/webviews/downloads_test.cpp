#include "webviews/downloads.h"

#include <fstream>
#include <thread>

#include "platform/headless/headless_platform.h"
#include "webviews/page_services_test_support.h"

namespace zv::webviews {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p, const std::string& bytes = "old") { std::ofstream(p) << bytes; }
std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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
         for (int i = 0; i < 98; ++i) s += "\xc3\xa9";
         return s + ".txt";
       }()},
  };
  for (const auto& c : cases) {
    const auto got = safe_download_name(c.in);
    EXPECT_EQ(got, c.out) << c.in;
    EXPECT_LE(got.size(), 200u);
  }
  EXPECT_EQ(split_extension("archive.tar.gz"), (std::pair<std::string, std::string>{"archive.tar", ".gz"}));
  EXPECT_EQ(split_extension("data"), (std::pair<std::string, std::string>{"data", ""}));
}

TEST(DownloadNamesTest, FreeNamesAreReservedAndNeverOverwrite) {
  zv::testing::TempDir dir{"zv-dlnames"};
  touch(dir.path / "report.pdf");
  touch(dir.path / "report (2).pdf");
  EXPECT_EQ(reserve_download_path(dir.path, "report.pdf").value(), dir.path / "report (3).pdf");
  EXPECT_EQ(reserve_download_path(dir.path, "data").value(), dir.path / "data");
  EXPECT_EQ(reserve_download_path(dir.path, "data").value(), dir.path / "data (2)");
  EXPECT_EQ(reserve_download_path(dir.path, "archive.tar.gz").value(), dir.path / "archive.tar.gz");
  EXPECT_EQ(reserve_download_path(dir.path, "archive.tar.gz").value(), dir.path / "archive.tar (2).gz");
  EXPECT_EQ(read(dir.path / "report.pdf"), "old");

  // 2..100 taken: no stop at 99, the next free number is used.
  touch(dir.path / "x.bin");
  for (int n = 2; n <= 100; ++n) touch(dir.path / fmt::format("x ({}).bin", n));
  EXPECT_EQ(reserve_download_path(dir.path, "x.bin").value(), dir.path / "x (101).bin");
  EXPECT_EQ(read(dir.path / "x (99).bin"), "old");

  // A folder by the name counts as taken too.
  fs::create_directory(dir.path / "folder");
  EXPECT_EQ(reserve_download_path(dir.path, "folder").value(), dir.path / "folder (2)");
  EXPECT_FALSE(reserve_download_path(dir.path / "missing", "a.txt"));
}

TEST(DownloadNamesTest, TwoConcurrentSameNameDownloadsGetTwoFiles) {
  zv::testing::TempDir dir{"zv-dlrace"};
  for (int round = 0; round < 20; ++round) {
    const std::string name = fmt::format("report{}.pdf", round);
    fs::path a, b;
    std::thread t1([&] { a = reserve_download_path(dir.path, name).value(); });
    std::thread t2([&] { b = reserve_download_path(dir.path, name).value(); });
    t1.join();
    t2.join();
    EXPECT_NE(a, b) << name;
  }
}

TEST(DownloadNamesTest, ExtensionPackagesAreRecognised) {
  EXPECT_TRUE(is_extension_package("https://store.test/x/pkg.CRX"));
  EXPECT_TRUE(is_extension_package("https://store.test/x/pkg.crx?v=2"));
  EXPECT_TRUE(is_extension_package("https://clients2.google.com/service/update2/crx?response=redirect"));
  EXPECT_FALSE(is_extension_package("https://store.test/x/pkg.crx.pdf"));
  EXPECT_FALSE(is_extension_package("https://store.test/report.pdf"));
}

class DownloadsTest : public testing::PageServicesFixture {
 protected:
  void SetUp() override {
    PageServicesFixture::SetUp();
    fs::create_directories(folder);
    setting("download_dir", "  " + folder.string() + "  ");
  }
  std::string row(const std::string& col) {
    return query("SELECT CAST(" + col + " AS TEXT) FROM downloads ORDER BY started_at DESC, rowid DESC LIMIT 1");
  }
  std::string rows() { return query("SELECT CAST(COUNT(*) AS TEXT) FROM downloads"); }
  fs::path folder = dir.path / "dl";
};

TEST_F(DownloadsTest, ARowFollowsTheDownloadAndProgressIsThrottled) {
  auto view = build("t-1", "https://a.example/page");
  touch(folder / "report.pdf");
  touch(folder / "report (2).pdf");
  const std::int64_t total = 10 << 20;
  auto d = view->page_downloads("https://a.example/files/report.pdf?sig=abc", "report.pdf", total);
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
  for (int i = 0; i < 160; ++i) {  // 64 KiB steps over 10 MiB
    d->receive(64 << 10);
    if (row("received_bytes") != last) {
      ++writes;
      last = row("received_bytes");
    }
  }
  EXPECT_EQ(row("received_bytes"), std::to_string(total));
  EXPECT_LE(writes, total / 524288 + 2);
  EXPECT_GE(writes, total / 524288);
  d->finish();
  EXPECT_EQ(row("state"), "completed");
  EXPECT_EQ(app.events("downloads-changed-w1").size(), 2u) << "insert and end, never progress";
  EXPECT_EQ(fs::file_size(folder / "report (3).pdf"), static_cast<std::uintmax_t>(total));
  EXPECT_EQ(read(folder / "report.pdf"), "old");
}

TEST_F(DownloadsTest, UnknownSizeFailuresAndCancelsLeaveNoPartialFile) {
  auto view = build("t-1", "https://a.example/page");
  auto d = view->page_downloads("https://a.example/stream", "stream.bin", -1);
  EXPECT_EQ(row("total_bytes"), "-1");
  d->receive(600 << 10);
  EXPECT_EQ(row("total_bytes"), "-1") << "a total that was never given stays";
  d->fail("network");
  EXPECT_EQ(row("state"), "interrupted");
  EXPECT_FALSE(fs::exists(folder / "stream.bin"));

  auto c = view->page_downloads("https://a.example/other", "other.bin", 100);
  c->receive(10);
  c->cancel();
  EXPECT_EQ(row("state"), "interrupted");
  EXPECT_FALSE(fs::exists(folder / "other.bin"));
  EXPECT_EQ(app.events("downloads-changed-w1").size(), 4u);
}

TEST_F(DownloadsTest, HostileNamesStayInTheFolder) {
  auto view = build("t-1", "https://a.example/page");
  for (const char* name : {"../../evil.sh", "/etc/passwd", "..", "a\\..\\..\\b"}) {
    auto d = view->page_downloads("https://a.example/x", name, 3);
    ASSERT_FALSE(d->destination().empty()) << name;
    EXPECT_EQ(fs::path(d->destination()).parent_path(), folder) << name;
  }
  EXPECT_FALSE(fs::exists(dir.path / "evil.sh"));
}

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
  auto d = view->page_downloads("https://store.example/pkg.CRX", "pkg.crx", 10);
  EXPECT_TRUE(d->cancelled());
  EXPECT_EQ(rows(), "0");
  EXPECT_TRUE(app.events("downloads-changed-w1").empty());
  EXPECT_TRUE(recent_downloads(view->label())) << "the start is still noted";
}

TEST_F(DownloadsTest, AutomaticDownloadsOnePerSiteAndTabThenTheSeamDecides) {
  auto view = build("t-1", "https://a.example/page");
  auto first = view->page_downloads("https://a.example/1", "1.bin", 1, false);
  EXPECT_FALSE(first->cancelled());
  auto second = view->page_downloads("https://a.example/2", "2.bin", 1, false);
  EXPECT_TRUE(second->cancelled()) << "no seam: cancelled";
  auto with_gesture = view->page_downloads("https://a.example/3", "3.bin", 1, true);
  EXPECT_FALSE(with_gesture->cancelled()) << "the user's own downloads always go";

  std::vector<std::function<void(bool)>> asked;
  page_service_seams(app.states()).may_auto_download = [&](const std::string& tab, const std::string& url,
                                                           std::function<void(bool)> answer) {
    EXPECT_EQ(tab, "t-1");
    EXPECT_EQ(url, "https://a.example/page") << "the page whose site asks";
    asked.push_back(std::move(answer));
  };
  auto fourth = view->page_downloads("https://a.example/4", "4.bin", 1, false);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(fourth->destination().empty()) << "waits for the answer";
  asked[0](true);
  app.shell_.pump();
  EXPECT_EQ(fourth->destination(), (folder / "4.bin").string());

  page_service_seams(app.states()).may_auto_download = [](const std::string&, const std::string&,
                                                          std::function<void(bool)> answer) { answer(false); };
  auto fifth = view->page_downloads("https://a.example/5", "5.bin", 1, false);
  app.shell_.pump();
  EXPECT_TRUE(fifth->cancelled());

  page_service_seams(app.states()).may_auto_download = nullptr;
  std::vector<std::string> left;
  page_service_seams(app.states()).tab_left_site = [&](const std::string& tab, const std::string& origin) {
    left.push_back(tab + " " + origin);
  };
  // Reloads and pages within the site get no fresh allowance.
  view->page_navigates("https://a.example/page");
  view->page_navigates("https://a.example/next?again=1");
  EXPECT_TRUE(view->page_downloads("https://a.example/6", "6.bin", 1, false)->cancelled());
  EXPECT_TRUE(left.empty());
  // Another site in the tab starts with its one, and the old site's asks go.
  view->page_navigates("https://b.example/");
  EXPECT_EQ(left, std::vector<std::string>{"t-1 https://b.example"});
  EXPECT_FALSE(view->page_downloads("https://b.example/7", "7.bin", 1, false)->cancelled());
  EXPECT_TRUE(view->page_downloads("https://b.example/8", "8.bin", 1, false)->cancelled());
  // So does the first site again once the tab went there anew, and a tab of its own.
  view->page_navigates("https://a.example/back");
  EXPECT_FALSE(view->page_downloads("https://a.example/9", "9.bin", 1, false)->cancelled());
  auto other = build("t-2", "https://a.example/page");
  EXPECT_FALSE(other->page_downloads("https://a.example/10", "10.bin", 1, false)->cancelled());
}

TEST_F(DownloadsTest, ATabLeftOnTheFileGoesBack) {
  auto view = build("t-1", "https://a.example/page");
  view->page_navigates("https://a.example/files/r.pdf?login_hint=me%40x.example");
  EXPECT_EQ(query("SELECT url FROM tabs WHERE id = 't-1'"), "https://a.example/files/r.pdf");
  tabs_changed.clear();
  view->page_downloads("https://a.example/files/r.pdf?login_hint=me%40x.example", "r.pdf", 5);
  EXPECT_EQ(query("SELECT url FROM tabs WHERE id = 't-1'"), "https://a.example/page");

  // A script's download while the tab stays on its page changes nothing.
  view->page_downloads("https://a.example/other.zip", "other.zip", 5);
  EXPECT_EQ(query("SELECT url FROM tabs WHERE id = 't-1'"), "https://a.example/page");

  // No earlier page known: the new-tab page.
  build("t-2", "https://b.example/file.zip");
  restore_tab_after_download(app, "t-2", "https://b.example/file.zip");
  EXPECT_EQ(query("SELECT url FROM tabs WHERE id = 't-2'"), "zorvane://newtab");
  restore_tab_after_download(app, "no-such-tab", "https://b.example/file.zip");
}

// Downloads into the desktop's folder ("download_dir" unset), with the user's alerts heard.
class DesktopFolderDownloadsTest : public DownloadsTest {
 protected:
  void SetUp() override {
    DownloadsTest::SetUp();
    setting("download_dir", "");
    app.states().manage<platform::Notifier>(alerts);
  }
  std::vector<std::string> told() {
    std::vector<std::string> out;
    for (const auto& a : alerts->alerts()) out.push_back(a.title + " | " + a.body);
    return out;
  }
  std::shared_ptr<platform::HeadlessNotifier> alerts = std::make_shared<platform::HeadlessNotifier>();
};

TEST_F(DesktopFolderDownloadsTest, AMissingDownloadFolderIsMadeAndTheFileLandsInIt) {
  const fs::path desktop = dir.path / "home" / "Downloads";
  app.shell_.set_download_dir(desktop.string());
  auto view = build("t-1", "https://a.example/page");
  auto d = view->page_downloads("https://a.example/report.pdf", "report.pdf", 3);
  EXPECT_TRUE(fs::is_directory(desktop));
  EXPECT_EQ(d->destination(), (desktop / "report.pdf").string());
  d->receive(3);
  d->finish();
  EXPECT_EQ(read(desktop / "report.pdf"), "xxx");
  EXPECT_EQ(row("state"), "completed");
  EXPECT_TRUE(told().empty());
}

TEST_F(DesktopFolderDownloadsTest, AFolderThatCannotBeMadeTellsTheUserAndNothingStarts) {
  // Tests run as root, whom no mode bit stops: a regular file stands where a folder must be.
  touch(dir.path / "plain-file");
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
    const auto before = told().size();
    auto d = view->page_downloads("https://a.example/files/q3 report.pdf", "q3 report.pdf", 10);
    EXPECT_TRUE(d->cancelled()) << c.folder;
    EXPECT_TRUE(d->destination().empty()) << c.folder;
    EXPECT_EQ(rows(), "0") << c.folder;
    ASSERT_EQ(told().size(), before + 1) << c.folder;
    EXPECT_TRUE(told().back().starts_with(c.said)) << told().back();
  }
  EXPECT_EQ(read(dir.path / "plain-file"), "old");
}

TEST_F(DesktopFolderDownloadsTest, AFailedDownloadTellsTheUserAndACancelledOneDoesNot) {
  app.shell_.set_download_dir((dir.path / "dl2").string());
  auto view = build("t-1", "https://a.example/page");
  auto failed = view->page_downloads("https://a.example/data.csv", "data.csv", 100);
  failed->receive(10);
  failed->fail("Connection reset by peer");
  auto cancelled = view->page_downloads("https://a.example/other.csv", "other.csv", 100);
  cancelled->cancel();
  EXPECT_EQ(told(), std::vector<std::string>{"Download failed | data.csv: Connection reset by peer"});
  EXPECT_FALSE(fs::exists(dir.path / "dl2" / "data.csv")) << "no partial file stays";
}

}  // namespace
}  // namespace zv::webviews
