#include <platform/memory.h>

#include <malloc.h>

namespace quillow::platform {

void return_free_memory() { _heapmin(); }

// The Windows heap gives large blocks back on its own.
void map_large_blocks_apart() {}

void map_large_blocks_apart_in_children() {}

void limit_arenas_in_children() {}

}  // namespace quillow::platform
