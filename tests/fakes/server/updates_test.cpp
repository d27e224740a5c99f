// The update host stand-in: manifest, packages, key, publication and the core's faults and
// log on its own listener.
#include <sodium.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>

#include "test_support.h"
#include "updates/signer.h"

namespace zv::standin::testing {
namespace {

// The output is never longer than the input, so a buffer of the same size is enough. Without an
// end pointer libsodium itself refuses trailing junk. A failure returns "", which the length
// checks of the callers catch.
std::string unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t n = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &n,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(n);
  return out;
}

// A final newline ends the last line and doesn't start an empty one: "a\nb\n" gives two lines. The
// minisign line counts below depend on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    // Without a further newline the count becomes huge and substr() cuts it at the end of the
    // text.
    out.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// Checks a minisign signature file (Base64) over `data` with a public-key file (Base64), and
// returns its trusted comment; "" when anything fails.
std::string verified_comment(const std::string& pubkey_b64, const std::string& sig_b64, const std::string& data) {
  const auto key_lines = lines_of(unbase64(pubkey_b64));
  const auto sig_lines = lines_of(unbase64(sig_b64));
  if (key_lines.size() != 2 || sig_lines.size() != 4) return "";
  const auto key = unbase64(key_lines[1]);
  const auto sig = unbase64(sig_lines[1]);
  const auto global = unbase64(sig_lines[3]);
  // Demands the prehashed algorithm, "ED"; a legacy "Ed" signature counts as a failure here. Bytes
  // 2 to 9 are the key id, which must be the same in both files.
  if (key.size() != 42 || sig.size() != 74 || global.size() != 64 || sig.substr(0, 2) != "ED" ||
      sig.substr(2, 8) != key.substr(2, 8)) {
    return "";
  }
  const auto pk = reinterpret_cast<const unsigned char*>(key.data() + 10);
  // The digest is computed again from the bytes the test received, so a package damaged on its way
  // fails as well as one changed on disk.
  unsigned char digest[64];
  crypto_generichash(digest, 64, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data() + 10), digest, 64, pk) != 0) return "";
  const std::string comment = sig_lines[2].substr(std::string("trusted comment: ").size());
  // Rebuilds what the second signature covers: the 64 signature bytes after the 10-byte head, then
  // the comment without its prefix. Only a comment that passes this check is returned.
  const std::string signed_part = sig.substr(10) + comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), pk) != 0)
    return "";
  return comment;
}

// The names and contents of a ZIP held in memory.
std::map<std::string, std::string> zip_contents(const std::string& bytes) {
  std::map<std::string, std::string> out;
  zip_error_t error;
  zip_error_init(&error);
  // The buffer isn't copied, so `bytes` must outlive the archive. This parameter does, because
  // everything is closed before the function returns.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
  if (!z) {
    // The source still belongs to this function when opening failed; after a successful open the
    // archive frees it. Bytes that aren't a ZIP give an empty map.
    if (src) zip_source_free(src);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, data.data(), data.size());
    zip_fclose(f);
    // A directory entry appears under its name with the slash and with empty content.
    out[st.name] = data;
  }
  zip_close(z);
  return out;
}

// Adds the update listener to the base fixture. The ports are asked of the running server on each
// call, so the helpers also work after a restart.
class UpdateHostTest : public StandInTest {
 protected:
  std::unique_ptr<httplib::Client> updates() { return client(server->updates_port()); }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", server->updates_port()); }
  // Cuts the origin off by its length, so it suits URLs the host made itself and not one replaced
  // through the "url" member.
  std::string package_path(const Json& published) {
    return published["url"].get<std::string>().substr(origin().size());
  }
};

TEST_F(UpdateHostTest, NothingPublishedIsNoContent) {
  auto u = updates();
  auto latest = u->Get("/latest.json");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->status, 204);
  EXPECT_TRUE(latest->body.empty());
  // This is the name a first publication of 2.1.5 would get, so the 404 shows that a fitting name
  // alone isn't enough.
  EXPECT_EQ(u->Get("/packages/zorvane-2.1.5-1.zip")->status, 404);
}

