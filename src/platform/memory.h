#pragma once

namespace quillow::platform {

// Hands the allocator's free pages back to the system, so memory freed after
// a large piece of work (a long list, a big answer) leaves the process.
void return_free_memory();

}  // namespace quillow::platform
