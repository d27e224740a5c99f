/*
 * Checks origin parsing and the three resolvers without touching the process environment. Most
 * resolver tests use a reader lambda that looks names up in a local map captured by reference, so
 * editing the map changes what the next resolve sees. Refusals are compared by their message text,
 * which makes the wording in check_origin() part of what is tested.
 */
#include "config/origins.h"

#include <gtest/gtest.h>

namespace zv::config {
namespace {

TEST(Origins, OverridesAreCheckedOriginsWithPlainHttpOnlyToLoopback) {
  struct Case {
    std::string value;
    std::string result;  // the origin, or the whole refusal text
  };
  // Refusals begin with the variable's name, so the expected texts share this prefix.
  const std::string v = "ZORVANE_API_ORIGIN: ";
  // The rows pair near misses with valid forms. "127.0.0.1.example.test" must not count as
  // loopback because of how it starts, and "[::2]" is well-formed IPv6 but not loopback. Ports 0
  // and 70000 lie on either side of the allowed range, and "//" shows that only one trailing slash
  // is forgiven.
  const std::vector<Case> cases = {
      {"https://api.example.test", "https://api.example.test"},
      {"https://API.Example.test:8443/", "https://api.example.test:8443"},
      {"https://10.1.2.3", "https://10.1.2.3"},
      {"http://127.0.0.1:4000", "http://127.0.0.1:4000"},
      {"http://127.9.9.9:80", "http://127.9.9.9:80"},
      {"http://[::1]:4000", "http://[::1]:4000"},
      {"http://localhost:4000/", "http://localhost:4000"},
      {"HTTP://LocalHost", "http://localhost"},
      {"http://192.168.1.20:4000", v + "plain http is allowed only to a loopback address"},
      {"http://10.0.0.5", v + "plain http is allowed only to a loopback address"},
      {"http://127.0.0.1.example.test", v + "plain http is allowed only to a loopback address"},
      {"http://128.0.0.1", v + "plain http is allowed only to a loopback address"},
      {"http://[::2]", v + "plain http is allowed only to a loopback address"},
      {"https://api.example.test/v1", v + "an origin has no path, query or fragment"},
      {"https://api.example.test?x=1", v + "an origin has no path, query or fragment"},
      {"https://api.example.test#top", v + "an origin has no path, query or fragment"},
      {"http://127.0.0.1:4000//", v + "an origin has no path, query or fragment"},
      {"https://user:pw@api.example.test", v + "an origin has no user name or password"},
      {"http://127.0.0.1:0", v + "the port must be a number from 1 to 65535"},
      {"http://127.0.0.1:70000", v + "the port must be a number from 1 to 65535"},
      {"http://127.0.0.1:80a", v + "the port must be a number from 1 to 65535"},
      {"ftp://api.example.test", v + "not an origin (expected https://host[:port], or http:// to a loopback address)"},
      {"api.example.test", v + "not an origin (expected https://host[:port], or http:// to a loopback address)"},
      {"", v + "not an origin (expected https://host[:port], or http:// to a loopback address)"},
      {"https://", v + "not an origin (expected https://host[:port], or http:// to a loopback address)"},
      {"https://exa mple.test", v + "not an origin (expected https://host[:port], or http:// to a loopback address)"},
      {"https://host:", v + "not an origin (expected https://host[:port], or http:// to a loopback address)"},
  };
  for (const auto& c : cases) {
    auto r = check_origin("ZORVANE_API_ORIGIN", c.value);
    // Folds both outcomes into one string, so an unexpected acceptance shows the origin and an
    // unexpected refusal shows its reason.
    EXPECT_EQ(r ? *r : r.error().message, c.result) << c.value;
  }
}

TEST(Origins, TheBuildValuesStandUntilAVariableOverridesThem) {
  const auto built = built_origins();
  EXPECT_TRUE(built.api.starts_with("https://"));
  // A reader that reports every variable as unset must leave the build's record as it is; the
  // comparison below covers all of its fields.
  auto none = resolve_origins([](const char*) { return std::nullopt; });
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, built);

