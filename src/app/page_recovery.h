#pragma once

#include <core/app.h>

namespace quillow {

// Before the pages are loaded again after their renderer process ended (main
// thread): the pet window is given back from hide-and-seek, so that the
// pet's entrance ends at its stored place; the companions, whose pages start
// empty, are hidden.
void prepare_pages_for_reload(App& app);

}  // namespace quillow
