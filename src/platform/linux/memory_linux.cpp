#include <platform/memory.h>

#include <cstdlib>
#include <malloc.h>
#include <string>

namespace quillow::platform {

namespace {

constexpr int kLargeBlockBytes = 128 * 1024;
constexpr int kChildrensLargeBlockBytes = 1024 * 1024;
constexpr int kChildrensArenas = 2;

}  // namespace

void return_free_memory() { malloc_trim(0); }

// Setting the bound, even to its default value, stops it from moving.
void map_large_blocks_apart() { mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes); }

// The C library reads this variable when a program starts, and a bound set
// so no longer moves. GLIBC_TUNABLES would do the same, but the C library
// puts a copy of that entry in place of the original, and the engine then
// leaves its helpers' titles as they were: a renderer would go by "zygote".
void map_large_blocks_apart_in_children() {
  ::setenv("MALLOC_MMAP_THRESHOLD_", std::to_string(kChildrensLargeBlockBytes).c_str(), 0);
}

// Read by the C library when a program starts, as the bound above: the
// program's own allocator, already running, keeps its arenas.
void limit_arenas_in_children() { ::setenv("MALLOC_ARENA_MAX", std::to_string(kChildrensArenas).c_str(), 0); }

}  // namespace quillow::platform
