/*
 * Checks the save names, and whole saves run against a real HTTP server on the loopback address,
 * with a temporary directory as the target. The fixture stands in for the desktop: its dialog
 * records the options it gets and answers with a name the test sets, and its notice collects the
 * messages. The server thread counts HEAD requests and serves good, failing, stalling and
 * redirecting answers. A test builds a job, runs it on its own thread, then compares the dialogs,
 * the notices and the files left in the directory.
 */
#include "webviews/save_as.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/test_support.h"
#include "store/private_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace zv::webviews {
namespace {

namespace fs = std::filesystem;

TEST(SaveNamesTest, MediaTypesNamesAndExtensions) {
  // Parameters, letter case and outer spaces must not matter, and an alias such as "image/pjpeg"
  // gives the usual "jpg". A type that is empty once its parameters are cut gives none.
  struct TypeCase {
    const char* type;
    std::optional<std::string> ext;
  } types[] = {{"image/webp; q=0.9", "webp"}, {"IMAGE/PNG ", "png"}, {"image/pjpeg", "jpg"},
               {"application/pdf", "pdf"},    {"text/plain;charset=utf-8", "txt"}, {"image/x-foo", std::nullopt},
               {"", std::nullopt},            {" ; a=b", std::nullopt}};
  for (const auto& c : types) EXPECT_EQ(extension_for_media_type(c.type), c.ext) << c.type;

  // "2024" is all digits and "toolong" has seven characters, so neither counts as an extension;
  // "2b" has a letter and does.
  struct NameCase {
    const char* name;
    std::optional<std::string> ext;
  } names[] = {{"report.PDF", "pdf"}, {"notes.2024", std::nullopt}, {"a.tar.gz", "gz"},
               {"x.toolong", std::nullopt}, {"noext", std::nullopt}, {"v1.2b", "2b"}};
  for (const auto& c : names) EXPECT_EQ(name_extension(c.name), c.ext) << c.name;

  // Without a path the text after the last slash is the host, so "a.example" is the name. ".."
  // becomes "download", so a parent directory is never suggested.
  struct UrlCase {
    const char* url;
    const char* name;
  } urls[] = {{"https://a.example/files/report.pdf?x=1#y", "report.pdf"},
              {"https://a.example/dir/", "download"},
              {"https://a.example", "a.example"},
              {"data:image/png;base64,AAAA", "image.png"},
              {"data:image/x-something;base64,AAAA", "image.bin"},
              {"data:image/heic;base64,AAAA", "image.heic"},
              {"https://a.example/..", "download"}};
  for (const auto& c : urls) EXPECT_EQ(save_name_for(c.url), c.name) << c.url;
}

class SaveAsTest : public ::testing::Test {
 protected:
  // The handlers are in place before the server listens, and the port is bound before the thread
  // starts, so url() has its number from the first request on.
  void SetUp() override {
    // HEAD requests reach the GET handlers here.
    server.Get("/pic", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "HEAD") {
        // The refusal still carries a media type, which lets a test show that the header is used
        // in spite of the status.
        ++heads;
        res.status = 405;
        res.set_content("", "image/webp; q=1");
        return;
      }
      // The body repeats the request's own headers, so the saved file shows what the GET sent.
      res.set_content(req.get_header_value("Referer") + "|" + req.get_header_value("User-Agent"), "image/webp");
    });
    server.Get("/report.pdf", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "HEAD") ++heads;
      res.set_content("%PDF-1.4", "application/pdf");
    });
    server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/html");
    });
    server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      // Ten bytes, then silence for up to 100 × 50 ms = 5 s, well past the 1 s idle limit that
      // job() sets. The loop also ends once the client is gone or the test is over.
      res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
        sink.write("0123456789", 10);
        for (int i = 0; i < 100 && !stop && sink.is_writable(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sink.done();
        return true;
      });
    });
    server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(5000, 'x'), "application/octet-stream");
    });
    server.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      // The first address is http and passes the scheme check, so only a check on the redirect's
      // target can stop this one.
      res.set_redirect("file:///etc/passwd");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The options are recorded before the answer is looked at, so a cancelled dialog is counted
    // too.
    desktop.choose = [this](const platform::FileDialogOptions& o) -> std::optional<std::string> {
      dialogs.push_back(o);
      if (answer.empty()) return std::nullopt;
      return (dir.path / answer).string();
    };
    desktop.notice = [this](const std::string& title, const std::string& body) { notices.push_back(title + ": " + body); };
  }
  void TearDown() override {
    // The flag goes first to release a stalled handler, then the server stops, then the thread is
    // joined; destroying a joinable std::thread would end the program.
    stop = true;
    server.stop();
    thread.join();
  }
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
  std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Nothing but the files the test names: no temporary file left.
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path)) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to compare with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }
  SaveJob job(const std::string& path, const std::string& name) {
    SaveJob j{name, url(path), "https://a.example/page", {}};
    // Short, so that the stalled download fails after about a second and not after the default 30.
    j.limits.idle_timeout_s = 1;
    return j;
  }

  zv::testing::TempDir dir{"zv-saveas"};
  httplib::Server server;
  int port = 0;
  std::thread thread;
  // Atomic, like the HEAD counter below, because the handlers use them on the server's threads
  // while the test runs on its own.
  std::atomic<bool> stop{false};
  std::atomic<int> heads{0};
  SaveDesktop desktop;
  // No extension by default, so a test sees whether one is added; cleared, it makes the dialog
  // answer as cancelled.
  std::string answer = "saved";
  std::vector<platform::FileDialogOptions> dialogs;
  std::vector<std::string> notices;
};

