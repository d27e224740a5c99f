// SIGTERM and SIGINT for a program that quits in order. block_quit_signals() runs first
// thing in main, before any thread starts (every later thread inherits the block); then
// watch_quit_signals hands each arriving signal to `on_signal`, on a thread of its own,
// until the returned watch is destroyed (which joins that thread).
#pragma once
#include <functional>
#include <memory>

#include "core/error.h"

namespace zv::platform {

void block_quit_signals();

class QuitSignalWatch {
 public:
  virtual ~QuitSignalWatch() = default;
};

Result<std::unique_ptr<QuitSignalWatch>> watch_quit_signals(std::function<void(int signal)> on_signal);

}  // namespace zv::platform
