// Memory of pet list refreshes: five refreshes of a long free pack (130,000
// small items), then one of 4 pets, through the refresh command against the
// stand-in, as the program runs it (the start-up snapshot keeps the result).
// Prints the answer's size, the process's peak and resident memory before,
// after the long refreshes and after the short one. Figures, not a test.
#include "library_harness.h"

#include <app/startup_snapshot.h>
#include <library/catalog_commands.h>
#include <library/pet_library.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <string>

namespace {

// VmHWM and VmRSS of this process, in MiB.
std::pair<double, double> memory_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  double peak = 0, rss = 0;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) peak = std::stod(line.substr(6)) / 1024.0;
    if (line.starts_with("VmRSS:")) rss = std::stod(line.substr(6)) / 1024.0;
  }
  return {peak, rss};
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string pack(std::size_t count) {
  std::string body = R"({"pets":[)";
  char item[96];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(item, sizeof item, R"(%s{"id":"00000000-0000-4000-8000-%012zx","species":"cat"})", i ? "," : "", i);
    body += item;
  }
  return body + "]}";
}

void print(const char* phase, std::size_t answer_bytes) {
  auto [peak, rss] = memory_mib();
  std::printf("%-34s answer %6.2f MB   peak %7.1f MiB   resident %7.1f MiB\n", phase, answer_bytes / 1e6, peak, rss);
}

}  // namespace

int main() {
  using namespace quillow;
  testing::LibraryHarness h;
  // The program's commands and hook; the reply turns the answer into text
  // and drops it, as the page bridge does.
  Router router;
  library::register_commands(router, {.update_startup_snapshot = update_startup_snapshot_from});
  auto refresh = [&](const std::string& body) {
    h.standin.add_rule(Json{{"method", "GET"},
                            {"path", "/assets/pet-packs/free-2.1.18.json"},
                            {"status", 200},
                            {"body", body},
                            {"contentType", "application/json"},
                            {"times", 1}});
    std::promise<std::size_t> replied;
    auto text_size = replied.get_future();
    router.dispatch(*h.t.app,
                    CommandCall{"refresh_pet_library", Json::object(), false, "control-panel",
                                [&replied](CommandResult r) { replied.set_value(r ? r->dump().size() : 0); }});
    if (text_size.get() == 0) std::fprintf(stderr, "refresh failed\n");
  };
  print("before", 0);
  const auto long_list = pack(130000);
  reset_peak();
  for (int i = 0; i < 5; ++i) refresh(long_list);
  print("after 5 refreshes of 130000 pets", long_list.size());
  const auto short_list = pack(4);
  reset_peak();
  refresh(short_list);
  print("after 1 refresh of 4 pets", short_list.size());
  return 0;
}
