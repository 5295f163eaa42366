#pragma once

#include <media_processing/frame.h>

namespace quillow::media_processing {

// Clears grid lines along a keyed cell's sides: within a band of 4 % of each
// side, the innermost almost fully opaque line, everything out to the edge
// and two lines inside it lose their alpha.
void clean_strip_frame(Frame& frame);

}  // namespace quillow::media_processing