  // The trailing slash is there on purpose: the result must be the normalised origin, not the text
  // as given.
  std::map<std::string, std::string> env = {{"ZORVANE_IDENTITY_ORIGIN", "http://127.0.0.1:5001/"}};
  auto reader = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  auto one = resolve_origins(reader);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->identity, "http://127.0.0.1:5001");
  // An override changes its own field only.
  EXPECT_EQ(one->api, built.api);

  // The identity override is still set and still valid, yet the whole resolve must fail: one bad
  // variable is not skipped in favour of the build's value.
  env["ZORVANE_BOOKINGS_ORIGIN"] = "http://192.168.0.9:5000";
  auto refused = resolve_origins(reader);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "ZORVANE_BOOKINGS_ORIGIN: plain http is allowed only to a loopback address");
}

// The update host goes through the same table and checks as the other servers but has a variable
// of its own, so moving it must leave the API origin where it was.
TEST(Origins, TheUpdateHostIsABuildValueWithItsOwnOverride) {
  EXPECT_TRUE(built_origins().updates.starts_with("https://"));
  std::map<std::string, std::string> env = {{"ZORVANE_UPDATE_ORIGIN", "http://127.0.0.1:7001/"}};
  auto reader = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  auto only = resolve_origins(reader);
  ASSERT_TRUE(only);
  EXPECT_EQ(only->updates, "http://127.0.0.1:7001");
  EXPECT_EQ(only->api, built_origins().api);
  // Replaces the earlier loopback value, so the same variable is now refused for plain http to
  // another host.
  env["ZORVANE_UPDATE_ORIGIN"] = "http://updates.example.test";
  auto refused = resolve_origins(reader);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "ZORVANE_UPDATE_ORIGIN: plain http is allowed only to a loopback address");
}

TEST(Origins, EachStoreHasItsPagesAndItsPackageServiceWithOverridesOfTheirOwn) {
  std::map<std::string, std::string> env;
  auto reader = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  // The map is still empty here, so this is the build's record, kept as the baseline for the
  // comparisons below.
  const auto built = resolve_extension_origins(reader).value();
  for (const auto* o : {&built.store, &built.update, &built.addons_store, &built.addons_update})
    EXPECT_TRUE(o->starts_with("https://")) << *o;
  // The two stores need different page origins, or a page could not be attributed to one of them.
  EXPECT_NE(built.store, built.addons_store);
  env["ZORVANE_ADDONS_STORE_ORIGIN"] = "http://127.0.0.1:7100/";
  env["ZORVANE_ADDONS_UPDATE_ORIGIN"] = "http://127.0.0.1:7101";
  const auto moved = resolve_extension_origins(reader).value();
  EXPECT_EQ(moved.addons_store, "http://127.0.0.1:7100");
  EXPECT_EQ(moved.addons_update, "http://127.0.0.1:7101");
  // Moving the Add-ons store's two origins must leave the other store's pair alone.
  EXPECT_EQ(moved.store, built.store);
  EXPECT_EQ(moved.update, built.update);
  // The Add-ons update override remains valid; the bad store origin alone makes the resolve fail.
  env["ZORVANE_ADDONS_STORE_ORIGIN"] = "http://addons.example.test";
  EXPECT_EQ(resolve_extension_origins(reader).error().message,
            "ZORVANE_ADDONS_STORE_ORIGIN: plain http is allowed only to a loopback address");
}

