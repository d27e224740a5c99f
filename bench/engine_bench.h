// Shared pieces of the benchmarks that run the real engine: the memory of the whole
// process tree (the engine's web and network processes are children of the program), and
// a main that runs the benchmarks under an X server with one fixture alive around them.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/gtk/gtk_test_support.h"

namespace zv::bench {

// PSS of this process and every process below it (the engine's web and network processes).
inline double tree_pss_mb() {
  std::map<int, int> parent;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char st;
      int ppid = 0;
      rest >> st >> ppid;
      parent[pid] = ppid;
    }
    closedir(d);
  }
  auto below = [&](int pid) {
    for (int p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == ::getpid()) return true;
    return false;
  };
  double kb = 0;
  // ZV_BENCH_PSS=1: each process's share on its own line, to tell which one grew.
  const bool each = std::getenv("ZV_BENCH_PSS") != nullptr;
  for (const auto& [pid, ppid] : parent) {
    if (!below(pid)) continue;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(smaps, line);) {
      if (!line.starts_with("Pss:")) continue;
      const double one = std::atof(line.c_str() + 4);
      kb += one;
      if (each) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        std::fprintf(stderr, "pss %d %s %.1f MiB\n", pid, name.c_str(), one / 1024);
      }
    }
  }
  if (each) std::fprintf(stderr, "pss total %.1f MiB\n", kb / 1024);
  return kb / 1024;
}

// Starts an X server when there is none, builds `Fixture` once, points `current` at it while
// the benchmarks run, and tears everything down; no X server: says so and skips.
template <typename Fixture>
int run_with_display(const char* name, int argc, char** argv, Fixture*& current) {
  platform::gtk_test::XServer x;
  x.SetUp();
  if (!platform::gtk_test::XServer::ready()) {
    std::printf("%s: skipped, no X server: %s\n", name, platform::gtk_test::XServer::why().c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  {
    Fixture f;
    current = &f;
    benchmark::RunSpecifiedBenchmarks();
    current = nullptr;
  }
  benchmark::Shutdown();
  x.TearDown();
  return 0;
}

}  // namespace zv::bench
