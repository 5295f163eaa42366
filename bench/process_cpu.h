// CPU time of processes read from /proc, for the shell benchmarks.
#pragma once

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quillow::bench {

// utime + stime per live process, in clock ticks; processes gone are left out.
inline std::map<pid_t, double> cpu_ticks_by_process(const std::vector<pid_t>& pids) {
  std::map<pid_t, double> ticks;
  for (pid_t pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    double total = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14 || i == 15) total += std::stod(field);
    }
    ticks[pid] = total;
  }
  return ticks;
}

}  // namespace quillow::bench
