// The updater's settings, version precedence and the manifest check.
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include "commands/test_app_handle.h"
#include "config/app_config.h"
#include "sync/test_server.h"
#include "updater/config.h"
#include "updater/manifest.h"

namespace zv::updater {
namespace {

using sync::testing::TestServer;

config::SemanticVersion v(std::string_view text) {
  auto parsed = config::parse_semantic_version(text);
  // A literal that doesn't parse fails the test here but doesn't stop it; the default version
  // avoids reading an empty optional.
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(config::SemanticVersion{});
}

TEST(UpdaterConfigTest, TheBuildsValuesAndTheOverridesMakeTheSettings) {
  UpdaterOverrides overrides;
  // The "." and ".." parts must be resolved and no trailing slash left, giving "/opt/zorvane".
  overrides.install_dir = "/opt/zorvane/./bin/..";
  auto c = build_updater_for("https://updates.example.test", &overrides);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->endpoint, "https://updates.example.test/latest.json");
  EXPECT_EQ(c->public_key, config::update_public_key());
  // Tied to the version of the build. The User-Agent check and the offer cases below also assume
  // 2.1.4, so raising the version means changing them together.
  EXPECT_EQ(c->running_version, "2.1.4");
  // 512 MiB, that is 536,870,912 bytes.
  EXPECT_EQ(c->package_cap, 512ull << 20);
  EXPECT_EQ(c->install_dir, "/opt/zorvane");
  // Asks the kernel for the machine name, so the expectation holds on whichever Linux architecture
  // runs the test.
  struct utsname u {};
  ::uname(&u);
  EXPECT_EQ(c->platform_key, std::string("linux-") + u.machine);

  // Without an override the folder is the running program's own.
  auto own = build_updater_for("http://127.0.0.1:9", nullptr);
  ASSERT_TRUE(own);
  // canonical() follows the /proc link to the real program file, whose parent is the expected
  // folder.
  EXPECT_EQ(own->install_dir, std::filesystem::canonical("/proc/self/exe").parent_path());
  // Plain http is accepted for this computer, which lets the tests run against a local server.
  EXPECT_EQ(own->endpoint, "http://127.0.0.1:9/latest.json");

  auto bad = build_updater_for("https://bad host", nullptr);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("bad update url: ")) << bad.error().message;
  // The same scheme with a remote host is refused, with the same prefix as an address that doesn't
  // parse.
  auto plain = build_updater_for("http://updates.example.test", nullptr);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().message.starts_with("bad update url: ")) << plain.error().message;

  // The application's overrides (the harness's) reach build_updater.
  commands::testing::TestApp app;
  // The overrides must be in the application's state before build_updater is called, since it has
  // no other parameter to take them from.
  auto& o = app.states().emplace<UpdaterOverrides>();
  o.origin = "http://127.0.0.1:7";
  o.public_key = "key";
  auto from_app = build_updater(app);
  ASSERT_TRUE(from_app);
  EXPECT_EQ(from_app->endpoint, "http://127.0.0.1:7/latest.json");
  EXPECT_EQ(from_app->public_key, "key");
}

TEST(VersionPrecedenceTest, PreReleasesCountAndBuildMetadataDoesNot) {
  // Each is above the one before it.
  const char* ladder[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",  "1.0.0-beta.2",
                          "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.0.1",       "1.2.0",
                          "1.10.0",        "2.1.4",        "2.1.5-rc.1",       "2.1.5-rc.2",  "2.1.5",
                          "10.0.0"};
  // Sixteen entries make fifteen neighbouring pairs. Each is compared both ways round, so a
  // comparison that is right in one direction but not in the other fails. Pairs such as beta.2 and
  // beta.11, or 1.2.0 and 1.10.0, would come out reversed if compared as text.
  for (std::size_t i = 0; i + 1 < std::size(ladder); ++i) {
    EXPECT_LT(compare_versions(v(ladder[i]), v(ladder[i + 1])), 0) << ladder[i] << " < " << ladder[i + 1];
    EXPECT_GT(compare_versions(v(ladder[i + 1]), v(ladder[i])), 0) << ladder[i + 1] << " > " << ladder[i];
  }
  // Build metadata is ignored on one side, and on both sides even when the two differ.
  const std::pair<const char*, const char*> equal[] = {
      {"2.1.4", "2.1.4"}, {"2.1.4+build.7", "2.1.4"}, {"2.1.5-rc.1+a", "2.1.5-rc.1+b"}};
  for (const auto& [a, b] : equal) EXPECT_EQ(compare_versions(v(a), v(b)), 0) << a << " = " << b;
  // Numeric identifiers of any length compare as numbers.
  EXPECT_GT(compare_versions(v("1.0.0-99999999999999999999999"), v("1.0.0-100")), 0);
  // As text "10" would sort below "2", so this fails if numeric identifiers are ever compared by
  // characters.
  EXPECT_LT(compare_versions(v("1.0.0-2"), v("1.0.0-10")), 0);
}

