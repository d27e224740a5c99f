/*
 * Builds browser folders in a temporary home, runs the list and import commands on them, and
 * compares the resulting tree as short "title@position" strings. The fixture points HOME,
 * XDG_CONFIG_HOME and TZ at known values, so neither the machine's real browsers nor its time zone
 * can change a result. One sample profile serves several tests, and its mix of accepted and
 * refused entries determines the expected counts and positions.
 */
#include "browsing/import.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "browsing/test_support.h"

namespace zv::browsing {
namespace {

namespace fs = std::filesystem;
using testing::kW;

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    // A variable that was not set before is removed again, not left empty. Nested objects are
    // undone in reverse order, so a test can override the fixture's value and the outer one comes
    // back.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // The pointer is kept, not the text, so the name must outlive the object; the tests here pass
  // literals.
  const char* name_;
  // Empty when the variable was not set, which is different from one set to an empty string.
  std::optional<std::string> old_;
};

// Creates the missing parent folders, so a test can name a deep path without preparing it. Binary
// mode keeps the bytes as given, which the invalid UTF-8 case needs.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

Json url(const std::string& name, const std::string& address) {
  return {{"type", "url"}, {"name", name}, {"url", address}};
}
Json folder(const std::string& name, Json children) {
  return {{"type", "folder"}, {"name", name}, {"children", std::move(children)}};
}

class ImportTest : public testing::BrowsingFixture {
 protected:
  // The members below are built before SetUp runs, so TZ is already UTC when tzset reads it.
  void SetUp() override {
    BrowsingFixture::SetUp();
    fs::create_directories(home.path / ".config");
    ::tzset();
  }
  fs::path chrome() { return home.path / ".config/google-chrome"; }
  fs::path edge() { return home.path / ".var/app/com.microsoft.Edge/config/microsoft-edge"; }
  void local_state(const fs::path& dir, Json cache) {
    write(dir / "Local State", Json({{"profile", {{"info_cache", std::move(cache)}}}}).dump());
  }
  // A profile with the usual three roots: 12 bookmarks in 3 folders in all.
  Json sample() {
    // The bar gives 4 bookmarks and 1 folder: two scripts of its own kind, "ftp" and the
    // upper-case scheme are refused, and so are the separator and the plain string. "other" gives
    // 5 bookmarks and 2 folders, "synced" 3 bookmarks.
    return {{"roots",
             {{"bookmark_bar",
               {{"children",
                 {url("Bar one", "https://bar1.test/"), url("", "https://bar2.test/"),
                  url("internal", "chrome://settings"), url("Ftp", "ftp://x.test/"), url("Js", "javascript:alert(1)"),
                  url("Upper", "HTTPS://X.TEST/"), folder("", {url("In", "https://in.test/")}),
                  url("After", "https://after.test/"), {{"type", "separator"}}, "not an object"}}}},
              {"other",
               {{"children",
                 {folder("Work", {url("W1", "https://w1.test/"), folder("Deep", {url("D1", "https://d1.test/")}),
                                  url("W2", "https://w2.test/")}),
                  url("O1", "https://o1.test/"), {{"type", "url"}, {"name", 5}, {"url", "https://o2.test/"}}}}}},
              {"synced",
               {{"children",
                 {url("S1", "https://s1.test/"), url("S2", "https://s2.test/"), url("S3", "https://s3.test/")}}}}}}};
  }
  // Goes through the command and not the function, so the arguments, the JSON reply and the change
  // event are tested as well.
  Json import(const std::string& browser, const std::string& dir) {
    return ok("import_browser_bookmarks", {{"workspaceId", kW}, {"browser", browser}, {"dir", dir}});
  }
  std::string import_error(const std::string& browser, const std::string& dir) {
    return err("import_browser_bookmarks", {{"workspaceId", kW}, {"browser", browser}, {"dir", dir}});
  }
  // "title@position" of a parent's children, folders and bookmarks, in order.
  std::string children(const std::string& parent) {
    auto db = state().lock("test").value();
    auto stmt = db->prepare(
                      "SELECT title, position FROM (SELECT title, position, parent_id, workspace_id FROM "
                      "bookmark_folders UNION ALL SELECT title, position, parent_id, workspace_id FROM bookmarks) "
                      "WHERE parent_id = ?1 ORDER BY position")
                    .value();
    (void)stmt.bind_all(parent);
    std::string out;
    while (stmt.step().value()) out += (out.empty() ? "" : ", ") + stmt.text(0) + "@" + std::to_string(stmt.int64(1));
    return out;
  }
  std::string folder_id(const std::string& title) {
    // The highest rowid wins, so after two imports with the same title this finds the newer
    // folder.
    return text("SELECT id FROM bookmark_folders WHERE title = '" + title + "' ORDER BY rowid DESC LIMIT 1");
  }

