/*
 * Checks the permission catalogue as data, then the access tables that expansion builds from it.
 * The catalogue tests hold the manifests to fixed command counts, naming rules and sort order. The
 * expansion tests feed chosen grants through expand() or expand_capability() and inspect the
 * allowed, denied and scope tables. Two tests build tiny manifests of their own, for cases that
 * need a set or permission made to order. The expected numbers depend on one another, so adding a
 * command or a grant usually means changing several of them together.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::config {
namespace {

// Swaps only the grant list of the program's capability, so the window patterns, webview patterns
// and context stay real. If expansion fails, the test is marked failed with the error text and
// empty tables come back, which lets the caller's later checks run without touching a missing
// value.
AccessTables expand(std::vector<std::string> grants) {
  Capability c = program_capability();
  c.permissions = std::move(grants);
  auto tables = expand_capability(c, build_permission_catalogue());
  EXPECT_TRUE(tables.has_value()) << (tables ? "" : tables.error().message);
  return tables ? std::move(*tables) : AccessTables{};
}

// Counts commands, not grants: a key with two entries adds one. Callers end the prefix with "|",
// so that a module is matched by its whole name and not by the start of a longer one.
std::size_t count_with_prefix(const EntryTable& table, std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& [key, entries] : table) n += key.starts_with(prefix) ? 1 : 0;
  return n;
}

TEST(PermissionCatalogue, ModulesAndCommandCounts) {
  const auto catalogue = build_permission_catalogue();
  // These counts are of distinct commands, taken from commands(), and not of permissions. "core"
  // has none of its own, yet it needs a manifest because "core:default" is a grant that must
  // resolve.
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"core", 0},          {"core:app", 15},     {"core:event", 4},   {"core:image", 5},
      {"core:menu", 22},    {"core:path", 8},     {"core:resources", 1}, {"core:tray", 12},
      {"core:webview", 18}, {"core:window", 78},  {"notification", 16}, {"opener", 3},
      {"updater", 4}};
  ASSERT_EQ(catalogue.manifests().size(), expected.size());
  for (const auto& [module, count] : expected) {
    const ModuleManifest* m = catalogue.manifest(module);
    ASSERT_NE(m, nullptr) << module;
    EXPECT_EQ(m->commands().size(), count) << module;
    EXPECT_EQ(m->default_set.identifier, "default");
    EXPECT_TRUE(m->sets.empty()) << module;
    EXPECT_FALSE(m->global_scope_schema.has_value()) << module;
  }
  // Lookup takes the full module name, in exact case. The shortened "window" belongs to command
  // keys only and must not find a manifest.
  EXPECT_EQ(catalogue.manifest("window"), nullptr);
  EXPECT_EQ(catalogue.manifest("Core:window"), nullptr);
}

TEST(PermissionCatalogue, EveryCommandHasItsPairAndNothingElse) {
  const auto catalogue = build_permission_catalogue();
  for (const auto& [module, m] : catalogue.manifests()) {
    const auto commands = m.commands();
    // The opener has one permission outside the pairs, "allow-default-urls", which has no deny
    // twin. With three commands its manifest therefore holds 2 * 3 + 1 = 7 permissions.
    const std::size_t extra = module == "opener" ? 1 : 0;
    EXPECT_EQ(m.permissions.size(), 2 * commands.size() + extra) << module;
    for (const auto& command : commands) {
      // Commands are spelled with underscores and permission names with hyphens. For example,
      // "set_always_on_top" is looked up as "allow-set-always-on-top" and
      // "deny-set-always-on-top".
      std::string suffix = command;
      std::replace(suffix.begin(), suffix.end(), '_', '-');
      const Permission* allow = m.permission("allow-" + suffix);
      const Permission* deny = m.permission("deny-" + suffix);
      // This has to stop the test on failure, since both pointers are dereferenced right below.
      ASSERT_TRUE(allow && deny) << module << " " << command;
      EXPECT_EQ(allow->commands_allow, std::vector<std::string>{command});
      EXPECT_TRUE(allow->commands_deny.empty());
      EXPECT_EQ(deny->commands_deny, std::vector<std::string>{command});
      EXPECT_TRUE(deny->commands_allow.empty());
      EXPECT_FALSE(allow->scope_allow || allow->scope_deny || deny->scope_allow || deny->scope_deny);
    }
    // No default set hands out a denial.
    for (const auto& member : m.default_set.members) EXPECT_FALSE(member.starts_with("deny-")) << member;
  }
  const auto* window = catalogue.manifest("core:window");
  ASSERT_NE(window->permission("allow-set-always-on-top"), nullptr);
  // The underscore spelling must not resolve: a permission has exactly one name, and lookup does
  // not convert between the two forms.
  EXPECT_EQ(window->permission("allow-set_always_on_top"), nullptr);
}

TEST(PermissionCatalogue, OpenerUrlsPermissionCarriesOnlyItsScope) {
  const auto catalogue = build_permission_catalogue();
  const Permission* urls = catalogue.manifest("opener")->permission("allow-default-urls");
  ASSERT_NE(urls, nullptr);
  EXPECT_TRUE(urls->commands_allow.empty());
  EXPECT_TRUE(urls->commands_deny.empty());
  EXPECT_FALSE(urls->scope_deny.has_value());
  ASSERT_TRUE(urls->scope_allow.has_value());
  // The order is part of the check, because vectors compare element by element. The table test
  // below relies on the same first and last patterns.
  const std::vector<ScopeValue> expected = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(*urls->scope_allow, expected);
}

TEST(PermissionCatalogue, ShellVersionCommandSortsWhereTheTableExpectsIt) {
  EXPECT_LT(std::string_view("supports_multiple_windows"), kShellVersionCommand);
  EXPECT_LT(kShellVersionCommand, std::string_view("version"));
  // commands() follows the order of the allow- permissions, so the version query's name decides
  // its position. "supports_multiple_windows", "toolkit_version" and "version" must take the last
  // three places, 12 to 14.
  const auto commands = build_permission_catalogue().manifest("core:app")->commands();
  ASSERT_EQ(commands.size(), 15u);
  EXPECT_EQ(commands[12], "supports_multiple_windows");
  EXPECT_EQ(commands[13], kShellVersionCommand);
  EXPECT_EQ(commands[14], "version");

  const auto tables = expand({"core:app:default"});
  std::vector<std::string> keys;
  // The allowed table is walked in its own key order. The app default reaches eight of the fifteen
  // commands, and the same three names must end that shorter list too, at 5 to 7.
  for (const auto& [key, entries] : tables.allowed) keys.push_back(key);
  ASSERT_EQ(keys.size(), 8u);
  EXPECT_EQ(keys[5], "plugin:app|supports_multiple_windows");
  EXPECT_EQ(keys[6], command_key("core:app", kShellVersionCommand));
  EXPECT_EQ(keys[7], "plugin:app|version");
}

TEST(PermissionCatalogue, CommandKeysDropOnlyTheCorePrefix) {
  EXPECT_EQ(command_key("core:window", "close"), "plugin:window|close");
  EXPECT_EQ(command_key("notification", "notify"), "plugin:notification|notify");
  EXPECT_EQ(command_key("opener", "open_url"), "plugin:opener|open_url");
}

TEST(ExpandCapability, CoreDefaultAloneReaches92Commands) {
  const auto tables = expand({"core:default"});
  // The total is the sum over the core modules: app 8, event 4, image 5, menu 22, path 8,
  // resources 1, tray 12, webview 4 and window 28 make 92.
  EXPECT_EQ(tables.allowed.size(), 92u);
  EXPECT_EQ(count_with_prefix(tables.allowed, "plugin:window|"), 28u);
  EXPECT_FALSE(tables.allowed.contains("plugin:window|close"));
  EXPECT_FALSE(tables.allowed.contains("plugin:notification|notify"));
  // One entry per key shows that no command is reached twice through the core default. A second
  // entry in the program's full table must therefore come from a further grant.
  for (const auto& [key, entries] : tables.allowed) EXPECT_EQ(entries.size(), 1u) << key;
}

TEST(ExpandCapability, ProgramCapabilityGivesTheTable) {
  const auto catalogue = build_permission_catalogue();
  const auto tables = expand_capability(program_capability(), catalogue);
  ASSERT_TRUE(tables.has_value());
  // The rows below add up to this total, so no key can belong to a module that is not listed.
  // Window has 34 here against 28 under the core default alone.
  EXPECT_EQ(tables->allowed.size(), 120u);
  const std::vector<std::pair<std::string, std::size_t>> per_module = {
      {"app", 8},   {"event", 4},      {"image", 5},   {"menu", 22},   {"notification", 16},
      {"opener", 2}, {"path", 8},      {"resources", 1}, {"tray", 12}, {"updater", 4},
      {"webview", 4}, {"window", 34}};
  for (const auto& [module, count] : per_module)
    EXPECT_EQ(count_with_prefix(tables->allowed, "plugin:" + module + "|"), count) << module;

  for (const auto& [key, entries] : tables->allowed) {
    // More than one grant reaches this command. Expansion appends an entry for each and does not
    // merge equal ones, so the key is counted once but holds two identical entries.
    if (key == "plugin:window|is_maximized") {
      ASSERT_EQ(entries.size(), 2u);
      EXPECT_EQ(entries[0], entries[1]);
    } else {
      EXPECT_EQ(entries.size(), 1u) << key;
    }
  }
  EXPECT_TRUE(tables->denied.empty());
  EXPECT_TRUE(tables->command_scopes.empty());
  EXPECT_FALSE(tables->own_commands_need_entry);
  // Only the opener contributes a global scope, from its permission that has URL patterns and no
  // commands. The size is asserted first because at() throws when the key is absent.
  ASSERT_EQ(tables->global_scopes.size(), 1u);
  const AccessScope& opener = tables->global_scopes.at("opener");
  EXPECT_EQ(opener.allow.size(), 4u);
  EXPECT_EQ(opener.allow.front(), (ScopeValue{{"url", "mailto:*"}}));
  EXPECT_EQ(opener.allow.back(), (ScopeValue{{"url", "https://*"}}));
  EXPECT_TRUE(opener.deny.empty());
}

TEST(ExpandCapability, EntriesCarryTheCapabilityPatternsSorted) {
  Capability c = program_capability();
  // Reversing the windows proves that expansion sorts the patterns itself and does not rely on the
  // capability's order. The first and last texts below would otherwise be swapped.
  std::reverse(c.windows.begin(), c.windows.end());
  c.permissions = {"core:window:allow-close"};
  auto tables = expand_capability(c, build_permission_catalogue());
  ASSERT_TRUE(tables.has_value());
  const AccessEntry& entry = tables->allowed.at("plugin:window|close").front();
  EXPECT_TRUE(entry.context.local);
  EXPECT_FALSE(entry.scope_id.has_value());
  ASSERT_EQ(entry.windows.size(), 10u);
  ASSERT_EQ(entry.webviews.size(), 11u);
  EXPECT_EQ(entry.windows.front().text(), "catmgr_*");
  EXPECT_EQ(entry.windows.back().text(), "ws_*");
  EXPECT_EQ(entry.webviews.front().text(), "browser_*");
  EXPECT_EQ(entry.webviews.back().text(), "torntoolbar_*");
}

// Commands that nothing grants, and commands of the same name that some module grants
// and another does not.
TEST(ExpandCapability, PresenceOfCommandsAcrossModules) {
  const auto tables = expand(program_capability().permissions);
  // The same command name in two modules gives two independent keys. Granting
  // "plugin:tray|set_title" must leave "plugin:window|set_title" absent, so a lookup by bare
  // command name would be wrong.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plugin:app|app_hide", false},
      {"plugin:app|set_app_theme", false},
      {"plugin:opener|open_path", false},
      {"plugin:opener|open_url", true},
      {"plugin:opener|reveal_item_in_dir", true},
      {"plugin:webview|create_webview", false},
      {"plugin:window|set_title", false},
      {"plugin:tray|set_title", true},
      {"plugin:window|set_icon", false},
      {"plugin:menu|set_icon", true},
      {"plugin:window|show", false},
      {"plugin:notification|show", true},
      {"plugin:window|close", true},
      {"plugin:resources|close", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:window|unminimize", false},
  };
  for (const auto& [key, present] : cases) EXPECT_EQ(tables.allowed.contains(key), present) << key;
}

TEST(ExpandCapability, SinglePermissionsAndTheirTwins) {
  const auto allow = expand({"core:window:allow-close"});
  EXPECT_EQ(allow.allowed.size(), 1u);
  EXPECT_TRUE(allow.allowed.contains("plugin:window|close"));
  EXPECT_TRUE(allow.denied.empty());

  // A denial alone fills only the denied table. It must not create an allowed entry for the same
  // key.
  const auto deny = expand({"core:window:deny-close"});
  EXPECT_TRUE(deny.allowed.empty());
  ASSERT_EQ(deny.denied.size(), 1u);
  EXPECT_TRUE(deny.denied.contains("plugin:window|close"));

  const auto urls = expand({"opener:allow-default-urls"});
  EXPECT_TRUE(urls.allowed.empty());
  EXPECT_EQ(urls.global_scopes.at("opener").allow.size(), 4u);
}

TEST(ExpandCapability, BadReferencesFail) {
  const auto catalogue = build_permission_catalogue();
  // Each reference breaks a different part of the name: no module, an unknown module, an unknown
  // permission in a known module, wrong letter case, and a module name that is one letter off.
  for (std::string reference : {"default", "nowhere:default", "core:window:allow-nothing",
                                "core:window:Allow-close", "core:windows:default"}) {
    Capability c = program_capability();
    c.permissions = {reference};
    EXPECT_FALSE(expand_capability(c, catalogue).has_value()) << reference;
  }
}

TEST(ExpandCapability, SetThatContainsItselfFails) {
  ModuleManifest m;
  // The cycle takes two steps and uses both ways of naming a member: "default" holds the bare
  // "loop", and "loop" holds "x:default", which leads back to the start.
  m.default_set = {"default", "", {"loop"}};
  m.sets.emplace("loop", PermissionSet{"loop", "", {"x:default"}});
  PermissionCatalogue::Manifests manifests;
  manifests.emplace("x", std::move(m));
  Capability c = program_capability();
  c.permissions = {"x:default"};
  auto tables = expand_capability(c, PermissionCatalogue(std::move(manifests)));
  ASSERT_FALSE(tables.has_value());
  EXPECT_NE(tables.error().message.find("contains itself"), std::string::npos);
}

TEST(ExpandCapability, ScopedPermissionWithCommandsGetsACommandScope) {
  ModuleManifest m;
  Permission p;
  p.identifier = "allow-fetch-some";
  p.commands_allow = {"fetch"};
  // A scope on a permission that also names commands belongs to those commands. It is stored under
  // an id that the entry carries, and the global scopes stay empty, unlike the opener's permission
  // that has a scope but no commands.
  p.scope_allow = std::vector<ScopeValue>{{{"url", "https://a/*"}}};
  m.permissions.emplace(p.identifier, p);
  PermissionCatalogue::Manifests manifests;
  manifests.emplace("http", std::move(m));
  Capability c = program_capability();
  c.permissions = {"http:allow-fetch-some"};
  auto tables = expand_capability(c, PermissionCatalogue(std::move(manifests)));
  ASSERT_TRUE(tables.has_value());
  const AccessEntry& entry = tables->allowed.at("plugin:http|fetch").front();
  ASSERT_TRUE(entry.scope_id.has_value());
  EXPECT_EQ(tables->command_scopes.at(*entry.scope_id).allow.size(), 1u);
  EXPECT_TRUE(tables->global_scopes.empty());
}

}  // namespace
}  // namespace zv::config