TEST_F(SaveAsTest, HeadGivesTheExtensionEvenWith405AndTheGetDecides) {
  auto saved = save_url_to_file(job("/pic", "pic"), desktop);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(heads, 1);
  ASSERT_EQ(dialogs.size(), 1u);
  // The address has no extension, so the one in the suggestion can only come from the HEAD answer.
  EXPECT_EQ(dialogs[0].default_path, "pic.webp");
  ASSERT_EQ(dialogs[0].filters.size(), 2u);
  EXPECT_EQ(dialogs[0].filters[0].first, "WEBP file");
  EXPECT_EQ(dialogs[0].filters[1].first, "All files");
  EXPECT_EQ(*saved, dir.path / "saved.webp") << "a typed name without extension takes the response's";
  EXPECT_EQ(read(*saved), "https://a.example/page|" + std::string(kSaveUserAgent));
  EXPECT_TRUE(notices.empty());
}

TEST_F(SaveAsTest, TheDialogStartsInTheGivenFolder) {
  auto j = job("/report.pdf", "report.pdf");
  j.folder = dir.path / "Downloads";
  // Cancelling is enough here: the options are recorded before any download, and a cancelled save
  // counts as success.
  answer.clear();
  ASSERT_TRUE(save_url_to_file(j, desktop));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].default_path, (dir.path / "Downloads" / "report.pdf").string());
  EXPECT_TRUE(dialogs[0].save);
}

// The dialog asked about the name the user typed, never about the name with the extension
// added: a file under that one stays, and the typed name takes the content.
TEST_F(SaveAsTest, AnAddedExtensionNeverReplacesAFile) {
  struct Case {
    std::string what;
    SaveJob job;
    std::string taken;
    std::string content;
  } cases[] = {
      {"fetched", job("/pic", "pic"), "saved.webp", "https://a.example/page|" + std::string(kSaveUserAgent)},
      {"data", {"image.png", "data:image/png;base64,aGVsbG8=", std::nullopt, {}}, "saved.png", "hello"},
  };
  for (auto& c : cases) {
    // Occupies the name the save would get with its extension added: "saved" plus "webp" or "png".
    std::ofstream(dir.path / c.taken) << "keep";
    auto saved = save_url_to_file(c.job, desktop);
    ASSERT_TRUE(saved) << c.what << ": " << saved.error().message;
    EXPECT_EQ(*saved, dir.path / "saved") << c.what;
    EXPECT_EQ(read(dir.path / c.taken), "keep") << c.what;
    EXPECT_EQ(read(dir.path / "saved"), c.content) << c.what;
    EXPECT_EQ(files(), (std::vector<std::string>{"saved", c.taken})) << c.what;
    // Both files go, so the next case starts from an empty directory and its exact listing holds.
    fs::remove(dir.path / "saved");
    fs::remove(dir.path / c.taken);
  }
  EXPECT_TRUE(notices.empty());
}

TEST_F(SaveAsTest, KnownExtensionSkipsHead) {
  answer = "mine.pdf";
  auto saved = save_url_to_file(job("/report.pdf", "report.pdf"), desktop);
  ASSERT_TRUE(saved);
  // The suggested name already has its extension, so no request is spent on asking for the type.
  EXPECT_EQ(heads, 0);
  EXPECT_EQ(dialogs[0].filters[0].first, "PDF file");
  EXPECT_EQ(read(dir.path / "mine.pdf"), "%PDF-1.4");
}

