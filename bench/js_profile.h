// Sampling profiles of a page's JavaScript over the debugging protocol, for the benchmarks.
#pragma once

#include <support/cdp_client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillow::bench {

using testing::Json;

// Starts sampling the page's JavaScript (every 200 us asked); false when the profiler did not start.
inline bool start_js_profile(testing::CdpSession& session) {
  using namespace std::chrono_literals;
  return session.call("Profiler.enable", Json::object(), 5s) &&
         session.call("Profiler.setSamplingInterval", {{"interval", 200}}, 5s) &&
         session.call("Profiler.start", Json::object(), 5s);
}

// Stops the profile started on the session and prints the functions with the
// most samples of their own, with the share of (idle), (program) and the
// collector beside them. `what`: the page's name in the heading and the file
// the profile is kept in. `rows`: how many functions are printed.
inline void print_started_js_profile(testing::CdpSession& session, const std::filesystem::path& keep,
                                     const std::string& what, std::size_t rows = 25) {
  using namespace std::chrono_literals;
  auto stopped = session.call("Profiler.stop", Json::object(), 30s);
  if (!stopped || !stopped->contains("profile")) {
    std::fprintf(stderr, "Profiler.stop: %s\n", stopped ? "no profile" : stopped.error().c_str());
    return;
  }
  const Json& profile = (*stopped)["profile"];
  std::ofstream(keep / ("quillow-" + what + ".cpuprofile")) << profile.dump();
  std::map<std::string, long> self;
  long total = 0;
  for (const auto& node : profile.value("nodes", Json::array())) {
    const Json& frame = node["callFrame"];
    std::string url = frame.value("url", "");
    if (const auto slash = url.rfind('/'); slash != std::string::npos) url = url.substr(slash + 1);
    const std::string name = frame.value("functionName", "");
    const long hits = node.value("hitCount", 0L);
    self[(name.empty() ? "(anonymous)" : name) +
         (url.empty() ? "" : " " + url + ":" + std::to_string(frame.value("lineNumber", 0) + 1))] += hits;
    total += hits;
  }
  std::vector<std::pair<long, std::string>> ranked;
  for (const auto& [name, hits] : self) ranked.emplace_back(hits, name);
  std::sort(ranked.rbegin(), ranked.rend());
  // The engine samples less often than asked: a sample stands for its share of the span.
  const double span_ms = (profile.value("endTime", 0.0) - profile.value("startTime", 0.0)) / 1000.0;
  const double ms_per_sample = total ? span_ms / double(total) : 0.0;
  std::printf("\nJavaScript profile of the %s, %.1f s, %ld samples (one every %.0f us):\n", what.c_str(),
              span_ms / 1000.0, total, ms_per_sample * 1000.0);
  std::printf("  %10s %8s  %s\n", "ms a second", "share", "function (self)");
  for (std::size_t i = 0; i < ranked.size() && i < rows; ++i)
    std::printf("  %10.3f %7.2f%%  %s\n", double(ranked[i].first) * ms_per_sample / (span_ms / 1000.0),
                total ? 100.0 * double(ranked[i].first) / double(total) : 0.0, ranked[i].second.c_str());
}

// A profile of the page's JavaScript over `length`, printed as above.
inline void print_js_profile(testing::CdpSession& session, std::chrono::seconds length,
                             const std::filesystem::path& keep, const std::string& what) {
  if (!start_js_profile(session)) {
    std::fprintf(stderr, "the profiler did not start\n");
    return;
  }
  std::this_thread::sleep_for(length);
  print_started_js_profile(session, keep, what);
}

}  // namespace quillow::bench
