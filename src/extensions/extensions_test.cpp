/*
 * Exercises extension handling end to end, from folder upkeep and package checks to the front-end
 * commands, using temporary folders and a headless shell. The free-standing tests call the
 * functions directly, while `PackagesTest` signs its own archives and feeds them to the unpacker.
 * `ExtensionsTest` sends commands through a dispatcher on a second thread while the test thread
 * pumps the main loop, then compares the answer with folders, database rows, events and the
 * headless profile. What ties these together is the extension id, derived from the manifest key
 * or, without a usable one, from the folder path. Each test has its own folder, and the signing
 * keys are shared across the package tests.
 */
#include <gtest/gtest.h>

#include <future>

#include "commands/dispatcher.h"
#include "config/origins.h"
#include "extensions/commands.h"
#include "extensions/crx.h"
#include "extensions/folders.h"
#include "extensions/manifest.h"
#include "extensions/profile_steps.h"
#include "extensions/store_install.h"
#include "extensions/test_crx.h"
#include "extensions/windows.h"
#include "platform/extension_profile.h"
#include "tabs/runtime.h"
#include "workspaces/extension_ids.h"
#include "workspaces/extension_names.h"
#include "workspaces/profile.h"
#include "workspaces/seams.h"
#include "workspaces/test_support.h"

namespace zv::extensions {
namespace {

namespace fs = std::filesystem;
using namespace workspaces::testing;
using namespace std::chrono_literals;

// The first eight characters differ between the three, which matters because `open_tab` builds its
// view label from them: `kA` gives "tabwv_aaaaaaaa".
constexpr const char* kA = "aaaaaaaa-1111-4111-8111-111111111111";
constexpr const char* kB = "bbbbbbbb-2222-4222-8222-222222222222";
constexpr const char* kC = "cccccccc-3333-4333-8333-333333333333";

// A keyed manifest: the key is standard base64 of `key_bytes`.
std::string keyed_manifest(const std::string& name, const std::string& key_b64, const std::string& extra = "") {
  // `extra` is pasted directly behind the key's closing quote, so it must begin with a comma, as
  // in `,"icons":"i.png"`. Nothing is escaped, so a name or key containing a quote would break the
  // JSON.
  return R"({"name":")" + name + R"(","version":"1.0","key":")" + key_b64 + "\"" + extra + "}";
}

// The dispatcher holds a pointer to `app`, and `app` keeps its data under `dir`. Members are
// destroyed in reverse order of declaration, so the declaration order below has to stay: folder,
// app, dispatcher.
class ExtensionsTest : public ::testing::Test {
 protected:
  ExtensionsTest() : app(dir.path / "data"), dispatcher(2, &app) {
    // The database state is owned by `app.states()`; `db` just points at it and is valid as long
    // as `app` lives.
    db = &app.states().emplace<store::DbState>(account_db());
    exec(*db, std::string("INSERT INTO workspaces (id, name, search_engine) VALUES ('") + kA + "', 'alpha', 'bing'), ('" +
                  kB + "', 'Zeta', 'google'), ('" + kC + "', 'Beta', 'ecosia')");
    // The headless shell works out ids by the same rule as the product code. Without this, the id
    // a fake profile reports for a folder would not match the one the tests read from its
    // manifest.
    app.shell_.set_extension_id_rule([](const std::string& f) { return workspaces::extension_id_of(f); });
    // Limits how long a command waits for the engine to answer. The list test lowers it to 50 ms
    // to reach the timeout quickly.
    extensions_settings(app.states()).wait = 3s;
    register_extensions_module(dispatcher, app);
  }
  // The dispatcher is stopped while `app` still exists, so no command is left running against
  // members that are being destroyed.
  ~ExtensionsTest() override { dispatcher.shutdown(); }

