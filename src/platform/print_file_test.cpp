/*
 * Runs the title rules from a table of titles and expected names, and the folder choice against a
 * temporary directory whose folders are created step by step, so each check depends on the ones
 * created before it.
 */
#include "platform/print_file.h"

#include <gtest/gtest.h>

#include "core/test_support.h"

namespace zv::platform {
namespace {

TEST(PrintFile, TheTitleBecomesAFileName) {
  const struct {
    const char* title;
    const char* base;
  } cases[] = {
      {"INV-0002", "INV-0002"},
      {"  INV-0002 ", "INV-0002"},
      {"a/b\\c", "a-b-c"},
      {"line\nbreak\x7f", "line-break-"},
      {"", ""},
      {"   ", ""},
      {"..", ""},
      {"Zorvane · Invoices", "Zorvane · Invoices"},
  };
  for (const auto& c : cases) EXPECT_EQ(print_file_base(c.title), c.base) << c.title;
  // Long titles are cut short of the file system's limit, never inside a character.
  std::string long_title;
  // "é" takes two bytes, so the title has 300 and byte 200 starts a character: the cut need not
  // move back and keeps 100 whole characters.
  for (int i = 0; i < 150; ++i) long_title += "é";
  const auto cut = print_file_base(long_title);
  EXPECT_EQ(cut.size(), 200u);
  EXPECT_EQ(cut, long_title.substr(0, 200));
}

TEST(PrintFile, TheFolderIsDocumentsThenDownloadsThenHome) {
  zv::testing::TempDir dir;
  const auto docs = dir.path / "Documents";
  const auto downloads = dir.path / "Downloads";
  const auto home = dir.path / "home";
  // Nothing has been created yet, home included: the fallback is returned without a look at the
  // disk.
  EXPECT_EQ(print_file_folder(docs, downloads, home), home);
  std::filesystem::create_directories(downloads);
  EXPECT_EQ(print_file_folder(docs, downloads, home), downloads);
  EXPECT_EQ(print_file_folder(std::nullopt, downloads, home), downloads);
  std::filesystem::create_directories(docs);
  EXPECT_EQ(print_file_folder(docs, downloads, home), docs);
  // An empty path counts as no folder, like nullopt.
  EXPECT_EQ(print_file_folder(std::filesystem::path(), std::nullopt, home), home);
}

}  // namespace
}  // namespace zv::platform
