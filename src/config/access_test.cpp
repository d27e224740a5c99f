/*
 * Runs tables of inputs through the access layer and pins the answer for each row, so a change to
 * a pattern, grant or refusal text shows up as a named failing case. The tests climb from the
 * pieces to the decisions: label patterns and the own-page check first, then the entry lookup,
 * then the command and address checks built over them. Some use the program's real authority,
 * which ties their expectations to the actual capability and catalogue. Others build their own
 * tables to isolate a single rule, such as a remote grant, a denial or a missing scope.
 */
#include "config/access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::config {
namespace {

constexpr std::string_view kLocal = "zorvane-app://localhost/index.html";
constexpr std::string_view kRemote = "https://example.com/page";

// Swaps the permission list of the program's capability and keeps its other fields, so label
// patterns stay the real ones. If expansion fails, the expectation records it and the test carries
// on with empty tables instead of dereferencing an empty optional.
AccessAuthority authority_with(std::vector<std::string> grants) {
  Capability c = program_capability();
  c.permissions = std::move(grants);
  auto catalogue = build_permission_catalogue();
  // Expansion has to come before the return statement, which moves the catalogue away.
  auto tables = expand_capability(c, catalogue);
  EXPECT_TRUE(tables.has_value());
  return AccessAuthority(std::move(catalogue), tables ? std::move(*tables) : AccessTables{});
}

TEST(LabelPattern, MatchesWholeLabelCaseSensitively) {
  struct Case {
    std::string pattern;
    std::string label;
    bool match;
  };
  // The rows with several stars check that pieces are matched in order and without sharing
  // characters. "ab*ba" refuses "aba" because the middle "b" and last "a" would be needed twice,
  // whereas "abba" has four characters and fits. Likewise "x*y*y" needs two separate "y"s, so "xy"
  // fails. "a**b" leaves an empty piece between its stars, which must match nothing at all.
  const std::vector<Case> cases = {
      {"main", "main", true},          {"main", "mainx", false},      {"main", "Main", false},
      {"main", "", false},             {"ws_*", "ws_", true},         {"ws_*", "ws_abc", true},
      {"ws_*", "WS_abc", false},       {"ws_*", "ws", false},         {"ws_*", "xws_abc", false},
      {"*", "", true},                 {"*", "anything", true},       {"*_x", "a_x", true},
      {"*_x", "a_xy", false},          {"a*b*c", "abc", true},        {"a*b*c", "aXbYc", true},
      {"a*b*c", "acb", false},         {"ab*ba", "aba", false},       {"ab*ba", "abba", true},
      {"a**b", "ab", true},            {"https://*", "https://", true}, {"https://*", "http://x", false},
      {"x*y*y", "xyy", true},          {"x*y*y", "xy", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LabelPattern(c.pattern).matches(c.label), c.match) << c.pattern << " vs " << c.label;
}

TEST(LocalPages, OnlyTheProgramsOwnOrigin) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"zorvane-app://localhost", true},
      {"zorvane-app://localhost/", true},
      {"zorvane-app://localhost/index.html?view=toolbar", true},
      {"zorvane-app://localhost?x=1", true},
      {"zorvane-app://localhost#top", true},
      {"zorvane-app://localhost.evil.com/", false},
      {"zorvane-app://localhost:8080/", false},
      {"zorvane-app://localhost@evil.com/", false},
      {"zorvane-app://other/", false},
      {"ZORVANE-APP://localhost/", false},
      {"https://localhost/", false},
      {"http://127.0.0.1:1420/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [url, local] : cases) EXPECT_EQ(is_local_page(url), local) << url;
}

TEST(EntriesForCall, FilterByOriginAndLabels) {
  const AccessAuthority& a = program_authority();
  const auto local = CallOrigin::local_page();
  const auto remote = CallOrigin::remote_page(std::string(kRemote));

  // The program's capability grants this identifier twice, and both entries come back unmerged.
  auto twice = a.entries_for_call("plugin:window|is_maximized", "main", "main", local);
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->size(), 2u);