  // Calls a command as the front end does, playing the main loop meanwhile.
  Result<Json> call(const std::string& name, Json args) {
    // The call runs on another thread because a command may wait for work on the main loop, which
    // only this thread pumps; calling it here directly could block for good. Capturing by
    // reference is fine, since `f.get()` finishes before the arguments go out of scope.
    auto f = std::async(std::launch::async, [&] { return dispatcher.call(name, args); });
    while (f.wait_for(1ms) != std::future_status::ready) app.shell_.pump();
    // One more round after the command has answered, for work it posted just before returning.
    // Tests can then check events and windows straight away.
    app.shell_.pump();
    return f.get();
  }
  fs::path ext_dir(const std::string& ws) { return workspaces::workspace_extensions_dir(app, ws).value(); }
  // Plays the main loop until `done` holds (10 s at most).
  bool pump_until_true(const std::function<bool()>& done) {
    // The sleeps add up to 2000 × 5 ms. The condition is checked after each pump and before the
    // sleep, so one that already holds returns without delay.
    for (int i = 0; i < 2000; ++i) {
      app.shell_.pump();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // An active tab view for the workspace.
  void open_tab(const std::string& ws) {
    // Creates the window first and then a view inside it. The ASSERT macros return from this
    // helper alone, so a failure here marks the test as failed but does not stop the caller.
    platform::WindowOptions w;
    w.label = workspaces::workspace_window_label(ws);
    ASSERT_TRUE(app.shell_.create_window(w));
    platform::ViewOptions v;
    v.label = "tabwv_" + ws.substr(0, 8);
    ASSERT_TRUE(app.shell_.create_view(w.label, v));
    // The seam rebuilds the view label from the id it is given, using the same first eight
    // characters as above, so the two must change together. It answers for other workspaces too,
    // even where no such view was created.
    workspaces::workspace_seams(app.states()).active_tab_view = [](commands::AppHandle&, const std::string& id)
        -> Result<std::string> { return "tabwv_" + id.substr(0, 8); };
  }
  std::set<std::string> pins(const std::string& ws) {
    std::set<std::string> out;
    // The lock is held until the function returns, and `stmt`, declared after it, is destroyed
    // first. Callers get a plain copy and hold no lock when they issue their next command.
    auto l = db->lock("test").value();
    auto stmt = l->prepare("SELECT extension_id FROM extension_pins WHERE workspace_id = ?1").value();
    EXPECT_TRUE(stmt.bind(1, ws));
    while (stmt.step().value()) out.insert(stmt.text(0));
    return out;
  }
  platform::HeadlessExtensionProfile& profile(const std::string& ws) {
    return *app.shell_.headless_extension_profile(ws);
  }

  TempDir dir;
  TestApp app;
  commands::Dispatcher dispatcher;
  store::DbState* db;
};

// --- Folders ---------------------------------------------------------------------------

TEST(ExtensionFoldersTest, PurgeTakesTrashAndMarkedStoreFoldersOnly) {
  // The table pairs each folder name with whether it carries the delete marker. A name starting
  // with "_trash_" is enough by itself, while a "store_" folder also needs the marker. "store"
  // lacks the underscore and "other" the prefix, so both stay although they are marked.
  TempDir dir;
  const fs::path e = dir.path / "extensions";
  struct Case {
    std::string folder;
    bool marked;
    bool purged;
  } cases[] = {{"_trash_", false, true},         {"_trash_x", false, true}, {"store_", true, true},
               {"store_abc", true, true},        {"store_abc2", false, false}, {"store", true, false},
               {"other", true, false},           {"_meta", false, false}};
  for (const auto& c : cases) {
    write_file(e / c.folder / "manifest.json", "{}");
    if (c.marked) fs::create_directories(e / c.folder / kDeleteMarker);  // a folder counts as a marker too
  }
  purge_marked_extension_dirs(e);
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(e / c.folder), c.purged) << c.folder;
  purge_marked_extension_dirs(dir.path / "missing");  // nothing to read: nothing happens
}

// The sweep takes "store_" folders whose manifest has no usable key. It runs once for a folder, so
// installs made afterwards are left alone even without a key.
TEST(ExtensionFoldersTest, KeySweepRunsOnceAndRemovesKeylessStoreInstalls) {
  TempDir dir;
  LogCapture log;
  const fs::path e = dir.path / "extensions";
  write_file(e / "store_keyed" / "manifest.json", keyed_manifest("Keyed", "TWFu"));
  // Inside the raw string, `\n` is a JSON escape, so the parsed key ends in a line break. That
  // makes it unusable, and the folder is treated like one with no key.
  write_file(e / "store_badkey" / "manifest.json", R"({"name":"__MSG_app__","key":"TWFu\n"})");
  write_file(e / "store_nomanifest" / "x.js", "");
  // Without a usable key the id comes from the folder's path, and the record in `_meta` is named
  // after that id. The sweep has to remove both.
  const auto bad_id = workspaces::extension_id_for_path(e / "store_badkey").value();
  write_file(e / "_meta" / (bad_id + ".json"), "{}");
  sweep_pre_key_extension_installs(e);
  EXPECT_TRUE(fs::exists(e / "store_keyed"));
  EXPECT_FALSE(fs::exists(e / "store_badkey"));
  EXPECT_FALSE(fs::exists(e / "_meta" / (bad_id + ".json")));
  // A folder without a manifest stays: the sweep removes an install after reading a manifest and
  // finding no usable key in it, not when there is nothing to read.
  EXPECT_TRUE(fs::exists(e / "store_nomanifest"));
  EXPECT_EQ(log.count("EXT sweep: removed pre-key install __MSG_app__ - reinstall gets the real id"), 1);
  // This manifest has no key and would have been taken by the first run, so its survival shows
  // that the second run did nothing.
  write_file(e / "store_later" / "manifest.json", R"({"name":"Later"})");
  sweep_pre_key_extension_installs(e);
  EXPECT_TRUE(fs::exists(e / "store_later")) << "the marker keeps a second opening from sweeping";
}

TEST(ExtensionFoldersTest, InstalledIdsTellAnUnreadableFolderFromAnEmptyOne) {
  TempDir dir;
  const fs::path e = dir.path / "extensions";
  EXPECT_EQ(workspaces::installed_extension_ids(e).value(), std::set<std::string>{}) << "missing: empty";
  // A keyed folder counts under two ids, a keyless one under its path id, and a folder without a
  // manifest under none: 2 + 1 + 0 = 3.
  write_file(e / "store_k" / "manifest.json", keyed_manifest("K", "TWFu"));
  write_file(e / "plain" / "manifest.json", "{}");
  write_file(e / "nothing" / "a.txt", "");
  auto ids = workspaces::installed_extension_ids(e).value();
  EXPECT_EQ(ids.size(), 3u) << "path and key ids of the keyed folder, the path id of the other";
  EXPECT_TRUE(ids.contains(workspaces::extension_id_from_manifest_key(e / "store_k").value()));
  // A file where the folder should be cannot be listed: an error, never an empty set.
  write_file(dir.path / "file-not-folder", "x");
  EXPECT_FALSE(workspaces::installed_extension_ids(dir.path / "file-not-folder"));
}

TEST(ExtensionFoldersTest, RemovalFilesTakeEveryFolderOfTheIdAndItsRecord) {
  TempDir dir;
  const fs::path e = dir.path / "extensions";
  // The first two folders share a key and therefore an id, although their names differ; the third
  // has another key. Removal has to match on the id alone.
  write_file(e / "store_1" / "manifest.json", keyed_manifest("A", "TWFu"));
  write_file(e / "store_2" / "manifest.json", keyed_manifest("A copy", "TWFu"));
  write_file(e / "store_3" / "manifest.json", keyed_manifest("Other", "TWE="));
  // Read before the removal, because the id comes from a manifest that is about to be deleted.
  const auto id = workspaces::extension_id_from_manifest_key(e / "store_1").value();
  write_file(e / "_meta" / (id + ".json"), "{}");
  remove_extension_files(e, id);
  EXPECT_FALSE(fs::exists(e / "store_1"));
  EXPECT_FALSE(fs::exists(e / "store_2"));
  EXPECT_TRUE(fs::exists(e / "store_3"));
  EXPECT_FALSE(fs::exists(e / "_meta" / (id + ".json")));
}

// --- Manifests and records -------------------------------------------------------------

TEST(ExtensionManifestTest, PopupOptionsAndIconFollowTheirFallbacks) {
  TempDir dir;
  // Each row gives a manifest and the popup, options page and icon type expected from it. A
  // `popup` of "" differs from an absent one: the second row keeps the empty text instead of
  // dropping it.
  struct Case {
    const char* manifest;
    std::optional<std::string> popup, options;
    std::optional<std::string> icon_prefix;
  } cases[] = {
      {R"({"action":{},"browser_action":{"default_popup":"popup.html"}})", "popup.html", {}, {}},
      {R"({"action":{"default_popup":""}})", "", {}, {}},
      {R"({"options_ui":{"page":5},"options_page":"opt.html"})", {}, "opt.html", {}},
      {R"({"action":{"default_icon":{"16":"a.png","48":"img/Logo.SVG"}}})", {}, {}, "data:image/svg+xml;base64,"},
      {R"({"action":{"default_icon":{"32":5}},"icons":{"128":"a.png"}})", {}, {}, "data:image/png;base64,"},
      {R"({"icons":"../outside.png"})", {}, {}, {}},
      {R"({"icons":"big.png"})", {}, {}, {}},
      {R"({"name":"x"} trailing)", {}, {}, {}},
  };
  write_file(dir.path / "outside.png", "png");
  int n = 0;
  for (const auto& c : cases) {
    const fs::path f = dir.path / "ext" / std::to_string(n++);
    write_file(f / "manifest.json", c.manifest);
    write_file(f / "a.png", "PNG");
    write_file(f / "img" / "Logo.SVG", "<svg/>");
    // One byte over the limit, the smallest icon that has to be refused. The file is in every
    // case's folder, but only the manifest naming it is affected.
    write_file(f / "big.png", std::string(kMaxIconBytes + 1, 'x'));
    const auto m = read_extension_manifest(f);
    EXPECT_EQ(m.popup, c.popup) << c.manifest;
    EXPECT_EQ(m.options, c.options) << c.manifest;
    EXPECT_EQ(m.icon.has_value(), c.icon_prefix.has_value()) << c.manifest;
    if (m.icon && c.icon_prefix) {
      EXPECT_TRUE(m.icon->starts_with(*c.icon_prefix)) << *m.icon;
    }
  }
  // The largest size does not simply win: between 19 and 38 the 19 entry is chosen. A lone 128 is
  // still used, and an empty object gives nothing.
  EXPECT_EQ(choose_icon_path(Json::parse(R"({"19":"d.png","38":"e.png"})")), "d.png");
  EXPECT_EQ(choose_icon_path(Json::parse(R"({"128":"c.png"})")), "c.png");
  EXPECT_EQ(choose_icon_path(Json::parse("{}")), std::nullopt);
}

TEST(ExtensionManifestTest, RecordsKeepTheirOrderAndRefuseRepeatedMembers) {
  ExtensionMeta meta{"popup.html", std::nullopt, "data:image/png;base64,AA=="};
  // The exact text is pinned down: two-space indentation, popup before icon, and an absent options
  // page left out instead of written as null.
  EXPECT_EQ(encode_extension_meta(meta),
            "{\n  \"popup\": \"popup.html\",\n  \"icon\": \"data:image/png;base64,AA==\"\n}");
  EXPECT_EQ(encode_extension_meta({}), "{}");
  EXPECT_EQ(parse_extension_meta(encode_extension_meta(meta)), meta);
  // On reading, null means absent, unknown members are ignored and the order does not matter.
  EXPECT_EQ(parse_extension_meta(R"({"icon":"i","popup":null,"x":1})"), (ExtensionMeta{{}, {}, "i"}));
  // A repeated member makes the record unreadable as a whole; neither of the two values is picked.
  EXPECT_EQ(parse_extension_meta(R"({"popup":"a","popup":"b"})"), std::nullopt);
  EXPECT_EQ(parse_extension_meta(R"([])"), std::nullopt);
  EXPECT_EQ(parse_extension_meta(R"({"popup":{"popup":1,"popup":2}})"), std::nullopt) << "not text";
  // Leading slashes of the page are dropped, here both of them, so a manifest may write
  // "popup.html" or "/popup.html" and get the same address.
  EXPECT_EQ(extension_page_url("abc", "//popup.html"), "chrome-extension://abc/popup.html");
}

// --- Packages --------------------------------------------------------------------------

class PackagesTest : public ::testing::Test {
 protected:
  // Making RSA keys is slow, so the keys are made once for the suite. The tests only read them,
  // which keeps them independent of their order.
  static void SetUpTestSuite() {
    rsa = new testing::Key(testing::make_key(true));
    rsa2 = new testing::Key(testing::make_key(true));
    ec = new testing::Key(testing::make_key(false));
  }
  static void TearDownTestSuite() {
    delete rsa;
    delete rsa2;
    delete ec;
  }
  // The scratch archive lies in the temporary folder but outside `ext`, so `leftovers()` does not
  // count it.
  std::string zip(std::vector<testing::ZipEntry> entries) {
    return testing::zip_bytes(dir.path / "scratch.zip", entries);
  }
  // The manifest has no key of its own, so an id read from the unpacked folder later must come
  // from the key the unpacker wrote in.
  std::string good_zip() {
    return zip({{"manifest.json", R"({"name":"Good","version":"2.0","permissions":["tabs"]})"}, {"js/bg.js", "code"}});
  }
  // Every call uses the same path, so there is one package at a time, and a path returned earlier
  // then leads to the newer bytes.
  fs::path package(const std::string& bytes) {
    const fs::path p = dir.path / "pkg.crx";
    testing::write_bytes(p, bytes);
    return p;
  }
  // Only "store_" folders (and an empty staging folder) are ever left behind.
  std::vector<std::string> leftovers() {
    // The error code keeps the walk from throwing when `ext` does not exist yet, which simply
    // gives an empty list. The walk is recursive, so a stray file deep inside a staging folder
    // would show up too. Sorting is needed because directory order is unspecified.
    std::vector<std::string> out;
    std::error_code ec_;
    for (const auto& e : fs::recursive_directory_iterator(ext, ec_)) out.push_back(fs::relative(e.path(), ext).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  static testing::Key* rsa;
  static testing::Key* rsa2;
  static testing::Key* ec;
  TempDir dir;
  // Initialised from `dir`, so it has to be declared after it.
  fs::path ext = dir.path / "extensions";
};
testing::Key* PackagesTest::rsa = nullptr;
testing::Key* PackagesTest::rsa2 = nullptr;
testing::Key* PackagesTest::ec = nullptr;

TEST_F(PackagesTest, SignedPackagesUnpackUnderTheirStoreId) {
  // All four packages must end up with the same id. The ECDSA proof is checked as well but does
  // not supply the id, and its place before or after the RSA proof makes no difference.
  struct Case {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"CRX3", testing::crx3(*rsa, good_zip())},
      {"CRX3 with an ECDSA proof after", testing::crx3(*rsa, good_zip(), ec)},
      {"CRX3 with the ECDSA proof first", testing::crx3(*rsa, good_zip(), ec, {.ecdsa_first = true})},
      {"CRX2", testing::crx2(*rsa, good_zip())},
  };
  for (const auto& c : cases) {
    // The RSA key's id is passed as the expected one, so a package identified by the ECDSA key
    // would be refused here.
    auto folder = unpack_crx(package(c.bytes), ext, rsa->id());
    ASSERT_TRUE(folder) << c.name << ": " << folder.error().message;
    EXPECT_TRUE(folder->filename().string().starts_with("store_")) << c.name;
    EXPECT_EQ(workspaces::extension_id_from_manifest_key(*folder), rsa->id()) << c.name << ": the RSA key goes in";
    EXPECT_EQ(read_file(*folder / "js" / "bg.js"), "code");
    EXPECT_FALSE(fs::exists(dir.path / "pkg.crx")) << "the package goes once unpacked";
    // The folder is cleared after each round, so that the check after the loop sees only what the
    // unpacker itself left: an emptied staging folder.
    fs::remove_all(*folder);
  }
  EXPECT_EQ(leftovers(), std::vector<std::string>{"_staging"});
}

TEST_F(PackagesTest, RefusedPackagesLeaveNothingBehind) {
  // 1 MiB of one repeated letter packs down to very little, so the package stays small while its
  // contents exceed the 512 KiB allowed below.
  std::string bomb_data(1 << 20, 'z');
  // The header claims 1000 bytes but just 8 follow, so the length has to be checked against the
  // file before anything is read.
  std::string long_header = "Cr24" + testing::le32(3) + testing::le32(1000) + "xxxxxxxx";
  // The rows run from failures in the outer format, through signature and id, to the archive's
  // contents. A row for a later check has to pass the earlier ones, which is why the content rows
  // are properly signed.
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
    std::optional<std::string> expected_id;
  } cases[] = {
      {"plain ZIP", good_zip(), kNotSigned, {}},
      {"15 bytes", "Cr24" + std::string(11, '\0'), kNotRecognised, {}},
      {"version 4", "Cr24" + testing::le32(4) + std::string(8, '\0'), "Unsupported CRX format version: 4", {}},
      {"CRX2 key past the end", "Cr24" + testing::le32(2) + testing::le32(99) + testing::le32(0) + "k", kCrx2TooShort, {}},
      {"CRX3 header past the end", long_header, kCrx3TooShort, {}},
      {"CRX3 header that does not parse", "Cr24" + testing::le32(3) + testing::le32(2) + "\x12\x7f" + good_zip(), kBadHeader, {}},
      {"tampered archive", testing::crx3(*rsa, good_zip(), nullptr, {.tamper = true}), kBadSignature, {}},
      {"signed id of a key not in the package", testing::crx3(*rsa, good_zip(), nullptr, {.signed_id_of = rsa2->der}),
       kBadSignature, {}},
      {"another id than asked for", testing::crx3(*rsa, good_zip()), kWrongId, rsa2->id()},
      {"a manifest naming a foreign key",
       testing::crx3(*rsa, zip({{"manifest.json", keyed_manifest("Foreign", "TWFu")}})), kWrongId, {}},
      {"no manifest", testing::crx3(*rsa, zip({{"top/manifest.json", "{}"}})), kNoManifest, {}},
      {"an unsafe path", testing::crx3(*rsa, zip({{"manifest.json", "{}"}, {"../evil.js", "x"}})), kUnsafePath, {}},
      {"a zip bomb", testing::crx3(*rsa, zip({{"manifest.json", "{}"}, {"big.bin", bomb_data}})), kTooLarge, {}},
  };
  PackageLimits small;
  // 512 << 10 is 524288 bytes. The limit applies to the whole table, and only the archive with the
  // 1 MiB entry goes over it.
  small.max_unpacked = 512 << 10;
  for (const auto& c : cases) {
    auto folder = unpack_crx(package(c.bytes), ext, c.expected_id, small);
    ASSERT_FALSE(folder) << c.name;
    EXPECT_EQ(folder.error().message, c.error) << c.name;
    // An early refusal leaves no folder at all, a later one may leave the empty staging folder.
    // Both are accepted, and anything else fails the case.
    for (const auto& left : leftovers()) EXPECT_EQ(left, "_staging") << c.name;
  }
  PackageLimits tiny;
  // Ten bytes is less than any package built here, so the size is what refuses an otherwise valid
  // file.
  tiny.max_package = 10;
  EXPECT_EQ(verify_crx(package(testing::crx3(*rsa, good_zip())), tiny).error().message, kTooLarge);
}

TEST(ExtensionPermissionsTest, TheCardShowsAtMostTwentyWithoutRepeats) {
  // The number 5 is skipped, the second "tabs" is dropped, and a content script without `matches`
  // adds nothing. The remaining four keep the order permissions, hosts, matches.
  Json m = {{"permissions", {"tabs", "storage", 5}},
            {"host_permissions", {"https://*/*", "tabs"}},
            {"content_scripts", {{{"matches", {"<all_urls>"}}}, {{"js", {"a.js"}}}}}};
  EXPECT_EQ(manifest_permissions(m), (std::vector<std::string>{"tabs", "storage", "https://*/*", "<all_urls>"}));
  Json many = {{"permissions", Json::array()}};
  // Thirty different names, so the result of 20 comes from the limit and not from dropping
  // repeats.
  for (int i = 0; i < 30; ++i) many["permissions"].push_back("p" + std::to_string(i));
  EXPECT_EQ(manifest_permissions(many).size(), 20u);
}

// --- Windows ---------------------------------------------------------------------------

TEST(ExtensionWindowsTest, PopupPlacementFallsBackAsTheWindowAllows) {
  // The first row works out as x = 0 + 1500 − 430 = 1070 and y = 50 + 96 = 146. Moving the window
  // to 1100 shifts x to 2170. At scale 2.0 the figures are halved first: 2600 / 2 − 430 = 870 and
  // 50 / 2 + 96 = 121. A width of 300 would make x negative, so it stops at 0. When the first
  // member is false the fixed place 200, 120 is used.
  struct Case {
    PopupAnchor anchor;
    platform::Point at;
  } cases[] = {
      {{true, platform::Point{0, 50}, 1500, 1.0}, {1070, 146}},
      {{true, platform::Point{1100, 50}, 1500, 1.0}, {2170, 146}},
      {{true, platform::Point{0, 50}, 2600, 2.0}, {870, 121}},
      {{true, std::nullopt, std::nullopt, 1.0}, {970, 176}},
      {{true, platform::Point{0, 50}, 300, 1.0}, {0, 146}},
      {{false, std::nullopt, std::nullopt, 1.0}, {200, 120}},
  };
  for (const auto& c : cases) EXPECT_EQ(popup_position(c.anchor), c.at) << c.at.x << "," << c.at.y;
}

TEST(ExtensionWindowsTest, LabelsKeepWorkspacesAndPagesApart) {
  const std::string page = "chrome-extension://" + std::string(32, 'a') + "/app.html";
  // The dashes of the workspace id turn into underscores in window labels, while its length stays
  // at 36.
  EXPECT_EQ(popup_window_label(kA), "extpop_aaaaaaaa_1111_4111_8111_111111111111");
  const auto label = page_window_label(kA, page);
  EXPECT_TRUE(label.starts_with("extwin_aaaaaaaa_1111_4111_8111_111111111111_"));
  // 7 + 36 + 1 + 20 = 64 characters. The last 20 depend on the page address, so the label's length
  // stays the same however long the address is.
  EXPECT_EQ(label.size(), std::string("extwin_").size() + 36 + 1 + 20);
  EXPECT_NE(label, page_window_label(kB, page)) << "B's page never opens in A's window";
  EXPECT_NE(label, page_window_label(kA, page + "?x")) << "every page shows";
  EXPECT_EQ(extension_id_of_page(page), std::string(32, 'a'));
  for (const char* bad : {"https://a.example/", "chrome-extension://short/x", "chrome-extension://", ""})
    EXPECT_EQ(extension_id_of_page(bad), std::nullopt) << bad;
  // The title is escaped before it goes into the page, because an extension chooses its own name
  // and could otherwise put markup there.
  const auto html = notice_page_html("<b>Evil</b>");
  EXPECT_NE(html.find("&lt;b&gt;Evil&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(html.find(platform::kExtensionsNotRunNotice), std::string::npos);
}

TEST(ExtensionStoreTest, PackageAddressesGiveAStoreIdOnlyInFull) {
  // A store id has 32 letters from a to p. One letter short is refused, and so is one with an
  // extra "q" behind it: the whole value has to be an id, not just its first 32 characters.
  const std::string id(32, 'b');
  EXPECT_EQ(store_id_from_package_url("https://x/crx?prod=chromiumcrx&x=id%3D" + id + "%26uc"), id);
  EXPECT_EQ(store_id_from_package_url("https://x/crx?prod=chromiumcrx&x=id%3D" + id.substr(1) + "%26uc"), std::nullopt);
  EXPECT_EQ(store_id_from_package_url("https://x/crx?prod=chromiumcrx&x=id%3D" + id + "q%26uc"), std::nullopt);
  EXPECT_EQ(store_id_from_package_url("https://x/pkg.crx"), std::nullopt);
  // "%3D" and "%26" stay encoded because the id and its companions are one nested value of the
  // parameter `x`. As plain "=" and "&" they would become parameters of the outer address.
  EXPECT_EQ(store_package_url("https://u.test", id),
            "https://u.test/service/update2/crx?response=redirect&os=win&arch=x64&os_arch=x86_64&nacl_arch=x86-64"
            "&prod=chrome&prodchannel=stable&prodversion=124.0.6367.91&lang=en-US&acceptformat=crx3&x=id%3D" +
                id + "%26installsource%3Dondemand%26uc");
}

// --- Commands --------------------------------------------------------------------------

TEST_F(ExtensionsTest, BadIdsAreRefusedBeforeAnythingIsTouched) {
  for (const char* name : {"set_extension_pinned", "remove_extension", "remove_extension_anywhere",
                           "set_extension_enabled", "open_extension_popup", "open_extension_options"}) {
    // One set of arguments serves all six commands; those that need neither `pinned` nor `enabled`
    // accept them anyway. The id resembles a relative path, which must never be joined to a folder
    // name.
    Json args = {{"workspaceId", kA}, {"extensionId", "../../x"}, {"pinned", true}, {"enabled", true}};
    auto r = call(name, args);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, kInvalidExtensionId) << name;
  }
  auto r = call("list_extensions", {{"workspaceId", "../x"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("workspaceId"), std::string::npos);
  EXPECT_EQ(call("open_extension_page_window", {{"workspaceId", kA}, {"url", "https://a.example/"}}).error().message,
            kNotExtensionPage);
  // The refusals come before any path is worked out, so not even the parent folder of the
  // workspaces has been created.
  EXPECT_FALSE(fs::exists(app.data_dir() / "workspaces"));
}

TEST_F(ExtensionsTest, AnUnpackedFolderIsCopiedAndRegisteredEachTimeItIsLoaded) {
  // The source lies outside the app's data folder, so the checks can tell the copy from the
  // original.
  const fs::path src = dir.path / "unpacked";
  write_file(src / "manifest.json", keyed_manifest("Dev", "TWFu"));
  write_file(src / "js" / "bg.js", "1");
  auto load = [&](const fs::path& from) {
    return call("dev_load_unpacked_extension", {{"workspaceId", kA}, {"sourceDir", from.string()}});
  };
  auto copies = [&] {
    std::vector<fs::path> out;
    for (const auto& f : store_folders(ext_dir(kA))) out.push_back(f.path);
    return out;
  };

  // Refused: no active tab (the copy is taken back), a missing folder, a folder that holds
  // no extension (nothing is copied).
  auto no_tab = load(src);
  // The copy is made before the missing tab is noticed, so this path has to clean up after itself.
  ASSERT_FALSE(no_tab);
  EXPECT_EQ(no_tab.error().message, "no active tab");
  EXPECT_TRUE(copies().empty());
  // Opened only now, because the case above needs a workspace without an active tab. The remaining
  // loads can reach the profile.
  open_tab(kA);
  EXPECT_FALSE(load(dir.path / "missing"));
  write_file(dir.path / "plain" / "notes.txt", "x");
  auto plain = load(dir.path / "plain");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, (dir.path / "plain").string() + ": no manifest.json in this folder");
  EXPECT_TRUE(copies().empty());

  LogCapture log;
  auto first = load(src);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->is_string());
  const std::string id = first->get<std::string>();
  // The manifest key decides the id, so source and copy share it although their paths differ.
  EXPECT_EQ(id, workspaces::extension_id_from_manifest_key(src).value());
  EXPECT_TRUE(log.contains("EXT2b dev_load_unpacked: registered " + id));
  EXPECT_EQ(app.events(std::string("extension-installed-") + kA).back(), Json(id));
  EXPECT_FALSE(app.events(std::string("extension-pins-changed-") + kA).empty());
  ASSERT_EQ(copies().size(), 1u);
  EXPECT_TRUE(copies()[0].filename().string().starts_with("store_"));
  EXPECT_TRUE(fs::exists(copies()[0] / "js" / "bg.js"));
  EXPECT_TRUE(fs::exists(src / "manifest.json")) << "the source stays";

  // Later edits to the source do not reach the copy. Loaded again, it is the same
  // extension: the profile keeps the copy it has, and the new one goes.
  write_file(src / "js" / "bg.js", "2");
  EXPECT_EQ(read_file(copies()[0] / "js" / "bg.js"), "1");
  // The second load succeeds and answers the same id, but its new copy is removed. The script
  // therefore still reads "1" and not the edited "2".
  EXPECT_EQ(load(src).value(), Json(id));
  ASSERT_EQ(copies().size(), 1u);
  EXPECT_EQ(read_file(copies()[0] / "js" / "bg.js"), "1");
}

TEST_F(ExtensionsTest, AnUnreadableFolderStopsTheAuditAndTheLoaderNeverFailsABuild) {
  auto& seam = workspaces::extension_audit_seam(app.states());
  std::vector<std::set<std::string>> audited;
  // The replaced seam only records the ids it is handed, so the test can see both whether an audit
  // started and what it was given.
  seam.audit = [&](commands::AppHandle&, const std::string&, const std::string&, std::set<std::string> ids) {
    audited.push_back(std::move(ids));
  };
  // A plain file at this path makes the listing fail. An empty set passed on instead would let an
  // audit treat the installed extensions as foreign.
  write_file(ext_dir(kA), "a file where the folder should be");
  EXPECT_FALSE(workspaces::start_extension_audit(app, "tabwv_x", kA, true));
  fs::remove(ext_dir(kA));
  write_file(ext_dir(kA) / "store_x" / "manifest.json", keyed_manifest("X", "TWFu"));
  EXPECT_TRUE(workspaces::start_extension_audit(app, "tabwv_x", kA, true));
  // Exactly one entry: the refused start above never reached the audit.
  ASSERT_EQ(audited.size(), 1u);
  EXPECT_EQ(audited[0].size(), 2u) << "the key id and the path id";

  // The loader hands the folders to the engine, or says once that it keeps them.
  LogCapture log;
  // The folders are handed over on the main loop, so the profile shows them only after a pump.
  seam.load_extensions_into_profile(app, kA, ext_dir(kA));
  app.shell_.pump();
  EXPECT_EQ(profile(kA).added_folders(), std::vector<std::string>{(ext_dir(kA) / "store_x").string()});
  app.shell_.set_runs_extensions(false);
  // Loading runs twice, yet the message is expected once, so that reopening a workspace does not
  // fill the log.
  for (int i = 0; i < 2; ++i) seam.load_extensions_into_profile(app, kA, ext_dir(kA));
  EXPECT_EQ(log.count(std::string("EXT engine: 1 extension(s) kept for ws=") + kA + ", not run by this browser engine"), 1);
}

TEST_F(ExtensionsTest, WithoutAnEngineForExtensionsTheyAreKeptListedAndRemovable) {
  app.shell_.set_runs_extensions(false);
  const fs::path e = ext_dir(kA);
  write_file(e / "store_b" / "manifest.json", keyed_manifest("Bravo", "TWFu", R"(,"action":{"default_popup":"p.html"})"));
  write_file(e / "store_a" / "manifest.json", keyed_manifest("alpha", "TWE="));
  // Gives three folders but two ids, which the list, the dedupe and the removal below must each
  // cope with.
  write_file(e / "store_c" / "manifest.json",
             keyed_manifest("Bravo", "TWFu", R"(,"action":{"default_popup":"p.html"})"));  // a second folder of one id
  const auto bravo = workspaces::extension_id_from_manifest_key(e / "store_b").value();
  const auto alpha = workspaces::extension_id_from_manifest_key(e / "store_a").value();
  ASSERT_TRUE(call("set_extension_pinned", {{"workspaceId", kA}, {"extensionId", bravo}, {"pinned", true}}));

  // No window, no active tab: the list still comes, from the folders.
  EXPECT_EQ(call("extensions_run_here", {{"workspaceId", kA}}).value(), false);
  auto rows = call("list_extensions", {{"workspaceId", kA}}).value();
  // The folders sharing an id are merged into one row.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["name"], "Bravo");
  EXPECT_EQ(rows[1]["name"], "alpha");
  EXPECT_EQ(rows[0]["running"], false);
  EXPECT_EQ(rows[0]["enabled"], false);
  EXPECT_EQ(rows[0]["pinned"], true);
  EXPECT_EQ(rows[0]["hasPopup"], true);
  EXPECT_EQ(rows[0]["popupUrl"], "chrome-extension://" + bravo + "/p.html");

  auto enable = call("set_extension_enabled", {{"workspaceId", kA}, {"extensionId", alpha}, {"enabled", true}});
  ASSERT_FALSE(enable);
  EXPECT_EQ(enable.error().message, platform::kExtensionsNotRunNotice);

  ASSERT_TRUE(call("dedupe_extensions", {{"workspaceId", kA}}));
  EXPECT_TRUE(fs::exists(e / "store_a"));
  // The two booleans are added as numbers, so the sum of 1 means that exactly one folder is left.
  // Which of the two it is stays open.
  EXPECT_EQ(fs::exists(e / "store_b") + fs::exists(e / "store_c"), 1) << "one folder of the id stays";
  // The pin belongs to the id, not to a folder, and so survives the removal of a duplicate.
  EXPECT_EQ(pins(kA), std::set<std::string>{bravo});

  {
    // The inner block releases the database lock before the next command runs, which needs the
    // database on another thread.
    auto l = db->lock("test").value();
    ASSERT_TRUE(l->execute("INSERT INTO extension_pages (workspace_id, extension_id, url) VALUES (?1, ?2, 'u')", kA, bravo));
  }
  // Removal by id takes both the pin and the noted pages with it, besides whatever folders are
  // left.
  ASSERT_TRUE(call("remove_extension", {{"workspaceId", kA}, {"extensionId", bravo}}));
  EXPECT_FALSE(fs::exists(e / "store_b"));
  EXPECT_FALSE(fs::exists(e / "store_c"));
  EXPECT_EQ(pins(kA), std::set<std::string>{});
  EXPECT_EQ(query<std::int64_t>(*db, "SELECT COUNT(*) FROM extension_pages"), 0);
  EXPECT_GE(app.events(std::string("extension-pins-changed-") + kA).size(), 2u);
}

TEST_F(ExtensionsTest, TheWorkspaceListScreensTheProfile) {
  const fs::path e = ext_dir(kA);
  write_file(e / "store_x" / "manifest.json", keyed_manifest("Xtension", "TWFu", R"(,"options_page":"/o.html")"));
  const auto id = workspaces::extension_id_from_manifest_key(e / "store_x").value();
  // The engine's answer needs no tab, unlike the list.
  EXPECT_EQ(call("extensions_run_here", {{"workspaceId", kA}}).value(), true);
  auto r = call("list_extensions", {{"workspaceId", kA}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kNoActiveTab);

  open_tab(kA);
  // The profile already holds the PDF viewer at index 0, so the two entries added next get the
  // indexes 1 and 2 that the checks below rely on.
  auto& p = profile(kA);
  p.extensions().push_back({id, "Xtension", true});
  p.extensions().push_back({std::string(32, 'p'), "Foreign", true});
  p.extensions()[0].enabled = false;  // the PDF viewer, switched off
  LogCapture log;
  auto rows = call("list_extensions", {{"workspaceId", kA}}).value();
  // Of the three profile entries only the one with a folder in the workspace is listed. The viewer
  // and the foreign entry are left out, the first switched back on and the second switched off.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], id);
  EXPECT_EQ(rows[0]["running"], true);
  EXPECT_EQ(rows[0]["enabled"], true);
  EXPECT_EQ(rows[0]["optionsUrl"], "chrome-extension://" + id + "/o.html");
  EXPECT_TRUE(fs::exists(e / kMetaFolder / (id + ".json"))) << "the missing record is filled in";
  EXPECT_TRUE(log.contains("EXT foreign/component " + std::string(32, 'p') + " 'Foreign' enabled=true - hidden + disabling"));
  EXPECT_TRUE(log.contains("EXT pdf-viewer re-enabled (in-tab PDFs)"));
  EXPECT_FALSE(p.extensions()[2].enabled);
  EXPECT_TRUE(p.extensions()[0].enabled);

  // An unreadable folder fails the list and switches nothing off.
  p.extensions()[2].enabled = true;
  fs::remove_all(e);
  write_file(e, "not a folder");
  auto failed = call("list_extensions", {{"workspaceId", kA}});
  EXPECT_FALSE(failed);
  EXPECT_TRUE(p.extensions()[2].enabled);

  // The engine failing or never answering.
  fs::remove(e);
  p.set_mode(platform::HeadlessExtensionProfile::Mode::FailOnCompletion, "engine broke");
  EXPECT_EQ(call("list_extensions", {{"workspaceId", kA}}).error().message, "engine broke");
  // Shortened from 3 s, because the mode set next leaves the request unanswered and the command
  // runs to its limit.
  extensions_settings(app.states()).wait = 50ms;
  p.set_mode(platform::HeadlessExtensionProfile::Mode::NeverAnswer);
  EXPECT_EQ(call("list_extensions", {{"workspaceId", kA}}).error().message, kWaitTimedOut);
}

TEST_F(ExtensionsTest, RemovingThroughTheProfile) {
  open_tab(kA);
  const fs::path e = ext_dir(kA);
  write_file(e / "store_x" / "manifest.json", keyed_manifest("X", "TWFu"));
  const auto id = workspaces::extension_id_from_manifest_key(e / "store_x").value();
  // The folder exists but the profile does not know the id. The removal stops there and leaves the
  // files, since it goes through the profile first.
  auto missing = call("remove_extension", {{"workspaceId", kA}, {"extensionId", id}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, platform::kExtensionNotFound);
  EXPECT_TRUE(fs::exists(e / "store_x")) << "nothing else changes";
  EXPECT_EQ(call("set_extension_enabled", {{"workspaceId", kA}, {"extensionId", id}, {"enabled", false}}).error().message,
            platform::kExtensionNotFound);

  profile(kA).extensions().push_back({id, "X", true});
  ASSERT_TRUE(call("set_extension_enabled", {{"workspaceId", kA}, {"extensionId", id}, {"enabled", false}}));
  EXPECT_FALSE(profile(kA).extensions().back().enabled);
  // Everywhere: the profile's word does not matter.
  profile(kA).set_mode(platform::HeadlessExtensionProfile::Mode::FailNow);
  LogCapture log;
  ASSERT_TRUE(call("remove_extension_anywhere", {{"workspaceId", kA}, {"extensionId", id}}));
  EXPECT_FALSE(fs::exists(e / "store_x"));
  EXPECT_TRUE(log.contains("EXT removed " + id + " from ws=" + kA + " (global manager)"));
}

TEST_F(ExtensionsTest, StoreInstallsAreKnownByIdNotByName) {
  open_tab(kA);
  const fs::path e = ext_dir(kA);
  // `wait_for_main` blocks until the reply arrives, so this has to run on another thread while the
  // test thread pumps. Each install below is awaited before the next one starts, which fixes which
  // folder is the earlier one.
  auto install = [&](const std::string& folder) {
    return wait_for_main<std::string>(app, [&](Reply<std::string> reply) {
      install_extension_into_workspace(workspace_extension_profile(app, kA), e / folder, e, std::move(reply));
    });
  };
  // Two extensions with one placeholder name: both install.
  write_file(e / "store_1" / "manifest.json", keyed_manifest("__MSG_appName__", "TWFu", R"(,"icons":"i.png")"));
  write_file(e / "store_1" / "i.png", "PNG");
  write_file(e / "store_2" / "manifest.json", keyed_manifest("__MSG_appName__", "TWE="));
  std::optional<Result<std::string>> first, second;
  auto f1 = std::async(std::launch::async, [&] { return install("store_1"); });
  while (f1.wait_for(1ms) != std::future_status::ready) app.shell_.pump();
  first = f1.get();
  auto f2 = std::async(std::launch::async, [&] { return install("store_2"); });
  while (f2.wait_for(1ms) != std::future_status::ready) app.shell_.pump();
  second = f2.get();
  ASSERT_TRUE(*first);
  ASSERT_TRUE(*second);
  EXPECT_NE(**first, **second);
  EXPECT_TRUE(fs::exists(e / "store_1"));
  EXPECT_TRUE(fs::exists(e / "store_2"));
  // The install writes the record itself, with the icon taken from the manifest's `icons` entry.
  EXPECT_TRUE(read_extension_meta(e, **first)->icon.has_value());

  // The same package again: the earlier folder stays, the new one goes.
  write_file(e / "store_3" / "manifest.json", keyed_manifest("Renamed", "TWFu"));
  auto f3 = std::async(std::launch::async, [&] { return install("store_3"); });
  while (f3.wait_for(1ms) != std::future_status::ready) app.shell_.pump();
  EXPECT_EQ(f3.get().value(), **first);
  EXPECT_FALSE(fs::exists(e / "store_3"));

  // A failed registration removes its folder.
  profile(kA).set_mode(platform::HeadlessExtensionProfile::Mode::NoExtension);
  write_file(e / "store_4" / "manifest.json", keyed_manifest("Four", "TWFuTWFu"));
  auto f4 = std::async(std::launch::async, [&] { return install("store_4"); });
  while (f4.wait_for(1ms) != std::future_status::ready) app.shell_.pump();
  EXPECT_EQ(f4.get().error().message, kNoExtensionReturned);
  EXPECT_FALSE(fs::exists(e / "store_4"));

  // Where the engine runs none, the folder stays and answers its own id.
  app.shell_.set_runs_extensions(false);
  write_file(e / "store_5" / "manifest.json", keyed_manifest("Five", "TWFuTWE="));
  auto f5 = std::async(std::launch::async, [&] { return install("store_5"); });
  while (f5.wait_for(1ms) != std::future_status::ready) app.shell_.pump();
  EXPECT_EQ(f5.get().value(), workspaces::extension_id_from_manifest_key(e / "store_5"));
}

TEST_F(ExtensionsTest, TheAllWorkspacesListSortsByNameThenWorkspace) {
  write_file(ext_dir(kB) / "store_1" / "manifest.json", keyed_manifest("Same", "TWFu"));
  write_file(ext_dir(kA) / "store_1" / "manifest.json", keyed_manifest("Same", "TWFu"));
  write_file(ext_dir(kA) / "store_2" / "manifest.json", "not json");
  // The placeholder is looked up in the default locale, and "n" finds "N" because message names
  // ignore case. There is no key either, which is what sets `needsReinstall`.
  write_file(ext_dir(kA) / "store_3" / "manifest.json", R"({"name":"__MSG_n__","default_locale":"fr"})");
  write_file(ext_dir(kA) / "store_3" / "_locales" / "fr" / "messages.json", R"({"N":{"message":"Appli"}})");
  // Not a "store_" folder, so it gets no row: the four rows are `store_1` twice, `store_2` and
  // `store_3`.
  write_file(ext_dir(kA) / "other" / "manifest.json", R"({"name":"Never"})");
  auto rows = call("list_all_extensions", Json::object()).value();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["name"], "Appli");
  EXPECT_EQ(rows[0]["needsReinstall"], true);
  // Both rows are named "Same", so the workspace name decides. "alpha" comes before "Zeta" because
  // case is ignored; by plain byte order the capital Z would be first.
  EXPECT_EQ(rows[1]["workspaceName"], "alpha");
  EXPECT_EQ(rows[2]["workspaceName"], "Zeta");
  EXPECT_EQ(rows[2]["version"], "1.0");
  EXPECT_EQ(rows[3]["name"], "Unknown extension");
  EXPECT_FALSE(rows[3].contains("version"));
  // Nothing was added to a profile here, so in this list the value tells whether the engine runs
  // extensions at all.
  EXPECT_EQ(rows[0]["running"], true);
  app.shell_.set_runs_extensions(false);
  EXPECT_EQ(call("list_all_extensions", Json::object()).value()[0]["running"], false);
}

TEST_F(ExtensionsTest, PinsArePerWorkspaceAndAlwaysAnnounced) {
  const std::string id(32, 'c');
  // Pinning twice leaves one row but sends two announcements. Unpinning something that was not
  // pinned in B is announced too, so listeners must put up with events that change nothing.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(call("set_extension_pinned", {{"workspaceId", kA}, {"extensionId", id}, {"pinned", true}}));
  EXPECT_EQ(pins(kA), std::set<std::string>{id});
  EXPECT_EQ(pins(kB), std::set<std::string>{});
  ASSERT_TRUE(call("set_extension_pinned", {{"workspaceId", kB}, {"extensionId", id}, {"pinned", false}}));
  EXPECT_EQ(app.events(std::string("extension-pins-changed-") + kA).size(), 2u);
  EXPECT_EQ(app.events(std::string("extension-pins-changed-") + kB).size(), 1u);
}

TEST_F(ExtensionsTest, CopiesAndTemplatesCarryRecordsAndPins) {
  const fs::path a = ext_dir(kA);
  write_file(a / "store_k" / "manifest.json", keyed_manifest("Keyed", "TWFu"));
  write_file(a / "store_p" / "manifest.json", R"({"name":"Plain"})");
  write_file(a / "not_store" / "manifest.json", R"({"name":"No"})");
  const auto keyed = workspaces::extension_id_from_manifest_key(a / "store_k").value();
  write_file(a / kMetaFolder / (keyed + ".json"), R"({"popup":"p.html"})");
  ASSERT_TRUE(call("set_extension_pinned", {{"workspaceId", kA}, {"extensionId", keyed}, {"pinned", true}}));
  // B already holds another extension in a folder of the same name.
  write_file(ext_dir(kB) / "store_k" / "manifest.json", keyed_manifest("Other", "TWE="));

  const std::string unknown = "dddddddd-4444-4444-8444-444444444444";
  // Four targets give three results: the source itself is skipped without an entry, and the others
  // keep the order in which they were asked for. The unknown workspace is reported as failed and
  // does not stop the rest.
  auto out = call("extension_add_to_workspaces",
                  {{"sourceWorkspaceId", kA}, {"extensionId", keyed}, {"targetWorkspaceIds", {kA, kB, kC, unknown}}})
                 .value();
  EXPECT_EQ(out, Json::parse(std::string(R"([{"workspaceId":")") + kB + R"(","outcome":"copied"},{"workspaceId":")" +
                             kC + R"(","outcome":"copied"},{"workspaceId":")" + unknown + R"(","outcome":"failed"}])"));
  EXPECT_FALSE(fs::exists(app.data_dir() / "workspaces" / unknown)) << "no folder for an unknown workspace";
  EXPECT_EQ(read_file(ext_dir(kB) / "store_k" / "manifest.json"), keyed_manifest("Other", "TWE=")) << "kept";
  EXPECT_EQ(pins(kB), std::set<std::string>{keyed});
  EXPECT_TRUE(read_extension_meta(ext_dir(kB), keyed).has_value());
  // The earlier copy is found by its id, although in B it does not sit in a folder called
  // `store_k`.
  auto again = call("extension_add_to_workspaces",
                    {{"sourceWorkspaceId", kA}, {"extensionId", keyed}, {"targetWorkspaceIds", {kB}}}).value();
  EXPECT_EQ(again[0]["outcome"], "already");
  EXPECT_EQ(call("extension_add_to_workspaces",
                 {{"sourceWorkspaceId", kA}, {"extensionId", std::string(32, 'o')}, {"targetWorkspaceIds", {kB}}})
                .error()
                .message,
            kFilesNotFound);

  // A template: its two store extensions and its search engine.
  const std::string fresh = "eeeeeeee-5555-4555-8555-555555555555";
  exec(*db, std::string("INSERT INTO workspaces (id, name, search_engine) VALUES ('") + fresh + "', 'New', 'google')");
  // Two, for `store_k` and `store_p`; `not_store` lacks the prefix. The count covers extensions,
  // not the search engine, which is copied as well.
  EXPECT_EQ(call("apply_workspace_template", {{"templateId", kA}, {"workspaceId", fresh}}).value(), 2);
  EXPECT_EQ(query<std::string>(*db, "SELECT search_engine FROM workspaces WHERE id = ?1", fresh), "bing");
  EXPECT_EQ(pins(fresh), std::set<std::string>{keyed});
  EXPECT_EQ(call("apply_workspace_template", {{"templateId", kA}, {"workspaceId", fresh}}).value(), 0) << "nothing new";
  // Using a workspace as its own template, or one that does not exist, answers 0 and not an error.
  EXPECT_EQ(call("apply_workspace_template", {{"templateId", kA}, {"workspaceId", kA}}).value(), 0);
  EXPECT_EQ(call("apply_workspace_template", {{"templateId", unknown}, {"workspaceId", fresh}}).value(), 0);
}

TEST_F(ExtensionsTest, PopupAndPageWindowsBelongToTheirWorkspace) {
  const fs::path e = ext_dir(kA);
  write_file(e / "store_x" / "manifest.json",
             keyed_manifest("Xt", "TWFu", R"(,"action":{"default_popup":"/pop.html"},"options_page":"o.html")"));
  const auto id = workspaces::extension_id_from_manifest_key(e / "store_x").value();
  EXPECT_EQ(call("open_extension_popup", {{"workspaceId", kA}, {"extensionId", std::string(32, 'k')}}).error().message,
            kNoPopup);
  // The manifest does name an options page, but the command reads the saved record, and that does
  // not exist until the next line writes it.
  EXPECT_EQ(call("open_extension_options", {{"workspaceId", kA}, {"extensionId", id}}).error().message, kNoOptions);
  ASSERT_TRUE(save_extension_meta(e, id, read_extension_manifest(e / "store_x")));

  platform::WindowOptions w;
  w.label = workspaces::workspace_window_label(kA);
  w.position = platform::Point{0, 50};
  w.size = {1500, 900};
  ASSERT_TRUE(app.shell_.create_window(w));
  // A title of spaces alone is accepted and must not stop the popup from opening.
  ASSERT_TRUE(call("open_extension_popup", {{"workspaceId", kA}, {"extensionId", id}, {"title", "  "}}));
  app.shell_.pump();
  auto popup = app.shell_.window(popup_window_label(kA));
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->owner(), w.label);
  auto view = app.shell_.view(popup_window_label(kA));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->url(), "chrome-extension://" + id + "/pop.html") << "loaded once the window is up";
  // The view shows the extension's own page, so it is created without the app's bridge.
  EXPECT_FALSE(view->options().bridge);

