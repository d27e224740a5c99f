// The harness's HTTP face: /invoke, /events, /shutdown and the embedded front end, all on
// 127.0.0.1 behind a random token.
#pragma once
#include <memory>
#include <string>

#include "app/app.h"
#include "core/clock.h"
#include "platform/headless/headless_shell.h"

namespace zv::harness {

class HarnessServer {
 public:
  HarnessServer(app::App& app, platform::HeadlessShell& shell);
  ~HarnessServer();
  // Binds 127.0.0.1:port (0: any free port) and serves on a thread of its own.
  Result<int> start(int port);
  void stop();
  const std::string& token() const;
  int port() const;
  // Test-only: the clock the program runs on (--manual-clock), moved by POST /clock.
  void set_manual_clock(ManualClock* clock);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::harness
