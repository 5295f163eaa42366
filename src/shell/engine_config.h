#pragma once

#include <string>

namespace quillow::shell {

// Settles how the web engine draws, before the application object exists:
// the program and the benchmarks' bare-engine floors call it alike. The
// environment's own values win over ours.
void configure_engine();

// Once the application object exists and before the first window: where
// OpenGL is itself a software rasteriser (no GPU), the windows' scene graph
// and the engine's compositing are drawn in software, which costs less than
// rasterising the same pixels through a software GL. Gives what it chose,
// for the log.
std::string choose_renderer();

}  // namespace quillow::shell
