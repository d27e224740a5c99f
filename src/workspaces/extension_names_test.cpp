/*
 * Runs the listing, the count and the audit requests on real files in temporary folders. The first
 * test gives each odd case its own subfolder and compares the whole sorted list at once. The
 * second goes through a test app, and its steps build on each other: requests made before the hook
 * is set affect what later ones may do.
 */
#include "workspaces/extension_names.h"

#include <gtest/gtest.h>

#include <fstream>

#include "commands/test_app_handle.h"
#include "core/test_support.h"

namespace zv::workspaces {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(ExtensionNamesTest, LinesSortedWithDefaultsLocalesAndOddFolders) {
  zv::testing::TempDir dir{"zv-extnames"};
  const fs::path ext = dir.path / "extensions";
  write(ext / "b" / "manifest.json", R"({"name":"beta","version":"1.2"})");
  write(ext / "a" / "manifest.json", R"({"name":"Zed","version":"3"})");
  write(ext / "c" / "manifest.json", "not json");
  write(ext / "d" / "manifest.json", R"({"name":7})");
  write(ext / "e" / "manifest.json", R"({"name":"__MSG_appName__","default_locale":"de","version":"1"})");
  // The key differs in case from "appName", so the name is found only if case is ignored.
  write(ext / "e" / "_locales" / "de" / "messages.json", R"({"APPNAME":{"message":"Übersetzer"}})");
  write(ext / "f" / "manifest.json", R"({"name":"__MSG_missing__","version":"1"})");
  // The "en" catalogue exists but lacks the key, so the raw "__MSG_missing__" must come back.
  write(ext / "f" / "_locales" / "en" / "messages.json", R"({"other":{"message":"x"}})");
  // Valid JSON whose filler alone reaches the limit, so size is the one reason for the defaults.
  write(ext / "g" / "manifest.json", R"({"name":"Huge","version":")" + std::string(kMaxManifestBytes, 'x') + "\"}");
  write(ext / "\xff\xfe" / "manifest.json", R"({"name":"Bytes","version":"1"})");
  fs::create_directories(ext / "no-manifest");
  write(ext / "loose.json", "{}");
  // If links were followed, "Zed 3" would appear a second time, under [link].
  fs::create_directory_symlink(ext / "a", ext / "link");

  // Byte order puts "Z" before "_", "_" before "b" and the 0xC3 of "Ü" last. The last literal is
  // split because the "b" would otherwise be read as part of the hex escape.
  const std::vector<std::string> expected{
      "Bytes 1 [\xEF\xBF\xBD\xEF\xBF\xBD]",
      "Unknown extension ? [c]",
      "Unknown extension ? [d]",
      "Unknown extension ? [g]",
      "Zed 3 [a]",
      "__MSG_missing__ 1 [f]",
      "beta 1.2 [b]",
      "\xC3\x9C" "bersetzer 1 [e]",
  };
  EXPECT_EQ(extension_lines(ext), expected);
  EXPECT_TRUE(extension_lines(dir.path / "nowhere").empty());
}

TEST(ExtensionNamesTest, CountsAndAuditRequests) {
  zv::testing::TempDir dir{"zv-extaudit"};
  commands::testing::TestApp app{dir.path};
  // An id that does not resolve to a profile gives -1, not the 0 of a missing folder.
  EXPECT_EQ(count_workspace_extensions(app, "../up"), -1);
  EXPECT_EQ(count_workspace_extensions(app, "w1"), 0) << "no folder yet";
  write(dir.path / "workspaces/w1/extensions/x/manifest.json", R"({"name":"X","version":"1"})");
  write(dir.path / "workspaces/w1/extensions/y/readme", "");
  EXPECT_EQ(count_workspace_extensions(app, "w1"), 1);
  EXPECT_EQ(workspace_extension_names(app, "w1"), std::vector<std::string>{"X 1 [x]"});

  EXPECT_FALSE(start_extension_audit(app, "tabwv_1", "w1", false)) << "no audit without the extensions' seam";
  std::vector<std::pair<std::string, std::size_t>> audits;
  extension_audit_seam(app.states()).audit = [&](commands::AppHandle&, const std::string& label,
                                                 const std::string& ws, std::set<std::string> ids) {
    audits.emplace_back(label + " " + ws, ids.size());
  };
  // The folder of "w2" does not exist, which counts as an empty set of ids and not as an error.
  EXPECT_TRUE(start_extension_audit(app, "tabwv_2", "w2", false));
  EXPECT_FALSE(start_extension_audit(app, "tabwv_3", "w2", false)) << "once per workspace and run";
  EXPECT_TRUE(start_extension_audit(app, "tabwv_4", "w2", true)) << "forced always runs";
  // "w1" has to be forced: the first request above already used up its unforced one, though no
  // hook was set.
  EXPECT_TRUE(start_extension_audit(app, "tabwv_5", "w1", true));
  ASSERT_EQ(audits.size(), 3u);
  // One id: "x" has no key and so just its path id, and "y" has no manifest.
  EXPECT_EQ(audits[2], (std::pair<std::string, std::size_t>{"tabwv_5 w1", 1}));
}

}  // namespace
}  // namespace zv::workspaces
