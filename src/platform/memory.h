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

// A fixed bound, of 1 MiB, for the processes started from now on (the web
// engine's renderer above all), through the environment they inherit; a
// bound already set there stands. A fixed bound also keeps the allocator
// handing back what is freed at the top of its heap, which a moving one
// stops doing as it grows. Higher than the program's own: the renderer
// makes a picture of a window of 128-256 KiB on every frame, and mapping
// each of those apart costs the pet measurable CPU.
void map_large_blocks_apart_in_children();

// At most two allocator arenas for the processes started from now on; a
// limit already set there stands. By default the renderer's threads spread
// over a score of arenas, and what the page builds and drops leaves each of
// them holding freed pages that no other thread reuses. One arena holds as
// much: everything then shares the one heap, and it fragments instead.
void limit_arenas_in_children();

}  // namespace quillow::platform