TEST_F(UpdateHostTest, APublishedPackageIsSignedServedAndWithdrawn) {
  const std::string pubkey = control("GET", "/control/updates/key")["pubkey"];
  // The first line is 39 characters of text, 16 of id and a newline; the second is 42 bytes as 56
  // characters and a newline. Those 113 bytes make 38 groups of three, so 152 characters.
  EXPECT_EQ(pubkey.size(), 152u);
  const auto published = control("POST", "/control/updates/publish", {{"version", "2.1.5"}, {"notes", "a\nb"}});
  const Json& manifest = published["manifest"];
  EXPECT_EQ(manifest["version"], "2.1.5");
  EXPECT_EQ(manifest["notes"], "a\nb");
  // Asserted because the next line takes the first entry, which must exist.
  ASSERT_EQ(manifest["platforms"].size(), 1u);
  const auto& [platform, entry] = *manifest["platforms"].items().begin();
  EXPECT_TRUE(platform.starts_with("linux-"));
  EXPECT_EQ(entry["url"], published["url"]);
  EXPECT_TRUE(published["url"].get<std::string>().starts_with(origin() + "/packages/"));

  auto u = updates();
  auto latest = u->Get("/latest.json");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->status, 200);
  // Compared as parsed values, so spacing and member order in the served text don't matter.
  EXPECT_EQ(Json::parse(latest->body), manifest);

  auto package = u->Get(package_path(published));
  ASSERT_TRUE(package);
  EXPECT_EQ(package->status, 200);
  // A Content-Length equal to the reported size covers the default "exact" mode.
  EXPECT_EQ(package->get_header_value("Content-Length"), std::to_string(published["size"].get<std::uint64_t>()));
  const auto files = zip_contents(package->body);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("zorvane"), "#!/bin/sh\necho zorvane 2.1.5\n");
  EXPECT_EQ(Json::parse(files.at("install.json")),
            (Json{{"product", "zorvane"}, {"version", "2.1.5"}, {"platform", platform}}));
  // A failed check returns "", which can't end with the version, so this line tests the signature
  // and the comment at once.
  const auto comment = verified_comment(pubkey, entry["signature"], package->body);
  EXPECT_TRUE(comment.ends_with("\tversion:2.1.5")) << comment;

  control("DELETE", "/control/updates");
  // The same client asks again after the withdrawal, and the very path that answered 200 above is
  // now gone.
  EXPECT_EQ(u->Get("/latest.json")->status, 204);
  EXPECT_EQ(u->Get(package_path(published))->status, 404);
}

