// Claims the folder given as the only argument, says which role it got on
// standard output, then one line per later start that asked it, until killed.
#include <platform/single_instance.h>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto role = quillow::platform::claim_single_instance(argv[1], [] {
    std::fputs("asked\n", stdout);
    std::fflush(stdout);
  });
  if (!role) {
    std::printf("error %s\n", role.error().c_str());
    return 1;
  }
  std::puts(*role == quillow::platform::InstanceRole::first ? "first" : "not-first");
  std::fflush(stdout);
  for (;;) ::pause();
}
