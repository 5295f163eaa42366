// CPU time of processes read from /proc, for the shell benchmarks.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quillow::bench {

// utime + stime per live process, in clock ticks; processes gone are left out.
// With `waited_children`, also the time of the children each has waited for
// (cutime + cstime), which a process that runs helpers holds once they end.
inline std::map<pid_t, double> cpu_ticks_by_process(const std::vector<pid_t>& pids, bool waited_children = false) {
  std::map<pid_t, double> ticks;
  for (pid_t pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    double total = 0;
    const int last = waited_children ? 17 : 15;
    for (int i = 3; i <= last && rest >> field; ++i) {
      if (i >= 14) total += std::stod(field);
    }
    ticks[pid] = total;
  }
  return ticks;
}

// utime + stime per thread name of one process, in clock ticks.
inline std::map<std::string, double> cpu_ticks_by_thread(pid_t pid) {
  std::map<std::string, double> ticks;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    double total = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
      if (i == 14 || i == 15) total += std::stod(field);
    ticks[stat.substr(open + 1, close - open - 1)] += total;
  }
  return ticks;
}

}  // namespace quillow::bench