TEST_F(UpdateHostTest, PublicationMembersShapeTheManifestAndThePackage) {
  auto u = updates();
  const std::string pubkey = control("GET", "/control/updates/key")["pubkey"];
  {
    // The signed version differs from the published one on purpose: the manifest must say 3.0.0
    // while the signed comment says 2.9.9.
    const auto p = control("POST", "/control/updates/publish",
                           {{"version", "3.0.0"}, {"versionKey", "name"}, {"layout", "top"}, {"platformKey", "linux-arm"},
                            {"files", {{"zorvane", base64("bin")}, {"docs/", ""}, {"docs/a.txt", base64("a")}}},
                            {"signedVersion", "2.9.9"}});
    const Json m = p["manifest"];
    EXPECT_EQ(m["name"], "3.0.0");
    EXPECT_FALSE(m.contains("version"));
    EXPECT_FALSE(m.contains("notes"));
    EXPECT_FALSE(m.contains("platforms"));
    const auto body = u->Get(package_path(p))->body;
    // "docs/" was sent with empty content and so comes back as a directory entry beside the two
    // files.
    EXPECT_EQ(zip_contents(body), (std::map<std::string, std::string>{{"zorvane", "bin"}, {"docs/", ""}, {"docs/a.txt", "a"}}));
    EXPECT_TRUE(verified_comment(pubkey, m["signature"], body).ends_with("\tversion:2.9.9"));
  }
  {
    // The padding is far larger than the two default files, so the middle of the package falls
    // inside pad.bin. The flipped byte then leaves the ZIP structure alone and only the signature
    // is wrong.
    const auto p = control("POST", "/control/updates/publish", {{"version", "2.1.5"}, {"tamper", true}, {"padBytes", 5000}});
    const auto body = u->Get(package_path(p))->body;
    EXPECT_EQ(body.size(), p["size"].get<std::size_t>());
    EXPECT_EQ(verified_comment(pubkey, p["manifest"]["platforms"].begin().value()["signature"], body), "");
  }
  {
    // Both texts must reach the manifest unchanged, even though neither a signature check nor a
    // download would work with them.
    const auto p = control("POST", "/control/updates/publish",
                           {{"version", "2.1.5"}, {"signature", "raw"}, {"url", "http://example.invalid/p.zip"},
                            {"signedVersion", ""}});
    const auto& entry = p["manifest"]["platforms"].begin().value();
    EXPECT_EQ(entry["signature"], "raw");
    EXPECT_EQ(entry["url"], "http://example.invalid/p.zip");
  }
  {
    const auto p = control("POST", "/control/updates/publish", {{"version", "2.1.5"}, {"signedVersion", ""}});
    const auto body = u->Get(package_path(p))->body;
    const auto comment = verified_comment(pubkey, p["manifest"]["platforms"].begin().value()["signature"], body);
    // Also proves that the signature holds: a failed check gives "", which would pass the search
    // for "version:" below but not this line.
    EXPECT_TRUE(comment.starts_with("timestamp:")) << comment;
    EXPECT_EQ(comment.find("version:"), std::string::npos);
  }
  // Bad members are refused.
  for (const Json& bad : {Json{{"notes", "x"}}, Json{{"version", "2.1.5"}, {"versionKey", "v"}},
                          Json{{"version", "2.1.5"}, {"files", {{"zorvane", "%%"}}}},
                          Json{{"version", "2.1.5"}, {"contentLength", "some"}}, Json{{"version", "2.1.5"}, {"padBytes", -1}}}) {
    control("POST", "/control/updates/publish", bad, 400);
  }
}

TEST_F(UpdateHostTest, ContentLengthAsPublishedAndThePaceAsAsked) {
  auto u = updates();
  const auto exact = control("POST", "/control/updates/publish", {{"version", "2.1.5"}, {"padBytes", 200'000}});
  const auto size = exact["size"].get<std::uint64_t>();
  auto r = u->Get(package_path(exact));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), size);

  const auto none = control("POST", "/control/updates/publish", {{"version", "2.1.5"}, {"contentLength", "none"}});
  r = updates()->Get(package_path(none));
  ASSERT_TRUE(r);
  // With no length to announce, the body goes out in chunks, and the client can still tell where
  // it ends.
  EXPECT_FALSE(r->has_header("Content-Length"));
  EXPECT_EQ(r->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_EQ(r->body.size(), none["size"].get<std::uint64_t>());

  // "short" promises 4096 bytes more than it sends, then closes.
  const auto shorter = control("POST", "/control/updates/publish", {{"version", "2.1.5"}, {"contentLength", "short"}});
  // The body is collected through a receiver, so the bytes that came before the connection closed
  // are kept although the request as a whole fails.
  std::string got;
  std::string length;
  auto cut = updates()->Get(
      package_path(shorter),
      [&](const httplib::Response& res) {
        length = res.get_header_value("Content-Length");
        return true;
      },
      [&](const char* data, size_t n) {
        got.append(data, n);
        return true;
      });
  // The client waits for 4,096 bytes that never come and reports an error. The next two checks
  // tell this apart from a request that failed early: the announced length and every real byte did
  // arrive.
  EXPECT_FALSE(cut);
  EXPECT_EQ(length, std::to_string(shorter["size"].get<std::uint64_t>() + 4096));
  EXPECT_EQ(got.size(), shorter["size"].get<std::uint64_t>());

  // 150,000 bytes at 300,000 a second can't arrive in under about half a second.
  const auto slow = control("POST", "/control/updates/publish",
                            {{"version", "2.1.5"}, {"padBytes", 150'000}, {"rateBytesPerSecond", 300'000}});
  // Taken before the request leaves, so connecting can only lengthen the measured time.
  const auto t0 = std::chrono::steady_clock::now();
  r = updates()->Get(package_path(slow));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), slow["size"].get<std::uint64_t>());
  // Pieces are at most 30,000 bytes and the ZIP's own records push the package past 150,000, so a
  // last piece starts at offset 150,000 and is due after 0.5 seconds. If the server asks for
  // smaller pieces, the last one starts a little earlier, which the 450 milliseconds allow for.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(450));
}

