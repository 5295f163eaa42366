// CPU time of processes read from /proc, for the shell benchmarks.
#pragma once

#include <filesystem>
#include <cstdio>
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

// What a process of the run is: "program" for `program`, else the engine
// helper's --type (with the utility's sub-type), else "other".
inline std::string process_kind(pid_t pid, pid_t program) {
  if (pid == program) return "program";
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  const std::string cmdline((std::istreambuf_iterator<char>(in)), {});
  auto value = [&](const std::string& key) -> std::string {
    const auto at = cmdline.find(key);
    if (at == std::string::npos) return {};
    const auto start = at + key.size();
    // The zygote's forks write their titles as one string: a blank ends a value too.
    return cmdline.substr(start, cmdline.find_first_of(std::string("\0 ", 2), start) - start);
  };
  std::string kind = value("--type=");
  if (kind.empty()) return "other";
  if (const std::string sub = value("--utility-sub-type="); !sub.empty()) kind += ":" + sub;
  // A fork that kept its zygote's title: the sandboxed zygote forks renderers.
  if (kind == "zygote") {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), {});
    const auto close = line.rfind(')');
    pid_t parent = 0;
    if (close != std::string::npos) std::sscanf(line.c_str() + close + 2, "%*c %d", &parent);
    std::ifstream parent_in("/proc/" + std::to_string(parent) + "/cmdline");
    const std::string parent_cmdline((std::istreambuf_iterator<char>(parent_in)), {});
    if (parent_cmdline.find("--type=zygote") != std::string::npos)
      return parent_cmdline.find("--no-zygote-sandbox") == std::string::npos ? "renderer" : "zygote fork";
  }
  return kind;
}

}  // namespace quillow::bench
