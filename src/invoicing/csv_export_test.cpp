// Saving the accountant's CSV: the save dialog as the headless shell scripts it, and the
// file it leaves (or keeps) behind.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "invoicing/common.h"
#include "invoicing/invoicing_test_support.h"
#include "timetrack/timesheet_files.h"

namespace zv::invoicing {
namespace {

namespace fs = std::filesystem;

class CsvExportTest : public testing::InvoicingWorld {
 protected:
  // The command waits for the window loop; this thread is that loop.
  Result<Json> save(Json args) {
    auto running = std::async(std::launch::async, [&] { return call("save_invoice_csv", std::move(args)); });
    while (running.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) app->shell_.pump();
    return running.get();
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Nothing of a temporary file left beside the target.
  void expect_no_leftovers() {
    for (const auto& e : fs::directory_iterator(dir.path))
      EXPECT_EQ(e.path().filename().string().find(".zv-"), std::string::npos) << e.path();
  }
};

TEST_F(CsvExportTest, TheChosenFileGetsTheTextUnchangedAndACancelWritesNothing) {
  auto& shell = app->shell_;
  const std::string text = "Invoice Number,Date Issued\r\n\"INV,1\",2025-01-01\r\nCaf\xc3\xa9,";
  // Cancelled: false, and no file.
  shell.set_file_dialog_answer({});
  auto r = save({{"defaultName", "zorvane-invoices-2025.csv"}, {"content", text}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, false);
  ASSERT_EQ(shell.file_dialogs().size(), 1u);
  const auto& asked = shell.file_dialogs()[0];
  EXPECT_TRUE(asked.save);
  EXPECT_EQ(asked.default_path, "zorvane-invoices-2025.csv");
  EXPECT_EQ(asked.title, "");
  ASSERT_EQ(asked.filters.size(), 1u);
  EXPECT_EQ(asked.filters[0].first, "CSV (comma-separated)");
  EXPECT_EQ(asked.filters[0].second, std::vector<std::string>{"*.csv"});
  EXPECT_FALSE(fs::exists(dir.path / "zorvane-invoices-2025.csv"));
  // Written over an older file, byte for byte.
  const auto target = dir.path / "accounts.csv";
  std::ofstream(target) << "old";
  shell.set_file_dialog_answer({target.string()});
  r = save({{"defaultName", "zorvane-invoices-all.csv"}, {"content", text}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, true);
  EXPECT_EQ(read(target), text);
  expect_no_leftovers();
  EXPECT_TRUE(shell.message_dialogs().empty());
}

TEST_F(CsvExportTest, AFailedWriteKeepsTheOldFileAndAnswersWithTheSystemsText) {
  auto& shell = app->shell_;
  // A folder that is not there.
  shell.set_file_dialog_answer({(dir.path / "missing" / "a.csv").string()});
  auto r = save({{"defaultName", "a.csv"}, {"content", "x"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "write: No such file or directory");
  // A file system that takes no more than a few bytes, whoever runs the test: the old file
  // stays whole.
  const auto target = dir.path / "kept.csv";
  std::ofstream(target) << "old contents";
  shell.set_file_dialog_answer({target.string()});
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  r = save({{"defaultName", "kept.csv"}, {"content", std::string(4096, 'x')}});
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "write: File too large");
  EXPECT_EQ(read(target), "old contents");
  expect_no_leftovers();
  // No dialog tells it: the answer does.
  EXPECT_TRUE(shell.message_dialogs().empty());
}

TEST_F(CsvExportTest, BadArgumentsAndTooMuchTextAreRefusedBeforeTheDialog) {
  auto& shell = app->shell_;
  shell.set_file_dialog_answer({(dir.path / "never.csv").string()});
  for (const Json& args : {Json{{"content", "x"}}, Json{{"defaultName", "a.csv"}},
                           Json{{"defaultName", 5}, {"content", "x"}}, Json{{"defaultName", "a.csv"}, {"content", nullptr}}}) {
    auto r = save(args);
    ASSERT_FALSE(r) << args.dump();
    EXPECT_TRUE(r.error().message.starts_with("invalid args `")) << r.error().message;
  }
  // Exactly 64 MiB goes to the dialog; one byte more does not.
  std::string big(timetrack::kLargestExport + 1, 'a');
  auto r = save({{"defaultName", "big.csv"}, {"content", big}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kTooMuchText);
  EXPECT_TRUE(shell.file_dialogs().empty());
  EXPECT_FALSE(fs::exists(dir.path / "never.csv"));
  big.pop_back();
  r = save({{"defaultName", "big.csv"}, {"content", big}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, true);
  EXPECT_EQ(fs::file_size(dir.path / "never.csv"), timetrack::kLargestExport);
}

}  // namespace
}  // namespace zv::invoicing
