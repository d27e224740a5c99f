// The front end shows a control only when its command is in its list of available
// commands. A listed name the backend lacks would show a control that always fails; a
// registered command the chrome views call but the list lacks would stay hidden for good.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <regex>

#include <gtest/gtest.h>

#include "app/app.h"
#include "platform/headless/headless_shell.h"

namespace zv::app {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::set<std::string> quoted_names(const std::string& text) {
  std::set<std::string> out;
  static const std::regex re("\"([a-z][a-z0-9_]*)\"");
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.insert((*it)[1].str());
  return out;
}

TEST(AvailableCommandsTest, TheListMatchesTheRegisteredCommands) {
  const fs::path src = ZV_FRONTEND_SRC;
  const std::string list = read_all(src / "bridge" / "available.ts");
  ASSERT_FALSE(list.empty());
  const std::set<std::string> listed = quoted_names(list);

  platform::HeadlessShell shell;
  const auto dir = fs::temp_directory_path() / ("zv-available-" + std::to_string(::getpid()));
  App app(shell, {.data_dir = dir, .worker_threads = 1});
  ASSERT_TRUE(app.setup());
  const auto names = app.dispatcher().names();
  const std::set<std::string> registered(names.begin(), names.end());

  for (const auto& n : listed) EXPECT_TRUE(registered.contains(n)) << n << " is listed as available but not registered";

  std::set<std::string> called;
  for (const auto& entry : fs::directory_iterator(src / "screens" / "chrome")) {
    const auto ext = entry.path().extension();
    if (ext != ".ts" && ext != ".tsx") continue;
    if (entry.path().filename().string().find(".test.") != std::string::npos) continue;
    for (auto& n : quoted_names(read_all(entry.path()))) called.insert(n);
  }
  for (const auto& n : called) {
    if (!registered.contains(n)) continue;
    EXPECT_TRUE(listed.contains(n)) << n << " is called by the chrome views but not listed as available";
  }

  app.shutdown();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zv::app
