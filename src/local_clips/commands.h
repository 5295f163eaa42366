#pragma once

#include <core/router.h>

namespace quillow::local_clips {

// The clip commands: listing, one clip, deletion, and the service-backed
// board, operations, exports and video download.
void register_commands(Router& router);

}  // namespace quillow::local_clips
