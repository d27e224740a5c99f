#pragma once

namespace zv::app {
// The program's entry on the real desktop shell; returns the process exit status.
int run(int argc, char** argv);
}  // namespace zv::app
