// zorvane-harness --data-dir DIR [--port N]
// Prints "listening http://127.0.0.1:PORT token=TOKEN" once ready; POST /shutdown ends it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "core/random.h"
#include "harness_server.h"
#include "platform/headless/headless_shell.h"
#include "platform/protect.h"

namespace {

// The harness's stand-in for the user-bound protector: its wrapping key lives in the data
// folder ("harness.key", 0600), so a restarted harness reopens the accounts it made. Test
// data only; the product never uses it.
std::unique_ptr<zv::platform::Protector> harness_protector(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const auto path = dir / "harness.key";
  std::string key(32, '\0');
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    const bool whole = ::read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    ::close(fd);
    if (!whole) return nullptr;
  } else {
    zv::random_bytes(key.data(), key.size());
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    const bool whole = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    ::close(fd);
    if (!whole) return nullptr;
  }
  return zv::platform::make_key_protector(std::move(key), "harness key file");
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long p = std::strtol(argv[++i], &end, 10);
      if (!end || *end || p < 0 || p > 65535) {
        std::fprintf(stderr, "zorvane-harness: bad --port %s\n", argv[i]);
        return 2;
      }
      port = static_cast<int>(p);
    } else {
      std::fprintf(stderr, "usage: zorvane-harness --data-dir DIR [--port N]\n");
      return 2;
    }
  }
  if (data_dir.empty()) {
    std::fprintf(stderr, "usage: zorvane-harness --data-dir DIR [--port N]\n");
    return 2;
  }

  zv::platform::HeadlessShell shell;
  auto protector = harness_protector(data_dir);
  if (!protector) std::fprintf(stderr, "zorvane-harness: no key file in %s; accounts open in memory\n", data_dir.c_str());
  zv::app::App app(shell, {.data_dir = data_dir, .protector = protector.get()});
  zv::harness::HarnessServer server(app, shell);
  int status = shell.run([&] {
    auto r = app.setup();
    if (r) r = app.open_main_window();
    if (r) {
      auto bound = server.start(port);
      if (bound) {
        std::printf("listening http://127.0.0.1:%d token=%s\n", *bound, server.token().c_str());
        std::fflush(stdout);
        return;
      }
      r = std::unexpected(bound.error());
    }
    std::fprintf(stderr, "error while running Zorvane: %s\n", r.error().message.c_str());
    shell.quit(1);
  });
  server.stop();
  app.shutdown();
  return status;
}