// The overrides pile up in one map, Google first, then Microsoft, then accounting, so each step
// also shows that the earlier ones still hold. The result taken before any of them serves as the
// baseline.
TEST(Origins, EachProviderOverrideTakesAllOfItsHosts) {
  std::map<std::string, std::string> env;
  auto reader = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  auto built = resolve_provider_origins(reader);
  ASSERT_TRUE(built);
  for (const auto* origin : {&built->google_accounts, &built->google_oauth, &built->google_api, &built->microsoft_login,
                             &built->microsoft_graph}) {
    EXPECT_TRUE(origin->starts_with("https://")) << *origin;
  }
  // These checks also give the later search for the secret its meaning, since searching for empty
  // text would match at position 0.
  EXPECT_FALSE(built->google_client_id.empty());
  EXPECT_FALSE(built->google_client_secret.empty());
  EXPECT_FALSE(built->microsoft_client_id.empty());

  env["ZORVANE_GOOGLE_ORIGIN"] = "http://127.0.0.1:7100/";
  auto google = resolve_provider_origins(reader);
  ASSERT_TRUE(google);
  EXPECT_EQ(google->google_accounts, "http://127.0.0.1:7100");
  EXPECT_EQ(google->google_oauth, "http://127.0.0.1:7100");
  EXPECT_EQ(google->google_api, "http://127.0.0.1:7100");
  // The Google variable must reach neither the other provider's hosts nor the client id.
  EXPECT_EQ(google->microsoft_login, built->microsoft_login);
  EXPECT_EQ(google->google_client_id, built->google_client_id);

  env["ZORVANE_MICROSOFT_ORIGIN"] = "http://localhost:7200";
  auto both = resolve_provider_origins(reader);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->microsoft_login, "http://localhost:7200");
  EXPECT_EQ(both->microsoft_graph, "http://localhost:7200");
  // Only the start is compared, because the accounting part still lists the build's hosts at this
  // point. Each provider now has a single origin, so it appears once rather than as a joined list.
  EXPECT_TRUE(provider_servers_text(*both).starts_with("google=http://127.0.0.1:7100 microsoft=http://localhost:7200 "));

  // One origin stands in for the six accounting APIs; the web hosts of the links stay.
  env["ZORVANE_ACCOUNTING_ORIGIN"] = "http://127.0.0.1:7300";
  auto acct = resolve_provider_origins(reader);
  ASSERT_TRUE(acct);
  for (const auto* origin : {&acct->xero_api, &acct->quickbooks_api, &acct->quickbooks_sandbox_api, &acct->freeagent_api,
                             &acct->freeagent_sandbox_api, &acct->zoho_api, &acct->accounting_override})
    EXPECT_EQ(*origin, "http://127.0.0.1:7300");
  EXPECT_EQ(acct->xero_web, built->xero_web);
  // With all three overrides set, the complete line is known and can be compared exactly.
  EXPECT_EQ(provider_servers_text(*acct),
            "google=http://127.0.0.1:7100 microsoft=http://localhost:7200 accounting=http://127.0.0.1:7300");
  EXPECT_TRUE(built->accounting_override.empty());
  for (const auto* origin : {&built->xero_api, &built->quickbooks_api, &built->quickbooks_sandbox_api,
                             &built->freeagent_api, &built->freeagent_sandbox_api, &built->zoho_api})
    EXPECT_TRUE(origin->starts_with("https://")) << *origin;
  // Plain http to a host that is not loopback is refused for this variable as well.
  env["ZORVANE_ACCOUNTING_ORIGIN"] = "http://accounts.example.test";
  EXPECT_FALSE(resolve_provider_origins(reader));
  env.erase("ZORVANE_ACCOUNTING_ORIGIN");

  // The build's hosts differ per service, and the line names them all but never a client value.
  const std::string text = provider_servers_text(*built);
  // The three hosts must appear in the order accounts, oauth, API, joined by commas.
  EXPECT_NE(text.find("google=" + built->google_accounts + "," + built->google_oauth + "," + built->google_api),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(built->google_client_secret), std::string::npos);

  // One row for each kind of refusal: plain http to a remote host, an origin with a path, and a
  // value without a scheme.
  const std::pair<const char*, const char*> refusals[] = {
      {"ZORVANE_GOOGLE_ORIGIN", "http://calendar.example.test"},
      {"ZORVANE_GOOGLE_ORIGIN", "https://accounts.example.test/o/oauth2"},
      {"ZORVANE_MICROSOFT_ORIGIN", "localhost:7200"},
  };
  for (const auto& [name, value] : refusals) {
    // Assigning the whole map leaves just this variable set, so the error can come from no other.
    // The reader sees the change because it holds the map by reference.
    env = {{name, value}};
    auto refused = resolve_provider_origins(reader);
    ASSERT_FALSE(refused) << value;
    // Comparing with check_origin() itself shows that the resolver passes the refusal on
    // unchanged.
    EXPECT_EQ(refused.error().message, check_origin(name, value).error().message);
    EXPECT_TRUE(refused.error().message.starts_with(std::string(name) + ": ")) << refused.error().message;
  }
}

}  // namespace
}  // namespace zv::config
