#pragma once

#include "pets.h"

namespace standin {

// The action board and its operations, the action ZIP upload (prepare,
// finalize and the upload target), the uploaded packages and the board's
// downloadable videos. What arrived is listed at /__standin/clips.
void add_clip_routes(httplib::Server& server, State& state, const Wrap& wrap, const std::string& scheme);

}  // namespace standin
