/*
 * Pins what the build's configuration holds: the version and address parsers, the identity and
 * window records, the updater key and the assembled application context. Expected values are
 * written out as literals, so a changed setting shows up as a failure here. The development server
 * is expected only when ZV_DEV_SERVER is defined, so the same test covers both kinds of build.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace zv::config {
namespace {

// Returns an empty string on any decoding failure, so callers notice through their own size or
// prefix checks. No ignore list is passed, and with a null end pointer libsodium requires the
// whole input to be consumed, so a stray newline is enough to fail.
std::string from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  // The buffer starts at the length of the text, which decoded Base64 never exceeds, and is cut
  // here to the bytes written.
  out.resize(length);
  return out;
}

TEST(SemanticVersion, ParsesStrictly) {
  auto v = parse_semantic_version("2.1.4");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, (SemanticVersion{2, 1, 4, "", ""}));
  auto full = parse_semantic_version("10.0.30-rc.1+build-5");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, (SemanticVersion{10, 0, 30, "rc.1", "build-5"}));

  // A lone zero part is accepted, as in 10.0.30, but a leading zero as in 02.1.4 is not. A "-" or
  // "+" must be followed by something, and nothing may surround the version.
  for (std::string_view bad : {"", "2.1", "2.1.4.5", "02.1.4", "2.01.4", "2.1.x", "2..4", "2.1.4-", "2.1.4+",
                               "-2.1.4", "2.1.4-rc..1", "2.1.4 ", "v2.1.4", "2.1.-4"})
    EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
}

TEST(HttpAddress, ParsesTheDevelopmentServerForm) {
  auto a = parse_http_address("http://127.0.0.1:1420/");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->host, "127.0.0.1");
  EXPECT_EQ(a->port, 1420);
  EXPECT_EQ(a->path, "/");
  // The port must be written out and lie within 1 to 65535, so 0 and 65536 test both edges. The
  // path is required too, if only "/".
  for (std::string_view bad : {"https://127.0.0.1:1420/", "http://127.0.0.1/", "http://127.0.0.1:1420",
                               "http://127.0.0.1:0/", "http://127.0.0.1:65536/", "http://:1420/",
                               "http://127.0.0.1:14x0/"})
    EXPECT_FALSE(parse_http_address(bad).has_value()) << bad;
}

TEST(AppConfiguration, Identity) {
  const auto& c = app_configuration();
  EXPECT_EQ(product_name(), "Zorvane");
  EXPECT_EQ(app_identifier(), "com.zorvane.app");
  EXPECT_EQ(package_version(), "2.1.4");
  // The configuration's own version field stays unset; package_version() gives 2.1.4 all the same.
  EXPECT_FALSE(c.version.has_value());
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_FALSE(c.csp.has_value());
  EXPECT_FALSE(c.dev_csp.has_value());
  EXPECT_FALSE(c.tray_icon);
  ASSERT_EQ(c.bundle_icons.size(), 4u);
  EXPECT_EQ(c.bundle_icons.front(), "icons/32x32.png");
  EXPECT_EQ(c.bundle_icons.back(), "icons/icon.ico");
#ifdef ZV_DEV_SERVER
  ASSERT_TRUE(c.dev_server.has_value());
  EXPECT_EQ(c.dev_server->text, "http://127.0.0.1:1420/");
#else
  EXPECT_FALSE(c.dev_server.has_value());
#endif
}

TEST(AppConfiguration, PackageInfo) {
  const auto& p = package_info();
  EXPECT_EQ(p.name, "Zorvane");
  EXPECT_EQ(p.version, (SemanticVersion{2, 1, 4, "", ""}));
  EXPECT_EQ(p.authors, "");
  EXPECT_EQ(p.package_name, "zorvane");
  // size() counts bytes, so the three-byte UTF-8 sequence searched for below takes up three of the
  // 57.
  EXPECT_EQ(p.description.size(), 57u);
  EXPECT_NE(p.description.find("\xE2\x80\x94"), std::string::npos);
}

TEST(AppConfiguration, MainWindow) {
  ASSERT_EQ(app_configuration().windows.size(), 1u);
  const auto& w = main_window_settings();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Zorvane");
  EXPECT_EQ(w.size, (LogicalSize{1280, 800}));
  EXPECT_EQ(w.min_size, (LogicalSize{940, 600}));
  EXPECT_FALSE(w.max_size.has_value());
  EXPECT_FALSE(w.position.has_value());
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.maximized);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.visible && w.focus && w.resizable && w.create_at_start && w.file_drop_enabled);
  EXPECT_FALSE(w.zoom_hotkeys_enabled || w.use_https_scheme || w.fullscreen || w.transparent);
}

TEST(AppConfiguration, UpdaterSettingsHoldExactlyKeyAndInstallMode) {
  const Json& u = updater_settings();
  ASSERT_TRUE(u.is_object());
  EXPECT_EQ(u.size(), 2u);
  EXPECT_EQ(u.at("windows"), Json({{"installMode", "passive"}}));
  EXPECT_FALSE(u.contains("endpoints"));
  ASSERT_TRUE(u.at("pubkey").is_string());
  // Both routes to the key must agree.
  EXPECT_EQ(u.at("pubkey").get<std::string>(), update_public_key());
  EXPECT_EQ(app_configuration().plugins.size(), 1u);

  // The build setting has to be a minisign public-key file: a comment line, then the
  // Base64 of "Ed", an 8-byte key id and a 32-byte Ed25519 key.
  ASSERT_EQ(update_public_key().size(), 152u);
  // 152 Base64 characters decode to 112 to 114 bytes, depending on padding.
  const std::string file = from_base64(update_public_key());
  ASSERT_TRUE(file.starts_with("untrusted comment: "));
  const auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  std::string key_line = file.substr(newline + 1);
  // from_base64() would reject the line break and return nothing, so the size check below would
  // fail.
  if (key_line.ends_with('\n')) key_line.pop_back();
  const std::string key = from_base64(key_line);
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(AppContext, CarriesTheRecordsAndTheProgramAuthority) {
  const AppContext context = build_app_context();
  EXPECT_EQ(context.config.identifier, "com.zorvane.app");
  EXPECT_EQ(context.package.version_text, "2.1.4");
  ASSERT_EQ(context.authority, &program_authority());
  // program_capability() reaches 120 distinct commands: 114 through its default sets and six more
  // window commands. Its seventh window reference, allow-is-maximized, is already in the window
  // module's default set.
  EXPECT_EQ(context.authority->tables().allowed.size(), 120u);
}

}  // namespace
}  // namespace zv::config
