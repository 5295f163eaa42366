#pragma once

#include "standin_state.h"

#include <httplib.h>

#include <functional>
#include <string>

namespace standin {

using Wrap = std::function<httplib::Server::Handler(httplib::Server::Handler)>;

// Generation: action-gen and catalog start create tasks that the two poll
// endpoints move from queued to running to completed; completed tasks point
// at media this stand-in renders with ffmpeg from its demo art.
void add_generation_routes(httplib::Server& server, State& state, const Wrap& wrap, const std::string& scheme);

}  // namespace standin
