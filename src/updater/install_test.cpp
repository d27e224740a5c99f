// The Linux install: its place, the swap and its fallback, leftovers, and whole installs
// against the update host stand-in.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "updater/install.h"
#include "updater/host_fixture.h"
#include "updates/signer.h"

namespace zv::updater {
namespace {

namespace fs = std::filesystem;
using testing::picture;
using zv::testing::read_file;
using zv::testing::write_file;

// A copy, because the constant in install.cpp is local to that file. A change of wording has to be
// made in both places.
constexpr const char* kNotInstalled =
    "this copy of Zorvane wasn't installed from a Zorvane package, so it can't replace itself - download the latest "
    "version from the Zorvane team";

// Runs `fn` in a child process that can't write where root can: as "nobody" when this runs
// as root. Returns what `fn` returned (its error text, or "" for success).
std::string as_unprivileged(const std::function<Result<void>()>& fn) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  // The child leaves through _exit, so it doesn't return into the test runner or run its exit
  // handlers. Changes it makes in memory are lost; only the text in the pipe and the exit status
  // come back.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group goes first: once the user is no longer root, setgid would be refused. Status 3
    // makes the check on the exit status below fail, so a child that kept its rights can't pass
    // for a result.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const auto r = fn();
    const std::string text = r ? "" : r.error().message;
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buf[512];
  // Reads until end of file, which arrives only because the parent closed its own write end.
  // Reading comes before waitpid so that a child with a long text can't block on a full pipe while
  // the parent waits for it.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed to run";
  return out;
}

class InstallTest : public testing::UpdateHostTest {};

TEST_F(InstallTest, ThePlaceMustHoldOurMarker) {
  // The untouched fixture passes, so each refusal below comes from the one change its case makes.
  EXPECT_TRUE(check_install_place(install()));
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"absent", [&] { fs::remove(install() / "install.json"); }},
      {"another product", [&] { write_file(install() / "install.json", R"({"product":"other","version":"2.1.4"})"); }},
      {"not JSON", [&] { write_file(install() / "install.json", "product=zorvane"); }},
      {"a folder", [&] {
         fs::remove(install() / "install.json");
         fs::create_directory(install() / "install.json");
       }},
      {"a link", [&] {
         // The link's target names the right product, so it is the link itself that is refused,
         // not what it leads to.
         write_file(home.path / "elsewhere.json", R"({"product":"zorvane"})");
         fs::remove(install() / "install.json");
         fs::create_symlink(home.path / "elsewhere.json", install() / "install.json");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto keep = read_file(install() / "install.json");
    c.make();
    auto r = check_install_place(install());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kNotInstalled);
    // remove_all copes with a marker that is missing, a file, a folder or a link. Without it the
    // next write would fail on the folder, or go through the link into elsewhere.json.
    fs::remove_all(install() / "install.json");
    write_file(install() / "install.json", R"({"product":"zorvane","version":"2.1.4","platform":"linux-x86_64"})");
  }
  // The empty path and the root are refused for their shape before a marker is looked for; the
  // missing folder gets as far as the marker and gives the same text.
  EXPECT_EQ(check_install_place("").error().message, kNotInstalled);
  EXPECT_EQ(check_install_place("/").error().message, kNotInstalled);
  EXPECT_EQ(check_install_place(home.path / "missing").error().message, kNotInstalled);
}

TEST_F(InstallTest, ThePlaceAndItsParentMustTakeAFile) {
  // The folders are root's (or this user's, read-only): the child can read but not write.
  fs::permissions(home.path, fs::perms(0755));
  // Root ignores permission bits, so there the child's change of user does the work; any other
  // user has to take away its own write permission.
  if (::geteuid() != 0) fs::permissions(install(), fs::perms(0555));
  EXPECT_EQ(as_unprivileged([&] { return check_install_place(install()); }),
            fmt::format("Zorvane can't write to {}, so it can't replace itself there", install().string()));

  // Now the install folder takes the probe, so the refusal must come from the parent and name it.
  fs::permissions(install(), fs::perms(0777));
  if (::geteuid() != 0) fs::permissions(home.path, fs::perms(0555));
  EXPECT_EQ(as_unprivileged([&] { return check_install_place(install()); }),
            fmt::format("Zorvane can't write to {}, so it can't replace itself there", home.path.string()));
  // Write permission has to come back, or the later steps couldn't create anything in these
  // folders.
  fs::permissions(home.path, fs::perms(0755));
  fs::permissions(install(), fs::perms(0755));

  // A whole install stops there, before asking for the package.
  publish({{"version", "2.1.5"}});
  const auto c = config();
  auto offer = check_for_update(c);
  ASSERT_TRUE(offer && *offer);
  const auto before = picture(install());
  EXPECT_EQ(as_unprivileged([&] { return install_update(c, **offer, {}); }),
            fmt::format("Zorvane can't write to {}, so it can't replace itself there", install().string()));
  EXPECT_EQ(picture(install()), before);
  // The count is kept by the host, so it would also show a request made by the child process.
  EXPECT_EQ(requests_to("GET /packages/{name}"), 0);
  EXPECT_EQ(staging_count(), 0u);
}

