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
#include <vector>
#include <set>
#include <sstream>
#include <string>

#include "platform/gtk/gtk_test_support.h"

namespace zv::bench {

// PSS of a process tree by kind of process: the root (the program), the engine's network
// processes, the web processes named in `chrome` (those of the program's own pages), the
// other web processes (the pages') and anything else (an X server the bench started).
// Processes below `skip` are left out.
struct TreePss {
  double program = 0, network = 0, chrome = 0, web = 0, other = 0;
  double total() const { return program + network + chrome + web + other; }
  // Without the X server a bench may have started below itself: windows of any program cost
  // it, the floor's too, and it is no part of either.
  double engine() const { return program + network + chrome + web; }
  std::string line() const {
    char text[200];
    std::snprintf(text, sizeof text, "%.1f MiB (%.1f without the X server): program %.1f, network %.1f, web %.1f, chrome views %.1f, other %.1f",
                  total(), engine(), program, network, web, chrome, other);
    return text;
  }
};

// One process of /proc as its stat line gives it: parent, state, name, and its start time in
// clock ticks after boot.
struct ProcStat {
  int pid = 0, ppid = 0;
  char state = '?';
  std::string name;
  long long start_ticks = 0;
};

inline std::vector<ProcStat> proc_stats() {
  std::vector<ProcStat> out;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      const auto open = line.find('('), close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      ProcStat p;
      p.pid = pid;
      p.name = line.substr(open + 1, close - open - 1);
      std::istringstream rest(line.substr(close + 2));
      rest >> p.state >> p.ppid;
      std::string field;
      for (int i = 0; i < 17 && rest; ++i) rest >> field;  // to the start time, field 22
      rest >> p.start_ticks;
      out.push_back(std::move(p));
    }
    closedir(d);
  }
  return out;
}

inline std::map<int, std::pair<int, std::string>> process_table() {
  std::map<int, std::pair<int, std::string>> table;  // pid -> (parent, name)
  for (auto& p : proc_stats())
    if (p.state != 'Z') table[p.pid] = {p.ppid, std::move(p.name)};
  return table;
}

// Whether `pid` is `top` or below it in `table`.
inline bool descends_from(const std::map<int, std::pair<int, std::string>>& table, int pid, int top) {
  for (int p = pid; p > 1;) {
    if (p == top) return true;
    auto it = table.find(p);
    p = it == table.end() ? 0 : it->second.first;
  }
  return false;
}

// The web processes below `root` now.
inline std::set<int> web_process_ids(int root = ::getpid()) {
  std::set<int> ids;
  for (const auto& [pid, row] : process_table())
    if (row.first == root && row.second.starts_with("WebKitWebProces")) ids.insert(pid);
  return ids;
}

inline TreePss tree_pss(int root = ::getpid(), const std::set<int>& chrome = {}, int skip = 0) {
  auto table = process_table();
  TreePss t;
  // ZV_BENCH_PSS=1: each process's share on its own line, to tell which one grew.
  const bool each = std::getenv("ZV_BENCH_PSS") != nullptr;
  for (const auto& [pid, row] : table) {
    if (!descends_from(table, pid, root) || (skip > 0 && descends_from(table, pid, skip))) continue;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(smaps, line);) {
      if (!line.starts_with("Pss:")) continue;
      const double mb = std::atof(line.c_str() + 4) / 1024;
      if (pid == root) t.program += mb;
      else if (row.second.starts_with("WebKitNetworkPr")) t.network += mb;
      else if (chrome.contains(pid)) t.chrome += mb;
      else if (row.second.starts_with("WebKitWebProces")) t.web += mb;
      else t.other += mb;
      if (each) std::fprintf(stderr, "pss %d %s %.1f MiB\n", pid, row.second.c_str(), mb);
      break;
    }
  }
  if (each) std::fprintf(stderr, "pss total %.1f MiB\n", t.total());
  return t;
}

// How many processes outside the tree at `root` (and outside `skip`'s) map the engine's
// library. A page of it that they map too is shared among more processes and counts less in
// the tree's PSS, so two readings compare fairly only when this stays at nought.
inline int outside_engine_sharers(int root = ::getpid(), int skip = 0) {
  auto table = process_table();
  int n = 0;
  for (const auto& [pid, row] : table) {
    if (descends_from(table, pid, root) || (skip > 0 && descends_from(table, pid, skip))) continue;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
      if (line.find("libwebkit2gtk-") == std::string::npos) continue;
      ++n;
      break;
    }
  }
  return n;
}

// PSS of this process and every process below it (the engine's web and network processes).
inline double tree_pss_mb() { return tree_pss().total(); }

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
