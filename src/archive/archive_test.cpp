/*
 * Drives extract_zip with ZIP files built on the spot and checks what comes back and what is left
 * on disk. Each test writes p.zip into its own scratch folder, extracts to the sibling path tree,
 * and looks at the entries, contents and modes, or at the failure. After a refusal the directory
 * counts expect p.zip to be the only thing left. Some cases need archives with patched bytes, so
 * these are rewritten after libzip has closed them.
 */
#include "archive/archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archive/test_zip.h"

namespace zv::archive {
namespace {

using testing::read_file;
using testing::write_zip;
using testing::ZipEntry;
namespace fs = std::filesystem;

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs at the same time out of each other's folder;
    // what an earlier run left under the same name is removed first.
    dir_ = fs::temp_directory_path() /
           ("zv-archive-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path zip() const { return dir_ / "p.zip"; }
  fs::path out() const { return dir_ / "tree"; }
  // lstat reports a link itself instead of what it points to. The mask drops the file type bits,
  // so a result compares directly with 0755; a failed call leaves the zeroed struct and gives 0.
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  fs::path dir_;
};

TEST_F(ExtractTest, APlainPackageUnpacksWithItsModesAndContents) {
  // lib/deep and share/icons have no entry of their own, so they must be created on the way to
  // their files, and they are not counted in the five returned. The 300,000-byte file is larger
  // than the extractor's 262,144-byte buffer and takes more than one read.
  write_zip(zip(), {{"zorvane", "#!/bin/sh\necho new\n"},
                    {"install.json", R"({"product":"zorvane"})"},
                    {"lib/"},
                    {"lib/deep/a.so", std::string(300'000, 'x')},
                    {"share/icons/z.png", "png"}});
  ExtractOptions options;
  options.executable = [](std::string_view n) { return n == "zorvane"; };
  auto r = extract_zip(zip(), out(), options);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->size(), 5u);
  EXPECT_EQ(read_file(out() / "zorvane"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(read_file(out() / "lib/deep/a.so"), std::string(300'000, 'x'));
  EXPECT_EQ(mode_of(out()), 0755u);
  EXPECT_EQ(mode_of(out() / "zorvane"), 0755u);
  EXPECT_EQ(mode_of(out() / "install.json"), 0644u);
  EXPECT_EQ(mode_of(out() / "lib/deep"), 0755u);
  EXPECT_EQ(mode_of(out() / "share/icons/z.png"), 0644u);
}

TEST_F(ExtractTest, HostileArchivesAreRefusedAndLeaveNothing) {
  const std::string bomb(2 * 1024 * 1024, '\0');
  // Cases that set neither rename nor limits run with an unpatched archive and the default limits.
  // In the case of two files over the cap, each fits under 1,048,576 bytes and only the sum of
  // 1,200,000 passes it.
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    ExtractFailure kind;
    std::optional<std::pair<std::string, std::string>> rename = std::nullopt;
    ExtractLimits limits = {};
  } cases[] = {
      {"parent", {{"ok", "1"}, {"../x", "evil"}}, ExtractFailure::unsafe_path},
      {"inner parent", {{"a/../../x", "evil"}}, ExtractFailure::unsafe_path},
      {"absolute", {{"/abs", "evil"}}, ExtractFailure::unsafe_path},
      {"backslash", {{"a\\b", "evil"}}, ExtractFailure::unsafe_path},
      {"dot part", {{"./a", "1"}}, ExtractFailure::unsafe_path},
      {"empty part", {{"a//b", "1"}}, ExtractFailure::unsafe_path},
      {"control character", {{"a\x01z", "1"}}, ExtractFailure::unsafe_path},
      {"delete character", {{"a\x7f", "1"}}, ExtractFailure::unsafe_path},
      {"newline", {{"a\nb", "1"}}, ExtractFailure::unsafe_path},
      {"link", {{"zorvane", "/bin/sh", S_IFLNK | 0777}}, ExtractFailure::unsafe_path},
      {"link folder", {{"dir/", "", S_IFLNK | 0777}}, ExtractFailure::unsafe_path},
      {"device", {{"dev", "", S_IFCHR | 0600}}, ExtractFailure::unsafe_path},
      {"fifo", {{"pipe", "", S_IFIFO | 0600}}, ExtractFailure::unsafe_path},
      {"encrypted", {{"ok", "1"}, {"secret", "hidden", 0, true}}, ExtractFailure::unsafe_path},
      {"duplicate", {{"dup-A", "first"}, {"dup-B", "second"}}, ExtractFailure::unsafe_path,
       std::pair<std::string, std::string>{"dup-B", "dup-A"}},
      {"file then folder", {{"a", "1"}, {"a/b", "2"}}, ExtractFailure::unsafe_path},
      {"folder then file", {{"a/", ""}, {"a", "2"}}, ExtractFailure::unsafe_path},
      {"bomb", {{"zeros", bomb}}, ExtractFailure::too_large, std::nullopt, {10'000, 1024 * 1024}},
      {"many small over the cap", {{"a", std::string(600'000, 'a')}, {"b", std::string(600'000, 'b')}},
       ExtractFailure::too_large, std::nullopt, {10'000, 1024 * 1024}},
      {"too many", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, ExtractFailure::too_many_entries, std::nullopt, {2, 1024}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_zip(zip(), c.entries, c.rename);
    ExtractOptions options;
    options.limits = c.limits;
    auto r = extract_zip(zip(), out(), options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind) << r.error().text;
    const std::string_view what = c.what;
    // Three cases pin the end of the message. For the rest the string is empty, and ends_with is
    // true for an empty string, so only the start of the text counts.
    const std::string_view reason = what == "encrypted"   ? "encrypted"
                                    : what == "duplicate" ? "named twice"
                                    : what == "link"      ? "special file"
                                                          : "";
    if (c.kind == ExtractFailure::unsafe_path) {
      EXPECT_TRUE(r.error().text.starts_with("unsafe entry")) << r.error().text;
      EXPECT_TRUE(r.error().text.ends_with(reason)) << r.error().text;
    }
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_TRUE(fs::exists(dir_ / "p.zip"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
}

// Writes `size` as the uncompressed size of every entry in the local and central headers,
// leaving the compressed data (and so what inflating it yields) as it is.
void understate_sizes(const fs::path& path, std::uint32_t size) {
  auto bytes = read_file(path);
  // ZIP stores numbers with the low byte first: 1000 is 0x3E8 and is written as E8 03 00 00.
  const auto put = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  const std::string local("PK\x03\x04", 4), central("PK\x01\x02", 4);
  // The uncompressed size is 22 bytes into a local header but 24 into a central one, which has an
  // extra two-byte version field near its start.
  for (auto at = bytes.find(local); at != std::string::npos; at = bytes.find(local, at + 4)) put(at + 22);
  for (auto at = bytes.find(central); at != std::string::npos; at = bytes.find(central, at + 4)) put(at + 24);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(ExtractTest, AnEntryWhoseHeadersUnderstateItsSizeIsRefusedOnceItsInflatedBytesPassTheLimit) {
  write_zip(zip(), {{"zeros", std::string(8 * 1024 * 1024, '\0')}});
  understate_sizes(zip(), 1000);
  {
    // The archive really claims 1,000 bytes, so only the bytes inflated can give it away.
    int err = 0;
    zip_t* z = zip_open(zip().c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr);
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(z, 0, 0, &st), 0);
    EXPECT_EQ(st.size, 1000u);
    zip_discard(z);
  }
  ExtractOptions options;
  // The claimed 1,000 bytes pass the check made before unpacking. Full 262,144-byte reads reach
  // exactly 1,048,576 after four, which is still allowed, so the fifth is refused.
  options.limits = {10'000, 1024 * 1024};
  auto r = extract_zip(zip(), out(), options);
  ASSERT_FALSE(r) << "unpacked " << r->front().size << " bytes";
  EXPECT_EQ(r.error().kind, ExtractFailure::too_large) << r.error().text;
  EXPECT_EQ(r.error().text, "the archive unpacks to more than 1048576 bytes");
  EXPECT_FALSE(fs::exists(out()));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ExtractTest, TheDefaultLimitsAreTenThousandEntriesAndOneGibibyte) {
  const ExtractLimits d;
  EXPECT_EQ(d.max_entries, 10'000u);
  EXPECT_EQ(d.max_bytes, 1024ull * 1024 * 1024);
  std::vector<ZipEntry> many;
  // 10,001 empty entries are one past the default count while adding no bytes, so only the entry
  // limit can refuse them.
  for (int i = 0; i < 10'001; ++i) many.push_back({"f" + std::to_string(i), "", 0, false, true});
  write_zip(zip(), many);
  auto r = extract_zip(zip(), out());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExtractFailure::too_many_entries);
  EXPECT_FALSE(fs::exists(out()));

  // Exactly at both limits is fine.
  write_zip(zip(), {{"a", std::string(1000, 'a')}, {"b/", ""}, {"b/c", std::string(24, 'c')}});
  ExtractOptions at_limit;
  // Three entries, the folder included, and 1,000 + 24 = 1,024 bytes; the limits refuse only what
  // is greater.
  at_limit.limits = {3, 1024};
  auto ok = extract_zip(zip(), out(), at_limit);
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->size(), 3u);
}

TEST_F(ExtractTest, ADamagedArchiveIsUnreadableAndAnExistingTargetIsNeverEntered) {
  std::ofstream(zip(), std::ios::binary) << "PK\x03\x04 not really a zip";
  auto r = extract_zip(zip(), out());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExtractFailure::unreadable);

  // A flipped byte in the compressed data fails its checksum while inflating.
  write_zip(zip(), {{"a", std::string(100'000, 'q') + "tail", 0, false, true}});
  auto bytes = read_file(zip());
  // A local header has 30 fixed bytes, then the name, here one byte. Stored data is kept as it is,
  // so the flip turns one q into a $ and the checksum no longer matches.
  bytes[30 + 1 + 50'000] ^= 0x55;  // inside the stored data of "a"
  std::ofstream(zip(), std::ios::binary | std::ios::trunc) << bytes;
  auto damaged = extract_zip(zip(), out());
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, ExtractFailure::unreadable) << damaged.error().text;
  EXPECT_FALSE(fs::exists(out()));

  write_zip(zip(), {{"a", "1"}});
  // Extraction fails at creating the target, and cleanup must not run then: the file already there
  // has to survive.
  fs::create_directories(out());
  std::ofstream(out() / "keep") << "mine";
  auto existing = extract_zip(zip(), out());
  ASSERT_FALSE(existing);
  EXPECT_EQ(existing.error().kind, ExtractFailure::io);
  EXPECT_EQ(read_file(out() / "keep"), "mine");
}

}  // namespace
}  // namespace zv::archive
