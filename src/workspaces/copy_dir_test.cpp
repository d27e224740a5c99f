/*
 * Runs the folder copy on real temporary folders and compares the resulting trees as sets of
 * strings. Covered are deep copies and overwriting, links that stay inside, leave or loop, and the
 * cases that must fail.
 */
#include "workspaces/copy_dir.h"

#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "workspaces/test_support.h"

namespace zv::workspaces {
namespace {

using namespace testing;

// Every path below `root`, relative, with "/" after folders and "@" + content for files.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    // Links are tested first because the folder check follows them. A link that was copied as a
    // link would show up as "-> link" and fail the comparison.
    if (it->is_symlink()) {
      out.insert(rel + " -> link");
    } else if (it->is_directory()) {
      out.insert(rel + "/");
    } else {
      out.insert(rel + "@" + read_file(it->path()));
    }
  }
  return out;
}

TEST(CopyDirTest, CopiesFoldersAndFilesDeeply) {
  TempDir dir;
  const auto src = dir.path / "src";
  write_file(src / "manifest.json", "{}");
  write_file(src / "js" / "bg.js", "code");
  write_file(src / "js" / "lib" / "deep.js", "deeper");
  fs::create_directories(src / "empty");
  // None of the parents "a" and "b" exists, so the copy has to create them.
  const auto dst = dir.path / "a" / "b" / "dst";
  ASSERT_TRUE(copy_dir_all(src, dst));
  EXPECT_EQ(tree(dst), tree(src));
  // Copying again replaces what is there.
  write_file(src / "js" / "bg.js", "new code");
  ASSERT_TRUE(copy_dir_all(src, dst));
  EXPECT_EQ(read_file(dst / "js" / "bg.js"), "new code");
}

TEST(CopyDirTest, LinksAreFollowedOnlyInsideTheSourceAndLoopsStop) {
  TempDir dir;
  const auto src = dir.path / "src";
  write_file(dir.path / "secret.txt", "outside");
  write_file(dir.path / "elsewhere" / "key.pem", "outside");
  write_file(src / "real.js", "inside");
  write_file(src / "sub" / "a.js", "a");
  fs::create_symlink(dir.path / "secret.txt", src / "leak.txt");
  fs::create_symlink("../elsewhere", src / "leak-dir");
  fs::create_symlink("real.js", src / "alias.js");
  // Gets a full copy of its own: "sub" is not being copied at the moment this entry of `src` is
  // reached.
  fs::create_symlink("sub", src / "sub-alias");
  fs::create_symlink("..", src / "sub" / "up");  // back to src: a loop
  // Resolves to "sub" itself, which is open both when reached by name and through "sub-alias", so
  // it is skipped in both copies.
  fs::create_symlink(".", src / "sub" / "self");
  fs::create_symlink("missing", src / "dangling");
  // A pipe without a writer would block a reader, so a copy that tried to read it would hang here.
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);

  const auto dst = dir.path / "dst";
  ASSERT_TRUE(copy_dir_all(src, dst));
  // Both leaks, the dangling link, the pipe and the two loops are absent although the copy
  // succeeded: skipping is not a failure. "alias.js" holds the content of "real.js" as a file of
  // its own.
  EXPECT_EQ(tree(dst), (std::set<std::string>{"real.js@inside", "alias.js@inside", "sub/", "sub/a.js@a",
                                              "sub-alias/", "sub-alias/a.js@a"}));
}

TEST(CopyDirTest, FailuresAreReported) {
  TempDir dir;
  const auto src = dir.path / "src";
  write_file(src / "f", "x");
  EXPECT_FALSE(copy_dir_all(dir.path / "missing", dir.path / "dst"));
  EXPECT_FALSE(copy_dir_all(src / "f", dir.path / "dst")) << "a file is not a folder";
  EXPECT_FALSE(copy_dir_all(src, src / "inner")) << "a destination inside the source would never end";
  // The refusal comes before the first folder is created, so the source is left as it was.
  EXPECT_FALSE(fs::exists(src / "inner"));
  write_file(dir.path / "blocked", "a file where the folder should go");
  // The parent of the destination is a regular file, so creating the folder fails and the error is
  // passed on.
  EXPECT_FALSE(copy_dir_all(src, dir.path / "blocked" / "dst"));
  // A link planted at the destination is not written through.
  write_file(dir.path / "target.txt", "untouched");
  fs::create_directories(dir.path / "dst2");
  // The link bears the name of the source's only file, so the copy meets it when it is about to
  // write "f".
  fs::create_symlink(dir.path / "target.txt", dir.path / "dst2" / "f");
  EXPECT_FALSE(copy_dir_all(src, dir.path / "dst2"));
  EXPECT_EQ(read_file(dir.path / "target.txt"), "untouched");
}

}  // namespace
}  // namespace zv::workspaces
