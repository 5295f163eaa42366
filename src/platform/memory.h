#pragma once

namespace quillow::platform {

// Hands the allocator's free pages back to the system, so memory freed after
// a large piece of work (a long list, a big answer) leaves the process.
void return_free_memory();

// From now on every block of 128 KiB or more (a video frame, a helper's
// captured output) is mapped for itself and unmapped when freed. By default
// the allocator raises that bound after such a free and keeps later blocks
// of the size in its pools, where tens of MiB outlive the work that used them.
void map_large_blocks_apart();

}  // namespace quillow::platform
