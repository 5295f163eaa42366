// Teach to ready for one generated clip against the stand-in, split by the
// phases the page sees, beside its floor measured in the same run (fetching
// the same media and decoding it with ffmpeg); and the CPU of an idle
// poller beside an idle process.
#include "lifecycle_harness.h"

#include <action_lifecycle/poller.h>
#include <action_lifecycle/teach.h>
#include <app/lifecycle_wiring.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

using namespace quillow;
using namespace quillow::action_lifecycle;
using namespace quillow::action_lifecycle::testing;
using Clock = std::chrono::steady_clock;

namespace {

// User and system time of the whole process, summed over its threads, so work done off the main
// thread counts while time spent asleep adds nothing.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// Builds a harness of its own for each call and returns the CPU seconds used during `span` alone:
// harness setup and the first 300 ms fall before the first reading.
double idle_cpu(bool with_poller, std::chrono::seconds span) {
  LifecycleHarness h;
  if (with_poller) start_cloud_task_poller(h.app());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the first pass ends
  const double before = cpu_seconds();
  std::this_thread::sleep_for(span);
  return cpu_seconds() - before;
}

}  // namespace

int main() {
  const auto span = std::chrono::seconds(5);
  // Measured before any poller has been started, since the CPU reading covers the whole process
  // and can't tell one part's work from another's.
  const double baseline_cpu = idle_cpu(false, span);
  const double poller_cpu = idle_cpu(true, span);
  std::printf("idle CPU over %llds: no poller %.4f s, idle poller %.4f s\n", static_cast<long long>(span.count()),
              baseline_cpu, poller_cpu);

  LifecycleHarness h(true);
  h.add_pet(kPet);
  register_lifecycle_services(h.app(), action_lifecycle_services());
  start_cloud_task_poller(h.app());
  h.sign_in("user-ada", "tok-ada");
  quillow::testing::plain_request("POST", h.standin->http_base() + "/__standin/generation",
                                  R"({"reset":true,"queuedPolls":1,"runningPolls":1})");
  std::map<std::string, Clock::time_point> first_seen;
  // Taken before the teach call, so the total includes that call; `mark` is set after it, so the
  // phase rows can add up to less than the total.
  const auto start = Clock::now();
  if (!teach_action_task(h.app(), kPet, "tease", std::nullopt, false, false)) return 1;
  std::string last;
  std::vector<std::pair<std::string, double>> phases;
  auto mark = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(120)) {
    const auto s = h.state(kPet, "tease");
    const std::string phase(phase_name(s.phase));
    // A phase gets its row when the next one is seen: with A first seen at 0.1 s, B at 1.3 s and
    // the end phase at 5.3 s, the rows are A 1.2 and B 4.0. The end phase gets none.
    if (phase != last) {
      const auto now = Clock::now();
      if (!last.empty()) phases.emplace_back(last, std::chrono::duration<double>(now - mark).count());
      mark = now;
      last = phase;
    }
    if (!is_busy(s.phase)) break;
    // Sets the resolution: a phase that comes and goes between two reads leaves no row.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("teach to %s: %.2f s (poller at its own 4 s pace)\n", last.c_str(), total);
  for (const auto& [phase, seconds] : phases) std::printf("  %-15s %.2f s\n", phase.c_str(), seconds);

  // The floor: the same media fetched and decoded once.
  const auto floor_start = Clock::now();
  auto media = quillow::testing::plain_request("GET", h.standin->http_base() + "/__standin/generation/tasks");
  auto tasks = Json::parse(media.body)["tasks"];
  const std::string url = h.standin->http_base() + "/media/" + tasks[0]["taskId"].get<std::string>() + ".mp4";
  auto body = quillow::testing::plain_request("GET", url);
  const auto file = h.t.dir.path() / "floor.mp4";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // ffmpeg opens it.
  std::ofstream(file, std::ios::binary) << body.body;
  // The null output discards the decoded frames, so no encoding is timed.
  const std::string decode = "ffmpeg -hide_banner -loglevel error -i '" + file.string() + "' -f null -";
  if (std::system(decode.c_str()) != 0) return 1;
  std::printf("floor (download %zu bytes + ffmpeg decode): %.2f s\n", body.body.size(),
              std::chrono::duration<double>(Clock::now() - floor_start).count());
  return 0;
}