TEST(ManifestTest, ReadingTakesVersionOrNamePlatformsOrTopLevel) {
  const std::string sig = "c2ln";
  // 35,001 two-byte characters make 70,002 bytes, above the 65,536 allowed for notes.
  const std::string e70k = [] {
    std::string s;
    for (int i = 0; i < 35'001; ++i) s += "\u00e9";
    return s;
  }();
  // The fields after `error` have defaults that match the usual manifest, so a row lists them just
  // where it expects something else. Rows with an error never reach those fields.
  struct Case {
    std::string what;
    Json manifest;
    std::string error;  // empty: read
    std::string version = "2.1.5", notes = "", url = "https://h.test/p.zip";
  } cases[] = {
      {"platforms", {{"version", "2.1.5"}, {"notes", "n"}, {"platforms", {{"linux-x86_64", {{"url", "https://h.test/p.zip"}, {"signature", sig}}}}}}, "", "2.1.5", "n"},
      {"name for version", {{"name", "2.1.5"}, {"url", "https://h.test/p.zip"}, {"signature", sig}}, ""},
      {"empty version, name", {{"version", ""}, {"name", "2.1.5"}, {"url", "https://h.test/p.zip"}, {"signature", sig}}, ""},
      {"numeric version, name", {{"version", 2}, {"name", "2.1.5"}, {"url", "https://h.test/p.zip"}, {"signature", sig}}, ""},
      {"top level beside another platform",
       {{"version", "2.1.5"}, {"platforms", {{"windows-x86_64", {{"url", "https://h.test/w.zip"}, {"signature", sig}}}}},
        {"url", "https://h.test/p.zip"}, {"signature", sig}}, ""},
      {"non-object platforms", {{"version", "2.1.5"}, {"platforms", {1, 2}}, {"url", "https://h.test/p.zip"}, {"signature", sig}}, ""},
      {"non-text url in the entry counts as absent",
       {{"version", "2.1.5"}, {"platforms", {{"linux-x86_64", {{"url", 5}, {"signature", sig}}}}}},
       "the update manifest has no package for linux-x86_64"},
      {"no entry", {{"version", "2.1.5"}, {"platforms", {{"windows-x86_64", {{"url", "https://h.test/w.zip"}, {"signature", sig}}}}}},
       "the update manifest has no package for linux-x86_64"},
      {"url without signature", {{"version", "2.1.5"}, {"url", "https://h.test/p.zip"}}, "the update manifest has no package for linux-x86_64"},
      {"notes not text", {{"version", "2.1.5"}, {"notes", {{"a", 1}}}, {"url", "https://h.test/p.zip"}, {"signature", sig}}, ""},
      {"no version", {{"url", "https://h.test/p.zip"}, {"signature", sig}}, "the update manifest can't be read"},
      {"bad version", {{"version", "two"}, {"url", "https://h.test/p.zip"}, {"signature", sig}},
       "the update manifest's version \"two\" isn't a version number"},
      {"loopback http package", {{"version", "2.1.5"}, {"url", "http://127.0.0.1:9/p.zip"}, {"signature", sig}}, "", "2.1.5", "",
       "http://127.0.0.1:9/p.zip"},
      {"plain http package", {{"version", "2.1.5"}, {"url", "http://example.invalid/p.zip"}, {"signature", sig}},
       "the update manifest's package address isn't https"},
      {"ftp package", {{"version", "2.1.5"}, {"url", "ftp://h.test/p.zip"}, {"signature", sig}},
       "the update manifest's package address isn't https"},
      {"file package", {{"version", "2.1.5"}, {"url", "file:///tmp/p.zip"}, {"signature", sig}},
       "the update manifest's package address isn't https"},
      {"data package", {{"version", "2.1.5"}, {"url", "data:application/zip;base64,UEsFBg=="}, {"signature", sig}},
       "the update manifest's package address isn't https"},
      {"not an object", Json::array({1}), "the update manifest can't be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Goes through text, as a downloaded body would, with a fixed platform so that the rows don't
    // depend on the machine running the test.
    auto offer = parse_manifest(c.manifest.dump(), "linux-x86_64");
    if (!c.error.empty()) {
      ASSERT_FALSE(offer);
      EXPECT_EQ(offer.error().message, c.error);
      // There is no offer to look at after an expected error.
      continue;
    }
    ASSERT_TRUE(offer) << offer.error().message;
    EXPECT_EQ(offer->version, c.version);
    EXPECT_EQ(offer->notes, c.notes);
    EXPECT_EQ(offer->url, c.url);
    EXPECT_EQ(offer->signature, sig);
  }

  // Text that isn't one JSON object, or nests too deep.
  for (const std::string& body : {std::string("not json"), std::string(""), std::string("\"2.1.5\""),
                                 std::string(100, '[') + std::string(100, ']')}) {
    // These bodies are passed raw, because a Json value couldn't hold malformed text. The 100
    // nested brackets exceed the depth limit of 64 and are refused before parsing, although they
    // are valid JSON.
    auto r = parse_manifest(body, "linux-x86_64");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the update manifest can't be read");
  }
  // Long notes are cut at a character boundary.
  auto long_notes = parse_manifest(Json{{"version", "2.1.5"}, {"notes", e70k}, {"url", "https://h.test/p.zip"}, {"signature", sig}}.dump(),
                                   "linux-x86_64");
  ASSERT_TRUE(long_notes);
  // Characters start at even offsets here, so byte 65,536 begins a new one and the cut loses
  // nothing extra.
  EXPECT_EQ(long_notes->notes.size(), 64u * 1024);
  EXPECT_EQ(long_notes->notes, e70k.substr(0, 64u * 1024));
  auto odd = parse_manifest(Json{{"version", "2.1.5"}, {"notes", "x" + e70k}, {"url", "https://h.test/p.zip"}, {"signature", sig}}.dump(),
                            "linux-x86_64");
  ASSERT_TRUE(odd);
  // The leading "x" shifts characters to odd offsets. Byte 65,536 is now the second half of one,
  // so the cut moves back to 65,535 and drops that character whole.
  EXPECT_EQ(odd->notes.size(), 64u * 1024 - 1);
  // The front end gets version and notes; the package address and signature must not appear in
  // this JSON.
  EXPECT_EQ(to_json(odd->info()).dump(), (Json{{"version", "2.1.5"}, {"notes", odd->notes}}.dump()));
}

// Runs the whole check against a local server whose reply is swapped for each case, covering the
// status, the body and the version comparison together.
TEST(ManifestTest, TheCheckOffersOnlyAVersionAboveTheRunningOne) {
  struct Reply {
    int status;
    std::string body;
  };
  // The server's handler reads `reply` on another thread while the test writes it between cases,
  // so both take this lock.
  std::mutex m;
  Reply reply{204, ""};
  TestServer server([&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard l(m);
    res.status = reply.status;
    // With no body set, the 204, 500 and 299 cases answer with nothing but a status.
    if (!reply.body.empty()) res.set_content(reply.body, "application/json");
  });
  UpdaterOverrides o;
  auto config = build_updater_for(server.origin(), &o);
  ASSERT_TRUE(config);
  // Puts the address and signature at the top level, so the manifest fits whatever platform key
  // the settings give this machine.
  const auto manifest = [](std::string version, bool with_notes = true) {
    Json j{{"version", version}, {"url", "https://h.test/p.zip"}, {"signature", "c2ln"}};
    if (with_notes) j["notes"] = "notes of " + version;
    return j.dump();
  };
  // The offers turn on precedence over 2.1.4: "2.1.4+build.9" equals it and "2.1.4-rc.1" is below
  // it, so neither is offered, while "2.1.5-rc.1" is above and is. Status 299 counts as success,
  // so its empty body reaches the parser and is unreadable. The body of 1 MiB plus one byte is
  // over the download limit.
  struct Case {
    Reply reply;
    std::optional<std::string> offered;  // none: no offer
    std::string error;
  } cases[] = {
      {{204, ""}, std::nullopt, ""},
      {{200, manifest("2.1.4")}, std::nullopt, ""},
      {{200, manifest("2.1.4+build.9")}, std::nullopt, ""},
      {{200, manifest("2.1.3")}, std::nullopt, ""},
      {{200, manifest("2.1.4-rc.1")}, std::nullopt, ""},
      {{200, manifest("2.1.5-rc.1")}, "2.1.5-rc.1", ""},
      {{200, manifest("2.1.5")}, "2.1.5", ""},
      {{200, manifest("3.0.0", false)}, "3.0.0", ""},
      {{404, R"({"error":"not_found"})"}, std::nullopt, "the update host answered 404 Not Found"},
      {{500, ""}, std::nullopt, "the update host answered 500 Internal Server Error"},
      {{299, ""}, std::nullopt, "the update manifest can't be read"},
      {{200, std::string(1024 * 1024 + 1, ' ')}, std::nullopt, "the update manifest can't be read"},
      {{200, manifest("2.1.5.1")}, std::nullopt, "the update manifest's version \"2.1.5.1\" isn't a version number"},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters so that a failure in the oversized case doesn't print a megabyte of
    // spaces.
    SCOPED_TRACE(c.reply.body.substr(0, 80));
    {
      // The inner block frees the lock before the request goes out. Held any longer, the handler
      // would wait for it while check_for_update waits for the handler.
      std::lock_guard l(m);
      reply = c.reply;
    }
    auto r = check_for_update(*config);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    // Separates "no update" from an offer; both are successful results, and the optional inside
    // tells them apart.
    ASSERT_EQ(r->has_value(), c.offered.has_value());
    if (c.offered) {
      EXPECT_EQ((*r)->version, *c.offered);
      // The 3.0.0 manifest was built without notes, which must arrive as an empty string and not
      // as an error.
      EXPECT_EQ((*r)->notes, *c.offered == "3.0.0" ? "" : "notes of " + *c.offered);
    }
  }
  const auto seen = server.seen();
  ASSERT_FALSE(seen.empty());
  // The first request recorded belongs to the 204 case. It shows that the manifest path was added
  // to the bare origin given to build_updater_for.
  EXPECT_EQ(seen[0].path, "/latest.json");
  EXPECT_EQ(seen[0].header("User-Agent"), "zorvane-updater/2.1.4");
  // The update request must carry none of these headers; in particular, no session token goes to
  // the update host.
  for (const char* h : {"x-zorvane-version", "x-zorvane-platform", "x-zorvane-run", "X-Session-Token"})
    EXPECT_FALSE(seen[0].has_header(h)) << h;

  // Nothing should be listening on this port, so the connection itself fails and there is no
  // status to report.
  auto closed = build_updater_for("http://127.0.0.1:" + std::to_string(sync::testing::unused_port()), &o);
  auto unreachable = check_for_update(*closed);
  ASSERT_FALSE(unreachable);
  // The transfer's own text is passed on as it is. Just its start is compared, because the port
  // changes from run to run.
  EXPECT_TRUE(unreachable.error().message.starts_with("error sending request for url (http://127.0.0.1:"))
      << unreachable.error().message;
}

}  // namespace
}  // namespace zv::updater
