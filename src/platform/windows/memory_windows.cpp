#include <platform/memory.h>

#include <malloc.h>

namespace quillow::platform {

void return_free_memory() { _heapmin(); }

}  // namespace quillow::platform