  const std::string page = "chrome-extension://" + id + "/app.html";
  ASSERT_TRUE(call("open_extension_page_window", {{"workspaceId", kA}, {"url", page}}));
  app.shell_.pump();
  EXPECT_TRUE(app.shell_.window(page_window_label(kA, page)));
  // The opened page is noted in the database under its workspace; removing the extension clears
  // these rows.
  EXPECT_EQ(query<std::string>(*db, "SELECT url FROM extension_pages WHERE workspace_id = ?1", kA), page);

  // Where extensions do not run, the window shows the notice page.
  app.shell_.set_runs_extensions(false);
  // The label is the same as that of the popup opened above, so the notice has to appear in place
  // of that page.
  ASSERT_TRUE(call("open_extension_popup", {{"workspaceId", kA}, {"extensionId", id}, {"title", "<i>Xt</i>"}}));
  app.shell_.pump();
  auto notice = app.shell_.view(popup_window_label(kA));
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->html().find(platform::kExtensionsNotRunNotice), std::string::npos);
  EXPECT_NE(notice->html().find("&lt;i&gt;Xt&lt;/i&gt;"), std::string::npos);
}

TEST(ExtensionWindowsTest, NewWindowsOfAnExtensionPageAreDecidedByWhatTheyAsk) {
  using platform::PageWindowRequest;
  struct Case {
    PageWindowRequest request;
    ExtensionNewWindow decision;
  };
  // Ordinary and extension addresses open whatever the second member says. For a blank page it
  // decides: true gives a popup, false is skipped. A requested size or a sign-in address also
  // gives a popup, and browser-internal schemes are skipped in every case.
  const Case cases[] = {
      {{"https://docs.example/a", true}, ExtensionNewWindow::Open},
      {{"https://docs.example/a", false}, ExtensionNewWindow::Open},
      {{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/x.html", true}, ExtensionNewWindow::Open},
      {{"https://docs.example/a", true, true, 400, 300}, ExtensionNewWindow::Popup},  // a size
      {{"https://accounts.google.com/o/oauth2/auth?x=1", true}, ExtensionNewWindow::Popup},
      {{"about:blank", true}, ExtensionNewWindow::Popup},
      {{"", false}, ExtensionNewWindow::Skip},
      {{"about:blank", false}, ExtensionNewWindow::Skip},
      {{"chrome://settings", true}, ExtensionNewWindow::Skip},
      {{"edge://flags", true}, ExtensionNewWindow::Skip},
      {{"chrome-search://local-ntp", true}, ExtensionNewWindow::Skip},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide_extension_new_window(c.request), c.decision) << c.request.url << " " << c.request.has_size;
}

TEST_F(ExtensionsTest, LinksOfAnExtensionPopupOpenForTheWorkspaceAndThePopupCloses) {
  LogCapture log;
  const fs::path e = ext_dir(kA);
  write_file(e / "store_x" / "manifest.json", keyed_manifest("Xt", "TWFu", R"(,"action":{"default_popup":"/pop.html"})"));
  const auto id = workspaces::extension_id_from_manifest_key(e / "store_x").value();
  ASSERT_TRUE(save_extension_meta(e, id, read_extension_manifest(e / "store_x")));
  platform::WindowOptions w;
  w.label = workspaces::workspace_window_label(kA);
  ASSERT_TRUE(app.shell_.create_window(w));
  // Pumps before looking up the view, and returns null if there is none, so callers check the
  // result before using it.
  auto open_popup = [&] {
    EXPECT_TRUE(call("open_extension_popup", {{"workspaceId", kA}, {"extensionId", id}}));
    app.shell_.pump();
    return app.shell_.view(popup_window_label(kA));
  };
  auto popup = open_popup();
  ASSERT_TRUE(popup);
  // Browser-internal and blank addresses open nothing, and the popup stays.
  popup->page_opens_window({"chrome://settings", true});
  popup->page_opens_window({"", false});
  app.shell_.pump();
  EXPECT_TRUE(log.contains("extwin newwindow SKIP uri=chrome://settings"));
  EXPECT_TRUE(app.shell_.window(popup_window_label(kA)));

  // An extension page goes into its own window; the asking popup closes.
  const std::string page = "chrome-extension://" + id + "/app.html";
  popup->page_opens_window({page, true});
  // The new window and the closing of the popup do not follow within one pump, so both are awaited
  // separately and in either order.
  ASSERT_TRUE(pump_until_true([&] { return app.shell_.window(page_window_label(kA, page)) != nullptr; }));
  EXPECT_TRUE(pump_until_true([&] { return app.shell_.window(popup_window_label(kA)) == nullptr; }));
  EXPECT_TRUE(log.contains("extpop ext page -> own window: chrome-extension://" + id + "/app.html"));

  // A storm of openings the tabs' guard refuses opens nothing, and the popup still closes.
  (void)tabs::tab_runtime(app.states());
  popup = open_popup();
  ASSERT_TRUE(popup);
  const std::string other = "chrome-extension://" + id + "/other.html";
  // Thirty requests for one address in a row, more than the guard lets through.
  for (int i = 0; i < 30; ++i) popup->page_opens_window({other, true});
  EXPECT_TRUE(pump_until_true([&] { return app.shell_.window(popup_window_label(kA)) == nullptr; }));
  app.shell_.pump();
  // The decision is logged for each request, so there are at least 30 lines; the line for a window
  // of its own comes after the guard, so it must appear fewer than 30 times.
  EXPECT_GE(log.count("extwin newwindow OPEN uri=chrome-extension://" + id + "/other.html"), 30);
  EXPECT_LT(log.count("extpop ext page -> own window: chrome-extension://" + id + "/other.html"), 30);
}

TEST_F(ExtensionsTest, StoreMessagesCountOnlyFromTheStoreAfterAPress) {
  LogCapture log;
  const std::string id(32, 'e');
  // Starts with the press present and only the origin wrong. The steps below correct one condition
  // and break another, so that each refusal has a single cause.
  StoreMessageSource src{kA, kA, "tabwv_x", "https://evil.example", true};
  EXPECT_FALSE(on_store_page_message(app, src, {{"t", "zext"}, {"id", id}}));
  src.origin = config::extension_origins()->store;
  src.recent_press = false;
  EXPECT_FALSE(on_store_page_message(app, src, {{"t", "zext"}, {"id", id}}));
  src.recent_press = true;
  // 31 letters plus a "q" give the right length of 32, but "q" lies outside a to p. The length
  // alone is not enough.
  EXPECT_FALSE(on_store_page_message(app, src, {{"t", "zext"}, {"id", id.substr(1) + "q"}}));
  // The id and the source are valid here; the 1 MiB of padding makes the message too large. It
  // also checks that the log does not take over the full text.
  EXPECT_FALSE(on_store_page_message(app, src, {{"t", "zext"}, {"id", id}, {"pad", std::string(1u << 20, 'x')}}));
  EXPECT_TRUE(log.contains("zext dropped: not the store's page"));
  for (const auto& line : log.lines()) EXPECT_LT(line.size(), 600u) << "dropped messages are cut in the log";
  // None of the five messages got as far as asking the user to confirm an install.
  EXPECT_TRUE(app.events(std::string("extension-install-confirm-") + kA).empty());
}

}  // namespace
}  // namespace zv::extensions