TEST_F(UpdateHostTest, TheCoresFaultsAndLogCoverTheUpdateHost) {
  const auto p = control("POST", "/control/updates/publish", {{"version", "2.1.5"}, {"padBytes", 100'000}});
  // Each fault is used up by one request, as the 503 followed by a 200 below shows.
  control("POST", "/control/faults", {{"route", "GET /latest.json"}, {"status", 503}});
  control("POST", "/control/faults", {{"route", "GET /packages/{name}"}, {"cut", true}});
  auto u = updates();
  EXPECT_EQ(u->Get("/latest.json")->status, 503);
  EXPECT_EQ(updates()->Get("/latest.json")->status, 200);
  std::string got;
  auto cut = updates()->Get(package_path(p), [&](const char* data, size_t n) {
    got.append(data, n);
    return true;
  });
  EXPECT_FALSE(cut);
  // A cut sends half the body, rounded down. The padding makes that half large enough to tell from
  // an empty reply.
  EXPECT_EQ(got.size(), p["size"].get<std::uint64_t>() / 2);
  // The clients send targets as written, so the space in the route is spelled + and the braces
  // below are %7B and %7D. The count is 2 because the request answered by the fault is logged too.
  EXPECT_EQ(control("GET", "/control/requests?route=GET+/latest.json")["count"], 2);
  // The log groups by route pattern and not by the package's real name.
  EXPECT_EQ(control("GET", "/control/requests?route=GET+/packages/%7Bname%7D")["count"], 1);
}

TEST_F(UpdateHostTest, TheKeyAndThePublicationSurviveARestartAndTheKeyIsPrivate) {
  const std::string pubkey = control("GET", "/control/updates/key")["pubkey"];
  const auto p = control("POST", "/control/updates/publish", {{"version", "2.1.5"}});
  struct stat st {};
  ASSERT_EQ(::stat((dir.path / "updates" / "signing.key").c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  restart();
  EXPECT_EQ(control("GET", "/control/updates/key")["pubkey"], pubkey);
  auto latest = updates()->Get("/latest.json");
  ASSERT_TRUE(latest);
  EXPECT_EQ(Json::parse(latest->body), p["manifest"]);
  // The row alone isn't enough: this shows that the package file stayed on disk as well.
  EXPECT_EQ(updates()->Get(package_path(p))->status, 200);

  // A key file others could read is refused at start.
  server.reset();
  ::chmod((dir.path / "updates" / "signing.key").c_str(), 0644);
  // Started directly and not through start(), whose assertion would fail the test on the refusal
  // expected here.
  auto refused = StandIn::start({.data_dir = dir.path});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("signing key"), std::string::npos) << refused.error().message;
  ::chmod((dir.path / "updates" / "signing.key").c_str(), 0600);
  // With the mode back at 0600 the same key is accepted again, and start() asserts it.
  start();
}

}  // namespace
}  // namespace zv::standin::testing