TEST_F(SaveAsTest, FailuresWriteNothingLeaveNoTempAndTellTheUser) {
  // One case for each way to fail: an error status, no more data, 5000 bytes against a cap of
  // 1000, and a redirect to a scheme that is not allowed.
  struct Case {
    std::string path;
    std::int64_t cap;
  } cases[] = {{"/missing", std::int64_t{2} << 30}, {"/stall", std::int64_t{2} << 30}, {"/big", 1000},
               {"/to-file", std::int64_t{2} << 30}};
  for (const auto& c : cases) {
    notices.clear();
    auto j = job(c.path, "file.bin");
    j.limits.max_bytes = c.cap;
    EXPECT_FALSE(save_url_to_file(j, desktop)) << c.path;
    EXPECT_EQ(notices.size(), 1u) << c.path;
    // The empty listing covers both the target and the temporary file beside it.
    EXPECT_TRUE(files().empty()) << c.path << ": " << (files().empty() ? "" : files()[0]);
  }
}

TEST_F(SaveAsTest, DataAddresses) {
  // "hello" as base64; the typed name has no extension, the type gives png.
  auto saved = save_url_to_file({"image.png", "data:image/png;base64,aGVsbG8=", std::nullopt, {}}, desktop);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, dir.path / "saved.png");
  EXPECT_EQ(read(*saved), "hello");

  answer = "typed.jpeg";
  ASSERT_TRUE(save_url_to_file({"image.png", "data:image/png;base64,aGVsbG8=", std::nullopt, {}}, desktop));
  EXPECT_TRUE(fs::exists(dir.path / "typed.jpeg")) << "a typed extension stays";

  // The first address is not base64 and the second holds characters outside the base64 alphabet;
  // each is refused with a notice of its own.
  answer = "plain";
  EXPECT_FALSE(save_url_to_file({"image.txt", "data:text/plain,hello", std::nullopt, {}}, desktop));
  EXPECT_FALSE(save_url_to_file({"image.png", "data:image/png;base64,@@@@", std::nullopt, {}}, desktop));
  EXPECT_FALSE(fs::exists(dir.path / "plain"));
  EXPECT_EQ(notices.size(), 2u);

  // 22 characters of prefix and 2000 of data, against a limit of 1000.
  SaveJob huge{"image.png", "data:image/png;base64," + std::string(2000, 'A'), std::nullopt, {}};
  huge.limits.max_data_url_bytes = 1000;
  const auto shown = dialogs.size();
  EXPECT_FALSE(save_url_to_file(huge, desktop));
  EXPECT_EQ(dialogs.size(), shown) << "refused before the dialog";
}

// A saved image or link is the user's file: it has the modes their umask gives, over the web
// and from a data address, whatever that umask (each in a fresh process: the program keeps
// the umask it started with once).
TEST_F(SaveAsTest, ASavedFileHasTheUsersUmask) {
  // This style runs the test program again for the child, so SetUp starts a server there as well;
  // a plain fork would copy only the calling thread and leave no server to answer.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const mode_t mask : {mode_t{022}, mode_t{002}}) {
    const auto child = [&] {
      ::umask(mask);
      // Comes after the umask is set, since the umask in force at this call is the one that saved
      // files must follow.
      store::keep_new_files_private();
      int wrong = 0;
      const struct {
        const char* what;
        SaveJob job;
        const char* answer;
      } saves[] = {{"over the web", job("/report.pdf", "report.pdf"), "web.pdf"},
                   {"from a data address", {"image.png", "data:image/png;base64,aGVsbG8=", std::nullopt, {}}, "data.png"}};
      for (const auto& s : saves) {
        answer = s.answer;
        const auto saved = save_url_to_file(s.job, desktop);
        struct stat st{};
        // A failed save or stat gives 0, which matches neither expected mode: 0666 & ~022 = 0644
        // and 0666 & ~002 = 0664.
        const unsigned mode = saved && ::stat(saved->c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
        if (mode != (0666 & ~mask)) {
          std::fprintf(stderr, "%s: %04o\n", s.what, mode);
          ++wrong;
        }
      }
      // The exit code carries the result to the parent process, and the lines on stderr say which
      // save was wrong.
      std::exit(wrong == 0 ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << "umask " << std::oct << mask;
  }
}

TEST_F(SaveAsTest, CancelledDialogAndOtherSchemes) {
  answer.clear();
  auto cancelled = save_url_to_file(job("/report.pdf", "report.pdf"), desktop);
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->empty());
  EXPECT_TRUE(notices.empty());
  EXPECT_FALSE(save_url_to_file({"x", "file:///etc/passwd", std::nullopt, {}}, desktop));
  EXPECT_FALSE(save_url_to_file({"x", "ftp://127.0.0.1/x", std::nullopt, {}}, desktop));
  // Still the one dialog of the cancelled save: the other schemes are refused before the user is
  // asked.
  EXPECT_EQ(dialogs.size(), 1u);
}

}  // namespace
}  // namespace zv::webviews
