#pragma once

namespace quillow::shell {

// Settles how the web engine draws, before the application object exists:
// the program and the benchmarks' bare-engine floors call it alike. The
// environment's own values win over ours.
void configure_engine();

}  // namespace quillow::shell