  ::zv::testing::TempDir home{"zv-import-home"};
  EnvVar home_var{"HOME", home.path.string()};
  // A relative value must be ignored, so the folders are looked for in .config below the temporary
  // home.
  EnvVar config_var{"XDG_CONFIG_HOME", "relative/ignored"};
  EnvVar tz{"TZ", "UTC"};
};

TEST_F(ImportTest, ProfilesOfEachBrowserByNameWithoutCase) {
  // Expected order is alpha, Profile 3, Zeta: case is ignored, and a name that is no string falls
  // back to the folder name. "Profile 2" gets no Bookmarks file and must be missing.
  local_state(chrome(), {{"Default", {{"name", "Zeta"}}},
                         {"Profile 1", {{"name", "alpha"}}},
                         {"Profile 2", {{"name", "No bookmarks"}}},
                         {"Profile 3", {{"name", 7}}},
                         {"../escape", {{"name", "Escape"}}}});
  for (const char* p : {"Default", "Profile 1", "Profile 3"}) write(chrome() / p / "Bookmarks", "{}");
  // The file really exists outside the browser's folder, so only the check of the profile name can
  // keep this entry out.
  write(chrome() / "../escape/Bookmarks", "{}");
  // Chromium from Snap, Edge from Flatpak.
  local_state(home.path / "snap/chromium/common/chromium", {{"Default", {{"name", "Snap"}}}});
  write(home.path / "snap/chromium/common/chromium/Default/Bookmarks", "{}");
  local_state(edge(), {{"Default", {{"name", "Work"}}}});
  write(edge() / "Default/Bookmarks", "{}");
  auto list = ok("list_browser_profiles", Json::object());
  std::string seen;
  for (const auto& p : list)
    seen += p["browser"].get<std::string>() + "/" + p["dir"].get<std::string>() + "=" + p["name"].get<std::string>() +
            "; ";
  EXPECT_EQ(seen, "chrome/Profile 1=alpha; chrome/Profile 3=Profile 3; chrome/Default=Zeta; chromium/Default=Snap; "
                  "edge/Default=Work; ");

  // An absolute XDG_CONFIG_HOME is where the browsers' own folders are.
  ::zv::testing::TempDir other;
  // Replaces .config, so Chrome's folder there is no longer found. Chromium now matches its first
  // candidate and the Snap folder is passed over, while Edge's Flatpak folder hangs on HOME and
  // stays: two profiles.
  EnvVar absolute{"XDG_CONFIG_HOME", other.path.string()};
  local_state(other.path / "chromium", {{"Default", {{"name", "Xdg"}}}});
  write(other.path / "chromium/Default/Bookmarks", "{}");
  list = ok("list_browser_profiles", Json::object());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "Xdg");
  EXPECT_EQ(list[1]["browser"], "edge");
}

