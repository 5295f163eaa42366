#include <platform/memory.h>

#include <malloc.h>

namespace quillow::platform {

void return_free_memory() { malloc_trim(0); }

// Setting the bound, even to its default value, stops it from moving.
void map_large_blocks_apart() { mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

}  // namespace quillow::platform