  struct Case {
    std::string window;
    std::string webview;
    bool local;
    bool found;
  };
  // Labels are tried against both windows and webviews, and the origin must fit as well. For
  // example, "ws_1" with "tabwv_7" is found for a local page through the window label, yet the
  // same pair is not found for a remote one.
  const std::vector<Case> cases = {
      {"main", "main", true, true},
      {"main", "main", false, false},
      {"ws_1", "toolbar_1", true, true},
      {"ws_1", "rail_1", true, true},
      // A tab view has no pattern of its own; its window's label lets it through.
      {"ws_1", "tabwv_7", true, true},
      {"ws_1", "tabwv_7", false, false},
      {"torn_abc", "torntoolbar_torn_abc", true, true},
      // Any one of the two labels is enough.
      {"nowhere", "browser_1", true, true},
      {"nowhere", "toolbar_1", true, true},
      {"nowhere", "nowhere", true, false},
      {"billing_1", "billing_1", true, false},
      {"Main", "Main", true, false},
  };
  // The size is checked only on a hit. "main"/"main" can fit by either label and must still yield
  // its entry once, not twice.
  for (const auto& c : cases) {
    auto got = a.entries_for_call("plugin:window|minimize", c.window, c.webview, c.local ? local : remote);
    EXPECT_EQ(got.has_value(), c.found) << c.window << "/" << c.webview << (c.local ? " local" : " remote");
    if (got) {
      EXPECT_EQ(got->size(), 1u);
    }
  }
  // The program's own command has no entry in the tables, so the lookup finds nothing, although
  // check_call lets the same call through. Changing the lookup to return something here would blur
  // that distinction.
  EXPECT_FALSE(a.entries_for_call("get_tabs", "main", "main", local).has_value());
  EXPECT_FALSE(a.entries_for_call("plugin:window|Minimize", "main", "main", local).has_value());
}

TEST(EntriesForCall, RemoteGrantsFitOnlyMatchingRemotePages) {
  // The entry leaves its webview patterns empty and the calls use the webview "x", so the window
  // label "main" alone has to carry the match. Only the address then differs between the first two
  // calls.
  AccessTables tables;
  AccessEntry entry;
  entry.context = ExecutionContext::remote_pages({LabelPattern("https://docs.example.com/*")});
  entry.windows = {LabelPattern("main")};
  tables.allowed["plugin:event|listen"].push_back(entry);
  AccessAuthority a(build_permission_catalogue(), std::move(tables));

  EXPECT_TRUE(a.entries_for_call("plugin:event|listen", "main", "x",
                                 CallOrigin::remote_page("https://docs.example.com/a"))
                  .has_value());
  EXPECT_FALSE(a.entries_for_call("plugin:event|listen", "main", "x",
                                  CallOrigin::remote_page("https://evil.example.com/a"))
                   .has_value());
  // A remote grant does not widen to the program's own pages: the context must be of the same kind
  // as the caller.
  EXPECT_FALSE(a.entries_for_call("plugin:event|listen", "main", "x", CallOrigin::local_page()).has_value());
}

TEST(CheckCall, DecidesByIdentifierLabelsAndPage) {
  const AccessAuthority& a = program_authority();
  struct Case {
    std::string identifier;
    std::string window;
    std::string webview;
    std::string_view url;
    bool allowed;
  };
  // Each group varies one input against an allowed neighbour. "get_tabs" passes from "billing_1",
  // whose labels fit no grant, because own commands need no entry by default, but it fails once
  // the page is remote. The "extwin_e", "extpop_w" and "defib_2" rows are refused even with a
  // local address, so a matching label and page are not sufficient for them.
  const std::vector<Case> cases = {
      {"plugin:window|minimize", "main", "main", kLocal, true},
      {"plugin:window|minimize", "main", "main", kRemote, false},
      {"plugin:window|is_maximized", "main", "main", kLocal, true},
      {"plugin:window|title", "main", "main", kLocal, true},
      {"plugin:window|set_title", "main", "main", kLocal, false},
      {"plugin:window|set_title", "ws_1", "toolbar_1", kLocal, false},
      {"plugin:opener|open_path", "main", "main", kLocal, false},
      {"plugin:app|app_hide", "main", "main", kLocal, false},
      {"plugin:Window|minimize", "main", "main", kLocal, false},
      {"plugin:window|Minimize", "main", "main", kLocal, false},
      {"plugin:window|minimize", "ws_1", "toolbar_1", kLocal, true},
      {"plugin:window|close", "pwsave_w_3", "pwsave_w_3", kLocal, true},
      {"plugin:window|start_dragging", "torn_ab", "torntoolbar_torn_ab", kLocal, true},
      {"plugin:event|listen", "catmgr_w", "catmgr_w", kLocal, true},
      {"get_tabs", "main", "main", kLocal, true},
      {"get_tabs", "main", "main", kRemote, false},
      {"get_tabs", "main", "main", "zorvane-app://localhost.evil.com/", false},
      // Outside sites in a tab of a workspace window.
      {"plugin:window|minimize", "ws_1", "tabwv_9", kRemote, false},
      {"get_tabs", "ws_1", "tabwv_9", kRemote, false},
      // A tab whose real address is the program's own page is the program, with the grants
      // of its window's other own pages. Extension windows never are.
      {"plugin:window|minimize", "ws_1", "tabwv_9", kLocal, true},
      {"get_tabs", "ws_1", "tabwv_9", kLocal, true},
      {"get_tabs", "extwin_e", "tabwv_9", kLocal, false},
      {"get_tabs", "torn_ab", "defib_2", kLocal, false},
      // Extension pages, although both labels match the patterns.
      {"plugin:event|listen", "extpop_w", "extpop_w", "chrome-extension://abc/popup.html", false},
      {"get_tabs", "extwin_e", "extwin_e", "chrome-extension://abc/options.html", false},
      {"plugin:event|listen", "extwin_e", "extwin_e", kLocal, false},
      {"plugin:event|listen", "extpop_w", "other", kLocal, false},
      // A window of no known kind: no shell commands, but the program's own.
      {"plugin:window|minimize", "billing_1", "billing_1", kLocal, false},
      {"get_tabs", "billing_1", "billing_1", kLocal, true},
  };
  for (const auto& c : cases) {
    auto refusal = check_call(a, c.identifier, c.window, c.webview, c.url);
    // The function returns a refusal, so an empty result means allowed; hence the negation.
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.identifier << " " << c.window << "/" << c.webview << " "
                                               << c.url;
    if (refusal) {
      // The text is the same whatever caused the refusal, so a page cannot tell a denial from a
      // missing grant.
      EXPECT_EQ(*refusal, "Command " + c.identifier + " not allowed by ACL");
    }
  }
}

