// The harness as a black box, the way browser tests and people use it: a process started on
// a data folder, driven over HTTP, stopped and started again on the same folder.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/json.h"
#include "core/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// One harness process; its ready line gives the port and the token.
class HarnessProcess {
 public:
  HarnessProcess(const fs::path& data_dir, const fs::path& config_home) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      // No session bus: the product then keeps its key in the private key file.
      if (v.starts_with("XDG_CONFIG_HOME=") || v.starts_with("DBUS_SESSION_BUS_ADDRESS=") ||
          v.starts_with("XDG_RUNTIME_DIR=") || v.starts_with("ZORVANE_DATA_DIR="))
        continue;
      env_text.emplace_back(v);
    }
    env_text.push_back("XDG_CONFIG_HOME=" + config_home.string());
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string exe = ZV_HARNESS_PATH, flag = "--data-dir", dir = data_dir.string();
    char* argv[] = {exe.data(), flag.data(), dir.data(), nullptr};
    const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    FILE* f = ::fdopen(out[0], "r");
    char line[512];
    if (f && std::fgets(line, sizeof line, f)) {
      int port = 0;
      char token[128] = {};
      if (std::sscanf(line, "listening http://127.0.0.1:%d token=%127s", &port, token) == 2) {
        port_ = port;
        token_ = token;
      }
    }
    if (f) std::fclose(f);
  }
  ~HarnessProcess() { stop(); }

  bool ready() const { return port_ > 0; }
  zv::Json invoke(const std::string& name, zv::Json args = zv::Json::object()) {
    httplib::Client c("127.0.0.1", port_);
    auto r = c.Post("/invoke", {{"X-Harness-Token", token_}}, zv::Json{{"name", name}, {"args", args}}.dump(),
                    "application/json");
    return r ? zv::Json::parse(r->body, nullptr, false) : zv::Json("no answer");
  }
  // Reads GET /events until `enough` says the events so far suffice (or the stream goes
  // quiet); `subscribed` is set once the first bytes (a keep-alive) have arrived.
  std::vector<zv::Json> events(std::atomic<bool>& subscribed,
                               const std::function<bool(const std::vector<zv::Json>&)>& enough) {
    std::vector<zv::Json> out;
    std::string buffer;
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    c.Get("/events", {{"X-Harness-Token", token_}}, [&](const char* data, size_t len) {
      subscribed = true;
      buffer.append(data, len);
      for (auto end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n")) {
        const std::string block = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        if (block.starts_with("data: ")) out.push_back(zv::Json::parse(block.substr(6), nullptr, false));
      }
      return !enough(out);
    });
    return out;
  }
  int stop() {
    if (pid_ <= 0) return -1;
    if (port_ > 0) {
      httplib::Client c("127.0.0.1", port_);
      c.Post("/shutdown", {{"X-Harness-Token", token_}}, "{}", "application/json");
    } else {
      ::kill(pid_, SIGTERM);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

std::string first_bytes(const fs::path& file, std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

TEST(HarnessProcessTest, AnAccountsDataReachesItsEncryptedFileAndComesBack) {
  zv::testing::TempDir data{"zv-harness-data"}, config{"zv-harness-config"};
  // White space around the id is no part of it.
  std::ofstream(data.path / "last_account.txt") << "  acc-black-box \n";

  {
    HarnessProcess first(data.path, config.path);
    ASSERT_TRUE(first.ready());
    auto made = first.invoke("create_workspace", {{"input", {{"name", "Kept"}}}});
    ASSERT_TRUE(made.value("ok", false)) << made.dump();
    EXPECT_EQ(first.stop(), 0);
  }
  const fs::path file = data.path / "zorvane-acc-black-box.db";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(data.path / "db.key"));
  EXPECT_NE(first_bytes(file, 16), std::string("SQLite format 3\0", 16)) << "the account file is encrypted";
  EXPECT_TRUE(fs::exists(config.path / "zorvane" / "user.key")) << "the product's key file protects the key";

  HarnessProcess second(data.path, config.path);
  ASSERT_TRUE(second.ready());
  auto listed = second.invoke("list_workspaces");
  ASSERT_TRUE(listed.value("ok", false)) << listed.dump();
  bool found = false;
  for (const auto& w : listed["value"])
    if (w.value("name", "") == "Kept") found = true;
  EXPECT_TRUE(found) << listed.dump();
}

// The tab commands in an open workspace window, as the front end sends them: each change
// reaches the page as the window's tab list and then its address.
TEST(HarnessProcessTest, TheEventsOfCreateSwitchCloseAndReopenInAnOpenWindow) {
  zv::testing::TempDir data{"zv-harness-data"}, config{"zv-harness-config"};
  std::ofstream(data.path / "last_account.txt") << "acc-tabs\n";
  HarnessProcess h(data.path, config.path);
  ASSERT_TRUE(h.ready());
  auto made = h.invoke("create_workspace", {{"input", {{"name", "Tabs"}, {"homepageUrl", "https://home.test/"}}}});
  ASSERT_TRUE(made.value("ok", false)) << made.dump();
  const std::string ws = made["value"]["id"];
  auto opened = h.invoke("open_workspace", {{"id", ws}});
  ASSERT_TRUE(opened.value("ok", false)) << opened.dump();
  auto tabs = h.invoke("get_tabs", {{"workspaceId", ws}});
  ASSERT_EQ(tabs["value"].size(), 1u) << tabs.dump();
  const std::string home_tab = tabs["value"][0]["id"];

  const std::string tabs_changed = "tabs-changed-" + ws, url_changed = "url-changed-" + ws;
  // A page that loads without a title takes its host as its title, which sends the list
  // again unchanged in length; repeats in a row count once.
  auto mine = [&](const std::vector<zv::Json>& all) {
    std::vector<std::string> out;
    auto add = [&out](std::string line) {
      if (out.empty() || out.back() != line) out.push_back(std::move(line));
    };
    for (const auto& e : all) {
      const std::string name = e.value("name", "");
      if (name == tabs_changed) add("tabs " + std::to_string(e["payload"]["tabs"].size()));
      if (name == url_changed) add("url " + e["payload"].get<std::string>());
    }
    return out;
  };
  std::atomic<bool> subscribed{false};
  std::vector<zv::Json> seen;
  std::thread reader([&] { seen = h.events(subscribed, [&](const auto& all) { return mine(all).size() >= 8; }); });
  while (!subscribed) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  for (const auto& [name, args] : std::vector<std::pair<std::string, zv::Json>>{
           {"create_tab", {{"workspaceId", ws}, {"url", "https://one.test/"}}},
           {"switch_tab", {{"workspaceId", ws}, {"tabId", home_tab}}},
           {"close_tab", {{"workspaceId", ws}, {"tabId", home_tab}}},
           {"reopen_closed_tab", {{"workspaceId", ws}}}}) {
    auto r = h.invoke(name, args);
    ASSERT_TRUE(r.value("ok", false)) << name << ": " << r.dump();
  }
  reader.join();
  EXPECT_EQ(mine(seen), (std::vector<std::string>{"tabs 2", "url https://one.test/", "tabs 2", "url https://home.test/",
                                                  "tabs 1", "url https://one.test/", "tabs 2",
                                                  "url https://home.test/"}));
  auto after = h.invoke("get_tabs", {{"workspaceId", ws}});
  ASSERT_EQ(after["value"].size(), 2u) << after.dump();
  EXPECT_EQ(after["value"][1]["url"], "https://home.test/");
  EXPECT_EQ(after["value"][1]["isActive"], true);
  EXPECT_EQ(h.stop(), 0);
}

TEST(HarnessProcessTest, WithoutAnAccountNothingReachesAFile) {
  zv::testing::TempDir data{"zv-harness-data"}, config{"zv-harness-config"};
  {
    HarnessProcess first(data.path, config.path);
    ASSERT_TRUE(first.ready());
    auto made = first.invoke("create_workspace", {{"input", {{"name", "Passing"}}}});
    ASSERT_TRUE(made.value("ok", false)) << made.dump();
    EXPECT_EQ(first.stop(), 0);
  }
  for (const auto& entry : fs::directory_iterator(data.path)) {
    // The time journal belongs to the data folder whatever account is signed in; it is
    // written keyed, never as a plain database.
    if (entry.path().filename() == "timer-journal.db") {
      std::ifstream in(entry.path(), std::ios::binary);
      std::string head(16, '\0');
      in.read(head.data(), 16);
      EXPECT_NE(head, std::string("SQLite format 3\0", 16));
      continue;
    }
    EXPECT_FALSE(entry.path().extension() == ".db") << entry.path();
  }

  HarnessProcess second(data.path, config.path);
  ASSERT_TRUE(second.ready());
  auto listed = second.invoke("list_workspaces");
  for (const auto& w : listed["value"]) EXPECT_NE(w.value("name", ""), "Passing");
}

}  // namespace