TEST_F(ImportTest, AnEmptyWorkspaceTakesTheRootsAsTheyAre) {
  local_state(chrome(), {{"Default", {{"name", "Me"}}}});
  write(chrome() / "Default/Bookmarks", sample().dump());
  EXPECT_EQ(import("chrome", "Default").dump(), R"({"bookmarks":12,"folders":3})");
  // Positions 2 to 5 belong to the four refused addresses, and the gap is kept. The folder without
  // a name is called "Folder", the bookmark without one shows its address.
  EXPECT_EQ(children("bar"), "Bar one@0, https://bar2.test/@1, Folder@6, After@7");
  EXPECT_EQ(children(folder_id("Folder")), "In@0");
  // "other" has three entries, so "synced" continues in the same parent at 3.
  EXPECT_EQ(children("other"), "Work@0, O1@1, https://o2.test/@2, S1@3, S2@4, S3@5");
  EXPECT_EQ(children(folder_id("Work")), "W1@0, Deep@1, W2@2");
  EXPECT_EQ(children(folder_id("Deep")), "D1@0");
  EXPECT_EQ(events("bookmarks-changed-" + kW), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bookmarks WHERE user_id <> 'local' OR workspace_id <> '" + kW + "'"), 0);
}

TEST_F(ImportTest, AFilledWorkspaceGetsADatedFolderEachTime) {
  local_state(edge(), {{"Work", {{"name", "Work"}}}});
  write(edge() / "Work/Bookmarks", sample().dump());
  // One bookmark of the user's own is enough to make the workspace filled, and it takes position 0
  // of the bar.
  ok("toggle_bookmark", {{"workspaceId", kW}, {"url", "https://mine.test/"}, {"title", "Mine"}});
  EXPECT_EQ(import("edge", "Work").dump(), R"({"bookmarks":12,"folders":4})");
  const std::string dated = "Imported from Edge \u00b7 Work (05 Mar 2026)";
  // The bar's base is now 1, so the sample's positions 0, 1, 6 and 7 become 1, 2, 7 and 8.
  EXPECT_EQ(children("bar"), "Mine@0, Bar one@1, https://bar2.test/@2, Folder@7, After@8");
  EXPECT_EQ(children("other"), dated + "@0");
  EXPECT_EQ(children(folder_id(dated)), "Work@0, O1@1, https://o2.test/@2, S1@3, S2@4, S3@5");
  import("edge", "Work");
  // Importing again merges nothing: it makes a second folder with the same title and a second copy
  // of each bookmark.
  EXPECT_EQ(count("SELECT COUNT(*) FROM bookmark_folders WHERE title = '" + dated + "'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bookmarks WHERE url = 'https://bar1.test/'"), 2);
  // One event from the toggle and one from each of the two imports.
  EXPECT_EQ(events("bookmarks-changed-" + kW), 3u);
  // Only a bar: the dated folder is made all the same; a missing "Local State" name is the folder name.
  write(edge() / "Solo/Bookmarks", R"({"roots":{"bookmark_bar":{"children":[]}}})");
  EXPECT_EQ(import("edge", "Solo").dump(), R"({"bookmarks":0,"folders":1})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM bookmark_folders WHERE title = 'Imported from Edge \u00b7 Solo (05 Mar 2026)'"),
            1);
}