TEST(CheckCall, DenialOverridesAnyGrant) {
  // The close command is both granted and denied, while minimize is only granted.
  const auto a = authority_with({"core:default", "core:window:allow-close", "core:window:deny-close",
                                 "core:window:allow-minimize"});
  // Proves that the grant is really in the table. Without this, the refusals below could come from
  // a missing entry and would say nothing about the denial.
  ASSERT_TRUE(a.tables().allowed.contains("plugin:window|close"));
  EXPECT_FALSE(a.entries_for_call("plugin:window|close", "main", "main", CallOrigin::local_page()));
  EXPECT_EQ(check_call(a, "plugin:window|close", "main", "main", kLocal),
            "Command plugin:window|close not allowed by ACL");
  // A denial reaches only the identifier it names.
  EXPECT_EQ(check_call(a, "plugin:window|minimize", "main", "main", kLocal), std::nullopt);
}

TEST(CheckCall, OwnCommandsNeedAnEntryWhenTheFlagSaysSo) {
  auto catalogue = build_permission_catalogue();
  auto tables = expand_capability(program_capability(), catalogue);
  ASSERT_TRUE(tables.has_value());
  // The flag must be set before the tables move into the authority, which afterwards exposes them
  // only as const.
  tables->own_commands_need_entry = true;
  AccessAuthority a(std::move(catalogue), std::move(*tables));
  // With the flag on, "get_tabs" is refused for lack of an entry, while the shell command, which
  // has one, is unaffected.
  EXPECT_TRUE(check_call(a, "get_tabs", "main", "main", kLocal).has_value());
  EXPECT_FALSE(check_call(a, "plugin:window|minimize", "main", "main", kLocal).has_value());
}

TEST(CheckOpenUrl, OnlyWebMailAndPhoneWithTheDefaultHandler) {
  const AccessAuthority& a = program_authority();
  struct Case {
    std::string url;
    bool with_program;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://example.com/a?b=c", false, true},
      {"http://example.com", false, true},
      {"mailto:someone@example.com", false, true},
      {"tel:+441234567", false, true},
      {"https://example.com/", true, false},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"ftp://example.com/", false, false},
      {"HTTPS://example.com/", false, false},
      {" https://example.com/", false, false},
      {"https://example.com/\nx", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    auto refusal = check_open_url(a, c.url, c.with_program);
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.url << (c.with_program ? " with program" : "");
    if (refusal) {
      EXPECT_EQ(*refusal, "Not allowed to open url " + c.url);
    }
  }
}

TEST(CheckOpenUrl, DenyValuesWinAndNoScopeRefusesAll) {
  AccessTables tables;
  // The braces nest as list of values, then one map, then its key and text. The scope is stored
  // under the module name "opener", the key the address check depends on.
  tables.global_scopes["opener"].allow = {{{"url", "https://*"}}};
  tables.global_scopes["opener"].deny = {{{"url", "https://evil.example/*"}}};
  AccessAuthority a(build_permission_catalogue(), std::move(tables));
  EXPECT_EQ(check_open_url(a, "https://fine.example/", false), std::nullopt);
  // This address fits both the allow and the deny value, and the deny value wins.
  EXPECT_TRUE(check_open_url(a, "https://evil.example/x", false).has_value());

  // Empty tables hold no opener scope at all, and that means refuse everything, not allow
  // everything.
  AccessAuthority none(build_permission_catalogue(), AccessTables{});
  EXPECT_TRUE(check_open_url(none, "https://fine.example/", false).has_value());
}

}  // namespace
}  // namespace zv::config
