#pragma once

#include <media_processing/frame.h>

#include <cstddef>

namespace quillow::media_processing {

// Which sides of cell `index` (0..8, row by row) of a 3 x 3 strip face
// another cell.
struct InnerSides {
  bool left = false, right = false, top = false, bottom = false;
};
InnerSides inner_sides(std::size_t index);

// Clears the alpha of a 3-pixel band along every inner side.
void clear_strip_seams(Frame& frame, std::size_t index);

// Removes thin, long fragments lying along an inner side that are much
// smaller than the figure.
void remove_strip_edge_fragments(Frame& frame, std::size_t index);

}  // namespace quillow::media_processing
