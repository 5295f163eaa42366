#pragma once

#include <set>
#include <string>

namespace quillow::testing {

// What the recording roles refuse: "op label" for a window operation (e.g. "show
// pet"), "is_visible label", "capture screen", "set clipboard". A virtual base, so
// that the roles of one recording shell share one set.
struct RecordingRefusals {
  std::set<std::string> refused;  // entries that fail with "refused"
};

}  // namespace quillow::testing
