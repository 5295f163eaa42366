// Claims the folder given as the first argument, says which role it got on
// standard output, then one line per later start whose request its main
// thread took, until killed. A second argument is the take limit in ms.
#include <platform/single_instance.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace {

// The requests wait here for the main thread, as a program's event loop would.
std::mutex g_mutex;
std::condition_variable g_arrived;
std::deque<quillow::platform::InstanceRequestTaken> g_requests;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const std::chrono::milliseconds take_limit{argc == 3 ? std::atol(argv[2])
                                                       : quillow::platform::kInstanceTakeLimit.count()};
  auto role = quillow::platform::claim_single_instance(
      argv[1],
      [](quillow::platform::InstanceRequestTaken taken) {
        {
          std::lock_guard lock(g_mutex);
          g_requests.push_back(std::move(taken));
        }
        g_arrived.notify_one();
      },
      quillow::platform::kInstanceAnswerLimit, take_limit);
  if (!role) {
    std::printf("error %s\n", role.error().c_str());
    return 1;
  }
  std::puts(*role == quillow::platform::InstanceRole::first ? "first" : "not-first");
  std::fflush(stdout);
  for (;;) {
    quillow::platform::InstanceRequestTaken taken;
    {
      std::unique_lock lock(g_mutex);
      g_arrived.wait(lock, [] { return !g_requests.empty(); });
      taken = std::move(g_requests.front());
      g_requests.pop_front();
    }
    taken();
    std::fputs("asked\n", stdout);
    std::fflush(stdout);
  }
}