TEST_F(InstallTest, TheSwapExchangesOrFallsBackAndPutsTheInstallBack) {
  const fs::path tree = home.path / "tree";
  const fs::path aside = home.path / "aside";
  // The new tree has a single file and the old install has several, so their pictures can't be
  // confused.
  auto make_tree = [&] {
    fs::create_directories(tree);
    write_file(tree / "zorvane", "new");
  };
  const auto old_picture = picture(install());

  make_tree();
  ASSERT_TRUE(swap_folders(tree, install(), aside));
  EXPECT_EQ(read_file(install() / "zorvane"), "new");
  EXPECT_EQ(picture(tree), old_picture);
  // Nothing at `aside` shows that the exchange itself worked and the renames weren't needed.
  EXPECT_FALSE(fs::exists(aside));
  // Back, for the next cases.
  ASSERT_TRUE(swap_folders(tree, install(), aside));
  EXPECT_EQ(picture(install()), old_picture);
  fs::remove_all(tree);

  // Where the filesystem refuses the exchange: aside, in.
  SwapOps refused;
  // EINVAL is what renameat2 reports on a filesystem without support for the exchange. Nothing is
  // moved, so swap_folders has to go on with its renames.
  refused.exchange = [](const char*, const char*) {
    errno = EINVAL;
    return -1;
  };
  make_tree();
  ASSERT_TRUE(swap_folders(tree, install(), aside, refused));
  EXPECT_EQ(read_file(install() / "zorvane"), "new");
  // After the fallback the old install is at `aside`, not at `tree` as after an exchange.
  EXPECT_EQ(picture(aside), old_picture);
  EXPECT_FALSE(fs::exists(tree));
  // Puts the old install back by hand, so the last case starts from the same state as the first.
  fs::remove_all(install());
  fs::rename(aside, install());

  // The move in fails: the install is put back unchanged.
  make_tree();
  int renames = 0;
  SwapOps failing = refused;
  failing.rename = [&](const char* from, const char* to) {
    // The first rename sets the install aside, the second moves the tree in and the third puts the
    // install back. Only the second fails; the others are real.
    if (++renames == 2) {
      errno = EXDEV;
      return -1;
    }
    return ::rename(from, to);
  };
  auto r = swap_folders(tree, install(), aside, failing);
  ASSERT_FALSE(r);
  // The reason given must be that of the failed move in, not something left by the rename that
  // followed it.
  EXPECT_EQ(r.error().message, fmt::format("can't move the new version into {}: {}", install().string(), std::strerror(EXDEV)));
  EXPECT_EQ(renames, 3);
  EXPECT_EQ(picture(install()), old_picture);
  EXPECT_FALSE(fs::exists(aside));
  // The new tree stays where it was; removing it is up to the caller.
  EXPECT_EQ(read_file(tree / "zorvane"), "new");
}

