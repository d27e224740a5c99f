// Memory of a whole process tree, for the benchmarks that run the real engine: the
// engine's web and network processes are children of the program.
#pragma once
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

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
  for (const auto& [pid, ppid] : parent) {
    if (!below(pid)) continue;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(smaps, line);)
      if (line.starts_with("Pss:")) kb += std::atof(line.c_str() + 4);
  }
  return kb / 1024;
}

}  // namespace zv::bench
