// What the updater's tests share: the stand-in with its update host, an installed copy in
// a temp folder (marker, program, a data file), publishing, and a byte-exact picture of a
// folder tree to show an install untouched.
#pragma once
#include <sys/stat.h>

#include <map>

#include "test_support.h"  // the stand-in's
#include "updater/config.h"

namespace zv::updater::testing {

// Path (relative) → mode and contents (a link's target), for every entry under a folder.
using TreePicture = std::map<std::string, std::pair<unsigned, std::string>>;

inline TreePicture picture(const std::filesystem::path& root) {
  TreePicture out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string body;
    if (S_ISREG(st.st_mode)) body = zv::testing::read_file(e.path());
    if (S_ISLNK(st.st_mode)) body = std::filesystem::read_symlink(e.path()).string();
    out[std::filesystem::relative(e.path(), root).string()] = {static_cast<unsigned>(st.st_mode), body};
  }
  return out;
}

class UpdateHostTest : public standin::testing::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    std::filesystem::create_directories(install());
    zv::testing::write_file(install() / "install.json",
                            R"({"product":"zorvane","version":"2.1.4","platform":"linux-x86_64"})");
    zv::testing::write_file(install() / "zorvane", "#!/bin/sh\necho zorvane 2.1.4\n");
    ::chmod((install() / "zorvane").c_str(), 0755);
    std::filesystem::create_directories(install() / "share");
    zv::testing::write_file(install() / "share" / "old.txt", "only in 2.1.4");
    pubkey = control("GET", "/control/updates/key")["pubkey"].get<std::string>();
  }

  std::filesystem::path install() const { return home.path / "zorvane-app"; }
  std::string updates_origin() const { return fmt::format("http://127.0.0.1:{}", server->updates_port()); }

  UpdaterOverrides overrides() const {
    UpdaterOverrides o;
    o.origin = updates_origin();
    o.public_key = pubkey;
    o.install_dir = install();
    o.idle = std::chrono::milliseconds(3000);
    return o;
  }
  UpdaterConfig config() const {
    const auto o = overrides();
    auto c = build_updater_for(*o.origin, &o);
    EXPECT_TRUE(c) << c.error().message;
    return *c;
  }

  Json publish(Json body) { return control("POST", "/control/updates/publish", body); }
  // How many requests the update host took on one route ("GET /packages/{name}").
  std::int64_t requests_to(std::string route) {
    std::string query;
    for (char c : route) query += c == ' ' ? std::string("+") : c == '{' ? std::string("%7B") : c == '}' ? std::string("%7D") : std::string(1, c);
    return control("GET", "/control/requests?route=" + query)["count"].get<std::int64_t>();
  }
  // Staging folders beside the install.
  std::size_t staging_count() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(home.path))
      if (e.path().filename().string().starts_with(".zorvane-app.update-")) ++n;
    return n;
  }

  zv::testing::TempDir home{"zv-updater"};
  std::string pubkey;
};

}  // namespace zv::updater::testing
