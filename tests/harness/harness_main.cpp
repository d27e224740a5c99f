// zorvane-harness --data-dir DIR [--port N] [--sync-wait-ms N] [--manual-clock] [--clock-from-ms MS]
// Prints "listening http://127.0.0.1:PORT token=TOKEN" once ready; POST /shutdown ends it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/app.h"
#include "harness_server.h"
#include "core/log.h"
#include "platform/headless/headless_shell.h"
#include "platform/user_protector.h"
#include "sync/sync_loop.h"
#include "updater/config.h"

namespace {

// The real clock's pace from another wall time on: a browser file pins the day it runs on
// and the program lives through the file's minutes as ever.
class ShiftedClock final : public zv::Clock {
 public:
  explicit ShiftedClock(std::int64_t from_ms) : offset_ms_(from_ms - zv::RealClock::instance().now_ms()) {}
  std::int64_t now_ms() const override { return zv::RealClock::instance().now_ms() + offset_ms_; }
  std::int64_t steady_ms() const override { return zv::RealClock::instance().steady_ms(); }
  std::int64_t boot_ms() const override { return zv::RealClock::instance().boot_ms(); }

 private:
  std::int64_t offset_ms_;
};

constexpr const char* kUsage =
    "usage: zorvane-harness --data-dir DIR [--port N] [--sync-wait-ms N] [--manual-clock] [--clock-from-ms MS]\n";

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir;
  int port = 0;
  bool manual_clock = false;
  std::optional<std::int64_t> clock_from_ms;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (a == "--manual-clock") {
      manual_clock = true;
    } else if (a == "--clock-from-ms" && i + 1 < argc) {
      // Browser tests: the program's wall clock starts at this instant (Unix milliseconds).
      char* end = nullptr;
      const long long ms = std::strtoll(argv[++i], &end, 10);
      if (!end || *end || ms < 0) {
        std::fprintf(stderr, "zorvane-harness: bad --clock-from-ms %s\n", argv[i]);
        return 2;
      }
      clock_from_ms = ms;
    } else if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long p = std::strtol(argv[++i], &end, 10);
      if (!end || *end || p < 0 || p > 65535) {
        std::fprintf(stderr, "zorvane-harness: bad --port %s\n", argv[i]);
        return 2;
      }
      port = static_cast<int>(p);
    } else if (a == "--sync-wait-ms" && i + 1 < argc) {
      // Browser tests: the background sync's longest wait (its floor is 3/8 of it).
      char* end = nullptr;
      const long ms = std::strtol(argv[++i], &end, 10);
      if (!end || *end || ms < 8 || ms > 600'000) {
        std::fprintf(stderr, "zorvane-harness: bad --sync-wait-ms %s\n", argv[i]);
        return 2;
      }
      zv::sync::set_sync_wait(std::chrono::milliseconds(ms));
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (data_dir.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  zv::platform::HeadlessShell shell;
  // Extensions as the desktop engine has them: kept per workspace, never run.
  shell.set_runs_extensions(false);
  // The pages hear events through /events; a record of each one, kept for the whole run,
  // grew with every save of a long import.
  shell.set_keeps_event_records(false);
  // The product's own protector, so the database key is had as the program has it and an
  // account's data reaches its encrypted file.
  auto protector = zv::platform::make_user_protector();
  if (!protector) zv::logf("protect: no user-bound protection: {}", protector.error().message);
  // Test-only: the timer's clock stands still until POST /clock moves it, or runs from the
  // instant asked for.
  zv::ManualClock clock(clock_from_ms.value_or(zv::RealClock::instance().now_ms()));
  ShiftedClock shifted(clock_from_ms.value_or(0));
  const zv::Clock* program_clock = nullptr;
  if (manual_clock) program_clock = &clock;
  else if (clock_from_ms) program_clock = &shifted;
  zv::app::App app(shell, {.data_dir = data_dir,
                           .protector = protector ? protector->get() : nullptr,
                           .clock = program_clock});
  zv::harness::HarnessServer server(app, shell);
  if (manual_clock) server.set_manual_clock(&clock);
  // Browser tests install updates signed by the stand-in's key into a temp folder; the
  // program itself never takes either from its environment. A restart is only reported.
  {
    auto& updates = app.states().emplace<zv::updater::UpdaterOverrides>();
    if (const char* key = std::getenv("ZORVANE_UPDATE_PUBKEY")) updates.public_key = key;
    if (const char* dir = std::getenv("ZORVANE_UPDATE_INSTALL_DIR")) updates.install_dir = dir;
    app.states().emplace<zv::updater::UpdateRestarter>().restart =
        [&shell](const std::filesystem::path& exe, const std::vector<std::string>&) -> zv::Result<void> {
      shell.post([&shell, exe] { shell.emit_to_all("harness-restart", zv::Json{{"exe", exe.string()}}); });
      return {};
    };
  }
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