TEST_F(InstallTest, AWholeInstallReplacesTheFolderAndLeavesNoStaging) {
  // 600,000 bytes of padding are more than two chunks (2 x 262,144 = 524,288), so at least three
  // progress reports are expected.
  publish({{"version", "2.1.5"}, {"padBytes", 600'000}});
  const auto c = config();
  auto offer = check_for_update(c);
  ASSERT_TRUE(offer && *offer);
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
  int before_swap = 0;
  InstallHooks hooks;
  hooks.progress = [&](std::uint64_t d, std::optional<std::uint64_t> t) { progress.emplace_back(d, t); };
  hooks.before_swap = [&] { ++before_swap; };
  zv::testing::LogCapture log;
  auto r = install_update(c, **offer, hooks);
  ASSERT_TRUE(r) << r.error().message;

  EXPECT_EQ(read_file(install() / "zorvane"), "#!/bin/sh\necho zorvane 2.1.5\n");
  EXPECT_EQ(Json::parse(read_file(install() / "install.json"))["version"], "2.1.5");
  // The old version's data file is gone: the folder is replaced as a whole, not merged with the
  // new one.
  EXPECT_FALSE(fs::exists(install() / "share"));
  struct stat st {};
  ::stat((install() / "zorvane").c_str(), &st);
  // The mask drops the file type and keeps the permission bits. The program must be executable and
  // the marker must not be.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ::stat((install() / "install.json").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ::stat(install().c_str(), &st);
  // The staging folder is created with 0700, but the tree that takes the install's place must be
  // open to other users.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(staging_count(), 0u);
  EXPECT_EQ(before_swap, 1);

  // One report per 256 KiB filled, then the rest; the last is the whole.
  ASSERT_GE(progress.size(), 3u);
  // The last report is left out because it may be a partial chunk. The first two must be 262,144
  // and 524,288.
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_EQ(progress[i].first, (i + 1) * kChunkBytes);
  EXPECT_TRUE(progress.back().second.has_value());
  // The final sum must equal the announced length, which shows that flush() reported the remainder
  // too.
  EXPECT_EQ(progress.back().first, *progress.back().second);
  EXPECT_EQ(log.lines().back(), fmt::format("updater: installed 2.1.5 into {}; restarting", install().string()));
}

TEST_F(InstallTest, APackageThatIsNotOursOrUnsafeChangesNothing) {
  const auto b64 = [](std::string_view s) { return standin::base64(s); };
  // A marker that would be accepted, so the unsafe-path cases can fail only because of their extra
  // entry.
  const std::string marker = R"({"product":"zorvane","version":"2.1.5","platform":"linux-x86_64"})";
  struct Case {
    std::string what;
    Json publication;
    std::string error;
  } cases[] = {
      {"unsafe path", {{"version", "2.1.5"}, {"files", {{"zorvane", b64("x")}, {"install.json", b64(marker)}, {"../evil", b64("x")}}}},
       "the package holds an unsafe path"},
      {"absolute path", {{"version", "2.1.5"}, {"files", {{"zorvane", b64("x")}, {"install.json", b64(marker)}, {"/etc/evil", b64("x")}}}},
       "the package holds an unsafe path"},
      {"no program", {{"version", "2.1.5"}, {"files", {{"install.json", b64(marker)}}}}, "the package isn't a Zorvane package"},
      {"program is a folder", {{"version", "2.1.5"}, {"files", {{"zorvane/", ""}, {"install.json", b64(marker)}}}},
       "the package isn't a Zorvane package"},
      {"no marker", {{"version", "2.1.5"}, {"files", {{"zorvane", b64("x")}}}}, "the package isn't a Zorvane package"},
      {"marker not JSON", {{"version", "2.1.5"}, {"files", {{"zorvane", b64("x")}, {"install.json", b64("{")}}}},
       "the package isn't a Zorvane package"},
      {"another product", {{"version", "2.1.5"}, {"files", {{"zorvane", b64("x")}, {"install.json", b64(R"({"product":"other","version":"2.1.5"})")}}}},
       "the package isn't a Zorvane package"},
      {"version mismatch", {{"version", "2.1.5"}, {"files", {{"zorvane", b64("x")}, {"install.json", b64(R"({"product":"zorvane","version":"2.1.3"})")}}}},
       "the package holds version 2.1.3, not 2.1.5"},
      // Verification comes first: a tampered package with an unsafe path is refused for its signature.
      {"tampered and unsafe", {{"version", "2.1.5"}, {"tamper", true}, {"files", {{"../evil", b64(std::string(4000, 'x'))}}}},
       "the package's signature doesn't match"},
  };
  // Taken once for all cases, so damage done by an earlier case would show up in the later ones as
  // well.
  const auto before = picture(install());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish(c.publication);
    const auto conf = config();
    auto offer = check_for_update(conf);
    // Each publication, even the tampered one, still yields an offer: the manifest is in order,
    // and only the install finds the fault in the package.
    ASSERT_TRUE(offer && *offer);
    int before_swap = 0;
    InstallHooks hooks;
    hooks.before_swap = [&] { ++before_swap; };
    auto r = install_update(conf, **offer, hooks);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(picture(install()), before);
    EXPECT_EQ(staging_count(), 0u);
    // The hook must not run for a refused package, since callers may take it as the sign that the
    // swap is about to happen.
    EXPECT_EQ(before_swap, 0);
    EXPECT_FALSE(fs::exists(home.path / "evil"));
  }
}

TEST_F(InstallTest, LeftoverStagingFoldersGoAtStart) {
  // Five entries are set up: two abandoned folders, one with contents, a folder for another
  // install name, a plain file with the right prefix, and a locked folder. Only the first two
  // should go.
  fs::create_directories(home.path / ".zorvane-app.update-1111" / "tree");
  write_file(home.path / ".zorvane-app.update-1111" / "tree" / "zorvane", "x");
  fs::create_directories(home.path / ".zorvane-app.update-2222");
  fs::create_directories(home.path / ".other.update-3333");
  write_file(home.path / ".zorvane-app.update-file", "not a folder");
  // One that an install holds right now.
  fs::create_directories(home.path / ".zorvane-app.update-busy");
  // flock belongs to the open file, not to the process, so the sweep's own open of this folder is
  // refused the lock even within one process.
  const int busy = ::open((home.path / ".zorvane-app.update-busy").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  zv::testing::LogCapture log;
  EXPECT_EQ(sweep_staging_leftovers(install()), 2u);
  // staging_count looks at names alone, so it includes the plain file.
  EXPECT_EQ(staging_count(), 2u);  // the file and the busy one stay
  ::close(busy);
  EXPECT_TRUE(fs::exists(home.path / ".other.update-3333"));
  // Two folders were removed, yet one summary line is logged.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "updater: removed 2 leftover update folder(s)");
  // Closing the descriptor released the lock, so the once busy folder is now a leftover too and
  // only the plain file remains.
  EXPECT_EQ(sweep_staging_leftovers(install()), 1u);
  EXPECT_EQ(staging_count(), 1u);
}

}  // namespace
}  // namespace zv::updater