TEST_F(ImportTest, BadProfilesAndFilesAreRefusedWithoutAWrite) {
  local_state(chrome(), {{"Default", {{"name", "Me"}}}});
  write(chrome() / "Default/Bookmarks", sample().dump());
  const auto p = chrome();
  fs::create_directories(p / "Linked");
  // The folder is real and only the file is a link, so this passes the profile check and fails in
  // the read. "LinkDir" is the reverse and fails at the profile.
  fs::create_symlink(p / "Default/Bookmarks", p / "Linked/Bookmarks");
  fs::create_directory_symlink(p / "Default", p / "LinkDir");
  // 33 MiB, above the 32 MiB limit, so the size is refused before any content is read.
  write(p / "Big/Bookmarks", std::string(33u << 20, ' '));
  // 200 levels against a limit of 128; the brackets balance, so the text is valid JSON and only
  // the depth is wrong.
  write(p / "Deep/Bookmarks", std::string(200, '[') + std::string(200, ']'));
  write(p / "Utf/Bookmarks", "{\"roots\":{\"other\":{\"children\":[{\"type\":\"url\",\"name\":\"\xff\"}]}}}");
  write(p / "NoRoots/Bookmarks", R"({"other":{}})");
  write(p / "Broken/Bookmarks", R"({"roots":)");
  write(p / "Array/Bookmarks", R"({"roots":{"other":{"children":{"a":1}}}})");
  fs::create_directories(p / "Dir/Bookmarks");
  fs::create_directories(p / "Fifo");
  // A FIFO without a writer would block a plain open for reading, so the test would hang here if
  // the reader did not open it without blocking.
  ASSERT_EQ(::mkfifo((p / "Fifo/Bookmarks").c_str(), 0600), 0);
  fs::create_directories(p / "Missing");
  struct Case {
    std::string browser, dir, starts;
  } cases[] = {
      {"firefox", "Default", "unknown browser"},
      {"Chrome", "Default", "unknown browser"},
      {"edge", "Default", "unknown browser"},  // no Edge folder here
      {"chrome", "../x", "unknown profile"},
      {"chrome", "a/b", "unknown profile"},
      {"chrome", ".", "unknown profile"},
      {"chrome", "", "unknown profile"},
      {"chrome", "LinkDir", "unknown profile"},
      {"chrome", "Nope", "unknown profile"},
      {"chrome", "Linked", "read bookmarks: "},
      {"chrome", "Big", "read bookmarks: "},
      {"chrome", "Utf", "read bookmarks: "},
      {"chrome", "Dir", "read bookmarks: "},
      {"chrome", "Fifo", "read bookmarks: "},
      {"chrome", "Missing", "read bookmarks: "},
      {"chrome", "Deep", "parse bookmarks: nesting too deep"},
      {"chrome", "Broken", "parse bookmarks: "},
      {"chrome", "NoRoots", "no roots"},
  };
  // Only the start is compared, because the rest can be a system or parser message.
  for (const auto& c : cases) {
    const auto e = import_error(c.browser, c.dir);
    EXPECT_TRUE(e.starts_with(c.starts)) << c.browser << "/" << c.dir << ": " << e;
  }
  // "children" that is no array: the root is passed over.
  EXPECT_EQ(import("chrome", "Array").dump(), R"({"bookmarks":0,"folders":0})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM bookmarks") + count("SELECT COUNT(*) FROM bookmark_folders"), 0);
  // The one event is from the "Array" import, which succeeded with nothing to copy; the refused
  // ones sent none.
  EXPECT_EQ(events("bookmarks-changed-" + kW), 1u);
}

TEST_F(ImportTest, AFailingInsertUndoesTheWholeImport) {
  local_state(chrome(), {{"Default", {{"name", "Me"}}}});
  write(chrome() / "Default/Bookmarks", sample().dump());
  // Refuses the second bookmark of "synced", when 10 bookmarks and 3 folders are already inserted,
  // so the zero count below proves that earlier rows are undone too.
  sql("CREATE TEMP TRIGGER fail_s2 BEFORE INSERT ON bookmarks WHEN new.url = 'https://s2.test/' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(import_error("chrome", "Default"), "refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM bookmarks") + count("SELECT COUNT(*) FROM bookmark_folders"), 0);
  EXPECT_EQ(events("bookmarks-changed-" + kW), 0u);
}

TEST(ImportText, FolderTitleDateIsLocalWithEnglishMonths) {
  EnvVar tz{"TZ", "Pacific/Kiritimati"};  // UTC+14: already the next day
  ::tzset();
  // The instant is 19:46:40 UTC on 5 March; fourteen hours later on the local clock is 09:46:40 on
  // 6 March.
  EXPECT_EQ(import_folder_title("Chromium", "P", 1'772'740'000'000), "Imported from Chromium \u00b7 P (06 Mar 2026)");
  EnvVar utc{"TZ", "UTC"};
  ::tzset();
  EXPECT_EQ(import_folder_title("Edge", "Work", 1'772'740'000'000), "Imported from Edge \u00b7 Work (05 Mar 2026)");
}

}  // namespace
}  // namespace zv::browsing
